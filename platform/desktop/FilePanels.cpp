/*
 * Runs file panels on the main thread through one shared presenter slot and returns the choice to
 * the asking thread. Single-file open and save panels share one helper, while the multi-file panel
 * has its own because its answer is a list. Only the save path changes what the presenter
 * returned, to enforce the allowed extensions.
 */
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

namespace {
std::optional<std::string> runPanel(const FilePanelRequest& request, bool save) {
    // Stays nullopt when no presenter is installed, which callers see as a cancelled panel.
    std::optional<std::string> answer;
    performOnMainThreadAndWait([&]() {
        auto presenter = filePanelPresenter();
        if (!presenter) {
            logLine("%s panel without a presenter: %s", save ? "save" : "open", request.title.c_str());
            return;
        }
        answer = save ? presenter->runSavePanel(request) : presenter->runOpenPanel(request);
    });
    return answer;
}
} // namespace

std::optional<std::string> runOpenPanel(const FilePanelRequest& request) { return runPanel(request, false); }

std::vector<std::string> runOpenPanelForFiles(const FilePanelRequest& request) {
    std::vector<std::string> answer;
    performOnMainThreadAndWait([&]() {
        auto presenter = filePanelPresenter();
        if (!presenter) {
            logLine("open panel without a presenter: %s", request.title.c_str());
            return;
        }
        answer = presenter->runOpenPanelForFiles(request);
    });
    return answer;
}

std::optional<std::string> runSavePanel(const FilePanelRequest& request) {
    std::optional<std::string> answer = runPanel(request, true);
    // Returning here for an empty type list also guarantees that front() below has an element.
    if (!answer || answer->empty() || request.allowedFileTypes.empty() || request.allowsOtherFileTypes) return answer;
    const std::string ext = foldedExtension(*answer);
    // Both sides are folded, so "Take.TXT" passes for an allowed "txt" and keeps its spelling.
    for (const auto& allowed : request.allowedFileTypes)
        if (ext == foldedCase(allowed)) return answer;
    // The extension is added, not swapped: "take.v2" with "txt" first becomes "take.v2.txt".
    return *answer + "." + request.allowedFileTypes.front();
}

} // namespace tl
