// Random trees of folders (some shared and sticky), files and links (the
// user's and another user's; relative, absolute, with ".."): a save writes
// exactly the file the kernel's own open for writing reaches, with the
// kernel's protection of sticky shared folders on, or it is refused; and it
// never goes through another user's link in the program folder.
#include "common/LostFolder.h"
#include "common/TestUtil.h"

#include "platform/FileIO.h"
#include "platform/SysUtils.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr uid_t kNobody = 65534;

// Where another user's links in the program folder lead: no other name
// reaches it, so a write found there went through one of them.
const char kTrap[] = "trap";

struct Folder {
    std::string path;   // below the top folder
    mode_t mode;
    uid_t owner;
};
struct Entry {
    std::string path;     // below the top folder
    std::string target;   // a link's; "" for a file
    uid_t owner;
};
struct Tree {
    std::vector<Folder> folders;
    std::vector<Entry> entries;
    std::string saved;   // below the top folder
};

bool Inside(const std::string &path) { return path == "h" || path.rfind("h/", 0) == 0; }

Tree RandomTree(unsigned seed)
{
    std::mt19937 rng(seed);
    auto pick = [&rng](const std::vector<std::string> &from) { return from[rng() % from.size()]; };
    auto chance = [&rng](unsigned percent) { return rng() % 100 < percent; };
    Tree t;
    // The program folder h, two folders beside it, one level below each.
    std::vector<std::string> folders{"h", "s", "p"};
    for (const char *top : {"h", "s", "p"})
        for (const char *sub : {"a", "b"})
            if (chance(60))
                folders.push_back(std::string(top) + "/" + sub);
    for (const std::string &f : folders) {
        const unsigned kind = rng() % 4;
        // 0: private to the user; 1: shared and sticky, the user's;
        // 2: shared and sticky, another user's; 3: shared, not sticky.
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
    const unsigned files = rng() % 4;
    for (unsigned i = 0; i < files; ++i) {
        std::string path;
        if (freeName(pick(folders), path))
            t.entries.push_back({path, "", 0});
    }
    const unsigned links = 1 + rng() % 8;
    for (unsigned i = 0; i < links; ++i) {
        std::string path;
        const std::string folder = pick(folders);
        if (!freeName(folder, path))
            continue;
        const uid_t owner = chance(35) ? kNobody : 0;
        std::string target;
        if (owner != 0 && Inside(folder)) {
            target = std::string("TOP/") + kTrap + "/" + pick(names);
        } else {
            target = chance(25) ? "TOP" : "";
            const unsigned parts = rng() % 3;
            for (unsigned j = 0; j < parts; ++j)
                target += (target.empty() ? "" : "/") + pick(steps);
            target += (target.empty() ? "" : "/") + (chance(85) ? pick(names) : pick(steps));
            if (chance(5))
                target += "/";
        }
        t.entries.push_back({path, target, owner});
    }
    t.saved = chance(70) ? "h" : pick({"s", "p"});
    const unsigned parts = rng() % 3;
    for (unsigned j = 0; j < parts; ++j)
        t.saved += "/" + pick(steps);
    t.saved += "/" + (chance(90) ? pick(names) : pick(steps));
    return t;
}

// Makes the tree under top, whose absolute links start at top (the root
// folder of the process that uses the tree). With kernelRule, a link that the kernel's
// protection of sticky shared folders would not follow is made a link to
// nowhere instead, so that the kernel's own open, whatever the machine's
// setting, fails where that protection would stop it.
void Make(const Tree &t, const std::string &top, bool kernelRule)
{
    for (const Folder &f : t.folders)
        fs::create_directories(top + "/" + f.path);
    for (const Entry &e : t.entries) {
        const std::string at = top + "/" + e.path;
        if (e.target.empty()) {
            testutil::writeFile(at, "old");
            continue;
        }
        std::string target = e.target;
        if (target.rfind("TOP", 0) == 0)
            target.replace(0, 3, "");
        const std::string folder = e.path.substr(0, e.path.rfind('/'));
        for (const Folder &f : t.folders)
            if (kernelRule && f.path == folder && (f.mode & 01002) == 01002 && e.owner != geteuid() &&
                e.owner != f.owner)
                target = "/nonexistent-folder-of-this-test/x";
        ASSERT_EQ(symlink(target.c_str(), at.c_str()), 0);
        if (e.owner != geteuid()) {
            ASSERT_EQ(lchown(at.c_str(), e.owner, e.owner), 0);
        }
    }
    // Modes last: a folder of another user still takes the entries above.
    for (auto f = t.folders.rbegin(); f != t.folders.rend(); ++f) {
        const std::string at = top + "/" + f->path;
        ASSERT_EQ(chown(at.c_str(), f->owner, f->owner), 0);
        ASSERT_EQ(chmod(at.c_str(), f->mode), 0);
    }
}

// Runs fn in a child process whose root folder is top, so that no ".." and
// no absolute link leads out of the tree; what fn returns comes back.
std::string InTree(const std::string &top, const std::function<std::string()> &fn)
{
    return testutil::runInChild([&] { return chroot(top.c_str()) == 0 && chdir("/") == 0 ? fn() : "<no chroot>"; });
}

// The regular file below top that holds bytes ("" when none does).
std::string Holding(const std::string &top, const std::string &bytes)
{
    std::string found;
    for (const auto &e : fs::recursive_directory_iterator(top)) {
        if (e.is_symlink() || !e.is_regular_file())
            continue;
        if (testutil::readFile(e.path().string()) == bytes) {
            EXPECT_EQ(found, "") << "written twice";
            found = e.path().string().substr(top.size() + 1);
        }
    }
    return found;
}

std::string Describe(const Tree &t)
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

} // namespace

