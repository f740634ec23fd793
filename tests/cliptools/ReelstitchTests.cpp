// Reelstitch: the Photo-JPEG movie writer, fitting pictures of other sizes, and the two-stage job
// with its failures, from JPEGs made here to an H.264 movie made by ffmpeg.
#include <gtest/gtest.h>
#include <signal.h>

#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QTest>

extern "C" {
#include <libavformat/avformat.h>
}

#include <filesystem>

#include "cliptools/ClipToolsTestSupport.h"
#include "cliptools/reelstitch/ReelstitchWindow.h"
#include "platform/desktop/FilePanels.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/imageio/ImageIO.h"
#include "platform/movie/MovieWriter.h"
#include "support/ClipFixtures.h"
#include "support/TestSupport.h"

using namespace tl;
namespace fs = std::filesystem;

namespace {

struct MovieFacts {
    bool opened = false;
    AVCodecID codec = AV_CODEC_ID_NONE;
    uint32_t tag = 0;
    int width = 0, height = 0;
    double fps = 0;
    int packets = 0;
    int pixelFormat = -1;
};

// What libavformat itself reads from a movie file.
MovieFacts readMovie(const std::string& path) {
    MovieFacts f;
    AVFormatContext* ctx = nullptr;
    if (avformat_open_input(&ctx, path.c_str(), nullptr, nullptr) < 0) return f;
    if (avformat_find_stream_info(ctx, nullptr) >= 0 && ctx->nb_streams == 1) {
        AVStream* s = ctx->streams[0];
        f.opened = true;
        f.codec = s->codecpar->codec_id;
        f.tag = s->codecpar->codec_tag;
        f.width = s->codecpar->width;
        f.height = s->codecpar->height;
        f.fps = av_q2d(s->avg_frame_rate);
        f.pixelFormat = s->codecpar->format;
        AVPacket* pkt = av_packet_alloc();
        while (av_read_frame(ctx, pkt) >= 0) {
            ++f.packets;
            av_packet_unref(pkt);
        }
        av_packet_free(&pkt);
    }
    avformat_close_input(&ctx);
    return f;
}

void writeJpeg(const std::string& path, const PicturePtr& picture) {
    Bytes jpeg;
    ASSERT_TRUE(encodeJPEG(*picture, 0.9, jpeg));
    tltest::writeFile(path, jpeg);
}

class ReelstitchTest : public ::testing::Test {
protected:
    void SetUp() override {
        cliptest::ensureApplication();
        setFilePanelPresenter(panels);
    }
    void TearDown() override { setFilePanelPresenter(nullptr); }
    std::shared_ptr<ScriptedFilePanelPresenter> panels = std::make_shared<ScriptedFilePanelPresenter>();
    // Ten small JPEGs; the fourth is taller than the others and is fitted.
    std::vector<std::string> tenPictures() {
        std::vector<std::string> paths;
        for (int i = 0; i < 10; ++i) {
            std::string p = dir.file("pic" + std::to_string(i) + (i == 5 ? ".JPG" : ".jpg"));
            writeJpeg(p, i == 3 ? tltest::solidPicture(16, 24, 255, 250, 250, 250) : tltest::patternPicture(32, 24));
            paths.push_back(p);
        }
        return paths;
    }
    // Drops the files, makes the movie at out, waits for the job to end.
    void make(ReelstitchWindow& w, const std::vector<std::string>& files, const std::string& out) {
        QStringList paths;
        for (const auto& f : files) paths << QString::fromStdString(f);
        w.acceptFileDrop(paths);
        panels->setAnswers({out});
        QTest::mouseClick(w.makeButton(), Qt::LeftButton);
        ASSERT_TRUE(cliptest::waitUntil([&] { return !w.movie().isRunning() && !w.previewPending(); }));
        EXPECT_FALSE(w.disableControls());
        EXPECT_TRUE(w.makeButton()->isEnabled());
    }
    tltest::TempDir dir;
};

} // namespace

