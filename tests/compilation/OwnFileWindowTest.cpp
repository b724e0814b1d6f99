// Save and Load Compilation of the real main window under de_DE.ISO-8859-1,
// where the program's own file window serves (the toolkit's cannot name the
// files there), driven offscreen with real clicks and keys: its New Folder
// button makes a folder in the folder shown; "~/name" saves in the home
// folder; of two names that show alike the row clicked is the file saved
// over or loaded; a listed name with "?" in it loads. Each test runs again
// in a child under that locale, built with localedef into a test folder.
// Boxes the program shows besides the replace question go to the dialogs
// double.
#include "MainFixture.h"

#include "common/ChildLocale.h"
#include "common/FileWindow.h"
#include "common/WhenModal.h"
#include "platform/Dialogs.h"
#include "platform/FileChooser.h"

#include <QAbstractButton>
#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QToolButton>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <langinfo.h>
#include <map>
#include <memory>
#include <set>
#include <string>

namespace {

namespace fs = std::filesystem;
using Dialogs::FileChooser;

const std::vector<testutil::LocaleCase> &Latin1()
{
    static const std::vector<testutil::LocaleCase> cases = {{"de_DE", "ISO-8859-1", "M\u00FCller"}};
    return cases;
}

using testutil::RealFileDialogs;

using testutil::TypeKeys;

// A click of the mouse on a row of the window's list.
void clickRow(QListWidget *list, int row)
{
    QListWidgetItem *item = list->item(row);
    ASSERT_NE(item, nullptr) << "no row " << row;
    list->scrollToItem(item);
    QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, list->visualItemRect(item).center());
}

std::vector<int> rowsShowing(QListWidget *list, const QString &text)
{
    std::vector<int> rows;
    for (int i = 0; i < list->count(); ++i)
        if (list->item(i)->text() == text)
            rows.push_back(i);
    return rows;
}

std::string compilation(const char *length) { return std::string("[INFOS]\r\ntapelength=") + length + "\r\n"; }

class OwnFileWindow : public MainFixture {
protected:
    // True in the child that runs under de_DE.ISO-8859-1, the main window
    // shown; in the test program the test has run in that child.
    bool underLatin1()
    {
        if (!testutil::ChildLocale(Latin1())) {
            if (!testutil::RunUnderLocales(Latin1()))
                skipped = "de_DE.ISO-8859-1 cannot be built here";
            return false;
        }
        EXPECT_STREQ(nl_langinfo(CODESET), "ISO-8859-1");
        fs::create_directories(compilations);
        shown();
        return true;
    }
    void saveCompilation()
    {
        // (Save is enabled by a change; the same compilation saved again.)
        ui().SaveCompilationMenuItem->setEnabled(true);
        pickFromMenu({ui().TAPEManagerMenu}, ui().SaveCompilationMenuItem);
    }
    // Load Compilation, the compilation there given up when the program
    // asks; no other box.
    void loadCompilation()
    {
        dialogs.Reset();
        dialogs.AnswerButton(Dialogs::Button::Yes);
        pickFromMenu({ui().TAPEManagerMenu}, ui().LoadCompilationMenuItem);
        for (const auto &b : dialogs.MessageBoxes())
            if (b.ShownText() != "Are you sure? Current compilation will be lost!")
                ADD_FAILURE() << "a box: " << b.ShownText();
        dialogs.Reset();
    }
    // Once the window is up and listed: step, on the window. A window
    // still up a while after is cancelled (the test then fails on what it
    // finds), so that no test waits for ever.
    void whenUp(std::function<void(FileChooser *)> step)
    {
        testutil::WhenModalIsUp<FileChooser>([step](FileChooser *dlg) {
            QTimer::singleShot(10000, dlg, [dlg] {
                if (dlg->isVisible()) {
                    ADD_FAILURE() << "the window stayed up";
                    dlg->reject();
                }
            });
            ASSERT_TRUE(QTest::qWaitFor([dlg] { return dlg->IsListed(); }, 20000)) << "the folder was not listed";
            step(dlg);
        });
    }
    QString label() { return QString(ui().CompilationName->text()).remove(QChar(0x2068)).remove(QChar(0x2069)); }
    // What the folder of compilations holds: each name with its bytes ("/"
    // for a folder).
    std::map<std::string, std::string> files()
    {
        std::map<std::string, std::string> found;
        for (const auto &e : fs::directory_iterator(compilations))
            found[e.path().filename().string()] = e.is_directory() ? "/" : testutil::readFile(e.path().string());
        return found;
    }

