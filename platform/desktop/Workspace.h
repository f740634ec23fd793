#pragma once
// The desktop's own actions: open a web address in the browser, show a file selected in the file
// manager, open a page of the help. The program installs the desktop's version; tests record.
#include <memory>
#include <string>
#include <vector>

namespace tl {

class Workspace {
public:
    virtual ~Workspace() = default;
    virtual bool openURL(const std::string& address) = 0;
    // Shows the file selected in the file manager (its folder where that is not possible).
    virtual bool selectFile(const std::string& path) = 0;
    // Opens the help page that holds anchor.
    virtual bool openHelpAnchor(const std::string& anchor) = 0;
    // The file of that help page, where there is one ("" otherwise).
    virtual std::string helpPagePath(const std::string& anchor) const {
        (void)anchor;
        return {};
    }
};

void setWorkspace(std::shared_ptr<Workspace> workspace);
// The installed workspace, or one that does nothing and answers false.
std::shared_ptr<Workspace> workspace();

// Opens a help page; when that fails (no browser answered, no such page) an alert says so, with the
// page's path for opening it by hand. False after the alert.
bool showHelpPage(const std::string& anchor);

// Records every request and answers true; for tests.
class RecordingWorkspace : public Workspace {
public:
    bool openURL(const std::string& address) override { return record("url", address); }
    bool selectFile(const std::string& path) override { return record("select", path); }
    bool openHelpAnchor(const std::string& anchor) override { return record("help", anchor); }
    // "url <address>", "select <path>", "help <anchor>" in order.
    std::vector<std::string> requests;

private:
    bool record(const char* kind, const std::string& what) {
        requests.push_back(std::string(kind) + " " + what);
        return true;
    }
};

} // namespace tl
