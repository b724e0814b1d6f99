// The web update of the built program on program folders with odd paths: a
// blank in the folder's name and a folder spelled with "..". The control
// file builds its names from {APP}; the update installs, and the restart
// comes back on the same folder, with the parameters the control file gives
// and every variable of the environment the program had. At its start the
// program removes what killed cabinet extractions left in its folder, also
// those of extractions into a folder below it.
#include "app/ProgramCopy.h"
#include "app/SingleCopy.h"
#include "common/TestUtil.h"
#include "common/XServer.h"
#include "platform/FileIO.h"
#include "webupdate/Cabfdi.h"
#include "webupdate/Update.h"
#include "webupdate/WUpdate.h"
#include "webupdate/WuInstall.h"
#include "webupdate/WuProcess.h"
#include "webupdate/WebUpdatePeers.h"

#include <gtest/gtest.h>

#include <QProcess>
#include <QProcessEnvironment>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using programtest::Copy;
using testutil::TempDir;
using testutil::writeFile;

// The arguments of a process, one string each.
std::vector<std::string> Arguments(pid_t pid)
{
    const std::string line = testutil::readFile("/proc/" + std::to_string(pid) + "/cmdline");
    std::vector<std::string> args;
    size_t at = 0;
    while (at < line.size()) {
        const size_t end = line.find('\0', at);
        args.push_back(line.substr(at, end - at));
        at = end == std::string::npos ? line.size() : end + 1;
    }
    return args;
}

// The values of a process's environment that a name has (a name given more
// than once gives more than one).
std::vector<std::string> Variable(pid_t pid, const std::string &name)
{
    const std::string env = std::string(1, '\0') + testutil::readFile("/proc/" + std::to_string(pid) + "/environ");
    std::vector<std::string> values;
    const std::string key = std::string(1, '\0') + name + "=";
    for (size_t at = env.find(key); at != std::string::npos; at = env.find(key, at + 1)) {
        const size_t from = at + key.size();
        values.push_back(env.substr(from, env.find('\0', from) - from));
    }
    return values;
}

struct Scene {
    const char *name;
    std::string home;   // MIXDECK_HOME as the user writes it, below the scene's folder
    std::string cwd;    // where the program starts, below the scene's folder
    std::string folder; // the program folder it names, below the scene's folder
};

void PrintTo(const Scene &s, std::ostream *os) { *os << s.name; }

class UpdateOnAnOddFolder : public ::testing::TestWithParam<Scene> {};

