// The program's own file window driven as a user drives it, offscreen, with
// real clicks and keys: the row clicked is the file given back, also of two
// names that show alike; a listed name with "*" or "?" in it is a name; the
// name taken keeps its bytes, folders typed or clicked are entered, paths
// typed go where they say. New Folder, Home and "~", Backspace and Alt+Up,
// hidden files, and a fresh listing on F5 and when the user comes back to
// the window. The window's own boxes go to the dialogs double.
#include "ChooserDriving.h"

#include "common/ChildLocale.h"
#include "common/TestUtil.h"
#include "platform/Cp1252.h"
#include "platform/ScriptedDialogs.h"
#include "platform/SystemText.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QDialog>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QListWidget>
#include <QProcess>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <langinfo.h>
#include <memory>
#include <optional>
#include <pwd.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using Dialogs::FileChooser;
using choosertest::Child;
using choosertest::ClickRow;
using choosertest::DoubleClickRow;
using choosertest::Rows;
using choosertest::RowsShowing;
using choosertest::WaitListed;

namespace {

namespace fs = std::filesystem;

const std::vector<testutil::LocaleCase> &Latin1()
{
    static const std::vector<testutil::LocaleCase> cases = {{"de_DE", "ISO-8859-1", "M\u00FCller"}};
    return cases;
}
const std::vector<testutil::LocaleCase> &Utf8()
{
    static const std::vector<testutil::LocaleCase> cases = {{"C", "UTF-8", "M\u00FCller"}};
    return cases;
}

// True where the test goes on in this process: its locale's character set
// is UTF-8. Elsewhere the test has run again in a child under C.UTF-8.
bool HereUnderUtf8()
{
    if (std::strcmp(nl_langinfo(CODESET), "UTF-8") == 0)
        return true;
    if (!testutil::RunUnderLocales(Utf8()))
        ADD_FAILURE() << "C.UTF-8 could not be had";
    return false;
}

// An environment variable set for the life of the object (unset with
// nullptr), the old value back when it goes.
class Variable {
public:
    Variable(const char *name, const char *value) : name_(name)
    {
        if (const char *old = std::getenv(name))
            old_ = old;
        if (value)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    ~Variable()
    {
        if (old_)
            setenv(name_, old_->c_str(), 1);
        else
            unsetenv(name_);
    }
    Variable(const Variable &) = delete;
    Variable &operator=(const Variable &) = delete;

private:
    const char *name_;
    std::optional<std::string> old_;
};

class ChooserWindow : public ::testing::Test {
protected:
    void TearDown() override
    {
        dlg.reset();
        // (A run that leaves during a read leaves at once.)
        if (!std::getenv("MIXDECK_TEST_CHOOSER_QUIT")) {
            EXPECT_TRUE(choosertest::NoReadsUnderway());
        }
    }
    // The window in mode, on folder, shown, active and listed.
    FileChooser &Show(FileChooser::Mode mode, const std::string &folder,
                      const std::vector<std::string> &filters = {"All files (*)"})
    {
        dlg = std::make_unique<FileChooser>(nullptr, QStringLiteral("Pick"), mode);
        if (mode != FileChooser::Mode::Folder)
            dlg->SetFilters(filters, 0);
        dlg->SetFolder(folder);
        dlg->show();
        EXPECT_TRUE(QTest::qWaitForWindowActive(dlg.get()));
        EXPECT_TRUE(WaitListed(*dlg)) << "the folder was not listed";
        return *dlg;
    }
    QListWidget *List() { return choosertest::ListOf(*dlg); }
    QLineEdit *Name() { return Child<QLineEdit>(*dlg, "fileNameEdit"); }
    void Click(const char *button) { QTest::mouseClick(Child<QAbstractButton>(*dlg, button), Qt::LeftButton); }
    // Types text over what the name field holds, with keys.
    void Type(const QString &text)
    {
        QLineEdit *name = Name();
        name->setFocus();
        QTest::keyClick(name, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(name, Qt::Key_Delete);
        choosertest::TypeKeys(name, text);
    }
    // The row showing text (the only one), or -1.
    int Row(const QString &text)
    {
        const std::vector<int> rows = RowsShowing(*dlg, text);
        return rows.size() == 1 ? rows.front() : -1;
    }
    bool Accepted() const { return dlg->result() == QDialog::Accepted && !dlg->isVisible(); }
    std::vector<std::string> Boxes() const
    {
        std::vector<std::string> texts;
        for (const auto &b : boxes.MessageBoxes())
            texts.push_back(b.ShownText());
        return texts;
    }

    ScriptedDialogs boxes;
    Dialogs::ScopedService useBoxes{boxes};
    testutil::TempDir dir;
    std::unique_ptr<FileChooser> dlg;
};

// How a row is taken once clicked.
enum class Take { OpenButton, ReturnInList, ReturnInName, DoubleClick };
const char *TakeName(Take t)
{
    switch (t) {
    case Take::OpenButton: return "the Open button";
    case Take::ReturnInList: return "Return in the list";
    case Take::ReturnInName: return "Return in the name field";
    case Take::DoubleClick: return "a double click";
    }
    return "";
}

} // namespace

// Two names that show alike (bytes that are no UTF-8 under a UTF-8 locale,
// both shown with U+FFFD): the row clicked is the file given back, however
// it is then taken; the two rows give the two files. The same text typed
// is refused in a box, as is the clicked text once edited: never a third
// file, never the other one.
TEST_F(ChooserWindow, TheRowClickedIsTheFileGivenBackOfTwoThatShowAlike)
{
    if (!HereUnderUtf8())
        return;
    const std::string names[] = {"mix\xE8.cmp", "mix\xE9.cmp"};
    for (const std::string &n : names)
        testutil::writeFile(dir.file(n), n);
    const QString shown = QString::fromUtf8("mix\uFFFD.cmp");
    for (const Take take : {Take::OpenButton, Take::ReturnInList, Take::ReturnInName, Take::DoubleClick}) {
        std::vector<std::string> chosen;
        for (int which = 0; which < 2; ++which) {
            SCOPED_TRACE(std::string("row ") + std::to_string(which + 1) + ", taken with " + TakeName(take));
            Show(FileChooser::Mode::Open, dir.path(), {"Compilations (*.cmp)"});
            const std::vector<int> rows = RowsShowing(*dlg, shown);
            ASSERT_EQ(rows.size(), 2u) << Rows(*dlg).join(", ").toStdString();
            ClickRow(List(), rows[size_t(which)]);
            EXPECT_EQ(Name()->text(), shown);
            switch (take) {
            case Take::OpenButton: Click("acceptButton"); break;
            case Take::ReturnInList: QTest::keyClick(List(), Qt::Key_Return); break;
            case Take::ReturnInName:
                Name()->setFocus();
                QTest::keyClick(Name(), Qt::Key_Return);
                break;
            case Take::DoubleClick: DoubleClickRow(List(), rows[size_t(which)]); break;
            }
            ASSERT_TRUE(Accepted());
            chosen.push_back(dlg->Chosen());
        }
        // The rows of names that show alike are in the order of their bytes.
        EXPECT_EQ(chosen, std::vector<std::string>({dir.file(names[0]), dir.file(names[1])}));
    }
    EXPECT_TRUE(Boxes().empty());

    // Typed, the text names no one file: refused, the dialog stays.
    const std::string refused =
        "More than one name in this folder shows as mix\xEF\xBF\xBD.cmp.\nPick the one you mean in the list.";
    Show(FileChooser::Mode::Save, dir.path(), {"Compilations (*.cmp)"});
    Type(shown);
    QTest::keyClick(Name(), Qt::Key_Return);
    EXPECT_TRUE(dlg->isVisible());
    EXPECT_EQ(Boxes(), std::vector<std::string>({refused}));
    // Clicked, then edited back to the same text: no longer the row's.
    boxes.Reset();
    ClickRow(List(), RowsShowing(*dlg, shown).back());
    Name()->setFocus();
    QTest::keyClick(Name(), Qt::Key_End);
    QTest::keyClick(Name(), Qt::Key_X);
    QTest::keyClick(Name(), Qt::Key_Backspace);
    Click("acceptButton");
    EXPECT_TRUE(dlg->isVisible());
    EXPECT_EQ(Boxes(), std::vector<std::string>({refused}));
    for (const std::string &n : names)
        EXPECT_EQ(testutil::readFile(dir.file(n)), n);
}

// A listed name that holds "*" or "?" is a name: clicked and taken, or
// typed as it is listed, it is the file. Only a text that names no entry
// is a pattern, and the pattern ends when another folder is shown.
TEST_F(ChooserWindow, AListedNameWithPatternCharactersIsAName)
{
    for (const char *n : {"best?.cmp", "bestA.cmp", "be*t.cmp", "other.txt", "sub/inner.cmp", "sub/inner.txt"}) {
        fs::create_directories(fs::path(dir.file(n)).parent_path());
        testutil::writeFile(dir.file(n), "");
    }
    struct Case {
        const char *name;
        bool click;
        Take take;
    } cases[] = {
        {"best?.cmp", true, Take::OpenButton},
        {"best?.cmp", true, Take::ReturnInName},
        {"best?.cmp", true, Take::ReturnInList},
        {"best?.cmp", false, Take::ReturnInName},
        {"be*t.cmp", true, Take::OpenButton},
        {"be*t.cmp", false, Take::ReturnInName},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.name) + (c.click ? " clicked" : " typed") + ", taken with " + TakeName(c.take));
        Show(FileChooser::Mode::Open, dir.path());
        if (c.click)
            ClickRow(List(), Row(QString::fromLatin1(c.name)));
        else
            Type(QString::fromLatin1(c.name));
        if (c.take == Take::OpenButton)
            Click("acceptButton");
        else
            QTest::keyClick(c.take == Take::ReturnInList ? static_cast<QWidget *>(List()) : Name(), Qt::Key_Return);
        ASSERT_TRUE(Accepted()) << Rows(*dlg).join(", ").toStdString();
        EXPECT_EQ(dlg->Chosen(), dir.file(c.name));
    }

