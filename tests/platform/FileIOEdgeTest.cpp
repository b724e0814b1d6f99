// The file writer at its edges: shorter contents in place, and no rewrite in
// place of a file that others own or name, contents given in pieces, a live
// writer beside another save, an abort, contents of exactly the file-size
// limit, a path of PATH_MAX bytes; and the reader's byte limit at its edge.
#include "common/LinkSaves.h"
#include "common/TestUtil.h"
#include "platform/FileIO.h"
#include "platform/SysUtils.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

using testutil::readFile;
using testutil::writeFile;

namespace {

std::vector<std::string> namesIn(const std::string &folder)
{
    std::vector<std::string> r;
    for (const auto &e : std::filesystem::directory_iterator(folder))
        r.push_back(e.path().filename().string());
    std::sort(r.begin(), r.end());
    return r;
}

// Writes the pieces through one writer and commits.
bool writeInPieces(const std::string &path, std::initializer_list<std::string> pieces)
{
    fileio::AtomicWriter w;
    if (!w.Open(path))
        return false;
    for (const std::string &p : pieces)
        if (!w.Write(p.data(), p.size()))
            return false;
    return w.Commit();
}

// Both ways of naming the temporary file.
class WriterWays : public ::testing::TestWithParam<bool> {
protected:
    WriterWays() { fileio::SetUnnamedTempForTest(GetParam()); }
    ~WriterWays() override { fileio::SetUnnamedTempForTest(true); }
    testutil::TempDir dir;
};

} // namespace

// A file in a folder the user may not write is rewritten in place: shorter
// contents leave nothing of the old tail, and pieces follow one another.
TEST(AtomicWriteEdge, InPlaceRewritesWithShorterContentsLeaveNoOldTail)
{
    testutil::TempDir dir;
    const std::string ro = dir.file("ro");
    mkdir(ro.c_str(), 0755);
    const std::string path = ro + "/MIXDECK.ini";
    writeFile(path, std::string(300, 'o'));
    testutil::openToAll(dir.path());
    // The file rewritten in place is the writing user's own.
    if (geteuid() == 0) {
        ASSERT_EQ(chown(path.c_str(), testutil::kNobody, testutil::kNobody), 0);
    }
    chmod(path.c_str(), 0666);
    chmod(ro.c_str(), 0555);
    const std::string r = testutil::runUnprivileged([&] {
        std::string out = fileio::AtomicWriteFile(path, "short") ? readFile(path) : "failed";
        out += "|";
        out += writeInPieces(path, {"ab", "cd"}) ? readFile(path) : "failed";
        return out;
    });
    chmod(ro.c_str(), 0755);
    EXPECT_EQ(r, "short|abcd");
    EXPECT_EQ(namesIn(ro), std::vector<std::string>{"MIXDECK.ini"});
}

TEST_P(WriterWays, PiecesAreAppendedInOrder)
{
    const std::string path = dir.file("x.cmp");
    writeFile(path, std::string(100, 'o'));
    ASSERT_TRUE(writeInPieces(path, {"ab", "", "cd"}));
    EXPECT_EQ(readFile(path), "abcd");
}

// A live writer's temporary name is locked: another save of the same file
// passes it by, and the first writer still puts its contents in place.
TEST(AtomicWriteEdge, ALiveWritersTemporaryNameSurvivesAnotherSave)
{
    testutil::TempDir dir;
    struct NamedOnly {
        NamedOnly() { fileio::SetUnnamedTempForTest(false); }
        ~NamedOnly() { fileio::SetUnnamedTempForTest(true); }
    } named;
    const std::string path = dir.file("x.cmp");
    fileio::AtomicWriter live;
    ASSERT_TRUE(live.Open(path));
    ASSERT_TRUE(live.Write("live", 4));
    ASSERT_EQ(namesIn(dir.path()).size(), 1u);   // its temporary name
    EXPECT_TRUE(fileio::AtomicWriteFile(path, "other"));
    EXPECT_EQ(namesIn(dir.path()).size(), 2u);
    EXPECT_TRUE(live.Commit());
    EXPECT_EQ(readFile(path), "live");
    EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{"x.cmp"});
}

TEST_P(WriterWays, AnAbortedOrDroppedWriterLeavesOnlyTheOldFile)
{
    const std::string path = dir.file("x.cmp");
    writeFile(path, "old");
    {
        fileio::AtomicWriter w;
        ASSERT_TRUE(w.Open(path));
        ASSERT_TRUE(w.Write("new", 3));
        w.Abort();
        EXPECT_FALSE(w.IsOpen());
        EXPECT_FALSE(w.Commit());
    }
    {
        fileio::AtomicWriter dropped;
        ASSERT_TRUE(dropped.Open(path));
        ASSERT_TRUE(dropped.Write("new", 3));
    }
    EXPECT_EQ(readFile(path), "old");
    EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{"x.cmp"});
}

