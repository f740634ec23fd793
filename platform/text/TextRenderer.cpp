/*
 * Measures and draws one line of text with FreeType, using font files that fontconfig picks. Both
 * operations lock the renderer, fetch a cached face, set its size and walk the decoded code
 * points, adding up advances in 1/64 pixel. Drawing also strokes glyphs if asked and blends their
 * coverage into the picture. makeTextPicture() combines the two: it measures once, then draws each
 * layer into a picture of that size.
 */
#include "platform/text/TextRenderer.h"

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_GLYPH_H
#include FT_STROKER_H

#include <algorithm>
#include <cmath>
#include <map>
#include <mutex>
#include <vector>

#include "platform/foundation/Log.h"

namespace tl {

namespace {

// Code points of UTF-8 text; a malformed byte becomes U+FFFD and decoding goes on.
std::vector<char32_t> decodeUTF8(const std::string& s) {
    std::vector<char32_t> out;
    size_t i = 0;
    while (i < s.size()) {
        const unsigned char c = (unsigned char)s[i];
        // The leading bits give the number of continuation bytes, or -1 for a byte that cannot
        // start a character. 0xC3 0xA9 has one: 3 shifted left by 6, plus 0x29, gives U+00E9.
        int extra = c < 0x80 ? 0 : (c >> 5) == 6 ? 1 : (c >> 4) == 14 ? 2 : (c >> 3) == 30 ? 3 : -1;
        char32_t cp = extra == 0 ? c : extra == 1 ? (c & 0x1f) : extra == 2 ? (c & 0x0f) : (c & 0x07);
        // A sequence cut off by the end of the string fails here, before the loop could read past
        // it.
        bool ok = extra >= 0 && i + size_t(extra) < s.size() + (extra == 0 ? 1 : 0);
        for (int k = 1; ok && k <= extra; ++k) {
            const unsigned char d = (unsigned char)s[i + size_t(k)];
            if ((d & 0xc0) != 0x80) ok = false;
            cp = (cp << 6) | (d & 0x3f);
        }
        if (!ok || cp > 0x10ffff) {
            out.push_back(0xfffd);
            // Only one byte is skipped, so a good character after a broken lead byte survives:
            // 0xC3 followed by "A" gives U+FFFD and then "A".
            ++i;
            continue;
        }
        out.push_back(cp);
        i += size_t(extra) + 1;
    }
    return out;
}

// Source-over of one colour at coverage onto a non-premultiplied ARGB pixel.
void blendPixel(uint8_t* px, const TextColor& c, double coverage) {
    const double sa = std::clamp(c.alpha, 0.0, 1.0) * coverage;
    if (sa <= 0) return;
    const double da = px[0] / 255.0;
    // The result's alpha is above zero because sa is, so the division below is sound. White at
    // half coverage over opaque black gives 128; over a fully transparent pixel it stays 255 with
    // alpha 128, so edges do not darken.
    const double oa = sa + da * (1 - sa);
    const double src[3] = {c.red, c.green, c.blue};
    for (int k = 0; k < 3; ++k) {
        const double s = std::clamp(src[k], 0.0, 1.0) * 255.0;
        const double v = (s * sa + px[k + 1] * da * (1 - sa)) / oa;
        px[k + 1] = uint8_t(std::clamp(std::lround(v), 0L, 255L));
    }
    px[0] = uint8_t(std::clamp(std::lround(oa * 255.0), 0L, 255L));
}

} // namespace

struct FreeTypeTextRenderer::Impl {
    std::mutex mutex;  // FreeType objects are not safe to share between threads
    FT_Library library = nullptr;
    std::map<std::string, FT_Face> faces;  // by family; nullptr when none could be opened

    // Must be called with the mutex held. The returned face belongs to the cache and must not be
    // freed by the caller.
    FT_Face face(const std::string& family) {
        if (!library && FT_Init_FreeType(&library) != 0) {
            logLine("FreeTypeTextRenderer: FreeType could not start");
            library = nullptr;
            return nullptr;
        }
        auto it = faces.find(family);
        if (it != faces.end()) return it->second;
        FT_Face f = nullptr;
        const std::string file = fontFileForFamily(family);
        if (file.empty() || FT_New_Face(library, file.c_str(), 0, &f) != 0) {
            logLine("FreeTypeTextRenderer: no font for \"%s\"", family.empty() ? "sans-serif" : family.c_str());
            f = nullptr;
        }
        // Failures are cached too, so a missing font is looked up and logged once per family.
        faces[family] = f;
        return f;
    }

