// The program folder a process holds gets no write once its path names
// another folder, or none: every writer of files and folders refuses with
// the one message, and writes nothing in either folder.
#include "common/LostFolder.h"
#include "common/TestUtil.h"

#include "platform/Classes.h"
#include "platform/FileIO.h"
#include "platform/IniFiles.h"
#include "platform/Rtl.h"
#include "platform/SysUtils.h"
#include "platform/XlsxIO.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <chrono>
#include <cstring>
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using testutil::readFile;
using testutil::writeFile;

std::map<std::string, std::string> Contents(const std::string &folder) { return testutil::folderContents(folder); }

using Hold = testutil::HoldFolder;

// The held folder's further condition for as long as this lives.
struct Condition {
    explicit Condition(std::function<std::string()> condition) { fileio::SetHeldFolderCondition(std::move(condition)); }
    ~Condition() { fileio::SetHeldFolderCondition(nullptr); }
    Condition(const Condition &) = delete;
    Condition &operator=(const Condition &) = delete;
};

} // namespace

TEST(HeldFolder, NoWriteLandsOnceThePathNamesAnotherFolderOrNone)
{
    using testutil::Lost;
    struct Variant {
        const char *name;
        Lost became;
        const char *said;
    } variants[] = {
        {"moved away", Lost::Moved, "moved or removed"},
        {"removed", Lost::Removed, "moved or removed"},
        {"replaced by a copy of itself", Lost::ReplacedByCopy, "moved or replaced"},
        {"replaced by an empty folder", Lost::ReplacedByEmpty, "moved or replaced"},
        {"its link pointed elsewhere", Lost::LinkRepointed, "moved or replaced"},
    };
    struct Writer {
        const char *name;
        const char *file;   // below the folder
        std::function<void(const std::string &)> write;
    } writers[] = {
        {"whole-file rewrite", "CDDB.ini", [](const std::string &p) { fileio::AtomicWriteFile(p, "x"); }},
        {"profile key", "CDDB.ini", [](const std::string &p) { TIniFile(p).WriteString("CDDB Options", "timeout", "9"); }},
        {"in-memory INI", "MIXDECK.ini",
         [](const std::string &p) {
             TMemIniFile ini(p);
             ini.WriteString("1", "artist", "new");
             ini.UpdateFile();
         }},
        {"string list", "Queue.ini", [](const std::string &p) { TStringList().SaveToFile(p); }},
        {"new folder", "Compilations", [](const std::string &p) { Rtl::CreateDir(p); }},
        {"new folders", "CDCovers/big", [](const std::string &p) { Rtl::ForceDirectories(p); }},
        {"removal", "MIXDECK.ini", [](const std::string &p) { Rtl::DeleteFile(p); }},
        {"rename", "MIXDECK.ini", [](const std::string &p) { Rtl::RenameFile(p, p + ".old"); }},
    };
    for (const Variant &v : variants) {
        for (const Writer &w : writers) {
            SCOPED_TRACE(std::string(v.name) + ", " + w.name);
            testutil::TempDir top;
            const std::string real = top.file("real");
            fs::create_directory(real);
            writeFile(real + "/MIXDECK.ini", "[1]\r\nartist=old\r\n");
            writeFile(real + "/CDDB.ini", "[CDDB Options]\r\ntimeout=30\r\n");
            // A sibling whose name starts like the folder's is another folder.
            fs::create_directory(real + "-x");
            const bool viaLink = v.became == Lost::LinkRepointed;
            const std::string folder = viaLink ? top.file("link") : real;
            if (viaLink)
                fs::create_directory_symlink(real, folder);
            Hold hold(folder);
            // While the folder stands, the writer works.
            ASSERT_NO_THROW(fileio::CheckHeldFolder(folder + "/" + w.file));

            testutil::LoseFolder(v.became, real, folder, top.file("other"));
            const auto before = Contents(top.path());
            const std::string path = folder + "/" + w.file;
            try {
                w.write(path);
                ADD_FAILURE() << "written";
            } catch (const EProgramFolderLost &e) {
                EXPECT_EQ(testutil::shown(e.Message), "\"" + path + "\" was not written: the program folder \"" +
                                                          folder + "\" was " + v.said + " while MIXDECK was running.");
            }
            EXPECT_EQ(Contents(top.path()), before);
            // Elsewhere, the sibling of the same beginning included, writes go on.
            EXPECT_TRUE(fileio::AtomicWriteFile(real + "-x/note", "kept"));
            EXPECT_EQ(readFile(real + "-x/note"), "kept");
        }
    }
}

