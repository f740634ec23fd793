/*
 * Turns the checked sources into one sorted list of file records without duplicates.
 * makeArrayOfImageFiles sends folders through collectFolder and walkImageFolder, and asks the
 * album reader for faces and album photos. Everything lands in one list, which is sorted first and
 * then thinned by each file's real path.
 */
#include "library/TLLibraryFiles.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <system_error>
#include <unordered_set>

#include "library/TLAlbumReader.h"
#include "platform/foundation/CaseFold.h"
#include "platform/foundation/Log.h"

namespace tl {
namespace {

namespace fs = std::filesystem;

TLIPhotoFileRecPtr fileRecord(const std::string& path) {
    auto rec = TLIPhotoFileRec::make();
    rec->setImagePath(path);
    return rec;
}

} // namespace

void walkImageFolder(const std::string& root, const std::function<void(const std::string&)>& onPicture,
                     const std::function<void(const std::string&)>& onClip) {
    std::error_code ec;
    std::set<fs::path> visited;
    // The root counts as visited from the start, so a link below that leads back to it is not
    // followed.
    visited.insert(fs::canonical(root, ec));
    fs::recursive_directory_iterator it(
        root, fs::directory_options::follow_directory_symlink | fs::directory_options::skip_permission_denied, ec);
    const fs::recursive_directory_iterator end;
    // An error in opening the root or in stepping on ends the loop through ec and is logged below;
    // what was found up to then stays reported.
    for (; !ec && it != end; it.increment(ec)) {
        const fs::path& p = it->path();
        // Errors about a single entry go to their own code, so one unreadable entry does not end
        // the walk as ec would.
        std::error_code se;
        const bool dir = it->is_directory(se);
        const TLLibraryFileKind kind = libraryFileKindOfPath(p.native());
        if (dir) {
            // Tested before the visited set, so a package reached by two links is reported twice;
            // makeArrayOfImageFiles later drops the second by its real path.
            if (onClip && kind == TLLibraryFileKind::kClip) {
                onClip(p.string());
                it.disable_recursion_pending();
                continue;
            }
            // A folder reached a second time (through a link, or a link loop) is not entered again.
            const fs::path real = fs::canonical(p, se);
            // A folder whose real path can not be found is not entered either, since it could not
            // be recognised on a second visit.
            if (se || !visited.insert(real).second) it.disable_recursion_pending();
            continue;
        }
        if (kind == TLLibraryFileKind::kPicture && it->is_regular_file(se)) onPicture(p.string());
    }
    if (ec) logLine("walk of %s stopped (%s)", root.c_str(), ec.message().c_str());
}

namespace {

// One walk of a folder: packages and pictures.
void walkFolder(const fs::path& root, std::vector<TLIPhotoFileRecPtr>& out) {
    const auto add = [&out](const std::string& path) { out.push_back(fileRecord(path)); };
    walkImageFolder(root.string(), add, add);
}

void collectFolder(const std::string& folder, std::vector<TLIPhotoFileRecPtr>& out) {
    std::error_code ec;
    const TLLibraryFileKind kind = libraryFileKindOfPath(folder);
    // A source that is itself a package is listed by its name alone, without looking at the disk;
    // the planning step later finds out what it holds.
    if (kind == TLLibraryFileKind::kClip) {
        out.push_back(fileRecord(folder));
        return;
    }
    if (fs::is_directory(folder, ec)) {
        walkFolder(folder, out);
    } else if (kind == TLLibraryFileKind::kPicture && fs::is_regular_file(folder, ec)) {
        out.push_back(fileRecord(folder));
    } else {
        logLine("makeArrayOfImageFiles: %s is not a folder; skipped", folder.c_str());
    }
}

// The identity of a file for de-duplication: its canonical path when it exists, else its path made
// absolute and normal.
std::string identity(const std::string& path) {
    std::error_code ec;
    fs::path p = fs::canonical(path, ec);
    if (ec) p = fs::weakly_canonical(path, ec);
    if (ec) p = fs::path(path).lexically_normal();
    return p.string();
}

} // namespace

TLLibraryFileKind libraryFileKindOfPath(const std::string& path) {
    const std::string ext = foldedExtension(path);
    if (ext == "tlvclp" || ext == "tlframes") return TLLibraryFileKind::kClip;
    if (ext == "jpg" || ext == "jpeg" || ext == "png" || ext == "gif" || ext == "tif" || ext == "tiff")
        return TLLibraryFileKind::kPicture;
    return TLLibraryFileKind::kNone;
}

TLLibraryFileKind libraryFileKind(const TLIPhotoFileRec& file) {
    if (file.largerImagePath()) return TLLibraryFileKind::kPicture;
    return file.imagePath() ? libraryFileKindOfPath(*file.imagePath()) : TLLibraryFileKind::kNone;
}

std::vector<TLIPhotoFileRecPtr> makeArrayOfImageFiles(const std::vector<TLLibSourceRecPtr>& sources) {
    std::vector<TLIPhotoFileRecPtr> found;
    std::map<std::string, std::shared_ptr<const TLAlbumDataFile>> albumFiles;  // parsed once per call
    // An id names every album of the file that has it, so each is asked for once: a file that
    // repeats one id in many albums would otherwise give every photo once per album.
    std::set<std::pair<std::string, int32_t>> askedAlbums;
    for (const auto& src : sources) {
        if (!src) continue;
        if (src->sourceType() == TLLibSourceRec::kFolderSource) {
            if (src->albumName() && !src->albumName()->empty()) collectFolder(*src->albumName(), found);
            continue;
        }
        if (!src->libraryPath()) continue;
        const std::string& dataFile = *src->libraryPath();
        if (src->sourceType() == TLLibSourceRec::kFacesSource) {
            for (auto& face : facePictures(dataFile)) found.push_back(fileRecord(face));
            continue;
        }
        auto it = albumFiles.find(dataFile);
        // A failed read is kept as a null entry too, so a damaged file with ten checked albums is
        // tried and logged once, not ten times.
        if (it == albumFiles.end()) it = albumFiles.emplace(dataFile, TLAlbumDataFile::read(dataFile)).first;
        if (!it->second || !askedAlbums.emplace(dataFile, src->albumId()).second) continue;
        for (auto& photo : it->second->albumPhotos(src->albumId())) found.push_back(std::move(photo));
    }

    // Sorting comes before thinning, so the first name in order survives: of /a/x.jpg and a link
    // /b/x.jpg to it, /a/x.jpg is kept. The sort is stable, so names that differ only in case stay
    // in source order.
    std::stable_sort(found.begin(), found.end(),
                     [](const TLIPhotoFileRecPtr& a, const TLIPhotoFileRecPtr& b) { return a->compareFileNames(*b) < 0; });
    std::vector<TLIPhotoFileRecPtr> out;
    out.reserve(found.size());
    std::unordered_set<std::string> seen;
    for (auto& rec : found) {
        const auto& name = rec->actualPicFileName();
        if (!name || name->empty()) continue;
        // An album photo is matched by its full-size picture, not its thumbnail, so the same
        // picture found in a checked folder counts as one file.
        if (seen.insert(identity(*name)).second) out.push_back(std::move(rec));
    }
    return out;
}

} // namespace tl
