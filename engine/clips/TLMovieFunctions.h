#pragma once
// Movie access for the engine: open a movie with its duration and natural size, and take its
// frame at a time pair as an ARGB picture of the natural size.
#include <string>

#include "platform/foundation/TimePair.h"
#include "platform/graphics/Picture.h"
#include "platform/movie/MovieFile.h"

namespace tl {

// The opened movie, or nullptr (outputs untouched). duration is a zero pair when the file has none.
MovieFilePtr openVideoAndGetProperties(const std::string& path, TimePair* duration, int* width, int* height);
// nullptr for a null movie (outputs untouched); otherwise width and height get the natural size first.
PicturePtr frameFromQTMovieAtTime(MovieFile* movie, int* width, int* height, const TimePair& time);
// Opens the movie for this one call; nullptr when it does not open.
PicturePtr frameFromVideoFileAtTime(const std::string& path, int* width, int* height, const TimePair& time);

} // namespace tl
