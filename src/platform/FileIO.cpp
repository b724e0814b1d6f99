#include "platform/FileIO.h"

#include "platform/SysUtils.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <pwd.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace fileio {

namespace {

bool readWhole(const std::string &path, std::string &bytes, size_t maxBytes, bool regularOnly)
{
    // A state file's open never waits: a pipe without a writer or a device
    // in its place would hold the reader for good.
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | (regularOnly ? O_NONBLOCK | O_NOCTTY : 0));
    if (fd < 0)
        return false;
    struct stat st{};
    if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode) || (regularOnly && !S_ISREG(st.st_mode))) {
        const bool folder = S_ISDIR(st.st_mode);
        close(fd);
        errno = folder ? EISDIR : EINVAL;
        return false;
    }
    if (st.st_size > 0 && uint64_t(st.st_size) > maxBytes) {
        close(fd);
        errno = EFBIG;
        return false;
    }
    std::string data;
    if (st.st_size > 0)
        data.reserve(size_t(st.st_size));
    char buf[65536];
    while (true) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            int e = errno;
            close(fd);
            errno = e;
            return false;
        }
        if (n == 0)
            break;
        if (data.size() + size_t(n) > maxBytes) {  // a file that grew while read
            close(fd);
            errno = EFBIG;
            return false;
        }
        data.append(buf, size_t(n));
    }
    close(fd);
    bytes.swap(data);
    return true;
}

} // namespace

bool ReadFile(const std::string &path, std::string &bytes, size_t maxBytes)
{
    return readWhole(path, bytes, maxBytes, false);
}

bool ReadStateFile(const std::string &path, std::string &bytes, size_t maxBytes)
{
    return readWhole(path, bytes, maxBytes, true);
}

namespace {

// What a kind of file is called in a message; nullptr for a regular file.
const char *kindName(mode_t mode)
{
    if (S_ISDIR(mode))
        return "a folder";
    if (S_ISFIFO(mode))
        return "a named pipe";
    if (S_ISSOCK(mode))
        return "a socket";
    if (S_ISCHR(mode))
        return "a character device";
    if (S_ISBLK(mode))
        return "a block device";
    return nullptr;
}

} // namespace

std::string ReadProblem(const std::string &path, int err, size_t maxBytes)
{
    if (err == EFBIG)
        return path + " is larger than " + std::to_string(maxBytes) + " bytes";
    // The read refused what stands at the path, or failed on it: it is
    // looked at again, so the box can say what it is.
    struct stat st{};
    if (lstat(path.c_str(), &st) == 0) {
        const bool link = S_ISLNK(st.st_mode);
        const char *kind = !link || stat(path.c_str(), &st) == 0 ? kindName(st.st_mode) : nullptr;
        if (kind)
            return path + (link ? " is a link to " : " is ") + kind + ", not a file";
    }
    return WithReason(path, err);
}

