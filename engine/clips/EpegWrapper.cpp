/*
 * Turns a JPEG file into a reduced ARGB picture that covers a given box, and writes pictures back
 * as JPEG. Both loading methods go through load, which opens the decoder, reports the full size,
 * takes the target from coverSize and enlarges the result when the decoder delivers less. The full
 * size is reported as soon as the file opens, because makeThumbPict takes an unchanged -1 as its
 * sign to try the general loader. A separate flag tells imageWithPath whether load has already
 * logged a failure.
 */
#include "engine/clips/EpegWrapper.h"

#include <sys/stat.h>

#include <cmath>
#include <cstring>
#include <memory>

#include "engine/TLFunctions.h"
#include "epeg/Epeg.h"
#include "platform/foundation/AtomicFileWriter.h"
#include "platform/foundation/Log.h"
#include "platform/imageio/ImageIO.h"

namespace tl {

namespace {

// stat follows symbolic links, so a link to a regular file passes, while a directory or an empty
// path does not.
bool isRegularFile(const std::string& path) {
    struct stat st;
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

struct EpegCloser {
    void operator()(Epeg_Image* im) const { epeg_close(im); }
};

} // namespace

EpegWrapper::CoverSize EpegWrapper::coverSize(int fullWidth, int fullHeight, Size box) {
    const double bw = box.width, bh = box.height;
    // The comparisons are negated so that a NaN side is refused along with zero and negative ones.
    if (fullWidth <= 0 || fullHeight <= 0 || !(bw > 0) || !(bh > 0) || !std::isfinite(bw) || !std::isfinite(bh) ||
        bw > double(Picture::kMaxSide) || bh > double(Picture::kMaxSide))
        return {};
    // The precisions are those the stored tiles were made with; changing them moves tiles by a pixel.
    float s;
    if (float(fullWidth) / float(fullHeight) < float(bw / bh))
        s = float(bw / fullWidth);
    else
        s = float(bh / fullHeight);
    // The product is cut to whole pixels and may fall just short of the box, so max lifts it back.
    // For 4000 x 3000 in a 200 x 200 box, 1.33 is not below 1, the height decides, s is 200/3000
    // and the result is 266 x 200.
    const double tw = std::max(double(int64_t(float(fullWidth) * s)), bw);
    const double th = std::max(double(int64_t(float(fullHeight) * s)), bh);
    // A long strip covers the box only with a very large other side: 10 x 10000 in 200 x 200 would
    // need 200 x 200000.
    if (tw > double(Picture::kMaxSide) || th > double(Picture::kMaxSide)) return {};
    CoverSize c{int(tw), int(th)};
    if (c.width <= 0 || c.height <= 0) return {};
    return c;
}

PicturePtr EpegWrapper::load(const std::string& path, Size box, int* realWidth, int* realHeight, bool* logged) {
    *logged = true;
    if (!isRegularFile(path)) {
        logLine("EpegWrapper: invalid path '%s' passed", path.c_str());
        return nullptr;
    }
    std::unique_ptr<Epeg_Image, EpegCloser> im(epeg_file_open(path.c_str()));
    if (!im) {
        logLine("EpegWrapper: unable to create epeg image for path '%s'", path.c_str());
        return nullptr;
    }
    int W = 0, H = 0;
    epeg_size_get(im.get(), &W, &H);
    if (realWidth) *realWidth = W;
    if (realHeight) *realHeight = H;

    const CoverSize target = coverSize(W, H, box);
    if (target.width <= 0) {
        logLine("EpegWrapper: invalid bounding box %gx%g for '%s'", box.width, box.height, path.c_str());
        return nullptr;
    }
    // The target must be set before epeg_pixels_get, which does the decoding.
    epeg_decode_size_set(im.get(), target.width, target.height);
    // The decoder's ARGB32 layout is exactly ours (alpha 255 first), which saves a conversion pass.
    epeg_decode_colorspace_set(im.get(), EPEG_ARGB32);
    std::unique_ptr<const void, void (*)(const void*)> pixels(epeg_pixels_get(im.get(), 0, 0, W, H),
                                                              [](const void* p) { std::free(const_cast<void*>(p)); });
    if (!pixels) {
        logLine("EpegWrapper: epeg_pixels_get() returned NULL");
        return nullptr;
    }
    int sw = 0, sh = 0;
    epeg_scaled_size_get(im.get(), &sw, &sh);

    *logged = false;
    // From here a null result has no log line of its own, so the flag is already false and
    // imageWithPath writes one.
    auto decoded = Picture::make(sw, sh);
    if (!decoded) return nullptr;
    std::memcpy(decoded->data(), pixels.get(), decoded->byteCount());
    // The decoder and its pixels are released before a second picture is allocated, which keeps
    // the memory peak down.
    pixels.reset();
    im.reset();
    if (sw == target.width && sh == target.height) return decoded;

    // Only a JPEG smaller than the box in some direction comes here: it is enlarged.
    auto out = Picture::make(target.width, target.height);
    if (!out) return nullptr;
    long code = scaleWithTwoStageRule(decoded->buffer(), out->buffer(), twoStageSourceTest(sw, sh));
    if (code != kImageNoError) logLine("vImageScale_ARGB8888 exited with code %ld", code);
    *logged = code != kImageNoError;
    return out;
}

PicturePtr EpegWrapper::imageRepWithPathQD(const std::string& path, Size box, int* realWidth, int* realHeight) {
    bool logged = false;
    return load(path, box, realWidth, realHeight, &logged);
}

PicturePtr EpegWrapper::imageWithPath(const std::string& path, Size box, int* realWidth, int* realHeight) {
    bool logged = false;
    auto pic = load(path, box, realWidth, realHeight, &logged);
    // One line per failure: the loader's own when it wrote one.
    if (!pic && !logged) logLine("EpegWrapper: unable to create NSBitmapImageRep");
    return pic;
}

PicturePtr makeThumbPict(const std::string& path, int width, int height) {
    int rw = -1, rh = -1;
    auto pic = EpegWrapper::imageWithPath(path, Size{double(width), double(height)}, &rw, &rh);
    // Sizes that were filled in mean the file opened as a JPEG, so its result is final, even a
    // null one; the general loader is not tried.
    if (rw >= 0 && rh >= 0) return pic;
    auto argb = ensureARGBImage(openImageFile(path));
    if (!argb) return nullptr;
    return scaledNSImage(*argb, width, height);
}

bool saveNSImageToJpegFile(const Picture& image, const std::string& path, double quality) {
    Bytes jpeg;
    // The whole JPEG is built in memory first, so a failed encoding never reaches the file at
    // path.
    if (image.isEmpty() || !encodeJPEG(image, quality, jpeg)) {
        logLine("saveNSImageToJpegFile: can not encode %dx%d picture for %s", image.width(), image.height(),
                path.c_str());
        return false;
    }
    return writeFileAtomically(path, jpeg.data(), jpeg.size());
}

} // namespace tl
