// The JPEG encode in strips: against a plain one-pass libjpeg encode of the same picture, on one
// thread and on many, and what a failed read or a stop leaves behind.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <jpeglib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <csetjmp>
#include <cstring>
#include <filesystem>
#include <memory>
#include <vector>

#include "engine/TLFunctions.h"
#include "engine/writers/QDStreamJPEG.h"
#include "engine/writers/QDStreamTIFF.h"
#include "platform/foundation/AtomicFileWriter.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Parallel.h"
#include "platform/graphics/BitmapRep.h"
#include "platform/imageio/ImageIO.h"
#include "platform/imageio/JpegSupport.h"
#include "engine/writers/StreamTestSupport.h"

using namespace tl;
using namespace tltest;
namespace fs = std::filesystem;

namespace {

// Busy, different everywhere, with edges that the chroma subsampling and the DCT must carry: any row
// or column out of place changes the decoded pixels.
void pixelAt(int64_t x, int64_t y, uint8_t* rgb) {
    const uint32_t h = uint32_t(x) * 2654435761u ^ uint32_t(y) * 40503u;
    rgb[0] = uint8_t(x * 7 + y * 3);
    rgb[1] = uint8_t((x / 5 + y / 3) * 37 + (h >> 29));
    rgb[2] = uint8_t(((x ^ y) & 64) ? 230 : 20);
}

void fillRows(int64_t W, int64_t y, int64_t n, uint8_t* rgb) {
    for (int64_t r = 0; r < n; ++r)
        for (int64_t x = 0; x < W; ++x) pixelAt(x, y + r, rgb + 3 * (r * W + x));
}

struct Trap {
    jpeg_error_mgr mgr;
    std::jmp_buf jump;
    int warnings = 0;
};
[[noreturn]] void trapExit(j_common_ptr c) { std::longjmp(reinterpret_cast<Trap*>(c->err)->jump, 1); }
void trapMessage(j_common_ptr c, int level) {
    if (level < 0) ++reinterpret_cast<Trap*>(c->err)->warnings;
}

// libjpeg-turbo's own one-pass encode, with the writer's settings and a restart interval of
// restartMCUs (0: none).
std::vector<uint8_t> plainEncode(int64_t W, int64_t H, int quality, unsigned restartMCUs) {
    std::vector<uint8_t> out;
    auto c = std::make_unique<jpeg_compress_struct>();
    Trap trap;
    c->err = jpeg_std_error(&trap.mgr);
    trap.mgr.error_exit = trapExit;
    std::vector<uint8_t> row(size_t(W) * 3);
    if (setjmp(trap.jump)) {
        jpeg_destroy_compress(c.get());
        ADD_FAILURE() << "the plain encode failed";
        return {};
    }
    jpeg_create_compress(c.get());
    setJpegVectorDestination(*c, out);
    c->image_width = JDIMENSION(W);
    c->image_height = JDIMENSION(H);
    c->input_components = 3;
    c->in_color_space = JCS_RGB;
    jpeg_set_defaults(c.get());
    jpeg_set_quality(c.get(), quality, TRUE);
    c->density_unit = 1;
    c->X_density = c->Y_density = 72;
    c->restart_interval = restartMCUs;
    jpeg_start_compress(c.get(), TRUE);
    for (int64_t y = 0; y < H; ++y) {
        fillRows(W, y, 1, row.data());
        JSAMPROW p = row.data();
        jpeg_write_scanlines(c.get(), &p, 1);
    }
    jpeg_finish_compress(c.get());
    jpeg_destroy_compress(c.get());
    return out;
}

struct Decoded {
    int64_t width = 0, height = 0;
    int warnings = 0;
    bool failed = true;
    std::vector<uint8_t> rgb;
};

// libjpeg-turbo's decode, counting its warnings (corrupt data, restart markers out of place).
Decoded libjpegDecode(const std::vector<uint8_t>& bytes) {
    Decoded d;
    auto c = std::make_unique<jpeg_decompress_struct>();
    Trap trap;
    c->err = jpeg_std_error(&trap.mgr);
    trap.mgr.error_exit = trapExit;
    trap.mgr.emit_message = trapMessage;
    if (setjmp(trap.jump)) {
        jpeg_destroy_decompress(c.get());
        return d;
    }
    jpeg_create_decompress(c.get());
    jpeg_mem_src(c.get(), bytes.data(), (unsigned long)bytes.size());
    jpeg_read_header(c.get(), TRUE);
    c->out_color_space = JCS_RGB;
    jpeg_start_decompress(c.get());
    d.width = c->output_width;
    d.height = c->output_height;
    d.rgb.resize(size_t(d.width * d.height * 3));
    while (c->output_scanline < c->output_height) {
        JSAMPROW p = d.rgb.data() + size_t(c->output_scanline) * size_t(d.width) * 3;
        jpeg_read_scanlines(c.get(), &p, 1);
    }
    jpeg_finish_decompress(c.get());
    jpeg_destroy_decompress(c.get());
    d.warnings = trap.warnings;
    d.failed = false;
    return d;
}

// Our own reader's pixels, as RGB.
std::vector<uint8_t> ourDecode(const std::vector<uint8_t>& bytes) {
    std::vector<uint8_t> rgb;
    BitmapRepPtr rep = decodeImageData(bytes);
    PicturePtr p = rep ? ensureARGBImageRep(*rep) : nullptr;
    if (!p) return rgb;
    for (int y = 0; y < p->height(); ++y)
        for (int x = 0; x < p->width(); ++x) rgb.insert(rgb.end(), p->row(y) + x * 4 + 1, p->row(y) + x * 4 + 4);
    return rgb;
}

QDJPEGRowReader kPattern(int64_t W) {
    return [W](int64_t y, int64_t n, uint8_t* rgb) {
        fillRows(W, y, n, rgb);
        return true;
    };
}

std::vector<uint8_t> stripEncode(const std::string& path, int64_t W, int64_t H, double quality, size_t stripBytes,
                                 QDJPEGResult* result = nullptr) {
    AtomicFileWriter out(path);
    const QDJPEGResult r = QDWriteJPEGFromRows(kPattern(W), W, H, quality, out, nullptr, nullptr, stripBytes);
    if (result) *result = r;
    if (r != QDJPEGResult::written || !out.commit()) return {};
    return readFile(path);
}

} // namespace

