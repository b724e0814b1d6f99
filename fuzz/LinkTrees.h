#pragma once
// Trees of folders (some shared and sticky), files and links (the running
// user's and user nobody's; relative, absolute, with ".."), built from a
// stream of choices, and one save into each compared with the kernel's own
// open for writing of the same name. The kernel runs with its protection of
// sticky shared folders on, whatever the machine's setting: a link it would
// not follow is made a link to nowhere in the kernel's copy of the tree.
// Each side runs in a child process whose root folder is its copy of the
// tree, so no ".." and no absolute link leads out of it. Needs root (to
// make links of another user and to change the root folder).
#include "../tests/common/InChild.h"
#include "platform/FileIO.h"
#include "platform/SysUtils.h"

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
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace linktrees {

constexpr uid_t kNobody = 65534;

// Where another user's links in the program folder lead: no other name
// reaches it, so a save found there went through one of them.
inline const char kTrap[] = "trap";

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
    std::string saved;   // below the top folder
};

inline bool InProgramFolder(const std::string &path) { return path == "h" || path.rfind("h/", 0) == 0; }

// The program folder h, two folders beside it, one level below each, in
// any of four modes; files; links whose targets walk among those names.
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
    const std::vector<std::string> names{"a", "b", "f", "g", "l", "m"};
    const std::vector<std::string> steps{"..", "..", "a", "b", "a", "b", "l", "m", "l", "m", "f", "h", "s", "p", "."};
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
            t.entries.push_back({path, "", 0});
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
            target = chance(25) ? "TOP" : "";
            const unsigned parts = c.Next(3);
            for (unsigned j = 0; j < parts; ++j)
                target += (target.empty() ? "" : "/") + pick(steps);
            target += (target.empty() ? "" : "/") + (chance(85) ? pick(names) : pick(steps));
            if (chance(5))
                target += "/";
        }
        t.entries.push_back({path, target, owner});
    }
    t.saved = chance(70) ? "h" : pick({"s", "p"});
    const unsigned parts = c.Next(3);
    for (unsigned j = 0; j < parts; ++j)
        t.saved += "/" + pick(steps);
    t.saved += "/" + (chance(90) ? pick(names) : pick(steps));
    return t;
}

inline std::string Describe(const Tree &t)
{
    std::string s = "save " + t.saved + "\n";
    for (const Folder &f : t.folders) {
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", unsigned(f.mode));
        s += "  " + f.path + "/ " + mode + " of " + std::to_string(f.owner) + "\n";
    }
    for (const Entry &e : t.entries)
        s += "  " + e.path + (e.target.empty() ? "" : " -> " + e.target) + " of " + std::to_string(e.owner) + "\n";
    return s;
}

// Makes the tree under top; its absolute links start at top. With
// kernelRule, a link that the kernel's protection of sticky shared folders
// would not follow names nowhere. False when it could not be made.
inline bool Make(const Tree &t, const std::string &top, bool kernelRule)
{
    std::error_code ec;
    for (const Folder &f : t.folders)
        if (!std::filesystem::create_directories(top + "/" + f.path, ec) && ec)
            return false;
    for (const Entry &e : t.entries) {
        const std::string at = top + "/" + e.path;
        if (e.target.empty()) {
            std::ofstream(at, std::ios::binary) << "old";
            continue;
        }
        std::string target = e.target;
        if (target.rfind("TOP", 0) == 0)
            target.erase(0, 3);
        if (target.empty())
            target = "/";
        const std::string folder = e.path.substr(0, e.path.rfind('/'));
        for (const Folder &f : t.folders)
            if (kernelRule && f.path == folder && (f.mode & 01002) == 01002 && e.owner != geteuid() &&
                e.owner != f.owner)
                target = "/nonexistent-folder-of-this-check/x";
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

// Runs fn in a child process whose root folder is top; what fn returns, or
// a text in <> when the child could not run it.
inline std::string InTree(const std::string &top, const std::function<std::string()> &fn)
{
    return testutil::runInChild([&] { return chroot(top.c_str()) == 0 && chdir("/") == 0 ? fn() : "<no chroot>"; });
}

// The regular file below top that holds bytes: "" when none does, "<twice>"
// when more than one does.
inline std::string Holding(const std::string &top, const std::string &bytes)
{
    std::string found;
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(top, ec); !ec && it != decltype(it)(); it.increment(ec)) {
        if (it->is_symlink() || !it->is_regular_file())
            continue;
        std::ifstream in(it->path(), std::ios::binary);
        const std::string held((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (held == bytes)
            found = found.empty() ? it->path().string().substr(top.size() + 1) : "<twice>";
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
    std::string problem;      // a reason the comparison could not be made
};

inline Outcome Run(const Tree &t)
{
    Outcome o;
    {
        Scratch top;
        if (top.path().empty() || !Make(t, top.path(), true)) {
            o.problem = "the kernel's tree could not be made";
            return o;
        }
        o.kernelSaid = InTree(top.path(), [&t] {
            const int fd = open(("/" + t.saved).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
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
    o.result = InTree(top.path(), [&t] {
        struct stat st{};
        if (stat("/h", &st) != 0)
            return std::string("<no program folder>");
        fileio::HoldFolder("/h", st.st_dev, st.st_ino);
        try {
            return std::string(fileio::AtomicWriteFile("/" + t.saved, "program") ? "saved" : std::strerror(errno));
        } catch (const EProgramFolderLost &e) {
            return "refused: " + e.Message;
        }
    });
    o.wrote = Holding(top.path(), "program");
    if (o.kernelSaid.rfind("<", 0) == 0 || o.result.rfind("<", 0) == 0)
        o.problem = "a side did not run: " + o.kernelSaid + " / " + o.result;
    return o;
}

// What is wrong with the save beside the kernel's open ("" when nothing):
// a save writes exactly the file the kernel writes; one that fails gives
// the kernel's reason, or is refused for a link it does not follow, and
// where the kernel writes only for another user's link in the program
// folder; nothing is ever written through such a link.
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
    if (o.result == "saved")
        return o.wrote == o.kernelWrote ? "" : "saved " + o.wrote + " where the kernel writes \"" + o.kernelWrote + "\"";
    if (!o.kernelWrote.empty())
        return o.result.find("made in the program folder") != std::string::npos
                   ? ""
                   : "refused where the kernel writes " + o.kernelWrote + ": " + o.result;
    if (o.result.rfind("refused: ", 0) != 0 && o.result != o.kernelSaid)
        return "failed with \"" + o.result + "\" where the kernel says \"" + o.kernelSaid + "\"";
    return "";
}

} // namespace linktrees
