// A message box shows a readable part of a peer's text: the cutting and
// escaping itself, then through the windows a 64 KB junk HTTP reply, text
// or binary (the grabbing window's lookup, the options window's server test
// and a queue run), against the scripted database server: the box holds a
// few lines without raw control characters, and says how much it left
// out, while the options window's log keeps the whole reply.
#include "ui_Main.h"  // before the fixture, so this target generates it
#include "OnlinePeers.h"

#include "discdb/AddCD.h"
#include "discdb/CDDB.h"
#include "discdb/CDDBExchange.h"
#include "discdb/Queue.h"
#include "platform/Cp1252.h"
#include "ui_AddCD.h"
#include "ui_CDDB.h"
#include "ui_Queue.h"

#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>

#include <memory>
#include <string>
#include <vector>

namespace {

using cddbx::BoxText;

std::string repeat(const std::string &piece, int times)
{
    std::string out;
    for (int i = 0; i < times; ++i)
        out += piece;
    return out;
}

// 64 KB of every byte value in no order (the same on every run): a binary
// reply where a text was expected.
std::string binaryJunk()
{
    std::string out(64 * 1024, '\0');
    uint32_t x = 12345;
    for (char &c : out) {
        x = x * 1103515245u + 12345u;
        c = char(x >> 24);
    }
    return out;
}

// What a person reads in the box: at most a few lines of at most a line's
// width, nothing a box cannot show.
void expectReadable(const std::string &text)
{
    size_t lines = 1, width = 0;
    for (unsigned char b : text) {
        if (b == '\n') {
            ++lines;
            width = 0;
            continue;
        }
        EXPECT_FALSE(b < 0x20 || b == 0x7F || b == 0x81 || b == 0x8D || b == 0x8F || b == 0x90 || b == 0x9D)
            << "a raw byte " << int(b);
        EXPECT_LE(++width, size_t(cddbx::kBoxLineChars) + 1);
    }
    // The lines, and the one that says what was left out.
    EXPECT_LE(lines, size_t(cddbx::kBoxLines) + 1);
}

TEST(BoxText, ShowsAReadablePartOfThePeersText)
{
    const std::string cut = cddbx::kBoxCutMark;
    const std::string line100(100, 'a');
    const std::string six = repeat("line\r\n", 6);
    const std::string sixShown = repeat("line\n", 5) + "line";
    struct Case {
        const char *name;
        std::string text, shown;
    };
    const Case cases[] = {
        {"ShortTextAsItIs", "500 Unrecognized command.", "500 Unrecognized command."},
        {"FinalLineBreakNotShown", "500 Unrecognized command.\r\n", "500 Unrecognized command."},
        {"LinesWithinTheBoundsWhole", six, sixShown},
        {"LineOfExactlyTheWidth", line100 + "\r\n", line100},
        {"LongLineCut", line100 + "bcd\r\nnext", line100 + cut + "\nnext\n" + cut + " 3 of the 109 bytes are not shown"},
        {"LinesAfterTheSixthLeftOut", six + "7th\r\n8th\r\n", sixShown + "\n" + cut + " 10 of the 46 bytes are not shown"},
        {"AnyLineBreakEndsALine", "a\nb\rc\r\nd\n\re", "a\nb\nc\nd\n\ne"},
        {"ControlCharactersEscaped", std::string("a\tb\0c\x7F\x1B[2J", 10), "a\\x09b\\x00c\\x7F\\x1B[2J"},
        {"UndefinedBytesEscapedTheRestKept", "\x81\x8D\x8F\x90\x9D \x80\x85\xE9\xFF",
         "\\x81\\x8D\\x8F\\x90\\x9D \x80\x85\xE9\xFF"},
        {"EscapesFillTheWidth", std::string(25, '\0'), repeat("\\x00", 25)},
        {"EscapeBeyondTheWidthCut", std::string(26, '\0'),
         repeat("\\x00", 25) + cut + "\n" + cut + " 1 of the 26 bytes is not shown"},
        {"Empty", "", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(BoxText(c.text), c.shown);
        expectReadable(BoxText(c.text));
    }
}

TEST(BoxText, AnyTextGivesAFewReadableLines)
{
    const std::vector<std::string> texts = {
        std::string(64 * 1024, 'j'),                   // one endless line
        repeat(std::string(265, 'j') + "\r\n", 247),   // 64 KB of long lines
        repeat("\n", 64 * 1024),                       // nothing but line breaks
        binaryJunk(),
    };
    for (const std::string &t : texts) {
        const std::string box = BoxText(t);
        expectReadable(box);
        EXPECT_NE(box.find(" bytes are not shown"), std::string::npos);
    }
}

class JunkReply : public OnlinePeersFixture {
protected:
    void open(const char *key, const std::string &body = discdbtest::junkBody())
    {
        junk = body;
        scriptReply(true, key, junk);
        openWindows(peerOptions(true, "10"));
        form->GrabCDForm = grab.get();
        form->CDDBOptForm = options.get();
        dialogs.Calls.clear();
    }
    // The one box's text: a few readable lines from the start of the junk,
    // and how much of it was left out.
    void readableBox()
    {
        const std::vector<ScriptedDialogs::Call> boxes = dialogs.MessageBoxes();
        ASSERT_EQ(boxes.size(), 1u);
        const std::string &text = boxes.front().text;
        RecordProperty("box_bytes", int(text.size()));
        expectReadable(text);
        EXPECT_NE(text.find(" bytes are not shown"), std::string::npos) << text;
        EXPECT_EQ(text, BoxText(junk));
    }
    void runQueue()
    {
        runQueueOfOneDisc();
        readableBox();
    }
    void testServer(bool checkLog)
    {
        options->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(options.get()));
        QTest::mouseClick(options->ui->TestServerBtn, Qt::LeftButton);
        readableBox();
        if (!checkLog)
            return;
        // The log keeps the whole reply.
        const std::string log = options->ui->ConnectionStat->toPlainText().toStdString();
        const std::vector<std::string> lines = cddbx::SplitLines(junk);
        for (const std::string &l : {lines.front(), lines[lines.size() / 2], lines.back()})
            EXPECT_NE(log.find(l), std::string::npos) << l.substr(0, 40);
    }
    std::string junk;
};

TEST_F(JunkReply, TheGrabbingWindowsBoxShowsAReadablePart)
{
    open("query");
    grab->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(grab.get()));
    QTest::mouseClick(grab->ui->GetTracksBtn, Qt::LeftButton);
    dialogs.Calls.clear();
    getFromInternet();
    readableBox();
}

