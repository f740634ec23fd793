// Album data files come from another program's library folder: any bytes must give albums or
// nothing, never a crash, a hang or a huge allocation.
#include <cstddef>
#include <cstdint>

#include "library/TLAlbumReader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto file = tl::TLAlbumDataFile::fromBytes(data, size, "/nonexistent/AlbumData.xml");
    if (!file) return 0;
    for (const auto& album : file->albums()) {
        auto photos = file->albumPhotos(album.albumId);
        for (const auto& p : photos) (void)p->actualPicFileName();
    }
    return 0;
}
