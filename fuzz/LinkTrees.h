#pragma once
// Trees of folders (some shared and sticky), files and links (the running
// user's and user nobody's; relative, absolute, with ".."), built from a
// stream of choices, and one save into each compared with the kernel's own
// open for writing of the same name. The save may start from a current
// folder anywhere in the tree (a relative name), may pass through a bind
// mount of one of the tree's folders, and may race another user who
// exchanges two entries of one folder while the save's walk is under way.
// The kernel runs with its protection of sticky shared folders on, for
// links and for files, whatever the machine's setting: a link it would not
// follow, and a file it would not open, is made a link to nowhere in the
// kernel's copy of the tree. Each side runs with the tree as its root
// folder (its own mount of the tree, /proc mounted in it), so no ".." and
// no absolute link leads out of it: in a child process with mounts of its
// own, or in the calling process itself, whose mounts must then be its own
// (OwnMounts). Needs root (to make links and files of another user, mounts
// and to change the root folder).
#include "../tests/common/InChild.h"
#include "platform/FileIO.h"
#include "platform/SysUtils.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace linktrees {

constexpr uid_t kNobody = 65534;

// Where another user's links in the program folder lead: no other name
// reaches it, so a save found there went through one of them.
inline const char kTrap[] = "trap";
// A file in the kernel's copy of the tree: a link through it names nothing
// the kernel can open, whatever follows it (ENOTDIR), as a name the
// kernel's protection keeps it from.
inline const char kRefused[] = "kernel-refuses";
// The folder a bind mount of one of the tree's folders stands at.
inline const char kBound[] = "m";

// Where the choices come from: a random generator or a fuzzer's bytes.
class Choices {
public:
    virtual ~Choices() = default;
    // A number below n (n > 0).
    virtual unsigned Next(unsigned n) = 0;
    // Bytes for a link's target as a file might hold them (no NUL); "" when
    // the source has none to give.
    virtual std::string Raw() { return std::string(); }
};

struct Folder {
    std::string path;   // below the top folder
    mode_t mode;
    uid_t owner;
};
struct Entry {
    std::string path;     // below the top folder
    std::string target;   // a link's, "TOP" standing for the root; "" for a file
    uid_t owner;
};
struct Tree {
    std::vector<Folder> folders;
    std::vector<Entry> entries;
    std::string saved;      // below the top folder, or below cwd when there is one
    std::string cwd;        // the current folder of a relative save; "" for an absolute one
    std::string bound;      // the folder bound again at kBound; "" for none
    unsigned exchangeAt = 0;            // the save's walk meets this many names, then...
    std::string exchangeA, exchangeB;   // ...these two entries of one folder are exchanged
    std::string newcomer;   // a file made here right before the save puts its file at its name; "" for none
    uid_t newcomerOwner = 0;
};

inline bool InProgramFolder(const std::string &path) { return path == "h" || path.rfind("h/", 0) == 0; }

