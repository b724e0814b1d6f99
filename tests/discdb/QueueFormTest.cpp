// The queue window: listing, details of the selected disc, ticking rows by
// hand and in groups, erasing entries, and the marks written on Close.
#include "ui_Main.h"  // before the fixture, so this target generates it
#include "compilation/MainFixture.h"

#include "common/ChildLocale.h"

#include "CddbPeer.h"
#include "common/DrawnText.h"
#include "QueueRun.h"
#include "compilation/Catalogue.h"
#include "controls/EnhListV.h"
#include "controls/TextFade.h"
#include "discdb/Queue.h"
#include "discdb/QueueFile.h"
#include "platform/Cp1252.h"
#include "platform/IniFiles.h"
#include "ui_Queue.h"

#include <QCheckBox>
#include <QImage>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTabWidget>

#include <cstdio>
#include <cstring>
#include <functional>
#include <langinfo.h>

using Dialogs::Button;

namespace {

// Four entries: A not queried, B queried and found, C queried and not
// found, D without most keys.
const char *kQueue =
    "[00000000000C3B2B]\r\ndiscid=0a000003\r\nTotalTracks=3\r\ncategory=N/A\r\nqueried=No\r\nfounded=N/A\r\n"
    "trkframeoffs=150 4650 27150 720\r\ntpt=12:00\r\ntime0=01:00\r\ntime1=05:00\r\ntime2=06:00\r\n"
    "[0000000000030C11]\r\ndiscid=0c016602\r\nTotalTracks=2\r\ncategory= jazz \r\nqueried=Yes\r\nfounded=Yes\r\n"
    "trkframeoffs=150 14267 360\r\ntpt=06:00\r\ntime0=03:08\r\ntime1=02:50\r\n"
    "[0000000000040E1E]\r\ndiscid=0b019002\r\nTotalTracks=2\r\ncategory=N/A\r\nqueried=Yes\r\nfounded=No\r\n"
    "trkframeoffs=150 18930 402\r\ntpt=06:42\r\ntime0=04:10\r\n"
    "[00000000000000DD]\r\nqueried=No\r\n";

// Shared ground for the queue window's checks. Each check writes Queue.ini, opens the window and
// drives it with real clicks and keys. The helpers read the list, the labels and both ini files
// back, so each result can be checked as text.
class QueueFixture : public MainFixture {
protected:
    // Replaces the catalogue with kThreeDiscs plus one section for A, which gives A a category,
    // disc notes split by an escaped newline, and a text for track 1.
    void SetUp() override
    {
        MainFixture::SetUp();
        // The catalogue knows A (category rock) and nothing else.
        testutil::writeFile(dir.file("MIXDECK.ini"),
                            std::string(kThreeDiscs) + "[00000000000C3B2B]\r\ncategory=rock\r\nextd=line one\\nline two\r\n"
                                                       "extt1=song text\r\n");
    }
    void TearDown() override
    {
        // The queue window is made after the main form in open, so it is destroyed first, before
        // the base tears its own objects down.
        queue.reset();
        MainFixture::TearDown();
    }
    // A null queueText leaves Queue.ini as it is on disk: absent in most checks, or a folder in
    // the unreadable-file check. An ASSERT failing here returns from open only, not from the check
    // that called it.
    void open(const char *queueText = kQueue)
    {
        if (queueText)
            testutil::writeFile(dir.file("Queue.ini"), queueText);
        make();
        queue = std::make_unique<TQueueForm>();
        // The lambda returns options as it stands at each call. Changes made after open, as aim
        // makes them, therefore reach the window the next time it reads its settings.
        queue->Settings = [this] { return options; };
        queue->show();
        // The later clicks are aimed at row rectangles and button positions, so the window has to
        // be on screen before any of them are sent.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(queue.get()));
    }
    Ui::TQueueForm &q() { return *queue->ui; }
    TEnhListView *list() { return q().QueueEntriesView; }
    std::string label(QLabel *l) { return ToAnsi(l->text()); }
    // Joins the caption and cells 1 to 7 with '|', giving eight fields per row, for example
    // "00000000000C3B2B|0a000003|3|rock|No|N/A|150 4650 27150 720|12:00".
    std::vector<std::string> rows()
    {
        std::vector<std::string> r;
        for (int i = 0; i < list()->Items.Count(); ++i) {
            std::string s = list()->Items[i]->Caption();
            for (int c = 1; c < 8; ++c)
                s += "|" + list()->Items[i]->CellText(c);
            r.push_back(s);
        }
        return r;
    }
    // With withTime, cell 1 is appended to each caption, which gives "Intro|01:00" for the
    // catalogue's track list.
    std::vector<std::string> captions(TEnhListView *v, bool withTime = false)
    {
        std::vector<std::string> r;
        for (int i = 0; i < v->Items.Count(); ++i)
            r.push_back(v->Items[i]->Caption() + (withTime ? "|" + v->Items[i]->CellText(1) : ""));
        return r;
    }
    // A click on the row's check box / on its text.
    void tick(int row)
    {
        // Builds the style option the way the list's delegate would see it for this cell. The
        // delegate's own checkRect then names the box, so the click lands on the box and not on
        // the row text.
        const QModelIndex idx = list()->Model()->index(row, 0);
        QStyleOptionViewItem opt;
        opt.initFrom(list()->viewport());
        opt.rect = list()->visualRect(idx);
        opt.widget = list();
        auto *d = static_cast<TEnhListDelegate *>(list()->itemDelegate());
        QTest::mouseClick(list()->viewport(), Qt::LeftButton, Qt::NoModifier, d->checkRect(opt, idx).center());
    }
    void clickRow(int row)
    {
        // Clicks the centre of column 1, away from the check box in column 0, so it selects the
        // row without toggling it.
        QTest::mouseClick(list()->viewport(), Qt::LeftButton, Qt::NoModifier, list()->GetItemRect(row, 1).center());
    }
    void click(QAbstractButton *b)
    {
        // A disabled button ignores the mouse, so without this check a click on it would pass
        // silently; the failure names the button instead.
        ASSERT_TRUE(b->isEnabled()) << b->objectName().toStdString();
        QTest::mouseClick(b, Qt::LeftButton);
    }
    std::vector<bool> ticks()
    {
        std::vector<bool> t;
        for (int i = 0; i < list()->Items.Count(); ++i)
            t.push_back(list()->Items[i]->Checked());
        return t;
    }
    std::string queueFile() { return testutil::readFile(dir.file("Queue.ini")); }
    // Reads Queue.ini back from disk, so the sections come in file order and reflect only what the
    // window has written.
    std::vector<std::string> sections()
    {
        TMemIniFile ini(dir.file("Queue.ini"));
        TStringList s;
        ini.ReadSections(s);
        std::vector<std::string> out;
        for (int i = 0; i < s.Count(); ++i)
            out.push_back(s[i]);
        return out;
    }
    // These seven buttons are enabled exactly when the list has at least one entry, as the
    // listing, empty-file and erase checks show.
    std::vector<QAbstractButton *> commandButtons()
    {
        return {q().DeleteAllEntriesBtn, q().DeleteQueriedEntriesBtn, q().DeleteUnfEntriesBtn, q().SelAllBtn,
                q().SelectUnqueriedBtn, q().SelectUnfBtn, q().ClearAllBtn};
    }

