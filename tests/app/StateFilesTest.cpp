// The built program on a folder where a state file is a pipe, a socket or a
// folder: it starts at once and says which file it could not read and why,
// as it does for a damaged file, instead of waiting for good. And on a folder
// that others may write, where another user put a link in place of the
// settings: the save does not follow it and says so; the user's own link is
// followed.
#include "app/ProgramCopy.h"
#include "common/TestUtil.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QThread>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

using programtest::Copy;
using testutil::TempDir;

// A start is up well within this, even on a loaded machine; a read that
// waits for a pipe's writer never is.
constexpr int kStartMs = testutil::kSanitized ? 10000 : 5000;

// Internet DB -> Options, an address typed, OK pressed; opened, the window
// reads the settings, and shows the box unread (up to its answer) when
// one is given.
void SaveTheOptions(Copy &copy, const std::string &unread = "")
{
    copy.Send("click TMainForm.CDDBOptMenuItem");
    if (!unread.empty()) {
        EXPECT_TRUE(copy.Answer(unread, "OK")) << copy.Output();
    }
    EXPECT_EQ(copy.Ask("set TCDDBOptForm.UserEmail me@example.org"), "done");
    copy.Send("click TCDDBOptForm.OkBtn");
}

} // namespace

TEST(StateFiles, APipeASocketOrAFolderInPlaceOfAStateFileIsNamedInABox)
{
    struct File {
        const char *name;
        const char *words;  // the box's own words, before the reason
    } files[] = {
        {"MIXDECK.ini", "Error opening MIXDECK.ini"},
        {"CDDB.ini", "Error reading CDDB.ini"},
    };
    struct Stand {
        testutil::NotAFile kind;
        const char *name;
        const char *says;  // after the file's path
    } stands[] = {
        {testutil::NotAFile::Pipe, "pipe", " is a named pipe, not a file"},
        {testutil::NotAFile::Socket, "socket", " is a socket, not a file"},
        {testutil::NotAFile::Folder, "folder", " is a folder, not a file"},
    };
    for (const File &f : files) {
        for (const Stand &stand : stands) {
            SCOPED_TRACE(std::string(f.name) + " " + stand.name);
            // The program folder's name is not ASCII: the box names it as
            // the file system spells it.
            TempDir top;
            const std::string home = top.file("jos\u00E9/M\u00FCller-\u97F3\u697D");
            std::filesystem::create_directories(home);
            chmod(home.c_str(), 0700);
            testutil::writeFile(home + "/MIXDECK.ini", "[00000000000000123]\r\nartist=A\r\ntitle=T\r\n");
            testutil::writeFile(home + "/CDDB.ini", "[CDDB Options]\r\ntimeout=30\r\n");
            const std::string path = home + "/" + f.name;
            ASSERT_EQ(unlink(path.c_str()), 0);
            ASSERT_TRUE(testutil::makeNotAFile(stand.kind, path)) << std::strerror(errno);
            const std::string box = "MIXDECK message box [Error] " + std::string(f.words) + "\n" + path + stand.says + " (OK)";
            Copy::Options o;
            o.home = home;
            Copy copy(o);
            QElapsedTimer t;
            t.start();
            ASSERT_TRUE(copy.AwaitText(box + " -> ", 1, programtest::kStartBoundMs)) << copy.Output();
            EXPECT_LT(t.elapsed(), kStartMs) << copy.Output();
            // Start-up goes on as for a damaged file: each box answered,
            // the main window comes.
            QElapsedTimer up;
            up.start();
            size_t answered = 0;
            while (copy.ReadyPids().empty() && copy.Alive() && up.elapsed() < programtest::kStartBoundMs) {
                const std::vector<std::string> boxes = copy.Boxes();
                if (boxes.size() > answered && boxes.back().size() >= 4 &&
                    boxes.back().compare(boxes.back().size() - 4, 4, " -> ") == 0) {
                    copy.Send("OK");
                    answered = boxes.size();
                }
                QThread::msleep(20);
            }
            EXPECT_GT(copy.AwaitReady(), 0) << copy.Output();
            EXPECT_TRUE(copy.Alive()) << copy.Output();
        }
    }
}

