// The kernel's protection of shared sticky folders (/tmp and the like) for
// the files in them, kept whatever the machine's setting: a file that
// another user left there is neither opened nor replaced by a save, and a
// replaced file is always the saving user's own.
#include "common/LinkSaves.h"
#include "common/LostFolder.h"
#include "common/TestUtil.h"

#include "platform/FileIO.h"
#include "platform/IniFiles.h"
#include "platform/SysUtils.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using testutil::readFile;
using testutil::SaveSettings;
using testutil::writeFile;

// The owner of the shared folder: neither the user saving nor user nobody.
constexpr uid_t kFolderOwner = 1;

} // namespace

TEST(SharedFolder, AnotherUsersFileIsNotReplacedTheFolderOwnersAndTheUsersAre)
{
    // The program folder is a sticky folder that others may write (by all,
    // or by its group), of a third user; or the user's own link leads into
    // such a folder. The settings file there was made beforehand: by user
    // nobody, it is refused with a box naming that user and left as it
    // was; by the folder's owner or the user, it is replaced by a file of
    // the user, which keeps the old mode only where it was the user's own.
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to make files of other users";
    const mode_t umaskNow = umask(0);
    umask(umaskNow);
    struct Row {
        const char *name;
        uid_t fileOwner;
        bool replaced;
    } rows[] = {
        {"another user's file", testutil::kNobody, false},
        {"the folder owner's file", kFolderOwner, true},
        {"the user's own file", geteuid(), true},
    };
    for (mode_t mode : {mode_t(01777), mode_t(01770)}) {
        for (bool throughALink : {false, true}) {
            for (const Row &row : rows) {
                SCOPED_TRACE(std::string(row.name) + (mode == 01777 ? ", mode 1777" : ", mode 1770") +
                             (throughALink ? ", through the user's link" : ""));
                testutil::TempDir top;
                const std::string pub = top.file("pub"), home = top.file("home"), file = pub + "/CDDB.ini";
                fs::create_directories(pub);
                fs::create_directories(home);
                const std::string old = "[CDDB Options]\r\ntimeout=30\r\n";
                writeFile(file, old);
                ASSERT_EQ(chown(file.c_str(), row.fileOwner, row.fileOwner), 0);
                ASSERT_EQ(chmod(file.c_str(), 0660), 0);
                ASSERT_EQ(chown(pub.c_str(), kFolderOwner, kFolderOwner), 0);
                ASSERT_EQ(chmod(pub.c_str(), mode), 0);
                if (throughALink) {
                    ASSERT_EQ(symlink(file.c_str(), (home + "/CDDB.ini").c_str()), 0);
                }
                const std::string folder = throughALink ? home : pub;
                testutil::HoldFolder hold(folder);
                const std::string said = SaveSettings(folder + "/CDDB.ini");
                struct stat st{};
                ASSERT_EQ(stat(file.c_str(), &st), 0);
                if (row.replaced) {
                    EXPECT_EQ(said, "");
                    EXPECT_EQ(readFile(file), "[CDDB Options]\r\ntimeout=9\r\n");
                    EXPECT_EQ(st.st_uid, geteuid());
                    EXPECT_EQ(st.st_mode & 07777, row.fileOwner == geteuid() ? 0660u : 0666u & ~umaskNow);
                } else {
                    EXPECT_EQ(said, "\"" + file + "\" was not written: it is a file of user nobody in a shared folder "
                                                  "that other users may write to, and such a file is replaced only "
                                                  "when it is your own or the folder owner's.");
                    EXPECT_EQ(readFile(file), old);
                    EXPECT_EQ(st.st_uid, testutil::kNobody);
                    EXPECT_EQ(st.st_mode & 07777, 0660u);
                }
                EXPECT_EQ(testutil::folderContents(pub).size(), 1u) << "a temporary file stayed behind";
            }
        }
    }
}

TEST(SharedFolder, AReplacedFileNeverTakesAnotherUsersOwnership)
{
    // Outside any shared folder too: root saves over a file of user nobody
    // in a folder of root's; the new file is root's, with the mode a new
    // file gets, so nobody neither reads nor changes what root saved.
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to make files of another user";
    const mode_t umaskNow = umask(0);
    umask(umaskNow);
    testutil::TempDir dir;
    const std::string file = dir.file("CDDB.ini");
    writeFile(file, "old");
    ASSERT_EQ(chown(file.c_str(), testutil::kNobody, testutil::kNobody), 0);
    ASSERT_EQ(chmod(file.c_str(), 0666), 0);
    ASSERT_TRUE(fileio::AtomicWriteFile(file, "root's"));
    struct stat st{};
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 0u);
    EXPECT_EQ(st.st_gid, getegid());
    EXPECT_EQ(st.st_mode & 07777, 0666u & ~umaskNow);
    EXPECT_EQ(readFile(file), "root's");
}
