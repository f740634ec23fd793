/*
 * Supplies the registered settings and the rules for recent lists and window frames. The list
 * functions edit or read a vector the caller owns, newest entry first, and touch no settings
 * themselves. Frames are stored as four floats with a bottom-left origin; restoredWindowFrame
 * turns them back into a rectangle or reports that there is nothing to restore. The flip functions
 * convert between that convention and the top-left one, which fitFrameToScreen expects.
 */
#include "app/TLDefaults.h"

#include "platform/foundation/UserDefaults.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>


namespace tl {

// The window frame keys have no registered value, so they read 0 until a frame is written and
// restoredWindowFrame then keeps the current frame. The recent lists are not registered either.
PlistDict registeredDefaults() {
    // Archived once, since the grid and border colours start with the same bytes.
    const Bytes black = archivedColorData(TLColor{0, 0, 0, 1});
    return PlistDict{
        {keys::kWhatOpenOnStart, 1},
        // Output setup.
        {"TLLastUsedSavedWidth", 1000},
        {"TLLastUsedUnitType", 0},
        {"TLLastAddBordes", false},
        {"TLLastOutputTopBorder", 0},
        {"TLLastOutputLeftBorder", 0},
        {"TLLastOutputRightBorder", 0},
        {"TLLastOutputBottomBorder", 0},
        {"TLLastAddGridLines", false},
        {"TLLastGridLinesWidth", 1},
        {"TLLastOutputFileFormat", 0},
        {"TLLastGridColor", black},
        {"TLLastBordersColor", black},
        // Render amounts.
        {keys::kLastUsedColorCorrection, 0.33},
        {keys::kLastUsedColorBlending, 0.15},
        // New Library sheet.
        {"TLLastUsedLibraryThumbLayout", 4},
        {"TLLastUsedLibraryAspectRatio", 0},
        {"TLLastUsedLibraryRatioX", 1},
        {"TLLastUsedLibraryRatioY", 1},
        {"TLLastUsedLibrarySamplingX", 6},
        {"TLLastUsedLibrarySamplingY", 6},
        {"TLLastUsedLibraryThumbSize", 42},
        {"TLLastUsedLibraryMarginPcnt", 0.0},
        {"TLLastUsedvideoOffsetToFirstFrame", 6.0},
        {"TLLastUsedvideoIntervalBetweenFrames", 10.0},
        {"TLLastUsedvideoLeftAfterLastFrame", 6.0},
        {keys::kFixAutoCheckbox, false},
        {keys::kFixCustomCheckbox, true},
        {"TLBestCandidatesNumber", 12},
        {"TLBestCellCandidatesNumber", 12},
        {keys::kBatchUseCorrections, true},
        {keys::kBatchUseGridLines, false},
        {keys::kBatchOutputWidth, 1000},
        // Video export: floats but the speed type.
        {"TLLastExportVideoFramesPerSecond", 25.0},
        {"TLLastExportVideoInitialOffset", 0.0},
        {"TLLastExportVideoBeginningDuration", 2.0},
        {"TLLastExportVideoBeginningZoom", 200.0},
        {"TLLastExportVideoTransitionDuration", 6.0},
        {"TLLastExportVideoTransitionSpeedType", 0},
        {"TLLastExportVideoEndingDuration", 2.0},
        {"TLLastExportVideoEndingZoom", 100.0},
        {"TLLastExportVideoBeginningBlending", 0.0},
        {"TLLastExportVideoBeginningCorrection", 0.0},
        {"TLLastExportVideoEndingBlending", 0.25},
        {"TLLastExportVideoEndingCorrection", 0.3},
    };
}

// --- Recent lists -------------------------------------------------------------------------------

bool isTemporaryPath(const std::string& path) {
    // Matched anywhere in the path, so a prefix such as "/private" before it makes no difference.
    if (path.find("/var/folders/") != std::string::npos) return true;
    auto under = [&](std::string folder) {
        while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
        // A folder of "/" would otherwise make every absolute path temporary.
        if (folder.empty() || folder == "/") return false;
        // The character after the folder must be a slash: "/tmp/a" is under "/tmp", while
        // "/tmpfile" and "/tmp" itself are not.
        return path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 && path[folder.size()] == '/';
    };
    if (under("/tmp") || under("/var/tmp")) return true;
    // An unset or empty TMPDIR adds no folder to the test. Trailing slashes in its value are
    // stripped by under before comparing.
    if (const char* tmp = std::getenv("TMPDIR"); tmp && *tmp && under(tmp)) return true;
    return false;
}

void addMyRecentItem(const std::string& path, std::vector<std::string>& toArray) {
    // An empty or temporary path leaves the list as it was, including its order.
    if (path.empty() || isTemporaryPath(path)) return;
    // Removing the old entry before inserting keeps the path from appearing twice, and reopening a
    // file in a full list pushes nothing out. With A, B, C, adding C gives C, A, B.
    auto it = std::find(toArray.begin(), toArray.end(), path);
    if (it != toArray.end()) toArray.erase(it);
    toArray.insert(toArray.begin(), path);
    // The newest entry is at the front, so cutting the tail drops the oldest.
    if (toArray.size() > kRecentListCapacity) toArray.resize(kRecentListCapacity);
}

void validateRecentMenus(std::vector<std::string>& list, const std::function<bool(const std::string&)>& fileExists) {
    // Going backwards, an erase shifts only entries already checked. The decrement inside the
    // condition ends the loop at 0 without using a wrapped unsigned index.
    for (size_t i = list.size(); i-- > 0;)
        if (!fileExists(list[i])) list.erase(list.begin() + std::ptrdiff_t(i));
}

TLMenuModel recentMenuModel(const std::vector<std::string>& list, const std::string& openAction,
                            const std::string& clearAction) {
    TLMenuModel menu;
    menu.title = "Open Recent";
    for (const auto& path : list) {
        TLMenuItem item;
        item.title = path;
        item.action = openAction;
        menu.items.push_back(item);
    }
    // Returning here keeps a separator from standing alone above the caption.
    if (list.empty()) {
        menu.items.push_back(TLMenuItem::caption("Clear Menu"));
        return menu;
    }
    menu.items.push_back(TLMenuItem::separator());
    TLMenuItem clear;
    clear.title = "Clear Menu";
    clear.action = clearAction;
    menu.items.push_back(clear);
    return menu;
}

std::string defaultDirFor(const std::vector<std::string>& list) {
    if (list.empty()) return {};
    // "/pics/sea.png" gives "/pics"; a bare file name gives an empty string.
    return std::filesystem::path(list.front()).parent_path().string();
}

// --- Window frames ------------------------------------------------------------------------------

std::optional<Rect> restoredWindowFrame(float width, float height, float originX, float originY, const Rect& current) {
    // The comparison is negated because every comparison with NaN is false; v < 1 would let NaN
    // through as a valid size.
    auto below1 = [](float v) { return !(v >= 1.0f); };  // NaN counts as missing
    // One usable value is enough to restore. With only originX stored as 50, the window keeps its
    // current size and moves to (50, 0).
    if (below1(width) && below1(height) && below1(originX) && below1(originY)) return std::nullopt;
    Rect r;
    // Each value falls back separately. Stored 0, 600, -20, 40 over a current width of 800 gives
    // 800 x 600 at (0, 40).
    r.size.width = below1(width) ? current.size.width : width;
    r.size.height = below1(height) ? current.size.height : height;
    r.origin.x = (originX < 0 || std::isnan(originX)) ? 0 : originX;
    r.origin.y = (originY < 0 || std::isnan(originY)) ? 0 : originY;
    return r;
}

std::optional<Rect> restoredWindowFrame(const UserDefaults& d, const TLFrameKeys& k, const Rect& current) {
    return restoredWindowFrame(d.floatForKey(k.width), d.floatForKey(k.height), d.floatForKey(k.originX),
                               d.floatForKey(k.originY), current);
}

void writeWindowFrame(UserDefaults& d, const TLFrameKeys& k, const std::optional<Rect>& frame) {
    // A missing frame becomes four zeros, which restoredWindowFrame later reads as nothing stored.
    // Writing them also replaces any frame saved earlier under these keys.
    const Rect r = frame.value_or(Rect{});
    d.setFloat(float(r.size.width), k.width);
    d.setFloat(float(r.size.height), k.height);
    d.setFloat(float(r.origin.x), k.originX);
    d.setFloat(float(r.origin.y), k.originY);
}

Rect topLeftFrameFromBottomLeft(const Rect& frame, const Rect& screen) {
    Rect r = frame;
    // The frame's upper edge in y-up terms becomes its origin in y-down terms. On a screen at 0
    // with height 1000, a frame at y 100 with height 300 lands at 1000 - 400 = 600, and flipping
    // again gives 1000 - 900 = 100.
    r.origin.y = screen.origin.y + screen.size.height - (frame.origin.y + frame.size.height);
    return r;
}

Rect bottomLeftFrameFromTopLeft(const Rect& frame, const Rect& screen) {
    // The flip about the screen's middle is its own inverse.
    return topLeftFrameFromBottomLeft(frame, screen);
}

Rect fitFrameToScreen(const Rect& frame, const Rect& screen) {
    // With no usable screen area the frame is returned unchanged instead of being shrunk to
    // nothing.
    if (screen.isEmpty()) return frame;
    Rect r = frame;
    // Sizes are reduced before the origin is clamped: a frame wider than the screen would put the
    // upper bound below the lower one, which std::clamp does not allow.
    r.size.width = std::min(r.size.width, screen.size.width);
    r.size.height = std::min(r.size.height, screen.size.height);
    // On a screen from 0 to 1000, a frame 300 wide at x 900 may start no further right than 700,
    // so it moves there.
    r.origin.x = std::clamp(r.origin.x, screen.origin.x, screen.maxX() - r.size.width);
    r.origin.y = std::clamp(r.origin.y, screen.origin.y, screen.maxY() - r.size.height);
    return r;
}

} // namespace tl
