// The sequence and queue exports' rules, with a frame writer that writes small numbered JPEGs:
// numbering, resuming, stopping, failing, progress and the frame folder's "Info.plist".
#include <gtest/gtest.h>

#include <filesystem>

#include "engine/TLVScenarioRec.h"
#include "engine/clips/TLVideoClipFunctios.h"
#include "engine/export/TLVideoFramePlan.h"
#include "engine/MatrixTestSupport.h"
#include "platform/foundation/Log.h"
#include "platform/imageio/ImageIO.h"
#include "support/ClipFixtures.h"

using namespace tl;
namespace fs = std::filesystem;

namespace {

// Writes every frame as a small JPEG whose colour tells its global number; can stop or fail at a frame.
class CountingFrameMatrix : public TLMatrix {
public:
    bool saveOneFrameWithAttributes(const PlistDict& attributes) override {
        const std::string name = attributes.at("fileName").stringValue();
        frames.push_back(attributes);
        ++framesSeen;
        if (int(frames.size()) == stopAt) {
            setStopRendering(true);  // cut short: a stopped frame leaves nothing
            return true;
        }
        if (int(frames.size()) == failAt) return false;
        // A stop that comes once the frame is complete.
        if (int(frames.size()) == stopAfter) setStopRendering(true);
        uint8_t rgb[3];
        tltest::clipFrameColour(frameNumber(name) % 216 + 1, rgb);
        auto pic = tltest::solidPicture(16, 12, 255, rgb[0], rgb[1], rgb[2]);
        Bytes jpeg;
        if (!encodeJPEG(*pic, 0.9, jpeg)) return false;
        tltest::writeFile(name, jpeg);
        return true;
    }
    static int frameNumber(const std::string& name) {
        const size_t dash = name.find_last_of('-'), dot = name.find_last_of('.');
        return std::stoi(name.substr(dash + 1, dot - dash - 1));
    }
    std::vector<PlistDict> frames;  // read only once the writer's thread has ended
    std::atomic<int> framesSeen{0};
    int stopAt = -1, stopAfter = -1, failAt = -1;
};

class VideoExport : public tltest::MatrixTestBase {
protected:
    void SetUp() override {
        MatrixTestBase::SetUp();
        makeProject(writer, 16, 9, 2);
        dispatcher.drain();
        recorder.clear();
    }
    PlistDict scenario(const std::string& fileName, double b, double t, double e) {
        TLVScenarioRec r;
        r.setFps(25);
        r.setBeginingDuration(b);
        r.setTransitionDuration(t);
        r.setEndingDuration(e);
        r.setEndingRight(15);
        r.setEndingTop(8);
        r.setOutputWidth(160);
        r.setOutputHeight(90);
        r.setSerialOutputName(fileName);
        return r.dictionary();
    }
    int progressTexts() {
        int n = 0;
        for (const auto& name : recorder.names()) n += name == "ProcedureMovieExportProgressText";
        return n;
    }
    tltest::TempDir dir;
    CountingFrameMatrix writer;
};

} // namespace

TEST_F(VideoExport, SequenceWritesEveryFrameOnceAndResumes) {
    const std::string name = dir.file("zoom.jpg");
    ASSERT_TRUE(writer.saveAllFramesInThreadWithAttributes(scenario(name, 1, 8, 1)));
    dispatcher.drain();
    ASSERT_EQ(writer.frames.size(), 250u);
    EXPECT_TRUE(fs::exists(dir.file("zoom-0001.jpg")));
    EXPECT_TRUE(fs::exists(dir.file("zoom-0250.jpg")));
    EXPECT_FALSE(fs::exists(dir.file("zoom-0251.jpg")));
    EXPECT_FLOAT_EQ(float(writer.frames[50].at("frameOffset").doubleValue()), 2.0f);
    EXPECT_EQ(progressTexts(), 250);
    auto names = recorder.names();
    EXPECT_EQ(names.front(), "ProcedureMovieExportProgressStarted");
    EXPECT_EQ(names.back(), "ProcedureMovieExportProgressStopped");
    EXPECT_TRUE(writer.success());

    // A second run writes nothing new and still reports every frame.
    recorder.clear();
    writer.frames.clear();
    ASSERT_TRUE(writer.saveAllFramesInThreadWithAttributes(scenario(name, 1, 8, 1)));
    dispatcher.drain();
    EXPECT_TRUE(writer.frames.empty());
    EXPECT_EQ(progressTexts(), 250);
}

