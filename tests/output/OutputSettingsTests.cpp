// The output size model: units, the shape lock, captions and the checks made when the sheet opens.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "output/TLOutputSettings.h"

using tl::TLOutputGrid;
using tl::TLOutputSettings;

namespace {

// Leaving out the last two arguments means that no block is selected, which the settings treat as
// the whole grid.
TLOutputGrid grid(int columns, int rows, int ax, int ay, int selColumns = 0, int selRows = 0) {
    TLOutputGrid g;
    g.columns = columns;
    g.rows = rows;
    g.aspectX = ax;
    g.aspectY = ay;
    g.selectedColumns = selColumns;
    g.selectedRows = selRows;
    return g;
}

} // namespace

TEST(OutputSettings, UnitsConvertOnAccessAndKeepThePixels) {
    TLOutputSettings s;
    s.setGrid(grid(40, 30, 1, 1));
    s.setOWidth(1500);
    s.setUnitType(TLOutputSettings::kInches);
    // 1500 pixels at the starting resolution of 150 dpi are 10 inches.
    EXPECT_FLOAT_EQ(s.oWidth(), 10.0f);
    // The pixel count is what is stored; changing the unit alters only how it is shown.
    EXPECT_EQ(s.outputWidth(), 1500);
    s.setUnitType(TLOutputSettings::kCentimetres);
    s.setOWidth(10);
    EXPECT_EQ(s.outputWidth(), 590);  // trunc(10 x 150 x 0.39370079)
    s.setUnitType(TLOutputSettings::kPixels);
    // The exact size was 590.55 pixels, so the field now shows the stored whole number rather than
    // the value typed.
    EXPECT_EQ(s.oWidth(), 590.0f);
    // Borders keep pixels too; a unit value is truncated to whole pixels.
    s.setUnitType(TLOutputSettings::kInches);
    s.setBorderInUnits(TLOutputSettings::kLeft, 0.5f);
    EXPECT_EQ(s.borderPixels(TLOutputSettings::kLeft), 75);
    // Changing the resolution keeps the 75 border pixels, so their size in inches halves.
    s.setResolution(300);
    EXPECT_FLOAT_EQ(s.borderInUnits(TLOutputSettings::kLeft), 0.25f);
    // The resolution is a divisor in each unit conversion; at 0 the fields give 0 and the captions
    // are blank.
    s.setResolution(0);
    EXPECT_EQ(s.borderInUnits(TLOutputSettings::kLeft), 0.0f);
    EXPECT_EQ(s.sizesInches(), "");
    EXPECT_EQ(s.sizesCms(), "");
}

TEST(OutputSettings, ShapeLockFollowsTheGridOrTheSelectedBlock) {
    struct Case { TLOutputGrid g; bool selected; float width; int height; };
    // For 40 x 30 cells at 4:3, a width of 2000 makes each cell 50 wide and 37.5 high, and 30 rows
    // of that are 1125. For the 10 x 5 block, 1000 / 10 x 5 is 500.
    for (const Case& c : {Case{grid(40, 30, 1, 1), false, 1000, 750}, Case{grid(40, 30, 4, 3), false, 2000, 1125},
                          Case{grid(40, 30, 1, 1, 10, 5), true, 1000, 500},
                          // An empty block falls back to the whole grid.
                          Case{grid(40, 30, 1, 1, 0, 0), true, 1000, 750}}) {
        TLOutputSettings s;
        s.setGrid(c.g);
        // The choice of grid or block comes before the width, because the height is computed when
        // the width is set.
        s.setExportSelectedOnly(c.selected);
        s.setOWidth(c.width);
        EXPECT_EQ(s.outputHeight(), c.height) << c.g.columns << "x" << c.g.rows;
    }
    TLOutputSettings s;
    s.setGrid(grid(40, 30, 4, 3));
    // The lock also works the other way: 1125 / 30 is 37.5 high, so 50 wide, and 40 columns are
    // 2000.
    s.setOHeight(1125);
    EXPECT_EQ(s.outputWidth(), 2000);
    // Switching to the block recomputes the height from the width.
    s.setGrid(grid(40, 30, 4, 3, 20, 30));
    // The width of 2000 is kept: 20 columns make each cell 100 wide and 75 high, and 30 rows of
    // that are 2250.
    s.setExportSelectedOnly(true);
    EXPECT_EQ(s.outputHeight(), 2250);
}

