// The real message box shows the whole of the program's words, also a word
// longer than a line of the box (a long part of a path): the lines the label
// lays its text out in hold every character and end inside the label, at
// scale 1 and, in a child process, at scale 2.
#include "common/LabelCopy.h"
#include "common/TestAgain.h"
#include "platform/Cp1252.h"
#include "platform/Dialogs.h"

#include <QApplication>
#include <QClipboard>
#include <QCoreApplication>
#include <QLabel>
#include <QMessageBox>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <string>

namespace {

// Set in the child that runs the test again at another scale.
const char *const kScaleVariable = "MIXDECK_BOX_SCALE";
constexpr QChar kBreakChance = u'\u200B';

// A folder name of 150 characters with no blank, hyphen or other place the
// text may break at.
std::string LongPart()
{
    std::string part = "Compilations_Of_Tapes_With_A_Folder_Name_Of_150_Characters";
    for (int i = 0; part.size() < 150; ++i)
        part += char('0' + i % 10);
    return part;
}

// The label that shows the box's text.
QLabel *TextLabel(QMessageBox &box)
{
    for (QLabel *label : box.findChildren<QLabel *>())
        if (!label->text().isEmpty() && label->text() == box.text())
            return label;
    return nullptr;
}

struct Laid {
    QStringList lines;   // each line's text, as shown
    qreal widest = 0;
    qreal height = 0;
    qreal room = 0;      // the width the label gives a line
};

// The label's text as the label lays it out to draw it: the lines of the
// document that holds it.
std::optional<Laid> LaidOut(const QLabel &label)
{
    const QTextDocument *doc = label.findChild<QTextDocument *>();
    if (!doc)
        return std::nullopt;
    Laid laid;
    laid.room = doc->textWidth();
    for (QTextBlock block = doc->begin(); block.isValid(); block = block.next()) {
        const QTextLayout *layout = block.layout();
        for (int i = 0; i < layout->lineCount(); ++i) {
            const QTextLine line = layout->lineAt(i);
            laid.lines << block.text().mid(line.textStart(), line.textLength());
            // Blanks at a line's end take no room.
            laid.widest = std::max(laid.widest, line.naturalTextWidth());
        }
    }
    laid.height = doc->size().height();
    return laid;
}

// The label shows the whole of wanted: its lines hold every character, in
// order, and end inside the label. The number of lines.
qsizetype ExpectWholeTextInside(const QLabel &label, const QString &wanted)
{
    EXPECT_TRUE(label.wordWrap());
    const std::optional<Laid> laid = LaidOut(label);
    EXPECT_TRUE(laid) << "the label holds its text in no document";
    if (!laid)
        return 0;
    EXPECT_LE(laid->room, label.contentsRect().width());
    EXPECT_LE(laid->widest, laid->room) << "a line runs past the label's edge:\n"
                                        << laid->lines.join(u'\n').remove(kBreakChance).toStdString();
    EXPECT_LE(laid->height, label.contentsRect().height());
    EXPECT_EQ(laid->lines.join(QString()).remove(kBreakChance).toStdString(), wanted.toStdString());
    return laid->lines.size();
}

void ExpectWholeTextsShown(qreal scale)
{
    const std::string folder = "/home/user/" + LongPart() + "/MIXDECK";
    struct Case {
        const char *what;
        std::string text;
        bool wordTooLong;   // a word longer than any line of a box
    };
    const Case cases[] = {
        {"a program folder", "Cannot lock the program folder \"" + folder + "\": it is on a file system without locks.",
         true},
        {"the help file that is not there", Dialogs::ShellOpenFailure(folder + "/Help/html/index.html", "it does not exist."),
         true},
        {"words that fit a line", "Could not open /tmp/mixdeck/Help/html/index.html: it does not exist.", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.what) + " at scale " + std::to_string(scale));
        Dialogs::MessageBoxRequest rq;
        rq.caption = "Error";
        rq.text = c.text;
        rq.icon = Dialogs::Icon::Error;
        const std::unique_ptr<QMessageBox> box = Dialogs::NewMessageBox(rq);
        box->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(box.get()));
        QApplication::processEvents();
        EXPECT_EQ(box->devicePixelRatio(), scale);
        QLabel *label = TextLabel(*box);
        ASSERT_NE(label, nullptr);
        const QString wanted = FromAnsi(c.text);
        const qsizetype lines = ExpectWholeTextInside(*label, wanted);
        if (c.wordTooLong)
            EXPECT_GE(lines, 3);
        else  // words that fit are not broken: the box keeps the text as it is
            EXPECT_EQ(label->text().toStdString(), wanted.toStdString());

        // The whole text selected with the mouse and copied: the text as it
        // was asked for.
        const std::optional<QString> copied = testutil::CopiedWithTheMouse(*label);
        ASSERT_TRUE(copied) << "nothing selected";
        EXPECT_EQ(copied->toStdString(), wanted.toStdString());
        box->hide();
    }
}

} // namespace

TEST(MessageBoxText, AWordLongerThanALineWrapsAndEveryCharacterShows)
{
    if (const char *scale = std::getenv(kScaleVariable)) {
        ExpectWholeTextsShown(std::atof(scale));
        return;
    }
    ExpectWholeTextsShown(1);

    // Scale 2: the same, in a child process whose toolkit scales by 2.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_SCALE_FACTOR"), QStringLiteral("2"));
    env.insert(QString::fromLatin1(kScaleVariable), QStringLiteral("2"));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    testutil::RunThisTestAgain(env, 120000);
}
