#pragma once
// Application-modal alerts, as the engine asks for them. The program installs a presenter
// (message boxes in the Qt program, a script in tests); a worker that asks waits while the
// main thread answers.
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace tl {

struct AlertRequest {
    std::string messageText;
    std::string informativeText;
    // Up to three titles: default, alternate, other. An empty title makes no button.
    std::string defaultButton;
    std::string alternateButton;
    std::string otherButton;
    // A longer text the user may open under the message (a list of files); "" for none.
    std::string detailedText;
};

enum AlertReturn : int {
    kAlertDefaultReturn = 1,
    kAlertAlternateReturn = 0,
    kAlertOtherReturn = -1,
};

class AlertPresenter {
public:
    virtual ~AlertPresenter() = default;
    // Runs on the main thread; returns one of AlertReturn.
    virtual int runAlert(const AlertRequest& request) = 0;
};

// The installed presenter; without one every alert answers the default button and is logged.
void setAlertPresenter(std::shared_ptr<AlertPresenter> presenter);
std::shared_ptr<AlertPresenter> alertPresenter();

// Shows the alert on the main thread (waiting there when called from a worker) and returns the answer.
int runAlert(const AlertRequest& request);

// A presenter that answers from a list and records what it was asked; for tests.
class ScriptedAlertPresenter : public AlertPresenter {
public:
    explicit ScriptedAlertPresenter(std::vector<int> answers = {}) : answers_(std::move(answers)) {}
    int runAlert(const AlertRequest& request) override;
    const std::vector<AlertRequest>& asked() const { return asked_; }
    void setAnswers(std::vector<int> answers) { answers_ = std::move(answers); next_ = 0; }

private:
    std::vector<int> answers_;
    size_t next_ = 0;
    std::vector<AlertRequest> asked_;
};

} // namespace tl