TEST(HeldFolder, TheFolderThatStaysTakesEveryWrite)
{
    testutil::TempDir top;
    const std::string folder = top.file("home");
    fs::create_directory(folder);
    Hold hold(folder);
    EXPECT_TRUE(fileio::AtomicWriteFile(folder + "/CDDB.ini", "a"));
    TIniFile(folder + "/CDDB.ini").WriteString("S", "k", "v");
    EXPECT_TRUE(Rtl::CreateDir(folder + "/Compilations"));
    EXPECT_TRUE(Rtl::RenameFile(folder + "/CDDB.ini", folder + "/Compilations/CDDB.ini"));
    EXPECT_TRUE(Rtl::DeleteFile(folder + "/Compilations/CDDB.ini"));
    EXPECT_EQ(fileio::HeldFolderProblem(folder + "/x"), "");
    // Renamed to a new name and back: the same folder, so writes go on.
    fs::rename(folder, folder + "2");
    fs::rename(folder + "2", folder);
    EXPECT_TRUE(fileio::AtomicWriteFile(folder + "/CDDB.ini", "b"));
    EXPECT_EQ(readFile(folder + "/CDDB.ini"), "b");
}

namespace {

// The settings, the catalogue and an office export, each saved into the
// held folder.
struct Save {
    const char *name;
    const char *file;   // below the folder
    std::function<void(const std::string &)> write;
};

std::vector<Save> Saves()
{
    return {
        {"settings", "CDDB.ini", [](const std::string &p) { TIniFile(p).WriteString("CDDB Options", "timeout", "9"); }},
        {"catalogue", "MIXDECK.ini",
         [](const std::string &p) {
             TMemIniFile ini(p);
             ini.WriteString("1", "artist", "new");
             ini.UpdateFile();
         }},
        {"office export", "Exports/list.xlsx",
         [](const std::string &p) {
             xlsx::Workbook wb;
             wb.Sheets.resize(1);
             wb.Sheets[0].Name = "CDs";
             wb.Sheets[0].Cells[{0, 0}] = ole::OleVariant(std::string("new"));
             std::string err;
             if (!xlsx::WriteXlsx(wb, p, err))
                 throw EInOutError(err);
         }},
    };
}

// A program folder with the state files and an export in it.
void Fill(const std::string &folder, const std::string &mark)
{
    fs::create_directories(folder + "/Exports");
    writeFile(folder + "/MIXDECK.ini", "[1]\r\nartist=" + mark + "\r\n");
    writeFile(folder + "/CDDB.ini", "[CDDB Options]\r\ntimeout=30\r\n");
    writeFile(folder + "/Exports/list.xlsx", mark);
}

} // namespace

TEST(HeldFolder, AFolderSwappedBetweenTheCheckAndTheWriteNeverGetsTheSave)
{
    // The folder at the held path is swapped with another one at the very
    // moment the save makes its temporary file, after its check: neither
    // folder gets the file, and the save is refused with the message of a
    // moved folder.
    // An export opens the writer twice (a trial before the work, the
    // writer itself after it): the swap comes at each in turn.
    for (const Save &save : Saves()) {
        for (int swapAt : {1, 2}) {
            if (swapAt == 2 && std::string(save.name) != "office export")
                continue;
            SCOPED_TRACE(std::string(save.name) + ", swap at temporary file " + std::to_string(swapAt));
            testutil::TempDir top;
            const std::string folder = top.file("home");
            const std::string other = top.file("other");
            const std::string moved = top.file("home-moved");
            Fill(folder, "held");
            Fill(other, "other");
            Hold hold(folder);
            const auto otherBefore = Contents(other);
            const auto heldBefore = Contents(folder);
            int opens = 0;
            fileio::SetBeforeTempFileForTest([&] {
                if (++opens != swapAt)
                    return;
                fs::rename(folder, moved);
                fs::rename(other, folder);
            });
            std::string refused;
            try {
                save.write(folder + "/" + save.file);
            } catch (const EProgramFolderLost &e) {
                refused = testutil::shown(e.Message);
            }
            fileio::SetBeforeTempFileForTest(nullptr);
            ASSERT_GE(opens, swapAt);
            // The other folder, now at the held path: untouched.
            std::map<std::string, std::string> otherAfter;
            for (const auto &[path, bytes] : Contents(folder))
                otherAfter[other + path.substr(folder.size())] = bytes;
            EXPECT_EQ(otherAfter, otherBefore);
            // Refused, and the held folder, now at another path, is as it
            // was: the commit checks the folder once more, so a folder moved
            // since the write began never gets the file either.
            EXPECT_EQ(refused, "\"" + folder + "/" + save.file + "\" was not written: the program folder \"" + folder +
                                   "\" was moved or replaced while MIXDECK was running.");
            std::map<std::string, std::string> heldAfter;
            for (const auto &[path, bytes] : Contents(moved))
                heldAfter[folder + path.substr(moved.size())] = bytes;
            EXPECT_EQ(heldAfter, heldBefore);
        }
    }
}

