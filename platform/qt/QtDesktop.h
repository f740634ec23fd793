#pragma once
// The Qt forms of the desktop interfaces: file dialogs for the open and save panels, and a
// workspace that opens web addresses and help pages in the browser and shows files in the file
// manager (the freedesktop FileManager1 "ShowItems" call, with the folder opened as fallback).
#include <QString>
#include <QUrl>

#include <functional>

#include "platform/desktop/FilePanels.h"
#include "platform/desktop/Workspace.h"

namespace tl {

class QtFilePanelPresenter : public FilePanelPresenter {
public:
    std::optional<std::string> runOpenPanel(const FilePanelRequest& request) override;
    std::optional<std::string> runSavePanel(const FilePanelRequest& request) override;
    std::vector<std::string> runOpenPanelForFiles(const FilePanelRequest& request) override;
};

// The name filter a panel shows: "Tilvane files (*.tlvproj *.tlproj)", or typesName instead of
// "Tilvane files"; empty for any file.
QString nameFilterFor(const std::vector<std::string>& extensions, const std::string& typesName = "");

class QtWorkspace : public Workspace {
public:
    // helpFolder holds one page per help anchor, named <anchor>.html.
    explicit QtWorkspace(QString helpFolder);

    bool openURL(const std::string& address) override;
    bool selectFile(const std::string& path) override;
    bool openHelpAnchor(const std::string& anchor) override;
    std::string helpPagePath(const std::string& anchor) const override;

    // What the desktop is asked through; tests put recorders here.
    std::function<bool(const QUrl&)> urlOpener;
    // The file manager's ShowItems call with one file URI; false when no file manager answered.
    std::function<bool(const QString& fileUri)> showItems;

    const QString& helpFolder() const { return helpFolder_; }

private:
    QString helpFolder_;
};

// The session bus's org.freedesktop.FileManager1 ShowItems; false without a bus or an answer.
bool freedesktopShowItems(const QString& fileUri);

// The help folder: the installed pages beside the program (../share/tilvane/help), else the
// given fallback (the source tree's docs/help in a build folder).
QString findHelpFolder(const QString& fallback);

} // namespace tl
