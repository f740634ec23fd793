/*
 * Turns the output sheet's settings into what an export needs before writing starts. The panel
 * functions map a format code to a title, an extension and a writer code. Two builders produce
 * attribute dictionaries with the same keys, one from the scenario fields and one with fixed
 * timing for a single frame, whose block comes from singleFrameBlock. For a queue,
 * firstMissingProject finds a line that cannot be exported, queueSerialName derives the frame
 * path, and queueLinesForExport puts that path and the output fields into copies of the records.
 * The functions keep no state between calls.
 */
#include "output/TLExportActions.h"

#include <cmath>
#include <filesystem>

#include "platform/foundation/StringFormat.h"

namespace tl {
namespace {

const char* const kJpegStill = "Export Mosaic to compressed JPEG Image File";
const char* const kTiffFrames = "Export Mosaic Movie to uncompressed TIFF Image Files";
const char* const kJpegFrames = "Export Mosaic Movie to compressed JPEG Image Files";

// Attribute numbers: fractions travel as floats, cells as integers.
PlistValue real(double v) { return PlistValue(double(float(v))); }

// Writes four keys by appending to the prefix: "videoBeginning" gives videoBeginningLeft,
// videoBeginningBottom, videoBeginningRight and videoBeginningTop.
void putBlock(PlistDict& d, const char* prefix, const TLCellBlock& b) {
    const std::string p(prefix);
    d[p + "Left"] = PlistValue(b.left);
    d[p + "Bottom"] = PlistValue(b.bottom);
    d[p + "Right"] = PlistValue(b.right);
    d[p + "Top"] = PlistValue(b.top);
}

} // namespace

TLExportPanel stillExportPanel(int outputFormat) {
    switch (outputFormat) {
    case 1: return {"Export Mosaic to uncompressed TIFF Image File", "tif", 1};
    case 2: return {"Export Mosaic to PSB (Large Photoshop Document) Image File", "psb", 2};
    case 4: return {"Export Mosaic to HTML Table", "html", 4};
    // Code 3 has no case of its own, so it lands here, and the writer gets 0 rather than the code
    // passed in.
    default: return {kJpegStill, "jpg", 0};
    }
}

// The writer code is chosen here too, not passed through: PSB (2) and HTML (4) have no frame form
// in this panel and both come out as JPEG with code 0.
TLExportPanel videoFramesPanel(int outputFormat) {
    if (outputFormat == 1) return {kTiffFrames, "tif", 1};
    return {kJpegFrames, "jpg", 0};
}

TLExportPanel queuePanel(int outputFormat) {
    if (outputFormat == 1) return {kTiffFrames, "tif", 1};
    // This result and the one below both carry writer code 0; only the title and the file type
    // tell a frame folder from plain JPEG frames.
    if (outputFormat == 0) return {"Export Mosaic Movie to compressed JPEG Image frames", "tlframes", 0};
    return {kJpegFrames, "jpg", 0};
}

// Shares its key set with singleFrameExportAttributes, so a key added here most likely belongs
// there as well.
PlistDict scenarioExportAttributes(const TLOutputSettings& s, const std::string& fileName) {
    const TLVideoSettings& v = s.video();
    PlistDict d;
    d["fileName"] = fileName;
    d["outWidth"] = PlistValue(int64_t(s.outputWidth()));
    d["outHeight"] = PlistValue(int64_t(s.outputHeight()));
    d["useStillThumbsAsFrames"] = PlistValue(v.useStillThumbsAsFrames);
    // real() rounds to single precision before storing: a rate of 29.97 is written as
    // 29.969999313354492. Comparisons with stored values have to allow for that.
    d["videoFramesPerSecond"] = real(v.framesPerSecond);
    d["videoInitialOffset"] = real(v.initialOffset);
    d["videoBeginningDuration"] = real(v.beginningDuration);
    d["videoBeginningZoom"] = real(v.beginningZoom);
    d["videoTransitionDuration"] = real(v.transitionDuration);
    d["videoEndingDuration"] = real(v.endingDuration);
    d["videoEndingZoom"] = real(v.endingZoom);
    putBlock(d, "videoBeginning", s.beginningBlock());
    putBlock(d, "videoEnding", s.endingBlock());
    d["videoBeginningCorrection"] = real(v.beginningCorrection);
    d["videoBeginningBlending"] = real(v.beginningBlending);
    d["videoEndingCorrection"] = real(v.endingCorrection);
    d["videoEndingBlending"] = real(v.endingBlending);
    d["videoTransitionSpeedType"] = PlistValue(int64_t(v.transitionSpeedType));
    return d;
}

// Blocks are inclusive cell indexes from 0, so a 30 x 20 grid gives {0, 0, 29, 19}. An empty grid
// is held at 0 instead of going to -1. Selected-only mode without a selection falls back to the
// whole grid.
TLCellBlock singleFrameBlock(int columns, int rows, bool selectedOnly, int64_t selLeft, int64_t selBottom,
                             int64_t selRight, int64_t selTop, bool hasSelection) {
    if (selectedOnly && hasSelection) return {selLeft, selBottom, selRight, selTop};
    return {0, 0, std::max(columns - 1, 0), std::max(rows - 1, 0)};
}

PlistDict singleFrameExportAttributes(const TLOutputSettings& s, const std::string& fileName,
                                      const TLCellBlock& shownBlock, int mosaicViewMode, float colorCorrection,
                                      float colorBlending) {
    const bool enhanced = mosaicViewMode == 2;
    // Outside the enhanced mode both values are stored as zero, even if the caller passes others,
    // so the frame matches a view without corrections.
    const double c = enhanced ? colorCorrection : 0.0, b = enhanced ? colorBlending : 0.0;
    PlistDict d;
    d["fileName"] = fileName;
    d["outWidth"] = PlistValue(int64_t(s.outputWidth()));
    d["outHeight"] = PlistValue(int64_t(s.outputHeight()));
    d["useStillThumbsAsFrames"] = PlistValue(false);
    // One frame per second for a beginning of one second, with no transition or ending, makes 1 x
    // 1 = 1 frame.
    d["videoFramesPerSecond"] = real(1);
    d["videoInitialOffset"] = real(-1);
    d["videoBeginningDuration"] = real(1);
    d["videoBeginningZoom"] = real(100);
    d["videoTransitionDuration"] = real(0);
    d["videoEndingDuration"] = real(0);
    d["videoEndingZoom"] = real(100);
    d["videoBeginningCorrection"] = real(c);
    d["videoBeginningBlending"] = real(b);
    // The ending repeats the beginning's correction, blending, zoom and block, so nothing changes
    // between the two.
    d["videoEndingCorrection"] = real(c);
    d["videoEndingBlending"] = real(b);
    d["videoTransitionSpeedType"] = PlistValue(int64_t(s.video().transitionSpeedType));
    // Without a block the frame would show the bottom-left cell alone.
    putBlock(d, "videoBeginning", shownBlock);
    putBlock(d, "videoEnding", shownBlock);
    return d;
}

AlertRequest projectNotSavedAlert() {
    AlertRequest a;
    a.messageText = "Project is not saved!\nPlease save the project.";
    a.defaultButton = "OK";
    a.informativeText = stringWithFormat(
        "%s\n\n%s",
        "The export procedure may take a long time. If there will be any errors or failures in course of exporting "
        "this will allows you to continue the export from the moment when the program was stopped.",
        "In case of errors or deliberate stop of exporting procedure please start the procedure again and enter the "
        "same output folder name. In this case the program will not rewrite already existed images. It will "
        "generate only images that were not previously generated.");
    return a;
}

// The number is printed as given, while firstMissingProject counts from 0; a caller that wants the
// first line shown as #1 has to add one.
AlertRequest missingQueueProjectAlert(const std::string& path, int lineNumber) {
    AlertRequest a;
    a.messageText = "Can not find the project";
    a.defaultButton = "OK";
    a.informativeText = stringWithFormat(
        "Can not find the project file:\n%s\nthat is used at line #%d of the queue\nPlease check if this file exists.",
        path.c_str(), lineNumber);
    return a;
}

AlertRequest cannotCreateFolderAlert(const std::string& folder) {
    AlertRequest a;
    a.messageText = "Can not create folder.";
    a.defaultButton = "OK";
    a.informativeText = stringWithFormat(
        "Can not create folder\n%s\nPlease verify that you have rights for writing in this disk location",
        folder.c_str());
    return a;
}

std::optional<size_t> firstMissingProject(const std::vector<TLVScenarioRecPtr>& queue) {
    for (size_t i = 0; i < queue.size(); ++i) {
        std::error_code ec;
        // A null record counts as missing, and so does a folder or a path that cannot be examined.
        // Since the returned index may point at a null record, test it before asking for its path.
        if (!queue[i] || !std::filesystem::is_regular_file(queue[i]->projectInUse(), ec)) return i;
    }
    return std::nullopt;
}

std::string queueSerialName(const std::string& folder, int outputFormat) {
    std::string name = lastPathComponent(folder);
    const size_t dot = name.find_last_of('.');
    // A leading dot is part of the name, so ".frames" stays whole, while "Trip.tlframes" becomes
    // "Trip".
    if (dot != std::string::npos && dot > 0) name.resize(dot);
    std::string base = folder;
    while (base.size() > 1 && base.back() == '/') base.pop_back();
    // The folder keeps its own extension: "/out/Trip.tlframes" with format 0 gives
    // "/out/Trip.tlframes/Trip.jpg". Trailing slashes were dropped above so that the join adds
    // just one.
    return base + "/" + name + (outputFormat == 1 ? ".tif" : ".jpg");
}

std::vector<TLVScenarioRecPtr> queueLinesForExport(const std::vector<TLVScenarioRecPtr>& queue,
                                                   const TLOutputSettings& s, const std::string& serialName) {
    std::vector<TLVScenarioRecPtr> lines;
    for (const auto& rec : queue) {
        // Null records are left out, so the result can be shorter than the queue and its indexes
        // need not match the sheet's lines.
        if (!rec) continue;
        auto line = std::make_shared<TLVScenarioRec>(*rec);
        line->setSerialOutputName(serialName);
        line->setOutputWidth(s.outputWidth());
        line->setOutputHeight(s.outputHeight());
        // The record takes whole frames per second, and the fraction is cut, not rounded: 29.97
        // becomes 29.
        line->setFps(int64_t(std::trunc(s.video().framesPerSecond)));
        line->setReloadProject(s.video().reLoadProjectsInQueue);
        line->setAddTextCaption(s.video().addTextCaption);
        // A caption that is off stores an empty text, whatever the field holds.
        line->setTextCaption(s.video().addTextCaption ? s.video().textCaption : std::string());
        lines.push_back(std::move(line));
    }
    return lines;
}

} // namespace tl
