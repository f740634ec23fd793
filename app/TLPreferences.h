#pragma once
// The preferences sheet without a window: what the program opens at start, the two candidate
// numbers of the manual-tiles panel and the two album data files the New Library sheet reads.
// Apply sets the controller's and the panel's own fields, which are written back on quit, and the
// album settings, which the New Library sheet reads each time it opens.
#include <string>

namespace tl {

class TLController;
class TLManualTiles;
class UserDefaults;

struct TLPreferenceValues {
    // 0 nothing, 1 the last library, 2 the last project.
    int whatOpenOnStart = 0;
    int bestCandidatesNumber = 20;
    int bestCellCandidatesNumber = 16;
    std::string iPhotoAlbumDataFile;
    std::string apertureAlbumDataFile;
    bool operator==(const TLPreferenceValues&) const = default;
};

class TLPreferences {
public:
    static constexpr const char* kHelpAnchor = "helpPreferencesScreen";
    // The start-up choices, in the order of whatOpenOnStart.
    static constexpr const char* kStartChoices[3] = {"Nothing", "The last used library", "The last used project"};
    static constexpr int kMaxCandidates = 999;

    // manualTiles may be null (no panel): its numbers are then kept in the settings only.
    TLPreferences(TLController& controller, UserDefaults& defaults, TLManualTiles* manualTiles);

    // What the sheet shows when it opens.
    TLPreferenceValues current() const;
    // The sheet's OK; values out of range are brought into it.
    void apply(TLPreferenceValues values);

private:
    TLController& controller_;
    UserDefaults& defaults_;
    TLManualTiles* manualTiles_;
};

} // namespace tl
