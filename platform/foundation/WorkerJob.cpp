/*
 * Runs one body at a time; a finished thread stays joinable until start or join collects it.
 */
#include "platform/foundation/WorkerJob.h"

namespace tl {

bool WorkerJob::start(std::function<void()> body) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (running_.load()) return false;
    if (thread_.joinable()) thread_.join();
    running_.store(true);
    thread_ = std::thread([this, body = std::move(body)]() {
        body();
        running_.store(false);
    });
    return true;
}

void WorkerJob::join() {
    std::lock_guard<std::mutex> lock(mutex_);
    // A thread can not join itself, so a call from inside the body returns without waiting.
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

void WorkerJob::stopAndJoin(std::atomic<bool>* stopFlag) {
    if (stopFlag) stopFlag->store(true);
    join();
}

} // namespace tl
