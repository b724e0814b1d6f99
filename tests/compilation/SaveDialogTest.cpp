// The save and load dialogs of the main window and the catalogue editor
// through the real file dialog, offscreen (one also on an X server of its
// own), with real keys and clicks: under a UTF-8 locale the toolkit's own
// dialog, with its New Folder button and "~" for the home folder; under
// another character set the program's own window. A name typed with or
// without its extension is asked about, before anything is written, as the
// file that will be written, and "No" leaves that file's bytes; the dialogs
// open in the folder asked for and write the name typed in the bytes of the
// user's locale, whatever character set it has; a pick is never another
// file than the one the user saw. Message boxes the program shows besides
// the dialogs' own go to the dialogs double.
#include "MainFixture.h"

#include "common/ChildLocale.h"
#include "common/FileWindow.h"
#include "common/InChild.h"
#include "common/TestAgain.h"
#include "common/WhenModal.h"
#include "common/XServer.h"
#include "compilation/ManageDB.h"
#include "platform/Cp1252.h"
#include "platform/Dialogs.h"
#include "platform/FileChooser.h"
#include "platform/SystemText.h"
#include "ui_ManageDB.h"

#include <QAbstractButton>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QProcessEnvironment>
#include <QPushButton>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <langinfo.h>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using Dialogs::Button;

using testutil::RealFileDialogs;

bool Exists(const std::string &path)
{
    struct stat st {};
    return lstat(path.c_str(), &st) == 0;
}

// The window of a file dialog: the toolkit's or the program's own.
enum class Window { None, Toolkit, Own };

class SaveDialog : public MainFixture {
protected:
    void SetUp() override
    {
        MainFixture::SetUp();
        shown();
        modify = std::make_unique<TModifyForm>();
        // (Shown, the catalogue editor lists the discs it exports.)
        modify->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(modify.get()));
    }
    void TearDown() override
    {
        modify.reset();
        MainFixture::TearDown();
    }

    // Once the file dialog is up (whichever window the locale gets): name
    // typed over what the name field holds, Enter. With again, the dialog is
    // then waited for once more (brought back by an answer No) and cancelled
    // with Escape; the folder the dialog showed goes to shownFolder, which
    // window it was to window.
    void typeWhenUp(const QString &name, bool again, std::string *shownFolder = nullptr, Window *window = nullptr)
    {
        backAgain = false;
        questions.clear();
        testutil::WhenModalIsUp<QDialog>([=, this](QDialog *dlg) {
            if (window)
                *window = WindowOf(dlg);
            if (shownFolder)
                *shownFolder = FolderShown(dlg);
            ASSERT_TRUE(testutil::TypeName(dlg, name)) << "no name field";
            if (again)
                testutil::WhenModalIsUp<QMessageBox>([this, dlg](QMessageBox *box) {
                    questions.push_back(box->text());
                    testutil::WhenModalIsUp<QDialog>([this, dlg](QDialog *back) {
                        backAgain = back == dlg;
                        QTest::keyClick(back, Qt::Key_Escape);
                    });
                    QAbstractButton *no = box->button(QMessageBox::No);
                    ASSERT_NE(no, nullptr);
                    QTest::mouseClick(no, Qt::LeftButton);
                });
            QTest::keyClick(testutil::NameField(dlg), Qt::Key_Return);
        });
    }
    // Which window a file dialog is.
    static Window WindowOf(QDialog *dlg)
    {
        return qobject_cast<QFileDialog *>(dlg) ? Window::Toolkit
               : qobject_cast<Dialogs::FileChooser *>(dlg) ? Window::Own
                                                            : Window::None;
    }
    // The folder a file dialog shows, as the file system's bytes.
    static std::string FolderShown(QDialog *dlg)
    {
        if (auto *own = qobject_cast<Dialogs::FileChooser *>(dlg))
            return own->Folder();
        if (auto *toolkit = qobject_cast<QFileDialog *>(dlg))
            return QFile::encodeName(toolkit->directory().absolutePath()).toStdString();
        return std::string();
    }
    // The text of the compilation label, without the isolate around the name.
    QString label() { return QString(ui().CompilationName->text()).remove(QChar(0x2068)).remove(QChar(0x2069)); }
    void saveCompilation()
    {
        // (Save is enabled by a change; the same compilation saved again.)
        ui().SaveCompilationMenuItem->setEnabled(true);
        pickFromMenu({ui().TAPEManagerMenu}, ui().SaveCompilationMenuItem);
    }

    RealFileDialogs realFiles{dialogs};
    Dialogs::ScopedService useRealFiles{realFiles};
    std::unique_ptr<TModifyForm> modify;
    bool backAgain = false;
    std::vector<QString> questions;   // the texts of the boxes answered No
};

} // namespace

