#include "platform/Dialogs.h"
#include "platform/Cp1252.h"
#include "platform/FileChooser.h"
#include "platform/SystemText.h"
#include "platform/ScriptedDialogs.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialogButtonBox>
#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPrinter>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QWidget>

#include "common/TestUtil.h"
#include "common/WhenModal.h"

#include <cerrno>
#include <cstdlib>
#include <sys/stat.h>
#include <functional>
#include <memory>

using Dialogs::Button;
using Dialogs::Buttons;
using Dialogs::Icon;
using Kind = ScriptedDialogs::Kind;

// ---- pure helpers ------------------------------------------------------------

TEST(DialogFilters, WindowsFiltersBecomeQtNameFilters)
{
    struct Case {
        const char *windows;
        const char *qt;
    } cases[] = {
        {"", ""},
        {"Compilations|*.cmp", "Compilations (*.cmp)"},
        {"Pictures|*.bmp;*.jpg;*.jpeg|All files|*.*",
         "Pictures (*.bmp *.jpg *.jpeg);;All files (*.*)"},
        // blanks around patterns, empty pattern entries
        {"Text| *.txt ; *.csv ;", "Text (*.txt *.csv)"},
        // the description may already name the patterns; it stays as written
        {"CD Player file (cdplayer.ini)|cdplayer.ini",
         "CD Player file (cdplayer.ini) (cdplayer.ini)"},
        // no pattern at all: everything
        {"Anything|", "Anything (*)"},
        // no description: the patterns stand for it
        {"|*.htm", "*.htm (*.htm)"},
        // an incomplete last pair is left out
        {"HTML|*.html|Orphan", "HTML (*.html)"},
        {"Orphan", ""},
        // Windows-1252 bytes pass through untouched
        {"Fich\xe9rs|*.txt", "Fich\xe9rs (*.txt)"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.windows);
        EXPECT_EQ(Dialogs::QtFilter(c.windows), c.qt);
    }
    EXPECT_EQ(Dialogs::QtFilterList("A|*.a|B|*.b;*.c").size(), 2u);
}

TEST(DialogButtons, DefaultIsTheNamedButtonOrTheFirstInLayoutOrder)
{
    struct Case {
        Buttons set;
        Button requested;
        Button effective;
    } cases[] = {
        {Button::OK, Button::None, Button::OK},
        {Buttons(), Button::None, Button::OK},
        {Button::Yes | Button::No, Button::No, Button::No},
        {Button::Yes | Button::No, Button::None, Button::Yes},
        {Button::Yes | Button::No, Button::Cancel, Button::Yes},   // not in the set
        {Button::Cancel | Button::OK, Button::None, Button::OK},
        {Button::Cancel | Button::Retry, Button::None, Button::Retry},
        {Button::Ignore | Button::Retry | Button::Abort, Button::None, Button::Abort},
        {Button::Cancel | Button::No | Button::Yes, Button::Cancel, Button::Cancel},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.set.Bits());
        EXPECT_EQ(Dialogs::EffectiveDefault(c.set, c.requested), c.effective);
    }
    std::vector<Button> order = Dialogs::ButtonsInOrder(Button::Cancel | Button::No | Button::Yes);
    EXPECT_EQ(order, (std::vector<Button>{Button::Yes, Button::No, Button::Cancel}));
}

TEST(DialogShell, TargetsBecomeUrls)
{
    testutil::TempDir dir;
    struct Case {
        std::string target;
        std::string url;
    } cases[] = {
        {"http://www.example.org/mixdeck/", "http://www.example.org/mixdeck/"},
        {"mailto:someone@example.org", "mailto:someone@example.org"},
        {"file:///tmp/x.html", "file:///tmp/x.html"},
        {dir.path() + "/Help/html/index.html", "file://" + dir.path() + "/Help/html/index.html"},
        {dir.path() + "/a b.html", "file://" + dir.path() + "/a%20b.html"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.target);
        EXPECT_EQ(Dialogs::ShellUrl(c.target), c.url);
    }
}

// ---- the scripted double -------------------------------------------------

