#pragma once
// Messages from the engine to the interface: a name with an optional number, string or record.
// Posted on the main thread, observers run at once; posted on a worker, they run on the main
// thread in posting order, through the dispatcher the program installs.
#include <any>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>
#include <deque>

namespace tl {

struct Notification {
    std::string name;
    std::any object;  // empty, float (numbers), std::string, or a std::shared_ptr to a record

    bool hasObject() const { return object.has_value(); }
    // The number object, or 0 when there is none.
    float numberValue() const;
    // The string object, or "" when there is none.
    std::string stringValue() const;
    template <class T>
    std::shared_ptr<T> objectAs() const {
        if (auto p = std::any_cast<std::shared_ptr<T>>(&object)) return *p;
        return nullptr;
    }
};

// Runs a function on the main thread, later, in the order given.
using MainThreadDispatcher = std::function<void(std::function<void()>)>;

class NotificationCenter {
public:
    using Observer = std::function<void(const Notification&)>;
    using ObserverId = uint64_t;

    static NotificationCenter& defaultCenter();

    // The calling thread becomes the main thread (done once at start-up, and by tests).
    void setMainThread();
    bool isMainThread() const;
    void setDispatcher(MainThreadDispatcher dispatcher);

    // An empty name observes every notification. The owner tag lets one call remove all of an owner's.
    ObserverId addObserver(const std::string& name, Observer observer, const void* owner = nullptr);
    void removeObserver(ObserverId id);
    void removeObserversOfOwner(const void* owner);

    void postNotificationName(const std::string& name, std::any object = {});

    // Runs fn on the main thread: at once there, else queued through the dispatcher.
    void performOnMainThread(std::function<void()> fn);

private:
    struct Entry {
        ObserverId id;
        std::string name;
        const void* owner;
        std::shared_ptr<Observer> fn;
    };
    void deliver(const Notification& n);

    mutable std::mutex mutex_;
    std::vector<Entry> observers_;
    ObserverId nextId_ = 1;
    std::thread::id mainThread_ = std::this_thread::get_id();
    MainThreadDispatcher dispatcher_;
};

// Runs a function on the main thread and waits for it; runs it at once on the main thread.
// Used by workers that must ask the user something.
void performOnMainThreadAndWait(const std::function<void()>& fn);

// A dispatcher that queues work until drained by hand (tests, command-line tools).
class ManualDispatcher {
public:
    MainThreadDispatcher dispatcher();
    // Runs everything queued so far (and what those runs queue); returns how many ran.
    size_t drain();
    size_t pending() const;
    // Drains until pred() holds or the time runs out; for tests that wait on a worker.
    bool drainUntil(const std::function<bool()>& pred, int timeoutMs = 20000);

private:
    mutable std::mutex mutex_;
    std::deque<std::function<void()>> queue_;
};

} // namespace tl
