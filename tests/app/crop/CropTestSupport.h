#pragma once
// Widget tests of the crop views: one application object for the program, screenshots under
// build/screenshots/ named after the test, and pixel reads of a grabbed widget.
#include <QApplication>
#include <QDir>
#include <QImage>
#include <QWidget>
#include <string>

namespace croptest {

inline void ensureApplication() {
    if (QApplication::instance()) return;
    static int argc = 1;
    static char name[] = "tl_tests_app";
    static char* argv[] = {name, nullptr};
    static QApplication* app = new QApplication(argc, argv);  // kept for the program's life
    (void)app;
}

// Grabs the widget, saves it as build/screenshots/<name>.png and answers the image.
inline QImage saveScreenshot(QWidget& widget, const std::string& name) {
    const QString dir = QStringLiteral(TL_TEST_DATA_DIR "/../../build/screenshots");
    QDir().mkpath(dir);
    QImage shot = widget.grab().toImage();
    shot.save(dir + "/" + QString::fromStdString(name) + ".png");
    return shot;
}

} // namespace croptest
