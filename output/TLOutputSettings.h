#pragma once
// The settings every export reads and the size model of the output sheet: sizes and borders are
// kept in pixels and shown in the chosen unit at a resolution; the height follows the width (and
// back) so the output keeps the mosaic's shape. Setters announce the derived values they change,
// so the sheet's captions follow at once. No window code here: the sheet binds to this class.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "engine/TLColor.h"

namespace tl {

class TLMatrix;

// What the size model needs to know of the mosaic.
struct TLOutputGrid {
    int columns = 0, rows = 0;
    int aspectX = 0, aspectY = 0;
    // Width and height in cells of the bounding block of the selected cells (0 when none).
    int selectedColumns = 0, selectedRows = 0;
    static TLOutputGrid fromMatrix(const TLMatrix& matrix);
};

// A block of cells: 0-based columns and rows, row 0 at the bottom, inclusive; -1 means not chosen.
struct TLCellBlock {
    int64_t left = -1, bottom = -1, right = -1, top = -1;
    bool operator==(const TLCellBlock&) const = default;
};

// The one video scenario that the sheet's fields describe.
struct TLVideoSettings {
    double framesPerSecond = 25, initialOffset = 0;
    double beginningDuration = 0, beginningZoom = 100;
    double transitionDuration = 0, endingDuration = 0, endingZoom = 100;
    double beginningCorrection = 0, beginningBlending = 0, endingCorrection = 0, endingBlending = 0;
    int transitionSpeedType = 0;
    bool useStillThumbsAsFrames = false;
    bool addTextCaption = false;
    std::string textCaption;
    bool reLoadProjectsInQueue = false;
};

class TLOutputSettings {
public:
    enum Unit { kPixels = 0, kInches = 1, kCentimetres = 2 };
    enum Format { kJPEG = 0, kTIFF = 1, kPSB = 2, kNoFormat = 3, kHTML = 4 };

    // The derived keys that every size, unit, border and grid change announces.
    static const std::vector<std::string>& derivedCaptionKeys();
    // Called with the keys whose values changed, after the change.
    using ChangeNotice = std::function<void(const std::vector<std::string>& keys)>;
    void setChangeNotice(ChangeNotice notice) { notice_ = std::move(notice); }

    void setGrid(const TLOutputGrid& grid) { grid_ = grid; }
    const TLOutputGrid& grid() const { return grid_; }

    // Unit conversion in the current unit and resolution (single precision, as the fields show it).
    float unitToPixels(float value) const;
    float pixelsToUnits(float pixels) const;

    int outputWidth() const { return outputWidth_; }
    int outputHeight() const { return outputHeight_; }
    void setOutputWidth(int v) { outputWidth_ = v; }
    void setOutputHeight(int v) { outputHeight_ = v; }
    // One side in the current unit; the other follows the mosaic's shape. A size whose pixels do
    // not fit the chosen format is refused: the stored pixels stay and sizeRefusal() says why.
    float oWidth() const { return pixelsToUnits(float(outputWidth_)); }
    float oHeight() const { return pixelsToUnits(float(outputHeight_)); }
    void setOWidth(float value);
    void setOHeight(float value);
    // Why the last size or border entered was refused ("" when it was taken).
    const std::string& sizeRefusal() const { return sizeRefusal_; }
    // The largest side in pixels that a format can hold.
    static int64_t maxOutputSide(int format);

    int unitType() const { return unitType_; }
    void setUnitType(int unit);
    int resolution() const { return resolution_; }
    void setResolution(int dpi);

    bool exportSelectedOnly() const { return exportSelectedOnly_; }
    void setExportSelectedOnly(bool on);

    int outputFormat() const { return outputFormat_; }
    // A refusal names the old format's limit: it goes with the format.
    void setOutputFormat(int format) {
        outputFormat_ = format;
        sizeRefusal_.clear();
    }

