// The fonts scripts/deps installs show the names README promises: Chinese,
// Japanese, Korean, accents, emoji and flags, Thai, Devanagari, Bengali,
// Tamil, Ethiopic, Khmer, Myanmar and Sinhala, and the visible marks that
// stand for a name's control characters. Under the fonts of a newcomer's
// machine (only those packages' font files, see NewcomersFonts.h)
// fontconfig knows a font for each of those languages, for emoji and for
// the marks, and the compilation label of the main window draws every
// character of a loaded compilation's name with a glyph of its own: none is
// the empty box a font draws for a character it does not have. (A Myanmar
// name is left out of the label's table: its font draws the invisible mark
// that opens the name's isolate as its empty box.)
#include "ui_Main.h"  // before the fixture, so this target generates it
#include "compilation/MainFixture.h"

#include "app/NewcomersFonts.h"
#include "common/TestAgain.h"
#include "platform/Cp1252.h"

#include <QGlyphRun>
#include <QLabel>
#include <QRawFont>
#include <QTextBoundaryFinder>
#include <QTextLayout>

#include <cstdlib>
#include <string>

namespace {

// A name in one script, as the file system holds it under a UTF-8 locale,
// and as the label shows it when that differs.
struct Name {
    const char *what;
    std::string file;
    std::string shown = file;
};

const Name kNames[] = {
    {"accents and Japanese", "caf\u00E9_\u65E5\u672C.cmp"},
    {"Japanese kana", "\u590F\u306E\u30C6\u30FC\u30D7.cmp"},
    {"Chinese in simplified characters", "\u7B80\u4F53\u78C1\u5E26.cmp"},
    {"Korean", "\uD55C\uAD6D \uD14C\uC774\uD504.cmp"},
    {"an emoji", "\U0001F3B5 mix.cmp"},
    {"a flag", "\U0001F1EF\U0001F1F5 tape.cmp"},
    {"Thai", "\u0E40\u0E17\u0E1B\u0E40\u0E1E\u0E25\u0E07.cmp"},
    {"Devanagari", "\u0917\u0940\u0924 \u091F\u0947\u092A.cmp"},
    {"Bengali", "\u0997\u09BE\u09A8\u09C7\u09B0 \u099F\u09C7\u09AA.cmp"},
    {"Tamil", "\u0BAA\u0BBE\u0B9F\u0BB2\u0BCD.cmp"},
    {"Ethiopic", "\u1218\u12DD\u1219\u122D.cmp"},
    {"Khmer", "\u1785\u1798\u17D2\u179A\u17C0\u1784.cmp"},
    {"Sinhala", "\u0D9C\u0DD3\u0DAD.cmp"},
    // Control characters are shown as their visible marks (the Control
    // Pictures): start of heading, delete, line feed.
    {"control characters", "a\x01" "b\x7F" "c\nd.cmp", "a\u2401b\u2421c\u240Ad.cmp"},
};

// The characters of the label's text that are drawn as the empty box
// (glyph 0) of whatever font the toolkit took for them: its own font or one
// it fell back on.
QString Undrawn(const QLabel &label)
{
    QTextLayout layout(label.text(), label.font());
    layout.beginLayout();
    QTextLine line = layout.createLine();
    line.setLineWidth(1e6);
    layout.endLayout();
    QString missing;
    const QString text = label.text();
    QTextBoundaryFinder characters(QTextBoundaryFinder::Grapheme, text);
    for (qsizetype from = 0; from < text.size();) {
        const qsizetype next = characters.toNextBoundary();
        if (next <= from)
            break;
        for (const QGlyphRun &run : layout.glyphRuns(int(from), int(next - from)))
            if (run.glyphIndexes().contains(0u))
                missing += text.mid(from, next - from) + QStringLiteral(" (in ") + run.rawFont().familyName() +
                           QStringLiteral(") ");
        from = next;
    }
    return missing;
}

class ScriptFonts : public MainFixture {
protected:
    void pick(QAction *item) { pickFromMenu({ui().TAPEManagerMenu}, item); }
};

} // namespace

TEST(NewcomersFonts, FontconfigKnowsAFontForEveryScriptAndTheControlMarks)
{
    programtest::NewcomersFonts fonts;
    ASSERT_TRUE(fonts.why.empty()) << fonts.why;
    // Languages, emoji, and the marks for line feed and delete (the ends of
    // the range the program uses: U+2400 + a control byte, U+2421 for DEL).
    for (const char *pattern : {":lang=ja", ":lang=zh-cn", ":lang=zh-tw", ":lang=ko", ":lang=und-zsye", ":lang=th",
                                ":lang=hi", ":lang=bn", ":lang=ta", ":lang=am", ":lang=km", ":lang=my", ":lang=si",
                                ":charset=240a 2421", ":charset=2400 241f 2424"}) {
        SCOPED_TRACE(pattern);
        QProcess list;
        QProcessEnvironment env = programtest::NewcomersEnvironment(fonts);
        list.setProcessEnvironment(env);
        list.start(QStringLiteral("fc-list"), {QString::fromLatin1(pattern), QStringLiteral("family")});
        ASSERT_TRUE(list.waitForFinished(60000));
        EXPECT_EQ(list.exitCode(), 0);
        EXPECT_FALSE(list.readAllStandardOutput().trimmed().isEmpty())
            << "no font of " << testing::PrintToString(fonts.packages) << " has it";
    }
}

TEST_F(ScriptFonts, TheCompilationLabelDrawsEveryCharacterOfAName)
{
    if (!std::getenv(programtest::kFontsVariable)) {
        programtest::NewcomersFonts fonts;
        ASSERT_TRUE(fonts.why.empty()) << fonts.why;
        testutil::RunThisTestAgain(programtest::NewcomersEnvironment(fonts), 120000,
                                   "under the fonts of " + testing::PrintToString(fonts.packages) + ":\n");
        return;
    }
    const std::string folder = dir.file("Compilations");
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    for (const Name &n : kNames) {
        SCOPED_TRACE(n.what);
        shown();
        const std::string path = folder + "/" + n.file;
        testutil::writeFile(path, "[INFOS]\r\ntapelength=60 min\r\n");
        dialogs.AnswerPath(path);
        pick(ui().LoadCompilationMenuItem);
        const QLabel &label = *ui().CompilationName;
        ASSERT_TRUE(label.text().contains(QString::fromStdString(n.shown))) << label.text().toStdString();
        EXPECT_EQ(Undrawn(label).toStdString(), "");
        form.reset();
    }
}