TEST(OutputSettings, ShapeLockRoundsHalvesAwayInItsOrderOfOperations) {
    struct Case { TLOutputGrid g; bool byHeight; float value; int width, height; };
    for (const Case& c : {
             // 1 x 1 x (1001 / 2) = 500.5 rounds up to 501: not 500 by truncation or by halves to even.
             Case{grid(2, 1, 1, 1), false, 1001, 1001, 501},
             Case{grid(1, 2, 1, 1), true, 1001, 501, 1001},
             // 9 x 3 x (800 / 192) is 112.49999 in single precision: 112, where 9 x 3 x 800 / 192 = 112.5
             // would give 113.
             Case{grid(12, 3, 16, 9), false, 800, 800, 112},
             // 16 x 12 x 113 / 27 = 803.56.
             Case{grid(12, 3, 16, 9), true, 113, 804, 113},
         }) {
        TLOutputSettings s;
        s.setGrid(c.g);
        // The side that is set drives the other one, so both directions of the lock need their own
        // rounding cases.
        if (c.byHeight)
            s.setOHeight(c.value);
        else
            s.setOWidth(c.value);
        EXPECT_EQ(s.outputWidth(), c.width) << c.g.columns << "x" << c.g.rows << " " << c.value;
        EXPECT_EQ(s.outputHeight(), c.height) << c.g.columns << "x" << c.g.rows << " " << c.value;
    }
    // Centimetres show (pixels / dpi) / 0.39370079: 1000 pixels at 150 dpi are 16.9333 cm.
    TLOutputSettings s;
    s.setOutputWidth(1000);
    s.setUnitType(TLOutputSettings::kCentimetres);
    EXPECT_NEAR(s.oWidth(), 16.93333f, 1e-4f);
    // Doubling the resolution halves the centimetres, since the 1000 pixels stay.
    s.setResolution(300);
    EXPECT_NEAR(s.oWidth(), 8.466666f, 1e-4f);
}

TEST(OutputSettings, UnitSwitchesAndReopeningKeepThePixelWidth) {
    // 40 x 30 cells at 4:3, a 10 x 5 block: the heights worked by hand for the grid and the block.
    struct Case { int width, gridHeight, blockHeight; };
    // For a width of 1000 the grid gives 1000 / 40 x 0.75 x 30 = 562.5, rounded to 563, and the
    // block 1000 / 10 x 0.75 x 5 = 375. The widths 999 and 1234 add heights that do not come out
    // whole.
    for (const Case& c : {Case{1000, 563, 375}, Case{2000, 1125, 750}, Case{999, 562, 375}, Case{1234, 694, 463}}) {
        for (int unit : {TLOutputSettings::kCentimetres, TLOutputSettings::kInches}) {
            TLOutputSettings s;
            s.setGrid(grid(40, 30, 4, 3, 10, 5));
            s.setUnitType(unit);
            // The width is given in pixels although the unit is not pixels, so it cannot pick up a
            // conversion error at the start.
            s.setOutputWidth(c.width);
            // Repeating the round shows drift: a pixel lost in one conversion or reopening would
            // add up in the next.
            for (int opening = 0; opening < 3; ++opening) {
                s.validateStartingSizes();
                s.setExportSelectedOnly(false);
                EXPECT_EQ(s.outputWidth(), c.width) << unit << " opening " << opening;
                EXPECT_EQ(s.outputHeight(), c.gridHeight) << unit << " opening " << opening;
                s.setExportSelectedOnly(true);
                EXPECT_EQ(s.outputWidth(), c.width) << unit << " opening " << opening;
                EXPECT_EQ(s.outputHeight(), c.blockHeight) << unit << " opening " << opening;
                // Going to the other unit and back must not feed the shown value into the stored
                // width, where truncation could take a pixel off.
                s.setUnitType(unit == TLOutputSettings::kInches ? TLOutputSettings::kCentimetres
                                                                : TLOutputSettings::kInches);
                s.setUnitType(unit);
            }
            EXPECT_EQ(s.sizeRefusal(), "");
        }
    }
}

