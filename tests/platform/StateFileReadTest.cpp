// Why a state file cannot be read, in the words the error boxes put below
// their own: what stands in the file's place is named, a file over the
// reader's budget says so, anything else gives the system's reason. The
// in-memory INI object raises it with its own message kept.
#include "common/TestUtil.h"
#include "platform/FileIO.h"
#include "platform/IniFiles.h"
#include "platform/SysUtils.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <sys/stat.h>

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
