#pragma once
// Caption text drawn by our own code on FreeType, with the desktop's default sans font found through
// fontconfig, so that exports need no display. Text is measured and drawn as one line of UTF-8.
//
// Strokes follow the desktop text system's convention: the stroke width is a percentage of the font
// size; a negative width strokes and fills the glyphs, a positive one only strokes them.
//
// The renderer is an interface so that tests (and the frame writer's tests) can put a fake measure in
// place of real fonts; defaultTextRenderer() is the FreeType one, safe to call from any thread.
#include <memory>
#include <optional>
#include <string>

#include "platform/graphics/Picture.h"

namespace tl {

// Device RGB components and alpha, 0 to 1.
struct TextColor {
    double red = 0, green = 0, blue = 0, alpha = 1;
};

struct TextStyle {
    TextColor foreground;
    std::optional<TextColor> strokeColor;  // the foreground when absent
    double strokeWidth = 0;                // percent of fontSize; 0 plain fill
    double fontSize = 12;                  // the text system's default size, in pixels
    std::string fontFamily;                // empty: the desktop's default sans font
};

// Whole pixels of the line's box: the advance width and the font's line height.
struct TextExtent {
    int width = 0;
    int height = 0;
};

class TextRenderer {
public:
    virtual ~TextRenderer() = default;
    virtual TextExtent measure(const std::string& utf8, const TextStyle& style) = 0;
    // Composites the text over the picture (source over), its box's top-left corner at (x, y) in the
    // picture's rows (y down); glyphs are clipped to the picture. False when no font could be had.
    virtual bool draw(Picture& picture, const std::string& utf8, const TextStyle& style, int x, int y) = 0;
};

class FreeTypeTextRenderer : public TextRenderer {
public:
    FreeTypeTextRenderer();
    ~FreeTypeTextRenderer() override;
    TextExtent measure(const std::string& utf8, const TextStyle& style) override;
    bool draw(Picture& picture, const std::string& utf8, const TextStyle& style, int x, int y) override;

    // The font file fontconfig chose for a family ("" = default sans), or "" when none was found.
    static std::string fontFileForFamily(const std::string& family);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// The shared FreeType renderer.
TextRenderer& defaultTextRenderer();

// A transparent picture of the text's size under sizeStyle, with each layer's text drawn into it in
// turn at (0, 0): an outline layer and then a fill layer give a label with a dark edge. nullptr for an
// empty box.
PicturePtr makeTextPicture(TextRenderer& renderer, const std::string& utf8, const TextStyle& sizeStyle,
                           const TextStyle* const* layers, int layerCount);

} // namespace tl