namespace {

constexpr size_t kSuffixLength = 10;
const char kTempInfix[] = ".tmp";

std::mutex knobMutex;
std::function<std::string()> suffixSource;
std::atomic<bool> unnamedTemp{true};

std::string randomSuffix()
{
    {
        std::lock_guard<std::mutex> lock(knobMutex);
        if (suffixSource)
            return suffixSource();
    }
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    unsigned char raw[kSuffixLength];
    size_t got = 0;
    while (got < sizeof raw) {
        ssize_t n = getrandom(raw + got, sizeof raw - got, 0);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        got += size_t(n);
    }
    if (got < sizeof raw) {  // no random source: still hard to guess
        uint64_t x = uint64_t(getpid()) * 0x9E3779B97F4A7C15ull ^ uint64_t(clock());
        for (unsigned char &c : raw) {
            x ^= x << 13, x ^= x >> 7, x ^= x << 17;
            c = static_cast<unsigned char>(x);
        }
    }
    std::string s;
    for (unsigned char c : raw)
        s += alphabet[c % (sizeof alphabet - 1)];
    return s;
}

// A file-size limit makes write() fail with EFBIG instead of ending the
// process; a handler the program installed itself is left alone.
void ignoreFileSizeSignal()
{
    static std::once_flag once;
    std::call_once(once, [] {
        struct sigaction old;
        if (sigaction(SIGXFSZ, nullptr, &old) == 0 && old.sa_handler == SIG_DFL && !(old.sa_flags & SA_SIGINFO))
            signal(SIGXFSZ, SIG_IGN);
    });
}

mode_t currentUmask()
{
    // Read without changing it (umask() would race with other threads).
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

bool writeAt(int fd, const char *data, size_t size, off_t at)
{
    size_t off = 0;
    while (off < size) {
        ssize_t n = pwrite(fd, data + off, size - off, at + off_t(off));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        off += size_t(n);
    }
    return true;
}

void splitPath(const std::string &path, std::string &dir, std::string &base)
{
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        dir = ".";
        base = path;
    } else {
        dir = slash == 0 ? "/" : path.substr(0, slash);
        base = path.substr(slash + 1);
    }
}

void syncFolder(int dirfd)
{
    // A descriptor opened only for lookups cannot be synced: open the folder
    // itself through it.
    int d = openat(dirfd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (d >= 0) {
        fsync(d);
        close(d);
    }
}

// Removes temporary names of base left by a writer that was killed between
// naming its file and renaming it. A live writer holds a lock on its file
// for as long as the name exists, so a file whose lock can be taken is
// stale.
void removeStaleTemps(int folderFd, const std::string &base)
{
    const int listing = openat(folderFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listing < 0)
        return;
    DIR *d = fdopendir(listing);
    if (!d) {
        close(listing);
        return;
    }
    int dfd = dirfd(d);
    while (dirent *e = readdir(d)) {
        if (!IsTempNameOf(e->d_name, base))
            continue;
        // Open for writing: some file systems lock only what is.
        int fd = openat(dfd, e->d_name, O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd < 0)
            continue;
        struct stat open, named;
        if (fstat(fd, &open) == 0 && S_ISREG(open.st_mode) && flock(fd, LOCK_EX | LOCK_NB) == 0 &&
            fstatat(dfd, e->d_name, &named, AT_SYMLINK_NOFOLLOW) == 0 && named.st_ino == open.st_ino &&
            named.st_dev == open.st_dev)
            unlinkat(dfd, e->d_name, 0);
        close(fd);
    }
    closedir(d);
}

bool folderDenied(int e) { return e == EACCES || e == EPERM; }

// The file in place: for a writable file in a folder the user may not write.
bool rewriteInPlace(const FolderRef &folder, const std::string &bytes)
{
    int fd = openat(folder.Fd(), folder.Name().c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    auto fail = [fd] {
        int e = errno;
        close(fd);
        errno = e;
        return false;
    };
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        errno = EINVAL;
        return fail();
    }
    // Reserve the space first, so a full disk is found before any byte of
    // the old contents is overwritten.
    if (!bytes.empty() && fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, off_t(bytes.size())) != 0 &&
        errno != EOPNOTSUPP && errno != ENOSYS)
        return fail();
    if (!writeAt(fd, bytes.data(), bytes.size(), 0) || ftruncate(fd, off_t(bytes.size())) != 0 || fsync(fd) != 0)
        return fail();
    return close(fd) == 0;
}

std::function<void()> beforeTempFile;

void runBeforeTempFile()
{
    std::function<void()> hook;
    {
        std::lock_guard<std::mutex> lock(knobMutex);
        hook = beforeTempFile;
    }
    if (hook)
        hook();
}

struct HeldFolder {
    std::mutex mutex;
    bool held = false;
    std::string path;
    dev_t device = 0;
    ino_t inode = 0;
    int fd = -1;   // the folder itself, opened when it was taken
};

HeldFolder &held()
{
    static HeldFolder h;
    return h;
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
    const std::string head = "\"" + path + "\" was not written: the program folder \"" + (folder.empty() ? "/" : folder);
    // A folder on the way that may no longer be searched (its permissions
    // changed) hides the folder without moving it: the message says so.
    if (!there && e != ENOENT && e != ENOTDIR)
        return head + "\" can no longer be reached at its path: " + std::strerror(e) + ".";
    return head + "\" was " + (there ? "moved or replaced" : "moved or removed") + " while MIXDECK was running.";
}

// Opens a folder: for reading where the user may read it (so that it can
// be synced), else for lookups only.
int openFolderAt(int at, const char *name, int extra)
{
    int fd = openat(at, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC | extra);
    if (fd < 0 && errno == EACCES)
        fd = openat(at, name, O_PATH | O_DIRECTORY | O_CLOEXEC | extra);
    return fd;
}

// A link below the held folder may be followed when the running user or
// root owns it, as the kernel lets links in shared sticky folders be
// followed.
bool mayFollow(const struct stat &link) { return link.st_uid == geteuid() || link.st_uid == 0; }

// The path the kernel gives the folder open at fd now (its links
// resolved).
bool folderPathOf(int fd, std::string &path)
{
    std::string buf(PATH_MAX, '\0');
    const ssize_t n = readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), buf.data(), buf.size());
    if (n < 0)
        return false;
    if (size_t(n) >= buf.size() || n == 0 || buf[0] != '/') {
        errno = ENAMETOOLONG;
        return false;
    }
    buf.resize(size_t(n));
    path = buf == "/" ? std::string() : buf;
    return true;
}