TEST(OutputSettings, SizesTheFormatCannotHoldAreRefusedWithItsLimit) {
    TLOutputSettings s;
    s.setGrid(grid(40, 30, 1, 1));
    s.setOWidth(1000);
    // Each notice replaces the last, so only the keys of the most recent change are kept.
    std::vector<std::string> heard;
    s.setChangeNotice([&](const std::vector<std::string>& keys) { heard = keys; });
    // 1e6 inches at 4800 dpi: far beyond any int, and beyond JPEG's sides.
    s.setResolution(4800);
    s.setUnitType(TLOutputSettings::kInches);
    // The product, 4.8 thousand million pixels, must be tested before it becomes an int, as that
    // conversion would overflow.
    s.setOWidth(1e6f);
    // A refused width leaves both sides alone, the height that follows it included.
    EXPECT_EQ(s.outputWidth(), 1000);
    EXPECT_EQ(s.outputHeight(), 750);
    EXPECT_EQ(s.sizeRefusal(), "A width of 4800000000 pixels is too large: a JPEG image is at most 65500 pixels a side.");
    // The caption still describes the kept size: 1000 x 750 x 3 bytes are about 2.1 MB.
    EXPECT_EQ(s.sizesMb(), "File Size: Less than 2.1 MB");
    // The field is told to show the stored width again.
    EXPECT_NE(std::find(heard.begin(), heard.end(), "oWidth"), heard.end());
    // NaN compares false with any limit, so it needs its own check and gets a message without a
    // number.
    s.setOHeight(std::nanf(""));
    EXPECT_EQ(s.sizeRefusal(), "A height is not a size in pixels.");
    s.setBorderInUnits(TLOutputSettings::kLeft, 1e6f);
    // The refused border keeps its earlier value of 0.
    EXPECT_EQ(s.borderPixels(TLOutputSettings::kLeft), 0);
    EXPECT_EQ(s.sizeRefusal(), "A border of 4800000000 pixels is too large: a JPEG image is at most 65500 pixels a side.");

    // The side that follows the shape counts too; each format has its own limit.
    struct Case { int format; float width; const char* refusal; };
    // The grid below makes the height twice the width, so a width of 40000 that fits JPEG fails on
    // its height of 80000. TIFF at 30000 x 60000 is within the side limit, but three bytes a pixel
    // make 5.4 thousand million, above 4 GB.
    for (const Case& c : {
             Case{TLOutputSettings::kJPEG, 40000, "40000 x 80000 pixels are too large: a JPEG image is at most 65500 pixels a side."},
             Case{TLOutputSettings::kPSB, 40000, ""},
             Case{TLOutputSettings::kPSB, 200000, "200000 x 400000 pixels are too large: a PSB image is at most 300000 pixels a side."},
             Case{TLOutputSettings::kTIFF, 30000, "30000 x 60000 pixels are too large: a TIFF image is at most 65535 pixels a side and smaller than 4 GB."},
             Case{TLOutputSettings::kTIFF, 20000, ""},
         }) {
        TLOutputSettings t;
        t.setGrid(grid(1, 2, 1, 1));
        t.setOutputFormat(c.format);
        // A size that is accepted comes first, so that a refusal has a known 100 x 200 to keep.
        t.setOWidth(100);
        t.setOWidth(c.width);
        EXPECT_EQ(t.sizeRefusal(), c.refusal) << c.format << " " << c.width;
        const bool taken = std::string(c.refusal).empty();
        EXPECT_EQ(t.outputWidth(), taken ? int(c.width) : 100) << c.format << " " << c.width;
        EXPECT_EQ(t.outputHeight(), taken ? 2 * int(c.width) : 200) << c.format << " " << c.width;
    }
}

