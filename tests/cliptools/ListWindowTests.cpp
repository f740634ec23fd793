// The list window both tools share, driven as a user does: files dropped on the table, the Edit
// commands, and the controls while a job runs.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QDropEvent>
#include <QMimeData>
#include <QPushButton>
#include <QTableView>
#include <QTest>
#include <QUrl>

#include "cliptools/ClipToolsTestSupport.h"
#include "cliptools/clipmill/ClipmillWindow.h"
#include "cliptools/reelstitch/ReelstitchWindow.h"
#include "platform/desktop/FilePanels.h"
#include "platform/imageio/ImageIO.h"
#include "support/TestSupport.h"

using namespace tl;

namespace {

// Drives the Reelstitch and Clipmill windows through Qt events, key presses and menu actions, then
// checks the list, the selection, the table cells and which controls are enabled. Drops are built
// by hand as a drag-enter followed by a drop on the table, and the helper reports whether the drop
// was accepted. File panels are replaced by a scripted presenter that answers at once and records
// what it was asked. That presenter is shared by the whole process, so it is set before the panel
// is needed and removed at the end.
bool dropFiles(QDCAppDelegate& w, const std::vector<std::string>& files) {
    // The events only point to this data and do not own it, so it has to outlive both of them and
    // is deleted here afterwards.
    auto* mime = new QMimeData;
    QList<QUrl> urls;
    for (const auto& f : files) urls << QUrl::fromLocalFile(QString::fromStdString(f));
    mime->setUrls(urls);
    // Item views receive drag and drop events on their viewport, not on the outer widget.
    QWidget* target = w.fileTable()->viewport();
    QPoint at = target->rect().center();
    QDragEnterEvent enter(at, Qt::CopyAction, mime, Qt::LeftButton, Qt::NoModifier);
    // sendEvent returns after the event has been handled, so the events can live on the stack.
    // Enter goes first, as in a real drag.
    QCoreApplication::sendEvent(target, &enter);
    QDropEvent drop(at, Qt::CopyAction, mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(target, &drop);
    bool accepted = drop.isAccepted();
    delete mime;
    return accepted;
}

} // namespace

TEST(ListWindow, DropsEditsAndDisabledControls) {
    cliptest::ensureApplication();
    tltest::TempDir dir;
    Bytes jpeg;
    // All four files get the same real JPEG, C.png included, so they differ in name alone and
    // there is a picture to decode if one is previewed.
    ASSERT_TRUE(encodeJPEG(*tltest::patternPicture(16, 12), 0.8, jpeg));
    std::vector<std::string> files;
    for (const char* n : {"A.jpg", "B.JPG", "C.png", "D.jpg"}) {
        files.push_back(dir.file(n));
        tltest::writeFile(files.back(), jpeg);
    }
    tltest::writeFile(dir.file("notes.txt"), {'x'});

    ReelstitchWindow w;
    w.show();
    w.activateWindow();
    // The Delete key below needs keyboard focus, which a window has only while it is active.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
    // The text file sits in the middle of the drop, so leaving it out must not leave a gap: four
    // names, in rows 0 to 3.
    ASSERT_TRUE(dropFiles(w, {files[0], files[1], dir.file("notes.txt"), files[2], files[3]}));
    ASSERT_EQ(w.fileNamesArray().size(), 4u);
    EXPECT_EQ(w.selectedRows(), (std::set<size_t>{0, 1, 2, 3}));  // the dropped rows are selected
    // The first column counts from 1, so row 1 shows "2".
    EXPECT_EQ(w.fileTable()->model()->index(1, 0).data().toString(), "2");
    EXPECT_EQ(w.fileTable()->model()->index(1, 1).data().toString(), "B.JPG");
    EXPECT_FALSE(dropFiles(w, {dir.file("notes.txt")}));

    // Reverse rows 1 and 3, delete row 0 with the Delete key, then undo both steps.
    w.selectRows({1, 3});
    // B and D change places, which makes the order A, D, C, B.
    w.reverseAction()->trigger();
    EXPECT_EQ(w.fileNamesArray().nameText(1), "D.jpg");
    EXPECT_EQ(w.fileNamesArray().nameText(3), "B.JPG");
    w.selectRows({0});
    w.fileTable()->setFocus();
    QTest::keyClick(w.fileTable(), Qt::Key_Delete);
    EXPECT_EQ(w.fileNamesArray().size(), 3u);
    EXPECT_EQ(w.undoAction()->text(), "Undo Remove Files");
    // Undo runs backwards: the first brings A back, the second puts B and D in their old places.
    w.undoAction()->trigger();
    w.undoAction()->trigger();
    EXPECT_EQ(w.fileNamesArray().nameText(0), "A.jpg");
    EXPECT_EQ(w.fileNamesArray().nameText(1), "B.JPG");
    // The step undone last is the first to be redone, so Redo offers the reversal and not the
    // removal.
    EXPECT_EQ(w.redoAction()->text(), "Redo Revers Sorting");

    // While a job runs the list takes no edits and no drops; Stop is the only way on.
    w.setDisableControls(true);
    EXPECT_FALSE(w.deleteAction()->isEnabled());
    EXPECT_FALSE(w.undoAction()->isEnabled());
    EXPECT_FALSE(w.makeButton()->isEnabled());
    EXPECT_TRUE(w.stopButton()->isEnabled());
    // This file is a usable picture that was accepted earlier, so the refusal comes from the
    // disabled state alone.
    EXPECT_FALSE(w.acceptFileDrop({QString::fromStdString(files[0])}));
    w.setDisableControls(false);
    EXPECT_TRUE(w.makeButton()->isEnabled());
    cliptest::saveScreenshot(&w, "ListWindow_DropsEditsAndDisabledControls");
}

TEST(ListWindow, FileMenuAddsFilesFromAPanelAndAnEmptyListSaysHow) {
    cliptest::ensureApplication();
    tltest::TempDir dir;
    const std::string first = dir.file("Harbour.mov"), second = dir.file("Beach walk.mp4");
    tltest::writeFile(first, {'m'});
    tltest::writeFile(second, {'m'});
    auto panels = std::make_shared<ScriptedFilePanelPresenter>();
    setFilePanelPresenter(panels);

    ClipmillWindow w;
    w.resize(760, 520);
    w.show();
    QApplication::processEvents();
    EXPECT_EQ(w.fileTable()->emptyHint(), QString("Drop movies here or use File \u25b8 Add Files\u2026"));
    // The picture has to be taken while the list is still empty, because the hint is what is being
    // measured.
    const QImage empty = w.fileTable()->viewport()->grab().toImage();
    cliptest::saveScreenshot(&w, "ListWindow_ClipmillEmptyHint");
    // The hint is drawn: the empty table's middle holds more than its background.
    const QColor base = empty.pixelColor(2, 2);
    // Counts the pixels along the middle row that differ from the one at (2, 2), taken as
    // background. Requiring more than 20 asks for real strokes of text, not a stray line or two.
    int drawn = 0;
    for (int x = 0; x < empty.width(); ++x)
        if (empty.pixelColor(x, empty.height() / 2) != base) ++drawn;
    EXPECT_GT(drawn, 20);

    EXPECT_EQ(w.addFilesAction()->shortcut(), QKeySequence(QKeySequence::Open));
    EXPECT_EQ(w.quitAction()->shortcut(), QKeySequence(QKeySequence::Quit));
    // The action does not exist at all here, so code that handles either window must check for
    // null before using it.
    EXPECT_EQ(w.addFolderAction(), nullptr);  // Clipmill takes movies only
    // The inner list is one answer holding two files, so a single trigger uses it up and both
    // files arrive together.
    panels->setFileListAnswers({{first, second}});
    w.addFilesAction()->trigger();
    ASSERT_EQ(panels->asked().size(), 1u);
    EXPECT_EQ(panels->asked()[0].title, "Add Movies");
    EXPECT_EQ(panels->asked()[0].fileTypesName, "Movies");
    EXPECT_EQ(panels->asked()[0].allowedFileTypes.front(), "mov");
    // The files keep the order the panel returned, which is not alphabetical.
    EXPECT_EQ(w.fileNamesArray().fileNamesArray(), (std::vector<std::string>{first, second}));
    EXPECT_EQ(w.selectedRows(), (std::set<size_t>{0, 1}));
    EXPECT_EQ(w.fileTable()->model()->index(1, 1).data().toString(), "Beach walk.mp4");
    QApplication::processEvents();
    cliptest::saveScreenshot(&w, "ListWindow_ClipmillAddedTwoMovies");
    // One undo step takes both away again.
    w.undoAction()->trigger();
    EXPECT_EQ(w.fileNamesArray().size(), 0u);

    // Reelstitch also takes a folder; while its job runs nothing is added.
    ReelstitchWindow r;
    // The assertion ends the test on null, before the pointer is used below.
    ASSERT_NE(r.addFolderAction(), nullptr);
    EXPECT_EQ(r.addFolderAction()->text(), "Add Clip Package or Frame Folder\u2026");
    // The window is never shown; the enabled state of its actions can be read all the same.
    r.setDisableControls(true);
    EXPECT_FALSE(r.addFilesAction()->isEnabled());
    EXPECT_FALSE(r.addFolderAction()->isEnabled());
    r.setDisableControls(false);
    EXPECT_TRUE(r.addFilesAction()->isEnabled());
    // Left in place, the scripted presenter would go on answering panels opened by later tests.
    setFilePanelPresenter(nullptr);
}
