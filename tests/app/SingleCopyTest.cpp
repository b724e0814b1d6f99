// One running copy per program folder: the built program started twice on
// one folder (also from another environment, and after the files of an
// earlier version's lock were tampered with), again after it was killed
// many times, on two folders, on a folder that is missing or cannot be
// made, and against a folder whose lock another process holds or that
// cannot be locked; where a lock file carries the lock, its copies' saves
// once that file was deleted or replaced under a running copy; a folder on
// a Windows partition's mount; and the folder lock itself.
#include "app/ProgramCopy.h"
#include "app/SingleCopy.h"
#include "common/TestUtil.h"
#include "platform/FileIO.h"
#include "platform/FileProblems.h"
#include "platform/SystemText.h"
#include "platform/WriteAccess.h"

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QProcess>
#include <QThread>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <grp.h>
#include <map>
#include <sched.h>
#include <sstream>
#include <sys/file.h>
#include <sys/mount.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace {

using testutil::TempDir;

using programtest::Copy;
using programtest::Listing;
using programtest::NfsPreload;

// The one speed the behaviour promises: a second start is gone before its
// patience with a running copy (5 s) could have run out, so it never waited
// for that copy; a forwarded start takes a fraction of that, but a program's
// start-up alone takes seconds on a loaded machine (over 3 s seen at load
// 25 on 8 cores), and a sanitized program's several times that.
constexpr qint64 kSecondStartMs = testutil::kSanitized ? 10000 : 5000;

// The names below the folder that are local sockets or lock files.
std::vector<std::string> Litter(const std::string &folder)
{
    std::vector<std::string> out;
    for (const auto &entry : std::filesystem::recursive_directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (entry.is_socket() || name.find("lock") != std::string::npos || name.find("mixdeck-instance") == 0)
            out.push_back(entry.path().string());
    }
    return out;
}

// Binds a local socket at `path`; it listens until the returned descriptor
// is closed, or, with `listening` false, is closed at once and left behind
// as a killed program leaves its socket. -1 when it cannot be made.
int PathSocket(const std::string &path, bool listening)
{
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (path.size() >= sizeof addr.sun_path)
        return -1;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd >= 0 && (bind(fd, reinterpret_cast<const sockaddr *>(&addr), sizeof addr) != 0 ||
                    (listening && listen(fd, 4) != 0))) {
        close(fd);
        return -1;
    }
    if (fd >= 0 && !listening) {
        close(fd);
        fd = 0;
    }
    return fd;
}

// The program as user "nobody" can start it: the built one, or a copy of it
// in `spare` when the build lies in a folder nobody may enter.
std::string ProgramForNobody(const TempDir &spare)
{
    const std::string built = programtest::ProgramPath();
    if (testutil::runUnprivileged([&] { return std::string(access(built.c_str(), X_OK) == 0 ? "yes" : "no"); }) ==
        "yes")
        return built;
    const std::string copy = spare.file("mixdeck");
    std::filesystem::copy_file(built, copy);
    chmod(copy.c_str(), 0755);
    chmod(spare.path().c_str(), 0755);
    return copy;
}

// A copy on the folder, or one as user "nobody" (when the tests run as
// root) of the program given, with its own $TMPDIR when one is given.
Copy::Options On(const std::string &home, const std::string &tmp = std::string(),
                 const std::string &asNobody = std::string())
{
    Copy::Options o;
    o.home = home;
    o.tmp = tmp;
    o.program = asNobody;
    o.asNobody = !asNobody.empty();
    return o;
}

// Until the copy runs on the folder: its windows made, later starts heard.
bool Up(Copy &copy, const std::string &home) { return copy.AwaitReady() > 0 && SingleCopy::Running(home); }

// A copy on the folder where the folder itself cannot be locked (as on
// NFS): the lock file carries the lock.
Copy::Options OnNfs(const std::string &home)
{
    Copy::Options o = On(home);
    o.env.emplace_back("LD_PRELOAD", NfsPreload());
    return o;
}

#define SKIP_WITHOUT_NFS_SHIM()                                                                                       \
    if (NfsPreload().empty())                                                                                         \
    GTEST_SKIP() << "the sanitizer's runtime, which must be loaded before the shim, is not found"

// True when the process has the file of this identity open.
bool HasOpen(pid_t pid, const struct stat &file)
{
    std::error_code ec;
    for (const auto &fd : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
        struct stat st{};
        if (stat(fd.path().c_str(), &st) == 0 && st.st_dev == file.st_dev && st.st_ino == file.st_ino)
            return true;
    }
    return false;
}

// A child program of this process, killed and reaped on every way out.
struct Child {
    pid_t pid = -1;
    ~Child()
    {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }
};

// Starts `child` as user nobody, which does `take` and then waits until it
// is killed; true once `take` has succeeded.
bool AsNobody(Child &child, const std::function<bool()> &take)
{
    int ready[2];
    if (pipe2(ready, O_CLOEXEC) != 0)
        return false;
    child.pid = fork();
    if (child.pid == 0) {
        if (setgid(65534) != 0 || setuid(65534) != 0 || !take() || write(ready[1], "r", 1) != 1)
            _exit(1);
        for (;;)
            pause();
    }
    close(ready[1]);
    char c = 0;
    const ssize_t got = child.pid > 0 ? read(ready[0], &c, 1) : -1;
    close(ready[0]);
    return got == 1;
}

// The name a copy on the folder listens under (as user root).
std::string InstanceName(const std::string &folder)
{
    return "mixdeck-instance-0-" +
           QCryptographicHash::hash(QByteArray::fromStdString("TMainForm\n" + SingleCopy::ListenName(folder)),
                                    QCryptographicHash::Sha1)
               .toHex()
               .left(16)
               .toStdString();
}

// The abstract socket address of the name, and its length.
socklen_t AbstractAddress(const std::string &name, sockaddr_un &addr)
{
    addr = sockaddr_un{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path + 1, name.data(), name.size());
    return socklen_t(offsetof(sockaddr_un, sun_path) + 1 + name.size());
}

// Starts `squatter` as user nobody, listening under the name a copy on
// the folder listens under; true once it listens.
bool TakeNameAsNobody(Child &squatter, const std::string &folder)
{
    sockaddr_un addr;
    const socklen_t len = AbstractAddress(InstanceName(folder), addr);
    return AsNobody(squatter, [&addr, len] {
        const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        return fd >= 0 && bind(fd, reinterpret_cast<const sockaddr *>(&addr), len) == 0 && listen(fd, 8) == 0;
    });
}

} // namespace

TEST(SingleCopy, SecondStartBringsTheFirstForwardAndWritesNothing)
{
    // The first copy runs on a folder that still has the lock file of an
    // earlier version; what happens to that file, and the environment of the
    // later start, change nothing: it reaches the first copy and ends.
    enum class Tamper { None, Delete, Directory, Unreadable };
    struct Case {
        const char *name;
        Tamper tamper;
        bool ownTmp;   // the later start has another $TMPDIR
    } cases[] = {
        {"two starts, same environment", Tamper::None, false},
        {"another TMPDIR", Tamper::None, true},
        {"lock file deleted", Tamper::Delete, false},
        {"lock file replaced by a folder", Tamper::Directory, false},
        {"lock file made unreadable", Tamper::Unreadable, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TempDir home, tmp;
        const std::string lockFile = home.file("MIXDECK.lock");
        testutil::writeFile(lockFile, "");
        Copy first(On(home.path()));
        ASSERT_TRUE(Up(first, home.path())) << first.Output();
        switch (c.tamper) {
        case Tamper::None: break;
        case Tamper::Delete: ASSERT_EQ(unlink(lockFile.c_str()), 0); break;
        case Tamper::Directory:
            ASSERT_EQ(unlink(lockFile.c_str()), 0);
            ASSERT_EQ(mkdir(lockFile.c_str(), 0755), 0);
            break;
        case Tamper::Unreadable: ASSERT_EQ(chmod(lockFile.c_str(), 0), 0); break;
        }
        const auto before = Listing(home.path());

        const int starts = c.tamper == Tamper::None && !c.ownTmp ? 2 : 1;
        for (int start = 1; start <= starts; ++start) {
            SCOPED_TRACE(start);
            Copy second(On(home.path(), c.ownTmp ? tmp.path() : std::string()));
            ASSERT_TRUE(second.WaitForEnd()) << second.Output();
            EXPECT_TRUE(second.EndedNormallyWith(0)) << second.Output();
            EXPECT_LT(second.ElapsedMs(), kSecondStartMs);
            EXPECT_EQ(second.Output().find("message box"), std::string::npos) << second.Output();
            EXPECT_EQ(Listing(home.path()), before);
        }
        // Each start reached the first copy, which is still there.
        ASSERT_TRUE(first.AwaitOutput(SingleCopy::kBroughtForward, starts)) << first.Output();
        EXPECT_TRUE(first.Alive());
        EXPECT_TRUE(Litter(tmp.path()).empty());
    }
}

TEST(SingleCopy, KilledCopiesLeaveNothingAndTheNextCopyRuns)
{
    // Killed while it runs, or at once while it is still starting; in its
    // own temporary folder.
    TempDir home, tmp;
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        Copy copy(On(home.path(), tmp.path()));
        if (round % 2 == 0) {
            ASSERT_TRUE(Up(copy, home.path())) << copy.Output();
        }
        copy.Kill();
    }
    Copy again(On(home.path(), tmp.path()));
    ASSERT_TRUE(Up(again, home.path())) << again.Output();
    EXPECT_EQ(again.Output().find(SingleCopy::kAlreadyRunning), std::string::npos);
    EXPECT_EQ(Litter(tmp.path()), std::vector<std::string>{});
    EXPECT_EQ(Litter(home.path()), std::vector<std::string>{});
    // Later starts reach the new copy, also from another environment.
    const auto before = Listing(home.path());
    Copy later(On(home.path()));
    ASSERT_TRUE(later.WaitForEnd());
    EXPECT_TRUE(later.EndedNormallyWith(0)) << later.Output();
    EXPECT_TRUE(again.AwaitOutput(SingleCopy::kBroughtForward)) << again.Output();
    EXPECT_EQ(Listing(home.path()), before);
}

