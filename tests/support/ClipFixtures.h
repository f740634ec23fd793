#pragma once
// Clip packages and frame folders made at run time. Frame k is one solid colour that tells its
// number (clipFrameColour), so a test reads back which frame it got with clipFrameOfPicture.
#include <cstdint>
#include <string>

#include "platform/graphics/Picture.h"

namespace tltest {

struct ClipSpec {
    int frames = 10;
    int width = 32;
    int height = 24;
    int timeScale = 25;
    std::string seedName = "clip";
};

// Writes folder/name with an "Info.plist" and spec.frames JPEG frames; a name ending in ".tlframes"
// (any case) gets the flat frame-folder layout, any other the package layout with sub-folders.
// Returns the clip's path.
std::string writeClip(const std::string& folder, const std::string& name, const ClipSpec& spec = {});

// Writes only the "Info.plist" of a clip (the folder is made when missing).
void writeClipInfo(const std::string& clipPath, const ClipSpec& spec);

// 216 colours 40 levels apart in each channel, so compression cannot confuse them. k from 1.
void clipFrameColour(int k, uint8_t rgb[3]);
// The frame number whose colour is nearest the picture's centre pixel (1..216).
int clipFrameOfPicture(const tl::Picture& picture);

} // namespace tltest
