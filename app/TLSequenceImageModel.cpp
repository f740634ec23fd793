/*
 * Holds the mask, one group number per cell in row order, with the paint group, brush and random
 * flags, and reads and writes it as a file. One mutex guards this state, so the panel can paint
 * while a render takes its copy through sequenceSnapshot(). The public methods lock for themselves
 * and the mutex is not recursive, so they must not be called with it held; paintLocked() is the
 * exception and expects the lock. File work is done on local copies, and a mask that was read
 * replaces the old one only when it is complete.
 */
#include "app/TLSequenceImageModel.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "platform/desktop/FileFailure.h"
#include "engine/TLRecordFile.h"
#include "platform/desktop/Alerts.h"
#include "platform/foundation/AtomicFileWriter.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/StringFormat.h"

namespace tl {

namespace {
// Three 4-byte integers: version, columns, rows.
constexpr size_t kHeaderBytes = 12;
bool isGroup(int v) { return v >= 0 && v < TLSequenceImageModel::kGroups; }
} // namespace

// Parses a mask for the given grid from memory. An early return for missing bytes leaves the
// status at its initial value and the values empty.
TLSequenceFileContents readSequenceBytes(const uint8_t* data, size_t size, int64_t columns, int64_t rows) {
    TLSequenceFileContents out;
    RecordFileReader reader(data, size);
    // The value is dropped, but the call is needed to move the reader on to the columns.
    reader.readIntValueFromFile();  // the version, which no reader needs
    auto fileColumns = reader.readIntValueFromFile();
    auto fileRows = reader.readIntValueFromFile();
    if (!fileColumns || !fileRows) return out;
    // Filled in before the comparison, so that a mismatch can be reported with the file's own
    // numbers.
    out.columns = *fileColumns;
    out.rows = *fileRows;
    if (out.columns != columns || out.rows != rows) {
        out.status = TLSequenceFileContents::Status::mismatch;
        return out;
    }
    // The grid is the mosaic's, so the count is bounded by it; the bytes must all be there
    // before anything is kept.
    const uint64_t cells = uint64_t(std::max<int64_t>(columns, 0)) * uint64_t(std::max<int64_t>(rows, 0));
    // Dividing the bytes left, instead of multiplying the cells by 4, cannot overflow. Passing
    // this test also means that every read in the loop below has its 4 bytes, so the result may be
    // dereferenced unchecked. Bytes after the last cell are ignored.
    if (columns < 0 || rows < 0 || reader.remaining() / 4 < cells) return out;
    out.values.reserve(size_t(cells));
    for (uint64_t i = 0; i < cells; ++i) {
        int v = *reader.readIntValueFromFile();
        // A random group is stored with an offset in its cells: kRandomOffset + 3 sets the flag of
        // group 3 and is kept as 3. One such cell is enough to set the flag for the whole group.
        if (v >= TLSequenceImageModel::kRandomOffset) {
            v -= TLSequenceImageModel::kRandomOffset;
            if (isGroup(v)) out.randFlags[size_t(v)] = true;
        }
        out.values.push_back(v);
    }
    out.status = TLSequenceFileContents::Status::ok;
    return out;
}

int64_t TLSequenceImageModel::numberOfRows() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return rows_;
}

int64_t TLSequenceImageModel::numberOfColumns() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return columns_;
}

void TLSequenceImageModel::setGrid(int64_t rows, int64_t columns, bool renew) {
    // Each count is limited before the multiplication, so the product is at most kMaxCells
    // squared. A grid with too many cells becomes an empty one rather than a cut one.
    rows = std::clamp<int64_t>(rows, 0, TLMatrix::kMaxCells);
    columns = std::clamp<int64_t>(columns, 0, TLMatrix::kMaxCells);
    if (rows * columns > TLMatrix::kMaxCells) rows = columns = 0;
    std::lock_guard<std::mutex> lock(mutex_);
    rows_ = rows;
    columns_ = columns;
    // Without renew the array keeps its old length even if the grid has changed, which is why
    // readers check an index against values_.size() and not against the grid.
    if (renew) values_.assign(size_t(rows * columns), kFreshValue);
}

std::vector<int> TLSequenceImageModel::values() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return values_;
}

int TLSequenceImageModel::valueAt(int64_t k) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return k >= 0 && uint64_t(k) < values_.size() ? values_[size_t(k)] : kNoGroup;
}

