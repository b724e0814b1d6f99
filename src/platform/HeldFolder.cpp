#include "platform/HeldFolder.h"

#include "platform/FileProblems.h"
#include "platform/SysUtils.h"

#include <cerrno>
#include <fcntl.h>
#include <mutex>
#include <shared_mutex>
#include <utility>
#include <sys/stat.h>

namespace fileio {

namespace {

struct Held {
    std::mutex mutex;
    bool held = false;
    std::string path;
    dev_t device = 0;
    ino_t inode = 0;
    int fd = -1;   // the folder itself, opened when it was taken
};

Held &held()
{
    static Held h;
    return h;
}

// The further condition on writes into the held folder
// (SetHeldFolderCondition). It is asked with its lock held for sharing,
// and set or cleared with the lock held alone: once cleared it is never
// asked again, so whatever it reaches may go away right after (the claim
// it belongs to, at exit). A condition that asks itself again on the same
// thread (through a write of its own) asks under the lock it holds.
std::shared_mutex conditionMutex;
std::function<std::string()> heldCondition;
thread_local bool askingCondition = false;

// Its message for a write that must not happen ("" when it may), asked
// without any lock of the held folder held: the condition may lock and
// write files of its own.
std::string heldConditionProblem()
{
    if (askingCondition)
        return heldCondition ? heldCondition() : std::string();
    std::shared_lock<std::shared_mutex> lock(conditionMutex);
    if (!heldCondition)
        return std::string();
    askingCondition = true;
    struct Asked {
        ~Asked() { askingCondition = false; }
    } asked;
    return heldCondition();
}

// The message for a write at path into the held folder when the folder no
// longer stands at its path ("" while it does).
std::string lostFolderProblem(const std::string &path, const std::string &folder, dev_t device, ino_t inode)
{
    struct stat st;
    const bool there = stat(folder.empty() ? "/" : folder.c_str(), &st) == 0;
    const int e = errno;
    if (there && st.st_dev == device && st.st_ino == inode)
        return std::string();
    return LostFolderProblem(path, folder, there, e);
}

void holdWith(const std::string &folder, dev_t device, ino_t inode, int fd)
{
    Held &h = held();
    std::lock_guard<std::mutex> lock(h.mutex);
    CloseFd(h.fd);
    h.held = true;
    h.path = folder;
    h.device = device;
    h.inode = inode;
    h.fd = fd;
}

// The held folder's message for a write at path below its path ("" for
// any other path).
std::string heldPathProblem(const std::string &path, bool withCondition)
{
    Held &h = held();
    std::string folder;
    {
        std::lock_guard<std::mutex> lock(h.mutex);
        if (!h.held)
            return std::string();
        folder = h.path;
    }
    // The program's own paths are the folder's path, '/', and a name.
    if (path.size() <= folder.size() + 1 || path.compare(0, folder.size(), folder) != 0 || path[folder.size()] != '/')
        return std::string();
    return HeldFolderInsideProblem(path, withCondition);
}

} // namespace

void HoldFolder(const std::string &folder, dev_t device, ino_t inode)
{
    // The folder as it stands now; a folder of another identity is held by
    // its identity alone, so that every write is refused.
    int fd = openat(AT_FDCWD, folder.empty() ? "/" : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0 && errno == EACCES)
        fd = openat(AT_FDCWD, folder.empty() ? "/" : folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    struct stat st;
    if (fd >= 0 && (fstat(fd, &st) != 0 || st.st_dev != device || st.st_ino != inode))
        CloseFd(fd);
    holdWith(folder, device, inode, fd);
}

void HoldFolder(const std::string &folder, int fd)
{
    struct stat st{};
    int copy = fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (copy >= 0 && fstat(copy, &st) != 0)
        CloseFd(copy);
    holdWith(folder, st.st_dev, st.st_ino, copy);
}

void ReleaseHeldFolder()
{
    Held &h = held();
    std::lock_guard<std::mutex> lock(h.mutex);
    h.held = false;
    h.path.clear();
    CloseFd(h.fd);
}

std::string HeldFolderProblem(const std::string &path) { return heldPathProblem(path, true); }

std::string HeldFolderLostProblem(const std::string &path) { return heldPathProblem(path, false); }

void SetHeldFolderCondition(std::function<std::string()> condition)
{
    // The old condition goes once no thread asks it any more, outside the
    // lock (it may own what its destruction takes locks of).
    std::function<std::string()> old;
    {
        std::unique_lock<std::shared_mutex> lock(conditionMutex);
        old = std::exchange(heldCondition, std::move(condition));
    }
}

void CheckHeldFolder(const std::string &path)
{
    const std::string problem = HeldFolderProblem(path);
    if (!problem.empty())
        throw EProgramFolderLost(problem);
}

HeldFolderNow HeldFolderState(bool withFd)
{
    Held &h = held();
    HeldFolderNow now;
    std::lock_guard<std::mutex> lock(h.mutex);
    now.held = h.held;
    if (!h.held)
        return now;
    now.path = h.path;
    now.device = h.device;
    now.inode = h.inode;
    if (withFd && h.fd >= 0)
        now.fd.Reset(fcntl(h.fd, F_DUPFD_CLOEXEC, 0));
    return now;
}

bool IsHeldFolder(dev_t device, ino_t inode)
{
    Held &h = held();
    std::lock_guard<std::mutex> lock(h.mutex);
    return h.held && h.device == device && h.inode == inode;
}

std::string HeldFolderInsideProblem(const std::string &shown, bool withCondition)
{
    const HeldFolderNow h = HeldFolderState(false);
    if (!h.held)
        return std::string();
    const std::string problem = lostFolderProblem(shown, h.path, h.device, h.inode);
    return problem.empty() && withCondition ? heldConditionProblem() : problem;
}

} // namespace fileio
