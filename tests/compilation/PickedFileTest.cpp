// What the real file dialog of Load Compilation says of a pick it cannot
// take: a named pipe (reading one would wait for ever) is named for what it
// is, a name that is not there is said so, each in the program's own box:
// the name shown as written (markup in it is not drawn), the box fitted to
// the screen (800x600 offscreen) with a long name wrapped inside it. The
// dialog comes back for another pick; nothing is loaded. Through the main
// window, with real keys in the dialog (the toolkit's, under UTF-8) and the
// box.
#include "MainFixture.h"

#include "common/BoxText.h"
#include "common/FileWindow.h"
#include "common/TestAgain.h"
#include "common/WhenModal.h"
#include "platform/Cp1252.h"
#include "platform/Dialogs.h"
#include "platform/SystemText.h"

#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QProcessEnvironment>
#include <QScreen>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <string>
#include <sys/stat.h>

namespace {

// Set in the child that runs on a small screen.
const char *const kScreenVariable = "MIXDECK_PICK_SCREEN";

class PickedFile : public MainFixture {
protected:
    void SetUp() override
    {
        MainFixture::SetUp();
        unsetenv("MIXDECK_DIALOGS");
        real.reset(Dialogs::NewQtService());
    }
    void pick(QAction *item) { pickFromMenu({ui().TAPEManagerMenu}, item); }
    std::unique_ptr<Dialogs::Service> real;
};

// A name of n letters with no place to break a line at.
std::string Letters(size_t n)
{
    std::string s;
    while (s.size() < n)
        s += char('a' + s.size() % 26);
    return s;
}

} // namespace

TEST_F(PickedFile, APipeOrAMissingFilePickedToLoadIsSaidInTheProgramsBox)
{
    if (!std::getenv(kScreenVariable)) {
        // Here: the same test again in a child whose screen is 800x600.
        testutil::TempDir screen;
        testutil::writeFile(screen.file("screen.json"),
                            "{\"screens\": [{\"name\": \"small\", \"x\": 0, \"y\": 0, \"width\": 800, "
                            "\"height\": 600, \"logicalDpi\": 96, \"logicalBaseDpi\": 96, \"dpr\": 1}]}\n");
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QString::fromStdString("offscreen:configfile=" + screen.file("screen.json")));
        env.insert(QString::fromLatin1(kScreenVariable), QStringLiteral("800x600"));
        testutil::RunThisTestAgain(env, 120000, "on a screen of 800x600: ");
        return;
    }
    if (!testutil::UnderUtf8())
        return;
    const std::string folder = dir.file("Compilations");
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    struct Case {
        const char *what;
        std::string name;
        bool pipe;          // made as a named pipe; else not made at all
        std::string says;   // after the path
        bool wraps;         // too long for a line of the box
    };
    const Case cases[] = {
        {"a named pipe named with markup", "<h1>HUGE<h1><font color=red>injected.cmp", true, " is a named pipe, not a file", false},
        {"a named pipe with a name of 240 letters", Letters(236) + ".cmp", true, " is a named pipe, not a file", true},
        {"a name that is not there", "missing.cmp", false, ": " + systemtext::Reason(ENOENT), false},
    };
    shown();
    const Dialogs::ScopedService useReal(*real);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = folder + "/" + c.name;
        if (c.pipe) {
            ASSERT_EQ(mkfifo(path.c_str(), 0600), 0) << path;
        }
        const QString wanted = FromAnsi(systemtext::Name(path) + c.says + ".\nCheck the file name and try again.");
        struct Seen {
            QString caption, text, label;
            Qt::TextFormat format = Qt::AutoText;
            QRect frame, free;
            qsizetype lines = 0;
            bool answered = false;
        };
        Seen seen;
        testutil::WhenModalIsUp<QFileDialog>([&](QFileDialog *dialog) {
            ASSERT_TRUE(testutil::TypeName(dialog, QFile::decodeName(c.name.c_str())));
            testutil::WhenModalIsUp<QMessageBox>([&](QMessageBox *box) {
                EXPECT_TRUE(QTest::qWaitForWindowExposed(box));
                QApplication::processEvents();
                seen.caption = box->windowTitle();
                seen.text = box->text();
                seen.format = box->textFormat();
                seen.frame = box->frameGeometry();
                seen.free = box->screen()->availableGeometry();
                if (QLabel *label = testutil::TextLabel(*box)) {
                    seen.label = label->text();
                    seen.lines = testutil::ExpectWholeTextInside(*label, wanted);
                }
                // The box closes; the dialog is back for another pick.
                testutil::WhenModalIsUp<QFileDialog>([&](QFileDialog *again) {
                    seen.answered = true;
                    QTest::keyClick(again, Qt::Key_Escape);
                });
                QTest::keyClick(box, Qt::Key_Return);
            });
            QTest::keyClick(testutil::NameField(dialog), Qt::Key_Return);
        });
        pick(ui().LoadCompilationMenuItem);
        QTRY_VERIFY_WITH_TIMEOUT(seen.answered, 20000);
        EXPECT_EQ(seen.caption, "Load Compilation");
        EXPECT_EQ(QString(seen.text).remove(testutil::kBreakChance).toStdString(), wanted.toStdString());
        EXPECT_EQ(seen.format, Qt::PlainText);
        EXPECT_EQ(seen.free.size(), QSize(800, 600));
        EXPECT_TRUE(seen.free.contains(seen.frame)) << "the box " << seen.frame.width() << "x" << seen.frame.height()
                                                    << " leaves the screen";
        if (c.wraps)
            EXPECT_GE(seen.lines, 4);
        else
            EXPECT_EQ(seen.label, seen.text) << "a word was broken that fits a line";
        EXPECT_EQ(ui().CompilationName->text(), "None") << "a load went on";
        if (c.pipe)
            ::unlink(path.c_str());
    }
}