TEST_F(VideoExport, StopAndFailureEndTheSequence) {
    writer.stopAt = 100;
    EXPECT_TRUE(writer.saveAllFramesInThreadWithAttributes(scenario(dir.file("z.jpg"), 1, 8, 1)));
    EXPECT_EQ(writer.frames.size(), 100u);
    EXPECT_TRUE(fs::exists(dir.file("z-0099.jpg")));
    EXPECT_FALSE(fs::exists(dir.file("z-0100.jpg")));
    // Resuming writes exactly the frames that are missing.
    writer.stopAt = -1;
    writer.frames.clear();
    EXPECT_TRUE(writer.saveAllFramesInThreadWithAttributes(scenario(dir.file("z.jpg"), 1, 8, 1)));
    EXPECT_EQ(writer.frames.size(), 151u);

    LogCapture log;
    writer.frames.clear();
    writer.failAt = 3;
    EXPECT_FALSE(writer.saveAllFramesInThreadWithAttributes(scenario(dir.file("f.jpg"), 1, 0, 0)));
    EXPECT_EQ(writer.frames.size(), 3u);
    EXPECT_FALSE(writer.success());
    EXPECT_TRUE(log.contains("could not write"));
    dispatcher.drain();
    EXPECT_EQ(recorder.names().back(), "ProcedureMovieExportProgressStopped");

    // Attributes that make no frames are refused, with both notifications for the sheet.
    recorder.clear();
    PlistDict bad = scenario(dir.file("n.jpg"), 1, 1, 1);
    bad["outWidth"] = PlistValue(int64_t(0));
    EXPECT_FALSE(writer.saveAllFramesInThreadWithAttributes(bad));
    dispatcher.drain();
    EXPECT_EQ(recorder.names(),
              (std::vector<std::string>{"ProcedureMovieExportProgressStarted", "ProcedureMovieExportProgressStopped"}));
}

TEST_F(VideoExport, QueueNumbersAcrossLinesIntoOneFrameFolder) {
    const std::string folder = dir.file("Trip.tlframes");
    fs::create_directories(folder);
    const std::string serial = folder + "/Trip.jpg";
    std::vector<std::shared_ptr<TLVScenarioRec>> queue;
    for (auto phases : {std::array<double, 3>{1, 8, 1}, std::array<double, 3>{2, 4, 2}}) {
        auto r = TLVScenarioRec::initForProject("", scenario(serial, phases[0], phases[1], phases[2]));
        r->setSerialOutputName(serial);
        r->setOutputWidth(160);
        r->setOutputHeight(90);
        r->setAddTextCaption(true);
        r->setTextCaption("Trip");
        queue.push_back(r);
    }
    ASSERT_TRUE(writer.saveAllFramesInThreadWithQueueArray(queue));
    dispatcher.drain();
    ASSERT_EQ(writer.frames.size(), 450u);
    EXPECT_EQ(writer.frames[250].at("fileName").stringValue(), folder + "/Trip-000251.jpg");
    // Each line starts at its own clip time and carries the caption.
    EXPECT_EQ(writer.frames[250].at("frameOffset").doubleValue(), 0.0);
    EXPECT_EQ(writer.frames[250].at("textCaption").stringValue(), "Trip");
    EXPECT_TRUE(writer.frames[0].at("addTextCaption").boolValue());

    auto info = readClipInfo(folder);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->seedName, "Trip");
    EXPECT_EQ(info->timeValue, 450);
    EXPECT_EQ(info->timeScale, 25);
    EXPECT_EQ(info->width, 160);
    // The clip reader reads the folder back frame by frame.
    for (int64_t k : {1, 250, 251, 450}) {
        auto pic = frameImageAtTime(folder, TimePair{k, 25, 1});
        ASSERT_TRUE(pic) << k;
        EXPECT_EQ(tltest::clipFrameOfPicture(*pic), int(k % 216 + 1)) << k;
    }
}

