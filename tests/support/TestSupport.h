#pragma once
// Helpers shared by the test programs: scratch folders, synthetic pictures, a hand-drained dispatcher.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/graphics/Picture.h"

namespace tltest {

// A fresh folder under the system's temporary folder, removed with the object.
class TempDir {
public:
    TempDir();
    ~TempDir();
    const std::filesystem::path& path() const { return path_; }
    std::string file(const std::string& name) const { return (path_ / name).string(); }

private:
    std::filesystem::path path_;
};

// A picture whose pixel (x, y) is A=255, R=x*7+y, G=x*3+y*5, B=x^y (all mod 256): every pixel differs.
tl::PicturePtr patternPicture(int width, int height);
// A picture of one colour.
tl::PicturePtr solidPicture(int width, int height, uint8_t a, uint8_t r, uint8_t g, uint8_t b);

// Runs a program (argv[0] an absolute path or a name on PATH) with an argument vector, never a shell;
// returns its exit code (-1 when it could not run) and captures standard output. Standard error is dropped.
int runProgram(const std::vector<std::string>& argv, std::string* out = nullptr);

std::vector<uint8_t> readFile(const std::string& path);

// Makes folder read-only for this thread while it lives. Root writes into any folder, so for root a
// file-system identity of nobody (this thread only) makes the folder as read-only as it is for a user.
class ReadOnlyFolderGuard {
public:
    explicit ReadOnlyFolderGuard(const std::filesystem::path& folder);
    ~ReadOnlyFolderGuard();
    ReadOnlyFolderGuard(const ReadOnlyFolderGuard&) = delete;
    ReadOnlyFolderGuard& operator=(const ReadOnlyFolderGuard&) = delete;

private:
    std::filesystem::path folder_;
    bool dropped_ = false;
};
// Makes the missing folders on the way.
void writeFile(const std::string& path, const std::vector<uint8_t>& bytes);

bool pythonAvailable();
// Runs python3 with a script and arguments; returns its exit code and captures stdout.
int runPython(const std::string& script, const std::vector<std::string>& args, std::string* out = nullptr);

} // namespace tltest
