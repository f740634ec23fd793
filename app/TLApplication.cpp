/*
 * Builds the program's objects, starts them and takes them down in a fixed order. The matrix comes
 * first, then the controller that refers to it, then the window that refers to both; the install
 * functions add the sheets and panels to that window. start then wakes the controller, shows the
 * window and opens the given files before the event loop runs. Destruction goes the other way,
 * after the worker has ended.
 */
#include "app/TLApplication.h"

#include <QApplication>
#include <QIcon>

#include "app/TLController.h"
#include "app/SourceSetupSheet.h"
#include "app/OutputSetupSheet.h"
#include "app/NewLibrarySheet.h"
#include "app/BatchSheet.h"
#include "app/InfinityLoopWizardSheet.h"
#include "app/ManualTilesPanel.h"
#include "app/OneTileEditorSheet.h"
#include "app/PreferencesSheet.h"
#include "app/TLMainWindow.h"
#include "app/TLRenderingSequenceController.h"
#include "app/TLStatistic.h"
#include "engine/TLMatrix.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/qt/QtDesktop.h"
#include "platform/qt/QtPlatform.h"

#ifndef TL_SOURCE_HELP_DIR
#define TL_SOURCE_HELP_DIR ""
#endif

namespace tl {

TLApplication::TLApplication(QApplication& app, UserDefaults& settings) {
    // Runs before the controller and window are made, so both find the platform services in place.
    installQtPlatform(app, findHelpFolder(QString::fromUtf8(TL_SOURCE_HELP_DIR)));
    matrix_ = std::make_unique<TLMatrix>();
    // The controller registers the defaults before anything reads them.
    controller_ = std::make_unique<TLController>(*matrix_, settings);
    window_ = std::make_unique<TLMainWindow>(*controller_, *matrix_);
    sourceSetupSheet_ = installSourceSetupSheet(*controller_, *matrix_, window_.get());
    outputSetupSheet_ = installOutputSetupSheet(*controller_, *matrix_, settings, window_.get());
    newLibrarySheet_ = installNewLibrarySheet(*controller_, *matrix_, settings, window_.get());
    statisticSheet_ = installStatisticSheet(*controller_, *matrix_, window_.get());
    sequencePanel_ = installRenderingSequencePanel(*controller_, *matrix_, settings, window_.get());
    batchSheet_ = installBatchSheet(*controller_, *matrix_, settings, window_.get());
    installInfinityLoopWizard(*controller_, *matrix_, window_.get());
    manualTilesPanel_ = installManualTilesPanel(*controller_, *matrix_, settings, window_.get());
    oneTileEditorSheet_ = installOneTileEditorSheet(*controller_, *matrix_, settings, window_.get());
    // Takes the address of the manual tiles panel's model, so that panel must be installed first
    // and must outlive the preferences sheet's use of it.
    preferencesSheet_ = installPreferencesSheet(*controller_, settings, &manualTilesPanel_->model(), window_.get());
}

TLApplication::~TLApplication() {
    // A worker still running is stopped and joined before the window and the model go.
    matrix_->setStopRendering(true);
    // Waiting before the stop flag is set could last as long as the remaining work.
    matrix_->waitForWorker();
    // The window and its sheets hold references to the controller and the matrix, so they go
    // first. matrix_ is destroyed last, as a member, after this body.
    window_.reset();
    controller_.reset();
}

void TLApplication::start(const std::vector<std::string>& files) {
    controller_->awakeFromNib();
    window_->show();
    controller_->applicationWillFinishLaunching();
    bool opened = false;
    // Each file is tried even if an earlier one failed. When all are refused, the start-up choice
    // is still skipped, because files were given.
    for (const auto& f : files) {
        if (controller_->applicationOpenFile(f))
            opened = true;
        else
            logLine("Tilvane-Video: %s is not a project or library that could be opened", f.c_str());
    }
    // A file handed over is what the user asked for: the start-up choice would replace it.
    if (!opened && files.empty()) controller_->onFinishLaunch();
}

int runTilvaneVideo(int argc, char** argv) {
    QApplication app(argc, argv);
    // No display name: the toolkit would append it to every window title, which are the program's own.
    QApplication::setApplicationName("Tilvane");
    QApplication::setDesktopFileName("tilvane-video");
    QApplication::setWindowIcon(QIcon::fromTheme("tilvane-video", QIcon(":/tilvane-video.png")));
    // Must precede standardUserDefaults() below, so that the store is requested under this name.
    UserDefaults::setProgramName("tilvane-video");
    std::vector<std::string> files;
    // Qt has already removed the options it handles itself, such as -style. Entry 0 is the
    // program, so files start at 1.
    const QStringList args = QApplication::arguments();
    for (int i = 1; i < args.size(); ++i) files.push_back(args[i].toStdString());
    // Declared after app and so destroyed before it: widgets must not outlive the QApplication.
    TLApplication tilvane(app, UserDefaults::standardUserDefaults());
    tilvane.start(files);
    const int code = app.exec();
    return code;
}

} // namespace tl
