/*
 * Gives the clip-tool tests their process-wide QApplication, a way to pump its event loop, and
 * helpers that write scripts, movies and screenshots to disk. Tests call ensureApplication first,
 * since widgets need the application to exist. Movie making relies on finding ffmpeg on PATH and
 * reports false without it.
 */
#include "cliptools/ClipToolsTestSupport.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QStandardPaths>
#include <QWidget>

#include <filesystem>
#include <fstream>

#include "platform/qt/QtPlatform.h"
#include "support/TestSupport.h"

namespace cliptest {

void ensureApplication() {
    if (QApplication::instance()) return;
    // QApplication keeps references to argc and argv, so both must live as long as it does; hence
    // the statics.
    static int argc = 1;
    static char name[] = "tl_tests_cliptools";
    static char* argv[] = {name, nullptr};
    static QApplication* app = new QApplication(argc, argv);
    tl::installQtPlatform(*app);
}

// The condition is tested before the clock, so one that already holds succeeds even with a timeout
// of 0.
bool waitUntil(const std::function<bool()>& pred, int timeoutMs) {
    QElapsedTimer timer;
    timer.start();
    while (!pred()) {
        if (timer.elapsed() > timeoutMs) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QCoreApplication::sendPostedEvents();
    }
    return true;
}

std::string writeScript(const std::string& path, const std::string& body) {
    {
        std::ofstream f(path);
        f << "#!/bin/sh\n" << body << "\n";
    }
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
    return path;
}

std::string realFFmpeg() { return QStandardPaths::findExecutable("ffmpeg").toStdString(); }

bool makeTestMovie(const std::string& path, int width, int height, double seconds) {
    std::string ffmpeg = realFFmpeg();
    std::string source = "testsrc=size=" + std::to_string(width) + "x" + std::to_string(height) + ":rate=25";
    return !ffmpeg.empty() && tltest::runProgram({ffmpeg, "-nostdin", "-loglevel", "error", "-f", "lavfi", "-i", source,
                                                  "-t", std::to_string(seconds), "-c:v", "mpeg4", path}) == 0;
}

std::string saveScreenshot(QWidget* widget, const std::string& name) {
    QString dir = QStringLiteral(TL_SCREENSHOT_DIR);
    QDir().mkpath(dir);
    QString path = dir + "/" + QString::fromStdString(name) + ".png";
    widget->grab().save(path);
    return path.toStdString();
}

} // namespace cliptest

// Qt's font set-up keeps fontconfig's caches for the life of the process; they are not ours.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }
