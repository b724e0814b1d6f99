#pragma once
// A function run in a child process, for what a test or a check must not do
// in its own process (give up root, change its root folder).
#include <exception>
#include <functional>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace testutil {
// Runs fn in a child process and returns the text fn returned ("<exception>
// " and its message when it threw), or "<crashed>" when the child did not
// finish.
inline std::string runInChild(const std::function<std::string()> &fn)
{
    int fds[2];
    if (pipe(fds) != 0)
        return "<crashed>";
    pid_t pid = fork();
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
    while ((n = read(fds[0], buf, sizeof buf)) > 0)
        out.append(buf, size_t(n));
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return "<crashed>";
    return out;
}
} // namespace testutil