TEST_P(UpdateOnAnOddFolder, InstallsAndComesBackOnTheSameFolderWithTheSameArguments)
{
    const Scene &s = GetParam();
    TempDir top, root;
    wutest::HttpPeer http(root.path());
    ASSERT_TRUE(http.ready());
    const std::string base = fs::canonical(top.path()).string();
    const std::string folder = base + "/" + s.folder;
    fs::create_directories(folder);
    fs::create_directories(base + "/start/x");
    chmod(folder.c_str(), 0700);
    writeFile(folder + "/WebUpdate.ini", "[Update]\r\nURL=" + http.url("update.inf") + "\r\n");
    writeFile(folder + "/NOTES.TXT", "old notes\r\n");
    writeFile(root.file("NOTES.TXT"), "what is new\r\n");
    // Every name from {APP}; the parameters follow the program's first
    // blank, one of them a quoted pair of words, one a name in the folder.
    writeFile(root.file("update.inf"),
              "[update]\nsignature=WebUpdate\nunconditional=1\n[application]\nappupdate=1\nsilentrestart=1\n"
              "appname={APP}\\mixdeck restarted \"two words\" {APP}\\NOTES.TXT\nappcomps={APP}\\NOTES.TXT\n"
              "[files]\ncount=1\n[file1]\nurl=" + http.url("NOTES.TXT") + "\ntargetdir={APP}\n");

    Copy::Options o;
    o.home = s.home.empty() || s.home[0] == '.' ? s.home : base + "/" + s.home;
    o.cwd = base + "/" + s.cwd;
    // Variables that share a name's beginning with those the program and
    // the update set stay as they are.
    o.env = {{"MIXDECK_HOME_X", "kept home x"}, {"MIXDECK_HOMEX", "kept"}, {"WUPDATE_PROGRAM_X", "kept program x"},
             {"WUPDATE_RESULTS", "kept result"}};
    Copy a(o);
    ASSERT_GT(a.AwaitReady(), 0) << a.Output();
    EXPECT_EQ(a.Ask("click TMainForm.CheckUpdatesMenuItem"), "done");
    EXPECT_EQ(a.Ask("click TUpdateForm.StartUpdateBtn"), "done");
    EXPECT_TRUE(a.Answer("MIXDECK message box [Confirm] Download update files ? (Yes,No)", "Yes")) << a.Output();
    ASSERT_TRUE(a.WaitForEnd()) << "the program did not end for the restart:\n" << a.Output();
    EXPECT_EQ(a.ExitCode(), 0);
    const pid_t back = a.AwaitReady(2, programtest::kStartBoundMs);
    ASSERT_GT(back, 0) << "nothing came back:\n" << a.Output();

    EXPECT_EQ(testutil::readFile(folder + "/NOTES.TXT"), "what is new\r\n");
    // The same program, on the same folder, by its normalised path.
    EXPECT_EQ(Arguments(back), (std::vector<std::string>{fs::canonical(programtest::ProgramPath()).string(),
                                                         "restarted", "two words", folder + "/NOTES.TXT"}));
    EXPECT_EQ(Variable(back, "MIXDECK_HOME"), std::vector<std::string>{folder});
    std::error_code ec;
    EXPECT_EQ(fs::read_symlink("/proc/" + std::to_string(back) + "/cwd", ec).string(), folder);
    EXPECT_TRUE(SingleCopy::Running(folder));
    for (const auto &[name, value] : o.env)
        EXPECT_EQ(Variable(back, name), std::vector<std::string>{value}) << name;
    // Nothing was refused, nothing is left to tell at the next start.
    EXPECT_EQ(a.Boxes(), std::vector<std::string>{"[Confirm] Download update files ? (Yes,No) -> Yes"});
    EXPECT_FALSE(testutil::fileExists(folder + "/WebUpdate.result"));
    EXPECT_FALSE(testutil::fileExists(base + "/start/WebUpdate.result"));
}

INSTANTIATE_TEST_SUITE_P(
    Folders, UpdateOnAnOddFolder,
    ::testing::Values(Scene{"blank", "my tapes", "start", "my tapes"},
                      Scene{"dotdot", "start/x/../../app", "start", "app"},
                      Scene{"relative_dotdot", "../my tapes", "start/x", "start/my tapes"}),
    [](const auto &info) { return std::string(info.param.name); });

// What a cabinet extraction killed in the program folder left (its staging
// folder, with the members staged so far, its lock file locked by no one;
// or, killed as it made the folder or removed it, an empty folder without
// its lock file, however young) goes when the program starts there; names
// that only look alike stay.
TEST(UpdateFolderStart, RemovesTheStagingFoldersOfKilledExtractions)
{
    // Also where a whole-file lock needs a file open for writing (NFS).
    for (const bool nfs : {false, true}) {
        SCOPED_TRACE(nfs ? "locks as on NFS" : "local locks");
        TempDir top;
        const std::string folder = fs::canonical(top.path()).string() + "/app";
        fs::create_directories(folder + "/.cabinet-Ab12Cd");
        fs::create_directories(folder + "/.cabinet-kept");
        chmod((folder + "/.cabinet-Ab12Cd").c_str(), 0700);
        writeFile(folder + "/.cabinet-Ab12Cd/.lock", "");
        writeFile(folder + "/.cabinet-Ab12Cd/0", "a member staged whole");
        writeFile(folder + "/.cabinet-Ab12Cd/1.tmpAbCdEfGhIj", "a member half staged");
        fs::create_directories(folder + "/.cabinet-Ef34Gh");
        Copy::Options o;
        o.home = folder;
        if (nfs) {
            if (programtest::NfsPreload().empty())
                continue;   // the sanitizer's runtime, which must come first, is not found
            o.env.emplace_back("LD_PRELOAD", programtest::NfsPreload());
        }
        Copy a(o);
        ASSERT_GT(a.AwaitReady(), 0) << a.Output();
        EXPECT_FALSE(fs::exists(folder + "/.cabinet-Ab12Cd"));
        EXPECT_FALSE(fs::exists(folder + "/.cabinet-Ef34Gh"));
        EXPECT_TRUE(fs::is_directory(folder + "/.cabinet-kept"));
    }
}