// Every save dialog, typed the name with and without its extension, over
// a file that is there and where none is: one question when the file is
// there, naming it, none otherwise; answered No, the file keeps its bytes
// and the dialog comes back; with no file there, the file written is the
// name with the extension. Under UTF-8: the toolkit's dialog.
TEST_F(SaveDialog, EachSaveAsksOnceAboutTheFileItWritesAndNoLeavesItsBytes)
{
    if (!testutil::UnderUtf8())
        return;
    struct Save {
        const char *what;
        std::string folder;
        std::string ext;
        std::function<void()> run;
    };
    const std::string exports = dir.file("Exports");
    std::filesystem::create_directories(dir.file("Compilations"));
    std::filesystem::create_directories(exports);
    const Save saves[] = {
        {"Save Compilation", dir.file("Compilations"), ".cmp", [this] { saveCompilation(); }},
        {"Export to HTML", exports, ".html", [this] { modify->ui->ExportHTMLMenuItem->trigger(); }},
        {"Export to Word DOC", exports, ".docx", [this] { modify->ui->ExportDOCMenuItem->trigger(); }},
        {"Export to Excel XLS", exports, ".xlsx", [this] { modify->ui->ExportXLSMenuItem->trigger(); }},
        {"Export to CSV", exports, ".csv", [this] { modify->ui->ExportCSVMenuItem->trigger(); }},
        {"Export to Windows CDPlayer *.ini", home.path(), ".ini", [this] { modify->ui->ExportCDPlyMenuItem->trigger(); }},
    };
    const std::string old = "[old]\r\nkept=1\r\n";
    for (const Save &s : saves) {
        for (const bool withExt : {false, true}) {
            for (const bool there : {false, true}) {
                const std::string base = "list";
                const std::string target = s.folder + "/" + base + s.ext;
                SCOPED_TRACE(std::string(s.what) + ", typed " + base + (withExt ? s.ext : "") +
                             (there ? ", the file there" : ", no file there"));
                std::remove(target.c_str());
                if (there)
                    testutil::writeFile(target, old);
                dialogs.Reset();
                Window window = Window::None;
                typeWhenUp(QString::fromStdString(base + (withExt ? s.ext : "")), there, nullptr, &window);
                s.run();
                EXPECT_EQ(window, Window::Toolkit) << "not the toolkit's dialog";
                for (const auto &b : dialogs.MessageBoxes())
                    ADD_FAILURE() << "a box: " << b.ShownText();
                if (there) {
                    ASSERT_EQ(questions.size(), 1u);
                    EXPECT_EQ(testutil::words(questions[0]).toStdString(),
                              target + " already exists.\nDo you want to replace it?");
                    EXPECT_TRUE(backAgain) << "the dialog did not come back after No";
                    EXPECT_EQ(testutil::readFile(target), old) << "replaced after No";
                } else {
                    EXPECT_TRUE(questions.empty()) << testutil::words(questions.front()).toStdString();
                    EXPECT_TRUE(Exists(target)) << target << " not written";
                }
                EXPECT_FALSE(Exists(s.folder + "/" + base)) << "written without its extension";
                EXPECT_EQ(dialogs.UnscriptedCount(), 0);
            }
        }
    }
}

