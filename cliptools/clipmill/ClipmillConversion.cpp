/*
 * Turns a list of movies into clip packages, one file at a time, by running ffmpeg twice per file
 * and then building the package on a worker thread. Each stage starts the next from its finish
 * callback: probe, decode, build. Success and failure both end in postNextFile, whose notification
 * brings control back to stepToNextFileIndex until the list is used up or a stop is seen. The
 * current path, seed and package members describe the one file in work, and packageMade_ tells
 * whether its folder may be deleted.
 */
#include "cliptools/clipmill/ClipmillConversion.h"

#include <filesystem>

#include "cliptools/shared/FFmpegArguments.h"
#include "platform/foundation/Log.h"

namespace tl {
namespace fs = std::filesystem;

// Two runners keep the outputs apart: the probe's is read as a whole from its parser once it ends,
// while the decode's records arrive one by one for the progress display. As children of this
// object, both are deleted with it.
ClipmillConversion::ClipmillConversion(QObject* parent) : QObject(parent) {
    probe_ = new FFmpegRunner(this);
    task_ = new FFmpegRunner(this);
    connect(probe_, &FFmpegRunner::finished, this, [this](bool) { probeFinished(); });
    connect(task_, &FFmpegRunner::outputRecord, this, &ClipmillConversion::getEncData);
    connect(task_, &FFmpegRunner::finished, this, &ClipmillConversion::finishConversionFile);
}

ClipmillConversion::~ClipmillConversion() {
    if (nextObserver_) NotificationCenter::defaultCenter().removeObserver(nextObserver_);
    // The worker uses this object and writes into the package folder, so it has to end before the
    // folder is removed and the members go.
    builder_.stopAndJoin(&stopProcess_);
    // Quitting in the middle of a file leaves no half package behind.
    if (running_ && packageMade_) {
        std::error_code ec;
        fs::remove_all(currentPackage_, ec);
    }
}

void ClipmillConversion::postNextFile() {
    // Queued, so that a long run of files failing at once does not nest one call per file.
    QMetaObject::invokeMethod(
        this, [] { NotificationCenter::defaultCenter().postNotificationName("ProcessNextFileInList"); },
        Qt::QueuedConnection);
}

QString ClipmillConversion::convertingText(int64_t file, int64_t files, int64_t second, int64_t seconds) {
    return QString::asprintf("Concerting file %ld of %ld\nClip second %ld of %ld", long(file), long(files), long(second),
                             long(seconds));
}

// Gives file names without their folders, for example "Stopped", then on a new line "Failed:
// a.mov, b.mov".
QString ClipmillConversion::doneText(const std::vector<std::string>& failedFiles, bool stopped) {
    QString text = stopped ? "Stopped" : "Done";
    if (failedFiles.empty()) return text;
    QStringList names;
    for (const auto& f : failedFiles) names << QString::fromStdString(fs::path(f).filename().string());
    return text + "\nFailed: " + names.join(", ");
}

// The time reads days:hours:minutes:seconds.rest/scale. A value of 2255 at scale 25 is 90 seconds
// and 5 units, shown as 0:00:01:30.05/25. A scale of zero or less counts as 1, which keeps the
// divisions valid, and a negative value counts as 0.
QString ClipmillConversion::movieCaption(int width, int height, const TimePair& duration) {
    int64_t scale = duration.timeScale > 0 ? duration.timeScale : 1;
    int64_t v = std::max<int64_t>(0, duration.timeValue), s = v / scale;
    QString time = QString::asprintf("%lld:%02lld:%02lld:%02lld.%02lld/%lld", (long long)(s / 86400), (long long)(s / 3600 % 24),
                                     (long long)(s / 60 % 60), (long long)(s % 60), (long long)(v % scale), (long long)scale);
    return QString::asprintf("W = %f :: H = %f :: ", double(width), double(height)) + time;
}

// Changes the stored values only; the caller emits stateChanged when the display should follow.
void ClipmillConversion::setClipProgressMin(int64_t min, int64_t max, int64_t current) {
    clipProgress_.minimum = min;
    clipProgress_.maximum = max;
    clipProgress_.value = current;
    clipProgress_.indeterminate = false;
}

void ClipmillConversion::setTotalProgressMin(int64_t min, int64_t max, int64_t current) {
    totalProgress_.minimum = min;
    totalProgress_.maximum = max;
    totalProgress_.value = current;
    totalProgress_.indeterminate = false;
}

// False means nothing was changed, because a run is going on or the list is empty. True means only
// that the run began: failures of single files are gathered along the way, and runEnded tells when
// it is over.
bool ClipmillConversion::runConversion(const std::string& outPathLocation, const std::vector<std::string>& files) {
    if (running_ || files.empty()) return false;
    outPathLocation_ = outPathLocation;
    files_ = files;
    failed_.clear();
    stopped_ = false;
    failureDetails_.clear();
    // stepToNextFileIndex counts up before it looks, so -1 makes it begin with file 0.
    currentFileIndex_ = -1;
    // The observer is kept between runs; adding it again would advance the list twice per
    // notification.
    if (!nextObserver_)
        nextObserver_ = NotificationCenter::defaultCenter().addObserver(
            "ProcessNextFileInList", [this](const Notification&) { stepToNextFileIndex(); }, this);
    setTotalProgressMin(0, int64_t(files_.size()), 0);
    totalProgress_.visible = true;
    outputText_ = "Converting...";
    stopProcess_ = false;
    running_ = true;
    // If ffmpeg is still not found, the run goes on and each file fails with that reason.
    if (program_.isEmpty()) program_ = locateFFmpeg();
    emit stateChanged();
    stepToNextFileIndex();
    return true;
}

void ClipmillConversion::stepToNextFileIndex() {
    // A notification that arrives when no run is active must not move the index.
    if (!running_) return;
    ++currentFileIndex_;
    if (currentFileIndex_ < int64_t(files_.size()) && !stopProcess_) {
        // Shows the file being worked on, counted from 1, not the number finished.
        totalProgress_.value = currentFileIndex_ + 1;
        clipProgress_.visible = true;
        clipProgress_.indeterminate = false;
        currentInPath_ = files_[size_t(currentFileIndex_)];
        startConvertionFile(currentInPath_);
        return;
    }
    clipProgress_.visible = false;
    totalProgress_.visible = false;
    outputText_ = doneText(failed_, stopped_);
    // Cleared before the signals, so that a slot connected to runEnded can start another run at
    // once.
    running_ = false;
    emit stateChanged();
    emit runEnded();
}

// Every failing or stopped stage ends here. It already asks for the next file, so callers return
// straight after it; going on would handle the same file twice.
void ClipmillConversion::fileFailed(const std::string& why) {
    logLine("<%s : (%d)> %s: %s", __func__, __LINE__, currentInPath_.c_str(), why.c_str());
    if (stopProcess_) {
        // The user's stop is no failure of the file.
        stopped_ = true;
    } else {
        failed_.push_back(currentInPath_);
        QString details = QString::fromStdString(fs::path(currentInPath_).filename().string() + ": " + why);
        for (const auto& line : lastLines_) details += "\n  " + QString::fromStdString(line);
        if (!failureDetails_.isEmpty()) failureDetails_ += "\n";
        failureDetails_ += details;
    }
    // A package this run began and could not finish must not pass for one.
    if (packageMade_) {
        std::error_code ec;
        fs::remove_all(currentPackage_, ec);
        packageMade_ = false;
    }
    postNextFile();
}

void ClipmillConversion::startConvertionFile(const std::string& inPath) {
    lastLines_.clear();
    currentSeed_ = clipmillPackageName(currentFileIndex_, inPath);
    currentPackage_ = (fs::path(outPathLocation_) / currentSeed_).string();
    // Cleared before the checks below, so that a failure there does not delete a folder that was
    // already present.
    packageMade_ = false;
    emit stateChanged();
    if (program_.isEmpty()) return fileFailed("the ffmpeg program was not found");
    std::error_code ec;
    // An existing package (or anything else by that name) is never mixed into.
    if (fs::exists(fs::symlink_status(currentPackage_, ec))) return fileFailed(currentPackage_ + " exists already");
    // create_directories also returns false when the folder exists by now, so one that turned up
    // since the check is refused as well.
    if (!fs::create_directories(currentPackage_, ec)) return fileFailed("the package folder could not be made");
    packageMade_ = true;
    if (!probe_->start(program_, probeArguments(inPath))) return fileFailed("the probe could not start");
}

void ClipmillConversion::probeFinished() {
    const FFmpegOutputParser& out = probe_->parser();
    filenames_ = out.lines();
    // The probe answers 1 (it has no output file); its status is only worth a line.
    if (probe_->exitCode() != 1 && probe_->exitCode() != 0)
        logLine("<%s : (%d)> probe of %s ended with %d", __func__, __LINE__, currentInPath_.c_str(), probe_->exitCode());
    if (auto d = out.durationSeconds()) {
        oneClipDuration_ = *d;
        setClipProgressMin(0, oneClipDuration_, 0);
    }
    label01_ = out.portrait() ? "Portrait (rotate it)" : "Landscape";
    emit stateChanged();
    // Stopping the probe also ends up here, and without this test the decode would still start.
    if (stopProcess_) return fileFailed("stopped");
    std::string pattern = clipmillOutputPattern(currentPackage_, currentSeed_);
    if (!task_->start(program_, decodeArguments(currentInPath_, pattern, out.portrait())))
        return fileFailed("the decode could not start");
}

// Keeps the last kDetailLines non-blank records for the failure details and picks duration and
// progress out of the same stream.
void ClipmillConversion::getEncData(const QString& record) {
    std::string r = record.toStdString();
    if (!record.trimmed().isEmpty()) {
        lastLines_.push_back(record.trimmed().toStdString());
        if (lastLines_.size() > kDetailLines) lastLines_.pop_front();
    }
    if (auto d = parseDurationSeconds(r)) {
        oneClipDuration_ = *d;
        clipProgress_.maximum = *d;
    }
    if (auto t = parseProgressSeconds(r)) {
        clipProgress_.value = *t;
        outputText_ = convertingText(currentFileIndex_ + 1, int64_t(files_.size()), *t, oneClipDuration_);
        emit stateChanged();
    }
}

void ClipmillConversion::finishConversionFile(bool decodeSucceeded) {
    if (stopProcess_) return fileFailed("stopped");
    if (!decodeSucceeded) return fileFailed("ffmpeg failed with status " + std::to_string(task_->exitCode()));
    // The build reports no progress, so the bar shows activity without a value.
    clipProgress_.indeterminate = true;
    emit stateChanged();
    // The worker gets its own copies of the names. Its result is queued back, so packageBuilt runs
    // on this object's thread and not on the worker.
    std::string folder = currentPackage_, seed = currentSeed_;
    builder_.start([this, folder, seed] {
        ClipPackageResult r = buildClipPackage(folder, seed, stopProcess_);
        QMetaObject::invokeMethod(this, [this, r] { packageBuilt(r); }, Qt::QueuedConnection);
    });
}

void ClipmillConversion::packageBuilt(const ClipPackageResult& result) {
    // Posting the result is the worker's last step, so this wait is short, and it frees builder_
    // for the next file.
    builder_.join();
    if (!result.ok) return fileFailed(result.failure);
    // From here the package is complete, and neither a later failure nor the destructor may remove
    // it.
    packageMade_ = false;
    postNextFile();
}

void ClipmillConversion::stopConversion() {
    // Set before the runners are stopped, so their finish handlers take the end for a stop and not
    // for a failure. The run itself ends later, when stepToNextFileIndex sees the flag.
    stopProcess_ = true;
    probe_->stop();
    task_->stop();
}

} // namespace tl
