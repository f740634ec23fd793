// Clipmill: package names and "Info.plist", the package builder, the run with its failures and
// stop, and the whole road from a movie that ffmpeg makes to a package of frames.
#include <gtest/gtest.h>

#include <QImage>
#include <QLabel>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/display.h>
}

#include <filesystem>
#include <thread>

#include "cliptools/ClipToolsTestSupport.h"
#include "cliptools/clipmill/ClipmillPackage.h"
#include "cliptools/clipmill/ClipmillWindow.h"
#include "engine/clips/TLVideoClipFunctios.h"
#include "platform/foundation/PropertyList.h"
#include "platform/imageio/ImageIO.h"
#include "support/TestSupport.h"

using namespace tl;
namespace fs = std::filesystem;

namespace {

void writeJpeg(const std::string& path, int w, int h) {
    Bytes jpeg;
    ASSERT_TRUE(encodeJPEG(*tltest::patternPicture(w, h), 0.8, jpeg));
    tltest::writeFile(path, jpeg);
}

PlistDict infoOf(const std::string& package) {
    auto v = readPlistFile(package + "/Info.plist");
    return v ? v->dictValue() : PlistDict{};
}

// Stands in for ffmpeg: the probe prints a duration; the decode copies $JPEG to $FRAMES frames of
// the output pattern, prints one progress record, sleeps for a movie named *slow*, exits $STATUS.
std::string fakeFFmpeg(const tltest::TempDir& dir) {
    return cliptest::writeScript(dir.file("ffmpeg"), R"sh(for last; do :; done
case "$*" in *image2*) ;; *) echo "  Duration: 00:00:02.00, start: 0.0"; exit 1;; esac
base="${last%-%6d.jpg}"
i=1
while [ $i -le "${FRAMES:-3}" ]; do cp "$JPEG" "$(printf '%s-%06d.jpg' "$base" $i)"; i=$((i+1)); done
printf 'frame=1 time=00:00:01.00 bitrate=N/A\r' >&2
case "$3" in *slow*) exec sleep 30;; esac
[ "${STATUS:-0}" = 0 ] || echo "$3: Invalid data found when processing input" >&2
exit "${STATUS:-0}")sh");
}

struct FakeEnv {
    FakeEnv(const std::string& jpeg, int frames, int status) {
        qputenv("JPEG", QByteArray::fromStdString(jpeg));
        qputenv("FRAMES", QByteArray::number(frames));
        qputenv("STATUS", QByteArray::number(status));
    }
    ~FakeEnv() {
        qunsetenv("JPEG");
        qunsetenv("FRAMES");
        qunsetenv("STATUS");
    }
};

// Copies a movie's one video stream into an MP4 whose display matrix turns it by degrees, as a
// phone stores a portrait movie.
bool remuxTurned(const std::string& in, const std::string& out, double degrees) {
    AVFormatContext* ic = nullptr;
    AVFormatContext* oc = nullptr;
    bool ok = avformat_open_input(&ic, in.c_str(), nullptr, nullptr) >= 0 && avformat_find_stream_info(ic, nullptr) >= 0 &&
              avformat_alloc_output_context2(&oc, nullptr, "mp4", out.c_str()) >= 0;
    AVStream* os = ok ? avformat_new_stream(oc, nullptr) : nullptr;
    ok = os && avcodec_parameters_copy(os->codecpar, ic->streams[0]->codecpar) >= 0;
    if (ok) {
        os->codecpar->codec_tag = 0;
        os->time_base = ic->streams[0]->time_base;
        auto* matrix = reinterpret_cast<int32_t*>(
            av_stream_new_side_data(os, AV_PKT_DATA_DISPLAYMATRIX, sizeof(int32_t) * 9));
        ok = matrix && avio_open(&oc->pb, out.c_str(), AVIO_FLAG_WRITE) >= 0 && avformat_write_header(oc, nullptr) >= 0;
        if (matrix) av_display_rotation_set(matrix, degrees);
    }
    AVPacket* pkt = av_packet_alloc();
    while (ok && av_read_frame(ic, pkt) >= 0) {
        av_packet_rescale_ts(pkt, ic->streams[0]->time_base, os->time_base);
        pkt->stream_index = 0;
        ok = av_interleaved_write_frame(oc, pkt) >= 0;
        av_packet_unref(pkt);
    }
    av_packet_free(&pkt);
    if (ok) ok = av_write_trailer(oc) >= 0;
    if (oc && oc->pb) avio_closep(&oc->pb);
    avformat_free_context(oc);
    avformat_close_input(&ic);
    return ok;
}

