#pragma once
// Reelstitch's window: the shared list of pictures (clip packages and frame folders dropped on it
// expand into their frames), the preview read on a worker, Make Movie and Stop, and the status.
#include "cliptools/reelstitch/ReelstitchMovie.h"
#include "cliptools/shared/QDCAppDelegate.h"

class QLabel;

namespace tl {

class ReelstitchWindow : public QDCAppDelegate {
    Q_OBJECT
public:
    explicit ReelstitchWindow(QWidget* parent = nullptr);

    ReelstitchMovie& movie() { return *movie_; }
    void makeMovie();
    void stopMakeMovie() { movie_->stopMakeMovie(); }

    QPushButton* makeButton() const { return startButton(); }
    QLabel* statusText() const { return status_; }

private:
    ReelstitchMovie* movie_ = nullptr;
    QLabel* status_ = nullptr;
};

} // namespace tl