// The staging folders anywhere below a folder, by their paths below it.
std::vector<std::string> StagingBelow(const std::string &folder)
{
    std::vector<std::string> found;
    std::error_code ec;
    for (auto i = fs::recursive_directory_iterator(folder, ec); !ec && i != fs::recursive_directory_iterator();
         i.increment(ec))
        if (i->path().filename().string().rfind(CabStagingPrefix, 0) == 0)
            found.push_back(fs::relative(i->path(), folder).string());
    return found;
}

// The box of the start that finishes the cabinet's install, as its news
// (not an error): whether members had moved, from the record as the kill
// left it.
std::string FinishedBox(const std::string &folder, const std::string &cabinet)
{
    std::vector<wuinstall::TNote> notes;
    std::string why;
    wuinstall::Read(folder, notes, why);
    wuinstall::TOutcome outcome;
    outcome.Cabinet = cabinet;
    outcome.Placing = !notes.empty() && notes[0].Placing;
    return "MIXDECK message box [MIXDECK] " + testutil::shown(wuinstall::FinishedText(outcome)) + " (OK)";
}

// A cabinet the update extracts into a folder below the program folder,
// killed half-way: when the program starts next, what it staged goes, and
// the install is finished from the cabinet, which the start tells.
TEST(UpdateFolderStart, RemovesWhatAKilledExtractionIntoASubFolderLeftAndFinishesIt)
{
    wutest::TempBase tmp;   // the killed run's own temporary folder goes with it
    TempDir top, publisher;
    const std::string folder = fs::canonical(top.path()).string() + "/app";
    fs::create_directories(folder + "/cab");
    writeFile(publisher.file("one.txt"), "the first member");
    writeFile(publisher.file("two.txt"), "the second member");
    ASSERT_EQ(std::system(("cd '" + publisher.path() + "' && gcab -c pack.cab one.txt two.txt >/dev/null 2>&1").c_str()),
              0);
    writeFile(publisher.file("update.inf"), "[update]\nunconditional=1\n[files]\ncount=1\n[file1]\nurl=" +
                                                publisher.file("pack.cab") + "\ntargetdir={APP}\\cab\n");
    // Killed as the second member's file is begun: the first is staged
    // whole.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        TWebUpdate run;
        wutest::ForAFileRun(run, folder, publisher.file("update.inf"));
        run.OnStatus = [](TWebUpdate *, const std::string &, int32_t, int32_t) {};
        run.ExtractCAB = true;
        fileio::SetBeforeTempFileForTest([&] {
            for (const std::string &staging : StagingBelow(folder))
                if (fs::exists(folder + "/" + staging + "/0"))
                    raise(SIGKILL);
        });
        run.DoUpdate();
        _exit(0);
    }
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    ASSERT_TRUE(WIFSIGNALED(status)) << "the extraction was not killed";
    const std::vector<std::string> left = StagingBelow(folder);
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(testutil::readFile(folder + "/" + left[0] + "/0"), "the first member");

    Copy::Options o;
    o.home = folder;
    const std::string finished = FinishedBox(folder, folder + "/cab/pack.cab");
    Copy a(o);
    ASSERT_GT(a.AwaitReady(), 0) << a.Output();
    EXPECT_TRUE(a.Answer(finished, "OK")) << a.Output();
    EXPECT_EQ(StagingBelow(folder), std::vector<std::string>{});
    // Every member of the cabinet is in place, and the cabinet is gone.
    EXPECT_EQ(wutest::Entries(folder + "/cab"), (std::vector<std::string>{"one.txt", "two.txt"}));
    EXPECT_EQ(testutil::readFile(folder + "/cab/two.txt"), "the second member");
    EXPECT_FALSE(testutil::fileExists(folder + "/" + wuinstall::RecordName));
}

namespace {

// The scene of an update of a program folder from a publisher's HTTP
// server: the update's temporary folders in a folder of the test's own,
// the folder "app" (made, by its canonical path) and the publisher's files.
struct PublishedFolder {
    wutest::TempBase tmp;
    TempDir top, root;
    wutest::HttpPeer http{root.path()};
    std::string folder = MadeFolder(top);
    static std::string MadeFolder(const TempDir &top)
    {
        const std::string folder = fs::canonical(top.path()).string() + "/app";
        fs::create_directories(folder);
        return folder;
    }
};

// The updaters that run from a folder below base, by their process ids.
std::vector<pid_t> UpdatersBelow(const std::string &base)
{
    std::vector<pid_t> found;
    std::error_code ec;
    for (const auto &e : fs::directory_iterator("/proc", ec)) {
        const std::string name = e.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        const std::string exe = fs::read_symlink(e.path() / "exe", ec).string();
        if (!ec && exe.rfind(base + "/", 0) == 0 && fs::path(exe).filename() == "upd.exe" &&
            programtest::ProcessRuns(pid_t(std::atol(name.c_str()))))
            found.push_back(pid_t(std::atol(name.c_str())));
    }
    return found;
}

} // namespace

