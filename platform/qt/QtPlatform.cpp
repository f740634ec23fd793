/*
 * Connects the platform's services to Qt: the notification centre's dispatcher, alerts, file
 * panels and the workspace. installQtPlatform() hands each service its Qt object, and later
 * requests reach Qt through those.
 */
#include "platform/qt/QtPlatform.h"

#include <QApplication>
#include <QMessageBox>
#include <QMetaObject>
#include <QPushButton>

#include "platform/desktop/Alerts.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/qt/QtDesktop.h"

namespace tl {
namespace {

class MessageBoxPresenter : public AlertPresenter {
public:
    // Runs the box modally and maps the clicked button to a return code. The box owns its buttons,
    // so the pointers hold until it goes out of scope.
    int runAlert(const AlertRequest& request) override {
        QMessageBox box(QApplication::activeWindow());
        box.setText(QString::fromStdString(request.messageText));
        box.setInformativeText(QString::fromStdString(request.informativeText));
        if (!request.detailedText.empty()) box.setDetailedText(QString::fromStdString(request.detailedText));
        QPushButton* def = nullptr;
        QPushButton* alt = nullptr;
        QPushButton* other = nullptr;
        std::string defaultTitle = request.defaultButton.empty() ? "OK" : request.defaultButton;
        def = box.addButton(QString::fromStdString(defaultTitle), QMessageBox::AcceptRole);
        if (!request.alternateButton.empty())
            alt = box.addButton(QString::fromStdString(request.alternateButton), QMessageBox::RejectRole);
        if (!request.otherButton.empty())
            other = box.addButton(QString::fromStdString(request.otherButton), QMessageBox::DestructiveRole);
        box.setDefaultButton(def);
        box.exec();
        if (box.clickedButton() == def) return kAlertDefaultReturn;
        if (alt && box.clickedButton() == alt) return kAlertAlternateReturn;
        if (other && box.clickedButton() == other) return kAlertOtherReturn;
        // An outcome that matches no button counts as the alternate answer, even if no such button
        // was shown, and so is not mistaken for the default or the destructive choice.
        return kAlertAlternateReturn;
    }
};

} // namespace

void installQtPlatform(QApplication& app, const QString& helpFolder) {
    auto& center = NotificationCenter::defaultCenter();
    center.setMainThread();
    QApplication* target = &app;
    // Notifications run on the application object's thread once its event loop gets to them, not
    // inside the posting call, even when posted from that same thread. The bare pointer requires
    // the application to outlive any use of the dispatcher.
    center.setDispatcher([target](std::function<void()> fn) {
        QMetaObject::invokeMethod(target, std::move(fn), Qt::QueuedConnection);
    });
    setAlertPresenter(std::make_shared<MessageBoxPresenter>());
    setFilePanelPresenter(std::make_shared<QtFilePanelPresenter>());
    setWorkspace(std::make_shared<QtWorkspace>(helpFolder));
}

} // namespace tl
