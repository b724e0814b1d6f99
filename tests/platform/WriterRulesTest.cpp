// The writer's rules for the file a save puts at a name: its group stays the
// user's in a set-group-ID folder, its content being new it carries no
// set-id bit, it lands on a file system without modes, and a name found free
// is taken only while it still is, for root too. Rows run as an ordinary
// user where root's rights would answer before the rule.
#include "common/FuseFat.h"
#include "common/InChild.h"
#include "common/LinkSaves.h"
#include "common/LostFolder.h"
#include "common/TestUtil.h"

#include "platform/AtomicWriter.h"
#include "platform/Dialogs.h"
#include "platform/FileProblems.h"
#include "platform/HandlerGuard.h"
#include "platform/Replacement.h"
#include "platform/ScriptedDialogs.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEvent>
#include <QObject>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <grp.h>
#include <map>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using testutil::readFile;
using testutil::writeFile;

// An ordinary user (neither root nor nobody) and a group it is not in.
constexpr uid_t kOrdinaryUser = 4242;
constexpr gid_t kUsersGroup = 100;
// The owner of a shared folder: neither the user saving nor user nobody.
constexpr uid_t kFolderOwner = 1;

// fn run as user (and its own group of the same number, no other groups);
// root runs it in the test's own process.
std::string RunAs(uid_t user, const std::function<std::string()> &fn)
{
    if (user == 0)
        return fn();
    return testutil::runInChild([&] {
        if (setgroups(0, nullptr) != 0 || setgid(user) != 0 || setuid(user) != 0)
            return std::string("<not user ") + std::to_string(user) + ">";
        return fn();
    });
}

// A file's permissions, owner and group: "0640 4242:4242".
std::string Owners(const std::string &path)
{
    struct stat st{};
    if (lstat(path.c_str(), &st) != 0)
        return "missing";
    char s[64];
    std::snprintf(s, sizeof s, "%04o %u:%u", unsigned(st.st_mode & 07777), unsigned(st.st_uid), unsigned(st.st_gid));
    return s;
}

std::string Owners(mode_t mode, uid_t user, gid_t group)
{
    char s[64];
    std::snprintf(s, sizeof s, "%04o %u:%u", unsigned(mode), unsigned(user), unsigned(group));
    return s;
}

// A FAT file system image mounted through FUSE (fusefat) at mnt, unmounted
// when the object goes, on every way out of the test.
class FatMount {
public:
    explicit FatMount(const std::string &top) : image_(top + "/fat.img"), mnt_(top + "/mnt")
    {
        missing_ = testutil::FuseFatMissing();
        if (!missing_.empty())
            return;
        fs::create_directories(mnt_);
        const std::string make = "dd if=/dev/zero of='" + image_ + "' bs=1M count=8 status=none && "
                                 "/usr/sbin/mkfs.vfat '" + image_ + "' >/dev/null 2>&1 && "
                                 "/usr/bin/fusefat -o rw+ '" + image_ + "' '" + mnt_ + "' >/dev/null 2>&1";
        if (std::system(make.c_str()) != 0) {
            missing_ = "fusefat could not mount a FAT image here";
            return;
        }
        mounted_ = true;
    }
    ~FatMount()
    {
        if (mounted_)
            (void)!std::system(("/usr/bin/fusermount -u '" + mnt_ + "' >/dev/null 2>&1").c_str());
    }
    FatMount(const FatMount &) = delete;
    FatMount &operator=(const FatMount &) = delete;
    // Unmounted and mounted again: what the driver has written is all that
    // is there, nothing the kernel kept of it.
    bool Remount()
    {
        mounted_ = std::system(("/usr/bin/fusermount -u '" + mnt_ + "' >/dev/null 2>&1").c_str()) == 0 &&
                   std::system(("/usr/bin/fusefat -o rw+ '" + image_ + "' '" + mnt_ + "' >/dev/null 2>&1").c_str()) == 0;
        return mounted_;
    }
    const std::string &Missing() const { return missing_; }
    const std::string &Path() const { return mnt_; }

private:
    std::string image_, mnt_, missing_;
    bool mounted_ = false;
};

