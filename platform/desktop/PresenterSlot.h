#pragma once
// The one installed presenter of a desktop interface (alerts, file panels), swapped and read from
// any thread.
#include <memory>
#include <mutex>

namespace tl {

template <class Presenter>
class PresenterSlot {
public:
    void set(std::shared_ptr<Presenter> p) {
        std::lock_guard<std::mutex> lock(mutex_);
        presenter_ = std::move(p);
    }
    std::shared_ptr<Presenter> get() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return presenter_;
    }

private:
    mutable std::mutex mutex_;
    std::shared_ptr<Presenter> presenter_;
};

} // namespace tl
