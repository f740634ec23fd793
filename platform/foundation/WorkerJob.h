#pragma once
// A long job on one worker thread, owned by the object that starts it: never detached,
// stopped through an atomic flag and joined before its owner goes away.
#include <atomic>
#include <functional>
#include <mutex>
#include <thread>

namespace tl {

class WorkerJob {
public:
    WorkerJob() = default;
    ~WorkerJob() { stopAndJoin(); }
    WorkerJob(const WorkerJob&) = delete;
    WorkerJob& operator=(const WorkerJob&) = delete;

    // Starts body on a new thread; false when a job is still running. A finished earlier thread is joined first.
    bool start(std::function<void()> body);
    bool isRunning() const { return running_.load(); }
    // Waits for the thread to end (from the owning thread only).
    void join();
    // Asks a cooperative body to stop (through the flag the caller polls) and waits for it.
    void stopAndJoin(std::atomic<bool>* stopFlag = nullptr);

private:
    std::mutex mutex_;
    std::thread thread_;
    std::atomic<bool> running_{false};
};

} // namespace tl
