// Another user who may write a folder on the way exchanges the user's own
// link with a link of theirs while a save looks at the name: the save lands
// where the user's link leads or is refused with the box that names the
// other's link, and never goes through the other's link. Once at the very
// moment the program reads the link, and once with another process
// exchanging the two for as long as the user saves a few thousand times.
#include "common/LinkSaves.h"
#include "common/LostFolder.h"
#include "common/TestUtil.h"

#include "platform/FileIO.h"
#include "platform/IniFiles.h"
#include "platform/SysUtils.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// The exchange the next readlinkat of this process makes first: the two
// names, in the folder open at exchangeIn. Armed for one call at a time.
std::atomic<int> exchangeIn{-1};
std::string exchangeA, exchangeB;
std::atomic<int> exchanges{0};

bool exchange(int folder, const std::string &a, const std::string &b)
{
    return renameat2(folder, a.c_str(), folder, b.c_str(), RENAME_EXCHANGE) == 0;
}

} // namespace

// Every readlinkat of the test program comes here: the armed exchange is
// made, then the system's own call answers.
extern "C" ssize_t readlinkat(int dirfd, const char *path, char *buf, size_t size)
{
    using Real = ssize_t (*)(int, const char *, char *, size_t);
    static const Real real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "readlinkat"));
    const int folder = exchangeIn.exchange(-1);
    if (folder >= 0 && exchange(folder, exchangeA, exchangeB))
        ++exchanges;
    return real(dirfd, path, buf, size);
}

namespace {

namespace fs = std::filesystem;
using testutil::readFile;
using testutil::writeFile;
using testutil::MakeLink;

// The program folder (mode 0777, so another user may exchange names in it)
// or a sub-folder of it of that mode, holding the user's link and the other
// user's link side by side.
struct Stage {
    testutil::TempDir top;
    std::string home = top.file("home"), victim = top.file("private/victim");
    std::string at;   // the folder of the two links

    explicit Stage(const std::string &sub)
    {
        fs::create_directories(home + "/real");
        fs::create_directories(top.file("private"));
        at = sub.empty() ? home : home + "/" + sub;
        fs::create_directories(at);
        writeFile(victim, "the owner's private file\n");
        writeFile(home + "/real/CDDB.ini", "");
        chmod(at.c_str(), 0777);
    }
};

} // namespace

TEST(LinkRace, AnExchangeAtTheReadOfTheLinkNeverLeadsThroughTheOtherUsersLink)
{
    // The user's link (a file's, or a folder's on the way) and user
    // nobody's link to a private file or folder are exchanged at the moment
    // the program reads the user's link, after it looked at it: the save
    // follows the link it looked at, or is refused for the other's.
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to make links of another user";
    struct Row {
        const char *name;
        const char *sub;      // the folder of the links, below the program folder
        bool folderLink;      // the user's link names a folder on the way
    } rows[] = {
        {"the settings' link, in the program folder", "", false},
        {"the settings' link, in a sub-folder", "sub", false},
        {"a folder's link on the way", "", true},
    };
    for (const Row &row : rows) {
        for (bool profile : {false, true}) {
            SCOPED_TRACE(std::string(row.name) + (profile ? ", a profile key" : ", a whole file"));
            Stage s(row.sub);
            const std::string mine = row.folderLink ? "S" : "CDDB.ini";
            if (row.folderLink) {
                MakeLink(s.home + "/real", s.at + "/S");
                MakeLink(s.top.file("private"), s.at + "/E", testutil::kNobody);
            } else {
                MakeLink(s.home + "/real/CDDB.ini", s.at + "/CDDB.ini");
                MakeLink(s.victim, s.at + "/E", testutil::kNobody);
            }
            const std::string saved = s.at + "/" + mine + (row.folderLink ? "/victim" : "");
            if (row.folderLink)
                writeFile(s.home + "/real/victim", "");
            testutil::HoldFolder hold(s.home);
            const int folder = open(s.at.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
            ASSERT_GE(folder, 0);
            exchangeA = mine;
            exchangeB = "E";
            exchanges = 0;
            exchangeIn = folder;
            std::string said;
            if (profile) {
                try {
                    TIniFile(saved).WriteString("CDDB Options", "timeout", "9");
                } catch (const EProgramFolderLost &e) {
                    said = testutil::shown(e.Message);
                } catch (const EStateFileError &e) {
                    said = testutil::shown(e.Cause);
                }
            } else {
                said = testutil::SaveBytes(saved, "new");
            }
            exchangeIn = -1;
            close(folder);
            ASSERT_EQ(exchanges, 1) << "the link was never read";
            EXPECT_EQ(readFile(s.victim), "the owner's private file\n") << said;
            // Landed where the user's link led, or refused for the other's
            // link, now at the name.
            const std::string landed = readFile(s.home + (row.folderLink ? "/real/victim" : "/real/CDDB.ini"));
            if (said.empty()) {
                EXPECT_NE(landed, "");
            } else {
                EXPECT_EQ(landed, "");
                const std::string link = s.at + "/" + mine;
                EXPECT_TRUE(said == testutil::ForeignLinkBox(link) ||
                            said == link + " is a link that user nobody made in the program folder, and MIXDECK "
                                           "follows only links of its own user there")
                    << said;
            }
        }
    }
}

TEST(LinkRace, AnotherProcessExchangingLinksGetsNoSaveThrough)
{
    // Another process exchanges the user's link and user nobody's link as
    // fast as it can while the user saves: every save lands in the user's
    // file or is refused with the box, and none writes the private file.
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to make links of another user";
    Stage s("");
    MakeLink(s.home + "/real/CDDB.ini", s.home + "/CDDB.ini");
    MakeLink(s.victim, s.home + "/E", testutil::kNobody);
    testutil::HoldFolder hold(s.home);
    const pid_t exchanger = fork();
    ASSERT_GE(exchanger, 0);
    if (exchanger == 0) {
        const int folder = open(s.home.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        for (;;)
            exchange(folder, "CDDB.ini", "E");
    }
    struct Stop {
        pid_t pid;
        ~Stop()
        {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    } stop{exchanger};
    // Each outcome is seen many times over in a few thousand saves; the
    // loop runs on (within a bound far above that) until both were.
    int landed = 0, refused = 0, through = 0, saves = 0;
    std::string other;
    const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (; saves < 3000 || ((landed == 0 || refused == 0) && std::chrono::steady_clock::now() < bound); ++saves) {
        const std::string bytes = "save " + std::to_string(saves);
        const std::string said = testutil::SaveBytes(s.home + "/CDDB.ini", bytes);
        if (readFile(s.victim) != "the owner's private file\n") {
            ++through;
            writeFile(s.victim, "the owner's private file\n");
        }
        if (said.empty() && readFile(s.home + "/real/CDDB.ini") == bytes)
            ++landed;
        else if (said == testutil::ForeignLinkBox(s.home + "/CDDB.ini"))
            ++refused;
        else if (other.empty())
            other = said.empty() ? "saved, but not into the user's file" : said;
    }
    EXPECT_EQ(through, 0) << "of " << saves << " saves";
    EXPECT_EQ(other, "");
    EXPECT_GT(landed, 0);
    EXPECT_GT(refused, 0);
    std::printf("%d saves: %d landed in the user's file, %d refused, %d through the other user's link\n", saves,
                landed, refused, through);
}
