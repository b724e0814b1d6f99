// A start while the updater holds the program folder waits for it asleep,
// whichever updater holds the folder: when a second one takes the folder
// as the first ends, the start sleeps on the second one's end too, and it
// waits as long as the updaters hold the folder (longer than a second),
// then runs.
#include "app/ProgramCopy.h"
#include "common/TestUtil.h"
#include "webupdate/WuProcess.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <poll.h>
#include <string>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using programtest::Copy;

// Processes that stand in for the updater while it installs: each bears
// the updater's name, runs as the test's user and holds the program
// folder's lock. The first holds it until the test lets it go or hands the
// folder over: then a second one takes the lock over from it (in one step,
// as the kernel's table of locks shows it: at no moment is the folder
// free) and the first ends, the second holding the folder until the test
// lets it go.
class StandIns {
public:
    explicit StandIns(const std::string &folder)
    {
        // The second one outlives the first, its parent: it comes to the
        // test's process to be waited for.
        prctl(PR_SET_CHILD_SUBREAPER, 1);
        int ready[2], go[2];
        if (pipe2(ready, O_CLOEXEC) != 0)
            return;
        if (pipe2(go, O_CLOEXEC) != 0) {
            close(ready[0]);
            close(ready[1]);
            return;
        }
        const char *path = folder.c_str();
        first_ = fork();
        if (first_ == 0)
            Hold(path, ready[1], go[0]);
        close(ready[1]);
        close(go[0]);
        ready_ = ready[0];
        go_ = go[1];
    }
    ~StandIns()
    {
        Release();
        if (ready_ >= 0)
            close(ready_);
        prctl(PR_SET_CHILD_SUBREAPER, 0);
    }
    StandIns(const StandIns &) = delete;
    StandIns &operator=(const StandIns &) = delete;

    // Until the one that is to hold the folder holds it; false when it did
    // not within the bound.
    bool AwaitHolding(int boundMs)
    {
        pollfd p{ready_, POLLIN, 0};
        pid_t holder = 0;
        if (first_ <= 0 || poll(&p, 1, boundMs) != 1 || read(ready_, &holder, sizeof holder) != sizeof holder)
            return false;
        if (holder != first_)
            second_ = holder;
        return true;
    }
    // The first hands the folder over to a second one.
    bool HandOver()
    {
        const char c = 'n';
        return go_ >= 0 && write(go_, &c, 1) == 1;
    }
    // The one that holds the folder ends.
    void Release()
    {
        if (go_ >= 0)
            close(go_);
        go_ = -1;
        for (const pid_t pid : {first_, second_})
            if (pid > 0)
                while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
                }
        first_ = second_ = -1;
    }

private:
    // In a child: only system calls from here on (the test's other threads
    // are not there), and no descriptor of the test's but the two pipes'.
    [[noreturn]] static void Hold(const char *path, int ready, int go)
    {
        const unsigned a = unsigned(std::min(ready, go)), b = unsigned(std::max(ready, go));
        if (a > 3)
            syscall(SYS_close_range, 3u, a - 1, 0u);
        if (b > a + 1)
            syscall(SYS_close_range, a + 1, b - 1, 0u);
        syscall(SYS_close_range, b + 1, ~0u, 0u);
        prctl(PR_SET_NAME, wuprocess::UpdaterFileName);
        const int fd = open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        pid_t self = getpid();
        char c = 'h';
        if (fd < 0 || flock(fd, LOCK_EX) != 0 || write(ready, &self, sizeof self) != sizeof self)
            _exit(1);
        ssize_t n;
        while ((n = read(go, &c, 1)) < 0 && errno == EINTR) {
        }
        if (n != 1)
            _exit(0);
        // The hand-over: the second one shares the lock's open folder and
        // makes the lock its own by changing it, which the kernel does in
        // one step; the first ends once it has.
        int taken[2];
        if (pipe2(taken, O_CLOEXEC) != 0)
            _exit(1);
        const pid_t second = fork();
        if (second == 0) {
            self = getpid();
            if (flock(fd, LOCK_SH) != 0 || write(taken[1], &c, 1) != 1 || write(ready, &self, sizeof self) != sizeof self)
                _exit(1);
            while (read(go, &c, 1) < 0 && errno == EINTR) {
            }
            _exit(0);
        }
        while (second > 0 && read(taken[0], &c, 1) < 0 && errno == EINTR) {
        }
        _exit(0);
    }
    pid_t first_ = -1, second_ = -1;
    int ready_ = -1, go_ = -1;
};

// The processor time the process has used so far (user and system), in
// seconds; negative when it cannot be read.
double ProcessorSeconds(pid_t pid)
{
    const std::string stat = testutil::readFile("/proc/" + std::to_string(pid) + "/stat");
    const size_t paren = stat.rfind(')');
    if (paren == std::string::npos)
        return -1;
    // After the name: state is field 3; utime and stime are fields 14 and 15.
    const char *at = stat.c_str() + paren + 2;
    unsigned long long user = 0, system = 0;
    if (std::sscanf(at, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %llu %llu", &user, &system) != 2)
        return -1;
    return double(user + system) / double(sysconf(_SC_CLK_TCK));
}

} // namespace

// The start's wait while updaters hold the folder: one that holds it
// throughout, or a first one that ends while a second one waits to take
// the folder over (the wait once slept only on the first one's end, and
// from then on woke at once, every round). Over two seconds of waiting
// the waiting program uses under a tenth of a second of processor time.
// The updaters hold the folder for well over a second, and the start
// waits them out, then runs with nothing to tell.
TEST(UpdaterWait, TheStartSleepsWhicheverUpdaterHoldsTheFolder)
{
    for (const bool second : {false, true}) {
        SCOPED_TRACE(second ? "a second updater takes the folder over" : "one updater holds the folder");
        testutil::TempDir top;
        const std::string folder = fs::canonical(top.path()).string() + "/app";
        fs::create_directories(folder);
        StandIns updaters(folder);
        ASSERT_TRUE(updaters.AwaitHolding(10000)) << "the first stand-in never held the folder";
        Copy::Options o;
        o.home = folder;
        const auto started = std::chrono::steady_clock::now();
        Copy b(o);
        ASSERT_TRUE(b.AwaitText("MIXDECK: an update is being installed in " + folder + "; waiting for it to end\n"))
            << b.Output();
        if (second) {
            ASSERT_TRUE(updaters.HandOver());
            ASSERT_TRUE(updaters.AwaitHolding(10000)) << "the second stand-in never took the folder over";
        }
        // Its window up, the start only waits from here on.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        const double before = ProcessorSeconds(b.Pid());
        std::this_thread::sleep_for(std::chrono::seconds(2));
        const double after = ProcessorSeconds(b.Pid());
        ASSERT_GE(before, 0);
        ASSERT_GE(after, 0);
        EXPECT_LT(after - before, 0.1) << "the waiting start used the processor";
        EXPECT_EQ(b.Seen("MIXDECK script ready "), 0) << b.Output();

        updaters.Release();
        ASSERT_GT(b.AwaitReady(), 0) << b.Output();
        EXPECT_GT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(2300));
        EXPECT_EQ(b.Boxes(), std::vector<std::string>{});
    }
}