// The target of the link `name` in the folder dirfd (reached at dirPath),
// as a path to start again from: a relative one goes on from the link's
// own folder, its ".." parts taken as the walk meets them.
bool linkTarget(int dirfd, const std::string &dirPath, const std::string &name, std::string &target)
{
    std::string buf(PATH_MAX, '\0');
    const ssize_t n = readlinkat(dirfd, name.c_str(), buf.data(), buf.size());
    if (n < 0)
        return false;
    if (size_t(n) >= buf.size()) {
        errno = ENAMETOOLONG;
        return false;
    }
    buf.resize(size_t(n));
    target = !buf.empty() && buf[0] == '/' ? buf : (dirPath.empty() ? "" : dirPath) + "/" + buf;
    return true;
}

// A link whose target is missing is not followed: it gives way to the
// new file, as a rename over it does.
bool danglingLink(int dirfd, const std::string &name)
{
    struct stat st;
    return fstatat(dirfd, name.c_str(), &st, 0) != 0 && errno == ENOENT;
}

void closeFd(int &fd)
{
    if (fd >= 0)
        close(fd);
    fd = -1;
}

// When path lies below the held folder: true, with a copy of the folder's
// descriptor in fd (-1 with errno when none could be made), the folder's
// path and the rest of the path after it. Checked first: throws
// EProgramFolderLost when the folder no longer stands at its path.
bool heldStart(const std::string &path, int &fd, std::string &folder, std::string &rest)
{
    CheckHeldFolder(path);
    HeldFolder &h = held();
    std::lock_guard<std::mutex> lock(h.mutex);
    fd = -1;
    if (!h.held || path.size() <= h.path.size() + 1 || path.compare(0, h.path.size(), h.path) != 0 ||
        path[h.path.size()] != '/')
        return false;
    folder = h.path;
    rest = path.substr(h.path.size() + 1);
    if (h.fd < 0)
        errno = EBADF;
    else
        fd = fcntl(h.fd, F_DUPFD_CLOEXEC, 0);
    return true;
}

// The held folder's own path exactly: its descriptor, after the check.
int heldItself(const std::string &path)
{
    HeldFolder &h = held();
    std::lock_guard<std::mutex> lock(h.mutex);
    if (!h.held || h.fd < 0 || path != h.path)
        return -1;
    const std::string problem = lostFolderProblem(path, h.path, h.device, h.inode);
    if (!problem.empty())
        throw EProgramFolderLost(problem);
    return fcntl(h.fd, F_DUPFD_CLOEXEC, 0);
}

} // namespace

FolderRef &FolderRef::operator=(FolderRef &&o) noexcept
{
    if (this != &o) {
        Reset();
        fd_ = std::exchange(o.fd_, -1);
        held_ = o.held_;
        path_ = std::move(o.path_);
        name_ = std::move(o.name_);
    }
    return *this;
}

FolderRef FolderRef::Entry(int fd, bool held, std::string path, std::string name)
{
    FolderRef r;
    r.fd_ = fcntl(fd, F_DUPFD_CLOEXEC, 0);
    r.held_ = held;
    r.path_ = std::move(path);
    r.name_ = std::move(name);
    return r;
}

