// TLMatrix: fields, the cell grid with its selection, and what each cell draws.
// The file operations are in TLMatrixFiles.cpp, plan sampling in TLMatrixSampling.cpp.
#include "engine/TLMatrix.h"

#include <algorithm>
#include <cmath>

#include "engine/TLFunctions.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/NotificationCenter.h"

namespace tl {

TLMatrix::TLMatrix() { candidatesTiles_.reserve(12); }

// The worker is ended here because members are destroyed only after this body, so none of them
// goes away under a running worker.
TLMatrix::~TLMatrix() { worker_.stopAndJoin(&stopRendering_); }

// Waits for the worker to end by itself; unlike the destructor it passes no stop flag.
void TLMatrix::waitForWorker() { worker_.join(); }

// --- The view --------------------------------------------------------------------------------

void TLMatrix::setRedrawTarget(std::shared_ptr<RedrawTarget> target) {
    // Two locks divide the state: this one covers the view, names, colours and other single
    // fields, while lockCells() covers the grid, the selection and the record arrays.
    std::lock_guard<std::mutex> lock(fieldsMutex_);
    redrawTarget_ = std::move(target);
}

// The returned pointer shares ownership, so the target stays alive while it is called after the
// lock is gone.
std::shared_ptr<RedrawTarget> TLMatrix::redrawTarget() const {
    std::lock_guard<std::mutex> lock(fieldsMutex_);
    return redrawTarget_;
}

void TLMatrix::setNeedsDisplay() const {
    // Called outside every lock of the matrix, so the view may ask the matrix anything at once.
    if (auto target = redrawTarget()) target->setNeedsDisplay();
}

void TLMatrix::setNeedsDisplayInRect(const Rect& rect) const {
    if (auto target = redrawTarget()) target->setNeedsDisplayInRect(rect);
}

// --- The grid --------------------------------------------------------------------------------

int TLMatrix::numberOfRows() const {
    auto lock = lockCells();
    return rows_;
}

int TLMatrix::numberOfColumns() const {
    auto lock = lockCells();
    return columns_;
}

void TLMatrix::getNumberOfRows(int& rows, int& columns) const {
    auto lock = lockCells();
    // Both numbers are read under one lock. Two separate calls could straddle a renewal and return
    // a pair that never existed.
    rows = rows_;
    columns = columns_;
}

// Negative counts become 0. A grid that is too large is refused whole, leaving the old size and
// selection in place. The record arrays are not touched here, so for a while they may not match
// the new grid.
void TLMatrix::renewRows(int rows, int columns) {
    rows = std::max(rows, 0);
    columns = std::max(columns, 0);
    // The product is taken in 64 bits, since 65536 x 65536 would already overflow an int.
    if (int64_t(rows) * int64_t(columns) > kMaxCells) {
        logLine("renewRows: a grid of %d x %d cells is too large", rows, columns);
        return;
    }
    {
        // Size and selection change under one lock, so readers always find one selection byte for
        // each cell.
        auto lock = lockCells();
        rows_ = rows;
        columns_ = columns;
        // The grid's renewal deselects every cell.
        selection_.assign(size_t(rows) * size_t(columns), 0);
    }
    setNeedsDisplay();
}

Size TLMatrix::cellSize() const {
    auto lock = lockCells();
    return cellSize_;
}

// Only stores the size; sizeToCells() is the call that asks for the redraw.
void TLMatrix::setCellSize(Size size) {
    auto lock = lockCells();
    cellSize_ = size;
}

Size TLMatrix::intercellSpacing() const {
    auto lock = lockCells();
    return intercellSpacing_;
}

void TLMatrix::setIntercellSpacing(Size spacing) {
    auto lock = lockCells();
    // NaN and negative gaps read as none.
    intercellSpacing_ = Size{spacing.width > 0 ? spacing.width : 0, spacing.height > 0 ? spacing.height : 0};
}

void TLMatrix::sizeToCells() { setNeedsDisplay(); }

// A row of n cells has n - 1 gaps: 10 columns of width 40 with gaps of 2 give 418. The maximum
// keeps an empty grid from counting a gap of -1.
Size TLMatrix::frameSize() const {
    auto lock = lockCells();
    const Size& s = intercellSpacing_;
    return Size{cellSize_.width * columns_ + s.width * std::max(columns_ - 1, 0),
                cellSize_.height * rows_ + s.height * std::max(rows_ - 1, 0)};
}

// Cells repeat at their size plus one gap, so with width 40 and gap 2 column 3 starts at 126. Row
// and column are not checked against the grid.
Rect TLMatrix::cellFrameAtRow(int row, int column) const {
    auto lock = lockCells();
    return makeRect((cellSize_.width + intercellSpacing_.width) * column,
                    (cellSize_.height + intercellSpacing_.height) * row, cellSize_.width, cellSize_.height);
}

// The reverse of cellFrameAtRow. With width 40 and gap 2, x = 126 falls into column 3, while x =
// 125 is 41 past the start of column 2 and so lies in the gap.
std::optional<int> TLMatrix::cellIndexAtPoint(Point point) const {
    auto lock = lockCells();
    // Written as a negation so that a NaN size is refused too; it also keeps the divisions below
    // from dividing by zero.
    if (!(cellSize_.width > 0) || !(cellSize_.height > 0) || rows_ < 1 || columns_ < 1) return std::nullopt;
    const double pitchX = cellSize_.width + intercellSpacing_.width, pitchY = cellSize_.height + intercellSpacing_.height;
    const double c = std::floor(point.x / pitchX), r = std::floor(point.y / pitchY);
    // The range is tested while the values are still doubles, because converting a NaN or a huge
    // value to int is undefined.
    if (!(c >= 0 && c < columns_ && r >= 0 && r < rows_)) return std::nullopt;
    // A point in the gap after a cell belongs to no cell.
    if (point.x - c * pitchX >= cellSize_.width || point.y - r * pitchY >= cellSize_.height) return std::nullopt;
    return cellIndex(int(r), int(c), columns_);
}

// --- Selection -------------------------------------------------------------------------------

std::vector<uint8_t> TLMatrix::selectionSnapshot() const {
    auto lock = lockCells();
    return selection_;
}

// An index outside the grid reads as not selected, so an index kept from before a renewal does no
// harm.
bool TLMatrix::isCellSelected(int k) const {
    auto lock = lockCells();
    return k >= 0 && size_t(k) < selection_.size() && selection_[size_t(k)] != 0;
}

// An index outside the grid is ignored. No redraw is asked for here.
void TLMatrix::setCellSelected(int k, bool selected) {
    auto lock = lockCells();
    if (k >= 0 && size_t(k) < selection_.size()) selection_[size_t(k)] = selected ? 1 : 0;
}

void TLMatrix::deselectAllCells() {
    auto lock = lockCells();
    std::fill(selection_.begin(), selection_.end(), uint8_t(0));
}

int TLMatrix::numberOfSelectedCells() const {
    auto lock = lockCells();
    return int(std::count_if(selection_.begin(), selection_.end(), [](uint8_t s) { return s != 0; }));
}

// --- Drawing ---------------------------------------------------------------------------------

PictureRef TLMatrix::imageFromThumbScan(int k) const {
    // 0 the plan, 1 the mosaic, 2 the mosaic corrected toward the plan; anything else shows nothing.
    const int mode = mosaicViewMode();
    if (mode < 0 || mode > 2) return nullptr;
    PictureRef held;
    DataRef jpeg;
    {
        // Only references are copied under the lock. A tile held in compressed form is decoded
        // after it is released, so other threads do not wait for the decoder.
        auto lock = lockCells();
        const TLPicLibRec* rec = recordAt(mode == 0 ? planData_ : mosaicData_, k);
        if (!rec) return nullptr;
        held = rec->thumbPicField();
        jpeg = rec->jpegData();
    }
    PictureRef picture = thumbnailFrom(std::move(held), jpeg);
    if (mode != 2 || !picture) return picture;
    // Computed afresh on every draw: the correction settings may change at any time.
    return correctedPictureForCell(picture, k);
}

// Makes the tile as it appears in the corrected view: scaled to the cell, its colours shifted
// toward the plan's mean, then the plan's own thumbnail laid over it. The given picture is never
// changed; the work happens on the scaled copy. The cell number k chooses the plan record and both
// means.
PictureRef TLMatrix::correctedPictureForCell(const PictureRef& picture, int k) const {
    if (!picture) return nullptr;
    Size cell;
    uint8_t planMean[4], mosaicMean[4];
    // The two mean arrays have no content until both records are found, and this flag guards their
    // use.
    bool haveMeans = false;
    PictureRef planHeld;
    DataRef planJpeg;
    {
        // Cell size, means and thumbnail references come from one locked moment, so they belong to
        // the same state of the matrix.
        auto lock = lockCells();
        cell = cellSize_;
        const TLPicLibRec* plan = recordAt(planData_, k);
        const TLPicLibRec* mosaic = recordAt(mosaicData_, k);
        if (plan && mosaic) {
            plan->meanColorBytes(planMean);
            mosaic->meanColorBytes(mosaicMean);
            haveMeans = true;
        }
        if (plan) {
            planHeld = plan->thumbPicField();
            planJpeg = plan->jpegData();
        }
    }
    // The cell size truncated to whole pixels.
    if (!(cell.width >= 1 && cell.height >= 1 && cell.width <= Picture::kMaxSide && cell.height <= Picture::kMaxSide))
        return nullptr;
    // A cell 40.7 wide gives a picture 40 wide; sizes below 1, above the picture limit or NaN were
    // turned away above.
    PicturePtr out = scaledNSImage(*picture, int(cell.width), int(cell.height));
    if (!out) return nullptr;
    out->setAlpha(false);
    const float correction = colorCorrection();
    // The shift comes before the blend because it is measured from the tile's mean, which the
    // blend would alter. A correction of 0 would shift nothing, so the pass is skipped.
    if (correction != 0.0f && haveMeans) shiftColorsRGBA(*out, planMean, mosaicMean, correction);
    // Without a plan thumbnail the tile stays as it is after the shift.
    if (PictureRef planThumb = thumbnailFrom(std::move(planHeld), planJpeg))
        blendImagesRGBA(*out, *planThumb, blendingAlpha(colorBlending()));
    return out;
}

PictureRef TLMatrix::cellPictureAtRow(int row, int column) const {
    const int mode = mosaicViewMode();
    if (mode < 0 || mode > 3) return nullptr;
    int k;
    {
        auto lock = lockCells();
        // This is a reference to the member, not a share of the array, so it may be used only
        // while the lock is held.
        const TLRecordArrayRef& array = mode == 0 ? planData_ : mosaicData_;
        if (!array || array->empty()) return nullptr;
        if (row < 0 || column < 0 || row >= rows_ || column >= columns_) return nullptr;
        k = cellIndex(row, column, columns_);
        // A grid renewed before its data is set shows the records round and round.
        if (size_t(k) >= array->size()) k = int(size_t(k) % array->size());
    }
    // The lock has been released, so the data may be exchanged before this call takes it again;
    // the record is looked up anew there and a missing one gives nullptr.
    return imageFromThumbScan(k);
}

// Gives the picture chosen by hand and the frame of the cell it would fill. The result is nullopt
// when manual mode is off, no picture is set, the cell number lies outside the grid or the
// correction fails.
std::optional<TLMatrix::ManualPreview> TLMatrix::manualReplacementPreview() const {
    if (!manualMode()) return std::nullopt;
    PictureRef pict = manualPict();
    if (!pict) return std::nullopt;
    const int n = manualSelectedCellNo();
    Rect frame;
    {
        auto lock = lockCells();
        // The column count is tested first because it is the divisor below. With 10 columns, cell
        // 25 is row 2, column 5.
        if (columns_ < 1 || n < 0 || int64_t(n) >= int64_t(rows_) * columns_) return std::nullopt;
        frame = cellFrameAtRow(n / columns_, n % columns_);
    }
    // Outside the corrected view the picture is handed on as it is, without scaling or colour
    // changes.
    if (mosaicViewMode() != 2) return ManualPreview{pict, frame};
    // Corrected like the tile it would replace.
    PictureRef corrected = correctedPictureForCell(pict, n);
    if (!corrected) return std::nullopt;
    return ManualPreview{corrected, frame};
}

TLMenuModel TLMatrix::defaultMenu() { return TLMenuModel{"Mosaic Menu", {}}; }

// --- Notifications ---------------------------------------------------------------------------

void TLMatrix::post(const char* name) { NotificationCenter::defaultCenter().postNotificationName(name); }

void TLMatrix::postNumber(const char* name, float value) {
    // The number travels as a float inside the std::any, so a receiver has to cast it to exactly
    // float.
    NotificationCenter::defaultCenter().postNotificationName(name, std::any(value));
}

// --- Fields ----------------------------------------------------------------------------------

std::shared_ptr<TLSequenceImageSource> TLMatrix::sequenceImage() const {
    std::lock_guard<std::mutex> lock(fieldsMutex_);
    return sequenceImage_;
}

void TLMatrix::setSequenceImage(std::shared_ptr<TLSequenceImageSource> image) {
    std::lock_guard<std::mutex> lock(fieldsMutex_);
    sequenceImage_ = std::move(image);
}

// The caller gets a share in the array, so it stays valid even if setMosaicData replaces it a
// moment later.
TLRecordArrayRef TLMatrix::mosaicData() const {
    auto lock = lockCells();
    return mosaicData_;
}

void TLMatrix::setMosaicData(TLRecordArrayRef data) {
    TLRecordArrayRef old;
    {
        auto lock = lockCells();
        old = std::move(mosaicData_);
        mosaicData_ = std::move(data);
    }
    // The old array dies here, outside the lock, unless a reader still holds it.
    old.reset();
    setNeedsDisplay();
}

TLRecordArrayRef TLMatrix::planData() const {
    auto lock = lockCells();
    return planData_;
}

void TLMatrix::setPlanData(TLRecordArrayRef data) {
    TLRecordArrayRef old;
    {
        auto lock = lockCells();
        old = std::move(planData_);
        planData_ = std::move(data);
    }
    // Frees the old plan outside the lock, as setMosaicData does, since destroying a large array
    // under it would hold up the readers.
    old.reset();
    setNeedsDisplay();
}

TLRecordArrayRef TLMatrix::libraryData() const {
    auto lock = lockCells();
    return libraryData_;
}

void TLMatrix::setLibraryData(TLRecordArrayRef data) {
    TLRecordArrayRef old;
    {
        auto lock = lockCells();
        // The array and its modified mark change under the same lock, so a thread holding the lock
        // never sees the new library with the old mark.
        old = std::move(libraryData_);
        libraryData_ = std::move(data);
        // A new library (or none) has nothing removed from it yet.
        libraryWasModified_.store(false);
    }
    old.reset();
    setNeedsDisplay();
}

// Returns a copy, which later changes to the list do not reach.
std::vector<int> TLMatrix::candidatesTiles() const {
    std::lock_guard<std::mutex> lock(fieldsMutex_);
    return candidatesTiles_;
}

void TLMatrix::setCandidatesTiles(std::vector<int> tiles) {
    std::lock_guard<std::mutex> lock(fieldsMutex_);
    candidatesTiles_ = std::move(tiles);
}

void TLMatrix::setShowDetails(bool v) {
    // The value is stored before the redraw is requested, so a view that draws at once already
    // sees it. The other setters that redraw keep the same order.
    showDetails_.store(v);
    setNeedsDisplay();
}

void TLMatrix::setMosaicViewMode(int v) {
    // Any number is accepted; the drawing functions answer an unknown mode with no picture.
    mosaicViewMode_.store(v);
    setNeedsDisplay();
}

std::optional<std::string> TLMatrix::libraryName() const {
    std::lock_guard<std::mutex> lock(fieldsMutex_);
    return libraryName_;
}

void TLMatrix::setLibraryName(std::optional<std::string> v) {
    std::lock_guard<std::mutex> lock(fieldsMutex_);
    libraryName_ = std::move(v);
}

std::optional<std::string> TLMatrix::projectName() const {
    std::lock_guard<std::mutex> lock(fieldsMutex_);
    return projectName_;
}

void TLMatrix::setProjectName(std::optional<std::string> v) {
    std::lock_guard<std::mutex> lock(fieldsMutex_);
    projectName_ = std::move(v);
}

std::optional<std::string> TLMatrix::sourceImageName() const {
    std::lock_guard<std::mutex> lock(fieldsMutex_);
    return sourceImageName_;
}

void TLMatrix::setSourceImageName(std::optional<std::string> v) {
    std::lock_guard<std::mutex> lock(fieldsMutex_);
    sourceImageName_ = std::move(v);
}

// The mosaic records stay as they are. The new strength takes effect when correctedPictureForCell
// next runs.
void TLMatrix::setColorCorrection(float v) {
    colorCorrection_.store(v);
    setNeedsDisplay();
}

void TLMatrix::setColorBlending(float v) {
    colorBlending_.store(v);
    setNeedsDisplay();
}

std::optional<TLColor> TLMatrix::borderColor() const {
    std::lock_guard<std::mutex> lock(fieldsMutex_);
    return borderColor_;
}

void TLMatrix::setBorderColor(std::optional<TLColor> v) {
    std::lock_guard<std::mutex> lock(fieldsMutex_);
    // Only stored, with no redraw request; the same holds for the grid colour.
    borderColor_ = v;
}

std::optional<TLColor> TLMatrix::gridColor() const {
    std::lock_guard<std::mutex> lock(fieldsMutex_);
    return gridColor_;
}

void TLMatrix::setGridColor(std::optional<TLColor> v) {
    std::lock_guard<std::mutex> lock(fieldsMutex_);
    gridColor_ = v;
}

PictureRef TLMatrix::manualPict() const {
    std::lock_guard<std::mutex> lock(fieldsMutex_);
    return manualPict_;
}

void TLMatrix::setManualPict(PictureRef v) {
    // Pictures never change once made, so holding the given one is as good as a copy.
    std::lock_guard<std::mutex> lock(fieldsMutex_);
    manualPict_ = std::move(v);
}

void TLMatrix::setManualMode(bool v) {
    manualMode_.store(v);
    // Turning the preview off must clear it from the screen; turning it on waits for the next draw.
    if (!v) setNeedsDisplay();
}

} // namespace tl
