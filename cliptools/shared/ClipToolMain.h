#pragma once
// The start of a clip tool: the application, the Qt platform services, the program's own settings.
#include <QApplication>
#include <QFileInfo>

#include "platform/foundation/UserDefaults.h"
#include "platform/qt/QtPlatform.h"

namespace tl {

inline void startClipTool(QApplication& app, const char* title, const char* programName) {
    QApplication::setApplicationName(title);
    installQtPlatform(app);
    UserDefaults::setProgramName(programName);
}

// A tool of one list window; files named on the command line are taken as if dropped on the list.
template <class Window>
int runListWindowTool(int argc, char** argv, const char* title, const char* programName) {
    QApplication app(argc, argv);
    startClipTool(app, title, programName);
    Window window;
    QStringList files = app.arguments().mid(1);
    for (QString& f : files) f = QFileInfo(f).absoluteFilePath();
    if (!files.isEmpty()) window.acceptFileDrop(files);
    window.show();
    return app.exec();
}

} // namespace tl
