// The date and time fields of a report under the locales of the system: the
// time without its zone and without what stood around it, in every locale
// the toolkit knows.
#include "reports/Alrep.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QLocale>
#include <QMap>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QTimeZone>

#include <memory>
#include <utility>
#include <vector>

namespace {

// ---- the format taken from the locale's formats --------------------------------------

struct FormatCase {
    const char *longFormat, *shortFormat, *expected;
};

TEST(SysFieldTimeFormat, TheZoneGoesWithWhatSurroundsIt)
{
    const FormatCase cases[] = {
        // The zone at the end or the start, with its brackets, commas, blanks.
        {"HH:mm:ss t", "HH:mm", "HH:mm:ss"},
        {"H:mm:ss (t)", "H:mm", "H:mm:ss"},
        {"HH:mm:ss, t", "HH:mm", "HH:mm:ss"},
        {"h:mm:ss AP, t", "h:mm AP", "h:mm:ss AP"},
        {"APh:mm:ss [t]", "APh:mm", "APh:mm:ss"},
        {"t APh:mm:ss", "APh:mm", "APh:mm:ss"},
        {"t HH:mm:ss", "H:mm", "HH:mm:ss"},
        {"HH:mm:ss\u00A0t", "HH:mm", "HH:mm:ss"},
        {"HH:mm:ss \uFF08t\uFF09", "HH:mm", "HH:mm:ss"},
        // The locale's own words stay, an abbreviation's point with them.
        {"H:mm:ss '\u0447'. t", "H:mm '\u0447'.", "H:mm:ss '\u0447'."},
        {"'Klock' H.mm:ss (t)", "'Kl'. H.mm", "'Klock' H.mm:ss"},
        {"HH 'h' mm 'min' ss 's' t", "HH 'h' mm", "HH 'h' mm 'min' ss 's'"},
        {"H\u6642mm\u5206ss\u79D2 t", "H:mm", "H\u6642mm\u5206ss\u79D2"},
        {"AP h\uC2DC m\uBD84 s\uCD08 t", "AP h:mm", "AP h\uC2DC m\uBD84 s\uCD08"},
        // A separator that stood alone between the time and the zone goes
        // with the zone; one that touches the time leaves it as it is.
        {"HH:mm:ss - t", "HH:mm", "HH:mm:ss"},
        {"t - HH:mm:ss", "HH:mm", "HH:mm:ss"},
        {"HH:mm:ss \u00B7 t", "HH:mm", "HH:mm:ss"},
        {"t | HH:mm:ss", "HH:mm", "HH:mm:ss"},
        {"HH:mm:ss \u2013 t", "HH:mm", "HH:mm:ss"},
        {"h:mm:ss AP - (t)", "h:mm AP", "h:mm:ss AP"},
        {"HH:mm:ss -- t", "HH:mm", "HH:mm:ss"},
        {"HH:mm:ss -t", "HH:mm", "HH:mm:ss"},
        {"HH:mm:ss- t", "H:mm", "H:mm:ss"},
        // A quoted t is text, not the zone.
        {"HH:mm:ss 't'", "HH:mm", "HH:mm:ss 't'"},
        {"HH:mm:ss 'it''s' t", "HH:mm", "HH:mm:ss 'it''s'"},
        // Not cleaned safely: the short format with seconds set off as its
        // minutes are, without a letter the toolkit does not know (the
        // toolkit counts h to 24 where no day period is printed).
        {"Bh:mm:ss [t]", "Bh:mm", "h:mm:ss"},
        {"Bh:mm:ss t", "Bh:mm AP", "h:mm:ss AP"},
        {"HH:mm t ss", "HH.mm", "HH.mm.ss"},
        {"'at' t HH:mm:ss", "H.mm", "H.mm.ss"},
        {"HH:mm:ss: t", "H:mm", "H:mm:ss"},
        {"(HH:mm:ss t)", "HH:mm", "HH:mm:ss"},
        {"HH:mm t", "H:mm", "H:mm:ss"},
        {"HH:mm:ss t", "", "HH:mm:ss"},
        // Even that failing: a 24-hour clock. So too when the short format
        // has the minutes before the hours or no hours.
        {"HH:mm t", "mm:HH", "HH:mm:ss"},
        {"HH:mm t", "mm:HH:ss", "HH:mm:ss"},
        {"HH:mm t", "mm.ss", "HH:mm:ss"},
        {"Kh:mm:ss t", "AP h 'h' mm", "HH:mm:ss"},
        {"t", "t", "HH:mm:ss"},
        {"", "", "HH:mm:ss"},
    };
    for (const FormatCase &c : cases)
        EXPECT_EQ(Alrep::TimeFormat(QString::fromUtf8(c.longFormat), QString::fromUtf8(c.shortFormat)).toStdString(),
                  c.expected)
            << c.longFormat << " / " << c.shortFormat;
}

// ---- every locale, taken from the environment ----------------------------------------

const QDate kDate(2026, 12, 12);
const QTime kMorning(7, 10, 51), kEvening(19, 10, 51);

// The name a locale is asked for by (language_Script_Territory, which the
// toolkit reads back to the same locale), "C" for the C locale.
QString codes(const QLocale &l)
{
    if (l.language() == QLocale::C)
        return QStringLiteral("C");
    return QLocale::languageToCode(l.language()) + u'_' + QLocale::scriptToCode(l.script()) + u'_' +
           QLocale::territoryToCode(l.territory());
}

struct Printed {
    QString system, date, time, dateTime, evening;
};

// The probe prints the fields under each locale, in two processes (one per
// half of the locales) that run side by side.
QMap<QString, Printed> printedUnder(const QStringList &names)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const QString &key : env.keys())
        if (key.startsWith(QLatin1String("LC_")) || key == QLatin1String("LANG") || key == QLatin1String("LANGUAGE"))
            env.remove(key);
    env.insert(QStringLiteral("TZ"), QStringLiteral("UTC"));
    // Every symbol bound before the copies are forked, not once in each.
    env.insert(QStringLiteral("LD_BIND_NOW"), QStringLiteral("1"));
    const qsizetype half = names.size() / 2;
    const QStringList parts[2] = {names.mid(0, half), names.mid(half)};
    std::vector<std::unique_ptr<QProcess>> probes;
    for (const QStringList &part : parts) {
        probes.push_back(std::make_unique<QProcess>());
        probes.back()->setProcessEnvironment(env);
        probes.back()->start(QStringLiteral(SYSFIELD_PROBE_PATH), part);
    }
    QMap<QString, Printed> printed;
    for (auto &p : probes) {
        // A few seconds on a loaded machine; the bound is for a hang.
        EXPECT_TRUE(p->waitForFinished(300000));
        EXPECT_EQ(p->exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(p->exitCode(), 0) << p->readAllStandardError().toStdString();
        for (const QByteArray &line : p->readAllStandardOutput().split('\n')) {
            const QStringList f = QString::fromUtf8(line).split(u'\t');
            if (f.size() == 6)
                printed.insert(f[0], {f[1], f[2], f[3], f[4], f[5]});
            else
                EXPECT_TRUE(line.isEmpty()) << line.toStdString();
        }
    }
    return printed;
}

