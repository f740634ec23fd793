/*
 * Builds small sample files from fixed patterns and stores them in one folder per fuzz target.
 * Most seeds are first made in memory and collected by target and name, then written together;
 * libraries, projects and settings go straight to disk because their writers take a path. The
 * helpers return empty bytes when they cannot produce a file, and writeBytes refuses empty bytes,
 * so such a failure makes writeFuzzSeeds return false. Files written before a failure are left in
 * place.
 */
#include "fuzz/FuzzSeeds.h"

#include <gif_lib.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <vector>

#include "engine/TLColorArchive.h"
#include "engine/TLPicLibRec.h"
#include "engine/TLRecordFile.h"
#include "engine/TLVScenarioRec.h"
#include "engine/clips/TLVideoClipFunctios.h"
#include "epeg/Epeg.h"
#include "platform/foundation/KeyedArchive.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/imageio/ImageIO.h"

namespace tlfuzz {
namespace {

namespace fs = std::filesystem;
using tl::Bytes;

// Each colour byte follows its own formula, so swapped channels, rows or columns change the
// picture. Values wrap at 256: at x = 11, y = 8 the first colour is 11 * 23 + 8 = 261, stored as
// 5. Alpha runs through 40, 90, 140, 190 and 240, so it is never fully clear or fully opaque.
tl::PicturePtr pattern(int w, int h, bool alpha) {
    auto p = tl::Picture::make(w, h);
    for (int y = 0; y < h; ++y) {
        uint8_t* row = p->row(y);
        for (int x = 0; x < w; ++x) {
            row[4 * x] = alpha ? uint8_t(40 + 50 * ((x + y) % 5)) : 255;
            row[4 * x + 1] = uint8_t(x * 23 + y);
            row[4 * x + 2] = uint8_t(y * 31);
            row[4 * x + 3] = uint8_t((x ^ y) * 17);
        }
    }
    p->setAlpha(alpha);
    return p;
}

// giflib hands over its output in pieces, and UserData is the pointer given to EGifOpen. Returning
// n reports the whole piece as written; a smaller count would be taken as a write error.
int gifWrite(GifFileType* gif, const GifByteType* data, int n) {
    auto* out = static_cast<Bytes*>(gif->UserData);
    out->insert(out->end(), data, data + n);
    return n;
}

// A 6 x 5 GIF of four colours, optionally interlaced and with a transparent colour.
Bytes gifFile(bool interlaced, bool transparent) {
    Bytes out;
    int error = 0;
    GifFileType* gif = EGifOpen(&out, gifWrite, &error);
    if (!gif) return {};
    GifColorType colours[4] = {{0, 0, 0}, {255, 0, 0}, {0, 255, 0}, {0, 0, 255}};
    // giflib accepts only a power of two as the number of colours. EGifPutScreenDesc copies the
    // map, so this one is still ours to free at the end.
    ColorMapObject* map = GifMakeMapObject(4, colours);
    // This selects the GIF89a signature, which the graphics control extension belongs to. It must
    // come before the screen descriptor, because that call writes the signature.
    EGifSetGifVersion(gif, true);
    EGifPutScreenDesc(gif, 6, 5, 2, 0, map);
    if (transparent) {
        GraphicsControlBlock gcb{};
        gcb.TransparentColor = 2;
        GifByteType ext[4];
        EGifGCBToExtension(&gcb, ext);
        // The extension applies to the image that follows it, so it has to be written before the
        // image descriptor. Index 2, the green entry, becomes transparent.
        EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, 4, ext);
    }
    EGifPutImageDesc(gif, 0, 0, 6, 5, interlaced, nullptr);
    // giflib writes lines in the order given and does not reorder them for interlacing. In the
    // interlaced file the five lines therefore belong to picture rows 0, 4, 2, 1 and 3.
    for (int y = 0; y < 5; ++y) {
        GifPixelType line[6];
        for (int x = 0; x < 6; ++x) line[x] = GifPixelType((x + y) % 4);
        EGifPutLine(gif, line, 6);
    }
    // Closing writes the GIF trailer through gifWrite and frees gif, so out is complete only after
    // this call.
    EGifCloseFile(gif, &error);
    GifFreeMapObject(map);
    return out;
}

Bytes jpegOf(const tl::Picture& p, double quality) {
    Bytes out;
    tl::encodeJPEG(p, quality, out);
    return out;
}

// Runs a JPEG through epeg's reduced decode and re-encode, giving the fuzzers a file from that
// encoder too. Returns empty bytes if the input does not open or the encode fails.
Bytes epegReduced(const Bytes& jpeg) {
    Epeg_Image* im = epeg_memory_open(jpeg.data(), int(jpeg.size()));
    if (!im) return {};
    // For the 12 x 9 picture used here, 3/8 is the smallest scale that covers this: 4.5 x 3.375,
    // which libjpeg rounds up to 5 x 4.
    epeg_decode_size_set(im, 5, 4);
    unsigned char* data = nullptr;
    int size = 0;
    // epeg keeps these two addresses and fills them in epeg_encode, so both variables must outlive
    // that call.
    epeg_memory_output_set(im, &data, &size);
    Bytes out;
    if (epeg_encode(im) == 0 && data) out.assign(data, data + size);
    // The buffer is malloc'd and belongs to the caller. It is still null after a failed encode,
    // which free accepts.
    std::free(data);
    epeg_close(im);
    return out;
}

// The values are picked for the edges of the formats: 1 << 40 does not fit in 32 bits, 0.125 is
// exact in binary, and the date is a whole second. The text mixes a two-byte and a four-byte UTF-8
// character with characters that XML must escape.
tl::PlistValue everyKind() {
    return tl::PlistValue(tl::PlistDict{
        {"bool", tl::PlistValue(true)},
        {"int", tl::PlistValue(int64_t(-42))},
        {"big", tl::PlistValue(int64_t(1) << 40)},
        {"real", tl::PlistValue(0.125)},
        {"text", tl::PlistValue(std::string("caf\xC3\xA9 \xF0\x9F\x98\x80 <&>"))},
        {"data", tl::PlistValue(Bytes{0, 1, 2, 255})},
        {"date", tl::PlistValue(tl::PlistValue::Date{86400.0})},
        {"list", tl::PlistValue(tl::PlistArray{tl::PlistValue(1), tl::PlistValue("two"), tl::PlistValue(tl::PlistDict{})})},
        {"nested", tl::PlistValue(tl::PlistDict{{"k", tl::PlistValue(false)}})},
    });
}

// Side of the sample grid. Tiles, cells, the library header and the project all use it, so their
// scan sizes agree.
constexpr int kScan = 3;

tl::TLPicLibRecPtr tile(int i) {
    auto rec = tl::TLPicLibRec::make();
    rec->setAllFieldsPic(*pattern(8, 6, false), "/tiles/" + std::to_string(i) + ".jpg", tl::TimePair{i, 600, 1},
                         tl::TimePair{i, 600, 1}, tl::TimePair{3000, 600, 1}, tl::Size{640, 480},
                         tl::makeRect(1, 2, 300, 200), kScan, kScan);
    rec->setLibraryNumber(i);
    // Only odd tiles get this path, so the library made from tiles 0 and 1 holds a record with the
    // field and one without.
    if (i % 2) rec->setLargerImagePath("/tiles/large/" + std::to_string(i) + ".png");
    return rec;
}

// Unlike tile, this sets the scan data, mean colour and thumbnail directly and gives no paths or
// times, so the archives also cover sparsely filled records. The index goes into the mean colour,
// which keeps cells distinct.
tl::TLPicLibRecPtr cell(int i) {
    auto pic = pattern(kScan, kScan, false);
    auto rec = tl::TLPicLibRec::make();
    rec->setScanData(tl::makeData(pic->data(), pic->byteCount()));
    uint8_t mean[4] = {255, uint8_t(i), 2, 3};
    rec->setMeanRGBColor(tl::makeData(mean, 4));
    rec->setThumbPic(pic);
    rec->setPicSize(tl::Size{kScan, kScan});
    rec->setPicRect(tl::makeRect(0, 0, kScan, kScan));
    return rec;
}

bool writeBytes(const fs::path& path, const Bytes& bytes) {
    // Refusing empty bytes turns a helper's or encoder's empty result into a failed run instead of
    // a useless empty seed.
    if (bytes.empty()) return false;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    return bool(out);
}

Bytes readBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

} // namespace

