#pragma once
// The files a new library indexes, gathered from the checked sources: clip packages and frame
// folders (found in folders, never searched inside), still pictures in folders, album photos and
// face pictures. The result is sorted by name ignoring case and holds every file once.
#include <functional>
#include <string>
#include <vector>

#include "library/TLIPhotoFileRec.h"
#include "library/TLLibSourceRec.h"

namespace tl {

enum class TLLibraryFileKind {
    kClip,     // a clip package or a frame folder: one tile per scheduled frame
    kPicture,  // a still picture: one tile
    kNone,     // nothing a tile can be made from
};

// Clip when the path ends in tlvclp or tlframes, picture when it ends in jpg, jpeg, png, gif, tif
// or tiff (any case), none otherwise.
TLLibraryFileKind libraryFileKindOfPath(const std::string& path);
// Walks root and every folder below it, following links to folders but entering each real folder
// once, so link loops end. Every still picture goes to onPicture; with onClip set, clip packages and
// frame folders go to it and are not entered, without it they are walked like any folder.
void walkImageFolder(const std::string& root, const std::function<void(const std::string&)>& onPicture,
                     const std::function<void(const std::string&)>& onClip = {});

// Album photos are pictures whatever their names say.
TLLibraryFileKind libraryFileKind(const TLIPhotoFileRec& file);

// Collects, sorts (compareFileNames) and de-duplicates by canonical path. Each album data file is
// read once per call; folder walks follow links to folders but never enter one twice, so link
// loops end. Unchecked sources are the caller's to leave out; every source given is collected.
std::vector<TLIPhotoFileRecPtr> makeArrayOfImageFiles(const std::vector<TLLibSourceRecPtr>& sources);

} // namespace tl
