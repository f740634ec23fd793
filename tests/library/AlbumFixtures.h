#pragma once
// An album data file written at test time, shaped like a photo library's.
#include <filesystem>
#include <string>

namespace tltest {

// Writes <folder>/AlbumData.xml and <folder>/Originals/linked.jpg (reached through the symbolic
// link <folder>/Originals/alias.jpg); returns the data file's path. Albums in file order:
// "Holiday" (id 11, 3 photos), one without an id, "Empty" (id 13, 0 photos), "Mixed" (id 12: an
// image, a movie, an entry without a type, the link, and a key with no master entry).
std::string writeAlbumFixture(const std::filesystem::path& folder);

} // namespace tltest
