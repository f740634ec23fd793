// The tile-usage statistic without widgets: rows from a mosaic, the description and picture of a
// row, the file's bytes, and a save that fails.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "app/ControllerTestSupport.h"
#include "app/TLStatisticModel.h"
#include "engine/TLFunctions.h"
#include "platform/desktop/Alerts.h"

namespace {

std::vector<uint8_t> fileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// FF FE and the text's characters as UTF-16LE (the test texts are ASCII).
std::vector<uint8_t> utf16Line(const std::string& ascii) {
    std::vector<uint8_t> out{0xFF, 0xFE};
    for (char c : ascii) out.insert(out.end(), {uint8_t(c), 0});
    return out;
}

class Statistic : public tltest::MatrixTestBase {
protected:
    // A grid whose cells show the named tiles ("" keeps the cell's sample).
    void makeMosaic(int columns, int rows, const std::map<int, std::string>& names) {
        makeProject(matrix, columns, rows, 2);
        for (const auto& [k, name] : names) {
            auto rec = tl::TLPicLibRec::make();
            rec->setPicName(name);
            rec->setThumbPic(tltest::solidPicture(8, 8, 255, uint8_t(10 * k), 20, 30));
            ASSERT_TRUE(matrix.replaceCell(k, *rec));
        }
    }
    std::vector<std::string> summary() const {
        std::vector<std::string> out;
        for (const auto& row : model.rows())
            out.push_back(std::to_string(row.record->tag()) + "|" + row.record->largerImagePath().value_or("?") + "|" +
                          row.record->originalPath().value_or("?"));
        return out;
    }
    tltest::ScratchDir dir;
    tl::TLStatisticModel model;
};

TEST_F(Statistic, RowsCountCellsAndListPositionsFromTheBottomLeft) {
    makeMosaic(10, 2, {{0, "/Pictures/a.jpg"}, {12, "/Pictures/a.jpg"}, {5, "/Pictures/B.jpg"}});
    model.calculateStatistic(matrix);
    EXPECT_EQ(summary(), (std::vector<std::string>{"2|/Pictures/a.jpg at: -.00 (-0)|1x1 2x3 ",
                                                   "1|/Pictures/B.jpg at: -.00 (-0)|1x6 "}));
    EXPECT_EQ(model.statHeader(), "2 pictures used in 3 cells");
    EXPECT_EQ(model.longDescription(0), "Image used 2 times at positions 1x1 2x3 ");
    EXPECT_EQ(model.longDescription(2), "");
}

// Names equal ignoring case are one picture; within it each spelling's cells stay in cell order.
TEST_F(Statistic, NamesThatDifferOnlyInCaseAreOneRow) {
    makeMosaic(4, 2, {{0, "/p/Äpfel.jpg"}, {2, "/p/zebra.jpg"}, {3, "/p/äPFEL.JPG"}, {6, "/p/Äpfel.jpg"}});
    model.calculateStatistic(matrix);
    const std::string at = " at: -.00 (-0)";
    // Folded, Ä is ä, which orders after z.
    EXPECT_EQ(summary(), (std::vector<std::string>{"1|/p/zebra.jpg" + at + "|1x3 ",
                                                   "3|/p/Äpfel.jpg" + at + "|1x1 2x3 1x4 "}));
}

TEST_F(Statistic, AnEmptyMosaicGivesNoRowsAndAnEmptyFile) {
    model.calculateStatistic(matrix);  // no mosaic at all
    EXPECT_TRUE(model.rows().empty());
    makeMosaic(3, 2, {});  // a mosaic of samples only
    model.calculateStatistic(matrix);
    EXPECT_TRUE(model.rows().empty());
    EXPECT_EQ(model.statHeader(), "0 pictures used in 0 cells");
    const std::string path = dir.file("empty.txt");
    std::ofstream(path) << "old contents";
    ASSERT_TRUE(model.saveStatisticToFile(path));
    EXPECT_TRUE(fileBytes(path).empty());
}

TEST_F(Statistic, EachLineIsItsOwnUtf16TextWithItsByteOrderMark) {
    tl::TLIPhotoFileRec rec;
    rec.setTag(3);
    rec.setLargerImagePath("/Pictures/a.jpg");
    rec.setOriginalPath("1x2 1x3 4x7 ");
    const std::string text = "\"3\" , \"/Pictures/a.jpg\" , \"1x2 1x3 4x7 \"";
    ASSERT_EQ(text.size(), 40u);
    EXPECT_EQ(tl::TLStatisticModel::statisticLine(rec), utf16Line(text + "\n"));
    // Quotes stay as they are; letters beyond the first plane take two units.
    rec.setLargerImagePath("a\"é😀");
    rec.setTag(12);
    rec.setOriginalPath("1x1 ");
    EXPECT_EQ(tl::TLStatisticModel::statisticLine(rec),
              (std::vector<uint8_t>{0xFF, 0xFE, '"', 0, '1', 0, '2', 0, '"', 0, ' ', 0, ',', 0, ' ', 0, '"', 0,
                                    'a', 0, '"', 0, 0xE9, 0, 0x3D, 0xD8, 0x00, 0xDE, '"', 0, ' ', 0, ',', 0, ' ', 0,
                                    '"', 0, '1', 0, 'x', 0, '1', 0, ' ', 0, '"', 0, '\n', 0}));

    makeMosaic(3, 1, {{0, "/b.jpg"}, {2, "/a.jpg"}});
    model.calculateStatistic(matrix);
    const std::string path = dir.file("stat.txt");
    ASSERT_TRUE(model.saveStatisticToFile(path));
    std::vector<uint8_t> expected = utf16Line("\"1\" , \"/a.jpg at: -.00 (-0)\" , \"1x3 \"\n");
    const auto second = utf16Line("\"1\" , \"/b.jpg at: -.00 (-0)\" , \"1x1 \"\n");
    expected.insert(expected.end(), second.begin(), second.end());
    EXPECT_EQ(fileBytes(path), expected);
}

TEST_F(Statistic, AnUnwritableFolderShowsAnAlertAndLeavesNoFile) {
    makeMosaic(2, 1, {{0, "/a.jpg"}});
    model.calculateStatistic(matrix);
    // A folder that is a file refuses every writer, whoever runs the test.
    const std::string notAFolder = dir.file("plain");
    std::ofstream(notAFolder) << "x";
    const std::string path = notAFolder + "/stat.txt";
    EXPECT_FALSE(model.saveStatisticToFile(path));
    EXPECT_EQ(std::filesystem::directory_iterator(dir.path())->path().filename(), "plain");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), std::filesystem::directory_iterator()), 1);
    ASSERT_EQ(alerts->asked().size(), 1u);
    EXPECT_EQ(alerts->asked()[0].messageText, "Can not save statistic file");
    EXPECT_EQ(alerts->asked()[0].informativeText, path + "\n\nThe folder " + notAFolder + " does not exist.");
}

// A clip frame's name carries its time, so the row shows the picture kept from its cell; a still
// whose file is gone shows the kept picture too.
TEST_F(Statistic, EveryRowShowsItsPicture) {
    makeMosaic(3, 1, {{1, "/gone/still.jpg"}});
    auto clip = tl::TLPicLibRec::make();
    clip->setPicName("/clips/sea.tlvclip");
    clip->setFrameTime(tl::makeTime(50, 25));
    clip->setThumbPic(tltest::solidPicture(8, 8, 255, 200, 10, 10));
    ASSERT_TRUE(matrix.replaceCell(2, *clip));
    model.calculateStatistic(matrix);
    ASSERT_EQ(model.rows().size(), 2u);
    EXPECT_EQ(model.rows()[0].record->largerImagePath(), "/clips/sea.tlvclip at: 02.00 (50)");
    for (size_t row = 0; row < 2; ++row) {
        tl::PictureRef pic = model.displayImgForStat(row);
        ASSERT_TRUE(pic) << row;
        EXPECT_EQ(pic.get(), model.rows()[row].thumbPic.get());
    }
    EXPECT_EQ(model.displayImgForStat(2), nullptr);
}

} // namespace