TEST(HeldFolder, ALinkOfAnotherUserIsNotFollowedTheUsersOwnIs)
{
    // A folder that others may write (mode 0777, not sticky): another user
    // puts links in it, to a private file of the folder's owner and in place
    // of a folder. A save through them is refused with a message that
    // names the link and its owner, and the target stays as it was; a link
    // the user made is followed.
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to act as another user";
    testutil::TempDir top;
    const std::string folder = top.file("home");
    const std::string privateDir = top.file("private");
    fs::create_directories(folder);
    fs::create_directories(privateDir + "/sub");
    const std::string secret = privateDir + "/secret";
    writeFile(secret, "the owner's own file\n");
    writeFile(privateDir + "/sub/CDDB.ini", "[CDDB Options]\r\ntimeout=30\r\n");
    testutil::openToAll(top.path());
    chmod(folder.c_str(), 0777);
    chmod(privateDir.c_str(), 0755);
    const std::string planted = testutil::runUnprivileged([&] {
        const bool ok = symlink(secret.c_str(), (folder + "/CDDB.ini").c_str()) == 0 &&
                        symlink((privateDir + "/sub").c_str(), (folder + "/Compilations").c_str()) == 0 &&
                        symlink((privateDir + "/missing").c_str(), (folder + "/Queue.ini").c_str()) == 0;
        return std::string(ok ? "planted" : std::strerror(errno));
    });
    ASSERT_EQ(planted, "planted");
    Hold hold(folder);
    const auto before = Contents(privateDir);
    struct Case {
        const char *name;
        std::string path, link;
    } cases[] = {
        {"the file itself", folder + "/CDDB.ini", folder + "/CDDB.ini"},
        {"a folder on the way", folder + "/Compilations/CDDB.ini", folder + "/Compilations"},
        {"a link to nothing", folder + "/Queue.ini", folder + "/Queue.ini"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        for (const Save &save : Saves()) {
            if (std::string(save.name) == "office export")
                continue;
            SCOPED_TRACE(save.name);
            try {
                save.write(c.path);
                ADD_FAILURE() << "written";
            } catch (const EProgramFolderLost &e) {
                EXPECT_EQ(testutil::shown(e.Message),
                          "\"" + c.link + "\" was not written: it is a link that user nobody made in the program "
                          "folder, and MIXDECK follows only links of its own user there.");
            } catch (const EStateFileError &e) {
                // A save that reads the file first is refused at the read,
                // by the same rule.
                EXPECT_EQ(testutil::shown(e.Cause), c.link + " is a link that user nobody made in the program folder, "
                                                             "and MIXDECK follows only links of its own user there");
            }
            EXPECT_EQ(Contents(privateDir), before);
        }
    }

    // The user's own links: followed, the link stays; one to nothing makes
    // the file it names, as the kernel does.
    fs::remove(folder + "/Queue.ini");
    fs::create_symlink(privateDir + "/missing", folder + "/Queue.ini");
    EXPECT_TRUE(fileio::AtomicWriteFile(folder + "/Queue.ini", "queue"));
    EXPECT_TRUE(fs::is_symlink(folder + "/Queue.ini"));
    EXPECT_EQ(readFile(privateDir + "/missing"), "queue");
    fs::remove(folder + "/CDDB.ini");
    fs::remove(folder + "/Compilations");
    fs::create_symlink(secret, folder + "/CDDB.ini");
    fs::create_directory_symlink(privateDir + "/sub", folder + "/Compilations");
    TIniFile(folder + "/CDDB.ini").WriteString("CDDB Options", "timeout", "9");
    EXPECT_EQ(TIniFile(secret).ReadString("CDDB Options", "timeout", ""), "9");
    EXPECT_TRUE(fs::is_symlink(folder + "/CDDB.ini"));
    TIniFile(folder + "/Compilations/CDDB.ini").WriteString("CDDB Options", "timeout", "7");
    EXPECT_EQ(readFile(privateDir + "/sub/CDDB.ini"), "[CDDB Options]\r\ntimeout=7\r\n");
}

TEST(HeldFolder, StateFilesThatAreNotRegularFilesAreRefusedAtOnce)
{
    // A pipe without a writer, a socket and a folder in place of a state
    // file: each read is refused at once and nothing waits.
    testutil::TempDir dir;
    const std::string fifo = dir.file("fifo.ini"), sock = dir.file("socket.ini"), folder = dir.file("folder.ini");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    const int s = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, sock.c_str(), sock.size() + 1);
    ASSERT_EQ(bind(s, reinterpret_cast<const sockaddr *>(&addr), sizeof addr), 0);
    for (const std::string &path : {fifo, sock, folder}) {
        SCOPED_TRACE(path);
        std::string bytes = "old";
        EXPECT_FALSE(fileio::ReadStateFile(path, bytes));
        if (path == folder) {
            EXPECT_EQ(errno, EISDIR);
        }
        EXPECT_EQ(bytes, "old");
        EXPECT_EQ(TIniFile(path).ReadString("S", "k", "default"), "default");
        EXPECT_THROW(TMemIniFile mem(path), EFOpenError);
    }
    close(s);
}

