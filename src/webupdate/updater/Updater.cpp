// The updater the application carries: waits for the application to end,
// puts the new components in place and starts the application again.
//
//   upd.exe <pid> <program> <n> <parameter 1> ... <parameter n> <component> ...
//
// Every part is one argument as it stands: nothing is split again, so a
// blank in a folder or file name stays where it is. <program> is the
// application's program ("null" or empty: none is started again), the n
// parameters are what it is started with. It works in its current folder
// (the application's folder); every
// component must lie inside it, named relative to it or by an absolute path
// into it ('\\' read as '/'). With WUPDATE_PIDFD set, the descriptor it names
// is the application process itself, which is waited on instead of the
// number. With WUPDATE_PROGRAM set, that program (the one that ran, by its
// absolute path) is what starts again, with the parameters; without it
// <program> from the folder. With WUPDATE_RESULT set, every component it could not put in place
// is described there, one line each, and so is a program it could not start
// again, for the application to show when it starts next. With
// WUPDATE_FOLDER set, that path must still name the folder it works in when
// the application has ended: when another folder stands there, nothing is
// put in place and nothing started again, and the result (when it lies in
// that folder) goes into the folder worked in, which the application held.
// A component put in place keeps the permissions and group of the file it
// replaces, by the writer's rule; a new file at the name of the program it
// starts again (or of the patch tool) is executable.
// A cabinet's install is noted in the folder's record of unfinished installs
// (WebUpdate.unfinished) until every member is in place, so that the
// application's next start finishes what a kill or a failure left. When it
// ran from one of the web update's temporary folders it removes that folder
// at its end.
#include "platform/FileIO.h"
#include "platform/Replacement.h"
#include "platform/SystemText.h"
#include "webupdate/Cabfdi.h"
#include "webupdate/WuInstall.h"
#include "webupdate/LzExpand.h"
#include "webupdate/WuPaths.h"
#include "webupdate/WuProcess.h"
#include "webupdate/WuResult.h"
#include "webupdate/WuTemp.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <set>
#include <string>
#include <strings.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr int64_t Budget = wuinstall::Budget;

std::string Upper(std::string s)
{
    for (char &c : s)
        if (c >= 'a' && c <= 'z')
            c = char(c - 'a' + 'A');
    return s;
}

// The process of the descriptor: its "Pid:" line in /proc; -1 when none.
long FdPid(int fd)
{
    std::ifstream in("/proc/self/fdinfo/" + std::to_string(fd));
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("Pid:", 0) == 0)
            return std::strtol(line.c_str() + 4, nullptr, 10);
    return -1;
}

void WaitFor(long pid)
{
    int fd = -1;
    if (const char *v = getenv(wuprocess::PidFdVariable)) {
        const int given = std::atoi(v);
        if (given > 2 && FdPid(given) == pid)
            fd = given;
    }
    // The program started again must not inherit the hand-over.
    unsetenv(wuprocess::PidFdVariable);
    if (fd < 0)
        fd = int(syscall(SYS_pidfd_open, pid_t(pid), 0));
    if (fd < 0)
        return;   // the process has ended already
    pollfd p{fd, POLLIN, 0};
    while (poll(&p, 1, -1) < 0 && errno == EINTR) {
    }
    close(fd);
}

// A component name as a path inside folder; false when it is not one. An
// absolute name counts when it lies in the folder; either way no part may
// climb with "..".
bool Inside(const std::string &folder, const std::string &name, std::string &path)
{
    const std::string slashes = wupaths::Slashes(name);
    if (!slashes.empty() && slashes[0] == '/') {
        if (("/" + slashes + "/").find("/../") != std::string::npos || !wupaths::FoldPath(slashes, path))
            return false;
        return path != folder && wupaths::IsInside(folder, path);
    }
    std::string clean;
    if (!wupaths::CleanRelativeName(name, clean))
        return false;
    path = folder + "/" + clean;
    return wupaths::IsInside(folder, path);
}

