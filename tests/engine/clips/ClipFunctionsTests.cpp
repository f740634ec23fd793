// Clip packages and frame folders: "Info.plist", frame paths, the back-and-forth rule, frame loading.
#include <gtest/gtest.h>

#include <filesystem>

#include "engine/clips/TLVideoClipFunctios.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/PropertyList.h"
#include "platform/imageio/ImageIO.h"
#include "support/ClipFixtures.h"
#include "support/TestSupport.h"

using namespace tl;
using tltest::TempDir;

// Checks how a clip, a folder with an "Info.plist" and numbered frame files, turns a time into a
// picture. A time becomes a frame number by a back-and-forth rule, the number becomes a file path,
// and the file is loaded; the tests follow that chain and then run it end to end through
// frameImageAtTime. The clip info supplies the frame count and the seed name that the path is
// built from, so parsing refuses unsafe values before they reach a path. Clips are written into a
// temporary folder by fixtures whose pictures carry their frame number.
TEST(ClipFrameNumber, BackAndForthTable) {
    struct Case {
        int64_t n;
        std::vector<int64_t> times, frames;
    } cases[] = {
        {4, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13}, {1, 2, 3, 4, 3, 2, 1, 2, 3, 4, 3, 2, 1}},
        {4, {0, -1, -2, -3, -4, -5, -6}, {2, 3, 4, 3, 2, 1, 2}},
        {5, {12, 13, 14, 1, 8, 9}, {4, 5, 4, 1, 2, 1}},
        {2, {1, 2, 3, 4, 0, -1}, {1, 2, 1, 2, 2, 1}},
        {1, {1, 2, 0, -7, 1000}, {1, 1, 1, 1, 1}},  // a one-frame clip shows its frame
        {0, {1, 2, 0, -1}, {0, 0, 0, 0}},
        {-3, {1}, {0}},
        // Only the low 32 bits of a time count, read as a signed number: 2^32 + 3 is 3, 2^32 - 2 is -2.
        {4, {(int64_t(1) << 32) + 3, (int64_t(1) << 32) - 2, -(int64_t(1) << 32) + 5}, {3, 4, 3}},
    };
    for (const auto& c : cases)
        for (size_t i = 0; i < c.times.size(); ++i) {
            // The rule repeats after 2N - 2 steps and mirrors around time 1. With N = 4 the period
            // is 6, so time 8 is the same as time 2 and gives frame 2, while time 0 mirrors to
            // frame 2 and time -2 to frame 4.
            int64_t k = clipFrameNumber(c.times[i], c.n);
            // For a clip without frames the test accepts zero or less, so callers must treat a
            // non-positive number as no frame and not compare with 0 exactly.
            if (c.frames[i] <= 0)
                EXPECT_LE(k, 0) << "N " << c.n << " t " << c.times[i];
            else
                EXPECT_EQ(k, c.frames[i]) << "N " << c.n << " t " << c.times[i];
        }
    // Whatever the time, a clip of N frames names a frame in 1..N.
    for (int64_t t : {INT64_MIN, INT64_MIN + 1, int64_t(-1) << 40, INT64_MAX, int64_t(1) << 33}) {
        int64_t k = clipFrameNumber(t, 1000);
        EXPECT_GE(k, 1);
        EXPECT_LE(k, 1000);
    }
}

