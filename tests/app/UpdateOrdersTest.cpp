// The web update takes what it fetches and installs only from files no
// other user can change: the built program on its folder, Check For Updates
// pressed in the update window, and a loopback server at the address the
// settings name that must see no connection when the settings are not
// taken. The start refuses a program folder whose access list lets another
// user write to it, though its mode does not show it.
#include "app/ProgramCopy.h"
#include "common/TestUtil.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <cstdlib>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using programtest::Copy;
using testutil::TempDir;

// A server on a loopback port that counts the connections made to it and
// closes each at once.
class Listener {
public:
    Listener()
    {
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || listen(fd_, 16) != 0 ||
            getsockname(fd_, reinterpret_cast<sockaddr *>(&a), &len) != 0)
            return;
        port_ = ntohs(a.sin_port);
    }
    ~Listener()
    {
        if (fd_ >= 0)
            close(fd_);
    }
    bool ready() const { return port_ != 0; }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/update.inf"; }
    // The connections that came by now, waiting up to boundMs for the first.
    int Connections(int boundMs = 0)
    {
        pollfd p{fd_, POLLIN, 0};
        if (count_ == 0 && poll(&p, 1, boundMs) <= 0)
            return 0;
        for (int c; (c = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC)) >= 0;) {
            close(c);
            ++count_;
        }
        return count_;
    }

private:
    int fd_ = -1;
    int port_ = 0;
    int count_ = 0;
};

std::string Settings(const Listener &server) { return "[Update]\r\nURL=" + server.url() + "\r\n"; }

bool SetAcl(const std::string &entry, const std::string &path)
{
    return std::system(("setfacl -m " + entry + " '" + path + "'").c_str()) == 0;
}

const char *const kStart = "click TUpdateForm.StartUpdateBtn";

// Check For Updates in the update window: pressed, not waited for (a box
// of it holds the press until it is answered).
void Check(Copy &copy)
{
    EXPECT_EQ(copy.Ask("click TMainForm.CheckUpdatesMenuItem"), "done");
    copy.Send(kStart);
}

const std::string kRule = ", and the web update takes what it fetches and installs only from a file of your own or "
                          "of root that no other user may change. ";
const std::string kNothingAsked = " Nothing was asked of the update server.";

// Each scene: the settings file as another user could have changed it,
// before the start or after it; the check asks nothing and a box names the
// file, its owner and mode and what to do. The user's own file at 0644 is
// asked for its address.
TEST(UpdateOrders, SettingsAnotherUserMayChangeAreNotAsked)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to act for another user";
    struct Case {
        const char *name;
        mode_t folderMode;
        bool afterStart;     // the file appears once the program runs
        uid_t owner;
        mode_t mode;
        const char *acl;     // an entry for setfacl -m; nullptr: none
        std::string why;     // after "\"HOME/WebUpdate.ini\" is not used: "; "" when it is asked
    } cases[] = {
        {"the user's own file in the user's own folder", 0755, false, 0, 0644, nullptr, ""},
        {"the user's own file at mode 0666", 0755, false, 0, 0666, nullptr,
         "other users may write to it (owner root, mode 0666)" + kRule +
             "Take their write permission away (chmod go-w \"HOME/WebUpdate.ini\")."},
        {"another user's file appearing in the user's sticky folder after the start", 01777, true,
         testutil::kNobody, 0644, nullptr,
         "it belongs to user nobody (mode 0644)" + kRule + "Remove it, or put a file of your own in its place."},
        {"the user's own file whose access list lets another user write", 0755, false, 0, 0644, "u:nobody:rw",
         "user nobody (through its access list) may write to it (owner root, mode 0664)" + kRule +
             "Take their entry away (setfacl -x u:nobody \"HOME/WebUpdate.ini\")."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Listener server;
        ASSERT_TRUE(server.ready());
        TempDir top, tmp;
        const std::string home = top.file("app"), file = home + "/WebUpdate.ini";
        ASSERT_EQ(mkdir(home.c_str(), 0700), 0);
        ASSERT_EQ(chmod(home.c_str(), c.folderMode), 0);
        const auto place = [&] {
            testutil::writeFile(file, Settings(server));
            ASSERT_EQ(chown(file.c_str(), c.owner, c.owner), 0);
            ASSERT_EQ(chmod(file.c_str(), c.mode), 0);
            if (c.acl) {
                ASSERT_TRUE(SetAcl(c.acl, file)) << "setfacl is missing: run scripts/deps --test";
            }
        };
        if (!c.afterStart) {
            ASSERT_NO_FATAL_FAILURE(place());
        }
        Copy::Options o;
        o.home = home;
        o.tmp = tmp.path();
        Copy copy(o);
        ASSERT_GT(copy.AwaitReady(), 0) << copy.Output();
        if (c.afterStart) {
            ASSERT_NO_FATAL_FAILURE(place());
        }
        ASSERT_NO_FATAL_FAILURE(Check(copy));
        if (c.why.empty()) {
            EXPECT_EQ(server.Connections(programtest::kStartBoundMs), 1) << copy.Output();
            continue;
        }
        std::string why = "\"" + file + "\" is not used: " + c.why;
        for (size_t at; (at = why.find("HOME")) != std::string::npos;)
            why.replace(at, 4, home);
        const std::string box = "MIXDECK message box [MIXDECK] " + why + kNothingAsked + " (OK)";
        ASSERT_TRUE(copy.Answer(box, "OK")) << copy.Output();
        EXPECT_TRUE(copy.AwaitOutput(std::string("MIXDECK script ") + kStart + " -> done")) << copy.Output();
        // Nothing went out meanwhile, nor does after the box.
        EXPECT_EQ(server.Connections(500), 0);
        EXPECT_EQ(copy.Boxes().size(), 1u) << copy.Output();
    }
}

// A folder whose mode says only its owner (and the owner's private group)
// may write to it, and whose access list lets another user write: the start
// refuses it, naming it and the user, and nothing is asked.
TEST(UpdateOrders, AProgramFolderWhoseAccessListLetsAnotherUserWriteIsRefused)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to name another user in a list";
    Listener server;
    ASSERT_TRUE(server.ready());
    TempDir top, tmp;
    const std::string home = top.file("app");
    ASSERT_EQ(mkdir(home.c_str(), 0700), 0);
    testutil::writeFile(home + "/WebUpdate.ini", Settings(server));
    ASSERT_TRUE(SetAcl("u:nobody:rwx", home)) << "setfacl is missing: run scripts/deps --test";
    Copy::Options o;
    o.home = home;
    o.tmp = tmp.path();
    Copy copy(o);
    ASSERT_TRUE(copy.WaitForEnd()) << copy.Output();
    EXPECT_TRUE(copy.EndedNormallyWith(1)) << copy.Output();
    EXPECT_EQ(copy.Boxes(), std::vector<std::string>{
                                "[MIXDECK] Cannot use the program folder \"" + home +
                                "\": user nobody (through its access list) may write to it (owner root, mode 0770) "
                                "and it is not sticky, and MIXDECK keeps its settings only in a folder of your own or "
                                "of root that no other user may change. Take their entry away (setfacl -x u:nobody) "
                                "or use another folder. (OK) -> OK"});
    EXPECT_EQ(server.Connections(), 0);
}

} // namespace
