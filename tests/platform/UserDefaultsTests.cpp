// User defaults: typed reads, the two domains, the file, failures, threads.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/foundation/Log.h"
#include "platform/foundation/UserDefaults.h"
#include "support/TestSupport.h"

namespace {

using tl::Bytes;
using tl::PlistArray;
using tl::PlistDict;
using tl::PlistValue;
using tl::UserDefaults;

std::string readFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
}

void writeFile(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// Counts direct entries only; a temporary file left beside the saved one shows up as one too many.
size_t entriesIn(const std::filesystem::path& dir) {
    size_t n = 0;
    for (auto& e : std::filesystem::directory_iterator(dir)) {
        (void)e;
        ++n;
    }
    return n;
}

TEST(UserDefaults, MissingKeysReadAsNothing) {
    tltest::TempDir dir;
    UserDefaults d(dir.file("d.plist"));
    EXPECT_TRUE(d.objectForKey("k").isNone());
    EXPECT_FALSE(d.boolForKey("k"));
    EXPECT_EQ(d.integerForKey("k"), 0);
    EXPECT_EQ(d.floatForKey("k"), 0.0f);
    EXPECT_EQ(d.doubleForKey("k"), 0.0);
    EXPECT_EQ(d.stringForKey("k"), "");
    EXPECT_FALSE(d.dataForKey("k"));
    EXPECT_TRUE(d.stringArrayForKey("k").empty());
    // Reading creates nothing.
    EXPECT_FALSE(std::filesystem::exists(d.filePath()));
}

TEST(UserDefaults, TypedReadsConvertLikeThePlatform) {
    tltest::TempDir dir;
    UserDefaults d(dir.file("d.plist"));
    // The setters take the value first and the key second, so this stores YES under the key yes.
    d.setString("YES", "yes");
    d.setString("42", "number text");
    d.setInteger(7, "seven");
    d.setDouble(2.5, "real");
    d.setBool(true, "flag");
    d.setObject(Bytes{1, 2}, "data");
    d.setObject(PlistArray{"a", "b"}, "strings");
    d.setObject(PlistArray{"a", 1}, "mixed");
    EXPECT_TRUE(d.boolForKey("yes"));
    EXPECT_EQ(d.integerForKey("number text"), 42);
    EXPECT_EQ(d.doubleForKey("seven"), 7.0);
    EXPECT_EQ(d.integerForKey("real"), 2);
    EXPECT_EQ(d.floatForKey("real"), 2.5f);
    EXPECT_EQ(d.integerForKey("flag"), 1);
    EXPECT_EQ(d.stringForKey("seven"), "");  // not a string
    EXPECT_EQ(d.dataForKey("data"), (Bytes{1, 2}));
    EXPECT_FALSE(d.dataForKey("yes"));
    EXPECT_EQ(d.stringArrayForKey("strings"), (std::vector<std::string>{"a", "b"}));
    // One element that is not text empties the whole answer; the strings beside it are not
    // returned on their own.
    EXPECT_TRUE(d.stringArrayForKey("mixed").empty());
    d.setObject(PlistValue(), "seven");  // storing nothing removes the key
    EXPECT_TRUE(d.objectForKey("seven").isNone());
}

TEST(UserDefaults, PersistentValuesCoverRegisteredOnesAndOnlyTheyAreWritten) {
    tltest::TempDir dir;
    std::string path = dir.file("d.plist");
    {
        UserDefaults d(path);
        d.registerDefaults(PlistDict{{"size", 10}, {"name", "registered"}, {"onlyRegistered", true}});
        EXPECT_EQ(d.integerForKey("size"), 10);
        d.setInteger(20, "size");
        EXPECT_EQ(d.integerForKey("size"), 20);
        EXPECT_EQ(d.stringForKey("name"), "registered");
        // Reads look at stored values first and registered ones second. Removing size takes away
        // the stored 20 and uncovers the registered 10. Later, with still nothing stored for it,
        // registering 11 shows at once.
        d.removeObjectForKey("size");
        EXPECT_EQ(d.integerForKey("size"), 10);
        d.setString("mine", "name");
        // Registering again changes the registered value, not the stored one.
        d.registerDefaults(PlistDict{{"name", "again"}, {"size", 11}});
        EXPECT_EQ(d.stringForKey("name"), "mine");
        EXPECT_EQ(d.integerForKey("size"), 11);
        ASSERT_TRUE(d.synchronize());
    }
    auto stored = tl::readPlistFile(path);
    ASSERT_TRUE(stored);
    // size was stored and then removed, and onlyRegistered was never stored, so name is what
    // remains.
    EXPECT_EQ(*stored, PlistValue(PlistDict{{"name", "mine"}}));
}

TEST(UserDefaults, ValuesPersistAcrossInstances) {
    tltest::TempDir dir;
    std::string path = dir.file("program.plist");
    {
        UserDefaults d(path);
        d.setBool(true, "b");
        d.setInteger(-123456789012, "i");
        d.setFloat(0.25f, "f");
        d.setDouble(0.1, "d");
        d.setString("text with <xml> & ünïcode", "s");
        d.setObject(Bytes{9, 8, 7}, "data");
        d.setObject(PlistArray{"x", "y"}, "list");
        d.setObject(PlistDict{{"inner", 1}}, "dict");
        ASSERT_TRUE(d.synchronize());
        EXPECT_EQ(readFile(path).rfind("<?xml", 0), 0u);
    }
    UserDefaults again(path);
    EXPECT_TRUE(again.boolForKey("b"));
    EXPECT_EQ(again.integerForKey("i"), -123456789012);
    EXPECT_EQ(again.floatForKey("f"), 0.25f);
    // 0.1 has no exact binary form, so this equality requires the file to keep enough digits to
    // rebuild the same double.
    EXPECT_EQ(again.doubleForKey("d"), 0.1);
    EXPECT_EQ(again.stringForKey("s"), "text with <xml> & ünïcode");
    EXPECT_EQ(again.dataForKey("data"), (Bytes{9, 8, 7}));
    EXPECT_EQ(again.stringArrayForKey("list"), (std::vector<std::string>{"x", "y"}));
    EXPECT_EQ(again.objectForKey("dict"), PlistValue(PlistDict{{"inner", 1}}));
    // Nothing changed: synchronizing writes nothing and succeeds.
    EXPECT_TRUE(again.synchronize());
}

TEST(UserDefaults, DamagedFileReadsAsEmptyAndIsKeptUntilSynchronize) {
    struct Case {
        const char* name;
        // A std::string rather than a C string, because the garbage row starts with a zero byte,
        // where a C string would end. Its explicit length of 10 is two bytes, seven letters and
        // one more byte.
        std::string content;
    } cases[] = {
        {"truncated xml", "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>a</key><integer>1"},
        {"garbage", std::string("\x00\x01garbage\xff", 10)},
        {"not a dictionary", "<?xml version=\"1.0\"?><plist version=\"1.0\"><array><true/></array></plist>"},
        {"damaged binary", "bplist00\x01\x02\x03"},
    };
    for (const auto& c : cases) {
        tltest::TempDir dir;
        std::string path = dir.file("d.plist");
        writeFile(path, c.content);
        UserDefaults d(path);
        {
            // Capturing begins after the constructor has run, so the complaint has to come from
            // the first read, which is when the damage must be noticed.
            tl::LogCapture log;
            EXPECT_TRUE(d.objectForKey("a").isNone()) << c.name;
            EXPECT_TRUE(log.contains("damaged")) << c.name << ": " << log.text();
        }
        EXPECT_TRUE(d.synchronize()) << c.name;  // nothing to write yet
        EXPECT_EQ(readFile(path), c.content) << c.name;
        d.setInteger(5, "a");
        ASSERT_TRUE(d.synchronize()) << c.name;
        EXPECT_EQ(UserDefaults(path).integerForKey("a"), 5) << c.name;
    }
}

TEST(UserDefaults, SynchronizeIntoAnUnwritablePlaceAnswersNo) {
    tltest::TempDir dir;
    writeFile(dir.file("plain"), "x");
    // Permission bits do not stop root, so the places are ones nobody can write to.
    for (const std::string& path : {dir.file("no/such/folder/d.plist"), dir.file("plain") + "/d.plist"}) {
        UserDefaults d(path);
        d.setInteger(1, "a");
        tl::LogCapture log;
        EXPECT_FALSE(d.synchronize()) << path;
        EXPECT_TRUE(log.contains("can not save")) << path;
        EXPECT_EQ(d.integerForKey("a"), 1);  // the value stays in memory
    }
    EXPECT_EQ(readFile(dir.file("plain")), "x");
    // An instance given its own path does not create missing folders, not even the first of them.
    // The standard defaults, tested at the end, do create theirs.
    EXPECT_FALSE(std::filesystem::exists(dir.file("no")));
}

// Makes writes to files beyond a few bytes fail (EFBIG), for any user including root.
class FileSizeLimit {
public:
    // The order matters. The default action of SIGXFSZ ends the process, so the signal is ignored
    // before the limit drops, and an oversized write then returns an error instead. Only the soft
    // limit is lowered, since a process may raise that again, up to the hard limit, without
    // privileges.
    explicit FileSizeLimit(rlim_t bytes) {
        previousHandler_ = std::signal(SIGXFSZ, SIG_IGN);
        ::getrlimit(RLIMIT_FSIZE, &previous_);
        rlimit limit = previous_;
        limit.rlim_cur = bytes;
        ok_ = ::setrlimit(RLIMIT_FSIZE, &limit) == 0;
    }
    // Undone in reverse: the old limit returns while the signal is still ignored, so no write can
    // meet the small limit with the default action in place.
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &previous_);
        std::signal(SIGXFSZ, previousHandler_);
    }
    bool ok() const { return ok_; }

