// The real message box shows the whole of the program's words, also a word
// longer than a line of the box (a long part of a path): the lines the label
// lays its text out in hold every character and end inside the label. The
// box stands centred on its owner (or the screen) and wholly on the screen,
// a text taller than the screen scrolls inside it, and its buttons stay in
// reach of the mouse. At scale 1 and, in child processes, at 1.5 and 2.
#include "common/BoxText.h"
#include "common/LabelCopy.h"
#include "common/TestAgain.h"
#include "platform/Cp1252.h"
#include "platform/Dialogs.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QCoreApplication>
#include <QLabel>
#include <QMessageBox>
#include <QProcess>
#include <QProcessEnvironment>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>
#include <QStyleFactory>
#include <QTest>
#include <QTextBoundaryFinder>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace {

using testutil::ExpectWholeTextInside;
using testutil::kBreakChance;
using testutil::TextLabel;

// Set in the child that runs the test again at another scale.
const char *const kScaleVariable = "MIXDECK_BOX_SCALE";

// A folder name of 150 characters with no blank, hyphen or other place the
// text may break at.
std::string LongPart()
{
    std::string part = "Compilations_Of_Tapes_With_A_Folder_Name_Of_150_Characters";
    for (int i = 0; part.size() < 150; ++i)
        part += char('0' + i % 10);
    return part;
}

// Every break chance the box put into the label's text stands between two
// characters as the reader sees them, never inside one written as several
// code points (a letter and its mark, an emoji sequence).
void ExpectBreaksBetweenCharacters(const QString &shown, const QString &wanted)
{
    QTextBoundaryFinder characters(QTextBoundaryFinder::Grapheme, wanted);
    qsizetype at = 0;   // in wanted
    std::vector<qsizetype> inside;
    for (const QChar c : shown) {
        if (c != kBreakChance) {
            ++at;
            continue;
        }
        characters.setPosition(at);
        if (!characters.isAtBoundary())
            inside.push_back(at);
    }
    if (!inside.empty())
        ADD_FAILURE() << inside.size() << " break chances inside a character, the first at " << inside.front() << " of \""
                      << wanted.mid(std::max<qsizetype>(0, inside.front() - 8), 16).toStdString() << "\"";
}

std::unique_ptr<QMessageBox> ShownBox(const QString &text)
{
    Dialogs::MessageBoxRequest rq;
    rq.caption = "Error";
    rq.text = ToAnsi(text);
    rq.icon = Dialogs::Icon::Error;
    std::unique_ptr<QMessageBox> box = Dialogs::NewMessageBox(rq);
    // A text the code page cannot hold (a name in another script) is given
    // to the box once made.
    if (FromAnsi(rq.text) != text)
        box->setText(text);
    box->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(box.get()));
    QApplication::processEvents();
    return box;
}

// A word half as wide again as the line of a box whose long word was made
// breakable, and so narrower than the line the box first gives its label
// while that word is still whole: once the long word breaks, the box must
// not lay itself out too narrow for this one (or must measure its words
// again).
QString WiderThanABrokenBoxsLine(const std::string &longWordText)
{
    const std::unique_ptr<QMessageBox> box = ShownBox(FromAnsi(longWordText));
    const QLabel *label = TextLabel(*box);
    if (!label)
        return QString();
    const QFontMetrics metrics(label->font());
    const int line = label->contentsRect().width();
    QString word = QStringLiteral("Second");
    for (int i = 0; metrics.horizontalAdvance(word) < line * 3 / 2; ++i)
        word += QChar(u'a' + i % 26);
    return word;
}

