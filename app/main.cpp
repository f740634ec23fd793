// Tilvane-Video: the photomosaic application.
#include <QApplication>
#include <QLabel>
#include <QMainWindow>

#include "engine/TLFunctions.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/qt/QtPlatform.h"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName("Tilvane");
    tl::installQtPlatform(app);
    tl::UserDefaults::setProgramName("tilvane-video");
    tl::qdOSVersion.store(tl::testOSWithColor());

    QMainWindow window;
    window.setWindowTitle("Tilvane");
    window.resize(900, 700);
    auto* placeholder = new QLabel(QObject::tr("Open a library to begin."));
    placeholder->setAlignment(Qt::AlignCenter);
    window.setCentralWidget(placeholder);
    window.show();
    return app.exec();
}
