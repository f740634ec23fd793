#include "platform/foundation/CaseFold.h"

#include <locale.h>
#include <wctype.h>

#include <cstdint>

namespace tl {
namespace {

// glibc's C.UTF-8 locale carries the full Unicode case tables; it is opened once, read-only, and
// never installed as the process locale.
locale_t unicodeLocale() {
    static const locale_t loc = newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t(0));
    return loc;
}

// Decodes one UTF-8 sequence at s[i]; answers the code point and its length, or -1 for a byte
// that does not start a valid, shortest-form sequence.
int32_t decode(std::string_view s, size_t i, size_t& len) {
    const auto b0 = uint8_t(s[i]);
    len = 1;
    if (b0 < 0x80) return b0;
    size_t n;
    int32_t cp;
    if ((b0 & 0xE0) == 0xC0) n = 2, cp = b0 & 0x1F;
    else if ((b0 & 0xF0) == 0xE0) n = 3, cp = b0 & 0x0F;
    else if ((b0 & 0xF8) == 0xF0) n = 4, cp = b0 & 0x07;
    else return -1;
    if (i + n > s.size()) return -1;
    for (size_t k = 1; k < n; ++k) {
        const auto b = uint8_t(s[i + k]);
        if ((b & 0xC0) != 0x80) return -1;
        cp = (cp << 6) | (b & 0x3F);
    }
    static constexpr int32_t kMin[5] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < kMin[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return -1;
    len = n;
    return cp;
}

void encode(int32_t cp, std::string& out) {
    if (cp < 0x80) {
        out.push_back(char(cp));
    } else if (cp < 0x800) {
        out.push_back(char(0xC0 | (cp >> 6)));
        out.push_back(char(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(char(0xE0 | (cp >> 12)));
        out.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(char(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(char(0xF0 | (cp >> 18)));
        out.push_back(char(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(char(0x80 | (cp & 0x3F)));
    }
}

// Simple case folding: lower case of the upper case, which also joins variants such as the final
// sigma and the long s with their plain letters.
int32_t foldCodePoint(int32_t cp) {
    if (cp < 0x80) return (cp >= 'A' && cp <= 'Z') ? cp + 32 : cp;
    locale_t loc = unicodeLocale();
    if (loc == locale_t(0)) return cp;
    return int32_t(towlower_l(towupper_l(wint_t(cp), loc), loc));
}

bool isAscii(std::string_view s) {
    for (char c : s)
        if (uint8_t(c) >= 0x80) return false;
    return true;
}

} // namespace

std::string foldedCase(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    if (isAscii(text)) {
        for (char c : text) out.push_back((c >= 'A' && c <= 'Z') ? char(c + 32) : c);
        return out;
    }
    for (size_t i = 0; i < text.size();) {
        size_t len;
        const int32_t cp = decode(text, i, len);
        if (cp < 0) out.push_back(text[i]);
        else encode(foldCodePoint(cp), out);
        i += len;
    }
    return out;
}

int compareCaseInsensitive(std::string_view a, std::string_view b) {
    if (isAscii(a) && isAscii(b)) {
        const size_t n = a.size() < b.size() ? a.size() : b.size();
        for (size_t i = 0; i < n; ++i) {
            char x = a[i], y = b[i];
            if (x >= 'A' && x <= 'Z') x = char(x + 32);
            if (y >= 'A' && y <= 'Z') y = char(y + 32);
            if (x != y) return uint8_t(x) < uint8_t(y) ? -1 : 1;
        }
        return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
    }
    const int c = foldedCase(a).compare(foldedCase(b));
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

std::string foldedExtension(std::string_view path) {
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    const size_t slash = path.find_last_of('/');
    const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    const size_t dot = name.find_last_of('.');
    if (dot == std::string_view::npos || dot == 0) return {};
    return foldedCase(name.substr(dot + 1));
}

} // namespace tl
