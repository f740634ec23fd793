/*
 * Turns the sheet's raw input into clamped tile settings, a list of source folders, album rows and
 * previews. Settings and folders are kept in the shared TLNewLibrary and albums in the loader, so
 * what is held here is little more than the menu index, the selected row, the outline flag and the
 * preview maker. Setters pass through changeSettings, which edits a copy and stores it whole, or
 * drops the edit while a job runs. User edits of the folder list test foldersLocked first, clear
 * the row selection when rows move, and finish with validateStatusText. awakeFromNib and
 * writeDefaults carry the settings from and to the defaults under the same keys.
 */
#include "library/TLNewLibrarySheetModel.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <system_error>
#include <utility>

#include "engine/TLPicLibRec.h"
#include "engine/clips/TLTilePictures.h"
#include "library/TLAlbumReader.h"
#include "library/TLClipFrameSchedule.h"
#include "library/TLLibraryFiles.h"
#include "library/TLNewLibrary.h"
#include "platform/foundation/StringFormat.h"
#include "platform/foundation/UserDefaults.h"

namespace tl {
namespace {

namespace fs = std::filesystem;

// These strings are the stored names, uneven letter case included; changing one makes the value
// saved under it unreachable.
constexpr const char* kThumbLayoutKey = "TLLastUsedLibraryThumbLayout";
constexpr const char* kAspectRatioKey = "TLLastUsedLibraryAspectRatio";
constexpr const char* kRatioXKey = "TLLastUsedLibraryRatioX";
constexpr const char* kRatioYKey = "TLLastUsedLibraryRatioY";
constexpr const char* kSamplingXKey = "TLLastUsedLibrarySamplingX";
constexpr const char* kSamplingYKey = "TLLastUsedLibrarySamplingY";
constexpr const char* kThumbSizeKey = "TLLastUsedLibraryThumbSize";
constexpr const char* kMarginKey = "TLLastUsedLibraryMarginPcnt";
constexpr const char* kOffsetKey = "TLLastUsedvideoOffsetToFirstFrame";
constexpr const char* kIntervalKey = "TLLastUsedvideoIntervalBetweenFrames";
constexpr const char* kTailKey = "TLLastUsedvideoLeftAfterLastFrame";

constexpr int kLargePreviewWidth = 200;

// Folders are told apart by their canonical path, letter case included: two Linux folders may
// differ only in case.
std::string folderIdentity(const std::string& path) {
    // weakly_canonical also accepts paths that do not exist, and resolves links in the part that
    // does. "/pics/../pics/cats" and "/pics/cats" get one identity when /pics is an ordinary
    // folder. On an error the path is only made absolute and tidied as text.
    std::error_code ec;
    fs::path p = fs::weakly_canonical(path, ec);
    if (ec) p = fs::absolute(path, ec).lexically_normal();
    return p.string();
}

int clampInt(int v, int lo, int hi) { return std::clamp(v, lo, hi); }

// NaN and infinity become lo, as do values below it: with lo 0, -3 gives 0 and 2.5 stays 2.5.
double clampTime(double v, double lo) { return std::isfinite(v) ? std::max(v, lo) : lo; }

// Asks whether the key exists first, so a stored 0 is kept as 0 and just a missing key takes the
// fallback.
int64_t storedInt(const UserDefaults& d, const char* key, int64_t fallback) {
    return d.objectForKey(key).isNone() ? fallback : d.integerForKey(key);
}
double storedDouble(const UserDefaults& d, const char* key, double fallback) {
    return d.objectForKey(key).isNone() ? fallback : double(d.floatForKey(key));
}

} // namespace

// The library, the loader and the defaults are held by reference and must outlive the model. The
// default preview maker calls the engine; setHiresMaker can replace it.
TLNewLibrarySheetModel::TLNewLibrarySheetModel(TLNewLibrary& library, TLAlbumListLoader& albums,
                                               const UserDefaults& defaults)
    : lib_(library), albums_(albums), defaults_(defaults) {
    albumOutlineShown_ = albumDataFileIsSet();
    hires_ = [](const TLPicLibRec& rec, int w, int h) { return makeHiresTLClipPict(rec, w, h, false, 0); };
}

bool TLNewLibrarySheetModel::albumDataFileIsSet() const {
    return !defaults_.stringForKey(kIPhotoAlbumDataFileKey).empty() ||
           !defaults_.stringForKey(kApertureAlbumDataFileKey).empty();
}

// Defaults -----------------------------------------------------------------------------------------

void TLNewLibrarySheetModel::awakeFromNib(const UserDefaults& d) {
    // A fresh set of defaults: it supplies the fallbacks, and assigning it first resets the fields
    // that have no stored key.
    const TLLibraryTileSettings base;
    changeSettings([&](TLLibraryTileSettings& s) {
        s = base;
        s.newRatioX = clampInt(int(storedInt(d, kRatioXKey, 1)), 1, kMaxRatio);
        s.newRatioY = clampInt(int(storedInt(d, kRatioYKey, 1)), 1, kMaxRatio);
        s.newSamplingX = clampInt(int(storedInt(d, kSamplingXKey, base.newSamplingX)), 1, kMaxSampling);
        s.newSamplingY = clampInt(int(storedInt(d, kSamplingYKey, base.newSamplingY)), 1, kMaxSampling);
        s.newThumbSize = clampInt(int(storedInt(d, kThumbSizeKey, base.newThumbSize)), kMinThumbVal, kMaxThumbVal);
        s.newThumbLayout = clampInt(int(storedInt(d, kThumbLayoutKey, base.newThumbLayout)), 0, kMaxLayout);
        s.marginPcnt = float(std::clamp(storedDouble(d, kMarginKey, 0), 0.0, 50.0));
        // std::clamp lets NaN through because both of its comparisons are false, so it is caught
        // here. An infinite value has already been clamped to 0 or 50.
        if (!std::isfinite(s.marginPcnt)) s.marginPcnt = 0;
        auto& c = s.clipSampling;
        c.videoOffsetToFirstFrame = clampTime(storedDouble(d, kOffsetKey, c.videoOffsetToFirstFrame), 0);
        c.videoIntervalBetweenFrames = storedDouble(d, kIntervalKey, c.videoIntervalBetweenFrames);
        // Written as !(x > 0) so that NaN fails as well; infinity passes that test and needs the
        // second one. A stored 0.05 is kept, since the 0.1 minimum belongs to the setter.
        if (!(c.videoIntervalBetweenFrames > 0) || !std::isfinite(c.videoIntervalBetweenFrames))
            c.videoIntervalBetweenFrames = base.clipSampling.videoIntervalBetweenFrames;
        c.videoLeftAfterLastFrame = clampTime(storedDouble(d, kTailKey, c.videoLeftAfterLastFrame), 0);
    });
    // The menu's own ratios win over the stored custom ones.
    setAspectMenuIndex(int(storedInt(d, kAspectRatioKey, 0)));
}

// The menu index is stored beside the ratio because the ratio alone cannot tell custom 4:3 from
// the menu's 4:3. Clip times are narrowed to float, so 0.1 is stored as about 0.1000000015.
void TLNewLibrarySheetModel::writeDefaults(UserDefaults& d) const {
    const TLLibraryTileSettings& s = settings();
    d.setInteger(s.newThumbLayout, kThumbLayoutKey);
    d.setInteger(aspectMenuIndex_, kAspectRatioKey);
    d.setInteger(s.newRatioX, kRatioXKey);
    d.setInteger(s.newRatioY, kRatioYKey);
    d.setInteger(s.newSamplingX, kSamplingXKey);
    d.setInteger(s.newSamplingY, kSamplingYKey);
    d.setInteger(s.newThumbSize, kThumbSizeKey);
    d.setFloat(s.marginPcnt, kMarginKey);
    d.setFloat(float(s.clipSampling.videoOffsetToFirstFrame), kOffsetKey);
    d.setFloat(float(s.clipSampling.videoIntervalBetweenFrames), kIntervalKey);
    d.setFloat(float(s.clipSampling.videoLeftAfterLastFrame), kTailKey);
}

// The order matters: old album groups go first, the status is validated after the folders are
// unchecked, and loading starts last, into groups already emptied.
void TLNewLibrarySheetModel::prepareForShowing(const std::vector<std::string>& recentLibraries) {
    albums_.emptyGroups();
    albumOutlineShown_ = albumDataFileIsSet();
    for (auto& f : lib_.imageFoldersArray()) f->setSelected(false);
    // The saving folder is the one that holds the first library in the list: "/a/b/x" gives
    // "/a/b". An empty list leaves the current folder alone.
    if (!recentLibraries.empty()) lib_.setLastFolderForSaving(fs::path(recentLibraries.front()).parent_path().string());
    selectedFolderRow_ = -1;
    validateStatusText();
    if (albumOutlineShown_) albums_.loadIPhotoAlbumsList();
}

// Folder list --------------------------------------------------------------------------------------

bool TLNewLibrarySheetModel::foldersLocked() const { return lib_.disableFolderTable() || lib_.isMaking(); }

size_t TLNewLibrarySheetModel::folderCount() const { return lib_.imageFoldersArray().size(); }

// at() throws std::out_of_range for a bad row. The reference is good only while that record stays
// in the list.
const TLLibSourceRec& TLNewLibrarySheetModel::folderAt(size_t row) const {
    return *lib_.imageFoldersArray().at(row);
}

// An older entry for the same folder is removed, not moved, so the new record starts checked
// whatever the old one's state was.
bool TLNewLibrarySheetModel::addImageFolder(const std::string& path) {
    if (foldersLocked() || path.empty()) return false;
    auto& folders = lib_.imageFoldersArray();
    const std::string id = folderIdentity(path);
    // Runs backwards so that an erase does not shift entries still to be visited, and i-- > 0 ends
    // cleanly at 0 with an unsigned index. There is no break, so several duplicates all go.
    for (size_t i = folders.size(); i-- > 0;)
        if (folders[i]->albumName() && folderIdentity(*folders[i]->albumName()) == id) folders.erase(folders.begin() + i);
    auto rec = TLLibSourceRec::make();
    std::error_code ec;
    fs::path normal = fs::absolute(path, ec).lexically_normal();
    // A trailing slash leaves an empty file name: "/pics/cats/" becomes "/pics/cats". The root is
    // its own parent and stays "/".
    if (!normal.has_filename() && normal.has_parent_path()) normal = normal.parent_path();
    const std::string shown = normal.string();
    // If the path could not be made absolute, it is shown and stored exactly as given.
    rec->setAlbumName(ec ? path : shown);
    rec->setLibraryPath(ec ? path : shown);
    rec->setSourceType(TLLibSourceRec::kFolderSource);
    rec->setSelected(true);
    folders.insert(folders.begin(), std::move(rec));
    // The insert at the top shifts the rows down, so the remembered index would now point at
    // another folder.
    selectedFolderRow_ = -1;
    validateStatusText();
    return true;
}

// Unlike addImageFolder, this keeps an entry already in the list and drops the newcomer. It
// neither tests the lock nor refreshes the status line.
void TLNewLibrarySheetModel::addStoredImageFolders(const std::vector<std::string>& paths) {
    auto& folders = lib_.imageFoldersArray();
    for (const auto& p : paths) {
        if (p.empty()) continue;
        const std::string id = folderIdentity(p);
        // Looks through the live list, which includes folders added earlier in this loop, so a
        // path repeated within paths is added once.
        const bool known = std::any_of(folders.begin(), folders.end(), [&](const TLLibSourceRecPtr& f) {
            return f->albumName() && folderIdentity(*f->albumName()) == id;
        });
        if (known) continue;
        auto rec = TLLibSourceRec::make();
        rec->setAlbumName(p);
        rec->setLibraryPath(p);
        folders.push_back(std::move(rec));
    }
}

std::vector<std::string> TLNewLibrarySheetModel::imageFolderPaths() const {
    std::vector<std::string> out;
    // Records without a library path are left out, so the result can be shorter than folderCount.
    for (const auto& f : std::as_const(lib_).imageFoldersArray())
        if (f->libraryPath()) out.push_back(*f->libraryPath());
    return out;
}

bool TLNewLibrarySheetModel::setFolderChecked(size_t row, bool checked) {
    auto& folders = lib_.imageFoldersArray();
    if (foldersLocked() || row >= folders.size()) return false;
    folders[row]->setSelected(checked);
    validateStatusText();
    return true;
}

void TLNewLibrarySheetModel::checkOnAllFolders() {
    if (foldersLocked()) return;
    for (auto& f : lib_.imageFoldersArray()) f->setSelected(true);
    validateStatusText();
}

void TLNewLibrarySheetModel::checkOffAllFolders() {
    if (foldersLocked()) return;
    for (auto& f : lib_.imageFoldersArray()) f->setSelected(false);
    validateStatusText();
}

void TLNewLibrarySheetModel::checkInvertFolders() {
    if (foldersLocked()) return;
    for (auto& f : lib_.imageFoldersArray()) f->setSelected(!f->selected());
    validateStatusText();
}

// The folders that remain keep their order. The selection is cleared even if its row survives,
// because its index may have changed.
void TLNewLibrarySheetModel::removeChekedFolders() {
    if (foldersLocked()) return;
    auto& folders = lib_.imageFoldersArray();
    folders.erase(std::remove_if(folders.begin(), folders.end(), [](const TLLibSourceRecPtr& f) { return f->selected(); }),
                  folders.end());
    selectedFolderRow_ = -1;
    validateStatusText();
}

void TLNewLibrarySheetModel::removeAllFolders() {
    if (foldersLocked()) return;
    lib_.imageFoldersArray().clear();
    selectedFolderRow_ = -1;
    validateStatusText();
}

// Removes the highlighted row, whatever its check box says. The upper bound is tested again
// because the list belongs to the library and may have shrunk since the row was selected.
void TLNewLibrarySheetModel::removeImageFolder() {
    auto& folders = lib_.imageFoldersArray();
    if (foldersLocked() || selectedFolderRow_ < 0 || size_t(selectedFolderRow_) >= folders.size()) return;
    folders.erase(folders.begin() + selectedFolderRow_);
    selectedFolderRow_ = -1;
    validateStatusText();
}

// A row outside the list becomes -1, no selection, rather than being clamped to the nearest row.
void TLNewLibrarySheetModel::setSelectedFolderRow(int row) {
    selectedFolderRow_ = row >= 0 && size_t(row) < folderCount() ? row : -1;
}

bool TLNewLibrarySheetModel::enableDeleteButton() const { return selectedFolderRow_ >= 0 && !foldersLocked(); }

bool TLNewLibrarySheetModel::validateDrop(const std::vector<std::string>& paths) {
    std::error_code ec;
    return std::any_of(paths.begin(), paths.end(), [&](const std::string& p) { return fs::is_directory(p, ec); });
}

// Each folder is inserted at the top, so dropping A then B lists B above A. Plain files among the
// paths are passed over without failing the drop.
bool TLNewLibrarySheetModel::acceptDrop(const std::vector<std::string>& paths) {
    bool added = false;
    for (const auto& p : paths) {
        std::error_code ec;
        if (fs::is_directory(p, ec) && addImageFolder(p)) added = true;
    }
    return added;
}

// Album outline ------------------------------------------------------------------------------------

std::vector<TLAlbumOutlineRow> TLNewLibrarySheetModel::outlineRows() const {
    std::vector<TLAlbumOutlineRow> rows;
    const auto groups = albums_.namedLibraries();
    // With no groups, the outline is a single placeholder row, so the list is not blank.
    if (groups.empty()) {
        TLAlbumOutlineRow r;
        r.kind = TLAlbumOutlineRow::kPlaceholder;
        r.fullWidth = true;
        r.column1 = kNotFoundText;
        rows.push_back(r);
        return rows;
    }
    for (const auto& g : groups) {
        TLAlbumOutlineRow head;
        head.kind = TLAlbumOutlineRow::kGroup;
        head.group = g.kind;
        head.fullWidth = true;
        head.expanded = g.expanded;
        head.column1 = g.records.empty() ? std::string(g.title()) + " (n/a)" : g.title();
        rows.push_back(head);
        // A collapsed group yields only its title row. The check marks live in the album records,
        // so collapsing does not lose them here.
        if (!g.expanded) continue;
        for (size_t i = 0; i < g.records.size(); ++i) {
            const auto& rec = *g.records[i];
            TLAlbumOutlineRow r;
            r.kind = TLAlbumOutlineRow::kAlbum;
            r.group = g.kind;
            // Counts within the group, not within the outline, because setAlbumChecked takes a
            // group and a row inside it.
            r.albumIndex = i;
            r.checked = rec.selected();
            // An album "Cats" with 12 items reads "Cats (12)"; one without a name reads " (12)".
            r.column2 = stringWithFormat("%s (%d)", rec.albumName().value_or("").c_str(), int(rec.itemsCount()));
            rows.push_back(r);
        }
    }
    return rows;
}

// Allowed while a job runs, unlike checking an album, which is refused then.
void TLNewLibrarySheetModel::setGroupExpanded(TLAlbumGroup::Kind group, bool expanded) {
    albums_.setGroupExpanded(group, expanded);
    validateStatusText();
}

// False means locked. The row is passed on unchecked, so true does not prove that it existed.
bool TLNewLibrarySheetModel::setAlbumChecked(TLAlbumGroup::Kind group, size_t row, bool checked) {
    if (lib_.disableIPhotoTable() || lib_.isMaking()) return false;
    albums_.setAlbumSelected(group, row, checked);
    validateStatusText();
    return true;
}

// Tile settings ------------------------------------------------------------------------------------

const TLLibraryTileSettings& TLNewLibrarySheetModel::settings() const { return lib_.tileSettings(); }

// The edit works on a copy of the current settings, so a setter that changes one field keeps the
// others, and the library receives the finished set in one call.
void TLNewLibrarySheetModel::changeSettings(const std::function<void(TLLibraryTileSettings&)>& edit) {
    if (lib_.isMaking()) return;  // the running job has its copy; the sheet's controls are off anyway
    TLLibraryTileSettings s = lib_.tileSettings();
    edit(s);
    lib_.setTileSettings(s);
}

// Indexes 0 to 2 overwrite the ratio, and 3 leaves it as it is: with a ratio of 7:5, index 1 gives
// 4:3 while 3 keeps 7:5. Out-of-range input is clamped, so -1 acts as 0 and 7 as 3.
void TLNewLibrarySheetModel::setAspectMenuIndex(int index) {
    static constexpr int kRatios[3][2] = {{1, 1}, {4, 3}, {16, 9}};
    index = clampInt(index, 0, 3);
    aspectMenuIndex_ = index;
    if (index < 3) changeSettings([&](TLLibraryTileSettings& s) {
        s.newRatioX = kRatios[index][0];
        s.newRatioY = kRatios[index][1];
    });
}

void TLNewLibrarySheetModel::setNewRatioX(int v) {
    changeSettings([&](TLLibraryTileSettings& s) { s.newRatioX = clampInt(v, 1, kMaxRatio); });
}
void TLNewLibrarySheetModel::setNewRatioY(int v) {
    changeSettings([&](TLLibraryTileSettings& s) { s.newRatioY = clampInt(v, 1, kMaxRatio); });
}
void TLNewLibrarySheetModel::setNewSamplingX(int v) {
    changeSettings([&](TLLibraryTileSettings& s) { s.newSamplingX = clampInt(v, 1, kMaxSampling); });
}
void TLNewLibrarySheetModel::setNewSamplingY(int v) {
    changeSettings([&](TLLibraryTileSettings& s) { s.newSamplingY = clampInt(v, 1, kMaxSampling); });
}
void TLNewLibrarySheetModel::setNewThumbSize(int v) {
    changeSettings([&](TLLibraryTileSettings& s) { s.newThumbSize = clampInt(v, kMinThumbVal, kMaxThumbVal); });
}
void TLNewLibrarySheetModel::setNewThumbLayout(int v) {
    changeSettings([&](TLLibraryTileSettings& s) { s.newThumbLayout = clampInt(v, 0, kMaxLayout); });
}
void TLNewLibrarySheetModel::setMarginPcnt(float v) {
    // The finite test comes first because std::clamp would return NaN unchanged; infinity also
    // gives 0 here.
    changeSettings([&](TLLibraryTileSettings& s) { s.marginPcnt = std::isfinite(v) ? std::clamp(v, 0.0f, 50.0f) : 0; });
}
void TLNewLibrarySheetModel::setVideoOffsetToFirstFrame(double v) {
    changeSettings([&](TLLibraryTileSettings& s) { s.clipSampling.videoOffsetToFirstFrame = clampTime(v, 0); });
}
void TLNewLibrarySheetModel::setVideoIntervalBetweenFrames(double v) {
    // An interval of 0 would give no frame from any clip; a tenth of a second is the least offered.
    changeSettings([&](TLLibraryTileSettings& s) { s.clipSampling.videoIntervalBetweenFrames = clampTime(v, 0.1); });
}
void TLNewLibrarySheetModel::setVideoLeftAfterLastFrame(double v) {
    changeSettings([&](TLLibraryTileSettings& s) { s.clipSampling.videoLeftAfterLastFrame = clampTime(v, 0); });
}

// The smaller of the two scales makes both sides fit. A 200 x 100 box at 4:3 has scales 50 and
// 33.3, so the frame is about 133.3 x 100, placed at x 33.3 and y 0.
Rect TLNewLibrarySheetModel::fitThumbFrame(Size box) const {
    const int X = settings().newRatioX, Y = settings().newRatioY;
    // A zero ratio would divide by zero below, so the box itself is returned; an empty box comes
    // back the same way.
    if (int64_t(X) * Y == 0 || box.width <= 0 || box.height <= 0) return makeRect(0, 0, box.width, box.height);
    const float s = std::min(float(box.width) / float(X), float(box.height) / float(Y));
    // The scale is rounded to float, so a side can come out a hair larger than the box; the max
    // with 0 below keeps the origin from going negative.
    const double w = double(s) * X, h = double(s) * Y;
    return makeRect(std::max(0.0, (box.width - w) / 2), std::max(0.0, (box.height - h) / 2), w, h);
}

// Status and files ---------------------------------------------------------------------------------

void TLNewLibrarySheetModel::validateStatusText() { lib_.validateStatusText(); }

void TLNewLibrarySheetModel::refreshImageCounter() {
    if (lib_.isMaking()) return;
    lib_.refreshImageCounter();
}

// A row past the end gives an empty string, so a table that asks for a stale row draws nothing.
std::string TLNewLibrarySheetModel::fileRowText(size_t row) const {
    const auto& files = lib_.neededFilesArray();
    if (row >= files.size()) return {};
    // The path alone when there is no larger picture: never a "(null)".
    const std::string path = files[row]->imagePath().value_or("");
    const std::string larger = files[row]->largerImagePath().value_or("");
    if (larger.empty()) return path;
    return stringWithFormat("%s - %s", path.c_str(), larger.c_str());
}

// Builds one tile with the library's own makers and current settings, wraps it in a temporary
// record, and has the large picture made from that record. Each early return hands back what
// exists so far, down to an empty preview.
TLLibraryPreview TLNewLibrarySheetModel::testDisplayImg(size_t row) const {
    TLLibraryPreview out;
    const auto& files = lib_.neededFilesArray();
    const TLLibraryTileMakers& makers = lib_.tileMakers();
    if (row >= files.size() || !makers.complete()) return out;
    const TLIPhotoFileRec& f = *files[row];
    const TLLibraryTileSettings& s = settings();
    // Stay at -1 unless a maker fills them in, so the size test after the branches also catches a
    // file for which no maker ran.
    int rw = -1, rh = -1;
    PicturePtr tile;
    TimePair time, duration;
    std::string name;
    if (libraryFileKind(f) == TLLibraryFileKind::kClip) {
        // A clip shows its first sampled frame (frame 1 when the schedule gives none).
        name = *f.imagePath();
        const TLClipProperties p = makers.videoProperties(name);
        const auto schedule = TLClipFrameSchedule::forClip(p.timeValue, p.timeScale, s.clipSampling);
        // The fallback time has value 1 on the clip's own time scale, or on scale 1 when the clip
        // reports none, so the scale is never 0.
        time = schedule.empty() ? makeTime(1, p.timeScale > 0 ? p.timeScale : 1) : schedule.frameTime(0);
        duration = makeTime(p.timeValue, p.timeScale);
        // A clip without a positive length is not asked for a frame and ends as an empty preview.
        if (p.timeValue > 0) tile = makers.clipFrame(name, s, time, rw, rh);
    } else if (libraryFileKind(f) == TLLibraryFileKind::kPicture) {
        // The record is named after the larger picture if there is one, though the tile is tried
        // from the ordinary image first and from the larger one only if that gives nothing.
        name = f.largerImagePath().value_or(f.imagePath().value_or(""));
        if (f.imagePath()) tile = makers.picture(*f.imagePath(), s, rw, rh);
        if (!tile && f.largerImagePath()) tile = makers.picture(*f.largerImagePath(), s, rw, rh);
    }
    // A file that gives no tile has no second preview (its size would divide by a width of 0).
    if (!tile || tile->isEmpty() || rw <= 0 || rh <= 0) return out;
    out.tile = tile;
    TLPicLibRec rec;
    rec.setAllFieldsPic(*tile, name, time, time, duration, Size{double(rw), double(rh)}, makers.cropRect(s, rw, rh),
                        s.newSamplingX, s.newSamplingY);
    if (f.largerImagePath()) rec.setLargerImagePath(f.largerImagePath());
    const int w = kLargePreviewWidth;
    // Keeps the tile's proportions: a 40 x 30 tile gives 200 x 150. The result is cut to a whole
    // number, so a 201 x 1 tile gives height 0 and returns with the small tile alone.
    const int h = int(double(w) * double(tile->height()) / double(tile->width()));
    if (h <= 0) return out;
    out.largeSize = Size{double(w), double(h)};
    // The maker may be empty; the size is then still reported, without a large picture.
    if (hires_) out.large = hires_(rec, w, h);
    return out;
}

} // namespace tl
