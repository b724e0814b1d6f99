// A name is resolved as the kernel resolves it, one folder at a time from a
// descriptor: the program folder is known by its identity whatever route
// leads into it, a link of another user there is never followed, a link in
// a shared sticky folder only as the kernel's protection of such folders
// allows, and the user's own links are followed as the kernel follows them.
#include "common/InChild.h"
#include "common/LinkSaves.h"
#include "common/LostFolder.h"
#include "common/TestUtil.h"

#include "platform/FileIO.h"
#include "platform/IniFiles.h"
#include "platform/Rtl.h"
#include "platform/SysUtils.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using testutil::HoldFolder;
using testutil::readFile;
using testutil::writeFile;

using testutil::kNobody;
using testutil::MakeLink;
using testutil::SaveSettings;

std::map<std::string, std::string> Contents(const std::string &folder) { return testutil::folderContents(folder, true); }

// top/home with a folder, a file, and the user's own link to each
// ("dirlink", "filelink"): its path.
std::string FileAndFolderWithLinks(const testutil::TempDir &top)
{
    const std::string home = top.file("home");
    fs::create_directories(home + "/dir");
    testutil::writeFile(home + "/file", "file");
    MakeLink("dir", home + "/dirlink");
    MakeLink("file", home + "/filelink");
    return home;
}

} // namespace