    // Starts from the defaults, so the window's labels show the default cddbp protocol and server
    // until a check changes this.
    cddbopts::CDDBOptions options = cddbopts::DefaultOptions();
    std::unique_ptr<TQueueForm> queue;
};

TEST_F(QueueFixture, ListsEveryEntryWithTheCataloguesCategory)
{
    open();
    // A's category cell shows the catalogue's "rock" in place of the queued "N/A". B keeps the
    // spaces around " jazz " in the list. D, which lacks most keys, shows Unknown cells and a
    // length of 00:00.
    EXPECT_EQ(rows(), (std::vector<std::string>{
                          "00000000000C3B2B|0a000003|3|rock|No|N/A|150 4650 27150 720|12:00",
                          "0000000000030C11|0c016602|2| jazz |Yes|Yes|150 14267 360|06:00",
                          "0000000000040E1E|0b019002|2|N/A|Yes|No|150 18930 402|06:42",
                          "00000000000000DD|Unknown|Unknown|N/A|No|N/A|Unknown|00:00",
                      }));
    EXPECT_EQ(label(q().TotalEntriesStatic), "4");
    EXPECT_EQ(label(q().CurrentProtocolLbl), "cddbp");
    // The whole entry is the tip; the narrow label shows its start, the host.
    EXPECT_EQ(ToAnsi(testutil::DrawnGuessed(q().CurrentServerLbl->toolTip())), cddbopts::kDefaultServer);
    // rfind with a start position of 0 only matches at the front, so this checks that the label
    // starts with the host followed by a space.
    EXPECT_EQ(label(q().CurrentServerLbl).rfind("gnudb.gnudb.org ", 0), 0u) << label(q().CurrentServerLbl);
    EXPECT_EQ(label(q().QueriesToDoLbl), "0");
    for (QAbstractButton *b : commandButtons())
        EXPECT_TRUE(b->isEnabled()) << b->objectName().toStdString();
    EXPECT_FALSE(q().QuerySelBtn->isEnabled());
    EXPECT_FALSE(q().DeleteEntryBtn->isEnabled());
    EXPECT_FALSE(q().TracksPage->isEnabled());
    EXPECT_TRUE(q().AutoChooseBox->isChecked());
    EXPECT_FALSE(list()->OwnerDraw());
    EXPECT_TRUE(list()->Checkboxes());
    // Columns 6 and 7 are hidden at width 0, yet rows() still reads their text.
    EXPECT_EQ(list()->Columns[6]->Width(), 0);
    EXPECT_EQ(list()->Columns[7]->Width(), 0);
    EXPECT_FALSE(q().WaitFader->Active());
    EXPECT_TRUE(dialogs.MessageBoxes().empty());
}

TEST_F(QueueFixture, AbsentFileIsAnEmptyQueue)
{
    // No Queue.ini at all: the list is empty, every command is disabled, no message is shown, and
    // Exit still closes the window.
    open(nullptr);
    EXPECT_EQ(list()->Items.Count(), 0);
    EXPECT_EQ(label(q().TotalEntriesStatic), "0");
    for (QAbstractButton *b : commandButtons())
        EXPECT_FALSE(b->isEnabled()) << b->objectName().toStdString();
    EXPECT_FALSE(q().QuerySelBtn->isEnabled());
    EXPECT_TRUE(dialogs.MessageBoxes().empty());
    click(q().ExitBtn);
    EXPECT_FALSE(queue->isVisible());
}

TEST_F(QueueFixture, SelectionShowsCatalogueOrQueuedDetails)
{
    open();
    // Row 0 is in the catalogue, so the artist, the track names with their times, the disc notes
    // and the track text all come from MIXDECK.ini.
    clickRow(0);  // in the catalogue
    EXPECT_TRUE(q().DeleteEntryBtn->isEnabled());
    EXPECT_TRUE(q().TracksPage->isEnabled());
    EXPECT_EQ(queue->SelectedPID, "00000000000C3B2B");
    EXPECT_EQ(ToAnsi(q().ArtistEdit->text()), "Artist One");
    EXPECT_EQ(captions(q().CDTracksView, true), (std::vector<std::string>{"Intro|01:00", "Song|05:00", "Outro|06:00"}));
    EXPECT_EQ(captions(q().EXTTList), (std::vector<std::string>{"Intro", "Song", "Outro"}));
    EXPECT_EQ(ToAnsi(q().EXTDMemo->toPlainText()), "line one\nline two");
    EXPECT_EQ(queue->ExtTrackTexts[1], "song text");
    EXPECT_EQ(ToAnsi(q().ImgPanel->text()), "Image Not Available");

    // Row 2 is known only to the queue. Its tracks are named Track 01 and Track 02, take times
    // from time0, and show 00:00 where no time key exists.
    clickRow(2);  // queued only
    EXPECT_EQ(ToAnsi(q().ArtistEdit->text()), "");
    EXPECT_EQ(captions(q().CDTracksView, true), (std::vector<std::string>{"Track 01|04:10", "Track 02|00:00"}));
    EXPECT_EQ(ToAnsi(q().EXTDMemo->toPlainText()), "");

    // A disc whose track count is no number: the conversion is reported.
    clickRow(3);
    // Exactly one box, mentioning "Unknown", is shown for D; the selection still moves to D.
    ASSERT_EQ(dialogs.MessageBoxes().size(), 1u);
    EXPECT_NE(dialogs.MessageBoxes()[0].text.find("Unknown"), std::string::npos);
    EXPECT_EQ(queue->SelectedPID, "00000000000000DD");
}

TEST_F(QueueFixture, MissingCoverPathIsForgottenAtOnce)
{
    // Only A is in this catalogue, with a cover path to a file that is never created.
    testutil::writeFile(dir.file("MIXDECK.ini"),
                        "[00000000000C3B2B]\r\nartist=A\r\ntotaltracks=0\r\ncoverimg=" + dir.file("gone.jpg") + "\r\n");
    open();
    clickRow(0);
    EXPECT_EQ(ToAnsi(q().ImgPanel->text()), "Image Not Available");
    EXPECT_FALSE(q().ClearBtn->isEnabled());
    EXPECT_FALSE(q().StretchBtn->isEnabled());
    EXPECT_EQ(queue->CoverPath, "");
    TMemIniFile cat(dir.file("MIXDECK.ini"));
    // The default "<missing>" is not returned, so the coverimg key still exists but has been
    // emptied on disk at selection.
    EXPECT_EQ(cat.ReadString("00000000000C3B2B", "coverimg", "<missing>"), "");
}

// A stored cover whose name is no text of the locale (M\xfcller.png under
// UTF-8, the Latin-1 byte FC) is opened by its bytes: it is shown, and the
// catalogue keeps its path.
TEST_F(QueueFixture, ACoverNamedInBytesThatAreNoTextIsShownAndKept)
{
    const std::vector<testutil::LocaleCase> utf8 = {{"C", "UTF-8", ""}};
    // Outside a UTF-8 codeset, and not already running under ChildLocale, the check calls
    // RunUnderLocales for C.UTF-8 and stops here. It is skipped when that call fails. The rest
    // only runs where the codeset is UTF-8.
    if (!testutil::ChildLocale(utf8) && std::strcmp(nl_langinfo(CODESET), "UTF-8") != 0) {
        if (!testutil::RunUnderLocales(utf8))
            GTEST_SKIP() << "C.UTF-8 is not there";
        return;
    }
    const std::string picture = dir.file("M\xfcller.png");
    QImage image(8, 6, QImage::Format_RGB32);
    image.fill(Qt::blue);
    // The image is saved under a plain name and renamed afterwards with the byte path.
    // QString::fromStdString reads its input as UTF-8, so it could not carry the lone FC byte.
    ASSERT_TRUE(image.save(QString::fromStdString(dir.file("plain.png"))));
    ASSERT_EQ(std::rename(dir.file("plain.png").c_str(), picture.c_str()), 0);
    testutil::writeFile(dir.file("MIXDECK.ini"),
                        "[00000000000C3B2B]\r\nartist=A\r\ntotaltracks=0\r\ncoverimg=" + picture + "\r\n");
    open();
    clickRow(0);
    EXPECT_EQ(ToAnsi(q().ImgPanel->text()), "");
    EXPECT_EQ(q().CDCoverImg->pixmap().size(), QSize(8, 6)) << "the stored cover is not shown";
    EXPECT_EQ(queue->CoverPath, picture);
    TMemIniFile cat(dir.file("MIXDECK.ini"));
    EXPECT_EQ(cat.ReadString("00000000000C3B2B", "coverimg", "<missing>"), picture);
}

TEST_F(QueueFixture, TicksDriveTheCounterAndQuerySelected)
{
    open();
    tick(1);
    // The box click on row 1 ticks only that row and turns the counter to 1.
    EXPECT_EQ(ticks(), (std::vector<bool>{false, true, false, false}));
    EXPECT_TRUE(q().QuerySelBtn->isEnabled());
    EXPECT_EQ(label(q().QueriesToDoLbl), "1");
    tick(1);
    EXPECT_FALSE(q().QuerySelBtn->isEnabled());
    EXPECT_EQ(label(q().QueriesToDoLbl), "0");

    // Select All ticks all four rows; Clear All unticks them and disables Query Selected again.
    click(q().SelAllBtn);
    EXPECT_EQ(ticks(), (std::vector<bool>{true, true, true, true}));
    EXPECT_EQ(label(q().QueriesToDoLbl), "4");
    click(q().ClearAllBtn);
    EXPECT_EQ(label(q().QueriesToDoLbl), "0");
    EXPECT_FALSE(q().QuerySelBtn->isEnabled());

    click(q().SelectUnqueriedBtn);
    // Select Unqueried ticks A and D, whose queried value is No, and leaves B and C unticked.
    EXPECT_EQ(ticks(), (std::vector<bool>{true, false, false, true}));
    EXPECT_TRUE(q().QuerySelBtn->isEnabled());
    click(q().SelectUnfBtn);  // only "No", never "N/A"
    // Select Unfound also clears the earlier ticks rather than adding to them. Only C, with
    // founded=No, stays ticked.
    EXPECT_EQ(ticks(), (std::vector<bool>{false, false, true, false}));
    EXPECT_EQ(label(q().QueriesToDoLbl), "1");

    // A press on a row's text refreshes the counter from that row's tick.
    queue->ui->QueriesToDoLbl->setText("x");
    clickRow(0);
    EXPECT_EQ(label(q().QueriesToDoLbl), "1");
}

// The space bar ticks the focused row; the list reports it before the box
// changes, and for the row clicked last. Either way the counter and Query
// Selected follow the ticks, as they do for the mouse.
TEST_F(QueueFixture, SpaceTicksDriveTheCounterAndQuerySelected)
{
    open();
    clickRow(1);  // selects and focuses row 1, the row clicked last
    auto key = [&](Qt::Key k) {
        QTest::keyClick(list(), k);
        QCoreApplication::processEvents();
    };
    struct Step {
        const char *what;
        std::function<void()> act;
        std::vector<bool> ticks;
        const char *counter;
    };
    // Each step acts, then checks every row's tick, the counter, and that Query Selected is
    // enabled exactly when the counter is not "0".
    const Step steps[] = {
        {"space on row 1", [&] { key(Qt::Key_Space); }, {false, true, false, false}, "1"},
        {"space again", [&] { key(Qt::Key_Space); }, {false, false, false, false}, "0"},
        {"mouse on row 0's box", [&] { tick(0); }, {true, false, false, false}, "1"},
        // The box's click leaves the focus on row 1 but is now the last
        // click: the key is reported for row 0 and toggles row 1.
        {"space on row 1 after the box", [&] { key(Qt::Key_Space); }, {true, true, false, false}, "2"},
        {"down, space on row 2", [&] { key(Qt::Key_Down); key(Qt::Key_Space); }, {true, true, true, false}, "3"},
        {"space on row 2 again", [&] { key(Qt::Key_Space); }, {true, true, false, false}, "2"},
        {"up twice, space on row 0", [&] { key(Qt::Key_Up); key(Qt::Key_Up); key(Qt::Key_Space); },
         {false, true, false, false}, "1"},
    };
    for (const Step &s : steps) {
        s.act();
        EXPECT_EQ(ticks(), s.ticks) << s.what;
        EXPECT_EQ(label(q().QueriesToDoLbl), s.counter) << s.what;
        EXPECT_EQ(q().QuerySelBtn->isEnabled(), std::string(s.counter) != "0") << s.what;
    }
}

TEST_F(QueueFixture, SelectUnqueriedWithEverythingQueriedTicksNothing)
{
    // Both entries are already queried. Select Unqueried clears the ticks Select All made and
    // ticks none, so Query Selected ends disabled.
    open("[A]\r\nqueried=Yes\r\nfounded=Yes\r\n[B]\r\nqueried=Yes\r\nfounded=No\r\n");
    click(q().SelAllBtn);
    click(q().SelectUnqueriedBtn);
    EXPECT_EQ(ticks(), (std::vector<bool>{false, false}));
    EXPECT_FALSE(q().QuerySelBtn->isEnabled());
}

TEST_F(QueueFixture, ErasingAsksAndNoChangesNothing)
{
    open();
    const std::string before = queueFile();
    // The scripted dialog answers No to the next box, which leaves both the list and the bytes of
    // Queue.ini unchanged.
    dialogs.AnswerButton(Button::No);
    click(q().DeleteQueriedEntriesBtn);
    const auto boxes = dialogs.MessageBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "Are you sure?");
    EXPECT_EQ(boxes[0].caption, "Warning");
    EXPECT_EQ(boxes[0].defaultButton, Button::No);
    EXPECT_EQ(boxes[0].icon, Dialogs::Icon::Warning);
    EXPECT_EQ(list()->Items.Count(), 4);
    EXPECT_EQ(queueFile(), before);
}

