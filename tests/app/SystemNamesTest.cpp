// File names, folder paths and the system's reasons in what the user reads:
// the boxes, the compilation label, the update window's refusal. Whatever
// script a name is written in (accents, Japanese, a letter and a combining
// mark, an emoji sequence, a flag) it is shown as the file system spells it,
// and the system's reason as the C library words it in the user's language.
// Through the real windows, offscreen, the dialogs doubled.
#include "ui_Main.h"  // before the fixture, so this target generates it
#include "compilation/MainFixture.h"

#include "common/InChild.h"
#include "common/TestAgain.h"
#include "discdb/CDDB.h"
#include "platform/Cp1252.h"
#include "platform/HookVariable.h"
#include "webupdate/Update.h"
#include "webupdate/WUpdate.h"
#include "webupdate/WebUpdatePeers.h"

#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QProcess>
#include <QProcessEnvironment>
#include <QPushButton>
#include <QTextLayout>
#include <QWidget>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <clocale>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <langinfo.h>
#include <locale.h>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using Dialogs::Button;

// A name in one script: a folder path (below the test's folder) that becomes
// the program folder, and a compilation's name without ".cmp". UTF-8, as the
// file system holds names under a UTF-8 locale.
struct Name {
    const char *what;
    std::string folder;
    std::string file;
};

const Name kNames[] = {
    {"accents", "jos\u00E9/M\u00FCller", "M\u00FCller jos\u00E9"},
    {"Japanese", "\u97F3\u697D/\u590F\u306E\u30C6\u30FC\u30D7", "\u590F\u306E\u30C6\u30FC\u30D7"},
    {"a letter and a combining mark", "Cafe\u0301/Ame\u0301lie", "Ame\u0301lie"},
    {"an emoji sequence", "tapes/\U0001F469\u200D\U0001F469\u200D\U0001F467",
     "\U0001F469\u200D\U0001F469\u200D\U0001F467 mix"},
    {"a flag", "\U0001F1EF\U0001F1F5/\U0001F1E9\U0001F1EA", "\U0001F1EF\U0001F1F5 \U0001F1E9\U0001F1EA"},
};

// What the user reads in a place, and what the place should say.
struct Read {
    std::string shown, wanted;
};

class SystemNames : public MainFixture {
protected:
    // A program folder at the name's path, with the catalogue, named to the
    // windows made from now on.
    std::string programFolder(const Name &n)
    {
        const std::string home = dir.path() + "/" + n.folder;
        std::filesystem::create_directories(home);
        testutil::writeFile(home + "/MIXDECK.ini", kThreeDiscs);
        setenv("MIXDECK_HOME", home.c_str(), 1);
        return home;
    }
    // The text of the last box, as the box shows it.
    std::string lastBox() const
    {
        const auto boxes = dialogs.MessageBoxes();
        return boxes.empty() ? std::string("(no box)") : testutil::shown(boxes.back().text);
    }
    void pick(QAction *item) { pickFromMenu({ui().TAPEManagerMenu}, item); }

    // Save Compilation from the menu, the file dialog answering path.
    void save(const std::string &path)
    {
        choose(form->CDSelect(1), 0);  // a change: Save enabled
        dialogs.AnswerPath(path).AnswerButton(Button::OK);
        pick(ui().SaveCompilationMenuItem);
    }

    // The program folder at folder, with a compilation that is a link to
    // itself, saved over from the menu: the link's path.
    std::string saveOntoALoop(const std::string &folder)
    {
        const std::string home = programFolder(Name{"a loop", folder, "loop"});
        std::filesystem::create_directories(home + "/Compilations");
        const std::string loop = home + "/Compilations/loop.cmp";
        EXPECT_EQ(symlink("loop.cmp", loop.c_str()), 0);
        shown();
        save(loop);
        return loop;
    }
    static bool notAscii(const std::string &text)
    {
        return std::any_of(text.begin(), text.end(), [](char c) { return (unsigned char)c >= 0x80; });
    }

