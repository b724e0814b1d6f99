// SZDD expansion and cabinet extraction, on files made with mscompress and
// gcab.
#include "common/TestUtil.h"
#include "platform/FileIO.h"
#include "platform/OwnedTemp.h"
#include "platform/SysUtils.h"
#include "webupdate/Cabfdi.h"
#include "webupdate/LzExpand.h"
#include "webupdate/MsPackSystem.h"
#include "webupdate/WUpdate.h"
#include "webupdate/WebUpdatePeers.h"
#include "webupdate/WuProcess.h"
#include "webupdate/WuResult.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <sstream>
#include <cstdlib>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <algorithm>
#include <functional>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using testutil::TempDir;

namespace {

// Runs a shell command in a folder; its exit status.
int RunIn(const std::string &dir, const std::string &command)
{
    return std::system(("cd '" + dir + "' && " + command + " >/dev/null 2>&1").c_str());
}

time_t MTime(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? st.st_mtime : 0;
}

// Sets a file's time; DOS times have two-second steps.
void Touch(const std::string &path, const char *when)
{
    ASSERT_EQ(std::system(("TZ=UTC touch -d '" + std::string(when) + "' '" + path + "'").c_str()), 0);
}

std::string Compressible(size_t n)
{
    std::string s;
    while (s.size() < n)
        s += "The quick brown fox " + std::to_string(s.size() % 97) + " jumps over the lazy dog.\n";
    s.resize(n);
    return s;
}

// A component that downloads over HTTP into app and notes the errors it
// tells.
void Downloading(TWebUpdate &wu, const std::string &app, std::vector<std::string> &errors)
{
    wu.AppFolder = app;
    wu.UpdateType = TWebUpdateType::httpUpdate;
    wu.ProcessMessages = [] {};
    wu.OnStatus = [&errors](TWebUpdate *, const std::string &t, int32_t c, int32_t) {
        if (c == 1)
            errors.push_back(testutil::shown(t));
    };
}

} // namespace