// An object whose handler of the user's own event runs work, as a
// window's handler does.
class ModeKeeper : public QObject {
public:
    explicit ModeKeeper(std::function<void()> work) : work_(std::move(work)) {}
    bool event(QEvent *e) override
    {
        if (e->type() != QEvent::User)
            return QObject::event(e);
        work_();
        return true;
    }

private:
    std::function<void()> work_;
};

} // namespace

TEST(WriterRules, TheUsersOwnFileKeepsItsGroupInASetGroupIdFolder)
{
    // A folder of the user's, mode 2775, of group users, which the user is
    // not in: a new file there takes group users. The user's own file of
    // the user's own group at 0640, saved by the settings' writer and by
    // the writer itself, stays 0640 of the user's group, so group users
    // never reads it. Run by root and by an ordinary user.
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to make a folder of another group and to act as an ordinary user";
    for (const uid_t user : {uid_t(0), uid_t(kOrdinaryUser)}) {
        SCOPED_TRACE(user == 0 ? "root" : "an ordinary user");
        testutil::TempDir top;
        testutil::openToAll(top.path());
        const std::string folder = top.file("shared"), ini = folder + "/CDDB.ini", bin = folder + "/tape.cmp";
        fs::create_directories(folder);
        for (const std::string &f : {ini, bin}) {
            writeFile(f, "[CDDB Options]\r\ntimeout=30\r\n");
            ASSERT_EQ(chown(f.c_str(), user, user), 0);
            ASSERT_EQ(chmod(f.c_str(), 0640), 0);
        }
        ASSERT_EQ(chown(folder.c_str(), user, kUsersGroup), 0);
        ASSERT_EQ(chmod(folder.c_str(), 02775), 0);
        const std::string said = RunAs(user, [&] {
            testutil::HoldFolder hold(folder);
            std::string r = testutil::SaveSettings(ini);
            r += "|" + testutil::SaveBytes(bin, "new");
            return r + "|" + Owners(ini) + "|" + Owners(bin);
        });
        const std::string kept = Owners(0640, user, user);
        EXPECT_EQ(said, "||" + kept + "|" + kept);
        EXPECT_EQ(readFile(bin), "new");
        EXPECT_EQ(testutil::folderContents(folder).size(), 2u) << "a temporary file stayed behind";
    }
}

TEST(WriterRules, NewContentNeverKeepsASetIdBit)
{
    // Run as root: a save over root's own 4755, 2755 and 6755 files, and a
    // file moved over them as the updater moves its components: the mode
    // is kept without the set-id bits, the group kept.
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to give a file another group";
    for (const bool moved : {false, true}) {
        for (const mode_t mode : {mode_t(04755), mode_t(02755), mode_t(06755), mode_t(0755)}) {
            char trace[64];
            std::snprintf(trace, sizeof trace, "%04o, %s", unsigned(mode), moved ? "moved over" : "saved over");
            SCOPED_TRACE(trace);
            testutil::TempDir dir;
            const std::string file = dir.file("tool"), fresh = dir.file("tool_NEW");
            writeFile(file, "old");
            ASSERT_EQ(chown(file.c_str(), 0, 4242), 0);
            ASSERT_EQ(chmod(file.c_str(), mode), 0);
            std::string why;
            if (moved) {
                writeFile(fresh, "new");
                ASSERT_TRUE(fileio::ReplaceEntry(fresh, file, false, why)) << why;
            } else {
                ASSERT_TRUE(fileio::AtomicWriteFile(file, "new"));
            }
            EXPECT_EQ(Owners(file), Owners(0755, 0, 4242));
            EXPECT_EQ(readFile(file), "new");
        }
    }
}