TEST(ScriptedDialogs, RecordsEveryCallAndAnswersFromTheScript)
{
    ScriptedDialogs dialogs;
    Dialogs::ScopedService use(dialogs);
    QWidget owner;
    QPrinter printer;
    dialogs.AnswerButton(Button::No)
        .AnswerPath("/data/Compilations/tape.cmp")
        .AnswerCancel()
        .AnswerPath("/data/Exports")
        .AnswerPrinter(true)
        .AnswerButton(Button::OK);

    EXPECT_EQ(Dialogs::MessageBox(&owner, "Are you sure? Current compilation will be lost!", "Warning",
                                  Button::Yes | Button::No, Icon::Warning, Button::No),
              Button::No);

    Dialogs::FileRequest open;
    open.owner = &owner;
    open.title = "Load Compilation";
    open.filter = "Compilations|*.cmp";
    open.initialDir = "/data/Compilations";
    open.defaultExt = "cmp";
    open.options = Dialogs::ofFileMustExist | Dialogs::ofHideReadOnly;
    EXPECT_EQ(Dialogs::OpenFile(open), std::optional<std::string>("/data/Compilations/tape.cmp"));

    Dialogs::FileRequest save = open;
    save.title = "Save Compilation";
    save.fileName = "tape.cmp";
    save.filterIndex = 1;
    save.options = Dialogs::ofOverwritePrompt;
    EXPECT_EQ(Dialogs::SaveFile(save), std::nullopt);

    EXPECT_EQ(Dialogs::BrowseFolder(&owner, "Exports", "/data"), std::optional<std::string>("/data/Exports"));
    EXPECT_TRUE(Dialogs::PrinterSetup(&owner, printer));
    EXPECT_TRUE(Dialogs::ShellOpen("http://www.example.org/"));
    Dialogs::ShowMessage("Done");

    ASSERT_EQ(dialogs.Calls.size(), 7u);
    EXPECT_EQ(dialogs.UnscriptedCount(), 0);
    EXPECT_EQ(dialogs.PendingAnswers(), 0u);

    const auto &box = dialogs.Calls[0];
    EXPECT_EQ(box.kind, Kind::MessageBox);
    EXPECT_EQ(box.owner, &owner);
    EXPECT_EQ(box.caption, "Warning");
    EXPECT_EQ(box.text, "Are you sure? Current compilation will be lost!");
    EXPECT_EQ(box.buttons, Button::Yes | Button::No);
    EXPECT_EQ(box.icon, Icon::Warning);
    EXPECT_EQ(box.defaultButton, Button::No);

    const auto &o = dialogs.Calls[1];
    EXPECT_EQ(o.kind, Kind::OpenFile);
    EXPECT_EQ(o.title, "Load Compilation");
    EXPECT_EQ(o.filter, "Compilations|*.cmp");
    EXPECT_EQ(o.initialDir, "/data/Compilations");
    EXPECT_EQ(o.defaultExt, "cmp");
    EXPECT_EQ(o.options, unsigned(Dialogs::ofFileMustExist | Dialogs::ofHideReadOnly));

    const auto &s = dialogs.Calls[2];
    EXPECT_EQ(s.kind, Kind::SaveFile);
    EXPECT_EQ(s.fileName, "tape.cmp");
    EXPECT_EQ(s.options, unsigned(Dialogs::ofOverwritePrompt));
    EXPECT_TRUE(s.scripted);   // a scripted cancel is an answer too
    EXPECT_EQ(s.answerPath, std::nullopt);

    EXPECT_EQ(dialogs.Calls[3].kind, Kind::BrowseFolder);
    EXPECT_EQ(dialogs.Calls[3].title, "Exports");
    EXPECT_EQ(dialogs.Calls[3].initialDir, "/data");
    EXPECT_EQ(dialogs.Calls[4].kind, Kind::PrinterSetup);
    EXPECT_EQ(dialogs.Calls[4].printer, &printer);
    EXPECT_EQ(dialogs.Calls[5].kind, Kind::ShellOpen);
    EXPECT_EQ(dialogs.Calls[5].target, "http://www.example.org/");

    const auto &msg = dialogs.Calls[6];
    EXPECT_EQ(msg.caption, "MIXDECK");
    EXPECT_EQ(msg.text, "Done");
    EXPECT_EQ(msg.buttons, Buttons(Button::OK));
    EXPECT_EQ(msg.icon, Icon::None);
    EXPECT_EQ(msg.owner, nullptr);
}