TEST_F(QueueFixture, EraseCommandsRemoveTheirRows)
{
    struct Case {
        const char *button;
        std::vector<std::string> left;
    };
    // Erase Queried drops B and C, whose queried value is Yes. Erase Unfound drops only C, whose
    // founded value is No. Erase All drops every entry.
    const Case cases[] = {
        {"DeleteQueriedEntriesBtn", {"00000000000C3B2B", "00000000000000DD"}},
        {"DeleteUnfEntriesBtn", {"00000000000C3B2B", "0000000000030C11", "00000000000000DD"}},
        {"DeleteAllEntriesBtn", {}},
    };
    for (const Case &c : cases) {
        // Each case reopens the window with kQueue written afresh, so no case sees what the
        // previous one erased; the window is reset at the end of the loop.
        open();
        dialogs.AnswerButton(Button::Yes);
        // The button is looked up by its object name, so each name in the cases must match the
        // form.
        click(queue->findChild<QPushButton *>(c.button));
        std::vector<std::string> shown;
        for (int i = 0; i < list()->Items.Count(); ++i)
            shown.push_back(list()->Items[i]->Caption());
        EXPECT_EQ(shown, c.left) << c.button;
        EXPECT_EQ(sections(), c.left) << c.button;
        EXPECT_EQ(queue->QueueSections, c.left);
        EXPECT_EQ(label(q().TotalEntriesStatic), std::to_string(c.left.size()));
        for (QAbstractButton *b : commandButtons())
            EXPECT_EQ(b->isEnabled(), !c.left.empty()) << b->objectName().toStdString();
        queue.reset();
    }
}

