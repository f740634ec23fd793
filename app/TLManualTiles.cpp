/*
 * Replaces single mosaic cells by hand, in two ways. Page 0 starts from one selected cell and
 * lists the library tiles that suit it best; page 1 starts from a crop of a custom image and lists
 * the cells it suits best. A new page or cell goes through displayManualCandidates, which
 * refreshes the page in view, and both pages share the matrix's manual cell and preview picture. A
 * successful replacement also fixes the cell. Page 0 holds one undo copy, which a refresh
 * disables.
 */
#include "app/TLManualTiles.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>

#include "app/TLDefaults.h"
#include "engine/TLFunctions.h"
#include "engine/TLMatrix.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/UserDefaults.h"

namespace tl {

namespace manualtiles {

namespace {
// The pattern must take exactly two ints. Text beyond 95 characters is cut, not overrun.
std::string format(const char* pattern, int a, int b) {
    char text[96];
    std::snprintf(text, sizeof text, pattern, a, b);
    return text;
}

// The tile's picture size in whole pixels, "0x0" without one.
std::string pictureSizeText(const TLPicLibRec& rec) {
    const PictureRef picture = rec.thumbPic();
    return picture ? format("%dx%d", int(picture->width()), int(picture->height())) : "0x0";
}

std::string lastComponent(const std::string& path) { return std::filesystem::path(path).filename().string(); }
std::string folderOf(const std::string& path) {
    // Normalising works on the text alone and does not touch the disk: "/a/b/../c/x.png" gives
    // "/a/c".
    return std::filesystem::path(path).parent_path().lexically_normal().string();
}
} // namespace

// Cells count row by row from 0, and the title shows row, then column, from 1. Cell 13 with 5
// columns gives 13 / 5 + 1 = 3 and 13 % 5 + 1 = 4, so "Replace Tile @ 3 x 4". The guard also keeps
// zero columns out of the division.
std::string replaceButtonTitle(int cell, int columns) {
    if (cell < 0 || columns < 1) return kUnknownCellTitle;
    return format("Replace Tile @ %d x %d", cell / columns + 1, cell % columns + 1);
}

std::string cellPositionText(int cell, int columns) {
    if (cell < 0 || columns < 1) return "";
    return format("%d x %d", cell / columns + 1, cell % columns + 1);
}

// The limit is applied while the number is still a long long, so a huge stored value becomes
// 100000 and does not wrap when narrowed to int.
int candidatesNumber(long long stored, int fallback) {
    if (stored < 1) return fallback;
    return int(std::min<long long>(stored, 100000));
}

// An image without a name, or with one in a temporary place, has no file to count on later, so its
// pixels must serve instead of a path.
bool customImageIsEmbedded(const std::optional<std::string>& imageName) {
    return !imageName || imageName->empty() || isTemporaryPath(*imageName) ||
           imageName->find("/var/folders/") != std::string::npos;
}

// The longer side becomes D and the other follows the tile aspect, rounded down. If D were 100, an
// aspect of 3 to 2 would give 100 by 66.
Size customTileSize(int aX, int aY, bool embedded, double cropWidth, double cropHeight) {
    if (aX < 1 || aY < 1) return Size{};
    const int D = embedded ? kMaxEmbeddedSize : kDefaultEmbeddedSize;
    double w, h;
    if (aY < aX) {
        w = D;
        h = std::trunc(double(aY) * D / aX);
    } else {
        h = D;
        w = std::trunc(double(aX) * D / aY);
    }
    // An embedded tile is not made larger than its crop, since enlarging would add no detail: a
    // crop of 60 by 40 caps 100 by 66 at 60 by 40.
    if (embedded) {
        w = std::min(w, std::round(cropWidth));
        h = std::min(h, std::round(cropHeight));
    }
    // A very long aspect can round the short side to zero: 300 to 1 with D at 100 gives a height
    // of 0. Callers take the empty size as failure.
    if (!(w >= 1) || !(h >= 1)) return Size{};
    return Size{w, h};
}

// Gives -1 for no selection or several cells. The count and the snapshot are two separate reads,
// so the search has its own -1 in case they differ.
int singleSelectedCell(const TLMatrix& matrix) {
    if (matrix.numberOfSelectedCells() != 1) return -1;
    const auto selection = matrix.selectionSnapshot();
    const auto it = std::find(selection.begin(), selection.end(), uint8_t(1));
    return it == selection.end() ? -1 : int(it - selection.begin());
}

std::string currentlyUsedText(const TLPicLibRec& cell) {
    const std::string name = cell.actualPicFileName();
    return "Currently Used: " + lastComponent(name) + "\n" + folderOf(name) + "\n" + pictureSizeText(cell);
}

std::string candidateText(int row, const TLPicLibRec& tile) {
    return "#" + std::to_string(row) + ": " + lastComponent(tile.picName()) + "\n" + folderOf(tile.picName()) + "\n" +
           pictureSizeText(tile);
}

} // namespace manualtiles

using namespace manualtiles;

TLManualTiles::TLManualTiles(TLMatrix& matrix, CroppingImageModel& view) : matrix_(matrix), view_(view) {
    view_.setUpFromInterface();
    view_.selRect().setVisible(true);
}

void TLManualTiles::readDefaults(const UserDefaults& defaults) {
    bestCandidatesNumber_ = candidatesNumber(defaults.integerForKey(kBestCandidatesKey), kFallbackCandidates);
    bestCellCandidatesNumber_ =
        candidatesNumber(defaults.integerForKey(kBestCellCandidatesKey), kFallbackCellCandidates);
    // An empty stored folder leaves the current one standing.
    const std::string folder = defaults.stringForKey(keys::kLastCustomImagePath);
    if (!folder.empty()) lastCImgUsedFolder_ = folder;
}

void TLManualTiles::writeDefaults(UserDefaults& defaults) const {
    defaults.setInteger(bestCandidatesNumber_, kBestCandidatesKey);
    defaults.setInteger(bestCellCandidatesNumber_, kBestCellCandidatesKey);
}

void TLManualTiles::showPageNo(int page) { page_ = std::clamp(page, 0, 1); }

void TLManualTiles::setMatrixManualMode(bool on) { matrix_.setManualMode(on); }

void TLManualTiles::didSelectPage(int page) {
    // The page is set first because displayManualCandidates chooses its refresh by page_.
    showPageNo(page);
    scaleOutputPicture();
    displayManualCandidates(singleSelectedCell(matrix_));
}

void TLManualTiles::displayManualCandidates(int cell) {
    // While hidden, nothing is searched or drawn.
    if (!visible_) return;
    if (page_ == 0) refreshLibraryPage(cell);
    else refreshCustomPage(cell);
    matrix_.setNeedsDisplay();
}

// --- page 0 ------------------------------------------------------------------------------------

void TLManualTiles::refreshLibraryPage(int cell) {
    const int selected = matrix_.numberOfSelectedCells();
    libCandidateArray_.clear();
    rowSize_.reset();
    selectedCandidateRow_ = -1;
    if (selected != 1) {
        warning_ = selected == 0 ? kNoCellsWarning : kMultipleCellsWarning;
    } else {
        warning_.clear();
        std::vector<int> found;
        const int count = matrix_.findBest(bestCandidatesNumber_, cell, found);
        // The marker takes row 0 for the tile now in the cell, so row n holds the nth library
        // match. Readers tell it from a library index by its negative value.
        libCandidateArray_.push_back(kMarkerRow);
        libCandidateArray_.insert(libCandidateArray_.end(), found.begin(), found.begin() + std::max(0, count));
        {
            // The current tile is copied under the lock, so row 0 keeps its text and picture even
            // when the mosaic changes later. A missing cell leaves the record blank.
            auto lock = matrix_.lockCells();
            const auto mosaic = matrix_.mosaicData();
            originalPicRec_ = TLPicLibRec();
            if (mosaic && cell >= 0 && size_t(cell) < mosaic->size() && (*mosaic)[size_t(cell)])
                originalPicRec_.replaceAllFildsWithRec(*(*mosaic)[size_t(cell)]);
        }
        if (count > 0) {
            // The first match sets the row size for the list. The lock above has been released by
            // now, as candidateRowPicture takes it for itself.
            if (const PictureRef thumb = candidateRowPicture(1))
                rowSize_ = Size{double(thumb->width()), double(thumb->height())};
        }
        selectedCandidateRow_ = 0;
    }
    currentCellForLibReplace_ = cell;
    matrix_.setManualSelectedCellNo(cell);
    matrix_.setManualPict(nullptr);
    // Each refresh switches undo off, so replaceCellAction has to set it after its own refresh.
    enableUndo_ = false;
}

int TLManualTiles::candidateRowCount() const {
    // The selection may have changed since the list was built; the list then counts as empty
    // although its entries remain.
    if (matrix_.numberOfSelectedCells() != 1) return 0;
    return int(libCandidateArray_.size());
}

PictureRef TLManualTiles::candidateRowPicture(int row) const {
    if (row < 0 || size_t(row) >= libCandidateArray_.size()) return nullptr;
    const int v = libCandidateArray_[size_t(row)];
    if (v < 0) return originalPicRec_.thumbPic();
    auto lock = matrix_.lockCells();
    const auto library = matrix_.libraryData();
    // The library may have changed since the list was made.
    if (!library || size_t(v) >= library->size() || !(*library)[size_t(v)]) return nullptr;
    return (*library)[size_t(v)]->thumbPic();
}

std::string TLManualTiles::candidateRowText(int row) const {
    if (row < 0 || size_t(row) >= libCandidateArray_.size()) return "";
    const int v = libCandidateArray_[size_t(row)];
    if (v < 0) return currentlyUsedText(originalPicRec_);
    TLPicLibRec tile;
    {
        auto lock = matrix_.lockCells();
        const auto library = matrix_.libraryData();
        if (!library || size_t(v) >= library->size() || !(*library)[size_t(v)]) return "";
        // Copied out so that the text is put together without holding the lock.
        tile = *(*library)[size_t(v)];
    }
    return candidateText(row, tile);
}

void TLManualTiles::selectCandidateRow(int row) {
    // An out-of-range row becomes -1, which also clears the preview.
    if (row < 0 || row >= candidateRowCount()) row = -1;
    selectedCandidateRow_ = row;
    matrix_.setManualPict(row < 0 ? nullptr : candidateRowPicture(row));
    matrix_.setNeedsDisplay();
}

bool TLManualTiles::enableReplaceLib() const {
    // Row 0 is the tile already in the cell, so replacing starts at row 1.
    if (jobRunning_ || selectedCandidateRow_ < 1 || selectedCandidateRow_ >= candidateRowCount()) return false;
    return libCandidateArray_[size_t(selectedCandidateRow_)] >= 0;
}

bool TLManualTiles::replaceCellAction() {
    if (!enableReplaceLib()) return false;
    const int cell = currentCellForLibReplace_;
    const int fromLib = libCandidateArray_[size_t(selectedCandidateRow_)];
    // The old tile is copied before replaceCell overwrites it. It becomes the undo copy only if
    // the replacement succeeds.
    TLPicLibRec before;
    {
        auto lock = matrix_.lockCells();
        const auto mosaic = matrix_.mosaicData();
        if (!mosaic || cell < 0 || size_t(cell) >= mosaic->size() || !(*mosaic)[size_t(cell)]) return false;
        before.replaceAllFildsWithRec(*(*mosaic)[size_t(cell)]);
    }
    if (!matrix_.replaceCell(cell, fromLib)) return false;
    matrix_.setFixedStateForCell(cell, true);
    displayManualCandidates(cell);
    undoCopy_ = std::move(before);
    enableUndo_ = true;
    return true;
}

bool TLManualTiles::onCandidateListDoubleClick(int row) {
    if (row < 1 || row >= candidateRowCount()) return false;
    selectCandidateRow(row);
    return replaceCellAction();
}

bool TLManualTiles::restoreCellAction() {
    if (!enableUndo() || !undoCopy_) return false;
    // Undo works once: the flag and the copy are both given up whether or not the restore
    // succeeds.
    enableUndo_ = false;
    const bool restored = matrix_.restoreCell(currentCellForLibReplace_, *undoCopy_);
    undoCopy_.reset();
    if (restored) displayManualCandidates(currentCellForLibReplace_);
    return restored;
}

// --- page 1 ------------------------------------------------------------------------------------

FilePanelRequest TLManualTiles::openPanelRequest(const std::string& directory) {
    FilePanelRequest r;
    r.title = kOpenPanelTitle;
    r.allowedFileTypes = {"jpg", "jpeg", "tif", "tiff", "png", "gif"};
    r.directory = directory;
    r.canCreateDirectories = false;
    return r;
}

void TLManualTiles::setCustomImgReplBtnTitle(std::string title) { customImgReplBtnTitle_ = std::move(title); }

void TLManualTiles::refreshCustomPage(int cell) {
    currentCellForCustomImgReplace_ = cell;
    matrix_.setManualSelectedCellNo(cell);
    setCustomImgReplBtnTitle(replaceButtonTitle(cell, matrix_.numberOfColumns()));
    // With an image, findCustomLocations sets the preview itself; only the case without one is
    // cleared here.
    if (!hasCustomImage()) matrix_.setManualPict(nullptr);
    else findCustomLocations();
}

bool TLManualTiles::hasCustomImage() const {
    const Size s = view_.imageSize();
    return s.width >= 1 && s.height >= 1;
}

bool TLManualTiles::loadCustomImage(const std::string& path) {
    auto picture = ensureARGBImage(openImageFile(path));
    // A file that cannot be opened returns before any change, so the previous image and folder
    // stay in use.
    if (!picture) return false;
    lastCImgUsedFolder_ = std::filesystem::path(path).parent_path().string();
    view_.setImage(std::move(picture));
    view_.setImageName(path);
    adjustNewSourceForViewer();
    return true;
}

void TLManualTiles::setCustomImage(PictureRef picture, std::optional<std::string> name) {
    view_.setImage(std::move(picture));
    view_.setImageName(std::move(name));
    adjustNewSourceForViewer();
}

void TLManualTiles::clearCustomImage() {
    view_.setImage(nullptr);
    view_.setImageName(std::nullopt);
    // With the image gone, this call empties the list and the preview.
    findCustomLocations();
}

void TLManualTiles::scaleOutputPicture() {
    const Size s = view_.imageSize();
    if (s.width * s.height < 1 || !(scrollViewSize_.width > 0) || !(scrollViewSize_.height > 0)) return;
    // The smaller ratio makes the whole image fit: 2000 by 1000 in a 500 by 500 view gives
    // min(0.25, 0.5) = 0.25.
    view_.setScale(float(std::min(scrollViewSize_.width / s.width, scrollViewSize_.height / s.height)));
}

Point TLManualTiles::centerPointToShow() const {
    const Point c = view_.viewCenterPoint();
    // Turns image coordinates into scaled view coordinates: x = 400 at scale 0.25 becomes 100.
    return Point{c.x * view_.scale(), c.y * view_.scale()};
}

void TLManualTiles::adjustNewSourceForViewer() {
    // scaleOutputPicture changes nothing while the image or view size is unknown, so scale 1 is
    // set first as the value to fall back on.
    view_.setScale(1.0f);
    scaleOutputPicture();
    // The crop at the tile aspect alone; a library without an aspect leaves it free.
    view_.selRect().setCropAspectRatioX(float(matrix_.aspectRatioX()), float(matrix_.aspectRatioY()));
    if (hasCustomImage()) {
        const Size S = view_.imageSize();
        view_.selectMaxAtLocation(makeRect(0, 0, S.width, S.height), false);
    }
    // Comes after the new aspect and selection, because the search reads the crop.
    findCustomLocations();
    if (currentCellForCustomImgReplace_ >= 0)
        setCustomImgReplBtnTitle(replaceButtonTitle(currentCellForCustomImgReplace_, matrix_.numberOfColumns()));
}

Rect TLManualTiles::cropInsideImage() const {
    const Size S = view_.imageSize();
    // A selection reaching past the edge is cut to the image, so later steps read existing pixels
    // only.
    return cropRectIntersection(view_.selRect().frame(), makeRect(0, 0, S.width, S.height));
}

// Uses the crop as the tile to search for and fills locationArray_ with matching cells. An empty
// crop leaves the list empty and clears the preview.
void TLManualTiles::findCustomLocations() {
    locationArray_.clear();
    selectedLocationRow_ = -1;
    if (!hasCustomImage()) {
        matrix_.setManualPict(nullptr);
        matrix_.setNeedsDisplay();
        return;
    }
    const Rect crop = cropInsideImage();
    PicturePtr search;
    if (!crop.isEmpty()) search = croppedAndScaledNSImage(*view_.image(), kDefaultEmbeddedSize, kDefaultEmbeddedSize, crop);
    matrix_.setManualPict(search);
    if (search) {
        TLPicLibRec probe;
        probe.setAllFieldsPic(*search, "", TimePair{}, TimePair{}, TimePair{}, Size{10, 10}, crop, matrix_.scanSampleW(),
                              matrix_.scanSampleH());
        const int count = matrix_.findBest(bestCellCandidatesNumber_, probe, locationArray_);
        // Only the first count entries are results, so the rest are dropped: 50 entries with a
        // count of 12 become 12. The clamp turns a negative count into an empty list.
        locationArray_.resize(size_t(std::clamp(count, 0, int(locationArray_.size()))));
    }
    matrix_.setNeedsDisplay();
}

void TLManualTiles::onCustomImageChange() {
    findCustomLocations();
    if (moveToBestCustomPosition_ && !locationArray_.empty()) selectLocationRow(0);
    else setCustomImgReplBtnTitle(replaceButtonTitle(currentCellForCustomImgReplace_, matrix_.numberOfColumns()));
}

std::string TLManualTiles::locationNumberText(int row) const {
    if (row < 0 || row >= locationRowCount()) return "";
    return "#" + std::to_string(row + 1);
}

std::string TLManualTiles::locationPositionText(int row) const {
    if (row < 0 || row >= locationRowCount()) return "";
    return cellPositionText(locationArray_[size_t(row)], matrix_.numberOfColumns());
}

void TLManualTiles::selectLocationRow(int row) {
    // A bad row clears the list's choice only; the matrix selection and target cell stay.
    if (row < 0 || row >= locationRowCount()) {
        selectedLocationRow_ = -1;
        return;
    }
    selectedLocationRow_ = row;
    const int cell = locationArray_[size_t(row)];
    // Clearing first leaves the chosen cell as the only one selected.
    matrix_.deselectAllCells();
    matrix_.selectOneCell(cell);
    currentCellForCustomImgReplace_ = cell;
    setCustomImgReplBtnTitle(replaceButtonTitle(cell, matrix_.numberOfColumns()));
    matrix_.setNeedsDisplay();
}

bool TLManualTiles::enableReplaceCustom() const {
    // The button title doubles as state: after a replacement it blocks a repeat until another
    // title is set.
    return !jobRunning_ && hasCustomImage() && currentCellForCustomImgReplace_ >= 0 &&
           customImgReplBtnTitle_ != kReplacedTitle;
}

bool TLManualTiles::replaceCellWithCustomImage() {
    if (!enableReplaceCustom()) return false;
    const PictureRef image = view_.image();
    const double W = double(image->width()), H = double(image->height());
    const Rect crop = cropInsideImage();
    if (crop.isEmpty()) return false;
    const bool embedded = customImageIsEmbedded(view_.imageName());
    const Size target = customTileSize(matrix_.aspectRatioX(), matrix_.aspectRatioY(), embedded, crop.size.width,
                                       crop.size.height);
    if (target.width < 1 || target.height < 1) return false;
    const PicturePtr tile = croppedAndScaledNSImage(*image, int(target.width), int(target.height), crop);
    if (!tile) return false;
    TLPicLibRec rec;
    // The crop counts y from the bottom, while the record gets it from the top: with H = 1000, y =
    // 100 and height 300, the new y is 600.
    const Rect topLeft = makeRect(crop.origin.x, H - crop.size.height - crop.origin.y, crop.size.width, crop.size.height);
    // Reading the name here is sound because customImageIsEmbedded is true when there is none.
    rec.setAllFieldsPic(*tile, embedded ? std::string(kEmbeddedImageName) : *view_.imageName(), TimePair{}, TimePair{},
                        TimePair{}, Size{W, H}, topLeft, matrix_.scanSampleW(), matrix_.scanSampleH());
    const int cell = currentCellForCustomImgReplace_;
    if (!matrix_.replaceCell(cell, rec)) return false;
    // The cell is fixed only once the replacement has succeeded.
    matrix_.setFixedStateForCell(cell, true);
    setCustomImgReplBtnTitle(kReplacedTitle);
    return true;
}

bool TLManualTiles::onLocationListDoubleClick(int row) {
    if (row < 0 || row >= locationRowCount()) return false;
    // Selecting first sets the target cell and a fresh title, both of which the replacement
    // checks.
    selectLocationRow(row);
    return replaceCellWithCustomImage();
}

} // namespace tl
