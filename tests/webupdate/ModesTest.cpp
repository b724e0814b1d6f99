// Every file an update puts in place keeps the permissions and group of the
// file it replaces, by the writer's rule: a cabinet's members, extracted by
// the program and by the updater, and the updater's new components. A new
// file gets a new file's mode, and a new program file can be started. A
// member over another user's file in a shared sticky folder refuses the
// cabinet before anything moves, and the words name the owner.
#include "common/TestUtil.h"
#include "platform/Replacement.h"
#include "webupdate/Cabfdi.h"
#include "webupdate/WUpdate.h"
#include "webupdate/WebUpdatePeers.h"
#include "webupdate/WuProcess.h"
#include "webupdate/WuResult.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <grp.h>
#include <map>
#include <string>
#include <vector>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

using testutil::TempDir;

namespace {

namespace fs = std::filesystem;

// A file as the rule sees it: its permissions, owner, group and bytes.
std::string Look(const std::string &path)
{
    struct stat st{};
    if (lstat(path.c_str(), &st) != 0)
        return "missing";
    char head[64];
    std::snprintf(head, sizeof head, "%04o %u:%u ", unsigned(st.st_mode & 07777), unsigned(st.st_uid),
                  unsigned(st.st_gid));
    return head + (S_ISREG(st.st_mode) ? testutil::readFile(path) : std::string(S_ISDIR(st.st_mode) ? "/" : "?"));
}

// Everything below a folder as Look sees it.
std::map<std::string, std::string> Looks(const std::string &folder)
{
    std::map<std::string, std::string> out;
    for (const auto &e : fs::recursive_directory_iterator(folder))
        out[e.path().string()] = Look(e.path().string());
    return out;
}

// What the rule gives: permissions, the running user and the group.
std::string Expected(mode_t mode, gid_t group, const std::string &bytes)
{
    char head[64];
    std::snprintf(head, sizeof head, "%04o %u:%u ", unsigned(mode), unsigned(geteuid()), unsigned(group));
    return head + bytes;
}

// A group of the old files that the running user may give (root: any; else
// the user's own, and only the mode is seen kept).
gid_t OldGroup() { return geteuid() == 0 ? gid_t(4242) : getegid(); }

void Put(const std::string &path, const std::string &bytes, mode_t mode, gid_t group)
{
    testutil::writeFile(path, bytes);
    ASSERT_EQ(chmod(path.c_str(), mode), 0);
    ASSERT_EQ(chown(path.c_str(), uid_t(-1), group), 0);
}

// A cabinet of the named files of folder, gcab storing the names as given.
std::string Cabinet(const std::string &folder, const std::string &name, const std::string &files)
{
    EXPECT_EQ(std::system(("cd '" + folder + "' && gcab -c " + name + " " + files + " >/dev/null 2>&1").c_str()), 0);
    return folder + "/" + name;
}

// The updater in app's folder, after an application that has ended already,
// with the program `command` and the components, telling what it could not
// do in result (when given): its exit code.
int RunUpdater(const std::string &app, const std::string &command, const std::vector<std::string> &components,
               const std::string &result = std::string())
{
    TWebUpdate wu;
    wu.AppFolder = app;
    const std::string updater = wu.ExtractUpdateResource();
    EXPECT_FALSE(updater.empty());
    const pid_t gone = wuprocess::Spawn("/bin/true", {"true"});
    EXPECT_GT(gone, 0);
    wuprocess::WaitChild(gone);
    std::vector<std::string> args{"upd.exe", std::to_string(gone), command, "0"};
    args.insert(args.end(), components.begin(), components.end());
    wuprocess::SpawnOptions options = wuprocess::InFolder(app);
    if (!result.empty())
        options.extraEnv.push_back(std::string(wuresult::ResultVariable) + "=" + result);
    const pid_t pid = wuprocess::Spawn(updater, args, options);
    EXPECT_GT(pid, 0);
    return wuprocess::WaitChild(pid);
}

// A silent update from the local file system that brings the cabinet at
// cab into the folder app and extracts it there itself.
void ExtractInTheProgram(const std::string &app, const std::string &cab)
{
    TempDir publisher;
    testutil::writeFile(publisher.file("update.inf"), "[update]\nunconditional=1\n[files]\ncount=1\n[file1]\nurl=" +
                                                           cab + "\ntargetdir={APP}\n");
    TWebUpdate run;
    wutest::ForAFileRun(run, app, publisher.file("update.inf"));
    run.OnStatus = [](TWebUpdate *, const std::string &, int32_t, int32_t) {};
    run.ExtractCAB = true;
    run.DoUpdate();
}

bool AwaitFile(const std::string &path)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (testutil::readFile(path).empty() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return !testutil::readFile(path).empty();
}

} // namespace