class ClipmillTest : public ::testing::Test {
protected:
    void SetUp() override { cliptest::ensureApplication(); }
    // Drops the movies into the window, converts into out, waits for the end of the run.
    void convert(ClipmillWindow& w, const std::vector<std::string>& movies, const std::string& out,
                 const std::function<void()>& during = {}) {
        QStringList paths;
        for (const auto& m : movies) paths << QString::fromStdString(m);
        ASSERT_TRUE(w.acceptFileDrop(paths));
        w.setFolderChooser([out] { return QString::fromStdString(out); });
        QTest::mouseClick(w.convertButton(), Qt::LeftButton);
        // While the run goes on, the list and Convert are disabled (a run may also end at once).
        EXPECT_EQ(w.disableControls(), w.conversion().isRunning());
        EXPECT_EQ(w.convertButton()->isEnabled(), !w.conversion().isRunning());
        if (during) during();
        ASSERT_TRUE(cliptest::waitUntil([&] { return !w.conversion().isRunning(); }));
        EXPECT_FALSE(w.disableControls());
        EXPECT_TRUE(w.convertButton()->isEnabled());
    }
    tltest::TempDir dir;
};

} // namespace

TEST(ClipmillPackage, NamesAndInfo) {
    EXPECT_EQ(clipmillPackageName(0, "/m/holiday.mov"), "0-holiday.tlvclp");
    EXPECT_EQ(clipmillPackageName(12, "/m/50% off.take2.mp4"), "12-50% off.take2.tlvclp");
    tltest::TempDir dir;
    ASSERT_TRUE(saveClipDataToFile("0-a.tlvclp", 300, 25, 64, 48, dir.file("Info.plist")));
    PlistDict want{{"seedName", "0-a.tlvclp"}, {"timeValue", 300}, {"timeScale", 25}, {"width", 64}, {"height", 48},
                   {"NSHumanReadableCopyright", "Generated by Video-Tilvane"}};
    EXPECT_EQ(readPlistFile(dir.file("Info.plist"))->dictValue(), want);
    EXPECT_FALSE(saveClipDataToFile("x", 1, 25, 1, 1, dir.file("no/such/folder/Info.plist")));
    EXPECT_EQ(ClipmillConversion::convertingText(2, 3, 61, 100), "Concerting file 2 of 3\nClip second 61 of 100");
    EXPECT_EQ(ClipmillConversion::doneText({}), "Done");
    EXPECT_EQ(ClipmillConversion::movieCaption(1920, 1080, makeTime(93013, 25)),
              "W = 1920.000000 :: H = 1080.000000 :: 0:01:02:00.13/25");
    EXPECT_EQ(ClipmillConversion::movieCaption(64, 48, makeTime(5, 0)), "W = 64.000000 :: H = 48.000000 :: 0:00:00:05.00/1");
    EXPECT_EQ(ClipmillConversion::doneText({"/m/a.mov", "/m/c.mp4"}), "Done\nFailed: a.mov, c.mp4");
}

