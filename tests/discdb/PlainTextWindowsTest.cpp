// Names, catalogue values and the peers' texts are drawn as their letters in
// every window: a name holding markup ("<b>BOLD", "<img src=x>", "&lt;")
// shows its brackets and ampersands, never bold text, a picture or a
// decoded entity. Labels are plain text, tips go in escaped, and the lists
// draw no markup or rich text in their cells.
#include "ui_Main.h"  // before the fixture, so this target generates it
#include "compilation/MainFixture.h"
#include "common/DrawnText.h"
#include "compilation/About.h"
#include "compilation/ManageDB.h"
#include "controls/EnhListV.h"
#include "discdb/AddCD.h"
#include "discdb/AdviceSubmit.h"
#include "discdb/CDDB.h"
#include "discdb/ChooseCD.h"
#include "discdb/Queue.h"
#include "platform/Cp1252.h"
#include "ui_ManageDB.h"
#include "ui_Queue.h"

#include <QComboBox>
#include <QHelpEvent>
#include <QLabel>
#include <QToolTip>

#include <functional>
#include <memory>
#include <string>

namespace {

// Names that markup would draw as something else.
const char *const kMarkedNames[] = {"<b>BOLD", "<img src=x>", "&lt;"};
// Cell texts that the list would draw as markup, as rich text.
const char *const kMarkedCells[] = {"<b>BOLD</b>", "a</b>", "{\\rtf1 b}"};

using testutil::Drawn;
using testutil::DrawnGuessed;

// The label draws wanted as its letters (the isolates around names checked
// and left out) and takes every later text as letters too.
void ExpectLetters(const QLabel &label, const std::string &wanted)
{
    SCOPED_TRACE(label.objectName().toStdString());
    EXPECT_EQ(label.textFormat(), Qt::PlainText);
    EXPECT_EQ(testutil::words(Drawn(label)).toStdString(), wanted);
}

// Every label of the window is plain text and every list draws its cells
// as letters: whatever a handler puts there later is shown as it stands.
void ExpectEveryLabelAndListPlain(QWidget &window)
{
    const QList<QLabel *> labels = window.findChildren<QLabel *>();
    for (QLabel *label : labels)
        EXPECT_EQ(label->textFormat(), Qt::PlainText) << "label " << label->objectName().toStdString();
    for (TEnhListView *list : window.findChildren<TEnhListView *>()) {
        SCOPED_TRACE("list " + list->objectName().toStdString());
        EXPECT_TRUE(list->PlainCells);
        for (const char *text : kMarkedCells) {
            EXPECT_FALSE(list->MarkupCell(text)) << text;
            EXPECT_FALSE(list->RichTextCell(text)) << text;
        }
    }
}

class PlainTextWindows : public MainFixture {
protected:
    void pick(QAction *item) { pickFromMenu({ui().TAPEManagerMenu}, item); }
    // The tip a list shows for the cell at row, column (its text cut in
    // the cell), as drawn.
    QString hintOf(TEnhListView *list, int row, int column)
    {
        list->AutoHint = true;
        list->scrollTo(list->Model()->index(row, column));
        const QRect cell = list->visualRect(list->Model()->index(row, column));
        QHelpEvent help(QEvent::ToolTip, cell.center(), list->viewport()->mapToGlobal(cell.center()));
        QApplication::sendEvent(list->viewport(), &help);
        const QString tip = QToolTip::isVisible() ? QToolTip::text() : QString();
        QToolTip::hideText();
        return DrawnGuessed(tip);
    }
};

} // namespace

// Every window that shows a name, a catalogue value or a peer's text: its
// labels are plain text and its lists draw no markup.
TEST_F(PlainTextWindows, EveryWindowShowsOutsideTextAsLetters)
{
    make();
    const struct {
        const char *what;
        std::function<std::unique_ptr<QWidget>()> window;
    } windows[] = {
        {"the main window", [] { return std::unique_ptr<QWidget>(); }},
        {"the catalogue editor", [] { return std::make_unique<TModifyForm>(); }},
        {"Grab CD", [] { return std::make_unique<TGrabCDForm>(); }},
        {"the queue", [] { return std::make_unique<TQueueForm>(); }},
        {"the options", [] {
             auto categories = std::make_unique<QComboBox>();
             auto w = std::make_unique<TCDDBOptForm>(std::string(), categories.get());
             categories->setParent(w.get());
             categories.release();
             return std::unique_ptr<QWidget>(std::move(w));
         }},
        {"the choice of matches", [] { return std::make_unique<TChooseCDForm>(); }},
        {"the advice before a submission", [] { return std::make_unique<TAdviceForm>(); }},
        {"About", [] { return std::make_unique<TAboutForm>(); }},
    };
    for (const auto &w : windows) {
        SCOPED_TRACE(w.what);
        std::unique_ptr<QWidget> made = w.window();
        ExpectEveryLabelAndListPlain(made ? *made : static_cast<QWidget &>(*form));
    }
}

