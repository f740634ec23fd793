#pragma once
// The manual-tiles panel without a window. Page 0 lists the best library tiles for the one
// selected cell (the cell's own tile first, as the marker row) and replaces the cell's tile with
// the chosen one, with a one-step Undo. Page 1 crops a custom picture at the tile aspect, lists the
// cells it suits best and puts it into the chosen cell. Replaced cells are fixed. The panel
// (ManualTilesPanel) binds its lists, buttons and cropping view to this class.
#include <optional>
#include <string>
#include <vector>

#include "app/crop/CroppingImageModel.h"
#include "engine/TLPicLibRec.h"
#include "platform/desktop/FilePanels.h"
#include "platform/graphics/Geometry.h"

namespace tl {

class TLMatrix;
class UserDefaults;

namespace manualtiles {
// The value of the candidate list's first row: the cell's current tile, never a library index.
inline constexpr int kMarkerRow = -999;
inline constexpr const char* kNoCellsWarning =
    "No cells are selected.\nManual tile mode works with one tile at time. Please select a single cell that you want "
    "replace manually.";
inline constexpr const char* kMultipleCellsWarning =
    "Multiple cells were selected.\nManual tile mode works with one tile at time. Please select a single cell that "
    "you want replace manually.";
inline constexpr const char* kUnknownCellTitle = "Replace Tile @ ?? x ??";
inline constexpr const char* kReplacedTitle = "Replaced!";
// The name stored files expect for a picture kept inside the project.
inline constexpr const char* kEmbeddedImageName = "Ebedded Image";
inline constexpr const char* kOpenPanelTitle = "Open Custom Image for Cell";
inline constexpr const char* kBestCandidatesKey = "TLBestCandidatesNumber";
inline constexpr const char* kBestCellCandidatesKey = "TLBestCellCandidatesNumber";
inline constexpr int kFallbackCandidates = 20;
inline constexpr int kFallbackCellCandidates = 16;
inline constexpr int kDefaultEmbeddedSize = 64;
inline constexpr int kMaxEmbeddedSize = 450;
inline constexpr const char* kLibraryHelpAnchor = "helpManualLibraryTilesScreen";
inline constexpr const char* kCustomHelpAnchor = "helpManualCustomTilesScreen";

// "Replace Tile @ %d x %d" (row from the bottom, then column, both from 1), or the unknown title
// for a cell below 0 or a grid without columns.
std::string replaceButtonTitle(int cell, int columns);
// "%d x %d" of the location list.
std::string cellPositionText(int cell, int columns);
// A stored candidate number, or the fallback when it is below 1.
int candidatesNumber(long long stored, int fallback);
// A picture without a file, or from a temporary folder, is kept inside the project.
bool customImageIsEmbedded(const std::optional<std::string>& imageName);
// The custom tile's size at the tile aspect aX : aY: referenced, 64 on the long side; embedded,
// at most 450 on the long side and no larger than the crop (each side rounded, on its own).
// The zero size for an aspect without both sides.
Size customTileSize(int aX, int aY, bool embedded, double cropWidth, double cropHeight);
// The index of the one selected cell; -1 when none or several are selected.
int singleSelectedCell(const TLMatrix& matrix);
// The row texts of the candidate list.
std::string currentlyUsedText(const TLPicLibRec& cell);
std::string candidateText(int row, const TLPicLibRec& tile);
} // namespace manualtiles

class TLManualTiles {
public:
    TLManualTiles(TLMatrix& matrix, CroppingImageModel& customImageView);

    // The settings: the two candidate numbers (20 and 16 below 1) and the custom image's folder.
    void readDefaults(const UserDefaults& defaults);
    void writeDefaults(UserDefaults& defaults) const;

    // --- shown state ---------------------------------------------------------------------------
    bool isVisible() const { return visible_; }
    void setVisible(bool visible) { visible_ = visible; }
    int page() const { return page_; }
    void showPageNo(int page);
    // While a render, erase or export runs every action does nothing (the panel is disabled).
    bool jobRunning() const { return jobRunning_; }
    void setJobRunning(bool running) { jobRunning_ = running; }
    void setMatrixManualMode(bool on);

    // The showing page, for cell (or -1); nothing while the panel is hidden.
    void displayManualCandidates(int cell);
    // The tab change: the cell is the one selected cell, else -1.
    void didSelectPage(int page);

