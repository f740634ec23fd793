/*
 * Checks case-insensitive string comparison, folded file extensions and the resolving of symbolic
 * links. The first two tests are plain calls on literals; the last builds links in a temporary
 * folder and asks where each path leads. Comparison and folding are checked as a pair: two strings
 * must have equal folded forms exactly when they compare as 0.
 */
#include <gtest/gtest.h>

#include "platform/foundation/CaseFold.h"
#include "platform/services/AliasResolver.h"
#include "support/TestSupport.h"

#include <filesystem>

using namespace tl;

TEST(CaseFold, ComparesLettersOfEveryScriptIgnoringCase) {
    struct Case {
        const char* a;
        const char* b;
        int order;
    } cases[] = {
        {"/Photos/IMG_1.JPG", "/photos/img_1.jpg", 0},
        {"Ärger", "ärger", 0},
        {"ΟΔΥΣΣΕΥΣ", "οδυσσευς", 0},  // final sigma folds with the plain one
        {"Москва", "МОСКВА", 0},
        {"a", "B", -1},
        {"b", "A", 1},
        {"abc", "ABCD", -1},
        {"", "", 0},
        {"Zebra", "ärger", -1},  // code-point order after folding
        {"bad\xff", "BAD\xff", 0},  // invalid bytes compare as themselves
        {"bad\xfe", "bad\xff", -1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(compareCaseInsensitive(c.a, c.b), c.order) << c.a << " vs " << c.b;
        // Swapping the arguments must negate the result, or a sort could see two orders: "a"
        // against "B" gives -1, "B" against "a" gives 1.
        EXPECT_EQ(compareCaseInsensitive(c.b, c.a), -c.order) << c.b << " vs " << c.a;
        EXPECT_EQ(foldedCase(c.a) == foldedCase(c.b), c.order == 0) << c.a;
    }
}

TEST(CaseFold, ExtensionOfTheLastComponent) {
    EXPECT_EQ(foldedExtension("/a/B.TLVCLP"), "tlvclp");
    EXPECT_EQ(foldedExtension("/a/b.tlframes/"), "tlframes");
    EXPECT_EQ(foldedExtension("/a.d/readme"), "");
    // A leading dot makes a hidden name, not an extension.
    EXPECT_EQ(foldedExtension("/a/.hidden"), "");
    EXPECT_EQ(foldedExtension("photo.JPEG"), "jpeg");
}

TEST(AliasResolver, FollowsChainsOfLinksAndKeepsEverythingElse) {
    namespace fs = std::filesystem;
    tltest::TempDir dir;
    const std::string target = dir.file("target.jpg");
    tltest::writeFile(target, {1, 2, 3});
    fs::create_symlink(target, dir.file("one"));
    fs::create_symlink(dir.file("one"), dir.file("two"));
    fs::create_symlink(dir.file("missing"), dir.file("dangling"));
    fs::create_symlink(dir.file("loopB"), dir.file("loopA"));
    fs::create_symlink(dir.file("loopA"), dir.file("loopB"));
    const std::string canonicalTarget = fs::canonical(target).string();
    // A path that is no link comes back as given, while a followed chain ends in the canonical
    // path, which can differ if the temporary folder itself lies behind a link.
    EXPECT_EQ(resolveAlias(target), target);
    EXPECT_EQ(resolveAlias(dir.file("two")), canonicalTarget);
    EXPECT_EQ(resolveAlias(dir.file("dangling")), dir.file("dangling"));
    EXPECT_EQ(resolveAlias(dir.file("loopA")), dir.file("loopA"));
    EXPECT_EQ(resolveAlias(dir.file("nothing")), dir.file("nothing"));
}
