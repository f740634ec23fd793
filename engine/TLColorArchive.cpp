/*
 * Turns a colour into keyed-archive bytes and back. Writing wraps the colour in a small archivable
 * object whose components go out as text. Reading first registers a factory for the class name,
 * then lets the unarchiver call it, and the parsed colour is lifted out of the resulting object. A
 * fault at any stage of reading ends as nullopt.
 */
#include "engine/TLColorArchive.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/foundation/KeyedArchive.h"

namespace tl {

namespace {

constexpr const char* kColorClass = "NSColor";
constexpr int32_t kDeviceRGBSpace = 2;
constexpr size_t kMaxColorText = 256;

class ArchivedColor : public Archivable {
public:
    explicit ArchivedColor(TLColor c) : color(c) {}
    std::string archiveClassName() const override { return kColorClass; }
    void encodeWithCoder(KeyedArchiver& coder) const override {
        char text[128];
        // %g keeps six significant digits, so a float 0.2 goes out as "0.2". Four such numbers and
        // their spaces stay far below 128 characters.
        std::snprintf(text, sizeof text, "%g %g %g %g", double(color.red), double(color.green), double(color.blue),
                      double(color.alpha));
        coder.encodeInt32(kDeviceRGBSpace, "NSColorSpace");
        coder.encodeData(Bytes(text, text + std::char_traits<char>::length(text)), "NSRGB");
    }
    TLColor color;
};

// Components 0 ... 1 from the archive's text "r g b [a]"; nullopt for anything else.
std::optional<TLColor> parseComponents(const Bytes& bytes) {
    // The size limit bounds the copy and the parsing when the archive holds something else under
    // this key.
    if (bytes.empty() || bytes.size() > kMaxColorText) return std::nullopt;
    std::string text(bytes.begin(), bytes.end());
    if (text.find('\0') != std::string::npos) text.resize(text.find('\0'));
    float v[4] = {0, 0, 0, 1};
    const char* p = text.c_str();
    int n = 0;
    for (; n < 4; ++n) {
        char* end = nullptr;
        const float f = std::strtof(p, &end);
        // No number at this place ends the loop. "0.5 0.25 1" stops with n = 3 and keeps alpha at
        // 1, while "0.5 0.25" stops with n = 2 and is refused below.
        if (end == p) break;
        if (!std::isfinite(f)) return std::nullopt;
        // Finite values outside the range are pulled in, so "1.5" reads as 1.
        v[n] = std::clamp(f, 0.0f, 1.0f);
        p = end;
    }
    if (n < 3) return std::nullopt;
    return TLColor{v[0], v[1], v[2], v[3]};
}

void registerColorClass() {
    // The static's initialiser runs once even when several threads read their first colour
    // together.
    static const bool once = [] {
        registerArchiveClass(kColorClass, [](KeyedUnarchiver& coder) -> ArchivablePtr {
            auto data = coder.decodeData("NSRGB");
            if (!data) return nullptr;
            auto color = parseComponents(*data);
            if (!color) return nullptr;
            return std::make_shared<ArchivedColor>(*color);
        });
        return true;
    }();
    (void)once;
}

} // namespace

Bytes archivedColorData(const TLColor& color) {
    return KeyedArchiver::archivedDataWithRootObject(ArchivedColor(color));
}

std::optional<TLColor> colorFromArchivedData(const Bytes& data) {
    registerColorClass();
    // An archive whose root is of another class fails the cast and reads like a damaged one.
    auto object = std::dynamic_pointer_cast<ArchivedColor>(KeyedUnarchiver::unarchiveObjectWithData(data));
    if (!object) return std::nullopt;
    return object->color;
}

} // namespace tl
