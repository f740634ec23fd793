#pragma once
// Reelstitch's window: the shared list of pictures (clip packages and frame folders dropped on it
// expand into their frames), the preview read on a worker, Make Movie and Stop, and the status.
#include <functional>

#include "cliptools/reelstitch/ReelstitchMovie.h"
#include "cliptools/shared/QDCAppDelegate.h"
#include "platform/foundation/WorkerJob.h"

class QLabel;

namespace tl {

class ReelstitchWindow : public QDCAppDelegate {
    Q_OBJECT
public:
    explicit ReelstitchWindow(QWidget* parent = nullptr);
    ~ReelstitchWindow() override;

    ReelstitchMovie& movie() { return *movie_; }
    // Asks for the movie's path; empty for Cancel. Tests replace it.
    void setSaveChooser(std::function<QString()> chooser) { chooseOutput_ = std::move(chooser); }

    void makeMovie();
    void stopMakeMovie() { movie_->stopMakeMovie(); }

    QPushButton* makeButton() const { return startButton(); }
    QLabel* statusText() const { return status_; }
    // The preview's picture is being read.
    bool previewPending() const { return previewJob_.isRunning() || !pendingPreview_.empty(); }

protected:
    void showImagePreview(int row) override;

private:
    void loadPreview(const std::string& path);

    ReelstitchMovie* movie_ = nullptr;
    std::function<QString()> chooseOutput_;
    QLabel* status_ = nullptr;
    WorkerJob previewJob_;
    std::string pendingPreview_;
    uint64_t previewGeneration_ = 0;
};

} // namespace tl
