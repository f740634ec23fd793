// Notification delivery across threads, worker ownership and atomic file replacement.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/desktop/Alerts.h"
#include "platform/foundation/AtomicFileWriter.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/WorkerJob.h"
#include "support/TestSupport.h"

namespace {

// Reads the file in binary mode so the comparison is byte for byte; a file that cannot be opened
// gives an empty string.
std::string readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The center is shared by the whole process, so each test registers its observers with the fixture
// as owner and TearDown takes them out again. The dispatcher holds what worker threads post until
// the test drains it.
class NotificationTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The thread running the test becomes the main one, so its own posts are delivered at once
        // and only other threads go through the dispatcher.
        center.setMainThread();
        center.setDispatcher(dispatcher.dispatcher());
    }
    void TearDown() override {
        // The observers capture locals of the test body by reference, and those are gone by now;
        // one left registered would write to dead variables on a later post of its name.
        center.removeObserversOfOwner(this);
        // The center outlives the fixture, so it must let go of the dispatcher before that member
        // is destroyed.
        center.setDispatcher({});
    }
    tl::NotificationCenter& center = tl::NotificationCenter::defaultCenter();
    tl::ManualDispatcher dispatcher;
};

TEST_F(NotificationTest, MainThreadPostsRunObserversAtOnceWithTheirObjects) {
    std::vector<std::string> seen;
    center.addObserver("A", [&](const tl::Notification& n) { seen.push_back("A" + std::to_string(int(n.numberValue()))); }, this);
    center.addObserver("B", [&](const tl::Notification& n) { seen.push_back("B" + n.stringValue()); }, this);
    center.postNotificationName("A", 42.0f);
    center.postNotificationName("B", std::string("x"));
    // Nobody observes "C", so this post must add nothing to the list.
    center.postNotificationName("C");
    EXPECT_EQ(seen, (std::vector<std::string>{"A42", "Bx"}));
    auto rec = std::make_shared<int>(7);
    std::shared_ptr<int> got;
    center.addObserver("R", [&](const tl::Notification& n) { got = n.objectAs<int>(); }, this);
    center.postNotificationName("R", rec);
    // Comparing shared pointers compares addresses: the observer must receive the very object
    // posted, not an equal copy.
    EXPECT_EQ(got, rec);
}

TEST_F(NotificationTest, WorkerPostsArriveOnTheMainThreadInPostingOrder) {
    std::vector<int> order;
    std::vector<bool> onMain;
    center.addObserver("P", [&](const tl::Notification& n) {
        order.push_back(int(n.numberValue()));
        onMain.push_back(center.isMainThread());
    }, this);
    std::thread worker([&] {
        for (int i = 0; i < 100; ++i) center.postNotificationName("P", float(i));
    });
    // After the join all 100 posts have been made, so an empty list shows that they are queued,
    // not merely late.
    worker.join();
    EXPECT_TRUE(order.empty()) << "a worker's post must wait for the main thread";
    dispatcher.drain();
    ASSERT_EQ(order.size(), 100u);
    for (int i = 0; i < 100; ++i) EXPECT_EQ(order[size_t(i)], i);
    for (bool b : onMain) EXPECT_TRUE(b);
}

TEST_F(NotificationTest, ObserverRemovedDuringDeliveryIsSafe) {
    int calls = 0;
    // Declared before the lambda, which captures it by reference and reads it only on delivery,
    // when addObserver has already assigned it.
    tl::NotificationCenter::ObserverId id = 0;
    id = center.addObserver("X", [&](const tl::Notification&) {
        ++calls;
        center.removeObserver(id);
    }, this);
    center.postNotificationName("X");
    center.postNotificationName("X");
    EXPECT_EQ(calls, 1);
}

