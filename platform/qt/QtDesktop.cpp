/*
 * Puts file dialogs, web addresses, help pages and "show in file manager" on top of Qt and D-Bus.
 * The three panel methods share one dialog routine and differ in mode and in how many results they
 * pass on. The workspace sends its requests through two replaceable functions, urlOpener and
 * showItems, so its checks on addresses, files and anchors run before the desktop is asked.
 * Problems found by those checks are logged and returned as false.
 */
#include "platform/qt/QtDesktop.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QRegularExpression>

#include "platform/foundation/Log.h"

namespace tl {
namespace {

// Blocks until the dialog closes and returns the chosen paths as UTF-8, or an empty list on
// cancel. The flag several counts only for opening files: saving and folder choice take precedence
// over it.
std::vector<std::string> runDialog(const FilePanelRequest& r, bool save, bool several = false) {
    QFileDialog dialog(QApplication::activeWindow(), QString::fromStdString(r.title));
    dialog.setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    dialog.setFileMode(save ? QFileDialog::AnyFile
                            : (r.canChooseDirectories ? QFileDialog::Directory
                                                      : (several ? QFileDialog::ExistingFiles : QFileDialog::ExistingFile)));
    if (!save && r.canChooseDirectories) dialog.setOption(QFileDialog::ShowDirsOnly, true);
    const QString filter = nameFilterFor(r.allowedFileTypes, r.fileTypesName);
    if (!filter.isEmpty()) dialog.setNameFilter(filter);
    // The first allowed type is added when the user types a name without a suffix, so the order of
    // allowedFileTypes matters when saving.
    if (save && !r.allowedFileTypes.empty()) dialog.setDefaultSuffix(QString::fromStdString(r.allowedFileTypes.front()));
    // Qt has no option for folder creation alone; ReadOnly also turns off renaming and deleting in
    // the dialog.
    if (!r.canCreateDirectories) dialog.setOption(QFileDialog::ReadOnly, true);
    // A folder that no longer exists is ignored, and the dialog opens at its own default place.
    if (!r.directory.empty() && QFileInfo(QString::fromStdString(r.directory)).isDir())
        dialog.setDirectory(QString::fromStdString(r.directory));
    if (!r.nameFieldValue.empty()) dialog.selectFile(QString::fromStdString(r.nameFieldValue));
    dialog.setWindowModality(Qt::ApplicationModal);
    if (dialog.exec() != QDialog::Accepted) return {};
    std::vector<std::string> chosen;
    for (const QString& f : dialog.selectedFiles()) chosen.push_back(f.toStdString());
    return chosen;
}

std::optional<std::string> firstOf(const std::vector<std::string>& files) {
    if (files.empty()) return std::nullopt;
    return files.front();
}

} // namespace

QString nameFilterFor(const std::vector<std::string>& extensions, const std::string& typesName) {
    if (extensions.empty()) return {};
    QStringList patterns;
    for (const auto& e : extensions) patterns << "*." + QString::fromStdString(e);
    const QString name = typesName.empty() ? QStringLiteral("Tilvane files") : QString::fromStdString(typesName);
    // Both values go into one arg() call, so a "%2" inside the name is not taken for a
    // placeholder.
    return QStringLiteral("%1 (%2)").arg(name, patterns.join(' '));
}

std::optional<std::string> QtFilePanelPresenter::runOpenPanel(const FilePanelRequest& request) {
    return firstOf(runDialog(request, false));
}

std::optional<std::string> QtFilePanelPresenter::runSavePanel(const FilePanelRequest& request) {
    return firstOf(runDialog(request, true));
}

std::vector<std::string> QtFilePanelPresenter::runOpenPanelForFiles(const FilePanelRequest& request) {
    return runDialog(request, false, true);
}

// Holds up the calling thread for at most 3 seconds. A timeout or an error reply has another
// message type and gives false, which lets selectFile() fall back.
bool freedesktopShowItems(const QString& fileUri) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) return false;
    QDBusMessage call = QDBusMessage::createMethodCall("org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                                                       "org.freedesktop.FileManager1", "ShowItems");
    // ShowItems takes a list of URIs and a startup id, which is left empty here.
    call << QStringList{fileUri} << QString();
    const QDBusMessage reply = bus.call(call, QDBus::Block, 3000);
    return reply.type() == QDBusMessage::ReplyMessage;
}

// Works from the program's own folder, not the working directory: a program in /opt/x/bin looks in
// /opt/x/share/tilvane/help. One known page must be there for the folder to count; the fallback is
// returned unchecked.
QString findHelpFolder(const QString& fallback) {
    const QString installed = QDir(QCoreApplication::applicationDirPath()).absoluteFilePath("../share/tilvane/help");
    if (QFileInfo(installed + "/helpUserInterface.html").isFile()) return QDir::cleanPath(installed);
    return fallback;
}

QtWorkspace::QtWorkspace(QString helpFolder)
    : urlOpener([](const QUrl& url) { return QDesktopServices::openUrl(url); }),
      showItems(freedesktopShowItems),
      helpFolder_(std::move(helpFolder)) {}

bool QtWorkspace::openURL(const std::string& address) {
    const QUrl url(QString::fromStdString(address), QUrl::StrictMode);
    if (!url.isValid() || url.scheme().isEmpty()) {
        logLine("openURL: %s is not a web address", address.c_str());
        return false;
    }
    return urlOpener(url);
}

bool QtWorkspace::selectFile(const std::string& path) {
    const QFileInfo info(QString::fromStdString(path));
    if (!info.exists()) {
        logLine("selectFile: no file at %s", path.c_str());
        return false;
    }
    const QUrl file = QUrl::fromLocalFile(info.absoluteFilePath());
    // An empty showItems function is allowed and goes straight to the fallback, which opens the
    // containing folder without selecting the file.
    if (showItems && showItems(file.toString())) return true;
    return urlOpener(QUrl::fromLocalFile(info.absolutePath()));
}

// Returns an empty string both for a refused anchor, such as "../a", and for a page that does not
// exist, so a caller can treat any other result as a file found on disk.
std::string QtWorkspace::helpPagePath(const std::string& anchor) const {
    // Anchors are plain words; nothing else becomes part of a path.
    static const QRegularExpression word("^[A-Za-z0-9]+$");
    const QString a = QString::fromStdString(anchor);
    if (!word.match(a).hasMatch()) return {};
    const QString page = QDir(helpFolder_).absoluteFilePath(a + ".html");
    if (!QFileInfo(page).isFile()) return {};
    return page.toStdString();
}

bool QtWorkspace::openHelpAnchor(const std::string& anchor) {
    const QString page = QString::fromStdString(helpPagePath(anchor));
    if (page.isEmpty()) {
        logLine("openHelpAnchor: no help page for %s in %s", anchor.c_str(), helpFolder_.toLocal8Bit().constData());
        return false;
    }
    QUrl url = QUrl::fromLocalFile(page);
    // The anchor serves twice, as page name and as fragment: "export" opens export.html#export.
    url.setFragment(QString::fromStdString(anchor));
    return urlOpener(url);
}

} // namespace tl