// The program files of an update: count members of size bytes, "old" in
// folder and new in root's big.cab; their names.
std::vector<std::string> BigCabinet(const TempDir &root, const std::string &folder, int count, size_t size)
{
    std::vector<std::string> names;
    std::string members;
    for (int i = 0; i < count; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "m%03d.bin", i);
        names.push_back(name);
        writeFile(root.file(name), wutest::PatternBytes(size, unsigned(i + 1)));
        writeFile(folder + "/" + name, "old");
        members += std::string(" ") + name;
    }
    EXPECT_EQ(std::system(("cd '" + root.path() + "' && gcab -c big.cab" + members + " >/dev/null 2>&1").c_str()), 0);
    return names;
}

// A check by the user that ends with the program closing for the updater:
// Check For Updates, Start, Yes to the download, and the end.
void CheckUntilTheRestart(Copy &copy)
{
    EXPECT_EQ(copy.Ask("click TMainForm.CheckUpdatesMenuItem"), "done");
    EXPECT_EQ(copy.Ask("click TUpdateForm.StartUpdateBtn"), "done");
    ASSERT_TRUE(copy.Answer("MIXDECK message box [Confirm] Download update files ? (Yes,No)", "Yes")) << copy.Output();
    ASSERT_TRUE(copy.WaitForEnd()) << copy.Output();
}

// The scene: the control file brings a cabinet of program files
// that the updater extracts (appcomps names it, its checksum is the test of
// newness). The updater is killed while it extracts (its staging folder
// stands): the next start finishes the install from the cabinet and says
// so, and a second check brings the cabinet again (it is gone once
// extracted) and puts it in place through the updater: every member is new.
TEST(UpdateFolderStart, AnUpdaterKilledWhileItExtractsIsFinishedAtTheNextStart)
{
    PublishedFolder scene;
    ASSERT_TRUE(scene.http.ready());
    auto &[tmp, top, root, http, folder] = scene;
    // 200 members of 64 KiB: the extraction takes a while.
    const std::vector<std::string> names = BigCabinet(root, folder, 200, 64 * 1024);
    // How many members are old, and whether every one is new.
    const auto old = [&] {
        return std::count_if(names.begin(), names.end(),
                             [&](const std::string &n) { return testutil::readFile(folder + "/" + n) == "old"; });
    };
    const auto allNew = [&] {
        return std::all_of(names.begin(), names.end(), [&](const std::string &n) {
            return testutil::readFile(folder + "/" + n) == testutil::readFile(root.file(n));
        });
    };
    char sum[16];
    std::snprintf(sum, sizeof sum, "$%08X", SumChecksumOfFile(root.file("big.cab")));
    writeFile(folder + "/WebUpdate.ini", "[Update]\r\nURL=" + http.url("update.inf") + "\r\n");
    writeFile(root.file("update.inf"),
              "[update]\nsignature=WebUpdate\nunconditional=1\n[application]\nappupdate=1\nsilentrestart=1\n"
              "appname=null\nappcomps={APP}\\big.cab\n[files]\ncount=1\n[file1]\nurl=" + http.url("big.cab") +
                  "\ntargetdir={APP}\nlocalversion={APP}\\big.cab\nnewchecksum=" + sum + "\n");

    Copy::Options o;
    o.home = folder;
    {
        Copy a(o);
        ASSERT_GT(a.AwaitReady(), 0) << a.Output();
        ASSERT_NO_FATAL_FAILURE(CheckUntilTheRestart(a));
        // The updater, stopped at each look, is killed at the first look
        // that finds its staging folder.
        bool killed = false;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!killed && std::chrono::steady_clock::now() < deadline) {
            const std::vector<pid_t> updaters = UpdatersBelow(tmp.dir.path());
            if (updaters.empty() && old() < 200)
                break;   // it ended before a look found its staging folder
            for (pid_t pid : updaters) {
                kill(pid, SIGSTOP);
                if (!StagingBelow(folder).empty()) {
                    kill(pid, SIGKILL);
                    killed = true;
                }
                kill(pid, SIGCONT);
            }
            usleep(500);
        }
        ASSERT_TRUE(killed) << "the updater ended before it was seen extracting";
        // Reaped by the system once it is gone (its parent has ended).
        while (!UpdatersBelow(tmp.dir.path()).empty() && std::chrono::steady_clock::now() < deadline)
            usleep(1000);
    }
    ASSERT_FALSE(StagingBelow(folder).empty());
    ASSERT_FALSE(allNew());
    ASSERT_TRUE(testutil::fileExists(folder + "/big.cab"));

    // The next start, by hand.
    const std::string finished = FinishedBox(folder, folder + "/big.cab");
    Copy b(o);
    ASSERT_GT(b.AwaitReady(), 0) << b.Output();
    EXPECT_TRUE(b.Answer(finished, "OK")) << b.Output();
    EXPECT_TRUE(allNew());
    EXPECT_EQ(StagingBelow(folder), std::vector<std::string>{});
    EXPECT_FALSE(testutil::fileExists(folder + "/big.cab"));

    // A second check: the cabinet is fetched again and put in place by the
    // updater; the program is not started again ("null").
    ASSERT_NO_FATAL_FAILURE(CheckUntilTheRestart(b));
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while ((testutil::fileExists(folder + "/big.cab") || !UpdatersBelow(tmp.dir.path()).empty()) &&
           std::chrono::steady_clock::now() < end)
        usleep(10000);
    EXPECT_TRUE(allNew());
    EXPECT_FALSE(testutil::fileExists(folder + "/big.cab"));
    EXPECT_FALSE(testutil::fileExists(folder + "/" + wuinstall::RecordName));
    EXPECT_FALSE(testutil::fileExists(folder + "/WebUpdate.result"));
}

