// A copy from a message box is the message: every character of a name in
// it (a U+200B or an isolate the name holds among them), none of the marks
// the box put into its text (the isolate around each name, the break
// chances in a word too long for a line). By Ctrl+C, and by the Copy of the
// text's own menu. Offscreen, the clipboard read back in this process.
#include "common/BoxText.h"
#include "platform/Cp1252.h"
#include "platform/Dialogs.h"
#include "platform/SystemText.h"

#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QMessageBox>
#include <QTest>
#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

using testutil::kBreakChance;
using testutil::TextLabel;

// A box of the text, shown.
std::unique_ptr<QMessageBox> Shown(const std::string &text)
{
    Dialogs::MessageBoxRequest rq;
    rq.caption = "Error";
    rq.text = text;
    std::unique_ptr<QMessageBox> box = Dialogs::NewMessageBox(rq);
    box->show();
    box->activateWindow();
    EXPECT_TRUE(QTest::qWaitForWindowActive(box.get()));
    return box;
}

// A folder name too long for a line of the box: the box breaks it.
std::string LongPart()
{
    std::string part = "Compilations_Of_Tapes_With_A_Long_Folder_Name";
    while (part.size() < 200)
        part += "_0123456789";
    return part;
}

struct Name {
    const char *what;
    std::string bytes;   // UTF-8
};
const Name kNames[] = {
    {"a zero-width space", "tape\xE2\x80\x8B" "1.cmp"},
    {"an isolate of its own", "\xE2\x81\xA7" "abc\xE2\x81\xA9" ".cmp"},
    {"a right-to-left override left open", "x\xE2\x80\xAEgpj.cmp"},
};

} // namespace

// Ctrl+C of a box naming such a file pastes that file's path, whole or
// the part selected.
TEST(MessageBoxMessageCopy, CtrlCCopiesEveryCharacterOfTheNameAndNoneOfTheBoxsMarks)
{
    for (const Name &n : kNames) {
        SCOPED_TRACE(n.what);
        const std::string path = "/home/user/" + LongPart() + "/" + n.bytes;
        const std::unique_ptr<QMessageBox> box =
            Shown("Cannot open " + systemtext::Name(path) + ".\nCheck the file name and try again.");
        QLabel *label = TextLabel(*box);
        ASSERT_NE(label, nullptr);
        ASSERT_TRUE(label->text().contains(kBreakChance)) << "the long part was not broken: the test shows nothing";
        const QString wanted = "Cannot open " + QString::fromStdString(path) + ".\nCheck the file name and try again.";

        QApplication::clipboard()->setText(QStringLiteral("before"));
        QTest::keyClick(box.get(), Qt::Key_C, Qt::ControlModifier);
        EXPECT_EQ(QApplication::clipboard()->text().toStdString(), wanted.toStdString());

        // The name alone selected in the label: the name.
        const QString shown = label->text();
        const qsizetype from = shown.indexOf(QChar(0x2068)) + 1;
        const qsizetype to = shown.lastIndexOf(QChar(0x2069));
        ASSERT_TRUE(from > 0 && to > from);
        label->setSelection(int(from), int(to - from));
        QApplication::clipboard()->setText(QStringLiteral("before"));
        QTest::keyClick(label, Qt::Key_C, Qt::ControlModifier);
        EXPECT_EQ(QApplication::clipboard()->text().toStdString(), path);
    }
}

// A copy the label makes itself (the Copy of its own menu, the X selection
// of what the mouse selects) puts the label's text on the clipboard, marks
// and break chances among it: the box makes that copy again from the
// message, as Ctrl+C does, so a path pasted from it names the file.
TEST(MessageBoxMessageCopy, ACopyTheLabelMakesItselfIsMadeAgainFromTheMessage)
{
    const std::string path = "/home/user/" + LongPart() + "/" + kNames[0].bytes;
    const std::unique_ptr<QMessageBox> box = Shown("Cannot open " + systemtext::Name(path) + ".");
    QLabel *label = TextLabel(*box);
    ASSERT_NE(label, nullptr);
    ASSERT_TRUE(label->text().contains(kBreakChance));
    label->setSelection(0, int(label->text().size()));
    ASSERT_TRUE(label->hasSelectedText());
    QApplication::clipboard()->setText(QStringLiteral("before"));

    // What the label's menu's Copy and its X selection put there: the
    // selected text as the label holds it, marks and all.
    QString selected = label->selectedText();
    ASSERT_TRUE(selected.contains(kBreakChance) && selected.contains(QChar(0x2068)));
    QApplication::clipboard()->setText(selected);
    EXPECT_EQ(QApplication::clipboard()->text().toStdString(), "Cannot open " + path + ".");
}

// A control character in a name (a line feed, an escape, a delete) shows as
// its visible mark, and a copy of the box, whole or the name alone selected,
// gives that mark too: a paste never carries the character itself into a
// terminal, where it would act.
TEST(MessageBoxMessageCopy, AControlCharacterInANameCopiesAsItsMark)
{
    struct Case {
        const char *what;
        std::string bytes;
        QString copied;
    };
    const Case cases[] = {
        {"a line feed", "a\nb.cmp", QStringLiteral("a\u240Ab.cmp")},
        {"an escape sequence", "x\x1B[2Jy.cmp", QStringLiteral("x\u241B[2Jy.cmp")},
        {"a delete", "d\x7F.cmp", QStringLiteral("d\u2421.cmp")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const std::unique_ptr<QMessageBox> box = Shown("Cannot open " + systemtext::Name("/home/user/" + c.bytes) + ".");
        QLabel *label = TextLabel(*box);
        ASSERT_NE(label, nullptr);
        QApplication::clipboard()->setText(QStringLiteral("before"));
        QTest::keyClick(box.get(), Qt::Key_C, Qt::ControlModifier);
        EXPECT_EQ(QApplication::clipboard()->text().toStdString(),
                  ("Cannot open /home/user/" + c.copied + ".").toStdString());

        const QString shown = label->text();
        const qsizetype from = shown.indexOf(QChar(0x2068)) + 1;
        const qsizetype to = shown.lastIndexOf(QChar(0x2069));
        ASSERT_TRUE(from > 0 && to > from);
        label->setSelection(int(from), int(to - from));
        QApplication::clipboard()->setText(QStringLiteral("before"));
        QTest::keyClick(label, Qt::Key_C, Qt::ControlModifier);
        EXPECT_EQ(QApplication::clipboard()->text().toStdString(), ("/home/user/" + c.copied).toStdString());
    }
}