// Contents of exactly the limit are written; one byte more is refused.
TEST(AtomicWriteEdge, ContentsOfExactlyTheSizeLimitAreAccepted)
{
    testutil::TempDir dir;
    const std::string path = dir.file("x.cmp");
    testutil::openToAll(dir.path());
    chmod(dir.path().c_str(), 0777);
    const std::string r = testutil::runUnprivileged([&] {
        struct rlimit lim {4096, 4096};
        if (setrlimit(RLIMIT_FSIZE, &lim) != 0)
            return std::string("no limit");
        std::string out;
        out += fileio::AtomicWriteFile(path, std::string(4096, 'a')) ? "whole" : "refused";
        out += writeInPieces(path, {std::string(4000, 'b'), std::string(96, 'b')}) ? "|pieces" : "|refused";
        out += !fileio::AtomicWriteFile(path, std::string(4097, 'c')) && errno == EFBIG ? "|EFBIG" : "|other";
        return out + "|" + std::to_string(readFile(path).size());
    });
    EXPECT_EQ(r, "whole|pieces|EFBIG|4096");
}

INSTANTIATE_TEST_SUITE_P(Temporaries, WriterWays, ::testing::Values(true, false),
                         [](const auto &info) { return info.param ? "Unnamed" : "Named"; });

// The reader's byte limit, for a file whose size is known beforehand and
// for what only reading tells (a pipe, a file of /proc): exactly the
// limit is read whole, one byte more is refused with EFBIG and nothing.
TEST(ReadFileEdge, ExactlyTheLimitIsReadOneByteMoreIsRefused)
{
    testutil::TempDir dir;
    constexpr size_t kLimit = 1000;
    // Each way of making the source; returns the name to read.
    const std::function<std::string(size_t, std::thread &)> sources[] = {
        [&](size_t n, std::thread &) {
            writeFile(dir.file("plain"), std::string(n, 'p'));
            return dir.file("plain");
        },
        [&](size_t n, std::thread &writer) {
            // One write below the pipe's atomic size: it is whole in the pipe
            // before the reader can refuse it.
            const std::string fifo = dir.file("fifo" + std::to_string(n));
            if (mkfifo(fifo.c_str(), 0600) != 0)
                return std::string();
            writer = std::thread([fifo, n] {
                const int fd = open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
                if (fd < 0)
                    return;
                const std::string bytes(n, 'f');
                (void)!write(fd, bytes.data(), bytes.size());
                close(fd);
            });
            return fifo;
        },
    };
    for (const auto &make : sources) {
        for (size_t n : {kLimit, kLimit + 1}) {
            std::thread writer;
            const std::string path = make(n, writer);
            ASSERT_FALSE(path.empty());
            std::string bytes = "old";
            errno = 0;
            const bool read = fileio::ReadFile(path, bytes, kLimit);
            const int error = errno;
            if (writer.joinable())
                writer.join();
            if (n == kLimit) {
                EXPECT_TRUE(read) << path;
                EXPECT_EQ(bytes.size(), kLimit) << path;
            } else {
                EXPECT_FALSE(read) << path;
                EXPECT_EQ(error, EFBIG) << path;
                EXPECT_EQ(bytes, "old") << path;
            }
        }
    }
    // A file of /proc tells no size beforehand.
    std::string status;
    ASSERT_TRUE(fileio::ReadFile("/proc/self/status", status));
    ASSERT_GT(status.size(), 100u);
    std::string bytes = "old";
    EXPECT_FALSE(fileio::ReadFile("/proc/self/status", bytes, 100));
    EXPECT_EQ(errno, EFBIG);
    EXPECT_EQ(bytes, "old");
}

