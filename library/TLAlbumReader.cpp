/*
 * Reads album property lists and turns them into source records for the outline and photo records
 * for a chosen album. A file is parsed once into a TLAlbumDataFile, which keeps the albums in file
 * order, an index from id to albums, and the master images by key; albumPhotos later joins the
 * albums' key lists with those images. The iPhoto path also adds an entry for face pictures, which
 * are found by walking a folder and not through the property list. A null or nullopt answer means
 * no usable file, while an empty list means a readable file without usable albums.
 */
#include "library/TLAlbumReader.h"

#include <filesystem>
#include <limits>
#include <system_error>

#include "platform/foundation/CaseFold.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/services/AliasResolver.h"

namespace tl {
namespace {

// A value of another type counts as missing, so a damaged field costs only itself and not the
// whole album.
std::optional<std::string> stringOrNil(const PlistDict& d, const char* key) {
    auto it = d.find(key);
    if (it == d.end() || !it->second.isString()) return std::nullopt;
    return it->second.stringValue();
}

// Numbers as the desktop reads them with intValue: the low 32 bits of the integer, strings parsed.
std::optional<int32_t> intOrNil(const PlistDict& d, const char* key) {
    auto it = d.find(key);
    if (it == d.end() || it->second.isNone()) return std::nullopt;
    const PlistValue& v = it->second;
    if (!v.isNumber() && !v.isString()) return std::nullopt;
    const double x = v.doubleValue();
    // The range is tested in negated form so that NaN, which fails both comparisons, is refused as
    // well. The bounds are open: 2147483647.5 passes and 2147483648.0 does not.
    if (v.isReal() && !(x > -2147483649.0 && x < 2147483648.0)) return std::nullopt;
    // Integers are not range checked but wrapped: 4294967297 becomes 1 and 4294967295 becomes -1.
    return int32_t(uint32_t(uint64_t(v.integerValue())));
}

// Keys of a key list are strings in the files we know; numbers name the same entry.
std::optional<std::string> keyText(const PlistValue& v) {
    if (v.isString()) return v.stringValue();
    // The integer 12 becomes "12", the form in which the master image dictionary holds its keys.
    if (v.isInteger()) return std::to_string(v.integerValue());
    return std::nullopt;
}

// Albums with a count of zero are kept here; the list loader drops them. The library path stored
// is that of the data file itself, not of its folder.
std::vector<TLLibSourceRecPtr> albumRecords(const TLAlbumDataFile& file) {
    std::vector<TLLibSourceRecPtr> out;
    out.reserve(file.albums().size());
    for (const auto& a : file.albums()) {
        auto rec = TLLibSourceRec::make();
        rec->setAlbumName(a.albumName);
        rec->setAlbumId(a.albumId);
        rec->setAlbumType(a.albumType);
        rec->setLibraryPath(file.path());
        rec->setSourceType(TLLibSourceRec::kAlbumSource);
        rec->setSelected(false);
        rec->setItemsCount(a.photoCount);
        out.push_back(std::move(rec));
    }
    return out;
}

} // namespace

std::shared_ptr<const TLAlbumDataFile> TLAlbumDataFile::read(const std::string& path) {
    std::error_code ec;
    // A missing file ends quietly without a log line, and the error code form keeps a file system
    // error from throwing.
    if (!std::filesystem::exists(path, ec)) return nullptr;
    auto root = readPlistFile(path);
    if (!root) return nullptr;
    return fromPlist(*root, path);
}

std::shared_ptr<const TLAlbumDataFile> TLAlbumDataFile::fromBytes(const uint8_t* data, size_t size,
                                                                 const std::string& path) {
    auto root = plistFromBytes(data, size);
    if (!root) {
        logLine("album data file %s is not a readable property list", path.c_str());
        return nullptr;
    }
    return fromPlist(*root, path);
}

std::shared_ptr<const TLAlbumDataFile> TLAlbumDataFile::fromPlist(const PlistValue& root, const std::string& path) {
    const PlistValue* list = root.find("List of Albums");
    if (!list || !list->isArray()) {
        logLine("album data file %s lists no albums", path.c_str());
        return nullptr;
    }
    auto file = std::make_shared<TLAlbumDataFile>();
    file->path_ = path;
    for (const PlistValue& entry : list->arrayValue()) {
        if (!entry.isDict()) continue;
        const PlistDict& d = entry.dictValue();
        auto id = intOrNil(d, "AlbumId");
        // An album without a usable id is left out, since albumPhotos finds albums by id only.
        if (!id) continue;
        Album a;
        a.albumId = *id;
        a.albumName = stringOrNil(d, "AlbumName");
        a.albumType = stringOrNil(d, "Album Type");
        // The count is the file's own claim and is not compared with the key list. A missing one
        // gives 0, which keeps the album out of the outline.
        a.photoCount = intOrNil(d, "PhotoCount").value_or(0);
        if (const PlistValue* keys = entry.find("KeyList"))
            for (const PlistValue& k : keys->arrayValue())
                if (auto t = keyText(k)) a.keyList.push_back(std::move(*t));
        // The index is taken before the push, so it is the place the album is about to get.
        // Indexes stay right when the vector grows, where pointers would not, and albums that
        // share an id gather here in file order.
        file->albumsById_[a.albumId].push_back(file->albums_.size());
        file->albums_.push_back(std::move(a));
    }
    if (const PlistValue* master = root.find("Master Image List")) {
        for (const auto& [key, value] : master->dictValue()) {
            if (!value.isDict()) continue;
            const PlistDict& d = value.dictValue();
            MasterImage m;
            m.imagePath = stringOrNil(d, "ImagePath");
            m.thumbPath = stringOrNil(d, "ThumbPath");
            // An entry without a media type counts as a picture, so it passes the filter in
            // albumPhotos.
            m.mediaType = stringOrNil(d, "MediaType").value_or("Image");
            file->masterImages_.emplace(key, std::move(m));
        }
    }
    return file;
}

// The pointer leads into this object's map, so it must not be kept longer than the file object.
const TLAlbumDataFile::MasterImage* TLAlbumDataFile::masterImage(const std::string& key) const {
    auto it = masterImages_.find(key);
    return it == masterImages_.end() ? nullptr : &it->second;
}

// Joins the photos of each album that carries the id, in file order. Nothing removes duplicates: a
// key listed twice gives two records, and an unknown id gives an empty list.
std::vector<TLIPhotoFileRecPtr> TLAlbumDataFile::albumPhotos(int32_t albumId) const {
    std::vector<TLIPhotoFileRecPtr> out;
    auto found = albumsById_.find(albumId);
    if (found == albumsById_.end()) return out;
    for (size_t index : found->second) {
        const Album& a = albums_[index];
        for (const std::string& key : a.keyList) {
            const MasterImage* m = masterImage(key);
            // Keys without a master image, images without a path and other media types are
            // skipped, so the result can be shorter than the album's photoCount.
            if (!m || !m->imagePath || m->mediaType != "Image") continue;
            auto rec = TLIPhotoFileRec::make();
            rec->setLargerImagePath(resolveAlias(*m->imagePath));
            rec->setImagePath(m->thumbPath);
            out.push_back(std::move(rec));
        }
    }
    return out;
}

std::vector<std::string> facePictures(const std::string& dataFilePath) {
    namespace fs = std::filesystem;
    std::vector<std::string> out;
    // The folder is looked for beside the data file: /a/AlbumData.xml leads to /a/Data.
    const fs::path folder = fs::path(dataFilePath).parent_path() / "Data";
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) return out;
    // Links to folders are not followed, so a link loop can not trap the walk.
    fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec), end;
    // An error while stepping ends the walk, and the pictures found so far are still returned.
    for (; !ec && it != end; it.increment(ec)) {
        const fs::path& p = it->path();
        const std::string ext = foldedExtension(p.native());
        if (ext != "jpg" && ext != "jpeg" && ext != "tif" && ext != "tiff" && ext != "png") continue;
        if (p.filename().native().find("_face") == std::string::npos) continue;
        // A separate error code, because the loop stops on ec: one unreadable entry is skipped
        // without ending the walk.
        std::error_code fe;
        if (!it->is_regular_file(fe)) continue;
        out.push_back(p.string());
    }
    if (ec) logLine("facePictures: walk of %s stopped (%s)", folder.c_str(), ec.message().c_str());
    return out;
}