TEST(HeldFolder, TheUsersOwnLinksAreFollowedAsTheKernelFollowsThem)
{
    // Links as dotfile managers make them: relative, climbing out of the
    // program folder with "..", coming back into it, in a chain. Each save
    // lands in the file the kernel reaches through the link, and the link
    // stays a link.
    struct Row {
        const char *name;
        std::vector<std::pair<std::string, std::string>> links;   // below the folder: name -> target
        const char *target;   // the file the saves reach, below the top folder
    } rows[] = {
        {"../x", {{"F", "../shared/F"}}, "shared/F"},
        {"../../x, from a subfolder", {{"sub/F", "../../shared/F"}}, "shared/F"},
        {"../../x, out of the top folder and back", {{"F", "../../TOP/shared/F"}}, "shared/F"},
        {"sub/../x", {{"F", "sub/../real"}}, "home/real"},
        {"./x", {{"F", "./real"}}, "home/real"},
        {"../home/x, back inside", {{"F", "../home/real"}}, "home/real"},
        {"../home/sub/x, back inside a subfolder", {{"F", "../home/sub/real"}}, "home/sub/real"},
        {"a chain of two relative links", {{"F", "next"}, {"next", "../shared/F"}}, "shared/F"},
        {"a chain through a subfolder", {{"F", "sub/next"}, {"sub/next", "../../shared/F"}}, "shared/F"},
        {"a folder link ../tapes", {{"Compilations", "../tapes"}}, "tapes/F"},
        {"a folder link, then .. inside it", {{"Compilations", "../tapes/deep/.."}}, "tapes/F"},
    };
    // The folder held by its own path, and by a link to it (MIXDECK_HOME
    // naming a link), where ".." leaves from where the folder really is.
    for (bool viaLink : {false, true})
    for (const Row &row : rows) {
        for (const Save &save : Saves()) {
            if (std::string(save.name) == "office export")
                continue;
            SCOPED_TRACE(std::string(row.name) + ", " + save.name + (viaLink ? ", held through a link" : ""));
            testutil::TempDir top;
            const std::string topName = fs::path(top.path()).filename().string();
            const std::string folder = top.file(viaLink ? "alias/home" : "home");
            if (viaLink) {
                fs::create_directories(top.file("alias"));
                fs::create_directory_symlink("../home", folder);
            }
            for (const char *d : {"home/sub", "shared", "tapes/deep"})
                fs::create_directories(top.file(d));
            const bool folderLink = row.links[0].first == "Compilations";
            const std::string saved = folderLink ? "Compilations/" + std::string(save.file) : row.links[0].first;
            const std::string target = top.file(std::string(row.target) == "tapes/F" ? "tapes/" + std::string(save.file)
                                                                                     : row.target);
            writeFile(target, "");
            for (const auto &[name, to] : row.links) {
                std::string t = to;
                if (const size_t at = t.find("TOP"); at != std::string::npos)
                    t.replace(at, 3, topName);
                fs::create_symlink(t, folder + "/" + name);
            }
            Hold hold(folder);
            const std::string path = folder + "/" + saved;
            try {
                save.write(path);
            } catch (const std::exception &e) {
                ADD_FAILURE() << e.what();
                continue;
            }
            if (std::string(save.name) == "settings") {
                EXPECT_EQ(readFile(target), "[CDDB Options]\r\ntimeout=9\r\n");
            }
            if (std::string(save.name) == "catalogue") {
                EXPECT_EQ(readFile(target), "[1]\r\nartist=new\r\n\r\n");
            }
            for (const auto &[name, to] : row.links)
                EXPECT_TRUE(fs::is_symlink(folder + "/" + name)) << name;
            // Saved once more: the link is still followed.
            EXPECT_NO_THROW(save.write(path));
            EXPECT_TRUE(fs::is_symlink(folder + "/" + row.links[0].first));
            // Nothing else appeared anywhere.
            size_t files = 0;
            for (const auto &e : fs::recursive_directory_iterator(top.path()))
                files += e.is_regular_file() && !e.is_symlink();
            EXPECT_EQ(files, 1u);
        }
    }
}

