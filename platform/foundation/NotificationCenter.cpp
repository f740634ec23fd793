/*
 * Delivers named notifications to registered observers, and moves work from worker threads to the
 * main thread. A post becomes a function that runs at once on the main thread, or goes to the
 * installed dispatcher from elsewhere; only when it runs are the observers looked up. One mutex
 * guards the observer list, the main thread's id and the dispatcher, and it is released before
 * outside code is called. The manual dispatcher is a locked queue whose functions run on whichever
 * thread drains it.
 */
#include "platform/foundation/NotificationCenter.h"

#include <chrono>
#include <condition_variable>
#include <future>

#include "platform/foundation/Log.h"

namespace tl {

// The cast matches the stored type exactly, so a number held as another type, such as int64_t,
// reads 0. Large ints round to float: 16777217 reads as 16777216.
float Notification::numberValue() const {
    if (auto f = std::any_cast<float>(&object)) return *f;
    if (auto d = std::any_cast<double>(&object)) return float(*d);
    if (auto i = std::any_cast<int>(&object)) return float(*i);
    return 0.0f;
}

std::string Notification::stringValue() const {
    if (auto s = std::any_cast<std::string>(&object)) return *s;
    return {};
}

NotificationCenter& NotificationCenter::defaultCenter() {
    static NotificationCenter center;
    return center;
}

void NotificationCenter::setMainThread() {
    std::lock_guard<std::mutex> lock(mutex_);
    mainThread_ = std::this_thread::get_id();
}

bool NotificationCenter::isMainThread() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return std::this_thread::get_id() == mainThread_;
}

void NotificationCenter::setDispatcher(MainThreadDispatcher dispatcher) {
    std::lock_guard<std::mutex> lock(mutex_);
    dispatcher_ = std::move(dispatcher);
}

NotificationCenter::ObserverId NotificationCenter::addObserver(const std::string& name, Observer observer,
                                                               const void* owner) {
    std::lock_guard<std::mutex> lock(mutex_);
    ObserverId id = nextId_++;
    observers_.push_back(Entry{id, name, owner, std::make_shared<Observer>(std::move(observer))});
    return id;
}

void NotificationCenter::removeObserver(ObserverId id) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::erase_if(observers_, [id](const Entry& e) { return e.id == id; });
}

// A null owner matches the observers that were added without an owner tag.
void NotificationCenter::removeObserversOfOwner(const void* owner) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::erase_if(observers_, [owner](const Entry& e) { return e.owner == owner; });
}

void NotificationCenter::deliver(const Notification& n) {
    // Copy the matching observers so that an observer may add or remove observers.
    std::vector<std::shared_ptr<Observer>> targets;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (const auto& e : observers_)
            if (e.name.empty() || e.name == n.name) targets.push_back(e.fn);
    }
    // Calling without the lock lets observers use the center. One removed after the copy still
    // gets this notification, its function kept alive by the shared pointer; one added now waits
    // for the next.
    for (const auto& fn : targets) (*fn)(n);
}

void NotificationCenter::postNotificationName(const std::string& name, std::any object) {
    // Without a main loop to hand it to, the notification is delivered here rather than lost.
    performOnMainThread([this, n = Notification{name, std::move(object)}]() { deliver(n); });
}

void NotificationCenter::performOnMainThread(std::function<void()> fn) {
    MainThreadDispatcher dispatcher;
    bool onMain;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        onMain = std::this_thread::get_id() == mainThread_;
        dispatcher = dispatcher_;
    }
    if (onMain || !dispatcher) {
        fn();
        return;
    }
    dispatcher(std::move(fn));
}

void performOnMainThreadAndWait(const std::function<void()>& fn) {
    auto& center = NotificationCenter::defaultCenter();
    if (center.isMainThread()) {
        fn();
        return;
    }
    // The queued function shares the promise, so it outlives this call even if the waiter returns
    // while set_value is finishing. Capturing fn by reference works because the caller waits; the
    // main thread must keep running its queue meanwhile.
    auto done = std::make_shared<std::promise<void>>();
    auto fut = done->get_future();
    center.performOnMainThread([&fn, done]() {
        fn();
        done->set_value();
    });
    fut.wait();
}

MainThreadDispatcher ManualDispatcher::dispatcher() {
    return [this](std::function<void()> fn) {
        std::lock_guard<std::mutex> lock(mutex_);
        queue_.push_back(std::move(fn));
    };
}

size_t ManualDispatcher::drain() {
    size_t ran = 0;
    for (;;) {
        std::function<void()> fn;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (queue_.empty()) break;
            fn = std::move(queue_.front());
            queue_.pop_front();
        }
        // Run without the lock, so that fn can queue more work, which this same loop then picks
        // up.
        fn();
        ++ran;
    }
    return ran;
}

size_t ManualDispatcher::pending() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return queue_.size();
}

bool ManualDispatcher::drainUntil(const std::function<bool()>& pred, int timeoutMs) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        drain();
        if (pred()) return true;
        // Tested after pred, so even a timeout of 0 gives one drain and one test. A long queued
        // function can overrun the limit, since time is checked only between drains.
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

} // namespace tl