// What the application is told at its next start.
std::vector<std::string> Failures;

void Fail(const std::string &text)
{
    Failures.push_back(text);
    std::fprintf(stderr, "upd: %s\n", systemtext::Unmarked(text).c_str());
}

// The files the updater starts, by their paths in the folder: the program
// it starts again and the patch tool. A new file at one of them must start.
std::set<std::string> Started;

// A file removed through the descriptor of its folder (the held one's own
// below the program folder).
bool RemoveFile(const std::string &path) { return fileio::RemoveEntry(path); }

// The file installed + "_new" in any letter case of the suffix.
bool FindNew(const std::string &installed, std::string &found)
{
    const size_t slash = installed.rfind('/');
    const std::string dir = installed.substr(0, slash);
    const std::string base = installed.substr(slash + 1);
    DIR *d = opendir(dir.c_str());
    if (!d)
        return false;
    bool ok = false;
    while (dirent *e = readdir(d)) {
        const std::string n = e->d_name;
        if (n.size() == base.size() + 4 && n.compare(0, base.size(), base) == 0 &&
            strcasecmp(n.c_str() + base.size(), "_new") == 0) {
            found = dir + "/" + n;
            ok = true;
            if (n.compare(base.size(), 4, "_new") == 0)
                break;   // the exact spelling wins
        }
    }
    closedir(d);
    return ok;
}

bool Component(const std::string &folder, const std::string &name)
{
    std::string path;
    if (!Inside(folder, name, path)) {
        Fail(wuresult::Refused(name));
        return false;
    }
    const std::string upper = Upper(path);
    const size_t newAt = upper.find("_NEW");
    if (newAt != std::string::npos && newAt + 4 == upper.size()) {
        const std::string installed = path.substr(0, path.size() - 4);
        std::string source;
        if (!FindNew(installed, source)) {
            Fail(wuresult::Missing(path));
            return false;
        }
        // Replacing is one step: the installed file is never missing. The
        // new file keeps the installed one's permissions: a program stays
        // one.
        std::string why;
        if (!fileio::ReplaceEntry(source, installed, Started.count(installed) != 0, why)) {
            struct stat st {};
            Fail(wuresult::NotReplaced(installed, source, why, lstat(source.c_str(), &st) == 0));
            return false;
        }
        return true;
    }
    const size_t dot = path.rfind('.');
    const std::string ext = dot == std::string::npos || path.find('/', dot) != std::string::npos ? "" : Upper(path.substr(dot));
    if (ext == ".PAT") {
        std::string patcher;
        if (!wuprocess::ProgramInFolder(folder, "patcher.exe", patcher)) {
            Fail(wuresult::NotApplied(path, "patcher.exe is missing"));
            return false;
        }
        const pid_t pid = wuprocess::Spawn(patcher, {"patcher.exe", path, path.substr(0, path.size() - ext.size()) + ".EXE"});
        if (pid > 0)
            wuprocess::WaitChild(pid);
        else
            Fail(wuresult::NotApplied(path, systemtext::Reason(errno)));
        RemoveFile(path);
        return pid > 0;
    }
    if (ext == ".CAB") {
        // Noted as unfinished until every member is in place: the
        // program's next start finishes what a kill or a failure left.
        std::string why;
        if (wuinstall::Install(folder, path, folder, Budget, why) != 0) {
            Fail(wuresult::NotApplied(path, why));
            return false;
        }
        return true;
    }
    TLzInfo info;
    if (!LzInspect(path, info))
        return true;   // not packed: it stays as it is
    const std::string expanded = LzExpandedName(path, info.MissingChar);
    if (expanded == path)
        return true;
    std::string why = "its expanded name lies outside the program folder: " + systemtext::Name(expanded);
    if (!wupaths::IsInside(folder, expanded) || !LzExpand(path, expanded, Budget, &why, Started.count(expanded) != 0)) {
        Fail(wuresult::NotApplied(path, why));
        return false;
    }
    return true;
}

