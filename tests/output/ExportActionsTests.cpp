// The export actions' decisions: panels and writer formats, attributes, queue checks and names.
#include <gtest/gtest.h>

#include "output/TLExportActions.h"
#include "support/TestSupport.h"

using namespace tl;

TEST(ExportActions, PanelsAndWriterFormats) {
    // The expected still, frames and queue panels sit side by side for one format, because the
    // same format number can lead to three different panels.
    struct Case { int format; TLExportPanel still, frames, queue; };
    // The last member is the writer format: 0 goes with jpg, 1 with tif, and further down 2 with
    // psb and 4 with html.
    const TLExportPanel jpgStill{"Export Mosaic to compressed JPEG Image File", "jpg", 0};
    const TLExportPanel tifFrames{"Export Mosaic Movie to uncompressed TIFF Image Files", "tif", 1};
    const TLExportPanel jpgFrames{"Export Mosaic Movie to compressed JPEG Image Files", "jpg", 0};
    // Formats 3 and -7 have no panel of their own and must come back as JPEG, so an unexpected
    // stored value still yields a usable panel.
    for (const Case& c : {
             // Format 0 is the one case here whose queue panel differs from its frames panel: it
             // takes the "tlframes" extension but keeps writer format 0.
             Case{0, jpgStill, jpgFrames, {"Export Mosaic Movie to compressed JPEG Image frames", "tlframes", 0}},
             Case{1, {"Export Mosaic to uncompressed TIFF Image File", "tif", 1}, tifFrames, tifFrames},
             // PSB and HTML stills give JPEG video frames.
             Case{2, {"Export Mosaic to PSB (Large Photoshop Document) Image File", "psb", 2}, jpgFrames, jpgFrames},
             Case{4, {"Export Mosaic to HTML Table", "html", 4}, jpgFrames, jpgFrames},
             Case{3, jpgStill, jpgFrames, jpgFrames},
             Case{-7, jpgStill, jpgFrames, jpgFrames},
         }) {
        EXPECT_EQ(stillExportPanel(c.format), c.still) << c.format;
        EXPECT_EQ(videoFramesPanel(c.format), c.frames) << c.format;
        EXPECT_EQ(queuePanel(c.format), c.queue) << c.format;
    }
}

TEST(ExportActions, ScenarioAndSingleFrameAttributes) {
    TLOutputSettings s;
    s.setOutputWidth(1920);
    s.setOutputHeight(1080);
    s.video().framesPerSecond = 30;
    s.video().beginningDuration = 2;
    s.video().transitionSpeedType = 3;
    s.video().useStillThumbsAsFrames = true;
    // A block is listed as left, bottom, right, top. Four different numbers expose a swapped pair:
    // 2 must come back as the bottom and 4 as the top.
    s.beginningBlock() = {1, 2, 3, 4};
    s.endingBlock() = {0, 0, 39, 29};
    PlistDict d = scenarioExportAttributes(s, "/out/zoom.jpg");
    EXPECT_EQ(d["fileName"].stringValue(), "/out/zoom.jpg");
    EXPECT_EQ(d["outWidth"].integerValue(), 1920);
    EXPECT_TRUE(d["useStillThumbsAsFrames"].boolValue());
    EXPECT_EQ(d["videoFramesPerSecond"].doubleValue(), 30.0);
    EXPECT_EQ(d["videoBeginningBottom"].integerValue(), 2);
    EXPECT_EQ(d["videoEndingRight"].integerValue(), 39);
    EXPECT_EQ(d["videoTransitionSpeedType"].integerValue(), 3);
    // The record is built from the dictionary just written, so this also holds the writer's key
    // names to those the record reads.
    auto rec = TLVScenarioRec::initForProject("/p/Beach.tlvproj", d);
    EXPECT_EQ(rec->fps(), 30.0);
    EXPECT_EQ(rec->beginingTop(), 4);

    // The single frame shows the whole grid, and takes correction only in the enhanced mode.
    TLCellBlock whole = singleFrameBlock(40, 30, false, 5, 5, 6, 6, true);
    // Cells count from 0, so the last cell of a 40 x 30 grid is column 39, row 29.
    EXPECT_EQ(whole, (TLCellBlock{0, 0, 39, 29}));
    // The given block is used only when both flags are true; with either one false the result is
    // the whole grid.
    EXPECT_EQ(singleFrameBlock(40, 30, true, 5, 6, 7, 8, true), (TLCellBlock{5, 6, 7, 8}));
    EXPECT_EQ(singleFrameBlock(40, 30, true, 5, 6, 7, 8, false), whole);
    for (int mode : {0, 1, 2}) {
        // The settings still hold 30 frames per second, a 2 second beginning and stills as frames.
        // The single frame must override them with 1, 1 and false rather than inherit them.
        PlistDict f = singleFrameExportAttributes(s, "/out/frame.jpg", whole, mode, 0.5f, 0.25f);
        // 0.5 and 0.25 are exact in both float and double, so they can be compared for equality
        // after widening.
        EXPECT_EQ(f["videoBeginningCorrection"].doubleValue(), mode == 2 ? 0.5 : 0.0);
        EXPECT_EQ(f["videoEndingBlending"].doubleValue(), mode == 2 ? 0.25 : 0.0);
        EXPECT_EQ(f["videoFramesPerSecond"].doubleValue(), 1.0);
        EXPECT_EQ(f["videoInitialOffset"].doubleValue(), -1.0);
        EXPECT_EQ(f["videoBeginningDuration"].doubleValue(), 1.0);
        EXPECT_FALSE(f["useStillThumbsAsFrames"].boolValue());
        EXPECT_EQ(f["videoEndingRight"].integerValue(), 39);
        EXPECT_EQ(f["videoBeginningTop"].integerValue(), 29);
    }
}

