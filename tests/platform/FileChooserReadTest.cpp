// The file dialog reads its folder away from the window: a read that hangs
// keeps the dialog (and every window) taking events, typing and its buttons
// working, and the dialog's end waiting for nothing; a read that ends after
// its dialog is gone touches nothing of it (run under ASan and TSan too).
#include "platform/FileChooser.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include "common/TestUtil.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

using Dialogs::FileChooser;

namespace {

// Every folder read waits, before it reads, until the gate opens; the gate
// opens and the hook goes at the end of the scope whatever happened.
class HungReads {
public:
    HungReads()
    {
        FileChooser::SetBeforeListForTest([gate = gate_] {
            std::unique_lock<std::mutex> hold(gate->lock);
            ++gate->entered;
            gate->opened.wait(hold, [&] { return gate->open; });
        });
    }
    ~HungReads()
    {
        Open();
        FileChooser::SetBeforeListForTest({});
    }
    void Open()
    {
        const std::lock_guard<std::mutex> hold(gate_->lock);
        gate_->open = true;
        gate_->opened.notify_all();
    }
    int Entered() const
    {
        const std::lock_guard<std::mutex> hold(gate_->lock);
        return gate_->entered;
    }

private:
    struct Gate {
        std::mutex lock;
        std::condition_variable opened;
        bool open = false;
        int entered = 0;
    };
    std::shared_ptr<Gate> gate_ = std::make_shared<Gate>();
};

QStringList Listed(const FileChooser &dlg)
{
    QStringList names;
    auto *list = dlg.findChild<QListWidget *>("listView");
    for (int i = 0; list && i < list->count(); ++i)
        names << list->item(i)->text();
    return names;
}

template <class T>
T *Child(const FileChooser &dlg, const char *name)
{
    T *w = dlg.findChild<T *>(name);
    EXPECT_NE(w, nullptr) << name;
    return w;
}

bool NoReadsUnderway() { return QTest::qWaitFor([] { return FileChooser::ReadsUnderwayForTest() == 0; }, 30000); }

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
