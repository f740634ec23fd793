// Why a user's file could not be written, as the disk tells it, and the alerts that name it.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "platform/desktop/FileFailure.h"
#include "support/TestSupport.h"

using namespace tl;

TEST(FileFailure, TheReasonComesFromTheDisk) {
    tltest::TempDir dir;
    const std::string locked = dir.file("locked");
    std::filesystem::create_directories(locked);
    ::chmod(locked.c_str(), 0555);
    // A folder that takes no files: without write permission, or for a user whom permissions do
    // not stop, one of the kernel's.
    const std::string unwritable = ::access(locked.c_str(), W_OK) == 0 ? std::string("/sys") : locked;
    std::ofstream(dir.file("kept.tlvproj")) << "x";
    ::chmod(dir.file("kept.tlvproj").c_str(), 0444);
    const bool readOnlyBites = ::access(dir.file("kept.tlvproj").c_str(), W_OK) != 0;
    struct Case {
        std::string path, reason;
    } cases[] = {
        {dir.file("gone/Beach.tlvproj"), "The folder " + dir.file("gone") + " does not exist."},
        {unwritable + "/Beach.tlvproj", "The folder " + unwritable + " is not writable."},
        {dir.file("Beach.tlvproj"), kWriteFailedReason},
        {dir.file("kept.tlvproj"), readOnlyBites ? "The file is read-only." : kWriteFailedReason},
    };
    for (const Case& c : cases) EXPECT_EQ(writeFailureReason(c.path), c.reason) << c.path;
    // The probe leaves nothing behind.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 2);
    ::chmod(locked.c_str(), 0755);

    const AlertRequest save = saveFailureAlert(TLFileKind::library, "/m/Tiles.tlvlib", "The disk is full.");
    EXPECT_EQ(save.messageText, "The library could not be saved.");
    EXPECT_EQ(save.informativeText,
              "/m/Tiles.tlvlib\n\nThe disk is full. Nothing was changed on the disk; your work is still open.");
    EXPECT_EQ(save.defaultButton, "OK");
    const AlertRequest open = openFailureAlert(TLFileKind::project, dir.file("none.tlvproj"));
    EXPECT_EQ(open.messageText, "The project could not be opened.");
    EXPECT_EQ(open.informativeText, dir.file("none.tlvproj") + "\n\nThere is no such file. The open project stays as it was.");
}