void TLSequenceImageModel::setValues(std::vector<int> values) {
    std::lock_guard<std::mutex> lock(mutex_);
    values_ = std::move(values);
}

int TLSequenceImageModel::colorToPaint() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return colorToPaint_;
}

void TLSequenceImageModel::setColorToPaint(int value) {
    std::lock_guard<std::mutex> lock(mutex_);
    colorToPaint_ = value;
}

int TLSequenceImageModel::brushSize() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return brushSize_;
}

void TLSequenceImageModel::setBrushSize(int size) {
    std::lock_guard<std::mutex> lock(mutex_);
    brushSize_ = size;
}

bool TLSequenceImageModel::randFlag(int group) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return isGroup(group) && randFlags_[size_t(group)];
}

void TLSequenceImageModel::setRandFlag(int group, bool on) {
    if (!isGroup(group)) return;
    std::lock_guard<std::mutex> lock(mutex_);
    randFlags_[size_t(group)] = on;
}

// --- Painting --------------------------------------------------------------------------------

std::optional<TLSequenceImageModel::Cell> TLSequenceImageModel::cellAt(Point point, const Rect& area) const {
    std::lock_guard<std::mutex> lock(mutex_);
    // Keeps the divisions below from an empty area or a grid without cells.
    if (rows_ <= 0 || columns_ <= 0 || area.isEmpty()) return std::nullopt;
    // Floored, so a point left of or below the area is outside rather than in the first cell.
    const double column = std::floor((point.x - area.origin.x) / (area.size.width / double(columns_)));
    // With the area starting at 3, 100 high and 10 rows, y = 25 gives 22 / 10 = 2.2 and so row 2,
    // counted from the bottom.
    const double row = std::floor((point.y - area.origin.y) / (area.size.height / double(rows_)));
    // Tested as doubles before the conversion, as a huge value would not fit an integer. The
    // negated form also turns away NaN, for which every comparison is false.
    if (!(column >= 0 && column < double(columns_) && row >= 0 && row < double(rows_))) return std::nullopt;
    return Cell{int64_t(row), int64_t(column)};
}

// Paints rows r0 to r1 and columns c0 to c1, the ends excluded, and cuts them to the grid. The
// caller must hold mutex_. The result tells whether any cell took a new value, which decides about
// the repaint.
bool TLSequenceImageModel::paintLocked(int64_t r0, int64_t r1, int64_t c0, int64_t c1) {
    r0 = std::max<int64_t>(r0, 0);
    c0 = std::max<int64_t>(c0, 0);
    r1 = std::min(r1, rows_);
    c1 = std::min(c1, columns_);
    bool changed = false;
    for (int64_t r = r0; r < r1; ++r) {
        for (int64_t c = c0; c < c1; ++c) {
            const uint64_t k = uint64_t(r * columns_ + c);
            if (k >= values_.size() || values_[size_t(k)] == colorToPaint_) continue;
            values_[size_t(k)] = colorToPaint_;
            changed = true;
        }
    }
    return changed;
}

bool TLSequenceImageModel::markCells(const Cell& cell) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Checked again although cellAt() did so, because its lock has been released since and the
    // grid may have changed.
    if (cell.row < 0 || cell.row >= rows_ || cell.column < 0 || cell.column >= columns_) return false;
    // The brush covers b by b cells, b being the size plus one. Size 1 gives b = 2 and rows row -
    // 1 to row; size 2 gives b = 3, half = 1.5, below 1 and above 2, so rows row - 1 to row + 1.
    // An even b therefore reaches one cell further down and to the left.
    const int64_t b = int64_t(brushSize_) + 1;
    if (b <= 1) return paintLocked(cell.row, cell.row + 1, cell.column, cell.column + 1);
    const double half = double(b) / 2.0;
    const int64_t below = int64_t(std::floor(half)), above = int64_t(std::ceil(half));
    return paintLocked(cell.row - below, cell.row + above, cell.column - below, cell.column + above);
}

bool TLSequenceImageModel::markCellsAtPoint(Point point, const Rect& area) {
    const auto cell = cellAt(point, area);
    return cell && markCells(*cell);
}

// --- Bulk operations -------------------------------------------------------------------------

template <class F>
void TLSequenceImageModel::changeEvery(F change) {
    // The whole array changes under one lock, so a snapshot holds the mask from before or after a
    // bulk operation, never a mixture.
    std::lock_guard<std::mutex> lock(mutex_);
    for (int& v : values_) v = change(v, colorToPaint_);
}

