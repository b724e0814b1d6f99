#include "platform/LinkWalk.h"

#include "platform/Fd.h"
#include "platform/FileProblems.h"
#include "platform/HeldFolder.h"
#include "platform/MountInfo.h"
#include "platform/Replacement.h"
#include "platform/SysUtils.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <deque>
#include <memory>
#include <mutex>
#include <fcntl.h>
#include <linux/magic.h>
#include <optional>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <vector>

namespace fileio {

namespace {

// The kernel follows no more links than this in one lookup.
constexpr int kMaxLinks = 40;

std::atomic<void (*)(const char *)> walkSeam{nullptr};
std::atomic<int> noReplaceWithout{0};

// What the walk knows of a folder or an entry, taken from its descriptor.
struct Look {
    mode_t mode = 0;
    uid_t uid = 0;
    dev_t dev = 0;
    ino_t ino = 0;
    uint64_t mount = 0;
    bool knowsMount = false;

    bool Same(const Look &o) const { return dev == o.dev && ino == o.ino; }
    // Whether o lies on another mount than this (by the file systems where
    // the system does not tell the mounts).
    bool OtherMount(const Look &o) const { return knowsMount && o.knowsMount ? mount != o.mount : dev != o.dev; }
    bool Held() const { return IsHeldFolder(dev, ino); }
};

bool lookAt(int fd, Look &l)
{
    struct statx sx;
    if (statx(fd, "", AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW,
              STATX_TYPE | STATX_MODE | STATX_UID | STATX_INO | STATX_MNT_ID, &sx) == 0) {
        l.mode = sx.stx_mode;
        l.uid = sx.stx_uid;
        l.dev = makedev(sx.stx_dev_major, sx.stx_dev_minor);
        l.ino = sx.stx_ino;
        l.mount = sx.stx_mnt_id;
        l.knowsMount = (sx.stx_mask & STATX_MNT_ID) != 0;
        return true;
    }
    struct stat st;
    if (fstat(fd, &st) != 0)
        return false;
    l.mode = st.st_mode;
    l.uid = st.st_uid;
    l.dev = st.st_dev;
    l.ino = st.st_ino;
    l.knowsMount = false;
    return true;
}

// Whether path names folder or something below it, by its text.
bool atOrBelow(const std::string &path, const std::string &folder)
{
    if (folder == "/")
        return !path.empty() && path[0] == '/';
    return path.compare(0, folder.size(), folder) == 0 && (path.size() == folder.size() || path[folder.size()] == '/');
}

// The path of the folder open at fd as this process sees it (its mount
// table names the same paths); false when it has none (removed).
bool seenAt(int fd, std::string &at)
{
    at.assign(PATH_MAX, '\0');
    const ssize_t n = readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), at.data(), at.size());
    if (n <= 0 || size_t(n) >= at.size() || at[0] != '/')
        return false;
    at.resize(size_t(n));
    return true;
}

// A folder by its identity.
using Identity = std::pair<dev_t, ino_t>;

// What the walk knows of the mounts for the held folder as it stands now:
// the mounts below it and the folders they show there, worked out from a
// table of the mounts and kept while the table is the same
// (mountinfo::Current) and the held folder is the same folder, on the same
// mount, at the same path.
struct MountView {
    std::shared_ptr<const mountinfo::Table> table;
    dev_t device = 0;
    ino_t inode = 0;
    uint64_t mount = 0;       // the held folder's mount
    bool knowsMount = false;  // (where the system tells the mounts)
    std::string at;           // its path as this process sees it (the table names the same paths)
    // The mounts that stand below the held folder (not at it).
    std::vector<const mountinfo::Mount *> below;
    // The folders those mounts show there (each opened down from the held
    // folder by its mount point, never through a link): each is inside the
    // program folder, by whatever other mount point of its file system it
    // is reached, and so is every folder below it.
    std::vector<Identity> shown;
};

std::mutex viewMutex;
std::shared_ptr<const MountView> lastView;