    RealFileDialogs realFiles{dialogs};
    Dialogs::ScopedService useRealFiles{realFiles};
    std::string compilations = dir.file("Compilations");
    std::string skipped;
};

} // namespace

// The New Folder button, clicked with the mouse, makes "New Folder" in the
// folder shown, its name open for editing; Escape keeps that name.
TEST_F(OwnFileWindow, NewFolderMakesAFolderInTheFolderShown)
{
    if (!underLatin1()) {
        if (!skipped.empty())
            GTEST_SKIP() << skipped;
        return;
    }
    std::string shownFolder;
    bool editing = false;
    whenUp([&](FileChooser *dlg) {
        shownFolder = dlg->Folder();
        auto *button = dlg->findChild<QToolButton *>(QStringLiteral("newFolderButton"));
        ASSERT_NE(button, nullptr);
        EXPECT_EQ(button->toolTip(), QStringLiteral("Create New Folder"));
        QTest::mouseClick(button, Qt::LeftButton);
        auto *list = dlg->findChild<QListWidget *>(QStringLiteral("listView"));
        QLineEdit *edit = nullptr;
        editing = QTest::qWaitFor([&] {
            edit = list->viewport()->findChild<QLineEdit *>(QStringLiteral("renameEdit"));
            return edit && edit->hasFocus();
        }, 10000);
        if (edit)
            QTest::keyClick(edit, Qt::Key_Escape);
        QTest::keyClick(dlg, Qt::Key_Escape);
    });
    saveCompilation();
    EXPECT_EQ(shownFolder, compilations);
    EXPECT_TRUE(editing) << "the new folder's name was not open for editing";
    EXPECT_EQ(files(), (std::map<std::string, std::string>{{"New Folder", "/"}}));
    EXPECT_TRUE(dialogs.MessageBoxes().empty()) << dialogs.MessageBoxes().front().ShownText();
}

// "~/tildetape" typed saves the compilation as tildetape.cmp in the home
// folder (HOME is a folder of the test's).
TEST_F(OwnFileWindow, TildeTypedSavesInTheHomeFolder)
{
    if (!underLatin1()) {
        if (!skipped.empty())
            GTEST_SKIP() << skipped;
        return;
    }
    whenUp([](FileChooser *dlg) {
        auto *edit = dlg->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
        ASSERT_NE(edit, nullptr);
        edit->setFocus();
        TypeKeys(edit, QStringLiteral("~/tildetape"));
        QTest::keyClick(edit, Qt::Key_Return);
    });
    saveCompilation();
    EXPECT_TRUE(testutil::fileExists(home.file("tildetape.cmp")));
    EXPECT_TRUE(files().empty());
    EXPECT_EQ(label(), QStringLiteral("tildetape.cmp"));
    EXPECT_TRUE(dialogs.MessageBoxes().empty()) << dialogs.MessageBoxes().front().ShownText();
}