// An update of the program's own executable: the program lives in its
// folder and is started from there, and the control file brings its new
// file as mixdeck_NEW, which the updater puts in place once the program has
// ended. The new file keeps the permissions of the program it replaces
// (the download itself is a new file, 0666 less the umask), so the updater
// starts it again, with the parameters the control file gives.
TEST(UpdateFolderStart, AnUpdateOfTheProgramItselfLeavesAProgramThatStartsAgain)
{
    PublishedFolder scene;
    ASSERT_TRUE(scene.http.ready());
    const auto &[tmp, top, root, http, folder] = scene;
    const std::string program = folder + "/mixdeck";
    fs::copy_file(programtest::ProgramPath(), program);
    ASSERT_EQ(chmod(program.c_str(), 0755), 0);
    // The new program: the same code, with bytes of its own at its end.
    const std::string updated = testutil::readFile(programtest::ProgramPath()) + "\nthe updated program\n";
    writeFile(root.file("mixdeck_NEW"), updated);
    writeFile(folder + "/WebUpdate.ini", "[Update]\r\nURL=" + http.url("update.inf") + "\r\n");
    writeFile(root.file("update.inf"),
              "[update]\nsignature=WebUpdate\nunconditional=1\n[application]\nappupdate=1\n"
              "appname={APP}\\mixdeck --updated\nappcomps={APP}\\mixdeck_NEW\n[files]\ncount=1\n[file1]\nurl=" +
                  http.url("mixdeck_NEW") + "\ntargetdir={APP}\n");

    Copy::Options o;
    o.program = program;
    Copy a(o);
    ASSERT_GT(a.AwaitReady(), 0) << a.Output();
    EXPECT_EQ(a.Ask("click TMainForm.CheckUpdatesMenuItem"), "done");
    EXPECT_EQ(a.Ask("click TUpdateForm.StartUpdateBtn"), "done");
    ASSERT_TRUE(a.Answer("MIXDECK message box [Confirm] Download update files ? (Yes,No)", "Yes")) << a.Output();
    ASSERT_TRUE(a.Answer("MIXDECK message box [Confirm] Shutdown application to update executable files ? (Yes,No)",
                         "Yes"))
        << a.Output();
    ASSERT_TRUE(a.WaitForEnd()) << "the program did not end for the restart:\n" << a.Output();
    const pid_t back = a.AwaitReady(2, programtest::kStartBoundMs);
    ASSERT_GT(back, 0) << "the program did not start again:\n"
                       << a.Output() << testutil::readFile(folder + "/WebUpdate.result");
    EXPECT_EQ(Arguments(back), (std::vector<std::string>{program, "--updated"}));
    struct stat st{};
    ASSERT_EQ(stat(program.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0755u);
    EXPECT_TRUE(testutil::readFile(program) == updated) << "the program file is not the new one";
    EXPECT_FALSE(testutil::fileExists(folder + "/mixdeck_NEW"));
    EXPECT_FALSE(testutil::fileExists(folder + "/WebUpdate.result"));
}

} // namespace