// Members over a program (0755), a private file (0600, of another group)
// and at a new name, extracted by the program and by the updater: each
// replaced file keeps its permissions and group, the new one gets a new
// file's.
TEST(ModesKept, ACabinetsMembersKeepThoseOfTheFilesTheyReplace)
{
    const mode_t fresh = 0666 & ~fileio::CurrentUmask();
    for (const bool updater : {false, true}) {
        SCOPED_TRACE(updater ? "through the updater" : "in the program");
        wutest::TempBase tmp;
        TempDir src, app;
        fs::create_directories(src.file("sub"));
        testutil::writeFile(src.file("tool"), "new tool");
        testutil::writeFile(src.file("sub/keys.bin"), "new keys");
        testutil::writeFile(src.file("fresh.txt"), "new file");
        const std::string cab = Cabinet(src.path(), "m.cab", "tool sub/keys.bin fresh.txt");
        fs::create_directories(app.file("sub"));
        Put(app.file("tool"), "old tool", 0755, getegid());
        Put(app.file("sub/keys.bin"), "old keys", 0600, OldGroup());
        if (updater) {
            fs::copy_file(cab, app.file("m.cab"));
            EXPECT_EQ(RunUpdater(app.path(), "null", {"m.cab"}), 0);
        } else {
            ExtractInTheProgram(app.path(), cab);
        }
        EXPECT_FALSE(testutil::fileExists(app.file("m.cab")));
        EXPECT_EQ(Look(app.file("tool")), Expected(0755, getegid(), "new tool"));
        EXPECT_EQ(Look(app.file("sub/keys.bin")), Expected(0600, OldGroup(), "new keys"));
        EXPECT_EQ(Look(app.file("fresh.txt")), Expected(fresh, getegid(), "new file"));
    }
}

// The updater's new components ("_NEW") over a program and a private file
// keep their permissions and group; over another user's file they get a new
// file's, as the writer gives them. A new file at the name of the program
// the updater starts again is a program: it is started.
TEST(ModesKept, TheUpdatersComponentsKeepThoseOfTheFilesTheyReplace)
{
    const mode_t mask = fileio::CurrentUmask();
    TempDir app;
    Put(app.file("APP.BIN"), "old app", 0755, getegid());
    Put(app.file("DATA.BIN"), "old data", 0600, OldGroup());
    const bool root = geteuid() == 0;
    if (root) {
        Put(app.file("THEIRS.BIN"), "their old file", 0750, getegid());
        ASSERT_EQ(chown(app.file("THEIRS.BIN").c_str(), testutil::kNobody, testutil::kNobody), 0);
    }
    // Delivered as downloads are: new files, 0666 less the umask.
    const mode_t downloaded = 0666 & ~mask;
    Put(app.file("APP.BIN_NEW"), "new app", downloaded, getegid());
    Put(app.file("DATA.BIN_NEW"), "new data", downloaded, getegid());
    Put(app.file("THEIRS.BIN_NEW"), "their new file", downloaded, getegid());
    const std::string script = "#!/bin/sh\necho started > \"$(dirname \"$0\")/started.txt\"\n";
    Put(app.file("start.sh_NEW"), script, downloaded, getegid());
    std::vector<std::string> components{"APP.BIN_NEW", "DATA.BIN_NEW", "start.sh_NEW"};
    if (root)
        components.push_back("THEIRS.BIN_NEW");
    EXPECT_EQ(RunUpdater(app.path(), "start.sh", components), 0);
    EXPECT_EQ(Look(app.file("APP.BIN")), Expected(0755, getegid(), "new app"));
    EXPECT_EQ(Look(app.file("DATA.BIN")), Expected(0600, OldGroup(), "new data"));
    if (root) {
        EXPECT_EQ(Look(app.file("THEIRS.BIN")), Expected(downloaded, getegid(), "their new file"));
    }
    EXPECT_EQ(Look(app.file("start.sh")), Expected(0777 & ~mask, getegid(), script));
    ASSERT_TRUE(AwaitFile(app.file("started.txt")));
    EXPECT_EQ(testutil::readFile(app.file("started.txt")), "started\n");
}