// The UTF-8 names Äpfel.cmp and Öpfel.cmp both show as "Ã\uFFFDpfel.cmp" under
// ISO-8859-1. A click on row 1 and, in another run, on row 2, then Save and
// Yes: the two runs replace two different files, nothing else. The same
// clicks in Load load the two files.
TEST_F(OwnFileWindow, OfTwoNamesThatShowAlikeTheRowClickedIsTheFile)
{
    if (!underLatin1()) {
        if (!skipped.empty())
            GTEST_SKIP() << skipped;
        return;
    }
    const std::map<std::string, std::string> old = {{"\xC3\x84pfel.cmp", compilation("54 min")},
                                                     {"\xC3\x96pfel.cmp", compilation("90 min")}};
    const QString shown = QString::fromUtf8("\u00C3\uFFFDpfel.cmp");
    std::set<std::string> replaced;
    for (int which = 0; which < 2; ++which) {
        SCOPED_TRACE("Save, row " + std::to_string(which + 1));
        for (const auto &[name, bytes] : old)
            testutil::writeFile(compilations + "/" + name, bytes);
        bool asked = false;
        whenUp([&, which](FileChooser *dlg) {
            auto *list = dlg->findChild<QListWidget *>(QStringLiteral("listView"));
            const std::vector<int> rows = rowsShowing(list, shown);
            ASSERT_EQ(rows.size(), 2u);
            clickRow(list, rows[size_t(which)]);
            testutil::WhenModalIsUp<QMessageBox>([&asked](QMessageBox *box) {
                asked = true;
                QTest::mouseClick(box->button(QMessageBox::Yes), Qt::LeftButton);
            });
            QTest::mouseClick(dlg->findChild<QAbstractButton *>(QStringLiteral("acceptButton")), Qt::LeftButton);
        });
        saveCompilation();
        EXPECT_TRUE(asked);
        const auto now = files();
        ASSERT_EQ(now.size(), 2u) << "another file was written";
        int changed = 0;
        for (const auto &[name, bytes] : now)
            if (bytes != old.at(name)) {
                ++changed;
                replaced.insert(name);
            }
        EXPECT_EQ(changed, 1);
    }
    EXPECT_EQ(replaced.size(), 2u) << "both runs replaced the same file";

    std::set<QString> loaded;
    for (const auto &[name, bytes] : old)
        testutil::writeFile(compilations + "/" + name, bytes);
    for (int which = 0; which < 2; ++which) {
        SCOPED_TRACE("Load, row " + std::to_string(which + 1));
        whenUp([&, which](FileChooser *dlg) {
            auto *list = dlg->findChild<QListWidget *>(QStringLiteral("listView"));
            const std::vector<int> rows = rowsShowing(list, shown);
            ASSERT_EQ(rows.size(), 2u);
            clickRow(list, rows[size_t(which)]);
            QTest::mouseClick(dlg->findChild<QAbstractButton *>(QStringLiteral("acceptButton")), Qt::LeftButton);
        });
        loadCompilation();
        EXPECT_EQ(label(), shown);
        loaded.insert(ui().TapeLen->currentText().trimmed());
    }
    EXPECT_EQ(loaded, (std::set<QString>{QStringLiteral("54 min"), QStringLiteral("90 min")}));
}

// best?.cmp listed, clicked, then Return in the list or the Open button: it
// loads (a listed name is no pattern).
TEST_F(OwnFileWindow, AListedNameWithAQuestionMarkLoads)
{
    if (!underLatin1()) {
        if (!skipped.empty())
            GTEST_SKIP() << skipped;
        return;
    }
    testutil::writeFile(compilations + "/best?.cmp", compilation("74 min"));
    testutil::writeFile(compilations + "/bestA.cmp", compilation("100 min"));
    for (const bool button : {false, true}) {
        SCOPED_TRACE(button ? "the Open button" : "Return in the list");
        ui().TapeLen->setCurrentIndex(0);
        whenUp([button](FileChooser *dlg) {
            auto *list = dlg->findChild<QListWidget *>(QStringLiteral("listView"));
            const std::vector<int> rows = rowsShowing(list, QStringLiteral("best?.cmp"));
            ASSERT_EQ(rows.size(), 1u);
            clickRow(list, rows.front());
            if (button)
                QTest::mouseClick(dlg->findChild<QAbstractButton *>(QStringLiteral("acceptButton")), Qt::LeftButton);
            else
                QTest::keyClick(list, Qt::Key_Return);
        });
        loadCompilation();
        EXPECT_EQ(label(), QStringLiteral("best?.cmp"));
        EXPECT_EQ(ui().TapeLen->currentText().trimmed(), QStringLiteral("74 min"));
    }
}
