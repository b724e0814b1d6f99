#include "platform/Replacement.h"

#include "platform/Fd.h"
#include "platform/FileProblems.h"
#include "platform/LinkWalk.h"
#include "platform/SystemText.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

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

TakenMode ModeTaken(const struct stat *old, bool program)
{
    TakenMode taken;
    if (old && old->st_uid == geteuid()) {
        taken.Mode = old->st_mode & 07777;
        taken.KeepGroup = old->st_gid != getegid();
        taken.Group = old->st_gid;
    } else {
        taken.Mode = (program ? 0777 : 0666) & ~CurrentUmask();
    }
    return taken;
}

bool GiveMode(int fd, const TakenMode &mode)
{
    // The group first: a change of owner or group clears the set-id bits,
    // which the mode then gives back.
    if (mode.KeepGroup)
        (void)!fchown(fd, uid_t(-1), mode.Group);   // best effort: a group the user is not in cannot be kept
    if (fchmod(fd, mode.Mode) == 0)
        return true;
    // A file system that keeps no modes of its own (fusefat: "Function not
    // implemented") is refused only where the file lacks the mode it should
    // have.
    const int refused = errno;
    struct stat st{};
    if (refused == ENOSYS && fstat(fd, &st) == 0 && (st.st_mode & 07777) == mode.Mode)
        return true;
    errno = refused;
    return false;
}

bool ReadyToReplace(int fd, int dirFd, const std::string &name, const std::string &path, bool program,
                    std::string &why)
{
    struct stat there, folder;
    const bool file = fstatat(dirFd, name.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(there.st_mode);
    if (file && fstat(dirFd, &folder) == 0 && OthersFileInSharedFolder(folder, there)) {
        why = ReadRefusal({Refusal::Kind::SharedFolderFile, path, there.st_uid});
        return false;
    }
    if (!GiveMode(fd, ModeTaken(file ? &there : nullptr, program))) {
        why = systemtext::Reason(errno);
        return false;
    }
    return true;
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
    if (moving.Get() >= 0 && fstat(moving.Get(), &st) == 0 && S_ISREG(st.st_mode) &&
        !ReadyToReplace(moving.Get(), target.Fd(), target.Name(), to, program, why))
        return false;
    if (renameat(source.Fd(), source.Name().c_str(), target.Fd(), target.Name().c_str()) != 0) {
        why = systemtext::Reason(errno);
        return false;
    }
    return true;
}

} // namespace fileio
