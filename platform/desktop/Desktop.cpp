// The installed workspace.
#include <mutex>

#include "platform/desktop/Workspace.h"
#include "platform/foundation/Log.h"

namespace tl {
namespace {

std::mutex& slotMutex() {
    static std::mutex m;
    return m;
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