TEST(ScriptedDialogs, UnscriptedCallsGetNeutralAnswersAndAreMarked)
{
    ScriptedDialogs dialogs;
    Dialogs::ScopedService use(dialogs);
    QPrinter printer;

    EXPECT_EQ(Dialogs::MessageBox(nullptr, "Are you sure?", "Warning", Button::Yes | Button::No,
                                  Icon::Warning, Button::No),
              Button::No);
    EXPECT_EQ(Dialogs::MessageBox(nullptr, "Retry?", "Warning", Button::Retry | Button::Cancel),
              Button::Retry);
    EXPECT_EQ(Dialogs::OpenFile({}), std::nullopt);
    EXPECT_EQ(Dialogs::SaveFile({}), std::nullopt);
    EXPECT_EQ(Dialogs::BrowseFolder(nullptr, "", ""), std::nullopt);
    EXPECT_FALSE(Dialogs::PrinterSetup(nullptr, printer));
    EXPECT_EQ(dialogs.UnscriptedCount(), 6);

    // An answer of the wrong kind is not consumed: the call is unscripted
    // and the answer waits for the call it was meant for.
    dialogs.Reset();
    dialogs.AnswerPath("/tmp/a.cmp");
    EXPECT_EQ(Dialogs::MessageBox(nullptr, "x", "y", Button::OK | Button::Cancel), Button::OK);
    EXPECT_EQ(dialogs.UnscriptedCount(), 1);
    EXPECT_EQ(dialogs.PendingAnswers(), 1u);
    EXPECT_EQ(Dialogs::OpenFile({}), std::optional<std::string>("/tmp/a.cmp"));
    EXPECT_EQ(dialogs.UnscriptedCount(), 1);
    EXPECT_EQ(dialogs.PendingAnswers(), 0u);
}

TEST(ScriptedDialogs, HookSeesEachCallWhileItIsUp)
{
    ScriptedDialogs dialogs;
    Dialogs::ScopedService use(dialogs);
    std::vector<std::string> seen;
    dialogs.OnCall = [&](const ScriptedDialogs::Call &c) {
        seen.push_back(c.text);
        if (c.text == "outer")   // a box shown while another is up
            Dialogs::MessageBox(nullptr, "inner", "c");
    };
    dialogs.AnswerButton(Button::Cancel).AnswerButton(Button::OK);
    EXPECT_EQ(Dialogs::MessageBox(nullptr, "outer", "c", Button::OK | Button::Cancel), Button::Cancel);
    EXPECT_EQ(seen, (std::vector<std::string>{"outer", "inner"}));
    ASSERT_EQ(dialogs.Calls.size(), 2u);
    EXPECT_EQ(dialogs.Calls[1].answerButton, Button::OK);
}

TEST(ScriptedDialogs, ScopedServiceRestoresThePreviousOne)
{
    Dialogs::Service *real = &Dialogs::Current();
    {
        ScriptedDialogs outer;
        Dialogs::ScopedService useOuter(outer);
        EXPECT_EQ(&Dialogs::Current(), &outer);
        {
            ScriptedDialogs inner;
            Dialogs::ScopedService useInner(inner);
            Dialogs::ShowMessage("to inner");
            EXPECT_EQ(inner.Calls.size(), 1u);
        }
        EXPECT_EQ(&Dialogs::Current(), &outer);
        EXPECT_TRUE(outer.Calls.empty());
    }
    EXPECT_EQ(&Dialogs::Current(), real);
}

// ---- the real service, offscreen ---------------------------------------------

namespace {
using testutil::WhenModalIsUp;

class RealDialogs : public ::testing::Test {
protected:
    void SetUp() override
    {
        unsetenv("MIXDECK_DIALOGS");
        service.reset(Dialogs::NewQtService());
    }
    std::unique_ptr<Dialogs::Service> service;
};
} // namespace

TEST_F(RealDialogs, MessageBoxShowsWhatWasAskedAndReturnsTheKeyPressed)
{
    struct Seen {
        QString title, text;
        QMessageBox::Icon icon = QMessageBox::NoIcon;
        int buttonCount = 0;
        QString defaultText;
    };
    Seen seen;
    QWidget owner;
    owner.show();

    WhenModalIsUp([&](QWidget *w) {
        auto *box = qobject_cast<QMessageBox *>(w);
        ASSERT_NE(box, nullptr);
        seen.title = box->windowTitle();
        seen.text = box->text();
        seen.icon = box->icon();
        seen.buttonCount = int(box->buttons().size());
        if (box->defaultButton())
            seen.defaultText = box->defaultButton()->text();
        QTest::keyClick(box, Qt::Key_Return);   // Enter presses the default button
    });
    Dialogs::MessageBoxRequest rq;
    rq.owner = &owner;
    rq.caption = "Warning";
    rq.text = "Are you sure? Current compilation <b>will</b> be lost! \x80";
    rq.buttons = Button::Yes | Button::No;
    rq.icon = Icon::Warning;
    rq.defaultButton = Button::No;
    EXPECT_EQ(service->MessageBox(rq), Button::No);
    EXPECT_EQ(seen.title, "Warning");
    EXPECT_EQ(seen.text, QString::fromUtf8("Are you sure? Current compilation <b>will</b> be lost! \u20ac"));
    EXPECT_EQ(seen.icon, QMessageBox::Warning);
    EXPECT_EQ(seen.buttonCount, 2);
    EXPECT_EQ(seen.defaultText.remove('&'), "No");

    // Escape on a box with Cancel gives Cancel.
    WhenModalIsUp([](QWidget *w) { QTest::keyClick(w, Qt::Key_Escape); });
    rq.buttons = Button::Yes | Button::No | Button::Cancel;
    rq.defaultButton = Button::Yes;
    EXPECT_EQ(service->MessageBox(rq), Button::Cancel);
}

