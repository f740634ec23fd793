#pragma once
// The ordered list of input paths that Clipmill and Reelstitch share: its edits with their undo
// steps, its drops and the expansion of clip packages into their frames. No widget here: the
// list window (QDCAppDelegate) shows it and forwards the user's actions.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "cliptools/shared/UndoManager.h"

namespace tl {

enum class FileListKind {
    Movies,    // Clipmill: any existing file; folders are skipped
    Pictures,  // Reelstitch: jpg, jpeg, tif, tiff, gif, png; clip packages and frame folders expand
};

struct DropResult {
    bool accepted = false;
    std::vector<size_t> appendedRows;  // to select; the last one is scrolled into view
};

class QDCFileList {
public:
    explicit QDCFileList(FileListKind kind) : kind_(kind) { fileNamesArray_.reserve(42); }

    FileListKind kind() const { return kind_; }
    const std::vector<std::string>& fileNamesArray() const { return fileNamesArray_; }
    size_t size() const { return fileNamesArray_.size(); }
    UndoManager& oUndoManager() { return undo_; }

    // Called after every change of the list (the table reloads).
    void setChangeHandler(std::function<void()> handler) { changed_ = std::move(handler); }

    // The two edits every other is made of; each registers its reverse. An index past the end
    // appends (insert) or does nothing (remove).
    void addFileName(const std::string& path, size_t atListIndex);
    void removeFileNameAtListIndex(size_t index);

    // User actions, one undo step each.
    void deleteRows(const std::set<size_t>& rows);  // delete:
    void sortDscAtIndexes(const std::set<size_t>& rows);  // reverses the entries at those rows
    // Sorts the entries at those rows by file name (all rows when none are given), reversible.
    void sortAscAtIndexes(const std::set<size_t>& rows);
    DropResult acceptDrop(const std::vector<std::string>& names);
    // Appends the frames of a clip package or frame folder; false when its "Info.plist" has no
    // usable seed name. At most kMaxToolFrames frames are listed.
    bool addTLVFolder(const std::string& folder, std::vector<size_t>& indexSet);

    // Table texts: the row number counted from 1, the last path component.
    static std::string countText(size_t row) { return std::to_string(row + 1); }
    std::string nameText(size_t row) const;

    // Reelstitch's picture extensions.
    static bool isPictureExtension(const std::string& lowerExt);

private:
    void setEntries(const std::set<size_t>& rows, const std::vector<std::string>& values, const std::string& actionName);
    void notify() {
        if (changed_) changed_();
    }

    FileListKind kind_;
    std::vector<std::string> fileNamesArray_;
    UndoManager undo_;
    std::function<void()> changed_;
};

} // namespace tl