// A package spreads its frames over sub-folders named by k / 255 in whole numbers: 254 goes to
// 000000, 255 and 509 to 000001, 510 to 000002. Because numbering starts at 1, the first
// sub-folder holds 254 frames and not 255. A path ending in .tlframes, in either case and with or
// without a final slash, keeps its frames directly inside. A .tlframes in a parent folder's name
// does not count. Six digits is a minimum width, so 1234567 is written in full.
TEST(ClipFramePath, PackagesFrameFoldersAndSeeds) {
    struct Case {
        std::string clip, seed;
        int64_t k;
        std::string path;
    } cases[] = {
        {"/c/a.tlvclp", "s", 254, "/c/a.tlvclp/000000/s-000254.jpg"},
        {"/c/a.tlvclp", "s", 255, "/c/a.tlvclp/000001/s-000255.jpg"},
        {"/c/a.tlvclp", "s", 509, "/c/a.tlvclp/000001/s-000509.jpg"},
        {"/c/a.tlvclp", "s", 510, "/c/a.tlvclp/000002/s-000510.jpg"},
        {"/c/a.tlvclp", "s", 1, "/c/a.tlvclp/000000/s-000001.jpg"},
        {"/c/a.tlframes", "s", 255, "/c/a.tlframes/s-000255.jpg"},
        {"/c/C.TLFRAMES", "s", 3, "/c/C.TLFRAMES/s-000003.jpg"},
        {"/c/C.TLFRAMES/", "s", 3, "/c/C.TLFRAMES//s-000003.jpg"},
        {"/c/plain", "s", 3, "/c/plain/000000/s-000003.jpg"},
        {"/c/x.tlframes.d/clip", "s", 3, "/c/x.tlframes.d/clip/000000/s-000003.jpg"},
        {"/c/a.tlframes", "100%d%s%n", 7, "/c/a.tlframes/100%d%s%n-000007.jpg"},
        {"/c/a.tlframes", "s", 1234567, "/c/a.tlframes/s-1234567.jpg"},
    };
    // The seed is copied literally: one holding %d or %s must never be used as a format string, or
    // the path would change.
    for (const auto& c : cases) EXPECT_EQ(clipFramePath(c.clip, c.seed, c.k), c.path);

    // A seed becomes part of a file name, so separators, the two dot names and an embedded NUL are
    // refused, as is a name of 201 characters. A name that merely starts with dots, such as "..x",
    // is an ordinary file name. The NUL case passes its length explicitly, since the string would
    // otherwise end at "a".
    struct Seed {
        std::string seed;
        bool safe;
    } seeds[] = {{"clip", true},  {"", true},           {"100%", true},  {"a b", true},
                 {"a/b", false},  {"/abs", false},      {".", false},    {"..", false},
                 {"..x", true},   {std::string("a\0b", 3), false}, {std::string(201, 'x'), false}};
    for (const auto& s : seeds) EXPECT_EQ(clipSeedNameIsSafe(s.seed), s.safe) << s.seed;
}

TEST(ClipInfo, ReadsAnyNumberTypeAndRefusesWhatIsAbsurd) {
    auto xml = [](PlistDict d) { return plistToXML(PlistValue(std::move(d))); };
    // The size is handed over beside the pointer, so parsing must respect it and not look for a
    // terminating zero.
    auto parse = [](const std::string& text) {
        return clipInfoFromBytes(reinterpret_cast<const uint8_t*>(text.data()), text.size(), "test");
    };
    // Integer, real, boolean and string values are mixed on purpose: true reads as 1 and the text
    // "480" as 480.
    auto good = parse(xml({{"seedName", "clip"},
                           {"timeValue", int64_t(5000000000 / 100)},
                           {"timeScale", 25.0},
                           {"width", true},
                           {"height", "480"}}));
    ASSERT_TRUE(good);
    EXPECT_EQ(good->seedName, "clip");
    EXPECT_EQ(good->timeValue, 50000000);
    EXPECT_EQ(good->timeScale, 25);
    EXPECT_EQ(good->width, 1);
    EXPECT_EQ(good->height, 480);
    auto empty = parse(xml({}));  // every missing key reads 0 or nothing
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->seedName, "");
    EXPECT_EQ(empty->timeValue, 0);

    // Each entry but the broken texts and the array root spoils one field of an otherwise readable
    // dictionary. The 2^40 values have 32 zero low bits, so narrowing them before the range check
    // would turn them into a harmless-looking 0. Likewise 1e300 must be checked as a real, because
    // converting it to an integer first is undefined.
    const std::string refused[] = {
        xml({{"seedName", "../../etc/x"}, {"timeValue", 3}}),
        xml({{"seedName", ".."}, {"timeValue", 3}}),
        xml({{"seedName", "c"}, {"timeValue", int64_t(-1)}}),
        xml({{"seedName", "c"}, {"timeValue", int64_t(1) << 40}}),
        xml({{"seedName", "c"}, {"timeValue", 1e300}}),
        xml({{"seedName", "c"}, {"timeScale", -25}}),
        xml({{"seedName", "c"}, {"timeScale", int64_t(1) << 40}}),
        xml({{"seedName", "c"}, {"width", 70000}}),
        xml({{"seedName", "c"}, {"height", -1}}),
        plistToXML(PlistValue(PlistArray{1, 2})),
        "<plist><dict><key>seedName</key>",
        "",
        "garbage",
    };
    for (const auto& text : refused) {
        // A new capture for each text ties the "refused" line to that text and not to an earlier
        // one.
        tl::LogCapture log;
        EXPECT_FALSE(parse(text)) << text;
        EXPECT_TRUE(log.contains("refused")) << text;
    }
}