TEST(LzExpand, ExpandedNames)
{
    struct Case {
        const char *packed;
        char stored;
        const char *expanded;
    } cases[] = {
        {"dir/upd.ex_", 'e', "dir/upd.exe"},
        {"dir/UPD.EX_", 'e', "dir/UPD.EXE"},
        {"a.txt_", 0, "a.txt"},            // mscompress appends '_' and stores nothing
        {"a.txt", 't', "a.txt"},           // no '_': the name stays
        {"a.tx_", '/', "a.tx"},            // a separator is no character to store
        {"a.tx_", '\n', "a.tx"},
        {"dir/_", 'x', "dir/_"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(LzExpandedName(c.packed, c.stored), c.expanded) << c.packed;
}

TEST(LzExpand, MscompressFilesExpandToTheOriginalBytes)
{
    TempDir dir;
    TWebUpdate wu;
    wu.AppFolder = dir.path();
    for (const std::string &bytes : {std::string(), Compressible(30000), wutest::PatternBytes(9000)}) {
        testutil::writeFile(dir.file("data.bin"), bytes);
        ASSERT_EQ(RunIn(dir.path(), "mscompress data.bin"), 0);
        ASSERT_EQ(unlink(dir.file("data.bin").c_str()), 0);
        TLzInfo info;
        ASSERT_TRUE(LzInspect(dir.file("data.bin_"), info));
        EXPECT_EQ(info.Length, int64_t(bytes.size()));
        EXPECT_TRUE(wu.ExpandLZFile(dir.file("data.bin_"))) << bytes.size() << " " << wu.LastErrorText();
        EXPECT_EQ(testutil::readFile(dir.file("data.bin")), bytes);
        EXPECT_FALSE(testutil::fileExists(dir.file("data.bin_")));
    }
    // A file that is not packed stays as it is.
    testutil::writeFile(dir.file("plain.tx_"), "plain text");
    EXPECT_TRUE(wu.ExpandLZFile(dir.file("plain.tx_")));
    EXPECT_EQ(testutil::readFile(dir.file("plain.tx_")), "plain text");
    EXPECT_TRUE(TWebUpdate::DirExists(wu.GetTempDirectory()));
}

TEST(LzExpand, DamagedOrMismatchedExpansionKeepsTheOldFile)
{
    TempDir dir;
    TWebUpdate wu;
    const std::string bytes = Compressible(20000);
    testutil::writeFile(dir.file("app.dat"), bytes);
    ASSERT_EQ(RunIn(dir.path(), "mscompress app.dat"), 0);
    const std::string packed = testutil::readFile(dir.file("app.dat_"));
    testutil::writeFile(dir.file("app.dat"), "old");
    // Announced size differs: the old file stays.
    EXPECT_FALSE(wu.ExpandLZFile(dir.file("app.dat_"), {12345, std::nullopt}));
    EXPECT_EQ(testutil::readFile(dir.file("app.dat")), "old");
    // Cut short: the expansion brings less than the header says.
    testutil::writeFile(dir.file("app.dat_"), packed.substr(0, packed.size() / 2));
    EXPECT_FALSE(wu.ExpandLZFile(dir.file("app.dat_")));
    EXPECT_EQ(testutil::readFile(dir.file("app.dat")), "old");
    // Larger than allowed.
    testutil::writeFile(dir.file("app.dat_"), packed);
    wu.MaxFileSize = 1000;
    EXPECT_FALSE(wu.ExpandLZFile(dir.file("app.dat_")));
    EXPECT_EQ(testutil::readFile(dir.file("app.dat")), "old");
}

// The header's 32-bit expanded size (least significant byte first, at 10)
// set to another value.
std::string Announcing(std::string packed, uint32_t size)
{
    for (int i = 0; i < 4; ++i)
        packed[10 + i] = char((size >> (8 * i)) & 0xFF);
    return packed;
}

// A header that states another size than the file expands to is refused,
// and the refusal names both sizes; the old file stays.
TEST(LzExpand, AMisstatedSizeNamesTheAnnouncedAndTheRealSize)
{
    TempDir dir;
    const std::string bytes = Compressible(20000);
    testutil::writeFile(dir.file("app.dat"), bytes);
    ASSERT_EQ(RunIn(dir.path(), "mscompress app.dat"), 0);
    const std::string packed = testutil::readFile(dir.file("app.dat_"));
    const struct {
        uint32_t announced;
        int64_t budget;
        std::string why;
    } cases[] = {
        {1000, int64_t(1) << 30, "its header announces 1000 bytes, but it expands to 20000 bytes"},
        {30000, int64_t(1) << 30, "its header announces 30000 bytes, but it expands to 20000 bytes"},
        {1, int64_t(1) << 30, "its header announces 1 byte, but it expands to 20000 bytes"},
        {1000, 5000, "its header announces 1000 bytes, but it expands to more than 5000 bytes"},
        {6000, 5000, "its header announces 6000 bytes, more than the 5000 bytes allowed"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.announced);
        const std::string file = dir.file("app.dat_");
        testutil::writeFile(file, Announcing(packed, c.announced));
        std::string why;
        EXPECT_FALSE(LzExpand(file, dir.file("out.bin"), c.budget, &why));
        EXPECT_EQ(why, c.why);
        EXPECT_FALSE(testutil::fileExists(dir.file("out.bin")));
        if (c.budget != int64_t(1) << 30)
            continue;
        // Through the component: the cause is told, the old file stays.
        TWebUpdate wu;
        testutil::writeFile(dir.file("app.dat"), "old");
        EXPECT_FALSE(wu.ExpandLZFile(file));
        EXPECT_EQ(testutil::shown(wu.LastErrorText()), "Cannot expand " + file + ": " + c.why);
        EXPECT_EQ(testutil::readFile(dir.file("app.dat")), "old");
    }
    // What is not packed at all says so.
    testutil::writeFile(dir.file("plain"), "plain text");
    std::string why;
    EXPECT_FALSE(LzExpand(dir.file("plain"), dir.file("out.bin"), 1000, &why));
    EXPECT_EQ(why, "it is not a packed (SZDD) file or cannot be read");
}

// A compressed download is expanded, and the announced checksum is that of
// the expanded file; a ".CAB" name is never expanded as SZDD.
TEST(LzExpand, CompressedDownload)
{
    TempDir root, app;
    const std::string bytes = Compressible(12000);
    testutil::writeFile(root.file("tool.exe"), bytes);
    ASSERT_EQ(RunIn(root.path(), "mscompress tool.exe && cp tool.exe_ data.cab"), 0);
    wutest::HttpPeer peer(root.path());
    ASSERT_TRUE(peer.ready());
    TWebUpdate wu;
    std::vector<std::string> errors;
    Downloading(wu, app.path(), errors);
    std::vector<std::string> downloaded;
    wu.OnFileDownloaded = [&](TWebUpdate *, const std::string &f) { downloaded.push_back(f); };
    auto conn = wu.OpenInternet();
    EXPECT_FALSE(wu.URLGetFile(conn.get(), peer.url("tool.exe_"), app.path(), true, {0, 1u}));
    EXPECT_FALSE(testutil::fileExists(app.file("tool.exe")));
    // The cause is told.
    ASSERT_FALSE(errors.empty());
    EXPECT_EQ(errors.back(), "The file's checksum differs from the announced checksum $00000001");
    EXPECT_TRUE(wu.URLGetFile(conn.get(), peer.url("tool.exe_"), app.path(), true, {12000, std::nullopt}));
    EXPECT_EQ(testutil::readFile(app.file("tool.exe")), bytes);
    EXPECT_FALSE(testutil::fileExists(app.file("tool.exe_")));
    ASSERT_FALSE(downloaded.empty());
    EXPECT_EQ(downloaded.back(), app.file("tool.exe_"));
    EXPECT_TRUE(wu.URLGetFile(conn.get(), peer.url("data.cab"), app.path(), true));
    EXPECT_EQ(testutil::readFile(app.file("data.cab")), testutil::readFile(root.file("data.cab")));
}

// A header that announces more than may be expanded is refused at once,
// with its cause, before a byte is expanded: the packed data of 1 MiB of
// zeros (which the header then says expand to 2 GiB, or to 1.15 GB) would
// take long to expand.
TEST(LzExpand, AnnouncedSizeOverTheLimitIsRefusedAtOnce)
{
    TempDir dir, root, app;
    testutil::writeFile(dir.file("big.bin"), std::string(1 << 20, '\0'));
    ASSERT_EQ(RunIn(dir.path(), "mscompress big.bin"), 0);
    const std::string packed = testutil::readFile(dir.file("big.bin_"));
    ASSERT_GT(packed.size(), 14u);
    ASSERT_EQ(packed.compare(0, 4, "SZDD"), 0);
    // The expanded size: 32 bits, least significant byte first, at offset 10.
    auto announcing = [&](uint32_t size) {
        std::string bytes = packed;
        for (int i = 0; i < 4; ++i)
            bytes[10 + i] = char((size >> (8 * i)) & 0xFF);
        return bytes;
    };
    for (const uint32_t size : {0x80000000u, 1150000000u, 0xFFFFFFFFu}) {
        SCOPED_TRACE(size);
        const std::string file = dir.file("big.bin_");
        testutil::writeFile(file, announcing(size));
        TLzInfo info;
        ASSERT_TRUE(LzInspect(file, info));
        EXPECT_EQ(info.Length, int64_t(size));

        TWebUpdate wu;
        wu.AppFolder = app.path();
        testutil::writeFile(dir.file("big.bin"), "old");
        const auto t0 = std::chrono::steady_clock::now();
        EXPECT_FALSE(wu.ExpandLZFile(file));
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        EXPECT_LT(seconds, 1.0);
        EXPECT_EQ(testutil::shown(wu.LastErrorText()), "The expanded file would be too large (" +
                                                           std::to_string(size) +
                                                           " bytes announced, at most 1073741824 allowed): " + file);
        EXPECT_EQ(testutil::readFile(dir.file("big.bin")), "old");
        EXPECT_TRUE(wutest::TempEntries(wu.GetTempDirectory()).empty());
        // The expansion on its own refuses it from the header as well.
        testutil::writeFile(file, announcing(size));
        EXPECT_FALSE(LzExpand(file, dir.file("out.bin"), int64_t(1) << 30));
        EXPECT_FALSE(testutil::fileExists(dir.file("out.bin")));
    }

    // Downloaded as a compressed file: the cause reaches the status.
    testutil::writeFile(root.file("big.bin_"), announcing(0x80000000u));
    wutest::HttpPeer peer(root.path());
    ASSERT_TRUE(peer.ready());
    TWebUpdate wu;
    std::vector<std::string> errors;
    Downloading(wu, app.path(), errors);
    auto conn = wu.OpenInternet();
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_FALSE(wu.URLGetFile(conn.get(), peer.url("big.bin_"), app.path(), true));
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(), 5.0);
    EXPECT_EQ(errors, std::vector<std::string>{"The expanded file would be too large (2147483648 bytes announced, "
                                               "at most 1073741824 allowed): " + app.file("big.bin_")});
    EXPECT_EQ(wutest::Entries(app.path()), std::vector<std::string>{});
}

class Cabinet : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(mkdir(src.file("sub").c_str(), 0755), 0);
        one = Compressible(5000);
        two = wutest::PatternBytes(70000);
        testutil::writeFile(src.file("one.txt"), one);
        testutil::writeFile(src.file("sub/two.bin"), two);
        Touch(src.file("one.txt"), "2001-02-03 04:05:06");
        Touch(src.file("sub/two.bin"), "2010-11-12 13:14:16");
    }
    // A cabinet of the named files of src (gcab stores the paths as given).
    std::string Make(const std::string &name, const std::string &files, bool zip = true)
    {
        const std::string cab = src.file(name);
        EXPECT_EQ(RunIn(src.path(), std::string("TZ=UTC gcab -c ") + (zip ? "-z " : "") + name + " " + files), 0);
        return cab;
    }
    TempDir src, dest;
    std::string one, two;
};

