#pragma once
// Installs the Qt forms of the platform services: the main-thread dispatcher of the notification
// centre (queued calls on the application object), message-box alerts, file dialogs, and the
// desktop workspace with the help pages of helpFolder.
#include <QString>

class QApplication;

namespace tl {

void installQtPlatform(QApplication& app, const QString& helpFolder = QString());

} // namespace tl
