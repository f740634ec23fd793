// The Qt forms of the alerts, file panels and the workspace.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QFileDialog>
#include <QMessageBox>

#include "app/ControllerTestSupport.h"
#include "app/QtTestSupport.h"
#include "platform/desktop/Alerts.h"
#include "platform/qt/QtDesktop.h"
#include "platform/qt/QtPlatform.h"

namespace tltest {
namespace {

// Runs the Qt alert, file panels and workspace against a scratch folder. SetUp installs the Qt
// platform and TearDown takes the process-wide presenters away again. The dialog tests arm
// whenModalOpens before the blocking call: its timer fires inside the dialog's own event loop, the
// handler inspects and answers the dialog, and then the call returns. The workspace tests put
// lambdas in place of the browser and the file manager, so that they can record requests and play
// a refusal.
class QtDesktop : public ::testing::Test {
protected:
    void SetUp() override {
        tl::installQtPlatform(ensureApplication(), QString::fromStdString(dir.path().string()));
    }
    // These four are global and would outlive the fixture, so they are reset before dir goes and
    // before another test installs its own.
    void TearDown() override {
        tl::setAlertPresenter(nullptr);
        tl::setFilePanelPresenter(nullptr);
        tl::setWorkspace(nullptr);
        tl::NotificationCenter::defaultCenter().setDispatcher({});
    }
    ScratchDir dir;
};

// The default button answers 1, the alternate 0 and the other -1. Each row clicks one of them by
// its text.
TEST_F(QtDesktop, AlertButtonsAnswerOneZeroMinusOne) {
    const struct {
        const char* click;
        int answer;
    } cases[] = {{"Save and Quit...", 1}, {"Cancel", 0}, {"Don't Save", -1}};
    for (const auto& c : cases) {
        // Set by the handler alone, so the check after runAlert proves that a real box opened in
        // this round.
        bool shown = false;
        whenModalOpens([&](QWidget* w) {
            auto* box = qobject_cast<QMessageBox*>(w);
            ASSERT_NE(box, nullptr);
            EXPECT_EQ(box->text(), "Do you want to save the changes in the document");
            if (!shown) saveScreenshot(*box, "QtDesktop_AlertButtons");
            shown = true;
            // Buttons are found by their text because their order in the box depends on the
            // platform's style.
            for (QAbstractButton* b : box->buttons())
                if (b->text() == c.click) b->click();
        });
        tl::AlertRequest r;
        r.messageText = "Do you want to save the changes in the document";
        r.informativeText = "Your changes will be lost if you don\u2019t save them.";
        r.defaultButton = "Save and Quit...";
        r.alternateButton = "Cancel";
        r.otherButton = "Don't Save";
        EXPECT_EQ(tl::runAlert(r), c.answer) << c.click;
        EXPECT_TRUE(shown);
    }
}

TEST_F(QtDesktop, FilePanelsShowTitleTypesAndFolder) {
    const std::string target = dir.file("Beach.tlvproj");
    whenModalOpens([&](QWidget* w) {
        auto* d = qobject_cast<QFileDialog*>(w);
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(d->windowTitle(), "Save Tilvane Project");
        EXPECT_EQ(d->nameFilters(), QStringList{"Tilvane files (*.tlvproj)"});
        EXPECT_EQ(QDir(d->directory()).absolutePath(), QString::fromStdString(dir.path().string()));
        saveScreenshot(*d, "QtDesktop_SavePanel");
        // selectFile leaves the name field alone while it has the focus, and accepting an empty
        // name only opens the folder: the panel would wait for ever. The focus goes first.
        if (QWidget* focused = d->focusWidget()) focused->clearFocus();
        // The name goes in without its extension; the dialog must already list it as
        // Beach.tlvproj.
        d->selectFile(QString::fromStdString(dir.file("Beach")));
        // Accept or reject is queued below, so the dialog closes after this handler has returned
        // to its event loop.
        const QStringList chosen = d->selectedFiles();
        EXPECT_EQ(chosen, QStringList{QString::fromStdString(target)});
        // Anything else is refused, so that the test fails instead of waiting.
        QMetaObject::invokeMethod(d, chosen.size() == 1 ? "accept" : "reject", Qt::QueuedConnection);
    });
    tl::FilePanelRequest r;
    r.title = "Save Tilvane Project";
    r.allowedFileTypes = {"tlvproj"};
    r.directory = dir.path().string();
    r.canCreateDirectories = true;
    EXPECT_EQ(tl::runSavePanel(r), target);  // the extension is added

    whenModalOpens([](QWidget* w) { qobject_cast<QDialog*>(w)->reject(); });
    // The same request is used again, so the folder of the save panel still applies. A rejected
    // panel gives nullopt, not an empty path.
    r.title = "Open Tilvane Library";
    r.allowedFileTypes = {"tlvlib"};
    EXPECT_EQ(tl::runOpenPanel(r), std::nullopt);
}

TEST_F(QtDesktop, WorkspaceRevealsWithFolderFallbackAndOpensHelp) {
    tl::QtWorkspace w(QString::fromStdString(dir.path().string()));
    std::vector<QUrl> opened;
    std::vector<QString> shown;
    // Captured by reference, so one showItems lambda can play both a working and a silent file
    // manager.
    bool fileManagerAnswers = true;
    w.urlOpener = [&](const QUrl& u) {
        opened.push_back(u);
        return true;
    };
    w.showItems = [&](const QString& uri) {
        shown.push_back(uri);
        return fileManagerAnswers;
    };
    writeFile(dir.file("out.jpg"), {1, 2, 3});
    EXPECT_TRUE(w.selectFile(dir.file("out.jpg")));
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0], QUrl::fromLocalFile(QString::fromStdString(dir.file("out.jpg"))).toString());
    EXPECT_TRUE(opened.empty());
    // With no answer from the file manager the workspace opens the folder that holds the file. The
    // result is still true, since the opener accepts it.
    fileManagerAnswers = false;
    EXPECT_TRUE(w.selectFile(dir.file("out.jpg")));
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0], QUrl::fromLocalFile(QString::fromStdString(dir.path().string())));
    EXPECT_FALSE(w.selectFile(dir.file("missing.jpg")));

    writeFile(dir.file("Selectbynumbers.html"), {'<', 'p', '>'});
    // Emptied so that the count below covers the help page alone and not the folder opened before.
    opened.clear();
    EXPECT_TRUE(w.openHelpAnchor("Selectbynumbers"));
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0].fragment(), "Selectbynumbers");
    // The opener here says yes to whatever it gets, so these refusals must come from the workspace
    // itself.
    EXPECT_FALSE(w.openHelpAnchor("../etc/passwd"));
    EXPECT_FALSE(w.openHelpAnchor("helpMissing"));
    EXPECT_FALSE(w.openURL("not an address"));
    EXPECT_TRUE(w.openURL("https://example.org/tilvane"));
}

