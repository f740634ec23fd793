// The one-tile editor's model: the clip slider's range, the steps with and without cycling, fine
// tuning, the captions, the overlay geometry, custom clips, Apply and Revert, and the coalesced
// frame requests of a slider drag.
#include <gtest/gtest.h>

#include "app/ControllerTestSupport.h"
#include "app/TLOneTileEditor.h"
#include "engine/CellTestSupport.h"
#include "engine/TLFunctions.h"
#include "engine/clips/TLVideoClipFunctios.h"
#include "support/ClipFixtures.h"

namespace tltest {
namespace {

using namespace tl;

TEST(ClipTimeline, TheRangeOfARecord) {
    struct Case {
        bool cycling;
        int64_t t, N;
        double min, max, value;
    };
    // With cycling the range stretches to take in the record's own frame t: frame 80 of a 50-frame
    // clip gives 1 to 80, and frame 0 gives 0 to 50. Without cycling the range stays 1 to N and
    // the value is clamped into it, so 80 becomes 50 and 0 becomes 1.
    const Case cases[] = {
        {true, 0, 50, 0, 50, 0},   {true, 10, 50, 1, 50, 10}, {true, 80, 50, 1, 80, 80},
        {false, 0, 50, 1, 50, 1},  {false, 80, 50, 1, 50, 50}, {false, 10, 50, 1, 50, 10},
    };
    for (const Case& c : cases) {
        TLClipTimeline line;
        line.setAllowCycling(c.cycling);
        line.openRecord(c.t, c.N);
        EXPECT_EQ(line.minimum(), c.min) << c.cycling << " " << c.t;
        EXPECT_EQ(line.maximum(), c.max) << c.cycling << " " << c.t;
        EXPECT_EQ(line.value(), c.value) << c.cycling << " " << c.t;
    }
}

TEST(ClipTimeline, StepsAtBothEnds) {
    struct Case {
        bool cycling;
        int64_t start, step;
        double value, min, max;
    };
    // A clip of 1500 frames.
    const Case cases[] = {
        {true, 1500, 1500, 3000, 1, 3000}, {true, 1, -1500, -1499, -1499, 1500}, {true, 700, 25, 725, 1, 1500},
        {false, 1490, 25, 1500, 1, 1500},  {false, 11, -25, 1, 1, 1500},         {false, 700, -1, 699, 1, 1500},
        {false, 1500, 1, 1500, 1, 1500},   {true, 1499, 1, 1500, 1, 1500},
    };
    for (const Case& c : cases) {
        TLClipTimeline line;
        line.setAllowCycling(c.cycling);
        line.openRecord(c.start, 1500);
        // With cycling a step past an end moves that end along: 1 - 1500 = -1499 becomes the new
        // minimum while the maximum stays 1500. Without cycling the value stops at the end: 1490 +
        // 25 stops at 1500, and 11 - 25 stops at 1.
        line.stepByStep(c.step);
        EXPECT_EQ(line.value(), c.value) << c.cycling << " " << c.start << " " << c.step;
        EXPECT_EQ(line.minimum(), c.min) << c.cycling << " " << c.start << " " << c.step;
        EXPECT_EQ(line.maximum(), c.max) << c.cycling << " " << c.start << " " << c.step;
    }
    // Cycling is not set here, so growing past the 10 frames relies on it being on by default: 5 +
    // 1500 = 1505, then one frame back is 1504.
    TLClipTimeline line;
    line.openRecord(5, 10);
    line.stepByStep(TLClipTimeline::kStep1Min);
    line.stepByStep(-TLClipTimeline::kStep1Frame);
    // The grown range stays until the next record: stepping back keeps the maximum.
    EXPECT_EQ(line.maximum(), 1505);
    EXPECT_EQ(line.frameNumber(), 1504);
}

TEST(ClipTimeline, FineTuneWithShiftAndRelease) {
    TLClipTimeline line;
    line.openRecord(100, 1000);
    line.fineTunePressed();
    // The flag makes each unit count ten frames: 100 + 3 x 10 = 130.
    line.fineTuneMoved(3, true);
    EXPECT_EQ(line.value(), 130);
    // Moves are measured from the value at the press, not from the previous move: 100 - 2 = 98,
    // where adding to 130 would give 128.
    line.fineTuneMoved(-2, false);
    EXPECT_EQ(line.value(), 98);
    line.fineTuneReleased();
    // Release keeps the tuned value and only returns the fine control to zero, so the next press
    // starts from 98.
    EXPECT_EQ(line.value(), 98);
    EXPECT_EQ(line.fineValue(), 0);
    // A fractional slider value is cut down to a whole frame, not rounded: 37.9 is frame 37.
    line.setValue(37.9);
    EXPECT_EQ(line.frameNumber(), 37);
}

TEST(ClipTimeline, Captions) {
    TLClipTimeline line;
    line.openRecord(37, 100);
    // Captions count seconds and frames at the given rate: at 25 per second, 37 is 1 second and 12
    // frames. The first argument is the frame that offsets are measured from, and at that frame
    // itself the offset part is left out.
    EXPECT_EQ(line.frameCaption(37, 25), "Frame time 01.12 (37)");
    line.stepByStep(25);
    EXPECT_EQ(line.frameCaption(37, 25), "Frame time 02.12 (62)     Frame offset: 01.00 (25)");
    EXPECT_EQ(TLClipTimeline::atTimeCaption(makeTime(37, 25)), "At time 01.12 (37)");
    EXPECT_EQ(onetile::fullSizeText(800, 600), "Full Size 800 x 600 pixels");
}

TEST(OneTileOverlay, ThePictureAndTheUsedPart) {
    // 1000 x 1000 in 500 x 500 with pixH 100: 100 x 100, centred.
    TLOneTileOverlay o = oneTileOverlay(makeRect(0, 0, 500, 500), Size{1000, 1000}, makeRect(100, 200, 500, 300), 0, 100);
    ASSERT_TRUE(o.valid);
    EXPECT_EQ(o.picture, makeRect(200, 200, 100, 100));
    // The used part is given in picture pixels and shrinks with the picture, here by 0.1: (100,
    // 200) becomes (10, 20), then moves by the picture's origin (200, 200) to (210, 220).
    EXPECT_EQ(o.used, makeRect(210, 220, 50, 30));
    // Without limits as large as fits, centred on the long side.
    o = oneTileOverlay(makeRect(0, 0, 500, 500), Size{1000, 500}, makeRect(0, 0, 1000, 500), 0, 0);
    EXPECT_EQ(o.picture, makeRect(0, 125, 500, 250));
    // A limit of 0 means no limit on that side. Here only the width is limited, to 100, and the
    // height follows the proportions: 100 x 50, at x (500 - 100) / 2 = 200 and y (500 - 50) / 2 =
    // 225.
    o = oneTileOverlay(makeRect(0, 0, 500, 500), Size{1000, 500}, makeRect(0, 0, 10, 10), 100, 0);
    EXPECT_EQ(o.picture, makeRect(200, 225, 100, 50));
    // Zero sizes never divide.
    for (Size s : {Size{0, 0}, Size{0, 30}, Size{30, 0}})
        EXPECT_FALSE(oneTileOverlay(makeRect(0, 0, 500, 500), s, makeRect(0, 0, 1, 1), 0, 0).valid);
    // An empty area to draw in is refused just like an empty picture.
    EXPECT_FALSE(oneTileOverlay(makeRect(0, 0, 0, 500), Size{30, 30}, makeRect(0, 0, 1, 1), 0, 0).valid);
}

// Gives each test a 4 x 3 mosaic whose cell 5 shows frame 10 of a real 60-frame clip, a second
// clip of 40 frames, and an editor whose frame source counts its decodes.
class OneTileEditorTest : public MatrixTestBase {
protected:
    void SetUp() override {
        MatrixTestBase::SetUp();
        makeCells(matrix, 4, 3, [](int) { return uint8_t(55); });
        // The 4:3 tile ratio matches the 64 x 48 clip frames, so the tests can expect the whole
        // frame to be used, without cropping.
        matrix.setAspectRatioX(4);
        matrix.setAspectRatioY(3);
        ClipSpec spec;
        spec.frames = 60;
        spec.width = 64;
        spec.height = 48;
        clip = writeClip(dir.path().string(), "waves.tlvclp", spec);
        // Only the frame count changes, so switching clips changes the timeline but not the
        // picture size.
        spec.frames = 40;
        other = writeClip(dir.path().string(), "other.tlframes", spec);
        // Cell 5 holds frame 10 of the clip.
        TLPicLibRec& cell = cellRecord(matrix, 5);
        cell.setPicName(clip);
        cell.setFrameTime(makeTime(10, 25));
        cell.setOriginalFrameTime(makeTime(10, 25));
        cell.setClipDuration(makeTime(60, 25));
        cell.setPicRect(makeRect(0, 0, 64, 48));
        cell.setPicSize(Size{64, 48});
        // A starting number that Apply must replace with kCustomPicture; a refused Apply leaves
        // the 2 in place.
        cell.setLibraryNumber(2);
        // Decodes real frames, so tests can check which frame is shown, and counts the calls, so
        // they can check how often that happens.
        editor.setFrameSource([this](const std::string& path, const TimePair& time) {
            ++decodes;
            return PictureRef(frameImageAtTime(path, time));
        });
    }
    // Looks the record up anew on each call, so after the cells are remade it returns the new
    // record and not the one the editor was opened with.
    TLPicLibRecPtr record(int k) { return (*matrix.mosaicData())[size_t(k)]; }

