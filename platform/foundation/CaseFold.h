#pragma once
// The one case-insensitive comparison of names and paths in the suite. Letters of every script
// fold by Unicode's simple case mapping (so "Ä" matches "ä" and "Σ" matches "ς"), bytes that are
// not valid UTF-8 compare as themselves, and the order of folded texts is code-point order.
#include <string>
#include <string_view>

namespace tl {

// The folded form of a UTF-8 text; two texts are equal ignoring case when their folded forms are.
std::string foldedCase(std::string_view text);

// Negative, 0 or positive, as the folded texts order.
int compareCaseInsensitive(std::string_view a, std::string_view b);

inline bool equalsCaseInsensitive(std::string_view a, std::string_view b) { return compareCaseInsensitive(a, b) == 0; }

// The extension of a path's last component (after its last '.'), folded; "" when it has none.
std::string foldedExtension(std::string_view path);

} // namespace tl