// A file in a folder the user may not write is rewritten in place only
// when it is the user's and nothing else names it: another user's file, or
// one with a second name, would change for them too. Either is refused
// with a box that says why, and every name keeps its bytes.
TEST(AtomicWriteEdge, AFileOfAnotherUserOrWithOtherNamesIsNotRewrittenInPlace)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to make files of another user";
    testutil::TempDir dir;
    const std::string ro = dir.file("ro");
    mkdir(ro.c_str(), 0755);
    const std::string others = ro + "/others.ini", linked = ro + "/linked.ini", second = ro + "/second.ini";
    writeFile(others, "old");
    writeFile(linked, "old");
    ASSERT_EQ(link(linked.c_str(), second.c_str()), 0);
    testutil::openToAll(dir.path());
    ASSERT_EQ(chown(linked.c_str(), testutil::kNobody, testutil::kNobody), 0);
    chmod(others.c_str(), 0666);
    chmod(linked.c_str(), 0666);
    chmod(ro.c_str(), 0555);
    const std::string said = testutil::runUnprivileged([&] {
        std::string r;
        for (const std::string &path : {others, linked}) {
            try {
                r += fileio::AtomicWriteFile(path, "new") ? "written" : std::strerror(errno);
            } catch (const EProgramFolderLost &e) {
                r += testutil::shown(e.Message);
            }
            r += "|";
        }
        return r;
    });
    chmod(ro.c_str(), 0755);
    EXPECT_EQ(said, "\"" + others + "\" was not written: it is a file of user root in a folder you may not write to, "
                                    "and MIXDECK rewrites a file in place only when it is your own.|\"" +
                        linked + "\" was not written: it is a file with 2 names in a folder you may not write to, "
                                 "and MIXDECK rewrites a file in place only when nothing else names it.|");
    for (const std::string &path : {others, linked, second})
        EXPECT_EQ(readFile(path), "old") << path;
    EXPECT_EQ(namesIn(ro), (std::vector<std::string>{"linked.ini", "others.ini", "second.ini"}));
}

// The kernel takes a path of up to PATH_MAX bytes with its closing zero:
// one of 4095 bytes is written, one of 4096 is refused as the kernel's own
// open and removal refuse it (ENAMETOOLONG), and nothing is made. The path
// ends in a name of each length from 242 to 255 bytes whatever the length
// of the test's folder: the folders between take up the rest.
TEST(AtomicWriteEdge, APathOfPathMaxBytesIsRefusedAsTheKernelRefusesIt)
{
    testutil::TempDir dir;
    for (size_t nameLength = 242; nameLength <= 255; ++nameLength) {
        for (size_t length : {size_t(PATH_MAX - 1), size_t(PATH_MAX)}) {
            SCOPED_TRACE(std::to_string(length) + " bytes, a name of " + std::to_string(nameLength));
            // "/" and 200 letters while more than a folder's name is left,
            // then one folder of what is left (55 to 255 letters).
            std::string folder = dir.file(std::to_string(length) + "-" + std::to_string(nameLength));
            ASSERT_GT(length, folder.size() + 1 + nameLength + 256) << "the test's folder is too long";
            size_t rest = length - folder.size() - 1 - nameLength;
            while (rest > 256) {
                folder += "/" + std::string(200, 'd');
                rest -= 201;
            }
            folder += "/" + std::string(rest - 1, 'e');
            const std::string path = folder + "/" + std::string(nameLength, 'f');
            ASSERT_EQ(path.size(), length);
            std::filesystem::create_directories(folder);
            const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
            const int kernel = fd < 0 ? errno : 0;
            if (fd >= 0) {
                close(fd);
                unlink(path.c_str());
            }
            EXPECT_EQ(kernel, length < PATH_MAX ? 0 : ENAMETOOLONG);
            const bool written = fileio::AtomicWriteFile(path, "new");
            EXPECT_EQ(written ? 0 : errno, kernel) << std::strerror(errno);
            EXPECT_EQ(readFile(path), written ? "new" : "");
            const bool removed = fileio::RemoveEntry(path);
            EXPECT_EQ(removed ? 0 : errno, kernel) << std::strerror(errno);
            EXPECT_EQ(namesIn(folder), std::vector<std::string>{});
        }
    }
}

