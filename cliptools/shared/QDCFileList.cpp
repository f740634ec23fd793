/*
 * Keeps the ordered list of paths and records the reverse of each edit before telling the change
 * handler. Single insertions and removals register one another as undo; the sorts overwrite
 * entries in place and register a call that puts the former order back. Drops are filtered by the
 * kind of list and may unfold a folder into numbered frame paths. UndoGroup gathers the
 * registrations of one user action into one step, so it is opened before the calls that register.
 */
#include "cliptools/shared/QDCFileList.h"

#include <algorithm>
#include <filesystem>

#include "cliptools/shared/ClipFrameNames.h"
#include "engine/clips/TLVideoClipFunctios.h"
#include "platform/foundation/Log.h"

namespace tl {

void QDCFileList::addFileName(const std::string& path, size_t atListIndex) {
    size_t index = std::min(atListIndex, fileNamesArray_.size());
    fileNamesArray_.insert(fileNamesArray_.begin() + std::ptrdiff_t(index), path);
    // The clamped index is captured, not the requested one: inserting at 9 into 3 entries lands at
    // 3, and undo removes row 3.
    undo_.registerUndo([this, index] { removeFileNameAtListIndex(index); }, "Add Files");
    notify();
}

void QDCFileList::removeFileNameAtListIndex(size_t index) {
    if (index >= fileNamesArray_.size()) return;
    std::string path = fileNamesArray_[index];
    undo_.registerUndo([this, path, index] { addFileName(path, index); }, "Remove Files");
    fileNamesArray_.erase(fileNamesArray_.begin() + std::ptrdiff_t(index));
    notify();
}

void QDCFileList::deleteRows(const std::set<size_t>& rows) {
    UndoGroup step(undo_);
    // Goes from the highest row down so that the rows still to be removed keep their numbers;
    // removing 1 before 3 would shift the old row 3 to 2.
    for (auto it = rows.rbegin(); it != rows.rend(); ++it) removeFileNameAtListIndex(*it);
}

void QDCFileList::sortDscAtIndexes(const std::set<size_t>& rows) {
    std::set<size_t> valid;
    for (size_t r : rows)
        if (r < fileNamesArray_.size()) valid.insert(r);
    if (valid.size() < 2) return;
    std::vector<std::string> gathered;
    for (auto it = valid.rbegin(); it != valid.rend(); ++it) gathered.push_back(fileNamesArray_[*it]);
    size_t k = 0;
    // The reversed entries fill the chosen slots in ascending order: a b c d with rows 0, 2 and 3
    // becomes d b c a. Reversing those rows again restores the list, so the undo is this same
    // call.
    for (size_t r : valid) fileNamesArray_[r] = gathered[k++];
    UndoGroup step(undo_);
    undo_.registerUndo([this, valid] { sortDscAtIndexes(valid); }, "Revers Sorting");
    notify();
}

void QDCFileList::sortAscAtIndexes(const std::set<size_t>& rows) {
    std::set<size_t> valid;
    if (rows.empty()) {
        for (size_t r = 0; r < fileNamesArray_.size(); ++r) valid.insert(r);
    } else {
        for (size_t r : rows)
            if (r < fileNamesArray_.size()) valid.insert(r);
    }
    if (valid.size() < 2) return;
    std::vector<std::string> entries;
    for (size_t r : valid) entries.push_back(fileNamesArray_[r]);
    std::vector<std::string> sorted = entries;
    // Stable, so files of the same name in different folders keep their order.
    std::stable_sort(sorted.begin(), sorted.end(), [](const std::string& a, const std::string& b) {
        return std::filesystem::path(a).filename() < std::filesystem::path(b).filename();
    });
    // Entries already in order return here without leaving an undo step.
    if (sorted == entries) return;
    UndoGroup step(undo_);
    setEntries(valid, sorted, "Sort Files");
}

// values holds one entry per row, in ascending row order, and the rows must exist. The old entries
// become the values of the undo call, which registers its own reverse in turn.
void QDCFileList::setEntries(const std::set<size_t>& rows, const std::vector<std::string>& values,
                             const std::string& actionName) {
    std::vector<std::string> before;
    size_t k = 0;
    for (size_t r : rows) {
        before.push_back(fileNamesArray_[r]);
        fileNamesArray_[r] = values[k++];
    }
    undo_.registerUndo([this, rows, before, actionName] { setEntries(rows, before, actionName); }, actionName);
    notify();
}

// Expects lower case without the dot: "jpg" matches, "JPG" and ".jpg" do not.
bool QDCFileList::isPictureExtension(const std::string& ext) {
    static const char* const kExts[] = {"jpg", "jpeg", "tif", "tiff", "gif", "png"};
    return std::any_of(std::begin(kExts), std::end(kExts), [&](const char* e) { return ext == e; });
}

bool QDCFileList::addTLVFolder(const std::string& folder, std::vector<size_t>& indexSet) {
    auto info = readClipInfo(folder);
    // An empty seed is no name either: every frame would be "-000001.jpg".
    if (!info || info->seedName.empty() || !clipSeedNameIsSafe(info->seedName)) {
        logLine("<%s : (%d)> %s: no usable seed name", __func__, __LINE__, folder.c_str());
        return false;
    }
    const std::string& seed = info->seedName;
    int64_t count = info->timeValue;
    if (count > kMaxToolFrames) {
        logLine("<%s : (%d)> %s: %lld frames, listing the first %lld", __func__, __LINE__, folder.c_str(),
                static_cast<long long>(count), static_cast<long long>(kMaxToolFrames));
        count = kMaxToolFrames;
    }
    // One reload for the whole folder, not one per frame.
    auto handler = std::move(changed_);
    // A moved-from std::function has an unspecified value, so it is cleared outright to keep
    // notify() silent during the loop.
    changed_ = nullptr;
    for (int64_t i = 1; i <= count; ++i) {
        indexSet.push_back(fileNamesArray_.size());
        addFileName(clipFramePath(folder, seed, i), fileNamesArray_.size());
    }
    changed_ = std::move(handler);
    if (count > 0) notify();
    return true;
}

DropResult QDCFileList::acceptDrop(const std::vector<std::string>& names) {
    DropResult result;
    bool anyTaken = false;
    UndoGroup step(undo_);
    for (const auto& name : names) {
        std::error_code ec;
        auto status = std::filesystem::status(name, ec);
        if (ec || !std::filesystem::exists(status)) continue;
        std::string ext = lowerExtension(name);
        if (std::filesystem::is_directory(status)) {
            anyTaken = true;
            if (kind_ == FileListKind::Pictures && (ext == "tlvclp" || ext == "tlframes"))
                addTLVFolder(name, result.appendedRows);
            continue;
        }
        if (kind_ == FileListKind::Pictures && !isPictureExtension(ext)) continue;
        // The size before the append is the row the new entry will get.
        result.appendedRows.push_back(fileNamesArray_.size());
        addFileName(name, fileNamesArray_.size());
        anyTaken = true;
    }
    result.accepted = anyTaken;
    return result;
}

std::string QDCFileList::nameText(size_t row) const {
    if (row >= fileNamesArray_.size()) return {};
    return std::filesystem::path(fileNamesArray_[row]).filename().string();
}

} // namespace tl