    // --- page 0 ------------------------------------------------------------------------------
    const std::vector<int>& libCandidateArray() const { return libCandidateArray_; }
    // The warning shown instead of the list ("" when the list shows).
    const std::string& warningText() const { return warning_; }
    int candidateRowCount() const;
    std::string candidateRowText(int row) const;
    PictureRef candidateRowPicture(int row) const;
    // The picture column's size: the first candidate's thumbnail (nullopt without candidates).
    std::optional<Size> candidateRowSize() const { return rowSize_; }
    int selectedCandidateRow() const { return selectedCandidateRow_; }
    // Selects a row (-1 none) and previews its picture over the cell.
    void selectCandidateRow(int row);
    bool enableReplaceLib() const;
    bool enableUndo() const { return enableUndo_ && !jobRunning_; }
    int currentCellForLibReplace() const { return currentCellForLibReplace_; }
    const TLPicLibRec& originalPicRec() const { return originalPicRec_; }
    // Replace with the selected library row (the marker row and no row do nothing); the list's
    // double click on a row selects it first.
    bool replaceCellAction();
    bool onCandidateListDoubleClick(int row);
    // Puts back the cell as it was before the last replacement; the fixed mark stays.
    bool restoreCellAction();

    // --- page 1 ------------------------------------------------------------------------------
    CroppingImageModel& customImageView() { return view_; }
    static FilePanelRequest openPanelRequest(const std::string& directory);
    const std::optional<std::string>& lastCImgUsedFolder() const { return lastCImgUsedFolder_; }
    void setLastCImgUsedFolder(std::optional<std::string> folder) { lastCImgUsedFolder_ = std::move(folder); }
    // Reads a picture file into the view (its folder becomes the last one); false with the view
    // left alone when it is no readable picture.
    bool loadCustomImage(const std::string& path);
    // A picture dropped or pasted without a file (embedded when used).
    void setCustomImage(PictureRef picture, std::optional<std::string> name);
    void clearCustomImage();
    bool hasCustomImage() const;
    // After a picture was loaded into the view: fit it, the largest crop, the best cells.
    void adjustNewSourceForViewer();
    void setScrollViewSize(const Size& size) { scrollViewSize_ = size; }
    void scaleOutputPicture();
    Point centerPointToShow() const;
    // The crop changed.
    void onCustomImageChange();
    void findCustomLocations();
    const std::vector<int>& locationArray() const { return locationArray_; }
    int locationRowCount() const { return int(locationArray_.size()); }
    std::string locationNumberText(int row) const;
    std::string locationPositionText(int row) const;
    int selectedLocationRow() const { return selectedLocationRow_; }
    void selectLocationRow(int row);
    bool moveToBestCustomPosition() const { return moveToBestCustomPosition_; }
    void setMoveToBestCustomPosition(bool on) { moveToBestCustomPosition_ = on; }
    int currentCellForCustomImgReplace() const { return currentCellForCustomImgReplace_; }
    const std::string& customImgReplBtnTitle() const { return customImgReplBtnTitle_; }
    bool enableReplaceCustom() const;
    bool enableClearCustom() const { return hasCustomImage() && !jobRunning_; }
    // Puts the crop into the chosen cell, fixed; false when nothing changed.
    bool replaceCellWithCustomImage();
    bool onLocationListDoubleClick(int row);

    int bestCandidatesNumber() const { return bestCandidatesNumber_; }
    void setBestCandidatesNumber(int n) { bestCandidatesNumber_ = n < 1 ? manualtiles::kFallbackCandidates : n; }
    int bestCellCandidatesNumber() const { return bestCellCandidatesNumber_; }
    void setBestCellCandidatesNumber(int n) {
        bestCellCandidatesNumber_ = n < 1 ? manualtiles::kFallbackCellCandidates : n;
    }

private:
    void refreshLibraryPage(int cell);
    void refreshCustomPage(int cell);
    void setCustomImgReplBtnTitle(std::string title);
    // The crop, kept inside the picture that is loaded now.
    Rect cropInsideImage() const;

    TLMatrix& matrix_;
    CroppingImageModel& view_;
    bool visible_ = false;
    bool jobRunning_ = false;
    int page_ = 0;

    std::vector<int> libCandidateArray_;
    std::string warning_;
    std::optional<Size> rowSize_;
    int selectedCandidateRow_ = -1;
    TLPicLibRec originalPicRec_;
    int currentCellForLibReplace_ = -1;
    // The cell's record as it was before the last replacement, for Undo.
    std::optional<TLPicLibRec> undoCopy_;
    bool enableUndo_ = false;

    std::vector<int> locationArray_;
    int selectedLocationRow_ = -1;
    int currentCellForCustomImgReplace_ = -1;
    bool moveToBestCustomPosition_ = false;
    std::string customImgReplBtnTitle_ = manualtiles::kUnknownCellTitle;
    std::optional<std::string> lastCImgUsedFolder_;
    Size scrollViewSize_;

    int bestCandidatesNumber_ = manualtiles::kFallbackCandidates;
    int bestCellCandidatesNumber_ = manualtiles::kFallbackCellCandidates;
};

} // namespace tl