// A compilation named with markup: the label shows the name's letters
// after a save and after a load.
TEST_F(PlainTextWindows, TheCompilationLabelShowsANamesMarkupAsLetters)
{
    const std::string folder = dir.file("Compilations");
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    for (const char *name : kMarkedNames) {
        SCOPED_TRACE(name);
        shown();
        pick(ui().NewCompilationMenuItem);
        choose(form->CDSelect(1), 1);   // something to save
        dialogs.AnswerPath(folder + "/" + name + ".cmp");
        pick(ui().SaveCompilationMenuItem);
        ASSERT_TRUE(testutil::fileExists(folder + "/" + name + ".cmp"));
        ExpectLetters(*ui().CompilationName, std::string(name) + ".cmp");
        form.reset();
        shown();
        dialogs.AnswerPath(folder + "/" + name + ".cmp");
        pick(ui().LoadCompilationMenuItem);
        ExpectLetters(*ui().CompilationName, std::string(name) + ".cmp");
        form.reset();
    }
    EXPECT_TRUE(dialogs.MessageBoxes().empty());
}

// Catalogue values with markup: the play time and disc id labels of a pane,
// the catalogue editor's category and play time, and the cells (and their
// tips) of the lists.
TEST_F(PlainTextWindows, CatalogueValuesShowTheirMarkupAsLetters)
{
    const std::string title = "<b>BOLD</b> &lt;x&gt; <img src=x> and a title far too long for its cell";
    testutil::writeFile(dir.file("MIXDECK.ini"),
                        "[0000ABCD]\r\nartist=<A HREF=http://peer.example/>Artist</A>\r\ntitle=&lt;Title\r\ntotaltracks=1\r\ntpt=<b>12:00\r\n"
                        "category=<img src=x>\r\ntrack0=" + title + "\r\ntime0=12:00\r\n");
    shown();
    pick(ui().NewCompilationMenuItem);
    choose(form->CDSelect(1), 0);
    EXPECT_EQ(form->CDSelect(1)->currentText().toStdString(), "<A HREF=http://peer.example/>Artist</A> - &lt;Title");
    ExpectLetters(*form->CDTPT(1), "<b>12:00");
    ExpectLetters(*form->CDPID(1), "0000ABCD");
    ASSERT_EQ(pane(1)->Items.Count(), 1);
    EXPECT_EQ(hintOf(pane(1), 0, 0).toStdString(), title);

    TModifyForm modify;
    modify.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&modify));
    ASSERT_EQ(modify.ui->CDDBView->Items.Count(), 1);
    QTest::mouseClick(modify.ui->CDDBView->viewport(), Qt::LeftButton, Qt::NoModifier,
                      modify.ui->CDDBView->GetItemRect(0, 0).center());
    ExpectLetters(*modify.ui->CDCateg, "<img src=x>");
    ExpectLetters(*modify.ui->CDTPT, "<b>12:00");
    ASSERT_EQ(modify.ui->CDTracksView->Items.Count(), 1);
    EXPECT_EQ(hintOf(modify.ui->CDTracksView, 0, 0).toStdString(), title);
}

// The queue window: its status line and the server entry (cut to its
// label, whole in the tip) as their letters.
TEST_F(PlainTextWindows, TheQueueShowsAServerEntryAndAStatusAsLetters)
{
    make();
    const std::string entry = "<b>freedb.example</b> N000.00 W000.00 <img src=x> &lt;Random&gt; server of the example";
    cddbopts::CDDBOptions options = cddbopts::DefaultOptions();
    options.UseHTTP = false;
    options.CDDBServerList = {entry};
    options.CDDBPortList = {"8880"};
    options.ServerToUse = 0;
    TQueueForm queue;
    queue.Settings = [&] { return options; };
    queue.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&queue));
    const QLabel &server = *queue.ui->CurrentServerLbl;
    EXPECT_EQ(server.textFormat(), Qt::PlainText);
    const QString cut = server.text();
    ASSERT_FALSE(cut.isEmpty());
    EXPECT_TRUE(QString::fromStdString(entry).startsWith(cut.chopped(1))) << cut.toStdString();
    EXPECT_EQ(DrawnGuessed(server.toolTip()).toStdString(), entry);
    for (const char *name : kMarkedNames) {
        queue.SetStatus(name);
        ExpectLetters(*queue.ui->StatusLbl, name);
    }
}

// A tip made of any text draws that text: brackets, entities, blanks and
// line breaks as they are; no text is no tip.
TEST(PlainTip, DrawsTheTextAsItsLetters)
{
    for (const char *text : {"<b>BOLD", "<img src=x>", "&lt;", "a &amp; b", "two  blanks", "line\none", "plain", "\"q\" 'a'"})
        EXPECT_EQ(DrawnGuessed(PlainTip(QString::fromUtf8(text))).toStdString(), text) << text;
    EXPECT_TRUE(PlainTip(QString()).isEmpty());
}
