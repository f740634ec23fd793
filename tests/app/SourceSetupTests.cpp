// The source image setup without its sheet: the crop rule for the grid and tile aspect, the grid
// clamps, new and reopened sources with the stored crop, and Apply with its save question.
#include <gtest/gtest.h>

#include <filesystem>

#include "app/TLSourceSetup.h"
#include "engine/MatrixTestSupport.h"

using namespace tl;

namespace {

class SourceSetupTest : public tltest::MatrixTestBase {
protected:
    void SetUp() override {
        MatrixTestBase::SetUp();
        // Square tiles of 4 x 4 samples, as an open library would set them.
        matrix.setAspectRatioX(1);
        matrix.setAspectRatioY(1);
        matrix.setScanSampleW(4);
        matrix.setScanSampleH(4);
        setup.awakeFromNib();
        setup.setScrollViewSize({600, 400});
        picturePath = dir.file("source.png");
        writePicture(picturePath, 300, 200);
    }
    static void writePicture(const std::string& path, int w, int h) {
        Bytes png;
        ASSERT_TRUE(encodePNG(*tltest::patternPicture(w, h), png));
        tltest::writeFile(path, png);
    }
    const Rect& crop() const { return view.selRect().frame(); }

    tltest::TempDir dir;
    std::string picturePath;
    CroppingImageModel view;
    TLSourceSetup setup{matrix, view};
};

} // namespace

TEST_F(SourceSetupTest, CropFollowsTheGridAndTileAspect) {
    setup.prepareForNewSource(picturePath, {});
    EXPECT_EQ(view.imageName(), picturePath);
    EXPECT_EQ(setup.mosaicX(), 30);
    EXPECT_EQ(crop(), makeRect(50, 0, 200, 200));
    // The small picture is enlarged to fit the scroll view.
    EXPECT_EQ(view.scale(), 2.0f);
    EXPECT_EQ(view.selRect().numberOfColumns(), 30);

    // 45 columns: both gaps are 50, so the whole picture is offered and taken.
    setup.setMosaicX(45);
    EXPECT_EQ(crop(), makeRect(0, 0, 300, 200));
    // Fewer rows shrink it about its centre.
    setup.setMosaicY(15);
    EXPECT_EQ(crop(), makeRect(0, 50, 300, 100));
    EXPECT_EQ(view.selRect().numberOfRows(), 15);

    // 4:3 tiles at 30 x 20: the aspect is 120 : 60.
    matrix.setAspectRatioX(4);
    matrix.setAspectRatioY(3);
    setup.setMosaicX(30);
    setup.setMosaicY(20);
    EXPECT_EQ(view.selRect().cropAspectRatio(), 2.0f);

    setup.setGridHidden(true);
    EXPECT_TRUE(view.selRect().gridHidden());
}

TEST_F(SourceSetupTest, GridSizesAndAspectsAreClamped) {
    setup.prepareForNewSource(picturePath, {"/pictures/old/one.jpg", "/elsewhere/two.jpg"});
    EXPECT_EQ(setup.lastUsedFolder(), "/pictures/old");
    struct Case {
        int given, kept;
    };
    for (const Case c : {Case{0, 1}, Case{-7, 1}, Case{1, 1}, Case{45, 45}, Case{1000000, TLSourceSetup::kMaxGridSize}}) {
        setup.setMosaicX(c.given);
        setup.setMosaicY(c.given);
        EXPECT_EQ(setup.mosaicX(), c.kept);
        EXPECT_EQ(setup.mosaicY(), c.kept);
        EXPECT_GE(crop().size.width, 1);
        EXPECT_LE(crop().maxX(), 300);
        EXPECT_LE(crop().maxY(), 200);
    }
    // Without a tile aspect (no library) the crop is free.
    matrix.setAspectRatioX(0);
    setup.setMosaicX(30);
    EXPECT_EQ(view.selRect().cropAspectRatio(), 0.0f);
}

