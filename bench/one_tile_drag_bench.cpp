// The one-tile editor's clip slider on a clip of 1500 frames: what a slider move costs in the
// editor (it only asks for a frame), what one frame decode costs, and so what a drag over the
// whole clip costs when every move decodes against when only the latest request is decoded.
// The clip is made at run time in a temporary folder.
//
// Usage: one_tile_drag_bench [frame-width frame-height]
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "app/TLOneTileEditor.h"
#include "engine/TLMatrix.h"
#include "engine/clips/TLVideoClipFunctios.h"
#include "platform/foundation/PropertyList.h"
#include "platform/imageio/ImageIO.h"

namespace {

using Clock = std::chrono::steady_clock;
double msSince(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

bool writeFrame(const std::string& path, int w, int h, int k) {
    auto pic = tl::Picture::make(w, h);
    for (int y = 0; y < h; ++y) {
        uint8_t* p = pic->row(y);
        for (int x = 0; x < w; ++x, p += 4) {
            p[0] = 255;
            p[1] = uint8_t(x + k);
            p[2] = uint8_t(y * 2 + k);
            p[3] = uint8_t((x ^ y) + 3 * k);
        }
    }
    tl::Bytes jpeg;
    if (!tl::encodeJPEG(*pic, 0.85, jpeg)) return false;
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    const bool ok = std::fwrite(jpeg.data(), 1, jpeg.size(), f) == jpeg.size();
    return std::fclose(f) == 0 && ok;
}

} // namespace

int main(int argc, char** argv) {
    const int w = argc > 2 ? std::atoi(argv[1]) : 1280, h = argc > 2 ? std::atoi(argv[2]) : 720;
    constexpr int kFrames = 1500;
    char tmpl[] = "/tmp/one-tile-bench-XXXXXX";
    if (!mkdtemp(tmpl)) return 1;
    const std::string clip = std::string(tmpl) + "/drag.tlvclp";
    for (int k = 1; k <= kFrames; ++k) {
        const std::string path = tl::clipFramePath(clip, "drag", k);
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        if (!writeFrame(path, w, h, k)) return 1;
    }
    tl::writePlistFileXML(clip + "/Info.plist", tl::PlistValue(tl::PlistDict{{"seedName", "drag"},
                                                                              {"timeValue", int64_t(kFrames)},
                                                                              {"timeScale", 25},
                                                                              {"width", int64_t(w)},
                                                                              {"height", int64_t(h)}}));

    tl::TLMatrix matrix;
    matrix.renewRows(1, 1);
    auto rec = tl::TLPicLibRec::make();
    rec->setPicName(clip);
    rec->setFrameTime(tl::makeTime(1, 25));
    rec->setClipDuration(tl::makeTime(kFrames, 25));
    matrix.setMosaicData(tl::makeRecordArray({rec}));
    tl::CroppingImageModel cropper;
    tl::TLOneTileEditor editor(matrix, cropper);
    int decodes = 0;
    editor.setFrameSource([&decodes](const std::string& path, const tl::TimePair& time) {
        ++decodes;
        return tl::PictureRef(tl::frameImageAtTime(path, time));
    });
    editor.showTileImage(rec);

    // The moves alone: the editor asks for a frame and decodes nothing.
    decodes = 0;
    auto t = Clock::now();
    for (int v = 1; v <= kFrames; ++v) editor.sliderMoved(v);
    const double moves = msSince(t);
    editor.showPendingFrame();
    std::printf("%d slider moves over %d x %d frames: %.3f ms in the editor, %d decode after them\n", kFrames, w, h,
                moves, decodes);

    // Every move decoded, as a slider without coalescing would.
    decodes = 0;
    t = Clock::now();
    for (int v = 1; v <= kFrames; ++v) {
        editor.sliderMoved(v);
        editor.showPendingFrame();
    }
    const double every = msSince(t);
    std::printf("a decode per move: %d decodes, %.0f ms for the drag (%.2f ms a frame)\n", decodes, every,
                every / kFrames);
    std::printf("coalesced: the slider follows the pointer at the cost of a move; the picture is renewed about %.0f "
                "times a second\n",
                1000.0 / (every / kFrames));
    std::filesystem::remove_all(tmpl);
    return 0;
}