TEST(ClipmillPackage, BuildsThreeHundredFrames) {
    tltest::TempDir dir;
    std::string pkg = dir.file("0-m%d.tlvclp");
    std::string seed = "0-m%d.tlvclp";
    fs::create_directories(pkg);
    writeJpeg(pkg + "/" + clipFrameFileName(seed, 1), 40, 30);
    writeJpeg(dir.file("small.jpg"), 8, 8);
    for (int i = 2; i <= 300; ++i) fs::copy_file(dir.file("small.jpg"), pkg + "/" + clipFrameFileName(seed, i));
    std::atomic<bool> stop{false};
    ClipPackageResult r = buildClipPackage(pkg, seed, stop);
    ASSERT_TRUE(r.ok) << r.failure;
    EXPECT_EQ(r.frames, 300);
    EXPECT_TRUE(fs::exists(pkg + "/000000/0-m%d.tlvclp-000001.jpg"));
    EXPECT_TRUE(fs::exists(pkg + "/000000/0-m%d.tlvclp-000254.jpg"));
    EXPECT_TRUE(fs::exists(pkg + "/000001/0-m%d.tlvclp-000255.jpg"));
    EXPECT_TRUE(fs::exists(pkg + "/000001/0-m%d.tlvclp-000300.jpg"));
    EXPECT_FALSE(fs::exists(pkg + "/0-m%d.tlvclp-000001.jpg"));
    PlistDict info = infoOf(pkg);
    EXPECT_EQ(info["timeValue"].integerValue(), 300);
    EXPECT_EQ(info["timeScale"].integerValue(), 25);
    EXPECT_EQ(info["width"].integerValue(), 40);
    EXPECT_EQ(info["height"].integerValue(), 30);
    EXPECT_EQ(info["seedName"].stringValue(), seed);
    EXPECT_TRUE(decodeImageFile(pkg + "/QuickLook/Preview.jpg"));
    EXPECT_TRUE(decodeImageFile(pkg + "/QuickLook/Thumbnail.jpg"));
    // The clip reader of the main program takes it as it is.
    int64_t frames = 0;
    int scale = 0, w = 0, h = 0;
    ASSERT_TRUE(getVideoProperties(pkg, &frames, &scale, &w, &h));
    EXPECT_EQ(frames, 300);
    EXPECT_EQ(scale, 25);
    EXPECT_EQ(w, 40);
    EXPECT_EQ(h, 30);
    EXPECT_TRUE(frameImageAtTime(pkg, makeTime(255, 25)));
    EXPECT_TRUE(frameImageAtTime(pkg, makeTime(1, 25)));

    // A frame that cannot be moved (a file stands where its sub-folder belongs) stops the package.
    tltest::TempDir blocked;
    writeJpeg(blocked.file("s-000001.jpg"), 8, 8);
    tltest::writeFile(blocked.file("000000"), {'x'});
    ClipPackageResult moved = buildClipPackage(blocked.path().string(), "s", stop);
    EXPECT_FALSE(moved.ok);
    EXPECT_NE(moved.failure.find("frame 1 could not be moved"), std::string::npos) << moved.failure;
    EXPECT_FALSE(fs::exists(blocked.file("Info.plist")));

    // A stop while the frames are being moved is no package, however many were moved.
    {
        tltest::TempDir moving;
        for (int i = 1; i <= 3000; ++i) tltest::writeFile(moving.file(clipFrameFileName("s", i)), {'x'});
        std::atomic<bool> stopping{false};
        std::thread stopper([&] {
            const std::string first = clipFramePath(moving.path().string(), "s", 1);
            while (!fs::exists(first)) std::this_thread::yield();
            stopping = true;
        });
        ClipPackageResult cut = buildClipPackage(moving.path().string(), "s", stopping);
        stopper.join();
        EXPECT_FALSE(cut.ok);
        EXPECT_EQ(cut.failure, "stopped");
        EXPECT_FALSE(fs::exists(moving.file("Info.plist")));
    }

    // No frame at all, or a stop, is no package: nothing marks the folder as one.
    tltest::TempDir empty;
    ClipPackageResult none = buildClipPackage(empty.path().string(), "s", stop);
    EXPECT_FALSE(none.ok);
    EXPECT_FALSE(fs::exists(empty.file("Info.plist")));
    stop = true;
    writeJpeg(empty.file("s-000001.jpg"), 8, 8);
    EXPECT_FALSE(buildClipPackage(empty.path().string(), "s", stop).ok);
    EXPECT_FALSE(fs::exists(empty.file("Info.plist")));
}

