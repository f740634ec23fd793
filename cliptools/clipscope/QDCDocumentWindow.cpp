/*
 * Shows one clip document and turns clicks and slider moves into calls on it. Each action changes
 * the document first and then calls showImageForTime, which moves the time-line slider to the
 * document's position and loads the frame; the document, not the slider, holds the current place.
 * settingSlider_ marks the moves made by the code, so that they do not come back as user input.
 * When the frame count may have changed, reloadRange has to run before the frame is shown.
 */
#include "cliptools/clipscope/QDCDocumentWindow.h"

#include <QApplication>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenuBar>
#include <QPushButton>
#include <QSlider>
#include <QVBoxLayout>

#include "engine/clips/TLVideoClipFunctios.h"
#include "platform/desktop/Alerts.h"
#include "platform/desktop/FilePanels.h"
#include "platform/desktop/Workspace.h"
#include "platform/qt/QtPicture.h"

namespace tl {

QDCDocumentWindow::QDCDocumentWindow(const std::string& path, QWidget* parent) : QMainWindow(parent), doc_(path) {
    // Closing the window deletes it, so a pointer returned by openClip or openFromPanel is good
    // only until then.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QFileInfo(QString::fromStdString(path)).fileName());

    clipView_ = new PictureView(QColor(0x10, 0x10, 0x10));
    clipView_->setMinimumSize(480, 300);
    clipTimeLine_ = new QSlider(Qt::Horizontal);
    clipFineTuneTimeLine_ = new QSlider(Qt::Horizontal);
    // The knob is an offset in frames, not a position: up to 25 either way, or 250 with Shift.
    clipFineTuneTimeLine_->setRange(-25, 25);
    clipFineTuneTimeLine_->setValue(0);
    // A fixed width: a longer time text beside it must not squeeze it.
    clipFineTuneTimeLine_->setFixedWidth(160);
    clipPosition_ = new QLabel;
    clipDuration_ = new QLabel;
    status_ = new QLabel;
    status_->setStyleSheet("QLabel { color: #c00000; }");

    auto button = [this](const QString& title, void (QDCDocumentWindow::*action)()) {
        auto* b = new QPushButton(title);
        connect(b, &QPushButton::clicked, this, action);
        return b;
    };
    auto* steps = new QHBoxLayout;
    steps->addWidget(button("|<", &QDCDocumentWindow::jumpToFirstFrame));
    steps->addWidget(button("<", &QDCDocumentWindow::oneFrameBack));
    steps->addWidget(button(">", &QDCDocumentWindow::oneFrameFore));
    steps->addWidget(button(">|", &QDCDocumentWindow::jumpToLastFrame));
    steps->addWidget(clipFineTuneTimeLine_);
    steps->addStretch(1);
    steps->addWidget(clipPosition_);
    steps->addWidget(clipDuration_);
    auto* tools = new QHBoxLayout;
    tools->addWidget(button(tr("Remove Last Frame"), &QDCDocumentWindow::removeLastFrame));
    tools->addWidget(button(tr("Save Frame..."), &QDCDocumentWindow::saveOneFrame));
    tools->addWidget(button(tr("Show Frame"), &QDCDocumentWindow::showFrameInFinder));
    tools->addWidget(button(tr("Show Clip"), &QDCDocumentWindow::showTLVClpInFinder));
    tools->addStretch(1);
    tools->addWidget(status_);

    auto* central = new QWidget;
    auto* layout = new QVBoxLayout(central);
    layout->addWidget(clipView_, 1);
    layout->addWidget(clipTimeLine_);
    layout->addLayout(steps);
    layout->addLayout(tools);
    setCentralWidget(central);

    connect(clipTimeLine_, &QSlider::valueChanged, this, [this](int v) {
        // Without this test, a setValue made by showImageForTime would land here and load the same
        // frame a second time.
        if (settingSlider_) return;
        doc_.setTimeLine(v);
        showImageForTime();
    });
    connect(clipFineTuneTimeLine_, &QSlider::sliderPressed, this, [this] { fineTune(QDCDocument::TuneEvent::Press); });
    connect(clipFineTuneTimeLine_, &QSlider::sliderMoved, this, [this] { fineTune(QDCDocument::TuneEvent::Drag); });
    connect(clipFineTuneTimeLine_, &QSlider::sliderReleased, this, [this] { fineTune(QDCDocument::TuneEvent::Release); });
    // A change without the knob held (a click in the groove, a key, the wheel) tunes by that much
    // from where the time line is, and the slider springs back at once.
    connect(clipFineTuneTimeLine_, &QSlider::valueChanged, this, [this](int value) {
        // While the knob is held, the press and drag handlers do the work. The value 0 is the
        // slider springing back, which must not count as a tuning step.
        if (clipFineTuneTimeLine_->isSliderDown() || value == 0) return;
        const bool shift = QApplication::keyboardModifiers() & Qt::ShiftModifier;
        // A press with 0 just makes the present position the reference. From frame 40, a change to
        // 3 then leads to 43, or to 70 with Shift.
        doc_.timeFineTune(QDCDocument::TuneEvent::Press, 0, shift);
        doc_.timeFineTune(QDCDocument::TuneEvent::Drag, value, shift);
        showImageForTime();
        // The reset is kept from this handler. It is needed because valueChanged comes only on a
        // change: left at 3, the slider would not report the next step to 3.
        const QSignalBlocker quiet(clipFineTuneTimeLine_);
        clipFineTuneTimeLine_->setValue(0);
    });

    QMenu* file = menuBar()->addMenu(tr("&File"));
    file->addAction(tr("Open..."), QKeySequence::Open, this, [this] { openFromPanel(this); });
    file->addAction(tr("Close"), QKeySequence::Close, this, [this] { close(); });

    // awakeFromNib: the clip is read when the window is made, at its first frame.
    doc_.loadFileIntoController();
    // The order matters: the load gives the range that clamps this position, and the slider needs
    // its own range before showImageForTime sets its value, since QSlider cuts a value to the
    // range it has.
    doc_.setTimeLine(1);
    reloadRange();
    showImageForTime();
    resize(640, 480);
}

QDCDocumentWindow* QDCDocumentWindow::openFromPanel(QWidget*) {
    FilePanelRequest r;
    r.title = "Open Clip";
    r.canChooseDirectories = true;
    const auto folder = runOpenPanel(r);
    // Cancel and an empty path end the same way, without an alert.
    if (!folder || folder->empty()) return nullptr;
    return openClip(*folder);
}

QDCDocumentWindow* QDCDocumentWindow::openClip(const std::string& path) {
    // A clip is a folder whose "Info.plist" names its frames; anything else would show nothing.
    if (!QFileInfo(QString::fromStdString(path)).isDir() || !readClipInfo(path)) {
        AlertRequest a;
        a.messageText = "This folder can not be opened as a clip.";
        a.informativeText = path + "\n\nIt is not a clip package or a frame folder.";
        a.defaultButton = "OK";
        runAlert(a);
        return nullptr;
    }
    // Made without a parent, so it stays open when the window it was opened from closes.
    auto* w = new QDCDocumentWindow(path);
    w->show();
    return w;
}

void QDCDocumentWindow::reloadRange() {
    // A narrower range can make the slider move its value and signal it. The flag covers setRange
    // as well as setValue, so the document's position is not written from here.
    settingSlider_ = true;
    // QSlider counts in int, so a longer clip is cut to the largest value it can hold.
    clipTimeLine_->setRange(int(doc_.timeLineMinimum()), int(std::min<int64_t>(doc_.timeLineMaximum(), INT32_MAX)));
    clipTimeLine_->setValue(int(doc_.timeLine()));
    settingSlider_ = false;
    clipDuration_->setText(QString::fromStdString(doc_.clipDurationText()));
}

void QDCDocumentWindow::showImageForTime() {
    settingSlider_ = true;
    // The slider follows before the frame is loaded, so it stands at the new position even when
    // the picture cannot be read.
    clipTimeLine_->setValue(int(doc_.timeLine()));
    settingSlider_ = false;
    // A frame that cannot be read leaves the previous one on screen.
    PicturePtr picture = doc_.currentFrameImage();
    // Leaving here keeps the position text too, so the text goes on naming the frame that is on
    // screen.
    if (!picture) return;
    clipView_->setImage(imageFromPicture(*picture));
    clipPosition_->setText(QString::fromStdString(doc_.clipPositionText()));
}

void QDCDocumentWindow::fineTune(QDCDocument::TuneEvent event) {
    bool shift = QApplication::keyboardModifiers() & Qt::ShiftModifier;
    if (event == QDCDocument::TuneEvent::Release) {
        // The release is settled here without asking the document: the time line stays where the
        // last drag put it. The valueChanged handler ignores the resulting 0.
        clipFineTuneTimeLine_->setValue(0);
        return;
    }
    // sliderPosition is where the knob is held, which is also right when a slider does not update
    // its value during a drag.
    if (doc_.timeFineTune(event, clipFineTuneTimeLine_->sliderPosition(), shift)) showImageForTime();
}

void QDCDocumentWindow::jumpToFirstFrame() {
    doc_.jumpToFirstFrame();
    showImageForTime();
}

void QDCDocumentWindow::jumpToLastFrame() {
    doc_.jumpToLastFrame();
    showImageForTime();
}

void QDCDocumentWindow::oneFrameBack() {
    // At the first frame the document answers false, and the frame on screen is not loaded again.
    if (doc_.oneFrameBack()) showImageForTime();
}

void QDCDocumentWindow::oneFrameFore() {
    if (doc_.oneFrameFore()) showImageForTime();
}

// An empty text clears the message of an earlier failure.
void QDCDocumentWindow::report(const QString& problem) { status_->setText(problem); }

void QDCDocumentWindow::removeLastFrame() {
    report(doc_.removeLastFrame() ? QString() : tr("The last frame could not be removed."));
    // Run after a failure as well, since the document has reloaded either way. From frame 50 of
    // 50, a trim leaves the document at 49, and the slider's range has to shrink to 49 before the
    // frame is shown.
    reloadRange();
    showImageForTime();
}

void QDCDocumentWindow::saveOneFrame() {
    QString frame = QString::fromStdString(doc_.currentFrameName());
    // The name is empty when the clip has no usable "Info.plist". A name whose file is missing
    // passes this test and fails later, at the copy.
    if (frame.isEmpty()) return report(tr("This clip has no frame to save."));
    QFileInfo info(frame);
    FilePanelRequest panel;
    panel.title = "Save Movie Frame";
    // The copy keeps the frame's bytes as they are, so the panel offers just the frame's own file
    // type.
    panel.allowedFileTypes = {info.suffix().toStdString()};
    panel.nameFieldValue = info.fileName().toStdString();
    panel.canCreateDirectories = true;
    std::optional<std::string> destination = runSavePanel(panel);
    // Cancel leaves the status line as it was, with any earlier message.
    if (!destination) return;
    if (!clipscope::saveFrameCopy(frame.toStdString(), *destination))
        return report(tr("The frame could not be saved."));
    report(QString());
}

void QDCDocumentWindow::showFrameInFinder() {
    QString frame = QString::fromStdString(doc_.currentFrameName());
    // Without a usable name there is nothing to select, and the click passes silently.
    if (!frame.isEmpty()) workspace()->selectFile(frame.toStdString());
}

void QDCDocumentWindow::showTLVClpInFinder() {
    // Selects the package or frame folder itself, whichever frame is current.
    workspace()->selectFile(doc_.movieFileName());
}

} // namespace tl