TEST(OutputSettings, NoGridNeverDividesByZero) {
    // The grids lack cells, an aspect ratio and rows in turn; each would put a zero into the shape
    // calculation.
    for (const TLOutputGrid& g : {grid(0, 0, 1, 1), grid(40, 30, 0, 0), grid(40, 0, 1, 1)}) {
        TLOutputSettings s;
        s.setGrid(g);
        // 77 matches no shape, so it survives only if setting the width leaves the height alone.
        s.setOutputHeight(77);
        s.setOWidth(1000);
        EXPECT_EQ(s.outputHeight(), 77);
        // The same check in the other direction: 66 must survive a new height.
        s.setOutputWidth(66);
        s.setOHeight(500);
        EXPECT_EQ(s.outputWidth(), 66);
    }
    TLOutputSettings s;
    s.setGrid(grid(0, 0, 1, 1));
    // Without columns and rows there is no tile size, so the captions are blank.
    EXPECT_EQ(s.sizesPixelsTile(), "");
    EXPECT_EQ(s.sizesInchesTile(), "");
}

TEST(OutputSettings, FileSizeTexts) {
    struct Case { uint64_t n; const char* text; };
    // The unit changes at 1023, not 1024, so 1023 bytes are already 0.999 KB and show as 1.0 KB,
    // while 1022 stay bytes. The same step applies at KB and MB.
    for (const Case& c : {Case{0, "0 bytes"}, Case{1022, "1022 bytes"}, Case{1023, "1.0 KB"},
                          Case{1023 * 1024, "1.0 MB"}, Case{1022 * 1024, "1022.0 KB"},
                          Case{uint64_t(1023) * 1024 * 1024, "1.0 GB"},
                          Case{uint64_t(30000) * 22500 * 3, "1.9 GB"}})
        EXPECT_EQ(TLOutputSettings::stringFromFileSize(c.n), c.text) << c.n;
}

TEST(OutputSettings, CaptionsCountBordersButTilesDoNot) {
    TLOutputSettings s;
    s.setGrid(grid(40, 30, 1, 1));
    s.setOWidth(1000);
    for (auto side : {TLOutputSettings::kLeft, TLOutputSettings::kRight, TLOutputSettings::kTop,
                      TLOutputSettings::kBottom})
        s.setBorderPixels(side, 10);
    // The borders are set but switched off, so they do not count yet.
    EXPECT_EQ(s.sizesPixels(), "1000 x 750 pixels");
    EXPECT_EQ(s.mosaicSizeCaption(), "Mosaic Size:");
    s.setAddBordes(true);
    // Left and right add 20 to the width, top and bottom 20 to the height.
    EXPECT_EQ(s.sizesPixels(), "1020 x 770 pixels");
    EXPECT_EQ(s.mosaicSizeCaption(), "Mosaic Size with Borders:");
    // The estimate is three bytes a pixel with the borders included: 2356200 bytes, or 2.2 MB.
    EXPECT_EQ(s.sizesMb(), "File Size: Less than " + TLOutputSettings::stringFromFileSize(1020 * 770 * 3));
    EXPECT_EQ(s.sizesMb(), "File Size: Less than 2.2 MB");
    // The same figure is an upper bound for JPEG but an estimate for TIFF, so only the wording
    // changes.
    s.setOutputFormat(TLOutputSettings::kTIFF);
    EXPECT_EQ(s.sizesMb(), "File Size: About 2.2 MB");
    // The width has one decimal and the height two: 1020 / 150 is 6.8 and 770 / 150 is 5.13.
    EXPECT_EQ(s.sizesInches(), "6.8 x 5.13 inches");
    EXPECT_EQ(s.sizesCms(), "17.27 x 13.04 cm");
    // Tiles divide the size without borders: 1000 / 40 and 750 / 30, both 25.
    EXPECT_EQ(s.sizesPixelsTile(), "25 x 25 pixels");
    // Both sides are 0.1667 inches; they look different only because of their decimals.
    EXPECT_EQ(s.sizesInchesTile(), "0.2 x 0.17 inches");
    EXPECT_EQ(s.sizesCmsTile(), "0.42 x 0.42 cm");
}

