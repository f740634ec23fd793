// Clipscope: clip packages and frame folders, frame by frame; one window per clip, opened from
// the command line or a folder panel.
#include "cliptools/clipscope/QDCDocumentWindow.h"
#include "cliptools/shared/ClipToolMain.h"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    tl::startClipTool(app, "Clipscope", "clipscope");
    QStringList paths = app.arguments().mid(1);
    if (paths.isEmpty()) return tl::QDCDocumentWindow::openFromPanel() ? app.exec() : 0;
    bool any = false;
    for (const QString& p : paths) any = tl::QDCDocumentWindow::openClip(p.toStdString()) != nullptr || any;
    return any ? app.exec() : 1;
}