// A new file at the name the control file gives the program (appname) is
// a program: downloaded by the program, and expanded by the updater, which
// starts it. Another new file is a plain one.
TEST(ModesKept, ANewFileAtTheProgramsNameIsAProgram)
{
    const mode_t mask = fileio::CurrentUmask();
    TempDir src, app;
    const std::string script = "#!/bin/sh\necho started > \"$(dirname \"$0\")/started.txt\"\n";
    testutil::writeFile(src.file("tool"), script);
    testutil::writeFile(src.file("notes.txt"), "notes");
    testutil::writeFile(src.file("update.inf"),
                        "[update]\nunconditional=1\n[application]\nappname={APP}\\tool --quiet\n[files]\ncount=2\n"
                        "[file1]\nurl=" + src.file("tool") + "\ntargetdir={APP}\n[file2]\nurl=" + src.file("notes.txt") +
                            "\ntargetdir={APP}\n");
    {
        wutest::TempBase tmp;
        TWebUpdate run;
        wutest::ForAFileRun(run, app.path(), src.file("update.inf"));
        run.OnStatus = [](TWebUpdate *, const std::string &, int32_t, int32_t) {};
        run.DoUpdate();
    }
    EXPECT_EQ(Look(app.file("tool")), Expected(0777 & ~mask, getegid(), script));
    EXPECT_EQ(Look(app.file("notes.txt")), Expected(0666 & ~mask, getegid(), "notes"));

    // Packed, the updater expands it and starts it.
    testutil::writeFile(app.file("run.sh"), script);
    ASSERT_EQ(std::system(("cd '" + app.path() + "' && mscompress run.sh >/dev/null 2>&1").c_str()), 0);
    ASSERT_EQ(unlink(app.file("run.sh").c_str()), 0);
    EXPECT_EQ(RunUpdater(app.path(), "run.sh", {"run.sh_"}), 0);
    EXPECT_EQ(Look(app.file("run.sh")), Expected(0777 & ~mask, getegid(), script));
    ASSERT_TRUE(AwaitFile(app.file("started.txt")));
}

// The user an ordinary user's run of the program acts as: neither root nor
// nobody, who makes the file in the shared folder.
constexpr uid_t kOrdinaryUser = 4242;

