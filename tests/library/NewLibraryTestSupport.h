#pragma once
// A fixture for the library job: the test thread is the main thread, alerts and save panels answer
// from scripts, and a job is waited for by draining the main-thread queue.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "engine/TLMatrix.h"
#include "engine/TLRecordFile.h"
#include "library/TLNewLibrary.h"
#include "platform/desktop/Alerts.h"
#include "platform/desktop/FilePanels.h"
#include "platform/foundation/NotificationCenter.h"
#include "support/TestSupport.h"

namespace tltest {

class NewLibraryTestBase : public ::testing::Test {
protected:
    void SetUp() override {
        auto& center = tl::NotificationCenter::defaultCenter();
        center.setMainThread();
        center.setDispatcher(dispatcher.dispatcher());
        alerts = std::make_shared<tl::ScriptedAlertPresenter>(std::vector<int>{tl::kAlertAlternateReturn});
        tl::setAlertPresenter(alerts);
        lib = std::make_unique<tl::TLNewLibrary>();
        lib->setMatrix(&matrix);
    }
    void TearDown() override {
        lib->stopMakingProcess();
        lib->join();
        dispatcher.drain();
        lib.reset();
        tl::setAlertPresenter(nullptr);
        tl::setFilePanelPresenter(nullptr);
        tl::NotificationCenter::defaultCenter().setDispatcher({});
    }

    void addFolder(const std::string& path) {
        auto s = tl::TLLibSourceRec::make();
        s->setAlbumName(path);
        s->setLibraryPath(path);
        s->setSelected(true);
        lib->imageFoldersArray().push_back(s);
    }

    // Starts a job at path and waits for its end, alert included.
    tl::TLNewLibrary::Outcome make(const std::string& path) {
        if (!lib->startMakingLibrary(path)) return tl::TLNewLibrary::Outcome::kNone;
        return waitForJob();
    }
    tl::TLNewLibrary::Outcome waitForJob() {
        EXPECT_TRUE(dispatcher.drainUntil([&] { return !lib->isMaking() && dispatcher.pending() == 0; }, 60000));
        lib->join();
        dispatcher.drain();
        return lib->lastOutcome();
    }

    // Files beside path other than path itself (temporary files left behind).
    static int strayFiles(const std::string& path) {
        namespace fs = std::filesystem;
        int n = 0;
        for (const auto& e : fs::directory_iterator(fs::path(path).parent_path()))
            if (e.path().filename().string().find(".tmp-") != std::string::npos) ++n;
        return n;
    }

    tl::ManualDispatcher dispatcher;
    std::shared_ptr<tl::ScriptedAlertPresenter> alerts;
    tl::TLMatrix matrix;
    std::unique_ptr<tl::TLNewLibrary> lib;
    TempDir dir;
};

} // namespace tltest
