#pragma once
// A scratch file opened for reading and writing, with a stream on it, for the writer tests.
#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "engine/writers/QDStream.h"
#include "support/TestSupport.h"

namespace tltest {

struct ScratchStream {
    TempDir dir;
    std::string path = dir.file("stream.bin");
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
    tl::QDStream stream{fd};
    ~ScratchStream() {
        if (fd >= 0) ::close(fd);
    }
    std::vector<uint8_t> bytes() {
        stream.flush();
        return readFile(path);
    }
};

inline uint32_t le32(const std::vector<uint8_t>& b, size_t at) {
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}
inline uint16_t le16(const std::vector<uint8_t>& b, size_t at) { return uint16_t(b[at] | b[at + 1] << 8); }

} // namespace tltest
