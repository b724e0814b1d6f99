// Why a state file cannot be read, in the words the error boxes put below
// their own: what stands in the file's place is named, a file over the
// reader's budget says so, a link that the file's save would not follow is
// named with its owner, anything else gives the system's reason. The
// in-memory INI object raises it with its own message kept.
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

using testutil::NotAFile;

namespace {

// The reason the in-memory object gives for the file at path, or "read"
// when it reads it.
std::string memIniCause(const std::string &path)
{
    try {
        TMemIniFile ini(path);
        return "read";
    } catch (const EStateFileError &e) {
        EXPECT_EQ(testutil::shown(e.Message), "Cannot open file " + path);
        return testutil::shown(e.Cause);
    }
}

// A path the system refuses for its length (PATH_MAX is 4096): no folder
// on it needs to exist, as the length is checked before any is looked up.
std::string tooLongPath(const std::string &folder, const std::string &name)
{
    std::string path = folder;
    while (path.size() < 4100)
        path += "/" + std::string(200, 'd');
    return path + "/" + name;
}

} // namespace

TEST(StateFileRead, TheReasonNamesWhatStandsInTheFilesPlace)
{
    struct Case {
        NotAFile kind;
        const char *name;
        const char *says;  // after the path
    } cases[] = {
        {NotAFile::Pipe, "pipe", " is a named pipe, not a file"},
        {NotAFile::Folder, "folder", " is a folder, not a file"},
        {NotAFile::Socket, "socket", " is a socket, not a file"},
        {NotAFile::Device, "device", " is a character device, not a file"},
        {NotAFile::BlockDevice, "block", " is a block device, not a file"},
        {NotAFile::LinkToDevice, "link", " is a link to a character device, not a file"},
    };
    testutil::TempDir dir;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file(std::string(c.name) + ".ini");
        if (!testutil::makeNotAFile(c.kind, path)) {
            // Only a device node may be out of the test's rights.
            ASSERT_TRUE(c.kind == NotAFile::Device || c.kind == NotAFile::BlockDevice) << std::strerror(errno);
            continue;
        }
        std::string bytes = "before";
        ASSERT_FALSE(fileio::ReadStateFile(path, bytes));
        EXPECT_EQ(testutil::shown(fileio::ReadProblem(path, errno, 100)), path + c.says);
        EXPECT_EQ(bytes, "before");
        EXPECT_EQ(memIniCause(path), path + c.says);
    }
}

TEST(StateFileRead, OverTheBudgetOrRefusedByTheSystem)
{
    testutil::TempDir dir;
    std::string bytes;

    const std::string big = dir.file("big.ini");
    testutil::writeFile(big, std::string(11, ';'));
    ASSERT_FALSE(fileio::ReadStateFile(big, bytes, 10));
    EXPECT_EQ(testutil::shown(fileio::ReadProblem(big, errno, 10)), big + " is larger than 10 bytes");

    // Too long a path is no missing file: the in-memory object says why
    // instead of reading it as empty.
    const std::string longPath = tooLongPath(dir.path(), "MIXDECK.ini");
    ASSERT_FALSE(fileio::ReadStateFile(longPath, bytes));
    EXPECT_EQ(testutil::shown(fileio::ReadProblem(longPath, errno, 10)), longPath + ": File name too long");
    EXPECT_EQ(memIniCause(longPath), longPath + ": File name too long");

    // A file the user may not read.
    const std::string locked = dir.file("locked.ini");
    testutil::writeFile(locked, "[A]\nk=v\n");
    testutil::openToAll(dir.path());
    ASSERT_EQ(chmod(locked.c_str(), 0), 0);
    EXPECT_EQ(testutil::runUnprivileged([&] { return memIniCause(locked); }), locked + ": Permission denied");

    // Missing, or a file on the way where a folder should be: an empty object.
    testutil::writeFile(dir.file("plain"), "");
    for (const std::string &missing : {dir.file("missing.ini"), dir.file("plain") + "/x.ini"})
        EXPECT_EQ(memIniCause(missing), "read") << missing;
}

TEST(StateFileRead, ExactlyTheBudgetIsReadOneByteMoreIsNot)
{
    testutil::TempDir dir;
    const std::string path = dir.file("CDDB.ini");
    for (size_t size : {size_t(0), size_t(99), size_t(100), size_t(101)}) {
        SCOPED_TRACE(size);
        testutil::writeFile(path, std::string(size, ';'));
        std::string bytes = "before";
        const bool read = fileio::ReadStateFile(path, bytes, 100);
        EXPECT_EQ(read, size <= 100);
        EXPECT_EQ(read ? 0 : errno, size <= 100 ? 0 : EFBIG);
        EXPECT_EQ(bytes, read ? std::string(size, ';') : "before");
    }
}

TEST(StateFileRead, ALinkThatASaveWouldNotFollowIsNotReadEither)
{
    // A state file's name is resolved by the rules its save keeps to: user
    // nobody's link in the program folder, or in a shared sticky folder of
    // another user, is not read through (what it names would be shown and
    // saved as the user's own), and the reason says which link and why;
    // the user's own link is read.
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to make links of another user";
    struct Row {
        const char *name;
        const char *link;      // below the top folder
        const char *read;      // below the top folder; the file read
        const char *why;       // after "user nobody"; "" when it is read
    } rows[] = {
        {"another user's link in the program folder", "home/CDDB.ini", "home/CDDB.ini",
         "made in the program folder, and MIXDECK follows only links of its own user there"},
        {"another user's link to a folder, on the way", "home/sub", "home/sub/CDDB.ini",
         "made in the program folder, and MIXDECK follows only links of its own user there"},
        {"another user's link in a shared sticky folder", "pub/CDDB.ini", "pub/CDDB.ini",
         "made in a shared folder that every user may write to, and such a link is followed only when it is your "
         "own or the folder owner's"},
        {"the user's own link", "home/CDDB.ini", "home/CDDB.ini", ""},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        testutil::TempDir top;
        const std::string home = top.file("home"), pub = top.file("pub"), secret = top.file("private/CDDB.ini");
        for (const std::string &d : {home, pub, top.file("private")})
            std::filesystem::create_directories(d);
        ASSERT_EQ(chmod(pub.c_str(), 01777), 0);
        testutil::writeFile(secret, "[CDDB Options]\r\nemail=root@example.org\r\n");
        ASSERT_EQ(chmod(secret.c_str(), 0600), 0);
        const std::string link = top.file(row.link);
        const bool folder = std::string(row.link) == "home/sub";
        ASSERT_EQ(symlink(folder ? top.file("private").c_str() : secret.c_str(), link.c_str()), 0);
        if (*row.why) {
            ASSERT_EQ(lchown(link.c_str(), testutil::kNobody, testutil::kNobody), 0);
        }
        testutil::HoldFolder hold(home);
        const std::string path = top.file(row.read);
        std::string bytes = "before";
        const bool read = fileio::ReadStateFile(path, bytes);
        if (!*row.why) {
            EXPECT_TRUE(read);
            EXPECT_EQ(bytes, "[CDDB Options]\r\nemail=root@example.org\r\n");
            continue;
        }
        EXPECT_FALSE(read);
        EXPECT_EQ(errno, EACCES);
        EXPECT_EQ(bytes, "before");
        const std::string why = link + " is a link that user nobody " + row.why;
        EXPECT_EQ(testutil::shown(fileio::ReadProblem(path, EACCES, 100)), why);
        EXPECT_EQ(memIniCause(path), why);
        EXPECT_EQ(TIniFile(path).ReadString("CDDB Options", "email", "none"), "none");
    }
}
