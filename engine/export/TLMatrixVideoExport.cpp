// The video sequence and queue exports: walk the frame plan, skip frames already on disk (so a
// stopped export resumes), hand every other frame to the frame writer, and report progress.
#include <sys/stat.h>

#include <cmath>
#include <deque>

#include "engine/TLMatrix.h"
#include "engine/TLVScenarioRec.h"
#include "engine/clips/TLVideoClipFunctios.h"
#include "engine/export/TLVideoFramePlan.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/StringFormat.h"

namespace tl {
namespace {

bool fileExists(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

// Progress of a frame walk: the "g/N" text for every frame, the percentage when it moved by more
// than one point.
class FrameProgress {
public:
    explicit FrameProgress(int64_t total) : total_(total) {}
    void reached(int64_t g) {
        auto& center = NotificationCenter::defaultCenter();
        center.postNotificationName("ProcedureMovieExportProgressText",
                                    stringWithFormat("%lld/%lld", (long long)g, (long long)total_));
        if (total_ < 1) return;
        const float p = float(g) / float(total_) * 100.0f;
        if (p > last_ + 1) {
            last_ = p;
            center.postNotificationName("ProcedureMovieExportProgressPercent", p);
        }
    }

private:
    int64_t total_;
    float last_ = 0;
};

// A sequence without an output name would number its frames, and put its "Info.plist", in the
// working folder.
bool refuseUnnamed(const TLVideoSequenceAttributes& a, std::string* why) {
    if (!a.fileName.empty() && a.fileName.back() != '/') return false;
    *why = "the output file name is empty";
    return true;
}

// Frames of one queue line as its own accessors count them.
int64_t scenarioFrames(const TLVScenarioRec& rec) {
    const float fps = float(rec.fps());
    return TLVideoFramePlan::phaseFrames(float(rec.beginingDuration()), fps) +
           TLVideoFramePlan::phaseFrames(float(rec.transitionDuration()), fps) +
           TLVideoFramePlan::phaseFrames(float(rec.endingDuration()), fps);
}

std::string stemOf(const std::string& fileName) {
    std::string name = lastPathComponent(fileName);
    const size_t dot = name.find_last_of('.');
    if (dot != std::string::npos && dot > 0) name.resize(dot);
    return name;
}

std::string folderOf(const std::string& fileName) {
    const size_t slash = fileName.find_last_of('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : fileName.substr(0, slash);
}

// Turns a flag on for the life of a scope.
class FlagScope {
public:
    explicit FlagScope(bool& flag) : flag_(flag), was_(flag) { flag_ = true; }
    ~FlagScope() { flag_ = was_; }
    FlagScope(const FlagScope&) = delete;
    FlagScope& operator=(const FlagScope&) = delete;

private:
    bool& flag_;
    bool was_;
};

} // namespace

bool TLMatrix::saveMosaicToMovieSequenceWithAttributes(const PlistDict& attributes) {
    return worker_.start([this, attributes] { saveAllFramesInThreadWithAttributes(attributes); });
}

bool TLMatrix::saveAllFramesInThreadWithAttributes(const PlistDict& attributes) {
    setStopRendering(false);
    setSuccess(true);
    post("ProcedureMovieExportProgressStarted");
    const TLVideoSequenceAttributes a = TLVideoSequenceAttributes::fromDictionary(attributes);
    std::string why;
    auto plan = refuseUnnamed(a, &why) ? std::nullopt : TLVideoFramePlan::make(a, numberOfColumns(), numberOfRows(), &why);
    bool ok = plan.has_value();
    if (!plan) logLine("saveAllFramesInThreadWithAttributes: no frames to write: %s", why.c_str());
    if (plan) {
        FlagScope overlap(overlapFrameWrites_);
        failedFramePath_.clear();
        FrameProgress progress(plan->frameCount());
        for (int64_t g = 0; g < plan->frameCount(); ++g) {
            if (stopRendering()) break;
            progress.reached(g);
            const std::string name = videoFrameFileName(a.fileName, g + 1, 4);
            if (fileExists(name)) continue;
            if (!saveOneFrameWithAttributes(videoFrameAttributes(a, plan->frame(g), name))) {
                if (failedFramePath_.empty()) failedFramePath_ = name;
                ok = false;
                break;
            }
        }
        // The last frame may still be encoding.
        if (!finishFrameWrites()) ok = false;
        // A frame that cannot be written would fail the same way for every later one.
        if (!ok)
            logLine("saveAllFramesInThreadWithAttributes: could not write %s; the export stops",
                    failedFramePath_.c_str());
    }
    if (!ok) setSuccess(false);
    post("ProcedureMovieExportProgressStopped");
    return ok;
}

bool TLMatrix::saveMosaicFromActiveQueueArray(const std::vector<std::shared_ptr<TLVScenarioRec>>& queue) {
    // The worker gets copies: the sheet goes on editing its own records.
    std::vector<std::shared_ptr<TLVScenarioRec>> lines;
    for (const auto& r : queue)
        if (r) lines.push_back(std::make_shared<TLVScenarioRec>(*r));
    return worker_.start([this, lines] { saveAllFramesInThreadWithQueueArray(lines); });
}

bool TLMatrix::saveAllFramesInThreadWithQueueArray(const std::vector<std::shared_ptr<TLVScenarioRec>>& queue) {
    setStopRendering(false);
    setSuccess(true);
    int64_t total = 0;
    for (const auto& rec : queue) total += scenarioFrames(*rec);
    int64_t start = 0;
    bool ok = true;
    for (const auto& rec : queue) {
        if (stopRendering()) break;
        if (rec->reloadProject() && projectName() != std::optional<std::string>(rec->projectInUse())) {
            // The project replaces the arrays the main thread draws: open it there while we wait.
            bool opened = false;
            performOnMainThreadAndWait([&] { opened = openProjFromPath(rec->projectInUse()); });
            if (!opened)
                logLine("saveAllFramesInThreadWithQueueArray: could not open %s; its line uses the open project",
                        rec->projectInUse().c_str());
        }
        if (!saveAllFramesOfSegmentOfQueueWithAttributes(rec->dictionary(), start, total)) {
            ok = false;
            break;
        }
        start += scenarioFrames(*rec);
    }
    if (!ok) setSuccess(false);
    return ok;
}

bool TLMatrix::saveAllFramesOfSegmentOfQueueWithAttributes(const PlistDict& attributes, int64_t startingAtFrame,
                                                           int64_t forTotalFrameCount) {
    post("ProcedureMovieExportProgressStarted");
    const TLVideoSequenceAttributes a = TLVideoSequenceAttributes::fromDictionary(attributes);
    std::string why;
    auto plan = refuseUnnamed(a, &why) ? std::nullopt : TLVideoFramePlan::make(a, numberOfColumns(), numberOfRows(), &why);
    if (!plan) {
        logLine("saveAllFramesOfSegmentOfQueueWithAttributes: no frames to write: %s", why.c_str());
        setSuccess(false);
        post("ProcedureMovieExportProgressStopped");
        return false;
    }
    PlistDict caption;
    if (auto it = attributes.find("addTextCaption"); it != attributes.end()) caption["addTextCaption"] = it->second;
    if (auto it = attributes.find("textCaption"); it != attributes.end()) caption["textCaption"] = it->second;

    FlagScope overlap(overlapFrameWrites_);
    failedFramePath_.clear();
    FrameProgress progress(forTotalFrameCount);
    // The frames on disk: "Info.plist" must not name one that a stop cut short, whenever it came.
    int64_t done = 0;
    bool ok = true;
    // The frames handed to the writer, oldest first, some perhaps still in flight: each is counted
    // once it is no longer in flight and is on disk. A stopped or failed frame leaves no file, and
    // nothing after it is counted.
    std::deque<std::string> handed;
    bool cut = false;
    auto settle = [&] {
        while (!handed.empty() && !frameIsEncoding(handed.front())) {
            if (!cut && fileExists(handed.front())) ++done;
            else cut = true;
            handed.pop_front();
        }
    };
    for (int64_t j = 0; j < plan->frameCount() && !cut; ++j) {
        if (stopRendering()) break;
        const int64_t g = startingAtFrame + j;
        progress.reached(g);
        const std::string name = videoFrameFileName(a.fileName, g + 1, 6);
        if (fileExists(name)) {
            // Counted in order: a frame before it that a stop cut short ends the count there.
            if (!finishFrameWrites()) {
                ok = false;
                break;
            }
            settle();
            if (cut) break;
            ++done;
            continue;
        }
        PlistDict frame = videoFrameAttributes(a, plan->frame(j), name);
        frame.insert(caption.begin(), caption.end());
        const bool written = saveOneFrameWithAttributes(frame);
        if (!written) {
            if (failedFramePath_.empty()) failedFramePath_ = name;
            ok = false;
            break;
        }
        handed.push_back(name);
        settle();
    }
    if (!finishFrameWrites()) ok = false;
    settle();
    if (!ok)
        logLine("saveAllFramesOfSegmentOfQueueWithAttributes: could not write %s; the export stops",
                failedFramePath_.c_str());

    ClipInfo info;
    info.seedName = stemOf(a.fileName);
    info.timeValue = startingAtFrame + done;
    info.timeScale = int64_t(std::trunc(a.fps));
    info.width = a.outWidth;
    info.height = a.outHeight;
    const std::string folder = folderOf(a.fileName);
    if (!saveClipInfo(folder, info)) {
        logLine("saveAllFramesOfSegmentOfQueueWithAttributes: could not write %s/Info.plist", folder.c_str());
        ok = false;
    }
    // The sheet reads success when the line's stop notification arrives.
    if (!ok) setSuccess(false);
    post("ProcedureMovieExportProgressStopped");
    return ok;
}

} // namespace tl