TEST_F(RealDialogs, SaveDialogTakesFilterFolderAndDefaultExtension)
{
    testutil::TempDir dir;
    QStringList filters;
    QString selectedFilter, directory;
    WhenModalIsUp([&](QWidget *w) {
        auto *dlg = dynamic_cast<Dialogs::FileChooser *>(w);
        ASSERT_NE(dlg, nullptr);
        auto *types = dlg->findChild<QComboBox *>("fileTypeCombo");
        ASSERT_NE(types, nullptr);
        for (int i = 0; i < types->count(); ++i)
            filters << types->itemText(i);
        selectedFilter = types->currentText();
        directory = QString::fromStdString(dlg->Folder());
        auto *name = dlg->findChild<QLineEdit *>("fileNameEdit");
        ASSERT_NE(name, nullptr);
        name->selectAll();
        QTest::keyClicks(name, "mytape");
        QTest::keyClick(name, Qt::Key_Return);
    });
    Dialogs::FileRequest rq;
    rq.title = "Save Compilation";
    rq.filter = "Text|*.txt|Compilations|*.cmp";
    rq.filterIndex = 2;
    rq.initialDir = dir.path();
    rq.defaultExt = "cmp";
    rq.options = Dialogs::ofOverwritePrompt | Dialogs::ofPathMustExist;
    std::optional<std::string> chosen = service->SaveFile(rq);
    EXPECT_EQ(filters, QStringList({"Text", "Compilations"}));   // shown without their pattern lists
    EXPECT_EQ(selectedFilter, "Compilations");
    EXPECT_EQ(directory, QString::fromStdString(dir.path()));
    EXPECT_EQ(chosen, std::optional<std::string>(dir.path() + "/mytape.cmp"));

    // Cancelled: nothing.
    WhenModalIsUp([](QWidget *w) { QTest::keyClick(w, Qt::Key_Escape); });
    EXPECT_EQ(service->OpenFile(rq), std::nullopt);
}

namespace {
// Runs action on the program's box once it is up: a modal message box
// that is on the screen (the toolkit's own box, kept off the screen while
// the program's stands in for it, is passed over).
void WhenOurBoxIsUp(std::function<void(QMessageBox *)> action)
{
    WhenModalIsUp<QMessageBox>([action](QMessageBox *box) {
        if (box->testAttribute(Qt::WA_DontShowOnScreen))
            WhenOurBoxIsUp(action);
        else
            action(box);
    });
}

struct BoxSeen {
    QString caption, text;
    Qt::TextFormat format = Qt::AutoText;
    bool seen = false;
    void take(const QMessageBox *box)
    {
        caption = box->windowTitle();
        text = box->text();
        format = box->textFormat();
        seen = true;
    }
};
} // namespace

// Saving over a file that is there asks first, in the program's box, the
// name shown as written: No brings the dialog back, Yes takes the file.
TEST_F(RealDialogs, SavingOverAFileAsksInTheProgramsBox)
{
    testutil::TempDir dir;
    const std::string name = "<b>tape<b>.cmp";
    testutil::writeFile(dir.file(name), "old");
    Dialogs::FileRequest rq;
    rq.title = "Save Compilation";
    rq.filter = "Compilations|*.cmp";
    rq.initialDir = dir.path();
    rq.options = Dialogs::ofOverwritePrompt | Dialogs::ofPathMustExist;
    std::vector<BoxSeen> boxes(2);
    int dialogs = 0;
    // The dialog, the box answered No, the dialog again, the box answered Yes.
    std::function<void()> pickIt = [&] {
        WhenModalIsUp<Dialogs::FileChooser>([&](Dialogs::FileChooser *dlg) {
            ASSERT_TRUE(QTest::qWaitFor([dlg] { return dlg->IsListed(); }, 20000)) << "the folder was not listed";
            ++dialogs;
            auto *edit = dlg->findChild<QLineEdit *>("fileNameEdit");
            ASSERT_NE(edit, nullptr);
            edit->setText(QString::fromStdString(name));
            const bool first = dialogs == 1;
            WhenOurBoxIsUp([&, first](QMessageBox *box) {
                boxes[first ? 0 : 1].take(box);
                if (first)
                    pickIt();
                QAbstractButton *answer = box->button(first ? QMessageBox::No : QMessageBox::Yes);
                ASSERT_NE(answer, nullptr) << box->text().toStdString();
                QTest::mouseClick(answer, Qt::LeftButton);
            });
            QTest::keyClick(edit, Qt::Key_Return);
        });
    };
    pickIt();
    EXPECT_EQ(service->SaveFile(rq), std::optional<std::string>(dir.file(name)));
    EXPECT_EQ(dialogs, 2);
    for (const BoxSeen &b : boxes) {
        EXPECT_TRUE(b.seen);
        EXPECT_EQ(b.caption, "Save Compilation");
        EXPECT_EQ(b.format, Qt::PlainText);
        EXPECT_EQ(testutil::words(b.text).toStdString(), dir.file(name) + " already exists.\nDo you want to replace it?");
    }
    EXPECT_EQ(testutil::readFile(dir.file(name)), "old");
}

