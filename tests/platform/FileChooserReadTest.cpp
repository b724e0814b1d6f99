// The file dialog reads its folder away from the window: a read that hangs
// keeps the dialog (and every window) taking events, typing and its buttons
// working, and the dialog's end waiting for nothing; a read that ends after
// its dialog is gone touches nothing of it (run under ASan and TSan too).
// An entry on a mount that hangs holds back no other name; late answers
// and fills begun before give way to what the user did since.
#include "platform/FileChooser.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSet>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include "ChooserDriving.h"
#include "common/FuseFat.h"
#include "common/TestUtil.h"

#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <spawn.h>
#include <sys/wait.h>
#include <vector>
#include <memory>
#include <mutex>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

using Dialogs::FileChooser;

using choosertest::Child;
using choosertest::HungReads;
using choosertest::NoReadsUnderway;

namespace {

QStringList Listed(const FileChooser &dlg) { return choosertest::Rows(dlg); }

} // namespace

TEST(FileChooserRead, AHungReadKeepsTheDialogAnsweringAndItsEndWaitsForNothing)
{
    testutil::TempDir dir;
    testutil::writeFile(dir.file("a.cmp"), "");
    ASSERT_TRUE(NoReadsUnderway());
    {
        HungReads hung;
        int ticks = 0;
        QTimer ticker;
        ticker.setInterval(50);
        QObject::connect(&ticker, &QTimer::timeout, [&ticks] { ++ticks; });

        // Saved: the folder shows at once, the list only says it reads.
        auto save = std::make_unique<FileChooser>(nullptr, QStringLiteral("Save"), FileChooser::Mode::Save);
        save->SetFilters({"Compilations (*.cmp)"}, 0);
        save->SetFolder(dir.path());
        save->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(save.get()));
        EXPECT_EQ(testutil::words(Child<QLineEdit>(*save, "lookInEdit")->text()).toStdString(), dir.path());
        EXPECT_FALSE(save->IsListed());
        auto *list = Child<QListWidget>(*save, "listView");
        ASSERT_EQ(list->count(), 1);
        EXPECT_EQ(list->item(0)->text(), QString::fromUtf8("Reading\u2026"));
        EXPECT_EQ(list->item(0)->flags(), Qt::NoItemFlags);
        // The line that says so is nothing to pick.
        QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, list->visualItemRect(list->item(0)).center());
        QTest::keyClick(list, Qt::Key_Return);
        EXPECT_TRUE(save->isVisible());
        EXPECT_TRUE(Child<QLineEdit>(*save, "fileNameEdit")->text().isEmpty());

        // Events keep coming while the read hangs (a tick every 50 ms;
        // the bound is far below the 20 due in the second).
        ticker.start();
        QTest::qWait(1000);
        EXPECT_GE(ticks, 5);
        EXPECT_TRUE(QTest::qWaitFor([&] { return hung.Entered() >= 1; }, 10000));
        EXPECT_FALSE(save->IsListed());

        // A name typed and Save: the file in the folder shown.
        auto *name = Child<QLineEdit>(*save, "fileNameEdit");
        QTest::keyClicks(name, "a.cmp");
        QTest::mouseClick(Child<QPushButton>(*save, "acceptButton"), Qt::LeftButton);
        EXPECT_EQ(save->result(), QDialog::Accepted);
        EXPECT_EQ(save->Chosen(), dir.file("a.cmp"));

        // Opened and cancelled the same way.
        auto open = std::make_unique<FileChooser>(nullptr, QStringLiteral("Open"), FileChooser::Mode::Open);
        open->SetFolder(dir.path());
        open->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(open.get()));
        QTest::keyClicks(Child<QLineEdit>(*open, "fileNameEdit"), "a.cmp");
        QTest::mouseClick(Child<QPushButton>(*open, "cancelButton"), Qt::LeftButton);
        EXPECT_EQ(open->result(), QDialog::Rejected);
        EXPECT_TRUE(open->Chosen().empty());

        // The dialogs go while their reads hang: at once.
        const int ticksBefore = ticks;
        QElapsedTimer took;
        took.start();
        save.reset();
        open.reset();
        EXPECT_LT(took.elapsed(), 5000);
        EXPECT_GE(FileChooser::ReadsUnderwayForTest(), 1);
        QTest::qWait(300);
        EXPECT_GT(ticks, ticksBefore);
        // The reads end after their dialogs (the gate opens as hung goes).
    }
    ASSERT_TRUE(NoReadsUnderway());
    QTest::qWait(100);   // what they might have posted, had they
}

