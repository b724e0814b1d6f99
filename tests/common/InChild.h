#pragma once
// A function run in a child process, for what a test or a check must not do
// in its own process (give up root, change its root folder, make mounts).
#include <cerrno>
#include <csignal>
#include <cstring>
#include <exception>
#include <functional>
#include <sched.h>
#include <string>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

namespace testutil {
// How a child that did not finish its work ended: "<crashed: killed by
// signal 6 (Aborted)>", "<crashed: exit status 3>".
inline std::string howItEnded(int status)
{
    if (WIFSIGNALED(status))
        return "<crashed: killed by signal " + std::to_string(WTERMSIG(status)) + " (" + strsignal(WTERMSIG(status)) +
               ")>";
    if (WIFEXITED(status))
        return "<crashed: exit status " + std::to_string(WEXITSTATUS(status)) + ">";
    return "<crashed: wait status " + std::to_string(status) + ">";
}

// Runs fn in a child process and returns the text fn returned ("<exception>
// " and its message when it threw), or "<crashed: ...>" saying how the
// child ended when it did not finish (howItEnded).
inline std::string runInChild(const std::function<std::string()> &fn)
{
    int fds[2];
    if (pipe(fds) != 0)
        return std::string("<crashed: no pipe: ") + std::strerror(errno) + ">";
    pid_t pid = fork();
    if (pid < 0) {
        const int e = errno;
        close(fds[0]);
        close(fds[1]);
        return std::string("<crashed: no child: ") + std::strerror(e) + ">";
    }
    if (pid == 0) {
        close(fds[0]);
        std::string r;
        try {
            r = fn();
        } catch (const std::exception &e) {
            r = std::string("<exception> ") + e.what();
        }
        size_t off = 0;
        while (off < r.size()) {
            ssize_t n = write(fds[1], r.data() + off, r.size() - off);
            if (n <= 0)
                break;
            off += size_t(n);
        }
        close(fds[1]);
        _exit(0);
    }
    close(fds[1]);
    std::string out;
    char buf[4096];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR))
        if (n > 0)
            out.append(buf, size_t(n));
    close(fds[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return howItEnded(status);
    return out;
}

// Makes this process's mounts its own (a mount namespace of its own, none
// of whose mounts is seen outside): "" when done, else why not.
inline std::string ownMounts()
{
    if (unshare(CLONE_NEWNS) != 0)
        return std::string("no mount namespace can be made here: ") + std::strerror(errno);
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return std::string("the mounts cannot be made private: ") + std::strerror(errno);
    return std::string();
}

// runInChild with mounts of the child's own (ownMounts): what fn returned,
// or "<no mount namespace> " and why none could be made.
inline std::string runWithOwnMounts(const std::function<std::string()> &fn)
{
    return runInChild([&] {
        const std::string refused = ownMounts();
        return refused.empty() ? fn() : "<no mount namespace> " + refused;
    });
}
} // namespace testutil
