// The restart through the embedded updater: the updater replaces a dummy
// program's files after the dummy ended and starts it again.
#include "common/TestUtil.h"
#include "platform/Cp1252.h"
#include "platform/FileIO.h"
#include "platform/ScriptedDialogs.h"
#include "platform/SystemText.h"
#include "webupdate/LzExpand.h"
#include "webupdate/WUpdate.h"
#include "webupdate/Update.h"
#include "webupdate/WuProcess.h"
#include "webupdate/WuResult.h"
#include "webupdate/WebUpdatePeers.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QWidget>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using testutil::TempDir;

namespace {

// The result record the updater left, each line as the next start shows it.
std::string ShownRecord(const std::string &file)
{
    std::string text;
    for (const std::string &line : wuresult::Parse(testutil::readFile(file)))
        text += testutil::shown(line) + "\n";
    return text;
}

// Waits (in sleeps, with a deadline) until the file exists and holds its line.
bool AwaitFile(const std::string &path, int seconds = 10)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    // The writer creates the file before it writes its line: wait for the line.
    while (!testutil::fileExists(path) || testutil::readFile(path).empty()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // Give the writer the moment to finish its line.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return true;
}

using wutest::ForAFileRun;

class Updater : public ::testing::Test {
protected:
    void SetUp() override
    {
        wu.AppFolder = app.path();
        updater = wu.ExtractUpdateResource();
        ASSERT_FALSE(updater.empty());
        // The dummy program: started plainly it waits a moment and notes the
        // file it runs from; started with "restarted" it notes it at once.
        testutil::writeFile(app.file("dummy.sh"),
                            "#!/bin/sh\ncd \"$(dirname \"$0\")\"\n"
                            "if [ \"$1\" = restarted ]; then cat APP.BIN > restarted.txt; exit 0; fi\n"
                            "sleep 0.4\ncat APP.BIN > ended.txt\n");
        chmod(app.file("dummy.sh").c_str(), 0755);
        testutil::writeFile(app.file("APP.BIN"), "old");
    }

    pid_t StartDummy()
    {
        return wuprocess::Spawn(app.file("dummy.sh"), {"dummy.sh"}, wuprocess::InFolder(app.path()));
    }
    // Runs the updater in the application folder and gives its exit code.
    int RunUpdater(const std::vector<std::string> &args)
    {
        std::vector<std::string> argv{"upd.exe"};
        argv.insert(argv.end(), args.begin(), args.end());
        const pid_t pid = wuprocess::Spawn(updater, argv, wuprocess::InFolder(app.path()));
        EXPECT_GT(pid, 0);
        return wuprocess::WaitChild(pid);
    }

