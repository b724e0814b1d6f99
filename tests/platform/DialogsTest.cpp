#include "platform/Dialogs.h"
#include "platform/Cp1252.h"
#include "platform/FileChooser.h"
#include "platform/SystemText.h"
#include "platform/ScriptedDialogs.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialogButtonBox>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QFileDialog>
#include <QMenu>
#include <QLineEdit>
#include <QMessageBox>
#include <QPrinter>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QWidget>

#include "common/ChildLocale.h"
#include "common/FileWindow.h"
#include "common/TestUtil.h"
#include "common/WhenModal.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <langinfo.h>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <vector>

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

// Under a UTF-8 locale the save dialog is the toolkit's own (not the
// desktop's): it shows the file types without their pattern lists, the one
// asked for chosen, opens in the folder asked for, and gives back a name
// typed without its extension with it (the program's rule: the toolkit's
// own default suffix is not used).
TEST_F(RealDialogs, SaveDialogTakesFilterFolderAndDefaultExtension)
{
    if (!testutil::UnderUtf8())
        return;
    testutil::TempDir dir;
    QStringList filters;
    QString selectedFilter, directory, suffix;
    bool own = false;
    WhenModalIsUp<QFileDialog>([&](QFileDialog *dlg) {
        own = dlg->testOption(QFileDialog::DontUseNativeDialog);
        suffix = dlg->defaultSuffix();
        auto *types = dlg->findChild<QComboBox *>("fileTypeCombo");
        ASSERT_NE(types, nullptr);
        for (int i = 0; i < types->count(); ++i)
            filters << types->itemText(i);
        selectedFilter = types->currentText();
        directory = dlg->directory().absolutePath();
        ASSERT_TRUE(testutil::TypeName(dlg, QStringLiteral("mytape")));
        QTest::keyClick(testutil::NameField(dlg), Qt::Key_Return);
    });
    Dialogs::FileRequest rq;
    rq.title = "Save Compilation";
    rq.filter = "Text|*.txt|Compilations|*.cmp";
    rq.filterIndex = 2;
    rq.initialDir = dir.path();
    rq.defaultExt = "cmp";
    rq.options = Dialogs::ofOverwritePrompt | Dialogs::ofPathMustExist;
    std::optional<std::string> chosen = service->SaveFile(rq);
    EXPECT_TRUE(own) << "the desktop's dialog";
    EXPECT_EQ(suffix, QString());
    EXPECT_EQ(filters, QStringList({"Text", "Compilations"}));   // shown without their pattern lists
    EXPECT_EQ(selectedFilter, "Compilations");
    EXPECT_EQ(directory, QString::fromStdString(dir.path()));
    EXPECT_EQ(chosen, std::optional<std::string>(dir.path() + "/mytape.cmp"));

    // Cancelled: nothing.
    WhenModalIsUp([](QWidget *w) { QTest::keyClick(w, Qt::Key_Escape); });
    EXPECT_EQ(service->OpenFile(rq), std::nullopt);
}