TEST(ClipInfo, WrittenInfoReadsBackEqual) {
    TempDir dir;
    // The second entry sits on the upper limits, which shows that they are inclusive, and its seed
    // has a percent sign and a space that must survive the file.
    const ClipInfo infos[] = {{"clip", 1, 25, 1920, 1080}, {"100% s", kMaxClipFrames, kMaxClipTimeScale, 65535, 1},
                              {"", 0, 0, 0, 0}};
    for (const auto& info : infos) {
        ASSERT_TRUE(saveClipInfo(dir.path().string(), info));
        auto back = readClipInfo(dir.path().string());
        ASSERT_TRUE(back);
        EXPECT_EQ(*back, info);
    }
    tl::LogCapture log;
    // Saving applies the seed check before it touches the file, and it does not create a missing
    // clip folder. The file on disk at this point is the last entry of the table above, so
    // reordering that table changes what the final check expects.
    EXPECT_FALSE(saveClipInfo(dir.path().string(), {"../x", 3, 25, 1, 1}));
    EXPECT_FALSE(saveClipInfo(dir.file("missing"), {"x", 3, 25, 1, 1}));
    EXPECT_EQ(readClipInfo(dir.path().string())->seedName, "");  // the last good file stays
}

// getVideoProperties returns true even for a missing clip, so callers have to recognise failure by
// the zeros in the outputs. A refused info yields zeros throughout: the bad clip declares 3 frames
// but reports 0. A JPEG is recognised by its extension, whatever the case, and counts as one frame
// of 1 x 1 without being opened for its real size.
TEST(ClipProperties, JpegFilesClipsAndMissingInfo) {
    TempDir dir;
    tltest::writeClipInfo(dir.file("a.tlvclp"), {.frames = 300, .width = 640, .height = 360, .timeScale = 30});
    std::filesystem::create_directory(dir.file("empty.tlvclp"));
    tltest::writeClipInfo(dir.file("bad.tlvclp"), {.frames = 3, .seedName = "x/y"});
    struct Case {
        std::string path;
        int64_t value;
        int scale, w, h;
    } cases[] = {
        {dir.file("photo.JPG"), 1, 1, 1, 1},  // a single picture, whether or not it exists
        {dir.file("photo.jpeg"), 1, 1, 1, 1},
        {dir.file("a.tlvclp"), 300, 30, 640, 360},
        {dir.file("empty.tlvclp"), 0, 0, 0, 0},
        {dir.file("missing.tlvclp"), 0, 0, 0, 0},
        {dir.file("bad.tlvclp"), 0, 0, 0, 0},
    };
    for (const auto& c : cases) {
        // None of the expected values is -5, so an output that was left unwritten shows up.
        int64_t value = -5;
        int scale = -5, w = -5, h = -5;
        tl::LogCapture log;
        EXPECT_TRUE(getVideoProperties(c.path, &value, &scale, &w, &h));
        EXPECT_EQ(value, c.value) << c.path;
        EXPECT_EQ(scale, c.scale) << c.path;
        EXPECT_EQ(w, c.w) << c.path;
        EXPECT_EQ(h, c.h) << c.path;
    }
}

// The result is the smaller of the declared count and the frames on disk: 301 declared with 300
// files gives 300, and 100 declared gives 100.
TEST(ClipFrames, FramesPresentAreCountedUpToWhatTheInfoDeclares) {
    TempDir dir;
    const std::string package = tltest::writeClip(dir.path().string(), "c.tlvclp", {.frames = 300});
    const std::string flat = tltest::writeClip(dir.path().string(), "f.tlframes", {.frames = 7});
    const std::string bare = dir.file("bare.tlvclp");
    tltest::writeClipInfo(bare, {.frames = 50});
    struct Case {
        std::string clip;
        int64_t declared, present;
    } cases[] = {
        {package, 300, 300}, {package, 100, 100}, {package, 301, 300},
        {package, 100'000'000, 300},  // across the sub-folders of 255
        {flat, 100'000'000, 7},       {flat, 1, 1},
        {bare, 50, 0},                {package, 0, 0},
    };
    for (const Case& c : cases) {
        ClipInfo info = *readClipInfo(c.clip);
        // Changing the copy in memory lets one clip on disk serve several declared counts; its
        // "Info.plist" keeps the original number.
        info.timeValue = c.declared;
        EXPECT_EQ(clipFramesPresent(c.clip, info), c.present) << c.clip << " declaring " << c.declared;
    }
}

