#include "platform/FileIO.h"

#include "platform/SysUtils.h"
#include "platform/SystemText.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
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

const char *KindName(mode_t mode)
{
    if (S_ISLNK(mode))
        return "a link";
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

std::string ReadProblem(const std::string &path, int err, size_t maxBytes)
{
    if (err == EFBIG)
        return systemtext::Name(path) + " is larger than " + std::to_string(maxBytes) + " bytes";
    // The read refused what stands at the path, or failed on it: it is
    // looked at again, so the box can say what it is.
    struct stat st{};
    if (lstat(path.c_str(), &st) == 0) {
        const bool link = S_ISLNK(st.st_mode);
        const char *kind = !link || stat(path.c_str(), &st) == 0 ? KindName(st.st_mode) : nullptr;
        if (kind)
            return systemtext::Name(path) + (link ? " is a link to " : " is ") + kind + ", not a file";
    }
    return WithReason(systemtext::Name(path), err);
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

// The further condition on writes into the held folder (SetHeldFolderCondition).
std::mutex conditionMutex;
std::function<std::string()> heldCondition;

// Its message for a write that must not happen ("" when it may), asked
// without any lock of this file held: the condition may lock and write
// files of its own.
std::string heldConditionProblem()
{
    std::function<std::string()> condition;
    {
        std::lock_guard<std::mutex> lock(conditionMutex);
        condition = heldCondition;
    }
    return condition ? condition() : std::string();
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
    const std::string head = "\"" + systemtext::Name(path) + "\" was not written: the program folder \"" +
                             systemtext::Name(folder.empty() ? "/" : folder);
    // A folder on the way that may no longer be searched (its permissions
    // changed) hides the folder without moving it: the message says so.
    if (!there && e != ENOENT && e != ENOTDIR)
        return head + "\" can no longer be reached at its path: " + systemtext::Reason(e) + ".";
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

void closeFd(int &fd)
{
    if (fd >= 0)
        close(fd);
    fd = -1;
}

// The message for a write into the held folder, reached whatever way,
// that must not happen ("" while the folder still stands at its path).
std::string insideProblem(const std::string &shown, bool withCondition = true)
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
    const std::string problem = lostFolderProblem(shown, folder, device, inode);
    return problem.empty() && withCondition ? heldConditionProblem() : problem;
}

// The held folder's own path exactly: its descriptor, after the check.
int heldItself(const std::string &path)
{
    HeldFolder &h = held();
    int fd;
    {
        std::lock_guard<std::mutex> lock(h.mutex);
        if (!h.held || h.fd < 0 || path != h.path)
            return -1;
        const std::string problem = lostFolderProblem(path, h.path, h.device, h.inode);
        if (!problem.empty())
            throw EProgramFolderLost(problem);
        fd = fcntl(h.fd, F_DUPFD_CLOEXEC, 0);
    }
    const std::string refusal = heldConditionProblem();
    if (!refusal.empty()) {
        closeFd(fd);
        throw EProgramFolderLost(refusal);
    }
    return fd;
}

// The kernel follows no more links than this in one lookup.
constexpr int kMaxLinks = 40;

// A path resolved the way the kernel resolves it, one name at a time from
// a descriptor: the walk stands in one folder (its descriptor), knows
// whether that folder is the held program folder or below it by the
// folders' identities, and keeps the path it took only to name things in
// messages.
class Walk {
public:
    Walk() = default;
    ~Walk() { closeFd(cur_); }
    Walk(const Walk &) = delete;
    Walk &operator=(const Walk &) = delete;

    // What the last name of the path is to the caller.
    enum class Last {
        Entry,        // an entry of the folder: not followed when a link
        FollowedEntry,// an entry, a link followed to the entry it names
        Folder,       // the folder itself: the path's last name is walked into
    };
    // Resolves path; on success the folder stands in Fd() and the entry's
    // name is in Name() ("." for Last::Folder). False with errno, or throws
    // EProgramFolderLost for a link that must not be followed or a held
    // folder that no longer stands at its path.
    bool Run(const std::string &path, Last last, bool strictTail);

    int Release() { return std::exchange(cur_, -1); }
    bool Inside() const { return inside_; }
    std::string Shown() const;
    const std::string &Name() const { return name_; }

private:
    bool start(const std::string &path);
    bool stepInto(const std::string &name);
    bool climb();
    void land(int fd);
    bool follow(const std::string &name, const struct stat &link);
    std::string shownEntry(const std::string &name) const;

    int cur_ = -1;
    bool inside_ = false;   // in the held folder or below it, reached down from it
    size_t depth_ = 0;      // folders below the held one, while inside
    int links_ = 0;
    bool absolute_ = true;
    std::vector<std::string> shown_;   // the route, for messages
    std::deque<std::string> todo_;     // names still to walk; "" marks a trailing '/'
    std::string name_;
};

std::string Walk::Shown() const
{
    std::string s = absolute_ ? "" : ".";
    for (const std::string &part : shown_)
        s += "/" + part;
    if (!absolute_ && !shown_.empty())
        s.erase(0, 2);
    return s.empty() ? "/" : s;
}

std::string Walk::shownEntry(const std::string &name) const
{
    const std::string folder = Shown();
    return (folder == "/" ? "" : folder) + "/" + name;
}

// Sets the folder the walk stands in and whether it is the held one.
void Walk::land(int fd)
{
    closeFd(cur_);
    cur_ = fd;
    struct stat st;
    HeldFolder &h = held();
    std::lock_guard<std::mutex> lock(h.mutex);
    if (h.held && fstat(fd, &st) == 0 && st.st_dev == h.device && st.st_ino == h.inode) {
        inside_ = true;
        depth_ = 0;
    }
}

void pushParts(std::deque<std::string> &todo, const std::string &path)
{
    // Pushed in front of what is left, last part first.
    std::vector<std::string> parts;
    for (size_t at = 0; at <= path.size();) {
        size_t slash = path.find('/', at);
        if (slash == std::string::npos)
            slash = path.size();
        std::string part = path.substr(at, slash - at);
        if (!part.empty() && part != ".")
            parts.push_back(std::move(part));
        at = slash + 1;
    }
    // A path that ends in '/' or "." names a folder: it stays marked ("" and
    // "." at the end), as the kernel refuses either as a file's name.
    const size_t lastSlash = path.rfind('/');
    const std::string tail = lastSlash == std::string::npos ? path : path.substr(lastSlash + 1);
    if (!path.empty() && (tail.empty() || tail == "."))
        parts.push_back(tail);
    for (auto it = parts.rbegin(); it != parts.rend(); ++it)
        todo.push_front(*it);
}

bool Walk::start(const std::string &path)
{
    // Below the held folder's path: from the folder's own descriptor, once
    // it is known to stand there still.
    std::string rest;
    int fd = -1;
    {
        CheckHeldFolder(path);
        HeldFolder &h = held();
        std::lock_guard<std::mutex> lock(h.mutex);
        if (h.held && path.size() > h.path.size() + 1 && path.compare(0, h.path.size(), h.path) == 0 &&
            path[h.path.size()] == '/') {
            if (h.fd < 0) {
                errno = EBADF;
                return false;
            }
            fd = fcntl(h.fd, F_DUPFD_CLOEXEC, 0);
            if (fd < 0)
                return false;
            rest = path.substr(h.path.size() + 1);
            for (size_t at = 1; at <= h.path.size();) {
                const size_t slash = std::min(h.path.find('/', at), h.path.size());
                if (slash > at)
                    shown_.push_back(h.path.substr(at, slash - at));
                at = slash + 1;
            }
        }
    }
    if (fd >= 0) {
        absolute_ = true;
        land(fd);
        pushParts(todo_, rest);
        return true;
    }
    absolute_ = !path.empty() && path[0] == '/';
    fd = openFolderAt(AT_FDCWD, absolute_ ? "/" : ".", 0);
    if (fd < 0)
        return false;
    land(fd);
    pushParts(todo_, path);
    return true;
}

bool Walk::stepInto(const std::string &name)
{
    const int next = openFolderAt(cur_, name.c_str(), O_NOFOLLOW);
    if (next < 0)
        return false;
    const bool wasInside = inside_;
    inside_ = false;
    land(next);
    if (!inside_ && wasInside) {
        inside_ = true;
        ++depth_;
    }
    shown_.push_back(name);
    return true;
}

bool Walk::climb()
{
    // ".." from the folder the walk stands in, as the kernel climbs (from
    // "/" it stays there); above the held folder the walk is outside until
    // it meets that folder again.
    const int parent = openFolderAt(cur_, "..", 0);
    if (parent < 0)
        return false;
    const bool wasInside = inside_ && depth_ > 0;
    inside_ = false;
    land(parent);
    if (!inside_ && wasInside) {
        inside_ = true;
        --depth_;
    }
    if (!shown_.empty() && shown_.back() != "..")
        shown_.pop_back();
    else if (!absolute_)
        shown_.push_back("..");
    return true;
}

// Whether the link `name`, met in the folder the walk stands in, may be
// followed: in the held folder only the running user's or root's; in a
// folder that every user may write and that is sticky, as the kernel
// protects such folders, only the running user's or the folder owner's.
// The walk goes on from the link's target.
bool Walk::follow(const std::string &name, const struct stat &link)
{
    if (inside_ && link.st_uid != geteuid() && link.st_uid != 0)
        throw EProgramFolderLost(ForeignLinkProblem(shownEntry(name), link.st_uid));
    struct stat dir;
    if (fstat(cur_, &dir) != 0)
        return false;
    if ((dir.st_mode & (S_ISVTX | S_IWOTH)) == (S_ISVTX | S_IWOTH) && link.st_uid != geteuid() &&
        link.st_uid != dir.st_uid)
        throw EProgramFolderLost(SharedFolderLinkProblem(shownEntry(name), link.st_uid));
    if (++links_ > kMaxLinks) {
        errno = ELOOP;
        return false;
    }
    std::string target(PATH_MAX, '\0');
    const ssize_t n = readlinkat(cur_, name.c_str(), target.data(), target.size());
    if (n < 0)
        return false;
    if (size_t(n) >= target.size()) {
        errno = ENAMETOOLONG;
        return false;
    }
    if (n == 0) {
        errno = ENOENT;
        return false;
    }
    target.resize(size_t(n));
    if (target[0] == '/') {
        const int root = openFolderAt(AT_FDCWD, "/", 0);
        if (root < 0)
            return false;
        inside_ = false;
        land(root);
        absolute_ = true;
        shown_.clear();
    }
    pushParts(todo_, target);
    return true;
}

bool Walk::Run(const std::string &path, Last last, bool strictTail)
{
    if (path.empty()) {
        errno = ENOENT;
        return false;
    }
    std::string p = path;
    if (!strictTail)
        while (p.size() > 1 && p.back() == '/')
            p.pop_back();
    if (!start(p))
        return false;
    while (!todo_.empty()) {
        const std::string part = todo_.front();
        todo_.pop_front();
        if (part.empty() || part == ".") {   // a trailing '/' or ".": a folder
            if (todo_.empty() && last != Last::Folder) {
                errno = EISDIR;
                return false;
            }
            continue;
        }
        if (part == "..") {
            if (!climb())
                return false;
            if (todo_.empty() && last != Last::Folder) {
                errno = EISDIR;
                return false;
            }
            continue;
        }
        const bool final = todo_.empty() && last != Last::Folder;
        // A file is never opened, nor made, by a name with a trailing '/'.
        if (todo_.size() == 1 && todo_.front().empty() && last != Last::Folder) {
            errno = EISDIR;
            return false;
        }
        struct stat st;
        if (fstatat(cur_, part.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno != ENOENT || !final)
                return false;
            name_ = part;   // a new entry
            break;
        }
        if (S_ISLNK(st.st_mode) && (!final || last == Last::FollowedEntry)) {
            if (!follow(part, st))
                return false;
            continue;
        }
        if (final) {
            name_ = part;
            break;
        }
        if (!stepInto(part))
            return false;
    }
    if (last == Last::Folder)
        name_ = ".";
    // A write into the held folder, whatever way led there, is checked
    // here and again where it is committed.
    if (inside_) {
        const std::string problem = insideProblem(shownEntry(name_));
        if (!problem.empty())
            throw EProgramFolderLost(problem);
    }
    return true;
}

bool walkTo(const std::string &path, Walk::Last last, bool strictTail, FolderRef &out)
{
    out.Reset();
    Walk walk;
    if (!walk.Run(path, last, strictTail))
        return false;
    out = FolderRef::Entry(-1, walk.Inside(), walk.Shown(), walk.Name());
    out.Adopt(walk.Release());
    return true;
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
    r.fd_ = fd >= 0 ? fcntl(fd, F_DUPFD_CLOEXEC, 0) : -1;
    r.held_ = held;
    r.path_ = std::move(path);
    r.name_ = std::move(name);
    return r;
}

void FolderRef::Adopt(int fd)
{
    closeFd(fd_);
    fd_ = fd;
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
    return text + ": " + systemtext::Reason(err);
}

std::string ForeignLinkProblem(const std::string &link, uid_t owner)
{
    return "\"" + systemtext::Name(link) + "\" was not written: it is a link that user " +
           systemtext::Embed(UserName(owner)) +
           " made in the program folder, and MIXDECK follows only links of its own user there.";
}

std::string SharedFolderLinkProblem(const std::string &link, uid_t owner)
{
    return "\"" + systemtext::Name(link) + "\" was not written: it is a link that user " +
           systemtext::Embed(UserName(owner)) +
           " made in a shared folder that every user may write to, and such a link is followed only when it is "
           "your own or the folder owner's.";
}

bool OpenFolderOf(const std::string &path, bool followLast, FolderRef &out)
{
    return walkTo(path, followLast ? Walk::Last::FollowedEntry : Walk::Last::Entry, false, out);
}

bool OpenFileFolderOf(const std::string &path, bool followLast, FolderRef &out)
{
    return walkTo(path, followLast ? Walk::Last::FollowedEntry : Walk::Last::Entry, true, out);
}

bool RemoveEntry(const std::string &path, int flags)
{
    FolderRef at;
    return OpenFolderOf(path, false, at) && unlinkat(at.Fd(), at.Name().c_str(), flags) == 0;
}

bool RenameEntry(const std::string &from, const std::string &to, bool replace)
{
    FolderRef source, target;
    if (!OpenFolderOf(from, false, source) || !OpenFolderOf(to, false, target))
        return false;
    if (replace)
        return renameat(source.Fd(), source.Name().c_str(), target.Fd(), target.Name().c_str()) == 0;
    // In one step where the file system can, so that nothing made at the
    // name meanwhile is replaced.
    if (renameat2(source.Fd(), source.Name().c_str(), target.Fd(), target.Name().c_str(), RENAME_NOREPLACE) == 0)
        return true;
    if (errno != EINVAL && errno != ENOSYS)
        return false;
    struct stat st;
    if (fstatat(target.Fd(), target.Name().c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        errno = EEXIST;
        return false;
    }
    return renameat(source.Fd(), source.Name().c_str(), target.Fd(), target.Name().c_str()) == 0;
}

bool OpenFolder(const std::string &path, FolderRef &out)
{
    out.Reset();
    const int itself = heldItself(path);
    if (itself >= 0) {
        out.Adopt(itself);
        out.held_ = true;
        out.path_ = path;
        out.name_ = ".";
        return true;
    }
    return walkTo(path, Walk::Last::Folder, false, out);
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

namespace {

// The held folder's message for a write at path below its path ("" for
// any other path).
std::string heldPathProblem(const std::string &path, bool withCondition)
{
    HeldFolder &h = held();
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
    return insideProblem(path, withCondition);
}

} // namespace

std::string HeldFolderProblem(const std::string &path) { return heldPathProblem(path, true); }

std::string HeldFolderLostProblem(const std::string &path) { return heldPathProblem(path, false); }

void SetHeldFolderCondition(std::function<std::string()> condition)
{
    std::lock_guard<std::mutex> lock(conditionMutex);
    heldCondition = std::move(condition);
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
    if (!OpenFileFolderOf(path, followLink, folder))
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
        const std::string problem = insideProblem(folder_.EntryPath());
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