    // The update window over the program folder home, run from Start with a
    // control file whose target folder lies outside it.
    std::string refusedUpdate(const std::string &home)
    {
        testutil::TempDir root;
        wutest::HttpPeer http(root.path());
        if (!http.ready())
            return "(no HTTP peer)";
        testutil::writeFile(root.file("a.bin"), "new a");
        testutil::writeFile(root.file("update.inf"), "[update]\nsignature=WebUpdate\nunconditional=1\n[files]\n"
                                                     "count=1\n[file1]\nurl=" +
                                                         http.url("a.bin") + "\ntargetdir={APP}\\..\\elsewhere\n");
        testutil::writeFile(home + "/WebUpdate.ini", "[Update]\r\nURL=" + http.url("update.inf") + "\r\n");
        auto wu = std::make_unique<TWebUpdate>();
        SetupMainWebUpdate(*wu);
        wu->AppFolder = home;
        wu->RegistryFile = home + "/WebUpdate.ini";
        QWidget mainWindow;
        mainWindow.show();
        TUpdateForm update(&mainWindow, std::move(wu));
        update.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&update));
        dialogs.AnswerButton(Button::Yes).AnswerButton(Button::OK);
        auto *start = update.findChild<QPushButton *>("StartUpdateBtn");
        if (!start)
            return "(no Start button)";
        QTest::mouseClick(start, Qt::LeftButton);
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (update.WebUpdate->Busy() && std::chrono::steady_clock::now() < end)
            QTest::qWait(10);
        EXPECT_FALSE(update.WebUpdate->Busy());
        std::string refused = "(no error box)";
        for (const auto &box : dialogs.MessageBoxes())
            if (box.icon == Dialogs::Icon::Error)
                refused = testutil::shown(box.text);
        if (auto *close = update.findChild<QPushButton *>("CloseUpdateBtn"))
            QTest::mouseClick(close, Qt::LeftButton);
        return refused;
    }

    QComboBox categ;
};

} // namespace

TEST_F(SystemNames, EveryPlaceShowsTheNameAsTheFileSystemSpellsIt)
{
    struct Place {
        const char *what;
        std::function<Read(const Name &, const std::string &home)> read;
    };
    const Place places[] = {
        {"the main window's read-failure box",
         [&](const Name &, const std::string &home) {
             std::filesystem::remove(home + "/MIXDECK.ini");
             std::filesystem::create_directory(home + "/MIXDECK.ini");
             shown();
             const Read r{lastBox(), "Error opening MIXDECK.ini\n" + home + "/MIXDECK.ini is a folder, not a file"};
             form.reset();
             std::filesystem::remove(home + "/MIXDECK.ini");
             testutil::writeFile(home + "/MIXDECK.ini", kThreeDiscs);
             return r;
         }},
        {"the options window's read-failure box",
         [&](const Name &, const std::string &home) {
             std::filesystem::create_directory(home + "/CDDB.ini");
             TCDDBOptForm options(home + "/CDDB.ini", &categ);
             options.show();
             EXPECT_TRUE(QTest::qWaitForWindowExposed(&options));
             const Read r{lastBox(), "Error reading CDDB.ini\n" + home + "/CDDB.ini is a folder, not a file"};
             std::filesystem::remove(home + "/CDDB.ini");
             return r;
         }},
        {"the refused save's box",
         [&](const Name &n, const std::string &home) {
             const std::string target = home + "/Compilations/" + n.file + ".cmp";
             std::filesystem::create_directories(target);  // a folder in the file's place
             shown();
             save(target);
             const Read r{lastBox(), "Unable to write to " + target + ": " + std::strerror(EISDIR)};
             form.reset();
             std::filesystem::remove(target);
             return r;
         }},
        {"the compilation label after Save",
         [&](const Name &n, const std::string &home) {
             shown();
             save(home + "/Compilations/" + n.file);
             EXPECT_TRUE(testutil::fileExists(home + "/Compilations/" + n.file + ".cmp"));
             const Read r{ui().CompilationName->text().toStdString(), "\u2068" + n.file + ".cmp\u2069"};
             form.reset();
             return r;
         }},
        {"the compilation label after Load",
         [&](const Name &n, const std::string &home) {
             const std::string path = home + "/Compilations/" + n.file + ".cmp";
             std::filesystem::create_directories(home + "/Compilations");
             testutil::writeFile(path, "[INFOS]\r\ntapelength=60 min\r\n");
             shown();
             dialogs.AnswerPath(path);
             pick(ui().LoadCompilationMenuItem);
             const Read r{ui().CompilationName->text().toStdString(), "\u2068" + n.file + ".cmp\u2069"};
             form.reset();
             return r;
         }},
        {"the update window's refusal box",
         [&](const Name &, const std::string &home) {
             return Read{refusedUpdate(home),
                         "A target folder outside the program folder was refused: " + home + "/../elsewhere"};
         }},
    };
    for (const Name &n : kNames) {
        const std::string home = programFolder(n);
        for (const Place &p : places) {
            SCOPED_TRACE(std::string(n.what) + " in " + p.what);
            dialogs.Reset();
            const Read r = p.read(n, home);
            EXPECT_EQ(r.shown, r.wanted);
        }
    }
}