TEST(WriterRules, ASaveOnAFileSystemWithoutModesLands)
{
    // A FAT file system through FUSE has no modes (every change of mode
    // fails with ENOSYS): a new settings file and a compilation are saved
    // there, and saved again over themselves, with the mode the file system
    // gives. A kept mode the file system does not take is told in a box
    // once the handler is done, and the file is written all the same.
    testutil::TempDir top;
    FatMount fat(top.path());
    if (!fat.Missing().empty())
        GTEST_SKIP() << fat.Missing();
    const std::string ini = fat.Path() + "/CDDB.ini", cmp = fat.Path() + "/tape.cmp";
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round == 0 ? "new files" : "saved over");
        EXPECT_EQ(testutil::SaveSettings(ini), "");
        EXPECT_EQ(testutil::SaveBytes(cmp, "tape " + std::to_string(round)), "");
        EXPECT_EQ(readFile(ini), "[CDDB Options]\r\ntimeout=9\r\n");
        EXPECT_EQ(readFile(cmp), "tape " + std::to_string(round));
    }
    EXPECT_TRUE(fileio::TakeNotices().empty()) << "the file system gave the files the modes they had";
    EXPECT_EQ(testutil::folderContents(fat.Path()).size(), 2u) << "a temporary file stayed behind";

    // A mode to keep (the user's own old file's, 0640) that the file system
    // does not take: the file is kept as written, and the box says so once
    // the handler is done. So it is for a handler run under RunGuarded, and
    // for an ordinary event handler that the application's delivery runs.
    struct stat has{};
    ASSERT_EQ(stat(cmp.c_str(), &has), 0);
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", unsigned(has.st_mode & 07777));
    for (const bool delivered : {false, true}) {
        SCOPED_TRACE(delivered ? "an ordinary event handler" : "a handler run under RunGuarded");
        ScriptedDialogs dialogs;
        Dialogs::ScopedService use(dialogs);
        bool given = false;
        const auto keepMode = [&] {
            const int fd = open(cmp.c_str(), O_RDWR | O_CLOEXEC);
            ASSERT_GE(fd, 0);
            fileio::TakenMode kept;
            kept.Mode = 0640;
            kept.Kept = true;
            kept.Group = getegid();
            given = fileio::GiveMode(fd, kept, cmp);
            close(fd);
        };
        if (delivered) {
            ModeKeeper handler(keepMode);
            QEvent event(QEvent::User);
            EXPECT_TRUE(TApplication::GuardedNotify(qApp, &handler, &event));
            EXPECT_TRUE(dialogs.MessageBoxes().empty()) << "the box came while the handler ran";
            QCoreApplication::processEvents();
        } else {
            EXPECT_TRUE(HandlerGuard::RunGuarded(keepMode));
        }
        EXPECT_TRUE(given);
        ASSERT_EQ(dialogs.MessageBoxes().size(), 1u);
        EXPECT_EQ(dialogs.MessageBoxes()[0].icon, Dialogs::Icon::Warning);
        EXPECT_EQ(testutil::shown(dialogs.MessageBoxes()[0].text),
                  "\"" + cmp + "\" was written, but its file system does not keep the permissions it had: it has mode " +
                      mode + " where the file it replaced had 0640 (" + std::strerror(ENOSYS) + ").");
        EXPECT_TRUE(fileio::TakeNotices().empty()) << "a notice is told once";
    }
}

TEST(WriterRules, ACompilationWithTheLongestNameIsSavedOnFat)
{
    // A compilation whose name has the 255 bytes a name may have, and one
    // of 241 bytes, saved on a FAT file system through FUSE (fusefat) and
    // saved again over itself: each save that says it is done has its
    // file there, found there again once the file system is mounted anew,
    // and no temporary file stays.
    testutil::TempDir top;
    FatMount fat(top.path());
    if (!fat.Missing().empty())
        GTEST_SKIP() << fat.Missing();
    const std::string text = "[INFOS]\r\ntapelength=C90\r\ntotaltrksA=0\r\ntotaltrksB=0\r\n";
    std::vector<std::string> names;
    for (const size_t length : {size_t(255), size_t(241)})
        names.push_back(std::string(length - 4, 'c') + ".cmp");
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round == 0 ? "new files" : "saved over");
        for (const std::string &name : names) {
            SCOPED_TRACE(std::to_string(name.size()) + " bytes");
            const std::string path = fat.Path() + "/" + name;
            EXPECT_EQ(testutil::SaveBytes(path, text + std::to_string(round)), "");
            EXPECT_EQ(readFile(path), text + std::to_string(round));
        }
        ASSERT_TRUE(fat.Remount()) << "fusefat did not mount the image again";
        std::map<std::string, std::string> saved;
        for (const std::string &name : names)
            saved[fat.Path() + "/" + name] = text + std::to_string(round);
        EXPECT_EQ(testutil::folderContents(fat.Path()), saved);
    }
}