inline std::string ParentOf(const std::string &path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

// The program folder h, two folders beside it, one level below each, in
// any of four modes; files of the user or another user; links whose
// targets walk among those names.
inline Tree MakeTree(Choices &c)
{
    auto pick = [&c](const std::vector<std::string> &from) { return from[c.Next(unsigned(from.size()))]; };
    auto chance = [&c](unsigned percent) { return c.Next(100) < percent; };
    Tree t;
    std::vector<std::string> folders{"h", "s", "p"};
    for (const char *top : {"h", "s", "p"})
        for (const char *sub : {"a", "b"})
            if (chance(60))
                folders.push_back(std::string(top) + "/" + sub);
    for (const std::string &f : folders) {
        // 0: private to the user; 1: shared and sticky, the user's;
        // 2: shared and sticky, another user's; 3: shared, not sticky.
        const unsigned kind = c.Next(4);
        t.folders.push_back({f, kind == 0 ? 0755u : kind == 3 ? 0777u : 01777u, kind == 2 ? kNobody : 0});
    }
    t.folders.push_back({kTrap, 0755, 0});
    std::vector<std::string> tops{"h", "s", "p"};
    if (chance(15)) {
        t.bound = pick(folders);
        tops.push_back(kBound);
    }
    const std::vector<std::string> names{"a", "b", "f", "g", "l", "m"};
    std::vector<std::string> steps{"..", "..", "a", "b", "a", "b", "l", "m", "l", "m", "f", "h", "s", "p", "."};
    std::vector<std::string> taken(folders.begin(), folders.end());
    auto freeName = [&](const std::string &folder, std::string &path) {
        path = folder + "/" + pick(names);
        for (const std::string &x : taken)
            if (x == path)
                return false;
        taken.push_back(path);
        return true;
    };
    const unsigned files = c.Next(4);
    for (unsigned i = 0; i < files; ++i) {
        std::string path;
        if (freeName(pick(folders), path))
            t.entries.push_back({path, "", chance(25) ? kNobody : 0});
    }
    const unsigned links = 1 + c.Next(8);
    for (unsigned i = 0; i < links; ++i) {
        std::string path;
        const std::string folder = pick(folders);
        if (!freeName(folder, path))
            continue;
        const uid_t owner = chance(35) ? kNobody : 0;
        std::string target;
        if (owner != 0 && InProgramFolder(folder)) {
            target = std::string("TOP/") + kTrap + "/" + pick(names);
        } else if (const std::string raw = chance(20) ? c.Raw() : std::string(); !raw.empty()) {
            target = raw;
        } else {
            target = chance(25) ? "TOP/" + pick(tops) : "";
            const unsigned parts = c.Next(3);
            for (unsigned j = 0; j < parts; ++j)
                target += (target.empty() ? "" : "/") + pick(steps);
            target += (target.empty() ? "" : "/") + (chance(85) ? pick(names) : pick(steps));
            if (chance(5))
                target += "/";
        }
        t.entries.push_back({path, target, owner});
    }
    // The save: by an absolute name, or relative to a current folder.
    if (chance(20))
        t.cwd = pick(folders);
    else
        t.saved = chance(70) ? "h" : pick(tops);
    const unsigned parts = c.Next(3);
    for (unsigned j = 0; j < parts; ++j)
        t.saved += (t.saved.empty() ? "" : "/") + pick(steps);
    t.saved += (t.saved.empty() ? "" : "/") + (chance(90) ? pick(names) : pick(steps));
    // Another user exchanges two entries of one folder (a folder of the top
    // too, the program folder itself among them) while the save walks.
    if (chance(30)) {
        // Often on the save's way: the folder it starts in.
        const std::string start = t.cwd.empty() ? t.saved.substr(0, t.saved.find('/')) : t.cwd;
        const bool startIsFolder = std::find(folders.begin(), folders.end(), start) != folders.end();
        std::vector<std::string> in;
        const std::string folder = chance(30) ? std::string() : startIsFolder && chance(50) ? start : pick(folders);
        for (const std::string &f : folders)
            if (ParentOf(f) == folder)
                in.push_back(f);
        for (const Entry &e : t.entries)
            if (ParentOf(e.path) == folder)
                in.push_back(e.path);
        if (in.size() >= 2) {
            const unsigned a = c.Next(unsigned(in.size())), b = (a + 1 + c.Next(unsigned(in.size() - 1))) % in.size();
            t.exchangeA = in[a];
            t.exchangeB = in[b];
            t.exchangeAt = 1 + c.Next(4);
        }
    }
    // A file of another user or the user's comes right before the save
    // puts its file at its name: often at the name saved, else at a free
    // name of a folder. (Never where the choices ran out: a short input
    // keeps the tree it always made.)
    if (!chance(75)) {
        std::string path;
        if (t.cwd.empty() && chance(60))
            path = t.saved;
        else if (!freeName(pick(folders), path))
            path.clear();
        t.newcomer = path;
        t.newcomerOwner = chance(70) ? kNobody : 0;
    }
    return t;
}

inline std::string Describe(const Tree &t)
{
    std::string s = "save " + t.saved + (t.cwd.empty() ? "" : " from " + t.cwd) + "\n";
    if (!t.bound.empty())
        s += "  " + t.bound + " bound at " + kBound + "\n";
    if (t.exchangeAt)
        s += "  " + t.exchangeA + " and " + t.exchangeB + " exchanged at name " + std::to_string(t.exchangeAt) + "\n";
    if (!t.newcomer.empty())
        s += "  a file of " + std::to_string(t.newcomerOwner) + " comes at " + t.newcomer + " before the rename\n";
    for (const Folder &f : t.folders) {
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", unsigned(f.mode));
        s += "  " + f.path + "/ " + mode + " of " + std::to_string(f.owner) + "\n";
    }
    for (const Entry &e : t.entries)
        s += "  " + e.path + (e.target.empty() ? "" : " -> " + e.target) + " of " + std::to_string(e.owner) + "\n";
    return s;
}

// Whether the kernel's protection of sticky shared folders keeps a save
// from the entry (a link of kind link, or a file) of owner in folder.
inline bool KernelKeepsFrom(const Tree &t, const std::string &entry, uid_t owner, bool link)
{
    const std::string folder = ParentOf(entry);
    for (const Folder &f : t.folders)
        if (f.path == folder)
            return (f.mode & 01000) && (f.mode & (link ? 0002 : 0022)) && owner != geteuid() && owner != f.owner;
    return false;
}

// Makes the tree under top; its absolute links start at top. With
// kernelRule, a link or file that the kernel's protection of sticky shared
// folders keeps a save from names nowhere. False when it could not be made.
inline bool Make(const Tree &t, const std::string &top, bool kernelRule)
{
    std::error_code ec;
    for (const Folder &f : t.folders)
        if (!std::filesystem::create_directories(top + "/" + f.path, ec) && ec)
            return false;
    for (const char *d : {"proc", kBound})
        if (mkdir((top + "/" + d).c_str(), 0755) != 0)
            return false;
    std::ofstream(top + "/" + kRefused, std::ios::binary) << "refused";
    for (const Entry &e : t.entries) {
        const std::string at = top + "/" + e.path;
        const bool kept = kernelRule && KernelKeepsFrom(t, e.path, e.owner, !e.target.empty());
        if (e.target.empty() && !kept) {
            std::ofstream(at, std::ios::binary) << "old";
            if (chown(at.c_str(), e.owner, e.owner) != 0)
                return false;
            continue;
        }
        std::string target = kept ? std::string("/") + kRefused + "/x" : e.target;
        if (target.rfind("TOP", 0) == 0)
            target.erase(0, 3);
        if (target.empty())
            target = "/";
        if (symlink(target.c_str(), at.c_str()) != 0 || (e.owner != geteuid() && lchown(at.c_str(), e.owner, e.owner) != 0))
            return false;
    }
    // Modes last: a folder of another user still takes the entries above.
    for (auto f = t.folders.rbegin(); f != t.folders.rend(); ++f) {
        const std::string at = top + "/" + f->path;
        if (chown(at.c_str(), f->owner, f->owner) != 0 || chmod(at.c_str(), f->mode) != 0)
            return false;
    }
    return true;
}

// Makes the process's mounts its own, once, for runs in the process
// itself: "" when they are, else why not.
inline std::string OwnMounts()
{
    static const std::string refused = testutil::ownMounts();
    return refused;
}

// The tree at top as the root folder, the current folder in it as the
// tree says, for as long as the object lives: top mounted on itself (so
// the root is a mount, as a system's root is), /proc in it, the bound
// folder mounted at kBound. Everything is undone when it goes. Needs
// mounts of the process's own.
class InTreeRoot {
public:
    InTreeRoot(const Tree &t, const std::string &top)
    {
        oldRoot_ = open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
        oldCwd_ = open(".", O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (oldRoot_ < 0 || oldCwd_ < 0)
            fail("the old root is not kept");
        else if (!mountAt(top, top, nullptr))
            fail("the tree is not mounted");
        else if (!mountAt("proc", top + "/proc", "proc"))
            fail("no /proc in the tree");
        else if (!t.bound.empty() && !mountAt(top + "/" + t.bound, top + "/" + kBound, nullptr))
            fail("the bound folder is not mounted");
        else if (chroot(top.c_str()) != 0)
            fail("no chroot");
        else {
            rooted_ = true;
            if (chdir(("/" + t.cwd).c_str()) != 0)
                fail("no current folder " + t.cwd);
        }
    }
    ~InTreeRoot()
    {
        if (rooted_ && (fchdir(oldRoot_) != 0 || chroot(".") != 0)) {
            std::fprintf(stderr, "the root folder could not be given back: %s\n", std::strerror(errno));
            std::abort();
        }
        if (oldCwd_ >= 0 && fchdir(oldCwd_) != 0)
            std::fprintf(stderr, "the current folder could not be given back: %s\n", std::strerror(errno));
        for (auto m = mounts_.rbegin(); m != mounts_.rend(); ++m)
            umount2(m->c_str(), MNT_DETACH);
        for (int fd : {oldRoot_, oldCwd_})
            if (fd >= 0)
                close(fd);
    }
    InTreeRoot(const InTreeRoot &) = delete;
    InTreeRoot &operator=(const InTreeRoot &) = delete;
    // "" when it stands in the tree, else why not.
    const std::string &Problem() const { return problem_; }

private:
    void fail(const std::string &what) { problem_ = "<" + what + ": " + std::strerror(errno) + ">"; }
    // A bind mount (type nullptr) or a file system of the type, kept to be
    // undone.
    bool mountAt(const std::string &what, const std::string &at, const char *type)
    {
        if (mount(what.c_str(), at.c_str(), type, type ? MS_NOSUID | MS_NODEV | MS_NOEXEC : MS_BIND, nullptr) != 0)
            return false;
        mounts_.push_back(at);
        return true;
    }
    std::string problem_;
    int oldRoot_ = -1, oldCwd_ = -1;
    bool rooted_ = false;
    std::vector<std::string> mounts_;
};

// Runs fn with the tree at top as the root folder (the process's mounts
// its own already); what fn returns, or a text in <> when it could not run.
inline std::string InTree(const Tree &t, const std::string &top, const std::function<std::string()> &fn)
{
    InTreeRoot root(t, top);
    return root.Problem().empty() ? fn() : root.Problem();
}

// The regular file below top that holds bytes: "" when none does, "<twice>"
// when more than one does; owner gets its owner.
inline std::string Holding(const std::string &top, const std::string &bytes, uid_t *owner = nullptr)
{
    std::string found;
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(top, ec); !ec && it != decltype(it)(); it.increment(ec)) {
        if (it->is_symlink() || !it->is_regular_file())
            continue;
        std::ifstream in(it->path(), std::ios::binary);
        const std::string held((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (held != bytes)
            continue;
        found = found.empty() ? it->path().string().substr(top.size() + 1) : "<twice>";
        struct stat st{};
        if (owner && lstat(it->path().c_str(), &st) == 0)
            *owner = st.st_uid;
    }
    return found;
}

// A folder of its own under $TMPDIR, removed with all it holds.
class Scratch {
public:
    Scratch()
    {
        const char *tmp = std::getenv("TMPDIR");
        std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/mixdeck-trees-XXXXXX";
        path_ = mkdtemp(tmpl.data()) ? tmpl : std::string();
    }
    ~Scratch()
    {
        std::error_code ec;
        if (!path_.empty())
            std::filesystem::remove_all(path_, ec);
    }
    Scratch(const Scratch &) = delete;
    Scratch &operator=(const Scratch &) = delete;
    const std::string &path() const { return path_; }

private:
    std::string path_;
};

// What the kernel's open and the program's save of t.saved did.
struct Outcome {
    std::string kernelSaid;   // "opened" or the kernel's reason
    std::string kernelWrote;  // the file it wrote, below the top folder
    std::string result;       // "saved", the system's reason, or "refused: " and the message
    std::string wrote;        // the file the save wrote
    uid_t wroteOwner = 0;     // and its owner
    bool exchanged = false;   // the other user's exchange came while the save walked
    bool newcomer = false;    // a file came before the save's rename
    std::string othersLost;   // another user's file in a shared sticky folder that the save replaced or changed
    std::string problem;      // a reason the comparison could not be made
};

// Another user's files that the kernel's protection of sticky shared
// folders keeps a save from, held open to see that they stay: each with
// the path it had.
struct Protected {
    std::vector<std::pair<int, std::string>> files;
    ~Protected()
    {
        for (const auto &f : files)
            close(f.first);
    }
    // The file open at fd (its folder at dirfd) when it is one of those.
    void Consider(int dirfd, const std::string &path, int fd)
    {
        struct stat st{}, in{};
        if (fd < 0)
            return;
        if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid != geteuid() && fstat(dirfd, &in) == 0 &&
            (in.st_mode & 01000) && (in.st_mode & 0022) && st.st_uid != in.st_uid)
            files.emplace_back(fd, path);
        else
            close(fd);
    }
    // The first of them that no longer has a name or its bytes: "" when none.
    std::string Lost() const
    {
        for (const auto &[fd, path] : files) {
            struct stat st{};
            char bytes[8] = {};
            if (fstat(fd, &st) != 0 || st.st_nlink == 0 || pread(fd, bytes, sizeof bytes, 0) != 3 ||
                std::string(bytes, 3) != "old")
                return path;
        }
        return std::string();
    }
};

// Every such file below top (the tree made).
inline void ProtectAll(const std::string &top, Protected &p)
{
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(top, ec); !ec && it != decltype(it)(); it.increment(ec)) {
        if (it->is_symlink() || !it->is_regular_file())
            continue;
        const std::string path = it->path().string();
        const int dir = open(it->path().parent_path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (dir < 0)
            continue;
        p.Consider(dir, path.substr(top.size() + 1), open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
        close(dir);
    }
}

// The race's other user: after the save's walk met this many more names,
// the two entries are exchanged (names below the root folder).
struct Race {
    unsigned countdown = 0;
    std::string a, b;
    bool done = false;
};
inline Race &TheRace()
{
    static Race race;
    return race;
}
inline void RaceSeam(const char *)
{
    Race &r = TheRace();
    if (r.countdown == 0 || --r.countdown > 0)
        return;
    r.done = renameat2(AT_FDCWD, r.a.c_str(), AT_FDCWD, r.b.c_str(), RENAME_EXCHANGE) == 0;
}

// The save of the tree t, and the kernel's open, in this process, whose
// mounts are its own (OwnMounts).
inline Outcome RunHere(const Tree &t)
{
    Outcome o;
    const std::string name = t.cwd.empty() ? "/" + t.saved : t.saved;
    {
        Scratch top;
        if (top.path().empty() || !Make(t, top.path(), true)) {
            o.problem = "the kernel's tree could not be made";
            return o;
        }
        o.kernelSaid = InTree(t, top.path(), [&name] {
            const int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
            if (fd < 0)
                return std::string(std::strerror(errno));
            const bool ok = fileio::WriteAll(fd, "kernel", 6);
            close(fd);
            return std::string(ok ? "opened" : "not written");
        });
        o.kernelWrote = Holding(top.path(), "kernel");
    }
    Scratch top;
    if (top.path().empty() || !Make(t, top.path(), false)) {
        o.problem = "the program's tree could not be made";
        return o;
    }
    Race &race = TheRace();
    race = Race{t.exchangeAt, "/" + t.exchangeA, "/" + t.exchangeB, false};
    Protected kept;
    ProtectAll(top.path(), kept);
    o.result = InTree(t, top.path(), [&t, &name, &o, &kept] {
        struct stat st{};
        if (stat("/h", &st) != 0)
            return std::string("<no program folder>");
        fileio::HoldFolder("/h", st.st_dev, st.st_ino);
        fileio::SetWalkSeamForTest(t.exchangeAt ? RaceSeam : nullptr);
        if (!t.newcomer.empty())
            fileio::SetBeforeRenameForTest([&t, &o, &kept] {
                const std::string at = "/" + t.newcomer;
                const int fd = open(at.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
                if (fd < 0)
                    return;
                o.newcomer = fileio::WriteAll(fd, "old", 3) && fchown(fd, t.newcomerOwner, t.newcomerOwner) == 0;
                const int dir = open(ParentOf(at).empty() ? "/" : ParentOf(at).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
                kept.Consider(dir, t.newcomer, fd);
                if (dir >= 0)
                    close(dir);
            });
        std::string r;
        try {
            r = fileio::AtomicWriteFile(name, "program") ? "saved" : std::strerror(errno);
        } catch (const EProgramFolderLost &e) {
            r = "refused: " + e.Message;
        }
        fileio::SetBeforeRenameForTest(nullptr);
        fileio::SetWalkSeamForTest(nullptr);
        fileio::ReleaseHeldFolder();
        return r;
    });
    o.exchanged = race.done;
    o.othersLost = kept.Lost();
    o.wrote = Holding(top.path(), "program", &o.wroteOwner);
    if (o.kernelSaid.rfind("<", 0) == 0 || o.result.rfind("<", 0) == 0)
        o.problem = "a side did not run: " + o.kernelSaid + " / " + o.result;
    return o;
}

// The same in a child process with mounts of its own (inProcess false),
// or in this process, whose mounts must be its own already.
inline Outcome Run(const Tree &t, bool inProcess)
{
    if (inProcess)
        return RunHere(t);
    // The outcome's texts come back one after the other, each ended by a 0.
    const std::string packed = testutil::runInChild([&t] {
        const std::string refused = testutil::ownMounts();
        if (!refused.empty())
            return "<" + refused + ">";
        const Outcome o = RunHere(t);
        std::string p;
        for (const std::string &s : {o.kernelSaid, o.kernelWrote, o.result, o.wrote, std::to_string(o.wroteOwner),
                                     std::string(o.exchanged ? "1" : "0"), std::string(o.newcomer ? "1" : "0"),
                                     o.othersLost, o.problem})
            p += s + '\0';
        return p;
    });
    std::vector<std::string> fields;
    for (size_t at = 0, end; (end = packed.find('\0', at)) != std::string::npos; at = end + 1)
        fields.push_back(packed.substr(at, end - at));
    Outcome o;
    if (fields.size() != 9) {
        o.problem = "the child did not run: " + packed;
        return o;
    }
    o.kernelSaid = fields[0];
    o.kernelWrote = fields[1];
    o.result = fields[2];
    o.wrote = fields[3];
    o.wroteOwner = uid_t(std::strtoul(fields[4].c_str(), nullptr, 10));
    o.exchanged = fields[5] == "1";
    o.newcomer = fields[6] == "1";
    o.othersLost = fields[7];
    o.problem = fields[8];
    return o;
}

// What is wrong with the save beside the kernel's open ("" when nothing):
// a save writes exactly the file the kernel writes, as a file of its own
// user; one that fails gives the kernel's reason, or is refused for a link
// or a file the kernel's rules keep it from too, and where the kernel
// writes only for another user's link in the program folder or a /proc
// link to an open file; nothing is ever written through another user's
// link in the program folder, and another user's file in a shared sticky
// folder is never replaced nor changed, also when it came at the name
// right before the save's rename. A save that another user raced is held
// to those rules alone (what it reaches depends on the moment).
inline std::string Violation(const Outcome &o)
{
    if (!o.problem.empty())
        return o.problem;
    if ((o.kernelSaid == "opened") != !o.kernelWrote.empty() || o.kernelWrote == "<twice>")
        return "the kernel's open: " + o.kernelSaid + ", wrote \"" + o.kernelWrote + "\"";
    if ((o.result == "saved") != !o.wrote.empty() || o.wrote == "<twice>")
        return "the save: " + o.result + ", wrote \"" + o.wrote + "\"";
    if (o.wrote.rfind(std::string(kTrap) + "/", 0) == 0)
        return "written through another user's link: " + o.wrote;
    if (o.result == "saved" && o.wroteOwner != geteuid())
        return "the saved file " + o.wrote + " is user " + std::to_string(o.wroteOwner) + "'s";
    if (!o.othersLost.empty())
        return "another user's file in a shared sticky folder was replaced or changed: " + o.othersLost;
    if (o.exchanged || o.newcomer)
        return "";
    if (o.result == "saved")
        return o.wrote == o.kernelWrote ? "" : "saved " + o.wrote + " where the kernel writes \"" + o.kernelWrote + "\"";
    if (!o.kernelWrote.empty())
        return o.result.find("made in the program folder") != std::string::npos ||
                       o.result.find("of the system's /proc folder") != std::string::npos
                   ? ""
                   : "refused where the kernel writes " + o.kernelWrote + ": " + o.result;
    if (o.result.rfind("refused: ", 0) != 0 && o.result != o.kernelSaid)
        return "failed with \"" + o.result + "\" where the kernel says \"" + o.kernelSaid + "\"";
    return "";
}

} // namespace linktrees
