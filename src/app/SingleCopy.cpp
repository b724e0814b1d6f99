#include "app/SingleCopy.h"

#include "platform/AtomicWriter.h"
#include "platform/Dialogs.h"
#include "platform/FileIO.h"
#include "platform/MountOptions.h"
#include "platform/SysUtils.h"
#include "platform/SystemText.h"
#include "platform/WriteAccess.h"
#include "support/VCLUtils.h"

#include <QApplication>
#include <QCoreApplication>
#include <QWidget>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <grp.h>
#include <pwd.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/statfs.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace SingleCopy {

namespace {

// The class part of the name the running copy listens under; the title
// part is the folder's identity.
const char *const kListenClass = "TMainForm";

// The prefix of the sockets earlier versions left in the temporary folder.
const char *const kOldSocketPrefix = "mixdeck-instance-";

// How long a start waits between two tries on a taken folder.
constexpr std::chrono::milliseconds kRetryPause{100};
// How long a start waits for the running copy's answer to one request.
constexpr std::chrono::milliseconds kAnswerWait{1000};

std::string IdentityOf(const struct stat &st)
{
    return std::to_string(static_cast<unsigned long long>(st.st_dev)) + ":" +
           std::to_string(static_cast<unsigned long long>(st.st_ino));
}

bool SameFile(const struct stat &a, const struct stat &b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// One try for the exclusive lock: 0, or the errno of the refusal.
int TryLock(int fd)
{
    int rc;
    do
        rc = flock(fd, LOCK_EX | LOCK_NB);
    while (rc != 0 && errno == EINTR);
    return rc == 0 ? 0 : errno;
}

// The folder above the path's last name, as text; "" when the path names
// none.
std::string FolderAbove(std::string path)
{
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return std::string();
    path.erase(slash);
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path.empty() ? std::string("/") : path;
}

// A folder opened at `name` in the folder open at `at`, not through a
// link: for reading where the user may read it, else for lookups only.
int OpenFolderIn(int at, const char *name)
{
    const int fd = openat(at, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0 || errno != EACCES)
        return fd;
    return openat(at, name, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// How often the lock file is opened or looked at again when it changes
// or fails for a moment between two steps.
constexpr int kLockFileTries = 10;

// fstat of the file open at fd, tried again while it fails for a moment (a
// passing I/O error of a network file system): 0, or the errno of the last
// try. "Stale file handle" says the file is gone and is not tried again.
int LookAt(int fd, struct stat &st)
{
    int error = 0;
    for (int tries = 0; tries < kLockFileTries; ++tries) {
        if (fstat(fd, &st) == 0)
            return 0;
        error = errno;
        if (error == ESTALE || error == EBADF)
            break;
    }
    return error;
}

// How often a folder is looked for again when what stands at its name
// changes between the look and the step.
constexpr int kFolderTries = 10;

// True when the socket at `path` is one no process listens on any more.
bool DeadSocket(const std::string &path)
{
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (path.size() >= sizeof addr.sun_path)
        return false;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return false;
    int rc;
    do
        rc = connect(fd, reinterpret_cast<const sockaddr *>(&addr), sizeof addr);
    while (rc != 0 && errno == EINTR);
    const bool dead = rc != 0 && errno == ECONNREFUSED;
    close(fd);
    return dead;
}

// The user whose process holds a whole-file lock on the file or folder of
// this identity, as the kernel's list of locks shows it; -1 when it shows
// none.
long long LockHolderOf(dev_t device, ino_t inode)
{
    FILE *f = std::fopen("/proc/locks", "re");
    if (!f)
        return -1;
    const long long uid = LockHolderUid(f, device, inode, [](long long pid) -> long long {
        struct stat proc{};
        if (stat(("/proc/" + std::to_string(pid)).c_str(), &proc) != 0)
            return -1;
        return proc.st_uid;
    });
    std::fclose(f);
    return uid;
}

std::string HeldByText(long long uid)
{
    return "held by a process of user " + systemtext::Embed(fileio::UserName(uid_t(uid)));
}

// What stands under the lock file's name when it cannot carry the lock.
std::string NotRegularText(mode_t type)
{
    const char *kind = fileio::KindName(type);
    return std::string(kind ? kind : "something else") + ", not a regular file";
}

// Why the lock file, another user's in a shared sticky folder, is not used.
std::string ForeignLockFileText(long long uid)
{
    return "a file of user " + systemtext::Embed(fileio::UserName(uid_t(uid))) +
           " in a shared folder that other users may write to, and MIXDECK writes such a file only when it is your "
           "own or the folder owner's";
}

using writeaccess::ModeText;

// Whether a user other than the running one or root owns it.
bool OthersOwn(uid_t owner) { return owner != geteuid() && owner != 0; }

// Who besides the running user may write into the folder open at fd
// while it is not sticky (where it is, none of them can replace a file of
// the user's): by its mode, an entry of its access list, or its mount. A
// mount that leaves every check to its driver keeps no sticky rule either.
writeaccess::Writers OthersMayWrite(int fd, const struct stat &folder)
{
    const writeaccess::Writers others = writeaccess::OtherWriters(fd, folder);
    if ((folder.st_mode & S_ISVTX) && others.kind != writeaccess::Writers::Mount)
        return writeaccess::Writers();
    return others;
}

// Why a program folder that others may write to, on a file system whose
// modes a mount's options may set, must not be used: the problem naming
// the mount, the options it has and those that make it the user's own,
// never a chmod that such a mount ignores. "" where the folder's modes are
// its own (the usual judgement holds). `rule` is the sentence's part that
// says what folder the program keeps its settings in.
std::string MountModesProblem(int fd, const struct stat &folder, const writeaccess::Writers &others,
                              const std::string &rule)
{
    struct statfs fs{};
    mountoptions::Entry mount;
    if (fstatfs(fd, &fs) != 0 || mountoptions::ModesOf(fs) == mountoptions::ModesFrom::Files ||
        !mountoptions::OfDescriptor(fd, mount))
        return std::string();
    const std::string named = "its mount \"" + systemtext::Name(mount.point) + "\" (" +
                              systemtext::Embed(mount.type) + " from \"" + systemtext::Name(mount.source) +
                              "\", options \"" + systemtext::Embed(mount.options) + "\")";
    const std::string shown = "owner " + systemtext::Embed(fileio::UserName(folder.st_uid)) + ", mode " +
                              ModeText(folder.st_mode);
    // Without default_permissions the kernel leaves every check to the
    // driver: whoever gets in may write, whatever the mode shows.
    const bool unchecked =
        mountoptions::ReachOf(fs, mount.options, geteuid()) == mountoptions::Reach::Unchecked;
    if (others.kind == writeaccess::Writers::Mount && !writeaccess::OtherWritersBy(folder, nullptr))
        return "other users may write to it whatever its mode shows (" + shown + "): " + named +
               " lets them in and leaves every check to its driver, which may make none, as it lacks the option "
               "default_permissions" +
               rule + ". Mount it with the option default_permissions or use another folder.";
    std::string wanted = "uid=" + std::to_string(geteuid()) + ",umask=022";
    if (unchecked)
        wanted += ",default_permissions";
    return (mountoptions::ModesOf(fs) == mountoptions::ModesFrom::Mount
                ? named + " gives every folder there the " + shown +
                      ", which lets other users write to it, and a chmod does not change what the mount gives"
                : "other users may write to it (" + shown + ") as " + named +
                      " shows it; where the mount's options set owners and modes (ntfs-3g without \"permissions\", "
                      "fusefat), a chmod does not change them") +
           rule + ". Mount it with the options " + wanted + " or use another folder.";
}

void RemoveDeadSocketsIn(const std::string &folder)
{
    DIR *dir = opendir(folder.c_str());
    if (!dir)
        return;
    const std::string mine = std::string(kOldSocketPrefix) + std::to_string(getuid()) + "-";
    while (const dirent *e = readdir(dir)) {
        if (std::strncmp(e->d_name, mine.c_str(), mine.size()) != 0)
            continue;
        const std::string path = folder + "/" + e->d_name;
        struct stat st{};
        // Only this user's sockets; in a shared temporary folder nobody
        // else can put another file under the name meanwhile.
        if (lstat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode) && st.st_uid == getuid() && DeadSocket(path))
            unlink(path.c_str());
    }
    closedir(dir);
}

} // namespace

std::string FolderName(const std::string &folder) { return folder.empty() ? std::string("/") : folder; }

// The folder as a message names it.
std::string ShownFolder(const std::string &folder) { return systemtext::Name(FolderName(folder)); }

long long LockHolderUid(std::FILE *locks, dev_t device, ino_t inode, const std::function<long long(long long)> &userOf)
{
    // Each line: "<n>: [-> ]<kind> <ADVISORY|MANDATORY> <READ|WRITE> <pid>
    // <major>:<minor>:<inode> <start> <end>"; "->" marks a process that
    // waits for the lock of the line above it.
    long long exact = -1, byInode = -1;
    char line[512];
    while (std::fgets(line, sizeof line, locks)) {
        const char *at = std::strchr(line, ':');
        if (!at)
            continue;
        at += std::strspn(at + 1, " ") + 1;
        const bool waiter = std::strncmp(at, "->", 2) == 0;
        if (waiter)
            at += 2;
        char kind[16] = "";
        int pid = 0;
        unsigned maj = 0, min = 0;
        unsigned long long ino = 0;
        // Only a holder counts, and only of a whole-file lock (flock): a
        // lock on bytes (POSIX, OFDLCK) or a lease never stops this one.
        if (waiter || std::sscanf(at, "%15s %*s %*s %d %x:%x:%llu", kind, &pid, &maj, &min, &ino) != 5 ||
            std::strcmp(kind, "FLOCK") != 0 || ino != static_cast<unsigned long long>(inode) || pid <= 0)
            continue;
        const long long uid = userOf(pid);
        if (uid < 0)
            continue;
        if (maj == major(device) && min == minor(device))
            exact = uid;
        else
            byInode = uid;
    }
    return exact >= 0 ? exact : byInode;
}

std::string NotOwnFolderProblem(int fd, const std::string &folder)
{
    const std::string head = "Cannot use the program folder \"" + ShownFolder(folder) + "\": ";
    struct stat st{};
    if (fstat(fd, &st) != 0)
        return head + systemtext::Reason(errno);
    const std::string rule = ", and MIXDECK keeps its settings only in a folder of your own or of root that no other "
                             "user may change";
    if (OthersOwn(st.st_uid))
        return head + "it belongs to user " + systemtext::Embed(fileio::UserName(st.st_uid)) + " (mode " +
               ModeText(st.st_mode) + ")" + rule + ".";
    if (const writeaccess::Writers others = OthersMayWrite(fd, st)) {
        // Where the mount sets the mode, what the mount gives is judged.
        if (const std::string mount = MountModesProblem(fd, st, others, rule); !mount.empty())
            return head + mount;
        return head + writeaccess::WhoText(others) + " may write to it (owner " +
               systemtext::Embed(fileio::UserName(st.st_uid)) + ", mode " + ModeText(st.st_mode) +
               ") and it is not sticky" + rule + ". " + writeaccess::RemedyText(others, "") + " or use another folder.";
    }
    // The files in it: what another user put there is not taken for the
    // user's settings. (A folder that cannot be read is not locked either:
    // the lock says so. The lock file, where one is used, is judged when it
    // is opened.)
    const int readable = openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR *dir = readable >= 0 ? fdopendir(readable) : nullptr;
    if (!dir) {
        if (readable >= 0)
            close(readable);
        return std::string();
    }
    // The first such file by name is named, whatever order the folder lists.
    std::string first;
    struct stat firstSt{};
    while (const dirent *e = readdir(dir)) {
        struct stat file{};
        if (std::strcmp(e->d_name, kLockFileName) == 0 || (!first.empty() && first < e->d_name) ||
            fstatat(dirfd(dir), e->d_name, &file, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(file.st_mode) ||
            !OthersOwn(file.st_uid))
            continue;
        first = e->d_name;
        firstSt = file;
    }
    closedir(dir);
    if (first.empty())
        return std::string();
    return head + "its file \"" + systemtext::Name(folder + "/" + first) + "\" belongs to user " +
           systemtext::Embed(fileio::UserName(firstSt.st_uid)) + " (mode " + ModeText(firstSt.st_mode) + ")" + rule +
           ".";
}

int OpenFolder(const std::string &folder, bool make, int &fd)
{
    fd = -1;
    const std::string dir = FolderName(folder);
    int error = EAGAIN;
    bool metLink = false;
    for (int attempt = 0; attempt < kFolderTries; ++attempt) {
        fileio::FolderRef found;
        if (fileio::OpenFolder(dir, found)) {
            fd = fcntl(found.Fd(), F_DUPFD_CLOEXEC, 0);
            return fd >= 0 ? 0 : errno;
        }
        error = errno;
        if (error != ENOENT || !make)
            return error;
        // The folder that holds it, made first when it is missing too.
        fileio::FolderRef above;
        if (!fileio::OpenFolderOf(dir, false, above)) {
            error = errno;
            const std::string parent = FolderAbove(dir);
            if (error != ENOENT || parent.empty() || parent.size() >= dir.size())
                return error;
            if ((error = MakeFolder(parent)) != 0)
                return error;
            continue;
        }
        const char *name = above.Name().c_str();
        if (mkdirat(above.Fd(), name, 0700) != 0 && errno != EEXIST)
            return errno;
        // Made, or made by someone else meanwhile: opened where it stands,
        // from the folder it was made in.
        fd = OpenFolderIn(above.Fd(), name);
        if (fd >= 0)
            return 0;
        error = errno;
        struct stat there{};
        if (error == ENOENT || fstatat(above.Fd(), name, &there, AT_SYMLINK_NOFOLLOW) != 0)
            continue;   // gone again meanwhile
        if (error != ELOOP && error != ENOTDIR)
            return error;
        if (!S_ISLNK(there.st_mode))
            return ENOTDIR;
        // A link that the walk found leading nowhere: it is not followed
        // into being. (One made just now is walked once more.)
        if (metLink)
            return ENOENT;
        metLink = true;
    }
    return error;
}

int MakeFolder(const std::string &folder)
{
    int fd = -1;
    const int error = OpenFolder(folder, true, fd);
    if (fd >= 0)
        close(fd);
    return error;
}

FolderLock::Result FolderLock::TryTake(const std::string &folder)
{
    if (held_ || fd_ >= 0)
        return TryTakeAt(-1);
    int at = -1;
    if (const int error = OpenFolder(folder, false, at)) {
        error_ = error;
        return Result::Failed;
    }
    const Result result = TryTakeAt(at);
    close(at);
    return result;
}

FolderLock::Result FolderLock::TryTakeAt(int at)
{
    if (held_)
        return Result::Taken;
    if (fd_ < 0) {
        // The folder itself, for reading (a folder the user may not read
        // cannot be locked): from the descriptor, not by its path.
        fd_ = openat(at, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd_ < 0) {
            error_ = errno;
            return Result::Failed;
        }
        struct stat st{};
        if (fstat(fd_, &st) != 0) {
            error_ = errno;
            Release();
            return Result::Failed;
        }
        identity_ = IdentityOf(st);
        device_ = st.st_dev;
        inode_ = st.st_ino;
    }
    holderUid_ = -1;
    lockFileType_ = 0;
    lockFileOwner_ = -1;
    if (lockFd_ >= 0)
        return TakeLockFile();
    if (const int refused = TryLock(fd_)) {
        if (refused == EWOULDBLOCK) {
            holderUid_ = LockHolderOf(device_, inode_);
            return Result::Busy;
        }
        // A file system that locks only descriptors open for writing: the
        // lock file carries the lock.
        if (refused == EBADF)
            return TakeLockFile();
        error_ = refused;
        return Result::Failed;
    }
    held_ = true;
    return Result::Taken;
}

FolderLock::Result FolderLock::TakeLockFile()
{
    // The file stays in the folder: removing it would let a copy that
    // opened it before the removal and one that made it again hold two locks.
    for (int attempt = 0;; ++attempt) {
        if (lockFd_ < 0) {
            lockFd_ = openat(fd_, kLockFileName, O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC,
                             0600);
            struct stat st{};
            if (const int failed = lockFd_ >= 0 ? LookAt(lockFd_, st) : 0) {
                close(lockFd_);
                lockFd_ = -1;
                // Gone meanwhile (another NFS client removed it): the name
                // is opened again.
                if (failed == ESTALE && attempt < kLockFileTries)
                    continue;
                error_ = failed;
                return Result::Failed;
            }
            if (lockFd_ >= 0 && !S_ISREG(st.st_mode)) {
                close(lockFd_);
                lockFd_ = -1;
                errno = EINVAL;
            }
            // Opened, nothing written yet: another user's file in a shared
            // sticky folder is left as the kernel's rule for such folders
            // leaves it.
            if (lockFd_ >= 0 && !MayWrite(lockFd_, st)) {
                lockFd_ = -1;
                error_ = EACCES;
                return Result::Failed;
            }
            if (lockFd_ < 0) {
                error_ = errno;
                // A link, a folder, a pipe... under the name: the user is
                // told to remove it, not given the open's errno.
                struct stat named{};
                if (fstatat(fd_, kLockFileName, &named, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISREG(named.st_mode))
                    lockFileType_ = named.st_mode & S_IFMT;
                return Result::Failed;
            }
        }
        const int refused = TryLock(lockFd_);
        struct stat open{}, named{};
        fstat(lockFd_, &open);
        if (refused != 0) {
            if (refused == EWOULDBLOCK) {
                holderUid_ = LockHolderOf(open.st_dev, open.st_ino);
                return Result::Busy;
            }
            error_ = refused;
            return Result::Failed;
        }
        // Locked: the lock counts only while the name still names this
        // file (one deleted or replaced meanwhile is opened again).
        if (fstatat(fd_, kLockFileName, &named, AT_SYMLINK_NOFOLLOW) == 0 && SameFile(named, open)) {
            Remember(open);
            held_ = true;
            return Result::Taken;
        }
        close(lockFd_);
        lockFd_ = -1;
        if (attempt >= kLockFileTries) {
            error_ = EAGAIN;
            return Result::Failed;
        }
    }
}

void FolderLock::MarkRunning()
{
    if (lockFd_ < 0)
        return;
    // Written over what an earlier copy wrote, then cut to length: the file
    // is never empty on the way. Best effort: a mark that cannot be written
    // only lets a copy whose file went take this one over after this ends.
    const std::string mark = std::to_string(getpid()) + "\n";
    if (pwrite(lockFd_, mark.data(), mark.size(), 0) == ssize_t(mark.size()) &&
        ftruncate(lockFd_, off_t(mark.size())) == 0)
        (void)!fsync(lockFd_);
}

bool FolderLock::MayWrite(int fd, const struct stat &file)
{
    struct stat dir{};
    if (fstat(fd_, &dir) != 0 || !fileio::OthersFileInSharedFolder(dir, file))
        return true;
    close(fd);
    lockFileOwner_ = file.st_uid;
    return false;
}

void FolderLock::Remember(const struct stat &file)
{
    lockDevice_ = file.st_dev;
    lockInode_ = file.st_ino;
}

bool FolderLock::Adopt(int fd)
{
    const int before = lockFd_;
    lockFd_ = fd;
    MarkRunning();
    struct stat open{}, named{};
    if (fstat(fd, &open) == 0 && fstatat(fd_, kLockFileName, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
        SameFile(open, named)) {
        close(before);   // the lock on a file that is no longer the folder's goes
        Remember(open);
        return true;
    }
    lockFd_ = before;
    close(fd);
    return false;
}

FolderLock::Keep FolderLock::KeepLockFile(bool retake)
{
    if (!held_ || lockFd_ < 0)
        return Keep::Held;
    lockFileType_ = 0;
    lockFileOwner_ = -1;
    const std::string ownMark = std::to_string(getpid()) + "\n";
    int unknown = 0;   // the errno of the last look that told nothing
    // Each round sees the name once; a file made, removed or replaced in
    // between, or a look that failed for a moment, is looked at again.
    for (int attempt = 0; attempt < kLockFileTries; ++attempt) {
        // Only "Stale file handle" says that the held file is gone (on NFS,
        // another client removed it); any other failure to look at the held
        // descriptor (a passing I/O error) tells nothing of the file: the
        // name is judged by the identity the held file had when it was taken.
        struct stat mine{}, named{};
        const bool stale = fstat(lockFd_, &mine) != 0 && errno == ESTALE;
        if (fstatat(fd_, kLockFileName, &named, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno != ENOENT) {
                unknown = errno;
                continue;
            }
            if (!retake)
                return Keep::Missing;
            // Made anew, never opened: no other process can hold it yet.
            const int fd = openat(fd_, kLockFileName,
                                  O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0600);
            if (fd < 0 && errno != EEXIST) {
                error_ = errno;
                return Keep::Failed;
            }
            if (fd >= 0) {
                // A start that opened it first holds it: looked at again.
                if (TryLock(fd) != 0)
                    close(fd);
                else if (Adopt(fd))
                    return Keep::Remade;
            }
            continue;
        }
        if (named.st_dev == lockDevice_ && named.st_ino == lockInode_) {
            if (!stale)
                return Keep::Held;
            // The name still shows the held file: "Stale file handle" for a
            // moment says nothing of another copy, and the held descriptor
            // is looked at again. Only where it stays stale is the file at
            // the name another one under the same number (the server reused
            // it), judged as any other file there.
            if (attempt + 1 < kLockFileTries) {
                unknown = ESTALE;
                continue;
            }
        }
        if (!S_ISREG(named.st_mode)) {
            lockFileType_ = named.st_mode & S_IFMT;
            error_ = EINVAL;
            return Keep::Failed;
        }
        const int fd = openat(fd_, kLockFileName, O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        struct stat other{};
        if (fd < 0 && errno != ENOENT && errno != ELOOP) {
            error_ = errno;
            return Keep::Failed;
        }
        if (fd < 0)
            continue;   // gone or replaced meanwhile
        if (fstat(fd, &other) != 0) {
            unknown = errno;
            close(fd);
            continue;
        }
        if (!SameFile(other, named)) {
            close(fd);
            continue;
        }
        if (!MayWrite(fd, other)) {
            error_ = EACCES;
            return Keep::Failed;
        }
        const int locked = TryLock(fd);
        // The mark is read once the lock says who holds the file: a copy
        // that marked it holds it until it ends. This process's own mark
        // (left on a file it marked and lost again at once) is no other
        // copy's; a mark that cannot be read is looked at again.
        char mark[32];
        const ssize_t got = pread(fd, mark, sizeof mark, 0);
        if (got < 0) {
            unknown = errno;
            close(fd);
            continue;
        }
        const bool marked = got > 0 && std::string(mark, size_t(got)) != ownMark;
        if (locked != 0) {
            close(fd);
            if (locked != EWOULDBLOCK) {
                error_ = locked;
                return Keep::Failed;
            }
            return marked ? Keep::OtherRuns : Keep::Starting;
        }
        if (marked || !retake) {
            close(fd);   // lets the lock go again
            return marked ? Keep::OtherRan : Keep::Free;
        }
        if (Adopt(fd))
            return Keep::TakenOver;
    }
    error_ = unknown ? unknown : EAGAIN;
    return unknown ? Keep::Unchecked : Keep::Failed;
}

void FolderLock::Release()
{
    if (lockFd_ >= 0)
        close(lockFd_);
    if (fd_ >= 0)
        close(fd_);   // closing the only descriptor lets the lock go
    lockFd_ = -1;
    fd_ = -1;
    held_ = false;
    identity_.clear();
}

std::string ListenName(const std::string &folder)
{
    int fd = -1;
    try {
        if (OpenFolder(folder, false, fd) != 0)
            return std::string();
    } catch (const EProgramFolderLost &) {
        return std::string();
    }
    struct stat st{};
    const bool there = fstat(fd, &st) == 0;
    close(fd);
    return there ? IdentityOf(st) : std::string();
}

bool Running(const std::string &folder)
{
    const std::string name = ListenName(folder);
    return !name.empty() && FindPrevInstance(kListenClass, name);
}

void RemoveDeadSockets()
{
    // Where those versions put them: $TMPDIR, or /tmp without it.
    const char *env = std::getenv("TMPDIR");
    std::string tmp = env && *env ? env : "/tmp";
    while (tmp.size() > 1 && tmp.back() == '/')
        tmp.pop_back();
    RemoveDeadSocketsIn(tmp);
    if (tmp != "/tmp")
        RemoveDeadSocketsIn("/tmp");
}

Claim::~Claim()
{
    fileio::SetHeldFolderCondition(nullptr);
    QObject::disconnect(ending_);
    if (listening_)
        UnregisterInstance();
    if (holding_)
        fileio::ReleaseHeldFolder();
}

Claim::Outcome Claim::Take(std::chrono::milliseconds patience)
{
    // Nothing is read or written before the folder is there, reached by
    // the rules every write keeps to; from then on it is what was opened.
    int at = -1;
    try {
        if (const int made = OpenFolder(folder_, true, at)) {
            problem_ = "Cannot make the program folder \"" + ShownFolder(folder_) + "\": " + systemtext::Reason(made);
            return Outcome::Failed;
        }
    } catch (const EProgramFolderLost &refused) {
        // The link is named in the words of an opening, not of a save.
        const std::string link = fileio::ReadRefusalOf(FolderName(folder_));
        problem_ = "Cannot open the program folder \"" + ShownFolder(folder_) + "\": " +
                   (link.empty() ? refused.Message : link + ".");
        return Outcome::Failed;
    }
    const struct Opened {
        int fd;
        ~Opened() { close(fd); }
    } opened{at};
    // Nothing of a folder that is not the user's is read, locked or written.
    problem_ = NotOwnFolderProblem(opened.fd, folder_);
    if (!problem_.empty())
        return Outcome::Failed;
    const auto deadline = std::chrono::steady_clock::now() + patience;
    for (;;) {
        switch (lock_.TryTakeAt(opened.fd)) {
        case FolderLock::Result::Taken:
            if (TakeName()) {
                RemoveDeadSockets();
                fileio::HoldFolder(folder_, lock_.Fd());
                if (lock_.ByLockFile()) {
                    // Later starts may not reach this copy under its name:
                    // the lock file tells them, and this copy, that it runs.
                    lock_.MarkRunning();
                    fileio::SetHeldFolderCondition([this] { return KeepFolder(); });
                }
                holding_ = true;
                return Outcome::Owner;
            }
            // A copy of this user runs on the folder all the same: asked
            // as the holder of the folder is.
            break;
        case FolderLock::Result::Failed:
            // Without the lock two copies could overwrite each other's
            // saves: the program does not run on such a folder.
            problem_ = "Cannot lock the program folder \"" + ShownFolder(folder_) + "\": " +
                       (lock_.LockFileType() ? "its lock file \"" + systemtext::Name(folder_ + "/" + kLockFileName) +
                                                   "\" is " + NotRegularText(lock_.LockFileType()) +
                                                   ". Remove it and start MIXDECK again."
                        : lock_.LockFileOwner() >= 0
                            ? "its lock file \"" + systemtext::Name(folder_ + "/" + kLockFileName) + "\" is " +
                                  ForeignLockFileText(lock_.LockFileOwner()) + "."
                            : systemtext::Reason(lock_.Error()));
            return Outcome::Failed;
        case FolderLock::Result::Busy:
            // Another user's process: no copy of this user's runs there.
            if (lock_.HolderUid() >= 0 && uid_t(lock_.HolderUid()) != getuid()) {
                problem_ = "Cannot lock the program folder \"" + ShownFolder(folder_) + "\": it is " +
                           HeldByText(lock_.HolderUid()) + ".";
                return Outcome::Failed;
            }
            break;
        }
        const auto asked = std::chrono::steady_clock::now();
        if (asked >= deadline)
            return Unreachable();
        // One request, answered within about a second or not at all.
        const auto wait = std::chrono::ceil<std::chrono::milliseconds>(
            std::min<std::chrono::steady_clock::duration>(kAnswerWait, deadline - asked));
        if (ActivatePrevInstance(kListenClass, lock_.Identity(), int(wait.count())))
            return Outcome::Forwarded;
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline)
            return Unreachable();
        // No window of this process is shown yet: a plain pause freezes nothing.
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(kRetryPause, deadline - now));
    }
}

bool Claim::TakeName()
{
    // The name is in the abstract namespace: a copy that was killed left
    // nothing behind. Taking it is one step that only one process can win,
    // so of two processes that both hold a lock on the folder (where the
    // lock is the lock file, a copy whose file was deleted or renamed keeps
    // a lock on a file that is no longer the folder's) one runs.
    if (!listening_) {
        listening_ = RegisterInstance(kListenClass, lock_.Identity(), nullptr, [] {
            // A modal window in front of the main window comes forward with it.
            if (QWidget *modal = QApplication::activeModalWidget())
                ActivateWindow(modal);
            std::fprintf(stderr, "%s\n", kBroughtForward);
            std::fflush(stderr);
        });
        nameHolderUid_ = listening_ ? -1 : InstanceListenerUid(kListenClass, lock_.Identity());
    }
    // A process of this user listening under the name is a copy of the
    // program on this folder; another user's does not stop this copy
    // (Listen says that later starts cannot reach it).
    return listening_ || nameHolderUid_ < 0 || uid_t(nameHolderUid_) != getuid();
}

std::string Claim::KeepFolder()
{
    std::lock_guard<std::mutex> keeping(keeping_);
    const std::string head = "Nothing was written into the program folder \"" + ShownFolder(folder_) +
                             "\": its lock file \"" + systemtext::Name(folder_ + "/" + kLockFileName) + "\" ";
    const std::string gone = head + "was removed or replaced while MIXDECK was running";
    if (!lost_) {
        switch (lock_.KeepLockFile()) {
        case FolderLock::Keep::Held:
        case FolderLock::Keep::Remade:
        case FolderLock::Keep::TakenOver:
            return std::string();
        case FolderLock::Keep::Starting:
            return gone + ", and another start of MIXDECK holds the new one at this moment. Save again in a moment.";
        case FolderLock::Keep::Unchecked:
            return head + "could not be looked at: " + systemtext::Reason(lock_.Error()) + ". Save again.";
        case FolderLock::Keep::Failed:
            if (const mode_t type = lock_.LockFileType())
                return head + "is " + NotRegularText(type) + " now. Remove it and save again.";
            if (lock_.LockFileOwner() >= 0)
                return head + "is " + ForeignLockFileText(lock_.LockFileOwner()) + " now.";
            return gone + " and cannot be made again: " + systemtext::Reason(lock_.Error()) + ".";
        case FolderLock::Keep::OtherRuns:
        case FolderLock::Keep::OtherRan:
        case FolderLock::Keep::Missing:
        case FolderLock::Keep::Free:
            lost_ = true;
            break;
        }
    }
    // Another copy ran on the folder meanwhile: this one never writes there
    // again, not even once the other has ended.
    const FolderLock::Keep now = lock_.KeepLockFile(false);
    if (now == FolderLock::Keep::OtherRuns || now == FolderLock::Keep::Starting)
        return gone + ", and another copy of MIXDECK runs on the folder now. Close this copy and go on in the other "
                      "one.";
    return gone + ", and another copy of MIXDECK has run on the folder since: what this copy shows may be out of "
                  "date. Close this copy and start MIXDECK again.";
}

Claim::Outcome Claim::Unreachable()
{
    // The copy of this user holds the folder, but the name later starts
    // reach it under is another user's: that is what the user is told.
    const long long uid = InstanceListenerUid(kListenClass, lock_.Identity());
    if (uid < 0 || uid_t(uid) == getuid())
        return Outcome::Unreachable;
    problem_ = std::string(kAlreadyRunning) + " on the program folder \"" + ShownFolder(folder_) +
               "\", but cannot be reached: the name it listens under is " + HeldByText(uid) + ".";
    return Outcome::Failed;
}

void Claim::Listen()
{
    if (!listening_) {
        const std::string holder =
            nameHolderUid_ >= 0 ? HeldByText(nameHolderUid_) : std::string("taken by another process");
        Dialogs::ShowMessage("Later starts cannot reach this copy of MIXDECK on the program folder \"" +
                             ShownFolder(folder_) + "\": the name it listens under is " + holder + ".");
        return;
    }
    // A copy that is ending answers no more: a start meanwhile waits for
    // the folder instead of asking a window that is going away.
    ending_ = QObject::connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, [this] {
        UnregisterInstance();
        listening_ = false;
    });
}

void Claim::SetWindow(QWidget *window)
{
    if (listening_)
        SetInstanceWindow(window);
}

bool ClaimProgramFolder(Claim &claim, int &status)
{
    switch (claim.Take()) {
    case Claim::Outcome::Owner:
        claim.Listen();
        return true;
    case Claim::Outcome::Forwarded:
        status = 0;
        return false;
    case Claim::Outcome::Unreachable:
        Dialogs::ShowMessage(kAlreadyRunning);
        status = 1;
        return false;
    case Claim::Outcome::Failed:
        Dialogs::ShowMessage(claim.Problem());
        status = 1;
        return false;
    }
    status = 1;
    return false;
}

} // namespace SingleCopy
