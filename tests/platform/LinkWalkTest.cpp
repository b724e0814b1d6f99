// A name is resolved as the kernel resolves it, one folder at a time from a
// descriptor: the program folder is known by its identity whatever route
// leads into it, a link of another user there is never followed, a link in
// a shared sticky folder only as the kernel's protection of such folders
// allows, and the user's own links are followed as the kernel follows them.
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
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using testutil::HoldFolder;
using testutil::readFile;
using testutil::writeFile;

using testutil::kNobody;

std::map<std::string, std::string> Contents(const std::string &folder) { return testutil::folderContents(folder, true); }

// A link made by the user running the tests, or given to user nobody.
void Link(const std::string &target, const std::string &at, uid_t owner = geteuid())
{
    ASSERT_EQ(symlink(target.c_str(), at.c_str()), 0) << at << ": " << std::strerror(errno);
    if (owner != geteuid()) {
        ASSERT_EQ(lchown(at.c_str(), owner, owner), 0) << at << ": " << std::strerror(errno);
    }
}

// The settings saved at path: the refusal's message, or "" once written.
std::string SaveSettings(const std::string &path)
{
    try {
        TIniFile(path).WriteString("CDDB Options", "timeout", "9");
        return std::string();
    } catch (const EProgramFolderLost &e) {
        return testutil::shown(e.Message);
    }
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
    Link(secret, home + "/sub/F", kNobody);
    Link(secret, home + "/real.ini", kNobody);
    Link("home", base + "/alias");
    Link("base/home", top.file("alias2"));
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
            Link(to, home + "/" + name);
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
            Link(secret, pub + "/CDDB.ini", row.linkOwner);
            Link("../pub/CDDB.ini", home + "/CDDB.ini");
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
    Link("../../base/home/real", home + "/CDDB.ini");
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
            Link(t, home + "/" + name);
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
        Link("../planted", home + "/Queue.ini", kNobody);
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
                const std::string home = top.file("home");
                fs::create_directories(home + "/dir");
                writeFile(home + "/file", "file");
                Link("dir", home + "/dirlink");
                Link("file", home + "/filelink");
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
    Link("sub/..", home + "/up");
    Link(".", home + "/dot");
    Link(home, home + "/self");
    Link("sub", home + "/down");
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
        Link("../other", home + "/sub", kNobody);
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
                Link(i + 1 == links ? "file" : "l" + std::to_string(i + 1), home + "/l" + std::to_string(i));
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
