#pragma once
// The settings table of Tilvane-Video: what is registered at start, the three recent lists and
// the rule that restores a window frame. TLController reads and writes the values; this file
// holds the plain rules so that they are tested without a window.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "engine/TLColor.h"
#include "engine/TLColorArchive.h"
#include "engine/TLMenuModel.h"
#include "platform/foundation/PropertyList.h"
#include "platform/graphics/Geometry.h"

namespace tl {

class UserDefaults;

namespace keys {
inline constexpr const char* kWhatOpenOnStart = "TLWhatOpenOnStart";
inline constexpr const char* kLastUsedColorCorrection = "TLLastUsedColorCorrection";
inline constexpr const char* kLastUsedColorBlending = "TLLastUsedColorBlending";
inline constexpr const char* kFixAutoCheckbox = "TLFixAutoCheckbox";
inline constexpr const char* kFixCustomCheckbox = "TLFixCustomCheckbox";
inline constexpr const char* kRecentProjectsArray = "TLRecentProjectsArray";
inline constexpr const char* kRecentLibrariesArray = "TLRecentLibrariesArray";
inline constexpr const char* kRecentSourcesArray = "TLRecentSourcesArray";
inline constexpr const char* kRecentLibraryImageFolders = "TLRecentLibraryImageFolders";
inline constexpr const char* kLastSavedPath = "TLLastSavedPath";
inline constexpr const char* kLastCustomImagePath = "TLLastCustomImagePath";
inline constexpr const char* kBatchUseCorrections = "TLBatchUseCorrections";
inline constexpr const char* kBatchUseGridLines = "TLBatchUseGridLines";
inline constexpr const char* kBatchOutputWidth = "TLBatchOutputWidth";
inline constexpr const char* kLastBatchOutputPath = "TLLastBatchOutputPath";
// Addresses the help and web commands open and the update feed: empty by default, and an empty
// one makes its command do nothing (nothing reaches the network unless the user sets one).
inline constexpr const char* kHomePageAddress = "TLHomePageAddress";
inline constexpr const char* kMainSiteAddress = "TLMainSiteAddress";
inline constexpr const char* kVideoPageAddress = "TLVideoPageAddress";
inline constexpr const char* kUpdateFeedAddress = "TLUpdateFeedAddress";
} // namespace keys

// The four keys of a window frame: width, height, origin x, origin y.
struct TLFrameKeys {
    const char* width;
    const char* height;
    const char* originX;
    const char* originY;
};
inline constexpr TLFrameKeys kMainWindowFrameKeys{"TLMainScreenSizeWidth", "TLMainScreenSizeHeight",
                                                  "TLMainScreenOriginX", "TLMainScreenOriginY"};
inline constexpr TLFrameKeys kManualTilesFrameKeys{"TLManualTilesSizeWidth", "TLManualTilesSizeHeight",
                                                   "TLManualTilesOriginX", "TLManualTilesOriginY"};
inline constexpr TLFrameKeys kSequencePanelFrameKeys{"TLSequencePanelSizeWidth", "TLSequencePanelSizeHeight",
                                                     "TLSequencePanelOriginX", "TLSequencePanelOriginY"};

// The registered values: exactly the 45 keys that have one.
PlistDict registeredDefaults();

// Colours are stored as keyed archives of a colour object (engine/TLColorArchive.h).

// --- Recent lists -------------------------------------------------------------------------------
inline constexpr size_t kRecentListCapacity = 10;

// Temporary files never enter a recent list: the system's temporary folder ($TMPDIR), /tmp,
// /var/tmp and "/var/folders/".
bool isTemporaryPath(const std::string& path);
// Puts path at the head (moving it there when it is already in the list); at most 10 entries.
void addMyRecentItem(const std::string& path, std::vector<std::string>& toArray);
// Drops, from the last entry to the first, every entry whose file no longer exists.
void validateRecentMenus(std::vector<std::string>& list, const std::function<bool(const std::string&)>& fileExists);
// The items of an Open Recent menu: one per path (titled with it, sending openAction with the
// path as the title), then a separator and "Clear Menu" with clearAction; an empty list shows a
// single disabled "Clear Menu".
TLMenuModel recentMenuModel(const std::vector<std::string>& list, const std::string& openAction,
                            const std::string& clearAction);
// The folder a file panel starts in: that of the list's first entry, or "" for an empty list.
std::string defaultDirFor(const std::vector<std::string>& list);

// --- Window frames ------------------------------------------------------------------------------
// The stored four floats (a missing key reads 0) over the current frame: nullopt when all four are
// below 1 (keep the current frame); else stored sizes below 1 keep the current ones and negative
// origins become 0. Frames are in the desktop's bottom-left convention.
std::optional<Rect> restoredWindowFrame(float width, float height, float originX, float originY, const Rect& current);
// The same rule over the four floats stored under a window's keys.
std::optional<Rect> restoredWindowFrame(const UserDefaults& defaults, const TLFrameKeys& keys, const Rect& current);
// Stores a frame under a window's keys; a window that is not there stores four zeros.
void writeWindowFrame(UserDefaults& defaults, const TLFrameKeys& keys, const std::optional<Rect>& frame);
// Between the stored convention (origin at the bottom-left of the screen, y up) and the window
// system's (top-left, y down) within a screen of the given geometry (top-left convention).
Rect topLeftFrameFromBottomLeft(const Rect& frame, const Rect& screen);
Rect bottomLeftFrameFromTopLeft(const Rect& frame, const Rect& screen);
// Shrinks a top-left frame to fit the screen and moves it inside it.
Rect fitFrameToScreen(const Rect& frame, const Rect& screen);

} // namespace tl