// One component; a write refused because the program folder was moved or
// replaced meanwhile is told as its failure.
void Work(const std::string &folder, const std::string &name)
{
    try {
        Component(folder, name);
    } catch (const std::exception &e) {
        Fail(wuresult::NotApplied(wupaths::InFolder(folder, name), e.what()));
    }
}

// The program folder as the application named it (WUPDATE_FOLDER), held
// as the folder the updater works in: from here every write below that path
// goes into this folder or nowhere. Why it is not the folder at that path
// any longer ("" while it is).
std::string HoldFolder(const std::string &home)
{
    if (home.empty() || home[0] != '/')
        return std::string();
    int here = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (here < 0)
        here = open(".", O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (here < 0)
        return std::string();
    fileio::HoldFolder(home, here);
    close(here);
    const std::string probe = (home == "/" ? "" : home) + "/" + wuresult::FileName;
    const std::string problem = fileio::HeldFolderProblem(probe);
    return problem.empty() ? problem : wuresult::FolderLostReason(problem, probe);
}

// The program folder locked as a running copy of the program locks it, so
// that a start meanwhile waits and nothing else changes the record of
// unfinished installs while the updater works on it. The lock goes with
// the descriptor (closed on exec: the program started again never holds
// it). -1 when the folder's file system refuses the lock (the updater goes
// on as before); -2 when another copy holds the folder: nothing is
// installed then.
int LockFolder()
{
    const int fd = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    // The application that held it has ended; a start by hand may hold it
    // for the moment it takes to look (it ends or waits when it sees the
    // updater's lock): asked again for a while.
    for (int tries = 0; tries < 100; ++tries) {
        if (flock(fd, LOCK_EX | LOCK_NB) == 0)
            return fd;
        if (errno != EWOULDBLOCK && errno != EINTR) {
            close(fd);
            return -1;
        }
        pollfd none{-1, 0, 0};
        poll(&none, 1, 100);
    }
    close(fd);
    return -2;
}

// The test knob: held until the pipe's writer closes it.
void HoldForTest()
{
    const char *pipe = getenv(wuprocess::UpdaterHoldVariable);
    const std::string path = pipe ? pipe : "";
    unsetenv(wuprocess::UpdaterHoldVariable);
    if (path.empty())
        return;
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return;
    char block[64];
    while (read(fd, block, sizeof block) > 0 || errno == EINTR) {
    }
    close(fd);
}

// The result for the application: into the held folder itself when it lies
// there, so a folder now at its path never gets it.
void WriteResult(const std::string &file)
{
    if (file.empty())
        return;
    const size_t slash = file.rfind('/');
    fileio::FolderRef held =
        slash == std::string::npos ? fileio::FolderRef()
                                   : fileio::HeldFolderEntry(slash == 0 ? "/" : file.substr(0, slash), file.substr(slash + 1));
    try {
        if (held.Fd() >= 0)
            wuresult::Write(std::move(held), Failures);
        else
            wuresult::Write(file, Failures);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "upd: %s\n", systemtext::Unmarked(e.what()).c_str());
    }
}

// The files named with "_NEW" that are still waiting in the folders of the
// components: each is told about, none is left in silence.
void ReportLeftNew(const std::string &folder, const std::vector<std::string> &components)
{
    std::set<std::string> dirs{folder};
    for (const std::string &c : components) {
        std::string path;
        if (Inside(folder, c, path))
            dirs.insert(path.substr(0, path.rfind('/')));
    }
    for (const std::string &dir : dirs) {
        DIR *d = opendir(dir.c_str());
        if (!d)
            continue;
        std::vector<std::string> left;
        while (dirent *e = readdir(d)) {
            const std::string n = e->d_name;
            if (n.size() > 4 && strcasecmp(n.c_str() + n.size() - 4, "_new") == 0)
                left.push_back(dir + "/" + n);
        }
        closedir(d);
        std::sort(left.begin(), left.end());
        for (const std::string &f : left)
            Fail(wuresult::Kept(f));
    }
}

