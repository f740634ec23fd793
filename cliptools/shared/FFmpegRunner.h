#pragma once
// One run of the ffmpeg program as a child process (QProcess, an argument vector, never a shell).
// Its standard output and error are read as one channel, chunk by chunk as the data arrive, through
// FFmpegOutputParser; the window never waits for it.
#include <QObject>
#include <QProcess>
#include <QString>

#include "cliptools/shared/FFmpegArguments.h"
#include "cliptools/shared/FFmpegOutputParser.h"

class QTimer;

namespace tl {

// The settings key that may name the ffmpeg program to use.
inline constexpr const char* kFFmpegPathKey = "TLFFmpegPath";

// Finds the program: the configured path when it names an executable file, else "ffmpeg" beside
// our own programs (besideDir), else "ffmpeg" on PATH. Empty when there is none.
QString locateFFmpeg(const QString& configured, const QString& besideDir);
// The same with the program's settings and folder.
QString locateFFmpeg();

class FFmpegRunner : public QObject {
    Q_OBJECT
public:
    explicit FFmpegRunner(QObject* parent = nullptr);
    ~FFmpegRunner() override;  // a running child is killed and waited for

    // Starts program with the arguments; false (with a log line) when one is running or it cannot
    // start, in which case finished() is not emitted.
    bool start(const QString& program, const ArgumentVector& arguments);
    bool isRunning() const;
    // Ends the child: terminate, then kill when it has not gone after a short grace.
    void stop();

    const FFmpegOutputParser& parser() const { return parser_; }
    bool wasStopped() const { return stopped_; }
    int exitCode() const { return exitCode_; }

signals:
    void outputRecord(const QString& record);
    // success: the child ran, exited normally with status 0 and was not stopped.
    void finished(bool success);

private:
    void readChunk();
    void onFinished(int exitCode, QProcess::ExitStatus status);

    QProcess* process_ = nullptr;
    QTimer* killTimer_ = nullptr;
    FFmpegOutputParser parser_;
    bool stopped_ = false;
    int exitCode_ = -1;
};

} // namespace tl
