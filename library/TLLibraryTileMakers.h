#pragma once
// The settings a library's tiles are cut with, and the tile-picture functions the library job
// calls through them (the engine's clip and picture makers; benchmarks and tests may put others in).
#include <cstdint>
#include <functional>
#include <string>

#include "library/TLClipFrameSchedule.h"
#include "platform/foundation/TimePair.h"
#include "platform/graphics/Geometry.h"
#include "platform/graphics/Picture.h"

namespace tl {

struct TLLibraryTileSettings {
    int newRatioX = 1;
    int newRatioY = 1;
    int newSamplingX = 6;
    int newSamplingY = 6;
    int newThumbSize = 42;  // 0 or less means 36
    int newThumbLayout = 4;
    float marginPcnt = 0;
    TLClipSampling clipSampling;

    int thumbWidth() const { return newThumbSize > 0 ? newThumbSize : 36; }
};

struct TLClipProperties {
    int64_t timeValue = 0;
    int64_t timeScale = 0;
    int64_t width = 0;
    int64_t height = 0;
};

struct TLLibraryTileMakers {
    // Frame count and rate of a clip package or frame folder (zeros when it has none).
    std::function<TLClipProperties(const std::string& clipPath)> videoProperties;
    // The tile of one clip frame; the frame's full pixel size comes back in realW, realH.
    std::function<PicturePtr(const std::string& clipPath, const TLLibraryTileSettings& s, TimePair time, int& realW,
                             int& realH)>
        clipFrame;
    // The tile of a still picture.
    std::function<PicturePtr(const std::string& path, const TLLibraryTileSettings& s, int& realW, int& realH)> picture;
    // Where the tile lies in the source's own pixels.
    std::function<Rect(const TLLibraryTileSettings& s, int realW, int realH)> cropRect;

    bool complete() const { return videoProperties && clipFrame && picture && cropRect; }
};

} // namespace tl
