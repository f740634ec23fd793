// The launcher, the file types and the help pages that the program installs.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/ControllerTestSupport.h"

namespace tltest {
namespace {

// The source tree, from the data folder the build names (a compiler cache may make __FILE__ relative).
const std::string kSource = std::filesystem::path(TL_TEST_DATA_DIR).parent_path().parent_path().string();

// Reads the installed desktop files and help pages from the source tree and checks them as text,
// with the system's own tools validating the launcher and the file types. A file that can not be
// opened reads as an empty string, so a missing page shows up as a failed search for its anchor or
// link. The two help tests tie commands, page names, anchors and links together: a new page has to
// link to the others and be linked from them.
std::string readText(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(DesktopIntegration, LauncherAndFileTypesAreValid) {
    const std::string desktop = kSource + "/app/desktop/tilvane-video.desktop";
    const std::string text = readText(desktop);
    EXPECT_NE(text.find("Exec=tilvane-video %F"), std::string::npos);
    EXPECT_NE(text.find("application/x-tilvane-project;application/x-tilvane-library;"), std::string::npos);
    // A result of -1 is taken to mean that the tool is not installed, which skips the rest of the
    // test.
    if (runProgram({"desktop-file-validate", desktop}) == -1) GTEST_SKIP() << "desktop-file-validate is missing";
    EXPECT_EQ(runProgram({"desktop-file-validate", desktop}), 0);

    // The file types compile into a MIME database whose globs name both extensions.
    ScratchDir mime;
    // update-mime-database reads its sources from a packages folder below the folder it is given.
    std::filesystem::create_directories(mime.path() / "packages");
    std::filesystem::copy_file(kSource + "/app/desktop/tilvane-video.xml", mime.file("packages/tilvane-video.xml"));
    ASSERT_EQ(runProgram({"update-mime-database", mime.path().string()}), 0);
    const std::string globs = readText(mime.file("globs2"));
    EXPECT_NE(globs.find("application/x-tilvane-project:*.tlvproj"), std::string::npos) << globs;
    EXPECT_NE(globs.find("application/x-tilvane-library:*.tlvlib"), std::string::npos) << globs;
}

TEST(DesktopIntegration, EveryHelpAnchorHasItsPage) {
    std::vector<std::string> anchors{"Sourceimagesetup", "Renderingsequence", "helpOneTileEditor"};
    // A command without help gives an empty string, whose first character ends it. The three
    // anchors above belong to no command, so 15 means twelve commands with a page.
    for (int i = 0; i < tl::kCommandCount; ++i)
        if (*tl::helpAnchorFor(tl::TLCommand(i))) anchors.push_back(tl::helpAnchorFor(tl::TLCommand(i)));
    EXPECT_EQ(anchors.size(), 15u);
    for (const auto& a : anchors) {
        const std::string page = readText(kSource + "/docs/help/" + a + ".html");
        EXPECT_NE(page.find("id=\"" + a + "\""), std::string::npos) << a;
        EXPECT_EQ(page.find("Finder"), std::string::npos) << a;
    }
}

TEST(DesktopIntegration, EveryHelpPageLinksToEveryOther) {
    std::vector<std::string> pages;
    for (const auto& e : std::filesystem::directory_iterator(kSource + "/docs/help"))
        if (e.path().extension() == ".html") pages.push_back(e.path().filename().string());
    ASSERT_GE(pages.size(), 16u);
    for (const auto& from : pages) {
        const std::string text = readText(kSource + "/docs/help/" + from);
        for (const auto& to : pages) {
            // Cuts the five characters of ".html". The inner loop does not leave out the page
            // itself, so a page also has to link to its own anchor.
            const std::string anchor = to.substr(0, to.size() - 5);
            EXPECT_NE(text.find("href=\"" + to + "#" + anchor + "\""), std::string::npos) << from << " -> " << to;
        }
    }
}

} // namespace
} // namespace tltest