TEST_F(Cabinet, GcabCabinetsExtractWithTheirTimes)
{
    for (bool zip : {false, true}) {
        const std::string cab = Make(zip ? "z.cab" : "s.cab", "one.txt sub/two.bin", zip);
        testutil::writeFile(dest.file("one.txt"), "old file to be replaced");
        ASSERT_EQ(CabExtract(cab, dest.path() + "/"), 0) << zip;
        EXPECT_EQ(testutil::readFile(dest.file("one.txt")), one);
        EXPECT_EQ(testutil::readFile(dest.file("sub/two.bin")), two);
        EXPECT_EQ(MTime(dest.file("one.txt")), MTime(src.file("one.txt")));
        EXPECT_EQ(MTime(dest.file("sub/two.bin")), MTime(src.file("sub/two.bin")));
    }
}

TEST_F(Cabinet, FailuresGiveMinusOne)
{
    // Not a cabinet: nothing written.
    testutil::writeFile(src.file("fake.cab"), "MSCF but not really a cabinet at all");
    EXPECT_EQ(CabExtract(src.file("fake.cab"), dest.path()), -1);
    EXPECT_EQ(CabExtract(src.file("missing.cab"), dest.path()), -1);
    // Two levels deep below a missing folder.
    ASSERT_EQ(mkdir(src.file("sub/deeper").c_str(), 0755), 0);
    testutil::writeFile(src.file("sub/deeper/three.txt"), "three");
    const std::string cab = Make("deep.cab", "sub/deeper/three.txt");
    EXPECT_EQ(CabExtract(cab, dest.path()), -1);
    EXPECT_FALSE(testutil::fileExists(dest.file("sub")));
}

// A stored name that climbs out with "..", is absolute, or passes through a
// link that leads out of the folder is refused and nothing lands outside.
TEST_F(Cabinet, NamesThatLeaveTheFolderAreRefused)
{
    TempDir outside;
    ASSERT_EQ(mkdir(src.file("xx").c_str(), 0755), 0);
    testutil::writeFile(src.file("xx/evil.txt"), "evil");
    const std::string bytes = testutil::readFile(Make("evil.cab", "xx/evil.txt"));
    ASSERT_NE(bytes.find("xx\\evil.txt"), std::string::npos);
    ASSERT_EQ(mkdir(dest.file("in").c_str(), 0755), 0);
    // The names are patched in place (same length); the first one is fine.
    const std::pair<std::string, int> cases[] = {
        {"yy\\evil.txt", 0}, {"..\\evil.txt", -1}, {"\\x\\evil.txt", -1}, {"in\\..\\..\\ev", -1}};
    for (const auto &[stored, result] : cases) {
        ASSERT_EQ(stored.size(), 11u);
        std::string patched = bytes;
        patched.replace(patched.find("xx\\evil.txt"), 11, stored);
        testutil::writeFile(src.file("patched.cab"), patched);
        EXPECT_EQ(CabExtract(src.file("patched.cab"), dest.file("in")), result) << stored;
    }
    EXPECT_EQ(testutil::readFile(dest.file("in/yy/evil.txt")), "evil");
    EXPECT_FALSE(testutil::fileExists(dest.file("evil.txt")));
    // Through a symbolic link to another folder.
    ASSERT_EQ(symlink(outside.path().c_str(), dest.file("xx").c_str()), 0);
    EXPECT_EQ(CabExtract(src.file("evil.cab"), dest.path()), -1);
    EXPECT_FALSE(testutil::fileExists(outside.file("evil.txt")));
    // A link in place of the file itself is neither written through nor
    // replaced.
    ASSERT_EQ(unlink(dest.file("xx").c_str()), 0);
    ASSERT_EQ(mkdir(dest.file("xx").c_str(), 0755), 0);
    testutil::writeFile(outside.file("target.txt"), "outside");
    ASSERT_EQ(symlink(outside.file("target.txt").c_str(), dest.file("xx/evil.txt").c_str()), 0);
    EXPECT_EQ(CabExtract(src.file("evil.cab"), dest.path()), -1);
    EXPECT_EQ(testutil::readFile(outside.file("target.txt")), "outside");
    EXPECT_EQ(wutest::Snapshot(dest.file("xx")), "evil.txt -> " + outside.file("target.txt") + "\n");
}