TEST_F(QueueFixture, AdjacentQualifyingRowsAreBothErased)
{
    // A and B qualify and stand next to each other. Both must go, so the erase cannot skip the row
    // that moves up into a freed place.
    open("[A]\r\nqueried=Yes\r\n[B]\r\nqueried=Yes\r\n[C]\r\nqueried=No\r\n[D]\r\nqueried=Yes\r\n");
    dialogs.AnswerButton(Button::Yes);
    click(q().DeleteQueriedEntriesBtn);
    EXPECT_EQ(sections(), (std::vector<std::string>{"C"}));
}

TEST_F(QueueFixture, DeleteSelectedErasesOneAndKeepsTheOthersMarksInTheList)
{
    open();
    // B is ticked and C is selected. Erasing C leaves B's tick in place, so the counter stays at 1
    // and Query Selected stays enabled.
    tick(1);
    clickRow(2);
    dialogs.AnswerButton(Button::Yes);
    click(q().DeleteEntryBtn);
    EXPECT_EQ(sections(), (std::vector<std::string>{"00000000000C3B2B", "0000000000030C11", "00000000000000DD"}));
    EXPECT_EQ(list()->Items.Count(), 3);
    EXPECT_EQ(label(q().TotalEntriesStatic), "3");
    EXPECT_TRUE(q().QuerySelBtn->isEnabled());
    EXPECT_EQ(label(q().QueriesToDoLbl), "1");
}