void ExpectWholeTextsShown(qreal scale)
{
    const std::string folder = "/home/user/" + LongPart() + "/MIXDECK";
    const std::string lockText = "Cannot lock the program folder \"" + folder + "\": it is on a file system without locks.";
    // A part of a name with marked letters, an emoji in text presentation
    // made an emoji, and an emoji sequence at its end: no line may break
    // inside one of them.
    QString marked;
    while (marked.size() < 160)
        marked += QString::fromUtf8("Jose\u0301\u00a9\ufe0fMu\u0308ller");
    marked += QString::fromUtf8("\u200d\U0001F469\u200d\U0001F4BB");
    struct Case {
        const char *what;
        QString text;
        bool wordTooLong;   // a word longer than any line of a box
    };
    const Case cases[] = {
        {"a program folder", FromAnsi(lockText), true},
        {"the help file that is not there",
         FromAnsi(Dialogs::ShellOpenFailure(folder + "/Help/html/index.html", "it does not exist.")), true},
        {"letters with marks and emoji", QStringLiteral("Cannot open /home/") + marked + QStringLiteral("/tape.cmp."), true},
        {"a word wider than a broken box's line",
         QStringLiteral("Cannot save ") + WiderThanABrokenBoxsLine(lockText) + QStringLiteral(" in ") + FromAnsi(folder),
         true},
        {"words that fit a line", QStringLiteral("Could not open /tmp/mixdeck/Help/html/index.html: it does not exist."), false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.what) + " at scale " + std::to_string(scale));
        const QString &wanted = c.text;
        const std::unique_ptr<QMessageBox> box = ShownBox(wanted);
        EXPECT_EQ(box->devicePixelRatio(), scale);
        QLabel *label = TextLabel(*box);
        ASSERT_NE(label, nullptr);
        const qsizetype lines = ExpectWholeTextInside(*label, wanted);
        ExpectBreaksBetweenCharacters(label->text(), wanted);
        if (c.wordTooLong)
            EXPECT_GE(lines, 3);
        else  // words that fit are not broken: the box keeps the text as it is
            EXPECT_EQ(label->text().toStdString(), wanted.toStdString());
        // What a screen reader reads: the text as written.
        QAccessibleInterface *read = QAccessible::queryAccessibleInterface(label);
        ASSERT_NE(read, nullptr);
        const QString name = read->text(QAccessible::Name);
        EXPECT_TRUE(name == wanted) << "a screen reader reads \"" << name.left(80).toStdString() << "...\"";

        // The whole text selected with the mouse and copied: the text as it
        // was asked for, without the isolates around its names.
        const std::optional<QString> copied = testutil::CopiedWithTheMouse(*label);
        ASSERT_TRUE(copied) << "nothing selected";
        EXPECT_EQ(copied->toStdString(), QString(wanted).remove(QChar(0x2068)).remove(QChar(0x2069)).toStdString());
        box->hide();
    }
}

// Runs check at scale 1 here and at each of the other scales in a child
// process whose toolkit scales by it.
void AtScales(void (*check)(qreal), std::initializer_list<const char *> others)
{
    if (const char *scale = std::getenv(kScaleVariable)) {
        check(std::atof(scale));
        return;
    }
    check(1);
    for (const char *scale : others) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_SCALE_FACTOR"), QString::fromLatin1(scale));
        env.insert(QString::fromLatin1(kScaleVariable), QString::fromLatin1(scale));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        testutil::RunThisTestAgain(env, 120000, std::string("at scale ") + scale + ": ");
    }
}

// ---- where the box stands -------------------------------------------------------

// A word of n characters with no place to break at.
std::string Word(size_t n)
{
    std::string word;
    for (size_t i = 0; word.size() < n; ++i)
        word += i % 7 == 6 ? char('0' + i % 10) : char('a' + i % 26);
    return word;
}

// A folder path of about n bytes, in parts as long as a file name may be.
std::string LongPath(size_t n)
{
    std::string path = "/home/user";
    for (int part = 0; path.size() + 1 < n; ++part)
        path += "/" + std::to_string(part) + Word(std::min<size_t>(250, n - path.size() - 1 - std::to_string(part).size()));
    return path;
}

// The scroll area in the box that holds w, if any.
QScrollArea *ScrollingAncestor(QWidget *w, const QWidget *box)
{
    for (QWidget *p = w->parentWidget(); p && p != box; p = p->parentWidget())
        if (auto *area = qobject_cast<QScrollArea *>(p))
            return area;
    return nullptr;
}

// The box's frame lies on the screen's free area, centred on its owner's
// window (on that area without an owner) as far as the area lets it.
void ExpectPlaced(const QMessageBox &box, const QWidget *owner)
{
    const QRect free = box.screen()->availableGeometry();
    const QRect frame = box.frameGeometry();
    EXPECT_TRUE(free.contains(frame)) << "the box " << frame.x() << "," << frame.y() << " " << frame.width() << "x"
                                      << frame.height() << " leaves the screen's free area " << free.width() << "x"
                                      << free.height();
    const QPoint centre = owner ? owner->window()->frameGeometry().center() : free.center();
    // Centred, then moved into the free area; a pixel or two of rounding.
    const int left = std::max(free.left(), std::min(centre.x() - frame.width() / 2, free.right() + 1 - frame.width()));
    const int top = std::max(free.top(), std::min(centre.y() - frame.height() / 2, free.bottom() + 1 - frame.height()));
    EXPECT_NEAR(frame.left(), left, 2) << "not centred across";
    EXPECT_NEAR(frame.top(), top, 2) << "not centred from top to bottom";
}

