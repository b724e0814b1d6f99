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
#include <iterator>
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

// The box of a save refused for user nobody's file in a shared sticky folder.
std::string NobodysFileBox(const std::string &file)
{
    return "\"" + file + "\" was not written: it is a file of user nobody in a shared folder that other users may "
                         "write to, and such a file is replaced only when it is your own or the folder owner's.";
}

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
                    EXPECT_EQ(said, NobodysFileBox(file));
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

TEST(SharedFolder, AFileThatComesAtAFreeNameIsJudgedBeforeItIsReplaced)
{
    // The name was free when the save looked; right before the file is put
    // there, an entry comes at it. It is judged as what stood there would
    // have been: another user's file in the shared sticky folder is not
    // replaced (the box), nor a named pipe; the folder owner's file and the
    // user's own are, the user's keeping its mode; a link is not followed
    // (the save fails, the link stays). The same with each way of putting a
    // file at a free name (the rename that never replaces, a second name,
    // or a look and a rename where the file system has neither).
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to make files of other users";
    const std::string old = "the newcomer's\n";
    struct Row {
        const char *name;
        uid_t owner;
        bool pipe, link;
        bool replaced;
    } rows[] = {
        {"another user's file", testutil::kNobody, false, false, false},
        {"the folder owner's file", kFolderOwner, false, false, true},
        {"the user's own file", geteuid(), false, false, true},
        {"the user's named pipe", geteuid(), true, false, false},
        {"the user's link", geteuid(), false, true, false},
    };
    for (int without : {0, 1, 2}) {
        for (const Row &row : rows) {
            SCOPED_TRACE(std::string(row.name) + ", ways without " + std::to_string(without));
            testutil::TempDir top;
            const std::string pub = top.file("pub"), file = pub + "/tape.cmp", target = top.file("target");
            fs::create_directories(pub);
            writeFile(target, "the link's target\n");
            ASSERT_EQ(chown(pub.c_str(), kFolderOwner, kFolderOwner), 0);
            ASSERT_EQ(chmod(pub.c_str(), 01777), 0);
            fileio::SetBeforeRenameForTest([&] {
                if (row.pipe) {
                    ASSERT_EQ(mkfifo(file.c_str(), 0600), 0);
                } else if (row.link) {
                    ASSERT_EQ(symlink(target.c_str(), file.c_str()), 0);
                } else {
                    writeFile(file, old);
                    ASSERT_EQ(chown(file.c_str(), row.owner, row.owner), 0);
                    ASSERT_EQ(chmod(file.c_str(), 0640), 0);
                }
            });
            fileio::SetNoReplaceWaysForTest(without);
            const std::string said = testutil::SaveBytes(file, "saved");
            fileio::SetNoReplaceWaysForTest(0);
            fileio::SetBeforeRenameForTest(nullptr);
            struct stat st{};
            ASSERT_EQ(lstat(file.c_str(), &st), 0);
            if (row.replaced) {
                EXPECT_EQ(said, "");
                EXPECT_EQ(readFile(file), "saved");
                EXPECT_EQ(st.st_uid, geteuid());
                if (row.owner == geteuid()) {
                    EXPECT_EQ(st.st_mode & 07777, 0640u);
                }
            } else if (row.pipe) {
                EXPECT_EQ(said, "\"" + file + "\" was not written: it is a named pipe, not a file.");
                EXPECT_TRUE(S_ISFIFO(st.st_mode));
            } else if (row.link) {
                EXPECT_EQ(said, std::strerror(EEXIST));
                EXPECT_TRUE(S_ISLNK(st.st_mode));
                EXPECT_EQ(readFile(target), "the link's target\n");
            } else {
                EXPECT_EQ(said, NobodysFileBox(file));
                EXPECT_EQ(readFile(file), old);
                EXPECT_EQ(st.st_uid, testutil::kNobody);
            }
            // (Names only: the pipe is not read.)
            EXPECT_EQ(std::distance(fs::directory_iterator(pub), fs::directory_iterator()), 1)
                << "a temporary file stayed behind";
        }
    }
}

TEST(SharedFolder, TheFolderOwnersFileIsNotReplacedByAnotherUserTheBoxSaysWhy)
{
    // Root's folder that every user may write, with the sticky bit, holds
    // root's settings file that every user may write. The kernel keeps
    // user nobody from replacing it (only its owner, the folder's owner or
    // root may), and it is not nobody's own to rewrite in place: the save
    // is refused with a box that says so, and the file stays root's as it
    // was. Root's file that nobody may not write gets the kernel's reason.
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to act as another user";
    testutil::TempDir top;
    const std::string pub = top.file("pub"), file = pub + "/CDDB.ini", locked = pub + "/locked.ini";
    fs::create_directories(pub);
    const std::string old = "[CDDB Options]\r\ntimeout=30\r\n";
    writeFile(file, old);
    writeFile(locked, old);
    testutil::openToAll(top.path());
    ASSERT_EQ(chmod(file.c_str(), 0666), 0);
    ASSERT_EQ(chmod(locked.c_str(), 0644), 0);
    ASSERT_EQ(chmod(pub.c_str(), 01777), 0);
    const std::string said = testutil::runUnprivileged([&] {
        return SaveSettings(file) + "|" + testutil::SaveBytes(file, "nobody's") + "|" +
               testutil::SaveBytes(locked, "nobody's");
    });
    const std::string box = "\"" + file + "\" was not written: it is a file of user root, the owner of the shared "
                                          "folder it is in, and there only that user may replace it; MIXDECK "
                                          "rewrites a file in place only when it is your own.";
    EXPECT_EQ(said, box + "|" + box + "|" + std::strerror(EACCES));
    for (const std::string &f : {file, locked}) {
        struct stat st{};
        ASSERT_EQ(stat(f.c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, 0u) << f;
        EXPECT_EQ(readFile(f), old) << f;
    }
    EXPECT_EQ(testutil::folderContents(pub).size(), 2u) << "a temporary file stayed behind";
}
