// Album data files come from another program's library folder: any bytes give albums or nothing,
// never a crash, a hang or a huge allocation, and every album's photo list can be taken.
#include <set>

#include "fuzz/FuzzChecks.h"
#include "library/TLAlbumReader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    tlfuzz::fuzzSetUp();
    auto file = tl::TLAlbumDataFile::fromBytes(data, size, "/nonexistent/AlbumData.xml");
    if (!file) return 0;
    // Each id once, as the library builder asks: an id names every album that carries it.
    std::set<int32_t> ids;
    for (const auto& album : file->albums())
        if (ids.insert(album.albumId).second)
            for (const auto& photo : file->albumPhotos(album.albumId)) (void)photo->actualPicFileName();
    return 0;
}