void FolderRef::Reset()
{
    closeFd(fd_);
    held_ = false;
    path_.clear();
    name_.clear();
}

std::string FolderRef::EntryPath() const { return (path_ == "/" ? "" : path_) + "/" + name_; }

std::string UserName(uid_t uid)
{
    struct passwd pw, *found = nullptr;
    std::vector<char> buf(16384);
    if (getpwuid_r(uid, &pw, buf.data(), buf.size(), &found) == 0 && found && found->pw_name && *found->pw_name)
        return found->pw_name;
    return std::to_string(static_cast<unsigned long>(uid));
}

std::string WithReason(const std::string &text, int err)
{
    return text + ": " + std::strerror(err);
}

std::string ForeignLinkProblem(const std::string &link, uid_t owner)
{
    return "\"" + link + "\" was not written: it is a link that user " + UserName(owner) +
           " made in the program folder, and MIXDECK follows only links of its own user there.";
}

bool OpenFolderOf(const std::string &path, bool followLast, FolderRef &out)
{
    out.Reset();
    std::string p = path;
    while (p.size() > 1 && p.back() == '/')
        p.pop_back();
    for (int hops = 0;; ++hops) {
        if (hops > 40) {
            errno = ELOOP;
            return false;
        }
        std::string folder, rest;
        int cur = -1;
        const bool below = heldStart(p, cur, folder, rest);
        if (below && cur < 0)
            return false;
        if (!below) {
            // Outside the held folder: the folder by its path.
            std::string dir, base;
            splitPath(p, dir, base);
            cur = openFolderAt(AT_FDCWD, dir.c_str(), 0);
            if (cur < 0)
                return false;
            struct stat st;
            std::string target;
            if (followLast && fstatat(cur, base.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode) &&
                !danglingLink(cur, base)) {
                const bool read = linkTarget(cur, dir, base, target);
                closeFd(cur);
                if (!read)
                    return false;
                p = target;
                continue;
            }
            out.fd_ = cur;
            out.held_ = false;
            out.path_ = dir;
            out.name_ = base;
            return true;
        }
        // Below the held folder: one folder at a time from its descriptor.
        // ".." climbs back to the folder the walk came from, and from the
        // held folder itself to its real parent, as the kernel climbs.
        std::vector<std::string> parts;
        for (size_t at = 0; at <= rest.size();) {
            size_t slash = rest.find('/', at);
            if (slash == std::string::npos)
                slash = rest.size();
            const std::string part = rest.substr(at, slash - at);
            if (!part.empty() && part != ".")
                parts.push_back(part);
            at = slash + 1;
        }
        if (parts.empty() || parts.back() == "..") {
            closeFd(cur);
            errno = EISDIR;
            return false;
        }
        std::string curPath = folder;
        std::vector<int> above;   // the folders the walk came through, below the held one
        const auto closeAll = [&cur, &above] {
            closeFd(cur);
            for (int &fd : above)
                closeFd(fd);
        };
        const auto rejoin = [&parts](std::string head, size_t from) {
            for (size_t j = from; j < parts.size(); ++j)
                head += "/" + parts[j];
            return head;
        };
        bool restart = false;
        for (size_t i = 0; i < parts.size(); ++i) {
            const bool last = i + 1 == parts.size();
            if (parts[i] == "..") {
                if (!above.empty()) {
                    closeFd(cur);
                    cur = above.back();
                    above.pop_back();
                    curPath.erase(curPath.rfind('/'));
                    continue;
                }
                // Out of the held folder. Straight back into it
                // ("../home/x"), the walk goes on from its descriptor;
                // anywhere else it starts again from the parent's path.
                int parent = openFolderAt(cur, "..", 0);
                struct stat self, back;
                if (parent >= 0 && i + 2 < parts.size() && parts[i + 1] != ".." && fstat(cur, &self) == 0 &&
                    fstatat(parent, parts[i + 1].c_str(), &back, AT_SYMLINK_NOFOLLOW) == 0 &&
                    back.st_dev == self.st_dev && back.st_ino == self.st_ino) {
                    closeFd(parent);
                    ++i;
                    continue;
                }
                std::string parentPath;
                const bool named = parent >= 0 && folderPathOf(parent, parentPath);
                const int e = errno;
                closeFd(parent);
                closeAll();
                if (!named) {
                    errno = e;
                    return false;
                }
                p = rejoin(parentPath, i + 1);
                restart = true;
                break;
            }
            struct stat st;
            const bool isLink = fstatat(cur, parts[i].c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
            if (isLink && (!last || followLast) && !mayFollow(st)) {
                closeAll();
                throw EProgramFolderLost(ForeignLinkProblem(curPath + "/" + parts[i], st.st_uid));
            }
            if (isLink && (!last || (followLast && !danglingLink(cur, parts[i])))) {
                std::string target;
                const bool read = linkTarget(cur, curPath, parts[i], target);
                closeAll();
                if (!read)
                    return false;
                p = rejoin(target, i + 1);
                restart = true;
                break;
            }
            if (last) {
                for (int &fd : above)
                    closeFd(fd);
                out.fd_ = cur;
                out.held_ = true;
                out.path_ = curPath;
                out.name_ = parts[i];
                return true;
            }
            const int next = openFolderAt(cur, parts[i].c_str(), O_NOFOLLOW);
            if (next < 0) {
                const int e = errno;
                closeAll();
                errno = e;
                return false;
            }
            above.push_back(cur);
            cur = next;
            curPath += "/" + parts[i];
        }
        if (!restart)
            return false;
    }
}

bool OpenFolder(const std::string &path, FolderRef &out)
{
    out.Reset();
    const int itself = heldItself(path);
    if (itself >= 0) {
        out.fd_ = itself;
        out.held_ = true;
        out.path_ = path;
        out.name_ = ".";
        return true;
    }
    FolderRef parent;
    if (!OpenFolderOf(path, true, parent))
        return false;
    const int fd = openFolderAt(parent.Fd(), parent.Name().c_str(), O_NOFOLLOW);
    if (fd < 0)
        return false;
    out.fd_ = fd;
    out.held_ = parent.Held();
    out.path_ = parent.EntryPath();
    out.name_ = ".";
    return true;
}

void SetBeforeTempFileForTest(std::function<void()> hook)
{
    std::lock_guard<std::mutex> lock(knobMutex);
    beforeTempFile = std::move(hook);
}

namespace {

void holdWith(const std::string &folder, dev_t device, ino_t inode, int fd)
{
    HeldFolder &h = held();
    std::lock_guard<std::mutex> lock(h.mutex);
    closeFd(h.fd);
    h.held = true;
    h.path = folder;
    h.device = device;
    h.inode = inode;
    h.fd = fd;
}

} // namespace

void HoldFolder(const std::string &folder, dev_t device, ino_t inode)
{
    // The folder as it stands now; a folder of another identity is held by
    // its identity alone, so that every write is refused.
    int fd = openFolderAt(AT_FDCWD, folder.empty() ? "/" : folder.c_str(), 0);
    struct stat st;
    if (fd >= 0 && (fstat(fd, &st) != 0 || st.st_dev != device || st.st_ino != inode))
        closeFd(fd);
    holdWith(folder, device, inode, fd);
}

void HoldFolder(const std::string &folder, int fd)
{
    struct stat st{};
    int copy = fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (copy >= 0 && fstat(copy, &st) != 0)
        closeFd(copy);
    holdWith(folder, st.st_dev, st.st_ino, copy);
}

void ReleaseHeldFolder()
{
    HeldFolder &h = held();
    std::lock_guard<std::mutex> lock(h.mutex);
    h.held = false;
    h.path.clear();
    closeFd(h.fd);
}

std::string HeldFolderProblem(const std::string &path)
{
    HeldFolder &h = held();
    std::string folder;
    dev_t device;
    ino_t inode;
    {
        std::lock_guard<std::mutex> lock(h.mutex);
        if (!h.held)
            return std::string();
        folder = h.path;
        device = h.device;
        inode = h.inode;
    }
    // The program's own paths are the folder's path, '/', and a name.
    if (path.size() <= folder.size() + 1 || path.compare(0, folder.size(), folder) != 0 || path[folder.size()] != '/')
        return std::string();
    return lostFolderProblem(path, folder, device, inode);
}

void CheckHeldFolder(const std::string &path)
{
    const std::string problem = HeldFolderProblem(path);
    if (!problem.empty())
        throw EProgramFolderLost(problem);
}

bool IsTempNameOf(const std::string &name, const std::string &fileName)
{
    const std::string prefix = fileName + kTempInfix;
    if (name.size() != prefix.size() + kSuffixLength || name.compare(0, prefix.size(), prefix) != 0)
        return false;
    for (size_t i = prefix.size(); i < name.size(); ++i) {
        const char c = name[i];
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')))
            return false;
    }
    return true;
}

void SetTempSuffixSourceForTest(std::function<std::string()> next)
{
    std::lock_guard<std::mutex> lock(knobMutex);
    suffixSource = std::move(next);
}

void SetUnnamedTempForTest(bool on) { unnamedTemp = on; }

bool WriteAll(int fd, const void *data, size_t size)
{
    const char *p = static_cast<const char *>(data);
    while (size > 0) {
        ssize_t n = write(fd, p, size);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        p += n;
        size -= size_t(n);
    }
    return true;
}

AtomicWriter::~AtomicWriter() { Abort(); }

void AtomicWriter::Abort()
{
    const int e = errno;
    if (!named_.empty() && folder_.Fd() >= 0)
        unlinkat(folder_.Fd(), named_.c_str(), 0);
    closeFd(fd_);
    named_.clear();
    pending_.clear();
    buffered_.clear();
    folder_.Reset();
    open_ = inPlace_ = false;
    errno = e;
}

bool AtomicWriter::Open(const std::string &path, bool followLink)
{
    Abort();
    // A followed symbolic link: the file it names is replaced and the link
    // stays. Not followed, the link itself gives way to the new file.
    FolderRef folder;
    if (!OpenFolderOf(path, followLink, folder))
        return false;
    return Open(std::move(folder));
}

bool AtomicWriter::Open(FolderRef folder)
{
    Abort();
    ignoreFileSizeSignal();
    if (folder.Fd() < 0) {
        errno = EBADF;
        return false;
    }
    folder_ = std::move(folder);
    const int dir = folder_.Fd();
    const char *name = folder_.Name().c_str();

    struct stat st;
    exists_ = fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISLNK(st.st_mode);
    if (exists_) {
        if (S_ISDIR(st.st_mode)) {
            folder_.Reset();
            errno = EISDIR;
            return false;
        }
        // A file the user may not write is refused, as the profile
        // functions refuse it.
        if (faccessat(dir, name, W_OK, AT_EACCESS) != 0) {
            const int e = errno;
            folder_.Reset();
            errno = e;
            return false;
        }
        mode_ = st.st_mode & 07777;
        uid_ = st.st_uid;
        gid_ = st.st_gid;
    } else {
        mode_ = 0666 & ~currentUmask();
    }
    size_ = 0;
    removeStaleTemps(dir, folder_.Name());

    runBeforeTempFile();
    // The temporary file: unnamed where the file system offers it, else
    // created exclusively under a fresh name. In a folder the user may not
    // write, an existing file is rewritten in place at Commit.
    auto fail = [this] {
        const int e = errno;
        Abort();
        errno = e;
        return false;
    };
    if (unnamedTemp) {
        fd_ = openat(dir, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
        if (fd_ < 0 && folderDenied(errno)) {
            if (!exists_)
                return fail();
            open_ = inPlace_ = true;
            return true;
        }
        if (fd_ < 0 && errno != EISDIR && errno != EOPNOTSUPP && errno != EINVAL)
            return fail();
    }
    if (fd_ < 0) {
        const std::string prefix = folder_.Name() + kTempInfix;
        for (int attempt = 0; attempt < 100 && fd_ < 0; ++attempt) {
            std::string temp = prefix + randomSuffix();
            fd_ = openat(dir, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
            if (fd_ >= 0) {
                named_ = std::move(temp);
            } else if (errno != EEXIST) {
                if (folderDenied(errno) && exists_) {
                    open_ = inPlace_ = true;
                    return true;
                }
                return fail();
            }
        }
        if (fd_ < 0) {
            errno = EEXIST;
            return fail();
        }
    }
    // Held until the rename: marks the temporary name as in use.
    flock(fd_, LOCK_EX);
    open_ = true;
    return true;
}

bool AtomicWriter::Write(const void *data, size_t size)
{
    if (!open_) {
        errno = EBADF;
        return false;
    }
    // Small pieces (a decompressor hands over single bytes) are gathered and
    // written a buffer at a time.
    const char *bytes = static_cast<const char *>(data);
    if (!inPlace_ && size < kWriteBuffer - buffered_.size()) {
        buffered_.append(bytes, size);
        return true;
    }
    return flushGathered() && put(bytes, size);
}

bool AtomicWriter::flushGathered()
{
    if (buffered_.empty())
        return true;
    const std::string gathered = std::move(buffered_);
    buffered_.clear();
    return put(gathered.data(), gathered.size());
}

bool AtomicWriter::put(const char *data, size_t size)
{
    // Above the file-size limit the write is refused before the file is
    // touched.
    struct rlimit lim;
    if (getrlimit(RLIMIT_FSIZE, &lim) == 0 && lim.rlim_cur != RLIM_INFINITY && size_ + size > lim.rlim_cur) {
        Abort();
        errno = EFBIG;
        return false;
    }
    if (inPlace_) {
        pending_.append(data, size);
    } else if (!writeAt(fd_, data, size, off_t(size_))) {
        Abort();
        return false;
    }
    size_ += size;
    return true;
}

bool AtomicWriter::Commit()
{
    if (!open_) {
        errno = EBADF;
        return false;
    }
    // The held folder is checked once more: a folder moved or replaced
    // since the file was begun gets no file, and the user is told.
    if (folder_.Held()) {
        const std::string problem = HeldFolderProblem(folder_.EntryPath());
        if (!problem.empty()) {
            Abort();
            throw EProgramFolderLost(problem);
        }
    }
    if (inPlace_) {
        const bool ok = rewriteInPlace(folder_, pending_);
        Abort();
        return ok;
    }
    if (!flushGathered())
        return false;
    auto fail = [this] {
        Abort();
        return false;
    };
    const int dir = folder_.Fd();
    if (exists_ && (uid_ != geteuid() || gid_ != getegid()))
        (void)!fchown(fd_, uid_, gid_);  // best effort: only a privileged writer can
    if (fchmod(fd_, mode_) != 0 || fsync(fd_) != 0)
        return fail();

    if (named_.empty()) {
        // Give the complete file its name: link() never follows a link at
        // the new name, it fails with EEXIST and another name is tried.
        const std::string prefix = folder_.Name() + kTempInfix;
        const std::string self = "/proc/self/fd/" + std::to_string(fd_);
        for (int attempt = 0; attempt < 100 && named_.empty(); ++attempt) {
            const std::string temp = prefix + randomSuffix();
            int r = linkat(AT_FDCWD, self.c_str(), dir, temp.c_str(), AT_SYMLINK_FOLLOW);
            if (r != 0 && errno == ENOENT)  // no /proc
                r = linkat(fd_, "", dir, temp.c_str(), AT_EMPTY_PATH);
            if (r == 0)
                named_ = temp;
            else if (errno != EEXIST)
                return fail();
        }
        if (named_.empty()) {
            errno = EEXIST;
            return fail();
        }
    }
    if (renameat(dir, named_.c_str(), dir, folder_.Name().c_str()) != 0)
        return fail();
    named_.clear();
    const int fd = fd_;
    fd_ = -1;
    open_ = false;
    const bool closed = close(fd) == 0;
    const int e = errno;
    syncFolder(dir);
    folder_.Reset();
    errno = e;
    return closed;
}

bool AtomicWriteFile(const std::string &path, const std::string &bytes)
{
    AtomicWriter w;
    return w.Open(path) && w.Write(bytes.data(), bytes.size()) && w.Commit();
}

FolderRef HeldFolderEntry(const std::string &folder, const std::string &name)
{
    HeldFolder &h = held();
    std::lock_guard<std::mutex> lock(h.mutex);
    if (!h.held || h.fd < 0 || folder != h.path)
        return FolderRef();
    return FolderRef::Entry(h.fd, false, h.path, name);
}

} // namespace fileio