bool writeFuzzSeeds(const std::string& dir) {
    const fs::path root(dir);
    std::map<std::string, std::vector<std::pair<std::string, Bytes>>> seeds;
    // bytes is taken by value, so a buffer shared by several targets is copied for each, while a
    // temporary is moved in. Names must be unique within a target, as a repeated one would
    // overwrite the earlier file.
    auto add = [&](const std::string& target, const std::string& name, Bytes bytes) {
        seeds[target].emplace_back(name, std::move(bytes));
    };

    // Neither size is a multiple of 8, so the JPEG blocks at the right and bottom edges are only
    // partly covered by the picture.
    const auto opaque = pattern(12, 9, false), alpha = pattern(7, 5, true);
    const Bytes jpeg = jpegOf(*opaque, 0.7);
    Bytes png, pngAlpha, tiff, tiffAlpha;
    tl::encodePNG(*opaque, png);
    tl::encodePNG(*alpha, pngAlpha);
    tl::encodeTIFF(*opaque, tiff);
    tl::encodeTIFF(*alpha, tiffAlpha);
    const Bytes gifs[] = {gifFile(false, false), gifFile(true, true)};
    // The image target receives the files of all four picture formats, here and in the three loops
    // below.
    for (const char* t : {"jpeg", "image", "epeg"}) {
        add(t, "ours.jpg", jpeg);
        add(t, "low-quality.jpg", jpegOf(*alpha, 0.2));
        add(t, "epeg-reduced.jpg", epegReduced(jpeg));
    }
    for (const char* t : {"png", "image"}) {
        add(t, "opaque.png", png);
        add(t, "alpha.png", pngAlpha);
    }
    for (const char* t : {"tiff", "image"}) {
        add(t, "opaque.tif", tiff);
        add(t, "alpha.tif", tiffAlpha);
    }
    for (const char* t : {"gif", "image"}) {
        add(t, "plain.gif", gifs[0]);
        add(t, "interlaced-transparent.gif", gifs[1]);
    }

    const tl::PlistValue value = everyKind();
    const std::string xml = tl::plistToXML(value);
    add("plist_xml", "every-kind.plist", Bytes(xml.begin(), xml.end()));
    add("plist_binary", "every-kind.bplist", tl::plistToBinary(value));

    add("keyed_archive", "tile.archive", tile(1)->archivedData());
    add("keyed_archive", "cell.archive", cell(2)->archivedData());
    add("keyed_archive", "string.archive", tl::KeyedArchiver::archivedDataWithRootString(std::string("/a/b é.tlvlib")));
    add("keyed_archive", "nil.archive", tl::KeyedArchiver::archivedDataWithRootString(std::nullopt));

    auto scenario = std::make_shared<tl::TLVScenarioRec>();
    scenario->setProjectInUse("/projects/two-cells.tlvproj");
    scenario->setSerialOutputName(std::string("frames"));
    scenario->setTimeOffset(1.5);
    // The queue holds one scenario with fields set and one left as constructed.
    add("queue", "one-line.tlvque", tl::TLVScenarioRec::archivedQueue({scenario, std::make_shared<tl::TLVScenarioRec>()}));

    const std::string clipInfo = tl::plistToXML(tl::clipInfoPlist(tl::ClipInfo{"frame", 120, 25, 320, 240}));
    add("clip_info", "Info.plist", Bytes(clipInfo.begin(), clipInfo.end()));

    // Colours as the settings archive them: grey, opaque, translucent, and the extremes.
    const tl::TLColor colours[] = {{0, 0, 0, 1}, {1, 1, 1, 1}, {0.25f, 0.5f, 0.75f, 1}, {1, 0, 0, 0.5f}, {0, 0, 0, 0}};
    for (size_t i = 0; i < std::size(colours); ++i)
        add("archived_color", "colour-" + std::to_string(i) + ".archive", tl::archivedColorData(colours[i]));

    std::error_code ec;
    for (const auto& [target, files] : seeds) {
        // The error code is not tested here: if the folder is missing, the file cannot be opened
        // and writeBytes returns false.
        fs::create_directories(root / target, ec);
        for (const auto& [name, bytes] : files)
            if (!writeBytes(root / target / name, bytes)) return false;
    }

    // The file kinds whose writers take a path.
    for (const char* t : {"tlvlib", "tlvproj", "defaults"}) fs::create_directories(root / t, ec);
    tl::TLLibraryHeader header;
    header.ratioX = 4;
    header.ratioY = 3;
    header.sampleW = header.sampleH = kScan;
    if (!tl::writeLibraryFile((root / "tlvlib" / "two-tiles.tlvlib").string(), header, {tile(0), tile(1)})) return false;
    tl::TLProjectFileContents project;
    project.sampleWidth = project.sampleHeight = kScan;
    // 2 x 1 cells give two positions, and both lists below hold two records to match. The mosaic
    // list mixes a cell with a library tile.
    project.cellsX = 2;
    project.cellsY = 1;
    project.sourceImageWidth = 640;
    project.sourceImageHeight = 480;
    project.sourceImageRecSizeWidth = 640;
    project.sourceImageRecSizeHeight = 480;
    project.libraryFileName = "/libraries/two-tiles.tlvlib";
    project.sourceImageName = "/pictures/source.jpg";
    project.planData = {cell(0), cell(1)};
    project.mosaicData = {cell(0), tile(1)};
    if (!tl::writeProjectFile((root / "tlvproj" / "two-cells.tlvproj").string(), project)) return false;
    {
        tl::UserDefaults defaults((root / "defaults" / "settings.plist").string());
        // Each top-level entry of the sample dictionary becomes one setting, so the file covers
        // every kind built by everyKind.
        for (const auto& [key, v] : value.dictValue()) defaults.setObject(v, key);
        if (!defaults.synchronize()) return false;
    }
    // The defaults store also reads the binary form.
    if (!writeBytes(root / "defaults" / "binary.plist", tl::plistToBinary(value))) return false;
    // Reads the library back from disk, so a missing or empty file also counts as failure.
    return !readBytes(root / "tlvlib" / "two-tiles.tlvlib").empty();
}

} // namespace tlfuzz