private:
    // The limit counts for the whole process, not just for the file under test, so an object of
    // this class should live no longer than the one save it is meant for.
    rlimit previous_{};
    void (*previousHandler_)(int) = nullptr;
    bool ok_ = false;
};

TEST(UserDefaults, FailedWriteKeepsTheOldFile) {
    tltest::TempDir dir;
    std::string path = dir.file("d.plist");
    UserDefaults d(path);
    d.setString("old", "s");
    ASSERT_TRUE(d.synchronize());
    const std::string before = readFile(path);
    ASSERT_LT(before.size(), 4096u);

    // 100000 characters can not fit into 4096 bytes, so this save must break off. The first one
    // was checked to be smaller than that, which leaves the new value as the cause.
    d.setString(std::string(100000, 'n'), "s");
    // Declared outside the block so that the result is judged after the limit has been lifted.
    bool synced = true;
    {
        FileSizeLimit limit(4096);
        ASSERT_TRUE(limit.ok());
        tl::LogCapture log;
        synced = d.synchronize();
        EXPECT_GE(log.count(), 1u);
    }
    EXPECT_FALSE(synced);
    EXPECT_EQ(readFile(path), before);
    EXPECT_EQ(entriesIn(dir.path()), 1u);  // no temporary left behind
    // Once writing works again the next synchronize stores the new value.
    ASSERT_TRUE(d.synchronize());
    // The value is not set again after the failure, so the failed save must have left it pending.
    EXPECT_EQ(UserDefaults(path).stringForKey("s").size(), 100000u);
}