// Every name the kernel takes is saved, the longest too: the temporary
// name never outgrows 128 bytes, far from the 255 bytes a name may have
// (where a file system driver may stumble over a rename). A name up to 114
// bytes keeps its whole name in its temporary names; a longer one is cut.
// A name of characters of three bytes is cut for its temporary names at a
// character's start. A temporary name of it that a killed save left goes
// with the next save, of either length (a longer cut, as temporary names of
// up to 255 bytes had, too); it is not taken for another long name's.
TEST_P(WriterWays, NamesOfUpTo255BytesAreSaved)
{
    const std::string kana = "\u30C6";   // three bytes
    for (size_t length : {size_t(114), size_t(115), size_t(242), size_t(250), size_t(255)}) {
        for (bool wide : {false, true}) {
            SCOPED_TRACE(std::to_string(length) + (wide ? " bytes of three-byte characters" : " bytes"));
            std::string name;
            while (name.size() + (wide ? kana.size() : 1) <= length)
                name += wide ? kana : "n";
            name += std::string(length - name.size(), 'x');
            std::string other = name;
            other.back() = 'y';
            const std::string path = dir.file(name);
            // The temporary name, as it stands right before the rename.
            std::string temp;
            fileio::SetBeforeRenameForTest([&] {
                for (const std::string &n : namesIn(dir.path()))
                    if (n != name)
                        temp = n;
            });
            const bool saved = fileio::AtomicWriteFile(path, "first");
            const int error = errno;
            fileio::SetBeforeRenameForTest(nullptr);
            ASSERT_TRUE(saved) << std::strerror(error);
            EXPECT_EQ(readFile(path), "first");
            ASSERT_FALSE(temp.empty());
            EXPECT_LE(temp.size(), 128u);
            EXPECT_TRUE(fileio::IsTempNameOf(temp, name)) << temp;
            EXPECT_FALSE(fileio::IsTempNameOf(temp, other)) << temp;
            // A killed save's name: the same fixed part, another random one.
            const std::string stale = temp.substr(0, temp.size() - 10) + "QWERTYUIOP";
            writeFile(dir.file(stale), "stale");
            const size_t kept = temp.find('~');
            if (length + 14 <= 128) {
                EXPECT_EQ(temp.substr(0, length + 4), name + ".tmp");
            } else {
                ASSERT_NE(kept, std::string::npos) << temp;
                EXPECT_EQ(temp.compare(0, kept, name, 0, kept), 0) << temp;
                if (wide) {
                    EXPECT_EQ(kept % kana.size(), 0u) << "cut inside a character: " << temp;
                }
                // One cut longer, as a temporary name of up to 255 bytes.
                const size_t longer = std::min(length, size_t(255 - 31));
                const std::string longStale = name.substr(0, longer) + temp.substr(kept, 21) + "ASDFGHJKLZ";
                ASSERT_LE(longStale.size(), 255u);
                EXPECT_TRUE(fileio::IsTempNameOf(longStale, name)) << longStale;
                writeFile(dir.file(longStale), "stale");
            }
            ASSERT_TRUE(fileio::AtomicWriteFile(path, "second")) << std::strerror(errno);
            EXPECT_EQ(readFile(path), "second");
            EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{name});
            ASSERT_EQ(unlink(path.c_str()), 0);
        }
    }
}

// A save whose file is not at its name when the rename has reported
// success, as a file system driver at fault leaves it (done here by a knob
// right after the rename): the save is told as failed, naming the file
// system and what the name holds now (nothing, the file it was to replace,
// another file), never as saved; its file left at its temporary name (a
// rename not done at all) goes, so nothing of the save stays. The settings'
// save shows the same words in its box.
TEST_P(WriterWays, ASaveWhoseFileIsNotAtItsNameIsToldAsFailed)
{
    const std::string type = testutil::FileSystemType(dir.path());
    ASSERT_FALSE(type.empty()) << "findmnt did not name the test folder's file system";
    enum class After { Removed, OldBack, Other, Undone };
    struct Case {
        const char *what;
        bool old;       // a file stood at the name
        After after;    // what the knob does right after the rename
        const char *says;
        std::vector<std::string> left;   // the folder's names afterwards
        const char *bytes;               // the name's bytes afterwards
    } cases[] = {
        {"a new file gone", false, After::Removed, "no file is there now", {"keep"}, nullptr},
        {"a file saved over, gone", true, After::Removed,
         "no file is there now, and the file it was to replace is gone too", {"keep"}, nullptr},
        {"the file it replaced back", true, After::OldBack, "the file there is still the one it was to replace",
         {"tape.cmp"}, "old"},
        {"another file there", true, After::Other, "another file is there now", {"keep", "tape.cmp"}, "other's"},
        {"the rename not done", false, After::Undone, "no file is there now", {"keep"}, nullptr},
    };
    const std::string path = dir.file("tape.cmp"), keep = dir.file("keep");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        for (const std::string &n : namesIn(dir.path()))
            ASSERT_EQ(unlink(dir.file(n).c_str()), 0);
        writeFile(keep, "kept");
        if (c.old) {
            writeFile(path, "old");
            if (c.after == After::OldBack) {
                ASSERT_EQ(unlink(keep.c_str()), 0);
                ASSERT_EQ(link(path.c_str(), keep.c_str()), 0);
            }
        }
        std::string temp;
        fileio::SetBeforeRenameForTest([&] {
            for (const std::string &n : namesIn(dir.path()))
                if (fileio::IsTempNameOf(n, "tape.cmp"))
                    temp = n;
        });
        fileio::SetAfterRenameForTest([&] {
            switch (c.after) {
            case After::Removed:
                unlink(path.c_str());
                break;
            case After::OldBack:
                rename(keep.c_str(), path.c_str());
                break;
            case After::Other:
                writeFile(dir.file("other"), "other's");
                rename(dir.file("other").c_str(), path.c_str());
                break;
            case After::Undone:
                rename(path.c_str(), dir.file(temp).c_str());
                break;
            }
        });
        const std::string said = testutil::SaveBytes(path, "new");
        fileio::SetBeforeRenameForTest(nullptr);
        fileio::SetAfterRenameForTest(nullptr);
        EXPECT_FALSE(temp.empty());
        EXPECT_EQ(said, "\"" + path + "\" was not written: its file system (" + type +
                            ") said the file was put in its place, but " + c.says + ".");
        EXPECT_EQ(namesIn(dir.path()), c.left);
        if (c.bytes) {
            EXPECT_EQ(readFile(path), c.bytes);
        }
    }

    // The settings' save: its box says the same, and nothing is there.
    for (const std::string &n : namesIn(dir.path()))
        ASSERT_EQ(unlink(dir.file(n).c_str()), 0);
    const std::string ini = dir.file("CDDB.ini");
    fileio::SetAfterRenameForTest([&] { unlink(ini.c_str()); });
    const std::string box = testutil::SaveSettings(ini);
    fileio::SetAfterRenameForTest(nullptr);
    EXPECT_EQ(box, "\"" + ini + "\" was not written: its file system (" + type +
                       ") said the file was put in its place, but no file is there now.");
    EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{});
}

