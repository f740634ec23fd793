// The installed workspace.
#include <mutex>

#include "platform/desktop/Alerts.h"
#include "platform/desktop/Workspace.h"
#include "platform/foundation/Log.h"

namespace tl {
namespace {

// Function-local statics are built on first use, so the slot also works when another file's static
// initializer calls in.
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
    // Installing null is allowed: the next call fills the empty slot with the refusing workspace,
    // so callers can use the result without a null check. The test and the fill share one lock, so
    // two threads can't each install a fallback.
    if (!workspaceSlot()) workspaceSlot() = std::make_shared<NoWorkspace>();
    return workspaceSlot();
}

bool showHelpPage(const std::string& anchor) {
    // Holding one shared pointer makes both questions go to the same workspace, even if another is
    // installed in between.
    const std::shared_ptr<Workspace> w = workspace();
    if (w->openHelpAnchor(anchor)) return true;
    const std::string page = w->helpPagePath(anchor);
    AlertRequest a;
    a.messageText = "The help page could not be opened.";
    // The base class answers "" for the path, so a workspace that doesn't override helpPagePath is
    // reported as lacking the page.
    a.informativeText = page.empty() ? "The help page \u201c" + anchor + "\u201d is not installed."
                                     : "No web browser answered. The page is here:\n\n" + page;
    a.defaultButton = "OK";
    runAlert(a);
    return false;
}

} // namespace tl