TEST(ReelstitchAssembly, NamesAndFitting) {
    EXPECT_EQ(outputMoveJpegName("/o/film.mov"), "/o/film.Photo-JPEG.mov");
    EXPECT_EQ(temporaryMoviePath("/o/film.mov"), "/o/film.mov.temp");
    EXPECT_EQ(outputMoveJpegName("/o/my.film.mov"), "/o/my.film.Photo-JPEG.mov");
    // A wide picture in a square frame: letterboxed, centred, black bars.
    PictureRef wide = tltest::solidPicture(40, 20, 255, 200, 100, 50);
    PictureRef fitted = fitPicture(wide, 20, 20);
    ASSERT_TRUE(fitted);
    EXPECT_EQ(fitted->width(), 20);
    EXPECT_EQ(fitted->height(), 20);
    const uint8_t* bar = fitted->row(2) + 10 * 4;
    const uint8_t* middle = fitted->row(10) + 10 * 4;
    EXPECT_EQ(std::vector<int>(bar, bar + 4), (std::vector<int>{255, 0, 0, 0}));
    EXPECT_NEAR(middle[1], 200, 2);
    EXPECT_EQ(fitPicture(wide, 40, 20), wide);  // the right size already: the same picture
}

TEST(ReelstitchAssembly, ProgressAndStop) {
    tltest::TempDir dir;
    Bytes jpeg;
    ASSERT_TRUE(encodeJPEG(*tltest::patternPicture(8, 8), 0.8, jpeg));
    std::vector<std::string> paths;
    for (int i = 0; i < 250; ++i) {
        paths.push_back(dir.file("p" + std::to_string(i) + ".jpg"));
        tltest::writeFile(paths.back(), jpeg);
    }
    // 250 pictures add 0.4 points each: a percentage after every third picture, 83 in all.
    std::atomic<bool> stop{false};
    int posts = 0;
    PhotoJpegResult all = writePhotoJpegMovie(paths, dir.file("a.mov"), dir.file("a.mov.temp"), stop,
                                              [&](float) { ++posts; });
    ASSERT_TRUE(all.ok) << all.failure;
    EXPECT_EQ(all.frames, 250);
    EXPECT_EQ(posts, 83);
    EXPECT_EQ(readMovie(dir.file("a.mov")).packets, 250);
    // Stop after 40 of 100: 40 frames, written as a movie all the same.
    paths.resize(100);
    PhotoJpegResult part = writePhotoJpegMovie(paths, dir.file("b.mov"), dir.file("b.mov.temp"), stop, [&](float p) {
        if (p >= 40) stop = true;
    });
    ASSERT_TRUE(part.ok) << part.failure;
    EXPECT_EQ(part.frames, 40);
    EXPECT_EQ(readMovie(dir.file("b.mov")).packets, 40);
}

TEST(MovieWriter, PhotoJpegMovReadBack) {
    tltest::TempDir dir;
    std::string path = dir.file("m.mov");
    {
        MovieWriter w;
        ASSERT_TRUE(w.open(path, 32, 24));
        EXPECT_FALSE(fs::exists(path));  // written beside it until finished
        for (int i = 0; i < 10; ++i) ASSERT_TRUE(w.addFrame(*tltest::patternPicture(32, 24)));
        ASSERT_TRUE(w.finish());
    }
    MovieFacts f = readMovie(path);
    ASSERT_TRUE(f.opened);
    EXPECT_EQ(f.codec, AV_CODEC_ID_MJPEG);
    EXPECT_EQ(f.tag, MKTAG('j', 'p', 'e', 'g'));  // Photo-JPEG
    EXPECT_EQ(f.pixelFormat, AV_PIX_FMT_YUVJ420P);
    EXPECT_DOUBLE_EQ(f.fps, 25.0);
    EXPECT_EQ(f.packets, 10);
    EXPECT_FALSE(fs::exists(path + ".temp"));

    // A failure at any step leaves the old file as it was and no temporary file.
    tltest::writeFile(path, {'o', 'l', 'd'});
    {
        MovieWriter w;
        ASSERT_TRUE(w.open(path, 32, 24));
        const uint8_t notJpeg[] = {'P', 'N', 'G', 0};
        EXPECT_FALSE(w.addJpegFrame(notJpeg, sizeof notJpeg));
        EXPECT_FALSE(w.addFrame(*tltest::patternPicture(32, 24)));  // a failure latches
        EXPECT_FALSE(w.finish());
    }
    EXPECT_EQ(tltest::readFile(path), (std::vector<uint8_t>{'o', 'l', 'd'}));
    EXPECT_FALSE(fs::exists(path + ".temp"));
    {
        MovieWriter w;
        ASSERT_TRUE(w.open(path, 32, 24));
        ASSERT_TRUE(w.addFrame(*tltest::patternPicture(32, 24)));
    }  // never finished
    EXPECT_EQ(tltest::readFile(path), (std::vector<uint8_t>{'o', 'l', 'd'}));
    EXPECT_FALSE(fs::exists(path + ".temp"));
    MovieWriter bad;
    EXPECT_FALSE(bad.open(dir.file("no/such/folder/m.mov"), 32, 24));
    EXPECT_FALSE(bad.open(path, 0, 24));
    EXPECT_FALSE(bad.open(path, 70000, 24));
}

