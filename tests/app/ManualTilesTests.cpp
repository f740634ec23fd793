// The manual-tiles panel's model: the custom tile sizes, the titles and row texts, the candidate
// list with its marker row, Replace and Undo from a library tile, an empty cell and a custom
// picture, the selection warnings, the stored candidate numbers and the custom page's best cells.
#include <gtest/gtest.h>

#include "app/TLDefaults.h"
#include "app/TLManualTiles.h"
#include "app/ControllerTestSupport.h"
#include "engine/CellTestSupport.h"
#include "engine/TLFunctions.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/imageio/ImageIO.h"

namespace tltest {
namespace {

using namespace tl;
using namespace tl::manualtiles;

// Encodes in memory first, so a picture that fails to encode returns false before anything is
// written to the path.
bool writePngFile(const std::string& path, const Picture& picture) {
    Bytes bytes;
    if (!encodePNG(picture, bytes)) return false;
    writeFile(path, bytes);
    return true;
}

TEST(ManualTilesRules, CustomTileSizes) {
    struct Case {
        int aX, aY;
        bool embedded;
        double w, h;
        Size expected;
    };
    // A referenced tile gets 64 on its long side whatever the source size: even 10 x 10 at 1 : 1
    // gives 64 x 64. An embedded one keeps the source size up to 450 on the long side. 800 x 600
    // is cut to 450 wide and 450 * 3 / 4 = 337.5 becomes 337, while 199.6 x 149.5 is rounded to
    // 200 x 150. A zero in the ratio, or a source that rounds to nothing, gives 0 x 0.
    const Case cases[] = {
        {4, 3, false, 800, 600, {64, 48}}, {3, 4, false, 600, 800, {48, 64}}, {1, 1, false, 10, 10, {64, 64}},
        {4, 3, true, 800, 600, {450, 337}}, {4, 3, true, 200, 150, {200, 150}}, {4, 3, true, 199.6, 149.5, {200, 150}},
        {3, 4, true, 900, 1200, {337, 450}}, {0, 3, false, 800, 600, {0, 0}}, {4, 3, true, 0.2, 0.2, {0, 0}},
    };
    for (const Case& c : cases) {
        const Size s = customTileSize(c.aX, c.aY, c.embedded, c.w, c.h);
        EXPECT_EQ(s.width, c.expected.width) << c.aX << ":" << c.aY << " " << c.w;
        EXPECT_EQ(s.height, c.expected.height) << c.aX << ":" << c.aY << " " << c.w;
    }
}

TEST(ManualTilesRules, TitlesNumbersAndEmbedding) {
    // Cells are numbered row by row from 0, but titles count from 1: 85 / 40 = 2 and 85 % 40 = 5
    // read as row 3, column 6.
    EXPECT_EQ(replaceButtonTitle(85, 40), "Replace Tile @ 3 x 6");
    EXPECT_EQ(replaceButtonTitle(0, 40), "Replace Tile @ 1 x 1");
    // A negative cell or a zero column count has no position, so both parts show as question
    // marks.
    EXPECT_EQ(replaceButtonTitle(-1, 40), "Replace Tile @ ?? x ??");
    EXPECT_EQ(replaceButtonTitle(5, 0), "Replace Tile @ ?? x ??");
    EXPECT_EQ(cellPositionText(85, 40), "3 x 6");
    // A stored number below 1 gives way to the default passed second; from 1 up the stored number
    // wins.
    EXPECT_EQ(candidatesNumber(0, 20), 20);
    EXPECT_EQ(candidatesNumber(-3, 16), 16);
    EXPECT_EQ(candidatesNumber(7, 20), 7);
    for (const char* temporary : {"/tmp/drop.png", "/var/tmp/a.jpg", "/var/folders/xy/T/a.png", ""})
        EXPECT_TRUE(customImageIsEmbedded(std::string(temporary))) << temporary;
    // A picture that came without a path has no file to refer to, so it counts as embedded too.
    EXPECT_TRUE(customImageIsEmbedded(std::nullopt));
    EXPECT_FALSE(customImageIsEmbedded(std::string("/home/ann/Pictures/face.png")));
}

class ManualTilesTest : public MatrixTestBase {
protected:
    void SetUp() override {
        MatrixTestBase::SetUp();
        // 40 columns x 3 rows, plan grey 55; tiles 60, 61, ... so the nearest come first.
        makeCells(matrix, 40, 3, [](int) { return uint8_t(55); });
        // Library index j holds grey 60 + j, at distance 5 + j from the plan. Ranking order
        // therefore equals index order, and list row n (from 1) holds tile n - 1.
        std::vector<int> greys;
        for (int j = 0; j < 30; ++j) greys.push_back(60 + j);
        matrix.setLibraryData(greyLibrary(greys));
        // The 4 : 3 ratio is what makes custom tiles 64 x 48 or 450 x 337 in the tests below.
        matrix.setAspectRatioX(4);
        matrix.setAspectRatioY(3);
        // A hidden panel skips refreshing its candidates, so without this the list tests would
        // find no rows.
        panel.setVisible(true);
    }
    // Clears the selection first, because a second selected cell would bring up the warning in
    // place of the list.
    void selectOnly(int k) {
        matrix.deselectAllCells();
        matrix.setCellSelected(k, true);
    }
    // Must stay declared before the panel, which is constructed from it; members are built in
    // declaration order.
    CroppingImageModel view;
    TLManualTiles panel{matrix, view};
};

TEST_F(ManualTilesTest, TheListHoldsTheMarkerRowThenTheBestTiles) {
    const std::string clip = "/clips/beach.tlvclp";
    // Cell 85 gets a clip frame that is in no library, so the marker row has a file, a time and a
    // folder to show.
    cellRecord(matrix, 85).replaceWithLibRec(*greyRecord(70, clip, makeTime(37, 25)));
    cellRecord(matrix, 85).setLibraryNumber(TLPicLibRec::kCustomPicture);
    selectOnly(85);
    panel.setBestCandidatesNumber(3);
    panel.displayManualCandidates(85);
    // -999 stands for the marker row; the other entries are library indexes. Three best tiles
    // therefore make four rows.
    EXPECT_EQ(panel.libCandidateArray(), (std::vector<int>{-999, 0, 1, 2}));
    EXPECT_EQ(panel.warningText(), "");
    EXPECT_EQ(panel.candidateRowCount(), 4);
    // Frame 37 at 25 per second is 1 second and 12 frames, shown as 01.12 with the frame number in
    // brackets. A still tile, as in row 2 below, has no time line.
    EXPECT_EQ(panel.candidateRowText(0), "Currently Used: beach.tlvclp\nat 01.12 (37)\n/clips\n2x2");
    EXPECT_EQ(panel.candidateRowText(2), "#2: 1.jpg\n/tiles\n2x2");
    ASSERT_TRUE(panel.candidateRowSize());
    EXPECT_EQ(panel.candidateRowSize()->height, 2);
    EXPECT_EQ(panel.selectedCandidateRow(), 0);
    EXPECT_EQ(matrix.manualSelectedCellNo(), 85);

    // The marker row previews the cell's own tile and never replaces.
    matrix.setManualMode(true);
    panel.selectCandidateRow(0);
    EXPECT_EQ(matrix.manualPict(), panel.originalPicRec().thumbPic());
    EXPECT_FALSE(panel.enableReplaceLib());
    EXPECT_FALSE(panel.replaceCellAction());
    EXPECT_FALSE(panel.onCandidateListDoubleClick(0));
    EXPECT_EQ(cellRecord(matrix, 85).libraryNumber(), TLPicLibRec::kCustomPicture);
    // Row 3 holds library index 2, since the marker row shifts the tiles down by one.
    panel.selectCandidateRow(3);
    EXPECT_TRUE(panel.enableReplaceLib());
    EXPECT_EQ(matrix.manualPict(), libraryRecord(matrix, 2).thumbPic());
    // A row out of range selects nothing.
    panel.selectCandidateRow(4);
    // Valid rows are 0 to 3. Row 4 also drops the preview left by the previous choice.
    EXPECT_EQ(panel.selectedCandidateRow(), -1);
    EXPECT_EQ(matrix.manualPict(), nullptr);
}

TEST_F(ManualTilesTest, NoneOrSeveralSelectedCellsGiveTheWarningAndNoList) {
    panel.displayManualCandidates(-1);
    EXPECT_EQ(panel.warningText(), kNoCellsWarning);
    EXPECT_EQ(panel.candidateRowCount(), 0);
    matrix.setCellSelected(3, true);
    matrix.setCellSelected(4, true);
    // The cell passed in is valid, but the selection holds two cells, and that decides.
    panel.displayManualCandidates(3);
    EXPECT_EQ(panel.warningText(),
              "Multiple cells were selected.\nManual tile mode works with one tile at time. Please select a single "
              "cell that you want replace manually.");
    EXPECT_TRUE(panel.libCandidateArray().empty());
    EXPECT_EQ(panel.candidateRowCount(), 0);
    EXPECT_FALSE(panel.enableReplaceLib());
    // Hidden, the panel does not refresh.
    selectOnly(3);
    // One cell is selected now, so only the hidden state can keep the list empty.
    panel.setVisible(false);
    panel.displayManualCandidates(3);
    EXPECT_TRUE(panel.libCandidateArray().empty());
}

// Replace, then Undo, from each kind of cell: the cell comes back as it was and stays fixed.
TEST_F(ManualTilesTest, ReplaceThenUndoRestoresTheCellAndKeepsItFixed) {
    // Three starting points: cell 10 holds library tile 7, cell 11 a picture from outside the
    // library, and cell 12 is left empty.
    placeTile(matrix, 10, 7);
    ASSERT_TRUE(matrix.replaceCell(11, *greyRecord(90, "/home/ann/face.png")));
    struct Case {
        int k;
        int32_t before;
    };
    for (Case c : {Case{10, 7}, Case{12, TLPicLibRec::kEmptyCell}, Case{11, TLPicLibRec::kCustomPicture}}) {
        // A copy, not a reference: the replacement changes the cell's record, and the values from
        // before are compared after Undo.
        const TLPicLibRec original = cellRecord(matrix, c.k);
        selectOnly(c.k);
        panel.displayManualCandidates(c.k);
        EXPECT_FALSE(panel.enableUndo());
        ASSERT_TRUE(panel.onCandidateListDoubleClick(2)) << c.k;
        const int chosen = 1;  // row 2 holds the second best tile
        EXPECT_EQ(cellRecord(matrix, c.k).libraryNumber(), chosen);
        EXPECT_TRUE(cellRecord(matrix, c.k).isFixed());
        // After a replacement the choice returns to the marker row, so Replace needs a new choice
        // of tile.
        EXPECT_EQ(panel.selectedCandidateRow(), 0);
        EXPECT_TRUE(panel.enableUndo());
        ASSERT_TRUE(panel.restoreCellAction()) << c.k;
        EXPECT_EQ(cellRecord(matrix, c.k).libraryNumber(), c.before);
        EXPECT_EQ(cellRecord(matrix, c.k).actualPicFileName(), original.actualPicFileName());
        EXPECT_EQ(cellRecord(matrix, c.k).scanData(), original.scanData());
        EXPECT_TRUE(cellRecord(matrix, c.k).isFixed());
        EXPECT_FALSE(panel.enableUndo());
        // Undo goes back one step only; a second call finds nothing to restore and returns false.
        EXPECT_FALSE(panel.restoreCellAction());
    }
}

TEST_F(ManualTilesTest, AJobDisablesEveryAction) {
    selectOnly(5);
    panel.displayManualCandidates(5);
    panel.selectCandidateRow(1);
    panel.setJobRunning(true);
    EXPECT_FALSE(panel.enableReplaceLib());
    // The action itself refuses during a job, so a caller that ignores the enabled state still
    // changes nothing.
    EXPECT_FALSE(panel.replaceCellAction());
    EXPECT_EQ(cellRecord(matrix, 5).libraryNumber(), TLPicLibRec::kEmptyCell);
    panel.setJobRunning(false);
    // The row chosen before the job is still chosen, so Replace works without selecting it again.
    EXPECT_TRUE(panel.replaceCellAction());
}

TEST_F(ManualTilesTest, StoredNumbersBelowOneList20And16) {
    ScratchDir dir;
    UserDefaults defaults(dir.file("settings.plist"));
    defaults.setInteger(0, kBestCandidatesKey);
    defaults.setInteger(0, kBestCellCandidatesKey);
    defaults.setString("/home/ann/Pictures", keys::kLastCustomImagePath);
    panel.readDefaults(defaults);
    EXPECT_EQ(panel.bestCandidatesNumber(), 20);
    EXPECT_EQ(panel.bestCellCandidatesNumber(), 16);
    EXPECT_EQ(panel.lastCImgUsedFolder(), "/home/ann/Pictures");
    selectOnly(0);
    panel.displayManualCandidates(0);
    // The 20 default candidates plus the marker row; the library's 30 tiles are enough to fill
    // them.
    EXPECT_EQ(panel.candidateRowCount(), 21);
    // The custom page lists 16 cells.
    panel.showPageNo(1);
    panel.setCustomImage(solidPicture(40, 30, 255, 60, 60, 60), std::nullopt);
    // This page has no marker row, so the count is exactly the default of 16, out of 120 cells.
    EXPECT_EQ(panel.locationRowCount(), 16);
    panel.setBestCandidatesNumber(5);
    panel.writeDefaults(defaults);
    EXPECT_EQ(defaults.integerForKey(kBestCandidatesKey), 5);
    // The number in effect is written, so the stored 0 becomes 16.
    EXPECT_EQ(defaults.integerForKey(kBestCellCandidatesKey), 16);
}

TEST_F(ManualTilesTest, ACustomPictureGoesIntoTheBestCellEmbeddedOrReferenced) {
    // Cell 41 alone is light, so a light picture suits it best.
    cellRecord(matrix, 41).replaceWithLibRec(*greyRecord(200, ""));
    (*matrix.planData())[41]->replaceWithLibRec(*greyRecord(200, ""));
    // On the custom page, with no cell given, the title has no position to show.
    panel.showPageNo(1);
    panel.displayManualCandidates(-1);
    EXPECT_EQ(panel.customImgReplBtnTitle(), "Replace Tile @ ?? x ??");
    EXPECT_FALSE(panel.enableClearCustom());
    panel.setMoveToBestCustomPosition(true);
    panel.setCustomImage(solidPicture(800, 600, 255, 200, 200, 200), std::nullopt);
    ASSERT_GE(panel.locationRowCount(), 1);
    EXPECT_EQ(panel.locationArray()[0], 41);
    EXPECT_EQ(panel.locationNumberText(0), "#1");
    // Cell 41 is 41 / 40 = 1 and 41 % 40 = 1, shown counting from 1.
    EXPECT_EQ(panel.locationPositionText(0), "2 x 2");
    EXPECT_FALSE(panel.enableReplaceCustom());  // no cell chosen yet
    // Setting the picture only ranked the cells. This call makes the best one the target and the
    // matrix's only selected cell, which is what enables Replace.
    panel.onCustomImageChange();                // moving to the best cell chooses it
    EXPECT_EQ(panel.currentCellForCustomImgReplace(), 41);
    EXPECT_EQ(panel.customImgReplBtnTitle(), "Replace Tile @ 2 x 2");
    EXPECT_TRUE(matrix.isCellSelected(41));
    EXPECT_EQ(matrix.numberOfSelectedCells(), 1);
    ASSERT_TRUE(panel.replaceCellWithCustomImage());
    // A reference, so the checks after the second replacement below read the same cell again.
    const TLPicLibRec& cell = cellRecord(matrix, 41);
    EXPECT_EQ(cell.libraryNumber(), TLPicLibRec::kCustomPicture);
    EXPECT_EQ(cell.picName(), "Ebedded Image");
    EXPECT_TRUE(cell.isFixed());
    ASSERT_TRUE(cell.thumbPic());
    EXPECT_EQ(cell.thumbPic()->width(), 450);
    EXPECT_EQ(cell.thumbPic()->height(), 337);
    // The thumbnail is scaled down to 450 x 337, but the recorded size stays that of the source
    // picture.
    EXPECT_EQ(cell.picSize().width, 800);
    EXPECT_EQ(panel.customImgReplBtnTitle(), "Replaced!");
    EXPECT_FALSE(panel.enableReplaceCustom());

    // From a file outside the temporary folders: referenced, 64 x 48, the crop stored from the top.
    ScratchDir dir;
    const std::string file = dir.file("face.png");
    ASSERT_TRUE(writePngFile(file, *solidPicture(400, 400, 255, 200, 200, 200)));
    ASSERT_TRUE(panel.loadCustomImage(file));
    EXPECT_EQ(panel.lastCImgUsedFolder(), dir.path().string());
    // The crop at the bottom of the picture: stored 100 from its top.
    view.selRect().setFrame(makeRect(0, 0, 400, 300));
    // Follows the new crop frame, so that the replacement below uses it. The frame counts y from
    // the bottom: in a picture 400 high, a crop 300 high at y 0 begins 400 - 300 - 0 = 100 from
    // the top.
    panel.onCustomImageChange();
    // A double click chooses the row and replaces in one step. Cell 41 is again the best match, as
    // the grey is the same.
    ASSERT_TRUE(panel.onLocationListDoubleClick(0));
    EXPECT_EQ(cell.picName(), file);
    EXPECT_EQ(cell.thumbPic()->width(), 64);
    EXPECT_EQ(cell.thumbPic()->height(), 48);
    EXPECT_NEAR(cell.picRect().origin.x, 0, 1e-3);
    EXPECT_NEAR(cell.picRect().origin.y, 100, 1e-3);
    EXPECT_NEAR(cell.picRect().size.width, 400, 1e-3);
    EXPECT_NEAR(cell.picRect().size.height, 300, 1e-3);

    // Clearing removes the ranked cells, the possibility to replace and the preview on the matrix
    // together.
    panel.clearCustomImage();
    EXPECT_EQ(panel.locationRowCount(), 0);
    EXPECT_FALSE(panel.enableReplaceCustom());
    EXPECT_EQ(matrix.manualPict(), nullptr);
}

} // namespace
} // namespace tltest