TEST(StateFiles, TheSettingsAreNotSavedThroughALinkOfAnotherUser)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to act as another user";
    TempDir top;
    const std::string home = top.file("home"), privateDir = top.file("private");
    ASSERT_EQ(mkdir(home.c_str(), 0777), 0);
    ASSERT_EQ(mkdir(privateDir.c_str(), 0700), 0);
    const std::string secret = privateDir + "/secret", mine = privateDir + "/settings.ini";
    const std::string secretText = "the owner's private file\n";
    testutil::writeFile(secret, secretText);
    testutil::writeFile(mine, "[CDDB Options]\r\ntimeout=30\r\n");
    testutil::writeFile(home + "/MIXDECK.ini", "[00000000000000123]\r\nartist=A\r\ntitle=T\r\n");
    testutil::openToAll(top.path());
    ASSERT_EQ(chmod(home.c_str(), 01777), 0);      // others may write (sticky: a folder the program runs on)
    ASSERT_EQ(chmod(privateDir.c_str(), 0700), 0);
    ASSERT_EQ(chmod(secret.c_str(), 0600), 0);
    const std::string link = home + "/CDDB.ini";
    const std::string planted = testutil::runUnprivileged(
        [&] { return std::string(symlink(secret.c_str(), link.c_str()) == 0 ? "planted" : std::strerror(errno)); });
    ASSERT_EQ(planted, "planted");

    Copy::Options o;
    o.home = home;
    Copy copy(o);
    // Nor are they read through it: the start says so, the Options window
    // too, and the save, which reads the file before it writes it.
    const std::string why = link + " is a link that user nobody made in the program folder, and MIXDECK follows "
                                   "only links of its own user there (OK)";
    EXPECT_TRUE(copy.Answer("MIXDECK message box [Error] Error reading CDDB.ini\n" + why, "OK")) << copy.Output();
    ASSERT_GT(copy.AwaitReady(), 0) << copy.Output();
    SaveTheOptions(copy, "MIXDECK message box [Error] Error reading CDDB.ini\n" + why);
    EXPECT_TRUE(copy.Answer("MIXDECK message box [Error] Error saving CDDB.ini\n" + why, "OK")) << copy.Output();
    EXPECT_TRUE(copy.AwaitText("MIXDECK script click TMainForm.CDDBOptMenuItem -> done\n")) << copy.Output();
    EXPECT_EQ(testutil::readFile(secret), secretText);
    struct stat st{};
    ASSERT_EQ(lstat(link.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));

    // The user's own link: followed, the file it names gets the settings.
    ASSERT_EQ(unlink(link.c_str()), 0);
    ASSERT_EQ(symlink(mine.c_str(), link.c_str()), 0);
    SaveTheOptions(copy);
    EXPECT_TRUE(copy.AwaitText("MIXDECK script click TMainForm.CDDBOptMenuItem -> done\n", 2)) << copy.Output();
    EXPECT_EQ(copy.Boxes().size(), 3u) << copy.Output();
    EXPECT_NE(testutil::readFile(mine).find("me@example.org"), std::string::npos) << testutil::readFile(mine);
    ASSERT_EQ(lstat(link.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(testutil::readFile(secret), secretText);
}

TEST(StateFiles, TheSettingsAreSavedThroughTheUsersOwnRelativeLinks)
{
    // The settings are a link into a shared folder beside the program
    // folder, as dotfile managers make it ("../shared/CDDB.ini"), or a
    // link that climbs out and comes back in: the running program reads
    // them through it, and Options -> OK saves through it.
    for (const char *target : {"../shared/CDDB.ini", "../home/real.ini"}) {
        SCOPED_TRACE(target);
        TempDir top;
        const std::string home = top.file("home"), shared = top.file("shared");
        ASSERT_EQ(mkdir(home.c_str(), 0700), 0);
        ASSERT_EQ(mkdir(shared.c_str(), 0700), 0);
        const std::string file = std::string(target) == "../home/real.ini" ? home + "/real.ini" : shared + "/CDDB.ini";
        testutil::writeFile(file, "[CDDB Options]\r\ntimeout=30\r\n");
        testutil::writeFile(home + "/MIXDECK.ini", "[00000000000000123]\r\nartist=A\r\ntitle=T\r\n");
        ASSERT_EQ(symlink(target, (home + "/CDDB.ini").c_str()), 0);
        Copy::Options o;
        o.home = home;
        Copy copy(o);
        ASSERT_GT(copy.AwaitReady(), 0) << copy.Output();
        SaveTheOptions(copy);
        EXPECT_TRUE(copy.AwaitText("MIXDECK script click TMainForm.CDDBOptMenuItem -> done\n")) << copy.Output();
        EXPECT_TRUE(copy.Boxes().empty()) << copy.Output();
        EXPECT_NE(testutil::readFile(file).find("me@example.org"), std::string::npos) << testutil::readFile(file);
        struct stat st{};
        ASSERT_EQ(lstat((home + "/CDDB.ini").c_str(), &st), 0);
        EXPECT_TRUE(S_ISLNK(st.st_mode));
    }
}

TEST(StateFiles, TheSettingsAreNeverSavedThroughALinkThatIsNotFollowed)
{
    // The settings are the user's own link, and the way it leads ends at a
    // link of another user that is not followed: back in the program folder
    // through a link beside it, or in a shared sticky folder. Options -> OK
    // shows the box that names that link and its owner, and the file it
    // points to keeps what it had.
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to make links of another user";
    struct Row {
        const char *name;
        const char *settings;   // the target of home/CDDB.ini
        const char *refused;    // the link not followed, below the top folder
        const char *why;
    } rows[] = {
        {"back into the program folder", "../alias/real.ini", "base/home/real.ini",
         "made in the program folder, and MIXDECK follows only links of its own user there"},
        {"a shared sticky folder", "../../pub/CDDB.ini", "pub/CDDB.ini",
         "made in a shared folder that every user may write to, and such a link is followed only when it is your "
         "own or the folder owner's"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        TempDir top;
        const std::string home = top.file("base/home"), pub = top.file("pub"), secret = top.file("secret");
        ASSERT_EQ(mkdir(top.file("base").c_str(), 0700), 0);
        ASSERT_EQ(mkdir(home.c_str(), 0700), 0);
        ASSERT_EQ(mkdir(pub.c_str(), 0700), 0);
        ASSERT_EQ(chmod(pub.c_str(), 01777), 0);
        const std::string secretText = "[CDDB Options]\r\ntimeout=30\r\n";
        testutil::writeFile(secret, secretText);
        testutil::writeFile(home + "/MIXDECK.ini", "[00000000000000123]\r\nartist=A\r\ntitle=T\r\n");
        ASSERT_EQ(symlink("home", top.file("base/alias").c_str()), 0);
        for (const std::string &at : {home + "/real.ini", pub + "/CDDB.ini"}) {
            ASSERT_EQ(symlink(secret.c_str(), at.c_str()), 0);
            ASSERT_EQ(lchown(at.c_str(), 65534, 65534), 0);
        }
        ASSERT_EQ(symlink(row.settings, (home + "/CDDB.ini").c_str()), 0);
        Copy::Options o;
        o.home = home;
        Copy copy(o);
        // Nor are they read through it: the start says so, the Options
        // window too, and the save, which reads the file before it writes it.
        const std::string why = top.file(row.refused) + " is a link that user nobody " + row.why + " (OK)";
        EXPECT_TRUE(copy.Answer("MIXDECK message box [Error] Error reading CDDB.ini\n" + why, "OK")) << copy.Output();
        ASSERT_GT(copy.AwaitReady(), 0) << copy.Output();
        SaveTheOptions(copy, "MIXDECK message box [Error] Error reading CDDB.ini\n" + why);
        EXPECT_TRUE(copy.Answer("MIXDECK message box [Error] Error saving CDDB.ini\n" + why, "OK")) << copy.Output();
        EXPECT_TRUE(copy.AwaitText("MIXDECK script click TMainForm.CDDBOptMenuItem -> done\n")) << copy.Output();
        EXPECT_EQ(testutil::readFile(secret), secretText);
    }
}
