#pragma once
// Developer diagnostics: single lines without levels, written to standard error.
#include <functional>
#include <string>

namespace tl {

// printf-style; one call is one line.
void logLine(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Replaces where lines go (tests capture them); an empty function restores standard error.
// Returns the sink that was installed before.
using LogSink = std::function<void(const std::string&)>;
LogSink setLogSink(LogSink sink);

// Captures every line logged while it lives; for tests.
class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;
    std::string text() const;
    bool contains(const std::string& fragment) const;
    size_t count() const;

private:
    struct State;
    State* state_;
    LogSink previous_;
};

} // namespace tl
