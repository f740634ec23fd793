// The installed file panels and workspace.
#include <mutex>

#include "platform/desktop/FilePanels.h"
#include "platform/desktop/Workspace.h"
#include "platform/foundation/Log.h"

namespace tl {
namespace {

std::mutex& slotMutex() {
    static std::mutex m;
    return m;
}
std::shared_ptr<FilePanelPresenter>& panelSlot() {
    static std::shared_ptr<FilePanelPresenter> p;
    return p;
}
std::shared_ptr<Workspace>& workspaceSlot() {
    static std::shared_ptr<Workspace> w;
    return w;
}

class NoWorkspace : public Workspace {
public:
    bool openURL(const std::string& address) override { return refuse("open", address); }
    bool selectFile(const std::string& path) override { return refuse("reveal", path); }
    bool openHelpAnchor(const std::string& anchor) override { return refuse("help", anchor); }

private:
    static bool refuse(const char* what, const std::string& arg) {
        logLine("no desktop workspace to %s %s", what, arg.c_str());
        return false;
    }
};

} // namespace

void setFilePanelPresenter(std::shared_ptr<FilePanelPresenter> presenter) {
    std::lock_guard<std::mutex> lock(slotMutex());
    panelSlot() = std::move(presenter);
}

std::shared_ptr<FilePanelPresenter> filePanelPresenter() {
    std::lock_guard<std::mutex> lock(slotMutex());
    return panelSlot();
}

std::optional<std::string> runOpenPanel(const FilePanelRequest& request) {
    if (auto p = filePanelPresenter()) return p->runOpenPanel(request);
    logLine("open panel without a presenter: %s", request.title.c_str());
    return std::nullopt;
}

std::optional<std::string> runSavePanel(const FilePanelRequest& request) {
    if (auto p = filePanelPresenter()) return p->runSavePanel(request);
    logLine("save panel without a presenter: %s", request.title.c_str());
    return std::nullopt;
}

void setWorkspace(std::shared_ptr<Workspace> workspace) {
    std::lock_guard<std::mutex> lock(slotMutex());
    workspaceSlot() = std::move(workspace);
}

std::shared_ptr<Workspace> workspace() {
    std::lock_guard<std::mutex> lock(slotMutex());
    if (!workspaceSlot()) workspaceSlot() = std::make_shared<NoWorkspace>();
    return workspaceSlot();
}

} // namespace tl