// Six members in sub and one in sub/s, a root-owned folder that every user
// may write (mode 1777), where user nobody made a file at the member's
// name: the cabinet is refused before the first member moves, by the
// program run by root or by an ordinary user and by the updater, and the
// refusal names the member and the file's owner. Every file stays as it was.
TEST(ModesKept, AMemberOverAnotherUsersFileInASharedStickyFolderRefusesTheCabinet)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to act as other users";
    TempDir src;
    fs::create_directories(src.file("sub/s"));
    std::string members;
    for (const char *name : {"a", "b", "c", "d", "e", "f"}) {
        testutil::writeFile(src.file(std::string("sub/") + name + ".bin"), std::string("new ") + name);
        members += std::string(" sub/") + name + ".bin";
    }
    testutil::writeFile(src.file("sub/s/q.bin"), "new q");
    const std::string cab = Cabinet(src.path(), "x.cab", members + " sub/s/q.bin");

    struct Way {
        const char *name;
        uid_t user;        // who runs the program and owns its folder
        bool updater;
        bool byNobody;     // nobody made the file in sub/s; else it is root's, the folder owner's
    } ways[] = {
        {"root, in the program", 0, false, true},
        {"root, through the updater", 0, true, true},
        {"an ordinary user, in the program", kOrdinaryUser, false, true},
        // The writer's rule lets the folder owner's file be replaced; the
        // system does not let an ordinary user rename over it.
        {"an ordinary user, the folder owner's file", kOrdinaryUser, false, false},
    };
    for (const Way &w : ways) {
        SCOPED_TRACE(w.name);
        TempDir top;
        const std::string app = top.file("app");
        fs::create_directories(app + "/sub/s");
        for (const char *name : {"a", "b", "c", "d", "e", "f"})
            testutil::writeFile(app + "/sub/" + name + ".bin", std::string("old ") + name);
        fs::copy_file(cab, app + "/x.cab");
        testutil::openToAll(top.path());
        for (const auto &e : fs::recursive_directory_iterator(app))
            ASSERT_EQ(lchown(e.path().c_str(), w.user, w.user), 0);
        ASSERT_EQ(chown(app.c_str(), w.user, w.user), 0);
        ASSERT_EQ(chown((app + "/sub/s").c_str(), 0, 0), 0);
        ASSERT_EQ(chmod((app + "/sub/s").c_str(), 01777), 0);
        const std::string theirs = app + "/sub/s/q.bin";
        if (w.byNobody) {
            ASSERT_EQ(testutil::runUnprivileged([&] {
                          testutil::writeFile(theirs, "theirs");
                          return std::to_string(chmod(theirs.c_str(), 0666));
                      }),
                      "0");
        } else {
            testutil::writeFile(theirs, "theirs");
            ASSERT_EQ(chmod(theirs.c_str(), 0666), 0);
        }
        const auto before = Looks(app + "/sub");

        const std::string why =
            "The cabinet's member sub\\s\\q.bin cannot be put in place: " +
            (w.byNobody ? theirs + " is a file of user nobody in a shared folder that other users may write to, and "
                                   "such a file is replaced only when it is your own or the folder owner's"
                        : "cannot put it at " + theirs + ": " + std::strerror(EPERM));
        if (w.updater) {
            const std::string result = top.file("result.txt");
            EXPECT_EQ(RunUpdater(app, "null", {"x.cab"}, result), 1);
            EXPECT_EQ(testutil::shown(wuresult::Parse(testutil::readFile(result))),
                      std::vector<std::string>{testutil::shown(wuresult::NotApplied(app + "/x.cab", why))});
        } else {
            const std::string said = testutil::runInChild([&] {
                if (w.user != 0 && (setgroups(0, nullptr) != 0 || setgid(w.user) != 0 || setuid(w.user) != 0))
                    return std::string("<not the ordinary user>");
                std::string said;
                const int result = CabExtract(app + "/x.cab", app, int64_t(1) << 30, &said, app);
                return std::to_string(result) + "\n" + testutil::shown(said);
            });
            EXPECT_EQ(said, "-1\n" + why);
        }
        EXPECT_EQ(Looks(app + "/sub"), before);
        for (const std::string &name : wutest::Entries(app))
            EXPECT_NE(name.rfind(CabStagingPrefix, 0), 0u) << "a staging folder is left: " << name;
    }
}

