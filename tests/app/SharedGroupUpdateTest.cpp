// The web update of the built program for an account made as sites make
// them where every user shares one primary group (useradd -N -g users: no
// private group) and umask 002: a cabinet of the program's components
// that the real updater extracts after the restart, and the same with the
// restart declined, which the next start installs. The program's own
// record of unfinished installs is trusted: no box speaks of it, none is
// left, and no later start tells anything.
#include "app/ProgramCopy.h"
#include "common/TestUtil.h"
#include "webupdate/SharedGroupUser.h"
#include "webupdate/WUpdate.h"
#include "webupdate/WebUpdatePeers.h"
#include "webupdate/WuInstall.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <signal.h>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using programtest::Copy;
using testutil::TempDir;

const std::string kDownload = "[Confirm] Download update files ? (Yes,No)";
const std::string kShutdown = "[Confirm] " + wustatus::Text(wustatus::ShutdownPrompt) + " (Yes,No)";

// The scene: the publisher's server with a cabinet of two members and the
// control file that brings it as a component (the updater extracts it
// after the restart); the account's own program folder, 0755, with the old
// members and its settings, and its own temporary folder.
struct Scene {
    const wutest::SharedGroupUser &user;
    TempDir root, top, tmp;
    wutest::HttpPeer http{root.path()};
    std::string folder;
    std::string newTwo = wutest::PatternBytes(50000);

    explicit Scene(const wutest::SharedGroupUser &u) : user(u)
    {
        folder = fs::canonical(top.path()).string() + "/app";
        TempDir src;
        testutil::writeFile(src.file("one.txt"), "new one");
        testutil::writeFile(src.file("two.bin"), newTwo);
        made = std::system(("cd '" + src.path() + "' && gcab -c pack.cab one.txt two.bin >/dev/null 2>&1").c_str()) == 0;
        testutil::writeFile(root.file("pack.cab"), testutil::readFile(src.file("pack.cab")));
        testutil::writeFile(root.file("update.inf"),
                            "[update]\nsignature=WebUpdate\nunconditional=1\n[application]\nappupdate=1\n"
                            "appname={APP}\\mixdeck\nappcomps={APP}\\pack.cab\n[files]\ncount=1\n[file1]\nurl=" +
                                http.url("pack.cab") + "\ntargetdir={APP}\n");
        made = made && mkdir(folder.c_str(), 0755) == 0 && chmod(top.path().c_str(), 0755) == 0;
        testutil::writeFile(folder + "/WebUpdate.ini", "[Update]\r\nURL=" + http.url("update.inf") + "\r\n");
        testutil::writeFile(folder + "/one.txt", "old one");
        testutil::writeFile(folder + "/two.bin", "old two");
        made = made && user.Own(folder) && user.Own(tmp.path());
    }
    bool Ready() const { return made && http.ready(); }

    // A copy of the program as the account, with umask 002.
    Copy::Options Options() const
    {
        Copy::Options o;
        o.home = folder;
        o.tmp = tmp.path();
        o.user = user.Uid();
        o.group = user.Gid();
        o.umask = 002;
        return o;
    }

    bool MembersNew() const
    {
        return testutil::readFile(folder + "/one.txt") == "new one" && testutil::readFile(folder + "/two.bin") == newTwo;
    }
    bool NothingLeft() const
    {
        return !testutil::fileExists(folder + "/pack.cab") && !testutil::fileExists(folder + "/" + wuinstall::RecordName) &&
               !testutil::fileExists(folder + "/" + wuinstall::ToldName) &&
               !testutil::fileExists(folder + "/WebUpdate.result");
    }

private:
    bool made = false;
};

// Check For Updates, Start, and Yes to the download.
void CheckAndDownload(Copy &copy)
{
    EXPECT_EQ(copy.Ask("click TMainForm.CheckUpdatesMenuItem"), "done");
    copy.Send("click TUpdateForm.StartUpdateBtn");
    ASSERT_TRUE(copy.Answer("MIXDECK message box " + kDownload, "Yes")) << copy.Output();
}

// Once the copy (the n-th of the object) is up, a line of the scripted
// user has gone through: a box its start showed would have come first.
void Settled(Copy &copy)
{
    EXPECT_EQ(copy.Ask("show TUpdateForm.DownloadLbl"), "(empty)") << copy.Output();
}

