/*
 * Common ground for the tests: scratch folders, generated pictures, whole-file reads and writes,
 * child processes and a guard that makes a folder unwritable. runPython and pythonAvailable both
 * go through runProgram, which forks, collects the child's output through a pipe and then reaps
 * it. TempDir and ReadOnlyFolderGuard do their work in the constructor and undo folder state in
 * the destructor.
 */
#include "support/TestSupport.h"

#include <fcntl.h>
#include <sys/fsuid.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <random>
#include <vector>

namespace tltest {

TempDir::TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "tltest-XXXXXX").string();
    // mkdtemp replaces the X characters in place, so it needs a writable, null-terminated copy.
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    char* made = ::mkdtemp(buf.data());
    path_ = made ? std::filesystem::path(made) : std::filesystem::temp_directory_path();
}

TempDir::~TempDir() {
    std::error_code ec;
    // A test may have left the folder read-only, which would stop its entries from being removed.
    // Errors go to ec because a destructor must not throw.
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(path_, ec);
}

tl::PicturePtr patternPicture(int width, int height) {
    auto p = tl::Picture::make(width, height);
    for (int y = 0; y < height; ++y) {
        uint8_t* r = p->row(y);
        for (int x = 0; x < width; ++x) {
            // Bytes lie in the order A, R, G, B. Pixel (40, 10) gets R = 290 mod 256 = 34, G = 170
            // and B = 40 ^ 10 = 34.
            r[x * 4 + 0] = 255;
            r[x * 4 + 1] = uint8_t(x * 7 + y);
            r[x * 4 + 2] = uint8_t(x * 3 + y * 5);
            r[x * 4 + 3] = uint8_t(x ^ y);
        }
    }
    return p;
}

tl::PicturePtr solidPicture(int width, int height, uint8_t a, uint8_t r, uint8_t g, uint8_t b) {
    auto p = tl::Picture::make(width, height);
    for (int y = 0; y < height; ++y) {
        uint8_t* row = p->row(y);
        for (int x = 0; x < width; ++x) {
            row[x * 4 + 0] = a;
            row[x * 4 + 1] = r;
            row[x * 4 + 2] = g;
            row[x * 4 + 3] = b;
        }
    }
    return p;
}

bool pythonAvailable() { return runPython("import plistlib", {}) == 0; }

// A program that cannot be started gives 127, from the child's _exit. -1 stands for empty args, a
// failed pipe or fork, or a child ended by a signal.
int runProgram(const std::vector<std::string>& args, std::string* out) {
    if (args.empty()) return -1;
    int fds[2];
    if (::pipe(fds) != 0) return -1;
    pid_t pid = ::fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        int devnull = ::open("/dev/null", O_WRONLY);
        ::dup2(fds[1], 1);
        if (devnull >= 0) ::dup2(devnull, 2);
        ::close(fds[0]);
        ::close(fds[1]);
        std::vector<char*> argv;
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(fds[1]);
    // The parent's write end is closed by now, or read would never see the end of the output.
    // Reading comes before waitpid because a child that fills the pipe blocks until someone drains
    // it.
    std::string text;
    char buf[4096];
    ssize_t n;
    while ((n = ::read(fds[0], buf, sizeof buf)) > 0) text.append(buf, size_t(n));
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (out) *out = text;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int runPython(const std::string& script, const std::vector<std::string>& args, std::string* out) {
    std::vector<std::string> argv{"python3", "-c", script};
    // After -c, the script finds args from sys.argv[1] on.
    argv.insert(argv.end(), args.begin(), args.end());
    return runProgram(argv, out);
}

std::vector<uint8_t> readFile(const std::string& path) {
    // A file that cannot be opened yields an empty vector.
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

ReadOnlyFolderGuard::ReadOnlyFolderGuard(const std::filesystem::path& folder) : folder_(folder) {
    namespace fs = std::filesystem;
    // Others need execute permission on the parent to reach the folder once root's identity is
    // dropped. Both mode changes come before that drop, since the new identity could not change
    // root's folders.
    fs::permissions(folder_.parent_path(), fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    fs::permissions(folder_, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                 fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
    if (::geteuid() == 0) {
        ::setfsuid(65534);
        dropped_ = true;
    }
}

ReadOnlyFolderGuard::~ReadOnlyFolderGuard() {
    // The identity returns first, as the mode change needs it. It belongs to the thread, so the
    // guard must end on the thread that made it.
    if (dropped_) ::setfsuid(0);
    std::filesystem::permissions(folder_, std::filesystem::perms::owner_all);
}

} // namespace tltest
