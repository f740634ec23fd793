/*
 * Connects the picture list window to a ReelstitchMovie job. Make Movie asks for a file, disables
 * the controls and starts the job; jobEnded shows the outcome and enables them again. The disabled
 * state also keeps a second job from being started.
 */
#include "cliptools/reelstitch/ReelstitchWindow.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "platform/desktop/FilePanels.h"

namespace tl {

ReelstitchWindow::ReelstitchWindow(QWidget* parent) : QDCAppDelegate(FileListKind::Pictures, parent) {
    setWindowTitle("Reelstitch");
    movie_ = new ReelstitchMovie(this);
    status_ = new QLabel;
    status_->setWordWrap(true);
    addJobRow(status_, tr("Make Movie..."), [this] { makeMovie(); }, [this] { stopMakeMovie(); });
    // The success flag is not needed, as the status text already tells how the job ended.
    connect(movie_, &ReelstitchMovie::jobEnded, this, [this](bool) {
        status_->setText(movie_->statusText());
        setDisableControls(false);
    });
}

void ReelstitchWindow::makeMovie() {
    // An empty list makes no movie.
    if (disableControls() || fileNamesArray().size() == 0) return;
    FilePanelRequest panel;
    panel.title = "Export to Movie File";
    panel.allowedFileTypes = {"mov"};
    panel.canCreateDirectories = true;
    std::optional<std::string> path = runSavePanel(panel);  // ends in .mov
    if (!path) return;
    setDisableControls(true);
    if (!movie_->makeMovie(*path, fileNamesArray().fileNamesArray())) {
        // A refused job emits no jobEnded, so the controls must be enabled here.
        setDisableControls(false);
        return;
    }
    status_->setText(movie_->statusText());
}

} // namespace tl