TEST(WriterRules, ALinkThatComesAtAFreeNameIsNotReplacedByRoot)
{
    // Root saves to a name that is free in a sticky folder every user may
    // write (of a third user). Another user's link comes at the name: after
    // the walk looked and before the write looks itself, or right before
    // the file is put at the name. It is not replaced, and the box names
    // whose it is; root's own link that comes is not replaced either (the
    // save fails, the link stays). The same with each way of putting a
    // file at a free name; and where nothing comes, the file is saved
    // under its one name (no temporary left, no second name).
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to make links of other users";
    enum class When { Never, BeforeTheLook, BeforeTheFinalStep };
    struct Row {
        const char *name;
        When when;
        uid_t owner;
    } rows[] = {
        {"nothing comes", When::Never, 0},
        {"another user's link, before the write's own look", When::BeforeTheLook, testutil::kNobody},
        {"another user's link, before the final step", When::BeforeTheFinalStep, testutil::kNobody},
        {"root's own link, before the write's own look", When::BeforeTheLook, 0},
        {"root's own link, before the final step", When::BeforeTheFinalStep, 0},
    };
    for (int without : {0, 1, 2}) {
        for (const Row &row : rows) {
            SCOPED_TRACE(std::string(row.name) + ", ways without " + std::to_string(without));
            testutil::TempDir top;
            const std::string pub = top.file("pub"), file = pub + "/tape.cmp", target = top.file("target");
            fs::create_directories(pub);
            writeFile(target, "the link's target\n");
            ASSERT_EQ(chown(pub.c_str(), kFolderOwner, kFolderOwner), 0);
            ASSERT_EQ(chmod(pub.c_str(), 01777), 0);
            auto plant = [&] { testutil::MakeLink(target, file, row.owner); };
            if (row.when == When::BeforeTheLook)
                fileio::SetBeforeLookForTest(plant);
            if (row.when == When::BeforeTheFinalStep)
                fileio::SetBeforeRenameForTest(plant);
            fileio::SetNoReplaceWaysForTest(without);
            const std::string said = testutil::SaveBytes(file, "saved");
            fileio::SetNoReplaceWaysForTest(0);
            fileio::SetBeforeLookForTest(nullptr);
            fileio::SetBeforeRenameForTest(nullptr);
            struct stat st{};
            ASSERT_EQ(lstat(file.c_str(), &st), 0);
            if (row.when == When::Never) {
                EXPECT_EQ(said, "");
                EXPECT_TRUE(S_ISREG(st.st_mode));
                EXPECT_EQ(st.st_nlink, 1u) << "the file kept a second name";
                EXPECT_EQ(readFile(file), "saved");
            } else {
                EXPECT_EQ(said, row.owner == 0 ? std::string(std::strerror(EEXIST))
                                               : testutil::shown(fileio::SharedFolderLinkProblem(file, row.owner)));
                EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the link was replaced";
                EXPECT_EQ(st.st_uid, row.owner);
            }
            EXPECT_EQ(readFile(target), "the link's target\n");
            EXPECT_EQ(testutil::folderContents(pub).size(), 1u) << "a temporary file stayed behind";
        }
    }
}

