/*
 * Starts programs through posix_spawn without a shell, and waits for them. A command line is
 * turned into argv by SplitCommandLine. SpawnInFolder resolves argv[0] with ProgramInFolder, which
 * folds the path as text, checks with wupaths::IsInside that it lies in the folder, and checks
 * that it is an executable regular file; only then does it call Spawn. Spawn builds the child's
 * environment, current folder and descriptor 3 from SpawnOptions. WaitChild blocks for a child's
 * exit code, while ReapLater collects it on a detached thread.
 */
#include "webupdate/WuProcess.h"

#include "webupdate/WuPaths.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// Spawn copies this as the base of the child's environment.
extern char **environ;

namespace wuprocess {

// have records that a word has begun even while it is still empty, so "" yields one empty word,
// and a "b c" d yields a, b c, d.
std::vector<std::string> SplitCommandLine(const std::string &line)
{
    std::vector<std::string> out;
    std::string cur;
    bool inQuotes = false, have = false;
    for (size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        // Only a backslash directly before a double quote is an escape; any other backslash, as in
        // a\b, is kept as it stands.
        if (c == '\\' && i + 1 < line.size() && line[i + 1] == '"') {
            cur += '"';
            have = true;
            ++i;
        } else if (c == '"') {
            inQuotes = !inQuotes;
            have = true;
        } else if ((c == ' ' || c == '\t') && !inQuotes) {
            if (have)
                out.push_back(cur);
            cur.clear();
            have = false;
        } else {
            cur += c;
            have = true;
        }
    }
    if (have)
        out.push_back(cur);
    return out;
}

std::string JoinCommandLine(const std::vector<std::string> &words)
{
    std::string line;
    for (const std::string &word : words) {
        if (!line.empty())
            line += ' ';
        // For the word x y"z, the last blank is at index 1, so the output is "x "y\"z, which
        // SplitCommandLine reads back as x y"z. A word with a quote but no blank is not quoted;
        // its quote is only escaped.
        size_t lastBlank = std::string::npos;
        for (size_t i = 0; i < word.size(); ++i)
            if (word[i] == ' ' || word[i] == '\t')
                lastBlank = i;
        // Blanks go inside quotes that open with the word and close right
        // after its last blank, so a closing quote never follows a
        // backslash (which would make it literal); a double quote of the
        // word is written with a backslash before it.
        const bool quoted = word.empty() || lastBlank != std::string::npos;
        if (quoted)
            line += '"';
        for (size_t i = 0; i < word.size(); ++i) {
            if (word[i] == '"')
                line += '\\';
            line += word[i];
            if (i == lastBlank)
                line += '"';
        }
        // An empty word becomes "", which SplitCommandLine reads as one empty word.
        if (word.empty())
            line += '"';
    }
    return line;
}

bool ProgramInFolder(const std::string &folder, const std::string &program, std::string &resolved)
{
    resolved.clear();
    // The checks below use folder.back() and p[0], so both strings must be non-empty.
    if (folder.empty() || program.empty())
        return false;
    const std::string p = wupaths::Slashes(program);
    std::string full = p[0] == '/' ? p : folder + (folder.back() == '/' ? "" : "/") + p;
    std::string folded;
    // FoldPath fails when a ".." would climb above the start. IsInside then follows links, so a
    // name that folds inside the folder but links outside it is refused.
    if (!wupaths::FoldPath(full, folded) || !wupaths::IsInside(folder, folded))
        return false;
    struct stat st;
    // stat follows links, so a link whose resolved target IsInside accepted counts as long as that
    // target is a regular file that this process may execute.
    if (stat(folded.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || access(folded.c_str(), X_OK) != 0)
        return false;
    resolved = folded;
    return true;
}

pid_t Spawn(const std::string &path, const std::vector<std::string> &argv, const SpawnOptions &options)
{
    // The pointers borrow argv's strings, which outlive the posix_spawn call; the null at the end
    // is the terminator that posix_spawn needs.
    std::vector<char *> args;
    for (const std::string &a : argv)
        args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    // The caller's environment, less what extraEnv sets anew: a name given
    // twice would leave the child the first, old value.
    const auto named = [](const std::string &entry, const std::string &setting) {
        const size_t eq = setting.find('=');
        return eq != std::string::npos && entry.compare(0, eq + 1, setting, 0, eq + 1) == 0;
    };
    std::vector<std::string> envStore;
    for (char **e = environ; e && *e; ++e) {
        const std::string entry = *e;
        bool replaced = false;
        for (const std::string &setting : options.extraEnv)
            replaced = replaced || named(entry, setting);
        if (!replaced)
            envStore.push_back(entry);
    }
    for (const std::string &e : options.extraEnv)
        envStore.push_back(e);
    std::vector<char *> env;
    for (const std::string &e : envStore)
        env.push_back(const_cast<char *>(e.c_str()));
    env.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // cwdFd takes precedence over cwd; the change of folder happens in the child before the
    // program runs.
    if (options.cwdFd >= 0)
        posix_spawn_file_actions_addfchdir_np(&actions, options.cwdFd);
    else if (!options.cwd.empty())
        posix_spawn_file_actions_addchdir_np(&actions, options.cwd.c_str());
    // The duplicate made at descriptor 3 does not carry close-on-exec, so the program receives it.
    if (options.passFd >= 0)
        posix_spawn_file_actions_adddup2(&actions, options.passFd, 3);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // The child starts with default signal handling, in its own group.
    sigset_t all;
    sigfillset(&all);
    posix_spawnattr_setsigdefault(&attr, &all);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETPGROUP);
    // With POSIX_SPAWN_SETPGROUP, a group of 0 makes the child the leader of a new group whose id
    // is its own pid.
    posix_spawnattr_setpgroup(&attr, 0);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, path.c_str(), &actions, &attr, args.data(), env.data());
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawn returns its error number rather than setting errno, so it is copied into errno
    // for the caller.
    if (rc != 0) {
        errno = rc;
        return -1;
    }
    return pid;
}

pid_t SpawnInFolder(const std::string &folder, const std::string &commandLine, const SpawnOptions &options)
{
    return SpawnInFolder(folder, SplitCommandLine(commandLine), options);
}

pid_t SpawnInFolder(const std::string &folder, const std::vector<std::string> &argv, const SpawnOptions &options)
{
    std::string program;
    // An empty argv and a program outside the folder both fail with EACCES. argv[0] is passed on
    // unchanged; only the path to run is the resolved one.
    if (argv.empty() || !ProgramInFolder(folder, argv[0], program)) {
        errno = EACCES;
        return -1;
    }
    return Spawn(program, argv, options);
}

int WaitChild(pid_t pid)
{
    int status = 0;
    pid_t r;
    // waitpid is retried when a signal interrupts it.
    do
        r = waitpid(pid, &status, 0);
    while (r < 0 && errno == EINTR);
    // Exit codes run from 0 to 255, so -1 only ever means a failed wait or a child that did not
    // exit normally.
    if (r != pid || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

void ReapLater(pid_t pid)
{
    // A pid of 0 or less is ignored, since waitpid would read it as "any child of a group".
    if (pid > 0)
        std::thread([pid] { WaitChild(pid); }).detach();
}

} // namespace wuprocess
