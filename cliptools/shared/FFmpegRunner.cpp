/*
 * Finds the ffmpeg program and runs it as one child process at a time. start sets up a fresh
 * parser and process, readChunk feeds the output to the parser as it arrives, and onFinished takes
 * in the rest before it emits finished. Apart from the wait for the child to start, a run is
 * driven by signals, so the owner's thread needs an event loop.
 */
#include "cliptools/shared/FFmpegRunner.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTimer>

#include "platform/foundation/Log.h"
#include "platform/foundation/UserDefaults.h"

namespace tl {
namespace {

// Folders often carry the execute permission too, hence the test for a file.
bool isExecutableFile(const QString& path) {
    QFileInfo info(path);
    return !path.isEmpty() && info.isFile() && info.isExecutable();
}

constexpr int kKillGraceMs = 3000;

} // namespace

// Tries the configured path, then the given folder, then the search path. A configured path that
// does not work is logged and passed over; the result is empty when nothing is found.
QString locateFFmpeg(const QString& configured, const QString& besideDir) {
    if (isExecutableFile(configured)) return QFileInfo(configured).absoluteFilePath();
    if (!configured.isEmpty()) logLine("<%s : (%d)> %s", __func__, __LINE__, "the configured ffmpeg is not an executable file");
    if (!besideDir.isEmpty()) {
        QString beside = QDir(besideDir).filePath("ffmpeg");
        if (isExecutableFile(beside)) return beside;
    }
    return QStandardPaths::findExecutable("ffmpeg");
}

QString locateFFmpeg() {
    QString configured = QString::fromStdString(UserDefaults::standardUserDefaults().stringForKey(kFFmpegPathKey));
    return locateFFmpeg(configured, QCoreApplication::applicationDirPath());
}

FFmpegRunner::FFmpegRunner(QObject* parent)
    : QObject(parent), parser_([this](std::string_view r) {
          emit outputRecord(QString::fromUtf8(r.data(), qsizetype(r.size())));
      }) {}

FFmpegRunner::~FFmpegRunner() {
    if (process_) {
        // Disconnected first, so that the kill cannot call onFinished on an object being
        // destroyed.
        process_->disconnect(this);
        if (process_->state() != QProcess::NotRunning) {
            process_->kill();
            process_->waitForFinished(kKillGraceMs);
        }
    }
}

bool FFmpegRunner::start(const QString& program, const ArgumentVector& arguments) {
    if (isRunning()) {
        logLine("<%s : (%d)> %s", __func__, __LINE__, "ffmpeg is already running");
        return false;
    }
    if (program.isEmpty()) {
        logLine("<%s : (%d)> %s", __func__, __LINE__, "the ffmpeg program was not found");
        return false;
    }
    // Deleted later, not at once, because start may be called from a slot of finished, while the
    // old process is still emitting its signal.
    if (process_) process_->deleteLater();
    // A new parser drops the tail, duration and lines of the run before.
    parser_ = FFmpegOutputParser([this](std::string_view r) {
        emit outputRecord(QString::fromUtf8(r.data(), qsizetype(r.size())));
    });
    stopped_ = false;
    exitCode_ = -1;
    process_ = new QProcess(this);
    // ffmpeg prints its messages and progress on standard error; merging the channels brings them
    // to the one reader.
    process_->setProcessChannelMode(QProcess::MergedChannels);
    process_->setStandardInputFile(QProcess::nullDevice());
    QStringList args;
    for (const auto& a : arguments) args << QString::fromStdString(a);
    connect(process_, &QProcess::readyReadStandardOutput, this, &FFmpegRunner::readChunk);
    connect(process_, &QProcess::finished, this, &FFmpegRunner::onFinished);
    process_->start(program, args, QIODevice::ReadOnly);
    // Waiting here lets a failed start be told by the return value; no finished signal follows it.
    if (!process_->waitForStarted(10000)) {
        logLine("<%s : (%d)> could not start %s: %s", __func__, __LINE__, program.toUtf8().constData(),
                process_->errorString().toUtf8().constData());
        process_->disconnect(this);
        process_->deleteLater();
        process_ = nullptr;
        return false;
    }
    return true;
}

bool FFmpegRunner::isRunning() const { return process_ && process_->state() != QProcess::NotRunning; }

void FFmpegRunner::stop() {
    if (!isRunning()) return;
    // Set before the child is asked to end, so that onFinished reports no success even if ffmpeg
    // exits with status 0.
    stopped_ = true;
    process_->terminate();
    if (!killTimer_) {
        killTimer_ = new QTimer(this);
        killTimer_->setSingleShot(true);
        connect(killTimer_, &QTimer::timeout, this, [this] {
            if (isRunning()) process_->kill();
        });
    }
    // The child gets 3 seconds to end by itself before it is killed; another stop in that time
    // starts the count again.
    killTimer_->start(kKillGraceMs);
}

void FFmpegRunner::readChunk() {
    // Read what is there, in bounded pieces: memory stays small however much the child prints.
    while (process_ && process_->bytesAvailable() > 0) {
        QByteArray chunk = process_->read(64 * 1024);
        if (chunk.isEmpty()) break;
        parser_.feed(chunk.constData(), size_t(chunk.size()));
    }
}

void FFmpegRunner::onFinished(int exitCode, QProcess::ExitStatus status) {
    // A timer left running could kill the next run's process.
    if (killTimer_) killTimer_->stop();
    // Output may still be unread when the process ends, and its last record may lack an end mark;
    // both are handled before listeners hear of the end.
    readChunk();
    parser_.finish();
    // After a crash the exit code means nothing, so -1 stands for it.
    exitCode_ = status == QProcess::NormalExit ? exitCode : -1;
    bool success = !stopped_ && status == QProcess::NormalExit && exitCode == 0;
    if (!success)
        logLine("<%s : (%d)> ffmpeg ended with status %d%s", __func__, __LINE__, exitCode_,
                stopped_ ? " (stopped)" : "");
    emit finished(success);
}

} // namespace tl
