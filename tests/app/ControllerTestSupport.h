#pragma once
// A controller without a window: a view that records what it is told, scripted alerts and file
// panels, a recording workspace, settings in a scratch file and a hand-drained dispatcher.
#include <gtest/gtest.h>

#include <unistd.h>

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/TLController.h"
#include "app/TLDefaults.h"
#include "engine/MatrixTestSupport.h"
#include "platform/desktop/FilePanels.h"
#include "platform/desktop/Workspace.h"

namespace tltest {

// A scratch folder outside the temporary folders (whose paths never enter a recent list), under
// the test's working folder; removed with the object.
class ScratchDir {
public:
    ScratchDir() {
        static int serial = 0;
        const std::string name = "app-scratch-" + std::to_string(::getpid()) + "-" + std::to_string(++serial);
        path_ = std::filesystem::absolute(name);
        // A checkout under a temporary folder (a CI clone in /tmp) would make every path temporary.
        if (tl::isTemporaryPath(path_.string())) {
            const char* home = std::getenv("HOME");
            path_ = std::filesystem::path(home && *home ? home : "/root") / ".cache" / "tilvane-tests" / name;
        }
        std::filesystem::remove_all(path_);
        std::filesystem::create_directories(path_);
    }
    ~ScratchDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    std::string file(const std::string& name) const { return (path_ / name).string(); }
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// A rendering-sequence mask whose reading waits until it is opened, so that a render's worker is
// certainly still running when a test asks to quit.
class GatedSequence : public tl::TLSequenceImageSource {
public:
    std::vector<int> sequenceArray() const override {
        std::unique_lock<std::mutex> l(m_);
        cv_.wait(l, [&] { return open_; });
        return {};
    }
    bool randFlagOfGroup(int) const override { return false; }
    void open() {
        {
            std::lock_guard<std::mutex> l(m_);
            open_ = true;
        }
        cv_.notify_all();
    }

private:
    mutable std::mutex m_;
    mutable std::condition_variable cv_;
    bool open_ = false;
};

// Saves at project a new project of columns x rows cells with 3 x 3 samples on the library file,
// sampled from a pattern picture of cellWidth x cellHeight pixels a cell named sourceName.
inline bool writePatternProject(const std::string& library, const std::string& project, int columns, int rows,
                                int cellWidth, int cellHeight, const std::string& sourceName) {
    tl::TLMatrix maker;
    if (!maker.openLibFromPath(library, true)) return false;
    auto pic = patternPicture(columns * cellWidth, rows * cellHeight);
    return maker.makePlanFromARGBRep(*pic, columns, rows, 3, 3, tl::makeRect(0, 0, columns * cellWidth, rows * cellHeight),
                                     sourceName) &&
           maker.saveProjToPath(project);
}

class RecordingMainWindowView : public tl::TLMainWindowView {
public:
    void setWindowTitle(const std::string& t) override { title = t; }
    void setDocumentEdited(bool e) override { edited = e; }
    void setStatus(tl::TLStatusField f, const tl::TLStatusText& t) override { status[f] = t; }
    void interfaceStateChanged() override { ++refreshes; }
    void progressStarted() override { progress.push_back("started"); }
    void progressPercent(float p) override { lastPercent = p; }
    void progressStopped() override { progress.push_back("stopped"); }
    void progressIndefinite(bool on) override { progress.push_back(on ? "indefinite" : "definite"); }
    std::optional<tl::Rect> windowFrame() const override { return frame; }
    void setWindowFrame(const tl::Rect& f) override { frame = f; }
    tl::Size visibleGridSize() const override { return visible; }
    void terminate() override { ++terminated; }

    std::string title;
    bool edited = false;
    std::map<tl::TLStatusField, tl::TLStatusText> status;
    int refreshes = 0;
    std::vector<std::string> progress;
    float lastPercent = -1;
    std::optional<tl::Rect> frame = tl::makeRect(10, 20, 900, 700);
    tl::Size visible{800, 600};
    int terminated = 0;
};

class ControllerTestBase : public MatrixTestBase {
protected:
    void SetUp() override {
        MatrixTestBase::SetUp();
        panels = std::make_shared<tl::ScriptedFilePanelPresenter>();
        tl::setFilePanelPresenter(panels);
        desk = std::make_shared<tl::RecordingWorkspace>();
        tl::setWorkspace(desk);
        settingsPath = dir.file("settings.plist");
        startController();
    }
    void TearDown() override {
        controller.reset();
        settings.reset();
        tl::setFilePanelPresenter(nullptr);
        tl::setWorkspace(nullptr);
        MatrixTestBase::TearDown();
    }
    // A fresh controller over the settings file, set up as at launch.
    void startController() {
        controller.reset();
        settings = std::make_unique<tl::UserDefaults>(settingsPath);
        controller = std::make_unique<tl::TLController>(matrix, *settings);
        controller->setView(&view);
        controller->awakeFromNib();
        dispatcher.drain();
    }
    // A library of 6 tiles with 3 x 3 samples, opened through the controller.
    std::string openLibrary() {
        const std::string path = dir.file("tiles.tlvlib");
        EXPECT_TRUE(writeMatrixLibrary(path, 6, 1, 1, 3, 3));
        controller->openLibFromPath(path);
        dispatcher.drain();
        return path;
    }
    // A new mosaic from a picture, never saved.
    void newMosaic(int columns = 4, int rows = 3) {
        makeProject(matrix, columns, rows, 3);
        dispatcher.drain();
    }
    bool enabled(tl::TLCommand c) const { return controller->isCommandEnabled(c); }

    ScratchDir dir;
    std::string settingsPath;
    RecordingMainWindowView view;
    std::shared_ptr<tl::ScriptedFilePanelPresenter> panels;
    std::shared_ptr<tl::RecordingWorkspace> desk;
    std::unique_ptr<tl::UserDefaults> settings;
    std::unique_ptr<tl::TLController> controller;
};

} // namespace tltest