    ScratchDir dir;
    std::string clip, other;
    CroppingImageModel cropper;
    // Must stay below cropper, because members are constructed in the order of their declaration
    // and the editor is built from it.
    TLOneTileEditor editor{matrix, cropper};
    int decodes = 0;
};

TEST_F(OneTileEditorTest, OpeningShowsTheRecordsFrameAndNeverTouchesTheCell) {
    editor.showTileImage(record(5));
    EXPECT_EQ(editor.currentRecNo(), 5);
    EXPECT_EQ(editor.timeline().minimum(), 1);
    EXPECT_EQ(editor.timeline().maximum(), 60);
    EXPECT_EQ(editor.timeline().value(), 10);
    ASSERT_TRUE(editor.clipPicture());
    EXPECT_EQ(clipFrameOfPicture(*editor.clipPicture()), 10);
    // Below one second the seconds are left blank: frame 10 reads .10.
    EXPECT_EQ(editor.imgSize(), "At time .10 (10)");
    EXPECT_EQ(editor.imgFileName(), clip);
    EXPECT_EQ(editor.defaultUsedPicSize().width, 64);
    EXPECT_FALSE(editor.changed());

    // A drag asks for many frames; only the last one is decoded.
    decodes = 0;
    for (int v = 11; v <= 40; ++v) editor.sliderMoved(v);
    // Moving the slider only notes the wanted frame; decoding waits for showPendingFrame.
    EXPECT_EQ(decodes, 0);
    editor.showPendingFrame();
    // The second call finds nothing pending, so the count stays at 1.
    editor.showPendingFrame();
    EXPECT_EQ(decodes, 1);
    EXPECT_EQ(clipFrameOfPicture(*editor.clipPicture()), 40);
    // Frame 40 is 25 + 15, hence 01.15, and its offset from the record's frame 10 is 30, hence
    // 01.05.
    EXPECT_EQ(editor.imgSize(), "Frame time 01.15 (40)     Frame offset: 01.05 (30)");
    EXPECT_TRUE(editor.changed());
    EXPECT_EQ(cellRecord(matrix, 5).frameTime(), makeTime(10, 25));

    // Revert returns to the record as stored.
    editor.revertChanges();
    EXPECT_EQ(editor.timeline().value(), 10);
    EXPECT_FALSE(editor.changed());
}

TEST_F(OneTileEditorTest, MovingTheSliderOnAStillTileLeavesItsRecordAlone) {
    TLPicLibRec& cell = cellRecord(matrix, 6);
    cell.setPicName(dir.file("missing.JPG"));
    cell.setThumbPic(solidPicture(8, 6, 255, 1, 2, 3));
    editor.showTileImage(record(6));
    // A missing JPEG falls back to the record's picture; the extension is compared lower-cased.
    ASSERT_TRUE(editor.clipPicture());
    EXPECT_EQ(editor.clipPicture()->width(), 8);
    // The still picture never goes through the frame source.
    EXPECT_EQ(decodes, 0);
    editor.sliderMoved(1);
    editor.showPendingFrame();
    // The record had no frame time, and a slider move must not write one into it.
    EXPECT_EQ(cell.frameTime(), TimePair{});
}

TEST_F(OneTileEditorTest, ApplyCutsATileFromTheFrameShown) {
    editor.showTileImage(record(5));
    // Nothing changed: Apply does nothing.
    recorder.clear();
    // Apply returns false when there is nothing to store, and the cell keeps its library number.
    EXPECT_FALSE(editor.applyChanges());
    EXPECT_EQ(cellRecord(matrix, 5).libraryNumber(), 2);
    // 10 + 27 = 37, the frame expected in the cell after Apply.
    editor.stepByStep(27);
    editor.showPendingFrame();
    ASSERT_TRUE(editor.applyChanges());
    const TLPicLibRec& cell = cellRecord(matrix, 5);
    EXPECT_EQ(cell.frameTime(), makeTime(37, 25));
    EXPECT_EQ(cell.originalFrameTime(), makeTime(37, 25));
    // Apply moves the frame times but keeps the length of the clip, still 60 frames.
    EXPECT_EQ(cell.clipDuration(), makeTime(60, 25));
    EXPECT_EQ(cell.libraryNumber(), TLPicLibRec::kCustomPicture);
    EXPECT_TRUE(cell.isFixed());
    ASSERT_TRUE(cell.thumbPic());
    EXPECT_EQ(cell.thumbPic()->width(), 64);
    EXPECT_EQ(cell.thumbPic()->height(), 48);
    // The frame number is read back from the tile's own picture, which shows that the cut came
    // from frame 37 and not from the frame first opened.
    EXPECT_EQ(clipFrameOfPicture(*cell.thumbPic()), 37);
    EXPECT_EQ(cell.picSize().width, 64);
    EXPECT_FALSE(editor.changed());
    // The next caption measures from the applied frame.
    editor.stepByStep(1);
    editor.showPendingFrame();
    // 38 - 37 = 1; measured from the old frame 10 the offset would read 28.
    EXPECT_EQ(editor.imgSize(), "Frame time 01.13 (38)     Frame offset: .01 (1)");
    // The very record stays in the mosaic, so the sheet keeps working on it.
    EXPECT_EQ(record(5).get(), &cell);
}

TEST_F(OneTileEditorTest, ACustomClipAndItsRefusals) {
    editor.showTileImage(record(5));
    EXPECT_EQ(editor.openPanelRequest().title, "Open Custom Image for Cell");
    EXPECT_TRUE(editor.openPanelRequest().canChooseDirectories);
    // A folder that is no clip, and a clip without frames, change nothing.
    EXPECT_EQ(editor.loadCustomClip(dir.path().string()), TLOneTileEditor::ClipChoice::NotAClip);
    ClipSpec empty;
    empty.frames = 0;
    const std::string none = dir.file("none.tlvclp");
    writeClipInfo(none, empty);
    EXPECT_EQ(editor.loadCustomClip(none), TLOneTileEditor::ClipChoice::NoFrames);
    // Both refusals must leave the old clip, its range and the unchanged state as they were.
    EXPECT_EQ(editor.movieFileName(), clip);
    EXPECT_EQ(editor.timeline().maximum(), 60);
    EXPECT_FALSE(editor.changed());

    ASSERT_EQ(editor.loadCustomClip(other), TLOneTileEditor::ClipChoice::Loaded);
    EXPECT_EQ(editor.timeline().maximum(), 40);
    // A newly loaded clip starts at its first frame, whatever frame the record held.
    EXPECT_EQ(editor.timeline().value(), 1);
    EXPECT_EQ(editor.lastCImgUsedFolder(), dir.path().string());
    // The offset is measured from the record's own frame 10.
    EXPECT_EQ(editor.imgSize(), "Frame time .01 (1)     Frame offset: -.09 (-9)");
    editor.stepByStep(4);
    editor.showPendingFrame();
    // Until here the cell still names the old clip; Apply stores the new path, frame 1 + 4 = 5 and
    // the 40-frame length together.
    ASSERT_TRUE(editor.applyChanges());
    EXPECT_EQ(cellRecord(matrix, 5).picName(), other);
    EXPECT_EQ(cellRecord(matrix, 5).frameTime(), makeTime(5, 25));
    EXPECT_EQ(cellRecord(matrix, 5).clipDuration(), makeTime(40, 25));
}

TEST_F(OneTileEditorTest, ARecordThatLeftTheMosaicIsLeftAlone) {
    editor.showTileImage(record(5));
    editor.stepByStep(1);
    // Another project replaces the mosaic while the sheet is up.
    makeCells(matrix, 4, 3, [](int) { return uint8_t(90); });
    // Drops what remaking the cells may have recorded, so the last check sees only what Apply
    // causes.
    recorder.clear();
    // The step left a change to apply, but the editor's record is no longer in the mosaic. Apply
    // must refuse and forget the record number, because index 5 now belongs to a different record.
    EXPECT_FALSE(editor.applyChanges());
    EXPECT_EQ(editor.currentRecNo(), -1);
    EXPECT_EQ(cellRecord(matrix, 5).libraryNumber(), TLPicLibRec::kEmptyCell);
    EXPECT_TRUE(recorder.names().empty());
}

} // namespace
} // namespace tltest