// Load Compilation finds "tape1" typed as tape1.cmp.
TEST_F(SaveDialog, LoadFindsANameTypedWithoutItsExtension)
{
    if (!testutil::UnderUtf8())
        return;
    std::filesystem::create_directories(dir.file("Compilations"));
    testutil::writeFile(dir.file("Compilations/tape1.cmp"), "[INFOS]\r\ntapelength=46 min\r\n");
    typeWhenUp(QStringLiteral("tape1"), false);
    pickFromMenu({ui().TAPEManagerMenu}, ui().LoadCompilationMenuItem);
    EXPECT_TRUE(dialogs.MessageBoxes().empty()) << dialogs.MessageBoxes().front().ShownText();
    EXPECT_EQ(label(), QStringLiteral("tape1.cmp"));
    EXPECT_EQ(ui().TapeLen->currentText().trimmed(), QStringLiteral("46 min"));
}

// A listed file clicked with the mouse and Return in Load Compilation is
// the file loaded, a name that holds "?" as well as any other (it is a
// name, not a pattern).
TEST_F(SaveDialog, AListedFileClickedAndReturnLoads)
{
    if (!testutil::UnderUtf8())
        return;
    std::filesystem::create_directories(dir.file("Compilations"));
    testutil::writeFile(dir.file("Compilations/tape1.cmp"), "[INFOS]\r\ntapelength=46 min\r\n");
    testutil::writeFile(dir.file("Compilations/best?.cmp"), "[INFOS]\r\ntapelength=60 min\r\n");
    testutil::writeFile(dir.file("Compilations/best1.cmp"), "[INFOS]\r\ntapelength=90 min\r\n");
    struct Case {
        const char *name, *length;
    };
    for (const Case c : {Case{"tape1.cmp", "46 min"}, Case{"best?.cmp", "60 min"}}) {
        SCOPED_TRACE(c.name);
        form->DiscardCompilation();
        dialogs.Reset();
        bool clicked = false;
        testutil::WhenModalIsUp<QFileDialog>([&](QFileDialog *dlg) {
            ASSERT_TRUE(testutil::WaitListed(dlg, {"tape1.cmp", "best?.cmp", "best1.cmp"})) << "the folder was not listed";
            clicked = testutil::ClickListed(dlg, QString::fromLatin1(c.name));
            ASSERT_TRUE(clicked);
            QTest::keyClick(testutil::FileList(dlg), Qt::Key_Return);
        });
        pickFromMenu({ui().TAPEManagerMenu}, ui().LoadCompilationMenuItem);
        EXPECT_TRUE(clicked);
        for (const auto &b : dialogs.MessageBoxes())
            ADD_FAILURE() << "a box: " << b.ShownText();
        EXPECT_EQ(label(), QString::fromLatin1(c.name));
        EXPECT_EQ(ui().TapeLen->currentText().trimmed(), QString::fromLatin1(c.length));
    }
}

namespace {
// Set in the child that runs on an X server of its own.
const char *const kDisplayVariable = "MIXDECK_SAVE_DIALOG_DISPLAY";

// Runs the current test again in a child on an X server of the test's own,
// under C.UTF-8.
void RunOnAnXServer()
{
    ASSERT_EQ(access("/usr/bin/Xvfb", X_OK), 0) << "/usr/bin/Xvfb is missing: run scripts/deps --test";
    testutil::TempDir dir;
    const testutil::XServer x(dir.path());
    ASSERT_FALSE(x.display().empty()) << "Xvfb did not start";
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    testutil::OnXServer(env, x.display());
    for (const char *v : {"LANGUAGE", "LC_ALL", "LC_CTYPE", "LC_MESSAGES"})
        env.remove(QString::fromLatin1(v));
    env.insert(QStringLiteral("LANG"), QStringLiteral("C.UTF-8"));
    env.insert(QString::fromLatin1(kDisplayVariable), QString::fromStdString(x.display()));
    testutil::RunThisTestAgain(env, 180000, "on the X server " + x.display() + ": ");
}
} // namespace