TEST(LinkWalk, EveryRouteToAnotherUsersLinkInTheProgramFolderIsRefused)
{
    // The folder top/base/home holds a link of user nobody at sub/F and at
    // real.ini, each to a private file. Whatever route of the user's own
    // links leads there (out of the folder and back, through a sibling,
    // by its real path while held through an alias, a chain), the save is
    // refused with the message that names the link, and nothing changes.
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to make links of another user";
    testutil::TempDir top;
    const std::string base = top.file("base"), home = base + "/home";
    fs::create_directories(home + "/sub");
    fs::create_directories(base + "/tapes");
    fs::create_directories(top.file("private"));
    const std::string secret = top.file("private/secret");
    writeFile(secret, "the owner's own file\n");
    MakeLink(secret, home + "/sub/F", kNobody);
    MakeLink(secret, home + "/real.ini", kNobody);
    MakeLink("home", base + "/alias");
    MakeLink("base/home", top.file("alias2"));
    const std::string realHome = fs::canonical(home).string();

    struct Row {
        const char *name;
        std::string held;                                        // the path the folder is held by
        std::vector<std::pair<std::string, std::string>> links;  // in the folder: name -> target
        std::string saved;                                       // below the held path
        std::string link;                                        // the refused link's last names
    } rows[] = {
        {"direct", home, {}, "sub/F", "sub/F"},
        {"../home/sub", home, {{"C2", "../home/sub"}}, "C2/F", "sub/F"},
        {"../../base/home/sub, out two levels and back", home, {{"C3", "../../base/home/sub"}}, "C3/F", "sub/F"},
        {"../tapes/../home/sub, through a sibling", home, {{"C5", "../tapes/../home/sub"}}, "C5/F", "sub/F"},
        {"held through an alias, a link by the real path", top.file("alias2"), {{"C4", realHome + "/sub"}}, "C4/F",
         "sub/F"},
        {"../alias/real.ini", home, {{"CDDB.ini", "../alias/real.ini"}}, "CDDB.ini", "real.ini"},
        {"a chain of two of the user's links", home, {{"A", "B"}, {"B", "sub/F"}}, "A", "sub/F"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        for (const auto &[name, to] : row.links)
            MakeLink(to, home + "/" + name);
        const auto before = Contents(top.path());
        {
            HoldFolder hold(row.held);
            const std::string said = SaveSettings(row.held + "/" + row.saved);
            EXPECT_NE(said.find(row.link + "\" was not written: it is a link that user nobody made in the program "
                                "folder, and MIXDECK follows only links of its own user there."),
                      std::string::npos)
                << said;
        }
        EXPECT_EQ(Contents(top.path()), before);
        for (const auto &[name, to] : row.links)
            fs::remove(home + "/" + name);
    }
}

TEST(LinkWalk, LinksInASharedStickyFolderAreFollowedAsTheKernelProtectsThem)
{
    // A folder beside the program folder that every user may write: the
    // user's own links in the program folder lead into it. There a link is
    // followed only when the running user or the folder's owner made it
    // and the folder is sticky and writable by all (the kernel's
    // protection, whatever the machine has it set to); any link is
    // followed in a folder without that mode. The same holds for a path
    // that does not go through the program folder.
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to make links of another user";
    struct Row {
        const char *name;
        mode_t mode;
        uid_t folderOwner, linkOwner;
        bool followed;
    } rows[] = {
        {"sticky and writable by all, another user's link", 01777, 0, kNobody, false},
        {"sticky and writable by all, the user's own link", 01777, 0, 0, true},
        {"sticky and writable by all, the folder owner's link", 01777, kNobody, kNobody, true},
        {"writable by all, not sticky", 0777, 0, kNobody, true},
        {"sticky, writable by its group only", 01775, 0, kNobody, true},
    };
    for (const Row &row : rows) {
        for (bool throughTheFolder : {true, false}) {
            SCOPED_TRACE(std::string(row.name) + (throughTheFolder ? ", through the program folder" : ", directly"));
            testutil::TempDir top;
            const std::string home = top.file("home"), pub = top.file("pub"), secret = top.file("private/secret");
            fs::create_directories(home);
            fs::create_directories(pub);
            fs::create_directories(top.file("private"));
            writeFile(secret, "the owner's own file\n");
            ASSERT_EQ(chown(pub.c_str(), row.folderOwner, row.folderOwner), 0);
            ASSERT_EQ(chmod(pub.c_str(), row.mode), 0);
            MakeLink(secret, pub + "/CDDB.ini", row.linkOwner);
            MakeLink("../pub/CDDB.ini", home + "/CDDB.ini");
            HoldFolder hold(home);
            const std::string said = SaveSettings(throughTheFolder ? home + "/CDDB.ini" : pub + "/CDDB.ini");
            if (row.followed) {
                EXPECT_EQ(said, "");
                EXPECT_EQ(TIniFile(secret).ReadString("CDDB Options", "timeout", ""), "9");
            } else {
                EXPECT_EQ(said, "\"" + pub + "/CDDB.ini\" was not written: it is a link that user nobody made in a "
                                "shared folder that every user may write to, and such a link is followed only when "
                                "it is your own or the folder owner's.");
                EXPECT_EQ(readFile(secret), "the owner's own file\n");
            }
            EXPECT_TRUE(fs::is_symlink(pub + "/CDDB.ini"));
            EXPECT_TRUE(fs::is_symlink(home + "/CDDB.ini"));
        }
    }
}

TEST(LinkWalk, AFolderSwappedOnAReEntryRouteNeverGetsTheSave)
{
    // The user's link leaves the program folder and comes back into it
    // (../../base/home/real): the folder it writes into is the held one, so
    // the commit checks it once more, and a folder swapped at its path in
    // between gets nothing; neither does the held one, now elsewhere.
    testutil::TempDir top;
    const std::string base = top.file("base"), home = base + "/home", moved = base + "/home-moved";
    fs::create_directories(home);
    writeFile(home + "/real", "held");
    MakeLink("../../base/home/real", home + "/CDDB.ini");
    HoldFolder hold(home);
    bool swapped = false;
    fileio::SetBeforeTempFileForTest([&] {
        if (swapped)
            return;
        swapped = true;
        fs::rename(home, moved);
        fs::create_directories(home);
        writeFile(home + "/real", "other");
    });
    const std::string said = SaveSettings(home + "/CDDB.ini");
    fileio::SetBeforeTempFileForTest(nullptr);
    ASSERT_TRUE(swapped);
    EXPECT_NE(said.find("\" was not written: the program folder \"" + home +
                        "\" was moved or replaced while MIXDECK was running."),
              std::string::npos)
        << said;
    EXPECT_EQ(readFile(home + "/real"), "other");
    EXPECT_EQ(readFile(moved + "/real"), "held");
    std::vector<std::string> names;
    for (const auto &e : fs::directory_iterator(moved))
        names.push_back(e.path().filename().string());
    EXPECT_EQ(names.size(), 2u) << "a temporary file stayed behind";
}

TEST(LinkWalk, TheUsersOwnLinkToNothingYetMakesItsTarget)
{
    // Before the first save the file a link names does not exist: the save
    // makes it where the link points, as the kernel would, and the link
    // stays a link. Where the target's folder is missing too, nothing is
    // made and the save fails as the kernel's open does.
    struct Row {
        const char *name;
        std::vector<std::pair<std::string, std::string>> links;   // below the folder: name -> target
        std::string saved;                                        // below the folder
        std::string made;                                         // below the top folder; "" none
    } rows[] = {
        {"../shared/MIXDECK.ini", {{"MIXDECK.ini", "../shared/MIXDECK.ini"}}, "MIXDECK.ini", "shared/MIXDECK.ini"},
        {"x.cmp -> ../x", {{"x.cmp", "../x"}}, "x.cmp", "x"},
        {"a chain a -> b -> sub/c", {{"a", "b"}, {"b", "sub/c"}}, "a", "home/sub/c"},
        {"back into the folder", {{"y.cmp", "../home/Compilations/y.cmp"}}, "y.cmp", "home/Compilations/y.cmp"},
        {"an absolute link", {{"z.ini", "TOP/shared/z.ini"}}, "z.ini", "shared/z.ini"},
        {"a folder on the way missing too", {{"w.ini", "../nowhere/w.ini"}}, "w.ini", ""},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        testutil::TempDir top;
        const std::string home = top.file("home");
        for (const char *d : {"home/sub", "home/Compilations", "shared"})
            fs::create_directories(top.file(d));
        for (const auto &[name, to] : row.links) {
            std::string t = to;
            if (t.rfind("TOP", 0) == 0)
                t.replace(0, 3, top.path());
            MakeLink(t, home + "/" + name);
        }
        HoldFolder hold(home);
        const auto before = Contents(top.path());
        for (const char *content : {"first", "second"}) {
            const bool ok = fileio::AtomicWriteFile(home + "/" + row.saved, content);
            const int e = errno;
            if (row.made.empty()) {
                EXPECT_FALSE(ok);
                EXPECT_EQ(e, ENOENT) << std::strerror(e);
                EXPECT_EQ(Contents(top.path()), before);
                continue;
            }
            ASSERT_TRUE(ok) << std::strerror(e);
            EXPECT_EQ(readFile(top.file(row.made)), content);
            for (const auto &[name, to] : row.links)
                EXPECT_TRUE(fs::is_symlink(home + "/" + name)) << name;
            size_t files = 0;
            for (const auto &e : fs::recursive_directory_iterator(top.path()))
                files += e.is_regular_file() && !e.is_symlink();
            EXPECT_EQ(files, 1u);
        }
    }

    // Another user's link to nothing in the folder is refused as any of
    // theirs is.
    if (geteuid() == 0) {
        testutil::TempDir top;
        const std::string home = top.file("home");
        fs::create_directories(home);
        MakeLink("../planted", home + "/Queue.ini", kNobody);
        HoldFolder hold(home);
        EXPECT_NE(SaveSettings(home + "/Queue.ini").find("it is a link that user nobody made"), std::string::npos);
        EXPECT_FALSE(fs::exists(top.file("planted")));
    }
}

TEST(LinkWalk, AFileNameEndingInADotOrASlashIsRefusedAsTheKernelRefusesIt)
{
    // Each name is tried with the kernel's own open for writing first (in a
    // copy of the tree) and then saved: the save fails with the kernel's
    // reason and makes nothing, inside the program folder and outside it.
    struct Row {
        const char *name;
        std::string path;   // below the folder
    } rows[] = {
        {"a missing name, then .", "a/."},
        {"a folder, then .", "dir/."},
        {"a missing name, then /", "b.cmp/"},
        {"a file, then /", "file/"},
        {"a folder, then /", "dir/"},
        {"a folder, then ..", "dir/.."},
        {"a link to a folder, then /", "dirlink/"},
        {"a link to a file, then /", "filelink/"},
    };
    for (bool held : {true, false}) {
        for (const Row &row : rows) {
            SCOPED_TRACE(std::string(row.name) + (held ? ", held" : ", not held"));
            int kernel = 0;
            for (bool oracle : {true, false}) {
                testutil::TempDir top;
                const std::string home = FileAndFolderWithLinks(top);
                const auto before = Contents(top.path());
                const std::string path = home + "/" + row.path;
                if (oracle) {
                    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
                    ASSERT_LT(fd, 0) << "the kernel opened it";
                    kernel = errno;
                    continue;
                }
                std::unique_ptr<HoldFolder> hold(held ? new HoldFolder(home) : nullptr);
                EXPECT_FALSE(fileio::AtomicWriteFile(path, "new"));
                EXPECT_EQ(errno, kernel) << std::strerror(errno) << " where the kernel says " << std::strerror(kernel);
                EXPECT_EQ(Contents(top.path()), before);
            }
        }
    }
}

TEST(LinkWalk, ALinkToAFolderIsAFolderAndKeepsNoDescriptor)
{
    // A save through a link that names a folder (sub/.., the folder
    // itself, by its absolute path, ".") fails with "Is a directory" and
    // leaves no descriptor open behind it.
    testutil::TempDir top;
    const std::string home = top.file("home");
    fs::create_directories(home + "/sub");
    MakeLink("sub/..", home + "/up");
    MakeLink(".", home + "/dot");
    MakeLink(home, home + "/self");
    MakeLink("sub", home + "/down");
    HoldFolder hold(home);
    for (const char *name : {"up", "dot", "self", "down"}) {
        SCOPED_TRACE(name);
        const size_t open = testutil::openDescriptors();
        EXPECT_FALSE(fileio::AtomicWriteFile(home + "/" + name, "new"));
        EXPECT_EQ(errno, EISDIR) << std::strerror(errno);
        EXPECT_EQ(testutil::openDescriptors(), open);
        EXPECT_TRUE(fs::is_symlink(home + "/" + name));
    }
}

TEST(LinkWalk, AnotherUsersFolderLinkOnTheWayIsRefusedForEveryWriteByName)
{
    // sub -> ../other, a link of user nobody in the program folder: no
    // write that goes by a name through it reaches other/, whether it
    // follows a link at the name's end or not.
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to make links of another user";
    struct Row {
        const char *name;
        std::function<bool(const std::string &home)> write;
    } rows[] = {
        {"delete", [](const std::string &h) { return Rtl::DeleteFile(h + "/sub/a"); }},
        {"rename from", [](const std::string &h) { return Rtl::RenameFile(h + "/sub/a", h + "/b"); }},
        {"rename to", [](const std::string &h) { return Rtl::RenameFile(h + "/c", h + "/sub/c"); }},
        {"make a folder", [](const std::string &h) { return Rtl::CreateDir(h + "/sub/new"); }},
        {"make folders", [](const std::string &h) { return Rtl::ForceDirectories(h + "/sub/new/deeper"); }},
        {"replace the link at the end",
         [](const std::string &h) {
             fileio::AtomicWriter w;
             return w.Open(h + "/sub/a", false) && w.Write("x", 1) && w.Commit();
         }},
        {"save", [](const std::string &h) { return fileio::AtomicWriteFile(h + "/sub/a", "x"); }},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        testutil::TempDir top;
        const std::string home = top.file("home");
        fs::create_directories(home);
        fs::create_directories(top.file("other"));
        writeFile(top.file("other/a"), "a");
        writeFile(home + "/c", "c");
        MakeLink("../other", home + "/sub", kNobody);
        HoldFolder hold(home);
        const auto before = Contents(top.path());
        try {
            row.write(home);
            ADD_FAILURE() << "not refused";
        } catch (const EProgramFolderLost &e) {
            EXPECT_EQ(testutil::shown(e.Message),
                      "\"" + home + "/sub\" was not written: it is a link that user nobody made in the program folder, "
                      "and MIXDECK follows only links of its own user there.");
        }
        EXPECT_EQ(Contents(top.path()), before);
    }
}

TEST(LinkWalk, FortyLinksAreFollowedInOneNameAndNoMore)
{
    // A chain of links, each naming the next, the last the file: the
    // kernel follows 40 in one name and fails on the 41st; so does a save,
    // inside the program folder and outside it.
    for (bool held : {true, false}) {
        for (int links : {40, 41}) {
            SCOPED_TRACE(std::to_string(links) + (held ? " links, held" : " links, not held"));
            testutil::TempDir top;
            const std::string home = top.file("home");
            fs::create_directories(home);
            for (int i = 0; i < links; ++i)
                MakeLink(i + 1 == links ? "file" : "l" + std::to_string(i + 1), home + "/l" + std::to_string(i));
            const int fd = open((home + "/l0").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
            const int kernel = fd < 0 ? errno : 0;
            if (fd >= 0)
                close(fd);
            fs::remove(home + "/file");
            std::unique_ptr<HoldFolder> hold(held ? new HoldFolder(home) : nullptr);
            const bool saved = fileio::AtomicWriteFile(home + "/l0", "new");
            EXPECT_EQ(saved ? 0 : errno, kernel) << std::strerror(errno);
            EXPECT_EQ(kernel, links > 40 ? ELOOP : 0);
            EXPECT_EQ(readFile(home + "/file"), saved ? "new" : "");
        }
    }
}

namespace {

// The held folder's further condition refuses every write while it lives.
struct Refusing {
    explicit Refusing(const std::string &message)
    {
        fileio::SetHeldFolderCondition([message] { return message; });
    }
    ~Refusing() { fileio::SetHeldFolderCondition(nullptr); }
    Refusing(const Refusing &) = delete;
    Refusing &operator=(const Refusing &) = delete;
};

std::string ForeignBox(const std::string &link) { return testutil::ForeignLinkBox(link); }

} // namespace

TEST(LinkWalk, AFolderBelowTheProgramFolderIsInsideWhateverRouteLeadsThere)
{
    // home/sub holds a link of user nobody (F, to a private file) and one of
    // the user (G, to a file beside it). Reached another way than down from
    // home (its bind mount elsewhere, through the user's absolute link or as
    // the current folder of a relative path; or a relative path from home/sub
    // itself), sub is still inside the program folder: F is refused, G is
    // followed. A folder outside it, bind-mounted elsewhere, stays outside:
    // nobody's link there is followed, and so is one that a climb out of
    // the bind mount of sub reaches. So is a folder of a sibling whose name
    // begins with the program folder's ("home2"), bind-mounted elsewhere.
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to make links of another user and mounts";
    struct Row {
        const char *name;
        std::string bound;    // the folder bind-mounted at top/outside, below the top folder
        std::string cwd;      // below the top folder; "" for the test's own
        std::string saved;    // absolute below the top folder ("TOP/..."), or relative to cwd
        std::string refused;  // the link the box names, below the top folder; "" when saved
        std::string real = "home/sub/real";   // the file a followed link saves into
    } rows[] = {
        {"the user's link through the bind mount to another user's link", "home/sub", "", "TOP/home/CDDB.ini",
         "outside/F"},
        {"the user's link through the bind mount to the user's own link", "home/sub", "", "TOP/home/Queue.ini", ""},
        {"a relative path from the bind mount", "home/sub", "outside", "F", "F"},
        {"a folder outside bind-mounted, another user's link in it", "other", "", "TOP/home/CDDB.ini", "",
         "other/real"},
        {"a sibling's folder bind-mounted, another user's link in it", "home2/sub", "", "TOP/home/CDDB.ini", "",
         "home2/sub/real"},
        {"a climb out of the bind mount to another user's link outside", "home/sub", "", "TOP/outside/../other/F", "",
         "other/real"},
        {"a relative path from two folders below the program folder", "", "home/sub/deeper", "F", "F"},
        {"a relative path from a folder below the program folder", "", "home/sub", "F", "F"},
        {"a relative path climbing from below the program folder and back", "", "home/sub/deeper", "../../sub/F",
         "sub/F"},
        {"a relative path from a folder below the program folder, the user's own link", "", "home/sub", "G", ""},
    };
    std::string skipped;
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        testutil::TempDir top;
        const std::string home = top.file("home"), secret = top.file("private/secret");
        for (const char *d : {"home/sub/deeper", "home2/sub", "private", "outside", "other"})
            fs::create_directories(top.file(d));
        writeFile(secret, "the owner's own file\n");
        writeFile(home + "/sub/real", "");
        writeFile(top.file("other/real"), "");
        writeFile(top.file("home2/sub/real"), "");
        MakeLink(secret, home + "/sub/F", kNobody);
        MakeLink(secret, home + "/sub/deeper/F", kNobody);
        MakeLink("real", home + "/sub/G");
        MakeLink("real", top.file("other/F"), kNobody);
        MakeLink("real", top.file("home2/sub/F"), kNobody);
        MakeLink(top.file("outside/F"), home + "/CDDB.ini");
        MakeLink(top.file("outside/G"), home + "/Queue.ini");
        std::string saved = row.saved;
        if (saved.rfind("TOP/", 0) == 0)
            saved.replace(0, 3, top.path());
        auto save = [&] {
            if (!row.bound.empty() &&
                mount(top.file(row.bound).c_str(), top.file("outside").c_str(), nullptr, MS_BIND, nullptr) != 0)
                return std::string("<no bind mount> ") + std::strerror(errno);
            if (!row.cwd.empty() && chdir(top.file(row.cwd).c_str()) != 0)
                return std::string("<no chdir> ") + std::strerror(errno);
            HoldFolder hold(home);
            return SaveSettings(saved);
        };
        const std::string said = row.bound.empty() ? testutil::runInChild(save) : testutil::runWithOwnMounts(save);
        if (said.rfind("<no mount namespace>", 0) == 0) {
            skipped = said;
            continue;
        }
        EXPECT_EQ(readFile(secret), "the owner's own file\n");
        const std::string real = top.file(row.real);
        if (row.refused.empty()) {
            EXPECT_EQ(said, "");
            EXPECT_EQ(TIniFile(real).ReadString("CDDB Options", "timeout", ""), "9");
            continue;
        }
        // A relative route is shown as it was given.
        const std::string link = row.cwd.empty() ? top.file(row.refused) : row.saved;
        EXPECT_EQ(said, ForeignBox(link));
        EXPECT_EQ(readFile(real), "");
    }
    if (!skipped.empty())
        GTEST_SKIP() << "the bind mount's rows: " << skipped;
}

TEST(LinkWalk, AFileSystemMountedInsideTheProgramFolderIsInsideOnEveryMountOfIt)
{
    // A file system of its own (a tmpfs) is mounted below the program folder
    // and bound again outside it, or mounted outside and bound into it: user
    // nobody's link in it is refused through either mount point, as it is
    // inside the program folder by one of them. Another file system mounted
    // outside stays outside, also where the program folder is the root of a
    // mount of its own or where another file system is mounted inside it,
    // and so does a folder of a file system only another folder of which is
    // mounted inside: nobody's link there is followed. A save by a relative
    // path from a working folder on the other mount point is judged the
    // same way, also from the folder mounted inside itself.
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to make links of another user and mounts";
    // Folders below the top folder: tmpfs mounts made first, then d/F in
    // `planted`, nobody's link to the secret, then `bound` bind-mounted at
    // `at` (when there is one).
    struct Row {
        const char *name;
        std::vector<std::string> tmpfs;
        std::string planted, bound, at;
        std::string saved;      // below the top folder, or relative to cwd
        bool refused;
        std::string cwd = {};   // below the top folder; "" for the test's own
    };
    const Row rows[] = {
        {"mounted inside, bound outside: through the outside mount", {"home/m"}, "home/m", "home/m", "outside",
         "outside/d/F", true},
        {"mounted inside, bound outside: through the inside mount", {"home/m"}, "home/m", "home/m", "outside",
         "home/m/d/F", true},
        {"mounted inside, a folder of it bound outside", {"home/m"}, "home/m", "home/m/d", "outside", "outside/F",
         true},
        {"mounted outside, bound inside: through the outside mount", {"outside"}, "outside", "outside", "home/m",
         "outside/d/F", true},
        {"a folder of it mounted inside, the whole mounted outside: through the outside mount", {"outside"},
         "outside/sub", "outside/sub", "home/m", "outside/sub/d/F", true},
        {"a folder of it mounted inside, the whole mounted outside: a folder beside it", {"outside"}, "outside",
         "outside/sub", "home/m", "outside/d/F", false},
        {"the program folder a mount of its own, another file system outside", {"home", "outside"}, "outside", "",
         "", "outside/d/F", false},
        {"another file system mounted inside, a third outside", {"home/m", "outside"}, "outside", "", "",
         "outside/d/F", false},
        {"mounted inside, bound outside: from a working folder there", {"home/m"}, "home/m", "home/m", "outside", "F",
         true, "outside/d"},
        {"mounted inside, a folder of it bound outside: from a working folder there", {"home/m"}, "home/m",
         "home/m/d", "outside", "F", true, "outside"},
        {"a folder of it mounted inside, the whole mounted outside: from a working folder beside it", {"outside"},
         "outside", "outside/sub", "home/m", "F", false, "outside/d"},
        // The working folder is the very folder mounted inside, reached
        // through the wider mount outside: no climb from it meets a mount
        // that shows the program folder, only the folder itself is inside.
        {"a folder of it mounted inside, the whole mounted outside: from that folder through the outside mount",
         {"outside"}, "outside/sub", "outside/sub", "home/m", "d/F", true, "outside/sub"},
    };
    // Made in the child, in its own mounts: "" once made, else why not.
    auto mountAll = [](const std::string &top, const Row &row, const std::string &secret) {
        for (const std::string &at : row.tmpfs)
            if (mount("tmpfs", (top + "/" + at).c_str(), "tmpfs", 0, "mode=0755") != 0)
                return std::string("<no mount> ") + std::strerror(errno);
        const std::string link = top + "/" + row.planted + "/d/F";
        std::error_code ec;
        fs::create_directories(top + "/" + row.planted + "/d", ec);
        if (symlink(secret.c_str(), link.c_str()) != 0 || lchown(link.c_str(), kNobody, kNobody) != 0)
            return std::string("<no link> ") + std::strerror(errno);
        if (row.bound.empty())
            return std::string();
        fs::create_directories(top + "/" + row.bound, ec);
        if (mount((top + "/" + row.bound).c_str(), (top + "/" + row.at).c_str(), nullptr, MS_BIND, nullptr) != 0)
            return std::string("<no bind mount> ") + std::strerror(errno);
        return std::string();
    };
    std::string skipped;
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        testutil::TempDir top;
        const std::string home = top.file("home");
        for (const char *d : {"home/m", "outside", "private"})
            fs::create_directories(top.file(d));
        const std::string secret = top.file("private/secret");
        writeFile(secret, "the owner's own file\n");
        const std::string said = testutil::runWithOwnMounts([&] {
            const std::string notMade = mountAll(top.path(), row, secret);
            if (!notMade.empty())
                return notMade;
            if (!row.cwd.empty() && chdir(top.file(row.cwd).c_str()) != 0)
                return std::string("<no chdir> ") + std::strerror(errno);
            HoldFolder hold(home);
            return SaveSettings(row.cwd.empty() ? top.file(row.saved) : row.saved);
        });
        if (said.rfind("<no mount namespace>", 0) == 0) {
            skipped = said;
            continue;
        }
        // A relative route is shown as it was given.
        EXPECT_EQ(said, row.refused ? ForeignBox(row.cwd.empty() ? top.file(row.saved) : row.saved) : "");
        if (row.refused) {
            EXPECT_EQ(readFile(secret), "the owner's own file\n");
        } else {
            EXPECT_EQ(TIniFile(secret).ReadString("CDDB Options", "timeout", ""), "9");
        }
    }
    if (!skipped.empty())
        GTEST_SKIP() << "mount namespaces: " << skipped;
}

