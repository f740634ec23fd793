// The ffmpeg runner: argument vectors, the output parsers and the child process itself.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QSignalSpy>

#include <filesystem>

#include "cliptools/ClipToolsTestSupport.h"
#include "cliptools/shared/FFmpegArguments.h"
#include "cliptools/shared/FFmpegOutputParser.h"
#include "cliptools/shared/FFmpegRunner.h"
#include "support/TestSupport.h"

using namespace tl;

// Tests the ffmpeg support in layers, from pure functions up to a running child process. Argument
// vectors are compared element by element with literal lists, and the output parsers are given
// text directly. The runner tests then start small shell scripts in place of ffmpeg, wait for the
// finished signal and read the exit status and the parsed output back from the runner. Those tests
// share a fixture that provides the Qt application and a temporary folder, where the scripts are
// written.
TEST(FFmpegArguments, VectorsKeepNamesWhole) {
    struct Case {
        const char* what;
        ArgumentVector got;
        ArgumentVector want;
    };
    const Case cases[] = {
        {"probe", probeArguments("/m/holiday 1.mov"), {"-nostdin", "-hide_banner", "-i", "/m/holiday 1.mov"}},
        {"landscape decode", decodeArguments("/m/a.mov", "/o/p-%6d.jpg", false),
         {"-nostdin", "-i", "/m/a.mov", "-r", "25", "-f", "image2", "-q:v", "3", "/o/p-%6d.jpg"}},
        {"portrait decode", decodeArguments("/m/a.mov", "/o/p-%6d.jpg", true),
         {"-nostdin", "-i", "/m/a.mov", "-r", "25", "-vf", "transpose=1:portrait", "-f", "image2", "-q:v", "3",
          "/o/p-%6d.jpg"}},
        {"percent in name and folder: the pattern doubles it, the input keeps it",
         decodeArguments("/m/100%/50% off.mov", clipmillOutputPattern("/o/7%/0-50% off.tlvclp", "0-50% off.tlvclp"), false),
         {"-nostdin", "-i", "/m/100%/50% off.mov", "-r", "25", "-f", "image2", "-q:v", "3",
          "/o/7%%/0-50%% off.tlvclp/0-50%% off.tlvclp-%6d.jpg"}},
        {"h264", h264Arguments("/o/film.Photo-JPEG.mov", "/o/film.mov.temp"),
         {"-nostdin", "-i", "/o/film.Photo-JPEG.mov", "-vf", "scale=trunc(iw/2)*2:trunc(ih/2)*2", "-c:v", "libx264",
          "-f", "mov", "-y", "/o/film.mov.temp"}},
    };
    // The comparison is per element, so "/m/holiday 1.mov" has to be one element after "-i"; a
    // name split at its space would give a longer vector and fail.
    for (const auto& c : cases) EXPECT_EQ(c.got, c.want) << c.what;
    // A relative name cannot pass for an option: it is made absolute.
    auto rel = probeArguments("-rf.mov");
    // Index 3 is the path, after "-nostdin", "-hide_banner" and "-i". A leading slash there means
    // ffmpeg cannot read "-rf.mov" as a switch.
    EXPECT_EQ(rel[3].front(), '/');
}

TEST(FFmpegOutputParser, ProbeLines) {
    struct Case {
        const char* line;
        std::optional<int64_t> duration;
        bool portrait;
    };
    // 01:02:03.45 is 3600 + 120 + 3 = 3723 seconds, with the fraction dropped. Durations cut short
    // give no value rather than a partial one. The two rotation forms have opposite signs: "rotate
    // : 90" and a display matrix of -90 both mean portrait, while 270 and +90 do not. The 900 and
    // -900 rows rule out matching on a prefix of the number.
    const Case cases[] = {
        {"  Duration: 01:02:03.45, start: 0.000000, bitrate: 74 kb/s", 3723, false},
        {"  Duration: 00:00:02.00, start: 0.000000", 2, false},
        {"  Duration: N/A, start: 0.000000, bitrate: N/A", std::nullopt, false},
        {"  Duration: 00:0", std::nullopt, false},
        {"  Duration: 00:00:0", std::nullopt, false},
        {"  Duration:", std::nullopt, false},
        {"    rotate          : 90", std::nullopt, true},
        {"    rotate          : 270", std::nullopt, false},
        {"      displaymatrix: rotation of -90.00 degrees", std::nullopt, true},
        {"      displaymatrix: rotation of 90.00 degrees", std::nullopt, false},
        {"      displaymatrix: rotation of -900.00 degrees", std::nullopt, false},
        {"Stream #0:0: Video: h264, 1920x1080, 25 fps", std::nullopt, false},
        // The words elsewhere: the file's name, a bit rate, other metadata values.
        {"Input #0, mov,mp4,m4a,3gp,3g2,mj2, from '/home/ann/holiday-rotated-1990.mp4':", std::nullopt, false},
        {"  Stream #0:0(und): Video: h264, 1920x1080, 1990 kb/s, 25 fps (rotate)", std::nullopt, false},
        {"    title           : rotate 90", std::nullopt, false},
        {"    comment         : displaymatrix: rotation of -90.00 degrees", std::nullopt, false},
        {"    rotated         : 90", std::nullopt, false},
        {"    rotate          : 900", std::nullopt, false},
    };
    // Both parsers see every row, so a duration line must also leave the portrait mark unset, and
    // a rotation line must yield no duration.
    for (const auto& c : cases) {
        EXPECT_EQ(parseDurationSeconds(c.line), c.duration) << c.line;
        EXPECT_EQ(lineMarksPortrait(c.line), c.portrait) << c.line;
    }
}