TEST(UserDefaults, ConcurrentReadersAndWritersAgree) {
    tltest::TempDir dir;
    UserDefaults d(dir.file("d.plist"));
    d.registerDefaults(PlistDict{{"shared", 0}});
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // t is copied because the loop changes it while threads run; d is shared by reference and
        // outlives them, as they are joined first. Each thread writes a key of its own, so its
        // last value, 499, is certain whatever the interleaving.
        threads.emplace_back([&d, t] {
            const std::string key = "thread" + std::to_string(t);
            for (int i = 0; i < 500; ++i) {
                d.setInteger(i, key);
                (void)d.integerForKey("shared");
                (void)d.stringForKey(key);
                // True at 0, 100, 200, 300 and 400, which makes twenty saves of one file from four
                // threads, mixed with changes.
                if (i % 100 == 0) d.synchronize();
            }
        });
    }
    for (auto& th : threads) th.join();
    for (int t = 0; t < 4; ++t) EXPECT_EQ(d.integerForKey("thread" + std::to_string(t)), 499);
    ASSERT_TRUE(d.synchronize());
    UserDefaults again(d.filePath());
    for (int t = 0; t < 4; ++t) EXPECT_EQ(again.integerForKey("thread" + std::to_string(t)), 499);
}

TEST(UserDefaults, StandardDefaultsLiveInTheConfigFolder) {
    tltest::TempDir dir;
    std::string config = dir.file("config/home");  // not there yet: made on the first save
    const char* old = std::getenv("XDG_CONFIG_HOME");
    // Copied before setenv, which may overwrite or free the string that getenv pointed to. Further
    // down, old serves only as a flag that the variable was set.
    std::string saved = old ? old : "";
    ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    UserDefaults::setProgramName("tltest-defaults");
    // Folder and program name are set before this test first asks for the shared object, because
    // its path is built from both.
    UserDefaults& d = UserDefaults::standardUserDefaults();
    EXPECT_EQ(&d, &UserDefaults::standardUserDefaults());
    EXPECT_EQ(d.filePath(), config + "/tltest-defaults.plist");
    d.setInteger(3, "answer");
    EXPECT_TRUE(d.synchronize());
    EXPECT_EQ(UserDefaults(d.filePath()).integerForKey("answer"), 3);
    if (old) ::setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
    else ::unsetenv("XDG_CONFIG_HOME");
}

} // namespace
