// The save dialogs of the main window and the catalogue editor through the
// real file dialog, offscreen, typed into with real keys: a name typed with
// or without its extension is asked about, before anything is written, as
// the file that will be written, and "No" leaves that file's bytes; the
// dialogs open in the folder asked for and write the name typed in the
// bytes of the user's locale, whatever character set it has. Message boxes
// the program shows besides the replace question go to the dialogs double.
#include "MainFixture.h"

#include "common/ChildLocale.h"
#include "common/InChild.h"
#include "common/TestAgain.h"
#include "common/WhenModal.h"
#include "compilation/ManageDB.h"
#include "platform/Cp1252.h"
#include "platform/Dialogs.h"
#include "platform/FileChooser.h"
#include "platform/SystemText.h"
#include "ui_ManageDB.h"

#include <QAbstractButton>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMessageBox>
#include <QListWidget>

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

// The real file dialogs (whose replace question is the real box); every
// other message box to the double.
class RealFileDialogs : public Dialogs::Service {
public:
    explicit RealFileDialogs(ScriptedDialogs &boxes) : boxes_(boxes)
    {
        unsetenv("MIXDECK_DIALOGS");
        real_.reset(Dialogs::NewQtService());
    }
    Button MessageBox(const Dialogs::MessageBoxRequest &rq) override { return boxes_.MessageBox(rq); }
    std::optional<std::string> OpenFile(const Dialogs::FileRequest &rq) override { return real_->OpenFile(rq); }
    std::optional<std::string> SaveFile(const Dialogs::FileRequest &rq) override { return real_->SaveFile(rq); }
    std::optional<std::string> BrowseFolder(QWidget *owner, const std::string &title,
                                            const std::string &initialDir) override
    {
        return real_->BrowseFolder(owner, title, initialDir);
    }
    bool PrinterSetup(QWidget *owner, QPrinter &printer) override { return boxes_.PrinterSetup(owner, printer); }
    Dialogs::OpenResult ShellOpen(const std::string &target) override { return boxes_.ShellOpen(target); }

private:
    ScriptedDialogs &boxes_;
    std::unique_ptr<Dialogs::Service> real_;
};

bool Exists(const std::string &path)
{
    struct stat st {};
    return lstat(path.c_str(), &st) == 0;
}

// Types text with a key press and release for each character (one the
// test library has no key for, a Cyrillic or Han letter, as the key events
// an input method sends: no key code, the character as the text).
void typeKeys(QWidget *w, const QString &text)
{
    for (const QChar c : text) {
        if (c.unicode() < 0x80) {
            QTest::keyClick(w, c.toLatin1());
            continue;
        }
        QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
        QApplication::sendEvent(w, &press);
        QKeyEvent release(QEvent::KeyRelease, 0, Qt::NoModifier, QString(c));
        QApplication::sendEvent(w, &release);
    }
}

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

    // Once the file dialog is up: name typed over what the name field
    // holds, Enter. With again, the dialog is then waited for once more
    // (brought back by an answer No) and cancelled with Escape; the folder
    // the dialog showed goes to shownFolder.
    void typeWhenUp(const QString &name, bool again, std::string *shownFolder = nullptr)
    {
        backAgain = false;
        questions.clear();
        testutil::WhenModalIsUp<Dialogs::FileChooser>([=, this](Dialogs::FileChooser *dlg) {
            ASSERT_TRUE(QTest::qWaitFor([dlg] { return dlg->IsListed(); }, 20000)) << "the folder was not listed";
            if (shownFolder)
                *shownFolder = dlg->Folder();
            auto *edit = dlg->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
            ASSERT_NE(edit, nullptr);
            edit->setFocus();
            QTest::keyClick(edit, Qt::Key_A, Qt::ControlModifier);
            QTest::keyClick(edit, Qt::Key_Delete);
            typeKeys(edit, name);
            if (again)
                testutil::WhenModalIsUp<QMessageBox>([this, dlg](QMessageBox *box) {
                    questions.push_back(box->text());
                    testutil::WhenModalIsUp<Dialogs::FileChooser>([this, dlg](Dialogs::FileChooser *back) {
                        backAgain = back == dlg;
                        QTest::keyClick(back, Qt::Key_Escape);
                    });
                    QAbstractButton *no = box->button(QMessageBox::No);
                    ASSERT_NE(no, nullptr);
                    QTest::mouseClick(no, Qt::LeftButton);
                });
            QTest::keyClick(edit, Qt::Key_Return);
        });
    }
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
// name with the extension.
TEST_F(SaveDialog, EachSaveAsksOnceAboutTheFileItWritesAndNoLeavesItsBytes)
{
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
                typeWhenUp(QString::fromStdString(base + (withExt ? s.ext : "")), there);
                s.run();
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
    std::filesystem::create_directories(dir.file("Compilations"));
    testutil::writeFile(dir.file("Compilations/tape1.cmp"), "[INFOS]\r\ntapelength=46 min\r\n");
    typeWhenUp(QStringLiteral("tape1"), false);
    pickFromMenu({ui().TAPEManagerMenu}, ui().LoadCompilationMenuItem);
    EXPECT_TRUE(dialogs.MessageBoxes().empty()) << dialogs.MessageBoxes().front().ShownText();
    EXPECT_EQ(QString(ui().CompilationName->text()).remove(QChar(0x2068)).remove(QChar(0x2069)),
              QStringLiteral("tape1.cmp"));
    EXPECT_EQ(ui().TapeLen->currentText().trimmed(), QStringLiteral("46 min"));
}