// Save Compilation under UTF-8, offscreen and on an X server: the New Folder
// button, clicked with the mouse, makes a folder in the folder shown; then
// "~/tildetape" typed saves tildetape.cmp in the home folder.
TEST_F(SaveDialog, NewFolderMakesAFolderWhereShownAndTildeIsTheHomeFolder)
{
    if (!std::getenv(kDisplayVariable))
        RunOnAnXServer();
    if (!testutil::UnderUtf8())
        return;
    const std::string compilations = dir.file("Compilations");
    std::filesystem::create_directories(compilations);
    std::string shownFolder;
    bool madeWhileUp = false;
    testutil::WhenModalIsUp<QFileDialog>([&](QFileDialog *dlg) {
        shownFolder = FolderShown(dlg);
        auto *newFolder = dlg->findChild<QAbstractButton *>(QStringLiteral("newFolderButton"));
        ASSERT_NE(newFolder, nullptr);
        ASSERT_TRUE(newFolder->isVisible() && newFolder->isEnabled());
        ASSERT_TRUE(QTest::qWaitForWindowActive(dlg));
        QTest::mouseClick(newFolder, Qt::LeftButton);
        madeWhileUp = QTest::qWaitFor([&] { return std::filesystem::is_directory(compilations + "/New Folder"); }, 20000);
        // The new folder's name is open for editing in the list; Escape
        // there ends the naming (the folder keeps its name), not the dialog.
        QWidget *naming = nullptr;
        EXPECT_TRUE(QTest::qWaitFor(
            [&] {
                naming = QApplication::focusWidget();
                return naming && testutil::FileList(dlg) && testutil::FileList(dlg)->isAncestorOf(naming);
            },
            20000))
            << "the new folder's name is not open for editing";
        if (naming)
            QTest::keyClick(naming, Qt::Key_Escape);
        ASSERT_TRUE(dlg->isVisible());
        ASSERT_TRUE(testutil::TypeName(dlg, QStringLiteral("~/tildetape")));
        QTest::keyClick(testutil::NameField(dlg), Qt::Key_Return);
    });
    saveCompilation();
    EXPECT_EQ(shownFolder, compilations);
    EXPECT_TRUE(madeWhileUp) << "no folder made in " << compilations;
    for (const auto &b : dialogs.MessageBoxes())
        ADD_FAILURE() << "a box: " << b.ShownText();
    EXPECT_TRUE(Exists(home.file("tildetape.cmp"))) << "not saved in the home folder";
    EXPECT_FALSE(Exists(compilations + "/~")) << "a folder named ~";
    EXPECT_EQ(label(), QStringLiteral("tildetape.cmp"));
}