    bool addBordes() const { return addBordes_; }
    void setAddBordes(bool on);
    bool addGridLines() const { return addGridLines_; }
    void setAddGridLines(bool on);
    int gridLinesWidth() const { return gridLinesWidth_; }
    void setGridLinesWidth(int pixels);
    const TLColor& borderColor() const { return borderColor_; }
    void setBorderColor(const TLColor& c) { borderColor_ = c; }
    const TLColor& gridColor() const { return gridColor_; }
    void setGridColor(const TLColor& c) { gridColor_ = c; }

    // Borders: side 0 left, 1 right, 2 top, 3 bottom; in pixels and in the current unit.
    enum Side { kLeft = 0, kRight = 1, kTop = 2, kBottom = 3 };
    int borderPixels(Side side) const { return borders_[side]; }
    void setBorderPixels(Side side, int pixels);
    float borderInUnits(Side side) const { return pixelsToUnits(float(borders_[side])); }
    void setBorderInUnits(Side side, float value);

    bool uiDisableSizeCtrs() const { return uiDisableSizeCtrs_; }
    void setUiDisableSizeCtrs(bool v);
    bool uiDisableGridCtrs() const { return uiDisableSizeCtrs_ || !addGridLines_; }
    bool uiDisableBorderCtrs() const { return uiDisableSizeCtrs_ || !addBordes_; }

    // The video start and end blocks.
    TLCellBlock& beginningBlock() { return beginning_; }
    TLCellBlock& endingBlock() { return ending_; }
    const TLCellBlock& beginningBlock() const { return beginning_; }
    const TLCellBlock& endingBlock() const { return ending_; }
    TLVideoSettings& video() { return video_; }
    const TLVideoSettings& video() const { return video_; }

    const std::string& lastSavedPath() const { return lastSavedPath_; }
    void setLastSavedPath(std::string path) { lastSavedPath_ = std::move(path); }

    // Captions of the whole output and of one tile.
    std::string sizesPixels() const;
    std::string sizesInches() const;
    std::string sizesCms() const;
    std::string sizesMb() const;
    std::string sizesPixelsTile() const;
    std::string sizesInchesTile() const;
    std::string sizesCmsTile() const;
    std::string mosaicSizeCaption() const;
    static std::string stringFromFileSize(uint64_t bytes);

    // When the sheet opens: a sane width, the height from the whole grid, the blocks clamped.
    void validateStartingSizes();

    struct CorrectionCaptions {
        std::string useCorrection, correctionCaption, blendingCaption, useCorrectionHint;
    };
    static CorrectionCaptions displayCorrectionCaptions(int mosaicViewMode, float colorCorrection,
                                                        float colorBlending);

private:
    // Columns and rows the size follows: the selected block in selected-only mode, else the grid.
    void countsForSize(int& columns, int& rows) const;
    void announce(std::vector<std::string> keys) const;
    // The output size with the borders when they are on.
    void borderedSize(int& w, int& h) const;
    // The height that the shape lock gives a width in pixels (and back), in single precision in
    // this order of operations; nullopt without a grid or an aspect.
    std::optional<float> heightForWidth(int width) const;
    std::optional<float> widthForHeight(int height) const;
    // Takes a width and height in pixels when the format can hold them, else records why not.
    bool takeSize(double width, double height);
    // Whole pixels of a value in the current unit, or nullopt (the refusal recorded) when the
    // value is no number or larger than limit.
    std::optional<int> pixelsOf(float value, int64_t limit, const char* what);

    TLOutputGrid grid_;
    ChangeNotice notice_;
    int outputWidth_ = 0, outputHeight_ = 0;
    int unitType_ = kPixels;
    int resolution_ = 150;
    bool exportSelectedOnly_ = false;
    int outputFormat_ = kJPEG;
    bool addBordes_ = false, addGridLines_ = false;
    int gridLinesWidth_ = 0;
    int borders_[4] = {0, 0, 0, 0};
    TLColor borderColor_, gridColor_;
    bool uiDisableSizeCtrs_ = false;
    TLCellBlock beginning_, ending_;
    TLVideoSettings video_;
    std::string lastSavedPath_;
    std::string sizeRefusal_;
};

} // namespace tl
