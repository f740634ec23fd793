#pragma once
// Helpers for the matrix tests: a view stand-in that counts redraw requests, an observer that
// records every notification in order, and a fixture that makes the test thread the main thread
// and answers alerts from a script.
#include <gtest/gtest.h>

#include <any>
#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "engine/TLFunctions.h"
#include "engine/TLMatrix.h"
#include "engine/TLRecordFile.h"
#include "platform/desktop/Alerts.h"
#include "platform/desktop/Redraw.h"
#include "platform/foundation/NotificationCenter.h"
#include "support/TestSupport.h"

namespace tltest {

class RecordingRedrawTarget : public tl::RedrawTarget {
public:
    void setNeedsDisplay() override { ++displays; }
    void setNeedsDisplayInRect(const tl::Rect&) override { ++displays; }
    tl::Size scrollContentSize() const override {
        ++contentSizeAsked;
        return content;
    }

    std::atomic<int> displays{0};
    mutable std::atomic<int> contentSizeAsked{0};
    tl::Size content;
};

struct RecordedNotification {
    std::string name;
    bool hasFloat = false;
    bool hasObject = false;
    float number = 0;
    std::string text;  // a string object
};

// Records every notification delivered while it is started (delivery happens on the main thread).
class NotificationRecorder {
public:
    ~NotificationRecorder() { stop(); }
    void start() {
        stop();
        id_ = tl::NotificationCenter::defaultCenter().addObserver("", [this](const tl::Notification& n) {
            RecordedNotification r;
            r.name = n.name;
            r.hasObject = n.object.has_value();
            if (auto f = std::any_cast<float>(&n.object)) {
                r.hasFloat = true;
                r.number = *f;
            }
            r.text = n.stringValue();
            std::lock_guard<std::mutex> lock(mutex_);
            seen_.push_back(r);
        });
    }
    void stop() {
        if (id_) tl::NotificationCenter::defaultCenter().removeObserver(id_);
        id_ = 0;
    }
    void clear() {
        std::lock_guard<std::mutex> lock(mutex_);
        seen_.clear();
    }
    std::vector<RecordedNotification> all() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return seen_;
    }
    std::vector<std::string> names() const {
        std::lock_guard<std::mutex> lock(mutex_);
        std::vector<std::string> out;
        for (const auto& r : seen_) out.push_back(r.name);
        return out;
    }
    // The names without the percent notifications, for order checks.
    std::vector<std::string> namesWithoutPercent() const {
        std::vector<std::string> out;
        for (const auto& n : names())
            if (n != "ProcedureProgressPercent") out.push_back(n);
        return out;
    }

private:
    mutable std::mutex mutex_;
    std::vector<RecordedNotification> seen_;
    tl::NotificationCenter::ObserverId id_ = 0;
};

class MatrixTestBase : public ::testing::Test {
protected:
    void SetUp() override {
        tl::NotificationCenter::defaultCenter().setMainThread();
        tl::NotificationCenter::defaultCenter().setDispatcher(dispatcher.dispatcher());
        alerts = std::make_shared<tl::ScriptedAlertPresenter>();
        tl::setAlertPresenter(alerts);
        tl::qdOSVersion.store(5);
        view = std::make_shared<RecordingRedrawTarget>();
        matrix.setRedrawTarget(view);
        recorder.start();
    }
    void TearDown() override {
        recorder.stop();
        dispatcher.drain();
        tl::setAlertPresenter(nullptr);
        tl::NotificationCenter::defaultCenter().setDispatcher({});
    }

    // A project of columns x rows cells with scan x scan samples, sampled from a pattern picture.
    void makeProject(tl::TLMatrix& m, int columns, int rows, int scan) {
        auto pic = patternPicture(columns * 10, rows * 10);
        ASSERT_TRUE(m.makePlanFromARGBRep(*pic, columns, rows, scan, scan, tl::makeRect(0, 0, columns * 10, rows * 10),
                                          std::string("/pictures/source.png")));
    }

    tl::ManualDispatcher dispatcher;
    std::shared_ptr<tl::ScriptedAlertPresenter> alerts;
    std::shared_ptr<RecordingRedrawTarget> view;
    NotificationRecorder recorder;
    tl::TLMatrix matrix;
};

// A library tile as the tile makers make it: JPEG thumbnail and a scanW x scanH signature.
inline tl::TLPicLibRecPtr makeMatrixTile(int i, int scanW, int scanH) {
    auto rec = tl::TLPicLibRec::make();
    auto pic = solidPicture(12, 9, 255, uint8_t(20 * i), uint8_t(255 - 15 * i), uint8_t(7 * i));
    rec->setAllFieldsPic(*pic, "/tiles/" + std::to_string(i) + ".jpg", tl::TimePair{}, tl::TimePair{}, tl::TimePair{},
                         tl::Size{12, 9}, tl::makeRect(0, 0, 12, 9), scanW, scanH);
    return rec;
}

// Writes a library of count tiles with the given aspect and sample size; false on failure.
inline bool writeMatrixLibrary(const std::string& path, int count, int ratioX, int ratioY, int sampleW, int sampleH) {
    std::vector<tl::TLPicLibRecPtr> tiles;
    for (int i = 0; i < count; ++i) tiles.push_back(makeMatrixTile(i, sampleW, sampleH));
    tl::TLLibraryHeader header;
    header.count = count;
    header.ratioX = ratioX;
    header.ratioY = ratioY;
    header.sampleW = sampleW;
    header.sampleH = sampleH;
    return tl::writeLibraryFile(path, header, tiles);
}

} // namespace tltest