TEST_F(QueueFixture, CloseWritesEveryRowsMarks)
{
    open();
    // Only the list cells change here; Queue.ini is untouched until Exit.
    queue->SetCell(0, TQueueForm::colQueried, "Yes");
    queue->SetCell(0, TQueueForm::colFounded, "No");
    click(q().ExitBtn);
    EXPECT_FALSE(queue->isVisible());
    TMemIniFile ini(dir.file("Queue.ini"));
    EXPECT_EQ(ini.ReadString("00000000000C3B2B", "queried", ""), "Yes");
    EXPECT_EQ(ini.ReadString("00000000000C3B2B", "founded", ""), "No");
    // The catalogue's category and the trimmed one are written too.
    EXPECT_EQ(ini.ReadString("00000000000C3B2B", "category", ""), "rock");
    EXPECT_EQ(ini.ReadString("0000000000030C11", "category", ""), "jazz");
    EXPECT_EQ(ini.ReadString("00000000000000DD", "founded", ""), "N/A");
    EXPECT_EQ(ini.ReadString("00000000000C3B2B", "time2", ""), "06:00");
    // The next showing lists them.
    queue->show();
    EXPECT_EQ(list()->Items[0]->CellText(TQueueForm::colQueried), "Yes");
    EXPECT_EQ(list()->Items[0]->CellText(TQueueForm::colCategory), "rock");
}

// A section whose name does not fit a cell (longer than a cell holds, or
// with a control character) is listed with its name cut or cleaned, but its
// row reads and writes the section under the name the file gives it: Close
// changes nothing but its marks, and the erasing commands erase it.
TEST_F(QueueFixture, SectionNamesBeyondACellStayTheKeys)
{
    const std::string other = "0000000000030C11";
    struct Case {
        std::string name;
        const char *button;
        std::vector<std::string> left;
    };
    // The name is 5008 characters, which no cell holds whole, so CellValue shortens it for
    // display.
    const std::string longName = "00000000" + std::string(5000, 'A');
    // Byte 01 inside the name is a control character, which CellValue removes or replaces.
    const std::string control = std::string("0000000000\x01") + "C3B2B";
    const Case cases[] = {
        {longName, "DeleteQueriedEntriesBtn", {other}},
        {longName, "DeleteAllEntriesBtn", {}},
        {control, "DeleteQueriedEntriesBtn", {other}},
        {control, "DeleteAllEntriesBtn", {}},
    };
    for (const Case &c : cases) {
        const std::string text = "[" + c.name + "]\r\ndiscid=0a000003\r\nTotalTracks=3\r\ncategory=N/A\r\n"
                                 "queried=No\r\nfounded=N/A\r\ntime0=01:00\r\n[" + other + "]\r\nqueried=No\r\n";
        open(text.c_str());
        const std::string shown = list()->Items[0]->Caption();
        EXPECT_EQ(shown, queuefile::CellValue(c.name));
        EXPECT_NE(shown, c.name);
        clickRow(0);
        // The details still come from the section under its full name, so its time0 appears for
        // track 1.
        EXPECT_EQ(captions(q().CDTracksView, true)[0], "Track 01|01:00");
        queue->SetCell(0, TQueueForm::colQueried, "Yes");
        queue->SetCell(0, TQueueForm::colFounded, "No");
        click(q().ExitBtn);
        // Close kept the section under its original name; the caption's length is printed to help
        // when this fails.
        EXPECT_EQ(sections(), (std::vector<std::string>{c.name, other})) << shown.size();
        TMemIniFile ini(dir.file("Queue.ini"));
        EXPECT_EQ(ini.ReadString(c.name, "queried", ""), "Yes");
        EXPECT_EQ(ini.ReadString(c.name, "founded", ""), "No");
        EXPECT_EQ(ini.ReadString(c.name, "category", ""), "N/A");
        EXPECT_EQ(ini.ReadString(c.name, "discid", ""), "0a000003");
        EXPECT_EQ(ini.ReadString(c.name, "time0", ""), "01:00");

        // After Close the window is shown again. The erase then has to find the section by its
        // full name, and the second Close must not write the erased section back.
        queue->show();
        dialogs.AnswerButton(Button::Yes);
        click(queue->findChild<QPushButton *>(c.button));
        EXPECT_EQ(sections(), c.left) << c.button;
        EXPECT_EQ(queue->QueueSections, c.left) << c.button;
        click(q().ExitBtn);
        EXPECT_EQ(sections(), c.left) << c.button;
        queue.reset();
    }
}