// A read that ends after the dialog went to another folder is dropped: the
// list is the folder shown's. The file types and a pattern typed choose
// among what was read, without another read. A folder that is not there
// leaves the dialog where it was.
TEST(FileChooserRead, OnlyTheFolderShownIsListedAndTypesReadNothing)
{
    testutil::TempDir first, second;
    testutil::writeFile(first.file("old.cmp"), "");
    testutil::writeFile(second.file("b.cmp"), "");
    testutil::writeFile(second.file("c.txt"), "");
    ASSERT_EQ(mkdir(second.file("sub").c_str(), 0700), 0);
    ASSERT_TRUE(NoReadsUnderway());

    FileChooser dlg(nullptr, QStringLiteral("Open"), FileChooser::Mode::Open);
    std::unique_ptr<QSignalSpy> listed;
    {
        HungReads hung;
        dlg.SetFilters({"Compilations (*.cmp)", "Text (*.txt)"}, 0);
        dlg.SetFolder(first.path());
        dlg.SetFolder(second.path());
        listed = std::make_unique<QSignalSpy>(&dlg, &FileChooser::Listed);
        ASSERT_TRUE(QTest::qWaitFor([&] { return hung.Entered() >= 2; }, 10000));
    }
    ASSERT_TRUE(NoReadsUnderway());
    ASSERT_TRUE(QTest::qWaitFor([&] { return dlg.IsListed(); }, 10000));
    QTest::qWait(100);
    EXPECT_EQ(listed->count(), 1);
    EXPECT_EQ(dlg.Folder(), second.path());
    EXPECT_EQ(Listed(dlg), QStringList({"sub", "b.cmp"}));

    // Another type, then a pattern typed: no read, the entries read chosen.
    int reads = 0;
    FileChooser::SetBeforeListForTest([&reads] { ++reads; });
    Child<QComboBox>(dlg, "fileTypeCombo")->setCurrentIndex(1);
    EXPECT_EQ(Listed(dlg), QStringList({"sub", "c.txt"}));
    Child<QLineEdit>(dlg, "fileNameEdit")->setText(QStringLiteral("*.*"));
    Child<QPushButton>(dlg, "acceptButton")->click();
    EXPECT_EQ(Listed(dlg), QStringList({"sub", "b.cmp", "c.txt"}));
    FileChooser::SetBeforeListForTest({});
    EXPECT_EQ(reads, 0);
    EXPECT_EQ(listed->count(), 1);

    // Sent to a folder that is not there, the dialog stays in its own.
    dlg.SetFolder(second.file("missing"));
    EXPECT_FALSE(dlg.IsListed());
    ASSERT_TRUE(QTest::qWaitFor([&] { return dlg.IsListed(); }, 10000));
    EXPECT_EQ(dlg.Folder(), second.path());
    EXPECT_EQ(Listed(dlg), QStringList({"sub", "b.cmp", "c.txt"}));
}

