#pragma once
// Picture utilities of the mosaic engine: bringing any picture into the ARGB layout, scaling and
// cropping, laying one bitmap over another, the colour operations, and time display text.
// No function keeps state between calls; all are safe on worker threads.
#include <atomic>
#include <cstdint>
#include <string>

#include "platform/foundation/TimePair.h"
#include "platform/graphics/BitmapRep.h"
#include "platform/graphics/Geometry.h"
#include "platform/graphics/Picture.h"
#include "platform/graphics/VectorImage.h"
#include "platform/imageio/ImageIO.h"

namespace tl {

// 4 on systems too old for the newer table layout, else 5. Written once at start-up.
extern std::atomic<int> qdOSVersion;
int testOSWithColor();

// The file's first bitmap in its own layout, or nullptr with a log line.
BitmapRepPtr openImageFile(const std::string& path);

// A new ARGB picture (marked as having no alpha for drawing) from a bitmap of any supported layout.
PicturePtr ensureARGBImageRep(const BitmapRep& rep);
PicturePtr ensureARGBImage(const BitmapRepRef& rep);  // nullptr for nullptr
PicturePtr makeARGBImageFromJpegData(const Bytes& data);
PicturePtr makeARGBImageFromJpegData(const uint8_t* data, size_t size);

// Scales src into dst, through a 160 x 160 intermediate when dst is smaller than 120 in width or
// height and the two-step test (normally: the source is at least 161 x 161) holds.
// Returns the scaler's code (0 success).
long scaleWithTwoStageRule(const ImageBuffer& src, const ImageBuffer& dst, bool sourceAllowsTwoSteps,
                           ScaleQuality quality = ScaleQuality::Default);
inline bool twoStageSourceTest(long width, long height) { return width >= 161 && height >= 161; }
inline bool scaleTakesTwoSteps(long targetWidth, long targetHeight, bool sourceAllowsTwoSteps) {
    return (targetWidth < 120 || targetHeight < 120) && sourceAllowsTwoSteps;
}

PicturePtr scaledNSImage(const Picture& image, int width, int height);
// rect is in the picture's coordinates with the origin at the bottom-left corner; it is clamped to
// the picture. nullptr when nothing of it lies inside.
PicturePtr croppedAndScaledNSImage(const Picture& image, int width, int height, const Rect& rect);

// Blends overlay over destination at its bottom-left corner with 2 % margins; clipped to destination.
void drawRepOverRep(Picture& destination, const Picture& overlay);

std::string timeByWords(const TimePair& time);

// Root-mean-square mean colour of n ARGB pixels: A = 255, then R, G, B.
void meanPicColor(const uint8_t* pixels, long n, uint8_t out[4]);

// Pulls the picture's colours toward target by factor of the difference to mean, in place.
void shiftColorsRGBA(Picture& image, const uint8_t target[4], const uint8_t mean[4], float factor);

// Lays source, stretched to destination's size, over destination with constant opacity alpha (as a byte).
void blendImagesRGBA(Picture& destination, const Picture& source, int alpha);

// A record's thumbnail as TLPicLibRec::thumbPic() gives it, from fields copied under the cells lock,
// so that decoding a tile that holds only its compressed form happens outside the lock.
PictureRef thumbnailFrom(PictureRef held, const std::shared_ptr<const Bytes>& jpeg);

// The blending strength as the byte blendImagesRGBA takes: round(blending x 255), limited to 0 ... 255.
int blendingAlpha(float blending);

} // namespace tl
