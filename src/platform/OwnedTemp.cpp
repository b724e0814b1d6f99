#include "platform/OwnedTemp.h"

#include "platform/SystemText.h"

#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <fstream>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace ownedtemp {

namespace {

// What the stat line of a process tells the sweep: its state (field 3, 0
// when it cannot be read) and its start time in clock ticks since boot
// (field 22, 0 when it cannot be read).
struct ProcessStat {
    char State = 0;
    unsigned long long Start = 0;
};

ProcessStat ReadStat(pid_t pid)
{
    ProcessStat result;
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(in, line))
        return result;
    const size_t close = line.rfind(')');
    if (close == std::string::npos)
        return result;
    // Fields from the third on follow the command name's ')'.
    const char *p = line.c_str() + close + 1;
    for (int field = 3; field <= 22; ++field) {
        while (*p == ' ')
            ++p;
        if (field == 3)
            result.State = *p;
        if (field == 22) {
            result.Start = std::strtoull(p, nullptr, 10);
            break;
        }
        while (*p && *p != ' ')
            ++p;
    }
    return result;
}

unsigned long long StartTime(pid_t pid) { return ReadStat(pid).Start; }

struct Owner {
    pid_t Pid = 0;
    unsigned long long Start = 0;
};

bool ReadOwner(const std::string &dir, Owner &owner)
{
    const int fd = open((dir + "/" + OwnerFile).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return false;
    char buf[64] = {};
    const ssize_t n = read(fd, buf, sizeof buf - 1);
    close(fd);
    if (n <= 0)
        return false;
    char *end = nullptr;
    const long pid = std::strtol(buf, &end, 10);
    if (end == buf || pid <= 0 || pid > 0x3FFFFFFF)
        return false;
    owner.Pid = pid_t(pid);
    owner.Start = std::strtoull(end, nullptr, 10);
    return true;
}

// A real folder of this user (not a link) whose name has the prefix.
bool Ours(const std::string &prefix, const std::string &dir, struct stat &st)
{
    const std::string name = dir.substr(dir.rfind('/') + 1);
    return name.compare(0, prefix.size(), prefix) == 0 && lstat(dir.c_str(), &st) == 0 &&
           S_ISDIR(st.st_mode) && st.st_uid == getuid();
}

void RemoveTree(const std::string &dir)
{
    // Links inside are removed, never followed.
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
}

} // namespace

std::string Base()
{
    const char *env = getenv("TMPDIR");
    std::string base = env && *env ? env : "/tmp";
    while (base.size() > 1 && base.back() == '/')
        base.pop_back();
    return base;
}

std::string BaseText()
{
    const char *env = getenv("TMPDIR");
    return systemtext::Name(Base()) + (env && *env ? " (TMPDIR)" : "");
}

bool SetOwner(const std::string &dir, pid_t pid)
{
    const std::string file = dir + "/" + OwnerFile;
    const std::string temp = file + ".new";
    const std::string text = std::to_string(pid) + " " + std::to_string(StartTime(pid)) + "\n";
    unlink(temp.c_str());
    const int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return false;
    const bool ok = write(fd, text.data(), text.size()) == ssize_t(text.size());
    close(fd);
    if (!ok || rename(temp.c_str(), file.c_str()) != 0) {
        unlink(temp.c_str());
        return false;
    }
    return true;
}

bool OwnerAlive(const std::string &dir)
{
    Owner owner;
    if (!ReadOwner(dir, owner)) {
        struct stat st;
        return lstat(dir.c_str(), &st) == 0 && time(nullptr) - st.st_mtime < OwnerlessGrace;
    }
    if (kill(owner.Pid, 0) != 0 && errno == ESRCH)
        return false;
    // A process that has ended but was not waited for yet (a zombie, or one
    // being reaped) is ended; the same number may since belong to another
    // process.
    const ProcessStat stat = ReadStat(owner.Pid);
    if (stat.State == 'Z' || stat.State == 'X')
        return false;
    return owner.Start == 0 || stat.Start == 0 || stat.Start == owner.Start;
}