// Run as root, new content over a set-user-ID or set-group-ID file of
// root's keeps its permissions and group but never the set-id bits: a
// cabinet's member (extracted in the program and by the updater), a
// download, and the updater's new component.
TEST(ModesKept, NewContentNeverKeepsASetIdBit)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to make set-id files of another group";
    enum class Way { CabinetInTheProgram, CabinetThroughTheUpdater, Download, Component };
    struct Row {
        const char *name;
        Way way;
        mode_t mode;
    } rows[] = {
        {"a cabinet's member in the program over 4755", Way::CabinetInTheProgram, 04755},
        {"a cabinet's member in the program over 2755", Way::CabinetInTheProgram, 02755},
        {"a cabinet's member through the updater over 4755", Way::CabinetThroughTheUpdater, 04755},
        {"a cabinet's member through the updater over 2755", Way::CabinetThroughTheUpdater, 02755},
        {"a download over 4755", Way::Download, 04755},
        {"a download over 2755", Way::Download, 02755},
        {"a new component over 4755", Way::Component, 04755},
        {"a new component over 2755", Way::Component, 02755},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        wutest::TempBase tmp;
        TempDir src, app;
        testutil::writeFile(src.file("tool"), "new tool");
        // The old file's group first: a change of group clears set-id bits.
        testutil::writeFile(app.file("tool"), "old tool");
        ASSERT_EQ(chown(app.file("tool").c_str(), 0, OldGroup()), 0);
        ASSERT_EQ(chmod(app.file("tool").c_str(), row.mode), 0);
        ASSERT_EQ(Look(app.file("tool")), Expected(row.mode, OldGroup(), "old tool"));
        switch (row.way) {
        case Way::CabinetInTheProgram:
            ExtractInTheProgram(app.path(), Cabinet(src.path(), "t.cab", "tool"));
            break;
        case Way::CabinetThroughTheUpdater:
            fs::copy_file(Cabinet(src.path(), "t.cab", "tool"), app.file("t.cab"));
            EXPECT_EQ(RunUpdater(app.path(), "null", {"t.cab"}), 0);
            break;
        case Way::Download: {
            testutil::writeFile(src.file("update.inf"), "[update]\nunconditional=1\n[files]\ncount=1\n[file1]\nurl=" +
                                                            src.file("tool") + "\ntargetdir={APP}\n");
            TWebUpdate run;
            wutest::ForAFileRun(run, app.path(), src.file("update.inf"));
            run.OnStatus = [](TWebUpdate *, const std::string &, int32_t, int32_t) {};
            run.DoUpdate();
            break;
        }
        case Way::Component:
            fs::copy_file(src.file("tool"), app.file("tool_NEW"));
            EXPECT_EQ(RunUpdater(app.path(), "null", {"tool_NEW"}), 0);
            break;
        }
        EXPECT_EQ(Look(app.file("tool")), Expected(0755, OldGroup(), "new tool"));
    }
}

// Run as root, a member whose place in a shared sticky folder was free when
// it was checked: user nobody's link that comes there before the member
// moves is not replaced, and the refusal names it and its owner.
TEST(ModesKept, ALinkThatComesAtAMembersFreePlaceStays)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to make links of another user";
    TempDir src, top;
    fs::create_directories(src.file("s"));
    testutil::writeFile(src.file("s/q.bin"), "new q");
    const std::string cab = Cabinet(src.path(), "q.cab", "s/q.bin");
    const std::string app = top.file("app"), place = app + "/s/q.bin", target = top.file("target");
    fs::create_directories(app + "/s");
    testutil::writeFile(target, "the link's target");
    ASSERT_EQ(chown((app + "/s").c_str(), 1, 1), 0);
    ASSERT_EQ(chmod((app + "/s").c_str(), 01777), 0);
    std::string why;
    const int result = CabExtract(cab, app, int64_t(1) << 30, &why, app, [&](std::string &) {
        if (symlink(target.c_str(), place.c_str()) != 0 || lchown(place.c_str(), testutil::kNobody, testutil::kNobody) != 0)
            ADD_FAILURE() << "no link planted: " << std::strerror(errno);
        return true;
    });
    EXPECT_EQ(result, -1);
    EXPECT_EQ(testutil::shown(why), "The cabinet's member s\\q.bin could not be put in place: " + place +
                                        " is a link that user nobody made in a shared folder that every user may "
                                        "write to, and such a link is followed only when it is your own or the "
                                        "folder owner's");
    struct stat st{};
    ASSERT_EQ(lstat(place.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(testutil::readFile(target), "the link's target");
}
