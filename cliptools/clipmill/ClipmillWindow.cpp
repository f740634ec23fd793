/*
 * Binds the shared list window to one conversion object. A click picks a folder and hands over the
 * list; from then on the conversion's signals drive the screen. stateChanged makes showState copy
 * the state into the labels, the table and the bars, and runEnded unlocks the controls. The lock
 * set before a start is released either by that signal or, when the start is refused, by the
 * caller itself. The preview of a listed file takes a separate path and shares label01_ with the
 * run.
 */
#include "cliptools/clipmill/ClipmillWindow.h"

#include <QFileDialog>
#include <QPlainTextEdit>
#include <QLabel>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include <cstdio>

#include "platform/imageio/ImageIO.h"
#include "platform/movie/MovieFile.h"
#include "platform/qt/QtPicture.h"

namespace tl {
namespace {

void showBar(QProgressBar* bar, const ProgressBarState& s) {
    bar->setVisible(s.visible);
    // Qt draws a busy bar when both ends of the range are 0, and a value means nothing there,
    // hence the early return.
    if (s.indeterminate) {
        bar->setRange(0, 0);
        return;
    }
    // A bar counts in int; whole seconds and file counts fit.
    bar->setRange(int(s.minimum), int(std::max(s.maximum, s.minimum)));
    bar->setValue(int(s.value));
}

} // namespace

ClipmillWindow::ClipmillWindow(QWidget* parent) : QDCAppDelegate(FileListKind::Movies, parent) {
    setWindowTitle("Clipmill");
    // The window is the QObject parent, so Qt deletes the conversion together with it.
    conversion_ = new ClipmillConversion(this);
    chooseFolder_ = [this] {
        return QFileDialog::getExistingDirectory(this, "Export to JpegMovie File", QString(), QFileDialog::ShowDirsOnly);
    };

    label01_ = new QLabel;
    outputText_ = new QLabel;
    outputText_->setWordWrap(true);
    outputText_->hide();
    // Why files failed, with ffmpeg's last words, under the status.
    outputDetails_ = new QPlainTextEdit;
    outputDetails_->setObjectName("outputDetails");
    outputDetails_->setReadOnly(true);
    outputDetails_->setMaximumHeight(90);
    outputDetails_->setFont(QFont("Monospace", 8));
    outputDetails_->hide();
    metadataTable_ = new QListWidget;
    metadataTable_->setMaximumHeight(110);
    metadataTable_->setFont(QFont("Monospace", 8));
    clipProgress_ = new QProgressBar;
    totalProgress_ = new QProgressBar;
    clipProgress_->hide();
    totalProgress_->hide();
    controlsLayout()->addWidget(metadataTable_);
    addJobRow(label01_, tr("Convert..."), [this] { runConversionOnBackground(); }, [this] { stopConversion(); });
    controlsLayout()->addWidget(outputText_);
    controlsLayout()->addWidget(outputDetails_);
    controlsLayout()->addWidget(clipProgress_);
    controlsLayout()->addWidget(totalProgress_);

    connect(conversion_, &ClipmillConversion::stateChanged, this, [this] { showState(); });
    connect(conversion_, &ClipmillConversion::runEnded, this, [this] { setDisableControls(false); });
}

void ClipmillWindow::runConversionOnBackground() {
    if (disableControls() || fileNamesArray().size() == 0) return;
    QString folder = chooseFolder_ ? chooseFolder_() : QString();
    if (folder.isEmpty()) return;
    // Locked before the start: if runEnded came during the call, locking afterwards would undo its
    // unlock and leave the controls disabled. A refused start begins no run, so the lock is taken
    // back here.
    setDisableControls(true);
    if (!conversion_->runConversion(folder.toStdString(), fileNamesArray().fileNamesArray())) setDisableControls(false);
}

void ClipmillWindow::stopConversion() { conversion_->stopConversion(); }

void ClipmillWindow::showState() {
    const ClipmillConversion& c = *conversion_;
    outputText_->setText(c.outputText());
    outputText_->setVisible(!c.outputText().isEmpty());
    outputDetails_->setPlainText(c.failureDetails());
    // The details wait until the run is over, even when a file has failed earlier and the text is
    // already filled in.
    outputDetails_->setVisible(!c.failureDetails().isEmpty() && !c.isRunning());
    label01_->setText(c.label01());
    // Refilled when the line count or the first line differs. Clearing the list at each state
    // change would lose its selection and scroll position.
    if (metadataTable_->count() != int(c.filenames().size()) ||
        (metadataTable_->count() > 0 && metadataTable_->item(0)->text().toStdString() != c.filenames().front())) {
        metadataTable_->clear();
        for (const auto& line : c.filenames()) metadataTable_->addItem(QString::fromStdString(line));
    }
    showBar(clipProgress_, c.clipProgress());
    showBar(totalProgress_, c.totalProgress());
}

QDCAppDelegate::Preview ClipmillWindow::readPreview(const std::string& path) const {
    // A picture file shows as itself; anything else is tried as a movie: its first frame, and its
    // size and duration under the list.
    uint8_t head[16] = {};
    // The type is told from the leading bytes, not from the file name. A file shorter than 16
    // bytes passes its real length n, and one that cannot be opened falls through to the movie
    // attempt.
    if (std::FILE* f = std::fopen(path.c_str(), "rb")) {
        size_t n = std::fread(head, 1, sizeof head, f);
        std::fclose(f);
        if (sniffImageType(head, n) != ImageFileType::Unknown) return QDCAppDelegate::readPreview(path);
    }
    MovieFilePtr movie = MovieFile::open(path);
    if (!movie) return {};
    PicturePtr frame = movie->frameAtTime(makeTime(0, 1));
    // A movie without a readable first frame still gives its caption, with a null image.
    return Preview{frame ? imageFromPicture(*frame) : QImage(),
                   ClipmillConversion::movieCaption(movie->naturalWidth(), movie->naturalHeight(), movie->duration())};
}

void ClipmillWindow::showPreview(const Preview& preview) {
    setPreviewImage(preview.image);
    // A preview without a caption, such as an unreadable file, leaves the label's present text in
    // place.
    if (!preview.caption.isEmpty()) label01_->setText(preview.caption);
}

} // namespace tl