// Set in the child that runs the test below under a locale of its own.
const char *const kReasonLocale = "MIXDECK_TEST_REASON_LOCALE";

// The system's reason in the user's language, where its words are not
// plain ASCII: a compilation saved onto a link to itself, and settings that
// are such a link, give the box the C library's own words for it. Each
// locale is built into a folder of the test's own and the test runs again
// in a child under it; a locale this machine cannot build (or whose messages
// it has no translation of) is left out, said so.
TEST_F(SystemNames, TheSystemsReasonInTheUsersLanguage)
{
    if (const char *locale = HookVariable(kReasonLocale)) {
        // The child: the C library took the locale, and its words for the
        // reason are not ASCII.
        ASSERT_STREQ(std::setlocale(LC_MESSAGES, nullptr), locale);
        const std::string reason = std::strerror(ELOOP);
        ASSERT_TRUE(notAscii(reason)) << reason;
        // Plain ASCII names: only the reason is in the locale's words.
        const std::string loop = saveOntoALoop("tapes");
        const std::string home = loop.substr(0, loop.size() - std::string("/Compilations/loop.cmp").size());
        EXPECT_EQ(lastBox(), "Unable to write to " + loop + ": " + reason);

        dialogs.Reset();
        ASSERT_EQ(symlink("CDDB.ini", (home + "/CDDB.ini").c_str()), 0);
        TCDDBOptForm options(home + "/CDDB.ini", &categ);
        EXPECT_EQ(lastBox(), "Error reading CDDB.ini\n" + home + "/CDDB.ini: " + reason);
        return;
    }

    int ran = 0;
    for (const char *name : {"ca_ES", "uk_UA"}) {
        SCOPED_TRACE(name);
        const std::string locale = std::string(name) + ".UTF-8";
        testutil::TempDir locales;
        QProcess localedef;
        localedef.setProcessChannelMode(QProcess::MergedChannels);
        localedef.start(QStringLiteral("localedef"), {"-c", "-i", QString::fromLatin1(name), "-f", "UTF-8",
                                                      QString::fromStdString(locales.file(locale))});
        const bool built = localedef.waitForFinished(120000) && QFile::exists(QString::fromStdString(
                                                                    locales.file(locale) + "/LC_MESSAGES"));
        if (!built) {
            std::printf("note: the locale %s cannot be built here: %s\n", locale.c_str(),
                        localedef.readAll().toStdString().c_str());
            continue;
        }
        // Its words for the reason, asked of the C library first (in a
        // child: the C library keeps the list of folders LOCPATH names, once
        // it loaded a locale from there, and never frees it).
        const std::string reason = testutil::runInChild([&] {
            setenv("LOCPATH", locales.path().c_str(), 1);
            const locale_t loc = newlocale(LC_ALL_MASK, locale.c_str(), locale_t(0));
            return loc ? std::string(strerror_l(ELOOP, loc)) : std::string();
        });
        if (!notAscii(reason)) {
            std::printf("note: the C library has no words of %s other than plain ASCII here (\"%s\"); the "
                        "package libc-l10n holds them\n",
                        locale.c_str(), reason.c_str());
            continue;
        }
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("LOCPATH"), QString::fromStdString(locales.path()));
        env.remove(QStringLiteral("LANGUAGE"));
        for (const char *v : {"LANG", "LC_ALL"})
            env.insert(QString::fromLatin1(v), QString::fromStdString(locale));
        env.insert(QString::fromLatin1(kReasonLocale), QString::fromStdString(locale));
        // The same list in the child that runs under the locale: in a build
        // with the leak checker, the child's leak check is left out (this
        // process's own stays on).
        testutil::WithoutLeakCheck(env);
        testutil::RunThisTestAgain(env, 120000, locale + ": ");
        ++ran;
    }
    if (ran == 0)
        GTEST_SKIP() << "no locale whose messages are not ASCII could be built here";
}