// Each strip holds whole 16-row MCU rows, as many as about 512 KiB of RGB rows but never more MCUs
// than a restart interval can count nor more rows than the picture, and the decoded picture is the
// plain encode's, pixel for pixel. The file is in fact the plain encoder's own with that restart
// interval, byte for byte.
TEST(StreamJPEGTest, StripsDecodeToThePixelsOfAPlainEncodeOnOneThreadAndOnMany) {
    struct Case {
        int64_t W, H;
        size_t stripBytes;
        int64_t stripRows, strips;
        unsigned mcusPerStrip;
    };
    const Case cases[] = {
        {1000, 1001, kQDJPEGStripBytes, 160, 7, 630},  // 10 MCU rows of 63 MCUs; the last strip 41 rows
        {1000, 161, kQDJPEGStripBytes, 160, 2, 630},   // one strip and one row
        {50, 1, kQDJPEGStripBytes, 16, 1, 4},           // one row: the strip is the picture's one MCU row
        {37, 45, 1, 16, 3, 3},                          // one MCU row a strip, the last 13 rows
        {300, 149, 1, 16, 10, 19},                      // RST0 ... RST7, then RST0 again
        {65500, 260, ~size_t(0), 256, 2, 65504},        // 4094 MCUs a row: 16 rows fit in 65535
    };
    const int quality = 90;
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.W) + " x " + std::to_string(c.H));
        const QDJPEGStripLayout l = QDJPEGStrips(c.W, c.H, c.stripBytes);
        EXPECT_EQ(l.stripRows, c.stripRows);
        EXPECT_EQ(l.strips, c.strips);
        EXPECT_EQ(l.mcusPerStrip, c.mcusPerStrip);

        const std::vector<uint8_t> many = stripEncode(dir.file("many.jpg"), c.W, c.H, 0.9, c.stripBytes);
        std::vector<uint8_t> one;
        {
            ParallelLimit limit(1);
            one = stripEncode(dir.file("one.jpg"), c.W, c.H, 0.9, c.stripBytes);
        }
        ASSERT_FALSE(many.empty());
        EXPECT_TRUE(many == one) << "the bytes differ between one thread and many";
        EXPECT_TRUE(many == plainEncode(c.W, c.H, quality, c.mcusPerStrip))
            << "not the plain encoder's file with a restart interval of " << c.mcusPerStrip;

        const std::vector<uint8_t> plain = plainEncode(c.W, c.H, quality, 0);
        const Decoded got = libjpegDecode(many), want = libjpegDecode(plain);
        ASSERT_FALSE(got.failed);
        EXPECT_EQ(got.warnings, 0);
        EXPECT_EQ(got.width, c.W);
        EXPECT_EQ(got.height, c.H);
        EXPECT_TRUE(got.rgb == want.rgb) << "libjpeg-turbo decodes other pixels";
        if (c.W * c.H <= 2000000) {
            const std::vector<uint8_t> ours = ourDecode(many);
            EXPECT_EQ(ours.size(), size_t(c.W * c.H * 3));
            EXPECT_TRUE(ours == ourDecode(plain)) << "our reader decodes other pixels";
        }
    }
}

