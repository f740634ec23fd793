#pragma once
// Readers of a photo library's album data file (a property list): its albums with their ids,
// names, types and photo counts, the master image list, and the face pictures kept in "Data/"
// beside it. The file is outside input: whatever it holds, a reader answers records or nil.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "library/TLIPhotoFileRec.h"
#include "library/TLLibSourceRec.h"
#include "platform/foundation/PropertyList.h"

namespace tl {

class UserDefaults;

// Settings that name the album data files (unset by default: no photo library is offered).
inline constexpr const char* kIPhotoAlbumDataFileKey = "TLiPhotoAlbumDataFile";
inline constexpr const char* kApertureAlbumDataFileKey = "TLApertureAlbumDataFile";

// The parts of one album data file that the library builder reads.
class TLAlbumDataFile {
public:
    struct Album {
        int32_t albumId = 0;
        std::optional<std::string> albumName;
        std::optional<std::string> albumType;
        int32_t photoCount = 0;
        std::vector<std::string> keyList;
    };
    struct MasterImage {
        std::optional<std::string> imagePath;
        std::optional<std::string> thumbPath;
        std::string mediaType;  // "Image" when the entry names none
    };

    // nullptr (and a log line) when the file is missing or damaged, or lists no "List of Albums".
    static std::shared_ptr<const TLAlbumDataFile> read(const std::string& path);
    // The same from the file's bytes (XML or binary form).
    static std::shared_ptr<const TLAlbumDataFile> fromBytes(const uint8_t* data, size_t size, const std::string& path);
    static std::shared_ptr<const TLAlbumDataFile> fromPlist(const PlistValue& root, const std::string& path);

    const std::string& path() const { return path_; }
    // Albums that carry an "AlbumId", in file order.
    const std::vector<Album>& albums() const { return albums_; }
    const MasterImage* masterImage(const std::string& key) const;

    // The photos of every album whose id is albumId: one record per key with a master entry that has
    // an "ImagePath" and is a still image; largerImagePath is that path with aliases resolved and
    // imagePath the entry's "ThumbPath".
    std::vector<TLIPhotoFileRecPtr> albumPhotos(int32_t albumId) const;

private:
    std::string path_;
    std::vector<Album> albums_;
    // Where each id's albums lie in albums_, in file order: a file may repeat an id many times.
    std::map<int32_t, std::vector<size_t>> albumsById_;
    std::map<std::string, MasterImage> masterImages_;
};

// The face pictures of the photo library whose album data file is at dataFilePath: files under the
// "Data/" folder beside it, any depth, named with "_face" and ending in jpg, jpeg, tif, tiff or png.
std::vector<std::string> facePictures(const std::string& dataFilePath);

// Album records of one data file; nil when the file is missing, damaged or lists no albums. iPhoto's
// list ends with a "Faces only" record when it holds at least one album.
std::optional<std::vector<TLLibSourceRecPtr>> iPhotoAlbums(const std::string& path);
std::optional<std::vector<TLLibSourceRecPtr>> apertureAlbums(const std::string& path);
// With countOnly, stores the number of face pictures of a faces record in its itemsCount when it is at
// least 1; answers the face pictures otherwise (and nothing for other records).
std::vector<std::string> iPhotoAlbumImages(TLLibSourceRec& record, bool countOnly);

// The album lists of the photo libraries that the settings name; nil when the setting is unset.
std::optional<std::vector<TLLibSourceRecPtr>> parserInstancesForMediaType(const UserDefaults& defaults);
std::optional<std::vector<TLLibSourceRecPtr>> parserInstancesForAperture(const UserDefaults& defaults);

} // namespace tl