// The text of a format outside quotes, and the text inside them.
std::pair<QString, QString> unquotedAndQuoted(const QString &format)
{
    QString outside, inside;
    bool quoted = false;
    for (QChar c : format) {
        if (c == u'\'')
            quoted = !quoted;
        else
            (quoted ? inside : outside) += c;
    }
    return {outside, inside};
}

// The letters outside quotes of a format that the toolkit does not know as
// patterns of a time, and so prints as they stand.
QString unknownLetters(const QString &format)
{
    QString out;
    for (QChar c : unquotedAndQuoted(format).first)
        if (c.unicode() < 128 && c.isLetter() && !QStringLiteral("hHmsaApPzt").contains(c) && !out.contains(c))
            out += c;
    return out;
}

bool isSpaceOrMark(QChar c)
{
    return c.isSpace() || c.category() == QChar::Other_Format;
}

// What is wrong with a printed time; empty when nothing is.
QString faultsOfTime(const QLocale &l, const QString &t, const QTime &at)
{
    if (t.isEmpty())
        return QStringLiteral("nothing printed");
    QStringList faults;
    QString bare = t;
    bare.remove(QRegularExpression(QStringLiteral("\\s")));
    for (const char *pair : {"()", "[]", "{}", "\uFF08\uFF09", "\uFF3B\uFF3D", "\u3010\u3011"}) {
        const QString p = QString::fromUtf8(pair);
        if (bare.contains(p))
            faults << "empty brackets " + p;
        if (t.count(p[0]) != t.count(p[1]))
            faults << "unpaired brackets " + p;
    }
    // A comma or a semicolon never ends a time; a point, colon, dash or
    // slash does not hang at a number (the point of an abbreviation may end
    // the locale's word).
    const QString lists = QStringLiteral(",;\u060C\u3001\uFF0C\uFF1B"), numbers = QStringLiteral(".:-/");
    const auto digitAt = [&](qsizetype i) { return i >= 0 && i < t.size() && t[i].isDigit(); };
    const auto separator = [&](qsizetype i, qsizetype beside) {
        return isSpaceOrMark(t[i]) || lists.contains(t[i]) || (numbers.contains(t[i]) && digitAt(beside));
    };
    if (separator(0, 1))
        faults << QStringLiteral("leading separator");
    if (separator(t.size() - 1, t.size() - 2))
        faults << QStringLiteral("trailing separator");
    if (t.contains(QLatin1String("UTC")) || t.contains(QLatin1String("GMT")))
        faults << QStringLiteral("time zone");
    // Letters the formats hold but the toolkit does not know, printed raw:
    // looked for outside the day periods and the locale's own words.
    QString words = t;
    for (const QString &ampm : {l.amText(), l.pmText()}) {
        words.remove(ampm, Qt::CaseInsensitive);
    }
    for (const QString &w : {unquotedAndQuoted(l.timeFormat(QLocale::LongFormat)).second,
                             unquotedAndQuoted(l.timeFormat(QLocale::ShortFormat)).second})
        if (!w.isEmpty())
            words.remove(w);
    for (QChar c : unknownLetters(l.timeFormat(QLocale::LongFormat) + l.timeFormat(QLocale::ShortFormat)))
        if (words.contains(c))
            faults << QStringLiteral("format letter ") + c;
    // The minutes, the seconds and the hour, on either clock.
    if (!t.contains(l.toString(10)) || !t.contains(l.toString(51)))
        faults << QStringLiteral("minutes or seconds missing");
    const bool hour = at.hour() < 12 ? t.contains(l.toString(at.hour()))
                                     : t.contains(l.toString(at.hour())) ||
                                           (t.contains(l.toString(at.hour() - 12)) &&
                                            t.contains(l.pmText(), Qt::CaseInsensitive));
    if (!hour)
        faults << QStringLiteral("hour missing");
    // Where the long format can be taken as it is, the time is that format's
    // text with the zone's name cut out and the brackets, commas and blanks
    // around it trimmed away.
    const QString longFormat = l.timeFormat(QLocale::LongFormat);
    if (unknownLetters(longFormat).isEmpty()) {
        QString full = l.toString(QDateTime(kDate, at, QTimeZone::utc()), longFormat);
        if (!full.contains(QLatin1String("UTC")))
            faults << "no zone in " + full;
        full.remove(QLatin1String("UTC"));
        const QString residue = QStringLiteral("()[]{},;\uFF08\uFF09\uFF3B\uFF3D\u3010\u3011\uFF0C\uFF1B\u3001");
        const auto cut = [&](QChar c) { return isSpaceOrMark(c) || residue.contains(c); };
        while (!full.isEmpty() && cut(full.back()))
            full.chop(1);
        while (!full.isEmpty() && cut(full.front()))
            full.remove(0, 1);
        if (t != full)
            faults << "not the locale's long time \"" + full + "\"";
    }
    return faults.join(QStringLiteral(", "));
}