TEST(ExportActions, QueueAlertsLetterForLetter) {
    AlertRequest a = projectNotSavedAlert();
    EXPECT_EQ(a.messageText, "Project is not saved!\nPlease save the project.");
    EXPECT_EQ(a.defaultButton, "OK");
    EXPECT_EQ(a.alternateButton, "");
    // Position 0 means the text starts with this sentence, not merely that it contains it.
    EXPECT_EQ(a.informativeText.find("The export procedure may take a long time."), 0u);
    EXPECT_NE(a.informativeText.find("stopped.\n\nIn case of errors"), std::string::npos);
    // The line number is printed as passed. firstMissingProject counts from 0, so its index needs
    // one added before it can name a line counted from 1.
    AlertRequest m = missingQueueProjectAlert("/gone/Trip.tlvproj", 3);
    EXPECT_EQ(m.messageText, "Can not find the project");
    EXPECT_EQ(m.informativeText,
              "Can not find the project file:\n/gone/Trip.tlvproj\nthat is used at line #3 of the queue\n"
              "Please check if this file exists.");
    AlertRequest f = cannotCreateFolderAlert("/ro/Trip.tlframes");
    EXPECT_EQ(f.messageText, "Can not create folder.");
    EXPECT_EQ(f.informativeText,
              "Can not create folder\n/ro/Trip.tlframes\nPlease verify that you have rights for writing in this disk "
              "location");
}

TEST(ExportActions, QueueChecksNamesAndCopies) {
    tltest::TempDir dir;
    tltest::writeFile(dir.file("a.tlvproj"), {1});
    std::vector<TLVScenarioRecPtr> queue;
    // Only a.tlvproj exists on disk. Listing it twice shows that duplicates are accepted, and two
    // missing names show that the first one, index 2, is reported.
    for (const char* name : {"a.tlvproj", "a.tlvproj", "moved.tlvproj", "b.tlvproj"}) {
        auto r = std::make_shared<TLVScenarioRec>();
        r->setProjectInUse(dir.file(name));
        queue.push_back(r);
    }
    EXPECT_EQ(firstMissingProject(queue), std::optional<size_t>(2));
    queue.resize(2);
    EXPECT_EQ(firstMissingProject(queue), std::nullopt);

    // The serial name repeats the folder's own name without its extension inside that folder.
    EXPECT_EQ(queueSerialName("/x/Trip.tlframes", 0), "/x/Trip.tlframes/Trip.jpg");
    // A trailing slash neither doubles the separator nor empties the name; format 1 gives tif.
    EXPECT_EQ(queueSerialName("/x/Trip.tlframes/", 1), "/x/Trip.tlframes/Trip.tif");
    // A folder without an extension keeps its full name, and format 2 gives jpg, in step with the
    // JPEG frames panel for that format.
    EXPECT_EQ(queueSerialName("/x/Trip", 2), "/x/Trip/Trip.jpg");

    TLOutputSettings s;
    s.setOutputWidth(640);
    s.setOutputHeight(360);
    // The fraction is dropped, not rounded: 25.9 becomes 25.0 in the lines, not 26.
    s.video().framesPerSecond = 25.9;
    s.video().reLoadProjectsInQueue = true;
    s.video().addTextCaption = false;
    s.video().textCaption = "ignored while off";
    auto lines = queueLinesForExport(queue, s, "/x/T/T.jpg");
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[0], queue[0]);  // copies, not the sheet's records
    EXPECT_FALSE(queue[0]->serialOutputName());
    EXPECT_EQ(lines[0]->serialOutputName(), std::optional<std::string>("/x/T/T.jpg"));
    EXPECT_EQ(lines[1]->outputWidth(), 640);
    EXPECT_EQ(lines[1]->fps(), 25.0);
    EXPECT_TRUE(lines[1]->reloadProject());
    // With captions off the line holds an empty string, not an absent value, and the text kept in
    // the settings does not leak into it.
    EXPECT_EQ(lines[1]->textCaption(), std::optional<std::string>(""));
    s.video().addTextCaption = true;
    lines = queueLinesForExport(queue, s, "/x/T/T.jpg");
    EXPECT_EQ(lines[0]->textCaption(), std::optional<std::string>("ignored while off"));
    EXPECT_TRUE(lines[0]->dictionary()["addTextCaption"].boolValue());
}