    // A text that names no entry is a pattern; in another folder it is gone.
    Show(FileChooser::Mode::Open, dir.path(), {"Compilations (*.cmp)"});
    Type(QStringLiteral("best*"));
    QTest::keyClick(Name(), Qt::Key_Return);
    EXPECT_TRUE(dlg->isVisible());
    EXPECT_EQ(Rows(*dlg), QStringList({"sub", "best?.cmp", "bestA.cmp"}));
    DoubleClickRow(List(), Row(QStringLiteral("sub")));
    ASSERT_TRUE(WaitListed(*dlg));
    EXPECT_EQ(Rows(*dlg), QStringList({"inner.cmp"}));
    Click("toParentButton");
    ASSERT_TRUE(WaitListed(*dlg));
    EXPECT_EQ(Rows(*dlg), QStringList({"sub", "be*t.cmp", "best?.cmp", "bestA.cmp"}));
}

// The name taken: each row fails on a change of one token in the window.
TEST_F(ChooserWindow, FoldersAreEnteredAndPathsGoWhereTheySay)
{
    fs::create_directories(dir.file("sub/deeper"));
    testutil::writeFile(dir.file("top.cmp"), "");
    testutil::writeFile(dir.file("sub/in.cmp"), "");
    ASSERT_EQ(symlink("sub", dir.file("tosub").c_str()), 0);
    ASSERT_EQ(symlink("top.cmp", dir.file("totop.cmp").c_str()), 0);
    testutil::TempDir elsewhere;
    using Mode = FileChooser::Mode;
    struct Case {
        const char *what;
        Mode mode;
        const char *in;                      // the folder shown, below dir
        std::function<void()> act;
        std::string folder;                  // shown afterwards
        std::optional<std::string> chosen;   // given back, when accepted
    } cases[] = {
        {"a double click on a folder enters it", Mode::Open, "",
         [this] { DoubleClickRow(List(), Row(QStringLiteral("sub"))); }, dir.file("sub"), std::nullopt},
        {"Return on a folder clicked enters it", Mode::Open, "",
         [this] {
             ClickRow(List(), Row(QStringLiteral("sub")));
             QTest::keyClick(List(), Qt::Key_Return);
         },
         dir.file("sub"), std::nullopt},
        {"the folder dialog: a double click on a folder enters it", Mode::Folder, "",
         [this] { DoubleClickRow(List(), Row(QStringLiteral("sub"))); }, dir.file("sub"), std::nullopt},
        {"a folder's name typed to save enters it", Mode::Save, "",
         [this] {
             Type(QStringLiteral("sub"));
             QTest::keyClick(Name(), Qt::Key_Return);
         },
         dir.file("sub"), std::nullopt},
        {"an absolute path typed is that path", Mode::Save, "sub",
         [&] {
             Type(QString::fromStdString(elsewhere.file("x.cmp")));
             QTest::keyClick(Name(), Qt::Key_Return);
         },
         dir.file("sub"), elsewhere.file("x.cmp")},
        {"../x typed goes up", Mode::Save, "sub",
         [this] {
             Type(QStringLiteral("../x.cmp"));
             QTest::keyClick(Name(), Qt::Key_Return);
         },
         dir.file("sub"), dir.file("x.cmp")},
        {"the folder dialog: Choose with no name takes the folder shown", Mode::Folder, "sub",
         [this] { Click("acceptButton"); }, dir.file("sub"), dir.file("sub")},
        {"the folder dialog: a folder clicked is chosen", Mode::Folder, "",
         [this] {
             ClickRow(List(), Row(QStringLiteral("sub")));
             Click("acceptButton");
         },
         dir.path(), dir.file("sub")},
        {"a link to a folder double-clicked enters it", Mode::Open, "",
         [this] {
             ASSERT_TRUE(QTest::qWaitFor([this] { return Row(QStringLiteral("tosub")) == 1; }, 10000));
             DoubleClickRow(List(), Row(QStringLiteral("tosub")));
         },
         dir.file("tosub"), std::nullopt},
        {"a link to a file double-clicked is taken", Mode::Open, "",
         [this] {
             DoubleClickRow(List(), Row(QStringLiteral("totop.cmp")));
             // (Judged by a read when its type was not known yet.)
             EXPECT_TRUE(QTest::qWaitFor([this] { return !dlg->isVisible(); }, 10000));
         },
         dir.path(), dir.file("totop.cmp")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Show(c.mode, dir.file(c.in));
        c.act();
        if (c.chosen) {
            ASSERT_TRUE(Accepted());
            EXPECT_EQ(dlg->Chosen(), *c.chosen);
        } else {
            EXPECT_TRUE(dlg->isVisible()) << "taken as the file: " << dlg->Chosen();
            EXPECT_TRUE(WaitListed(*dlg));
        }
        EXPECT_EQ(dlg->Folder(), c.folder);
    }
    EXPECT_TRUE(Boxes().empty());

    // The folder dialog lists folders only, links to folders among them.
    Show(FileChooser::Mode::Folder, dir.path());
    EXPECT_TRUE(QTest::qWaitFor([this] { return Rows(*dlg) == QStringList({"sub", "tosub"}); }, 10000))
        << Rows(*dlg).join(", ").toStdString();
}

// A name that is no text of the locale (a Latin-1 byte under UTF-8) keeps
// its bytes, clicked and taken with the button or typed as it is listed.
TEST_F(ChooserWindow, ANameThatIsNoTextOfTheLocaleKeepsItsBytes)
{
    if (!HereUnderUtf8())
        return;
    const std::string file = dir.file("M\xFCller.cmp");
    testutil::writeFile(file, "");
    const QString shown = QString::fromUtf8("M\uFFFDller.cmp");
    for (const bool click : {true, false}) {
        SCOPED_TRACE(click ? "clicked, then Save" : "typed as listed");
        Show(FileChooser::Mode::Save, dir.path(), {"Compilations (*.cmp)"});
        if (click) {
            ClickRow(List(), Row(shown));
            Click("acceptButton");
        } else {
            Type(shown);
            QTest::keyClick(Name(), Qt::Key_Return);
        }
        ASSERT_TRUE(Accepted());
        EXPECT_EQ(dlg->Chosen(), file);
    }
    // The name the dialog was opened with keeps its bytes too.
    dlg = std::make_unique<FileChooser>(nullptr, QStringLiteral("Pick"), FileChooser::Mode::Save);
    dlg->SetFileName(dir.file("Gr\xF6\xDF" "e.cmp"));
    dlg->show();
    ASSERT_TRUE(QTest::qWaitForWindowActive(dlg.get()));
    EXPECT_EQ(Name()->text(), QString::fromUtf8("Gr\uFFFD\uFFFDe.cmp"));
    QTest::keyClick(Name(), Qt::Key_Return);
    ASSERT_TRUE(Accepted());
    EXPECT_EQ(dlg->Chosen(), dir.file("Gr\xF6\xDF" "e.cmp"));
    EXPECT_TRUE(Boxes().empty());
}

// Create New Folder makes "New Folder" in the folder shown, lists and
// selects it and opens its name: Enter renames it, Escape keeps the name.
// A name taken makes "New Folder 2"; a rename onto a name taken, or to a
// name that cannot be one, is refused in a box and replaces nothing; a
// folder that cannot take a new one says so in a box.
TEST_F(ChooserWindow, NewFolderIsMadeSelectedAndNamedInPlace)
{
    testutil::writeFile(dir.file("tape.cmp"), "");
    Show(FileChooser::Mode::Save, dir.path(), {"Compilations (*.cmp)"});
    Type(QStringLiteral("kept"));
    auto editor = [this]() -> QLineEdit * {
        QLineEdit *e = nullptr;
        const bool up = QTest::qWaitFor([&] {
            e = List()->viewport()->findChild<QLineEdit *>(QStringLiteral("renameEdit"));
            return e && e->isVisible() && e->hasFocus();
        }, 10000);
        return up ? e : nullptr;
    };
    auto current = [this] { return List()->currentItem() ? List()->currentItem()->text() : QString(); };

    Click("newFolderButton");
    QLineEdit *edit = editor();
    ASSERT_NE(edit, nullptr) << "no name to edit";
    EXPECT_TRUE(fs::is_directory(dir.file("New Folder")));
    EXPECT_EQ(current(), QStringLiteral("New Folder"));
    EXPECT_EQ(edit->text(), QStringLiteral("New Folder"));
    EXPECT_EQ(edit->selectedText(), QStringLiteral("New Folder"));
    QTest::keyClicks(edit, QStringLiteral("Tapes 1990"));
    QTest::keyClick(edit, Qt::Key_Return);
    ASSERT_TRUE(QTest::qWaitFor([&] { return fs::is_directory(dir.file("Tapes 1990")) && WaitListed(*dlg, 100); }, 10000));
    EXPECT_FALSE(fs::exists(dir.file("New Folder")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return current() == QStringLiteral("Tapes 1990"); }, 10000));
    EXPECT_TRUE(dlg->isVisible()) << "Enter in the name took the dialog's button";
    EXPECT_EQ(Name()->text(), QStringLiteral("kept"));

    // Escape keeps the name, and the dialog.
    Click("newFolderButton");
    edit = editor();
    ASSERT_NE(edit, nullptr);
    QTest::keyClick(edit, Qt::Key_Escape);
    EXPECT_TRUE(dlg->isVisible());
    QTest::qWait(100);
    EXPECT_TRUE(fs::is_directory(dir.file("New Folder")));

    // "New Folder" taken: "New Folder 2". Renamed onto a name taken: the
    // box, nothing replaced.
    testutil::writeFile(dir.file("Tapes 1990/inside.cmp"), "kept");
    Click("newFolderButton");
    edit = editor();
    ASSERT_NE(edit, nullptr);
    EXPECT_TRUE(fs::is_directory(dir.file("New Folder 2")));
    QTest::keyClicks(edit, QStringLiteral("Tapes 1990"));
    QTest::keyClick(edit, Qt::Key_Return);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !boxes.MessageBoxes().empty(); }, 10000));
    EXPECT_EQ(Boxes(), std::vector<std::string>({"New Folder 2 cannot be renamed to Tapes 1990: " +
                                                 testutil::shown(systemtext::Reason(EEXIST)) + "."}));
    EXPECT_TRUE(fs::is_directory(dir.file("New Folder 2")));
    EXPECT_EQ(testutil::readFile(dir.file("Tapes 1990/inside.cmp")), "kept");

    // A name that names no folder: refused before anything is tried.
    boxes.Reset();
    Click("newFolderButton");
    edit = editor();
    ASSERT_NE(edit, nullptr);
    EXPECT_EQ(current(), QStringLiteral("New Folder 3"));
    QTest::keyClicks(edit, QStringLiteral("a/b"));
    QTest::keyClick(edit, Qt::Key_Return);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !boxes.MessageBoxes().empty(); }, 10000));
    EXPECT_EQ(Boxes(), std::vector<std::string>({"a/b cannot name a folder.\nChoose another name."}));
    EXPECT_TRUE(fs::is_directory(dir.file("New Folder 3")));

    // The folder shown gone: the box says why no folder was made.
    boxes.Reset();
    const std::string gone = dir.file("gone");
    fs::create_directories(gone);
    Type(QString::fromStdString(gone));
    QTest::keyClick(Name(), Qt::Key_Return);
    ASSERT_TRUE(WaitListed(*dlg));
    ASSERT_EQ(dlg->Folder(), gone);
    fs::remove(gone);
    Click("newFolderButton");
    ASSERT_TRUE(QTest::qWaitFor([&] { return !boxes.MessageBoxes().empty(); }, 10000));
    EXPECT_EQ(Boxes(), std::vector<std::string>({"A new folder cannot be made in " + gone + ": " +
                                                 testutil::shown(systemtext::Reason(ENOENT)) + "."}));
    EXPECT_FALSE(fs::exists(gone));
}