// A cabinet with a good member first and a bad one after it: every member
// is checked before any is written, so the folder stays exactly as it was.
TEST_F(Cabinet, RefusedCabinetWritesNothing)
{
    TempDir outside;
    ASSERT_EQ(mkdir(src.file("xx").c_str(), 0755), 0);
    testutil::writeFile(src.file("xx/evil.txt"), "evil");
    const std::string bytes = testutil::readFile(Make("mixed.cab", "one.txt xx/evil.txt"));
    ASSERT_NE(bytes.find("xx\\evil.txt"), std::string::npos);
    struct Case {
        const char *name;
        std::string stored;                        // the second member's name, patched in
        std::function<void(const std::string &)> prepare;   // what the folder holds
    } cases[] = {
        {"traversing", "..\\evil.txt", nullptr},
        {"absolute", "\\x\\evil.txt", nullptr},
        {"drive", "C:\\evil.txt", nullptr},
        {"link in place", "xx\\evil.txt",
         [&](const std::string &d) {
             mkdir((d + "/xx").c_str(), 0755);
             symlink(outside.file("target.txt").c_str(), (d + "/xx/evil.txt").c_str());
         }},
        {"folder link out", "xx\\evil.txt", [&](const std::string &d) { symlink(outside.path().c_str(), (d + "/xx").c_str()); }},
        {"device in place", "xx\\evil.txt",
         [](const std::string &d) {
             mkdir((d + "/xx").c_str(), 0755);
             mkfifo((d + "/xx/evil.txt").c_str(), 0644);
         }},
        {"folder in place", "xx\\evil.txt",
         [](const std::string &d) {
             mkdir((d + "/xx").c_str(), 0755);
             mkdir((d + "/xx/evil.txt").c_str(), 0755);
         }},
    };
    testutil::writeFile(outside.file("target.txt"), "outside");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(c.stored.size(), 11u);
        std::string patched = bytes;
        patched.replace(patched.find("xx\\evil.txt"), 11, c.stored);
        testutil::writeFile(src.file("patched.cab"), patched);
        TempDir folder;
        testutil::writeFile(folder.file("one.txt"), "the installed one");
        if (c.prepare)
            c.prepare(folder.path());
        const std::string before = wutest::Snapshot(folder.path());
        EXPECT_EQ(CabExtract(src.file("patched.cab"), folder.path() + "/"), -1);
        EXPECT_EQ(wutest::Snapshot(folder.path()), before);
        EXPECT_EQ(wutest::Snapshot(outside.path()), "target.txt = outside\n");
    }
}

TEST_F(Cabinet, EmptyFolderExtractsBelowTheCurrentFolder)
{
    const std::string cab = Make("c.cab", "one.txt");
    char old[4096];
    ASSERT_TRUE(getcwd(old, sizeof old));
    ASSERT_EQ(chdir(dest.path().c_str()), 0);
    const int result = CabExtract(cab, "");
    ASSERT_EQ(chdir(old), 0);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(testutil::readFile(dest.file("one.txt")), one);
}

TEST_F(Cabinet, BudgetBoundsTheExtraction)
{
    const std::string cab = Make("b.cab", "one.txt sub/two.bin");
    std::string why;
    EXPECT_EQ(CabExtract(cab, dest.path(), 10000, &why), -1);
    EXPECT_EQ(why, "The cabinet's files are too large (more than 10000 bytes in all): sub/two.bin");
    // Refused as a whole: not even the first, small member was written.
    EXPECT_EQ(wutest::Snapshot(dest.path()), "");
}

// A member whose header announces more than the limit refuses the cabinet
// before anything is expanded.
TEST_F(Cabinet, AnnouncedSizeOverTheLimitIsRefusedAtOnce)
{
    std::string bytes = testutil::readFile(Make("h.cab", "one.txt sub/two.bin"));
    // The member's entry: its size (32 bits, least significant byte first)
    // stands 16 bytes before its name.
    const size_t name = bytes.find(std::string("one.txt") + '\0');
    ASSERT_NE(name, std::string::npos);
    ASSERT_GE(name, 16u);
    const uint32_t size = 0x60000000u;   // 1.5 GiB
    for (int i = 0; i < 4; ++i)
        bytes[name - 16 + i] = char((size >> (8 * i)) & 0xFF);
    testutil::writeFile(src.file("h.cab"), bytes);
    std::string why;
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(CabExtract(src.file("h.cab"), dest.path(), int64_t(1) << 30, &why), -1);
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(), 1.0);
    EXPECT_EQ(why, "The cabinet's files are too large (more than 1073741824 bytes in all): one.txt");
    EXPECT_EQ(wutest::Snapshot(dest.path()), "");
}

TEST_F(Cabinet, DamagedMemberWritesNothing)
{
    // The second member's data spoiled: the first, whole one stays unwritten
    // as well.
    std::string bytes = testutil::readFile(Make("d.cab", "one.txt sub/two.bin", false));
    const std::string tail = two.substr(two.size() - 64);
    const size_t at = bytes.rfind(tail);
    ASSERT_NE(at, std::string::npos);
    bytes[at + 10] ^= 0x55;
    bytes.resize(at + 32);   // and cut short
    testutil::writeFile(src.file("d.cab"), bytes);
    testutil::writeFile(dest.file("one.txt"), "installed");
    std::string why;
    EXPECT_EQ(CabExtract(src.file("d.cab"), dest.path(), int64_t(1) << 30, &why), -1);
    EXPECT_EQ(wutest::Snapshot(dest.path()), "one.txt = installed\n");
    // The member that could not be extracted is named.
    EXPECT_EQ(why.rfind("The cabinet's member sub\\two.bin could not be extracted: ", 0), 0u) << why;
}

