#include "platform/LinkWalk.h"

#include "platform/Fd.h"
#include "platform/FileProblems.h"
#include "platform/HeldFolder.h"
#include "platform/SysUtils.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <deque>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace fileio {

namespace {

// Opens a folder: for reading where the user may read it (so that it can
// be synced), else for lookups only.
int openFolderAt(int at, const char *name, int extra)
{
    int fd = openat(at, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC | extra);
    if (fd < 0 && errno == EACCES)
        fd = openat(at, name, O_PATH | O_DIRECTORY | O_CLOEXEC | extra);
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
    ~Walk() { CloseFd(cur_); }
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
    CloseFd(cur_);
    cur_ = fd;
    struct stat st;
    if (fstat(fd, &st) == 0 && IsHeldFolder(st.st_dev, st.st_ino)) {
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
        HeldFolderNow h = HeldFolderState(true);
        if (h.held && path.size() > h.path.size() + 1 && path.compare(0, h.path.size(), h.path) == 0 &&
            path[h.path.size()] == '/') {
            if (h.fd.Get() < 0) {
                errno = EBADF;
                return false;
            }
            fd = h.fd.Release();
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
        const std::string problem = HeldFolderInsideProblem(shownEntry(name_));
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
    CloseFd(fd_);
    fd_ = fd;
}

void FolderRef::Reset()
{
    CloseFd(fd_);
    held_ = false;
    path_.clear();
    name_.clear();
}

std::string FolderRef::EntryPath() const { return (path_ == "/" ? "" : path_) + "/" + name_; }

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
    HeldFolderNow h = HeldFolderState(true);
    if (h.held && h.fd.Get() >= 0 && path == h.path) {
        // The held folder's own path exactly: its descriptor, after the check.
        const std::string problem = HeldFolderInsideProblem(path);
        if (!problem.empty())
            throw EProgramFolderLost(problem);
        out = FolderRef::Entry(-1, true, path, ".");
        out.Adopt(h.fd.Release());
        return true;
    }
    return walkTo(path, Walk::Last::Folder, false, out);
}

FolderRef HeldFolderEntry(const std::string &folder, const std::string &name)
{
    HeldFolderNow h = HeldFolderState(true);
    if (!h.held || h.fd.Get() < 0 || folder != h.path)
        return FolderRef();
    FolderRef r = FolderRef::Entry(-1, false, h.path, name);
    r.Adopt(h.fd.Release());
    return r;
}

} // namespace fileio
