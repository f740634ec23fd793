#pragma once
// What the New Library sheet shows and decides, without a widget: the folder list with its check
// boxes, the album outline as rows, the tile settings with the defaults they come from and go to,
// the preview frame and previews, and the status line. The sources and tile settings themselves
// live in TLNewLibrary, which copies them when a job starts; the sheet binds its controls to this
// class and repaints when it is told.
#include <optional>
#include <string>
#include <vector>

#include "library/TLAlbumListLoader.h"
#include "library/TLIPhotoFileRec.h"
#include "library/TLLibSourceRec.h"
#include "library/TLLibraryTileMakers.h"
#include "platform/graphics/Geometry.h"
#include "platform/graphics/Picture.h"

namespace tl {

class TLNewLibrary;
class TLPicLibRec;
class UserDefaults;

// One row of the album outline as drawn.
struct TLAlbumOutlineRow {
    enum Kind { kPlaceholder, kGroup, kAlbum };
    Kind kind = kPlaceholder;
    TLAlbumGroup::Kind group = TLAlbumGroup::kIPhoto;
    size_t albumIndex = 0;   // albums: the row within its group
    bool fullWidth = false;  // the placeholder and the group titles span the outline
    bool expanded = false;   // groups
    bool checked = false;    // albums
    std::string column1;     // group title (full-width text)
    std::string column2;     // album text "name (count)"
};

struct TLLibraryPreview {
    PicturePtr tile;   // onePic: the tile as the library would cut it
    PicturePtr large;  // twoPic: the same tile 200 pixels wide
    Size largeSize;    // 0 x 0 when the file gives no tile
};

class TLNewLibrarySheetModel {
public:
    static constexpr int kMinThumbVal = 1;
    static constexpr int kMaxThumbVal = 42;
    static constexpr int kMaxRatio = 100;
    static constexpr int kMaxSampling = 32;
    static constexpr int kMaxLayout = 10;
    static constexpr const char* kHelpAnchor = "Newlibraryscreen";
    static constexpr const char* kExportHelpAnchor = "Exportlibrary";
    static constexpr const char* kNotFoundText = "No iPhoto or Aperture albums were found.";

    // The album outline is shown only while the defaults (which must outlive the model) name an
    // album data file; that is looked at again each time the sheet opens.
    TLNewLibrarySheetModel(TLNewLibrary& library, TLAlbumListLoader& albums, const UserDefaults& defaults);

    TLNewLibrary& library() { return lib_; }
    TLAlbumListLoader& albums() { return albums_; }

    // --- Defaults --------------------------------------------------------------------------------
    // The sheet's settings from the defaults (registered values where a key is missing).
    void awakeFromNib(const UserDefaults& defaults);
    void writeDefaults(UserDefaults& defaults) const;

    // --- Opening the sheet -----------------------------------------------------------------------
    // Empties the album groups, unchecks every folder, takes the saving folder from the most recent
    // library, validates and starts the album loaders.
    void prepareForShowing(const std::vector<std::string>& recentLibraries);

    // --- Folder list -----------------------------------------------------------------------------
    // Changes are refused (false) while a job runs.
    size_t folderCount() const;
    const TLLibSourceRec& folderAt(size_t row) const;
    // Puts the folder at the top, checked; an entry of the same folder (canonical path) goes.
    bool addImageFolder(const std::string& path);
    // The folders stored in the defaults, appended unchecked (duplicates left out).
    void addStoredImageFolders(const std::vector<std::string>& paths);
    std::vector<std::string> imageFolderPaths() const;
    bool setFolderChecked(size_t row, bool checked);
    void checkOnAllFolders();
    void checkOffAllFolders();
    void checkInvertFolders();
    void removeChekedFolders();
    void removeAllFolders();
    void removeImageFolder();
    // -1: none.
    int selectedFolderRow() const { return selectedFolderRow_; }
    void setSelectedFolderRow(int row);
    bool enableDeleteButton() const;
    // Whether a drop of these paths is accepted: at least one existing folder.
    static bool validateDrop(const std::vector<std::string>& paths);
    // Adds every dropped existing folder; true when one was added.
    bool acceptDrop(const std::vector<std::string>& paths);

    // --- Album outline ---------------------------------------------------------------------------
    bool albumOutlineShown() const { return albumOutlineShown_; }
    std::vector<TLAlbumOutlineRow> outlineRows() const;
    void setGroupExpanded(TLAlbumGroup::Kind group, bool expanded);
    bool setAlbumChecked(TLAlbumGroup::Kind group, size_t row, bool checked);

    // --- Tile settings ---------------------------------------------------------------------------
    int aspectMenuIndex() const { return aspectMenuIndex_; }
    // 0 1:1, 1 4:3, 2 16:9, 3 custom (the ratio boxes decide).
    void setAspectMenuIndex(int index);
    bool disableAspectBoxes() const { return aspectMenuIndex_ != 3; }
    const TLLibraryTileSettings& settings() const;
    // Each clamps to its range: ratio 1..100, sampling 1..32, thumb 1..42, layout 0..10, margin
    // 0..50 percent, clip times 0 and up (interval above 0).
    void setNewRatioX(int v);
    void setNewRatioY(int v);
    void setNewSamplingX(int v);
    void setNewSamplingY(int v);
    void setNewThumbSize(int v);
    void setNewThumbLayout(int v);
    void setMarginPcnt(float v);
    void setVideoOffsetToFirstFrame(double v);
    void setVideoIntervalBetweenFrames(double v);
    void setVideoLeftAfterLastFrame(double v);
    // The preview's frame inside a box of the given size: the tile aspect, as large as fits,
    // centred (y from the bottom).
    Rect fitThumbFrame(Size box) const;

    // --- Status, counter, files ------------------------------------------------------------------
    void validateStatusText();
    void refreshImageCounter();
    // "path - larger path" of a row of the files table.
    std::string fileRowText(size_t row) const;
    // The preview of a row of the files table; empty pictures when the file gives no tile.
    TLLibraryPreview testDisplayImg(size_t row) const;
    // The large preview's maker (the engine's output tile by default).
    using HiresMaker = std::function<PicturePtr(const TLPicLibRec& record, int width, int height)>;
    void setHiresMaker(HiresMaker maker) { hires_ = std::move(maker); }

private:
    void changeSettings(const std::function<void(TLLibraryTileSettings&)>& edit);
    bool foldersLocked() const;
    bool albumDataFileIsSet() const;

    TLNewLibrary& lib_;
    TLAlbumListLoader& albums_;
    const UserDefaults& defaults_;
    bool albumOutlineShown_ = false;
    int aspectMenuIndex_ = 0;
    int selectedFolderRow_ = -1;
    HiresMaker hires_;
};

} // namespace tl
