/*
 * Runs one job at a time in two stages: a worker thread writes the Photo-JPEG movie, then ffmpeg
 * encodes it into a temporary file that is renamed over the output. The worker hands its result
 * back through a queued call, so apart from the atomic stop flag the job's state stays on this
 * object's thread. Both stages derive their file names from outputName_, which must not change
 * during a job. Success and failure alike leave through end, which frees the object for the next
 * job.
 */
#include "cliptools/reelstitch/ReelstitchMovie.h"

#include <filesystem>

#include "platform/foundation/Log.h"
#include "platform/foundation/NotificationCenter.h"

namespace tl {
namespace fs = std::filesystem;

ReelstitchMovie::ReelstitchMovie(QObject* parent) : QObject(parent) {
    task_ = new FFmpegRunner(this);
    connect(task_, &FFmpegRunner::finished, this, &ReelstitchMovie::finishConversionFile);
}

ReelstitchMovie::~ReelstitchMovie() {
    // The worker uses this object and its stop flag, so it must be gone before anything else is
    // torn down.
    worker_.stopAndJoin(&stopProcedure_);
    // An encoding cut short by quitting leaves no temporary movie beside the user's.
    if (task_->isRunning()) {
        // Deleted by hand rather than left to the parent: the runner's destructor kills ffmpeg and
        // waits for it, so the file is removed after its writer has been dealt with.
        delete task_;
        task_ = nullptr;
        std::error_code ec;
        fs::remove(temporaryMoviePath(outputName_), ec);
    }
}

bool ReelstitchMovie::makeMovie(const std::string& outputName, const std::vector<std::string>& paths) {
    if (running_ || paths.empty()) return false;
    running_ = true;
    succeeded_ = false;
    // A stop left over from the last job would otherwise end the new one before its first picture.
    stopProcedure_ = false;
    outputName_ = outputName;
    status_ = "Writing the Photo-JPEG movie...";
    if (program_.isEmpty()) program_ = locateFFmpeg();
    std::string photoJpeg = tl::outputMoveJpegName(outputName), temp = temporaryMoviePath(outputName);
    // The list and names are captured by value, so the worker keeps its own copies after this call
    // returns.
    worker_.start([this, paths, photoJpeg, temp] {
        auto& center = NotificationCenter::defaultCenter();
        center.postNotificationName("ProcedureExportProgressStarted");
        center.postNotificationName("ProcedureExportProgressStoppedIndefinit");
        PhotoJpegResult r = writePhotoJpegMovie(paths, photoJpeg, temp, stopProcedure_, [&](float p) {
            center.postNotificationName("ProcedureExportProgressPercent", p);
        });
        center.postNotificationName("ProcedureExportProgressStartedIndefinit");
        // Queued, so firstStageDone runs from the event loop of this object's thread, and Qt drops
        // the call if the object is destroyed first.
        QMetaObject::invokeMethod(this, [this, r] { firstStageDone(r); }, Qt::QueuedConnection);
    });
    return true;
}

void ReelstitchMovie::firstStageDone(const PhotoJpegResult& result) {
    // The worker's last act was to queue this call, so the join is short.
    worker_.join();
    firstStage_ = result;
    if (!result.ok) {
        logLine("<%s : (%d)> Did not succeed. Error was: %s", __func__, __LINE__, result.failure.c_str());
        return end(false, QString("The Photo-JPEG movie was not made: %1.").arg(QString::fromStdString(result.failure)));
    }
    startFFMPEGConvertion();
}

void ReelstitchMovie::startFFMPEGConvertion() {
    status_ = "Encoding H.264...";
    std::string temp = temporaryMoviePath(outputName_);
    if (program_.isEmpty() || !task_->start(program_, h264Arguments(tl::outputMoveJpegName(outputName_), temp)))
        return end(false, "The ffmpeg program could not be started; the Photo-JPEG movie is kept.");
}

void ReelstitchMovie::finishConversionFile(bool success) {
    std::string temp = temporaryMoviePath(outputName_);
    std::error_code ec;
    if (!success) {
        // A failed or stopped encoding may leave a partial file; an error in removing it is
        // ignored.
        fs::remove(temp, ec);
        return end(false, task_->wasStopped() ? QString("Stopped; the movie was left as it was.")
                                         : QString("ffmpeg failed (status %1); the movie was left as it was.")
                                               .arg(task_->exitCode()));
    }
    // Only now does the new movie take the old one's place.
    fs::rename(temp, outputName_, ec);
    if (ec) {
        logLine("<%s : (%d)> %s: %s", __func__, __LINE__, outputName_.c_str(), ec.message().c_str());
        fs::remove(temp, ec);
        return end(false, "The movie could not take the place of the old one.");
    }
    QString text = "Done";
    if (firstStage_.unreadable > 0) text += QString(" (%1 entries were not readable pictures)").arg(firstStage_.unreadable);
    end(true, text);
}

void ReelstitchMovie::end(bool success, const QString& status) {
    status_ = status;
    succeeded_ = success;
    // Cleared before jobEnded is emitted, so a slot may start the next job directly.
    running_ = false;
    auto& center = NotificationCenter::defaultCenter();
    center.postNotificationName("ProcedureExportProgressStoppedIndefinit");
    center.postNotificationName("ProcedureExportProgressStopped");
    emit jobEnded(success);
}

void ReelstitchMovie::stopMakeMovie() {
    // During the first stage the flag only cuts the list short: the frames written so far still go
    // on to the encoding.
    stopProcedure_ = true;
    // While ffmpeg encodes, a stop ends it too; the old movie stays.
    if (task_->isRunning()) task_->stop();
}

} // namespace tl