void TLSequenceImageModel::clearAllColors() {
    changeEvery([](int, int) { return kNoGroup; });
}
void TLSequenceImageModel::fillAllWithCurrentColor() {
    changeEvery([](int, int paint) { return paint; });
}
void TLSequenceImageModel::clearExeptCurrentColor() {
    changeEvery([](int v, int paint) { return v == paint ? v : kNoGroup; });
}
void TLSequenceImageModel::clearCurrentColor() {
    changeEvery([](int v, int paint) { return v == paint ? kNoGroup : v; });
}
void TLSequenceImageModel::fillEmptyColor() {
    // Only kNoGroup counts as empty; other values outside the groups, which a file can bring in,
    // are left alone.
    changeEvery([](int v, int paint) { return v == kNoGroup ? paint : v; });
}

// --- Files -----------------------------------------------------------------------------------

bool TLSequenceImageModel::saveSequenceToPath(const std::string& path) const {
    std::vector<int> values;
    std::array<bool, kGroups> flags{};
    int64_t rows = 0, columns = 0;
    {
        // Everything is copied under one lock so that the values fit the grid and flags, and the
        // lock is free again before the slow file work and the alert.
        std::lock_guard<std::mutex> lock(mutex_);
        values = values_;
        flags = randFlags_;
        rows = rows_;
        columns = columns_;
    }
    AtomicFileWriter handle;
    bool saved = handle.open(path);
    if (saved) {
        // Version, columns, rows: the order readSequenceBytes() expects.
        writeIntToFile(1, handle);
        writeIntToFile(int32_t(columns), handle);
        writeIntToFile(int32_t(rows), handle);
        // The flag is stored in the group's cells, so a random group without any cell loses its
        // flag in the file. Values outside the groups are written unchanged.
        for (int v : values) writeIntToFile(isGroup(v) && flags[size_t(v)] ? v + kRandomOffset : v, handle);
        // The single writes are not checked one by one; the result of the commit decides whether
        // the alert appears.
        saved = handle.commit();
    }
    if (!saved) {
        logLine("saveSequenceToPath: can not write %s", path.c_str());
        AlertRequest a;
        a.messageText = "Can not save sequence mask file";
        a.informativeText = path + "\n\n" + writeFailureReason(path);
        a.defaultButton = "OK";
        runAlert(a);
    }
    return saved;
}

bool TLSequenceImageModel::openSequenceFromPath(const std::string& path) {
    // Read here as well for the texts of the alerts; openSequenceFile() asks for the grid itself.
    const int64_t rows = numberOfRows(), columns = numberOfColumns();
    int32_t fileColumns = 0, fileRows = 0;
    const auto status = openSequenceFile(path, &fileColumns, &fileRows);
    std::string why;
    switch (status) {
        case TLSequenceFileContents::Status::ok: return true;
        case TLSequenceFileContents::Status::mismatch:
            why = stringWithFormat("The numbers of mosaic rows and columns are not equal to rows and columns in "
                                   "this sequence mask.\n\nMosaic: %ld columns %ld rows\nMask: %d columns %d rows",
                                   long(columns), long(rows), fileColumns, fileRows);
            break;
        case TLSequenceFileContents::Status::unreadable:
            why = stringWithFormat("The file \"%s\" could not be read.", path.c_str());
            break;
        case TLSequenceFileContents::Status::damaged:
            why = stringWithFormat("The file \"%s\" is too short for a sequence mask of %ld columns and %ld rows.",
                                   path.c_str(), long(columns), long(rows));
            break;
    }
    AlertRequest a;
    a.messageText = "Can not open sequence mask file";
    a.informativeText = why;
    a.defaultButton = "OK";
    runAlert(a);
    return false;
}

