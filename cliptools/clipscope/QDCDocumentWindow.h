#pragma once
// The window of one Clipscope document: the frame, the time line and fine-tune sliders, the time
// texts, the step and jump buttons, trim, save a frame and the two reveals.
#include <QMainWindow>

#include <memory>

#include "cliptools/clipscope/QDCDocument.h"
#include "cliptools/shared/PictureView.h"

class QLabel;
class QPushButton;
class QSlider;

namespace tl {

class QDCDocumentWindow : public QMainWindow {
    Q_OBJECT
public:
    explicit QDCDocumentWindow(const std::string& path, QWidget* parent = nullptr);

    QDCDocument& document() { return doc_; }
    // A folder open panel; the chosen clip opens in a window of its own (nullptr for Cancel, or
    // for a folder that is not a clip, which openClip refuses).
    static QDCDocumentWindow* openFromPanel(QWidget* parent = nullptr);
    // A window on the clip package or frame folder at path, shown; any other folder or file gets
    // an alert naming it and no window (nullptr).
    static QDCDocumentWindow* openClip(const std::string& path);

    // The actions.
    void showImageForTime();
    void jumpToFirstFrame();
    void jumpToLastFrame();
    void oneFrameBack();
    void oneFrameFore();
    void removeLastFrame();
    void saveOneFrame();
    void showFrameInFinder();
    void showTLVClpInFinder();

    PictureView* clipView() const { return clipView_; }
    QSlider* clipTimeLine() const { return clipTimeLine_; }
    QSlider* clipFineTuneTimeLine() const { return clipFineTuneTimeLine_; }
    QLabel* clipPosition() const { return clipPosition_; }
    QLabel* clipDuration() const { return clipDuration_; }
    QLabel* statusLine() const { return status_; }

private:
    void reloadRange();
    void fineTune(QDCDocument::TuneEvent event);
    void report(const QString& problem);

    QDCDocument doc_;
    PictureView* clipView_ = nullptr;
    QSlider* clipTimeLine_ = nullptr;
    QSlider* clipFineTuneTimeLine_ = nullptr;
    QLabel* clipPosition_ = nullptr;
    QLabel* clipDuration_ = nullptr;
    QLabel* status_ = nullptr;
    bool settingSlider_ = false;
};

} // namespace tl