void SweepLeftOvers(const std::string &prefix)
{
    const std::string base = Base();
    DIR *d = opendir(base.c_str());
    if (!d)
        return;
    std::vector<std::string> gone;
    while (dirent *e = readdir(d)) {
        const std::string dir = base + "/" + e->d_name;
        struct stat st;
        if (Ours(prefix, dir, st) && !OwnerAlive(dir))
            gone.push_back(dir);
    }
    closedir(d);
    for (const std::string &dir : gone)
        RemoveTree(dir);
}

std::string Make(const std::string &prefix)
{
    SweepLeftOvers(prefix);
    std::string tmpl = Base() + "/" + prefix + "XXXXXX";
    if (!mkdtemp(tmpl.data()))
        return std::string();
    if (!SetOwner(tmpl, getpid())) {
        const int err = errno;
        RemoveTree(tmpl);
        errno = err;
        return std::string();
    }
    return tmpl;
}

void RemoveIfOwnedBy(const std::string &prefix, const std::string &dir, pid_t pid)
{
    struct stat st;
    Owner owner;
    if (Ours(prefix, dir, st) && ReadOwner(dir, owner) && owner.Pid == pid)
        RemoveTree(dir);
}

namespace {

// The names in the folder open at fd that keep accepts ("." and ".." never).
template <class Keep> std::vector<std::string> NamesIn(int fd, Keep keep)
{
    std::vector<std::string> names;
    const int listing = openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR *d = listing < 0 ? nullptr : fdopendir(listing);
    if (!d) {
        if (listing >= 0)
            close(listing);
        return names;
    }
    while (dirent *e = readdir(d)) {
        const std::string name = e->d_name;
        if (name != "." && name != ".." && keep(name))
            names.push_back(name);
    }
    closedir(d);
    return names;
}

// The files in the folder open at fd; a folder in it stays.
void RemoveFiles(int fd)
{
    for (const std::string &name : NamesIn(fd, [](const std::string &) { return true; }))
        unlinkat(fd, name.c_str(), 0);
}

std::function<void()> betweenRemovals;

// A scratch folder's removal, one entry at a time: what it holds, then its
// lock file, then the folder. Killed at any step it leaves either a folder
// with its lock file, which the next sweep takes, or an empty one without
// it, which the next sweep takes at once.
void RemoveScratch(int at, const std::string &name, int fd)
{
    const auto step = [] {
        if (betweenRemovals)
            betweenRemovals();
    };
    for (const std::string &entry : NamesIn(fd, [](const std::string &n) { return n != LockFile; })) {
        unlinkat(fd, entry.c_str(), 0);
        step();
    }
    unlinkat(fd, LockFile, 0);
    step();
    unlinkat(at, name.c_str(), AT_REMOVEDIR);
}

constexpr size_t LockedSuffix = 6;

bool IsLockedName(const std::string &name, const std::string &prefix)
{
    if (name.size() != prefix.size() + LockedSuffix || name.compare(0, prefix.size(), prefix) != 0)
        return false;
    for (size_t i = prefix.size(); i < name.size(); ++i)
        if (!std::isalnum(static_cast<unsigned char>(name[i])))
            return false;
    return true;
}

std::string LockedName(const std::string &prefix)
{
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    unsigned char raw[LockedSuffix] = {};
    if (getrandom(raw, sizeof raw, 0) != ssize_t(sizeof raw)) {
        // No random source: still a fresh name for this process and moment.
        unsigned long long x = (unsigned long long)getpid() * 0x9E3779B97F4A7C15ull ^ (unsigned long long)clock() ^
                               (unsigned long long)time(nullptr);
        for (unsigned char &c : raw) {
            x ^= x << 13, x ^= x >> 7, x ^= x << 17;
            c = static_cast<unsigned char>(x);
        }
    }
    std::string name = prefix;
    for (unsigned char c : raw)
        name += alphabet[c % (sizeof alphabet - 1)];
    return name;
}

// Whether the name in the folder at `at` still is the folder open at fd.
bool StillNamed(int at, const std::string &name, int fd)
{
    struct stat open, named;
    return fstat(fd, &open) == 0 && fstatat(at, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
           open.st_dev == named.st_dev && open.st_ino == named.st_ino;
}

} // namespace

void SweepUnlocked(int at, const std::string &prefix)
{
    for (const std::string &name : NamesIn(at, [&](const std::string &n) { return IsLockedName(n, prefix); })) {
        const int fd = openat(at, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0)
            continue;
        struct stat st;
        bool stale = false;
        int lock = -1;
        if (fstat(fd, &st) == 0 && st.st_uid == geteuid()) {
            // The lock is taken and kept until the folder is gone: a maker
            // that made the folder a moment ago waits for it, then finds its
            // name gone and makes another. A folder without its lock file
            // lost its maker between the two steps, unless it is young.
            lock = openat(fd, LockFile, O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
            if (lock >= 0) {
                stale = flock(lock, LOCK_EX | LOCK_NB) == 0;
            } else if (errno == ENOENT) {
                // Its lock file goes last, so one without it is empty: a
                // maker killed before it made the lock file, or a removal
                // killed before the folder went. It goes at once (a maker
                // under way that loses it makes another). One that holds
                // files lost its lock file otherwise, and waits out the
                // grace.
                if (unlinkat(at, name.c_str(), AT_REMOVEDIR) != 0)
                    stale = time(nullptr) - st.st_mtime >= OwnerlessGrace;
            }
            stale = stale && StillNamed(at, name, fd);
        }
        if (stale)
            RemoveScratch(at, name, fd);
        if (lock >= 0)
            close(lock);
        close(fd);
    }
}

LockedFolder::~LockedFolder() { Remove(); }

bool LockedFolder::Make(int at, const std::string &prefix)
{
    Remove();
    SweepUnlocked(at, prefix);
    at_ = fcntl(at, F_DUPFD_CLOEXEC, 0);
    if (at_ < 0)
        return false;
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string name = LockedName(prefix);
        if (mkdirat(at_, name.c_str(), 0700) != 0) {
            if (errno == EEXIST)
                continue;
            break;
        }
        const int fd = openat(at_, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        const int lock = fd < 0 ? -1 : openat(fd, LockFile, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (lock < 0) {
            const int err = errno;
            if (fd >= 0) {
                RemoveFiles(fd);
                close(fd);
            }
            unlinkat(at_, name.c_str(), AT_REMOVEDIR);
            if (err == ENOENT)
                continue;   // swept before it was locked
            errno = err;
            break;
        }
        // A file opened for writing: locked also where a whole-file lock
        // needs one (NFS). Where the file system has no such locks, no sweep
        // can take one either, and the folder is left alone like a held one.
        while (flock(lock, LOCK_EX) != 0 && errno == EINTR) {
        }
        if (!StillNamed(at_, name, fd)) {
            close(lock);
            close(fd);
            continue;
        }
        fd_ = fd;
        lock_ = lock;
        name_ = name;
        return true;
    }
    const int err = errno;
    close(at_);
    at_ = -1;
    errno = err;
    return false;
}

void LockedFolder::Remove()
{
    const int err = errno;
    if (fd_ >= 0) {
        RemoveScratch(at_, name_, fd_);
        close(fd_);
    }
    if (lock_ >= 0)
        close(lock_);   // the lock is held until the folder is gone
    if (at_ >= 0)
        close(at_);
    fd_ = at_ = lock_ = -1;
    name_.clear();
    errno = err;
}

void SetBetweenRemovalsForTest(std::function<void()> hook) { betweenRemovals = std::move(hook); }

} // namespace ownedtemp