TEST(LinkWalk, ARelativeSaveFromBelowTheProgramFolderIsCheckedAtItsCommit)
{
    // The current folder is below the program folder; the folder is moved
    // away and another one put at its path while a relative save makes its
    // temporary file: the commit checks the folder once more, and neither
    // folder gets the file.
    testutil::TempDir top;
    const std::string home = top.file("home"), moved = top.file("moved");
    fs::create_directories(home + "/sub");
    const std::string said = testutil::runInChild([&] {
        if (chdir((home + "/sub").c_str()) != 0)
            return std::string("<no chdir>");
        HoldFolder hold(home);
        fileio::SetBeforeTempFileForTest([&] {
            fs::rename(home, moved);
            fs::create_directories(home + "/sub");
        });
        return SaveSettings("CDDB.ini");
    });
    EXPECT_NE(said.find("\" was not written: the program folder \"" + home +
                        "\" was moved or replaced while MIXDECK was running."),
              std::string::npos)
        << said;
    EXPECT_EQ(Contents(top.path()), (std::map<std::string, std::string>{{home, "/"},
                                                                        {home + "/sub", "/"},
                                                                        {moved, "/"},
                                                                        {moved + "/sub", "/"}}));
}

TEST(LinkWalk, LinksOfProcAreFollowedAsTheKernelFollowsThemOrRefused)
{
    // Another process has a mount namespace of its own, with a file system
    // of its own mounted at top/X: the user's link through its root folder
    // or its current folder in /proc reaches that file system's CDDB.ini,
    // as the kernel's open does, not the one at top/X here. A link to an
    // open file in /proc (no folder holds a file to replace there) is
    // refused with a box.
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to make mounts";
    testutil::TempDir top;
    const std::string home = top.file("home"), x = top.file("X");
    fs::create_directories(home);
    fs::create_directories(x);
    writeFile(x + "/CDDB.ini", "host");
    int ready[2], hold[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(hold), 0);
    const pid_t other = fork();
    ASSERT_GE(other, 0);
    if (other == 0) {
        close(ready[0]);
        close(hold[1]);
        std::string said = testutil::ownMounts();
        if (said.empty() && mount("tmpfs", x.c_str(), "tmpfs", 0, "mode=0755") != 0)
            said = std::string("no tmpfs: ") + std::strerror(errno);
        if (said.empty()) {
            testutil::writeFile(x + "/CDDB.ini", "other namespace");
            said = chdir(x.c_str()) == 0 ? "ready" : "no chdir";
        }
        (void)!write(ready[1], said.data(), said.size());
        close(ready[1]);
        char c;
        (void)!read(hold[0], &c, 1);
        _exit(0);
    }
    close(ready[1]);
    close(hold[0]);
    struct Reap {
        int hold;
        pid_t pid;
        ~Reap()
        {
            close(hold);
            waitpid(pid, nullptr, 0);
        }
    } reap{hold[1], other};
    char buf[256];
    const ssize_t n = read(ready[0], buf, sizeof buf);
    close(ready[0]);
    const std::string state = n > 0 ? std::string(buf, size_t(n)) : "no answer";
    if (state != "ready")
        GTEST_SKIP() << "no file system of another mount namespace: " << state;
    const std::string theirs = "/proc/" + std::to_string(other) + "/root" + x + "/CDDB.ini";
    ASSERT_EQ(readFile(theirs), "other namespace");

    const int open = ::open(top.file("opened").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(open, 0);
    struct Close {
        int fd;
        ~Close() { close(fd); }
    } closeIt{open};
    struct Row {
        const char *name;
        std::string target;
        bool refused;
    } rows[] = {
        {"its root folder", theirs, false},
        {"its current folder", "/proc/" + std::to_string(other) + "/cwd/CDDB.ini", false},
        {"an open file of this process", "/proc/self/fd/" + std::to_string(open), true},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        writeFile(theirs, "");
        fs::remove(home + "/CDDB.ini");
        MakeLink(row.target, home + "/CDDB.ini");
        HoldFolder held(home);
        const std::string said = SaveSettings(home + "/CDDB.ini");
        EXPECT_EQ(readFile(x + "/CDDB.ini"), "host");
        EXPECT_EQ(readFile(top.file("opened")), "");
        if (row.refused) {
            EXPECT_EQ(said, "\"/proc/self/fd/" + std::to_string(open) +
                                "\" was not written: it is a link of the system's /proc folder that names a file a "
                                "process holds open, not a file in a folder, and MIXDECK saves only into a folder.");
        } else {
            EXPECT_EQ(said, "");
            EXPECT_EQ(readFile(theirs), "[CDDB Options]\r\ntimeout=9\r\n");
        }
    }
}

TEST(LinkWalk, ARemovalOrRenamingWithATrailingSlashGetsTheKernelsAnswer)
{
    // Each removal and renaming is made by the kernel first (in a copy of
    // the tree), then by name: the same answer, the same tree after it,
    // inside the program folder and outside it.
    enum class Op { Unlink, Rmdir, Rename, RenameNoReplace };
    struct Row {
        Op op;
        const char *from, *to;   // below the folder
    } rows[] = {
        {Op::Unlink, "file/", ""},           {Op::Unlink, "dir/", ""},       {Op::Rmdir, "dir/", ""},
        {Op::Unlink, "filelink/", ""},       {Op::Unlink, "dirlink/", ""},   {Op::Rmdir, "dirlink/", ""},
        {Op::Unlink, "missing/", ""},        {Op::Rename, "file", "new/"},   {Op::Rename, "file/", "new"},
        {Op::Rename, "dir", "new/"},         {Op::RenameNoReplace, "dir/", "new"},
        {Op::RenameNoReplace, "file", "filelink/"},
    };
    // The kernel's own call (kernel) or the program's, at the folder h.
    auto act = [](const Row &r, const std::string &h, bool kernel) {
        const std::string from = h + "/" + r.from, to = h + "/" + r.to;
        switch (r.op) {
        case Op::Unlink: return kernel ? unlink(from.c_str()) == 0 : fileio::RemoveEntry(from);
        case Op::Rmdir: return kernel ? rmdir(from.c_str()) == 0 : fileio::RemoveEntry(from, AT_REMOVEDIR);
        case Op::Rename: return kernel ? rename(from.c_str(), to.c_str()) == 0 : fileio::RenameEntry(from, to, true);
        case Op::RenameNoReplace:
            return kernel ? renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0
                          : fileio::RenameEntry(from, to, false);
        }
        return false;
    };
    for (bool held : {true, false}) {
        for (const Row &row : rows) {
            SCOPED_TRACE(std::string(row.from) + " " + row.to + " " + std::to_string(int(row.op)) +
                         (held ? ", held" : ", not held"));
            int answers[2];
            std::map<std::string, std::string> after[2];
            for (int side : {0, 1}) {
                testutil::TempDir top;
                const std::string home = FileAndFolderWithLinks(top);
                std::unique_ptr<HoldFolder> hold(held && side == 1 ? new HoldFolder(home) : nullptr);
                answers[side] = act(row, home, side == 0) ? 0 : errno;
                for (const auto &[path, what] : Contents(top.path()))
                    after[side][path.substr(top.path().size())] = what;
            }
            EXPECT_EQ(answers[1], answers[0])
                << std::strerror(answers[1]) << " where the kernel says " << std::strerror(answers[0]);
            EXPECT_EQ(after[1], after[0]);
        }
    }
}

TEST(LinkWalk, TheDepthBelowTheProgramFolderIsCountedDownAndUp)
{
    // Down two folders and up one is still below the program folder, where
    // user nobody's link is refused; down one and up two is outside it,
    // where a link of theirs in a folder of root's is followed and the
    // folder's condition is not asked.
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to make links of another user";
    testutil::TempDir top;
    const std::string home = top.file("home"), secret = top.file("private/secret");
    fs::create_directories(home + "/sub/deeper");
    fs::create_directories(top.file("private"));
    fs::create_directories(top.file("other"));
    writeFile(secret, "the owner's own file\n");
    writeFile(top.file("other/target"), "");
    MakeLink(secret, home + "/sub/link", kNobody);
    MakeLink("target", top.file("other/x"), kNobody);
    HoldFolder hold(home);
    EXPECT_EQ(SaveSettings(home + "/sub/deeper/../link"), ForeignBox(home + "/sub/link"));
    EXPECT_EQ(readFile(secret), "the owner's own file\n");
    Refusing refusing("Nothing was written: another copy holds the folder.");
    EXPECT_EQ(SaveSettings(home + "/sub/../../other/x"), "");
    EXPECT_EQ(TIniFile(top.file("other/target")).ReadString("CDDB Options", "timeout", ""), "9");
}

TEST(LinkWalk, AnAbsoluteLinkOutOfTheFolderLeavesItAndTheBoxNamesTheNewRoute)
{
    // The user's absolute links lead out of the program folder: to a link
    // of user nobody in a folder of root's, which is followed there, and to
    // one in a shared sticky folder, whose box names it by the route the
    // link took.
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to make links of another user";
    testutil::TempDir top;
    const std::string home = top.file("home"), pub = top.file("pub"), plain = top.file("plain");
    for (const std::string &d : {home, pub, plain, top.file("private")})
        fs::create_directories(d);
    ASSERT_EQ(chmod(pub.c_str(), 01777), 0);
    const std::string secret = top.file("private/secret");
    writeFile(secret, "the owner's own file\n");
    writeFile(plain + "/target", "");
    MakeLink(secret, pub + "/CDDB.ini", kNobody);
    MakeLink("target", plain + "/CDDB.ini", kNobody);
    MakeLink(pub + "/CDDB.ini", home + "/shared.ini");
    MakeLink(plain + "/CDDB.ini", home + "/plain.ini");
    HoldFolder hold(home);
    EXPECT_EQ(SaveSettings(home + "/shared.ini"),
              "\"" + pub + "/CDDB.ini\" was not written: it is a link that user nobody made in a shared folder that "
                           "every user may write to, and such a link is followed only when it is your own or the "
                           "folder owner's.");
    EXPECT_EQ(readFile(secret), "the owner's own file\n");
    EXPECT_EQ(SaveSettings(home + "/plain.ini"), "");
    EXPECT_EQ(TIniFile(plain + "/target").ReadString("CDDB Options", "timeout", ""), "9");
}

TEST(LinkWalk, RemovalsAndRenamingsByAnAliasRouteAreCheckedAtTheirEnd)
{
    // A path that names the program folder another way than by its own
    // path ("/top/./home/f", through a link to it): the removal or renaming
    // ends inside it, so the folder's condition is asked there and refuses
    // it, and the file stays.
    testutil::TempDir top;
    const std::string home = top.file("home");
    fs::create_directories(home);
    writeFile(home + "/f", "kept");
    MakeLink("home", top.file("alias"));
    HoldFolder hold(home);
    const std::string refusal = "Nothing was written: another copy holds the folder.";
    Refusing refusing(refusal);
    for (const std::string &alias : {top.path() + "/./home", top.file("alias"), top.file("home/../home")}) {
        SCOPED_TRACE(alias);
        try {
            Rtl::DeleteFile(alias + "/f");
            ADD_FAILURE() << "removed";
        } catch (const EProgramFolderLost &e) {
            EXPECT_EQ(e.Message, refusal);
        }
        try {
            Rtl::RenameFile(alias + "/f", alias + "/g");
            ADD_FAILURE() << "renamed";
        } catch (const EProgramFolderLost &e) {
            EXPECT_EQ(e.Message, refusal);
        }
        EXPECT_EQ(readFile(home + "/f"), "kept");
        EXPECT_FALSE(fs::exists(home + "/g"));
    }
}