TEST_F(JunkReply, TheOptionsWindowsBoxShowsAReadablePartAndItsLogTheWhole)
{
    open("motd");
    testServer(true);
}

TEST_F(JunkReply, TheOptionsWindowsBoxShowsABinaryReplyReadably)
{
    open("motd", binaryJunk());
    testServer(false);
}

TEST_F(JunkReply, TheQueueWindowsBoxShowsAReadablePart)
{
    open("query");
    runQueue();
}

TEST_F(JunkReply, TheQueueWindowsBoxShowsABinaryReplyReadably)
{
    open("query", binaryJunk());
    runQueue();
}

// A list the server sends with lines that are not entries of it is
// refused in a box that begins with the program's own sentence, whole, and
// then shows the server's first such line, cut and escaped: the note of
// what is not shown counts that line's bytes alone, never the program's.
TEST_F(JunkReply, ARefusedListKeepsTheProgramsSentenceWhole)
{
    // 300 bytes, a control character among them: neither a category nor a site line.
    const std::string longJunk = "<junk\x01" + std::string(293, 'j') + ">";
    ASSERT_EQ(longJunk.size(), 300u);
    const std::string kept = "was not taken, the one you have stays: ";
    struct Case {
        const char *name;
        bool http;
        const char *key;
        QPushButton *Ui::TCDDBOptForm::*button;
        std::vector<std::string> lines;
        std::string sentence;
    };
    const Case cases[] = {
        {"CddbpCategories", false, "lscat", &Ui::TCDDBOptForm::UpdateCategsBtn,
         {"rock", longJunk, "jazz", "Bad Word", "x y"},
         "The server's category list " + kept + "3 of its 5 lines are not categories, the first of them:"},
        {"HttpCategories", true, "lscat", &Ui::TCDDBOptForm::UpdateCategsBtn,
         {"rock", longJunk, "jazz", "Bad Word", "x y"},
         "The server's category list " + kept + "3 of its 5 lines are not categories, the first of them:"},
        {"CddbpSites", false, "sites", &Ui::TCDDBOptForm::UpdateSitesBtn,
         {"a.org cddbp 8880 - N1 W1 Site", longJunk, "b.org http 80 /c N2 W2 Web", "junk", "c.org cddbp 0"},
         "The server's site list " + kept + "3 of its 5 lines are not site lines, the first of them:"},
        {"HttpSites", true, "sites", &Ui::TCDDBOptForm::UpdateSitesBtn,
         {"a.org cddbp 8880 - N1 W1 Site", longJunk, "b.org http 80 /c N2 W2 Web", "junk", "c.org cddbp 0"},
         "The server's site list " + kept + "3 of its 5 lines are not site lines, the first of them:"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::string reply = "210 OK, list follows (until terminating `.')\r\n";
        for (const std::string &l : c.lines)
            reply += l + "\r\n";
        reply += ".\r\n";
        scriptReply(c.http, c.key, reply);
        openOptions(peerOptions(c.http, "10"));
        const int categories = grab->ui->CategBox->count();
        const auto sites = options->CDDBServerList;
        dialogs.Calls.clear();
        QTest::mouseClick(options->ui->*c.button, Qt::LeftButton);

        const std::vector<ScriptedDialogs::Call> boxes = dialogs.MessageBoxes();
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].caption, "Error");
        const std::vector<std::string> lines = cddbx::SplitLines(boxes[0].text, 0);
        ASSERT_EQ(lines.size(), 3u) << boxes[0].text;
        // The sentence as the program says it, then the line, escaped and
        // cut at the box's width, then the note of the line's 300 bytes.
        EXPECT_EQ(lines[0], c.sentence);
        EXPECT_EQ(lines[1], "<junk\\x01" + std::string(size_t(cddbx::kBoxLineChars) - 9, 'j') + cddbx::kBoxCutMark);
        EXPECT_EQ(lines[2], std::string(cddbx::kBoxCutMark) + " 203 of the 300 bytes are not shown");
        // Nothing of the list was taken; the log keeps the whole line.
        EXPECT_EQ(grab->ui->CategBox->count(), categories);
        EXPECT_EQ(options->CDDBServerList, sites);
        EXPECT_TRUE(options->ui->ConnectionStat->toPlainText().contains(FromAnsi(cddbx::CleanText(longJunk)).mid(6)));
        TearDown();
        SetUp();
    }
}

} // namespace
