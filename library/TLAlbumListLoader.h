#pragma once
// The album outline's data: the iPhoto and Aperture groups of album records, filled by two loader
// threads each time the New Library sheet opens. The loaders only read the album data files and
// hand their arrays to the main thread, which publishes them under one lock when they belong to
// the latest start; the outline's reload, expansion and busy indicators run there too, through
// the listener.
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "library/TLLibSourceRec.h"
#include "platform/foundation/WorkerJob.h"

namespace tl {

class UserDefaults;

struct TLAlbumGroup {
    enum Kind { kIPhoto, kAperture };
    Kind kind = kIPhoto;
    std::vector<TLLibSourceRecPtr> records;  // albums holding at least one picture, in file order
    bool expanded = false;                   // the outline shows its rows

    const char* title() const { return kind == kIPhoto ? "iPhoto" : "Aperture"; }
};

// What the loaders ask of the outline; every call arrives on the main thread.
class TLAlbumOutlineListener {
public:
    virtual ~TLAlbumOutlineListener() = default;
    virtual void reloadOutline() {}
    virtual void expandGroup(TLAlbumGroup::Kind kind) {}
    virtual void startAnimation(TLAlbumGroup::Kind kind) {}
    virtual void stopAnimation(TLAlbumGroup::Kind kind) {}
};

class TLAlbumListLoader {
public:
    // The settings that name the album data files; they must outlive the loader.
    explicit TLAlbumListLoader(const UserDefaults& defaults);
    ~TLAlbumListLoader();
    TLAlbumListLoader(const TLAlbumListLoader&) = delete;
    TLAlbumListLoader& operator=(const TLAlbumListLoader&) = delete;

    void setListener(std::shared_ptr<TLAlbumOutlineListener> listener);

    // Main thread: empties the outline's root, reloads it and starts both loaders.
    void loadIPhotoAlbumsList();
    // The loader bodies (each runs on its own worker; callable directly in tests).
    void loadIPhotoAlbumsListProcedure();
    void loadApertureAlbumsListProcedure();
    // Waits for both loaders (they end by themselves).
    void join();
    // Whether a loader's thread still runs.
    bool isRunning() const { return iPhotoJob_.isRunning() || apertureJob_.isRunning(); }

    // Snapshots under the lock: the non-empty groups in the order the loaders finished.
    std::vector<TLAlbumGroup> namedLibraries() const;
    // Every album record on display (its group is expanded) with its box checked.
    std::vector<TLLibSourceRecPtr> checkedAlbumsOnDisplay() const;
    // How many records on display are checked.
    int countCheckedAlbums() const { return int(checkedAlbumsOnDisplay().size()); }

    // Main thread, from the outline.
    void setGroupExpanded(TLAlbumGroup::Kind kind, bool expanded);
    void setAlbumSelected(TLAlbumGroup::Kind kind, size_t row, bool selected);
    // Opening the sheet empties both groups.
    void emptyGroups();

    struct Shared;

private:
    void runLoader(TLAlbumGroup::Kind kind, uint64_t generation);
    std::vector<TLLibSourceRecPtr> readAlbums(TLAlbumGroup::Kind kind) const;
    uint64_t currentGeneration() const;
    static bool publish(Shared& shared, TLAlbumGroup::Kind kind, uint64_t generation,
                        std::vector<TLLibSourceRecPtr> records);

    const UserDefaults& defaults_;
    std::shared_ptr<Shared> shared_;
    WorkerJob iPhotoJob_;
    WorkerJob apertureJob_;
};

} // namespace tl
