#pragma once
// The argument vectors the clip tools hand to the ffmpeg program. Each item is one argument: no
// shell ever reads them, so no name needs quoting. Paths are made absolute, so that no name can be
// read as an option or a protocol.
#include <string>
#include <vector>

namespace tl {

using ArgumentVector = std::vector<std::string>;

// ffmpeg reads "%" in an image-sequence output name as a number pattern; "%%" is a literal "%".
std::string escapeFramePattern(const std::string& path);

// Clipmill's output pattern for a package folder and seed name: "<folder>/<seed>-%6d.jpg", where
// everything but the number field is taken literally.
std::string clipmillOutputPattern(const std::string& packageFolder, const std::string& seedName);

// The probe: "-i" and the movie.
ArgumentVector probeArguments(const std::string& moviePath);
// The decode into JPEG frames at 25 per second. "transpose=1:portrait" turns a landscape picture a
// quarter clockwise and passes a portrait one through, so a movie that ffmpeg has already turned
// upright on decode is never turned twice.
ArgumentVector decodeArguments(const std::string& moviePath, const std::string& outputPattern, bool portrait);
// Reelstitch's H.264 encoding of the Photo-JPEG movie into outputPath, written as a MOV whatever
// the name ends with (it is a temporary sibling of the user's file).
ArgumentVector h264Arguments(const std::string& photoJpegPath, const std::string& outputPath);

} // namespace tl