// Under UTF-8, beside each other, two files whose names are Latin-1 bytes
// (mix\xE9.cmp and mix\xE8.cmp, both shown as "mix\uFFFD.cmp" where a name
// that is not UTF-8 is listed): picked by that name, in Load and in Save
// (a replace question answered Yes), they open or write nothing; the user is
// told in a box why, and the dialog comes back. No other file changes, and
// no file named with U+FFFD is made.
TEST_F(SaveDialog, UnderUtf8ANameThatIsNotUtf8IsNeverAnotherFile)
{
    if (!testutil::UnderUtf8())
        return;
    const std::string compilations = dir.file("Compilations");
    std::filesystem::create_directories(compilations);
    testutil::writeFile(compilations + "/mix\xE9.cmp", "[INFOS]\r\ntapelength=46 min\r\n");
    testutil::writeFile(compilations + "/mix\xE8.cmp", "[INFOS]\r\ntapelength=60 min\r\n");
    const auto before = testutil::folderContents(compilations);
    const QString shown = QStringLiteral("mix\uFFFD.cmp");
    for (const bool load : {true, false}) {
        SCOPED_TRACE(load ? "Load Compilation" : "Save Compilation");
        dialogs.Reset();
        std::vector<QString> told;
        bool back = false;
        testutil::WhenModalIsUp<QDialog>([&](QDialog *dlg) {
            ASSERT_TRUE(testutil::TypeName(dlg, shown));
            // Whatever box follows: Yes where it asks, else noted and closed.
            testutil::WhenModalIsUp<QMessageBox>([&, dlg](QMessageBox *box) {
                told.push_back(box->text());
                testutil::WhenModalIsUp<QDialog>([&, dlg](QDialog *again) {
                    back = again == dlg;
                    QTest::keyClick(again, Qt::Key_Escape);
                });
                if (QAbstractButton *yes = box->button(QMessageBox::Yes))
                    QTest::mouseClick(yes, Qt::LeftButton);
                else
                    QTest::keyClick(box, Qt::Key_Return);
            });
            QTest::keyClick(testutil::NameField(dlg), Qt::Key_Return);
        });
        if (load)
            pickFromMenu({ui().TAPEManagerMenu}, ui().LoadCompilationMenuItem);
        else
            saveCompilation();
        ASSERT_EQ(told.size(), 1u);
        const std::string said = testutil::words(told.front()).toStdString();
        EXPECT_NE(said.find("is not UTF-8"), std::string::npos) << said;
        EXPECT_NE(said.find("Rename the file"), std::string::npos) << said;
        EXPECT_TRUE(back) << "the dialog did not come back";
        for (const auto &b : dialogs.MessageBoxes())
            ADD_FAILURE() << "a box: " << b.ShownText();
        EXPECT_EQ(testutil::folderContents(compilations), before);
        if (load) {
            EXPECT_EQ(label(), QStringLiteral("None")) << "a file was loaded";
        }
    }
}

// Under a locale whose character set is not UTF-8, with the program folder
// below a folder named in that set's bytes: Save Compilation opens in
// "Compilations" there, in the program's own window, and the name typed in
// the locale's script is written in the locale's bytes; the label reads
// the name.
TEST_F(SaveDialog, TheDialogOpensWhereAskedAndWritesTheTypedNameInTheLocalesBytes)
{
    const testutil::LocaleCase *c = testutil::ChildLocale(testutil::OtherCharsetLocales());
    if (!c) {
        if (!testutil::RunUnderLocales(testutil::OtherCharsetLocales()))
            GTEST_SKIP() << "no locale of another character set could be built here";
        return;
    }
    ASSERT_STREQ(nl_langinfo(CODESET), c->charset);
    const QString word = QString::fromUtf8(c->word);
    const std::string bytes = LocalBytes(word);
    ASSERT_EQ(LocalText(bytes), word);
    ASSERT_NE(bytes, std::string(c->word)) << "the locale writes the word as UTF-8 does";

    // The program folder below the word's folder.
    form.reset();
    const std::string home = dir.path() + "/" + bytes + "/home";
    std::filesystem::create_directories(home + "/Compilations");
    testutil::writeFile(home + "/MIXDECK.ini", kThreeDiscs);
    setenv("MIXDECK_HOME", home.c_str(), 1);
    modify.reset();
    shown();

    std::string folder;
    Window window = Window::None;
    typeWhenUp(word, false, &folder, &window);
    saveCompilation();
    EXPECT_EQ(window, Window::Own) << "not the program's own window";
    EXPECT_EQ(folder, home + "/Compilations");
    for (const auto &b : dialogs.MessageBoxes())
        ADD_FAILURE() << "a box: " << b.ShownText();
    const std::string file = home + "/Compilations/" + bytes + ".cmp";
    EXPECT_TRUE(Exists(file)) << "not written in the locale's bytes";
    EXPECT_FALSE(Exists(home + "/Compilations/" + c->word + ".cmp")) << "written in UTF-8";
    EXPECT_EQ(label(), word + ".cmp");
}

