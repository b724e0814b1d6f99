#pragma once
// The running test once more under other locales: each is built with
// localedef into a folder of the test's own (LOCPATH), and the test runs
// in a child of the test program under it (RunThisTestAgain). The child
// knows it is one by ChildLocale().
#include "common/TestAgain.h"
#include "common/TestUtil.h"
#include "platform/HookVariable.h"

#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>

#include <cstdio>
#include <string>
#include <vector>

namespace testutil {

// A locale and a word in its script, for a folder and a file name.
struct LocaleCase {
    const char *locale;   // language_TERRITORY
    const char *charset;  // as localedef takes it and nl_langinfo names it
    const char *word;     // UTF-8
    std::string Name() const { return std::string(locale) + "." + charset; }
};

// Locales whose character set is not UTF-8, one for each kind of set:
// one byte a letter (two of them), and three of two bytes a letter, the
// second byte of which may be an ASCII one.
inline const std::vector<LocaleCase> &OtherCharsetLocales()
{
    static const std::vector<LocaleCase> cases = {
        {"de_DE", "ISO-8859-1", "M\u00FCller"},
        {"ru_RU", "KOI8-R", "\u041C\u0443\u0437\u044B\u043A\u0430"},
        {"ja_JP", "EUC-JP", "\u97F3\u697D"},
        {"zh_TW", "BIG5", "\u97F3\u6A02"},
        {"zh_CN", "GB18030", "\u97F3\u4E50"},
    };
    return cases;
}

// Set in the child that runs a test under a locale of its own: the
// locale's name.
inline const char *const kChildLocaleVariable = "MIXDECK_TEST_CHILD_LOCALE";

// Runs the current test again in a child under each of the locales that
// can be built here; false when none could be. A locale that cannot be
// built is noted on standard output.
inline bool RunUnderLocales(const std::vector<LocaleCase> &cases, int timeoutMs = 120000)
{
    TempDir locales;
    int built = 0;
    for (const LocaleCase &c : cases) {
        const std::string name = c.Name();
        if (std::string(c.charset) != "UTF-8" || std::string(c.locale) != "C") {
            QProcess localedef;
            localedef.setProcessChannelMode(QProcess::MergedChannels);
            localedef.start(QStringLiteral("localedef"),
                            {"-c", "-i", QString::fromLatin1(c.locale), "-f", QString::fromLatin1(c.charset),
                             QString::fromStdString(locales.file(name))});
            if (!localedef.waitForFinished(120000) ||
                !QFile::exists(QString::fromStdString(locales.file(name + "/LC_CTYPE")))) {
                std::printf("note: the locale %s cannot be built here: %s\n", name.c_str(),
                            localedef.readAll().toStdString().c_str());
                continue;
            }
        }
        ++built;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("LOCPATH"), QString::fromStdString(locales.path()));
        for (const char *v : {"LANGUAGE", "LC_ALL", "LC_CTYPE", "LC_MESSAGES"})
            env.remove(QString::fromLatin1(v));
        env.insert(QStringLiteral("LANG"), QString::fromStdString(name));
        env.insert(QString::fromLatin1(kChildLocaleVariable), QString::fromStdString(name));
        // The C library keeps the folder list LOCPATH names for good.
        WithoutLeakCheck(env);
        RunThisTestAgain(env, timeoutMs, name + ": ");
    }
    return built > 0;
}

// In a child of RunUnderLocales, the case it runs under (looked up among
// cases); nullptr in the test program itself.
inline const LocaleCase *ChildLocale(const std::vector<LocaleCase> &cases)
{
    const char *name = HookVariable(kChildLocaleVariable);
    if (!name)
        return nullptr;
    for (const LocaleCase &c : cases)
        if (c.Name() == name)
            return &c;
    return nullptr;
}

} // namespace testutil