namespace {

// The lines a text shows: parted at every character that breaks a line.
std::vector<QString> LinesOf(const QString &text)
{
    std::vector<QString> lines{QString()};
    for (const QChar c : text) {
        if (c == u'\n' || c == u'\r' || c == QChar(0x2028) || c == QChar(0x2029) || c == QChar(0x85))
            lines.emplace_back();
        else
            lines.back() += c;
    }
    return lines;
}

// Whether the letters of words, where they first stand in the line, come
// one after the other from left to right when the line is laid out (left to
// right, as the program's windows are), as a label lays it out.
bool InReadingOrder(const QString &line, const QString &words)
{
    const qsizetype at = line.indexOf(words);
    if (at < 0)
        return false;
    QTextLayout layout(line, QApplication::font());
    QTextOption option;
    option.setTextDirection(Qt::LeftToRight);
    option.setWrapMode(QTextOption::NoWrap);
    layout.setTextOption(option);
    layout.beginLayout();
    const QTextLine laid = layout.createLine();
    layout.endLayout();
    for (qsizetype i = at; i + 1 < at + words.size(); ++i)
        if (!(laid.cursorToX(int(i)) < laid.cursorToX(int(i + 1))))
            return false;
    return true;
}

// Every direction mark of the text lies inside an isolate.
bool OverridesIsolated(const QString &text)
{
    int depth = 0;
    for (const QChar c : text) {
        if (c.unicode() >= 0x2066 && c.unicode() <= 0x2068)
            ++depth;
        else if (c.unicode() == 0x2069)
            --depth;
        else if ((c.unicode() >= 0x202A && c.unicode() <= 0x202E) && depth <= 0)
            return false;
    }
    return depth == 0;
}

} // namespace

// A name with a line feed, a carriage return and a right-to-left override in
// it (the program folder's and a compilation's): in the start-up box, the
// options box, the refused save's and the refused load's boxes and the
// compilation label the name stays one piece of its line, its breaks shown
// as marks, and the program's own words read as written.
TEST_F(SystemNames, AHostileNameStaysOnePieceOfItsLine)
{
    const Name hostile{"line breaks and an override", "first\nError: disk on fire\r\u202Eevil/home", "x\n\r\u202Egpj"};
    const std::string home = programFolder(hostile);
    const std::string compilations = home + "/Compilations/";
    std::filesystem::create_directories(compilations);
    auto box = [&] {
        const auto boxes = dialogs.MessageBoxes();
        return boxes.empty() ? QString("(no box)") : FromAnsi(boxes.back().text);
    };
    struct Place {
        const char *what;
        std::function<QString()> show;
        size_t lines;
        std::vector<std::string> words;   // the program's, on the last line
    };
    const Place places[] = {
        {"the start-up box", [&] {
             std::filesystem::remove(home + "/MIXDECK.ini");
             std::filesystem::create_directory(home + "/MIXDECK.ini");
             shown();
             const QString text = box();
             form.reset();
             std::filesystem::remove(home + "/MIXDECK.ini");
             testutil::writeFile(home + "/MIXDECK.ini", kThreeDiscs);
             return text;
         }, 2, {"is a folder, not a file"}},
        {"the options box", [&] {
             std::filesystem::create_directory(home + "/CDDB.ini");
             TCDDBOptForm options(home + "/CDDB.ini", &categ);
             std::filesystem::remove(home + "/CDDB.ini");
             return box();
         }, 2, {"is a folder, not a file"}},
        {"the refused save's box", [&] {
             const std::string loop = compilations + hostile.file + ".cmp";
             EXPECT_EQ(symlink((hostile.file + ".cmp").c_str(), loop.c_str()), 0);
             shown();
             save(loop);
             form.reset();
             std::filesystem::remove(loop);
             return box();
         }, 1, {"Unable to write to", std::strerror(ELOOP)}},
        {"the refused load's box", [&] {
             const std::string big = compilations + hostile.file + ".cmp";
             testutil::writeFile(big, "[INFOS]\r\n");
             EXPECT_EQ(truncate(big.c_str(), off_t(64) << 20), 0);   // no compilation is that large
             shown();
             dialogs.AnswerPath(big);
             pick(ui().LoadCompilationMenuItem);
             form.reset();
             std::filesystem::remove(big);
             return box();
         }, 1, {"Cannot open file"}},
        {"the compilation label", [&] {
             shown();
             save(compilations + hostile.file);
             const QString text = ui().CompilationName->text();
             form.reset();
             return text;
         }, 1, {}},
    };
    for (const Place &p : places) {
        SCOPED_TRACE(p.what);
        dialogs.Reset();
        const QString text = p.show();
        const std::vector<QString> lines = LinesOf(text);
        EXPECT_EQ(lines.size(), p.lines) << text.toStdString();
        // The name is there, its line breaks shown as marks.
        EXPECT_TRUE(text.contains(QString::fromUtf8("x\u240A\u240D\u202Egpj")) || text.contains(QChar(0x240A)))
            << text.toStdString();
        EXPECT_TRUE(OverridesIsolated(text)) << text.toStdString();
        for (const std::string &w : p.words)
            EXPECT_TRUE(InReadingOrder(lines.back(), QString::fromStdString(w))) << w << " in " << text.toStdString();
    }
}