// The updater names the cabinet member it could not extract, and both sizes
// of a packed file whose header misstates its size, in the result the
// program shows at its next start.
TEST_F(Cabinet, TheUpdatersResultNamesWhatCouldNotBeExtracted)
{
    std::string bytes = testutil::readFile(Make("d.cab", "one.txt sub/two.bin", false));
    const size_t at = bytes.rfind(two.substr(two.size() - 64));
    ASSERT_NE(at, std::string::npos);
    bytes.resize(at + 32);
    TempDir app;
    testutil::writeFile(app.file("d.cab"), bytes);
    testutil::writeFile(app.file("tool.bin"), Compressible(3000));
    ASSERT_EQ(RunIn(app.path(), "mscompress tool.bin"), 0);
    testutil::writeFile(app.file("tool.bin_"), Announcing(testutil::readFile(app.file("tool.bin_")), 100));
    TWebUpdate wu;
    wu.AppFolder = app.path();
    const std::string updater = wu.ExtractUpdateResource();
    ASSERT_FALSE(updater.empty());
    // The application it waits for has ended already.
    const pid_t gone = wuprocess::Spawn("/bin/true", {"true"});
    ASSERT_GT(gone, 0);
    wuprocess::WaitChild(gone);
    setenv(wuresult::ResultVariable, app.file("result.txt").c_str(), 1);
    const pid_t pid = wuprocess::Spawn(updater, {"upd.exe", std::to_string(gone), "null", "0", "d.cab", "tool.bin_"},
                                       wuprocess::InFolder(app.path()));
    unsetenv(wuresult::ResultVariable);
    ASSERT_GT(pid, 0);
    EXPECT_EQ(wuprocess::WaitChild(pid), 1);
    std::vector<std::string> lines;
    ASSERT_TRUE(wuresult::Take(app.file("result.txt"), lines));
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].rfind(wuresult::NotApplied(app.file("d.cab"), "The cabinet's member sub\\two.bin could not "
                                                                       "be extracted: "),
                             0),
              0u)
        << lines[0];
    EXPECT_EQ(lines[1], wuresult::NotApplied(app.file("tool.bin_"),
                                             "its header announces 100 bytes, but it expands to 3000 bytes"));
}

namespace {
// The swap of the program folder, done by the walk's seam once armed.
std::function<void()> swapOnWalk;
void SwapOnWalk(const char *)
{
    if (swapOnWalk) {
        const std::function<void()> swap = std::move(swapOnWalk);
        swapOnWalk = nullptr;
        swap();
    }
}
} // namespace

TEST_F(Cabinet, AFolderSwappedDuringTheExtractionNeverGetsAFile)
{
    // The program folder is replaced by a copy of itself as it stands (its
    // staging folder included) at the making of each member's staged file
    // in turn: the copy is untouched every time; the members land in the
    // held folder or the extraction is refused with the message of a moved
    // folder, and no staging folder is left in the held folder.
    namespace fs = std::filesystem;
    const std::string cab = Make("s.cab", "one.txt sub/two.bin");
    const auto listing = [](const std::string &folder) {
        std::map<std::string, std::string> out;
        for (const auto &e : fs::recursive_directory_iterator(folder)) {
            const std::string rel = e.path().string().substr(folder.size());
            out[rel] = e.is_directory() ? "/" : testutil::readFile(e.path().string());
        }
        return out;
    };
    // 1, 2: as a member's staged file is made; 3: once every member is
    // staged, as the places are checked, where a folder moved or replaced
    // is told as such, not as a member's problem.
    for (int swapAt : {1, 2, 3}) {
        SCOPED_TRACE(swapAt);
        TempDir top;
        const std::string folder = top.file("home"), moved = top.file("home-moved");
        fs::create_directories(folder + "/sub");
        testutil::writeFile(folder + "/one.txt", "old one");
        struct stat st{};
        ASSERT_EQ(stat(folder.c_str(), &st), 0);
        fileio::HoldFolder(folder, st.st_dev, st.st_ino);
        const auto heldBefore = listing(folder);
        std::map<std::string, std::string> copyBefore;
        int made = 0;
        const auto swap = [&] {
            fs::rename(folder, moved);
            fs::copy(moved, folder, fs::copy_options::recursive);
            copyBefore = listing(folder);
        };
        fileio::SetBeforeTempFileForTest([&] {
            ++made;
            if (made == swapAt)
                swap();
            else if (swapAt == 3 && made == 2)
                swapOnWalk = swap;   // the next walk: the first place's check
        });
        fileio::SetWalkSeamForTest(SwapOnWalk);
        std::string refused;
        int result = 0;
        try {
            result = CabExtract(cab, folder);
        } catch (const EProgramFolderLost &e) {
            refused = testutil::shown(e.Message);
        }
        fileio::SetWalkSeamForTest(nullptr);
        fileio::SetBeforeTempFileForTest(nullptr);
        if (swapAt == 3) {
            EXPECT_FALSE(refused.empty()) << "the lost folder was not told as such";
        }
        fileio::ReleaseHeldFolder();
        ASSERT_GE(made, std::min(swapAt, 2));
        EXPECT_EQ(listing(folder), copyBefore);
        if (refused.empty()) {
            EXPECT_EQ(result, 0);
            EXPECT_EQ(testutil::readFile(moved + "/one.txt"), one);
            EXPECT_EQ(testutil::readFile(moved + "/sub/two.bin"), two);
        } else {
            EXPECT_NE(refused.find("was not written: the program folder \"" + folder +
                                   "\" was moved or replaced while MIXDECK was running."),
                      std::string::npos)
                << refused;
            EXPECT_EQ(listing(moved), heldBefore);
        }
    }
}

namespace {

// The staging folders an extraction left in a folder.
std::vector<std::string> Staging(const std::string &folder)
{
    std::vector<std::string> names;
    for (const std::string &name : wutest::Entries(folder))
        if (name.rfind(CabStagingPrefix, 0) == 0)
            names.push_back(name);
    return names;
}

// Runs work in a child process and gives the text it handed back; "" with
// killed set when the child was killed.
std::string InChild(const std::function<std::string()> &work, bool *killed = nullptr)
{
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
        return "no pipe";
    const pid_t child = fork();
    if (child == 0) {
        close(fds[0]);
        const std::string text = work();
        (void)!write(fds[1], text.data(), text.size());
        _exit(0);
    }
    close(fds[1]);
    std::string text;
    char buf[4096];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR))
        if (n > 0)
            text.append(buf, size_t(n));
    close(fds[0]);
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (killed)
        *killed = WIFSIGNALED(status);
    return text;
}

} // namespace