TEST_F(NotificationTest, WorkerAlertWaitsForTheMainThreadsAnswer) {
    auto presenter = std::make_shared<tl::ScriptedAlertPresenter>(std::vector<int>{tl::kAlertAlternateReturn});
    tl::setAlertPresenter(presenter);
    // 99 means no answer yet; the drain below runs until the worker stores something else.
    std::atomic<int> answer{99};
    std::thread worker([&] { answer = tl::runAlert({"Question?", "Details", "Yes", "No", ""}); });
    // Draining has to come before the join: the worker is blocked until this thread runs the
    // alert, so joining first would wait forever.
    ASSERT_TRUE(dispatcher.drainUntil([&] { return answer.load() != 99; }));
    worker.join();
    EXPECT_EQ(answer.load(), tl::kAlertAlternateReturn);
    ASSERT_EQ(presenter->asked().size(), 1u);
    EXPECT_EQ(presenter->asked()[0].messageText, "Question?");
    tl::setAlertPresenter(nullptr);
}

TEST(WorkerJobTest, OwnerJoinsAndStopsThroughTheFlag) {
    std::atomic<bool> stop{false};
    std::atomic<int> loops{0};
    {
        // Declared after the flag and the counter and in an inner scope, so its destructor joins
        // while both still exist.
        tl::WorkerJob job;
        ASSERT_TRUE(job.start([&] {
            while (!stop.load()) {
                ++loops;
                std::this_thread::yield();
            }
        }));
        // The first job is still looping because the flag is false, so a second start must be
        // turned down.
        EXPECT_FALSE(job.start([] {})) << "one job at a time";
        while (loops.load() == 0) std::this_thread::yield();
        // Passing the flag lets the job raise it before joining; a join alone would never return
        // from this loop.
        job.stopAndJoin(&stop);
        EXPECT_FALSE(job.isRunning());
        stop = false;
        EXPECT_TRUE(job.start([&] { ++loops; }));
    }  // destructor joins the second run
    // The first run counted at least 1 and the second adds 1, so the total is 2 or more once the
    // destructor has waited for it.
    EXPECT_GT(loops.load(), 1);
}

TEST(AtomicFileWriterTest, CommitReplacesAndFailureKeepsTheOldFile) {
    tltest::TempDir dir;
    const std::string path = dir.file("out.bin");
    ASSERT_TRUE(tl::writeFileAtomically(path, "old", 3));
    {
        tl::AtomicFileWriter w(path);
        ASSERT_TRUE(w.isOpen());
        w.write("new contents", 12);
        EXPECT_EQ(readAll(path), "old") << "nothing reaches the target before commit";
        // The write itself went well; marking the writer as failed is enough to make commit
        // refuse.
        w.markFailed();
        EXPECT_FALSE(w.commit());
    }
    EXPECT_EQ(readAll(path), "old");
    {
        tl::AtomicFileWriter w(path);
        w.write("abandoned", 9);
    }  // never committed
    EXPECT_EQ(readAll(path), "old");
    {
        tl::AtomicFileWriter w(path);
        w.write("new", 3);
        EXPECT_TRUE(w.commit());
    }
    EXPECT_EQ(readAll(path), "new");
    // No temporary files are left behind.
    size_t files = 0;
    for (auto& e : std::filesystem::directory_iterator(dir.path())) (void)e, ++files;
    EXPECT_EQ(files, 1u);
}

TEST(AtomicFileWriterTest, UnwritableTargetsAnswerNoWithALogLine) {
    tltest::TempDir dir;
    ASSERT_TRUE(tl::writeFileAtomically(dir.file("plain"), "x", 1));
    // The first path lacks its parent folders and the second needs a folder where a plain file
    // stands, so both fail whatever the user's permissions.
    for (const std::string& bad : {dir.file("missing/folder/file"), dir.file("plain/child")}) {
        tl::LogCapture log;
        EXPECT_FALSE(tl::writeFileAtomically(bad, "data", 4)) << bad;
        EXPECT_GE(log.count(), 1u);
    }
    // A directory in the way of the rename.
    std::filesystem::create_directory(dir.file("adir"));
    // The inner folder is the witness: had the failed write removed or replaced its parent, it
    // would be gone.
    std::filesystem::create_directory(dir.file("adir/inside"));
    EXPECT_FALSE(tl::writeFileAtomically(dir.file("adir"), "data", 4));
    EXPECT_TRUE(std::filesystem::is_directory(dir.file("adir/inside")));
}

} // namespace
