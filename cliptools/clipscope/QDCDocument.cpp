/*
 * Turns a position on a clip's time line into a frame file and its picture, and lowers the clip's
 * frame count on request. The free functions need just the clip path and keep no state between
 * calls. QDCDocument adds the frame count, the scale and the position, and passes them down as a
 * time. Its range comes from the count that loadFileIntoController stores, so that call has to
 * come first and again after a trim.
 */
#include "cliptools/clipscope/QDCDocument.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>

#include "cliptools/shared/ClipPictures.h"
#include "engine/clips/TLVideoClipFunctios.h"
#include "platform/foundation/AtomicFileWriter.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/PropertyList.h"
#include "platform/imageio/ImageIO.h"

namespace tl {
namespace clipscope {

std::string frameNameAtTime(const std::string& clipPath, const TimePair& time) {
    auto info = readClipInfo(clipPath);
    if (!info) return {};
    // Multiplying first keeps the fraction: time 3/25 in a clip of scale 50 gives 3 * 50 / 25 = 6,
    // while 3 / 25 alone would already be 0.
    int64_t n = time.timeScale == 0 ? time.timeValue : time.timeValue * info->timeScale / time.timeScale;
    return clipFramePath(clipPath, info->seedName, n);
}

PicturePtr frameImageAtTime(const std::string& clipPath, const TimePair& time) {
    std::string name = frameNameAtTime(clipPath, time);
    // The name is computed without a look at the frame count, so this test is what catches a time
    // past the last frame file.
    if (name.empty() || !std::filesystem::is_regular_file(name)) return nullptr;
    return loadCoverPicture(name, 600);
}

std::string timeByWords(const TimePair& time) {
    const int64_t v = time.timeValue, s = time.timeScale;
    double x = s == 0 ? 0.0 : double(v) / double(s);
    int hh = int(std::floor(x / 3600.0));
    int mm = int(int64_t(std::floor(x / 60.0)) % 60);
    int ss = int(int64_t(std::floor(x)) % 60);
    // For v = 1510 and s = 25, x is 60.4, so mm = 1, ss = 0 and ff = 1510 % 25 = 10, which prints
    // as "01:00.10 (1510)".
    int ff = s == 0 ? 0 : int((v * 25 / s) % 25);
    char buf[96];
    long long lv = static_cast<long long>(v);
    if (hh >= 1)
        std::snprintf(buf, sizeof buf, "%02i:%02i:%02i.%02i (%lld)", hh, mm, ss, ff, lv);
    else if (mm >= 1)
        std::snprintf(buf, sizeof buf, "%02i:%02i.%02i (%lld)", mm, ss, ff, lv);
    else if (ss >= 1)
        std::snprintf(buf, sizeof buf, "%02i.%02i (%lld)", ss, ff, lv);
    else
        std::snprintf(buf, sizeof buf, ".%02i (%lld)", ff, lv);
    return buf;
}

bool trimLastFrame(const std::string& clipPath) {
    std::string infoPath = (std::filesystem::path(clipPath) / "Info.plist").string();
    auto root = readPlistFile(infoPath);
    if (!root || !root->isDict()) {
        logLine("<%s : (%d)> %s: no Info.plist to trim", __func__, __LINE__, clipPath.c_str());
        return false;
    }
    PlistDict info = root->dictValue();
    int64_t n = info.count("timeValue") ? info["timeValue"].integerValue() : 0;
    // A missing "timeValue" reads as 0 and ends here too. Nothing to trim counts as success.
    if (n < 2) return true;
    // Just the count goes down; the frame's file stays in the folder.
    info["timeValue"] = n - 1;
    if (!writePlistFileXML(infoPath, info)) {
        logLine("<%s : (%d)> %s: Info.plist could not be written", __func__, __LINE__, clipPath.c_str());
        return false;
    }
    return true;
}

bool saveFrameCopy(const std::string& framePath, const std::string& destination) {
    Bytes bytes;
    if (!readFileBytes(framePath, bytes, uint64_t(1) << 30)) return false;
    return writeFileAtomically(destination, bytes.data(), bytes.size());
}

} // namespace clipscope

void QDCDocument::loadFileIntoController() {
    // If the properties cannot be had and these zeros stay, the time line closes to the single
    // position 1.
    int64_t frames = 0;
    int scale = 0, width = 0, height = 0;
    getVideoProperties(movieFileName_, &frames, &scale, &width, &height);
    currentClipFrameTime_ = makeTime(1, 25);
    currentClipFrameDuration_ = makeTime(frames, scale);
    // Looks idle but clamps the old position to the new range: at frame 10 of 10, a trim to 9
    // moves it to 9.
    setTimeLine(timeLine_);
}

void QDCDocument::setTimeLine(double value) {
    // std::clamp needs its low end not above its high end; timeLineMaximum is at least 1, which
    // ensures it.
    timeLine_ = std::clamp(value, double(timeLineMinimum()), double(timeLineMaximum()));
}

bool QDCDocument::oneFrameBack() {
    if (timeLine_ <= double(timeLineMinimum())) return false;
    setTimeLine(timeLine_ - 1);
    return true;
}

bool QDCDocument::oneFrameFore() {
    if (timeLine_ >= double(timeLineMaximum())) return false;
    setTimeLine(timeLine_ + 1);
    return true;
}

bool QDCDocument::timeFineTune(TuneEvent event, double value, bool shift) {
    if (event == TuneEvent::Release) return false;
    if (event == TuneEvent::Press) refrenceTimeForTuning_ = timeLine_;
    // The offset counts from the position at the press, so drags do not add up: pressed at 100, a
    // drag to 5 gives 105 and a further drag to 8 gives 108. With Shift, 8 gives 180.
    setTimeLine(refrenceTimeForTuning_ + (shift ? 10 * value : value));
    return true;
}

bool QDCDocument::removeLastFrame() {
    bool ok = clipscope::trimLastFrame(movieFileName_);
    // Reloaded after a failure as well, so that the document follows what is on disk.
    loadFileIntoController();
    return ok;
}

} // namespace tl