// Every refused extraction (the folder swapped, thrown from the staging or
// the writer) gives back the decompressor, the cabinet, its file and the
// staging folder: twenty of them leave the descriptors as they were (and
// the sanitizer's leak check clean).
TEST_F(Cabinet, RefusedExtractionsKeepNothing)
{
    namespace fs = std::filesystem;
    const std::string cab = Make("r.cab", "one.txt sub/two.bin");
    const size_t before = testutil::openDescriptors();
    for (int i = 0; i < 20; ++i) {
        SCOPED_TRACE(i);
        TempDir top;
        const std::string folder = top.file("home"), moved = top.file("home-moved");
        fs::create_directories(folder);
        struct stat st{};
        ASSERT_EQ(stat(folder.c_str(), &st), 0);
        fileio::HoldFolder(folder, st.st_dev, st.st_ino);
        // The first or the second member's file meets the swap.
        int made = 0;
        fileio::SetBeforeTempFileForTest([&] {
            if (++made != 1 + i % 2)
                return;
            fs::rename(folder, moved);
            fs::create_directories(folder);
        });
        std::string refused;
        try {
            CabExtract(cab, folder);
        } catch (const EProgramFolderLost &e) {
            refused = testutil::shown(e.Message);
        }
        fileio::SetBeforeTempFileForTest(nullptr);
        fileio::ReleaseHeldFolder();
        EXPECT_NE(refused.find("was moved or replaced while MIXDECK was running."), std::string::npos) << refused;
        EXPECT_EQ(wutest::Entries(folder), std::vector<std::string>{});
        EXPECT_EQ(wutest::Entries(moved), std::vector<std::string>{});
    }
    EXPECT_EQ(testutil::openDescriptors(), before);
}