// A folder typed into the folder browser that is not there is said in the
// program's box: plain text, the name as written; the browser stays up.
TEST_F(RealDialogs, AFolderThatIsNotThereIsSaidInTheProgramsBox)
{
    testutil::TempDir dir;
    BoxSeen seen;
    bool dialogBack = false;
    WhenModalIsUp<Dialogs::FileChooser>([&](Dialogs::FileChooser *dlg) {
        auto *edit = dlg->findChild<QLineEdit *>("fileNameEdit");
        ASSERT_NE(edit, nullptr);
        edit->setText(QStringLiteral("<h1>nowhere<h1>"));
        WhenOurBoxIsUp([&, dlg](QMessageBox *box) {
            seen.take(box);
            WhenModalIsUp<Dialogs::FileChooser>([&dialogBack, dlg](Dialogs::FileChooser *again) {
                dialogBack = again == dlg;
                QTest::keyClick(again, Qt::Key_Escape);
            });
            QTest::keyClick(box, Qt::Key_Return);
        });
        QTest::keyClick(edit, Qt::Key_Return);
    });
    EXPECT_EQ(service->BrowseFolder(nullptr, "Exports", dir.path()), std::nullopt);
    EXPECT_TRUE(seen.seen);
    EXPECT_EQ(seen.format, Qt::PlainText);
    EXPECT_EQ(testutil::words(seen.text).toStdString(), dir.file("<h1>nowhere<h1>") + ": " +
                                                            ShownWords(systemtext::Reason(ENOENT)).toStdString() +
                                                            ".\nCheck the path and try again.");
    EXPECT_TRUE(dialogBack);
}

// The file list shows the folders and the files of the chosen type; a
// pattern typed as the name lists the files it matches instead, and the
// dialog stays up: no file is named "*.txt".
TEST_F(RealDialogs, APatternTypedListsTheFilesItMatches)
{
    testutil::TempDir dir;
    testutil::writeFile(dir.file("a.cmp"), "");
    testutil::writeFile(dir.file("b.txt"), "");
    testutil::writeFile(dir.file(".hidden.cmp"), "");
    ASSERT_EQ(mkdir(dir.file("sub").c_str(), 0700), 0);
    QStringList before, after;
    bool stillUp = false;
    auto listed = [](Dialogs::FileChooser *dlg) {
        QStringList names;
        auto *list = dlg->findChild<QListWidget *>("listView");
        for (int i = 0; list && i < list->count(); ++i)
            names << list->item(i)->text();
        return names;
    };
    WhenModalIsUp<Dialogs::FileChooser>([&](Dialogs::FileChooser *dlg) {
        ASSERT_TRUE(QTest::qWaitFor([dlg] { return dlg->IsListed(); }, 20000)) << "the folder was not listed";
        before = listed(dlg);
        auto *edit = dlg->findChild<QLineEdit *>("fileNameEdit");
        ASSERT_NE(edit, nullptr);
        QTest::keyClicks(edit, "*.txt");
        QTest::keyClick(edit, Qt::Key_Return);
        after = listed(dlg);
        stillUp = dlg->isVisible();
        QTest::keyClick(dlg, Qt::Key_Escape);
    });
    Dialogs::FileRequest rq;
    rq.filter = "Compilations|*.cmp";
    rq.initialDir = dir.path();
    rq.defaultExt = "cmp";
    EXPECT_EQ(service->SaveFile(rq), std::nullopt);
    EXPECT_EQ(before, QStringList({"sub", "a.cmp"}));
    EXPECT_EQ(after, QStringList({"sub", "b.txt"}));
    EXPECT_TRUE(stillUp);
}