// The encoder's default quality and the desktop's factor map as they always did.
TEST(StreamJPEGTest, QualityIsTheDesktopFactorOrTheEncodersDefault) {
    TempDir dir;
    // 3 x 2 MCUs in one strip.
    EXPECT_TRUE(stripEncode(dir.file("q.jpg"), 40, 20, -1, kQDJPEGStripBytes) == plainEncode(40, 20, 75, 6));
    EXPECT_TRUE(stripEncode(dir.file("q.jpg"), 40, 20, 0.335, kQDJPEGStripBytes) == plainEncode(40, 20, 34, 6));
    EXPECT_TRUE(stripEncode(dir.file("q.jpg"), 40, 20, 7.0, kQDJPEGStripBytes) == plainEncode(40, 20, 100, 6));
}

// A read that fails, a stop, or an output that refuses bytes half way: a failure, with the output
// marked failed so that it can not be committed, and no file at the path.
TEST(StreamJPEGTest, AFailedReadAStopOrAFailedWriteLeavesNoFile) {
    const int64_t W = 300, H = 149;  // ten strips of one MCU row
    TempDir dir;
    const std::string path = dir.file("out.jpg");
    std::atomic<bool> stop{false};
    struct Case {
        const char* what;
        QDJPEGResult want;
    };
    for (const Case c : {Case{"read", QDJPEGResult::readFailed}, Case{"stop", QDJPEGResult::stopped}}) {
        SCOPED_TRACE(c.what);
        stop = false;
        std::atomic<int> calls{0};
        const QDJPEGRowReader read = [&](int64_t y, int64_t n, uint8_t* rgb) {
            ++calls;
            if (y == 6 * 16) {
                if (c.want == QDJPEGResult::readFailed) return false;
                stop = true;
            }
            fillRows(W, y, n, rgb);
            return true;
        };
        AtomicFileWriter out(path);
        EXPECT_EQ(QDWriteJPEGFromRows(read, W, H, 0.9, out, &stop, nullptr, 1), c.want);
        EXPECT_TRUE(out.failed());
        EXPECT_FALSE(out.commit());
        EXPECT_TRUE(fs::is_empty(dir.path()));
    }
    {
        ParallelLimit limit(1);  // on one thread the strips after the stop are not even read
        stop = false;
        int calls = 0;
        const QDJPEGRowReader read = [&](int64_t y, int64_t n, uint8_t* rgb) {
            ++calls;
            if (y == 3 * 16) stop = true;
            fillRows(W, y, n, rgb);
            return true;
        };
        AtomicFileWriter out(path);
        EXPECT_EQ(QDWriteJPEGFromRows(read, W, H, 0.9, out, &stop, nullptr, 1), QDJPEGResult::stopped);
        EXPECT_EQ(calls, 4);
        EXPECT_FALSE(out.commit());
    }
    EXPECT_TRUE(fs::is_empty(dir.path()));
    // A file-size limit makes the output refuse bytes part way.
    {
        std::string why;
        AtomicFileWriter out(path);
        struct rlimit old {};
        ::getrlimit(RLIMIT_FSIZE, &old);
        std::signal(SIGXFSZ, SIG_IGN);
        struct rlimit small = old;
        small.rlim_cur = 20000;
        ::setrlimit(RLIMIT_FSIZE, &small);
        const QDJPEGResult r = QDWriteJPEGFromRows(kPattern(1000), 1000, 500, 0.9, out, nullptr, &why, 1);
        const bool committed = out.commit();
        ::setrlimit(RLIMIT_FSIZE, &old);
        EXPECT_EQ(r, QDJPEGResult::failed);
        EXPECT_EQ(why, "the file could not be written");
        EXPECT_FALSE(committed);
        EXPECT_TRUE(fs::is_empty(dir.path()));
    }
}