TEST(HeldFolder, ALinkThatClimbsOutOfAMovedFolderGetsNothing)
{
    // The folder is moved away after the link was followed once: the save
    // through the same link is refused, as every save is, and the file the
    // link named keeps what it had.
    testutil::TempDir top;
    const std::string folder = top.file("home");
    fs::create_directories(folder);
    fs::create_directories(top.file("shared"));
    writeFile(top.file("shared/CDDB.ini"), "");
    fs::create_symlink("../shared/CDDB.ini", folder + "/CDDB.ini");
    Hold hold(folder);
    TIniFile(folder + "/CDDB.ini").WriteString("CDDB Options", "timeout", "9");
    ASSERT_EQ(readFile(top.file("shared/CDDB.ini")), "[CDDB Options]\r\ntimeout=9\r\n");
    fs::rename(folder, top.file("moved"));
    fs::create_directories(folder);
    fs::create_symlink("../shared/CDDB.ini", folder + "/CDDB.ini");
    EXPECT_THROW(TIniFile(folder + "/CDDB.ini").WriteString("CDDB Options", "timeout", "7"), EProgramFolderLost);
    EXPECT_EQ(readFile(top.file("shared/CDDB.ini")), "[CDDB Options]\r\ntimeout=9\r\n");
}

TEST(HeldFolder, AFolderThatCanNoLongerBeReachedIsNamedForWhatHappened)
{
    // A folder above the program folder loses its search permission while
    // the program runs: the folder was neither moved nor removed, and the
    // refusal says what happened instead.
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to act as another user";
    const std::string said = testutil::runUnprivileged([] {
        const char *tmp = std::getenv("TMPDIR");
        const std::string above = std::string(tmp ? tmp : "/tmp") + "/above";
        const std::string folder = above + "/home";
        if (mkdir(above.c_str(), 0700) != 0 || mkdir(folder.c_str(), 0700) != 0)
            return std::string("mkdir: ") + std::strerror(errno);
        std::string out;
        {
            Hold hold(folder);
            chmod(above.c_str(), 0);
            try {
                TIniFile(folder + "/CDDB.ini").WriteString("CDDB Options", "timeout", "9");
                out = "written";
            } catch (const EProgramFolderLost &e) {
                out = testutil::shown(e.Message);
            }
            chmod(above.c_str(), 0700);
        }
        return out + (testutil::fileExists(folder + "/CDDB.ini") ? " (file made)" : "");
    });
    EXPECT_NE(said.find("/above/home/CDDB.ini\" was not written: the program folder \""), std::string::npos) << said;
    EXPECT_NE(said.find("/above/home\" can no longer be reached at its path: Permission denied."), std::string::npos)
        << said;
}