// A folder of very many entries is listed whole (the list filled a part at
// a time): every entry of the type chosen, none left out.
TEST(FileChooserRead, AFolderOfVeryManyEntriesIsListedWhole)
{
    testutil::TempDir dir;
    constexpr int kFiles = 20000;
    for (int i = 0; i < kFiles; ++i) {
        const int fd = ::open(dir.file("f" + std::to_string(i) + ".cmp").c_str(), O_CREAT | O_EXCL | O_WRONLY, 0600);
        ASSERT_GE(fd, 0) << i;
        ::close(fd);
    }
    testutil::writeFile(dir.file("other.txt"), "");
    FileChooser dlg(nullptr, QStringLiteral("Open"), FileChooser::Mode::Open);
    dlg.SetFilters({"Compilations (*.cmp)"}, 0);
    dlg.SetFolder(dir.path());
    QSignalSpy listed(&dlg, &FileChooser::Listed);
    ASSERT_TRUE(QTest::qWaitFor([&] { return dlg.IsListed(); }, 60000));
    auto *list = Child<QListWidget>(dlg, "listView");
    EXPECT_EQ(list->count(), kFiles);
    EXPECT_EQ(listed.count(), 1);
    EXPECT_TRUE(list->findItems(QStringLiteral("f19999.cmp"), Qt::MatchExactly).size() == 1);
    EXPECT_TRUE(list->findItems(QStringLiteral("other.txt"), Qt::MatchExactly).empty());
}

