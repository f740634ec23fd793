// TLMatrix: erasing cells back to the plan, the candidate searches of manual replacement, and the
// removal of one image from the mosaic and the library.
#include <algorithm>
#include <cstdint>
#include <unordered_set>
#include <utility>

#include "engine/TLMatrix.h"
#include "engine/TLNotificationNames.h"
#include "engine/TLTileMatcher.h"
#include "platform/desktop/Alerts.h"
#include "platform/foundation/Log.h"

namespace tl {
namespace {

// One scored entry of a best list: (score, index). Indices are visited in increasing order, so
// ordering by the pair keeps the earlier-found index first among equal scores, as inserting each
// new entry behind its equals would.
using Scored = std::pair<uint64_t, int>;

// The first n entries of scored, best first, as indices.
std::vector<int> bestIndices(std::vector<Scored>& scored, int n) {
    std::vector<int> out;
    if (n < 1) return out;
    const size_t keep = std::min(scored.size(), size_t(n));
    std::partial_sort(scored.begin(), scored.begin() + ptrdiff_t(keep), scored.end());
    out.reserve(keep);
    for (size_t i = 0; i < keep; ++i) out.push_back(scored[i].second);
    return out;
}

// Bytes of one signature for the current sample size, or 0 when the size makes no signature.
size_t signatureLength(int scanW, int scanH) {
    if (scanW < 1 || scanH < 1) return 0;
    return size_t(scanW) * size_t(scanH) * 4;
}

struct Signature {
    int index;
    DataRef bytes;  // immutable, so it may be read after the lock is let go
};

std::vector<Scored> scoreAgainst(const uint8_t* reference, size_t length, const std::vector<Signature>& signatures) {
    std::vector<Scored> scored;
    scored.reserve(signatures.size());
    for (const Signature& s : signatures)
        scored.emplace_back(tilvaneDelta(reference, s.bytes->data(), length), s.index);
    return scored;
}

} // namespace

// --- Cell-visiting rules ---------------------------------------------------------------------

bool TLMatrix::CellVisitRules::selectionAllows(int k) const {
    if (!useSelection) return true;
    const bool selected = k >= 0 && size_t(k) < selection.size() && selection[size_t(k)] != 0;
    return invSelect ? !selected : selected;
}

bool TLMatrix::CellVisitRules::fixingAllows(const TLPicLibRec* mosaicRecord) const {
    if (!mosaicRecord) return false;
    // A custom picture (-999) is protected only by fixCustom with isFixed.
    if (fixAuto && mosaicRecord->libraryNumber() >= 0) return false;
    if (fixCustom && mosaicRecord->isFixed()) return false;
    return true;
}

TLMatrix::CellVisitRules TLMatrix::cellVisitRules() const {
    CellVisitRules rules;
    rules.selection = selectionSnapshot();
    rules.useSelection = std::count_if(rules.selection.begin(), rules.selection.end(),
                                       [](uint8_t s) { return s != 0; }) >= 2;
    rules.invSelect = invSelect();
    rules.fixAuto = fixAuto();
    rules.fixCustom = fixCustom();
    return rules;
}

// --- Erase -----------------------------------------------------------------------------------

bool TLMatrix::eraseMosaic() { return worker_.start([this] { eraseMosaicInThread(); }); }

void TLMatrix::eraseMosaicInThread() {
    post(notif::kProcedureRenderingBegin);
    post(notif::kProcedureProgressStarted);
    post(notif::kProcedureProgressStartedIndefinit);

    const TLRecordArrayRef plan = planData();
    const size_t step = std::max<size_t>((plan ? plan->size() : 0) / 10, 1);
    size_t erased = 0;
    visitCellsTopRightFirst([this](int k, TLPicLibRec&) { return eraseMosaicCellNo(k); },
                            [&] {
                                if (++erased % step == 0) setNeedsDisplay();
                            });

    setNeedsDisplay();
    post(notif::kProcedureProgressStoppedIndefinit);
    post(notif::kProcedureProgressStopped);
    post(notif::kProcedureRenderingEnd);
    post(notif::kProjectWasCanged);
}

void TLMatrix::visitCellsTopRightFirst(const std::function<bool(int k, TLPicLibRec& cell)>& change,
                                       const std::function<void()>& afterChange) {
    int rows = 0, columns = 0;
    getNumberOfRows(rows, columns);
    const int64_t cells = int64_t(rows) * columns;
    const TLRecordArrayRef plan = planData();
    const size_t count = plan ? plan->size() : 0;
    setStopRendering(false);
    const CellVisitRules rules = cellVisitRules();
    for (size_t p = 0; p < count && !stopRendering(); ++p) {
        const int64_t k = cells - 1 - int64_t(p);
        if (k < 0) break;  // more plan records than cells: every cell was visited
        {
            auto lock = lockCells();
            TLPicLibRec* cell = recordAt(mosaicData_, k);
            if (!rules.visits(int(k), cell) || !change(int(k), *cell)) continue;
        }
        if (afterChange) afterChange();
    }
}

bool TLMatrix::eraseMosaicCellNo(int k) {
    auto lock = lockCells();
    TLPicLibRec* cell = recordAt(mosaicData_, k);
    const TLPicLibRec* sample = recordAt(planData_, k);
    if (!cell || !sample) return false;
    cell->replaceWithLibRec(*sample);
    cell->setLibraryNumber(TLPicLibRec::kEmptyCell);
    cell->setIsFixed(false);
    return true;
}

// --- Candidate searches ----------------------------------------------------------------------

int TLMatrix::findBest(int n, int candidatesForCell, std::vector<int>& toArray) {
    toArray.clear();
    if (n < 1) return 0;
    const int k = candidatesForCell;
    int rows = 0, columns = 0;
    const size_t length = signatureLength(scanSampleW(), scanSampleH());
    // A negative Distance makes an empty window, which bars nothing, not even the cell's own image.
    const int64_t d = mosaicDistance();

    DataRef reference;
    std::vector<Signature> signatures;
    {
        auto lock = lockCells();
        rows = rows_;
        columns = columns_;
        if (columns < 1 || k < 0 || int64_t(k) >= int64_t(rows) * columns || length == 0) return 0;
        if (!libraryData_ || libraryData_->empty()) return 0;
        const TLPicLibRec* sample = recordAt(planData_, k);
        if (!sample || !sample->scanData() || sample->scanData()->size() != length) {
            logLine("findBest: cell %d has no plan signature of %zu bytes", k, length);
            return 0;
        }
        reference = sample->scanData();

        // The images shown in the Distance window, the cell's own included, are never offered.
        const int64_t row = k / columns, column = k % columns;
        std::unordered_set<std::string> barred;
        for (int64_t r = std::max<int64_t>(row - d, 0); r <= std::min<int64_t>(row + d, rows - 1); ++r)
            for (int64_t c = std::max<int64_t>(column - d, 0); c <= std::min<int64_t>(column + d, columns - 1); ++c)
                if (const TLPicLibRec* shown = recordAt(mosaicData_, r * columns + c))
                    barred.insert(shown->actualPicFileName());

        const TLRecordArray& library = *libraryData_;
        signatures.reserve(library.size());
        size_t unusable = 0;
        for (size_t j = 0; j < library.size(); ++j) {
            const TLPicLibRec* tile = library[j].get();
            if (!tile || barred.count(tile->actualPicFileName())) continue;
            if (!tile->scanData() || tile->scanData()->size() != length) {
                ++unusable;
                continue;
            }
            signatures.push_back(Signature{int(j), tile->scanData()});
        }
        if (unusable) logLine("findBest: %zu library tiles have no signature of %zu bytes", unusable, length);
    }
    std::vector<Scored> scored = scoreAgainst(reference->data(), length, signatures);
    toArray = bestIndices(scored, n);
    return int(toArray.size());
}

int TLMatrix::findBest(int n, int candidatesForCell) {
    std::vector<int> found;
    const int m = findBest(n, candidatesForCell, found);
    setCandidatesTiles(std::move(found));
    return m;
}

int TLMatrix::findBest(int n, const TLPicLibRec& cellsForPicRec, std::vector<int>& toArray) {
    toArray.clear();
    if (n < 1) return 0;
    const size_t length = signatureLength(scanSampleW(), scanSampleH());
    const CellVisitRules rules = cellVisitRules();

    DataRef reference;
    std::vector<Signature> signatures;
    {
        auto lock = lockCells();
        // The record may be one of the matrix's own.
        reference = cellsForPicRec.scanData();
        if (length == 0 || !reference || reference->size() != length) {
            logLine("findBest: the picture has no signature of %zu bytes", length);
            return 0;
        }
        const size_t count = planData_ ? planData_->size() : 0;
        signatures.reserve(count);
        for (size_t k = 0; k < count && k <= size_t(INT32_MAX); ++k) {
            if (!rules.visits(int(k), recordAt(mosaicData_, int64_t(k)))) continue;
            const TLPicLibRec* sample = (*planData_)[k].get();
            if (!sample || !sample->scanData() || sample->scanData()->size() != length) continue;
            signatures.push_back(Signature{int(k), sample->scanData()});
        }
    }
    std::vector<Scored> scored = scoreAgainst(reference->data(), length, signatures);
    toArray = bestIndices(scored, n);
    return int(toArray.size());
}

// --- Removal of one image --------------------------------------------------------------------

void TLMatrix::eraseSameImagesAsInCellNo(int k) {
    TLRecordArrayRef shrunk;
    {
        auto lock = lockCells();
        const TLPicLibRec* chosen = recordAt(mosaicData_, k);
        if (!chosen) {
            logLine("eraseSameImagesAsInCellNo: no mosaic cell %d", k);
            return;
        }
        const std::string name = chosen->actualPicFileName();

        const TLRecordArray& mosaic = *mosaicData_;
        for (size_t i = 0; i < mosaic.size(); ++i)
            if (mosaic[i] && mosaic[i]->actualPicFileName() == name) eraseMosaicCellNo(int(i));

        if (libraryData_) {
            const TLRecordArray& library = *libraryData_;
            // The new number of every surviving tile; -1 for a removed one.
            std::vector<int64_t> renumbered(library.size(), -1);
            TLRecordArray kept;
            kept.reserve(library.size());
            for (size_t j = 0; j < library.size(); ++j) {
                if (library[j] && library[j]->actualPicFileName() == name) continue;
                renumbered[j] = int64_t(kept.size());
                kept.push_back(library[j]);
            }
            if (kept.size() != library.size()) {
                // Cells keep naming the tiles they show, although those tiles move down.
                for (const TLPicLibRecPtr& cell : mosaic) {
                    if (!cell) continue;
                    const int32_t number = cell->libraryNumber();
                    if (number < 0 || size_t(number) >= library.size()) continue;  // no tile
                    if (renumbered[size_t(number)] >= 0) {
                        cell->setLibraryNumber(int32_t(renumbered[size_t(number)]));
                    } else {
                        // It named a removed tile but shows another frame of it (video noise): the
                        // picture it shows is no longer in the library.
                        cell->setLibraryNumber(TLPicLibRec::kCustomPicture);
                    }
                }
                shrunk = makeRecordArray(std::move(kept));
            }
        }
    }
    if (shrunk) {
        // The last search named tiles by their old numbers.
        setCandidatesTiles({});
        setLibraryData(std::move(shrunk));
        // After setLibraryData, which clears the mark: the next project save rewrites the library.
        setLibraryWasModified(true);
    }
    post(notif::kWeLoadedLibrary);
    post(notif::kNeedValidateUI);
}

// --- Menu actions ----------------------------------------------------------------------------

void TLMatrix::eraseMosaicCellMenuAction(int senderTag) {
    eraseMosaicCellNo(senderTag);
    post(notif::kProjectWasCanged);
    setNeedsDisplay();
}

bool TLMatrix::removeImageFromMosaicAndLibraryMenuAction(int senderTag) {
    AlertRequest request;
    request.messageText = "Remove Image?";
    request.informativeText = std::string(
                                  "Do you want to remove all occurrences of this image from the mosaic and remove it "
                                  "from the library?.") +
                              "\n\n" +
                              "Please note that all images in the library will be renumbered. If you want to fill "
                              "resulted gaps with respect to Distance setting you should re-render entire mosaic." +
                              "\n\n" + "This can not be undone...";
    request.defaultButton = "Remove";
    request.alternateButton = "Cancel";
    request.otherButton = "";
    if (runAlert(request) != kAlertDefaultReturn) return false;
    eraseSameImagesAsInCellNo(senderTag);
    post(notif::kProjectWasCanged);
    setNeedsDisplay();
    return true;
}

} // namespace tl
