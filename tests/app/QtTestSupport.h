#pragma once
// Widget tests: one QApplication for the test program, screenshots under build/screenshots/,
// and a way to answer a modal window (an alert, a file dialog) while it is open.
#include <QApplication>
#include <QColor>
#include <QDir>
#include <QImage>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <string>

namespace tltest {

inline QApplication& ensureApplication() {
    static int argc = 1;
    static char name[] = "tl_tests_app";
    static char* argv[] = {name, nullptr};
    static QApplication* app = [] {
        qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
        return new QApplication(argc, argv);
    }();
    return *app;
}

// Saves the widget's picture as build/screenshots/<name>.png and returns it.
inline QImage saveScreenshot(QWidget& widget, const std::string& name) {
    QDir().mkpath(TL_SCREENSHOT_DIR);
    QImage image = widget.grab().toImage();
    image.save(QString(TL_SCREENSHOT_DIR) + "/" + QString::fromStdString(name) + ".png");
    return image;
}

// Runs answer on the first modal window that opens (polling the event loop).
inline void whenModalOpens(std::function<void(QWidget*)> answer) {
    auto* timer = new QTimer;
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, [timer, answer] {
        if (QWidget* w = QApplication::activeModalWidget()) {
            timer->stop();
            timer->deleteLater();
            answer(w);
        }
    });
    timer->start();
}

// Channel distance of two colours, for pixel checks that allow for scaling and JPEG.
inline int colorDistance(QColor a, QColor b) {
    return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue());
}

} // namespace tltest