TEST_F(ClipmillTest, FailuresLeaveNoPackageAndSayWhich) {
    std::string fake = fakeFFmpeg(dir);
    writeJpeg(dir.file("frame.jpg"), 16, 12);
    fs::create_directories(dir.file("out"));
    for (const char* m : {"a.mov", "b.mov", "c.mov", "slow.mov"}) tltest::writeFile(dir.file(m), {'m'});
    // An existing package by the same name is never mixed into.
    fs::create_directories(dir.file("out/1-b.tlvclp"));
    tltest::writeFile(dir.file("out/1-b.tlvclp/mine.txt"), {'k'});
    {
        FakeEnv env(dir.file("frame.jpg"), 3, 0);
        ClipmillWindow w;
        w.conversion().setFFmpegProgram(QString::fromStdString(fake));
        convert(w, {dir.file("a.mov"), dir.file("b.mov")}, dir.file("out"));
        EXPECT_EQ(infoOf(dir.file("out/0-a.tlvclp"))["timeValue"].integerValue(), 3);
        EXPECT_TRUE(fs::exists(dir.file("out/1-b.tlvclp/mine.txt")));
        EXPECT_FALSE(fs::exists(dir.file("out/1-b.tlvclp/Info.plist")));
        EXPECT_EQ(w.outputText()->text(), "Done\nFailed: b.mov");
        EXPECT_EQ(w.label01()->text(), "Landscape");
        EXPECT_GT(w.metadataTable()->count(), 0);
        // A second run reads the list again from its first entry, one file per finished decode.
        w.setFolderChooser([&] { return QString::fromStdString(dir.file("again")); });
        QTest::mouseClick(w.convertButton(), Qt::LeftButton);
        ASSERT_TRUE(cliptest::waitUntil([&] { return !w.conversion().isRunning(); }));
        EXPECT_EQ(infoOf(dir.file("again/0-a.tlvclp"))["timeValue"].integerValue(), 3);
        EXPECT_EQ(infoOf(dir.file("again/1-b.tlvclp"))["timeValue"].integerValue(), 3);
        EXPECT_EQ(w.outputText()->text(), "Done");
    }
    {
        // A non-zero exit of ffmpeg: the frames it wrote do not make a package.
        FakeEnv env(dir.file("frame.jpg"), 2, 1);
        ClipmillWindow w;
        w.conversion().setFFmpegProgram(QString::fromStdString(fake));
        convert(w, {dir.file("c.mov")}, dir.file("out2"));
        EXPECT_FALSE(fs::exists(dir.file("out2/0-c.tlvclp")));
        EXPECT_EQ(w.outputText()->text(), "Done\nFailed: c.mov");
        // The details say why, with the last lines ffmpeg printed.
        EXPECT_TRUE(w.outputDetails()->isVisibleTo(&w));
        EXPECT_EQ(w.outputDetails()->toPlainText().toStdString(),
                  "c.mov: ffmpeg failed with status 1\n  frame=1 time=00:00:01.00 bitrate=N/A\n  " + dir.file("c.mov") +
                      ": Invalid data found when processing input");
        cliptest::saveScreenshot(&w, "ClipmillTest_FailedRunDetails");
    }
    {
        // Stop during the second of three: the first is complete, the second gone, the third not begun.
        FakeEnv env(dir.file("frame.jpg"), 2, 0);
        ClipmillWindow w;
        w.conversion().setFFmpegProgram(QString::fromStdString(fake));
        convert(w, {dir.file("a.mov"), dir.file("slow.mov"), dir.file("c.mov")}, dir.file("out3"), [&] {
            ASSERT_TRUE(cliptest::waitUntil([&] { return w.outputText()->text().startsWith("Concerting file 2 of 3"); }));
            EXPECT_EQ(w.outputText()->text(), "Concerting file 2 of 3\nClip second 1 of 2");
            QTest::mouseClick(w.stopButton(), Qt::LeftButton);
        });
        EXPECT_EQ(infoOf(dir.file("out3/0-a.tlvclp"))["timeValue"].integerValue(), 2);
        EXPECT_FALSE(fs::exists(dir.file("out3/1-slow.tlvclp")));
        EXPECT_FALSE(fs::exists(dir.file("out3/2-c.tlvclp")));
        EXPECT_EQ(w.outputText()->text(), "Stopped");  // a stop is no failure
        EXPECT_FALSE(w.outputDetails()->isVisibleTo(&w));
    }
    {
        // No ffmpeg anywhere: every file fails, and the window comes back.
        ClipmillWindow w;
        w.conversion().setFFmpegProgram(QString::fromStdString(dir.file("missing-ffmpeg")));
        convert(w, {dir.file("a.mov")}, dir.file("out4"));
        EXPECT_EQ(w.outputText()->text(), "Done\nFailed: a.mov");
        EXPECT_FALSE(fs::exists(dir.file("out4/0-a.tlvclp")));
    }
}

