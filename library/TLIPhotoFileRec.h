#pragma once
// One file the library job indexes (a clip package, a frame folder, a picture, an album photo or
// a face picture); the tile-usage statistic reuses it as one row of its table.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace tl {

class TLIPhotoFileRec {
public:
    TLIPhotoFileRec() = default;
    static std::shared_ptr<TLIPhotoFileRec> make() { return std::make_shared<TLIPhotoFileRec>(); }

    bool selected() const { return selected_; }
    void setSelected(bool v) { selected_ = v; }
    // The path to index; for album photos the thumbnail.
    const std::optional<std::string>& imagePath() const { return imagePath_; }
    void setImagePath(std::optional<std::string> v) { imagePath_ = std::move(v); }
    // Album photos: the full-size picture, aliases resolved.
    const std::optional<std::string>& largerImagePath() const { return largerImagePath_; }
    void setLargerImagePath(std::optional<std::string> v) { largerImagePath_ = std::move(v); }
    const std::optional<std::string>& originalPath() const { return originalPath_; }
    void setOriginalPath(std::optional<std::string> v) { originalPath_ = std::move(v); }
    int32_t tag() const { return tag_; }
    void setTag(int32_t v) { tag_ = v; }

    // largerImagePath when set, else imagePath (nil when both are).
    const std::optional<std::string>& actualPicFileName() const {
        return largerImagePath_ ? largerImagePath_ : imagePath_;
    }
    // Orders by actualPicFileName ignoring case: negative, 0 or positive. nil orders as "".
    int compareFileNames(const TLIPhotoFileRec& other) const;

private:
    bool selected_ = false;
    std::optional<std::string> imagePath_;
    std::optional<std::string> largerImagePath_;
    std::optional<std::string> originalPath_;
    int32_t tag_ = 0;
};

using TLIPhotoFileRecPtr = std::shared_ptr<TLIPhotoFileRec>;

} // namespace tl