TEST_F(ReelstitchTest, TenPicturesBecomePhotoJpegThenH264) {
    std::string ffmpeg = cliptest::realFFmpeg();
    if (ffmpeg.empty()) GTEST_SKIP() << "no ffmpeg";
    std::vector<std::string> pictures = tenPictures();
    tltest::writeFile(dir.file("notes.txt"), {'x'});
    pictures.push_back(dir.file("notes.txt"));  // a dropped text file is skipped
    std::string out = dir.file("film.mov");
    tltest::writeFile(out, {'o', 'l', 'd'});  // an existing movie is replaced by the new one

    std::vector<std::string> seen;
    auto& center = NotificationCenter::defaultCenter();
    auto id = center.addObserver("", [&](const Notification& n) {
        if (n.name.rfind("ProcedureExportProgress", 0) == 0) seen.push_back(n.name);
    });
    ReelstitchWindow w;
    w.resize(640, 420);
    w.show();
    make(w, pictures, dir.file("film"));  // the extension is added
    center.removeObserver(id);
    EXPECT_EQ(w.fileNamesArray().size(), 10u);
    EXPECT_EQ(w.statusText()->text(), "Done");
    ASSERT_GE(seen.size(), 4u);
    EXPECT_EQ(seen.front(), "ProcedureExportProgressStarted");
    EXPECT_EQ(seen.back(), "ProcedureExportProgressStopped");

    MovieFacts photo = readMovie(dir.file("film.Photo-JPEG.mov"));
    EXPECT_EQ(photo.codec, AV_CODEC_ID_MJPEG);
    EXPECT_DOUBLE_EQ(photo.fps, 25.0);
    EXPECT_EQ(photo.packets, 10);
    EXPECT_EQ(photo.width, 32);
    EXPECT_EQ(photo.height, 24);
    MovieFacts h264 = readMovie(out);
    EXPECT_EQ(h264.codec, AV_CODEC_ID_H264);
    EXPECT_EQ(h264.packets, 10);
    EXPECT_FALSE(fs::exists(out + ".temp"));

    // The window after the job, with the last dropped picture in the preview.
    w.selectRows({9});
    ASSERT_TRUE(cliptest::waitUntil([&] { return !w.previewPending(); }));
    QCoreApplication::processEvents();
    ASSERT_FALSE(w.imageView()->image().isNull());
    cliptest::saveScreenshot(&w, "ReelstitchTest_TenPicturesBecomePhotoJpegThenH264");
    QImage shot = w.grab().toImage();
    QPoint centre = w.imageView()->mapTo(&w, w.imageView()->rect().center());
    EXPECT_NE(shot.pixelColor(centre), QColor(0x20, 0x20, 0x20));  // the picture, not the empty view
}