// The mounts as they stand for the held folder now; nullptr when no folder
// is held by a descriptor, or its mount or the table cannot be known.
std::shared_ptr<const MountView> mountView()
{
    const HeldFolderNow h = HeldFolderState(true);
    Look held;
    std::string at;
    if (!h.held || h.fd.Get() < 0 || !lookAt(h.fd.Get(), held) || !seenAt(h.fd.Get(), at))
        return nullptr;
    std::shared_ptr<const mountinfo::Table> table = mountinfo::Current();
    if (!table)
        return nullptr;
    {
        std::lock_guard<std::mutex> lock(viewMutex);
        if (lastView && lastView->table == table && lastView->device == held.dev && lastView->inode == held.ino &&
            lastView->mount == held.mount && lastView->knowsMount == held.knowsMount && lastView->at == at)
            return lastView;
    }
    auto view = std::make_shared<MountView>();
    view->table = table;
    view->device = held.dev;
    view->inode = held.ino;
    view->mount = held.mount;
    view->knowsMount = held.knowsMount;
    view->at = at;
    for (const auto &[id, m] : table->mounts) {
        if (m.point == at || !atOrBelow(m.point, at))
            continue;
        view->below.push_back(&m);
        UniqueFd cur(fcntl(h.fd.Get(), F_DUPFD_CLOEXEC, 0));
        const std::string below = m.point.substr(at == "/" ? 1 : at.size() + 1);
        for (size_t from = 0; cur.Get() >= 0 && from <= below.size();) {
            const size_t slash = std::min(below.find('/', from), below.size());
            cur.Reset(openat(cur.Get(), below.substr(from, slash - from).c_str(),
                             O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            from = slash + 1;
        }
        Look l;
        if (cur.Get() >= 0 && lookAt(cur.Get(), l))
            view->shown.emplace_back(l.dev, l.ino);
    }
    std::lock_guard<std::mutex> lock(viewMutex);
    lastView = view;
    return view;
}

std::vector<Identity> mountedInside()
{
    const std::shared_ptr<const MountView> view = mountView();
    return view ? view->shown : std::vector<Identity>();
}

// Whether the root of the mount that `root` is the top of shows a folder
// that the held folder holds, by where that root stands in its file system
// (mountinfo's root field): at or below the held folder itself (a folder
// of the held folder's file system mounted elsewhere, a bind mount), or at
// or below the root of a mount of the same file system that stands below
// the held folder (a file system mounted inside the program folder and
// mounted, or bound, again elsewhere).
bool mountRootInside(const Look &root)
{
    if (!root.knowsMount)
        return false;
    const std::shared_ptr<const MountView> view = mountView();
    if (!view || !view->knowsMount)
        return false;
    const mountinfo::Mount *heldMount = view->table->Find(view->mount);
    const mountinfo::Mount *rootMount = view->table->Find(root.mount);
    // The held folder's path as this process sees it, and below its mount's point.
    const std::string &at = view->at;
    if (!heldMount || !rootMount || !atOrBelow(at, heldMount->point))
        return false;
    const std::string &r = rootMount->root;
    if (view->device == root.dev) {
        // The held folder within its file system: where its mount's root
        // lies, and the folder's path below the mount's point.
        const std::string below =
            heldMount->point == "/" ? (at == "/" ? "" : at) : at.substr(heldMount->point.size());
        const std::string within = (heldMount->root == "/" ? "" : heldMount->root) + below;
        if (within.empty() || atOrBelow(r, within))
            return true;
    }
    // The mounts of root's file system that stand inside the held folder.
    return std::any_of(view->below.begin(), view->below.end(), [&](const mountinfo::Mount *m) {
        return m->device == rootMount->device && atOrBelow(r, m->root);
    });
}

// A path resolved the way the kernel resolves it, one name at a time from
// a descriptor: each name is opened once (never following it) and judged
// by what that descriptor shows, and the walk goes on from that very
// descriptor. The walk knows whether the folder it stands in is the held
// program folder or below it by the folders' identities, and keeps the
// path it took only to name things in messages.
class Walk {
public:
    // What the last name of the path is to the caller.
    enum class Last {
        Entry,        // an entry of the folder: not followed when a link
        FollowedEntry,// an entry, a link followed to the entry it names
        Folder,       // the folder itself: the path's last name is walked into
    };
    // Resolves path; on success the folder stands in TakeFolder() and the
    // entry's name is in Name() ("." for Last::Folder). False with errno;
    // for an entry the rules refuse, Refused() says why (errno EACCES).
    // forWrite: the held folder is checked (EProgramFolderLost), at the
    // start for a path below its path and at the end when the walk ends
    // inside it; a read changes nothing and is not checked.
    bool Run(const std::string &path, Last last, bool strictTail, bool forWrite);

    // The folder reached: opened for reading where the user may read it
    // (so that it can be synced), else for lookups only.
    int TakeFolder();
    bool Inside() const { return inside_; }
    std::string Shown() const;
    const std::string &Name() const { return name_; }
    // Whether nothing stood at the entry's name.
    bool Free() const { return free_; }
    // Whether the path ended in '/' (removed before the walk).
    bool Slash() const { return slash_; }
    const std::optional<Refusal> &Refused() const { return refusal_; }

private:
    bool start(const std::string &path);
    void stand(UniqueFd fd, const Look &look);
    void stepInto(const std::string &name, UniqueFd fd, const Look &look);
    bool climb();
    bool follow(const std::string &name, UniqueFd link, const Look &look);
    bool followProc(const std::string &name);
    void locate();
    bool refuse(Refusal::Kind kind, const std::string &entry, uid_t owner);
    std::string shownEntry(const std::string &name) const;
    // Whether the folder is the held one, or one that a mount below the
    // held folder shows there (looked up once per walk, when first asked).
    bool heldOrMounted(const Look &l);

    UniqueFd cur_;           // the folder the walk stands in (for lookups)
    Look here_;              // and what it is
    bool inside_ = false;    // in the held folder or below it
    int links_ = 0;
    bool absolute_ = true;
    bool slash_ = false;
    bool free_ = false;
    bool forWrite_ = true;
    Last last_ = Last::Entry;
    std::vector<std::string> shown_;   // the route, for messages
    std::deque<std::string> todo_;     // names still to walk; "" marks a trailing '/'
    std::string name_;
    std::optional<Refusal> refusal_;
    std::optional<std::vector<Identity>> mountedInside_;
    // How many folders the walk came down from the held folder, one at a
    // time on the held folder's mount, to the one it stands in (-1 when it
    // did not come there so): climbing back up that way stays inside
    // without asking the mounts.
    int down_ = -1;
};

bool Walk::heldOrMounted(const Look &l)
{
    if (l.Held())
        return true;
    if (!mountedInside_)
        mountedInside_ = mountedInside();
    return std::find(mountedInside_->begin(), mountedInside_->end(), Identity(l.dev, l.ino)) != mountedInside_->end();
}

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
    if (folder == ".")
        return name;
    return (folder == "/" ? "" : folder) + "/" + name;
}

bool Walk::refuse(Refusal::Kind kind, const std::string &entry, uid_t owner)
{
    refusal_ = Refusal{kind, entry, owner};
    errno = EACCES;
    return false;
}

void Walk::stand(UniqueFd fd, const Look &look)
{
    cur_ = std::move(fd);
    here_ = look;
}

// Finds out by identity alone whether the folder the walk stands in is the
// held folder or below it, whatever route led there: it climbs with ".."
// and compares each folder with the held one; where the climb leaves a
// mount (a bind mount's climb leaves at its mount point), the mount's root
// within its file system tells whether the mount shows a folder at or
// below the held one.
void Walk::locate()
{
    inside_ = heldOrMounted(here_);
    UniqueFd at(fcntl(cur_.Get(), F_DUPFD_CLOEXEC, 0));
    Look l = here_;
    // At most as many folders as a path can name.
    for (size_t up = 0; !inside_ && at.Get() >= 0 && up < PATH_MAX / 2; ++up) {
        UniqueFd parent(openat(at.Get(), "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
        Look p;
        if (parent.Get() < 0 || !lookAt(parent.Get(), p))
            return;
        const bool top = p.Same(l);
        if ((top || l.OtherMount(p)) && mountRootInside(l))
            inside_ = true;
        if (top)
            return;
        inside_ = inside_ || heldOrMounted(p);
        at = std::move(parent);
        l = p;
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

// Opens "/" or the current folder to start from, for lookups.
bool openStart(const char *name, UniqueFd &fd, Look &look)
{
    fd.Reset(openat(AT_FDCWD, name, O_PATH | O_DIRECTORY | O_CLOEXEC));
    return fd.Get() >= 0 && lookAt(fd.Get(), look);
}

// Whether path names something below folder by its text (folder, '/', a name).
bool belowByText(const std::string &path, const std::string &folder)
{
    return path.size() > folder.size() + 1 && path.compare(0, folder.size(), folder) == 0 && path[folder.size()] == '/';
}

bool Walk::start(const std::string &path)
{
    // A path below the held folder's path starts from the folder's own
    // descriptor once the folder is known to stand there still, and needs
    // to know the mounts only where it leaves the folder again. A write
    // into a folder that no longer stands there is refused (whether the
    // write is let into it is asked where the walk ends inside it: the path
    // may lead out of it again); a read, which changes nothing, reads what
    // the path names now, from "/".
    {
        HeldFolderNow h = HeldFolderState(true);
        std::string lost;
        if (h.held && belowByText(path, h.path) && (forWrite_ || h.fd.Get() >= 0) &&
            ((lost = HeldFolderInsideProblem(path, false)).empty() || forWrite_)) {
            if (!lost.empty())
                throw EProgramFolderLost(lost);
            Look look;
            if (h.fd.Get() < 0) {
                errno = EBADF;
                return false;
            }
            if (!lookAt(h.fd.Get(), look))
                return false;
            stand(std::move(h.fd), look);
            inside_ = true;
            down_ = 0;
            for (size_t at = 1; at <= h.path.size();) {
                const size_t slash = std::min(h.path.find('/', at), h.path.size());
                if (slash > at)
                    shown_.push_back(h.path.substr(at, slash - at));
                at = slash + 1;
            }
            pushParts(todo_, path.substr(h.path.size() + 1));
            return true;
        }
    }
    // Else from "/", or from the current folder, which may lie anywhere.
    absolute_ = path[0] == '/';
    UniqueFd fd;
    Look look;
    if (!openStart(absolute_ ? "/" : ".", fd, look))
        return false;
    stand(std::move(fd), look);
    if (absolute_)
        inside_ = heldOrMounted(here_);
    else
        locate();
    pushParts(todo_, path);
    return true;
}

void Walk::stepInto(const std::string &name, UniqueFd fd, const Look &look)
{
    // Down from a folder inside: inside. Down from a folder outside:
    // outside, unless this is the held folder or a folder a mount below it
    // shows there, or the root of a mount that shows a folder inside.
    const Look parent = here_;
    const bool down = down_ >= 0 && !parent.OtherMount(look);
    stand(std::move(fd), look);
    shown_.push_back(name);
    inside_ = inside_ || heldOrMounted(look) || (parent.OtherMount(look) && mountRootInside(look));
    down_ = down ? down_ + 1 : look.Held() ? 0 : -1;
}

bool Walk::climb()
{
    // ".." from the folder the walk stands in, as the kernel climbs (from
    // "/" it stays there). Up from a folder below the held one on its own
    // mount: inside; up from the held folder: outside, unless the parent is
    // the held folder (a mount of it on itself); up from a mount's root the
    // climb leaves for the mount's point, and where that is is found anew.
    UniqueFd parent(openat(cur_.Get(), "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
    Look look;
    if (parent.Get() < 0 || !lookAt(parent.Get(), look))
        return false;
    const Look child = here_;
    stand(std::move(parent), look);
    if (!shown_.empty() && shown_.back() != "..")
        shown_.pop_back();
    else if (!absolute_)
        shown_.push_back("..");
    if (look.Same(child))
        return true;
    if (down_ > 0 && !child.OtherMount(look)) {
        --down_;   // back up the way it came down: still inside
        return true;
    }
    if (child.OtherMount(look) || heldOrMounted(child))
        locate();
    else
        inside_ = look.Held() || inside_;
    down_ = look.Held() ? 0 : -1;
    return true;
}

// Whether the link `name`, met in the folder the walk stands in, may be
// followed: in the held folder only the running user's or root's; in a
// folder that every user may write and that is sticky, as the kernel
// protects such folders, only the running user's or the folder owner's.
// The walk goes on from the link's target, read from the descriptor that
// was judged.
bool Walk::follow(const std::string &name, UniqueFd link, const Look &look)
{
    if (inside_ && look.uid != geteuid() && look.uid != 0)
        return refuse(Refusal::Kind::ForeignLink, shownEntry(name), look.uid);
    struct stat dir;
    if (fstat(cur_.Get(), &dir) != 0)
        return false;
    if (OthersLinkInSharedFolder(dir, look.uid))
        return refuse(Refusal::Kind::SharedFolderLink, shownEntry(name), look.uid);
    if (++links_ > kMaxLinks) {
        errno = ELOOP;
        return false;
    }
    struct statfs fs;
    if (fstatfs(link.Get(), &fs) == 0 && fs.f_type == PROC_SUPER_MAGIC)
        return followProc(name);
    std::string target(PATH_MAX, '\0');
    const ssize_t n = readlinkat(link.Get(), "", target.data(), target.size());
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
        UniqueFd root;
        Look rootLook;
        if (!openStart("/", root, rootLook))
            return false;
        stand(std::move(root), rootLook);
        inside_ = heldOrMounted(here_);
        down_ = here_.Held() ? 0 : -1;
        absolute_ = true;
        shown_.clear();
    }
    pushParts(todo_, target);
    return true;
}

// A link of /proc: what it names is not always what its text says (the
// root folder or the current folder of another process, an open file), so
// it is followed as the kernel follows it, by opening the link itself (by
// its name: no user exchanges an entry of /proc), and the walk goes on from
// what that gives. One that names no folder ends the walk: refused where
// it is the entry to be written, else ENOTDIR.
bool Walk::followProc(const std::string &name)
{
    UniqueFd to(openat(cur_.Get(), name.c_str(), O_PATH | O_CLOEXEC));
    Look look;
    if (to.Get() < 0 || !lookAt(to.Get(), look))
        return false;
    if (!S_ISDIR(look.mode)) {
        if (!todo_.empty() || last_ == Last::Folder) {
            errno = ENOTDIR;
            return false;
        }
        return refuse(Refusal::Kind::ProcLink, shownEntry(name), look.uid);
    }
    stand(std::move(to), look);
    shown_.push_back(name);
    locate();
    down_ = here_.Held() ? 0 : -1;
    if (todo_.empty())
        todo_.push_back(".");   // the path names a folder, as the link does
    return true;
}

bool Walk::Run(const std::string &path, Last last, bool strictTail, bool forWrite)
{
    last_ = last;
    forWrite_ = forWrite;
    if (path.empty()) {
        errno = ENOENT;
        return false;
    }
    // The kernel's own limit on a path given to it.
    if (path.size() >= PATH_MAX) {
        errno = ENAMETOOLONG;
        return false;
    }
    std::string p = path;
    if (!strictTail)
        while (p.size() > 1 && p.back() == '/') {
            p.pop_back();
            slash_ = true;
        }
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
        // The name opened once, never followed; a folder on the way as a
        // folder where it is one, so that a mount on it is entered as the
        // kernel enters it.
        UniqueFd fd;
        if (!final) {
            fd.Reset(openat(cur_.Get(), part.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (fd.Get() < 0 && errno != ENOTDIR && errno != ELOOP)
                return false;
        }
        if (fd.Get() < 0) {
            fd.Reset(openat(cur_.Get(), part.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
            if (fd.Get() < 0) {
                if (errno != ENOENT || !final)
                    return false;
                name_ = part;   // a new entry
                free_ = true;
                break;
            }
        }
        if (void (*seam)(const char *) = walkSeam.load(std::memory_order_relaxed))
            seam(part.c_str());
        Look look;
        if (!lookAt(fd.Get(), look))
            return false;
        if (S_ISLNK(look.mode) && (!final || last == Last::FollowedEntry)) {
            if (!follow(part, std::move(fd), look))
                return false;
            continue;
        }
        if (final) {
            name_ = part;
            break;
        }
        if (!S_ISDIR(look.mode)) {
            errno = ENOTDIR;
            return false;
        }
        stepInto(part, std::move(fd), look);
    }
    if (last == Last::Folder)
        name_ = ".";
    // A write into the held folder, whatever way led there, is checked
    // here and again where it is committed.
    if (forWrite_ && inside_) {
        const std::string problem = HeldFolderInsideProblem(shownEntry(name_));
        if (!problem.empty())
            throw EProgramFolderLost(problem);
    }
    return true;
}

int Walk::TakeFolder()
{
    const int readable = openat(cur_.Get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (readable < 0)
        return cur_.Release();
    cur_.Reset();
    return readable;
}

// The walk for a write: a refused entry is told with EProgramFolderLost.
bool walkTo(const std::string &path, Walk::Last last, bool strictTail, FolderRef &out, bool *slash = nullptr)
{
    out.Reset();
    Walk walk;
    if (!walk.Run(path, last, strictTail, true)) {
        if (walk.Refused())
            throw EProgramFolderLost(WriteRefusal(*walk.Refused()));
        return false;
    }
    out = FolderRef::Entry(-1, walk.Inside(), walk.Shown(), walk.Name());
    out.Adopt(walk.TakeFolder());
    out.SetFree(walk.Free());
    if (slash)
        *slash = walk.Slash();
    return true;
}

// The entry's name for a removal or a renaming, with the path's trailing
// '/' given back, so that the kernel answers for it as it would.
std::string entryName(const FolderRef &at, bool slash) { return slash ? at.Name() + "/" : at.Name(); }

} // namespace

FolderRef &FolderRef::operator=(FolderRef &&o) noexcept
{
    if (this != &o) {
        Reset();
        fd_ = std::exchange(o.fd_, -1);
        held_ = o.held_;
        free_ = o.free_;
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
    held_ = free_ = false;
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
    bool slash = false;
    return walkTo(path, Walk::Last::Entry, false, at, &slash) &&
           unlinkat(at.Fd(), entryName(at, slash).c_str(), flags) == 0;
}

bool RenameEntry(const std::string &from, const std::string &to, bool replace)
{
    FolderRef source, target;
    bool fromSlash = false, toSlash = false;
    if (!walkTo(from, Walk::Last::Entry, false, source, &fromSlash) ||
        !walkTo(to, Walk::Last::Entry, false, target, &toSlash))
        return false;
    const std::string fromName = entryName(source, fromSlash), toName = entryName(target, toSlash);
    if (replace)
        return renameat(source.Fd(), fromName.c_str(), target.Fd(), toName.c_str()) == 0;
    return RenameNoReplace(source.Fd(), fromName, target.Fd(), toName);
}

bool RenameNoReplace(int fromDir, const std::string &from, int toDir, const std::string &to)
{
    const int without = noReplaceWithout.load(std::memory_order_relaxed);
    if (without < 1) {
        if (renameat2(fromDir, from.c_str(), toDir, to.c_str(), RENAME_NOREPLACE) == 0)
            return true;
        if (errno != EINVAL && errno != ENOSYS)
            return false;
    }
    if (without < 2) {
        // A second name never replaces what stands at it; then the first
        // goes. (A kill between the two leaves the file under both names.)
        if (linkat(fromDir, from.c_str(), toDir, to.c_str(), 0) == 0) {
            unlinkat(fromDir, from.c_str(), 0);
            return true;
        }
        if (errno != EPERM && errno != EOPNOTSUPP && errno != ENOSYS && errno != EXDEV && errno != EMLINK)
            return false;
    }
    struct stat st;
    if (fstatat(toDir, to.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        errno = EEXIST;
        return false;
    }
    if (errno != ENOENT)
        return false;
    return renameat(fromDir, from.c_str(), toDir, to.c_str()) == 0;
}

void SetNoReplaceWaysForTest(int without) { noReplaceWithout = without; }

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

int OpenToRead(const std::string &path, int flags)
{
    Walk walk;
    if (!walk.Run(path, Walk::Last::FollowedEntry, false, false))
        return -1;
    UniqueFd folder(walk.TakeFolder());
    const std::string name = walk.Slash() ? walk.Name() + "/" : walk.Name();
    return openat(folder.Get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | flags);
}

std::string ReadRefusalOf(const std::string &path)
{
    Walk walk;
    if (walk.Run(path, Walk::Last::FollowedEntry, false, false) || !walk.Refused())
        return std::string();
    return ReadRefusal(*walk.Refused());
}

void SetWalkSeamForTest(void (*seam)(const char *name)) { walkSeam = seam; }

} // namespace fileio