// Under every locale the toolkit knows, set in LANG as a session sets it,
// the date and time field prints the locale's short date, a blank and its
// time: no zone, nothing left where the zone stood, no pattern letter
// printed as it stands, the hour kept on a twelve-hour clock's afternoon.
TEST(SysFieldLocale, EveryLocaleTheToolkitKnows)
{
    QStringList names;
    QMap<QString, QLocale> locales;
    for (const QLocale &l : QLocale::matchingLocales(QLocale::AnyLanguage, QLocale::AnyScript, QLocale::AnyTerritory)) {
        const QString name = codes(l);
        if (!locales.contains(name)) {
            names << name;
            locales.insert(name, l);
        }
    }
    // The locales whose fields were seen wrong are among them.
    for (const char *seen : {"es_Latn_ES", "ca_Latn_ES", "be_Cyrl_BY", "sq_Latn_AL", "zh_Hant_TW", "zh_Hant_HK",
                             "fa_Arab_IR", "nds_Latn_DE", "C"})
        EXPECT_TRUE(locales.contains(QString::fromLatin1(seen))) << seen;
    ASSERT_GT(names.size(), 500);

    const QMap<QString, Printed> printed = printedUnder(names);
    QStringList faults;
    for (const QString &name : names) {
        const QLocale &l = locales[name];
        if (!printed.contains(name)) {
            faults << name + ": not printed";
            continue;
        }
        const Printed &p = printed[name];
        const QString expectedSystem = l.language() == QLocale::C ? QStringLiteral("C__") : name;
        if (p.system != expectedSystem) {
            faults << name + ": the system locale was " + p.system;
            continue;
        }
        QStringList wrong;
        if (p.date != l.toString(kDate, QLocale::ShortFormat))
            wrong << "date \"" + p.date + "\"";
        if (p.dateTime != p.date + u' ' + p.time)
            wrong << "date and time \"" + p.dateTime + "\"";
        if (const QString f = faultsOfTime(l, p.time, kMorning); !f.isEmpty())
            wrong << "\"" + p.time + "\": " + f;
        if (const QString f = faultsOfTime(l, p.evening, kEvening); !f.isEmpty())
            wrong << "\"" + p.evening + "\": " + f;
        if (!wrong.isEmpty())
            faults << name + " (" + l.timeFormat(QLocale::LongFormat) + "): " + wrong.join(QStringLiteral("; "));
    }
    EXPECT_TRUE(faults.isEmpty()) << faults.size() << " of " << names.size() << " locales:\n"
                                  << faults.join(u'\n').toStdString();
}

} // namespace