TEST(FFmpegOutputParser, ProgressRecordsSplitAnywhere) {
    // The text mixes the three line ends a parser has to handle: "\n" after ordinary lines, "\r"
    // after progress that ffmpeg overwrites in place, and one "\r\n".
    const std::string out =
        "Input #0, mov\n  Duration: 00:01:40.00, start: 0\n"
        "frame=   25 fps=0.0 q=3.0 size=N/A time=00:00:01.00 bitrate=N/A\r"
        "frame=   50 fps=0.0 q=3.0 size=N/A time=N/A bitrate=N/A\r"
        "frame= 1500 fps=50 q=3.0 size=N/A time=00:01:00.00 bitrate=N/A\r\n"
        "video:35kB audio:0kB\n";
    // Every split point: the records, and what they say, do not depend on where a chunk ends.
    for (size_t cut = 0; cut <= out.size(); ++cut) {
        // The times and the parser are made anew for each cut, so nothing carries over. At cut 0
        // and at the full length one of the two chunks is empty, which must not produce a record.
        std::vector<std::optional<int64_t>> times;
        FFmpegOutputParser p([&](std::string_view r) { times.push_back(parseProgressSeconds(r)); });
        p.feed(out.substr(0, cut));
        p.feed(out.substr(cut));
        // The text ends in "\n", so finish has no remainder to deliver and must not raise the
        // count.
        p.finish();
        // Six records: input, duration, three progress records and the closing summary. The "\r\n"
        // counts as one end even when the cut falls between its two characters.
        ASSERT_EQ(times.size(), 6u) << cut;
        EXPECT_EQ(times[2], 1) << cut;
        EXPECT_EQ(times[3], std::nullopt) << cut;
        EXPECT_EQ(times[4], 60) << cut;
        EXPECT_EQ(p.durationSeconds(), 100) << cut;
        // The last known time stays. Neither the earlier "time=N/A" nor the summary line, which
        // has no time at all, resets the 60.
        EXPECT_EQ(p.progressSeconds(), 60) << cut;
        // Of the six records the three starting with "frame=" are held back, which leaves the
        // input, duration and summary lines.
        ASSERT_EQ(p.lines().size(), 3u) << cut;  // progress records are not lines
        EXPECT_EQ(p.lines()[1], "  Duration: 00:01:40.00, start: 0");
    }
    // A negative first time is the start; a record without any end mark stays bounded.
    EXPECT_EQ(parseProgressSeconds("frame=1 time=-00:00:00.04"), 0);
    // Neither "\r" nor "\n" ever arrives here, yet two lines exist after finish, so the parser
    // itself ends a record that has grown too long instead of waiting for a mark.
    FFmpegOutputParser flood;
    std::string junk(FFmpegOutputParser::kMaxRecordBytes, 'x');
    for (int i = 0; i < 3; ++i) flood.feed(junk);
    flood.finish();
    EXPECT_EQ(flood.lines().size(), 2u);
}

class FFmpegRunnerTest : public ::testing::Test {
protected:
    // The application object has to exist before a test creates a runner and waits for its signal.
    void SetUp() override { cliptest::ensureApplication(); }
    tltest::TempDir dir;
};

