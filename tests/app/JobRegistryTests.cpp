// The job registry on its own: marks, names, the busy hook on changes only, and the stop and join
// of every job on quit and on removal.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/TLJobRegistry.h"

namespace {

TEST(JobRegistry, BusyFollowsTheMarksAndTheHookHearsOnlyChanges) {
    tl::TLJobRegistry jobs;
    std::vector<std::string> calls;
    int changes = 0;
    jobs.setBusyChanged([&] { ++changes; });
    bool threadRuns = false;
    auto job = [&](const std::string& name, std::function<bool()> running = nullptr) {
        return tl::TLJob{name, std::move(running), [&calls, name] { calls.push_back("stop " + name); },
                         [&calls, name] { calls.push_back("join " + name); }};
    };
    const auto a = jobs.add(job("Export"));
    const auto b = jobs.add(job("Library making", [&] { return threadRuns; }));
    EXPECT_FALSE(jobs.busy());
    jobs.setRunning(a, true);
    jobs.setRunning(a, true);  // no change
    jobs.setRunning(b, true);  // still busy: no change
    EXPECT_EQ(changes, 1);
    jobs.setRunning(a, false);
    EXPECT_TRUE(jobs.busy());
    jobs.setRunning(b, false);
    EXPECT_FALSE(jobs.busy());
    EXPECT_EQ(changes, 2);

    // A thread that runs before its first notice counts for the quit question, not for busy.
    threadRuns = true;
    EXPECT_FALSE(jobs.busy());
    EXPECT_EQ(jobs.runningJobNames(), std::vector<std::string>{"Library making"});
    jobs.setRunning(a, true);
    EXPECT_EQ(jobs.runningJobNames(), (std::vector<std::string>{"Export", "Library making"}));

    // Every flag first, then every join; the marks are cleared.
    jobs.stopAndJoinAll();
    EXPECT_EQ(calls, (std::vector<std::string>{"stop Export", "stop Library making", "join Export", "join Library making"}));
    EXPECT_FALSE(jobs.busy());
    EXPECT_EQ(changes, 4);

    // A removed job is stopped and joined, and no longer asked.
    calls.clear();
    jobs.remove(a);
    EXPECT_EQ(calls, (std::vector<std::string>{"stop Export", "join Export"}));
    jobs.setRunning(a, true);
    EXPECT_FALSE(jobs.busy());
    EXPECT_FALSE(jobs.isMarkedRunning(a));
    jobs.remove(a);  // twice: nothing
    EXPECT_EQ(calls.size(), 2u);
}

} // namespace
