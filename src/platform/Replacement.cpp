#include "platform/Replacement.h"

#include "platform/Fd.h"
#include "platform/FileProblems.h"
#include "platform/LinkWalk.h"
#include "platform/MountOptions.h"
#include "platform/SystemText.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <linux/capability.h>
#include <mutex>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <utility>

namespace fileio {

mode_t CurrentUmask()
{
    FILE *f = std::fopen("/proc/self/status", "re");
    mode_t mask = 022;
    if (f) {
        char line[256];
        while (std::fgets(line, sizeof line, f))
            if (std::strncmp(line, "Umask:", 6) == 0) {
                mask = mode_t(std::strtoul(line + 6, nullptr, 8)) & 0777;
                break;
            }
        std::fclose(f);
    }
    return mask;
}

bool SharedStickyFolder(const struct stat &folder)
{
    return (folder.st_mode & S_ISVTX) && (folder.st_mode & (S_IWOTH | S_IWGRP));
}

bool StickyKeepsFromUser(const struct stat &folder, const struct stat &file)
{
    if (!(folder.st_mode & S_ISVTX) || file.st_uid == geteuid() || folder.st_uid == geteuid())
        return false;
    // Acting for every owner (root, or CAP_FOWNER) the rule does not bind.
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
    if (syscall(SYS_capget, &header, data) != 0)
        return geteuid() != 0;
    return (data[CAP_FOWNER / 32].effective & (1u << (CAP_FOWNER % 32))) == 0;
}

bool OthersFileInSharedFolder(const struct stat &folder, const struct stat &file)
{
    return SharedStickyFolder(folder) && file.st_uid != geteuid() && file.st_uid != folder.st_uid;
}

bool OthersLinkInSharedFolder(const struct stat &folder, uid_t owner)
{
    return (folder.st_mode & (S_ISVTX | S_IWOTH)) == (S_ISVTX | S_IWOTH) && owner != geteuid() &&
           owner != folder.st_uid;
}

TakenMode ModeTaken(const struct stat *old, bool program, bool ownOrders)
{
    TakenMode taken;
    if (old && old->st_uid == geteuid()) {
        taken.Mode = old->st_mode & 07777 & ~mode_t(S_ISUID | S_ISGID);
        taken.Kept = true;
        taken.Group = old->st_gid;
    } else {
        taken.Mode = (program ? 0777 : 0666) & ~CurrentUmask();
    }
    if (ownOrders)
        taken.Mode &= ~mode_t(S_IWGRP | S_IWOTH);
    return taken;
}

namespace {

std::mutex noticeMutex;
std::vector<std::string> notices;
std::atomic<bool> noticesWaiting{false};

void notice(std::string text)
{
    std::lock_guard<std::mutex> lock(noticeMutex);
    notices.push_back(std::move(text));
    noticesWaiting = true;
}

// Whether a refused change of mode says that the file system has no modes
// of its own for the file open at fd: it cannot do it at all (ENOSYS,
// EOPNOTSUPP), or it says "not permitted" of a file the process made itself
// where modes come from the mount (FAT, exFAT, NTFS, FUSE file systems).
bool withoutModes(int fd, int err)
{
    if (err == ENOSYS || err == EOPNOTSUPP)
        return true;
    if (err != EPERM)
        return false;
    struct statfs fs;
    return fstatfs(fd, &fs) == 0 && mountoptions::ModesOf(fs) != mountoptions::ModesFrom::Files;
}

} // namespace

bool GiveMode(int fd, const TakenMode &mode, const std::string &path)
{
    struct stat now;
    if (fstat(fd, &now) != 0)
        return false;
    // The group first: a change of owner or group clears the set-id bits.
    // Best effort: a group the user is not in cannot be kept.
    if (mode.Kept && now.st_gid != mode.Group)
        (void)!fchown(fd, uid_t(-1), mode.Group);
    if (fchmod(fd, mode.Mode) == 0)
        return true;
    const int err = errno;
    if (!withoutModes(fd, err)) {
        errno = err;
        return false;
    }
    // The file is written with the mode the file system gives it; a kept
    // mode it did not take is told.
    if (mode.Kept && fstat(fd, &now) == 0 && (now.st_mode & 07777) != mode.Mode)
        notice(ModeNotKeptNotice(path, mode.Mode, now.st_mode, err));
    return true;
}

std::vector<std::string> TakeNotices()
{
    std::lock_guard<std::mutex> lock(noticeMutex);
    noticesWaiting = false;
    return std::exchange(notices, {});
}

bool NoticesWaiting() { return noticesWaiting.load(std::memory_order_relaxed); }

bool ReadyToReplace(int fd, int dirFd, const std::string &name, const std::string &path, bool program,
                    std::string &why, bool *freeName)
{
    struct stat there, folder;
    const bool found = fstatat(dirFd, name.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0;
    if (freeName)
        *freeName = !found && errno == ENOENT;
    const bool file = found && S_ISREG(there.st_mode);
    if (file && fstat(dirFd, &folder) == 0 && OthersFileInSharedFolder(folder, there)) {
        why = ReadRefusal({Refusal::Kind::SharedFolderFile, path, there.st_uid});
        return false;
    }
    if (!GiveMode(fd, ModeTaken(file ? &there : nullptr, program), path)) {
        why = systemtext::Reason(errno);
        return false;
    }
    return true;
}

namespace {

// The type of the file system of the folder open at fd, as the mount table
// names it ("fuse.fusefat", "vfat"), else by its number.
std::string fileSystemOf(int fd)
{
    mountoptions::Entry entry;
    if (mountoptions::OfDescriptor(fd, entry) && !entry.type.empty())
        return entry.type;
    struct statfs fs;
    if (fstatfs(fd, &fs) != 0)
        return "unknown";
    char number[32];
    std::snprintf(number, sizeof number, "type 0x%lx", static_cast<unsigned long>(fs.f_type));
    return number;
}

// A look at a file that the file system answers itself: a network or FUSE
// file system is asked now, not answered from what the kernel keeps.
bool lookNow(int dirFd, const char *name, int flags, struct statx &sx)
{
    return statx(dirFd, name, flags | AT_STATX_FORCE_SYNC, STATX_TYPE | STATX_INO | STATX_SIZE | STATX_MTIME, &sx) ==
           0;
}

bool sameFile(const struct statx &a, dev_t dev, ino_t ino)
{
    return makedev(a.stx_dev_major, a.stx_dev_minor) == dev && a.stx_ino == ino;
}

// Whether a is the file that was looked at as old, not only one that got
// its number once it had gone: the same size and time of its last change
// of contents too.
bool sameOldFile(const struct statx &a, const struct stat &old)
{
    return sameFile(a, old.st_dev, old.st_ino) && a.stx_size == uint64_t(old.st_size) &&
           a.stx_mtime.tv_sec == old.st_mtim.tv_sec && a.stx_mtime.tv_nsec == uint32_t(old.st_mtim.tv_nsec);
}

std::mutex afterRenameMutex;
std::function<void()> afterRename;

} // namespace

void SetAfterRenameForTest(std::function<void()> hook)
{
    std::lock_guard<std::mutex> lock(afterRenameMutex);
    afterRename = std::move(hook);
}

bool PlacedAt(int fd, int dirFd, const std::string &name, const struct stat *old, NotPlaced &notPlaced)
{
    std::function<void()> hook;
    {
        std::lock_guard<std::mutex> lock(afterRenameMutex);
        hook = afterRename;
    }
    if (hook)
        hook();
    struct statx written{}, there{};
    const bool seenWritten = lookNow(fd, "", AT_EMPTY_PATH, written);
    const int writtenErr = errno;
    const bool seenThere = lookNow(dirFd, name.c_str(), AT_SYMLINK_NOFOLLOW, there);
    const int thereErr = errno;
    if (seenWritten && seenThere &&
        sameFile(there, makedev(written.stx_dev_major, written.stx_dev_minor), written.stx_ino))
        return true;
    notPlaced = NotPlaced{};
    notPlaced.fileSystem = fileSystemOf(dirFd);
    notPlaced.hadOld = old != nullptr;
    if (!seenThere) {
        notPlaced.there = thereErr == ENOENT ? NotPlaced::There::Nothing : NotPlaced::There::Unseen;
        notPlaced.err = thereErr;
    } else if (old && sameOldFile(there, *old)) {
        notPlaced.there = NotPlaced::There::Old;
    } else if (seenWritten) {
        notPlaced.there = NotPlaced::There::Other;
    } else {
        // The name holds a file, but the one written cannot be looked at.
        notPlaced.there = NotPlaced::There::Unseen;
        notPlaced.err = writtenErr;
    }
    return false;
}

std::optional<Refusal> NewcomerLinkRefusal(int dirFd, const struct stat &link, const std::string &path)
{
    struct stat folder;
    if (fstat(dirFd, &folder) != 0 || !OthersLinkInSharedFolder(folder, link.st_uid))
        return std::nullopt;
    return Refusal{Refusal::Kind::SharedFolderLink, path, link.st_uid};
}

bool ReplaceEntry(const std::string &from, const std::string &to, bool program, std::string &why)
{
    FolderRef source, target;
    if (!OpenFolderOf(from, false, source) || !OpenFolderOf(to, false, target)) {
        why = systemtext::Reason(errno);
        return false;
    }
    // The file that moves, looked at through its own descriptor (a link
    // moves as it is, never followed; a pipe never blocks the open).
    UniqueFd moving(openat(source.Fd(), source.Name().c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat st;
    if (moving.Get() < 0 && errno != ELOOP) {
        why = systemtext::Reason(errno);
        return false;
    }
    const bool regular = moving.Get() >= 0 && fstat(moving.Get(), &st) == 0 && S_ISREG(st.st_mode);
    bool freeName = target.Free();
    bool freeNow = false;
    if (regular && !ReadyToReplace(moving.Get(), target.Fd(), target.Name(), to, program, why, &freeNow))
        return false;
    if (!regular) {
        struct stat there;
        freeNow = fstatat(target.Fd(), target.Name().c_str(), &there, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT;
    }
    freeName = freeName || freeNow;
    // A file is renamed only when the name holds it afterwards.
    const auto placed = [&](const struct stat *old) {
        NotPlaced notPlaced;
        if (!regular || PlacedAt(moving.Get(), target.Fd(), target.Name(), old, notPlaced))
            return true;
        why = NotPlacedReason(notPlaced);
        return false;
    };
    // Where the name was free, it is taken only while it still is; an
    // entry that came meanwhile is judged as one that stood there, a few
    // times over where entries come and go.
    for (int round = 0; freeName && round < 10; ++round) {
        if (RenameNoReplace(source.Fd(), source.Name(), target.Fd(), target.Name()))
            return placed(nullptr);
        if (errno != EEXIST) {
            why = systemtext::Reason(errno);
            return false;
        }
        struct stat there;
        if (fstatat(target.Fd(), target.Name().c_str(), &there, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno == ENOENT)
                continue;
            why = systemtext::Reason(errno);
            return false;
        }
        if (!S_ISREG(there.st_mode)) {
            const std::optional<Refusal> refused =
                S_ISLNK(there.st_mode) ? NewcomerLinkRefusal(target.Fd(), there, to) : std::nullopt;
            why = refused ? ReadRefusal(*refused) : systemtext::Reason(EEXIST);
            return false;
        }
        if (regular && !ReadyToReplace(moving.Get(), target.Fd(), target.Name(), to, program, why))
            return false;
        freeName = false;
    }
    if (freeName) {
        why = systemtext::Reason(EEXIST);
        return false;
    }
    struct stat old;
    const bool hadOld = fstatat(target.Fd(), target.Name().c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0;
    if (renameat(source.Fd(), source.Name().c_str(), target.Fd(), target.Name().c_str()) != 0) {
        why = systemtext::Reason(errno);
        return false;
    }
    return placed(hadOld ? &old : nullptr);
}

} // namespace fileio