TEST_F(QueueFixture, UnreadableQueueFileIsReported)
{
    // A folder named Queue.ini cannot be read as a file. open(nullptr) leaves it in place, so the
    // window reports the path as a folder and lists nothing.
    ASSERT_EQ(mkdir(dir.file("Queue.ini").c_str(), 0700), 0);
    open(nullptr);
    const auto boxes = dialogs.MessageBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].ShownText(), "Error opening QUEUE.ini\n" + dir.file("Queue.ini") + " is a folder, not a file");
    EXPECT_EQ(list()->Items.Count(), 0);
    click(q().ExitBtn);
    // Closing after the failed read still leaves A's catalogue category on disk.
    EXPECT_TRUE(testutil::readFile(dir.file("MIXDECK.ini")).find("category=rock") != std::string::npos);
}

// ---- runs against the scripted database server ---------------------------------------------

// Three rows: the peer's disc (found), one whose connection fails, one the
// peer does not know (202).
const char *kRunQueue =
    "[0000000000111111]\r\ndiscid=1b025603\r\nTotalTracks=3\r\ncategory=N/A\r\nqueried=No\r\nfounded=N/A\r\n"
    "trkframeoffs=150 20000 40000 600\r\ntpt=10:00\r\ntime0=04:24\r\ntime1=04:26\r\ntime2=01:08\r\n"
    "[0000000000222222]\r\ndiscid=0c016602\r\nTotalTracks=2\r\ncategory=N/A\r\nqueried=No\r\nfounded=N/A\r\n"
    "trkframeoffs=150 14267 360\r\ntpt=06:00\r\n"
    "[0000000000333333]\r\ndiscid=0b019002\r\nTotalTracks=2\r\ncategory=N/A\r\nqueried=No\r\nfounded=N/A\r\n"
    "trkframeoffs=150 18930 402\r\ntpt=06:42\r\n";

// Runs each check twice, with the parameter choosing HTTP or cddbp toward a local scripted peer.
class QueueRunFixture : public QueueFixture, public ::testing::WithParamInterface<bool> {
protected:
    // Held for the whole test: nothing else can listen there meanwhile.
    const nettest::ClosedPort closed_;
    bool http() const { return GetParam(); }
    // Aims the settings at the peer; the second row's lookups at a port
    // where nothing listens.
    void aim(const discdbtest::CddbPeer &peer)
    {
        const std::string port = std::to_string(peer.port());
        options.UseHTTP = http();
        options.ServerToUse = 0;
        options.CDDBServerList = {"127.0.0.1 N000.00 W000.00 Test server"};
        options.CDDBPortList = {port};
        options.HTTPServerList = options.CDDBServerList;
        options.HTTPPortList = {port};
        options.CGIPathList = {"/~cddb/cddb.cgi"};
        options.UserEmail = "user@example.org";
        options.TimeOut = "10";
        const std::string dead = std::to_string(closed_.port());
        auto inner = list()->OnSelectItem;
        list()->OnSelectItem = [this, inner, port, dead](TEnhListView *v, TListItem *item, bool selected) {
            if (selected && item) {
                options.CDDBPortList = {item->Index() == 1 ? dead : port};
                options.HTTPPortList = options.CDDBPortList;
            }
            inner(v, item, selected);
        };
    }
    // Each row as "queried/founded", for example "Yes/No".
    std::vector<std::string> marks()
    {
        std::vector<std::string> m;
        for (int i = 0; i < list()->Items.Count(); ++i)
            m.push_back(list()->Items[i]->CellText(TQueueForm::colQueried) + "/" +
                        list()->Items[i]->CellText(TQueueForm::colFounded));
        return m;
    }
};