// The updater of a check, held by the test's knob once it holds the
// program folder, its cabinet's install noted and sealed: a start by hand
// meets it there.
struct HeldUpdater {
    wutest::TempBase tmp;
    TempDir top, root, pipes;
    wutest::HttpPeer http{root.path()};
    std::string folder;
    std::vector<std::string> names;
    std::vector<wuinstall::TNote> noted;
    std::unique_ptr<Copy> first;
    int held = -1;   // the pipe's end that holds the updater; closed, it goes on

    // Whether every member is new.
    bool AllNew() const
    {
        return std::all_of(names.begin(), names.end(), [&](const std::string &n) {
            return testutil::readFile(folder + "/" + n) == testutil::readFile(root.file(n));
        });
    }
    void Hold()
    {
        ASSERT_TRUE(http.ready());
        folder = fs::canonical(top.path()).string() + "/app";
        fs::create_directories(folder);
        names = BigCabinet(root, folder, 20, 4096);
        writeFile(folder + "/WebUpdate.ini", "[Update]\r\nURL=" + http.url("update.inf") + "\r\n");
        writeFile(root.file("update.inf"),
                  "[update]\nsignature=WebUpdate\nunconditional=1\n[application]\nappupdate=1\nsilentrestart=1\n"
                  "appname=null\nappcomps={APP}\\big.cab\n[files]\ncount=1\n[file1]\nurl=" + http.url("big.cab") +
                      "\ntargetdir={APP}\n");
        const std::string hold = pipes.file("hold");
        ASSERT_EQ(mkfifo(hold.c_str(), 0600), 0);
        Copy::Options o;
        o.home = folder;
        o.env.push_back({wuprocess::UpdaterHoldVariable, hold});
        first = std::make_unique<Copy>(o);
        ASSERT_GT(first->AwaitReady(), 0) << first->Output();
        ASSERT_NO_FATAL_FAILURE(CheckUntilTheRestart(*first));
        // The updater holds the folder once it waits at the pipe.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (held < 0 && std::chrono::steady_clock::now() < deadline) {
            held = open(hold.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (held < 0)
                usleep(10000);
        }
        ASSERT_GE(held, 0) << "the updater never came to hold the folder";
        std::string why;
        ASSERT_EQ(wuinstall::Read(folder, noted, why), wuinstall::TRecord::Notes) << why;
        ASSERT_TRUE(noted[0].Sealed());
    }
    void Release()
    {
        if (held >= 0)
            close(held);
        held = -1;
    }
    ~HeldUpdater() { Release(); }
};

// A start by hand while the updater installs: the start says so and waits
// for it, then runs; the record ends right (nothing noted, the cabinet
// gone, every member new) and the start has nothing to tell.
TEST(UpdateFolderStart, AStartWhileTheUpdaterInstallsWaitsForIt)
{
    HeldUpdater scene;
    ASSERT_NO_FATAL_FAILURE(scene.Hold());
    const std::string &folder = scene.folder;
    Copy::Options later;
    later.home = folder;
    Copy b(later);
    EXPECT_TRUE(b.AwaitText("MIXDECK: an update is being installed in " + folder + "; waiting for it to end\n"))
        << b.Output();
    // While it waits, the record is the updater's alone.
    std::vector<wuinstall::TNote> notes;
    std::string why;
    wuinstall::Read(folder, notes, why);
    EXPECT_EQ(notes, scene.noted);
    EXPECT_EQ(b.Seen("MIXDECK script ready "), 0);
    scene.Release();
    ASSERT_GT(b.AwaitReady(), 0) << b.Output();
    EXPECT_TRUE(scene.AllNew());
    EXPECT_FALSE(testutil::fileExists(folder + "/big.cab"));
    EXPECT_FALSE(testutil::fileExists(folder + "/" + wuinstall::RecordName));
    EXPECT_FALSE(testutil::fileExists(folder + "/WebUpdate.result"));
    EXPECT_EQ(b.Boxes(), std::vector<std::string>{});
}

