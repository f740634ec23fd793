#pragma once
// printf-style string building and path pieces, for the texts the program shows and logs.
#include <string>

namespace tl {

std::string stringWithFormat(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The last component of a slash-separated path, trailing slashes ignored ("/a/b/" gives "b",
// "/" gives "/", "" gives "").
std::string lastPathComponent(const std::string& path);

} // namespace tl