TEST_P(QueueRunFixture, ThreeRowsGiveTheirMarksAndTheFoundDiscIsWritten)
{
    discdbtest::CddbPeer peer(http() ? "http" : "cddbp");
    ASSERT_TRUE(peer.ready());
    open(kRunQueue);
    aim(peer);
    form->ui->CompilationName->setText("Tape");
    click(q().SelAllBtn);
    // What the window shows while each row is looked up.
    std::vector<std::string> during;
    // Records the window's state whenever the progress bar moves to a non-zero value: the query
    // number, the selected row, the fader, whether anything can still be used, and the track count
    // shown.
    QObject::connect(q().QueryProgessBar, &QProgressBar::valueChanged, [&](int value) {
        if (value == 0)
            return;
        during.push_back(label(q().CurrentQueryLbl) + " " + queue->SelectedPID + " " +
                         (q().WaitFader->Active() ? "fading" : "still") +
                         (q().ExitBtn->isEnabled() || q().DeleteEntryBtn->isEnabled() || q().TracksPage->isEnabled() ||
                                  list()->isEnabled()
                              ? " enabled"
                              : " disabled") +
                         " " + std::to_string(q().CDTracksView->Items.Count()));
    });
    click(q().QuerySelBtn);
    // Over cddbp the failed connection never reaches the query.
    std::vector<std::string> expected = {"1 0000000000111111 fading disabled 3", "3 0000000000333333 fading disabled 2"};
    if (http())
        expected.insert(expected.begin() + 1, "2 0000000000222222 fading disabled 2");
    EXPECT_EQ(during, expected);

    // The connection failure is marked neither queried nor found over
    // cddbp; over HTTP the query failed, so the row counts as not asked.
    EXPECT_EQ(marks(), (std::vector<std::string>{"Yes/Yes", "No/N/A", "Yes/No"}));
    EXPECT_EQ(list()->Items[0]->CellText(TQueueForm::colCategory), "rock");
    EXPECT_EQ(label(q().StatusLbl), "Finished.");
    // gtest only builds the streamed message when the check fails, so [0] is read only when a box
    // exists.
    EXPECT_TRUE(dialogs.MessageBoxes().empty()) << dialogs.MessageBoxes()[0].text;
    EXPECT_TRUE(queue->ClearLastResultTimer->isActive());
    EXPECT_FALSE(q().WaitFader->Active());
    EXPECT_TRUE(q().ExitBtn->isEnabled());
    EXPECT_TRUE(list()->isEnabled());
    EXPECT_TRUE(list()->Items[0]->Selected());
    // After the run, every tick is kept and row 0 is selected again.
    EXPECT_EQ(ticks(), (std::vector<bool>{true, true, true}));

    // The query carried the row's disc id, count and offsets.
    const std::vector<std::string> got = peer.received();
    // The query carries the same fields in both protocols; only the form of the line differs.
    const std::string query = http() ? "cddb+query+1b025603+3+150+20000+40000+600" : "C: cddb query 1b025603 3 150 20000 40000 600";
    EXPECT_TRUE(std::any_of(got.begin(), got.end(), [&](const std::string &l) { return l.find(query) != std::string::npos; }));

    // Written at once, without a question, and the compilation discarded.
    TMemIniFile cat(dir.file("MIXDECK.ini"));
    const std::string pid = "0000000000111111";
    EXPECT_EQ(cat.ReadString(pid, "artist", ""), "Some Artist");
    EXPECT_EQ(cat.ReadString(pid, "title", ""), "Some Title");
    EXPECT_EQ(cat.ReadString(pid, "totaltracks", ""), "3");
    EXPECT_EQ(cat.ReadString(pid, "track2", ""), "Third Song");
    EXPECT_EQ(cat.ReadString(pid, "time1", ""), "04:26");
    EXPECT_EQ(cat.ReadString(pid, "category", ""), "rock");
    EXPECT_EQ(cat.ReadString(pid, "tpt", ""), "10:00");
    EXPECT_EQ(cat.ReadString(pid, "extd", ""), "Disc notes\\nsecond line");
    EXPECT_EQ(cat.ReadString(pid, "extt0", ""), "About one");
    // The peer's revision is not stored. Row 3, which was not found, adds no section to the
    // catalogue, and the main window's compilation name is reset to "None".
    EXPECT_FALSE(cat.ValueExists(pid, "revision"));
    EXPECT_FALSE(cat.SectionExists("0000000000333333"));
    EXPECT_EQ(ToAnsi(form->ui->CompilationName->text()), "None");

    // The marks reach the queue file on Close.
    EXPECT_NE(queueFile().find("queried=No"), std::string::npos);
    click(q().ExitBtn);
    TMemIniFile file(dir.file("Queue.ini"));
    EXPECT_EQ(file.ReadString("0000000000111111", "founded", ""), "Yes");
    EXPECT_EQ(file.ReadString("0000000000111111", "category", ""), "rock");
    EXPECT_EQ(file.ReadString("0000000000333333", "queried", ""), "Yes");
    EXPECT_EQ(file.ReadString("0000000000333333", "founded", ""), "No");
    EXPECT_EQ(file.ReadString("0000000000222222", "queried", ""), "No");
}

TEST_P(QueueRunFixture, WithoutAutoChooseAFailedConnectionWarns)
{
    discdbtest::CddbPeer peer(http() ? "http" : "cddbp");
    ASSERT_TRUE(peer.ready());
    open(kRunQueue);
    aim(peer);
    // Only row 1 is ticked, and its lookups go to the closed port.
    tick(1);
    q().AutoChooseBox->setChecked(false);
    click(q().QuerySelBtn);
    const auto boxes = dialogs.MessageBoxes();
    if (http()) {
        // Over HTTP a failed query shows no box and the run ends on it.
        EXPECT_TRUE(boxes.empty());
        EXPECT_EQ(label(q().StatusLbl), "Connection Error!");
    } else {
        // Over cddbp the refusal names the closed port below the warning sentence, and the run
        // still ends with "Finished.".
        ASSERT_EQ(boxes.size(), 1u);
        // Row 1's server is a port nothing listens on: said below the sentence.
        EXPECT_EQ(boxes[0].text, "Connection Error. Server timed out. Closing\nThe server 127.0.0.1:" +
                                     std::to_string(closed_.port()) + " refused the connection.");
        EXPECT_EQ(boxes[0].caption, "Warning");
        EXPECT_EQ(label(q().StatusLbl), "Finished.");
    }
}