namespace {

// A FAT image mounted through FUSE (fusefat, in the foreground so that its
// process is the test's to stop) at mnt; on every way out of the test the
// driver goes on again, the mount goes and the driver ends. (Started with
// posix_spawn: a child that shares the test's memory until it starts runs
// none of the test's own code, which ThreadSanitizer would take for the
// parent's.)
class StoppableMount {
public:
    StoppableMount(const std::string &image, const std::string &mnt) : mnt_(mnt)
    {
        missing_ = testutil::FuseFatMissing();
        if (!missing_.empty())
            return;
        const std::string make = "dd if=/dev/zero of='" + image + "' bs=1M count=4 status=none && "
                                 "/usr/sbin/mkfs.vfat '" + image + "' >/dev/null 2>&1";
        if (std::system(make.c_str()) != 0 || mkdir(mnt.c_str(), 0755) != 0) {
            missing_ = "no FAT image could be made here";
            return;
        }
        std::vector<std::string> args = {"/usr/bin/fusefat", "-f", "-o", "rw+", image, mnt};
        std::vector<char *> argv;
        for (std::string &a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t quiet;
        posix_spawn_file_actions_init(&quiet);
        posix_spawn_file_actions_addopen(&quiet, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&quiet, 2, "/dev/null", O_WRONLY, 0);
        const int rc = posix_spawn(&driver_, argv[0], &quiet, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&quiet);
        if (rc != 0) {
            driver_ = -1;
            missing_ = std::string("fusefat could not be started: ") + std::strerror(rc);
            return;
        }
        if (!QTest::qWaitFor([this] { return Mounted(); }, 10000))
            missing_ = "fusefat could not mount a FAT image here";
    }
    ~StoppableMount()
    {
        Continue();
        if (Mounted())
            (void)!std::system(("/usr/bin/fusermount -u '" + mnt_ + "' >/dev/null 2>&1").c_str());
        if (driver_ > 0) {
            // The driver ends once unmounted; one that does not is ended.
            if (!QTest::qWaitFor([this] { return waitpid(driver_, nullptr, WNOHANG) == driver_; }, 10000)) {
                ::kill(driver_, SIGKILL);
                waitpid(driver_, nullptr, 0);
            }
        }
    }
    StoppableMount(const StoppableMount &) = delete;
    StoppableMount &operator=(const StoppableMount &) = delete;
    const std::string &Missing() const { return missing_; }
    void Stop()
    {
        if (driver_ > 0 && ::kill(driver_, SIGSTOP) == 0)
            stopped_ = true;
    }
    void Continue()
    {
        if (stopped_)
            ::kill(driver_, SIGCONT);
        stopped_ = false;
    }

private:
    bool Mounted() const
    {
        const std::string mounts = testutil::readFile("/proc/self/mounts");
        return mounts.find(" " + mnt_ + " fuse") != std::string::npos;
    }
    std::string mnt_, missing_;
    pid_t driver_ = -1;
    bool stopped_ = false;
};

} // namespace

// One entry on a mount whose driver has stopped answering holds back no
// other name: the folder's entries are listed by the types the folder
// itself gives (the mount point is a folder without asking the mount), and
// a link into the mount is listed at once, its type looked up after (a
// link looked up before it is not held back); opened meanwhile, it is
// judged away from the window. Once the driver answers again the link is
// listed among the folders.
TEST(FileChooserRead, AnEntryOnAStoppedMountHoldsBackNoOtherName)
{
    testutil::TempDir dir, images;
    testutil::writeFile(dir.file("a.cmp"), "");
    testutil::writeFile(dir.file("b.cmp"), "");
    StoppableMount mount(images.file("fat.img"), dir.file("mnt"));
    if (!mount.Missing().empty())
        GTEST_SKIP() << mount.Missing();
    ASSERT_EQ(mkdir(dir.file("mnt/deep").c_str(), 0755), 0);
    ASSERT_EQ(symlink("mnt/deep", dir.file("link").c_str()), 0);
    ASSERT_EQ(mkdir(dir.file("sub").c_str(), 0755), 0);
    ASSERT_EQ(symlink("sub", dir.file("alink").c_str()), 0);
    ASSERT_TRUE(NoReadsUnderway());
    mount.Stop();
    // Past the time the kernel keeps the mount's answers: a look at the
    // mount now waits for the stopped driver.
    QTest::qWait(1500);

    FileChooser dlg(nullptr, QStringLiteral("Open"), FileChooser::Mode::Open);
    dlg.SetFilters({"All files (*)"}, 0);
    QElapsedTimer took;
    took.start();
    dlg.SetFolder(dir.path());
    dlg.show();
    // The link to a folder of the disk is looked up before the one into
    // the mount, and listed among the folders while that one hangs.
    const QStringList expected = {"alink", "mnt", "sub", "a.cmp", "b.cmp", "link"};
    EXPECT_TRUE(QTest::qWaitFor([&] { return dlg.IsListed() && Listed(dlg) == expected; }, 2000))
        << "listed after " << took.elapsed() << " ms: " << Listed(dlg).join(QLatin1String(", ")).toStdString();
    EXPECT_EQ(dlg.Folder(), dir.path());

    // The link into the mount opened while its type is still looked up: its
    // own read judges it, the window answering meanwhile.
    const int link = int(Listed(dlg).indexOf(QStringLiteral("link")));
    ASSERT_GE(link, 0);
    choosertest::DoubleClickRow(choosertest::ListOf(dlg), link);
    EXPECT_EQ(dlg.Folder(), dir.file("link"));
    EXPECT_FALSE(dlg.IsListed());
    mount.Continue();
    EXPECT_TRUE(QTest::qWaitFor([&] { return dlg.IsListed(); }, 20000));
    EXPECT_EQ(dlg.Folder(), dir.file("link"));
    EXPECT_TRUE(dlg.isVisible());
    // Back up: the link is listed among the folders.
    QTest::mouseClick(Child<QToolButton>(dlg, "toParentButton"), Qt::LeftButton);
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return dlg.IsListed() && Listed(dlg) == QStringList({"alink", "link", "mnt", "sub", "a.cmp", "b.cmp"}); },
        20000))
        << Listed(dlg).join(QLatin1String(", ")).toStdString();
    EXPECT_TRUE(NoReadsUnderway());
}

