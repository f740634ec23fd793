// Reelstitch: pictures, clip packages and frame folders in, a movie out.
#include <QApplication>

#include "cliptools/reelstitch/ReelstitchWindow.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/qt/QtPlatform.h"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName("Reelstitch");
    tl::installQtPlatform(app);
    tl::UserDefaults::setProgramName("reelstitch");
    tl::ReelstitchWindow window;
    window.show();
    return app.exec();
}
