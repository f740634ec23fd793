/*
 * Keeps the output size in whole pixels and converts it to and from the chosen unit, so that
 * changing the unit or the resolution alters what is displayed and not what is stored. A typed
 * side goes through pixelsOf, gets its partner from the grid's proportions and reaches the stored
 * size through takeSize, which accepts both sides or neither. Refusals leave a message in
 * sizeRefusal_. Setters finish by announcing the keys whose displayed values may have changed, and
 * the caption methods compute their text afresh from the stored state when asked.
 */
#include "output/TLOutputSettings.h"

#include <cmath>

#include "engine/TLMatrix.h"
#include "engine/writers/QDStreamTIFF.h"
#include "platform/foundation/StringFormat.h"

namespace tl {
namespace {

constexpr double kInchesPerCm = 0.39370079;
// Indexed by Side, so the order must follow the values of that enum.
const char* const kBorderKeys[4] = {"outputLeftBorder", "outputRightBorder", "outputTopBorder", "outputBottomBorder"};

// Adds the caption keys to a setter's own keys, since the captions are derived from nearly all of
// the settings.
std::vector<std::string> withCaptions(std::vector<std::string> keys) {
    const auto& captions = TLOutputSettings::derivedCaptionKeys();
    keys.insert(keys.end(), captions.begin(), captions.end());
    return keys;
}

// The keys whose numbers are shown in the current unit, and so change with the unit or the
// resolution even though the pixels stay.
std::vector<std::string> unitKeys() {
    std::vector<std::string> keys{"oWidth", "oHeight"};
    for (const char* k : kBorderKeys) keys.push_back(k);
    return withCaptions(keys);
}

} // namespace

// Takes a snapshot: later changes to the matrix or its selection do not reach the grid until it is
// made again. Without a selected block the selected counts can be 0, which countsForSize handles.
TLOutputGrid TLOutputGrid::fromMatrix(const TLMatrix& matrix) {
    TLOutputGrid g;
    g.columns = matrix.numberOfColumns();
    g.rows = matrix.numberOfRows();
    g.aspectX = matrix.aspectRatioX();
    g.aspectY = matrix.aspectRatioY();
    Rect block = matrix.greatSeclectionRect();
    g.selectedColumns = int(block.size.width);
    g.selectedRows = int(block.size.height);
    return g;
}

const std::vector<std::string>& TLOutputSettings::derivedCaptionKeys() {
    static const std::vector<std::string> keys{"sizesPixels",     "sizesInches",     "sizesCms",
                                               "sizesMb",         "sizesPixelsTile", "sizesInchesTile",
                                               "sizesCmsTile",    "uiDisableGridCtrs", "uiDisableBorderCtrs",
                                               "mosaicSizeCaption"};
    return keys;
}

void TLOutputSettings::announce(std::vector<std::string> keys) const {
    // The callback is optional; without one the settings work silently.
    if (notice_) notice_(keys);
}

// At 300 dots per inch, 10 inches are 3000 pixels and 10 centimetres about 1181.1. The fraction is
// left in, and pixelsOf cuts it off. A unit other than inches or centimetres counts as pixels.
float TLOutputSettings::unitToPixels(float value) const {
    switch (unitType_) {
    case kInches: return value * float(resolution_);
    case kCentimetres: return float(double(value * float(resolution_)) * kInchesPerCm);
    default: return value;
    }
}

// The inverse of unitToPixels, but a trip through both can lose a pixel once the shown value has
// been rounded.
float TLOutputSettings::pixelsToUnits(float pixels) const {
    if (unitType_ != kPixels && resolution_ == 0) return 0;  // no resolution, no physical size
    switch (unitType_) {
    case kInches: return pixels / float(resolution_);
    case kCentimetres: return float(double(pixels / float(resolution_)) / kInchesPerCm);
    default: return pixels;
    }
}

// Picks the counts that the proportions and tile captions are based on. Columns and rows fall back
// separately.
void TLOutputSettings::countsForSize(int& columns, int& rows) const {
    columns = grid_.columns;
    rows = grid_.rows;
    // An empty block falls back to the grid, as the tile captions do.
    if (exportSelectedOnly_ && grid_.selectedColumns > 0) columns = grid_.selectedColumns;
    if (exportSelectedOnly_ && grid_.selectedRows > 0) rows = grid_.selectedRows;
}

// The largest allowed side, itself included. formatLimitText repeats these numbers in words, so
// the two have to change together.
int64_t TLOutputSettings::maxOutputSide(int format) {
    switch (format) {
    case kTIFF: return 65535;
    case kPSB: return 300000;
    // The table only names the size in its cells; its pixels are never made.
    case kHTML: return 1 << 20;
    default: return 65500;  // JPEG, and what is written as JPEG
    }
}

namespace {

const char* formatLimitText(int format) {
    switch (format) {
    case TLOutputSettings::kTIFF: return "a TIFF image is at most 65535 pixels a side and smaller than 4 GB";
    case TLOutputSettings::kPSB: return "a PSB image is at most 300000 pixels a side";
    case TLOutputSettings::kHTML: return "an HTML table is at most 1048576 pixels a side";
    default: return "a JPEG image is at most 65500 pixels a side";
    }
}

// A number of pixels as the captions show it, whatever its size.
std::string pixelText(double v) { return stringWithFormat("%.0f", v); }

} // namespace

// With 40 columns, 30 rows and a 4:3 aspect, a width of 1000 gives 90 * (1000 / 160) = 562.5,
// rounded to 563. Returns nothing when a count or an aspect is not positive, which also avoids
// dividing by zero.
std::optional<float> TLOutputSettings::heightForWidth(int width) const {
    int columns, rows;
    countsForSize(columns, rows);
    const float across = float(grid_.aspectX) * float(columns);
    if (!(across > 0 && grid_.aspectY > 0 && rows > 0)) return std::nullopt;
    return std::round(float(grid_.aspectY) * float(rows) * (float(width) / across));
}

// Not an exact inverse of heightForWidth, because both round: in the same grid a height of 563
// gives 1000.9 and so 1001, not 1000. Deriving one side from the other repeatedly can therefore
// drift.
std::optional<float> TLOutputSettings::widthForHeight(int height) const {
    int columns, rows;
    countsForSize(columns, rows);
    const float down = float(grid_.aspectY) * float(rows);
    if (!(down > 0 && grid_.aspectX > 0 && columns > 0)) return std::nullopt;
    return std::round(float(grid_.aspectX) * float(columns) * float(height) / down);
}

// Takes doubles so that a derived side too big for int can still be compared with the limit and
// quoted in the message.
bool TLOutputSettings::takeSize(double width, double height) {
    const int64_t limit = maxOutputSide(outputFormat_);
    // TIFF has a second condition besides the side limit, as two permitted sides can still make
    // too large a file. It is skipped while a side is below one pixel.
    const bool fits = width <= double(limit) && height <= double(limit) &&
                      (outputFormat_ != kTIFF || width < 1 || height < 1 ||
                       QDStreamTIFFSizeIsWritable(int64_t(width), int64_t(height)));
    if (!fits) {
        sizeRefusal_ = stringWithFormat("%s x %s pixels are too large: %s.", pixelText(width).c_str(),
                                        pixelText(height).c_str(), formatLimitText(outputFormat_));
        return false;
    }
    // Both sides are stored together after the check, so a refusal leaves the old pair intact.
    // Success also clears the message of an earlier refusal.
    outputWidth_ = int(width);
    outputHeight_ = int(height);
    sizeRefusal_.clear();
    return true;
}

std::optional<int> TLOutputSettings::pixelsOf(float value, int64_t limit, const char* what) {
    // Cuts towards zero, so 999.8 becomes 999 and -0.4 becomes 0 and is accepted.
    const float pixels = std::trunc(unitToPixels(value));
    // NaN and infinity must be ruled out before the conversion, which is undefined for them. A
    // success leaves an older refusal message in place; clearing it is up to the caller.
    if (std::isfinite(pixels) && pixels >= 0 && double(pixels) <= double(limit)) return int(pixels);
    sizeRefusal_ = std::isfinite(pixels) && pixels >= 0
                       ? stringWithFormat("%s of %s pixels is too large: %s.", what, pixelText(pixels).c_str(),
                                          formatLimitText(outputFormat_))
                       : stringWithFormat("%s is not a size in pixels.", what);
    return std::nullopt;
}

void TLOutputSettings::setOWidth(float value) {
    // A refused value is announced too, so the field shows the stored size again.
    if (auto width = pixelsOf(value, maxOutputSide(outputFormat_), "A width")) {
        // Without a grid or an aspect the other side stays as it was.
        const auto height = heightForWidth(*width);
        // The typed side has passed the limit, but the derived one may not: as JPEG, a width of
        // 40000 in a mosaic twice as high as wide needs 80000, so neither side is stored.
        takeSize(*width, height ? double(*height) : outputHeight_);
    }
    announce(withCaptions({"oWidth", "oHeight"}));
}

void TLOutputSettings::setOHeight(float value) {
    if (auto height = pixelsOf(value, maxOutputSide(outputFormat_), "A height")) {
        const auto width = widthForHeight(*height);
        // The mirror of setOWidth: the height leads and the width follows, or stays as stored when
        // the grid gives no proportions.
        takeSize(width ? double(*width) : outputWidth_, *height);
    }
    announce(withCaptions({"oWidth", "oHeight"}));
}

void TLOutputSettings::setUnitType(int unit) {
    unitType_ = unit;
    announce(unitKeys());
}

void TLOutputSettings::setResolution(int dpi) {
    // The pixels stay, so the physical size moves the other way: 3000 pixels are 10 inches at 300
    // and 20 inches at 150.
    resolution_ = dpi;
    announce(unitKeys());
}

void TLOutputSettings::setExportSelectedOnly(bool on) {
    // Set before the height is computed, because heightForWidth reads the flag through
    // countsForSize.
    exportSelectedOnly_ = on;
    // The height follows the new counts from the stored width: going through the unit would round
    // the width itself (1000 pixels are 16.93 cm, which are 999 pixels).
    if (auto height = heightForWidth(outputWidth_)) takeSize(outputWidth_, *height);
    announce(unitKeys());
}

void TLOutputSettings::setAddBordes(bool on) {
    // The border widths stay stored while borders are off, so switching them on again brings them
    // back.
    addBordes_ = on;
    announce(withCaptions({}));
}

void TLOutputSettings::setAddGridLines(bool on) {
    addGridLines_ = on;
    announce(withCaptions({}));
}

void TLOutputSettings::setGridLinesWidth(int pixels) {
    gridLinesWidth_ = pixels;
    announce(withCaptions({}));
}

void TLOutputSettings::setUiDisableSizeCtrs(bool v) {
    uiDisableSizeCtrs_ = v;
    announce(withCaptions({}));
}

// Takes pixels directly, without the unit conversion that setBorderInUnits goes through.
void TLOutputSettings::setBorderPixels(Side side, int pixels) {
    borders_[side] = pixels;
    announce(withCaptions({kBorderKeys[side]}));
}

void TLOutputSettings::setBorderInUnits(Side side, float value) {
    if (auto pixels = pixelsOf(value, maxOutputSide(outputFormat_), "A border")) {
        borders_[side] = *pixels;
        // takeSize is not involved here, so the message of an earlier refusal has to be cleared by
        // hand.
        sizeRefusal_.clear();
    }
    // The key ending in _p is announced as well, next to the plain key of the same border.
    announce(withCaptions({kBorderKeys[side], std::string(kBorderKeys[side]) + "_p"}));
}

// The size the overall captions show. A stored 1000 x 563 with borders of 50 left and right and 20
// above and below gives 1100 x 603; with borders off it stays 1000 x 563.
void TLOutputSettings::borderedSize(int& w, int& h) const {
    w = outputWidth_ + (addBordes_ ? borders_[kLeft] + borders_[kRight] : 0);
    h = outputHeight_ + (addBordes_ ? borders_[kTop] + borders_[kBottom] : 0);
}

std::string TLOutputSettings::sizesPixels() const {
    int w, h;
    borderedSize(w, h);
    return stringWithFormat("%d x %d pixels", w, h);
}

std::string TLOutputSettings::sizesInches() const {
    int w, h;
    borderedSize(w, h);
    // Without a resolution there is no physical size, so the caption is left blank instead of
    // dividing by zero.
    if (resolution_ == 0) return "";
    return stringWithFormat("%1.1f x %1.2f inches", double(float(w) / float(resolution_)),
                            double(float(h) / float(resolution_)));
}

std::string TLOutputSettings::sizesCms() const {
    int w, h;
    borderedSize(w, h);
    if (resolution_ == 0) return "";
    return stringWithFormat("%2.2f x %2.2f cm", double(float(w) / float(resolution_)) / kInchesPerCm,
                            double(float(h) / float(resolution_)) / kInchesPerCm);
}

std::string TLOutputSettings::sizesMb() const {
    int w, h;
    borderedSize(w, h);
    // Three bytes per pixel, uncompressed. Negative sides become 0 first, as they would wrap to
    // huge unsigned numbers, and the product is made in 64 bits. 1000 x 563 gives 1689000 bytes,
    // shown as 1.6 MB.
    const uint64_t n = uint64_t(std::max(w, 0)) * uint64_t(std::max(h, 0)) * 3u;
    // JPEG compresses, so the raw size serves as an upper bound there and as an estimate for the
    // other formats.
    return stringWithFormat(outputFormat_ == kJPEG ? "File Size: Less than %s" : "File Size: About %s",
                            stringFromFileSize(n).c_str());
}

std::string TLOutputSettings::stringFromFileSize(uint64_t n) {
    // The steps change at 1023 and not at 1024, so 1023 bytes already read "1.0 KB". The cast to
    // int fits because n is small here.
    if (n < 1023) return stringWithFormat("%i bytes", int(n));
    float k = float(n) / 1024.0f;
    if (k < 1023) return stringWithFormat("%1.1f KB", double(k));
    float m = k / 1024.0f;
    if (m < 1023) return stringWithFormat("%1.1f MB", double(m));
    return stringWithFormat("%1.1f GB", double(m / 1024.0f));
}

std::string TLOutputSettings::sizesPixelsTile() const {
    int columns, rows;
    countsForSize(columns, rows);
    if (columns < 1 || rows < 1) return "";
    // Whole-number division drops the remainder: 1000 x 563 over 40 columns and 30 rows reads 25 x
    // 18. Borders are left out, as they belong to no tile.
    return stringWithFormat("%d x %d pixels", outputWidth_ / columns, outputHeight_ / rows);
}

std::string TLOutputSettings::sizesInchesTile() const {
    int columns, rows;
    countsForSize(columns, rows);
    if (resolution_ == 0 || columns < 1 || rows < 1) return "";
    return stringWithFormat("%1.1f x %1.2f inches", double(float(outputWidth_) / float(resolution_) / float(columns)),
                            double(float(outputHeight_) / float(resolution_) / float(rows)));
}

std::string TLOutputSettings::sizesCmsTile() const {
    int columns, rows;
    countsForSize(columns, rows);
    // Blank without a resolution or without cells, since both are divisors below.
    if (resolution_ == 0 || columns < 1 || rows < 1) return "";
    return stringWithFormat("%2.2f x %2.2f cm",
                            double(float(outputWidth_) / float(resolution_)) / kInchesPerCm / columns,
                            double(float(outputHeight_) / float(resolution_)) / kInchesPerCm / rows);
}

std::string TLOutputSettings::mosaicSizeCaption() const {
    return addBordes_ ? "Mosaic Size with Borders:" : "Mosaic Size:";
}

void TLOutputSettings::validateStartingSizes() {
    // A width that was not set yet starts at 1000 pixels, and the height is then derived from it.
    if (outputWidth_ < 1) outputWidth_ = 1000;
    // The whole grid's counts, whatever selected-only says: the opener sets that next.
    const bool selected = exportSelectedOnly_;
    exportSelectedOnly_ = false;
    if (auto height = heightForWidth(outputWidth_)) takeSize(outputWidth_, *height);
    // Restored without the setter, which would recompute the height and announce.
    exportSelectedOnly_ = selected;
    // The end block first, then the start block.
    for (TLCellBlock* b : {&ending_, &beginning_}) {
        if (b->left < 0) b->left = 0;
        if (b->bottom < 0) b->bottom = 0;
        // A right edge that is negative or past the grid becomes the last column: with 40 columns,
        // both -1 and 45 give 39. The outer max keeps an empty grid at 0 instead of -1.
        if (b->right < 0 || b->right >= grid_.columns) b->right = std::max(grid_.columns - 1, 0);
        if (b->top < 0 || b->top >= grid_.rows) b->top = std::max(grid_.rows - 1, 0);
    }
    announce(unitKeys());
}

TLOutputSettings::CorrectionCaptions TLOutputSettings::displayCorrectionCaptions(int mode, float correction,
                                                                                 float blending) {
    // Mode 2 is the one in which correction and blending show their numbers; other modes show N/A,
    // whatever values are passed.
    const bool enhanced = mode == 2;
    CorrectionCaptions c;
    c.useCorrection = enhanced ? "Enhanced: ON" : "Enhanced: OFF";
    c.correctionCaption = enhanced ? stringWithFormat("Correction: %1.2f", double(correction)) : "Correction: N/A";
    c.blendingCaption = enhanced ? stringWithFormat("Blending: %1.2f", double(blending)) : "Blending: N/A";
    c.useCorrectionHint =
        "Please use \"Enhanced\", \"Correction\" and \"Blending\" controls at the main program window to change "
        "these settings.";
    return c;
}

} // namespace tl