TEST_F(ReelstitchTest, AFailingStageKeepsTheExistingMovie) {
    std::vector<std::string> pictures = tenPictures();
    std::string out = dir.file("film.mov");
    const std::vector<uint8_t> old{'o', 'l', 'd'};
    tltest::writeFile(out, old);
    {
        // ffmpeg writes half a movie and fails.
        ReelstitchWindow w;
        w.movie().setFFmpegProgram(QString::fromStdString(
            cliptest::writeScript(dir.file("ffmpeg"), "for last; do :; done\necho half > \"$last\"\nexit 1")));
        make(w, pictures, out);
        EXPECT_EQ(tltest::readFile(out), old);
        EXPECT_FALSE(fs::exists(out + ".temp"));
        EXPECT_TRUE(fs::exists(dir.file("film.Photo-JPEG.mov")));
        EXPECT_FALSE(w.movie().succeeded());
        EXPECT_EQ(w.statusText()->text(), "ffmpeg failed (status 1); the movie was left as it was.");
    }
    {
        // No entry is a readable picture: the first stage fails, ffmpeg never runs.
        for (int i = 0; i < 3; ++i) tltest::writeFile(dir.file("bad" + std::to_string(i) + ".jpg"), {'n', 'o'});
        ReelstitchWindow w;
        w.movie().setFFmpegProgram(QString::fromStdString(
            cliptest::writeScript(dir.file("ffmpeg-must-not-run"), "touch \"$0.ran\"; exit 0")));
        make(w, {dir.file("bad0.jpg"), dir.file("bad1.jpg"), dir.file("bad2.jpg")}, dir.file("other.mov"));
        EXPECT_FALSE(fs::exists(dir.file("ffmpeg-must-not-run.ran")));
        EXPECT_FALSE(fs::exists(dir.file("other.mov")));
        EXPECT_FALSE(fs::exists(dir.file("other.Photo-JPEG.mov")));
        EXPECT_TRUE(w.statusText()->text().startsWith("The Photo-JPEG movie was not made"));
    }
    {
        // An empty list does not start.
        ReelstitchWindow w;
        size_t asked = panels->asked().size();
        w.makeMovie();
        EXPECT_EQ(panels->asked().size(), asked);
        EXPECT_FALSE(w.movie().isRunning());
        EXPECT_FALSE(w.movie().makeMovie(out, {}));
    }
}

TEST_F(ReelstitchTest, StopDuringTheFFmpegStageEndsFFmpegAndKeepsTheMovie) {
    std::vector<std::string> pictures = tenPictures();
    std::string out = dir.file("film.mov");
    const std::vector<uint8_t> old{'o', 'l', 'd'};
    tltest::writeFile(out, old);
    // ffmpeg writes half a movie, says it runs (its process id) and would go on for a long time.
    const std::string pidFile = dir.file("ffmpeg.pid");
    ReelstitchWindow w;
    w.movie().setFFmpegProgram(QString::fromStdString(cliptest::writeScript(
        dir.file("ffmpeg"), "for last; do :; done\necho half > \"$last\"\necho $$ > \"" + pidFile + "\"\nexec sleep 60")));
    QStringList paths;
    for (const auto& f : pictures) paths << QString::fromStdString(f);
    w.acceptFileDrop(paths);
    panels->setAnswers({out});
    QTest::mouseClick(w.makeButton(), Qt::LeftButton);
    std::vector<uint8_t> pid;
    ASSERT_TRUE(cliptest::waitUntil([&] {
        pid = tltest::readFile(pidFile);
        return !pid.empty() && pid.back() == '\n';
    }));
    const pid_t ffmpeg = pid_t(std::stol(std::string(pid.begin(), pid.end())));
    ASSERT_TRUE(w.stopButton()->isEnabled());
    QTest::mouseClick(w.stopButton(), Qt::LeftButton);
    ASSERT_TRUE(cliptest::waitUntil([&] { return !w.movie().isRunning() && !w.previewPending(); }));
    // ffmpeg is gone (reaped: no such process), the old movie is untouched and no temporary is left.
    EXPECT_NE(::kill(ffmpeg, 0), 0);
    EXPECT_EQ(tltest::readFile(out), old);
    EXPECT_FALSE(fs::exists(out + ".temp"));
    EXPECT_FALSE(w.movie().succeeded());
    EXPECT_EQ(w.statusText()->text(), "Stopped; the movie was left as it was.");
    EXPECT_TRUE(w.makeButton()->isEnabled());
}