    // A cached face keeps the size of its last use, so this has to follow each face() call. The
    // condition is written as a negation so that NaN is refused as well.
    bool setSize(FT_Face f, double size) {
        if (!(size > 0 && size < 4096)) return false;
        // FreeType takes sizes in 1/64 point, and at 72 dpi a point is a pixel: size 12 becomes
        // 768.
        return FT_Set_Char_Size(f, 0, FT_F26Dot6(std::lround(size * 64)), 72, 72) == 0;
    }

    ~Impl() {
        // Faces belong to the library and have to be released before it.
        for (auto& [name, f] : faces)
            if (f) FT_Done_Face(f);
        if (library) FT_Done_FreeType(library);
    }
};

FreeTypeTextRenderer::FreeTypeTextRenderer() : impl_(std::make_unique<Impl>()) {}
FreeTypeTextRenderer::~FreeTypeTextRenderer() = default;

std::string FreeTypeTextRenderer::fontFileForFamily(const std::string& family) {
    // A configuration of our own, released at exit: the library's default one is never freed.
    struct ConfigDeleter {
        void operator()(FcConfig* c) const { FcConfigDestroy(c); }
    };
    static std::mutex fcMutex;
    static std::unique_ptr<FcConfig, ConfigDeleter> config;
    // This lock is separate from the renderer's, so face() can call in while holding that one.
    std::lock_guard<std::mutex> lock(fcMutex);
    if (!config) config.reset(FcInitLoadConfigAndFonts());
    if (!config) return {};
    FcPattern* pattern = FcNameParse(reinterpret_cast<const FcChar8*>(family.empty() ? "sans-serif" : family.c_str()));
    if (!pattern) return {};
    // Both substitutions must come before matching: they add the configured aliases and default
    // values the matcher relies on. The match is the nearest font, so an unknown family can still
    // yield a file.
    FcConfigSubstitute(config.get(), pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result = FcResultNoMatch;
    FcPattern* match = FcFontMatch(config.get(), pattern, &result);
    std::string file;
    FcChar8* path = nullptr;
    if (match && FcPatternGetString(match, FC_FILE, 0, &path) == FcResultMatch && path)
        file = reinterpret_cast<const char*>(path);
    if (match) FcPatternDestroy(match);
    FcPatternDestroy(pattern);
    return file;
}

TextExtent FreeTypeTextRenderer::measure(const std::string& utf8, const TextStyle& style) {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    FT_Face f = impl_->face(style.fontFamily);
    if (!f || !impl_->setSize(f, style.fontSize)) return {};
    FT_Pos advance = 0;
    for (char32_t cp : decodeUTF8(utf8)) {
        if (FT_Load_Char(f, cp, FT_LOAD_DEFAULT) != 0) continue;
        advance += f->glyph->advance.x;
    }
    TextExtent e;
    // Rounds up to whole pixels: 640 units give 10, 641 give 11. Strokes are not counted, so they
    // can reach beyond this box.
    e.width = int((advance + 63) / 64);
    e.height = utf8.empty() ? 0 : int((f->size->metrics.height + 63) / 64);
    // Text without any advance gets a fully empty box, which makeTextPicture() turns into nullptr.
    if (e.width == 0) e.height = 0;
    return e;
}

bool FreeTypeTextRenderer::draw(Picture& picture, const std::string& utf8, const TextStyle& style, int x, int y) {
    // The mutex is not recursive, so measure() must not be called from here.
    std::lock_guard<std::mutex> lock(impl_->mutex);
    FT_Face f = impl_->face(style.fontFamily);
    if (!f || !impl_->setSize(f, style.fontSize)) return false;
    FT_Stroker stroker = nullptr;
    // A width of -5 at font size 40 is a 2-pixel stroke. The stroker wants the radius in 1/64
    // pixel, so 2 * 32 = 64, which is one pixel.
    const double strokePixels = std::fabs(style.strokeWidth) / 100.0 * style.fontSize;
    if (strokePixels > 0 && std::isfinite(strokePixels) && FT_Stroker_New(impl_->library, &stroker) == 0) {
        // The stroke is centred on the outline: half of it lies outside the glyph.
        FT_Stroker_Set(stroker, FT_Fixed(std::lround(strokePixels * 32)), FT_STROKER_LINECAP_ROUND,
                       FT_STROKER_LINEJOIN_ROUND, 0);
    }
    // One colour serves the whole glyph. With a negative width the fill takes the stroke colour
    // too, so a fill in another colour needs a second draw on top. If no stroker could be made,
    // the text is plainly filled in the foreground.
    const TextColor colour = style.strokeColor && stroker ? *style.strokeColor : style.foreground;
    const FT_Pos baseline = FT_Pos(y) * 64 + f->size->metrics.ascender;
    FT_Pos pen = FT_Pos(x) * 64;
    for (char32_t cp : decodeUTF8(utf8)) {
        if (FT_Load_Char(f, cp, FT_LOAD_NO_BITMAP) != 0) continue;
        // Taken before stroking, so an outlined layer keeps the same spacing as a plain one and
        // the two line up.
        const FT_Pos advance = f->glyph->advance.x;
        FT_Glyph glyph = nullptr;
        // Takes a copy out of the face's glyph slot, which the next FT_Load_Char() overwrites. The
        // copy must be released with FT_Done_Glyph().
        if (FT_Get_Glyph(f->glyph, &glyph) != 0) {
            pen += advance;
            continue;
        }
        if (stroker && glyph->format == FT_GLYPH_FORMAT_OUTLINE) {
            if (style.strokeWidth < 0)
                FT_Glyph_StrokeBorder(&glyph, stroker, 0, 1);  // the outer border: glyph and stroke as one
            else
                FT_Glyph_Stroke(&glyph, stroker, 1);
        }
        // The pen is split into whole pixels and a fraction: at 650 the glyph is rendered 10/64 to
        // the right and placed from pixel 10. The split also holds left of the picture, where -10
        // becomes pixel -1 plus 54/64.
        FT_Vector origin{pen & 63, 0};
        if (FT_Glyph_To_Bitmap(&glyph, FT_RENDER_MODE_NORMAL, &origin, 1) == 0) {
            auto* bg = reinterpret_cast<FT_BitmapGlyph>(glyph);
            const FT_Bitmap& bm = bg->bitmap;
            const long left = long(pen >> 6) + bg->left;
            // The baseline is rounded to a whole pixel, so all glyphs share one row; bg->top
            // counts upwards from it and is therefore subtracted.
            const long top = long((baseline + 32) >> 6) - bg->top;
            for (unsigned r = 0; r < bm.rows; ++r) {
                const long py = top + long(r);
                if (py < 0 || py >= picture.height()) continue;
                // Rows are stepped by pitch, which can be larger than the width.
                const uint8_t* src = bm.buffer + long(r) * bm.pitch;
                uint8_t* row = picture.row(int(py));
                for (unsigned c = 0; c < bm.width; ++c) {
                    const long px = left + long(c);
                    if (px < 0 || px >= picture.width() || src[c] == 0) continue;
                    blendPixel(row + px * 4, colour, src[c] / 255.0);
                }
            }
        }
        // Frees whichever form the glyph is in now: the bitmap that replaced it, or the outline if
        // rendering failed.
        FT_Done_Glyph(glyph);
        pen += advance;
    }
    if (stroker) FT_Stroker_Done(stroker);
    return true;
}

TextRenderer& defaultTextRenderer() {
    // Built on first use, and C++ makes that initialisation safe when several threads arrive
    // together.
    static FreeTypeTextRenderer renderer;
    return renderer;
}

// The picture's size comes from sizeStyle alone, so a layer with a larger font or a wide stroke is
// clipped at the edges. The layers array must hold layerCount valid pointers, in order from bottom
// to top.
PicturePtr makeTextPicture(TextRenderer& renderer, const std::string& utf8, const TextStyle& sizeStyle,
                           const TextStyle* const* layers, int layerCount) {
    const TextExtent e = renderer.measure(utf8, sizeStyle);
    if (e.width <= 0 || e.height <= 0) return nullptr;
    auto picture = Picture::make(e.width, e.height);  // transparent
    if (!picture) return nullptr;
    picture->setAlpha(true);
    for (int i = 0; i < layerCount; ++i) renderer.draw(*picture, utf8, *layers[i], 0, 0);
    return picture;
}

} // namespace tl