TEST(SingleCopy, SocketsOfEarlierVersionsThatNothingListensOnAreRemoved)
{
    // Earlier versions left their socket in $TMPDIR when they were killed.
    TempDir home, tmp;
    const std::string prefix = tmp.file("mixdeck-instance-" + std::to_string(getuid()) + "-");
    const std::string dead = prefix + "00000000000000aa", live = prefix + "00000000000000bb";
    const std::string other = tmp.file("mixdeck-instance-unrelated");
    ASSERT_EQ(PathSocket(dead, false), 0);
    ASSERT_EQ(PathSocket(other, false), 0);
    const int listening = PathSocket(live, true);
    ASSERT_GT(listening, 0);
    Copy copy(On(home.path(), tmp.path()));
    ASSERT_TRUE(Up(copy, home.path())) << copy.Output();
    close(listening);
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(dead)));
    EXPECT_TRUE(std::filesystem::is_socket(live));
    EXPECT_TRUE(std::filesystem::is_socket(other));   // not named as ours
}

TEST(SingleCopy, MissingProgramFolderIsMadeAndGuarded)
{
    TempDir top;
    const std::string home = top.file("made/for/mixdeck");
    Copy first(On(home));
    ASSERT_TRUE(Up(first, home)) << first.Output();
    for (const std::string &made : {top.file("made"), top.file("made/for"), home}) {
        struct stat st{};
        ASSERT_EQ(stat(made.c_str(), &st), 0) << made;
        EXPECT_TRUE(S_ISDIR(st.st_mode)) << made;
        EXPECT_EQ(st.st_mode & 0777, 0700u) << made;
    }
    EXPECT_TRUE(testutil::fileExists(home + "/CDDB.ini"));
    const auto before = Listing(home);
    Copy second(On(home));
    ASSERT_TRUE(second.WaitForEnd()) << second.Output();
    EXPECT_TRUE(second.EndedNormallyWith(0)) << second.Output();
    EXPECT_TRUE(first.AwaitOutput(SingleCopy::kBroughtForward)) << first.Output();
    EXPECT_TRUE(first.Alive());
    EXPECT_EQ(Listing(home), before);
}

TEST(SingleCopy, FolderThatCannotBeMadeOrLockedIsReportedAndNotRunOn)
{
    // The message names the folder and the cause; the program ends with 1
    // and writes nothing.
    struct Case {
        const char *name;
        const char *home;   // below the test's folder
        bool unprivileged;  // started as user "nobody"
        const char *message;
        int cause;
    } cases[] = {
        {"below a file", "file/mixdeck", false, "Cannot make the program folder", ENOTDIR},
        {"a file", "file", false, "Cannot make the program folder", ENOTDIR},
        {"a folder the user may not read", "closed", true, "Cannot lock the program folder", EACCES},
        {"below a folder the user may not write", "locked/mixdeck", true, "Cannot make the program folder", EACCES},
    };
    TempDir spare;
    const std::string nobodysProgram = ProgramForNobody(spare);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TempDir top, tmp;
        testutil::writeFile(top.file("file"), "a file, not a folder");
        // Neither its owner nor anybody else may read or write these.
        ASSERT_EQ(mkdir(top.file("closed").c_str(), 0311), 0);
        ASSERT_EQ(mkdir(top.file("locked").c_str(), 0555), 0);
        ASSERT_EQ(chmod(top.path().c_str(), 0755), 0);
        // The copy's $TMPDIR is its user's, so that it could leave litter there.
        if (c.unprivileged && geteuid() == 0) {
            ASSERT_EQ(chown(tmp.path().c_str(), 65534, 65534), 0);
        }
        const auto before = Listing(top.path());
        const std::string home = top.file(c.home);
        Copy copy(On(home, tmp.path(), c.unprivileged ? nobodysProgram : std::string()));
        ASSERT_TRUE(copy.WaitForEnd()) << copy.Output();
        EXPECT_TRUE(copy.EndedNormallyWith(1)) << copy.Output();
        const std::string box = std::string("MIXDECK message box [MIXDECK] ") + c.message + " \"" + home +
                                "\": " + std::strerror(c.cause) + " (OK) -> OK\n";
        EXPECT_NE(copy.Output().find(box), std::string::npos) << copy.Output();
        EXPECT_EQ(Listing(top.path()), before);
        EXPECT_EQ(Litter(tmp.path()), std::vector<std::string>{});
    }
}

TEST(SingleCopy, AProgramFolderReachedThroughAnotherUsersLinkInASharedFolderIsNotRunOn)
{
    // A folder that every user may write, with the sticky bit, owned by
    // root: in it, user nobody's link names a folder of the user who
    // starts the program, as the program folder, as a folder above it, or
    // as a folder that a ".." climbs from. The kernel's rule for such
    // folders follows no such link: the start says which link, whose, and
    // why, ends with 1 and writes nothing. The user's own link there starts
    // as any folder does. As root, and as an ordinary user: the tests have
    // only root and nobody for certain, so that user is a number of its
    // own, which needs no account (the program names users by name only
    // where the system knows one).
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to make links of other users";
    constexpr uid_t kOrdinary = 4242;
    enum class Route { Folder, Above, Climbed };
    struct Case {
        uid_t runner;   // who starts the program
        Route route;
        bool nobodys;   // nobody's link (else the runner's)
    };
    std::vector<Case> cases;
    for (const uid_t runner : {uid_t(0), kOrdinary})
        for (const Route route : {Route::Folder, Route::Above, Route::Climbed})
            for (const bool nobodys : {true, false})
                cases.push_back({runner, route, nobodys});
    TempDir spare;
    const std::string othersProgram = ProgramForNobody(spare);
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.runner ? "an ordinary user" : "root") +
                     (c.nobodys ? ", nobody's link " : ", its own link ") +
                     (c.route == Route::Folder ? "as the folder"
                      : c.route == Route::Above ? "above the folder"
                                                : "before a \"..\""));
        TempDir top, tmp;
        ASSERT_EQ(chmod(top.path().c_str(), 0755), 0);
        const std::string pub = top.file("pub"), mine = top.file("mine");
        ASSERT_EQ(mkdir(pub.c_str(), 0700), 0);
        ASSERT_EQ(chmod(pub.c_str(), 01777), 0);
        // The runner's folder, with the program folder that a start on it
        // would use in it.
        ASSERT_EQ(mkdir(mine.c_str(), 0700), 0);
        ASSERT_EQ(mkdir((mine + "/home").c_str(), 0700), 0);
        testutil::writeFile(mine + "/home/MIXDECK.ini", "[CDs]\r\n");
        for (const std::string &path : {mine, mine + "/home", mine + "/home/MIXDECK.ini", tmp.path()})
            ASSERT_EQ(chown(path.c_str(), c.runner, c.runner), 0) << path;
        const std::string link = c.route == Route::Folder ? pub + "/home" : pub + "/dir";
        const std::string home = c.route == Route::Folder  ? pub + "/home"
                                 : c.route == Route::Above ? pub + "/dir/home"
                                                           : pub + "/dir/home/../home";
        ASSERT_EQ(symlink((c.route == Route::Folder ? mine + "/home" : mine).c_str(), link.c_str()), 0);
        const uid_t owner = c.nobodys ? testutil::kNobody : c.runner;
        ASSERT_EQ(lchown(link.c_str(), owner, owner), 0);
        Copy::Options o = On(home, tmp.path());
        if (c.runner != 0) {
            o.program = othersProgram;
            o.user = c.runner;
        }
        const auto before = Listing(top.path());
        Copy copy(o);
        if (c.nobodys) {
            ASSERT_TRUE(copy.WaitForEnd()) << copy.Output();
            EXPECT_TRUE(copy.EndedNormallyWith(1)) << copy.Output();
            EXPECT_EQ(copy.Boxes(), std::vector<std::string>{"[MIXDECK] Cannot open the program folder \"" + home +
                                                             "\": " + testutil::shown(fileio::ReadRefusal({fileio::Refusal::Kind::SharedFolderLink, link, owner})) + "." +
                                                             " (OK) -> OK"});
            EXPECT_EQ(Listing(top.path()), before);
        } else {
            ASSERT_GT(copy.AwaitReady(), 0) << copy.Output();
            EXPECT_EQ(copy.Boxes(), std::vector<std::string>{});
            struct stat st{};
            ASSERT_EQ(lstat((mine + "/home/CDDB.ini").c_str(), &st), 0) << copy.Output();
            EXPECT_EQ(st.st_uid, c.runner);
        }
        EXPECT_EQ(Litter(tmp.path()), std::vector<std::string>{});
    }
}

TEST(SingleCopy, AnotherUserNeitherBringsForwardNorImpersonatesTheCopy)
{
    // The copy listens under a name in the abstract namespace, which has no
    // file permissions: it answers only its own user, and a start believes
    // only a listener of its own user.
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to act as another user";
    TempDir home, unused;
    testutil::openToAll(home.path());

    // Another user asks the running copy to come forward: cut off unheard.
    Copy first(On(home.path()));
    ASSERT_TRUE(Up(first, home.path())) << first.Output();
    sockaddr_un addr;
    const socklen_t len = AbstractAddress(InstanceName(home.path()), addr);
    const std::string result = testutil::runUnprivileged([&] {
        const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const timeval bound{10, 0};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
        std::string r = "not connected";
        if (connect(fd, reinterpret_cast<const sockaddr *>(&addr), len) == 0) {
            // Cut off before the line is sent or before it is read: either
            // way unheard.
            char c;
            const ssize_t sent = send(fd, "activate\n", 9, MSG_NOSIGNAL);
            const ssize_t got = sent == 9 ? read(fd, &c, 1) : -1;
            r = got < 0 && (errno == ECONNRESET || errno == EPIPE) ? "cut off" : "answered " + std::to_string(got);
        }
        close(fd);
        return r;
    });
    EXPECT_EQ(result, "cut off");
    // Its own user's start is answered, once.
    Copy second(On(home.path()));
    ASSERT_TRUE(second.WaitForEnd()) << second.Output();
    EXPECT_TRUE(second.EndedNormallyWith(0)) << second.Output();
    ASSERT_TRUE(first.AwaitOutput(SingleCopy::kBroughtForward)) << first.Output();
    EXPECT_EQ(first.Seen(SingleCopy::kBroughtForward), 1) << first.Output();

    // Another user listens under the name of a folder no copy runs on: it
    // is not taken for a copy of the program.
    Child squatter;
    ASSERT_TRUE(TakeNameAsNobody(squatter, unused.path()));
    EXPECT_FALSE(SingleCopy::Running(unused.path()));
}

