#pragma once
// Text that every reader hands out and every writer accepts: valid UTF-8 without U+0000.
//
// Bytes that are not valid in their declared encoding are taken this way:
// - a byte that does not start a well-formed UTF-8 sequence (a stray continuation byte, a cut or
//   overlong sequence, anything past U+10FFFF) is the Latin-1 character of its value, so the ASCII
//   string "\xaftiles/0.jpg" of a binary property list reads as "¯tiles/0.jpg";
// - a UTF-16 surrogate without its partner (also when spelled in UTF-8, as converters write one)
//   and U+0000 become U+FFFD, the replacement character.
// Text that already follows the rule comes back unchanged, so the rule can be applied on both sides.
#include <string>
#include <string_view>

namespace tl {

std::string validUnicodeText(std::string_view bytes);
bool isValidUnicodeText(std::string_view bytes);

} // namespace tl
