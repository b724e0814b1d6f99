// The system's names and reasons inside the program's Windows-1252
// messages: whatever bytes a name holds, the message carries them whole and
// the widget boundary shows them as the system spells them; nothing else in
// a message is read as the system's.
#include "common/LabelCopy.h"
#include "platform/Cp1252.h"
#include "platform/Dialogs.h"
#include "platform/SystemText.h"

#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QMessageBox>
#include <QTest>
#include <gtest/gtest.h>

#include <cerrno>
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
        EXPECT_EQ(systemtext::Unmarked(message), "Cannot open file " + n.name + ": gone");
    }
    // Two spans side by side stay two.
    EXPECT_EQ(PartsOf(systemtext::Name("a") + systemtext::Name("b")), (std::vector<std::string>{"S:a", "S:b"}));
}

// A message cut to a length ends before a span the cut would tear, and
// anywhere else where asked.
TEST(SystemText, ACutNeverTearsASpan)
{
    const std::string span = systemtext::Name("a\nb");   // SO a DLE J b SI: 6 bytes
    const std::string text = "ab" + span + "\x0E" "cd";  // a stray mark after it
    ASSERT_EQ(span.size(), 6u);
    const struct {
        size_t n, cut;
    } cases[] = {{0, 0}, {1, 1}, {2, 2}, {3, 2}, {5, 2}, {7, 2}, {8, 8}, {9, 9}, {10, 10}, {99, 11}};
    for (const auto &c : cases)
        EXPECT_EQ(systemtext::CutPoint(text, c.n), c.cut) << c.n;
}

// What is not a whole span is read from the code page like every other
// byte: a peer's text or a stray mark never turns into the system's text
// but by being a span to the byte.
TEST(SystemText, WhatIsNotAWholeSpanIsTheCodePages)
{
    const struct {
        const char *what;
        std::string text;
        std::vector<std::string> parts;
    } cases[] = {
        {"an opening mark alone", "a\x0E" "b", {"P:a\x0E" "b"}},
        {"a closing mark alone", "a\x0F" "b", {"P:a\x0F" "b"}},
        {"a span never closed", "\x0E" "abc", {"P:\x0E" "abc"}},
        {"a raw control byte inside", "\x0E" "a\nb\x0F", {"P:\x0E" "a\nb\x0F"}},
        {"an escape of no control byte", "\x0E" "a\x10" "a\x0F", {"P:\x0E" "a\x10" "a\x0F"}},
        {"an escape at the end", "\x0E" "a\x10", {"P:\x0E" "a\x10"}},
        {"an opening mark before a span", "\x0E" "x\x0E" "y\x0F", {"P:\x0E" "x", "S:y"}},
        {"a closing mark after a span", "\x0E" "y\x0F\x0F", {"S:y", "P:\x0F"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(PartsOf(c.text), c.parts);
    }
    // A message without a span is the code page's, as it always was.
    EXPECT_EQ(FromAnsi("caf\xE9 \x80 \x0E"), QString::fromUtf8("caf\xC3\xA9 \xE2\x82\xAC \x0E"));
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
        {"a line break and a tab", "two\nlines\tand a tab"},
    };
    for (const auto &n : names) {
        SCOPED_TRACE(n.what);
        const std::string message = "Caf\xE9 \x93" + systemtext::Name(n.name) + "\x94: " +
                                    systemtext::Embed("Hi ha massa nivells d\xE2\x80\x99" "enlla\xC3\xA7os");
        const std::string wanted = "Caf\u00E9 \u201C" + n.name + "\u201D: Hi ha massa nivells d\u2019enlla\u00E7os";
        EXPECT_EQ(FromAnsi(message).toStdString(), wanted);
        EXPECT_EQ(ToLocal(message), wanted);
    }
    const std::string odd = "/tmp/caf\xE9";
    EXPECT_EQ(FromAnsi("at " + systemtext::Name(odd)), "at " + QFile::decodeName(QByteArray::fromStdString(odd)));
    // The reason is the C library's text.
    EXPECT_EQ(FromAnsi(systemtext::Reason(ENOENT)).toStdString(), std::strerror(ENOENT));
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
    const QString wanted = QString::fromStdString("Unable to write to " + folder + "/a.cmp: " + std::strerror(EISDIR));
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
    const std::optional<QString> copied = testutil::CopiedWithTheMouse(*label);
    ASSERT_TRUE(copied) << "nothing selected";
    EXPECT_EQ(copied->toStdString(), wanted.toStdString());
    box->hide();
}