TEST_F(VideoExport, StoppedQueueCountsOnlyFinishedFramesAndStartsNoFurtherLine) {
    // Two lines of 250 frames; "timeValue" names the last frame on disk, wherever the stop landed.
    struct Case {
        const char* name;
        int stopAt, stopAfter;
        int64_t frames, timeValue;
    } cases[] = {
        {"during frame 100", 100, -1, 100, 99},
        {"during the line's last frame", 250, -1, 250, 249},
        {"after frame 50 was written", -1, 50, 50, 50},
        {"after the line's last frame was written", -1, 250, 250, 250},
    };
    for (const Case& c : cases) {
        const std::string folder = dir.file(std::string(c.name) + ".tlframes");
        fs::create_directories(folder);
        std::vector<std::shared_ptr<TLVScenarioRec>> queue;
        for (int i = 0; i < 2; ++i) {
            auto r = TLVScenarioRec::initForProject("", scenario(folder + "/Q.jpg", 1, 8, 1));
            r->setSerialOutputName(folder + "/Q.jpg");
            r->setOutputWidth(160);
            r->setOutputHeight(90);
            queue.push_back(r);
        }
        writer.frames.clear();
        writer.stopAt = c.stopAt;
        writer.stopAfter = c.stopAfter;
        EXPECT_TRUE(writer.saveAllFramesInThreadWithQueueArray(queue)) << c.name;
        EXPECT_EQ(int64_t(writer.frames.size()), c.frames) << c.name;
        auto info = readClipInfo(folder);
        ASSERT_TRUE(info) << c.name;
        EXPECT_EQ(info->timeValue, c.timeValue) << c.name;
        const std::string last = videoFrameFileName(folder + "/Q.jpg", c.timeValue, 6);
        const std::string next = videoFrameFileName(folder + "/Q.jpg", c.timeValue + 1, 6);
        EXPECT_TRUE(fs::exists(last)) << c.name;
        EXPECT_FALSE(fs::exists(next)) << c.name;
    }
}

TEST_F(VideoExport, ProgressTextsNumberEveryFrameAcrossTheLines) {
    const std::string folder = dir.file("P.tlframes");
    fs::create_directories(folder);
    std::vector<std::shared_ptr<TLVScenarioRec>> queue;
    for (double b : {0.12, 0.08}) {  // 3 and 2 frames at 25 per second
        auto r = TLVScenarioRec::initForProject("", scenario(folder + "/P.jpg", b, 0, 0));
        r->setSerialOutputName(folder + "/P.jpg");
        r->setOutputWidth(160);
        r->setOutputHeight(90);
        queue.push_back(r);
    }
    ASSERT_TRUE(writer.saveAllFramesInThreadWithQueueArray(queue));
    dispatcher.drain();
    std::vector<std::string> texts, percents;
    for (const auto& n : recorder.all()) {
        if (n.name == "ProcedureMovieExportProgressText") texts.push_back(n.text);
        if (n.name == "ProcedureMovieExportProgressPercent") percents.push_back(std::to_string(int(n.number)));
    }
    // The global frame index from 0, and the queue's total; the bar starts again in every line.
    EXPECT_EQ(texts, (std::vector<std::string>{"0/5", "1/5", "2/5", "3/5", "4/5"}));
    EXPECT_EQ(percents, (std::vector<std::string>{"20", "40", "60", "80"}));
}

