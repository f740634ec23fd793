/*
 * Opens movies and takes single frames from them, reporting the natural size on the way. The
 * function that starts from a path chains the other two, opening the movie and then asking it for
 * the frame.
 */
#include "engine/clips/TLMovieFunctions.h"

namespace tl {

MovieFilePtr openVideoAndGetProperties(const std::string& path, TimePair* duration, int* width, int* height) {
    auto movie = MovieFile::open(path);
    if (!movie) return nullptr;
    if (width) *width = movie->naturalWidth();
    if (height) *height = movie->naturalHeight();
    if (duration) *duration = movie->duration();
    return movie;
}

PicturePtr frameFromQTMovieAtTime(MovieFile* movie, int* width, int* height, const TimePair& time) {
    if (!movie) return nullptr;
    if (width) *width = movie->naturalWidth();
    if (height) *height = movie->naturalHeight();
    return movie->frameAtTime(time);
}

PicturePtr frameFromVideoFileAtTime(const std::string& path, int* width, int* height, const TimePair& time) {
    auto movie = openVideoAndGetProperties(path, nullptr, width, height);
    if (!movie) return nullptr;
    // The movie is borrowed for this call; the local pointer lets go of it after the frame is
    // taken.
    return frameFromQTMovieAtTime(movie.get(), width, height, time);
}

} // namespace tl
