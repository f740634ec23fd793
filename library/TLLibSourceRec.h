#pragma once
// One source row of the New Library sheet: a folder the user chose (image folder, clip package or
// frame folder), an album of a photo library, or the faces of a photo library.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/foundation/KeyedArchive.h"

namespace tl {

class TLLibSourceRec : public Archivable {
public:
    enum SourceType : int32_t { kFolderSource = 0, kAlbumSource = 1, kFacesSource = 2 };

    TLLibSourceRec() = default;
    static std::shared_ptr<TLLibSourceRec> make() { return std::make_shared<TLLibSourceRec>(); }

    int32_t sourceType() const { return sourceType_; }
    void setSourceType(int32_t v) { sourceType_ = v; }
    // Folders: the folder path; albums and faces: the photo library's album data file.
    const std::optional<std::string>& libraryPath() const { return libraryPath_; }
    void setLibraryPath(std::optional<std::string> v) { libraryPath_ = std::move(v); }
    // Folders: the folder path again (the field the job and the folder table read).
    const std::optional<std::string>& albumName() const { return albumName_; }
    void setAlbumName(std::optional<std::string> v) { albumName_ = std::move(v); }
    const std::optional<std::string>& albumType() const { return albumType_; }
    void setAlbumType(std::optional<std::string> v) { albumType_ = std::move(v); }
    int32_t albumId() const { return albumId_; }
    void setAlbumId(int32_t v) { albumId_ = v; }
    int32_t itemsCount() const { return itemsCount_; }
    void setItemsCount(int32_t v) { itemsCount_ = v; }
    bool withSubfolders() const { return withSubfolders_; }
    void setWithSubfolders(bool v) { withSubfolders_ = v; }
    // The row's check box; not archived.
    bool selected() const { return selected_; }
    void setSelected(bool v) { selected_ = v; }

    // For log lines.
    std::string description() const;

    std::string archiveClassName() const override { return "TLLibSourceRec"; }
    void encodeWithCoder(KeyedArchiver& coder) const override;
    static std::shared_ptr<TLLibSourceRec> initWithCoder(KeyedUnarchiver& coder);

private:
    int32_t sourceType_ = 0;
    std::optional<std::string> libraryPath_;
    std::optional<std::string> albumName_;
    std::optional<std::string> albumType_;
    int32_t albumId_ = 0;
    int32_t itemsCount_ = 0;
    bool withSubfolders_ = false;
    bool selected_ = false;
};

using TLLibSourceRecPtr = std::shared_ptr<TLLibSourceRec>;

} // namespace tl
