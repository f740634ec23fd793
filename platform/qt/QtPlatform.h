#pragma once
// Installs the Qt forms of the platform services: the main-thread dispatcher of the notification
// centre (queued calls on the application object) and message-box alerts.
class QApplication;

namespace tl {

void installQtPlatform(QApplication& app);

} // namespace tl
