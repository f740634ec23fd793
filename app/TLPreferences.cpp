/*
 * Carries the preference values between the sheet, the controller, the manual-tiles panel and the
 * stored settings. Reading prefers the panel's live candidate numbers and turns to the settings
 * when there is no panel. Applying brings the numbers into range, hands them to the live objects
 * and then stores the same numbers, so the two sides agree afterwards.
 */
#include "app/TLPreferences.h"

#include <algorithm>

#include "app/TLController.h"
#include "app/TLManualTiles.h"
#include "library/TLAlbumReader.h"
#include "platform/foundation/UserDefaults.h"

namespace tl {

TLPreferences::TLPreferences(TLController& controller, UserDefaults& defaults, TLManualTiles* manualTiles)
    : controller_(controller), defaults_(defaults), manualTiles_(manualTiles) {}

TLPreferenceValues TLPreferences::current() const {
    TLPreferenceValues v;
    // The result is an index into kStartChoices, which has three entries, so a stray stored number
    // must not get through.
    v.whatOpenOnStart = std::clamp(controller_.whatOpenOnStart(), 0, 2);
    if (manualTiles_) {
        v.bestCandidatesNumber = manualTiles_->bestCandidatesNumber();
        v.bestCellCandidatesNumber = manualTiles_->bestCellCandidatesNumber();
    } else {
        // Without a panel the stored number goes through the same helper as the cell number below,
        // with its own fallback.
        v.bestCandidatesNumber = manualtiles::candidatesNumber(defaults_.integerForKey(manualtiles::kBestCandidatesKey),
                                                               manualtiles::kFallbackCandidates);
        v.bestCellCandidatesNumber = manualtiles::candidatesNumber(
            defaults_.integerForKey(manualtiles::kBestCellCandidatesKey), manualtiles::kFallbackCellCandidates);
    }
    v.iPhotoAlbumDataFile = defaults_.stringForKey(kIPhotoAlbumDataFileKey);
    v.apertureAlbumDataFile = defaults_.stringForKey(kApertureAlbumDataFileKey);
    return v;
}

void TLPreferences::apply(TLPreferenceValues v) {
    v.whatOpenOnStart = std::clamp(v.whatOpenOnStart, 0, 2);
    // Below 1 means the fallback, not 1, and the top is cut at kMaxCandidates: 0 gives
    // kFallbackCandidates, 1500 gives 999.
    v.bestCandidatesNumber = std::min(v.bestCandidatesNumber < 1 ? manualtiles::kFallbackCandidates
                                                                  : v.bestCandidatesNumber, kMaxCandidates);
    v.bestCellCandidatesNumber = std::min(v.bestCellCandidatesNumber < 1 ? manualtiles::kFallbackCellCandidates
                                                                          : v.bestCellCandidatesNumber, kMaxCandidates);
    controller_.setWhatOpenOnStart(v.whatOpenOnStart);
    // Without a panel the numbers go to the settings below, where current() finds them again.
    if (manualTiles_) {
        manualTiles_->setBestCandidatesNumber(v.bestCandidatesNumber);
        manualTiles_->setBestCellCandidatesNumber(v.bestCellCandidatesNumber);
    }
    // Stored at once as well, so a program that does not quit normally keeps them too.
    defaults_.setInteger(v.whatOpenOnStart, keys::kWhatOpenOnStart);
    defaults_.setInteger(v.bestCandidatesNumber, manualtiles::kBestCandidatesKey);
    defaults_.setInteger(v.bestCellCandidatesNumber, manualtiles::kBestCellCandidatesKey);
    // An emptied field removes the setting: no photo library is offered then.
    auto store = [&](const std::string& value, const char* key) {
        if (value.empty()) defaults_.removeObjectForKey(key);
        else defaults_.setString(value, key);
    };
    store(v.iPhotoAlbumDataFile, kIPhotoAlbumDataFileKey);
    store(v.apertureAlbumDataFile, kApertureAlbumDataFileKey);
}

} // namespace tl
