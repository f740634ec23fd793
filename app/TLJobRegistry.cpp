/*
 * Keeps jobs in registration order and derives busy() from their running marks alone. A method
 * that may change that answer reads busy() first and passes the old value to notifyIfChanged, so
 * the hook runs on a real flip only.
 */
#include "app/TLJobRegistry.h"

#include <algorithm>

namespace tl {

TLJobRegistry::JobId TLJobRegistry::add(TLJob job) {
    entries_.push_back({nextId_, std::move(job), false});
    return nextId_++;
}

// The entry leaves the list before its callbacks run, so they no longer find this id and no
// iterator is held across them. An unknown id does nothing.
void TLJobRegistry::remove(JobId id) {
    auto it = std::find_if(entries_.begin(), entries_.end(), [id](const Entry& e) { return e.id == id; });
    if (it == entries_.end()) return;
    const bool wasBusy = busy();
    TLJob job = std::move(it->job);
    entries_.erase(it);
    if (job.stop) job.stop();
    if (job.join) job.join();
    notifyIfChanged(wasBusy);
}

TLJobRegistry::Entry* TLJobRegistry::find(JobId id) {
    for (auto& e : entries_)
        if (e.id == id) return &e;
    return nullptr;
}

const TLJobRegistry::Entry* TLJobRegistry::find(JobId id) const { return const_cast<TLJobRegistry*>(this)->find(id); }

void TLJobRegistry::setRunning(JobId id, bool running) {
    Entry* e = find(id);
    if (!e || e->running == running) return;
    const bool wasBusy = busy();
    e->running = running;
    notifyIfChanged(wasBusy);
}

bool TLJobRegistry::isMarkedRunning(JobId id) const {
    const Entry* e = find(id);
    return e && e->running;
}

bool TLJobRegistry::busy() const {
    return std::any_of(entries_.begin(), entries_.end(), [](const Entry& e) { return e.running; });
}

// Asks the thread's own flag too, so a name can appear here while busy() is still false.
std::vector<std::string> TLJobRegistry::runningJobNames() const {
    std::vector<std::string> names;
    for (const auto& e : entries_)
        if (e.running || (e.job.isRunning && e.job.isRunning())) names.push_back(e.job.name);
    return names;
}

void TLJobRegistry::stopAndJoinAll() {
    const bool wasBusy = busy();
    // Every flag first, so the jobs wind down together; then the joins.
    for (auto& e : entries_)
        if (e.job.stop) e.job.stop();
    for (auto& e : entries_)
        if (e.job.join) e.job.join();
    // Marks fall after the joins, so the waiting itself does not end busy().
    for (auto& e : entries_) e.running = false;
    notifyIfChanged(wasBusy);
}

void TLJobRegistry::notifyIfChanged(bool wasBusy) {
    if (busy() != wasBusy && busyChanged_) busyChanged_();
}

} // namespace tl
