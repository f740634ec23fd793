#pragma once
// The long jobs of Tilvane-Video (render and erase, exports, library making, the album loaders,
// the batch), known to the controller so that "busy" means any of them runs and that quitting or
// closing the window stops and joins every one: no job outlives the program.
//
// A job's owner registers it once, for the owner's lifetime, and marks it running and ended from
// the main thread as its own notices arrive (setRunning). The thread's own flag (isRunning) also
// counts for the quit question, so a job that started but has not yet posted its first notice is
// still stopped and joined. Main thread only. The registry (the controller's) outlives the
// windows: an owner removes its job before it goes; the controller stops and joins the jobs still
// registered when it goes (the matrix worker's own).
#include <functional>
#include <string>
#include <vector>

namespace tl {

struct TLJob {
    // Names the job in the quit question ("Library making").
    std::string name;
    // Whether its thread runs now (may be empty: the running mark alone counts).
    std::function<bool()> isRunning;
    // Sets the job's stop flag; the job ends at its next check (may be empty).
    std::function<void()> stop;
    // Waits for the job's thread to end (may be empty).
    std::function<void()> join;
};

class TLJobRegistry {
public:
    using JobId = int;

    // Registers a job; the id stays valid until remove.
    JobId add(TLJob job);
    // The owner goes: its job is stopped and joined first.
    void remove(JobId id);
    // The owner's running mark (its begin and end notices). A change of busy() calls the hook.
    void setRunning(JobId id, bool running);
    bool isMarkedRunning(JobId id) const;

    // A job is marked running.
    bool busy() const;
    // The names of the jobs that are marked running or whose thread runs, in registration order.
    std::vector<std::string> runningJobNames() const;
    // Asks every registered job to stop, then joins every one, then clears the marks.
    void stopAndJoinAll();

    // Called after busy() changed (the controller tells its listeners).
    void setBusyChanged(std::function<void()> hook) { busyChanged_ = std::move(hook); }

private:
    struct Entry {
        JobId id;
        TLJob job;
        bool running = false;
    };
    Entry* find(JobId id);
    const Entry* find(JobId id) const;
    void notifyIfChanged(bool wasBusy);

    std::vector<Entry> entries_;
    JobId nextId_ = 1;
    std::function<void()> busyChanged_;
};

} // namespace tl
