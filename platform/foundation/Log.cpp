/*
 * Formats printf-style lines and passes each to one process-wide sink, or to standard error while
 * none is set. One mutex covers both writing and swapping the sink, so a sink must not itself log
 * or swap sinks. A capture installs its own sink and puts the earlier one back when destroyed, so
 * nested captures must end in reverse order.
 */
#include "platform/foundation/Log.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <vector>

namespace tl {
namespace {
std::mutex& sinkMutex() {
    static std::mutex m;
    return m;
}
LogSink& currentSink() {
    static LogSink sink;
    return sink;
}
} // namespace

void logLine(const char* format, ...) {
    va_list args;
    va_start(args, format);
    va_list copy;
    va_copy(copy, args);
    // Measuring uses up the copy and leaves args for the real write. For "%d" with 42, n is 2 and
    // the second call writes 3 bytes, the last onto the string's own terminator.
    int n = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    std::string line;
    if (n > 0) {
        line.resize(size_t(n));
        std::vsnprintf(line.data(), size_t(n) + 1, format, args);
    }
    va_end(args);
    std::lock_guard<std::mutex> lock(sinkMutex());
    if (currentSink()) {
        currentSink()(line);
    } else {
        std::fprintf(stderr, "%s\n", line.c_str());
    }
}

LogSink setLogSink(LogSink sink) {
    std::lock_guard<std::mutex> lock(sinkMutex());
    LogSink old = std::move(currentSink());
    currentSink() = std::move(sink);
    return old;
}

struct LogCapture::State {
    mutable std::mutex mutex;
    std::vector<std::string> lines;
};

LogCapture::LogCapture() : state_(new State) {
    State* s = state_;
    previous_ = setLogSink([s](const std::string& line) {
        std::lock_guard<std::mutex> lock(s->mutex);
        s->lines.push_back(line);
    });
}

LogCapture::~LogCapture() {
    // Restore before deleting: the swap waits for a line in progress, so no logLine call can still
    // reach state_ afterwards.
    setLogSink(previous_);
    delete state_;
}

std::string LogCapture::text() const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    std::string all;
    for (const auto& l : state_->lines) all += l + "\n";
    return all;
}

bool LogCapture::contains(const std::string& fragment) const { return text().find(fragment) != std::string::npos; }

size_t LogCapture::count() const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->lines.size();
}

} // namespace tl