// Through the RAW stream: the tiles drawn into the cached stream come back in the JPEG, and a stream
// that can not be read gives false with one log line and nothing committed.
TEST(StreamJPEGTest, FromTheRAWStreamAndAStreamThatCanNotBeRead) {
    const int64_t W = 250, H = 90;
    TempDir dir;
    {
        ScratchStream f;
        f.stream.setCacheBytes(8 * 4096, 4096);
        ASSERT_TRUE(QDCreateStreamRAW(f.stream, W, H));
        std::vector<uint8_t> rgb(size_t(W * H * 3));
        fillRows(W, 0, H, rgb.data());
        for (int64_t y = 0; y < H; ++y) ASSERT_TRUE(f.stream.writeAt(uint64_t(y * W * 3), &rgb[size_t(y * W * 3)], size_t(W * 3)));
        AtomicFileWriter out(dir.file("raw.jpg"));
        ASSERT_TRUE(QDWriteJPEGFromStreamRAW(f.stream, W, H, 0.9, out));
        ASSERT_TRUE(out.commit());
        EXPECT_TRUE(readFile(dir.file("raw.jpg")) == plainEncode(W, H, 90, QDJPEGStrips(W, H).mcusPerStrip));
    }
    {
        const std::string rawPath = dir.file("raw.bin");
        const int fd = ::open(rawPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ASSERT_GE(fd, 0);
        QDStream s(fd);
        ASSERT_TRUE(QDCreateStreamRAW(s, W, H));
        LogCapture log;
        AtomicFileWriter out(dir.file("bad.jpg"));
        EXPECT_FALSE(QDWriteJPEGFromStreamRAW(s, W, H, 0.9, out));
        EXPECT_FALSE(out.commit());
        EXPECT_EQ(log.text(), std::string("QDWriteJPEGFromStreamRAW: the temporary picture could not be read (") +
                                  std::strerror(EBADF) + ")\n");
        ::close(fd);
        EXPECT_FALSE(fs::exists(dir.file("bad.jpg")));
    }
}

// After a flush, reads from many threads at once see what the cache held (the sanitizer build
// watches for races here).
TEST(StreamTest, ReadsAfterAFlushAreSafeFromManyThreads) {
    const int64_t rows = 400, rowBytes = 3000;
    ScratchStream f;
    f.stream.setCacheBytes(16 * 4096, 4096);
    ASSERT_TRUE(f.stream.presize(uint64_t(rows * rowBytes)));
    std::vector<uint8_t> want(size_t(rows * rowBytes));
    for (size_t i = 0; i < want.size(); ++i) want[i] = uint8_t(i * 31 + i / 4099);
    for (int64_t y = rows - 1; y >= 0; --y)
        ASSERT_TRUE(f.stream.writeAt(uint64_t(y * rowBytes), &want[size_t(y * rowBytes)], size_t(rowBytes)));
    ASSERT_TRUE(f.stream.flush());
    std::vector<uint8_t> got(want.size());
    std::atomic<int> failures{0};
    parallelFor(0, size_t(rows), 1, [&](size_t b, size_t e) {
        for (size_t y = b; y < e; ++y)
            if (!f.stream.readAt(uint64_t(y) * rowBytes, &got[y * size_t(rowBytes)], size_t(rowBytes))) ++failures;
    });
    EXPECT_EQ(failures.load(), 0);
    EXPECT_TRUE(got == want);
}
