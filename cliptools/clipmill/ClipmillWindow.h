#pragma once
// Clipmill's window: the shared list of movies, the probe's lines, the orientation and status
// texts, the clip and total bars, Convert and Stop. The run itself is ClipmillConversion.
#include <functional>

#include "cliptools/clipmill/ClipmillConversion.h"
#include "cliptools/shared/QDCAppDelegate.h"

class QLabel;
class QListWidget;
class QPlainTextEdit;
class QProgressBar;

namespace tl {

class ClipmillWindow : public QDCAppDelegate {
    Q_OBJECT
public:
    explicit ClipmillWindow(QWidget* parent = nullptr);

    ClipmillConversion& conversion() { return *conversion_; }
    // Asks for the folder that receives the packages; empty for Cancel. Tests replace it.
    void setFolderChooser(std::function<QString()> chooser) { chooseFolder_ = std::move(chooser); }

    void runConversionOnBackground();
    void stopConversion();

    QLabel* label01() const { return label01_; }
    QLabel* outputText() const { return outputText_; }
    QPlainTextEdit* outputDetails() const { return outputDetails_; }
    QListWidget* metadataTable() const { return metadataTable_; }
    QProgressBar* clipProgress() const { return clipProgress_; }
    QProgressBar* totalProgress() const { return totalProgress_; }
    QPushButton* convertButton() const { return startButton(); }

protected:
    Preview readPreview(const std::string& path) const override;
    void showPreview(const Preview& preview) override;

private:
    void showState();

    ClipmillConversion* conversion_ = nullptr;
    std::function<QString()> chooseFolder_;
    QLabel* label01_ = nullptr;
    QLabel* outputText_ = nullptr;
    QPlainTextEdit* outputDetails_ = nullptr;
    QListWidget* metadataTable_ = nullptr;
    QProgressBar* clipProgress_ = nullptr;
    QProgressBar* totalProgress_ = nullptr;
};

} // namespace tl