// Ten queued discs, the cddbp server in the settings a mail server (the
// real aiosmtpd): each greeting is an unexpected reply, and so is the
// "221 Bye" that answers the quit. With Auto Choose ticked the run shows
// no box for either, the rows keep their marks and the run ends with
// "Finished."; unticked, one row shows both boxes.
TEST_F(QueueFixture, AutoChooseShowsNoBoxForAMailServersAnswers)
{
    nettest::SmtpServer smtp("plain");
    ASSERT_TRUE(smtp.ready());
    const std::vector<std::string> ids = discdbtest::queueIds(10);
    std::string text;
    // Builds ten sections whose 16-character names end in two hex digits of the index; i = 10 ends
    // in "0A". The buffer has room for the sixteen characters and the terminating NUL.
    for (size_t i = 0; i < ids.size(); ++i) {
        char pid[17];
        std::snprintf(pid, sizeof pid, "00000000001100%02X", unsigned(i));
        text += discdbtest::queuedEntry(pid, ids[i]);
    }
    open(text.c_str());
    options.UseHTTP = false;
    options.ServerToUse = 0;
    options.CDDBServerList = {"127.0.0.1 N000.00 W000.00 Test server"};
    options.CDDBPortList = {std::to_string(smtp.port())};
    options.UserEmail = "user@example.org";
    options.TimeOut = "10";
    ASSERT_EQ(list()->Items.Count(), 10);
    EXPECT_TRUE(q().AutoChooseBox->isChecked());
    click(q().SelAllBtn);
    click(q().QuerySelBtn);
    // Any box recorded during the first run is reported as its own failure, with its caption and
    // text.
    for (const ScriptedDialogs::Call &box : dialogs.MessageBoxes())
        ADD_FAILURE() << box.caption << ": " << box.text;
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(list()->Items[i]->CellText(TQueueForm::colQueried) + "/" +
                      list()->Items[i]->CellText(TQueueForm::colFounded),
                  "No/N/A")
            << i;
    EXPECT_EQ(label(q().StatusLbl), "Finished.");

    // Forgets the first run's dialog calls, so the two boxes counted below come from the second
    // run alone.
    dialogs.Calls.clear();
    q().AutoChooseBox->setChecked(false);
    click(q().ClearAllBtn);
    tick(0);
    click(q().QuerySelBtn);
    const auto boxes = dialogs.MessageBoxes();
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[0].text.rfind("220 ", 0), 0u) << boxes[0].text;
    EXPECT_EQ(boxes[1].text, "221 Bye");
    EXPECT_EQ(label(q().StatusLbl), "Finished.");
}

TEST_P(QueueRunFixture, RefusalAndListReplies)
{
    discdbtest::CddbPeer peer(http() ? "http" : "cddbp");
    ASSERT_TRUE(peer.ready());
    open(kRunQueue);
    aim(peer);
    // A list of matches: with Auto Choose the first is read.
    peer.script(R"({"reply": {"query": ["211 close matches found", "rock 1b025603 Some Artist / Some Title",
                                        "jazz 1b025603 Other", "."]}})");
    tick(0);
    click(q().QuerySelBtn);
    EXPECT_EQ(marks()[0], "Yes/Yes");
    EXPECT_TRUE(dialogs.MessageBoxes().empty());

    // A refused read: the message in the status label, found "No".
    peer.script(R"({"reply": {"read": ["401 No such CD entry."]}})");
    click(q().QuerySelBtn);
    EXPECT_EQ(marks()[0], "Yes/No");
    EXPECT_EQ(label(q().StatusLbl), "Finished.");
    EXPECT_TRUE(dialogs.MessageBoxes().empty());
}

TEST_P(QueueRunFixture, EntryWithoutAValidQueryAsksNothing)
{
    discdbtest::CddbPeer peer(http() ? "http" : "cddbp");
    ASSERT_TRUE(peer.ready());
    // A disc id with extra text after it, and an offset with a plus sign, give no valid query.
    // Neither row opens a connection, each shows one box, and both keep No/N/A.
    open("[0000000000111111]\r\ndiscid=1b025603&cmd=x\r\nTotalTracks=3\r\ntrkframeoffs=150 20000 40000 600\r\n"
         "[0000000000222222]\r\ndiscid=1b025603\r\nTotalTracks=2\r\ntrkframeoffs=150 20000+1 600\r\n");
    aim(peer);
    click(q().SelAllBtn);
    click(q().QuerySelBtn);
    EXPECT_EQ(peer.connections(), 0);
    ASSERT_EQ(dialogs.MessageBoxes().size(), 2u);
    EXPECT_EQ(dialogs.MessageBoxes()[0].text, "Error reading QUEUE.ini or MIXDECK.ini");
    EXPECT_EQ(marks(), (std::vector<std::string>{"No/N/A", "No/N/A"}));
    EXPECT_EQ(label(q().StatusLbl), "Finished.");
}

TEST(QueueQuery, CountIsTheNumberOfOffsets)
{
    auto text = [](const char *discId, const char *tracks, const char *tof) {
        // Builds an entry from a disc id, a track count and offsets only; every other field is
        // left empty.
        return TQueueForm::QueryText(queuefile::Entry{"P", discId, tracks, "", "", "", tof, ""});
    };
    // The count is the number of offset fields minus one, whatever TotalTracks holds: 3 fields
    // give 2, 4 give 3, and 2 give 1 even with "Unknown".
    EXPECT_EQ(text("0c016602", "2", "150 14267 360"), "2 150 14267 360");
    // A data track after the audio: the id counts three tracks.
    EXPECT_EQ(text("12345603", "2", "150 14267 20000 360"), "3 150 14267 20000 360");
    EXPECT_EQ(text("0c016602", "Unknown", "150 360"), "1 150 360");
    // No text is made for empty, lone, non-numeric or negative offsets, nor for an "Unknown" disc
    // id.
    for (const char *tof : {"", "360", "150 x 360", "150 -1 360", "Unknown"})
        EXPECT_EQ(text("0c016602", "2", tof), "") << tof;
    EXPECT_EQ(text("Unknown", "2", "150 14267 360"), "");
}

// Names each run after its protocol, so every QueueRunFixture check appears once as cddbp and once
// as http.
INSTANTIATE_TEST_SUITE_P(Protocols, QueueRunFixture, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool> &i) { return i.param ? "http" : "cddbp"; });

} // namespace