// What stands at the name in place of a file (a named pipe, a socket, a
// device), there or where the user's own link at the name leads, is never
// replaced by a save nor opened (a pipe without a writer would hold it):
// the box names it as the readers do, and the node stays as it was.
TEST(AtomicWriteEdge, APipeASocketOrADeviceAtTheNameIsRefusedAndStays)
{
    using testutil::NotAFile;
    struct Case {
        NotAFile kind;
        const char *name;
        const char *is;
    } cases[] = {
        {NotAFile::Pipe, "pipe", "a named pipe"},
        {NotAFile::Socket, "socket", "a socket"},
        {NotAFile::Device, "device", "a character device"},
        {NotAFile::BlockDevice, "block", "a block device"},
    };
    testutil::TempDir dir;
    std::vector<std::string> made;
    for (const Case &c : cases) {
        const std::string node = dir.file(std::string(c.name) + ".cmp");
        if (!testutil::makeNotAFile(c.kind, node)) {
            // Only a device node may be out of the test's rights.
            ASSERT_TRUE(c.kind == NotAFile::Device || c.kind == NotAFile::BlockDevice) << std::strerror(errno);
            std::printf("%s not tried: %s\n", c.name, std::strerror(errno));
            continue;
        }
        const std::string link = dir.file(std::string(c.name) + "-link.cmp");
        ASSERT_EQ(symlink(node.c_str(), link.c_str()), 0);
        made.insert(made.end(), {std::string(c.name) + ".cmp", std::string(c.name) + "-link.cmp"});
        struct stat before{};
        ASSERT_EQ(lstat(node.c_str(), &before), 0);
        for (bool throughLink : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (throughLink ? " through the user's link" : ""));
            const std::string at = throughLink ? link : node;
            EXPECT_EQ(testutil::SaveBytes(at, "new"), "\"" + at + "\" was not written: it is " +
                                                          (throughLink ? "a link to " : "") + c.is + ", not a file.");
            struct stat after{};
            ASSERT_EQ(lstat(node.c_str(), &after), 0);
            EXPECT_EQ(after.st_mode, before.st_mode);
            EXPECT_EQ(after.st_ino, before.st_ino);
            EXPECT_EQ(after.st_rdev, before.st_rdev);
            EXPECT_EQ(after.st_uid, before.st_uid);
        }
    }
    // Nothing else was made, no temporary file stayed, the links stand.
    std::sort(made.begin(), made.end());
    EXPECT_EQ(namesIn(dir.path()), made);
    for (const std::string &n : made)
        if (n.find("-link") != std::string::npos) {
            EXPECT_TRUE(std::filesystem::is_symlink(dir.file(n))) << n;
        }
}