// What xdotool says of the X server's windows (its arguments after the
// command), one line each; nullopt when it failed.
std::optional<std::vector<std::string>> XdoTool(const std::string &display, const QStringList &args)
{
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), QString::fromStdString(display));
    p.setProcessEnvironment(env);
    p.start(QStringLiteral("/usr/bin/xdotool"), args);
    if (!p.waitForFinished(10000) || p.exitStatus() != QProcess::NormalExit)
        return std::nullopt;
    std::vector<std::string> lines;
    for (const QString &line : QString::fromUtf8(p.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts))
        lines.push_back(line.toStdString());
    return lines;
}

// The first window of the process that the X server shows, once there is
// one; "" when none came within boundMs.
std::string ShownWindowOf(const std::string &display, pid_t pid, int boundMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(boundMs);
    do {
        const auto found = XdoTool(display, {QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                             QStringLiteral("--pid"), QString::number(pid)});
        if (found && !found->empty())
            return found->front();
        usleep(50000);
    } while (std::chrono::steady_clock::now() < deadline);
    return std::string();
}

// A start by hand while the updater installs, on a real X server: a window
// of the program shows at once and says what it waits for; then, the hold
// ended, the program runs on the new files. Its Quit (here Escape) ends the
// start cleanly instead, nothing of the updater's touched.
TEST(UpdateFolderStart, AStartWhileTheUpdaterInstallsShowsAWindowAtOnce)
{
    for (const char *tool : {"/usr/bin/Xvfb", "/usr/bin/xdotool"})
        ASSERT_EQ(access(tool, X_OK), 0) << tool << " is missing: run scripts/deps --test";
    for (const bool quit : {false, true}) {
        SCOPED_TRACE(quit ? "the user quits" : "the update ends");
        HeldUpdater scene;
        ASSERT_NO_FATAL_FAILURE(scene.Hold());
        const testutil::XServer x(scene.pipes.path());
        ASSERT_FALSE(x.display().empty()) << "Xvfb did not start";
        Copy::Options later;
        later.home = scene.folder;
        later.env = {{"DISPLAY", x.display()}, {"QT_QPA_PLATFORM", "xcb"}, {"WAYLAND_DISPLAY", ""}};
        // The X platform's message bus client keeps a buffer for good.
        if (testutil::kSanitized) {
            const char *asan = std::getenv("ASAN_OPTIONS");
            later.env.push_back({"ASAN_OPTIONS", std::string(asan && *asan ? asan + std::string(":") : "") +
                                                     "detect_leaks=0"});
        }
        const auto started = std::chrono::steady_clock::now();
        Copy b(later);
        // A bound far from the program's own start-up time, well below the
        // minute the start once waited in silence.
        const std::string window = ShownWindowOf(x.display(), b.Pid(), 5000);
        ASSERT_FALSE(window.empty()) << "no window within 5 s\n" << b.Output();
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
        const auto name = XdoTool(x.display(), {QStringLiteral("getwindowname"), QString::fromStdString(window)});
        EXPECT_EQ(name, std::optional<std::vector<std::string>>(std::vector<std::string>{"MIXDECK"}));
        EXPECT_EQ(b.Seen("MIXDECK script ready "), 0);
        if (quit) {
            ASSERT_TRUE(XdoTool(x.display(), {QStringLiteral("windowfocus"), QStringLiteral("--sync"),
                                              QString::fromStdString(window), QStringLiteral("key"),
                                              QStringLiteral("Escape")}));
            ASSERT_TRUE(b.WaitForEnd()) << b.Output();
            EXPECT_TRUE(b.EndedNormallyWith(0)) << b.Output();
            EXPECT_EQ(b.Seen("MIXDECK script ready "), 0);
            std::vector<wuinstall::TNote> notes;
            std::string why;
            wuinstall::Read(scene.folder, notes, why);
            EXPECT_EQ(notes, scene.noted);
            EXPECT_EQ(b.Boxes(), std::vector<std::string>{});
            continue;
        }
        scene.Release();
        ASSERT_GT(b.AwaitReady(), 0) << b.Output();
        EXPECT_TRUE(scene.AllNew());
        EXPECT_FALSE(testutil::fileExists(scene.folder + "/" + wuinstall::RecordName));
        EXPECT_EQ(b.Boxes(), std::vector<std::string>{});
    }
}