// The folder the updater runs from, when it is one of the web update's
// temporary folders: removed with everything in it.
void RemoveOwnFolder()
{
    char exe[4096];
    const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n <= 0)
        return;
    exe[n] = '\0';
    std::string dir(exe);
    dir = dir.substr(0, dir.rfind('/'));
    wutemp::RemoveIfOwnedBy(dir, getpid());
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 4)
        return 2;
    char *end = nullptr;
    errno = 0;
    const long pid = std::strtol(argv[1], &end, 10);
    if (errno != 0 || end == argv[1] || *end != '\0' || pid <= 0)
        return 2;
    errno = 0;
    const long count = std::strtol(argv[3], &end, 10);
    if (errno != 0 || end == argv[3] || *end != '\0' || count < 0 || count > argc - 4)
        return 2;
    const std::string command = argv[2];
    std::vector<std::string> params;
    for (int i = 4; i < 4 + count; ++i)
        params.push_back(argv[i]);
    std::vector<std::string> components;
    for (int i = 4 + int(count); i < argc; ++i)
        components.push_back(argv[i]);
    WaitFor(pid);

    char cwd[4096];
    if (!getcwd(cwd, sizeof cwd))
        return 3;
    const std::string folder = cwd;
    const char *resultVar = getenv(wuresult::ResultVariable);
    const std::string resultFile = resultVar ? resultVar : "";
    const char *programVar = getenv(wuprocess::ProgramVariable);
    const std::string program = programVar ? programVar : "";
    const char *homeVar = getenv(wuprocess::FolderVariable);
    const std::string home = homeVar ? homeVar : "";
    // The program started again must not inherit them either.
    unsetenv(wuresult::ResultVariable);
    unsetenv(wuprocess::ProgramVariable);
    unsetenv(wuprocess::FolderVariable);
    const std::string lost = HoldFolder(home);
    if (!lost.empty()) {
        // Another folder at the program folder's path: none of the
        // components goes there, and the program is not started on it.
        Fail(wuresult::FolderLost(lost));
        for (const std::string &c : components)
            Fail(wuresult::NotApplied(wupaths::InFolder(home, c), lost));
        WriteResult(resultFile);
        RemoveOwnFolder();
        return 1;
    }
    std::string started;
    if (!program.empty())
        Started.insert(program);
    if (!command.empty() && command != "null" && Inside(folder, command, started))
        Started.insert(started);
    Started.insert(folder + "/patcher.exe");
    const int lock = LockFolder();
    if (lock == -2) {
        // Another copy runs on the folder: it finishes the noted installs
        // itself at its next start or check.
        Fail(wuresult::FolderTaken(folder));
        WriteResult(resultFile);
        RemoveOwnFolder();
        return 1;
    }
    HoldForTest();
    for (const std::string &c : components)
        Work(folder, c);
    ReportLeftNew(folder, components);
    if (!Failures.empty())
        WriteResult(resultFile);
    // The folder is free again before the program starts on it.
    if (lock >= 0)
        close(lock);

    int code = Failures.empty() ? 0 : 1;
    if (!command.empty() && command != "null") {
        // Never through a shell: the program that ran, or a program of the
        // folder, with the parameters as they were handed over.
        std::vector<std::string> args{program.empty() ? command : program};
        args.insert(args.end(), params.begin(), params.end());
        const pid_t child = program.empty() ? wuprocess::SpawnInFolder(folder, args) : wuprocess::Spawn(program, args);
        if (child < 0) {
            // Told at the next start, which the user now makes by hand.
            Fail(wuresult::NotStarted(program.empty() ? command : program, systemtext::Reason(errno)));
            WriteResult(resultFile);
            code = 4;
        }
    }
    RemoveOwnFolder();
    return code;
}