// An extraction killed mid-way leaves its staging folder with the members
// staged so far; the next extraction into that folder, or the program's
// next start there, removes it: of three killed ones in a row one is left.
// A staging folder whose extraction still runs (its lock held) stays.
TEST_F(Cabinet, AStagingFolderOfAKilledExtractionGoesAtTheNextExtractionOrStart)
{
    const std::string cab = Make("k.cab", "one.txt sub/two.bin");
    const std::string small = Make("small.cab", "one.txt");
    struct Case {
        const char *name;
        std::function<void(const std::string &)> next;
    } cases[] = {
        {"next extraction", [&](const std::string &folder) { EXPECT_EQ(CabExtract(small, folder), 0); }},
        {"next start", [](const std::string &folder) { CabSweepStaging(folder); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TempDir folder;
        for (int kills = 0; kills < 3; ++kills) {
            bool killed = false;
            InChild(
                [&] {
                    // Killed as the second member's file is begun: the
                    // first is staged whole.
                    int made = 0;
                    fileio::SetBeforeTempFileForTest([&] {
                        if (++made == 2)
                            raise(SIGKILL);
                    });
                    CabExtract(cab, folder.path());
                    return std::string("not killed");
                },
                &killed);
            ASSERT_TRUE(killed);
        }
        // Each killed extraction removed the one killed before it.
        const std::vector<std::string> left = Staging(folder.path());
        ASSERT_EQ(left.size(), 1u);
        EXPECT_EQ(testutil::readFile(folder.file(left[0] + "/0")), one);
        struct stat st{};
        ASSERT_EQ(stat(folder.file(left[0]).c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0700u);
        // One whose extraction runs on.
        fileio::FolderRef at;
        ASSERT_TRUE(fileio::OpenFolder(folder.path(), at));
        ownedtemp::LockedFolder running;
        ASSERT_TRUE(running.Make(at.Fd(), CabStagingPrefix));
        testutil::writeFile(folder.file(running.Name() + "/0"), "being staged");
        c.next(folder.path());
        EXPECT_EQ(Staging(folder.path()), std::vector<std::string>{running.Name()});
        EXPECT_EQ(testutil::readFile(folder.file(running.Name() + "/0")), "being staged");
        running.Remove();
        EXPECT_EQ(Staging(folder.path()), std::vector<std::string>{});
    }
    // A staging folder without its lock file (the maker killed between
    // making the folder and its lock) goes once it is older than a maker
    // takes for that step; a young one may be a maker's under way.
    TempDir folder;
    for (const char *name : {".cabinet-young1", ".cabinet-older1"}) {
        ASSERT_EQ(mkdir(folder.file(name).c_str(), 0700), 0);
        testutil::writeFile(folder.file(std::string(name) + "/0"), "staged");
    }
    const struct timespec old[2] = {{time(nullptr) - ownedtemp::OwnerlessGrace - 5, 0},
                                    {time(nullptr) - ownedtemp::OwnerlessGrace - 5, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, folder.file(".cabinet-older1").c_str(), old, 0), 0);
    CabSweepStaging(folder.path());
    EXPECT_EQ(Staging(folder.path()), std::vector<std::string>{".cabinet-young1"});
}

// The sweep takes only folders of the staging form itself: ".cabinet-" and
// six letters or digits. A folder that only looks like one stays with what
// it holds, even with a lock file no one holds and long past the grace.
TEST_F(Cabinet, TheSweepTakesOnlyFoldersOfItsOwnForm)
{
    TempDir folder;
    const std::pair<const char *, bool> cases[] = {
        {".cabinet-Ab12Cd", true},   {".cabinet-Ab12C", false},  {".cabinet-Ab12Cd7", false},
        {".cabinet-Ab_2Cd", false},  {".cabinet-Ab 2Cd", false}, {"-cabinet-Ab12Cd", false},
        {".cabinet.Ab12Cd", false},
    };
    const time_t old = time(nullptr) - ownedtemp::OwnerlessGrace - 5;
    const struct timespec times[2] = {{old, 0}, {old, 0}};
    for (const auto &[name, swept] : cases) {
        const std::string dir = folder.file(name);
        ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
        testutil::writeFile(dir + "/" + ownedtemp::LockFile, "");
        testutil::writeFile(dir + "/0", "kept by its owner");
        ASSERT_EQ(utimensat(AT_FDCWD, dir.c_str(), times, 0), 0);
    }
    CabSweepStaging(folder.path());
    for (const auto &[name, swept] : cases)
        EXPECT_EQ(testutil::readFile(folder.file(std::string(name) + "/0")), swept ? "" : "kept by its owner") << name;
}

// Every extraction gives back its cabinet, with all libmspack took for it,
// whatever its end: a whole one, one refused from its sizes, a damaged
// member, and a cabinet that turned unreadable after its headers were read
// (replaced by a folder as the first member begins), which says so rather
// than calling its data damaged.
TEST_F(Cabinet, EveryExtractionGivesBackItsCabinet)
{
    const std::string whole = Make("w.cab", "one.txt sub/two.bin");
    std::string bytes = testutil::readFile(whole);
    const size_t at = bytes.rfind(two.substr(two.size() - 64));
    ASSERT_NE(at, std::string::npos);
    bytes.resize(at + 32);
    testutil::writeFile(src.file("d.cab"), bytes);
    const std::string member = "The cabinet's member ";
    struct Case {
        const char *name;
        std::string cabinet;
        int64_t budget;
        bool unreadable;   // replaced by a folder once its headers were read
        std::string why;   // its beginning; empty: extracted
    } cases[] = {
        {"whole", whole, int64_t(1) << 30, false, ""},
        {"over the budget", whole, 100, false, "The cabinet's files are too large"},
        {"damaged", src.file("d.cab"), int64_t(1) << 30, false,
         member + "sub\\two.bin could not be extracted: its data are damaged"},
        {"unreadable", src.file("u.cab"), int64_t(1) << 30, true,
         member + "one.txt could not be extracted: the cabinet cannot be read: " + std::strerror(EISDIR)},
    };
    const int64_t before = TMsPackSystem::LiveBlocks();
    const size_t descriptors = testutil::openDescriptors();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TempDir into;
        if (c.unreadable) {
            ASSERT_EQ(std::filesystem::copy_file(whole, c.cabinet, std::filesystem::copy_options::overwrite_existing),
                      true);
            fileio::SetBeforeTempFileForTest([&] {
                if (std::filesystem::is_regular_file(c.cabinet)) {
                    unlink(c.cabinet.c_str());
                    mkdir(c.cabinet.c_str(), 0700);
                }
            });
        }
        std::string why;
        EXPECT_EQ(CabExtract(c.cabinet, into.path(), c.budget, &why), c.why.empty() ? 0 : -1);
        fileio::SetBeforeTempFileForTest(nullptr);
        EXPECT_EQ(testutil::shown(why).substr(0, c.why.size()), c.why);
        if (!c.why.empty()) {
            EXPECT_EQ(wutest::Snapshot(into.path()), "");
        }
        EXPECT_EQ(TMsPackSystem::LiveBlocks(), before);
        EXPECT_EQ(testutil::openDescriptors(), descriptors);
    }
}

// A member that cannot be written says why, in the system's words: a full
// file system (a small tmpfs, mounted in a mount namespace of the child's
// own) and the file-size limit. SZDD expansion likewise.
TEST_F(Cabinet, AMemberThatCannotBeWrittenNamesTheSystemsReason)
{
    const std::string cab = Make("w.cab", "one.txt sub/two.bin");
    TempDir packed;
    testutil::writeFile(packed.file("big.bin"), two);
    ASSERT_EQ(RunIn(packed.path(), "mscompress big.bin"), 0);
    const auto smallFileSystem = [](const std::string &dir) {
        return wutest::OwnMounts() && mount("tmpfs", dir.c_str(), "tmpfs", 0, "size=32k") == 0;
    };
    const auto fileSizeLimit = [](const std::string &) {
        const struct rlimit lim{20000, 20000};
        return setrlimit(RLIMIT_FSIZE, &lim) == 0;
    };
    struct Case {
        const char *name;
        std::function<bool(const std::string &)> limit;
        int error;
    } cases[] = {
        {"full file system", smallFileSystem, ENOSPC},
        {"file-size limit", fileSizeLimit, EFBIG},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TempDir folder;
        const std::string said = InChild([&] {
            if (!c.limit(folder.path()))
                return std::string("skip");
            testutil::writeFile(folder.file("one.txt"), "installed");
            std::string cabWhy, lzWhy;
            const int result = CabExtract(cab, folder.path(), int64_t(1) << 30, &cabWhy);
            const bool expanded = LzExpand(packed.file("big.bin_"), folder.file("big.bin"), int64_t(1) << 30, &lzWhy);
            const std::string left = wutest::Snapshot(folder.path());
            return std::to_string(result) + "\n" + testutil::shown(cabWhy) + "\n" + (expanded ? "1" : "0") + "\n" +
                   testutil::shown(lzWhy) + "\n" + left;
        });
        if (said == "skip") {
            std::printf("[ SKIPPED  ] %s: no mount namespace here\n", c.name);
            continue;
        }
        const std::string reason = std::strerror(c.error);
        EXPECT_EQ(said, "-1\nThe cabinet's member sub\\two.bin could not be extracted: cannot write it: " + reason +
                            "\n0\ncannot write " + folder.file("big.bin") + ": " + reason + "\none.txt = installed\n");
    }
}

// Members whose folders lie on other mounts than the folder they go into,
// or a folder on another mount than the program folder that stages: each
// mount gets a staging folder of its own, and every member moves by a
// rename within its mount (a mount of the same file system a second time
// refuses renames across as another file system does). Where a mount's
// member can have no staging folder, the cabinet is refused before any
// member moves, naming it. In a mount namespace of a child's own.
TEST_F(Cabinet, MembersOnSeveralMountsAreStagedOnEachAndAllMoveOrNone)
{
    testutil::writeFile(src.file("a.bin"), "new a");
    testutil::writeFile(src.file("sub/b.bin"), "new b");
    const std::string cab = Make("m.cab", "a.bin sub/b.bin");
    enum Kind { Tmpfs, Bind, ReadOnly };
    struct Case {
        const char *name;
        std::string mounted;   // the folder below the program folder that is a mount
        Kind kind;
        std::string into;      // the cabinet's folder below the program folder
        std::string why;       // the beginning of the refusal; empty: extracted
    } cases[] = {
        {"sub a file system of its own", "sub", Tmpfs, "", ""},
        {"sub a second mount of a folder beside", "sub", Bind, "", ""},
        {"the folder a file system of its own", "cabs", Tmpfs, "cabs", ""},
        {"the folder a second mount of a folder beside", "cabs", Bind, "cabs", ""},
        {"sub read-only", "sub", ReadOnly, "",
         "The cabinet's member sub\\b.bin cannot be put in place: Cannot make a folder in "},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TempDir top;
        const std::string home = top.file("home"), elsewhere = top.file("elsewhere");
        const std::string mounted = home + "/" + c.mounted;
        const std::string into = c.into.empty() ? home : home + "/" + c.into;
        std::filesystem::create_directories(mounted);
        std::filesystem::create_directories(elsewhere);
        const std::string said = InChild([&] {
            if (!wutest::OwnMounts())
                return std::string("skip");
            const bool mountedOk = c.kind == Bind
                                       ? mount(elsewhere.c_str(), mounted.c_str(), nullptr, MS_BIND, nullptr) == 0
                                       : mount("tmpfs", mounted.c_str(), "tmpfs", 0, "size=1m") == 0;
            if (!mountedOk)
                return std::string("skip");
            std::filesystem::create_directories(into + "/sub");
            testutil::writeFile(into + "/a.bin", "old a");
            testutil::writeFile(into + "/sub/b.bin", "old b");
            if (c.kind == ReadOnly &&
                mount(nullptr, mounted.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) != 0)
                return std::string("skip");
            std::string why;
            const int result = CabExtract(cab, into, int64_t(1) << 30, &why, home);
            return std::to_string(result) + "\n" + why.substr(0, c.why.size()) + "\n" + wutest::Snapshot(into);
        });
        if (said == "skip") {
            std::printf("[ SKIPPED  ] %s: no mount namespace here\n", c.name);
            continue;
        }
        // Every member new and no staging folder left, or every member old.
        EXPECT_EQ(said, c.why.empty() ? "0\n\na.bin = new a\nsub/\nsub/b.bin = new b\n"
                                      : "-1\n" + c.why + "\na.bin = old a\nsub/\nsub/b.bin = old b\n");
    }
}

// Every place is checked again before the first member moves: one that
// became something else while the members were staged (a pipe at a
// member's name, a file where a folder is to be made) refuses the cabinet,
// naming the member and why; no member moves, and a folder made for an
// earlier member goes again.
TEST_F(Cabinet, APlaceThatFailsItsCheckRefusesTheCabinetBeforeAnyMove)
{
    const std::string forward = Make("f.cab", "one.txt sub/two.bin");
    const std::string backward = Make("b.cab", "sub/two.bin one.txt");
    struct Case {
        const char *name;
        std::string cabinet;
        bool subThere;              // the folder sub is there before
        std::string planted;        // what appears while the members are staged: a pipe at ...
        bool plantFolderFile;       // ... or a file named sub
        std::string why;
    } cases[] = {
        {"a pipe at a later member's place", forward, true, "sub/two.bin", false,
         "The cabinet's member sub\\two.bin cannot be put in place: its place "},
        {"a file where a folder is to be made", forward, false, "", true,
         "The cabinet's member sub\\two.bin cannot be put in place: cannot make its folder "},
        {"a pipe at a place after a folder was made", backward, false, "one.txt", false,
         "The cabinet's member one.txt cannot be put in place: its place "},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TempDir folder;
        testutil::writeFile(folder.file("one.txt"), "installed one");
        if (c.subThere) {
            ASSERT_EQ(mkdir(folder.file("sub").c_str(), 0755), 0);
            testutil::writeFile(folder.file("sub/two.bin"), "installed two");
        }
        std::string before;
        int made = 0;
        fileio::SetBeforeTempFileForTest([&] {
            if (++made != 2)
                return;
            if (c.plantFolderFile) {
                testutil::writeFile(folder.file("sub"), "a file");
            } else {
                unlink(folder.file(c.planted).c_str());
                mkfifo(folder.file(c.planted).c_str(), 0644);
            }
            // As it stands, less the staging folder.
            std::istringstream lines(wutest::Snapshot(folder.path()));
            for (std::string line; std::getline(lines, line);)
                if (line.rfind(CabStagingPrefix, 0) != 0)
                    before += line + "\n";
        });
        std::string why;
        EXPECT_EQ(CabExtract(c.cabinet, folder.path(), int64_t(1) << 30, &why), -1);
        fileio::SetBeforeTempFileForTest(nullptr);
        EXPECT_EQ(why.substr(0, c.why.size()), c.why) << why;
        ASSERT_FALSE(before.empty());
        EXPECT_EQ(wutest::Snapshot(folder.path()), before);
    }
}

// A staging folder's removal killed after any of its steps (an
// extraction's own removal, refused or whole, and the sweep's of a folder a
// killed extraction left) leaves nothing that the next start keeps: the
// lock file goes last, so a folder left without it is empty, and the
// start's sweep takes it at once, without waiting for the grace.
TEST_F(Cabinet, AKillDuringAStagingFoldersRemovalLeavesNothingTheNextStartKeeps)
{
    const std::string cab = Make("k.cab", "one.txt sub/two.bin");
    struct Case {
        const char *name;
        std::function<void(const std::string &)> remove;   // in the child that is killed
        int steps;   // the entries its removal takes away
    } cases[] = {
        {"an extraction refused after its members were staged",
         [&](const std::string &folder) {
             int made = 0;
             fileio::SetBeforeTempFileForTest([&] {
                 if (++made == 2)
                     mkfifo((folder + "/one.txt").c_str(), 0644);
             });
             CabExtract(cab, folder);
         },
         3},
        {"an extraction that put every member in place", [&](const std::string &folder) { CabExtract(cab, folder); },
         1},
        {"the start's sweep of a killed extraction's folder",
         [](const std::string &folder) {
             const std::string left = folder + "/.cabinet-Ab12Cd";
             mkdir(left.c_str(), 0700);
             for (const char *name : {ownedtemp::LockFile, "0", "1", "2.tmpAbCdEfGhIj"})
                 testutil::writeFile(left + "/" + name, name);
             CabSweepStaging(folder);
         },
         4},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        int kills = 0;
        for (int step = 1;; ++step) {
            SCOPED_TRACE(step);
            TempDir folder;
            bool killed = false;
            InChild(
                [&] {
                    int removed = 0;
                    ownedtemp::SetBetweenRemovalsForTest([&] {
                        if (++removed == step)
                            raise(SIGKILL);
                    });
                    c.remove(folder.path());
                    return std::string();
                },
                &killed);
            if (!killed)
                break;   // every step has had its kill
            ++kills;
            CabSweepStaging(folder.path());
            EXPECT_EQ(Staging(folder.path()), std::vector<std::string>{});
            EXPECT_EQ(Staging(folder.file("sub")), std::vector<std::string>{});
        }
        EXPECT_EQ(kills, c.steps);
    }
}
