/*
 * Turns the mosaic of a TLMatrix into a list of the pictures used as tiles, with the count and
 * positions of their cells, and writes that list as UTF-16LE text. calculateStatistic copies what
 * it needs under the matrix's cell lock, then sorts and groups the copies and replaces rows_ and
 * cellsWithTile_. The header, description, thumbnail and file methods read only those results, so
 * they show the matrix as it was at the last calculation and report no pictures before the first.
 */
#include "app/TLStatisticModel.h"

#include <algorithm>

#include "platform/desktop/FileFailure.h"
#include "engine/clips/EpegWrapper.h"
#include "platform/desktop/Alerts.h"
#include "platform/foundation/AtomicFileWriter.h"
#include "platform/foundation/CaseFold.h"
#include "platform/foundation/StringFormat.h"
#include "platform/foundation/UnicodeText.h"

namespace tl {

namespace {

// What one cell contributes, copied out of its record so that sorting and grouping can run after
// the lock is released. Cells are grouped by name, while picName is the file to load for display.
struct Entry {
    std::string name;
    int64_t cell;
    std::string picName;
    PictureRef thumbPic;
    bool clipFrame;
};

// UTF-8 to UTF-16 code units in little-endian order; the text is made valid first, so every
// sequence decodes.
void appendUtf16le(const std::string& text, std::vector<uint8_t>& out) {
    const std::string valid = validUnicodeText(text);
    auto put = [&](uint32_t unit) {
        out.push_back(uint8_t(unit & 0xFF));
        out.push_back(uint8_t(unit >> 8));
    };
    for (size_t i = 0; i < valid.size();) {
        const uint8_t c = uint8_t(valid[i]);
        // The lead byte gives the length of the sequence and the mask strips its length bits: E2
        // 82 AC takes three bytes and becomes 0x20AC.
        const int length = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
        uint32_t cp = length == 1 ? c : length == 2 ? (c & 0x1F) : length == 3 ? (c & 0x0F) : (c & 0x07);
        for (int k = 1; k < length && i + size_t(k) < valid.size(); ++k) cp = (cp << 6) | (uint8_t(valid[i + size_t(k)]) & 0x3F);
        i += size_t(length);
        if (cp >= 0x10000) {
            // Code points above the 16-bit range become a surrogate pair: 0x1F600 leaves 0xF600,
            // which gives 0xD83D and 0xDE00.
            cp -= 0x10000;
            put(0xD800 + (cp >> 10));
            put(0xDC00 + (cp & 0x3FF));
        } else {
            put(cp);
        }
    }
}

} // namespace

void TLStatisticModel::calculateStatistic(const TLMatrix& matrix) {
    rows_.clear();
    cellsWithTile_ = 0;
    const int64_t columns = matrix.numberOfColumns();
    std::vector<Entry> entries;
    {
        auto lock = matrix.lockCells();
        const TLRecordArrayRef mosaic = matrix.mosaicData();
        // Without a positive column count nothing is collected, so the divisions by columns below
        // are never reached with zero.
        if (mosaic && columns > 0) {
            for (size_t i = 0; i < mosaic->size(); ++i) {
                const TLPicLibRec* rec = (*mosaic)[i].get();
                // A cell that shows its sample has no file; its one-string name is never empty.
                if (!rec || rec->picName().empty()) continue;
                const bool clipFrame = rec->clipDuration() != TimePair{} || rec->frameTime() != TimePair{};
                entries.push_back(
                    {rec->actualPicFileNameOneString(), int64_t(i), rec->picName(), rec->thumbPic(), clipFrame});
            }
        }
    }
    cellsWithTile_ = int(entries.size());
    // One stable sort: by the case fold, then by the exact name, so that one picture's cells
    // stay together, each picture's in cell order.
    std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
        // Of names that differ only in case, the bytewise smaller comes first and names the row:
        // "A.jpg" before "a.jpg".
        const int folded = compareCaseInsensitive(a.name, b.name);
        return folded != 0 ? folded < 0 : a.name < b.name;
    });
    for (size_t i = 0; i < entries.size();) {
        // Starting one past i makes each group at least one cell long, so the outer loop moves on.
        // Finding a group as one run relies on the sort having put names equal without case side
        // by side.
        size_t end = i + 1;
        while (end < entries.size() && equalsCaseInsensitive(entries[end].name, entries[i].name)) ++end;
        std::string positions;
        for (size_t k = i; k < end; ++k)
            positions += stringWithFormat("%lldx%lld ", (long long)(entries[k].cell / columns + 1),
                                          (long long)(entries[k].cell % columns + 1));
        auto record = TLIPhotoFileRec::make();
        record->setLargerImagePath(entries[i].name);
        // The group's size is the count, so the tags of all rows add up to cellsWithTile_.
        record->setTag(int32_t(end - i));
        record->setOriginalPath(std::move(positions));
        rows_.push_back({std::move(record), entries[i].picName, entries[i].thumbPic, entries[i].clipFrame});
        i = end;
    }
}

std::string TLStatisticModel::statHeader() const {
    return stringWithFormat("%zu pictures used in %d cells", rows_.size(), cellsWithTile_);
}

std::string TLStatisticModel::longDescription(size_t row) const {
    if (row >= rows_.size()) return "";
    const TLIPhotoFileRec& r = *rows_[row].record;
    return stringWithFormat("Image used %d times at positions %s", r.tag(), r.originalPath().value_or("").c_str());
}

PictureRef TLStatisticModel::displayImgForStat(size_t row) const {
    if (row >= rows_.size()) return nullptr;
    // A clip frame's file is the clip, not the frame.
    if (!rows_[row].clipFrame)
        if (PicturePtr pic = makeThumbPict(rows_[row].picName, 100, 100)) return pic;
    return rows_[row].thumbPic;
}

std::vector<uint8_t> TLStatisticModel::statisticLine(const TLIPhotoFileRec& record) {
    const std::string line = "\"" + std::to_string(record.tag()) + "\" , \"" + record.largerImagePath().value_or("") +
                             "\" , \"" + record.originalPath().value_or("") + "\"\n";
    // The mark is part of the line itself, so statisticFileBytes, which only joins lines, yields
    // one mark per row and no bytes at all for an empty list.
    std::vector<uint8_t> out{0xFF, 0xFE};
    appendUtf16le(line, out);
    return out;
}

std::vector<uint8_t> TLStatisticModel::statisticFileBytes() const {
    std::vector<uint8_t> out;
    for (const auto& row : rows_) {
        const auto line = statisticLine(*row.record);
        out.insert(out.end(), line.begin(), line.end());
    }
    return out;
}

bool TLStatisticModel::saveStatisticToFile(const std::string& path) const {
    const auto bytes = statisticFileBytes();
    if (writeFileAtomically(path, bytes.data(), bytes.size())) return true;
    AlertRequest a;
    a.messageText = "Can not save statistic file";
    a.informativeText = path + "\n\n" + writeFailureReason(path);
    a.defaultButton = "OK";
    runAlert(a);
    return false;
}

} // namespace tl