// Under a locale whose character set is not UTF-8, with the program folder
// below a folder named in that set's bytes: Save Compilation opens in
// "Compilations" there, and the name typed in the locale's script is
// written in the locale's bytes; the label reads the name.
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
    typeWhenUp(word, false, &folder);
    saveCompilation();
    EXPECT_EQ(folder, home + "/Compilations");
    for (const auto &b : dialogs.MessageBoxes())
        ADD_FAILURE() << "a box: " << b.ShownText();
    const std::string file = home + "/Compilations/" + bytes + ".cmp";
    EXPECT_TRUE(Exists(file)) << "not written in the locale's bytes";
    EXPECT_FALSE(Exists(home + "/Compilations/" + c->word + ".cmp")) << "written in UTF-8";
    EXPECT_EQ(QString(ui().CompilationName->text()).remove(QChar(0x2068)).remove(QChar(0x2069)), word + ".cmp");
}

// A name whose bytes are no characters of the locale's set (here a Latin-1
// byte under UTF-8) is listed with U+FFFD in its place and, picked from the
// list, is the file of those bytes: it loads.
TEST_F(SaveDialog, ANameThatIsNoTextOfTheLocaleIsPickedAsItsBytes)
{
    if (std::strcmp(nl_langinfo(CODESET), "UTF-8") != 0)
        GTEST_SKIP() << "the test's locale is not UTF-8";
    std::filesystem::create_directories(dir.file("Compilations"));
    const std::string file = dir.file("Compilations/M\xFCller.cmp");
    testutil::writeFile(file, "[INFOS]\r\ntapelength=46 min\r\n");
    bool listed = false;
    testutil::WhenModalIsUp<Dialogs::FileChooser>([&](Dialogs::FileChooser *dlg) {
        auto *list = dlg->findChild<QListWidget *>(QStringLiteral("listView"));
        ASSERT_TRUE(QTest::qWaitFor([dlg] { return dlg->IsListed(); }, 20000)) << "the folder was not listed";
        ASSERT_NE(list, nullptr);
        const auto found = list->findItems(QStringLiteral("M\uFFFDller.cmp"), Qt::MatchExactly);
        ASSERT_EQ(found.size(), 1);
        listed = true;
        list->scrollToItem(found.front());
        const QRect at = list->visualItemRect(found.front());
        QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, at.center());
        QTest::keyClick(list, Qt::Key_Return);
    });
    pickFromMenu({ui().TAPEManagerMenu}, ui().LoadCompilationMenuItem);
    EXPECT_TRUE(listed);
    for (const auto &b : dialogs.MessageBoxes())
        ADD_FAILURE() << "a box: " << b.ShownText();
    EXPECT_EQ(QString(ui().CompilationName->text()).remove(QChar(0x2068)).remove(QChar(0x2069)),
              QStringLiteral("M\uFFFDller.cmp"));
}

// A name typed into a folder that is not there ("missing/x") is refused by
// the save dialog in the program's box, naming that folder and why, and
// the dialog comes back: nothing is written, no folder made.
TEST_F(SaveDialog, SaveRefusesANameInAFolderThatIsNotThere)
{
    std::filesystem::create_directories(dir.file("Compilations"));
    const std::string missing = dir.file("Compilations/missing");
    QString said;
    testutil::WhenModalIsUp<Dialogs::FileChooser>([&](Dialogs::FileChooser *dlg) {
        auto *edit = dlg->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
        ASSERT_NE(edit, nullptr);
        edit->setFocus();
        typeKeys(edit, QStringLiteral("missing/x"));
        testutil::WhenModalIsUp<QMessageBox>([&, dlg](QMessageBox *box) {
            said = box->text();
            testutil::WhenModalIsUp<Dialogs::FileChooser>([&, dlg](Dialogs::FileChooser *back) {
                backAgain = back == dlg;
                QTest::keyClick(back, Qt::Key_Escape);
            });
            QTest::keyClick(box, Qt::Key_Return);
        });
        QTest::keyClick(edit, Qt::Key_Return);
    });
    saveCompilation();
    EXPECT_EQ(testutil::words(said).toStdString(), missing + ": " + ShownWords(systemtext::Reason(ENOENT)).toStdString() +
                                                       ".\nCheck the path and try again.");
    EXPECT_TRUE(backAgain);
    EXPECT_FALSE(Exists(missing));
    EXPECT_TRUE(dialogs.MessageBoxes().empty());
}
