/*
 * Fills the album outline from two worker jobs, one for each kind of library, and answers
 * questions about what is shown and checked. Each job reads its albums without the lock, stores
 * them in the shared state under the mutex, and then queues the outline's update for the main
 * thread. A group counts as on display only once its kind is in the root list, so the queries walk
 * that list instead of the two groups. Anything that waits for the jobs must do so without holding
 * the mutex, since a job needs it to finish.
 */
#include "library/TLAlbumListLoader.h"

#include <algorithm>

#include "library/TLAlbumReader.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/UserDefaults.h"

namespace tl {

// Shared with the queued main-thread calls, so a call that runs after the loader is gone finds its
// data still there.
struct TLAlbumListLoader::Shared {
    mutable std::mutex mutex;
    TLAlbumGroup iPhotoLibrary{TLAlbumGroup::kIPhoto, {}, false};
    TLAlbumGroup apertureLibrary{TLAlbumGroup::kAperture, {}, false};
    std::vector<TLAlbumGroup::Kind> namedLibraries;  // the root: groups in publishing order
    std::shared_ptr<TLAlbumOutlineListener> listener;

    TLAlbumGroup& group(TLAlbumGroup::Kind k) { return k == TLAlbumGroup::kIPhoto ? iPhotoLibrary : apertureLibrary; }
    // Hands out a counted copy so that the listener is called with the mutex free: a reload that
    // asks for namedLibraries takes the same mutex and would deadlock otherwise. The copy also
    // keeps the listener alive during the call.
    std::shared_ptr<TLAlbumOutlineListener> currentListener() const {
        std::lock_guard<std::mutex> lock(mutex);
        return listener;
    }
};

namespace {

void onMain(const std::shared_ptr<TLAlbumListLoader::Shared>& shared,
            std::function<void(TLAlbumOutlineListener&)> fn) {
    // The listener is looked up when the call runs, not when it is queued, so a listener replaced
    // or cleared in between is respected.
    NotificationCenter::defaultCenter().performOnMainThread([shared, fn = std::move(fn)]() {
        if (auto l = shared->currentListener()) fn(*l);
    });
}

} // namespace

TLAlbumListLoader::TLAlbumListLoader(const UserDefaults& defaults)
    : defaults_(defaults), shared_(std::make_shared<Shared>()) {}

// The jobs use this object and its settings reference, so they must end before the members go.
TLAlbumListLoader::~TLAlbumListLoader() { join(); }

void TLAlbumListLoader::setListener(std::shared_ptr<TLAlbumOutlineListener> listener) {
    std::lock_guard<std::mutex> lock(shared_->mutex);
    shared_->listener = std::move(listener);
}

void TLAlbumListLoader::loadIPhotoAlbumsList() {
    // A reopened sheet waits for the loaders of the last opening (they are short).
    join();
    {
        std::lock_guard<std::mutex> lock(shared_->mutex);
        // Only the root list is emptied. The groups keep their old records, out of sight, until
        // their job replaces them.
        shared_->namedLibraries.clear();
    }
    if (auto l = shared_->currentListener()) l->reloadOutline();
    iPhotoJob_.start([this] { loadIPhotoAlbumsListProcedure(); });
    apertureJob_.start([this] { loadApertureAlbumsListProcedure(); });
}

void TLAlbumListLoader::loadIPhotoAlbumsListProcedure() { runLoader(TLAlbumGroup::kIPhoto); }
void TLAlbumListLoader::loadApertureAlbumsListProcedure() { runLoader(TLAlbumGroup::kAperture); }

void TLAlbumListLoader::runLoader(TLAlbumGroup::Kind kind) {
    onMain(shared_, [kind](TLAlbumOutlineListener& l) { l.startAnimation(kind); });
    // The files are read before the mutex is taken, so the outline can go on asking while a slow
    // read runs. A nullopt answer ends up as an empty group.
    auto records = kind == TLAlbumGroup::kIPhoto ? parserInstancesForMediaType(defaults_)
                                                 : parserInstancesForAperture(defaults_);
    std::vector<TLLibSourceRecPtr> kept;
    if (records)
        for (auto& r : *records)
            if (r->itemsCount() > 0) kept.push_back(r);
    const bool nonEmpty = !kept.empty();
    {
        std::lock_guard<std::mutex> lock(shared_->mutex);
        TLAlbumGroup& g = shared_->group(kind);
        g.records = std::move(kept);
        g.expanded = nonEmpty;
        auto& root = shared_->namedLibraries;
        // The kind is added by whichever job finishes first, which sets the display order. The
        // search keeps a second run without a cleared root from listing the group twice.
        if (nonEmpty && std::find(root.begin(), root.end(), kind) == root.end()) root.push_back(kind);
    }
    // Queued only after the records are stored, so the reload finds the new group before it is
    // asked to expand it. The animation is stopped for an empty result too.
    onMain(shared_, [kind, nonEmpty](TLAlbumOutlineListener& l) {
        l.reloadOutline();
        if (nonEmpty) l.expandGroup(kind);
        l.stopAnimation(kind);
    });
}

void TLAlbumListLoader::join() {
    iPhotoJob_.join();
    apertureJob_.join();
}

// The groups are copied but their record pointers are not deep copies, so a later change of a
// check box shows in an earlier snapshot.
std::vector<TLAlbumGroup> TLAlbumListLoader::namedLibraries() const {
    std::lock_guard<std::mutex> lock(shared_->mutex);
    std::vector<TLAlbumGroup> out;
    for (auto k : shared_->namedLibraries) out.push_back(shared_->group(k));
    return out;
}

std::vector<TLLibSourceRecPtr> TLAlbumListLoader::checkedAlbumsOnDisplay() const {
    std::lock_guard<std::mutex> lock(shared_->mutex);
    std::vector<TLLibSourceRecPtr> out;
    for (auto k : shared_->namedLibraries) {
        const TLAlbumGroup& g = shared_->group(k);
        // A collapsed group adds nothing, even when boxes inside it are checked.
        if (!g.expanded) continue;
        for (const auto& r : g.records)
            if (r->selected()) out.push_back(r);
    }
    return out;
}

void TLAlbumListLoader::setGroupExpanded(TLAlbumGroup::Kind kind, bool expanded) {
    std::lock_guard<std::mutex> lock(shared_->mutex);
    shared_->group(kind).expanded = expanded;
}

void TLAlbumListLoader::setAlbumSelected(TLAlbumGroup::Kind kind, size_t row, bool selected) {
    std::lock_guard<std::mutex> lock(shared_->mutex);
    auto& records = shared_->group(kind).records;
    // A row past the end is ignored, as can happen when the records were replaced by a shorter
    // list.
    if (row < records.size()) records[row]->setSelected(selected);
}

void TLAlbumListLoader::emptyGroups() {
    // Waits before locking: a running job needs the mutex to store its records, and one that
    // finished after the clearing would fill the groups again.
    join();
    std::lock_guard<std::mutex> lock(shared_->mutex);
    shared_->iPhotoLibrary.records.clear();
    shared_->apertureLibrary.records.clear();
    shared_->namedLibraries.clear();
}

} // namespace tl
