// The shared file list: its edits as undo steps, drops, reversal and clip expansion.
#include <gtest/gtest.h>

#include <filesystem>

#include "cliptools/shared/QDCFileList.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/PropertyList.h"
#include "support/TestSupport.h"

using namespace tl;
namespace fs = std::filesystem;

namespace {

// Tests the file list without a window, by comparing its order before and after edits, drops, undo
// and redo. Two helpers turn a string such as "ABC" into the paths /in/A, /in/B and /in/C and turn
// a list back into a string, so a whole order fits in one comparison. Filling a list also records
// undo steps, so they are cleared before the test acts; the first undo then belongs to the action
// under test. The drop tests use real files and folders in a temporary directory.
QDCFileList listOf(const std::string& letters, FileListKind kind = FileListKind::Movies) {
    QDCFileList list(kind);
    for (char c : letters) list.addFileName(std::string("/in/") + c, list.size());
    list.oUndoManager().removeAllActions();
    return list;
}

// The names are joined without a separator, so two dropped files read as "c.JPGd.png".
std::string letters(const QDCFileList& list) {
    std::string s;
    for (size_t i = 0; i < list.size(); ++i) s += list.nameText(i);
    return s;
}

// Makes a folder pass for a clip by writing its Info.plist alone; timeValue holds the number of
// frames. A failed assertion here leaves this helper but not the calling test.
void writeClipInfo(const std::string& folder, const PlistValue& seed, int64_t frames) {
    fs::create_directories(folder);
    ASSERT_TRUE(writePlistFileXML(folder + "/Info.plist",
                                  PlistDict{{"seedName", seed}, {"timeValue", frames}, {"timeScale", 25}}));
}

} // namespace

TEST(FileList, EditsAreUndoSteps) {
    struct Case {
        const char* what;
        std::string start;
        std::function<void(QDCFileList&)> act;
        std::string after;
        std::string undoName;
    };
    // Only the chosen rows change places. Reversing 1, 3 and 4 of ABCDE takes B, D, E and puts
    // back E, D, B, giving AECDB. Sorting 0, 1 and 3 of DCBA takes D, C, A and puts back A, C, D,
    // giving ACBD. An empty set sorts everything, and row 9 of a three-row list is ignored.
    const Case cases[] = {
        {"add a file between", "AB", [](QDCFileList& l) { l.addFileName("/in/C", 1); }, "ACB", "Add Files"},
        {"delete rows 0 and 2", "ABC", [](QDCFileList& l) { l.deleteRows({0, 2}); }, "B", "Remove Files"},
        {"reverse 1, 3, 4", "ABCDE", [](QDCFileList& l) { l.sortDscAtIndexes({1, 3, 4}); }, "AECDB", "Revers Sorting"},
        {"reverse with a row past the end", "ABC", [](QDCFileList& l) { l.sortDscAtIndexes({0, 2, 9}); }, "CBA",
         "Revers Sorting"},
        {"sort the selected by name", "DCBA", [](QDCFileList& l) { l.sortAscAtIndexes({0, 1, 3}); }, "ACBD", "Sort Files"},
        {"sort all by name", "CAB", [](QDCFileList& l) { l.sortAscAtIndexes({}); }, "ABC", "Sort Files"},
    };
    for (const auto& c : cases) {
        QDCFileList list = listOf(c.start);
        int reloads = 0;
        // The handler is set after the list is filled, so the count starts at zero for the action
        // itself.
        list.setChangeHandler([&] { ++reloads; });
        c.act(list);
        EXPECT_EQ(letters(list), c.after) << c.what;
        EXPECT_GT(reloads, 0) << c.what;
        EXPECT_EQ(list.oUndoManager().undoActionName(), c.undoName) << c.what;
        list.oUndoManager().undo();
        EXPECT_EQ(letters(list), c.start) << c.what;
        EXPECT_FALSE(list.oUndoManager().canUndo()) << c.what;  // one step per action
        list.oUndoManager().redo();
        EXPECT_EQ(letters(list), c.after) << c.what;
        // Redo puts the step back under its own name, so the Edit menu can offer the same undo
        // again.
        EXPECT_EQ(list.oUndoManager().undoActionName(), c.undoName) << c.what;
    }
    // Reversing twice restores the list.
    QDCFileList list = listOf("ABCDE");
    list.sortDscAtIndexes({1, 3, 4});
    list.sortDscAtIndexes({1, 3, 4});
    EXPECT_EQ(letters(list), "ABCDE");
}