// Set in the child that runs the test below under a Latin-1 locale.
const char *const kLatin1Locale = "MIXDECK_TEST_LATIN1_LOCALE";

// Under a locale whose character set is ISO-8859-1 the names are that
// set's bytes and so are the C library's words: a folder "Müller" written
// in Latin-1 and the Catalan reason for a link loop read right in the box
// and the label. The locales are built into a folder of the test's own and
// the test runs again in a child under them.
TEST_F(SystemNames, ALatin1LocaleReadsNamesAndReasonsInItsCharacterSet)
{
    if (HookVariable(kLatin1Locale)) {
        ASSERT_STREQ(nl_langinfo(CODESET), "ISO-8859-1");
        const std::string reason = std::strerror(ELOOP);
        ASSERT_TRUE(notAscii(reason)) << reason;
        const std::string loop = saveOntoALoop("M\xFCller");
        const std::string home = loop.substr(0, loop.size() - std::string("/Compilations/loop.cmp").size());
        ASSERT_FALSE(dialogs.MessageBoxes().empty());
        EXPECT_EQ(FromAnsi(dialogs.MessageBoxes().back().text),
                  "Unable to write to \u2068" + QString::fromLatin1(loop) + "\u2069: \u2068" +
                      QString::fromLatin1(reason) + "\u2069");
        EXPECT_TRUE(QString::fromLatin1(reason).contains(QStringLiteral("enlla\u00E7os"))) << reason;
        EXPECT_TRUE(FromAnsi(dialogs.MessageBoxes().back().text).contains(QStringLiteral("/M\u00FCller/")));
        save(home + "/Compilations/M\xFC" "ller");
        EXPECT_EQ(ui().CompilationName->text(), QStringLiteral("\u2068M\u00FCller.cmp\u2069"));
        return;
    }
    testutil::TempDir locales;
    for (const char *name : {"de_DE", "ca_ES"}) {
        QProcess localedef;
        localedef.setProcessChannelMode(QProcess::MergedChannels);
        localedef.start(QStringLiteral("localedef"),
                        {"-c", "-i", QString::fromLatin1(name), "-f", "ISO-8859-1",
                         QString::fromStdString(locales.file(std::string(name) + ".ISO-8859-1"))});
        if (!localedef.waitForFinished(120000) ||
            !QFile::exists(QString::fromStdString(locales.file(std::string(name) + ".ISO-8859-1/LC_CTYPE"))))
            GTEST_SKIP() << "the locale " << name << ".ISO-8859-1 cannot be built here: "
                         << localedef.readAll().toStdString();
    }
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("LOCPATH"), QString::fromStdString(locales.path()));
    for (const char *v : {"LANGUAGE", "LC_ALL", "LC_CTYPE"})
        env.remove(QString::fromLatin1(v));
    env.insert(QStringLiteral("LANG"), QStringLiteral("de_DE.ISO-8859-1"));
    env.insert(QStringLiteral("LC_MESSAGES"), QStringLiteral("ca_ES.ISO-8859-1"));
    env.insert(QString::fromLatin1(kLatin1Locale), QStringLiteral("1"));
    // The C library keeps the folder list LOCPATH names for good: the
    // child's leak check is left out.
    testutil::WithoutLeakCheck(env);
    testutil::RunThisTestAgain(env, 120000, "de_DE.ISO-8859-1: ");
}