TEST(OutputSettings, SettersAnnounceTheirDerivedKeys) {
    TLOutputSettings s;
    s.setGrid(grid(40, 30, 1, 1));
    std::vector<std::vector<std::string>> heard;
    s.setChangeNotice([&](const std::vector<std::string>& keys) { heard.push_back(keys); });
    // Looks only at the newest notice, so a setter must have announced something before this is
    // called.
    auto has = [&](const std::string& key) {
        for (const auto& k : heard.back())
            if (k == key) return true;
        return false;
    };
    s.setOWidth(800);
    EXPECT_TRUE(has("oHeight"));
    EXPECT_TRUE(has("sizesMb"));
    // A new unit changes how sizes, borders and tile captions read, so their keys must be
    // announced together.
    s.setUnitType(1);
    EXPECT_TRUE(has("oWidth") && has("outputBottomBorder") && has("sizesCmsTile"));
    // A border can be set in pixels or in units, and each setter has to announce the other form,
    // or one field would go stale.
    s.setBorderPixels(TLOutputSettings::kTop, 4);
    EXPECT_TRUE(has("outputTopBorder"));
    s.setBorderInUnits(TLOutputSettings::kTop, 1);
    EXPECT_TRUE(has("outputTopBorder_p"));
    s.setAddGridLines(true);
    EXPECT_TRUE(has("uiDisableGridCtrs"));
    EXPECT_FALSE(s.uiDisableGridCtrs());
    // Disabling the size controls overrides the rest: the grid controls are disabled although grid
    // lines are on.
    s.setUiDisableSizeCtrs(true);
    EXPECT_TRUE(s.uiDisableGridCtrs());
    EXPECT_TRUE(s.uiDisableBorderCtrs());
}

TEST(OutputSettings, OpeningChecksClampTheSizeAndTheBlocks) {
    TLOutputSettings s;
    s.setGrid(grid(20, 10, 4, 3));
    // A width of 0 is replaced by 1000 on opening, and the height follows it: 1000 / 20 x 0.75 x
    // 10 = 375.
    s.setOutputWidth(0);
    s.setExportSelectedOnly(false);
    // Negative left and bottom rise to 0, and right and top drop to the last cell: 30 becomes 19
    // and 12 becomes 9.
    s.beginningBlock() = {-5, -1, 30, 12};
    s.endingBlock() = {25, 15, 19, 9};
    s.validateStartingSizes();
    EXPECT_EQ(s.outputWidth(), 1000);
    EXPECT_EQ(s.outputHeight(), 375);
    EXPECT_EQ(s.beginningBlock(), (tl::TLCellBlock{0, 0, 19, 9}));
    // A left column or bottom row beyond the grid is left as it is.
    EXPECT_EQ(s.endingBlock(), (tl::TLCellBlock{25, 15, 19, 9}));
    // A block never given any values opens as the whole grid.
    tl::TLCellBlock unset;
    s.beginningBlock() = unset;
    s.validateStartingSizes();
    EXPECT_EQ(s.beginningBlock(), (tl::TLCellBlock{0, 0, 19, 9}));
}

TEST(OutputSettings, CorrectionCaptionsOnlyInEnhancedMode) {
    // Mode 2 is the enhanced one; its values are shown with two decimals.
    auto on = TLOutputSettings::displayCorrectionCaptions(2, 0.25f, 0.5f);
    EXPECT_EQ(on.useCorrection, "Enhanced: ON");
    EXPECT_EQ(on.correctionCaption, "Correction: 0.25");
    EXPECT_EQ(on.blendingCaption, "Blending: 0.50");
    // The same values are passed again, so "N/A" depends on the mode alone.
    auto off = TLOutputSettings::displayCorrectionCaptions(0, 0.25f, 0.5f);
    EXPECT_EQ(off.useCorrection, "Enhanced: OFF");
    EXPECT_EQ(off.correctionCaption, "Correction: N/A");
    EXPECT_EQ(off.blendingCaption, "Blending: N/A");
    // Searching backward from position 0 can match only at the start, which makes this a prefix
    // test.
    EXPECT_EQ(off.useCorrectionHint.rfind("Please use \"Enhanced\"", 0), 0u);
}
