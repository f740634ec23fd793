// The movie reader fed arbitrary bytes as a file: it must open or refuse, and every frame asked of
// what it opened is a picture of the natural size or nothing.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/foundation/Log.h"
#include "platform/movie/MovieFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const tl::LogSink quiet = tl::setLogSink([](const std::string&) {});
    (void)quiet;
    char path[] = "/tmp/fuzz_movie-XXXXXX";
    int fd = mkstemp(path);
    if (fd < 0) return 0;
    bool written = size == 0 || write(fd, data, size) == ssize_t(size);
    close(fd);
    if (written) {
        if (auto movie = tl::MovieFile::open(path)) {
            const tl::TimePair d = movie->duration();
            for (int64_t v : {int64_t(0), d.timeValue / 2, d.timeValue - 1, int64_t(0)}) {
                auto pic = movie->frameAtTime(tl::makeTime(v, d.timeScale > 0 ? d.timeScale : 25));
                if (pic && (pic->width() != movie->naturalWidth() || pic->height() != movie->naturalHeight()))
                    std::abort();
            }
        }
    }
    unlink(path);
    return 0;
}