TEST(LinkWalk, WritesWhereTheKernelWouldOpenOrRefuses)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to make files and links of another user";
    // More trees with MIXDECK_WALK_TREES=N.
    const char *count = std::getenv("MIXDECK_WALK_TREES");
    const unsigned trees = count ? unsigned(std::strtoul(count, nullptr, 10)) : 500;
    unsigned agreed = 0, refusedInside = 0, bothFailed = 0;
    for (unsigned seed = 1; seed <= trees; ++seed) {
        const Tree t = RandomTree(seed);
        SCOPED_TRACE("tree " + std::to_string(seed) + ":\n" + Describe(t));
        // The kernel's open for writing.
        std::string kernelWrote, kernelSaid;
        {
            testutil::TempDir top;
            Make(t, top.path(), true);
            const std::string opened = InTree(top.path(), [&t] {
                const int fd = open(("/" + t.saved).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
                if (fd < 0)
                    return std::string(std::strerror(errno));
                const bool ok = fileio::WriteAll(fd, "kernel", 6);
                close(fd);
                return std::string(ok ? "opened" : "not written");
            });
            ASSERT_NE(opened.rfind("<", 0), 0u) << opened;
            kernelWrote = Holding(top.path(), "kernel");
            ASSERT_EQ(opened == "opened", kernelWrote != "") << opened;
            kernelSaid = opened;
        }
        // The program's save, with h held as the program folder.
        testutil::TempDir top;
        Make(t, top.path(), false);
        const std::string result = InTree(top.path(), [&t] {
            testutil::HoldFolder hold("/h");
            try {
                return std::string(fileio::AtomicWriteFile("/" + t.saved, "program") ? "saved" : std::strerror(errno));
            } catch (const EProgramFolderLost &e) {
                return "refused: " + e.Message;
            }
        });
        ASSERT_NE(result.rfind("<", 0), 0u) << result;
        const bool saved = result == "saved";
        const std::string refusal = result;
        const std::string wrote = Holding(top.path(), "program");
        ASSERT_EQ(saved, wrote != "");
        EXPECT_NE(wrote.rfind(std::string(kTrap) + "/", 0), 0u) << "written through another user's link";
        if (saved) {
            EXPECT_EQ(wrote, kernelWrote);
            ++agreed;
        } else if (!kernelWrote.empty()) {
            // Stricter than the kernel only with another user's links in
            // the program folder.
            EXPECT_NE(refusal.find("made in the program folder"), std::string::npos)
                << "refused where the kernel writes " << kernelWrote << ": " << refusal;
            ++refusedInside;
        } else {
            // Refused for the same reason as the kernel's open, or for a
            // link that is not followed.
            if (result.rfind("refused: ", 0) != 0) {
                EXPECT_EQ(result, kernelSaid);
            }
            ++bothFailed;
        }
        if (HasFailure())
            break;
    }
    // The trees reach each outcome.
    EXPECT_GT(agreed, trees / 20);
    EXPECT_GT(refusedInside, 0u);
    EXPECT_GT(bothFailed, trees / 20);
    std::printf("%u trees: %u written where the kernel writes, %u refused in the program folder, %u refused by both\n",
                trees, agreed, refusedInside, bothFailed);
}
