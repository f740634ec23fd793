#pragma once
// Reelstitch's job: the Photo-JPEG movie on a worker, then its H.264 encoding by ffmpeg into a
// temporary sibling of the chosen file, which replaces that file only when ffmpeg succeeded. A
// failing stage ends the job with the user's old movie untouched. No widget here.
#include <QObject>
#include <QString>

#include <atomic>
#include <string>
#include <vector>

#include "cliptools/reelstitch/ReelstitchAssembly.h"
#include "cliptools/shared/FFmpegRunner.h"
#include "platform/foundation/WorkerJob.h"

namespace tl {

class ReelstitchMovie : public QObject {
    Q_OBJECT
public:
    explicit ReelstitchMovie(QObject* parent = nullptr);
    ~ReelstitchMovie() override;

    void setFFmpegProgram(const QString& program) { program_ = program; }

    // makeMovieThread: starts the job for the chosen path. False (nothing started) for an empty
    // list or while a job runs.
    bool makeMovie(const std::string& outputName, const std::vector<std::string>& paths);
    void stopMakeMovie();
    bool isRunning() const { return running_; }
    bool stopProcedure() const { return stopProcedure_.load(); }

    const std::string& outputName() const { return outputName_; }
    std::string outputMoveJpegName() const { return tl::outputMoveJpegName(outputName_); }
    const QString& statusText() const { return status_; }
    bool succeeded() const { return succeeded_; }

signals:
    void jobEnded(bool success);

private:
    void firstStageDone(const PhotoJpegResult& result);
    void startFFMPEGConvertion();
    void finishConversionFile(bool success);
    void end(bool success, const QString& status);

    QString program_;
    WorkerJob worker_;
    FFmpegRunner* task_ = nullptr;
    std::atomic<bool> stopProcedure_{false};
    bool running_ = false;
    bool succeeded_ = false;
    std::string outputName_;
    PhotoJpegResult firstStage_;
    QString status_;
};

} // namespace tl
