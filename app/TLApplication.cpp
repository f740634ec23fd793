#include "app/TLApplication.h"

#include <QApplication>
#include <QIcon>
#include <QPainter>
#include <QPixmap>

#include "app/TLController.h"
#include "app/TLMainWindow.h"
#include "engine/TLMatrix.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/qt/QtDesktop.h"
#include "platform/qt/QtPlatform.h"

#ifndef TL_SOURCE_HELP_DIR
#define TL_SOURCE_HELP_DIR ""
#endif

namespace tl {
namespace {

// The installed theme icon, or the same 4 x 4 tile mosaic painted here when it is not installed.
QIcon applicationIcon() {
    QIcon themed = QIcon::fromTheme("tilvane-video");
    if (!themed.isNull()) return themed;
    static const QRgb colours[16] = {0x2e6f9e, 0xe3a83b, 0x7fb24a, 0xc8553d, 0x6a4c93, 0xf2d492, 0x3aa6a0, 0xe07a5f,
                                     0x81b29a, 0x3d405b, 0xf4a261, 0x2a9d8f, 0xe9c46a, 0x264653, 0xd62828, 0x8ab17d};
    QPixmap pixmap(128, 128);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0x1d1d1f));
    p.drawRoundedRect(2, 2, 124, 124, 14, 14);
    for (int i = 0; i < 16; ++i) {
        p.setBrush(QColor(colours[i]));
        p.drawRoundedRect(8 + (i % 4) * 28, 8 + (i / 4) * 28, 26, 26, 3, 3);
    }
    return QIcon(pixmap);
}

} // namespace

TLApplication::TLApplication(QApplication& app, UserDefaults& settings) {
    installQtPlatform(app, findHelpFolder(QString::fromUtf8(TL_SOURCE_HELP_DIR)));
    matrix_ = std::make_unique<TLMatrix>();
    // The controller registers the defaults before anything reads them.
    controller_ = std::make_unique<TLController>(*matrix_, settings);
    window_ = std::make_unique<TLMainWindow>(*controller_, *matrix_);
}

TLApplication::~TLApplication() {
    // A worker still running is stopped and joined before the window and the model go.
    matrix_->setStopRendering(true);
    matrix_->waitForWorker();
    window_.reset();
    controller_.reset();
}

void TLApplication::start(const std::vector<std::string>& files) {
    controller_->awakeFromNib();
    window_->show();
    controller_->applicationWillFinishLaunching();
    bool opened = false;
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
    QApplication::setApplicationName("Tilvane");
    QApplication::setApplicationDisplayName("Tilvane-Video");
    QApplication::setDesktopFileName("tilvane-video");
    QApplication::setWindowIcon(applicationIcon());
    UserDefaults::setProgramName("tilvane-video");
    std::vector<std::string> files;
    const QStringList args = QApplication::arguments();
    for (int i = 1; i < args.size(); ++i) files.push_back(args[i].toStdString());
    TLApplication tilvane(app, UserDefaults::standardUserDefaults());
    tilvane.start(files);
    const int code = app.exec();
    return code;
}

} // namespace tl
