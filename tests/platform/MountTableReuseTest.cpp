// What a walk costs does not grow with the machine's mounts: the program
// folder's own files are read from the held folder's descriptor without the
// mount table, and a walk outside reuses the table it read until the kernel
// says the mounts changed; a change is seen by the very next walk, on any
// thread.
#include "common/InChild.h"
#include "common/LinkSaves.h"
#include "common/LostFolder.h"
#include "common/TestUtil.h"

#include "platform/FileIO.h"
#include "platform/FileRead.h"
#include "platform/IniFiles.h"
#include "platform/MountInfo.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <sys/mount.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using testutil::HoldFolder;

// The table reads a walk outside may make over a time: the first, and one
// for each time the reuse of a read runs out.
uint64_t readsAllowed(std::chrono::steady_clock::duration took)
{
    return 1 + uint64_t(std::chrono::duration_cast<std::chrono::milliseconds>(took).count() /
                        mountinfo::kMaxTableAgeMs);
}

} // namespace

TEST(MountTableReuse, TheProgramFoldersOwnFilesAreReadWithoutTheMountTable)
{
    // The settings file read as the readers read it (whole, and key by key),
    // directly and through the user's own link within the folder: no read
    // of the mount table, however often. Once the folder is replaced at its
    // path, a read reads the file the path names now (a save is refused).
    testutil::TempDir top;
    const std::string home = top.file("home");
    fs::create_directories(home + "/sub");
    testutil::writeFile(home + "/CDDB.ini", "[CDDB Options]\r\ntimeout=7\r\n");
    testutil::MakeLink("../CDDB.ini", home + "/sub/linked.ini");
    HoldFolder hold(home);
    const uint64_t before = mountinfo::TableReads();
    for (int i = 0; i < 20; ++i) {
        for (const std::string &path : {home + "/CDDB.ini", home + "/sub/linked.ini"}) {
            std::string bytes;
            ASSERT_TRUE(fileio::ReadStateFile(path, bytes)) << path << ": " << std::strerror(errno);
            EXPECT_EQ(bytes, "[CDDB Options]\r\ntimeout=7\r\n");
            EXPECT_EQ(TIniFile(path).ReadString("CDDB Options", "timeout", ""), "7");
        }
    }
    EXPECT_EQ(mountinfo::TableReads() - before, 0u);
    // The folder replaced at its path: a read reads what the path names now.
    fs::rename(home, top.file("moved"));
    fs::create_directories(home);
    testutil::writeFile(home + "/CDDB.ini", "[CDDB Options]\r\ntimeout=9\r\n");
    EXPECT_EQ(TIniFile(home + "/CDDB.ini").ReadString("CDDB Options", "timeout", ""), "9");
}

TEST(MountTableReuse, AWalkOutsideReadsTheTableAgainOnlyWhenTheMountsChanged)
{
    // In mounts of its own, with 200 mounts more than the machine's: walks
    // to a folder outside the program folder read the table once, not once
    // each. Then a file system is mounted inside the program folder and
    // bound again outside it: the very next save through the outside mount
    // point to user nobody's link there is refused, as the walk read the
    // table again.
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to make mounts and links of another user";
    testutil::TempDir top;
    const std::string home = top.file("home");
    for (const char *d : {"home/m", "outside/a", "private", "many"})
        fs::create_directories(top.file(d));
    const std::string secret = top.file("private/secret");
    testutil::writeFile(secret, "the owner's own file\n");
    const std::string said = testutil::runWithOwnMounts([&] {
        for (int i = 0; i < 200; ++i) {
            const std::string at = top.file("many/" + std::to_string(i));
            if (mkdir(at.c_str(), 0755) != 0 || mount("tmpfs", at.c_str(), "tmpfs", 0, "size=64k") != 0)
                return std::string("<no mount> ") + std::strerror(errno);
        }
        HoldFolder hold(home);
        std::string out;
        const uint64_t before = mountinfo::TableReads();
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < 100; ++i) {
            fileio::FolderRef at;
            if (!fileio::OpenFolderOf(top.file("outside/a/x.ini"), false, at))
                return std::string("<no walk> ") + std::strerror(errno);
        }
        const uint64_t reads = mountinfo::TableReads() - before;
        const uint64_t allowed = readsAllowed(std::chrono::steady_clock::now() - start);
        if (reads > allowed)
            out += "100 walks read the table " + std::to_string(reads) + " times (at most " +
                   std::to_string(allowed) + ");";
        if (mount("tmpfs", (home + "/m").c_str(), "tmpfs", 0, "mode=0755") != 0 || mkdir((home + "/m/d").c_str(), 0755) != 0 ||
            symlink(secret.c_str(), (home + "/m/d/F").c_str()) != 0 ||
            lchown((home + "/m/d/F").c_str(), testutil::kNobody, testutil::kNobody) != 0 ||
            mount((home + "/m").c_str(), top.file("outside").c_str(), nullptr, MS_BIND, nullptr) != 0)
            return std::string("<no mount> ") + std::strerror(errno);
        const uint64_t beforeSave = mountinfo::TableReads();
        out += testutil::SaveSettings(top.file("outside/d/F"));
        if (mountinfo::TableReads() == beforeSave)
            out += ";the save read no table";
        return out;
    });
    if (said.rfind("<no mount namespace>", 0) == 0)
        GTEST_SKIP() << said;
    EXPECT_EQ(said, testutil::ForeignLinkBox(top.file("outside/d/F")));
    EXPECT_EQ(testutil::readFile(secret), "the owner's own file\n");
}

TEST(MountTableReuse, WalksOnManyThreadsShareTheTableWhileTheMountsChange)
{
    // Four threads walk outside the program folder and read its settings
    // file while the mounts change under them, over and over: every walk
    // and every read succeeds, and a change made before a walk begins is
    // seen by it.
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to make mounts";
    testutil::TempDir top;
    const std::string home = top.file("home");
    for (const char *d : {"home", "outside/a", "changing"})
        fs::create_directories(top.file(d));
    testutil::writeFile(home + "/CDDB.ini", "[CDDB Options]\r\ntimeout=7\r\n");
    const std::string said = testutil::runWithOwnMounts([&] {
        HoldFolder hold(home);
        std::atomic<bool> done{false};
        std::atomic<int> failed{0};
        std::vector<std::thread> walkers;
        for (int t = 0; t < 4; ++t)
            walkers.emplace_back([&] {
                while (!done.load()) {
                    fileio::FolderRef at;
                    std::string bytes;
                    if (!fileio::OpenFolderOf(top.file("outside/a/x.ini"), false, at) ||
                        !fileio::ReadStateFile(home + "/CDDB.ini", bytes))
                        failed.fetch_add(1);
                }
            });
        std::string out;
        for (int i = 0; i < 50 && out.empty(); ++i) {
            if (mount("tmpfs", top.file("changing").c_str(), "tmpfs", 0, "size=64k") != 0 ||
                umount2(top.file("changing").c_str(), MNT_DETACH) != 0)
                out = std::string("<no mount> ") + std::strerror(errno);
        }
        done = true;
        for (std::thread &t : walkers)
            t.join();
        if (failed.load() != 0)
            out += std::to_string(failed.load()) + " walks failed";
        return out;
    });
    if (said.rfind("<no mount namespace>", 0) == 0)
        GTEST_SKIP() << said;
    EXPECT_EQ(said, "");
}