// Which window a request gets: the toolkit's dialog where the locale's
// character set is UTF-8 and the folder it opens in and the name it fills
// in are UTF-8; the program's own where the toolkit could not open there or
// show that name (a folder named in Latin-1 bytes), and under a locale of
// another character set always. Run here and again under C.UTF-8 and
// de_DE.ISO-8859-1.
TEST_F(RealDialogs, EachRequestGetsTheWindowItsLocaleAndFolderAllow)
{
    static const std::vector<testutil::LocaleCase> locales = {{"C", "UTF-8", ""},
                                                              {"de_DE", "ISO-8859-1", ""}};
    const testutil::LocaleCase *child = testutil::ChildLocale(locales);
    if (!child) {
        if (!testutil::RunUnderLocales(locales))
            GTEST_SKIP() << "no locale could be built here";
        return;
    }
    ASSERT_STREQ(nl_langinfo(CODESET), child->charset);
    const bool utf8 = std::string(child->charset) == "UTF-8";
    testutil::TempDir dir;
    const std::string latin1 = dir.file("M\xFC" "ller");
    ASSERT_EQ(mkdir(latin1.c_str(), 0700), 0);
    ASSERT_EQ(mkdir(dir.file("plain").c_str(), 0700), 0);
    struct Case {
        const char *what;
        std::string folder, name;
        bool browse;
        bool toolkit;   // under UTF-8
    };
    const Case cases[] = {
        {"a file in a UTF-8 folder", dir.file("plain"), "", false, true},
        {"a file with a UTF-8 name filled in", dir.file("plain"), "tape.cmp", false, true},
        {"a file in a Latin-1 folder", latin1, "", false, false},
        {"a file with a Latin-1 name filled in", dir.file("plain"), "M\xFC" "ller.cmp", false, false},
        {"a folder below a UTF-8 folder", dir.file("plain"), "", true, true},
        {"a folder below a Latin-1 folder", latin1, "", true, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        bool toolkit = false, own = false;
        WhenModalIsUp([&](QWidget *w) {
            toolkit = qobject_cast<QFileDialog *>(w) != nullptr;
            own = qobject_cast<Dialogs::FileChooser *>(w) != nullptr;
            QTest::keyClick(w, Qt::Key_Escape);
        });
        if (c.browse) {
            EXPECT_EQ(service->BrowseFolder(nullptr, "Exports", c.folder), std::nullopt);
        } else {
            Dialogs::FileRequest rq;
            rq.initialDir = c.folder;
            rq.fileName = c.name;
            rq.defaultExt = "cmp";
            EXPECT_EQ(service->OpenFile(rq), std::nullopt);
        }
        EXPECT_EQ(toolkit, utf8 && c.toolkit);
        EXPECT_EQ(own, !(utf8 && c.toolkit));
    }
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

// What became of a pick that the dialog answered with a box: the box, and
// whether the same dialog came back after it (it is then cancelled).
struct Refusal {
    BoxSeen box;
    bool back = false;
};

// Once the file dialog is up: name typed, Return; the program's box that
// follows is noted and answered with Return, and the dialog that comes back
// after it cancelled.
void TypeAndNoteTheBox(const QString &name, Refusal &seen)
{
    WhenModalIsUp<QDialog>([&seen, name](QDialog *dlg) {
        ASSERT_TRUE(testutil::TypeName(dlg, name));
        WhenOurBoxIsUp([&seen, dlg](QMessageBox *box) {
            seen.box.take(box);
            WhenModalIsUp<QDialog>([&seen, dlg](QDialog *again) {
                seen.back = again == dlg;
                QTest::keyClick(again, Qt::Key_Escape);
            });
            QTest::keyClick(box, Qt::Key_Return);
        });
        QTest::keyClick(testutil::NameField(dlg), Qt::Key_Return);
    });
}
} // namespace

// Saving over a file that is there asks first, in the program's box, the
// name shown as written: No brings the dialog back, Yes takes the file.
TEST_F(RealDialogs, SavingOverAFileAsksInTheProgramsBox)
{
    if (!testutil::UnderUtf8())
        return;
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
        WhenModalIsUp<QFileDialog>([&](QFileDialog *dlg) {
            ++dialogs;
            auto *edit = testutil::NameField(dlg);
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

// Enter in the replace question is No: the file is not taken, the dialog
// comes back. In both windows: the toolkit's under UTF-8, the program's
// own under another character set.
TEST_F(RealDialogs, EnterInTheReplaceQuestionDoesNotReplace)
{
    static const std::vector<testutil::LocaleCase> locales = {{"C", "UTF-8", ""},
                                                              {"de_DE", "ISO-8859-1", ""}};
    if (!testutil::ChildLocale(locales)) {
        if (!testutil::RunUnderLocales(locales))
            GTEST_SKIP() << "no locale could be built here";
        return;
    }
    testutil::TempDir dir;
    testutil::writeFile(dir.file("tape.cmp"), "old");
    Dialogs::FileRequest rq;
    rq.title = "Save Compilation";
    rq.filter = "Compilations|*.cmp";
    rq.initialDir = dir.path();
    rq.defaultExt = "cmp";
    rq.options = Dialogs::ofOverwritePrompt | Dialogs::ofPathMustExist;
    Refusal seen;
    TypeAndNoteTheBox(QStringLiteral("tape"), seen);
    EXPECT_EQ(service->SaveFile(rq), std::nullopt) << "Enter replaced the file";
    EXPECT_TRUE(seen.box.seen);
    EXPECT_EQ(testutil::words(seen.box.text).toStdString(), dir.file("tape.cmp") + " already exists.\nDo you want to replace it?");
    EXPECT_TRUE(seen.back) << "the dialog did not come back";
}

// A folder typed into the folder browser that is not there is said in the
// program's box: plain text, the name as written; the browser stays up. A
// folder there, typed, is the folder chosen.
TEST_F(RealDialogs, AFolderThatIsNotThereIsSaidInTheProgramsBox)
{
    if (!testutil::UnderUtf8())
        return;
    testutil::TempDir dir;
    Refusal seen;
    TypeAndNoteTheBox(QStringLiteral("<h1>nowhere<h1>"), seen);
    EXPECT_EQ(service->BrowseFolder(nullptr, "Exports", dir.path()), std::nullopt);
    EXPECT_TRUE(seen.box.seen);
    EXPECT_EQ(seen.box.format, Qt::PlainText);
    EXPECT_EQ(testutil::words(seen.box.text).toStdString(), dir.file("<h1>nowhere<h1>") + ": " +
                                                                ShownWords(systemtext::Reason(ENOENT)).toStdString() +
                                                                ".\nCheck the path and try again.");
    EXPECT_TRUE(seen.back);

    ASSERT_EQ(mkdir(dir.file("sub").c_str(), 0700), 0);
    WhenModalIsUp<QFileDialog>([](QFileDialog *dlg) {
        ASSERT_TRUE(testutil::TypeName(dlg, QStringLiteral("sub")));
        QTest::keyClick(testutil::NameField(dlg), Qt::Key_Return);
    });
    EXPECT_EQ(service->BrowseFolder(nullptr, "Exports", dir.path()), std::optional<std::string>(dir.file("sub")));
}

// The file list shows the folders and the files of the chosen type; a
// pattern typed as the name, naming no file, lists the files it matches
// instead, and the dialog stays up: no file is named "*.txt". The pattern
// ends when the folder changes. A listed name that holds "?" is a name.
TEST_F(RealDialogs, APatternTypedListsTheFilesItMatches)
{
    if (!testutil::UnderUtf8())
        return;
    testutil::TempDir dir;
    testutil::writeFile(dir.file("a.cmp"), "");
    testutil::writeFile(dir.file("b.txt"), "");
    testutil::writeFile(dir.file(".hidden.cmp"), "");
    ASSERT_EQ(mkdir(dir.file("sub").c_str(), 0700), 0);
    testutil::writeFile(dir.file("sub/c.cmp"), "");
    testutil::writeFile(dir.file("sub/d.txt"), "");
    testutil::writeFile(dir.file("sub/best?.cmp"), "");
    auto sorted = [](QStringList l) {
        l.sort();
        return l;
    };
    QStringList before, after, below;
    bool stillUp = false;
    WhenModalIsUp<QFileDialog>([&](QFileDialog *dlg) {
        EXPECT_TRUE(testutil::WaitListed(dlg, {"sub", "a.cmp"})) << "the folder was not listed";
        before = sorted(testutil::ListedNames(dlg));
        ASSERT_TRUE(testutil::TypeName(dlg, QStringLiteral("*.txt")));
        QTest::keyClick(testutil::NameField(dlg), Qt::Key_Return);
        EXPECT_TRUE(QTest::qWaitFor([&] { return !testutil::ListedNames(dlg).contains("a.cmp"); }, 20000));
        after = sorted(testutil::ListedNames(dlg));
        stillUp = dlg->isVisible();
        // Into "sub": its files of the chosen type again.
        ASSERT_TRUE(testutil::TypeName(dlg, QStringLiteral("sub")));
        QTest::keyClick(testutil::NameField(dlg), Qt::Key_Return);
        EXPECT_TRUE(testutil::WaitListed(dlg, {"c.cmp", "best?.cmp"})) << "sub was not listed";
        below = sorted(testutil::ListedNames(dlg));
        // "best?.cmp" is a file there: typed, it is that file.
        ASSERT_TRUE(testutil::TypeName(dlg, QStringLiteral("best?.cmp")));
        QTest::keyClick(testutil::NameField(dlg), Qt::Key_Return);
    });
    Dialogs::FileRequest rq;
    rq.filter = "Compilations|*.cmp";
    rq.initialDir = dir.path();
    rq.defaultExt = "cmp";
    EXPECT_EQ(service->SaveFile(rq), std::optional<std::string>(dir.file("sub/best?.cmp")));
    EXPECT_EQ(before, QStringList({"a.cmp", "sub"}));
    EXPECT_EQ(after, QStringList({"b.txt", "sub"}));
    EXPECT_TRUE(stillUp);
    EXPECT_EQ(below, QStringList({"best?.cmp", "c.cmp"}));
}

// Under UTF-8 the toolkit's dialog reads every name as UTF-8 and gives back
// U+FFFD for what it cannot read: a pick holding it is taken only as the
// one entry of those very bytes that shows so (a name that really holds
// U+FFFD); any other is refused in the program's box saying why, and the
// dialog comes back. Nothing else is given back, and no name holding U+FFFD
// that is not there is given back to be made.
TEST_F(RealDialogs, APickHoldingTheReplacementMarkIsTakenOnlyAsTheOneFileOfThoseBytes)
{
    if (!testutil::UnderUtf8())
        return;
    const QString mark(QChar::ReplacementCharacter);
    const std::string utf8Mark = "\xEF\xBF\xBD";
    const char *const notUtf8 = "cannot give back the file it shows as";
    const char *const notThere = "No file or folder is made with";
    struct Case {
        const char *what;
        std::vector<std::string> files;   // made in the folder; a name ending in "/" a folder
        QString typed;                     // or clicked, when listed
        bool open;
        std::string taken;                 // empty: refused
        const char *says;                  // in the box
        std::string named;                 // the path the box names
    };
    const std::vector<Case> cases = {
        {"a name that holds U+FFFD, alone", {"real" + utf8Mark + ".cmp"}, "real" + mark + ".cmp", true,
         "real" + utf8Mark + ".cmp", nullptr, ""},
        {"the same saved over", {"real" + utf8Mark + ".cmp"}, "real" + mark, false, "real" + utf8Mark + ".cmp", nullptr, ""},
        {"a name that holds U+FFFD beside a Latin-1 one shown alike", {"real" + utf8Mark + ".cmp", "real\xE9.cmp"},
         "real" + mark + ".cmp", true, "", notUtf8, "real" + utf8Mark + ".cmp"},
        {"a Latin-1 name, opened", {"mix\xE9.cmp", "mix\xE8.cmp"}, "mix" + mark + ".cmp", true, "", notUtf8,
         "mix" + utf8Mark + ".cmp"},
        {"a Latin-1 name, saved", {"mix\xE9.cmp"}, "mix" + mark, false, "", notUtf8, "mix" + utf8Mark + ".cmp"},
        {"a new name with U+FFFD, saved", {"other.cmp"}, "new" + mark, false, "", notThere, "new" + utf8Mark + ".cmp"},
        {"a file in a Latin-1 folder", {"M\xFCller/", "M\xFCller/x.cmp"}, "M" + mark + "ller/x.cmp", true, "", notUtf8,
         "M" + utf8Mark + "ller"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        testutil::TempDir dir;
        for (const std::string &f : c.files) {
            if (f.back() == '/')
                ASSERT_EQ(mkdir(dir.file(f).c_str(), 0700), 0);
            else
                testutil::writeFile(dir.file(f), "old");
        }
        const auto contents = testutil::folderContents(dir.path());
        Dialogs::FileRequest rq;
        rq.title = "Load Compilation";
        rq.filter = "Compilations|*.cmp";
        rq.initialDir = dir.path();
        rq.defaultExt = "cmp";
        rq.options = c.open ? Dialogs::ofFileMustExist | Dialogs::ofPathMustExist : Dialogs::ofOverwritePrompt;
        Refusal seen;
        if (!c.taken.empty()) {
            // Taken: on saving, after the replace question (Yes).
            WhenModalIsUp<QFileDialog>([&](QFileDialog *dlg) {
                ASSERT_TRUE(testutil::TypeName(dlg, c.typed));
                if (!c.open)
                    WhenOurBoxIsUp([&](QMessageBox *box) {
                        seen.box.take(box);
                        QTest::mouseClick(box->button(QMessageBox::Yes), Qt::LeftButton);
                    });
                QTest::keyClick(testutil::NameField(dlg), Qt::Key_Return);
            });
        } else {
            TypeAndNoteTheBox(c.typed, seen);
        }
        const std::optional<std::string> got = c.open ? service->OpenFile(rq) : service->SaveFile(rq);
        EXPECT_EQ(testutil::folderContents(dir.path()), contents);
        if (!c.taken.empty()) {
            EXPECT_EQ(got, std::optional<std::string>(dir.file(c.taken)));
            if (!c.open) {
                EXPECT_EQ(testutil::words(seen.box.text).toStdString(),
                          dir.file(c.taken) + " already exists.\nDo you want to replace it?");
            }
            continue;
        }
        EXPECT_EQ(got, std::nullopt);
        EXPECT_TRUE(seen.back) << "the dialog did not come back";
        const std::string said = testutil::words(seen.box.text).toStdString();
        EXPECT_NE(said.find(c.says), std::string::npos) << said;
        EXPECT_NE(said.find(dir.file(c.named)), std::string::npos) << said;
        EXPECT_EQ(seen.box.format, Qt::PlainText);
    }
}

// A folder of Latin-1 names under UTF-8: the toolkit's dialog does not list
// a name it cannot read back, and lists the others; a listed name clicked
// with the mouse and Return is that file.
TEST_F(RealDialogs, AClickedNameIsThatFile)
{
    if (!testutil::UnderUtf8())
        return;
    testutil::TempDir dir;
    for (const char *name : {"mix\xE9.cmp", "mix\xE8.cmp", "tape1.cmp", "tape2.cmp"})
        testutil::writeFile(dir.file(name), "");
    QStringList listed;
    WhenModalIsUp<QFileDialog>([&](QFileDialog *dlg) {
        ASSERT_TRUE(testutil::WaitListed(dlg, {"tape1.cmp", "tape2.cmp"}));
        listed = testutil::ListedNames(dlg);
        ASSERT_TRUE(testutil::ClickListed(dlg, QStringLiteral("tape2.cmp")));
        QTest::keyClick(testutil::FileList(dlg), Qt::Key_Return);
    });
    Dialogs::FileRequest rq;
    rq.filter = "Compilations|*.cmp";
    rq.initialDir = dir.path();
    rq.defaultExt = "cmp";
    rq.options = Dialogs::ofFileMustExist;
    EXPECT_EQ(service->OpenFile(rq), std::optional<std::string>(dir.file("tape2.cmp")));
    for (const QString &name : listed)
        EXPECT_FALSE(name.contains(QChar::ReplacementCharacter)) << name.toStdString();
}

// A box the toolkit's dialog shows of its own (here its question before it
// deletes a file, asked from the list's menu) is shown as the program's box:
// plain text, the name with its brackets as written; its No keeps the file,
// and the dialog stays up.
TEST_F(RealDialogs, ABoxTheToolkitsDialogShowsOfItsOwnIsTheProgramsBox)
{
    if (!testutil::UnderUtf8())
        return;
    testutil::TempDir dir;
    const std::string name = "<b>tape<b>.cmp";
    testutil::writeFile(dir.file(name), "old");
    BoxSeen seen;
    bool stillUp = false, deleteOffered = false;
    WhenModalIsUp<QFileDialog>([&](QFileDialog *dlg) {
        ASSERT_TRUE(testutil::WaitListed(dlg, {QString::fromStdString(name)}));
        ASSERT_TRUE(testutil::ClickListed(dlg, QString::fromStdString(name)));
        QAbstractItemView *view = testutil::FileList(dlg);
        const QModelIndex at = view->currentIndex();
        ASSERT_TRUE(at.isValid());
        // The menu of the list, as a right click opens it; its Delete.
        // (It looks again until the menu is up; it holds itself weakly, so
        // that it goes with this scope.)
        auto pickDelete = std::make_shared<std::function<void()>>();
        *pickDelete = [&, self = std::weak_ptr<std::function<void()>>(pickDelete)] {
            auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
            if (!menu) {
                if (const auto again = self.lock())
                    QTimer::singleShot(10, *again);
                return;
            }
            for (QAction *action : menu->actions()) {
                if (QString(action->text()).remove(u'&') != QStringLiteral("Delete") || !action->isEnabled())
                    continue;
                deleteOffered = true;
                WhenOurBoxIsUp([&](QMessageBox *box) {
                    seen.take(box);
                    QTest::mouseClick(box->button(QMessageBox::No), Qt::LeftButton);
                });
                QTest::mouseClick(menu, Qt::LeftButton, Qt::NoModifier, menu->actionGeometry(action).center());
                return;
            }
            menu->close();
        };
        QTimer::singleShot(0, *pickDelete);
        const QPoint where = view->visualRect(at).center();
        QContextMenuEvent menuEvent(QContextMenuEvent::Mouse, where, view->viewport()->mapToGlobal(where));
        QApplication::sendEvent(view->viewport(), &menuEvent);
        stillUp = dlg->isVisible();
        QTest::keyClick(dlg, Qt::Key_Escape);
    });
    Dialogs::FileRequest rq;
    rq.title = "Load Compilation";
    rq.filter = "Compilations|*.cmp";
    rq.initialDir = dir.path();
    rq.defaultExt = "cmp";
    EXPECT_EQ(service->OpenFile(rq), std::nullopt);
    EXPECT_TRUE(deleteOffered) << "no Delete in the list's menu";
    EXPECT_TRUE(seen.seen);
    EXPECT_EQ(seen.format, Qt::PlainText);
    EXPECT_NE(seen.text.indexOf(QString::fromStdString(name)), -1) << seen.text.toStdString();
    EXPECT_TRUE(stillUp);
    EXPECT_EQ(testutil::readFile(dir.file(name)), "old");
}