TEST(SingleCopy, CopiesOnTwoFoldersRunSideBySide)
{
    TempDir one, two;
    Copy a(On(one.path()));
    Copy b(On(two.path()));
    ASSERT_TRUE(Up(a, one.path())) << a.Output();
    ASSERT_TRUE(Up(b, two.path())) << b.Output();
    EXPECT_TRUE(a.Alive());
    EXPECT_TRUE(b.Alive());
    EXPECT_TRUE(testutil::fileExists(one.file("CDDB.ini")));
    EXPECT_TRUE(testutil::fileExists(two.file("CDDB.ini")));
}

TEST(SingleCopy, StartWaitsABoundedTimeForTheHolderOfTheFolder)
{
    // The holder here is this test, which never answers a request to come
    // forward: as a copy that is still starting, or one that ends for a
    // restart after a web update.
    struct Case {
        const char *name;
        bool letGo;
    } cases[] = {{"holder lets go: the new copy starts", true},
                 {"holder keeps it: the message, nothing written", false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TempDir home;
        SingleCopy::FolderLock holder;
        ASSERT_EQ(holder.TryTake(home.path()), SingleCopy::FolderLock::Result::Taken);
        const auto before = Listing(home.path());
        Copy copy(On(home.path()));
        if (c.letGo) {
            QThread::msleep(1000);
            ASSERT_TRUE(copy.Alive()) << copy.Output();
            holder.Release();
            ASSERT_TRUE(Up(copy, home.path())) << copy.Output();
            EXPECT_EQ(copy.Output().find(SingleCopy::kAlreadyRunning), std::string::npos);
            EXPECT_TRUE(testutil::fileExists(home.file("CDDB.ini")));
        } else {
            ASSERT_TRUE(copy.WaitForEnd()) << copy.Output();
            EXPECT_TRUE(copy.EndedNormallyWith(1)) << copy.Output();
            // It waited its patience of about 5 s for the holder, and not
            // much longer: a user who started it twice is told soon.
            EXPECT_GE(copy.ElapsedMs(), 4900);
            EXPECT_LT(copy.ElapsedMs(), 12000);
            EXPECT_NE(copy.Output().find("MIXDECK message box [MIXDECK] MIXDECK is already running (OK) -> OK\n"),
                      std::string::npos)
                << copy.Output();
            EXPECT_EQ(Listing(home.path()), before);
        }
    }
}

TEST(SingleCopy, LockIsNotKeptByProgramsThisProcessStarts)
{
    // The updater is started while the old copy still holds the folder; when
    // the old copy ends, the new one must get the folder although the
    // updater lives on.
    TempDir dir;
    SingleCopy::FolderLock held, other;
    ASSERT_EQ(held.TryTake(dir.path()), SingleCopy::FolderLock::Result::Taken);
    EXPECT_EQ(other.TryTake(dir.path()), SingleCopy::FolderLock::Result::Busy);
    // The child says when it runs: by then its start is complete.
    int ready[2];
    ASSERT_EQ(pipe2(ready, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, ready[1], STDOUT_FILENO);
    Child child;
    char prog[] = "/bin/sh", opt[] = "-c", script[] = "echo ready; exec sleep 30";
    char *argv[] = {prog, opt, script, nullptr};
    const int spawned = posix_spawn(&child.pid, prog, &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    close(ready[1]);
    char line[8] = {};
    const ssize_t got = spawned == 0 ? read(ready[0], line, 6) : -1;
    close(ready[0]);
    ASSERT_EQ(spawned, 0);
    ASSERT_EQ(got, 6);
    held.Release();
    EXPECT_EQ(other.TryTake(dir.path()), SingleCopy::FolderLock::Result::Taken);
}

TEST(SingleCopy, FolderLockIsTakenOnTheFolderItself)
{
    // Whatever the user may do in the folder, the lock is the folder's:
    // taken without writing anything; a folder the user may not read cannot
    // be locked, which is said, not taken for a free folder.
    struct Case {
        const char *name;
        unsigned mode;
        const char *result;
    } cases[] = {{"a folder the user may not write", 0555, "taken busy free"},
                 {"a folder the user may not read", 0311, "failed 13"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        testutil::writeFile(dir.file("MIXDECK.ini"), "[CDs]\n");
        testutil::openToAll(dir.path());
        ASSERT_EQ(chmod(dir.path().c_str(), c.mode), 0);
        const auto before = Listing(dir.path());
        const std::string result = testutil::runUnprivileged([&] {
            SingleCopy::FolderLock first, second;
            const auto got = first.TryTake(dir.path());
            if (got == SingleCopy::FolderLock::Result::Failed)
                return "failed " + std::to_string(first.Error());
            const bool taken = got == SingleCopy::FolderLock::Result::Taken;
            const bool busy = second.TryTake(dir.path()) == SingleCopy::FolderLock::Result::Busy;
            first.Release();
            const bool free = second.TryTake(dir.path()) == SingleCopy::FolderLock::Result::Taken;
            return std::string(taken ? "taken" : "-") + (busy ? " busy" : " -") + (free ? " free" : " -");
        });
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(Listing(dir.path()), before);
    }
}

TEST(SingleCopy, MakeFolderTable)
{
    TempDir top;
    testutil::writeFile(top.file("file"), "x");
    ASSERT_EQ(symlink(top.file("there").c_str(), top.file("link").c_str()), 0);
    ASSERT_EQ(symlink(top.file("nowhere").c_str(), top.file("dangling").c_str()), 0);
    ASSERT_EQ(mkdir(top.file("there").c_str(), 0755), 0);
    struct Case {
        const char *path;
        int result;
    } cases[] = {
        {"there", 0},                // already a folder: left as it is
        {"new", 0},
        {"a//b///c", 0},             // repeated slashes
        {"link/inner", 0},           // through a link to a folder
        {"there/../up", 0},
        {"file", ENOTDIR},
        {"file/below", ENOTDIR},
        {"dangling/below", ENOENT},  // a link to nothing is not followed into being
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        const std::string path = top.file(c.path);
        EXPECT_EQ(SingleCopy::MakeFolder(path), c.result);
        if (c.result == 0) {
            EXPECT_TRUE(std::filesystem::is_directory(path));
            EXPECT_EQ(SingleCopy::MakeFolder(path), 0);   // a second time too
        }
    }
    struct stat st{};
    ASSERT_EQ(stat(top.file("there").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0755u);
    EXPECT_FALSE(std::filesystem::exists(top.file("nowhere")));
}

TEST(SingleCopy, OnlyAStartMakesAMissingFolder)
{
    // Asking whether a copy runs on a folder, or trying its lock, makes
    // nothing: only the start makes a missing program folder.
    TempDir top;
    const std::string missing = top.file("missing/mixdeck");
    EXPECT_FALSE(SingleCopy::Running(missing));
    EXPECT_EQ(SingleCopy::ListenName(missing), "");
    SingleCopy::FolderLock lock;
    EXPECT_EQ(lock.TryTake(missing), SingleCopy::FolderLock::Result::Failed);
    EXPECT_EQ(lock.Error(), ENOENT);
    EXPECT_EQ(Listing(top.path()).size(), 1u);
}

TEST(SingleCopy, LockHeldByAFileWhereTheFolderCannotBeLocked)
{
    // As on NFS, an exclusive lock needs a descriptor open for writing, and
    // the folder, opened for reading, cannot be locked: the program keeps a
    // lock file in the folder for it. It starts; a second start on the folder
    // brings it forward; a start while a process of this user holds the lock
    // file waits for it as for the folder's own lock.
    SKIP_WITHOUT_NFS_SHIM();
    TempDir home;
    const Copy::Options nfs = OnNfs(home.path());
    Copy first(nfs);
    ASSERT_TRUE(Up(first, home.path())) << first.Output();
    EXPECT_EQ(first.Output().find("message box"), std::string::npos) << first.Output();
    struct stat st{};
    ASSERT_EQ(lstat(home.file(SingleCopy::kLockFileName).c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    // Through the file, the lock is taken: nobody else gets it.
    {
        const int fd = open(home.file(SingleCopy::kLockFileName).c_str(), O_RDWR | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        EXPECT_NE(flock(fd, LOCK_EX | LOCK_NB), 0);
        close(fd);
    }
    for (int start = 1; start <= 2; ++start) {
        SCOPED_TRACE(start);
        Copy second(nfs);
        ASSERT_TRUE(second.WaitForEnd()) << second.Output();
        EXPECT_TRUE(second.EndedNormallyWith(0)) << second.Output();
        EXPECT_EQ(second.Output().find("message box"), std::string::npos) << second.Output();
    }
    ASSERT_TRUE(first.AwaitOutput(SingleCopy::kBroughtForward, 2)) << first.Output();
    EXPECT_TRUE(first.Alive());
    // Ended, it leaves the file and its lock goes: the next copy runs.
    first.Kill();
    Copy again(nfs);
    ASSERT_TRUE(Up(again, home.path())) << again.Output();
    EXPECT_EQ(again.Output().find(SingleCopy::kAlreadyRunning), std::string::npos);
}

TEST(SingleCopy, ACopyWhoseLockFileWentAwayKeepsTheFolder)
{
    // Where the lock file carries the lock, the file can go while a copy
    // runs: a user deletes it, or NFS renames a file deleted while open. A
    // later start then locks a new file, yet finds the running copy under
    // the folder's name: it brings that copy forward and ends, and what the
    // running copy saves next is what the folder holds. A running copy that
    // does not answer is said to run.
    SKIP_WITHOUT_NFS_SHIM();
    struct Case {
        const char *name;
        const char *renamedTo;   // nullptr: deleted
    } cases[] = {{"deleted", nullptr},
                 {"renamed as NFS does with a file deleted while open", ".nfs000000000042a1b200000001"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TempDir home;
        const std::string lockFile = home.file(SingleCopy::kLockFileName);
        Copy first(OnNfs(home.path()));
        ASSERT_TRUE(Up(first, home.path())) << first.Output();
        if (c.renamedTo) {
            ASSERT_EQ(rename(lockFile.c_str(), home.file(c.renamedTo).c_str()), 0);
        } else {
            ASSERT_EQ(unlink(lockFile.c_str()), 0);
        }
        // The folder itself changes with the lock file made again.
        auto before = Listing(home.path());
        before.erase(home.path());
        for (int start = 1; start <= 2; ++start) {
            SCOPED_TRACE(start);
            Copy::Options o = OnNfs(home.path());
            o.script = false;   // a box is answered at once: a copy that ran would not end
            Copy second(o);
            ASSERT_TRUE(second.WaitForEnd()) << second.Output();
            EXPECT_TRUE(second.EndedNormallyWith(0)) << second.Output();
            EXPECT_EQ(second.Output(), "");
            ASSERT_TRUE(first.AwaitOutput(SingleCopy::kBroughtForward, start)) << first.Output();
            // Nothing changed but the lock file, made again (empty).
            auto after = Listing(home.path());
            struct stat st{};
            ASSERT_EQ(lstat(lockFile.c_str(), &st), 0);
            EXPECT_TRUE(S_ISREG(st.st_mode));
            EXPECT_EQ(st.st_size, 0);
            after.erase(lockFile);
            after.erase(home.path());
            EXPECT_EQ(after, before);
        }
        if (!c.renamedTo) {
            // Stopped, the running copy does not answer: the start says
            // that MIXDECK runs, and does not run beside it.
            first.Signal(SIGSTOP);
            Copy::Options o = OnNfs(home.path());
            o.script = false;
            Copy third(o);
            const bool ended = third.WaitForEnd();
            first.Signal(SIGCONT);
            ASSERT_TRUE(ended) << third.Output();
            EXPECT_TRUE(third.EndedNormallyWith(1)) << third.Output();
            EXPECT_EQ(third.Boxes(), std::vector<std::string>{"[MIXDECK] MIXDECK is already running (OK) -> OK"});
        }
        // The running copy saves its options; the folder holds its save.
        first.Send("click TMainForm.CDDBOptMenuItem");
        EXPECT_EQ(first.Ask("set TCDDBOptForm.UserEmail first@example.org"), "done");
        first.Send("click TCDDBOptForm.OkBtn");
        EXPECT_TRUE(first.AwaitText("MIXDECK script click TMainForm.CDDBOptMenuItem -> done\n")) << first.Output();
        EXPECT_NE(testutil::readFile(home.file("CDDB.ini")).find("useremail=first@example.org\r\n"), std::string::npos)
            << testutil::readFile(home.file("CDDB.ini"));
        EXPECT_EQ(first.Boxes(), std::vector<std::string>{});
        EXPECT_TRUE(first.Alive());
    }
}

TEST(SingleCopy, ALockFileThatIsNotARegularFileIsNamed)
{
    // What stands under the lock file's name cannot carry the lock: the
    // start says which file it is and what to do, and writes nothing; once
    // the user has removed it, the program starts.
    SKIP_WITHOUT_NFS_SHIM();
    struct Case {
        const char *name;
        std::function<int(const std::string &path, const std::string &beside)> make;
        const char *kind;
    } cases[] = {
        {"a named pipe", [](const std::string &path, const std::string &) { return mkfifo(path.c_str(), 0600); },
         "a named pipe"},
        {"a link to a file",
         [](const std::string &path, const std::string &beside) {
             testutil::writeFile(beside + "/target", "not the lock");
             return symlink((beside + "/target").c_str(), path.c_str());
         },
         "a link"},
        {"a link to nothing",
         [](const std::string &path, const std::string &beside) {
             return symlink((beside + "/nothing").c_str(), path.c_str());
         },
         "a link"},
        {"a folder", [](const std::string &path, const std::string &) { return mkdir(path.c_str(), 0700); },
         "a folder"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TempDir top;
        const std::string home = top.file("home"), beside = top.file("beside");
        ASSERT_EQ(mkdir(home.c_str(), 0700), 0);
        ASSERT_EQ(mkdir(beside.c_str(), 0700), 0);
        const std::string lockFile = home + "/" + SingleCopy::kLockFileName;
        ASSERT_EQ(c.make(lockFile, beside), 0);
        const auto before = Listing(top.path());
        Copy copy(OnNfs(home));
        ASSERT_TRUE(copy.WaitForEnd()) << copy.Output();
        EXPECT_TRUE(copy.EndedNormallyWith(1)) << copy.Output();
        EXPECT_EQ(copy.Boxes(), std::vector<std::string>{"[MIXDECK] Cannot lock the program folder \"" + home +
                                                         "\": its lock file \"" + lockFile + "\" is " + c.kind +
                                                         ", not a regular file. Remove it and start MIXDECK again. "
                                                         "(OK) -> OK"});
        EXPECT_EQ(Listing(top.path()), before);
        std::filesystem::remove(lockFile);
        Copy again(OnNfs(home));
        ASSERT_TRUE(Up(again, home)) << again.Output();
    }
}

TEST(SingleCopy, ALockFileReplacedBetweenItsOpenAndItsLockIsOpenedAgain)
{
    // A start opens the lock file while another process holds its lock;
    // then the file is replaced by one that process holds too, and the old
    // file's lock goes. The start's next try locks the old file, which no
    // longer is the folder's: it opens the name again and finds it taken,
    // and runs only once that lock goes too.
    SKIP_WITHOUT_NFS_SHIM();
    TempDir home;
    const std::string lockFile = home.file(SingleCopy::kLockFileName);
    const auto holdNew = [&lockFile](struct stat &st) {
        const int fd = open(lockFile.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd >= 0 && (flock(fd, LOCK_EX | LOCK_NB) != 0 || fstat(fd, &st) != 0)) {
            close(fd);
            return -1;
        }
        return fd;
    };
    struct stat oldFile{}, newFile{};
    const int oldFd = holdNew(oldFile);
    ASSERT_GE(oldFd, 0);
    Copy copy(OnNfs(home.path()));
    const auto until = [&copy](const std::function<bool()> &done) {
        QElapsedTimer t;
        t.start();
        while (!done() && copy.Alive() && copy.ReadyPids().empty() && t.elapsed() < programtest::kStartBoundMs)
            QThread::msleep(5);
        return done();
    };
    const bool openedOld = until([&] { return HasOpen(copy.Pid(), oldFile); });
    ASSERT_EQ(unlink(lockFile.c_str()), 0);
    const int newFd = holdNew(newFile);
    close(oldFd);
    ASSERT_TRUE(openedOld) << copy.Output();
    ASSERT_GE(newFd, 0);
    EXPECT_TRUE(until([&] { return HasOpen(copy.Pid(), newFile); })) << copy.Output();
    EXPECT_EQ(copy.ReadyPids(), std::vector<pid_t>{}) << "it ran on a lock that is not the folder's";
    close(newFd);
    ASSERT_TRUE(Up(copy, home.path())) << copy.Output();
    // The lock it holds is the one the name names.
    const int fd = open(lockFile.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    EXPECT_NE(flock(fd, LOCK_EX | LOCK_NB), 0);
    close(fd);
}

TEST(SingleCopy, HolderOfALockFromTheKernelsList)
{
    // The file: inode 4242 on device fe:01. Processes 100, 200 and 300 are
    // of users 1000, 2000 and 3000; process 400 is gone.
    const dev_t device = makedev(0xfe, 0x01);
    const auto userOf = [](long long pid) -> long long { return pid == 400 ? -1 : pid * 10; };
    const std::string holder = "1: FLOCK  ADVISORY  WRITE 100 fe:01:4242 0 EOF\n";
    struct Case {
        const char *name;
        std::string locks;
        long long uid;
    } cases[] = {
        {"the holder", holder, 1000},
        {"among other files' locks",
         "1: POSIX  ADVISORY  WRITE 300 fe:01:17 0 EOF\n" + holder + "3: FLOCK  ADVISORY  WRITE 200 fe:01:4243 0 EOF\n",
         1000},
        {"a process waiting behind the holder is not it",
         holder + "1: -> FLOCK  ADVISORY  WRITE 200 fe:01:4242 0 EOF\n", 1000},
        {"only a waiter", "1: -> FLOCK  ADVISORY  WRITE 200 fe:01:4242 0 EOF\n", -1},
        {"a lock on bytes is not it",
         holder + "2: POSIX  ADVISORY  WRITE 300 fe:01:4242 0 EOF\n3: OFDLCK ADVISORY  WRITE -1 fe:01:4242 0 EOF\n",
         1000},
        {"only locks on bytes and leases",
         "2: POSIX  ADVISORY  WRITE 300 fe:01:4242 0 EOF\n4: LEASE  ACTIVE    READ 200 fe:01:4242 0 EOF\n", -1},
        {"another file's lock", "1: FLOCK  ADVISORY  WRITE 100 fe:01:4243 0 EOF\n", -1},
        {"the device not shown as the file's: by inode", "1: FLOCK  ADVISORY  WRITE 100 00:2d:4242 0 EOF\n", 1000},
        {"the line that names the device wins",
         "1: FLOCK  ADVISORY  WRITE 200 fe:01:4242 0 EOF\n2: FLOCK  ADVISORY  WRITE 100 00:2d:4242 0 EOF\n", 2000},
        {"a process that is gone", "1: FLOCK  ADVISORY  WRITE 400 fe:01:4242 0 EOF\n", -1},
        {"lines that are no lock", "locks\n1:\n1: FLOCK\n: -> \nFLOCK ADVISORY WRITE 100 fe:01:4242\n", -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::FILE *f = fmemopen(const_cast<char *>(c.locks.data()), c.locks.size(), "r");
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(SingleCopy::LockHolderUid(f, device, 4242, userOf), c.uid);
        std::fclose(f);
    }
}

TEST(SingleCopy, ALockOrNameOfAnotherUserIsNamedAsSuch)
{
    // Another user who may read the folder takes its lock, or the name the
    // copy listens under, first: the user is told whose process holds it,
    // not that MIXDECK runs.
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to act as another user";
    {
        SCOPED_TRACE("the folder's lock");
        TempDir home;
        testutil::openToAll(home.path());
        const std::string folder = home.path();
        Child holder;
        ASSERT_TRUE(AsNobody(holder, [&folder] {
            const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY);
            return fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) == 0;
        }));
        const auto before = Listing(home.path());
        Copy copy(On(home.path()));
        ASSERT_TRUE(copy.WaitForEnd()) << copy.Output();
        EXPECT_TRUE(copy.EndedNormallyWith(1)) << copy.Output();
        EXPECT_NE(copy.Output().find("MIXDECK message box [MIXDECK] Cannot lock the program folder \"" + home.path() +
                                     "\": it is held by a process of user nobody. (OK) -> OK\n"),
                  std::string::npos)
            << copy.Output();
        EXPECT_EQ(copy.Output().find(SingleCopy::kAlreadyRunning), std::string::npos) << copy.Output();
        EXPECT_EQ(Listing(home.path()), before);
    }
    {
        SCOPED_TRACE("the name the copy listens under");
        TempDir home;
        testutil::openToAll(home.path());
        Child squatter;
        ASSERT_TRUE(TakeNameAsNobody(squatter, home.path()));
        // The copy runs, and says that later starts cannot reach it.
        Copy first(On(home.path()));
        ASSERT_TRUE(first.Answer("MIXDECK message box [MIXDECK] Later starts cannot reach this copy of MIXDECK on the "
                                 "program folder \"" + home.path() + "\": the name it listens under is held by a "
                                 "process of user nobody. (OK)",
                                 "OK"))
            << first.Output();
        ASSERT_GT(first.AwaitReady(), 0) << first.Output();
        // A later start is told why it cannot reach the copy.
        Copy second(On(home.path()));
        ASSERT_TRUE(second.WaitForEnd()) << second.Output();
        EXPECT_TRUE(second.EndedNormallyWith(1)) << second.Output();
        EXPECT_NE(second.Output().find("MIXDECK message box [MIXDECK] MIXDECK is already running on the program folder "
                                       "\"" + home.path() + "\", but cannot be reached: the name it listens under is "
                                       "held by a process of user nobody. (OK) -> OK\n"),
                  std::string::npos)
            << second.Output();
        EXPECT_TRUE(first.Alive());
    }
}

namespace {

// Opens Internet DB -> Options in the copy, types the address and presses
// OK: the copy saves CDDB.ini, or shows the box (its text up to the answer)
// when one is expected, which is answered.
void SaveOptions(Copy &copy, const std::string &email, const std::string &box = std::string())
{
    const std::string closed = "MIXDECK script click TMainForm.CDDBOptMenuItem -> done\n";
    const int before = copy.Seen(closed);
    const std::vector<std::string> boxes = copy.Boxes();
    copy.Send("click TMainForm.CDDBOptMenuItem");
    EXPECT_EQ(copy.Ask("set TCDDBOptForm.UserEmail " + email), "done");
    copy.Send("click TCDDBOptForm.OkBtn");
    if (!box.empty()) {
        EXPECT_TRUE(copy.Answer("MIXDECK message box " + box, "OK")) << copy.Output();
    }
    EXPECT_TRUE(copy.AwaitText(closed, before + 1)) << copy.Output();
    std::vector<std::string> expected = boxes;
    if (!box.empty())
        expected.push_back(box + " -> OK");
    EXPECT_EQ(copy.Boxes(), expected);
}

// The address CDDB.ini holds.
std::string SavedEmail(const std::string &home)
{
    const std::string ini = testutil::readFile(home + "/CDDB.ini");
    const size_t at = ini.find("useremail=");
    return at == std::string::npos ? std::string() : ini.substr(at + 10, ini.find("\r\n", at) - at - 10);
}

// The refusal of a save by a copy whose lock file was removed or replaced,
// going on with what else happened.
std::string LockFileRefusal(const std::string &home, const std::string &rest)
{
    return "[Error] Nothing was written into the program folder \"" + home + "\": its lock file \"" + home + "/" +
           SingleCopy::kLockFileName + "\" " + rest + " (OK)";
}
const char *const kGone = "was removed or replaced while MIXDECK was running, and ";
const std::string kOtherRuns =
    std::string(kGone) + "another copy of MIXDECK runs on the folder now. Close this copy and go on in the other one.";
const std::string kOtherRan = std::string(kGone) +
                              "another copy of MIXDECK has run on the folder since: what this copy shows may be out "
                              "of date. Close this copy and start MIXDECK again.";

// The lock file is held by the copy (no one else may lock it) and marked
// with its process number.
void ExpectHeldAndMarked(const std::string &lockFile, Copy &copy)
{
    const int fd = open(lockFile.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    EXPECT_NE(flock(fd, LOCK_EX | LOCK_NB), 0);
    close(fd);
    EXPECT_EQ(testutil::readFile(lockFile), std::to_string(copy.Pid()) + "\n");
}

// How a first copy on a folder whose lock is the lock file cannot be
// reached by later starts under its name.
struct Unreachable {
    Copy::Options first;          // its options
    std::string startBox;         // the box each copy shows as it starts ("" none)
    std::string secondRefused;    // the box of a second start that does not run
};

// The lock file of a running first copy is deleted. With `firstSavesFirst`
// the first copy saves next: it holds the folder again, and a second start
// does not run. Otherwise a second start runs beside it and saves; the
// first copy's saves are refused with a box while the second runs and after
// it has ended. Every save either lands and stays, or its box says why not.
void NoSaveLost(const std::string &home, const Unreachable &how, bool firstSavesFirst)
{
    const std::string lockFile = home + "/" + SingleCopy::kLockFileName;
    Copy first(how.first);
    if (!how.startBox.empty()) {
        ASSERT_TRUE(first.Answer("MIXDECK message box " + how.startBox, "OK")) << first.Output();
    }
    ASSERT_GT(first.AwaitReady(), 0) << first.Output();
    ASSERT_EQ(unlink(lockFile.c_str()), 0);
    if (firstSavesFirst) {
        SaveOptions(first, "first@example.org");
        EXPECT_EQ(SavedEmail(home), "first@example.org");
        EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(lockFile)));
        const auto before = Listing(home);
        Copy::Options o = OnNfs(home);
        o.script = false;   // a box is answered at once: a copy that ran would not end
        Copy second(o);
        ASSERT_TRUE(second.WaitForEnd()) << second.Output();
        EXPECT_TRUE(second.EndedNormallyWith(1)) << second.Output();
        EXPECT_EQ(second.Boxes(), std::vector<std::string>{how.secondRefused + " -> OK"});
        EXPECT_EQ(Listing(home), before);
        SaveOptions(first, "again@example.org");
        EXPECT_EQ(SavedEmail(home), "again@example.org");
    } else {
        Copy second(OnNfs(home));
        if (!how.startBox.empty()) {
            ASSERT_TRUE(second.Answer("MIXDECK message box " + how.startBox, "OK")) << second.Output();
        }
        ASSERT_GT(second.AwaitReady(), 0) << second.Output();
        SaveOptions(second, "second@example.org");
        EXPECT_EQ(SavedEmail(home), "second@example.org");
        const auto before = Listing(home);
        SaveOptions(first, "first@example.org", LockFileRefusal(home, kOtherRuns));
        EXPECT_EQ(Listing(home), before);
        EXPECT_TRUE(second.Alive());
        // Ended, the second copy leaves its lock file free: the first copy,
        // which shows what may be older than its saves, still writes nothing.
        second.Kill();
        SaveOptions(first, "first@example.org", LockFileRefusal(home, kOtherRan));
        EXPECT_EQ(Listing(home), before);
    }
    EXPECT_TRUE(first.Alive());
}

// True when this process may make network namespaces.
bool NetworkNamespaces()
{
    const pid_t child = fork();
    if (child == 0)
        _exit(unshare(CLONE_NEWNET) == 0 ? 0 : 1);
    int status = 0;
    return child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

} // namespace

TEST(SingleCopy, NoSaveIsLostToASecondCopyBesideOneInAnotherNetworkNamespace)
{
    // The first copy listens in a network namespace of its own, where no
    // later start finds its name.
    SKIP_WITHOUT_NFS_SHIM();
    if (!NetworkNamespaces())
        GTEST_SKIP() << "network namespaces cannot be made here";
    for (const bool firstSavesFirst : {false, true}) {
        SCOPED_TRACE(firstSavesFirst ? "the first copy saves first" : "a second copy runs");
        TempDir home;
        Unreachable how;
        how.first = OnNfs(home.path());
        how.first.ownNetwork = true;
        how.secondRefused = "[MIXDECK] MIXDECK is already running (OK)";
        NoSaveLost(home.path(), how, firstSavesFirst);
    }
}

TEST(SingleCopy, NoSaveIsLostToASecondCopyWhenAnotherUserTookTheName)
{
    // A process of user nobody listens under the folder's name before the
    // first copy starts: later starts cannot reach that copy.
    SKIP_WITHOUT_NFS_SHIM();
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to act as another user";
    for (const bool firstSavesFirst : {false, true}) {
        SCOPED_TRACE(firstSavesFirst ? "the first copy saves first" : "a second copy runs");
        TempDir home;
        testutil::openToAll(home.path());
        Child squatter;
        ASSERT_TRUE(TakeNameAsNobody(squatter, home.path()));
        Unreachable how;
        how.first = OnNfs(home.path());
        how.startBox = "[MIXDECK] Later starts cannot reach this copy of MIXDECK on the program folder \"" +
                       home.path() + "\": the name it listens under is held by a process of user nobody. (OK)";
        how.secondRefused = "[MIXDECK] MIXDECK is already running on the program folder \"" + home.path() +
                            "\", but cannot be reached: the name it listens under is held by a process of user "
                            "nobody. (OK)";
        NoSaveLost(home.path(), how, firstSavesFirst);
    }
}

TEST(SingleCopy, ACopyWhoseLockFileWasReplacedSavesOnlyWhileNoOtherCopyCanHaveRun)
{
    // Under the running copy, its lock file is replaced by what the case
    // makes; the copy saves (a box, or the save lands), the case undoes what
    // it can, and the copy saves again.
    SKIP_WITHOUT_NFS_SHIM();
    struct Case {
        const char *name;
        const char *contents;   // the new lock file's (nullptr: a folder in its place)
        bool held;              // by another process (this test)
        std::string refusal;    // of the first save
        std::string again;      // of the save once the test let go ("": it lands)
    } cases[] = {
        {"empty, held by a start that has not run yet", "", true,
         std::string(kGone) + "another start of MIXDECK holds the new one at this moment. Save again in a moment.",
         ""},
        {"a folder", nullptr, false, "is a folder, not a regular file now. Remove it and save again.", ""},
        {"marked by a copy that runs", "4242\n", true, kOtherRuns, kOtherRan},
        {"marked by a copy that ran and ended", "4242\n", false, kOtherRan, kOtherRan},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TempDir home;
        const std::string lockFile = home.file(SingleCopy::kLockFileName);
        Copy copy(OnNfs(home.path()));
        ASSERT_TRUE(Up(copy, home.path())) << copy.Output();
        SaveOptions(copy, "before@example.org");
        ASSERT_EQ(unlink(lockFile.c_str()), 0);
        int held = -1;
        if (c.contents) {
            testutil::writeFile(lockFile, c.contents);
            held = c.held ? open(lockFile.c_str(), O_RDWR | O_CLOEXEC) : -1;
            ASSERT_TRUE(!c.held || (held >= 0 && flock(held, LOCK_EX | LOCK_NB) == 0));
        } else {
            ASSERT_EQ(mkdir(lockFile.c_str(), 0700), 0);
        }
        const auto before = Listing(home.path());
        SaveOptions(copy, "refused@example.org", LockFileRefusal(home.path(), c.refusal));
        EXPECT_EQ(Listing(home.path()), before);
        if (held >= 0)
            close(held);
        if (!c.contents)
            std::filesystem::remove(lockFile);
        if (c.again.empty()) {
            SaveOptions(copy, "after@example.org");
            EXPECT_EQ(SavedEmail(home.path()), "after@example.org");
            // The copy holds the folder again through the file there now.
            const int fd = open(lockFile.c_str(), O_RDWR | O_CLOEXEC);
            ASSERT_GE(fd, 0);
            EXPECT_NE(flock(fd, LOCK_EX | LOCK_NB), 0);
            close(fd);
        } else {
            const auto now = Listing(home.path());
            SaveOptions(copy, "after@example.org", LockFileRefusal(home.path(), c.again));
            EXPECT_EQ(Listing(home.path()), now);
            // Neither a removed lock file nor an emptied one lets the copy
            // back in: it never makes the file again nor takes it over.
            ASSERT_EQ(truncate(lockFile.c_str(), 0), 0);
            const auto emptied = Listing(home.path());
            SaveOptions(copy, "emptied@example.org", LockFileRefusal(home.path(), kOtherRan));
            EXPECT_EQ(Listing(home.path()), emptied);
            // Held by a start meanwhile, the emptied file says that another
            // copy runs on the folder now.
            {
                const int starting = open(lockFile.c_str(), O_RDWR | O_CLOEXEC);
                ASSERT_TRUE(starting >= 0 && flock(starting, LOCK_EX | LOCK_NB) == 0);
                SaveOptions(copy, "starting@example.org", LockFileRefusal(home.path(), kOtherRuns));
                close(starting);
            }
            EXPECT_EQ(Listing(home.path()), emptied);
            ASSERT_EQ(unlink(lockFile.c_str()), 0);
            const auto removed = Listing(home.path());
            SaveOptions(copy, "removed@example.org", LockFileRefusal(home.path(), kOtherRan));
            EXPECT_EQ(Listing(home.path()), removed);
            EXPECT_EQ(SavedEmail(home.path()), "before@example.org");
        }
    }
}

TEST(SingleCopy, ALockFileRemovedByAnotherNfsClientIsMadeAgain)
{
    // On NFS, a file that another client removed is gone for the copy's own
    // descriptor too: asked about it, the file system answers "Stale file
    // handle" (or an I/O error). That descriptor holds the lock of no file
    // at the name any more, as one of a file removed on a local disk: the
    // copy makes the file again and its saves go on.
    SKIP_WITHOUT_NFS_SHIM();
    for (const int err : {ESTALE, EIO}) {
        SCOPED_TRACE(std::strerror(err));
        TempDir home;
        const std::string lockFile = home.file(SingleCopy::kLockFileName);
        Copy::Options o = OnNfs(home.path());
        o.env.emplace_back("MIXDECK_SHIM_STALE_NAME", SingleCopy::kLockFileName);
        o.env.emplace_back("MIXDECK_SHIM_STALE_ERRNO", std::to_string(err));
        Copy copy(o);
        ASSERT_TRUE(Up(copy, home.path())) << copy.Output();
        SaveOptions(copy, "before@example.org");
        ASSERT_EQ(unlink(lockFile.c_str()), 0);
        for (const std::string email : {"one@example.org", "two@example.org"}) {
            SCOPED_TRACE(email);
            SaveOptions(copy, email);
            EXPECT_EQ(SavedEmail(home.path()), email);
            // The file there now is the copy's, held and marked.
            ExpectHeldAndMarked(lockFile, copy);
        }
        EXPECT_TRUE(copy.Alive());
    }
}

TEST(SingleCopy, APassingErrorOnTheLockFileLosesNoSave)
{
    // Where the lock file carries the lock, a look at the lock file fails
    // once, as a network file system may answer for a moment: with an I/O
    // error, or with "Stale file handle" while the file stands. At the start
    // (the first look at the file just opened) the start runs all the same;
    // at a save (the look at the copy's own lock file) that says nothing of
    // another copy: the file at the name is still the one the copy took,
    // and this save and every later one land, with no box.
    SKIP_WITHOUT_NFS_SHIM();
    for (const int err : {EIO, ESTALE}) {
        SCOPED_TRACE(std::strerror(err));
        TempDir home, trigger;
        const std::string lockFile = home.file(SingleCopy::kLockFileName), when = trigger.file("fail-once");
        Copy::Options o = OnNfs(home.path());
        o.env.emplace_back("MIXDECK_SHIM_EIO_NAME", SingleCopy::kLockFileName);
        o.env.emplace_back("MIXDECK_SHIM_EIO_WHEN", when);
        o.env.emplace_back("MIXDECK_SHIM_EIO_ERRNO", std::to_string(err));
        testutil::writeFile(when, "");
        Copy copy(o);
        ASSERT_TRUE(Up(copy, home.path())) << copy.Output();
        EXPECT_FALSE(testutil::fileExists(when));   // the error was given at the start
        SaveOptions(copy, "before@example.org");
        for (const std::string email : {"one@example.org", "two@example.org", "three@example.org"}) {
            SCOPED_TRACE(email);
            if (email == "one@example.org")
                testutil::writeFile(when, "");
            SaveOptions(copy, email);
            EXPECT_FALSE(testutil::fileExists(when));   // the error was given
            EXPECT_EQ(SavedEmail(home.path()), email);
        }
        // The copy holds its own lock file still, marked as running.
        ExpectHeldAndMarked(lockFile, copy);
        EXPECT_EQ(copy.Boxes(), std::vector<std::string>{});
    }
}

TEST(SingleCopy, ALastingFailureOfTheLockFileIsNamedByItsOwnError)
{
    // Where the lock file carries the lock, the look at it keeps failing,
    // as a network file system fails while it is cut off: the start's look
    // at the lock file it has just opened (an I/O error, or "Stale file
    // handle" each time it opens the file again), or the read of the mark of
    // a free file in place of the running copy's own at a save. Once the
    // tries are spent the start, or the save, is refused, and the box names
    // that error, not a bare "try again".
    SKIP_WITHOUT_NFS_SHIM();
    for (const int err : {EIO, ESTALE}) {
        SCOPED_TRACE(std::strerror(err));
        TempDir home, trigger;
        const std::string when = trigger.file("failing");
        Copy::Options o = OnNfs(home.path());
        o.env.emplace_back("MIXDECK_SHIM_EIO_NAME", SingleCopy::kLockFileName);
        o.env.emplace_back("MIXDECK_SHIM_EIO_WHEN", when);
        o.env.emplace_back("MIXDECK_SHIM_EIO_ERRNO", std::to_string(err));
        o.env.emplace_back("MIXDECK_SHIM_EIO_LASTING", "1");
        testutil::writeFile(when, "");
        Copy copy(o);
        ASSERT_TRUE(copy.WaitForEnd()) << copy.Output();
        EXPECT_TRUE(copy.EndedNormallyWith(1)) << copy.Output();
        EXPECT_EQ(copy.Boxes(), std::vector<std::string>{"[MIXDECK] Cannot lock the program folder \"" + home.path() +
                                                         "\": " + std::strerror(err) + " (OK) -> OK"});
    }
    {
        SCOPED_TRACE("at a save");
        TempDir home, trigger;
        const std::string lockFile = home.file(SingleCopy::kLockFileName), when = trigger.file("failing");
        Copy::Options o = OnNfs(home.path());
        o.env.emplace_back("MIXDECK_SHIM_EIO_NAME", SingleCopy::kLockFileName);
        o.env.emplace_back("MIXDECK_SHIM_EIO_WHEN", when);
        o.env.emplace_back("MIXDECK_SHIM_EIO_CALL", "pread");
        o.env.emplace_back("MIXDECK_SHIM_EIO_LASTING", "1");
        Copy copy(o);
        ASSERT_TRUE(Up(copy, home.path())) << copy.Output();
        SaveOptions(copy, "before@example.org");
        ASSERT_EQ(unlink(lockFile.c_str()), 0);
        testutil::writeFile(lockFile, "");
        testutil::writeFile(when, "");
        SaveOptions(copy, "refused@example.org",
                    LockFileRefusal(home.path(), std::string("could not be looked at: ") + std::strerror(EIO) +
                                                     ". Save again."));
        EXPECT_EQ(SavedEmail(home.path()), "before@example.org");
        // Once the file answers again, the copy takes it over and saves.
        ASSERT_EQ(unlink(when.c_str()), 0);
        SaveOptions(copy, "after@example.org");
        EXPECT_EQ(SavedEmail(home.path()), "after@example.org");
        ExpectHeldAndMarked(lockFile, copy);
    }
}

TEST(SingleCopy, AFreeLockFileInPlaceOfTheCopysOwnIsTakenOverAfterAPassingError)
{
    // The running copy's lock file is replaced by an empty file no process
    // holds (as a user's restore of the folder leaves it). At the next save
    // the first look at that file, or the read of its mark, fails once with
    // an I/O error: the file is looked at again, taken over and the save
    // lands.
    SKIP_WITHOUT_NFS_SHIM();
    for (const char *call : {"fstat", "pread"}) {
        SCOPED_TRACE(call);
        TempDir home, trigger;
        const std::string lockFile = home.file(SingleCopy::kLockFileName), when = trigger.file("fail-once");
        Copy::Options o = OnNfs(home.path());
        o.env.emplace_back("MIXDECK_SHIM_EIO_NAME", SingleCopy::kLockFileName);
        o.env.emplace_back("MIXDECK_SHIM_EIO_WHEN", when);
        o.env.emplace_back("MIXDECK_SHIM_EIO_CALL", call);
        Copy copy(o);
        ASSERT_TRUE(Up(copy, home.path())) << copy.Output();
        SaveOptions(copy, "before@example.org");
        ASSERT_EQ(unlink(lockFile.c_str()), 0);
        testutil::writeFile(lockFile, "");
        testutil::writeFile(when, "");
        SaveOptions(copy, "after@example.org");
        EXPECT_FALSE(testutil::fileExists(when));   // the error was given
        EXPECT_EQ(SavedEmail(home.path()), "after@example.org");
        ExpectHeldAndMarked(lockFile, copy);
    }
}

TEST(SingleCopy, AnotherUsersLockFileInASharedFolderIsNotWritten)
{
    // The program folder is root's, sticky, and every user may write to it.
    // Where the lock file carries the lock, user nobody's file at its name
    // (empty, anyone may write it) is never opened for writing, as the
    // kernel's rule for such folders keeps the file its owner's: at the
    // start, and when nobody puts it there in place of the running copy's
    // own, at a save. The box names its owner.
    SKIP_WITHOUT_NFS_SHIM();
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to act as another user";
    const std::string why = "is a file of user nobody in a shared folder that other users may write to, and "
                            "MIXDECK writes such a file only when it is your own or the folder owner's";
    auto plant = [](const std::string &path) {
        Child planter;
        return AsNobody(planter, [&path] {
            const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
            return fd >= 0 && fchmod(fd, 0666) == 0 && close(fd) == 0;
        });
    };
    {
        SCOPED_TRACE("at the start");
        TempDir home;
        ASSERT_EQ(chmod(home.path().c_str(), 01777), 0);
        const std::string lockFile = home.file(SingleCopy::kLockFileName);
        ASSERT_TRUE(plant(lockFile));
        const auto before = Listing(home.path());
        Copy copy(OnNfs(home.path()));
        ASSERT_TRUE(copy.WaitForEnd()) << copy.Output();
        EXPECT_TRUE(copy.EndedNormallyWith(1)) << copy.Output();
        EXPECT_EQ(copy.Boxes(), std::vector<std::string>{"[MIXDECK] Cannot lock the program folder \"" + home.path() +
                                                         "\": its lock file \"" + lockFile + "\" " + why +
                                                         ". (OK) -> OK"});
        EXPECT_EQ(Listing(home.path()), before);
    }
    {
        SCOPED_TRACE("while a copy runs");
        TempDir home;
        ASSERT_EQ(chmod(home.path().c_str(), 01777), 0);
        const std::string lockFile = home.file(SingleCopy::kLockFileName);
        Copy copy(OnNfs(home.path()));
        ASSERT_TRUE(Up(copy, home.path())) << copy.Output();
        SaveOptions(copy, "before@example.org");
        ASSERT_EQ(unlink(lockFile.c_str()), 0);
        ASSERT_TRUE(plant(lockFile));
        const auto before = Listing(home.path());
        SaveOptions(copy, "refused@example.org", LockFileRefusal(home.path(), why + " now."));
        EXPECT_EQ(Listing(home.path()), before);
        EXPECT_EQ(SavedEmail(home.path()), "before@example.org");
    }
}

TEST(SingleCopy, AProgramFolderThatIsNotTheUsersIsNotRunOn)
{
    // A program folder, or a file in it, that another user owns, or a folder
    // that other users may write to without the sticky bit, is refused at
    // the start: the box names the owner and the mode, the program ends
    // with 1 and nothing there is written. The user's own folder, root's
    // (the executable's folder as installed), and a shared sticky folder of
    // root's start as ever. As root and as an ordinary user (a number of
    // its own, which needs no account).
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to act as another user";
    constexpr uid_t kOrdinary = 4242, kRunner = uid_t(-1);   // kRunner: the one who starts it
    struct Case {
        const char *name;
        uid_t owner;        // of the program folder
        unsigned mode;
        uid_t filesOwner;   // of its CDDB.ini and WebUpdate.ini
        std::string refusal;   // after "Cannot use the program folder \"HOME\": "; "" when it starts
        gid_t group = gid_t(-1);   // of the program folder (-1: its owner's number)
    } cases[] = {
        {"another user's folder that everyone may write to", testutil::kNobody, 0777, testutil::kNobody,
         "it belongs to user nobody (mode 0777)"},
        {"another user's private folder", testutil::kNobody, 0700, testutil::kNobody,
         "it belongs to user nobody (mode 0700)"},
        {"the user's own folder that everyone may write to", kRunner, 0777, kRunner,
         "other users may write to it (owner RUNNER, mode 0777) and it is not sticky"},
        {"the user's own folder with another user's settings", kRunner, 0700, testutil::kNobody,
         "its file \"HOME/CDDB.ini\" belongs to user nobody (mode 0644)"},
        {"the user's own folder", kRunner, 0700, kRunner, ""},
        {"root's shared sticky folder", 0, 01777, 0, ""},
        {"root's folder that only root may write to", 0, 0755, 0, ""},
        {"root's folder that root's own group may write to", 0, 0775, 0, "", 0},
        {"root's folder that a group of others may write to", 0, 0775, 0,
         "other users may write to it (owner root, mode 0775) and it is not sticky", testutil::kNobody},
    };
    const std::string rule = ", and MIXDECK keeps its settings only in a folder of your own or of root that no other "
                             "user may change.";
    TempDir spare;
    const std::string othersProgram = ProgramForNobody(spare);
    for (const uid_t runner : {uid_t(0), kOrdinary})
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(runner ? "an ordinary user: " : "root: ") + c.name);
            // Root's folder that only root may write to holds root's files an
            // ordinary user cannot save over: that case is root's own.
            if (runner != 0 && c.owner == 0 && !(c.mode & S_ISVTX))
                continue;
            TempDir top, tmp;
            ASSERT_EQ(chmod(top.path().c_str(), 0755), 0);
            const std::string pub = top.file("pub"), home = pub + "/mixdeck";
            ASSERT_EQ(mkdir(pub.c_str(), 0700), 0);
            ASSERT_EQ(chmod(pub.c_str(), 01777), 0);
            ASSERT_EQ(mkdir(home.c_str(), 0700), 0);
            testutil::writeFile(home + "/CDDB.ini", "[CDDB Options]\r\nuseremail=nobody@example.org\r\n");
            testutil::writeFile(home + "/WebUpdate.ini", "[Update]\r\nURL=https://nobody.example.org/\r\n");
            const uid_t owner = c.owner == kRunner ? runner : c.owner;
            const uid_t filesOwner = c.filesOwner == kRunner ? runner : c.filesOwner;
            for (const char *file : {"/CDDB.ini", "/WebUpdate.ini"}) {
                ASSERT_EQ(chown((home + file).c_str(), filesOwner, filesOwner), 0);
                ASSERT_EQ(chmod((home + file).c_str(), 0644), 0);
            }
            ASSERT_EQ(chown(home.c_str(), owner, c.group == gid_t(-1) ? owner : c.group), 0);
            ASSERT_EQ(chmod(home.c_str(), c.mode), 0);
            ASSERT_EQ(chown(tmp.path().c_str(), runner, runner), 0);
            Copy::Options o = On(home, tmp.path());
            if (runner != 0) {
                o.program = othersProgram;
                o.user = runner;
            }
            const auto before = Listing(top.path());
            Copy copy(o);
            if (c.refusal.empty()) {
                ASSERT_GT(copy.AwaitReady(), 0) << copy.Output();
                EXPECT_EQ(copy.Boxes(), std::vector<std::string>{});
                continue;
            }
            std::string refusal = c.refusal;
            for (const auto &[word, value] : {std::pair<std::string, std::string>{"HOME", home},
                                              {"RUNNER", runner ? std::to_string(runner) : "root"}})
                if (const size_t at = refusal.find(word); at != std::string::npos)
                    refusal.replace(at, word.size(), value);
            ASSERT_TRUE(copy.WaitForEnd()) << copy.Output();
            EXPECT_TRUE(copy.EndedNormallyWith(1)) << copy.Output();
            const std::string more = c.refusal.rfind("other users may write", 0) == 0
                                         ? " Take their write permission away (chmod go-w) or use another folder."
                                         : "";
            EXPECT_EQ(copy.Boxes(), std::vector<std::string>{"[MIXDECK] Cannot use the program folder \"" + home +
                                                             "\": " + refusal + rule + more + " (OK) -> OK"});
            EXPECT_EQ(Listing(top.path()), before);
            EXPECT_EQ(Litter(tmp.path()), std::vector<std::string>{});
        }
}

TEST(SingleCopy, AFolderWhoseGroupIsAnotherAccountsPrimaryGroupIsNotTheUsers)
{
    // The program folder is writable by its group, a group named as the
    // user, the user's primary group, with no other members: the user's
    // private group, so the folder is the user's. But where the password
    // database holds a second account whose primary group it is too (as
    // useradd -g ann bob makes it), that account may write there: the
    // folder is refused, and the message names the account. The database
    // is the test's own; the same for root and for an ordinary user.
    const auto check = [] {
        const struct group *g = getgrgid(getegid());
        const std::string group = g && g->gr_name ? g->gr_name : std::to_string(getegid());
        TempDir dir;
        const std::string home = dir.file("mixdeck"), passwd = dir.file("passwd");
        if (mkdir(home.c_str(), 0775) != 0 || chmod(home.c_str(), 0775) != 0)
            return std::string("<no folder> ") + std::strerror(errno);
        const std::string me = group + ":x:" + std::to_string(geteuid()) + ":" + std::to_string(getegid()) +
                               "::/:/bin/sh\n";
        std::string wrong;
        for (const bool bob : {false, true}) {
            testutil::writeFile(passwd, me + (bob ? "bob:x:4243:" + std::to_string(getegid()) + "::/:/bin/sh\n" : ""));
            writeaccess::SetPasswordFileForTest(passwd);
            const int fd = open(home.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            const std::string said = systemtext::Unmarked(SingleCopy::NotOwnFolderProblem(fd, home));
            close(fd);
            writeaccess::SetPasswordFileForTest("");
            const std::string owner = fileio::UserName(geteuid());
            const std::string expected =
                !bob ? std::string()
                     : "Cannot use the program folder \"" + home + "\": user bob (whose primary group is its group " +
                           group + ") may write to it (owner " + owner +
                           ", mode 0775) and it is not sticky, and MIXDECK keeps its settings only in a folder of "
                           "your own or of root that no other user may change. Take their write permission away "
                           "(chmod go-w) or use another folder.";
            if (said != expected)
                wrong += (bob ? "with bob: " : "without bob: ") + said + "\n";
        }
        return wrong;
    };
    EXPECT_EQ(check(), "") << "as " << (geteuid() == 0 ? "root" : "an ordinary user");
    if (geteuid() == 0) {
        EXPECT_EQ(testutil::runUnprivileged(check), "") << "as an ordinary user";
    }
}

namespace {

// A FUSE file system mounted from an image file for one test (ntfs-3g or
// fusefat, the drivers of a dual-boot machine's Windows partitions), in
// this machine's mount table, and unmounted on every way out.
struct ImageMount {
    std::string point;
    bool mounted = false;
    ~ImageMount()
    {
        if (mounted)
            umount2(point.c_str(), MNT_DETACH);
    }
};

// Runs the command; "" when it ended with 0, else what it wrote.
std::string Run(const QString &program, const QStringList &args)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, args);
    if (!p.waitForFinished(60000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        return program.toStdString() + ": " + p.readAll().toStdString() + " (exit " + std::to_string(p.exitCode()) +
               ")";
    return std::string();
}

// Why FUSE file systems cannot be mounted from images here, or "".
std::string NoImageMounts()
{
    if (geteuid() != 0)
        return "needs root to mount file systems";
    const int fuse = open("/dev/fuse", O_RDWR | O_CLOEXEC);
    if (fuse < 0)
        return std::string("/dev/fuse cannot be opened: ") + std::strerror(errno);
    close(fuse);
    for (const char *tool : {"/usr/sbin/mkntfs", "/usr/bin/ntfs-3g", "/usr/sbin/mkfs.vfat", "/usr/bin/fusefat"})
        if (access(tool, X_OK) != 0)
            return std::string(tool) + " is missing (scripts/deps --test installs it)";
    return std::string();
}

// Makes a file system of the driver's kind in an image in `images` and
// mounts it at `point` with the options; "" when done, else why not.
std::string MountImage(ImageMount &m, const std::string &driver, const std::string &options,
                       const std::string &images, const std::string &point)
{
    const std::string image = images + "/" + driver + ".img";
    testutil::writeFile(image, "");
    if (truncate(image.c_str(), 8 << 20) != 0 || mkdir(point.c_str(), 0755) != 0)
        return std::strerror(errno);
    const QString img = QString::fromStdString(image), at = QString::fromStdString(point);
    std::string made = driver == "ntfs-3g" ? Run("/usr/sbin/mkntfs", {"-F", "-Q", "-q", img})
                                           : Run("/usr/sbin/mkfs.vfat", {img});
    if (!made.empty())
        return made;
    m.point = point;
    made = driver == "ntfs-3g" ? Run("/usr/bin/ntfs-3g", {"-o", QString::fromStdString(options), img, at})
                               : Run("/usr/bin/fusefat", {"-o", QString::fromStdString("rw+," + options), img, at});
    m.mounted = made.empty();
    return made;
}

} // namespace

TEST(SingleCopy, AProgramFolderOnAMountThatSetsModesIsJudgedByWhatTheMountGives)
{
    // A Windows partition as a dual-boot machine mounts it: NTFS through
    // ntfs-3g, FAT through fusefat, every folder there showing the owner and
    // mode the mount's options give. Where they let other users write
    // (umask=000), the start refuses with a box that names the mount and
    // the options that make the folder the user's alone, not a chmod the
    // mount ignores; with umask=022 the program starts and saves there; a
    // FUSE mount without allow_other, which no other user reaches, is the
    // user's own whatever the modes say. A FUSE mount that other users reach
    // (allow_other) without default_permissions leaves every check to its
    // driver, and fusefat makes none: whatever mode it shows, also 0755, the
    // box asks for default_permissions; with it the program starts and
    // saves. So is a mount of the user's own (root's here) that lets others
    // in.
    if (const std::string why = NoImageMounts(); !why.empty())
        GTEST_SKIP() << why;
    constexpr uid_t kUser = 4242;
    struct Case {
        const char *driver;
        std::string options;   // USER: the user's number
        uid_t runner;          // who starts the program
        std::string refusal;   // after "Cannot use the program folder \"HOME\": "; "" when it starts
    } cases[] = {
        {"ntfs-3g", "uid=USER,gid=USER,umask=000", kUser,
         "other users may write to it (owner USER, mode 0777) as its mount \"POINT\" (fuse from \"IMAGES/ntfs-3g.img\", "
         "options \"rw,user_id=0,group_id=0,default_permissions,allow_other\") shows it; where the mount's options set "
         "owners and modes (ntfs-3g without \"permissions\", fusefat), a chmod does not change them, and MIXDECK keeps "
         "its settings only in a folder of your own or of root that no other user may change. Mount it with the "
         "options uid=USER,umask=022 or use another folder."},
        {"fusefat", "allow_other,uid=USER,gid=USER,umask=000", kUser,
         "other users may write to it (owner USER, mode 0777) as its mount \"POINT\" (fuse.fusefat from \"fusefat\", "
         "options \"rw,user_id=0,group_id=0,allow_other\") shows it; where the mount's options set owners and modes "
         "(ntfs-3g without \"permissions\", fusefat), a chmod does not change them, and MIXDECK keeps its settings "
         "only in a folder of your own or of root that no other user may change. Mount it with the options "
         "uid=USER,umask=022,default_permissions or use another folder."},
        {"ntfs-3g", "uid=USER,gid=USER,umask=022", kUser, ""},
        {"fusefat", "uid=0,gid=0,umask=000", 0, ""},
        {"fusefat", "allow_other,uid=USER,gid=USER,umask=022", kUser,
         "other users may write to it whatever its mode shows (owner USER, mode 0755): its mount \"POINT\" "
         "(fuse.fusefat from \"fusefat\", options \"rw,user_id=0,group_id=0,allow_other\") lets them in and leaves "
         "every check to its driver, which may make none, as it lacks the option default_permissions, and MIXDECK "
         "keeps its settings only in a folder of your own or of root that no other user may change. Mount it with "
         "the option default_permissions or use another folder."},
        {"fusefat", "allow_other,default_permissions,uid=USER,gid=USER,umask=022", kUser, ""},
        {"fusefat", "allow_other,uid=0,gid=0,umask=000", 0,
         "other users may write to it (owner root, mode 0777) as its mount \"POINT\" (fuse.fusefat from \"fusefat\", "
         "options \"rw,user_id=0,group_id=0,allow_other\") shows it; where the mount's options set owners and modes "
         "(ntfs-3g without \"permissions\", fusefat), a chmod does not change them, and MIXDECK keeps its settings "
         "only in a folder of your own or of root that no other user may change. Mount it with the options "
         "uid=0,umask=022,default_permissions or use another folder."},
    };
    TempDir spare;
    const std::string othersProgram = ProgramForNobody(spare);
    for (const Case &c : cases) {
        auto filled = [&c](std::string text, const std::map<std::string, std::string> &words) {
            for (const auto &[word, value] : words)
                for (size_t at; (at = text.find(word)) != std::string::npos;)
                    text.replace(at, word.size(), value);
            return text;
        };
        const std::string options = filled(c.options, {{"USER", std::to_string(kUser)}});
        SCOPED_TRACE(std::string(c.driver) + " -o " + options);
        TempDir top, images, tmp;
        ASSERT_EQ(chmod(top.path().c_str(), 0755), 0);
        ImageMount mount;
        const std::string point = top.file("windows");
        if (const std::string failed = MountImage(mount, c.driver, options, images.path(), point); !failed.empty())
            GTEST_SKIP() << c.driver << " cannot mount an image here: " << failed;
        // The folder the Windows program kept, with its settings.
        const std::string home = point + "/MIXDECK";
        ASSERT_EQ(mkdir(home.c_str(), 0755), 0);
        testutil::writeFile(home + "/CDDB.ini", "[CDDB Options]\r\nuseremail=windows@example.org\r\n");
        ASSERT_EQ(chown(tmp.path().c_str(), c.runner, c.runner), 0);
        Copy::Options o = On(home, tmp.path());
        if (c.runner != 0) {
            o.program = othersProgram;
            o.user = c.runner;
        }
        const auto before = Listing(point);
        Copy copy(o);
        if (c.refusal.empty()) {
            ASSERT_GT(copy.AwaitReady(), 0) << copy.Output();
            SaveOptions(copy, "linux@example.org");
            EXPECT_EQ(SavedEmail(home), "linux@example.org");
            EXPECT_EQ(copy.Boxes(), std::vector<std::string>{});
            copy.Kill();
            continue;
        }
        ASSERT_TRUE(copy.WaitForEnd()) << copy.Output();
        EXPECT_TRUE(copy.EndedNormallyWith(1)) << copy.Output();
        EXPECT_EQ(copy.Boxes(), std::vector<std::string>{
                                    "[MIXDECK] Cannot use the program folder \"" + home + "\": " +
                                    filled(c.refusal, {{"USER", std::to_string(kUser)},
                                                       {"POINT", point},
                                                       {"IMAGES", images.path()}}) +
                                    " (OK) -> OK"});
        EXPECT_EQ(Listing(point), before);
    }
}
