#pragma once
// Open and save panels, as the application asks for them. The program installs a presenter
// (file dialogs in the Qt program, a script in tests). Cancelling answers nullopt. A worker that
// asks waits while the main thread answers.
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tl {

struct FilePanelRequest {
    std::string title;
    // Extensions without the dot; the panel offers only these (empty: any file).
    std::vector<std::string> allowedFileTypes;
    std::string directory;       // where the panel starts; "" for the presenter's choice
    std::string nameFieldValue;  // save panels: the preset file name
    bool canCreateDirectories = false;
    // Save panels: whether a name may end in another extension than the allowed ones.
    bool allowsOtherFileTypes = false;
    // Open panels: folders are chosen instead of files.
    bool canChooseDirectories = false;
    // What the allowed types are, for the panel's filter ("" : Tilvane files).
    std::string fileTypesName;
};

class FilePanelPresenter {
public:
    virtual ~FilePanelPresenter() = default;
    // Main thread only. One existing file, or nullopt.
    virtual std::optional<std::string> runOpenPanel(const FilePanelRequest& request) = 0;
    // The chosen path, ending in the first allowed extension; nullopt when cancelled.
    virtual std::optional<std::string> runSavePanel(const FilePanelRequest& request) = 0;
    // Main thread only. Several existing files (none when cancelled); by default the one of runOpenPanel.
    virtual std::vector<std::string> runOpenPanelForFiles(const FilePanelRequest& request) {
        auto one = runOpenPanel(request);
        return one ? std::vector<std::string>{*one} : std::vector<std::string>{};
    }
};

void setFilePanelPresenter(std::shared_ptr<FilePanelPresenter> presenter);
std::shared_ptr<FilePanelPresenter> filePanelPresenter();
// Through the installed presenter, on the main thread; without one the panel counts as cancelled
// (and is logged). A saved name without an allowed extension gets the first one appended.
std::optional<std::string> runOpenPanel(const FilePanelRequest& request);
std::optional<std::string> runSavePanel(const FilePanelRequest& request);
// An open panel that takes several files at once; empty when cancelled.
std::vector<std::string> runOpenPanelForFiles(const FilePanelRequest& request);

// Answers from a list (nullopt entries cancel) and records what it was asked; for tests.
class ScriptedFilePanelPresenter : public FilePanelPresenter {
public:
    std::optional<std::string> runOpenPanel(const FilePanelRequest& request) override { return next(request); }
    std::optional<std::string> runSavePanel(const FilePanelRequest& request) override { return next(request); }
    // Panels of several files take their answers from here, one list per panel.
    std::vector<std::string> runOpenPanelForFiles(const FilePanelRequest& request) override {
        asked_.push_back(request);
        return nextList_ < listAnswers_.size() ? listAnswers_[nextList_++] : std::vector<std::string>{};
    }
    void setAnswers(std::vector<std::optional<std::string>> answers) {
        answers_ = std::move(answers);
        next_ = 0;
    }
    void setFileListAnswers(std::vector<std::vector<std::string>> answers) {
        listAnswers_ = std::move(answers);
        nextList_ = 0;
    }
    const std::vector<FilePanelRequest>& asked() const { return asked_; }

private:
    std::optional<std::string> next(const FilePanelRequest& request) {
        asked_.push_back(request);
        return next_ < answers_.size() ? answers_[next_++] : std::nullopt;
    }
    std::vector<std::optional<std::string>> answers_;
    size_t next_ = 0;
    std::vector<std::vector<std::string>> listAnswers_;
    size_t nextList_ = 0;
    std::vector<FilePanelRequest> asked_;
};

} // namespace tl