TEST(HeldFolder, AFurtherConditionRefusesWritesAtTheirStartOrTheirCommit)
{
    // The condition's message refuses a write into the held folder with
    // EProgramFolderLost carrying it, and nothing is written; "" lets the
    // write go on. It is asked without the held folder's own lock, so it
    // may reach the folder itself. Writes elsewhere never ask it.
    testutil::TempDir top;
    const std::string folder = top.file("home");
    Fill(folder, "held");
    Hold hold(folder);
    const std::string refusal = "Nothing was written: another copy holds the folder.";
    std::atomic<bool> refuse{false};
    std::atomic<int> asked{0};
    const Condition condition([&] {
        ++asked;
        // Reaching the held folder from here must not wait for a lock the
        // check itself holds.
        (void)fileio::HeldFolderEntry(folder, "CDDB.ini");
        return refuse ? refusal : std::string();
    });
    struct Writer {
        const char *name;
        std::function<void()> write;
    } writers[] = {
        {"whole-file rewrite", [&] { fileio::AtomicWriteFile(folder + "/CDDB.ini", "new"); }},
        {"new folders", [&] { Rtl::ForceDirectories(folder + "/CDCovers/big"); }},
        {"the folder itself opened", [&] {
             fileio::FolderRef at;
             fileio::OpenFolder(folder, at);
         }},
        {"a write begun before the refusal, committed after it", [&] {
             fileio::AtomicWriter w;
             refuse = false;
             ASSERT_TRUE(w.Open(folder + "/CDDB.ini"));
             ASSERT_TRUE(w.Write("new", 3));
             refuse = true;
             w.Commit();
         }},
    };
    for (const Writer &w : writers) {
        SCOPED_TRACE(w.name);
        refuse = true;
        const auto before = Contents(top.path());
        try {
            w.write();
            ADD_FAILURE() << "written";
        } catch (const EProgramFolderLost &e) {
            EXPECT_EQ(e.Message, refusal);
        }
        EXPECT_EQ(Contents(top.path()), before);
    }
    refuse = false;
    EXPECT_TRUE(fileio::AtomicWriteFile(folder + "/CDDB.ini", "new"));
    EXPECT_EQ(readFile(folder + "/CDDB.ini"), "new");
    const int asks = asked;
    EXPECT_TRUE(fileio::AtomicWriteFile(top.file("elsewhere"), "kept"));
    EXPECT_EQ(asked, asks);
}

TEST(HeldFolder, ASiblingWhoseNameBeginsWithTheFoldersIsNotTheFolder)
{
    // The held folder "app" was moved away, or its condition refuses every
    // write: "app2" beside it is another folder, whose paths are neither
    // refused nor asked about, and whose writes land.
    testutil::TempDir top;
    const std::string folder = top.file("app"), sibling = top.file("app2");
    Fill(folder, "held");
    fs::create_directories(sibling);
    Hold hold(folder);
    std::atomic<int> asked{0};
    const Condition condition([&] {
        ++asked;
        return std::string("Nothing was written: another copy holds the folder.");
    });
    for (const bool moved : {false, true}) {
        SCOPED_TRACE(moved ? "the folder moved away" : "the condition refuses");
        if (moved)
            fs::rename(folder, top.file("moved"));
        for (const std::string &path : {sibling + "/CDDB.ini", sibling + "/sub/x"}) {
            SCOPED_TRACE(path);
            EXPECT_EQ(fileio::HeldFolderProblem(path), "");
            EXPECT_EQ(fileio::HeldFolderLostProblem(path), "");
            EXPECT_NO_THROW(fileio::CheckHeldFolder(path));
        }
        EXPECT_NO_THROW(Rtl::ForceDirectories(sibling + "/CDCovers/big"));
        EXPECT_TRUE(fs::is_directory(sibling + "/CDCovers/big"));
        EXPECT_TRUE(fileio::AtomicWriteFile(sibling + "/CDDB.ini", moved ? "moved" : "refused"));
        EXPECT_EQ(readFile(sibling + "/CDDB.ini"), moved ? "moved" : "refused");
        // The folder's own paths are still refused.
        EXPECT_NE(fileio::HeldFolderProblem(folder + "/CDDB.ini"), "");
    }
    EXPECT_EQ(asked, 1);   // only for the folder's own path, before it moved
}
