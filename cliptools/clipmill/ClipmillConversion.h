#pragma once
// Clipmill's run over its file list: for each movie a probe, a decode into JPEG frames and the
// building of its clip package, one after the other. The children run through FFmpegRunner and the
// package is built on a worker, so the window never waits. No widget here: the window shows the
// state and forwards Convert and Stop.
#include <QObject>
#include <QString>

#include <atomic>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "cliptools/clipmill/ClipmillPackage.h"
#include "cliptools/shared/FFmpegRunner.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/TimePair.h"
#include "platform/foundation/WorkerJob.h"

namespace tl {

struct ProgressBarState {
    int64_t minimum = 0;
    int64_t maximum = 0;
    int64_t value = 0;
    bool visible = false;
    bool indeterminate = false;
};

class ClipmillConversion : public QObject {
    Q_OBJECT
public:
    explicit ClipmillConversion(QObject* parent = nullptr);
    ~ClipmillConversion() override;

    // The program to run (default: found by locateFFmpeg when a run starts).
    void setFFmpegProgram(const QString& program) { program_ = program; }

    // runConversionOnBackground: after the folder was chosen. False when a run is going on or the
    // list is empty.
    bool runConversion(const std::string& outPathLocation, const std::vector<std::string>& files);
    void stopConversion();
    bool isRunning() const { return running_; }

    // What the window shows.
    const QString& outputText() const { return outputText_; }
    const QString& label01() const { return label01_; }
    const std::vector<std::string>& filenames() const { return filenames_; }  // the probe's lines
    const ProgressBarState& clipProgress() const { return clipProgress_; }
    const ProgressBarState& totalProgress() const { return totalProgress_; }
    int64_t currentFileIndex() const { return currentFileIndex_; }
    const std::vector<std::string>& failedFiles() const { return failed_; }
    // For each file that failed: its name, why, and the last lines ffmpeg printed for it.
    const QString& failureDetails() const { return failureDetails_; }
    // How many of ffmpeg's last lines a failure keeps.
    static constexpr size_t kDetailLines = 6;

    // The status texts.
    static QString convertingText(int64_t file, int64_t files, int64_t second, int64_t seconds);
    // "Done" ("Stopped" after a stop), then the files that failed.
    static QString doneText(const std::vector<std::string>& failedFiles, bool stopped = false);
    // The movie under the list: "W = %f :: H = %f :: " and the duration as
    // days:hours:minutes:seconds.units/scale (units of the time scale after the whole seconds).
    static QString movieCaption(int width, int height, const TimePair& duration);

signals:
    void stateChanged();
    void runEnded();

private:
    void stepToNextFileIndex();
    void startConvertionFile(const std::string& inPath);
    void probeFinished();
    void getEncData(const QString& record);
    void finishConversionFile(bool decodeSucceeded);
    void packageBuilt(const ClipPackageResult& result);
    void fileFailed(const std::string& why);
    void postNextFile();
    void setClipProgressMin(int64_t min, int64_t max, int64_t current);
    void setTotalProgressMin(int64_t min, int64_t max, int64_t current);

    QString program_;
    FFmpegRunner* probe_ = nullptr;
    FFmpegRunner* task_ = nullptr;
    WorkerJob builder_;
    std::atomic<bool> stopProcess_{false};
    bool running_ = false;
    NotificationCenter::ObserverId nextObserver_ = 0;

    std::vector<std::string> files_;
    std::string outPathLocation_;
    int64_t currentFileIndex_ = -1;
    std::string currentInPath_;
    std::string currentPackage_;
    std::string currentSeed_;
    int64_t oneClipDuration_ = 0;
    bool packageMade_ = false;  // this run made the folder, so it may take it away again

    QString outputText_;
    QString label01_;
    std::vector<std::string> filenames_;
    ProgressBarState clipProgress_;
    ProgressBarState totalProgress_;
    std::vector<std::string> failed_;
    bool stopped_ = false;
    std::deque<std::string> lastLines_;  // of the current file's ffmpeg run
    QString failureDetails_;
};

} // namespace tl
