// Reelstitch's Photo-JPEG stage: 500 JPEG pictures of 1920 × 1080, made here, decoded in parallel
// and written in order into one movie. Prints frames per second.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "cliptools/reelstitch/ReelstitchAssembly.h"
#include "platform/imageio/ImageIO.h"

// Encodes ten pictures once, spreads them round-robin over count files in a directory named after
// the process id, then hands all the paths to one call that writes the movie. Only that call is
// timed; drawing, encoding and writing the files come before the clock starts. The directory is
// removed whether or not the movie succeeded, and the exit code tells which.
int main(int argc, char** argv) {
    namespace fs = std::filesystem;
    const int count = argc > 1 ? std::max(1, std::atoi(argv[1])) : 500;
    const int w = 1920, h = 1080;
    fs::path dir = fs::temp_directory_path() / ("reelstitch-bench-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    // Ten different pictures (gradients moving with the index), each written count / 10 times.
    std::vector<tl::Bytes> jpegs(10);
    for (int k = 0; k < 10; ++k) {
        tl::Picture p(w, h);
        for (int y = 0; y < h; ++y) {
            uint8_t* row = p.row(y);
            for (int x = 0; x < w; ++x) {
                row[x * 4 + 0] = 255;
                row[x * 4 + 1] = uint8_t(x / 8 + k * 20);
                row[x * 4 + 2] = uint8_t(y / 5 + x / 31);
                // The cast wraps modulo 256: x ^ y reaches 2047 (x = 1023, y = 1024), which the
                // wrap turns into fine texture.
                row[x * 4 + 3] = uint8_t((x ^ y) + k * 7);
            }
        }
        tl::encodeJPEG(p, 0.85, jpegs[size_t(k)]);
    }
    std::vector<std::string> paths;
    for (int i = 0; i < count; ++i) {
        std::string path = (dir / ("pic" + std::to_string(i) + ".jpg")).string();
        // The unnamed stream is destroyed at the end of this statement, which closes the file
        // before anything reads it.
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(jpegs[size_t(i % 10)].data()), std::streamsize(jpegs[size_t(i % 10)].size()));
        paths.push_back(path);
    }
    std::atomic<bool> stop{false};
    std::string movie = (dir / "bench.Photo-JPEG.mov").string();
    auto t0 = std::chrono::steady_clock::now();
    tl::PhotoJpegResult r = tl::writePhotoJpegMovie(paths, movie, movie + ".temp", stop);
    double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    // file_size throws for a missing file, so it is asked only when r.ok is set.
    std::printf("reelstitch Photo-JPEG stage: %lld frames of %dx%d in %.2f s = %.1f frames/s (%s, %.1f MB)\n",
                static_cast<long long>(r.frames), w, h, s, double(r.frames) / s, r.ok ? "ok" : r.failure.c_str(),
                r.ok ? double(fs::file_size(movie)) / 1e6 : 0.0);
    fs::remove_all(dir);
    return r.ok ? 0 : 1;
}