// Reads the file without showing anything and passes its grid out for the message. The mask, the
// flags and the grid stay untouched unless the status is ok.
TLSequenceFileContents::Status TLSequenceImageModel::openSequenceFile(const std::string& path, int32_t* fileColumns,
                                                                      int32_t* fileRows) {
    const int64_t rows = numberOfRows(), columns = numberOfColumns();
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) {
        logLine("openSequenceFromPath: can not open %s (%s)", path.c_str(), std::strerror(errno));
        return TLSequenceFileContents::Status::unreadable;
    }
    // The header first: only a file of this grid is read further, so the bytes taken are bounded
    // by the mosaic, not by what the file claims.
    std::vector<uint8_t> bytes(kHeaderBytes);
    // Shrunk to what was really read, so a file of 5 bytes is parsed as 5 bytes and not as a
    // header padded with zeros.
    bytes.resize(std::fread(bytes.data(), 1, kHeaderBytes, f));
    // This first pass is for the grid: a matching file with cells still fails here, because its
    // body has not been read yet, and gets its real status from the second pass.
    TLSequenceFileContents read = readSequenceBytes(bytes.data(), bytes.size(), columns, rows);
    if (bytes.size() == kHeaderBytes && read.columns == columns && read.rows == rows) {
        // For 40 columns and 30 rows that is 1200 cells and 4800 bytes.
        const size_t body = size_t(rows * columns) * 4;
        bytes.resize(kHeaderBytes + body);
        bytes.resize(kHeaderBytes + std::fread(bytes.data() + kHeaderBytes, 1, body, f));
        read = readSequenceBytes(bytes.data(), bytes.size(), columns, rows);
    }
    std::fclose(f);
    if (fileColumns) *fileColumns = read.columns;
    if (fileRows) *fileRows = read.rows;
    if (read.status == TLSequenceFileContents::Status::damaged)
        logLine("openSequenceFromPath: %s is shorter than a mask of its grid", path.c_str());
    if (read.status != TLSequenceFileContents::Status::ok) return read.status;
    // Locked only now, after the file work. Values and flags are replaced together, since the
    // flags were taken from these very cells.
    std::lock_guard<std::mutex> lock(mutex_);
    values_ = std::move(read.values);
    randFlags_ = read.randFlags;
    return read.status;
}

// --- Geometry --------------------------------------------------------------------------------

Rect TLSequenceImageModel::innerRectangle(const Rect& bounds, Size proportions) {
    // Leaves a margin of 3 on each side.
    const Rect inset = makeRect(bounds.origin.x + 3, bounds.origin.y + 3, bounds.size.width - 6, bounds.size.height - 6);
    if (proportions.width <= 0 || proportions.height <= 0) return Rect{};
    // The smaller scale makes both sides fit. Bounds of 206 by 106 and proportions of 400 by 100
    // give min(0.5, 1) = 0.5, a rectangle of 200 by 50, centred with its origin at x = 3 and y =
    // 28.
    const double s = std::min((bounds.size.width - 6) / proportions.width, (bounds.size.height - 6) / proportions.height);
    // Bounds no larger than the margins give a scale of zero or less, and NaN fails this test too.
    if (!(s > 0)) return Rect{};
    const double w = proportions.width * s, h = proportions.height * s;
    return makeRect(inset.origin.x + (inset.size.width - w) / 2, inset.origin.y + (inset.size.height - h) / 2, w, h);
}

Size TLSequenceImageModel::previewSize(int64_t rows, int64_t columns, double aspectX, double aspectY,
                                       double viewHeight) {
    if (rows <= 0 || columns <= 0 || !(aspectX > 0) || !(aspectY > 0)) return Size{};
    // A row gets at least 4 units: 200 rows in a view 500 high make a preview 800 high, which the
    // view then scales down.
    const double h = viewHeight >= 4.0 * double(rows) ? viewHeight : 4.0 * double(rows);
    // The width keeps the cell's proportions. With an aspect of 3 to 2, 20 columns, 10 rows and h
    // = 300 it is 3 * 20 * 300 / (2 * 10) = 900, so a cell is 45 by 30.
    return Size{aspectX * double(columns) * h / (aspectY * double(rows)), h};
}

// --- What the render reads -------------------------------------------------------------------

std::vector<int> TLSequenceImageModel::sequenceArray() const { return sequenceSnapshot().values; }

bool TLSequenceImageModel::randFlagOfGroup(int group) const { return randFlag(group); }

// Values and flags come from one lock, so they belong to the same state of the mask. Values
// outside the groups become kNoGroup, so the receiver meets nothing but group numbers and
// kNoGroup.
TLSequenceSnapshot TLSequenceImageModel::sequenceSnapshot() const {
    TLSequenceSnapshot s;
    std::lock_guard<std::mutex> lock(mutex_);
    s.values.reserve(values_.size());
    for (int v : values_) s.values.push_back(isGroup(v) ? v : kNoGroup);
    s.randFlags = randFlags_;
    return s;
}

} // namespace tl
