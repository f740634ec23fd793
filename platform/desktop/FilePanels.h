#pragma once
// Save panels, as the engine asks for them. The program installs a presenter (file dialogs in the
// Qt program, a script in tests); a worker that asks waits while the main thread answers.
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tl {

struct SavePanelRequest {
    std::string title;
    std::vector<std::string> allowedFileTypes;  // extensions without the dot; empty allows any
    bool allowsOtherFileTypes = false;
    bool canCreateDirectories = true;
    std::string directory;  // where the panel opens; empty for the presenter's choice
};

class FilePanelPresenter {
public:
    virtual ~FilePanelPresenter() = default;
    // Runs on the main thread; the chosen path, or nullopt for Cancel.
    virtual std::optional<std::string> runSavePanel(const SavePanelRequest& request) = 0;
};

// The installed presenter; without one every panel answers Cancel and is logged.
void setFilePanelPresenter(std::shared_ptr<FilePanelPresenter> presenter);
std::shared_ptr<FilePanelPresenter> filePanelPresenter();

// Runs the panel on the main thread (waiting there when called from a worker). A chosen path
// without an allowed extension gets the first one appended.
std::optional<std::string> runSavePanel(const SavePanelRequest& request);

// A presenter that answers from a list and records what it was asked; for tests.
class ScriptedFilePanelPresenter : public FilePanelPresenter {
public:
    explicit ScriptedFilePanelPresenter(std::vector<std::optional<std::string>> answers = {})
        : answers_(std::move(answers)) {}
    std::optional<std::string> runSavePanel(const SavePanelRequest& request) override;
    const std::vector<SavePanelRequest>& asked() const { return asked_; }

private:
    std::vector<std::optional<std::string>> answers_;
    size_t next_ = 0;
    std::vector<SavePanelRequest> asked_;
};

} // namespace tl
