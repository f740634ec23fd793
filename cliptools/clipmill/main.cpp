// Clipmill: movie files in, clip packages out, through the ffmpeg program.
#include <QApplication>

#include "cliptools/clipmill/ClipmillWindow.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/qt/QtPlatform.h"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName("Clipmill");
    tl::installQtPlatform(app);
    tl::UserDefaults::setProgramName("clipmill");
    tl::ClipmillWindow window;
    window.show();
    return app.exec();
}