TEST_F(VideoExport, AnOutputWithoutANameIsRefusedAndWritesNothingHere) {
    // The working folder is the test's own, so anything written there would be seen.
    const fs::path here = fs::current_path();
    const std::string work = dir.file("work");
    fs::create_directories(work);
    fs::current_path(work);
    LogCapture log;
    EXPECT_FALSE(writer.saveAllFramesInThreadWithAttributes(scenario("", 0.2, 0, 0)));
    dispatcher.drain();
    EXPECT_EQ(recorder.names(),
              (std::vector<std::string>{"ProcedureMovieExportProgressStarted", "ProcedureMovieExportProgressStopped"}));
    EXPECT_FALSE(writer.success());

    recorder.clear();
    writer.setSuccess(true);
    auto line = TLVScenarioRec::initForProject("", scenario("", 0.2, 0, 0));
    line->setOutputWidth(160);
    line->setOutputHeight(90);
    EXPECT_FALSE(writer.saveAllFramesInThreadWithQueueArray({line, line}));
    dispatcher.drain();
    fs::current_path(here);
    EXPECT_FALSE(writer.success());
    // One line refused (started and stopped, so the sheet ends the queue), no further line started.
    EXPECT_EQ(recorder.names(),
              (std::vector<std::string>{"ProcedureMovieExportProgressStarted", "ProcedureMovieExportProgressStopped"}));
    EXPECT_TRUE(writer.frames.empty());
    EXPECT_TRUE(fs::is_empty(work));
    EXPECT_TRUE(log.contains("the output file name is empty")) << log.text();
}

TEST_F(VideoExport, QueueWorkerOpensALinesProjectOnTheMainThread) {
    // A saved project of another grid; the line asks for it to be reopened.
    const std::string project = dir.file("other.tlvproj");
    {
        TLMatrix other;
        makeProject(other, 4, 3, 2);
        ASSERT_TRUE(other.saveProjToPath(project));
    }
    dispatcher.drain();
    // Without reload, a line naming another project is rendered from the open one.
    auto kept = TLVScenarioRec::initForProject(project, scenario(dir.file("k.jpg"), 0.2, 0, 0));
    kept->setSerialOutputName(dir.file("k.jpg"));
    kept->setOutputWidth(160);
    kept->setOutputHeight(90);
    kept->setReloadProject(false);
    ASSERT_TRUE(writer.saveMosaicFromActiveQueueArray({kept}));
    // Drained while waiting, so that a project opened by mistake would show rather than hang.
    ASSERT_TRUE(dispatcher.drainUntil([&] { return writer.framesSeen.load() == 5; }));
    writer.waitForWorker();
    dispatcher.drain();
    EXPECT_EQ(writer.numberOfColumns(), 16);
    EXPECT_EQ(writer.projectName(), std::nullopt);
    ASSERT_EQ(writer.frames.size(), 5u);
    EXPECT_TRUE(fs::exists(dir.file("k-000005.jpg")));
    writer.frames.clear();
    writer.framesSeen = 0;

    auto r = TLVScenarioRec::initForProject(project, scenario(dir.file("o.jpg"), 0.2, 0, 0));
    r->setSerialOutputName(dir.file("o.jpg"));
    r->setOutputWidth(160);
    r->setOutputHeight(90);
    r->setReloadProject(true);
    ASSERT_TRUE(writer.saveMosaicFromActiveQueueArray({r}));
    // The worker waits for the main thread to open the project.
    ASSERT_TRUE(dispatcher.drainUntil([&] { return writer.framesSeen.load() == 5; }));
    writer.waitForWorker();
    dispatcher.drain();
    EXPECT_EQ(writer.numberOfColumns(), 4);
    EXPECT_EQ(writer.frames.size(), 5u);
}