TEST(FileList, DropsByProgram) {
    tltest::TempDir dir;
    // Every file holds a single byte, so what a list takes cannot depend on readable picture or
    // movie data.
    for (const char* f : {"a.mov", "b.mp4", "c.JPG", "notes.txt", "d.png"}) tltest::writeFile(dir.file(f), {'x'});
    fs::create_directories(dir.file("plain folder"));
    std::vector<std::string> names = {dir.file("a.mov"), dir.file("missing.mov"), dir.file("c.JPG"),
                                      dir.file("notes.txt"), dir.file("plain folder"), dir.file("d.png")};

    QDCFileList movies(FileListKind::Movies);
    DropResult m = movies.acceptDrop(names);
    EXPECT_TRUE(m.accepted);
    // A movie list leaves out the missing file and the plain folder but takes any existing file,
    // even the text file.
    EXPECT_EQ(letters(movies), "a.movc.JPGnotes.txtd.png");
    // The rows are positions in the list, not in the drop: six names came in, two were skipped,
    // and the rows still run from 0 to 3 without gaps.
    EXPECT_EQ(m.appendedRows, (std::vector<size_t>{0, 1, 2, 3}));

    QDCFileList pictures(FileListKind::Pictures);
    DropResult p = pictures.acceptDrop(names);
    EXPECT_TRUE(p.accepted);
    // A picture list filters by extension and ignores case, so c.JPG stays while the movie and the
    // text file go.
    EXPECT_EQ(letters(pictures), "c.JPGd.png");
    // The whole drop is one step, undone and redone at the same indexes.
    QDCFileList three = listOf("XY");
    DropResult t = three.acceptDrop({dir.file("a.mov"), dir.file("b.mp4"), dir.file("c.JPG")});
    // X and Y hold rows 0 and 1, so the dropped files start at row 2.
    EXPECT_EQ(t.appendedRows, (std::vector<size_t>{2, 3, 4}));
    EXPECT_EQ(three.oUndoManager().undoActionName(), "Add Files");
    three.oUndoManager().undo();
    EXPECT_EQ(letters(three), "XY");
    three.oUndoManager().redo();
    EXPECT_EQ(letters(three), "XYa.movb.mp4c.JPG");
    // Nothing usable: refused.
    QDCFileList none(FileListKind::Pictures);
    EXPECT_FALSE(none.acceptDrop({dir.file("notes.txt"), dir.file("missing.png")}).accepted);
    EXPECT_FALSE(none.oUndoManager().canUndo());
}

TEST(FileList, ClipPackagesExpandIntoFrames) {
    tltest::TempDir dir;
    // The literal "%d" would be damaged if the name were ever used as a format string, and the
    // upper-case extension checks that packages are recognised whatever the case.
    std::string pkg = dir.file("0-clip%d.TLVCLP");
    writeClipInfo(pkg, "0-clip%d.tlvclp", 300);
    std::string frames = dir.file("q.tlframes");
    writeClipInfo(frames, "q", 3);

    QDCFileList list(FileListKind::Pictures);
    int reloads = 0;
    list.setChangeHandler([&] { ++reloads; });
    // No frame files exist on disk. The paths are worked out from the seed name and frame count in
    // Info.plist.
    DropResult r = list.acceptDrop({pkg, frames});
    ASSERT_TRUE(r.accepted);
    ASSERT_EQ(list.size(), 303u);
    // One reload per dropped folder, not one for each of the 303 frames.
    EXPECT_EQ(reloads, 2);
    EXPECT_EQ(r.appendedRows.size(), 303u);
    const auto& f = list.fileNamesArray();
    // A package holds 254 frames per numbered subfolder, and the frame number is the index plus
    // one. Index 253 is therefore frame 254 in 000000, and index 254 is frame 255 in 000001. A
    // .tlframes folder is flat: index 302 comes after the 300 package frames and is its frame 3.
    EXPECT_EQ(f[0], pkg + "/000000/0-clip%d.tlvclp-000001.jpg");
    EXPECT_EQ(f[253], pkg + "/000000/0-clip%d.tlvclp-000254.jpg");
    EXPECT_EQ(f[254], pkg + "/000001/0-clip%d.tlvclp-000255.jpg");
    EXPECT_EQ(f[299], pkg + "/000001/0-clip%d.tlvclp-000300.jpg");
    EXPECT_EQ(f[302], frames + "/q-000003.jpg");
    // Both folders came in one drop, so a single undo empties the list.
    list.oUndoManager().undo();
    EXPECT_EQ(list.size(), 0u);

    // A seed name that would reach outside the folder is refused; the folder still counts as taken.
    for (const char* bad : {"../../etc/x", "..", ".", ""}) {
        // The counter has done its work and now just keeps the folder names distinct.
        std::string evil = dir.file(std::string("evil") + std::to_string(reloads++) + ".tlvclp");
        writeClipInfo(evil, bad, 5);
        QDCFileList l(FileListKind::Pictures);
        // The capture has to exist before the drop, or the message would be logged unseen.
        LogCapture log;
        EXPECT_TRUE(l.acceptDrop({evil}).accepted) << bad;
        // Info.plist promises five frames, but a refused seed name adds none of them.
        EXPECT_EQ(l.size(), 0u) << bad;
        EXPECT_TRUE(log.contains("no usable seed name")) << bad;
    }
}