// Kills a copy the updater started again (not the object's own process)
// and waits until it is gone.
void KillRestarted(pid_t pid)
{
    kill(pid, SIGKILL);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (programtest::ProcessRuns(pid) && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

// A later start on the folder says nothing at all.
void ANextStartIsQuiet(const Scene &scene)
{
    Copy later(scene.Options());
    ASSERT_GT(later.AwaitReady(), 0) << later.Output();
    Settled(later);
    EXPECT_EQ(later.Boxes(), std::vector<std::string>{}) << later.Output();
}

// The restart answered Yes: the program ends, the updater extracts the
// cabinet and starts the program again, which says nothing; every member
// is new and nothing is left, and the start after it is quiet too. (The
// record used to be made 0664 and refused: the update failed in red with a
// box, and no restart came.)
TEST(SharedGroupUpdate, AComponentCabinetIsInstalledThroughTheRestart)
{
    const wutest::SharedGroupUser user;
    if (!user.Missing().empty())
        GTEST_SKIP() << user.Missing();
    Scene scene(user);
    ASSERT_TRUE(scene.Ready());
    pid_t back = -1;
    {
        Copy a(scene.Options());
        ASSERT_GT(a.AwaitReady(), 0) << a.Output();
        ASSERT_NO_FATAL_FAILURE(CheckAndDownload(a));
        ASSERT_TRUE(a.Answer("MIXDECK message box " + kShutdown, "Yes")) << a.Output();
        ASSERT_TRUE(a.WaitForEnd()) << "the program did not end for the restart:\n" << a.Output();
        EXPECT_EQ(a.ExitCode(), 0);
        back = a.AwaitReady(2);
        ASSERT_GT(back, 0) << "nothing came back:\n" << a.Output();
        Settled(a);
        EXPECT_EQ(a.Boxes(), (std::vector<std::string>{kDownload + " -> Yes", kShutdown + " -> Yes"})) << a.Output();
        EXPECT_TRUE(scene.MembersNew());
        EXPECT_TRUE(scene.NothingLeft());
        KillRestarted(back);
    }
    ANextStartIsQuiet(scene);
}

// The restart answered No: the verdict says that the update waits for the
// next start and a box names the cabinet; the next start installs it and
// tells so as news; the start after it is quiet. (The record used to be
// refused: the next start said that it could not be read and installed
// nothing.)
TEST(SharedGroupUpdate, ADeclinedRestartIsInstalledAtTheNextStart)
{
    const wutest::SharedGroupUser user;
    if (!user.Missing().empty())
        GTEST_SKIP() << user.Missing();
    Scene scene(user);
    ASSERT_TRUE(scene.Ready());
    const std::string cabinet = scene.folder + "/pack.cab";
    {
        Copy a(scene.Options());
        ASSERT_GT(a.AwaitReady(), 0) << a.Output();
        ASSERT_NO_FATAL_FAILURE(CheckAndDownload(a));
        ASSERT_TRUE(a.Answer("MIXDECK message box " + kShutdown, "No")) << a.Output();
        const std::string waits = "[MIXDECK] " + cabinet +
                                  " is not installed yet: the restart was declined. The next start of the program "
                                  "installs it. (OK)";
        ASSERT_TRUE(a.Answer("MIXDECK message box " + waits, "OK")) << a.Output();
        EXPECT_EQ(a.Ask("show TUpdateForm.DownloadStatusLbl"), "Update Waits For The Next Start.");
        EXPECT_EQ(a.Boxes(), (std::vector<std::string>{kDownload + " -> Yes", kShutdown + " -> No", waits + " -> OK"}))
            << a.Output();
        EXPECT_EQ(testutil::readFile(scene.folder + "/one.txt"), "old one");
    }
    {
        Copy b(scene.Options());
        ASSERT_GT(b.AwaitReady(), 0) << b.Output();
        wuinstall::TOutcome outcome;
        outcome.Cabinet = cabinet;
        const std::string news = "[MIXDECK] " + testutil::shown(wuinstall::FinishedText(outcome)) + " (OK)";
        EXPECT_TRUE(b.Answer("MIXDECK message box " + news, "OK")) << b.Output();
        Settled(b);
        EXPECT_EQ(b.Boxes(), std::vector<std::string>{news + " -> OK"}) << b.Output();
        EXPECT_TRUE(scene.MembersNew());
        EXPECT_TRUE(scene.NothingLeft());
    }
    ANextStartIsQuiet(scene);
}

} // namespace