// Works in two ways for a faces record: with countOnly it stores the number of pictures in the
// record and returns an empty list, otherwise it returns the paths and leaves the record alone.
// Both walk the whole folder.
std::vector<std::string> iPhotoAlbumImages(TLLibSourceRec& record, bool countOnly) {
    if (record.sourceType() != TLLibSourceRec::kFacesSource || !record.libraryPath()) return {};
    std::vector<std::string> faces = facePictures(*record.libraryPath());
    if (countOnly) {
        const size_t n = faces.size();
        // The count is capped at the largest int32_t so that it can not turn negative. Zero is not
        // written, and the record then keeps the count it had.
        if (n >= 1) record.setItemsCount(n > size_t(std::numeric_limits<int32_t>::max()) ? std::numeric_limits<int32_t>::max()
                                                                                       : int32_t(n));
        return {};
    }
    return faces;
}

std::optional<std::vector<TLLibSourceRecPtr>> iPhotoAlbums(const std::string& path) {
    auto file = TLAlbumDataFile::read(path);
    if (!file) return std::nullopt;
    auto out = albumRecords(*file);
    // The faces entry comes last and only joins a list that has at least one album.
    if (!out.empty()) {
        auto faces = TLLibSourceRec::make();
        faces->setAlbumName(std::string("Faces only"));
        faces->setAlbumType(std::string("Faces only"));
        faces->setAlbumId(0);
        faces->setLibraryPath(path);
        faces->setSourceType(TLLibSourceRec::kFacesSource);
        faces->setSelected(false);
        // Fills in the count now, because the list loader keeps only records with a count above
        // zero.
        iPhotoAlbumImages(*faces, true);
        out.push_back(std::move(faces));
    }
    return out;
}

std::optional<std::vector<TLLibSourceRecPtr>> apertureAlbums(const std::string& path) {
    auto file = TLAlbumDataFile::read(path);
    if (!file) return std::nullopt;
    return albumRecords(*file);
}

// A path that is not set gives nullopt, the same answer as an unreadable file; the list loader
// shows no group in either case.
std::optional<std::vector<TLLibSourceRecPtr>> parserInstancesForMediaType(const UserDefaults& defaults) {
    const std::string path = defaults.stringForKey(kIPhotoAlbumDataFileKey);
    if (path.empty()) return std::nullopt;
    return iPhotoAlbums(path);
}

std::optional<std::vector<TLLibSourceRecPtr>> parserInstancesForAperture(const UserDefaults& defaults) {
    const std::string path = defaults.stringForKey(kApertureAlbumDataFileKey);
    if (path.empty()) return std::nullopt;
    return apertureAlbums(path);
}

} // namespace tl
