/*
 * Checks and repairs text with one classifier, which judges the unit at a position and reports how
 * many bytes to step over. Both loops advance by that length, so they agree on what is valid. Text
 * that passes the check is copied whole; the rest is rebuilt unit by unit.
 */
#include "platform/foundation/UnicodeText.h"

#include <cstdint>

namespace tl {
namespace {

constexpr char kReplacement[] = "\xEF\xBF\xBD";

enum class Unit { Valid, Surrogate, Invalid };

// Length of the well-formed UTF-8 sequence at p (1..4), or what is wrong with it.
Unit classify(const unsigned char* p, size_t left, size_t& length) {
    const unsigned c = p[0];
    // Set before the returns below, so a rejected byte advances the callers by one.
    length = 1;
    if (c < 0x80) return c == 0 ? Unit::Surrogate : Unit::Valid;  // NUL is replaced like a surrogate
    size_t n;
    uint32_t cp;
    // C0 and C1 could only begin overlong forms, so they are left out; longer overlong forms are
    // caught after decoding.
    if (c >= 0xC2 && c <= 0xDF) n = 2, cp = c & 0x1F;
    else if (c >= 0xE0 && c <= 0xEF) n = 3, cp = c & 0x0F;
    else if (c >= 0xF0 && c <= 0xF4) n = 4, cp = c & 0x07;
    else return Unit::Invalid;
    if (left < n) return Unit::Invalid;
    for (size_t i = 1; i < n; ++i) {
        if ((p[i] & 0xC0) != 0x80) return Unit::Invalid;
        cp = (cp << 6) | (p[i] & 0x3F);
    }
    if ((n == 3 && cp < 0x800) || (n == 4 && (cp < 0x10000 || cp > 0x10FFFF))) return Unit::Invalid;
    length = n;
    return (cp >= 0xD800 && cp <= 0xDFFF) ? Unit::Surrogate : Unit::Valid;
}

} // namespace

bool isValidUnicodeText(std::string_view bytes) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    for (size_t i = 0, length = 0; i < bytes.size(); i += length) {
        if (classify(p + i, bytes.size() - i, length) != Unit::Valid) return false;
    }
    return true;
}

std::string validUnicodeText(std::string_view bytes) {
    if (isValidUnicodeText(bytes)) return std::string(bytes);
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    std::string out;
    out.reserve(bytes.size() + bytes.size() / 2);
    for (size_t i = 0, length = 0; i < bytes.size(); i += length) {
        switch (classify(p + i, bytes.size() - i, length)) {
        case Unit::Valid: out.append(bytes.data() + i, length); break;
        case Unit::Surrogate: out += kReplacement; break;
        case Unit::Invalid:  // Latin-1: U+0080..U+00FF in two bytes
            // 0xAF becomes C2 AF: the top two bits go into the lead byte, the low six into the
            // continuation.
            out += char(0xC0 | (p[i] >> 6));
            out += char(0x80 | (p[i] & 0x3F));
            break;
        }
    }
    return out;
}

} // namespace tl