TEST_F(ClipmillTest, TwoSecondMovieBecomesFiftyFrames) {
    if (cliptest::realFFmpeg().empty()) GTEST_SKIP() << "no ffmpeg";
    std::string movie = dir.file("test movie.mov");
    ASSERT_TRUE(cliptest::makeTestMovie(movie, 64, 48, 2));
    ClipmillWindow w;
    w.show();
    convert(w, {movie}, dir.file("packages"));
    std::string pkg = dir.file("packages/0-test movie.tlvclp");
    PlistDict info = infoOf(pkg);
    EXPECT_EQ(info["timeValue"].integerValue(), 50);
    EXPECT_EQ(info["width"].integerValue(), 64);
    EXPECT_EQ(info["height"].integerValue(), 48);
    EXPECT_EQ(info["seedName"].stringValue(), "0-test movie.tlvclp");
    EXPECT_TRUE(fs::exists(pkg + "/000000/0-test movie.tlvclp-000050.jpg"));
    EXPECT_FALSE(fs::exists(pkg + "/000000/0-test movie.tlvclp-000051.jpg"));
    EXPECT_TRUE(fs::exists(pkg + "/QuickLook/Thumbnail.jpg"));
    EXPECT_EQ(w.outputText()->text(), "Done");
    EXPECT_EQ(w.label01()->text(), "Landscape");
    ASSERT_GT(w.metadataTable()->count(), 0);
    // The selected movie shows its first frame, size and duration.
    w.selectRows({});
    w.selectRows({0});
    ASSERT_TRUE(cliptest::waitUntil([&] { return !w.previewPending() && !w.imageView()->image().isNull(); }));
    EXPECT_TRUE(w.label01()->text().startsWith("W = 64.000000 :: H = 48.000000 :: 0:00:00:02")) << w.label01()->text().toStdString();
    EXPECT_TRUE(w.metadataTable()->item(0)->text().startsWith("Input #0"));
    cliptest::saveScreenshot(&w, "ClipmillTest_TwoSecondMovieBecomesFiftyFrames");
    QImage shot = w.grab().toImage();
    QPoint preview = w.imageView()->mapTo(&w, w.imageView()->rect().center());
    EXPECT_NE(shot.pixelColor(preview), QColor(0x20, 0x20, 0x20));  // the movie's frame, not the empty view
}

TEST_F(ClipmillTest, TurnedMoviesComeOutUprightOnce) {
    if (cliptest::realFFmpeg().empty()) GTEST_SKIP() << "no ffmpeg";
    std::string flat = dir.file("flat.mov");
    ASSERT_TRUE(cliptest::makeTestMovie(flat, 64, 48, 0.4));
    // Stored landscape and shown turned a quarter either way: ffmpeg prints "rotation of -90.00
    // degrees" (the old "rotate 90") or "rotation of 90.00 degrees" (the old "rotate 270").
    // ffmpeg turns both upright as it decodes; the portrait filter then leaves them alone.
    struct Case {
        const char* name;
        double matrixAngle;  // as given to av_display_rotation_set
        const char* label;
    };
    for (const Case& c : {Case{"cw", 90, "Portrait (rotate it)"}, Case{"ccw", -90, "Landscape"}}) {
        std::string turned = dir.file(std::string(c.name) + ".mp4");
        ASSERT_TRUE(remuxTurned(flat, turned, c.matrixAngle));
        ClipmillWindow w;
        convert(w, {turned}, dir.file(c.name));
        EXPECT_EQ(w.label01()->text(), c.label) << c.name;
        PlistDict info = infoOf(dir.file(std::string(c.name) + "/0-" + c.name + ".tlvclp"));
        EXPECT_EQ(info["width"].integerValue(), 48) << c.name;
        EXPECT_EQ(info["height"].integerValue(), 64) << c.name;
        EXPECT_EQ(info["timeValue"].integerValue(), 10) << c.name;
    }
}

TEST_F(ClipmillTest, ALandscapeMovieNamedAsTurnedStaysLandscape) {
    if (cliptest::realFFmpeg().empty()) GTEST_SKIP() << "no ffmpeg";
    // ffmpeg prints the name in its input line; only the stream's own lines tell the turn.
    std::string named = dir.file("holiday-rotated-1990.mp4");
    ASSERT_TRUE(cliptest::makeTestMovie(named, 64, 48, 0.4));
    ClipmillWindow w;
    convert(w, {named}, dir.file("named"));
    EXPECT_EQ(w.label01()->text(), "Landscape");
    PlistDict info = infoOf(dir.file("named/0-holiday-rotated-1990.tlvclp"));
    EXPECT_EQ(info["width"].integerValue(), 64);
    EXPECT_EQ(info["height"].integerValue(), 48);
}
