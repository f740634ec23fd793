#pragma once
// What the output sheet's export actions decide before a writer starts: the save panel of each
// action, the format the writer gets, the export attributes, the queue's checks and the serial name
// of a queue's frames. Plain functions, so every rule is tested without a window.
#include <optional>
#include <string>
#include <vector>

#include "engine/TLVScenarioRec.h"
#include "output/TLOutputSettings.h"
#include "platform/desktop/Alerts.h"
#include "platform/foundation/PropertyList.h"

namespace tl {

struct TLExportPanel {
    std::string title;
    std::string fileType;  // the one allowed extension, without the dot
    int writerFormat = 0;  // the format code the writer gets
    bool operator==(const TLExportPanel&) const = default;
};

// A still export by the sheet's format: 0 jpg, 1 tif, 2 psb, 4 html; anything else is JPEG.
TLExportPanel stillExportPanel(int outputFormat);
// A single frame or one scenario: TIFF frames for TIFF, JPEG frames for every other format.
TLExportPanel videoFramesPanel(int outputFormat);
// The queue: TIFF frames, a JPEG frame folder ("tlframes") for JPEG, or plain JPEG frames.
TLExportPanel queuePanel(int outputFormat);

// The attributes of one scenario as the sheet's fields describe it.
PlistDict scenarioExportAttributes(const TLOutputSettings& settings, const std::string& fileName);
// One frame of the whole grid (or of the selected block in selected-only mode): one second at one
// frame per second, the matrix's correction and blending only in the enhanced view mode (2).
PlistDict singleFrameExportAttributes(const TLOutputSettings& settings, const std::string& fileName,
                                      const TLCellBlock& shownBlock, int mosaicViewMode, float colorCorrection,
                                      float colorBlending);
// The block a single frame shows: the selected block in selected-only mode when there is one, else
// the whole grid.
TLCellBlock singleFrameBlock(int columns, int rows, bool selectedOnly, int64_t selLeft, int64_t selBottom,
                             int64_t selRight, int64_t selTop, bool hasSelection);

// The queue's checks, in order; the first alert that applies ends the action.
AlertRequest projectNotSavedAlert();
AlertRequest missingQueueProjectAlert(const std::string& path, int lineNumber);
AlertRequest cannotCreateFolderAlert(const std::string& folder);
// The 0-based index of the first queue line whose project file does not exist.
std::optional<size_t> firstMissingProject(const std::vector<TLVScenarioRecPtr>& queue);

// "P/N.e": N the folder's last component without its extension, e "tif" for TIFF else "jpg".
std::string queueSerialName(const std::string& folder, int outputFormat);
// Copies of the queue's lines with the sheet's output fields filled in; the worker gets these, never
// the records the sheet goes on editing.
std::vector<TLVScenarioRecPtr> queueLinesForExport(const std::vector<TLVScenarioRecPtr>& queue,
                                                   const TLOutputSettings& settings, const std::string& serialName);

} // namespace tl
