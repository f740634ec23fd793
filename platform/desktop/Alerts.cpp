#include "platform/desktop/Alerts.h"

#include <mutex>

#include "platform/foundation/Log.h"
#include "platform/foundation/NotificationCenter.h"

namespace tl {
namespace {
std::mutex& presenterMutex() {
    static std::mutex m;
    return m;
}
std::shared_ptr<AlertPresenter>& presenterSlot() {
    static std::shared_ptr<AlertPresenter> p;
    return p;
}
} // namespace

void setAlertPresenter(std::shared_ptr<AlertPresenter> presenter) {
    std::lock_guard<std::mutex> lock(presenterMutex());
    presenterSlot() = std::move(presenter);
}

std::shared_ptr<AlertPresenter> alertPresenter() {
    std::lock_guard<std::mutex> lock(presenterMutex());
    return presenterSlot();
}

int runAlert(const AlertRequest& request) {
    int answer = kAlertDefaultReturn;
    performOnMainThreadAndWait([&]() {
        auto presenter = alertPresenter();
        if (!presenter) {
            logLine("alert without a presenter: %s", request.messageText.c_str());
            return;
        }
        answer = presenter->runAlert(request);
    });
    return answer;
}

int ScriptedAlertPresenter::runAlert(const AlertRequest& request) {
    asked_.push_back(request);
    if (next_ < answers_.size()) return answers_[next_++];
    return kAlertDefaultReturn;
}

} // namespace tl
