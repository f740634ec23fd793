#include "cliptools/shared/FFmpegArguments.h"

#include <filesystem>

namespace tl {
namespace {

std::string absolute(const std::string& path) {
    std::error_code ec;
    auto p = std::filesystem::absolute(path, ec);
    return ec ? path : p.lexically_normal().string();
}

} // namespace

std::string escapeFramePattern(const std::string& path) {
    std::string out;
    out.reserve(path.size() + 4);
    for (char c : path) {
        out += c;
        if (c == '%') out += '%';
    }
    return out;
}

std::string clipmillOutputPattern(const std::string& packageFolder, const std::string& seedName) {
    return escapeFramePattern((std::filesystem::path(absolute(packageFolder)) / seedName).string()) + "-%6d.jpg";
}

// ffmpeg never waits for an answer on its standard input ("-nostdin"): a question about an
// existing file would hang the job.
// The probe leaves out ffmpeg's banner, so that its lines describe the movie.
ArgumentVector probeArguments(const std::string& moviePath) {
    return {"-nostdin", "-hide_banner", "-i", absolute(moviePath)};
}

ArgumentVector decodeArguments(const std::string& moviePath, const std::string& outputPattern, bool portrait) {
    ArgumentVector a{"-nostdin", "-i", absolute(moviePath), "-r", "25"};
    if (portrait) a.insert(a.end(), {"-vf", "transpose=1:portrait"});
    a.insert(a.end(), {"-f", "image2", "-q:v", "3", outputPattern});
    return a;
}

ArgumentVector h264Arguments(const std::string& photoJpegPath, const std::string& outputPath) {
    return {"-nostdin", "-i", absolute(photoJpegPath), "-vf", "scale=trunc(iw/2)*2:trunc(ih/2)*2",
            "-c:v", "libx264", "-f", "mov", "-y", absolute(outputPath)};
}

} // namespace tl
