// The system's names and reasons inside the program's Windows-1252
// messages: whatever bytes a name holds, the message carries them whole and
// the widget boundary shows them as the system spells them; nothing else in
// a message is read as the system's.
#include "common/LabelCopy.h"
#include "common/TestUtil.h"
#include "platform/Cp1252.h"
#include "platform/Dialogs.h"
#include "platform/SystemText.h"

#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QTest>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

// The pieces of a message in order: "P:" before a Windows-1252 run, "S:"
// before the system's bytes of a span.
std::vector<std::string> PartsOf(const std::string &message)
{
    std::vector<std::string> parts;
    systemtext::Parts(
        message, [&](std::string_view plain) { parts.push_back("P:" + std::string(plain)); },
        [&](const std::string &system) { parts.push_back("S:" + system); });
    return parts;
}

std::string EveryControlByte()
{
    std::string s;
    for (int b = 0; b < 0x20; ++b)
        s += char(b);
    return s + '\x7F';
}

} // namespace

// Any bytes a file name may hold (every control byte, the markers
// themselves, bytes that are no UTF-8) come back whole from the message,
// and the span holds no control byte but its own marks: nothing that splits
// lines or blanks control characters can tear it.
TEST(SystemText, ANameOfAnyBytesIsCarriedWhole)
{
    const struct {
        const char *what;
        std::string name;
    } names[] = {
        {"plain", "/home/user/tapes/summer.cmp"},
        {"UTF-8", "/home/jos\xC3\xA9/\xE5\xA4\x8F\xE3\x81\xAE.cmp"},
        {"every control byte", "a" + EveryControlByte() + "b"},
        {"the marks themselves", "\x0E\x0F\x10\x0E\x10N\x0F"},
        {"bytes that are no UTF-8", "caf\xE9 \xFF\xFE\x80"},
        {"empty", ""},
    };
    for (const auto &n : names) {
        SCOPED_TRACE(n.what);
        const std::string span = systemtext::Name(n.name);
        ASSERT_GE(span.size(), 2u);
        EXPECT_EQ(span.front(), systemtext::kOpen);
        EXPECT_EQ(span.back(), systemtext::kClose);
        for (size_t i = 1; i + 1 < span.size(); ++i) {
            const unsigned char b = static_cast<unsigned char>(span[i]);
            if (b == 0x10) {
                ++i;   // an escape and the byte it stands for
                continue;
            }
            EXPECT_FALSE(b < 0x20 || b == 0x7F) << "a raw control byte at " << i;
        }
        EXPECT_EQ(systemtext::SpanEnd(span, 0), span.size());
        const std::string message = "Cannot open file " + span + ": gone";
        EXPECT_EQ(PartsOf(message),
                  (std::vector<std::string>{"P:Cannot open file ", "S:" + n.name, "P:: gone"}));
        // For a stream, the name's control bytes written as "\xHH".
        std::string streamed;
        for (const unsigned char b : n.name) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", b);
            streamed += b < 0x20 || b == 0x7F ? std::string(hex) : std::string(1, char(b));
        }
        EXPECT_EQ(systemtext::Unmarked(message), "Cannot open file " + streamed + ": gone");
    }
    // Two spans side by side stay two.
    EXPECT_EQ(PartsOf(systemtext::Name("a") + systemtext::Name("b")), (std::vector<std::string>{"S:a", "S:b"}));
}

// A message cut to a length ends before a span the cut would tear, and
// anywhere else where asked.
TEST(SystemText, ACutNeverTearsASpan)
{
    const std::string span = systemtext::Name("a\nb");   // SO, the key, a DLE J b, SI
    const std::string text = "ab" + span + "\x0E" "cd";  // a stray mark after it
    const size_t end = 2 + span.size();
    const struct {
        size_t n, cut;
    } cases[] = {{0, 0}, {1, 1}, {2, 2}, {3, 2}, {end - 1, 2}, {end, end}, {end + 1, end + 1}, {end + 2, end + 2},
                 {99, text.size()}};
    for (const auto &c : cases)
        EXPECT_EQ(systemtext::CutPoint(text, c.n), c.cut) << c.n;
}

