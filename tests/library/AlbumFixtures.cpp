/*
 * Builds a small photo library on disk for the album tests: one real picture, a symbolic link to
 * it, and a property list of albums and pictures. Two lambdas make the album and picture
 * dictionaries, leaving keys out where an incomplete entry is wanted. The /lib paths are plain
 * text with no file behind them, while picture "6" carries the path of the real link.
 */
#include "library/AlbumFixtures.h"

#include "platform/foundation/PropertyList.h"
#include "support/TestSupport.h"

using namespace tl;

namespace tltest {

std::string writeAlbumFixture(const std::filesystem::path& folder) {
    namespace fs = std::filesystem;
    fs::create_directories(folder / "Originals");
    const std::string linked = (folder / "Originals/linked.jpg").string();
    writeFile(linked, {0});
    const std::string alias = (folder / "Originals/alias.jpg").string();
    // The target is stored as given, so folder must be absolute for the link to resolve.
    // create_symlink throws if the link exists, so each call needs a fresh folder.
    fs::create_symlink(linked, alias);

    auto album = [](PlistValue id, const char* name, int count, PlistArray keys) {
        PlistDict d{{"AlbumName", PlistValue(name)}, {"Album Type", PlistValue("Regular")},
                    {"PhotoCount", PlistValue(count)}, {"KeyList", PlistValue(std::move(keys))}};
        // A none value leaves the key out altogether, as in "No id".
        if (!id.isNone()) d["AlbumId"] = id;
        return PlistValue(std::move(d));
    };
    auto image = [](const char* path, const char* thumb, const char* type) {
        PlistDict d{{"ImagePath", PlistValue(path)}};
        if (thumb) d["ThumbPath"] = PlistValue(thumb);
        if (type) d["MediaType"] = PlistValue(type);
        return PlistValue(std::move(d));
    };
    PlistArray albums{
        album(PlistValue(11), "Holiday", 3, {PlistValue("1"), PlistValue("2"), PlistValue("3")}),
        album(PlistValue(), "No id", 2, {PlistValue("1")}),
        album(PlistValue(13), "Empty", 0, {}),
        album(PlistValue(12), "Mixed", 5,
              {PlistValue("1"), PlistValue("4"), PlistValue("5"), PlistValue("6"), PlistValue("77")}),
    };
    // The keys are what each KeyList refers to; "77" in "Mixed" has no match here.
    PlistDict master{
        {"1", image("/lib/Originals/one.jpg", "/lib/Thumbs/one.jpg", "Image")},
        {"2", image("/lib/Originals/two.jpg", "/lib/Thumbs/two.jpg", "Image")},
        {"3", image("/lib/Originals/three.jpg", "/lib/Thumbs/three.jpg", nullptr)},
        {"4", image("/lib/Originals/clip.mov", "/lib/Thumbs/clip.jpg", "Movie")},
        {"5", image("/lib/Originals/untyped.jpg", nullptr, nullptr)},
        {"6", image(alias.c_str(), "/lib/Thumbs/alias.jpg", "Image")},
    };
    const std::string path = (folder / "AlbumData.xml").string();
    writePlistFileXML(path, PlistValue(PlistDict{{"List of Albums", PlistValue(std::move(albums))},
                                                 {"Master Image List", PlistValue(std::move(master))}}));
    return path;
}

} // namespace tltest
