#include "platform/desktop/FilePanels.h"

#include "platform/desktop/PresenterSlot.h"
#include "platform/foundation/CaseFold.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/NotificationCenter.h"

namespace tl {
namespace {
PresenterSlot<FilePanelPresenter>& slot() {
    static PresenterSlot<FilePanelPresenter> s;
    return s;
}
} // namespace

void setFilePanelPresenter(std::shared_ptr<FilePanelPresenter> presenter) { slot().set(std::move(presenter)); }

std::shared_ptr<FilePanelPresenter> filePanelPresenter() { return slot().get(); }

std::optional<std::string> runSavePanel(const SavePanelRequest& request) {
    std::optional<std::string> answer;
    performOnMainThreadAndWait([&]() {
        auto presenter = filePanelPresenter();
        if (!presenter) {
            logLine("save panel without a presenter: %s", request.title.c_str());
            return;
        }
        answer = presenter->runSavePanel(request);
    });
    if (!answer || answer->empty() || request.allowedFileTypes.empty() || request.allowsOtherFileTypes) return answer;
    const std::string ext = foldedExtension(*answer);
    for (const auto& allowed : request.allowedFileTypes)
        if (ext == foldedCase(allowed)) return answer;
    return *answer + "." + request.allowedFileTypes.front();
}

std::optional<std::string> ScriptedFilePanelPresenter::runSavePanel(const SavePanelRequest& request) {
    asked_.push_back(request);
    if (next_ < answers_.size()) return answers_[next_++];
    return std::nullopt;
}

} // namespace tl