// Each expectation takes away one source: first the setting wins although an ffmpeg lies beside
// it, then the one in the given folder is found, and last neither is available.
TEST_F(FFmpegRunnerTest, LocatesSettingThenBesideThenPath) {
    std::string fake = cliptest::writeScript(dir.file("ffmpeg"), "exit 0");
    std::string configured = cliptest::writeScript(dir.file("my-ffmpeg"), "exit 0");
    // Unlike the two scripts this is an ordinary data file, so a setting that names it is passed
    // over and the search moves on to the folder.
    tltest::writeFile(dir.file("plain"), {'x'});
    auto q = [](const std::string& s) { return QString::fromStdString(s); };
    EXPECT_EQ(locateFFmpeg(q(configured), q(dir.path().string())), q(configured));
    EXPECT_EQ(locateFFmpeg(q(dir.file("plain")), q(dir.path().string())), q(fake));  // not executable
    EXPECT_EQ(locateFFmpeg("", q(dir.path().string())), q(fake));
    // The "nowhere" folder is never created and the setting is empty, so the result has to match
    // the ffmpeg that the test support finds.
    EXPECT_EQ(locateFFmpeg("", q(dir.file("nowhere"))), q(cliptest::realFFmpeg()));
}

// The script prints each argument in brackets on stdout. On stderr it writes one progress record
// in two pieces with a pause between them, so the runner has to join "time=00:00:0" and "3.00"
// into 3 seconds.
TEST_F(FFmpegRunnerTest, ArgumentsOutputAndExitStatus) {
    // The arguments reach the child one by one, unchanged (a shell would split or expand them).
    std::string prog = cliptest::writeScript(dir.file("echoargs"),
                                             "for a in \"$@\"; do printf '[%s]\\n' \"$a\"; done\n"
                                             "printf 'frame=1 time=00:00:0' >&2; sleep 0.2; printf '3.00 x\\r' >&2\n"
                                             "exit \"$EXIT\"");
    for (int code : {0, 3}) {
        // The exit status travels in the environment because the arguments are what is being
        // tested. It must be set before start, since the child gets its environment when it is
        // launched.
        qputenv("EXIT", QByteArray::number(code));
        FFmpegRunner runner;
        QSignalSpy done(&runner, &FFmpegRunner::finished);
        ASSERT_TRUE(runner.start(QString::fromStdString(prog), {"a b", "$HOME", "*", "x;rm -rf /"}));
        // start returns while the child may still be running; the parser and exit code are read
        // after the signal, when the output is complete.
        ASSERT_TRUE(cliptest::waitUntil([&] { return done.count() == 1; }));
        EXPECT_EQ(done.at(0).at(0).toBool(), code == 0);
        EXPECT_EQ(runner.exitCode(), code);
        // This stops the test before the indexed reads below if fewer than four lines came back.
        ASSERT_GE(runner.parser().lines().size(), 4u);
        EXPECT_EQ(runner.parser().lines()[0], "[a b]");
        EXPECT_EQ(runner.parser().lines()[1], "[$HOME]");
        EXPECT_EQ(runner.parser().lines()[2], "[*]");
        EXPECT_EQ(runner.parser().lines()[3], "[x;rm -rf /]");
        EXPECT_EQ(runner.parser().progressSeconds(), 3);
    }
    // Without this, children started by later tests in the same process would inherit EXIT.
    qunsetenv("EXIT");
}

TEST_F(FFmpegRunnerTest, StopEndsTheChildAndReportsNoSuccess) {
    // exec replaces the shell with sleep, so the process the runner stops is the sleeping one
    // itself and no grandchild is left behind.
    std::string prog = cliptest::writeScript(dir.file("slow"), "exec sleep 60");
    FFmpegRunner runner;
    QSignalSpy done(&runner, &FFmpegRunner::finished);
    ASSERT_TRUE(runner.start(QString::fromStdString(prog), {}));
    EXPECT_TRUE(runner.isRunning());
    runner.stop();
    // A stopped child still reports finished, exactly once and with false, so a caller waiting for
    // the signal is not left hanging.
    ASSERT_TRUE(cliptest::waitUntil([&] { return done.count() == 1; }, 10000));
    EXPECT_FALSE(done.at(0).at(0).toBool());
    EXPECT_TRUE(runner.wasStopped());
    // A missing program does not start and says so.
    EXPECT_FALSE(runner.start(QString::fromStdString(dir.file("missing")), {}));
    // An empty program name is refused in the same way as a missing file, here on a runner that
    // has already run and been stopped.
    EXPECT_FALSE(runner.start(QString(), {}));
}