    TempDir app;
    TWebUpdate wu;
    std::string updater;
};

TEST_F(Updater, IsCarriedAsSzdd)
{
    // Written, expanded under its header's name, the packed file removed.
    EXPECT_EQ(updater, wu.GetTempDirectory() + "upd.exe");
    EXPECT_FALSE(testutil::fileExists(wu.GetTempDirectory() + "upd.ex_"));
    EXPECT_EQ(access(updater.c_str(), X_OK), 0);
}

TEST_F(Updater, ReplacesComponentAfterTheProgramEndedAndRestartsIt)
{
    // The publisher's suffix in any case is found.
    for (const char *given : {"APP.BIN_new", "APP.BIN_NEW"}) {
        unlink(app.file("ended.txt").c_str());
        unlink(app.file("restarted.txt").c_str());
        testutil::writeFile(app.file("APP.BIN"), "old");
        testutil::writeFile(app.file(given), "new");
        const pid_t dummy = StartDummy();
        ASSERT_GT(dummy, 0);
        EXPECT_EQ(RunUpdater({std::to_string(dummy), "null", "0", "app.bin_NEW"}), 1)
            << "the name differs in case from the installed file";
        EXPECT_EQ(RunUpdater({std::to_string(dummy), "null", "0", "APP.BIN_New"}), 0);
        EXPECT_EQ(wuprocess::WaitChild(dummy), 0);
        // The dummy saw the old file when it ended: the updater waited.
        EXPECT_EQ(testutil::readFile(app.file("ended.txt")), "old") << given;
        EXPECT_EQ(testutil::readFile(app.file("APP.BIN")), "new");
        EXPECT_FALSE(testutil::fileExists(app.file(given)));
        EXPECT_FALSE(testutil::fileExists(app.file("restarted.txt")));   // "null" starts nothing
    }

    // Now with the restart.
    unlink(app.file("restarted.txt").c_str());
    testutil::writeFile(app.file("APP.BIN_new"), "newer");
    const pid_t dummy = StartDummy();
    EXPECT_EQ(RunUpdater({std::to_string(dummy), "dummy.sh", "1", "restarted", "APP.BIN_NEW"}), 0);
    EXPECT_EQ(wuprocess::WaitChild(dummy), 0);
    ASSERT_TRUE(AwaitFile(app.file("restarted.txt")));
    EXPECT_EQ(testutil::readFile(app.file("restarted.txt")), "newer");
    EXPECT_EQ(testutil::readFile(app.file("ended.txt")), "new");
}

// While another copy of the program holds the program folder (its lock
// taken here), the updater installs nothing, says why in the result and
// starts nothing; once the folder is free it installs.
TEST_F(Updater, InstallsNothingWhileAnotherCopyHoldsTheFolder)
{
    testutil::writeFile(app.file("APP.BIN_new"), "new");
    const int held = open(app.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(flock(held, LOCK_EX | LOCK_NB), 0);
    setenv(wuresult::ResultVariable, app.file("WebUpdate.result").c_str(), 1);
    EXPECT_EQ(RunUpdater({"999999999", "dummy.sh", "1", "restarted", "APP.BIN_NEW"}), 1);
    unsetenv(wuresult::ResultVariable);
    EXPECT_EQ(testutil::readFile(app.file("APP.BIN")), "old");
    EXPECT_TRUE(testutil::fileExists(app.file("APP.BIN_new")));
    EXPECT_FALSE(testutil::fileExists(app.file("restarted.txt")));
    std::vector<std::string> lines;
    ASSERT_TRUE(wuresult::Take(app.file("WebUpdate.result"), lines));
    EXPECT_EQ(lines, std::vector<std::string>{wuresult::FolderTaken(app.path())});
    close(held);
    EXPECT_EQ(RunUpdater({"999999999", "null", "0", "APP.BIN_NEW"}), 0);
    EXPECT_EQ(testutil::readFile(app.file("APP.BIN")), "new");
}

// A start by hand, or the program as it quits, holds the folder for a
// moment: the updater asks again meanwhile and installs once it is free.
TEST_F(Updater, WaitsForAFolderHeldForAMoment)
{
    testutil::writeFile(app.file("APP.BIN_new"), "new");
    const int held = open(app.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(flock(held, LOCK_EX | LOCK_NB), 0);
    setenv(wuresult::ResultVariable, app.file("WebUpdate.result").c_str(), 1);
    const pid_t pid = wuprocess::Spawn(updater, {"upd.exe", "999999999", "null", "0", "APP.BIN_NEW"},
                                       wuprocess::InFolder(app.path()));
    unsetenv(wuresult::ResultVariable);
    ASSERT_GT(pid, 0);
    std::this_thread::sleep_for(std::chrono::seconds(1));
    close(held);
    EXPECT_EQ(wuprocess::WaitChild(pid), 0);
    EXPECT_EQ(testutil::readFile(app.file("APP.BIN")), "new");
    EXPECT_FALSE(testutil::fileExists(app.file("APP.BIN_new")));
}

TEST_F(Updater, RefusesNamesOutsideTheFolder)
{
    TempDir other;
    testutil::writeFile(other.file("x_new"), "evil");
    testutil::writeFile(other.file("x"), "kept");
    const std::string rel = "../" + other.path().substr(other.path().rfind('/') + 1) + "/x_NEW";
    testutil::writeFile(app.file("APP.BIN_new"), "new");
    symlink(other.path().c_str(), app.file("link").c_str());
    // A process that has ended already: straight to the components.
    const pid_t gone = StartDummy();
    kill(gone, SIGKILL);
    wuprocess::WaitChild(gone);
    EXPECT_EQ(RunUpdater({std::to_string(gone), "null", "0", rel, other.file("x_NEW"), "link/x_NEW", "APP.BIN_NEW"}), 1);
    EXPECT_EQ(testutil::readFile(other.file("x")), "kept");
    EXPECT_EQ(testutil::readFile(other.file("x_new")), "evil");
    EXPECT_EQ(testutil::readFile(app.file("APP.BIN")), "new");

    // A program outside the folder or a shell command is not started.
    EXPECT_EQ(RunUpdater({std::to_string(gone), "/bin/sh", "2", "-c", "touch " + app.file("shell")}), 4);
    EXPECT_EQ(RunUpdater({std::to_string(gone), other.file("x"), "0"}), 4);
    EXPECT_FALSE(testutil::fileExists(app.file("shell")));
    // A first argument that is no number: nothing at all.
    testutil::writeFile(app.file("APP.BIN_new"), "newest");
    EXPECT_EQ(RunUpdater({"12x", "null", "0", "APP.BIN_NEW"}), 2);
    EXPECT_EQ(testutil::readFile(app.file("APP.BIN")), "new");
}

TEST_F(Updater, AbsoluteNamesInsideTheFolderAreComponents)
{
    TempDir other;
    mkdir(app.file("sub").c_str(), 0755);
    testutil::writeFile(app.file("sub/TOOL.BIN"), "old tool");
    testutil::writeFile(app.file("sub/TOOL.BIN_NEW"), "new tool");
    testutil::writeFile(app.file("APP.BIN_NEW"), "new");
    testutil::writeFile(other.file("x_NEW"), "evil");
    const std::string sibling = app.path() + "-x";   // shares the folder's name as a prefix
    const pid_t gone = StartDummy();
    kill(gone, SIGKILL);
    wuprocess::WaitChild(gone);
    const std::string result = app.file("result.txt");
    setenv(wuresult::ResultVariable, result.c_str(), 1);
    const std::vector<std::string> refused = {app.path() + "\\sub\\..\\x_NEW", sibling + "/x_NEW",
                                              other.path() + "\\x_NEW", app.path(), "\\" + other.file("x_NEW")};
    std::vector<std::string> args = {std::to_string(gone), "null", "0", app.path() + "\\APP.BIN_NEW",
                                     app.path() + "/sub\\TOOL.BIN_New"};
    args.insert(args.end(), refused.begin(), refused.end());
    EXPECT_EQ(RunUpdater(args), 1);
    unsetenv(wuresult::ResultVariable);
    EXPECT_EQ(testutil::readFile(app.file("APP.BIN")), "new");
    EXPECT_EQ(testutil::readFile(app.file("sub/TOOL.BIN")), "new tool");
    EXPECT_EQ(testutil::readFile(other.file("x_NEW")), "evil");
    // The record holds the names in its own marks, never this process's
    // key, and its reader marks them again as this process's.
    std::string expected;
    std::vector<std::string> told;
    for (const std::string &name : refused) {
        expected += systemtext::ToRecord(wuresult::Refused(name)) + "\n";
        told.push_back(wuresult::Refused(name));
    }
    EXPECT_EQ(testutil::readFile(result), expected);
    EXPECT_EQ(wuresult::Parse(testutil::readFile(result)), told);
}

TEST_F(Updater, ComponentNotPutInPlaceIsToldAndItsNewFileKept)
{
    // The installed name is a folder: the new file cannot replace it.
    mkdir(app.file("DATA.BIN").c_str(), 0755);
    testutil::writeFile(app.file("DATA.BIN/inside"), "x");
    testutil::writeFile(app.file("DATA.BIN_NEW"), "new data");
    const pid_t gone = StartDummy();
    kill(gone, SIGKILL);
    wuprocess::WaitChild(gone);
    const std::string result = app.file("result.txt");
    setenv(wuresult::ResultVariable, result.c_str(), 1);
    EXPECT_EQ(RunUpdater({std::to_string(gone), "null", "0", "DATA.BIN_NEW", "MISSING.BIN_NEW"}), 1);
    unsetenv(wuresult::ResultVariable);
    EXPECT_EQ(testutil::readFile(app.file("DATA.BIN_NEW")), "new data");
    const std::string text = ShownRecord(result);
    EXPECT_NE(text.find("Could not replace " + app.file("DATA.BIN") + " ("), std::string::npos) << text;
    EXPECT_NE(text.find("the new file is kept as " + app.file("DATA.BIN_NEW") + "\n"), std::string::npos) << text;
    EXPECT_NE(text.find(testutil::shown(wuresult::Missing(app.file("MISSING.BIN_NEW"))) + "\n"), std::string::npos)
        << text;
    EXPECT_NE(text.find(testutil::shown(wuresult::Kept(app.file("DATA.BIN_NEW"))) + "\n"), std::string::npos) << text;
}

TEST(UpdaterResult, ReadWithinItsBudget)
{
    EXPECT_EQ(wuresult::Parse("one\n\ntwo\r\n  \nthree"),
              (std::vector<std::string>{"one", "two ", "three"}));
    EXPECT_TRUE(wuresult::Parse("").empty());
    const std::string line(100, 'x');
    std::string big;
    while (big.size() <= wuresult::MaxBytes)
        big += line + "\n";
    const std::vector<std::string> lines = wuresult::Parse(big);
    EXPECT_EQ(lines.back(), "(more was not read)");
    EXPECT_EQ(lines.size(), wuresult::MaxBytes / 101 + 1);
    TempDir dir;
    std::vector<std::string> got;
    EXPECT_FALSE(wuresult::Take(dir.file("none"), got));
    ASSERT_TRUE(wuresult::Write(dir.file("r"), {"a\nb", "c"}));
    EXPECT_TRUE(wuresult::Take(dir.file("r"), got));
    EXPECT_EQ(got, (std::vector<std::string>{"a b", "c"}));
    EXPECT_FALSE(testutil::fileExists(dir.file("r")));

    // A name with line breaks and control bytes, in any script, and the
    // system's reason in the user's words, come back to the next start
    // whole: only the control bytes of the program's own text are blanked.
    const std::string name = "/home/jos\u00E9/\u590F\u306E\u30C6\u30FC\u30D7\n\r\x01\x7F/\U0001F1EF\U0001F1F5";
    const std::string told = wuresult::NotApplied(name, systemtext::Embed("Hi ha massa nivells d\u2019enlla\u00E7os"));
    ASSERT_TRUE(wuresult::Write(dir.file("r"), {told, "tab\there"}));
    EXPECT_TRUE(wuresult::Take(dir.file("r"), got));
    EXPECT_EQ(got, (std::vector<std::string>{told, "tab here"}));
    ASSERT_EQ(got.size(), 2u);
    // Shown, the name's control characters are visible marks.
    EXPECT_EQ(testutil::shown(got[0]), "Could not put in place /home/jos\u00E9/\u590F\u306E\u30C6\u30FC\u30D7\u240A\u240D"
                                       "\u2401\u2421/\U0001F1EF\U0001F1F5: Hi ha massa nivells d\u2019enlla\u00E7os");
    // Whatever the record holds, a line shows as one line: its marks are a
    // name's at most, shown with its breaks as marks, inside an isolate.
    const std::vector<std::string> forged =
        wuresult::Parse("Could not put in place /x: \x0E\xE2\x80\xAE\x10JFORGED LINE\x0F\x10J\n");
    ASSERT_EQ(forged.size(), 1u);
    EXPECT_EQ(testutil::shown(forged[0]), "Could not put in place /x: \u202E\u240AFORGED LINE J");
    EXPECT_FALSE(FromAnsi(forged[0]).contains(u'\n'));
    // One line longer than the budget is cut before a name it would tear.
    const std::vector<std::string> cut =
        wuresult::Parse(std::string(wuresult::MaxBytes - 3, 'x') + systemtext::ToRecord(systemtext::Name("/tmp/a.bin")) + "\n");
    EXPECT_EQ(cut, (std::vector<std::string>{std::string(wuresult::MaxBytes - 3, 'x'), "(more was not read)"}));
}

TEST_F(Updater, PackedComponentExpandedAndKept)
{
    const std::string content = std::string(3000, 'x') + "tail of the tool";
    testutil::writeFile(app.file("tool.bin"), content);
    ASSERT_EQ(system(("cd " + app.path() + " && mscompress tool.bin >/dev/null 2>&1").c_str()), 0);
    testutil::writeFile(app.file("tool.bin"), "stale");
    testutil::writeFile(app.file("plain.txt"), "plain");
    const pid_t gone = StartDummy();
    kill(gone, SIGKILL);
    wuprocess::WaitChild(gone);
    EXPECT_EQ(RunUpdater({std::to_string(gone), "null", "0", "tool.bin_", "plain.txt"}), 0);
    EXPECT_EQ(testutil::readFile(app.file("tool.bin")), content);
    EXPECT_TRUE(testutil::fileExists(app.file("tool.bin_")));
    EXPECT_EQ(testutil::readFile(app.file("plain.txt")), "plain");
}

TEST_F(Updater, StartsTheProgramThatRanOrSaysWhyItCouldNot)
{
    // With the program handed over, that program starts again, by its path,
    // with the parameters of the application command (whose own program is
    // not looked at); one that cannot start is told at the next start.
    struct Case {
        const char *name;
        std::string program;   // WUPDATE_PROGRAM; empty: not set
        std::vector<std::string> command;   // the application's program, the count, the parameters
        int code;
        std::string result;   // what WebUpdate.result says
    } cases[] = {
        {"the program that ran", app.file("dummy.sh"), {"C:\\old\\mixdeck.exe", "1", "restarted"}, 0, ""},
        {"a blank in its path", app.file("my dummy.sh"), {"mixdeck", "1", "restarted"}, 0, ""},
        {"gone", app.file("gone.sh"), {"mixdeck", "1", "restarted"}, 4,
         wuresult::NotStarted(app.file("gone.sh"), std::strerror(ENOENT)) + "\n"},
        {"none handed over: the program from the folder", "", {"missing.sh", "1", "restarted"}, 4,
         wuresult::NotStarted("missing.sh", std::strerror(EACCES)) + "\n"},
    };
    std::filesystem::copy_file(app.file("dummy.sh"), app.file("my dummy.sh"));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        unlink(app.file("restarted.txt").c_str());
        const std::string result = app.file("WebUpdate.result");
        unlink(result.c_str());
        setenv(wuresult::ResultVariable, result.c_str(), 1);
        if (!c.program.empty())
            setenv(wuprocess::ProgramVariable, c.program.c_str(), 1);
        const pid_t gone = StartDummy();
        kill(gone, SIGKILL);
        wuprocess::WaitChild(gone);
        std::vector<std::string> args{std::to_string(gone)};
        args.insert(args.end(), c.command.begin(), c.command.end());
        EXPECT_EQ(RunUpdater(args), c.code);
        unsetenv(wuresult::ResultVariable);
        unsetenv(wuprocess::ProgramVariable);
        if (c.code == 0) {
            ASSERT_TRUE(AwaitFile(app.file("restarted.txt")));
            EXPECT_EQ(testutil::readFile(app.file("restarted.txt")), "old");
        }
        EXPECT_EQ(ShownRecord(result), testutil::shown(c.result));
    }
}

TEST_F(Updater, EveryPartIsOneArgumentAsItStands)
{
    // The program started again gets its parameters one by one, blanks,
    // quotes and empty ones as they were handed over; components with
    // blanks in their folder's name are put in place.
    const std::string folder = app.file("my tapes");
    mkdir(folder.c_str(), 0700);
    testutil::writeFile(folder + "/NOTES.TXT", "old");
    testutil::writeFile(folder + "/NOTES.TXT_NEW", "new");
    testutil::writeFile(app.file("args.sh"), "#!/bin/sh\nfor a in \"$@\"; do printf '[%s]\\n' \"$a\"; done > \"$(dirname \"$0\")/args.txt\"\n");
    chmod(app.file("args.sh").c_str(), 0755);
    const std::string result = app.file("result.txt");
    setenv(wuresult::ResultVariable, result.c_str(), 1);
    setenv(wuprocess::ProgramVariable, app.file("args.sh").c_str(), 1);
    const pid_t gone = StartDummy();
    kill(gone, SIGKILL);
    wuprocess::WaitChild(gone);
    const std::vector<std::string> params = {"two words", "", "a\"b", folder + "/x y"};
    std::vector<std::string> args{std::to_string(gone), folder + "/mixdeck", "4"};
    args.insert(args.end(), params.begin(), params.end());
    args.push_back(folder + "/NOTES.TXT_NEW");
    const pid_t pid = wuprocess::Spawn(updater, [&] {
        std::vector<std::string> argv{"upd.exe"};
        argv.insert(argv.end(), args.begin(), args.end());
        return argv;
    }(), wuprocess::InFolder(app.path()));
    EXPECT_EQ(wuprocess::WaitChild(pid), 0);
    unsetenv(wuresult::ResultVariable);
    unsetenv(wuprocess::ProgramVariable);
    ASSERT_TRUE(AwaitFile(app.file("args.txt")));
    EXPECT_EQ(testutil::readFile(app.file("args.txt")), "[two words]\n[]\n[a\"b]\n[" + folder + "/x y]\n");
    EXPECT_EQ(testutil::readFile(folder + "/NOTES.TXT"), "new");
    EXPECT_FALSE(testutil::fileExists(result));

    // A count that names more parameters than there are, or none at all, is
    // no hand-over: nothing is done.
    testutil::writeFile(folder + "/NOTES.TXT_NEW", "newer");
    EXPECT_EQ(RunUpdater({std::to_string(gone), "null", "2", folder + "/NOTES.TXT_NEW"}), 2);
    EXPECT_EQ(RunUpdater({std::to_string(gone), "null", "x", folder + "/NOTES.TXT_NEW"}), 2);
    EXPECT_EQ(RunUpdater({std::to_string(gone), "null"}), 2);
    EXPECT_EQ(testutil::readFile(folder + "/NOTES.TXT"), "new");
}

TEST(SpawnEnvironment, KeepsEveryVariableAndSetsOnlyTheNamedOnes)
{
    // A variable is replaced only under its own name: one that begins with
    // the same letters (MIXDECK_HOME_X beside MIXDECK_HOME) stays.
    TempDir dir;
    const std::vector<std::pair<const char *, const char *>> given = {
        {"MIXDECK_HOME", "/old home"}, {"MIXDECK_HOME_X", "x"}, {"MIXDECK_HOMEX", "y"}, {"MIXDECK_HOM", "z"},
        {"WUPDATE_PROGRAM_X", "p x"}, {"WUPDATE_PIDFD2", "7"}};
    for (const auto &[name, value] : given)
        setenv(name, value, 1);
    wuprocess::SpawnOptions options;
    options.extraEnv = {"MIXDECK_HOME=/new home", std::string(wuprocess::ProgramVariable) + "=/p"};
    const pid_t pid = wuprocess::Spawn("/bin/sh", {"sh", "-c", "env -0 > \"$0\"", dir.file("env")}, options);
    for (const auto &[name, value] : given)
        unsetenv(name);
    ASSERT_GT(pid, 0);
    EXPECT_EQ(wuprocess::WaitChild(pid), 0);
    std::vector<std::string> seen;
    const std::string env = testutil::readFile(dir.file("env"));
    for (size_t at = 0; at < env.size();) {
        const size_t end = env.find('\0', at);
        const std::string entry = env.substr(at, end - at);
        for (const char *name : {"MIXDECK_HOME", "MIXDECK_HOME_X", "MIXDECK_HOMEX", "MIXDECK_HOM", "WUPDATE_PROGRAM",
                                 "WUPDATE_PROGRAM_X", "WUPDATE_PIDFD2"})
            if (entry.rfind(std::string(name) + "=", 0) == 0)
                seen.push_back(entry);
        at = end == std::string::npos ? env.size() : end + 1;
    }
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(seen, (std::vector<std::string>{"MIXDECK_HOM=z", "MIXDECK_HOME=/new home", "MIXDECK_HOMEX=y",
                                              "MIXDECK_HOME_X=x", "WUPDATE_PIDFD2=7", "WUPDATE_PROGRAM=/p",
                                              "WUPDATE_PROGRAM_X=p x"}));
}

class Restart : public Updater {};

TEST_F(Restart, StartsTheUpdaterWithTheHandOverAndCloses)
{
    ScriptedDialogs dialogs;
    Dialogs::ScopedService use(dialogs);
    wu.AppName = "prog";
    wu.AppComps = "APP.BIN_NEW";
    wu.AppProgram = "prog";
    wu.AppCompList = {"APP.BIN_NEW"};
    wu.RestartProgram = app.file("dummy.sh");
    int closes = 0;
    wu.OnAppDoClose = [&](TWebUpdate *) { ++closes; };
    // The confirmation: No leaves everything as it is.
    dialogs.AnswerButton(Dialogs::Button::No);
    wu.DoRestart();
    ASSERT_EQ(dialogs.MessageBoxes().size(), 1u);
    EXPECT_EQ(dialogs.MessageBoxes()[0].text, "Shutdown application to update executable files ?");
    EXPECT_EQ(wu.UpdaterProcess(), -1);
    EXPECT_EQ(closes, 0);

    // Silent: the updater starts and waits for this process, which then
    // closes.
    wu.SilentRestart = true;
    setenv("MIXDECK_HOME_X", "kept", 1);
    wu.DoRestart();
    unsetenv("MIXDECK_HOME_X");
    const pid_t upd = wu.UpdaterProcess();
    ASSERT_GT(upd, 0);
    EXPECT_EQ(closes, 1);
    EXPECT_EQ(dialogs.MessageBoxes().size(), 1u);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(waitpid(upd, nullptr, WNOHANG), 0) << "the updater must wait for the application";
    // It waits blocked, not spinning. Its state (field 3 of its stat line)
    // and its user and system time (fields 14 and 15, in clock ticks): once
    // it has been asleep for a while (its start-up, slow under a sanitizer
    // or on a loaded machine, is behind it), the time it uses over the next
    // 1.5 s stays far below what a spinning wait would take even on a busy
    // machine.
    const auto sample = [upd](char &state) {
        std::string stat = testutil::readFile("/proc/" + std::to_string(upd) + "/stat");
        stat = stat.substr(stat.rfind(')') + 2);
        std::istringstream fields(stat);
        std::string f;
        long ticks = 0;
        for (int i = 3; i <= 15 && fields >> f; ++i) {
            if (i == 3)
                state = f.empty() ? '?' : f[0];
            if (i >= 14)
                ticks += std::stol(f);
        }
        return double(ticks) / double(sysconf(_SC_CLK_TCK));
    };
    char state = '?';
    int asleep = 0;
    for (int polls = 0; polls < 500 && asleep < 6; ++polls) {
        sample(state);
        asleep = state == 'S' ? asleep + 1 : 0;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_EQ(asleep, 6) << "the updater never settled into its wait";
    const double before = sample(state);
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_LT(sample(state) - before, 0.1);
    EXPECT_EQ(testutil::readFile("/proc/" + std::to_string(upd) + "/cmdline"),
              std::string(updater + '\0' + std::to_string(getpid()) + '\0' + "prog" + '\0' + "0" + '\0' + "APP.BIN_NEW" + '\0'));
    char cwd[4096] = {};
    ASSERT_GT(readlink(("/proc/" + std::to_string(upd) + "/cwd").c_str(), cwd, sizeof cwd - 1), 0);
    EXPECT_EQ(std::string(cwd), app.path());
    // The program to start again and its folder, both absolute, whatever the
    // environment of this process says.
    const std::string env = std::string(1, '\0') + testutil::readFile("/proc/" + std::to_string(upd) + "/environ");
    EXPECT_NE(env.find(std::string(1, '\0') + "MIXDECK_HOME=" + app.path() + '\0'), std::string::npos);
    // Beside them every variable this process has, those that begin alike
    // included.
    EXPECT_NE(env.find(std::string(1, '\0') + "MIXDECK_HOME_X=kept" + '\0'), std::string::npos);
    EXPECT_NE(env.find(std::string(1, '\0') + wuprocess::ProgramVariable + "=" + app.file("dummy.sh") + '\0'),
              std::string::npos);
    kill(upd, SIGKILL);
    wuprocess::WaitChild(upd);
    EXPECT_TRUE(testutil::fileExists(app.file("APP.BIN")));
}

TEST_F(Restart, ApplicationGoesOnWhenTheUpdaterCannotStart)
{
    struct Broken : TWebUpdate {
        std::string path;
        std::string ExtractUpdateResource() override { return path; }
    } broken;
    broken.path = app.file("APP.BIN");   // not executable
    broken.SilentRestart = true;
    std::vector<std::string> statuses;
    broken.OnStatus = [&](TWebUpdate *, const std::string &t, int32_t c, int32_t e) {
        statuses.push_back(std::to_string(c) + " " + std::to_string(e) + " " + testutil::shown(t));
    };
    int closes = 0;
    broken.OnAppDoClose = [&](TWebUpdate *) { ++closes; };
    broken.DoRestart();
    EXPECT_EQ(closes, 0);
    ASSERT_EQ(statuses.size(), 1u);
    EXPECT_EQ(statuses[0], "9 13 Failed to spawn updater process : Permission denied");

    // OnAppRestart decides alone.
    bool asked = false;
    broken.OnAppRestart = [&](TWebUpdate *, bool &allow) {
        asked = true;
        allow = false;
    };
    statuses.clear();
    broken.DoRestart();
    EXPECT_TRUE(asked);
    EXPECT_TRUE(statuses.empty());
}

TEST_F(Restart, AnUpdaterThatCannotStartTakesItsFolderWithItAtOnce)
{
    // The real updater is written, but its start fails (its working folder
    // is gone): the application goes on, and the folder the updater was
    // written to is gone at once, not when the component goes.
    wutest::TempBase tmp;
    TWebUpdate w;
    w.AppFolder = app.file("gone");
    w.SilentRestart = true;
    std::vector<std::string> statuses;
    w.OnStatus = [&](TWebUpdate *, const std::string &t, int32_t c, int32_t) {
        statuses.push_back(std::to_string(c) + " " + testutil::shown(t));
    };
    int closes = 0;
    w.OnAppDoClose = [&](TWebUpdate *) { ++closes; };
    w.DoRestart();
    EXPECT_EQ(statuses, std::vector<std::string>{"9 Failed to spawn updater process : " + std::string(std::strerror(ENOENT))});
    EXPECT_EQ(closes, 0);
    EXPECT_EQ(w.UpdaterProcess(), -1);
    EXPECT_EQ(tmp.Folders(), std::vector<std::string>{});
}

TEST_F(Restart, AnApplicationThatCannotCloseFailsTheRunWithThatCause)
{
    // The updater starts, then the application cannot close: the updater is
    // stopped, and the run's last word is that the application could not
    // close, not that the updater did not start.
    wutest::TempBase tmp;
    TempDir publisher;
    testutil::writeFile(publisher.file("APP.BIN_NEW"), "new");
    testutil::writeFile(publisher.file("update.inf"),
                        "[update]\nunconditional=1\n[application]\nappupdate=1\nsilentrestart=1\nappname=dummy.sh\n"
                        "appcomps=APP.BIN_NEW\n[files]\ncount=1\n[file1]\nurl=" + publisher.file("APP.BIN_NEW") +
                            "\ntargetdir={APP}\n");
    ScriptedDialogs dialogs;
    Dialogs::ScopedService use(dialogs);
    TWebUpdate run;
    ForAFileRun(run, app.path(), publisher.file("update.inf"));
    std::vector<std::string> statuses;
    run.OnStatus = [&](TWebUpdate *, const std::string &t, int32_t c, int32_t) {
        statuses.push_back(std::to_string(c) + " " + testutil::shown(t));
    };
    run.OnAppDoClose = [](TWebUpdate *) { throw std::runtime_error("a window refused"); };
    run.DoUpdate();
    ASSERT_GE(statuses.size(), 2u);
    const std::string why = std::string(TWebUpdate::ClosingFailedText) + ": a window refused";
    EXPECT_EQ(statuses[statuses.size() - 2], "1 " + why);
    EXPECT_EQ(statuses.back().substr(0, 3), std::to_string(wustatus::RunFailedCode) + " ");
    for (const std::string &status : statuses)
        EXPECT_EQ(status.find("Failed to spawn updater process"), std::string::npos) << status;
    EXPECT_EQ(run.UpdaterProcess(), -1);
    EXPECT_TRUE(wutest::RunningUpdaters().empty());
    EXPECT_EQ(tmp.Folders(), std::vector<std::string>{});
}

// What became of a program folder that its path no longer names.
std::string Reason(const std::string &folder)
{
    return "the program folder \"" + folder + "\" was moved or replaced while MIXDECK was running.";
}

// A program folder whose path comes to name another folder: "app" with the
// installed APP.BIN beside "app-moved", where it goes, and a control file that
// brings the component APP.BIN_NEW into it.
class RestartOnAFolder : public ::testing::Test {
public:
    void SetUp() override
    {
        std::filesystem::create_directories(folder);
        testutil::writeFile(folder + "/APP.BIN", "old");
        testutil::writeFile(publisher.file("APP.BIN_NEW"), "new");
        testutil::writeFile(publisher.file("update.inf"),
                            "[update]\nunconditional=1\n[application]\nappupdate=1\nsilentrestart=1\n"
                            "appname=dummy.sh\nappcomps=APP.BIN_NEW\n[files]\ncount=1\n[file1]\nurl=" +
                                publisher.file("APP.BIN_NEW") + "\ntargetdir={APP}\n");
    }
    // The folder moves away, another takes its path.
    void Swap() const
    {
        std::filesystem::rename(folder, moved);
        std::filesystem::create_directories(folder);
        testutil::writeFile(folder + "/APP.BIN", "theirs");
    }
    void Hold() const
    {
        struct stat st{};
        ASSERT_EQ(stat(folder.c_str(), &st), 0);
        fileio::HoldFolder(folder, st.st_dev, st.st_ino);
    }
    // What the held folder is told at its next start.
    std::vector<std::string> Told() const
    {
        const std::string reason = Reason(folder);
        return {wuresult::FolderLost(reason), wuresult::NotApplied(folder + "/APP.BIN_NEW", reason)};
    }
    // A silent update of the held folder with `seam` between the last
    // download and the restart, the folder let go afterwards: what became
    // of the restart checked, which must stop at `refused` with no updater
    // started and the application not closed.
    void UpdateRefusedAtTheRestart(const std::function<void()> &seam, const std::string &refused) const
    {
        wutest::TempBase tmp;
        Hold();
        ScriptedDialogs dialogs;
        Dialogs::ScopedService use(dialogs);
        TWebUpdate run;
        ForAFileRun(run, folder, publisher.file("update.inf"));
        std::vector<std::string> statuses;
        run.OnStatus = [&](TWebUpdate *, const std::string &t, int32_t c, int32_t) {
            statuses.push_back(std::to_string(c) + " " + testutil::shown(t));
        };
        run.OnAppRestart = [&](TWebUpdate *, bool &allow) {
            seam();
            allow = true;
        };
        int closes = 0;
        run.OnAppDoClose = [&](TWebUpdate *) { ++closes; };
        run.DoUpdate();
        fileio::SetHeldFolderCondition(nullptr);
        fileio::ReleaseHeldFolder();
        // The status line ends with what was refused: no updater was
        // started, so none failed to start.
        ASSERT_FALSE(statuses.empty());
        EXPECT_EQ(statuses.back(), "1 " + refused);
        for (const std::string &status : statuses)
            EXPECT_EQ(status.find("Failed to spawn updater process"), std::string::npos) << status;
        EXPECT_EQ(closes, 0);
        EXPECT_EQ(run.UpdaterProcess(), -1);
        EXPECT_TRUE(wutest::RunningUpdaters().empty());
        EXPECT_EQ(tmp.Folders(), std::vector<std::string>{});
    }
    TempDir top, publisher;
    const std::string folder = top.file("app"), moved = top.file("app-moved");
};

// The program folder replaced at its path between the last download and the
// restart: no updater starts, the folder now at the path gets nothing (no
// component, no result, no restarted program), and the held folder, where
// the components came, is told why for its next start.
TEST_F(RestartOnAFolder, ReplacedBeforeTheRestartGetsNothing)
{
    const std::string refused = Told().front();
    EXPECT_EQ(refused, "The update was not put in place and MIXDECK was not started again: " + Reason(folder));
    UpdateRefusedAtTheRestart([this] { Swap(); }, refused);
    EXPECT_EQ(wutest::Snapshot(folder), "APP.BIN = theirs\n");
    std::vector<std::string> lines;
    ASSERT_TRUE(wuresult::Take(moved + "/WebUpdate.result", lines));
    EXPECT_EQ(testutil::shown(lines), testutil::shown(Told()));
    EXPECT_EQ(wutest::Snapshot(moved), "APP.BIN = old\nAPP.BIN_NEW = new\n");
}

// Between the last download and the restart, the folder came to be held by
// another copy (this copy's further condition refuses its writes), while it
// still stands at its path: the restart writes nothing into it, not even
// the result that tells a lost folder why, and starts no updater.
TEST_F(RestartOnAFolder, HeldByAnotherCopyGetsNothing)
{
    const std::string refusal = "another copy of MIXDECK runs on the folder now";
    UpdateRefusedAtTheRestart([refusal] { fileio::SetHeldFolderCondition([refusal] { return refusal; }); }, refusal);
    // What the download brought, and no result.
    EXPECT_EQ(wutest::Snapshot(folder), "APP.BIN = old\nAPP.BIN_NEW = new\n");
}

// The swap as the updater is written, after the check: the updater starts
// in the held folder itself, not in the one at the path, finds the path
// naming another folder when the application has ended, and acts as below.
TEST_F(RestartOnAFolder, ReplacedAsTheUpdaterStartsGetsNothing)
{
    const std::string tmp = top.file("tmp");
    std::filesystem::create_directories(tmp);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The application: it holds its folder, updates and ends.
        setenv("TMPDIR", tmp.c_str(), 1);
        Hold();
        struct Swapping : TWebUpdate {
            const RestartOnAFolder *scene = nullptr;
            std::string ExtractUpdateResource() override
            {
                scene->Swap();
                return TWebUpdate::ExtractUpdateResource();
            }
        } run;
        run.scene = this;
        ForAFileRun(run, folder, publisher.file("update.inf"));
        run.OnAppDoClose = [](TWebUpdate *) { _exit(0); };
        run.DoUpdate();
        _exit(3);   // no updater started
    }
    EXPECT_EQ(wuprocess::WaitChild(child), 0);
    ASSERT_TRUE(AwaitFile(moved + "/WebUpdate.result"));
    // The updater removes the folder it ran from as its last step.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!wutest::Entries(tmp).empty() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_TRUE(wutest::Entries(tmp).empty());
    std::vector<std::string> lines;
    ASSERT_TRUE(wuresult::Take(moved + "/WebUpdate.result", lines));
    EXPECT_EQ(testutil::shown(lines), testutil::shown(Told()));
    EXPECT_EQ(wutest::Snapshot(folder), "APP.BIN = theirs\n");
    EXPECT_EQ(wutest::Snapshot(moved), "APP.BIN = old\nAPP.BIN_NEW = new\n");
}

// The same swap while the updater waits for the application to end: it
// puts nothing in place, in neither folder, starts nothing, and tells the
// folder it works in (the one the application held) why.
TEST_F(Updater, AFolderReplacedWhileItWaitsGetsNothing)
{
    namespace fs = std::filesystem;
    TempDir top;
    const std::string folder = top.file("app"), moved = top.file("app-moved");
    fs::create_directories(folder);
    testutil::writeFile(folder + "/APP.BIN", "old");
    testutil::writeFile(folder + "/APP.BIN_new", "new");
    testutil::writeFile(folder + "/restart.sh", "#!/bin/sh\necho restarted > \"$PWD/restarted.txt\"\n");
    chmod((folder + "/restart.sh").c_str(), 0755);
    // The application: a process that ends when told.
    const pid_t application = wuprocess::Spawn("/bin/sleep", {"sleep", "600"});
    ASSERT_GT(application, 0);
    wuprocess::SpawnOptions options = wuprocess::InFolder(folder);
    options.extraEnv = {std::string(wuprocess::FolderVariable) + "=" + folder,
                        std::string(wuresult::ResultVariable) + "=" + folder + "/WebUpdate.result"};
    const pid_t pid = wuprocess::Spawn(
        updater, {"upd.exe", std::to_string(application), "restart.sh", "0", "APP.BIN_NEW"}, options);
    ASSERT_GT(pid, 0);
    fs::rename(folder, moved);
    fs::create_directories(folder);
    testutil::writeFile(folder + "/APP.BIN", "theirs");
    testutil::writeFile(folder + "/APP.BIN_new", "theirs too");
    fs::copy_file(moved + "/restart.sh", folder + "/restart.sh");
    kill(application, SIGTERM);
    wuprocess::WaitChild(application);
    EXPECT_EQ(wuprocess::WaitChild(pid), 1);

    const std::string reason = Reason(folder);
    std::vector<std::string> lines;
    ASSERT_TRUE(wuresult::Take(moved + "/WebUpdate.result", lines));
    EXPECT_EQ(testutil::shown(lines),
              testutil::shown({wuresult::FolderLost(reason), wuresult::NotApplied(folder + "/APP.BIN_NEW", reason)}));
    EXPECT_EQ(wutest::Snapshot(folder), "APP.BIN = theirs\nAPP.BIN_new = theirs too\nrestart.sh = " +
                                            testutil::readFile(moved + "/restart.sh") + "\n");
    EXPECT_EQ(testutil::readFile(moved + "/APP.BIN"), "old");
    EXPECT_EQ(testutil::readFile(moved + "/APP.BIN_new"), "new");
    EXPECT_FALSE(testutil::fileExists(moved + "/restarted.txt"));
}

TEST_F(Restart, RunAndWaitGivesTheExitCode)
{
    testutil::writeFile(app.file("patcher.exe"), "#!/bin/sh\nexit \"$1\"\n");
    chmod(app.file("patcher.exe").c_str(), 0755);
    EXPECT_TRUE(wu.RunAndWait("patcher.exe 0"));
    EXPECT_FALSE(wu.RunAndWait("patcher.exe 5"));
    EXPECT_EQ(wu.LastError(), 8197);
    EXPECT_FALSE(wu.RunAndWait("/bin/true"));
}

} // namespace

namespace {

// A whole run in a child process standing for the application: the control
// file brings a component, the child starts the updater and ends, the
// updater puts the component in place (or refuses it) and starts the
// program again, which shows what the updater could not do.
class WholeRun : public Updater, public ::testing::WithParamInterface<int> {};

TEST_P(WholeRun, RestartsThroughTheUpdater)
{
    TempDir publisher, elsewhere;
    struct Case {
        std::string appcomps;   // as the publisher writes it
        bool installed;
        std::vector<std::string> shown;   // the lines of the message at the next start
    } cases[] = {
        {"APP.BIN_NEW", true, {}},
        // An expanded absolute name with the publisher's separators.
        {"{APP}\\APP.BIN_NEW", true, {}},
        {"{APP}\\sub\\..\\APP.BIN_NEW", false,
         {wuresult::Refused(app.path() + "/sub/../APP.BIN_NEW"), wuresult::Kept(app.file("APP.BIN_NEW"))}},
        {elsewhere.file("APP.BIN_NEW"), false,
         {wuresult::Refused(elsewhere.file("APP.BIN_NEW")), wuresult::Kept(app.file("APP.BIN_NEW"))}},
    };
    const Case &c = cases[GetParam()];
    SCOPED_TRACE(c.appcomps);
    testutil::writeFile(elsewhere.file("APP.BIN"), "theirs");
    testutil::writeFile(publisher.file("APP.BIN_NEW"), "new");
    testutil::writeFile(publisher.file("update.inf"),
                        "[update]\nunconditional=1\n[application]\nappupdate=1\nsilentrestart=1\n"
                        "appname=dummy.sh restarted\nappcomps=" + c.appcomps + "\n[files]\ncount=1\n[file1]\nurl=" +
                            publisher.file("APP.BIN_NEW") + "\ntargetdir={APP}\n");
    const std::string tmp = app.file("tmp");
    mkdir(tmp.c_str(), 0700);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        setenv("TMPDIR", tmp.c_str(), 1);
        TWebUpdate run;
        ForAFileRun(run, app.path(), publisher.file("update.inf"));
        const std::string ended = app.file("ended.txt");
        const std::string bin = app.file("APP.BIN");
        run.OnAppDoClose = [&](TWebUpdate *) {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            testutil::writeFile(ended, testutil::readFile(bin));
            _exit(0);
        };
        run.DoUpdate();
        _exit(3);   // no restart came
    }
    EXPECT_EQ(wuprocess::WaitChild(child), 0);
    ASSERT_TRUE(AwaitFile(app.file("restarted.txt")));
    EXPECT_EQ(testutil::readFile(app.file("ended.txt")), "old");
    EXPECT_EQ(testutil::readFile(app.file("restarted.txt")), c.installed ? "new" : "old");
    EXPECT_EQ(testutil::readFile(app.file("APP.BIN")), c.installed ? "new" : "old");
    EXPECT_EQ(testutil::readFile(elsewhere.file("APP.BIN")), "theirs");
    EXPECT_NE(testutil::fileExists(app.file("APP.BIN_NEW")), c.installed);
    // The updater removed the temporary folder it ran from.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!wutest::Entries(tmp).empty() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_TRUE(wutest::Entries(tmp).empty());

