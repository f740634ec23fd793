// TLMatrix: selection commands and measures, the context menu as data, the cell edits of manual
// replacement and fixing, and video noise.
#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>

#include <optional>

#include "engine/TLLimits.h"
#include "engine/TLMatrix.h"
#include "engine/TLNotificationNames.h"
#include "engine/TLRandom.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/StringFormat.h"

namespace tl {
namespace {

// trunc(v) as an integer, with NaN read as 0 and the far ends held to a range that cannot overflow.
int64_t truncated(double v) {
    // The NaN test has to come first: clamp passes NaN through, and casting it to an integer is
    // undefined. Fractions are cut toward zero, so 3.9 gives 3 and -0.7 gives 0.
    if (std::isnan(v)) return 0;
    return int64_t(std::trunc(std::clamp(v, -1e15, 1e15)));
}

// What the tag means depends on the action: items about one cell carry the cell index, a candidate
// carries the index of its library tile, and the items for a whole selection leave it 0.
TLMenuItem actionItem(std::string title, const char* action, int tag = 0) {
    TLMenuItem item;
    item.title = std::move(title);
    item.action = action;
    item.tag = tag;
    return item;
}

} // namespace

// --- Selection commands ----------------------------------------------------------------------

void TLMatrix::selectAllCells() {
    {
        // The lock covers only the change of the flags and is released before the redraw is
        // requested; the other selection commands keep to the same pattern.
        auto lock = lockCells();
        std::fill(selection_.begin(), selection_.end(), uint8_t(1));
    }
    setNeedsDisplay();
}

// The redraw request is what this adds to deselectAllCells(). selectOneCell and selectRectangle
// call that one directly, because they ask for a single redraw once their new flags are set.
void TLMatrix::unSelectAllCells() {
    deselectAllCells();
    setNeedsDisplay();
}

void TLMatrix::selectHorizontalStripes() {
    {
        auto lock = lockCells();
        // k / columns_ is the row, so whole rows alternate and row 0 is selected: with 4 columns,
        // cells 0 to 3 are set and 4 to 7 cleared. Every flag is written, so nothing of an earlier
        // selection survives.
        for (size_t k = 0; k < selection_.size(); ++k) selection_[k] = (k / size_t(columns_)) % 2 == 0 ? 1 : 0;
    }
    setNeedsDisplay();
}

void TLMatrix::selectVerticalStripes() {
    {
        auto lock = lockCells();
        // The parity is taken of the column, not of k itself, so the stripes stay upright when the
        // number of columns is odd: with 5 columns, cell 5 starts row 1 and is selected like cell
        // 0.
        for (size_t k = 0; k < selection_.size(); ++k) selection_[k] = (k % size_t(columns_)) % 2 == 0 ? 1 : 0;
    }
    setNeedsDisplay();
}

void TLMatrix::selectCheckboard() {
    {
        auto lock = lockCells();
        const size_t C = size_t(columns_);
        // Row plus column flips the parity at each step in either direction. With 4 columns, cell
        // 4 (row 1, column 0) has the sum 1 and is cleared, while cell 5 (row 1, column 1) has the
        // sum 2 and is set.
        for (size_t k = 0; k < selection_.size(); ++k) selection_[k] = (k / C + k % C) % 2 == 0 ? 1 : 0;
    }
    setNeedsDisplay();
}

// A lone selected cell is replaced, a larger selection grows: with only cell 7 selected, choosing
// 9 leaves just 9; with 7 and 8 selected, it leaves 7, 8 and 9.
void TLMatrix::selectOneCell(int n) {
    setManualSelectedCellNo(n);
    {
        auto lock = lockCells();
        // A selection of several cells is the user's work and stays; n joins it (a range of n
        // to n, without highlighting, which the grid does not distinguish).
        if (numberOfSelectedCells() < 2) deselectAllCells();
        setCellSelected(n, true);
    }
    setNeedsDisplay();
}

// The rectangle is measured in cells, one unit for each row or column, and its origin is the
// lowest row and column. The new selection replaces the old one, even when the rectangle covers no
// cell.
void TLMatrix::selectRectangle(const Rect& rect) {
    {
        auto lock = lockCells();
        deselectAllCells();
        const int64_t R = rows_, C = columns_;
        const int64_t x0 = std::max<int64_t>(0, truncated(rect.origin.x));
        const int64_t y0 = std::max<int64_t>(0, truncated(rect.origin.y));
        // The end indices are inclusive, hence the -1: origin 1 and width 3 give columns 1 to 3.
        // The far end is compared as a double first, so a huge width goes straight to the last
        // column. An origin of -2 with width 5 on a wide grid gives columns 0 to 2, as the part
        // left of the grid is cut off.
        const int64_t x1 = rect.size.width - 1 + double(x0) >= double(C)
                               ? C - 1
                               : truncated(rect.origin.x + rect.size.width - 1);
        const int64_t y1 = rect.size.height - 1 + double(y0) >= double(R)
                               ? R - 1
                               : truncated(rect.origin.y + rect.size.height - 1);
        // The second limit on each end keeps the index inside the grid whatever the rectangle
        // holds. An end that lies before its start, as with origin 1 and width 0, makes the loop
        // run zero times.
        for (int64_t r = y0; r <= std::min(y1, R - 1); ++r)
            for (int64_t c = x0; c <= std::min(x1, C - 1); ++c) selection_[size_t(r * C + c)] = 1;
    }
    setNeedsDisplay();
}

// --- Measures --------------------------------------------------------------------------------

TLMatrix::SelectionBounds TLMatrix::selectionBounds() const {
    auto lock = lockCells();
    SelectionBounds bounds;
    // Without columns there is no row or column to compute, and the divisions below would divide
    // by zero. The caller sees this as a count of 0.
    if (columns_ < 1) return bounds;
    for (size_t k = 0; k < selection_.size(); ++k) {
        if (!selection_[k]) continue;
        const int64_t row = int64_t(k) / columns_, column = int64_t(k) % columns_;
        // The first selected cell sets all four limits; starting the minimums from a preset value
        // could leave them at a row or column that is not selected. count ends up as the number of
        // selected cells.
        if (bounds.count++ == 0) {
            bounds.minRow = bounds.maxRow = row;
            bounds.minColumn = bounds.maxColumn = column;
            continue;
        }
        bounds.minRow = std::min(bounds.minRow, row);
        bounds.maxRow = std::max(bounds.maxRow, row);
        bounds.minColumn = std::min(bounds.minColumn, column);
        bounds.maxColumn = std::max(bounds.maxColumn, column);
    }
    return bounds;
}

// Fewer than two selected cells make no area: the result is false and the four outputs keep what
// the caller put there. Rows count from the bottom of the grid, so top is the highest row number
// and bottom the lowest.
bool TLMatrix::getSelectedAreaTop(int64_t& top, int64_t& left, int64_t& right, int64_t& bottom) const {
    const SelectionBounds b = selectionBounds();
    if (b.count < 2) return false;
    top = b.maxRow;
    left = b.minColumn;
    right = b.maxColumn;
    bottom = b.minRow;
    return true;
}

Rect TLMatrix::greatSeclectionRect() const {
    const SelectionBounds b = selectionBounds();
    if (b.count == 0) return Rect{};
    // Both limits are inclusive, so each extent needs one more: columns 2 to 4 in row 1 alone give
    // origin (2, 1) and size 3 x 1. Gaps inside the selection are covered as well.
    return makeRect(double(b.minColumn), double(b.minRow), double(b.maxColumn + 1 - b.minColumn),
                    double(b.maxRow + 1 - b.minRow));
}

// --- Context menu ----------------------------------------------------------------------------

TLMenuModel TLMatrix::menuForEvent(const TLMenuEvent& event) {
    // Three menus are possible: the default one for a click outside the cells, a short one for a
    // click into a selection of several cells, and the full one for a single cell. The event's
    // modifier keys are not consulted here; the alternate item is resolved later by shownItems().
    TLMenuModel menu = defaultMenu();
    const std::optional<int> hit = cellIndexAtPoint(event.locationInView);
    if (!hit) return menu;
    const int k = *hit;
    int rows = 0, columns = 0;
    getNumberOfRows(rows, columns);
    if (columns < 1) return menu;

    int64_t top = 0, left = 0, right = 0, bottom = 0;
    if (isCellSelected(k) && getSelectedAreaTop(top, left, right, bottom)) {
        // The caption counts from 1. Rows 2 to 5 and columns 1 to 3 read "Selection from [6 : 2]
        // to [3 : 4]", upper left corner first.
        menu.items.push_back(TLMenuItem::caption(stringWithFormat("Selection from [%d : %d] to [%d : %d]", int(top + 1),
                                                           int(left + 1), int(bottom + 1), int(right + 1))));
        menu.items.push_back(TLMenuItem::separator());
        menu.items.push_back(actionItem("Erase Selected", kActionEraseMosaic));
        menu.items.push_back(actionItem("Render Selected", kActionRenderMosaic));
        return menu;
    }

    // This must be stored before the menu is returned: a candidate's tag names a library tile, so
    // replaceMosaicCellMenuAction learns the cell only from here, and so does
    // showImageFromCellMenuAction.
    setCurrentlySelectedCellNo(k);
    const long row = k / columns, column = k % columns;
    // A copy taken under the lock: its pictures and names are then read (and a thumbnail decoded)
    // without holding it.
    std::optional<TLPicLibRec> shown;
    {
        auto lock = lockCells();
        if (const TLPicLibRec* rec = recordAt(mosaicData_, k)) shown = *rec;
    }
    const std::string name = shown ? shown->actualPicFileName() : std::string();

    // The plain title counts from 0 and the attributed one from 1: with 5 columns, cell 13 is row
    // 2, column 3 in the first and row 3, column 4 in the second.
    TLMenuItem show = actionItem(stringWithFormat("Cell Row %ld Col %ld File: %s", row, column, name.c_str()),
                                 kActionShowImageFromCell, k);
    show.attributedTitle = stringWithFormat("Cell Row %d Col %d\nShow Image File:\n%s", int(row + 1), int(column + 1),
                                     name.c_str());
    if (shown) show.image = shown->thumbPic();
    menu.items.push_back(std::move(show));

    TLMenuItem erase = actionItem("Erase This Cell (or Press Alt for more options)", kActionEraseMosaicCell, k);
    erase.keyEquivalentModifierMask = kTLShiftKeyMask;
    menu.items.push_back(std::move(erase));
    TLMenuItem remove =
        actionItem("Remove This Image from Mosaic and Library...", kActionRemoveImageFromMosaicAndLibrary, k);
    // The mask adds only the Alt key to that of the erase item, which is the modifier shownItems()
    // then waits for. The two items have to stay neighbours, since an alternate is compared with
    // the item directly before it.
    remove.keyEquivalentModifierMask = kTLShiftKeyMask | kTLAlternateKeyMask;
    remove.isAlternate = true;
    menu.items.push_back(std::move(remove));
    menu.items.push_back(TLMenuItem::separator());

    // The number of tiles found decides how the menu ends: below 1, a caption says why there are
    // none; from 1 to 4, the tiles are listed with a hint after them; from 5 on, they are listed
    // alone.
    const int m = findBest(candidatesCount(), k);
    const int distance = mosaicDistance();
    const TLRecordArrayRef library = libraryData();
    if (m < 1) {
        if (library) {
            menu.items.push_back(TLMenuItem::caption(
                "Not enough tiles",
                stringWithFormat("All tiles were used!\nThere are no free candidate tiles left in the library.\nPlease "
                          "decrease Distance value (%d) for more candidates.",
                          distance)));
        } else {
            menu.items.push_back(TLMenuItem::caption(
                "No library open",
                "No library is open.\nThere are no candidate tiles.\nPlease open a library for the project."));
        }
        return menu;
    }

    menu.items.push_back(TLMenuItem::caption("Replace Cell Image With:"));
    for (int number : candidatesTiles()) {
        std::optional<TLPicLibRec> tile;
        {
            // The lock is taken anew for each tile and only for the copy, so thumbnails are
            // decoded outside it. A number that names no record in this library is passed over.
            auto lock = lockCells();
            if (const TLPicLibRec* rec = recordAt(library, number)) tile = *rec;
        }
        if (!tile) continue;
        TLMenuItem candidate = actionItem("Candidate", kActionReplaceMosaicCell, number);
        candidate.image = tile->thumbPic();
        candidate.attributedTitle = tile->actualPicFileName();
        menu.items.push_back(std::move(candidate));
    }
    if (m < 5) {
        menu.items.push_back(TLMenuItem::caption(
            "Not enough tiles",
            stringWithFormat("Only %ld free candidate tiles left in the library\nPlease decrease Distance value (%d) for "
                      "more candidates.",
                      long(m), distance)));
    }
    return menu;
}

// For erasing or rendering the selection and for removing an image, the result is that of the
// operation itself. For the other known actions, true means only that the action was recognised,
// even if the cell turned out to be missing. An unknown action gives false.
bool TLMatrix::performMenuAction(const TLMenuItem& item) {
    const std::string& a = item.action;
    if (a == kActionEraseMosaic) return eraseMosaic();
    if (a == kActionRenderMosaic) return renderMosaic();
    if (a == kActionShowImageFromCell) {
        showImageFromCellMenuAction();
        return true;
    }
    if (a == kActionEraseMosaicCell) {
        eraseMosaicCellMenuAction(item.tag);
        return true;
    }
    if (a == kActionRemoveImageFromMosaicAndLibrary) return removeImageFromMosaicAndLibraryMenuAction(item.tag);
    if (a == kActionReplaceMosaicCell) {
        replaceMosaicCellMenuAction(item.tag);
        return true;
    }
    if (a == kActionShowOutputSetupForSelected) {
        showOutputSetupForSelectedMenuAction();
        return true;
    }
    return false;
}

void TLMatrix::showImageFromCellMenuAction() {
    const int k = currentlySelectedCellNo();
    TLPicLibRecPtr record;
    {
        auto lock = lockCells();
        if (mosaicData_ && k >= 0 && size_t(k) < mosaicData_->size()) record = (*mosaicData_)[size_t(k)];
    }
    if (!record) {
        logLine("showImageFromCellMenuAction: no mosaic cell %d", k);
        return;
    }
    // The observer gets the mosaic's own record as a TLPicLibRecPtr, not a copy, so
    // indexOfMosaicRecord can find its cell again. The std::any must be read back as exactly that
    // pointer type.
    NotificationCenter::defaultCenter().postNotificationName(notif::kShowOneTileEditor, std::any(record));
}

void TLMatrix::showOutputSetupForSelectedMenuAction() { post(notif::kShowOutputSetupForSelectedRegion); }

void TLMatrix::replaceMosaicCellMenuAction(int senderTag) {
    const int k = currentlySelectedCellNo();
    // A tile chosen by hand is fixed, so a render with fixCustom keeps it.
    if (replaceCell(k, senderTag)) setFixedStateForCell(k, true);
}

// --- Cell edits ------------------------------------------------------------------------------

bool TLMatrix::replaceCell(int k, int fromLib) {
    {
        auto lock = lockCells();
        TLPicLibRec* cell = recordAt(mosaicData_, k);
        const TLPicLibRec* tile = recordAt(libraryData_, fromLib);
        if (!cell || !tile) {
            logLine("replaceCell: no cell %d or library tile %d", k, fromLib);
            return false;
        }
        // The record is changed in place, so pointers to it stay valid. The copy leaves out the
        // library number, which is why it is set separately; the cell's fixed flag and use count
        // stay as they were.
        cell->replaceWithLibRec(*tile);
        cell->setLibraryNumber(fromLib);
    }
    // Posted after the lock is released, so observers do not run while this function holds the
    // cells.
    post(notif::kProjectWasCanged);
    setNeedsDisplay();
    return true;
}

bool TLMatrix::replaceCell(int k, const TLPicLibRec& withRec) {
    {
        auto lock = lockCells();
        TLPicLibRec* cell = recordAt(mosaicData_, k);
        if (!cell) {
            logLine("replaceCell: no cell %d", k);
            return false;
        }
        // A signature of another sample size could neither be matched nor saved: the record gets
        // one of the project's size, made from its picture, before it enters the mosaic.
        const int W = scanSampleW(), H = scanSampleH();
        // Four bytes per sample: a project of 10 x 10 samples needs a signature of exactly 400
        // bytes. Negative sizes count as 0 here and are left for the scorable test below to
        // refuse.
        const size_t length = size_t(std::max(W, 0)) * size_t(std::max(H, 0)) * 4;
        std::optional<TLPicLibRec> resampled;
        if (!withRec.scanData() || withRec.scanData()->size() != length) {
            const PictureRef picture = withRec.thumbPic();
            if (!picture || picture->isEmpty() || !sampleSizeIsScorable(W, H)) {
                logLine("replaceCell: the picture for cell %d has no signature of %d x %d samples and none can be "
                        "made",
                        k, W, H);
                return false;
            }
            // The new signature goes into a copy, so the caller's record stays untouched, and the
            // cell is not altered until everything that can be refused has been checked.
            resampled.emplace(withRec);
            resampled->setSignatureFromPicture(*picture, W, H);
        }
        cell->replaceWithLibRec(resampled ? *resampled : withRec);
        cell->setLibraryNumber(TLPicLibRec::kCustomPicture);
    }
    post(notif::kProjectWasCanged);
    setNeedsDisplay();
    return true;
}

bool TLMatrix::restoreCell(int k, const TLPicLibRec& fromCopy) {
    {
        auto lock = lockCells();
        TLPicLibRec* cell = recordAt(mosaicData_, k);
        const int n = fromCopy.libraryNumber();
        // Besides the two special values, the number must name a tile of the library that is open
        // now; a copy kept from before a change of library may no longer do so. Such a copy is
        // refused before the cell is touched.
        const bool numberIsSound = n == TLPicLibRec::kEmptyCell || n == TLPicLibRec::kCustomPicture ||
                                   (n >= 0 && recordAt(libraryData_, n) != nullptr);
        if (!cell || !numberIsSound) {
            logLine("restoreCell: no cell %d, or library number %d names no tile", k, n);
            return false;
        }
        cell->replaceWithLibRec(fromCopy);
        cell->setLibraryNumber(n);
    }
    post(notif::kProjectWasCanged);
    setNeedsDisplay();
    return true;
}

// Changes the flag alone, with no notification and no redraw. False means there is no such cell.
bool TLMatrix::setFixedStateForCell(int k, bool to) {
    auto lock = lockCells();
    TLPicLibRec* cell = recordAt(mosaicData_, k);
    if (!cell) return false;
    cell->setIsFixed(to);
    return true;
}

int TLMatrix::indexOfMosaicRecord(const TLPicLibRecPtr& record) const {
    // A null pointer is turned away first, as it would otherwise match an empty slot of the array.
    // No mosaic and no match give -1 too.
    if (!record) return -1;
    auto lock = lockCells();
    if (!mosaicData_) return -1;
    // That very object: a copy of a record is another record.
    const auto it = std::find(mosaicData_->begin(), mosaicData_->end(), record);
    if (it == mosaicData_->end()) return -1;
    return int(it - mosaicData_->begin());
}

// --- Video noise -----------------------------------------------------------------------------

void TLMatrix::addVideoNoyce() {
    visitCellsTopRightFirst(
        [](int, TLPicLibRec& cell) {
            TimePair time = cell.frameTime();
            // A still picture has no frames to move between.
            if (time.timeScale == 0) return false;
            // The unshifted time is kept once, so repeated shifts add up and can still be undone.
            if (cell.originalFrameTime().timeScale == 0) cell.setOriginalFrameTime(time);
            // For a non-negative random number the shift lies between -50 and 49 units of the
            // cell's own time scale: 137 leaves 37 and moves the time by -13.
            time.timeValue += tlRandom() % 100 - 50;
            cell.setFrameTime(time);
            return true;
        },
        {});
    post(notif::kProjectWasCanged);
}

// The kept time is not cleared. It equals the restored frame time, so a later addVideoNoyce can go
// on using it as the unshifted one. Cells that never had noise have a scale of 0 there and are
// skipped.
void TLMatrix::removeVideoNoyce() {
    visitCellsTopRightFirst(
        [](int, TLPicLibRec& cell) {
            if (cell.originalFrameTime().timeScale == 0) return false;
            cell.setFrameTime(cell.originalFrameTime());
            return true;
        },
        {});
    post(notif::kProjectWasCanged);
}

} // namespace tl