// Every line of the label can be seen: the label is whole inside the box, or
// it scrolls (with the wheel) from its first line to its last. True when it
// scrolls.
bool ExpectEveryLineInSight(QMessageBox &box, QLabel &label)
{
    QScrollArea *area = ScrollingAncestor(&label, &box);
    const QRect inBox(label.mapTo(&box, QPoint(0, 0)), label.size());
    if (!area || area->verticalScrollBar()->maximum() == 0) {
        EXPECT_TRUE(box.rect().contains(inBox)) << "the text runs out of the box";
        if (area) {
            EXPECT_TRUE(area->viewport()->rect().contains(QRect(label.mapTo(area->viewport(), QPoint(0, 0)), label.size())));
        }
        return false;
    }
    QWidget *view = area->viewport();
    EXPECT_TRUE(box.rect().contains(QRect(view->mapTo(&box, QPoint(0, 0)), view->size())));
    EXPECT_EQ(area->horizontalScrollBar()->maximum(), 0) << "the lines scroll sideways";
    QScrollBar *bar = area->verticalScrollBar();
    EXPECT_EQ(bar->value(), 0) << "the box opens at the text's start";
    EXPECT_EQ(label.mapTo(view, QPoint(0, 0)).y(), 0);
    // The wheel turned down until the text moves no more: its last line in view.
    for (int turns = 0; turns < 10000 && bar->value() < bar->maximum(); ++turns) {
        const QPointF at = QPointF(view->rect().center());
        QWheelEvent wheel(at, view->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                          Qt::NoScrollPhase, false);
        QApplication::sendEvent(view, &wheel);
    }
    EXPECT_EQ(bar->value(), bar->maximum());
    EXPECT_EQ(label.mapTo(view, QPoint(0, label.height())).y(), view->height()) << "the text's end is out of view";
    return true;
}

void ExpectBoxesOnTheScreen(qreal scale)
{
    const QRect free = QGuiApplication::primaryScreen()->availableGeometry();
    QWidget centred, corner;
    centred.setGeometry(QRect(QPoint(0, 0), free.size() / 3).translated(free.center() - QPoint(free.width() / 6, free.height() / 6)));
    corner.setGeometry(free.left(), free.top(), free.width() / 4, free.height() / 4);
    for (QWidget *owner : {&centred, &corner}) {
        owner->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(owner));
    }
    struct Case {
        const char *what;
        std::string text;
        bool tall;   // taller than the screen at every scale
    };
    const std::string path = LongPath(4000);
    ASSERT_GE(path.size(), 3990u);
    const Case cases[] = {
        {"words that fit a line", "Could not open /tmp/mixdeck/Help/html/index.html: it does not exist.", false},
        {"a 600-character word",
         "The update's address sends it round in a circle, back to:\nhttp://updates.example.org/" + Word(600), false},
        {"a 4,000-byte path", "Error reading MIXDECK.ini\n" + path + "/MIXDECK.ini is a folder, not a file", true},
    };
    struct Owner {
        const char *what;
        QWidget *widget;
    };
    for (const Owner &owner : {Owner{"no owner", nullptr}, Owner{"a centred owner", &centred},
                               Owner{"an owner in the corner", &corner}})
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(c.what) + ", " + owner.what + ", scale " + std::to_string(scale));
            Dialogs::MessageBoxRequest rq;
            rq.owner = owner.widget;
            rq.caption = "Error";
            rq.text = c.text;
            rq.icon = Dialogs::Icon::Error;
            rq.buttons = Dialogs::Button::OK;
            const std::unique_ptr<QMessageBox> box = Dialogs::NewMessageBox(rq);
            box->show();
            ASSERT_TRUE(QTest::qWaitForWindowExposed(box.get()));
            QApplication::processEvents();
            EXPECT_EQ(box->devicePixelRatio(), scale);
            ExpectPlaced(*box, owner.widget);
            QLabel *label = TextLabel(*box);
            ASSERT_NE(label, nullptr);
            ExpectWholeTextInside(*label, FromAnsi(c.text));
            const bool scrolls = ExpectEveryLineInSight(*box, *label);
            if (c.tall) {
                EXPECT_TRUE(scrolls) << "a text taller than the screen does not scroll";
            }

            // OK is whole on the screen, nothing covers it, and a click at
            // its place on the box's window presses it.
            QAbstractButton *ok = box->button(QMessageBox::Ok);
            ASSERT_NE(ok, nullptr);
            EXPECT_TRUE(ok->isVisible());
            const QRect okOnScreen(ok->mapToGlobal(QPoint(0, 0)), ok->size());
            EXPECT_TRUE(free.contains(okOnScreen) && box->frameGeometry().contains(okOnScreen))
                << "OK at " << okOnScreen.x() << "," << okOnScreen.y() << " is out of reach";
            const QPoint at = ok->mapTo(box.get(), ok->rect().center());
            EXPECT_EQ(box->childAt(at), ok);
            QTest::mouseClick(box->windowHandle(), Qt::LeftButton, Qt::NoModifier, at);
            EXPECT_EQ(box->clickedButton(), ok);
            EXPECT_FALSE(box->isVisible());
        }
}

} // namespace

