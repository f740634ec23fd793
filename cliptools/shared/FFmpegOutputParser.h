#pragma once
// Reading what the ffmpeg program prints. Its output arrives in chunks that may end anywhere (in
// the middle of a field or of a UTF-8 character); progress records end with a carriage return,
// other lines with a newline. The parser keeps the unfinished tail until the next chunk.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tl {

// "Duration: HH:MM:SS.ff" in a line → whole seconds; nullopt for "N/A", a truncated or foreign line.
std::optional<int64_t> parseDurationSeconds(std::string_view line);
// "time=HH:MM:SS.ff" in a progress record → whole seconds; nullopt for "N/A" or a truncated record.
std::optional<int64_t> parseProgressSeconds(std::string_view line);
// A probe line that marks a movie stored turned a quarter clockwise: an older ffmpeg's "rotate : 90"
// metadata line, or Debian's "displaymatrix: rotation of -90.00 degrees" side-data line (the same
// turn). The words anywhere else (the file's name, another metadata value) do not count.
bool lineMarksPortrait(std::string_view line);

class FFmpegOutputParser {
public:
    using RecordHandler = std::function<void(std::string_view record)>;

    // Every complete record (without its end mark, empty ones skipped) goes to the handler, if any.
    explicit FFmpegOutputParser(RecordHandler handler = {}) : handler_(std::move(handler)) {}

    void feed(const char* data, size_t size);
    void feed(std::string_view chunk) { feed(chunk.data(), chunk.size()); }
    // The output has ended: the tail, if any, is a last record.
    void finish();

    // What the records said so far.
    std::optional<int64_t> durationSeconds() const { return duration_; }
    std::optional<int64_t> progressSeconds() const { return progress_; }
    bool portrait() const { return portrait_; }
    // The newline-ended lines (progress records left out), at most kMaxLines of them.
    const std::vector<std::string>& lines() const { return lines_; }

    // A record never grows past this: a child that prints without end marks cannot fill memory.
    static constexpr size_t kMaxRecordBytes = 64 * 1024;
    static constexpr size_t kMaxLines = 10000;

private:
    void record(std::string_view text, bool isLine);

    RecordHandler handler_;
    std::string tail_;
    std::optional<int64_t> duration_;
    std::optional<int64_t> progress_;
    bool portrait_ = false;
    std::vector<std::string> lines_;
};

} // namespace tl