    // The program started again shows what the updater could not do, once.
    ScriptedDialogs dialogs;
    Dialogs::ScopedService use(dialogs);
    QWidget mainWindow;
    auto wu = std::make_unique<TWebUpdate>();
    wu->AppFolder = app.path();
    TUpdateForm form(&mainWindow, std::move(wu));
    QCoreApplication::processEvents();
    if (c.shown.empty()) {
        EXPECT_TRUE(dialogs.MessageBoxes().empty());
    } else {
        ASSERT_EQ(dialogs.MessageBoxes().size(), 1u);
        std::string text = UpdaterFailedText;
        for (const std::string &line : c.shown)
            text += "\n" + line;
        EXPECT_EQ(dialogs.MessageBoxes()[0].text, text);
        EXPECT_EQ(dialogs.MessageBoxes()[0].icon, Dialogs::Icon::Error);
    }
    EXPECT_FALSE(testutil::fileExists(form.WebUpdate->UpdaterResultFile()));
    TUpdateForm again(&mainWindow, std::make_unique<TWebUpdate>());
    again.WebUpdate->AppFolder = app.path();
    QCoreApplication::processEvents();
    EXPECT_EQ(dialogs.MessageBoxes().size(), c.shown.empty() ? 0u : 1u);
}

INSTANTIATE_TEST_SUITE_P(Components, WholeRun, ::testing::Range(0, 4));

} // namespace