// A late answer that a folder asked for is none, come after the user went
// on to another folder, leaves the dialog where the user went.
TEST(FileChooserRead, ALateAnswerThatAFolderIsNoneMovesTheDialogNoMore)
{
    testutil::TempDir dir;
    testutil::writeFile(dir.file("x.cmp"), "");
    ASSERT_EQ(mkdir(dir.file("sub").c_str(), 0700), 0);
    FileChooser dlg(nullptr, QStringLiteral("Open"), FileChooser::Mode::Open);
    dlg.SetFolder(dir.path());
    dlg.show();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&dlg));
    ASSERT_TRUE(choosertest::WaitListed(dlg));
    {
        HungReads hung;
        // Not a folder: the read that judges it hangs.
        dlg.SetFolder(dir.file("x.cmp"));
        ASSERT_TRUE(QTest::qWaitFor([&] { return hung.Entered() >= 1; }, 10000));
        // Meanwhile the user types the path of another folder.
        auto *name = Child<QLineEdit>(dlg, "fileNameEdit");
        QTest::keyClicks(name, QString::fromStdString(dir.file("sub")));
        QTest::keyClick(name, Qt::Key_Return);
        ASSERT_TRUE(QTest::qWaitFor([&] { return hung.Entered() >= 2; }, 10000));
        EXPECT_EQ(dlg.Folder(), dir.file("sub"));
    }
    ASSERT_TRUE(NoReadsUnderway());
    ASSERT_TRUE(choosertest::WaitListed(dlg));
    QTest::qWait(100);
    EXPECT_EQ(dlg.Folder(), dir.file("sub"));
    EXPECT_TRUE(dlg.isVisible());
}

// A fill begun while another still fills the list takes the list: the
// first adds nothing more, every row is one of the last fill's, once.
TEST(FileChooserRead, TwoFillsNeverInterleave)
{
    testutil::TempDir dir;
    constexpr int kCmp = 15000, kTxt = 15000;
    for (int i = 0; i < kCmp + kTxt; ++i) {
        // (The text files first in the list: the first fill is among them
        // when the second begins.)
        const std::string name = i < kCmp ? "z" + std::to_string(i) + ".cmp" : "a" + std::to_string(i) + ".txt";
        const int fd = ::open(dir.file(name).c_str(), O_CREAT | O_EXCL | O_WRONLY, 0600);
        ASSERT_GE(fd, 0) << i;
        ::close(fd);
    }
    FileChooser dlg(nullptr, QStringLiteral("Open"), FileChooser::Mode::Open);
    dlg.SetFilters({"Compilations (*.cmp)", "All files (*)"}, 0);
    dlg.SetFolder(dir.path());
    ASSERT_TRUE(choosertest::WaitListed(dlg, 60000));
    // Every file, then only the compilations again while the first fill
    // is still under way.
    auto *types = Child<QComboBox>(dlg, "fileTypeCombo");
    types->setCurrentIndex(1);
    ASSERT_FALSE(dlg.IsListed()) << "every file was listed in one part";
    types->setCurrentIndex(0);
    ASSERT_TRUE(choosertest::WaitListed(dlg, 60000));
    QTest::qWait(200);
    const QStringList rows = Listed(dlg);
    EXPECT_EQ(rows.size(), kCmp);
    EXPECT_EQ(QSet<QString>(rows.begin(), rows.end()).size(), kCmp);
    for (const QString &r : rows)
        if (!r.endsWith(QLatin1String(".cmp"))) {
            ADD_FAILURE() << "a row of the fill before: " << r.toStdString();
            break;
        }
}

// A folder of more entries than a listing holds is listed as far as the
// budget goes, and the list says that it holds no more.
TEST(FileChooserRead, AFolderBeyondTheBudgetIsListedAsFarAsItGoesAndSaysSo)
{
    testutil::TempDir dir;
    for (int i = 0; i < 150; ++i)
        testutil::writeFile(dir.file("f" + std::to_string(1000 + i) + ".cmp"), "");
    struct Budget {
        Budget() { FileChooser::SetEntryBudgetForTest(100); }
        ~Budget() { FileChooser::SetEntryBudgetForTest(0); }
    } budget;
    FileChooser dlg(nullptr, QStringLiteral("Open"), FileChooser::Mode::Open);
    dlg.SetFolder(dir.path());
    ASSERT_TRUE(choosertest::WaitListed(dlg));
    const QStringList rows = Listed(dlg);
    ASSERT_EQ(rows.size(), 101);
    EXPECT_EQ(rows.back(), QStringLiteral("The folder holds more entries than the list shows (100)."));
    EXPECT_EQ(choosertest::ListOf(dlg)->item(100)->flags(), Qt::NoItemFlags);
}
