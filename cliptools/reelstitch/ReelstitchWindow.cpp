#include "cliptools/reelstitch/ReelstitchWindow.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "cliptools/shared/ClipPictures.h"

namespace tl {

ReelstitchWindow::ReelstitchWindow(QWidget* parent) : QDCAppDelegate(FileListKind::Pictures, parent) {
    setWindowTitle("Reelstitch");
    movie_ = new ReelstitchMovie(this);
    chooseOutput_ = [this] {
        QFileDialog panel(this, "Export to Movie File");
        panel.setAcceptMode(QFileDialog::AcceptSave);
        panel.setNameFilter("Movie (*.mov)");
        panel.setDefaultSuffix("mov");
        return panel.exec() == QDialog::Accepted && !panel.selectedFiles().isEmpty() ? panel.selectedFiles().front()
                                                                                     : QString();
    };
    status_ = new QLabel;
    status_->setWordWrap(true);
    addJobRow(status_, tr("Make Movie..."), [this] { makeMovie(); }, [this] { stopMakeMovie(); });
    connect(movie_, &ReelstitchMovie::jobEnded, this, [this](bool) {
        status_->setText(movie_->statusText());
        setDisableControls(false);
    });
}

ReelstitchWindow::~ReelstitchWindow() { previewJob_.join(); }

void ReelstitchWindow::makeMovie() {
    // An empty list makes no movie.
    if (disableControls() || fileNamesArray().size() == 0) return;
    QString path = chooseOutput_ ? chooseOutput_() : QString();
    if (path.isEmpty()) return;
    if (QFileInfo(path).suffix().toLower() != "mov") path += ".mov";
    setDisableControls(true);
    if (!movie_->makeMovie(path.toStdString(), fileNamesArray().fileNamesArray())) {
        setDisableControls(false);
        return;
    }
    status_->setText(movie_->statusText());
}

void ReelstitchWindow::showImagePreview(int row) {
    ++previewGeneration_;
    pendingPreview_.clear();
    if (row < 0 || size_t(row) >= fileNamesArray().size()) return setPreviewImage(QImage());
    loadPreview(fileNamesArray().fileNamesArray()[size_t(row)]);
}

// One reader at a time: a selection that changes while a picture is read waits for it, and only
// the latest selection is read next.
void ReelstitchWindow::loadPreview(const std::string& path) {
    if (previewJob_.isRunning()) {
        pendingPreview_ = path;
        return;
    }
    uint64_t generation = previewGeneration_;
    previewJob_.start([this, path, generation] {
        PicturePtr picture = loadCoverPicture(path, 600);
        QImage image = picture ? qimageFromPicture(*picture) : QImage();
        QMetaObject::invokeMethod(this, [this, image, generation] {
            previewJob_.join();
            if (generation == previewGeneration_) setPreviewImage(image);
            if (!pendingPreview_.empty()) {
                std::string next = std::move(pendingPreview_);
                pendingPreview_.clear();
                loadPreview(next);
            }
        }, Qt::QueuedConnection);
    });
}

} // namespace tl