TEST_F(SourceSetupTest, ApplyMakesThePlanAndReopeningShowsTheStoredCrop) {
    setup.prepareForNewSource(picturePath, {});
    setup.setMosaicX(12);
    setup.setMosaicY(8);
    view.selRect().setFrame(makeRect(10, 20, 120, 80));
    ASSERT_EQ(setup.apply(nullptr), TLSourceSetup::ApplyResult::PlanMade);
    EXPECT_EQ(matrix.numberOfColumns(), 12);
    EXPECT_EQ(matrix.numberOfRows(), 8);
    EXPECT_EQ(matrix.planData()->size(), 96u);
    EXPECT_EQ(matrix.sourceImageRecOriginX(), 10);
    EXPECT_EQ(matrix.sourceImageRecOriginY(), 100);  // counted from the top
    EXPECT_EQ(matrix.sourceImageRecSizeWidth(), 120);
    EXPECT_EQ(setup.sourceToRemember(), picturePath);
    EXPECT_TRUE(alerts->asked().empty());

    // Another picture in between, then the project's own again: exactly the stored crop.
    setup.prepareForNewSource(dir.file("gone.png"), {});
    EXPECT_FALSE(view.image());
    setup.prepareForReopening();
    EXPECT_EQ(crop(), makeRect(10, 20, 120, 80));
    EXPECT_EQ(setup.mosaicX(), 12);
    EXPECT_EQ(setup.lastUsedFolder(), dir.path().string());

    // A smaller picture now at the path: the stored crop is clamped into it.
    writePicture(picturePath, 60, 70);
    setup.prepareForReopening();
    EXPECT_EQ(crop(), makeRect(10, 20, 50, 50));

    // The picture gone: an empty view with the project's grid.
    std::filesystem::remove(picturePath);
    setup.setMosaicX(30);
    setup.prepareForReopening();
    EXPECT_FALSE(view.image());
    EXPECT_FALSE(view.imageName());
    EXPECT_EQ(setup.mosaicX(), 12);
    EXPECT_EQ(setup.mosaicY(), 8);
}

TEST_F(SourceSetupTest, ApplyWithoutAPictureChangesNothing) {
    setup.prepareForReopening();  // no project: an empty view and 30 x 30
    EXPECT_EQ(setup.mosaicX(), 30);
    int asked = 0;
    EXPECT_EQ(setup.apply([&] { return ++asked > 0; }), TLSourceSetup::ApplyResult::NoPlan);
    EXPECT_FALSE(matrix.mosaicData());
    EXPECT_EQ(asked, 0);  // no question about a project that is not replaced
    // A file that is no picture opens nothing.
    tltest::writeFile(dir.file("notes.png"), {'n', 'o'});
    EXPECT_FALSE(setup.loadSourceImage(dir.file("notes.png")));
    EXPECT_EQ(setup.apply(nullptr), TLSourceSetup::ApplyResult::NoPlan);
}

TEST_F(SourceSetupTest, ApplyAsksWhetherTheProjectMayBeReplaced) {
    setup.prepareForNewSource(picturePath, {});
    EXPECT_EQ(setup.apply([] { return false; }), TLSourceSetup::ApplyResult::StayOpen);
    EXPECT_FALSE(matrix.mosaicData());
    EXPECT_EQ(setup.apply([] { return true; }), TLSourceSetup::ApplyResult::PlanMade);
    EXPECT_TRUE(matrix.mosaicData());
    const auto panel = TLSourceSetup::openPanelRequest("/pictures");
    EXPECT_EQ(panel.title, "Open Source Image for Tilvane");
    EXPECT_EQ(panel.allowedFileTypes, (std::vector<std::string>{"jpg", "jpeg", "tif", "tiff", "png", "gif"}));
    EXPECT_EQ(panel.directory, "/pictures");
    EXPECT_FALSE(panel.canCreateDirectories);
}

TEST_F(SourceSetupTest, TheFitTakesTheSmallerScale) {
    // 600 x 400 of scroll view: a wide picture is bound by its width, a tall one by its height.
    struct Case {
        int w, h;
        float scale;
    };
    for (const Case c : {Case{300, 100, 2.0f}, Case{150, 200, 2.0f}, Case{1200, 200, 0.5f}, Case{300, 800, 0.5f}}) {
        const std::string path = dir.file("fit-" + std::to_string(c.w) + "x" + std::to_string(c.h) + ".png");
        writePicture(path, c.w, c.h);
        setup.prepareForNewSource(path, {});
        EXPECT_EQ(view.scale(), c.scale) << c.w << " x " << c.h;
    }
}

TEST_F(SourceSetupTest, MoreRowsGrowTheCropByTheSmallerVerticalMargin) {
    setup.prepareForNewSource(picturePath, {});
    setup.setMosaicY(15);
    ASSERT_EQ(crop(), makeRect(50, 50, 200, 100));
    // 30 above the crop, 70 below: it may grow by 30 on each side about its centre, to the band
    // from 0 to 160, and no further (the larger margin would take it out of the picture).
    view.selRect().setFrame(makeRect(50, 30, 200, 100));
    setup.setMosaicY(40);  // 30 : 40 square cells: taller than the band allows
    EXPECT_EQ(crop(), makeRect(90, 0, 120, 160));
}
