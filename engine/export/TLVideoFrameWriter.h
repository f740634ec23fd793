#pragma once
// Pieces of the video frame writer that tests call directly: which cells a frame shows and where,
// and the caption with its font-size search.
#include <cstdint>
#include <string>
#include <vector>

#include "platform/graphics/Geometry.h"
#include "platform/graphics/Picture.h"
#include "platform/text/TextRenderer.h"

namespace tl {

// A cell that meets the frame's viewport: its index, where its tile's top-left corner goes in the
// frame and the tile's size.
struct TLFrameCell {
    int k = 0;
    int64_t x = 0, y = 0;
    int w = 0, h = 0;
    bool operator==(const TLFrameCell&) const = default;
};

// The cells of a columns x rows mosaic that a viewport shows (mosaic space of outWidth x outHeight,
// y down from the top edge), the whole mosaic laid out at outWidth / viewport width. Cells that only
// touch the viewport are left out; partly visible tiles are placed by floor, so neighbours meet
// exactly. Empty for a viewport without width.
std::vector<TLFrameCell> videoFrameCells(int columns, int rows, int64_t outWidth, int64_t outHeight,
                                         const Rect& viewport);

// The caption's font size: the first of 10, 11, ... 170 at which the red text is at least
// outWidth / 3 wide. Remembered per text and width.
int videoCaptionFontSize(TextRenderer& renderer, const std::string& text, int64_t outWidth);
// The caption picture: red text with a black outline (stroked and filled at width -4), the red
// text's size; nullptr when no font could be had.
PicturePtr makeVideoCaption(TextRenderer& renderer, const std::string& text, int64_t outWidth);

} // namespace tl