TEST_F(QtDesktop, AHelpPageWithoutABrowserIsNamedInAnAlert) {
    auto w = std::make_shared<tl::QtWorkspace>(QString::fromStdString(dir.path().string()));
    w->urlOpener = [](const QUrl&) { return false; };  // no browser answers
    tl::setWorkspace(w);
    auto alerts = std::make_shared<tl::ScriptedAlertPresenter>(std::vector<int>{tl::kAlertDefaultReturn, tl::kAlertDefaultReturn});
    tl::setAlertPresenter(alerts);
    // The page exists for the first call, so only the browser can fail there; helpMissing has no
    // file and gets the other reason.
    writeFile(dir.file("helpUserInterface.html"), {'<', 'p', '>'});
    EXPECT_FALSE(tl::showHelpPage("helpUserInterface"));
    EXPECT_FALSE(tl::showHelpPage("helpMissing"));
    ASSERT_EQ(alerts->asked().size(), 2u);
    EXPECT_EQ(alerts->asked()[0].messageText, "The help page could not be opened.");
    EXPECT_EQ(alerts->asked()[0].informativeText,
              "No web browser answered. The page is here:\n\n" + dir.file("helpUserInterface.html"));
    EXPECT_EQ(alerts->asked()[1].informativeText, "The help page \u201chelpMissing\u201d is not installed.");
    // The installed workspace is this same object, so the new opener counts at once. A page that
    // opens adds no alert: the count stays 2.
    w->urlOpener = [](const QUrl&) { return true; };
    EXPECT_TRUE(tl::showHelpPage("helpUserInterface"));
    EXPECT_EQ(alerts->asked().size(), 2u);
    tl::setWorkspace(nullptr);
    tl::setAlertPresenter(nullptr);
}

} // namespace
} // namespace tltest