// Home, and "~" or "~/..." typed, are the home folder: $HOME, or the
// password database's when HOME is not set.
TEST_F(ChooserWindow, HomeAndTildeAreTheHomeFolder)
{
    testutil::TempDir home;
    fs::create_directories(dir.file("sub"));
    fs::create_directories(home.file("tapes"));
    Variable homeVariable("HOME", home.path().c_str());
    using Mode = FileChooser::Mode;
    struct Case {
        const char *what;
        Mode mode;
        std::function<void()> act;
        std::string folder;
        std::optional<std::string> chosen;
    } cases[] = {
        {"the Home button", Mode::Open, [this] { Click("homeButton"); }, home.path(), std::nullopt},
        {"~ typed", Mode::Save,
         [this] {
             Type(QStringLiteral("~"));
             QTest::keyClick(Name(), Qt::Key_Return);
         },
         home.path(), std::nullopt},
        {"~/tapes typed", Mode::Save,
         [this] {
             Type(QStringLiteral("~/tapes"));
             QTest::keyClick(Name(), Qt::Key_Return);
         },
         home.file("tapes"), std::nullopt},
        {"~/tildetape typed", Mode::Save,
         [this] {
             Type(QStringLiteral("~/tildetape"));
             QTest::keyClick(Name(), Qt::Key_Return);
         },
         dir.file("sub"), home.file("tildetape")},
        {"~/ typed in the folder dialog", Mode::Folder,
         [this] {
             Type(QStringLiteral("~/tapes"));
             QTest::keyClick(Name(), Qt::Key_Return);
         },
         dir.file("sub"), home.file("tapes")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Show(c.mode, dir.file("sub"));
        c.act();
        if (c.chosen) {
            ASSERT_TRUE(Accepted());
            EXPECT_EQ(dlg->Chosen(), *c.chosen);
        } else {
            EXPECT_TRUE(dlg->isVisible());
            EXPECT_TRUE(WaitListed(*dlg));
        }
        EXPECT_EQ(dlg->Folder(), c.folder);
    }

    // Without HOME: the password database's home folder.
    Variable noHome("HOME", nullptr);
    const passwd *pw = getpwuid(getuid());
    ASSERT_NE(pw, nullptr);
    Show(Mode::Open, dir.path());
    Click("homeButton");
    EXPECT_EQ(dlg->Folder(), std::string(pw->pw_dir));
}

// Backspace in the list and Alt+Up go to the parent folder; Backspace in
// the name field only edits the name.
TEST_F(ChooserWindow, BackspaceAndAltUpGoToTheParentFolder)
{
    fs::create_directories(dir.file("sub/deeper"));
    Show(FileChooser::Mode::Open, dir.file("sub/deeper"));
    List()->setFocus();
    QTest::keyClick(List(), Qt::Key_Backspace);
    EXPECT_EQ(dlg->Folder(), dir.file("sub"));
    ASSERT_TRUE(WaitListed(*dlg));
    QTest::keyClick(dlg.get(), Qt::Key_Up, Qt::AltModifier);
    EXPECT_EQ(dlg->Folder(), dir.path());
    ASSERT_TRUE(WaitListed(*dlg));
    Type(QStringLiteral("ab"));
    QTest::keyClick(Name(), Qt::Key_Backspace);
    EXPECT_EQ(Name()->text(), QStringLiteral("a"));
    EXPECT_EQ(dlg->Folder(), dir.path());
}

// Hidden files are listed on request, without reading the folder again, so
// the program's own folder below ~/.local is reached with clicks from home.
TEST_F(ChooserWindow, HiddenFilesShowOnRequestAndTheProgramFolderIsReachedByClicks)
{
    testutil::TempDir home;
    fs::create_directories(home.file(".local/share/mixdeck/Compilations"));
    testutil::writeFile(home.file(".hidden.cmp"), "");
    testutil::writeFile(home.file("plain.cmp"), "");
    Variable homeVariable("HOME", home.path().c_str());
    Show(FileChooser::Mode::Open, dir.path(), {"Compilations (*.cmp)"});
    Click("homeButton");
    ASSERT_TRUE(WaitListed(*dlg));
    EXPECT_EQ(Rows(*dlg), QStringList({"plain.cmp"}));
    QTest::mouseClick(Child<QCheckBox>(*dlg, "showHiddenCheck"), Qt::LeftButton);
    EXPECT_TRUE(WaitListed(*dlg));
    EXPECT_EQ(Rows(*dlg), QStringList({".local", ".hidden.cmp", "plain.cmp"}));
    for (const char *folder : {".local", "share", "mixdeck", "Compilations"}) {
        DoubleClickRow(List(), Row(QString::fromLatin1(folder)));
        ASSERT_TRUE(WaitListed(*dlg)) << folder;
    }
    EXPECT_EQ(dlg->Folder(), home.file(".local/share/mixdeck/Compilations"));
}

// Files made while the window is open are listed on F5, when the window is
// shown again and when it is active again after another window (a box over
// it) was; the row current and the name typed stay.
TEST_F(ChooserWindow, FilesMadeWhileOpenAreListedOnF5AndWhenTheUserComesBack)
{
    testutil::writeFile(dir.file("b.cmp"), "");
    Show(FileChooser::Mode::Save, dir.path());
    ClickRow(List(), Row(QStringLiteral("b.cmp")));
    Type(QStringLiteral("typed"));
    struct Way {
        const char *what, *file;
        std::function<void()> come;
    } ways[] = {
        {"F5", "a1.cmp", [this] { QTest::keyClick(dlg.get(), Qt::Key_F5); }},
        {"active again after a box over it", "a2.cmp",
         [this] {
             QDialog over(dlg.get());
             over.setModal(true);
             over.show();
             ASSERT_TRUE(QTest::qWaitForWindowActive(&over));
             over.close();
             // (The focus back to the window, as the desktop gives it.)
             dlg->activateWindow();
             ASSERT_TRUE(QTest::qWaitFor([this] { return QApplication::activeWindow() == dlg.get(); }, 10000));
         }},
        {"shown again", "a3.cmp",
         [this] {
             dlg->hide();
             dlg->show();
         }},
    };
    QStringList expected = {"b.cmp"};
    for (const Way &w : ways) {
        SCOPED_TRACE(w.what);
        testutil::writeFile(dir.file(w.file), "");
        QTest::qWait(50);
        EXPECT_EQ(Rows(*dlg), expected) << "listed before the user came back";
        w.come();
        expected.insert(expected.size() - 1, QString::fromLatin1(w.file));
        EXPECT_TRUE(QTest::qWaitFor([&] { return dlg->IsListed() && Rows(*dlg) == expected; }, 10000))
            << Rows(*dlg).join(", ").toStdString();
        ASSERT_NE(List()->currentItem(), nullptr);
        EXPECT_EQ(List()->currentItem()->text(), QStringLiteral("b.cmp"));
        EXPECT_EQ(Name()->text(), QStringLiteral("typed"));
    }
}

// The "Look in" field and the name field hold the names' characters only:
// copied, the path works in a shell (no isolate marks around it).
TEST_F(ChooserWindow, TheFieldsCopyThePathWithoutMarks)
{
    if (!HereUnderUtf8())
        return;
    const std::string folder = dir.file("M\xC3\xBCller \xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D");
    fs::create_directories(folder);
    testutil::writeFile(folder + "/tape \xD7\x90.cmp", "");
    Show(FileChooser::Mode::Open, folder);
    QClipboard *clipboard = QApplication::clipboard();
    auto *lookIn = Child<QLineEdit>(*dlg, "lookInEdit");
    QTest::mouseClick(lookIn, Qt::LeftButton);
    QTest::keyClick(lookIn, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(lookIn, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(clipboard->text(), QString::fromStdString(folder));
    ClickRow(List(), 0);
    Name()->setFocus();
    QTest::keyClick(Name(), Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(Name(), Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(clipboard->text(), QString::fromUtf8("tape \u05D0.cmp"));
}

// A folder that cannot be read says why in the list: gone while shown (F5),
// and, for a user the folder's mode keeps out, not open to that user.
TEST_F(ChooserWindow, AFolderThatCannotBeReadSaysWhy)
{
    const char *unprivileged = std::getenv("MIXDECK_TEST_CHOOSER_UNPRIVILEGED");
    if (geteuid() != 0 || unprivileged) {
        // Kept out by the folder's mode.
        const std::string closed = dir.file("closed");
        ASSERT_EQ(mkdir(closed.c_str(), 0700), 0);
        ASSERT_EQ(chmod(closed.c_str(), 0), 0);
        Show(FileChooser::Mode::Open, dir.path());
        DoubleClickRow(List(), Row(QStringLiteral("closed")));
        ASSERT_TRUE(WaitListed(*dlg));
        EXPECT_EQ(testutil::words(Rows(*dlg).join("|")).toStdString(),
                  "The folder " + closed + " cannot be read: " + testutil::shown(systemtext::Reason(EACCES)) + ".");
        chmod(closed.c_str(), 0700);
        if (unprivileged)
            return;
    } else {
        // Root passes by a folder's mode: the same run by user nobody, in a
        // child of the test program.
        testutil::TempDir top;
        struct stat st {};
        bool open = true;
        for (fs::path p = fs::path(top.path()).parent_path(); !p.empty() && p != p.parent_path(); p = p.parent_path())
            open = open && stat(p.c_str(), &st) == 0 && (st.st_mode & S_IXOTH);
        if (!open) {
            std::printf("note: other users may not enter the folder above the tests' TMPDIR; the run as another user is "
                        "left out\n");
        } else {
            const std::string tmp = top.file("tmp"), runtime = top.file("runtime");
            ASSERT_EQ(chmod(top.path().c_str(), 0755), 0);
            for (const std::string &f : {tmp, runtime}) {
                ASSERT_EQ(mkdir(f.c_str(), 0700), 0);
                ASSERT_EQ(chown(f.c_str(), testutil::kNobody, testutil::kNobody), 0);
            }
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.insert("TMPDIR", QString::fromStdString(tmp));
            env.insert("XDG_RUNTIME_DIR", QString::fromStdString(runtime));
            env.insert("MIXDECK_TEST_CHOOSER_UNPRIVILEGED", "1");
            testutil::WithoutLeakCheck(env);
            QProcess child;
            child.setProcessEnvironment(env);
            child.setProcessChannelMode(QProcess::MergedChannels);
            child.setChildProcessModifier([] {
                if (setgid(testutil::kNobody) != 0 || setuid(testutil::kNobody) != 0)
                    _exit(3);
            });
            child.start(QCoreApplication::applicationFilePath(),
                        {"--gtest_filter=ChooserWindow.AFolderThatCannotBeReadSaysWhy"});
            ASSERT_TRUE(child.waitForFinished(120000));
            const std::string out = child.readAll().toStdString();
            EXPECT_EQ(child.exitCode(), 0) << out;
            EXPECT_NE(out.find("[  PASSED  ] 1 test"), std::string::npos) << out;
        }
    }

    // Gone while shown: F5 says so.
    const std::string gone = dir.file("gone");
    fs::create_directories(gone);
    testutil::writeFile(gone + "/a.cmp", "");
    Show(FileChooser::Mode::Open, gone);
    EXPECT_EQ(Rows(*dlg), QStringList({"a.cmp"}));
    fs::remove_all(gone);
    QTest::keyClick(dlg.get(), Qt::Key_F5);
    ASSERT_TRUE(QTest::qWaitFor([&] { return dlg->IsListed() && Rows(*dlg).size() == 1 && Rows(*dlg)[0] != "a.cmp"; },
                                10000));
    EXPECT_EQ(testutil::words(Rows(*dlg).join("|")).toStdString(),
              "The folder " + gone + " cannot be read: " + testutil::shown(systemtext::Reason(ENOENT)) + ".");
    EXPECT_EQ(List()->item(0)->flags(), Qt::NoItemFlags);
}

// Under de_DE.ISO-8859-1: the two UTF-8 names Äpfel.cmp and Öpfel.cmp show
// alike, and the row clicked is the file given back; a name typed that the
// locale cannot write is refused, never taken as "?"; a new folder named in
// the locale's letters has the locale's bytes, and one named in letters it
// cannot write is refused and keeps its name.
TEST_F(ChooserWindow, UnderALatin1LocaleTheBytesAreTheLocales)
{
    if (!testutil::ChildLocale(Latin1())) {
        if (!testutil::RunUnderLocales(Latin1()))
            GTEST_SKIP() << "de_DE.ISO-8859-1 cannot be built here";
        return;
    }
    ASSERT_STREQ(nl_langinfo(CODESET), "ISO-8859-1");
    const std::string names[] = {"\xC3\x84pfel.cmp", "\xC3\x96pfel.cmp"};
    for (const std::string &n : names)
        testutil::writeFile(dir.file(n), n);
    const QString shown = QString::fromUtf8("\u00C3\uFFFDpfel.cmp");
    std::vector<std::string> chosen;
    for (int which = 0; which < 2; ++which) {
        Show(FileChooser::Mode::Save, dir.path(), {"Compilations (*.cmp)"});
        const std::vector<int> rows = RowsShowing(*dlg, shown);
        ASSERT_EQ(rows.size(), 2u) << Rows(*dlg).join(", ").toStdString();
        ClickRow(List(), rows[size_t(which)]);
        Click("acceptButton");
        ASSERT_TRUE(Accepted());
        chosen.push_back(dlg->Chosen());
    }
    EXPECT_EQ(chosen, std::vector<std::string>({dir.file(names[0]), dir.file(names[1])}));

    // A name the locale cannot write.
    Show(FileChooser::Mode::Save, dir.path(), {"Compilations (*.cmp)"});
    Type(QString::fromUtf8("\u03A9mega"));
    QTest::keyClick(Name(), Qt::Key_Return);
    EXPECT_TRUE(dlg->isVisible());
    EXPECT_EQ(Boxes(), std::vector<std::string>({"The name cannot be written in the character set of this system's "
                                                 "locale (ISO-8859-1).\nChoose another name."}));

    // New folders named in the locale's letters, and in others.
    boxes.Reset();
    for (const bool writable : {true, false}) {
        Click("newFolderButton");
        QLineEdit *edit = nullptr;
        ASSERT_TRUE(QTest::qWaitFor([&] {
            edit = List()->viewport()->findChild<QLineEdit *>(QStringLiteral("renameEdit"));
            return edit && edit->hasFocus();
        }, 10000));
        choosertest::TypeKeys(edit, writable ? QString::fromUtf8("Gr\u00F6\u00DFe") : QString::fromUtf8("\u03A9mega"));
        QTest::keyClick(edit, Qt::Key_Return);
        if (writable) {
            EXPECT_TRUE(QTest::qWaitFor([&] { return fs::is_directory(dir.file("Gr\xF6\xDF" "e")); }, 10000));
            EXPECT_TRUE(QTest::qWaitFor([&] { return Row(QString::fromUtf8("Gr\u00F6\u00DFe")) >= 0; }, 10000));
        } else {
            ASSERT_TRUE(QTest::qWaitFor([&] { return !boxes.MessageBoxes().empty(); }, 10000));
            EXPECT_EQ(Boxes(), std::vector<std::string>({"The name cannot be written in the character set of this "
                                                         "system's locale (ISO-8859-1).\nChoose another name."}));
            EXPECT_TRUE(fs::is_directory(dir.file("New Folder")));
        }
    }
    for (const auto &e : fs::directory_iterator(dir.path()))
        EXPECT_EQ(e.path().filename().string().find('?'), std::string::npos) << e.path();
}

// Leaving the program while a folder of 30,000 entries is being read ends
// it cleanly, 100 times of 100: each run is a child of the test program
// that shows the window on the folder, closes it after a while (Escape,
// then the window deleted) and leaves main at once, the read under way.
// The whiles spread over the read (0 to 190 ms), so that runs leave in
// each part of it: listing, sorting and handing over.
TEST_F(ChooserWindow, QuitWhileABigFolderIsReadEndsCleanly)
{
    if (const char *run = std::getenv("MIXDECK_TEST_CHOOSER_QUIT")) {
        // One run: "folder|milliseconds".
        const std::string spec = run;
        const size_t bar = spec.rfind('|');
        auto window = std::make_unique<FileChooser>(nullptr, QStringLiteral("Load Compilation"),
                                                    FileChooser::Mode::Open);
        window->SetFilters({"Compilations (*.cmp)"}, 0);
        window->SetFolder(spec.substr(0, bar));
        window->show();
        QTest::qWait(std::atoi(spec.c_str() + bar + 1));
        QTest::keyClick(window.get(), Qt::Key_Escape);
        window.reset();
        std::printf("reads under way at the end: %d\n", FileChooser::ReadsUnderwayForTest());
        return;
    }
    constexpr int kEntries = 30000, kRuns = 100, kAtOnce = 4;
    for (int i = 0; i < kEntries; ++i) {
        const int fd = ::open(dir.file("tape " + std::to_string(i) + ".cmp").c_str(), O_CREAT | O_EXCL | O_WRONLY, 0600);
        ASSERT_GE(fd, 0) << i;
        ::close(fd);
    }
    QElapsedTimer took;
    took.start();
    int started = 0, clean = 0, underway = 0;
    std::vector<std::unique_ptr<QProcess>> running;
    std::vector<std::string> failures;
    while (started < kRuns || !running.empty()) {
        while (started < kRuns && int(running.size()) < kAtOnce) {
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.insert("MIXDECK_TEST_CHOOSER_QUIT",
                       QString::fromStdString(dir.path() + "|" + std::to_string((started % 20) * 10)));
            auto child = std::make_unique<QProcess>();
            child->setProcessEnvironment(env);
            child->setProcessChannelMode(QProcess::MergedChannels);
            child->start(QCoreApplication::applicationFilePath(),
                         {"--gtest_filter=ChooserWindow.QuitWhileABigFolderIsReadEndsCleanly"});
            running.push_back(std::move(child));
            ++started;
        }
        static_cast<void>(QTest::qWaitFor([&] {
            for (const auto &c : running)
                if (c->state() == QProcess::NotRunning)
                    return true;
            return false;
        }, 100));
        for (auto it = running.begin(); it != running.end();) {
            QProcess &c = **it;
            if (c.state() != QProcess::NotRunning) {
                if (took.elapsed() < 600000) {
                    ++it;
                    continue;
                }
                c.kill();
                c.waitForFinished();
            }
            const std::string out = c.readAll().toStdString();
            if (c.exitStatus() == QProcess::NormalExit && c.exitCode() == 0 &&
                out.find("[  PASSED  ] 1 test") != std::string::npos)
                ++clean;
            else if (failures.size() < 3)
                failures.push_back((c.exitStatus() == QProcess::CrashExit ? std::string("crashed: ")
                                                                          : "exit " + std::to_string(c.exitCode()) + ": ") +
                                   out);
            if (out.find("reads under way at the end: 0") == std::string::npos)
                ++underway;
            it = running.erase(it);
        }
    }
    std::printf("note: %d of %d runs left main with a read under way, in %lld ms\n", underway, kRuns,
                static_cast<long long>(took.elapsed()));
    EXPECT_EQ(clean, kRuns);
    for (const std::string &f : failures)
        ADD_FAILURE() << f;
    EXPECT_GE(underway, kRuns / 10) << "too few runs ended during a read to show anything";
}