TEST(ClipFrames, EachTimeLoadsTheFrameOfTheRule) {
    TempDir dir;
    // With 256 frames the clip crosses into the second sub-folder, and time 257 turns back to 2 *
    // 256 - 257 = 255.
    const std::string package = tltest::writeClip(dir.path().string(), "c.tlvclp", {.frames = 256, .width = 16, .height = 12});
    const std::string flat = tltest::writeClip(dir.path().string(), "F.TLFRAMES", {.frames = 5, .seedName = "100%s"});
    const std::string one = tltest::writeClip(dir.path().string(), "one.tlvclp", {.frames = 1});
    // The fixture's own file layout is confirmed first, so a later failure points at the loader.
    ASSERT_TRUE(std::filesystem::exists(package + "/000000/clip-000254.jpg"));
    ASSERT_TRUE(std::filesystem::exists(package + "/000001/clip-000255.jpg"));
    ASSERT_TRUE(std::filesystem::exists(flat + "/100%s-000005.jpg"));
    struct Case {
        std::string clip;
        int64_t t;
        int frame;
    } cases[] = {{package, 1, 1}, {package, 254, 254}, {package, 255, 255}, {package, 256, 256}, {package, 257, 255},
                 {flat, 4, 4},    {flat, 12, 4},       {flat, 13, 5},       {flat, 0, 2},        {one, 9, 1}};
    for (const auto& c : cases) {
        auto pic = frameImageAtTime(c.clip, makeTime(c.t, 25));
        ASSERT_TRUE(pic) << c.clip << " t " << c.t;
        // Fixture pictures can tell 216 frames apart, after which the tags repeat: frame 255 is
        // expected as 254 % 216 + 1 = 39.
        EXPECT_EQ(tltest::clipFrameOfPicture(*pic), (c.frame - 1) % 216 + 1) << c.clip << " t " << c.t;
    }
    // Frames come covering 600 x 600 whatever their own size.
    auto big = frameImageAtTime(package, makeTime(3, 25));
    // The frame is 16 x 12, and its height decides: 600 / 12 = 50, and 16 * 50 = 800.
    EXPECT_EQ(big->width(), 800);
    EXPECT_EQ(big->height(), 600);
}

TEST(ClipFrames, PngFramesAtFullSizeAndWhatGivesNothing) {
    TempDir dir;
    const std::string clip = dir.file("p.tlframes");
    tltest::writeClipInfo(clip, {.frames = 2});
    Bytes png;
    ASSERT_TRUE(encodePNG(*tltest::solidPicture(30, 20, 255, 1, 2, 3), png));
    // The frame has a .jpg name but PNG content, so the loader must go by what the file holds.
    // Such a frame keeps its 30 x 20 size, unlike a JPEG frame, which is enlarged to cover 600 x
    // 600; code using the result cannot assume a minimum size.
    tltest::writeFile(clip + "/clip-000001.jpg", png);
    auto pic = frameImageAtTime(clip, makeTime(1, 25));
    ASSERT_TRUE(pic);
    EXPECT_EQ(pic->width(), 30);
    EXPECT_EQ(pic->height(), 20);

    std::filesystem::create_directory(dir.file("noinfo.tlvclp"));
    tltest::writeClipInfo(dir.file("escape.tlframes"), {.frames = 2, .seedName = ".."});
    // Time 2 asks for frame 2 of a two-frame clip, of which just frame 1 was written. The others
    // fail earlier, for want of a usable info.
    for (const std::string& c : {clip /* frame 2 missing */, dir.file("noinfo.tlvclp"), dir.file("missing"),
                                 dir.file("escape.tlframes")}) {
        tl::LogCapture log;
        EXPECT_FALSE(frameImageAtTime(c, makeTime(2, 25))) << c;
    }
}