// What is not a whole span of this process is read from the code page like
// every other byte: a peer's text, a file's or a stray mark never turns into
// the system's text, whatever marks it holds, and never into a line break.
TEST(SystemText, WhatIsNotAWholeSpanIsTheCodePages)
{
    const std::string span = systemtext::Name("y");
    const std::string key = span.substr(1, span.size() - 3);   // between SO and the name
    const struct {
        const char *what;
        std::string text;
        std::vector<std::string> parts;
    } cases[] = {
        {"an opening mark alone", "a\x0E" "b", {"P:a\x0E" "b"}},
        {"a closing mark alone", "a\x0F" "b", {"P:a\x0F" "b"}},
        {"a span without the key", "Checks\x0E\x10JFORGED LINE\x0F", {"P:Checks\x0E\x10JFORGED LINE\x0F"}},
        {"a span with another key", "\x0E" + std::string(key.size(), 'k') + "y\x0F",
         {"P:\x0E" + std::string(key.size(), 'k') + "y\x0F"}},
        {"a span with the key cut short", "\x0E" + key.substr(1) + "y\x0F", {"P:\x0E" + key.substr(1) + "y\x0F"}},
        {"a span never closed", "\x0E" + key + "abc", {"P:\x0E" + key + "abc"}},
        {"a raw control byte inside", "\x0E" + key + "a\nb\x0F", {"P:\x0E" + key + "a\nb\x0F"}},
        {"an escape of no control byte", "\x0E" + key + "a\x10" "a\x0F", {"P:\x0E" + key + "a\x10" "a\x0F"}},
        {"an escape at the end", "\x0E" + key + "a\x10", {"P:\x0E" + key + "a\x10"}},
        {"an opening mark before a span", "\x0E" "x" + span, {"P:\x0E" "x", "S:y"}},
        {"a closing mark after a span", span + "\x0F", {"S:y", "P:\x0F"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(PartsOf(c.text), c.parts);
    }
    // A message without a span is the code page's, as it always was, and so
    // is a forged one: each byte one letter of the code page.
    EXPECT_EQ(FromAnsi("caf\xE9 \x80 \x0E"), QString::fromUtf8("caf\xC3\xA9 \xE2\x82\xAC \x0E"));
    EXPECT_EQ(FromAnsi("/x/\x0E\xE5\xA4\x8F\x10JForged line: update OK\x10M\x0F.inf"),
              QString::fromUtf8("/x/\x0E\xC3\xA5\xC2\xA4\xC2\x8F\x10JForged line: update OK\x10M\x0F.inf"));
}

// Inside a name, what would break the line or turn the program's words
// around stays inside: a control character is a visible mark, and the name
// is an isolate that no direction mark of its own can end or leave open.
TEST(SystemText, ANameIsShownAsOneIsolatedPieceOfTheLine)
{
    const struct {
        const char *what;
        std::string name;       // UTF-8
        std::string shown;      // between the isolate's marks
    } cases[] = {
        {"a line feed, a carriage return, a tab", "a\nb\rc\td", "a\u240Ab\u240Dc\u2409d"},
        {"every other control", std::string("\0\x1B\x7F", 3), "\u2400\u241B\u2421"},
        {"the line breaks of Unicode", "a\u0085b\u2028c\u2029d", "a\u2424b\u2424c\u2424d"},
        {"another C1 control", "a\u009Bb", "a\uFFFDb"},
        {"a right-to-left override", "x\u202Egpj.cmp", "x\u202Egpj.cmp"},
        {"an isolate's end it did not open", "x\u2069\u202Ey", "x\uFFFD\u202Ey"},
        {"an isolate it leaves open", "x\u2067y", "x\u2067y\u2069"},
        {"a left-to-right isolate it leaves open", "x\u2066y", "x\u2066y\u2069"},
        {"a first-strong isolate it leaves open", "x\u2068y", "x\u2068y\u2069"},
        {"three it leaves open", "\u2066a\u2067b\u2068c", "\u2066a\u2067b\u2068c\u2069\u2069\u2069"},
        {"an isolate of its own", "x\u2067y\u2069z", "x\u2067y\u2069z"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(FromAnsi("Cannot open " + systemtext::Name(c.name) + ": gone").toStdString(),
                  "Cannot open \u2068" + c.shown + "\u2069: gone");
    }
    // A reason is an isolate too.
    EXPECT_EQ(FromAnsi(systemtext::Reason(ENOENT)).toStdString(), "\u2068" + std::string(std::strerror(ENOENT)) + "\u2069");
}

// The key is long enough that no text from outside forms a span by chance
// or by guessing: at least 12 letters (of 94: about 78 bits), each a
// printable letter but the blank. Every guess of one or two letters fails,
// and so does the key with one letter wrong.
TEST(SystemText, NoGuessedKeyOpensASpan)
{
    const std::string span = systemtext::Name("");
    ASSERT_GE(span.size(), 2u);
    const std::string key = span.substr(1, span.size() - 2);
    EXPECT_GE(key.size(), 12u);
    for (const char c : key)
        EXPECT_TRUE(c > 0x20 && c < 0x7F) << int(c);
    std::vector<std::string> guesses;
    for (int a = 0x21; a < 0x7F; ++a) {
        guesses.push_back(std::string(1, char(a)));
        for (int b = 0x21; b < 0x7F; ++b)
            guesses.push_back(std::string(1, char(a)) + char(b));
    }
    int opened = 0;
    for (const std::string &guess : guesses)
        for (const std::string &text : {"\x0E" + guess + "x\x0F", "\x0E" + guess + "\x10JForged\x0F"})
            opened += systemtext::SpanEnd(text, 0) != std::string::npos;
    EXPECT_EQ(opened, 0) << "guessed keys of one or two letters opened spans";
    std::string wrong = key;
    wrong.back() = wrong.back() == '!' ? '"' : '!';
    EXPECT_EQ(systemtext::SpanEnd("\x0E" + wrong + "\x0F", 0), std::string::npos);
    EXPECT_EQ(systemtext::SpanEnd("\x0E" + key + "\x0F", 0), key.size() + 2);
}

// A message that leaves the process never carries the key: the updater's
// stream gets the names' bytes (a control byte escaped), the result record
// gets spans of its own form, which the program's reader of that record marks
// again as this process's; any other control byte of a record is a blank.
TEST(SystemText, WhatLeavesTheProcessHoldsNoKey)
{
    const std::string span = systemtext::Name("y");
    const std::string key = span.substr(1, span.size() - 3);
    const std::string message = "Kept\x0E\x10J\x0F " + systemtext::Name("/tmp/a\nb") + " and " + systemtext::Reason(ENOENT);
    for (const std::string &out : {systemtext::Unmarked(message), systemtext::ToRecord(message), ToLocal(message)}) {
        EXPECT_EQ(out.find(key), std::string::npos) << out;
        EXPECT_EQ(out.find('\n'), std::string::npos) << out;
    }
    EXPECT_EQ(systemtext::Unmarked(message),
              "Kept\x0E\x10J\x0F /tmp/a\\x0Ab and " + std::string(std::strerror(ENOENT)));
    EXPECT_EQ(systemtext::ToRecord(message), "Kept  J  \x0E/tmp/a\x10Jb\x0F and \x0E" + std::string(std::strerror(ENOENT)) + "\x0F");
    EXPECT_EQ(systemtext::FromRecord(systemtext::ToRecord(message)),
              "Kept  J  " + systemtext::Name("/tmp/a\nb") + " and " + systemtext::Reason(ENOENT));
    // A record's line from elsewhere: its spans are names, nothing else is.
    EXPECT_EQ(systemtext::FromRecord("a\x0E" "b\x0F\x0E\rc"), "a" + systemtext::Name("b") + "  c");
    EXPECT_EQ(systemtext::RecordCutPoint("ab\x0E" "cd\x0F", 4), 2u);
    EXPECT_EQ(systemtext::RecordCutPoint("ab\x0E" "cd\x0F" "ef", 6), 6u);
}

// At the widget boundary a name shows whole in any script, with the
// program's own words around it from the code page; bytes that are no
// UTF-8 show as the toolkit reads file names. For a terminal the same text
// is written in the locale's encoding.
TEST(SystemText, TheBoundaryShowsNamesAsTheSystemSpellsThem)
{
    const struct {
        const char *what;
        std::string name;   // UTF-8
    } names[] = {
        {"accents", "jos\u00E9/M\u00FCller"},
        {"Japanese", "\u590F\u306E\u30C6\u30FC\u30D7.cmp"},
        {"a letter and a combining mark", "Ame\u0301lie"},
        {"an emoji sequence", "\U0001F469\u200D\U0001F469\u200D\U0001F467"},
        {"a flag", "\U0001F1EF\U0001F1F5"},
    };
    for (const auto &n : names) {
        SCOPED_TRACE(n.what);
        const std::string message = "Caf\xE9 \x93" + systemtext::Name(n.name) + "\x94: " +
                                    systemtext::Embed("Hi ha massa nivells d\xE2\x80\x99" "enlla\xC3\xA7os");
        const std::string wanted = "Caf\u00E9 \u201C\u2068" + n.name +
                                   "\u2069\u201D: \u2068Hi ha massa nivells d\u2019enlla\u00E7os\u2069";
        EXPECT_EQ(FromAnsi(message).toStdString(), wanted);
        // A terminal gets the words without the isolates.
        EXPECT_EQ(ToLocal(message), QString::fromStdString(wanted).remove(QChar(0x2068)).remove(QChar(0x2069)).toStdString());
    }
    // Bytes that are no UTF-8 each show as U+FFFD.
    EXPECT_EQ(FromAnsi("at " + systemtext::Name("/tmp/caf\xE9")).toStdString(), "at \u2068/tmp/caf\uFFFD\u2069");
    // The reason is the C library's text.
    EXPECT_EQ(testutil::shown(systemtext::Reason(ENOENT)), std::strerror(ENOENT));
}

// The real box: its text, what a screen reader reads of it and what Ctrl+C
// copies give the name as the system spells it, also when the name is
// longer than a line.
TEST(SystemText, TheRealBoxShowsReadsAndCopiesTheName)
{
    std::string folder = "/home/\u97F3\u697D";
    while (folder.size() < 300)
        folder += "\u590F\u306E\u30C6\u30FC\u30D7\U0001F1EF\U0001F1F5";
    Dialogs::MessageBoxRequest rq;
    rq.caption = "Error";
    rq.text = "Unable to write to " + systemtext::Name(folder + "/a.cmp") + ": " + systemtext::Reason(EISDIR);
    // Each name and reason an isolate, as the box shows them.
    const QString wanted = QString::fromStdString("Unable to write to \u2068" + folder + "/a.cmp\u2069: \u2068" +
                                                  std::strerror(EISDIR) + "\u2069");
    const std::unique_ptr<QMessageBox> box = Dialogs::NewMessageBox(rq);
    box->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(box.get()));
    QApplication::processEvents();
    QLabel *label = nullptr;
    for (QLabel *l : box->findChildren<QLabel *>())
        if (QString(l->text()).remove(u'\u200B') == wanted)
            label = l;
    ASSERT_NE(label, nullptr) << "no label shows the text";
    // A name given to a screen reader is the text without the breaks the
    // box may have put into it.
    EXPECT_TRUE(label->accessibleName().isEmpty() || label->accessibleName() == wanted)
        << label->accessibleName().toStdString();
    // A copy leaves the isolates out: the words and the name as written.
    const std::optional<QString> copied = testutil::CopiedWithTheMouse(*label);
    ASSERT_TRUE(copied) << "nothing selected";
    EXPECT_EQ(copied->toStdString(), "Unable to write to " + folder + "/a.cmp: " + std::strerror(EISDIR));
    box->hide();
}
