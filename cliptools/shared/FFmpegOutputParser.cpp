#include "cliptools/shared/FFmpegOutputParser.h"

#include <algorithm>

namespace tl {
namespace {

// A whole number of minDigits to maxDigits digits at pos.
std::optional<int64_t> digitsAt(std::string_view s, size_t& pos, size_t minDigits, size_t maxDigits) {
    size_t start = pos;
    int64_t v = 0;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9' && pos - start < maxDigits) v = v * 10 + (s[pos++] - '0');
    if (pos - start < minDigits) return std::nullopt;
    return v;
}

// H:MM:SS at pos (hours of any width up to six digits); the fraction after the seconds is dropped.
// Anything shorter is a record cut short.
std::optional<int64_t> clockAt(std::string_view s, size_t pos) {
    auto h = digitsAt(s, pos, 1, 6);
    if (!h || pos >= s.size() || s[pos++] != ':') return std::nullopt;
    auto m = digitsAt(s, pos, 2, 2);
    if (!m || *m > 59 || pos >= s.size() || s[pos++] != ':') return std::nullopt;
    auto sec = digitsAt(s, pos, 2, 2);
    if (!sec || *sec > 60) return std::nullopt;
    return *h * 3600 + *m * 60 + *sec;
}

} // namespace

std::optional<int64_t> parseDurationSeconds(std::string_view line) {
    static constexpr std::string_view kKey = "Duration:";
    size_t at = line.find(kKey);
    if (at == std::string_view::npos) return std::nullopt;
    size_t pos = at + kKey.size();
    while (pos < line.size() && line[pos] == ' ') ++pos;
    return clockAt(line, pos);
}

std::optional<int64_t> parseProgressSeconds(std::string_view line) {
    static constexpr std::string_view kKey = "time=";
    size_t at = line.rfind(kKey);
    if (at == std::string_view::npos) return std::nullopt;
    size_t pos = at + kKey.size();
    // A negative start time ("time=-00:00:00.04") is the very beginning.
    if (pos < line.size() && line[pos] == '-') return int64_t(0);
    return clockAt(line, pos);
}

std::string_view trimmed(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

bool lineMarksPortrait(std::string_view line) {
    // Only a stream's own lines count: the input line names the file, and other metadata values are
    // anyone's text ("holiday-rotated-1990.mp4", a title "rotate 90").
    line = trimmed(line);
    static constexpr std::string_view kSideData = "displaymatrix: rotation of ";
    if (line.substr(0, kSideData.size()) == kSideData) {
        std::string_view angle = line.substr(kSideData.size());
        return angle.substr(0, 3) == "-90" && (angle.size() == 3 || angle[3] == '.' || angle[3] == ' ');
    }
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos) return false;
    return trimmed(line.substr(0, colon)) == "rotate" && trimmed(line.substr(colon + 1)) == "90";
}

void FFmpegOutputParser::feed(const char* data, size_t size) {
    size_t start = 0;
    for (size_t i = 0; i < size; ++i) {
        char c = data[i];
        if (c != '\n' && c != '\r') continue;
        if (tail_.empty()) {
            record(std::string_view(data + start, i - start), c == '\n');
        } else {
            tail_.append(data + start, i - start);
            record(tail_, c == '\n');
            tail_.clear();
        }
        start = i + 1;
    }
    tail_.append(data + start, size - start);
    if (tail_.size() > kMaxRecordBytes) {
        record(tail_, true);
        tail_.clear();
    }
}

void FFmpegOutputParser::finish() {
    if (!tail_.empty()) record(tail_, true);
    tail_.clear();
}

void FFmpegOutputParser::record(std::string_view text, bool isLine) {
    if (text.empty()) return;
    if (auto d = parseDurationSeconds(text)) duration_ = d;
    if (auto t = parseProgressSeconds(text)) progress_ = t;
    if (lineMarksPortrait(text)) portrait_ = true;
    if (isLine && lines_.size() < kMaxLines) lines_.emplace_back(text);
    if (handler_) handler_(text);
}

} // namespace tl