TEST(MessageBoxText, AWordLongerThanALineWrapsAndEveryCharacterShows)
{
    AtScales(ExpectWholeTextsShown, {"2"});
}

TEST(MessageBoxPlace, ABoxStandsCentredOnTheScreenAndItsTextScrollsWhenTallerThanTheScreen)
{
    AtScales(ExpectBoxesOnTheScreen, {"1.5", "2"});
}

// Once a box's text scrolls, the box keeps to the screen when it is laid out
// again: a larger font or another style given to the shown box leaves it
// wholly on the screen's free area, its text scrolling and whole, and still
// selectable.
TEST(MessageBoxPlace, AScrollingBoxStaysOnTheScreenWhenItsFontOrStyleChanges)
{
    const std::string text = "Error reading MIXDECK.ini\n" + LongPath(4000) + "/MIXDECK.ini is a folder, not a file";
    Dialogs::MessageBoxRequest rq;
    rq.caption = "Error";
    rq.text = text;
    rq.icon = Dialogs::Icon::Error;
    // (The style outlives the box that uses it.)
    const std::unique_ptr<QStyle> windows(QStyleFactory::create(QStringLiteral("Windows")));
    ASSERT_NE(windows, nullptr);
    const std::unique_ptr<QMessageBox> box = Dialogs::NewMessageBox(rq);
    box->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(box.get()));
    QApplication::processEvents();
    QLabel *label = TextLabel(*box);
    ASSERT_NE(label, nullptr);
    ASSERT_TRUE(ExpectEveryLineInSight(*box, *label)) << "the text does not scroll: the test shows nothing";
    const QRect free = box->screen()->availableGeometry();
    struct Change {
        const char *what;
        std::function<void()> apply;
    };
    const Change changes[] = {
        {"the application's font made larger",
         [&] {
             QFont font = QApplication::font();
             font.setPointSizeF(font.pointSizeF() * 1.25);
             QApplication::setFont(font);
         }},
        {"a font half as large again",
         [&] {
             QFont font = box->font();
             font.setPointSizeF(font.pointSizeF() * 1.5);
             box->setFont(font);
         }},
        {"another style", [&] { box->setStyle(windows.get()); }},
    };
    struct KeepFont {
        QFont font = QApplication::font();
        ~KeepFont() { QApplication::setFont(font); }
    } keep;
    for (const Change &c : changes) {
        SCOPED_TRACE(c.what);
        c.apply();
        for (int i = 0; i < 5; ++i)
            QApplication::processEvents();
        // (The wheel of the check before left the text at its end.)
        if (QScrollArea *area = ScrollingAncestor(label, box.get()))
            area->verticalScrollBar()->setValue(0);
        const QRect frame = box->frameGeometry();
        EXPECT_TRUE(free.contains(frame)) << "the box " << frame.width() << "x" << frame.height() << " at " << frame.x()
                                          << "," << frame.y() << " leaves the free area " << free.width() << "x"
                                          << free.height();
        EXPECT_TRUE(ExpectEveryLineInSight(*box, *label)) << "the text no longer scrolls";
        ExpectWholeTextInside(*label, FromAnsi(text));
        EXPECT_TRUE(label->textInteractionFlags() & Qt::TextSelectableByMouse) << "the text can no longer be selected";
    }
}