// Under de_DE.ISO-8859-1 (the program's own window): a folder and a name
// typed together, "Müller/Größe", are written in the locale's bytes,
// M\xFCller/Gr\xF6\xDFe.cmp; and a listed name that shows a mark for a
// byte that is no letter there (the UTF-8 name Äpfel.cmp, whose second
// byte is a control character in Latin-1), clicked and Return, is the file
// of those bytes: it loads.
TEST_F(SaveDialog, UnderLatin1TheOwnWindowKeepsTheBytesOfWhatIsTypedAndClicked)
{
    static const std::vector<testutil::LocaleCase> latin1 = {{"de_DE", "ISO-8859-1", ""}};
    if (!testutil::ChildLocale(latin1)) {
        if (!testutil::RunUnderLocales(latin1))
            GTEST_SKIP() << "de_DE.ISO-8859-1 cannot be built here";
        return;
    }
    const std::string compilations = dir.file("Compilations");
    std::filesystem::create_directories(compilations + "/M\xFCller");
    Window window = Window::None;
    typeWhenUp(QStringLiteral("M\u00FCller/Gr\u00F6\u00DFe"), false, nullptr, &window);
    saveCompilation();
    EXPECT_EQ(window, Window::Own) << "not the program's own window";
    for (const auto &b : dialogs.MessageBoxes())
        ADD_FAILURE() << "a box: " << b.ShownText();
    EXPECT_TRUE(Exists(compilations + "/M\xFCller/Gr\xF6\xDF" "e.cmp")) << "not written in Latin-1 bytes";

    const std::string apfel = "\xC3\x84pfel.cmp";   // UTF-8 Äpfel.cmp
    testutil::writeFile(compilations + "/" + apfel, "[INFOS]\r\ntapelength=60 min\r\n");
    const QString row = ShownWords(systemtext::Name(apfel));
    ASSERT_TRUE(row.contains(QChar::ReplacementCharacter)) << row.toStdString();
    form->DiscardCompilation();
    dialogs.Reset();
    bool clicked = false;
    testutil::WhenModalIsUp<QDialog>([&](QDialog *dlg) {
        ASSERT_TRUE(testutil::WaitListed(dlg, {row})) << "not listed as " << row.toStdString();
        clicked = testutil::ClickListed(dlg, row);
        ASSERT_TRUE(clicked);
        QTest::keyClick(testutil::FileList(dlg), Qt::Key_Return);
    });
    pickFromMenu({ui().TAPEManagerMenu}, ui().LoadCompilationMenuItem);
    EXPECT_TRUE(clicked);
    for (const auto &b : dialogs.MessageBoxes())
        ADD_FAILURE() << "a box: " << b.ShownText();
    EXPECT_EQ(ui().TapeLen->currentText().trimmed(), QStringLiteral("60 min"));
    EXPECT_EQ(label(), row);
}

// A name typed into a folder that is not there ("missing/x") is refused by
// the save dialog in the program's box, naming that folder and why, and
// the dialog comes back: nothing is written, no folder made.
TEST_F(SaveDialog, SaveRefusesANameInAFolderThatIsNotThere)
{
    if (!testutil::UnderUtf8())
        return;
    std::filesystem::create_directories(dir.file("Compilations"));
    const std::string missing = dir.file("Compilations/missing");
    QString said;
    testutil::WhenModalIsUp<QDialog>([&](QDialog *dlg) {
        ASSERT_TRUE(testutil::TypeName(dlg, QStringLiteral("missing/x")));
        testutil::WhenModalIsUp<QMessageBox>([&, dlg](QMessageBox *box) {
            said = box->text();
            testutil::WhenModalIsUp<QDialog>([&, dlg](QDialog *back) {
                backAgain = back == dlg;
                QTest::keyClick(back, Qt::Key_Escape);
            });
            QTest::keyClick(box, Qt::Key_Return);
        });
        QTest::keyClick(testutil::NameField(dlg), Qt::Key_Return);
    });
    saveCompilation();
    EXPECT_EQ(testutil::words(said).toStdString(), missing + ": " + ShownWords(systemtext::Reason(ENOENT)).toStdString() +
                                                       ".\nCheck the path and try again.");
    EXPECT_TRUE(backAgain);
    EXPECT_FALSE(Exists(missing));
    EXPECT_TRUE(dialogs.MessageBoxes().empty());
}
