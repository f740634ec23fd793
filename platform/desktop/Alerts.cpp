/*
 * Carries an alert from the asking thread to the installed presenter and its answer back. The
 * presenter is looked up inside the main-thread block, so the one installed at that moment
 * answers. The local shared pointer keeps it alive until the alert returns.
 */
#include "platform/desktop/Alerts.h"

#include "platform/desktop/PresenterSlot.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/NotificationCenter.h"

namespace tl {
namespace {
PresenterSlot<AlertPresenter>& slot() {
    static PresenterSlot<AlertPresenter> s;
    return s;
}
} // namespace

void setAlertPresenter(std::shared_ptr<AlertPresenter> presenter) { slot().set(std::move(presenter)); }

std::shared_ptr<AlertPresenter> alertPresenter() { return slot().get(); }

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
    // Answers {0, -1} serve two alerts; a third falls through to 1.
    if (next_ < answers_.size()) return answers_[next_++];
    return kAlertDefaultReturn;
}

} // namespace tl