TEST(WriterRules, AnOrdinaryUserSavesTheirOwnFileInASharedStickyFolder)
{
    // In root's folder that every user may write, with the sticky bit (as
    // /tmp), run as an ordinary user (root's rights would answer before the
    // rule): the user's own file is replaced, keeping its mode; user
    // nobody's and root's (the folder owner's) files that every user may
    // write are not, and the box says why.
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to act as other users";
    struct Row {
        const char *name;
        uid_t owner;
        std::string box;   // "" when replaced; else what is said of file
    } rows[] = {
        {"the user's own file", kOrdinaryUser, ""},
        {"user nobody's file", testutil::kNobody,
         "was not written: it is a file of user nobody in a shared folder that other users may write to, and such a "
         "file is replaced only when it is your own or the folder owner's."},
        {"the folder owner's file", 0,
         "was not written: it is a file of user root, the owner of the shared folder it is in, and there only that "
         "user may replace it; MIXDECK rewrites a file in place only when it is your own."},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        testutil::TempDir top;
        testutil::openToAll(top.path());
        const std::string pub = top.file("pub"), file = pub + "/CDDB.ini";
        fs::create_directories(pub);
        const std::string old = "[CDDB Options]\r\ntimeout=30\r\n";
        writeFile(file, old);
        ASSERT_EQ(chown(file.c_str(), row.owner, row.owner), 0);
        ASSERT_EQ(chmod(file.c_str(), row.owner == kOrdinaryUser ? 0600 : 0666), 0);
        ASSERT_EQ(chmod(pub.c_str(), 01777), 0);
        const std::string said = RunAs(kOrdinaryUser, [&] { return testutil::SaveSettings(file); });
        if (row.box.empty()) {
            EXPECT_EQ(said, "");
            EXPECT_EQ(readFile(file), "[CDDB Options]\r\ntimeout=9\r\n");
            EXPECT_EQ(Owners(file), Owners(0600, kOrdinaryUser, kOrdinaryUser));
        } else {
            EXPECT_EQ(said, "\"" + file + "\" " + row.box);
            EXPECT_EQ(readFile(file), old);
        }
        EXPECT_EQ(testutil::folderContents(pub).size(), 1u) << "a temporary file stayed behind";
    }
}

TEST(WriterRules, AFileMovedToAFreeNameLandsUnderItsOneName)
{
    // The updater's way of putting a new component in place, at a name
    // that is free: with each way of taking a free name, the file is there
    // under that one name, with a new file's mode, and its old name is gone.
    const mode_t fresh = 0666 & ~fileio::CurrentUmask();
    for (int without : {0, 1, 2}) {
        SCOPED_TRACE("ways without " + std::to_string(without));
        testutil::TempDir dir;
        const std::string from = dir.file("tool_NEW"), to = dir.file("tool");
        writeFile(from, "new");
        ASSERT_EQ(chmod(from.c_str(), 04700), 0);
        std::string why;
        fileio::SetNoReplaceWaysForTest(without);
        const bool moved = fileio::ReplaceEntry(from, to, false, why);
        fileio::SetNoReplaceWaysForTest(0);
        EXPECT_TRUE(moved) << why;
        struct stat st{};
        ASSERT_EQ(lstat(to.c_str(), &st), 0);
        EXPECT_EQ(st.st_nlink, 1u) << "the file kept a second name";
        EXPECT_EQ(st.st_mode & 07777, fresh);
        EXPECT_EQ(readFile(to), "new");
        EXPECT_FALSE(testutil::fileExists(from));
    }
}

TEST(WriterRules, AFileMovedThatIsNotAtItsNameAfterwardsIsNotCalledInPlace)
{
    // The updater's way of putting a new component in place, where the
    // file system reports the rename done and the name holds no file
    // afterwards (done here by the knob right after the rename): the move
    // is told as failed, naming the file system and what the name holds,
    // at a free name and over the installed file, with each way of taking
    // a free name.
    struct Case {
        const char *what;
        bool installed;
        int without;   // ways of taking a free name left out
        const char *says;
    } cases[] = {
        {"at a free name", false, 0, "no file is there now"},
        {"at a free name, by a second name", false, 1, "no file is there now"},
        {"at a free name, looked at first", false, 2, "no file is there now"},
        {"over the installed file", true, 0, "no file is there now, and the file it was to replace is gone too"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        testutil::TempDir dir;
        const std::string type = testutil::FileSystemType(dir.path());
        ASSERT_FALSE(type.empty()) << "findmnt did not name the test folder's file system";
        const std::string from = dir.file("tool_NEW"), to = dir.file("tool");
        writeFile(from, "new");
        if (c.installed)
            writeFile(to, "old");
        std::string why;
        fileio::SetNoReplaceWaysForTest(c.without);
        fileio::SetAfterRenameForTest([&] { unlink(to.c_str()); });
        const bool moved = fileio::ReplaceEntry(from, to, false, why);
        fileio::SetAfterRenameForTest(nullptr);
        fileio::SetNoReplaceWaysForTest(0);
        EXPECT_FALSE(moved);
        EXPECT_EQ(testutil::shown(why), "its file system (" + type + ") said the file was put in its place, but " +
                                            c.says);
    }
}
