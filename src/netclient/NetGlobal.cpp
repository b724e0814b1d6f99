/*
 * Helpers shared by the networking code: splitting and case-insensitive searching of strings,
 * reading and writing Internet-style dates and time-zone offsets, and a few process queries (main
 * thread, temporary files, locale). Dates are Rtl::TDateTime values, and zone offsets are
 * fractions of a day. GMTToLocalDateTime chains the date parsers: RawStrInternetToDateTime reads
 * the date and leaves the zone text behind, GmtOffsetStrToDateTime turns that zone into an offset,
 * and OffsetFromUTC supplies the local offset. The day and month tables are 1-based, so their
 * indexes are the numbers the date functions use.
 */
#include "netclient/NetGlobal.h"

#include "platform/Classes.h"

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <unistd.h>

// Slot 0 is empty so that a day number (DayOfWeek's, Sunday 1) and a month number 1 to 12 index
// these tables directly; StrToDay and StrToMonth return the same numbers.
const char *const wdays[8] = {"", "Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
const char *const monthnames[13] = {"", "Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                    "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// ---- text ------------------------------------------------------------------------
std::string Fetch(std::string &input, const std::string &delimiter, bool doDelete)
{
    // Returns the text before the first delimiter and, with doDelete, cuts that text and the
    // delimiter from input. When the delimiter is not found, or is empty, the whole input is
    // returned and, with doDelete, input is emptied. Example: "a:b:c" with ":" gives "a" and
    // leaves "b:c".
    size_t p = delimiter.empty() ? std::string::npos : input.find(delimiter);
    if (p == std::string::npos) {
        std::string all = input;
        if (doDelete)
            input.clear();
        return all;
    }
    std::string head = input.substr(0, p);
    if (doDelete)
        input.erase(0, p + delimiter.size());
    return head;
}

// Returns the 1-based position of the last case-insensitive match that starts at or before start,
// or 0 when there is none. Example: needle "ab" in "xabab" gives h=5 and n=2; start clamps to 4,
// the substring at 4 is "ab", so the result is 4.
int RPos(const std::string &needle, const std::string &haystack, int start)
{
    const int n = int(needle.size());
    const int h = int(haystack.size());
    if (n == 0 || n > h)
        return 0;
    // A start of -1, or one past the last place a match could begin, clamps to h - n + 1.
    if (start == -1 || start > h - n + 1)
        start = h - n + 1;
    for (int i = start; i >= 1; --i)
        if (Rtl::AnsiCompareText(haystack.substr(size_t(i - 1), size_t(n)), needle) == 0)
            return i;
    return 0;
}

bool TextIsSame(const std::string &a, const std::string &b) { return Rtl::AnsiCompareText(a, b) == 0; }

// Returns the index of the first match, or -1 when there is none.
int PosInStrArray(const std::string &text, const std::vector<std::string> &list, bool caseSensitive)
{
    for (size_t i = 0; i < list.size(); ++i)
        if (caseSensitive ? list[i] == text : TextIsSame(list[i], text))
            return int(i);
    return -1;
}

bool IsNumeric(char c) { return c >= '0' && c <= '9'; }

// Splits at commas, trims each piece and drops empty ones. A comma that follows exactly one double
// quote in the current piece stays in the piece, so a quoted value may hold commas; the quotes
// themselves are kept. Example: a,"b,c",d gives a, "b,c" and d.
void CommaSeparatedToStringList(TStringList &list, const std::string &text)
{
    list.Clear();
    std::string piece;
    int quotes = 0;
    auto flush = [&]() {
        std::string t = Rtl::Trim(piece);
        if (!t.empty())
            list.Add(t);
        piece.clear();
        quotes = 0;
    };
    for (char c : text) {
        // quotes counts only within the current piece; flush resets it.
        if (c == ',' && (quotes == 0 || quotes >= 2)) {
            flush();
            continue;
        }
        if (c == '"')
            ++quotes;
        piece += c;
    }
    flush();
}

int32_t Min(int32_t a, int32_t b) { return a < b ? a : b; }

// ---- dates -----------------------------------------------------------------------
int StrToDay(const std::string &text)
{
    std::string u = Rtl::UpperCase(text);
    for (int i = 1; i <= 7; ++i)
        if (u == Rtl::UpperCase(wdays[i]))
            return i;
    return 0;
}

int StrToMonth(const std::string &text)
{
    std::string u = Rtl::UpperCase(text);
    for (int i = 1; i <= 12; ++i)
        if (u == Rtl::UpperCase(monthnames[i]))
            return i;
    return 0;
}

// Returns the local offset from UTC as a fraction of a day, positive east of UTC: 120 minutes
// gives 120 / 1440 ≈ 0.0833. Throws when the clock or the local-time conversion fails.
Rtl::TDateTime OffsetFromUTC()
{
    time_t now = time(nullptr);
    struct tm lt {};
    if (now == time_t(-1) || !localtime_r(&now, &lt))
        throw ENetFailedToRetreiveTimeZoneInfo(NetRes::RSFailedTimeZoneInfo);
    // tm_gmtoff already holds the daylight-saving part when it is in force.
    long minutes = lt.tm_gmtoff / 60;
    return double(minutes) / 1440.0;
}

static std::string twoDigits(long v)
{
    std::string s = std::to_string(v);
    return s.size() < 2 ? "0" + s : s;
}

// Works from the absolute offset rounded to minutes. Example: -0.0833 gives 120 minutes, and so
// "-0200". An offset of zero gives "GMT" only with useGMT, otherwise "+0000".
std::string DateTimeToGmtOffsetStr(Rtl::TDateTime offset, bool useGMT)
{
    if (offset == 0.0 && useGMT)
        return "GMT";
    long minutes = std::lround(std::fabs(offset) * 1440.0);
    std::string sign = offset < 0 ? "-" : "+";
    return sign + twoDigits(minutes / 60) + twoDigits(minutes % 60);
}

// Builds "Day, d Mon yyyy hh:mm:ss +hhmm", with the day of the month unpadded. The zone is the
// local offset in force now, not the one at value.
std::string DateTimeToInternetStr(Rtl::TDateTime value)
{
    int y, mo, d, h, mi, s, ms;
    Rtl::DecodeDate(value, y, mo, d);
    Rtl::DecodeTime(value, h, mi, s, ms);
    std::string time = twoDigits(h) + ":" + twoDigits(mi) + ":" + twoDigits(s);
    return Rtl::Format("%s, %d %s %d %s %s",
                       {wdays[Rtl::DayOfWeek(value)], d, monthnames[mo], y, time,
                        DateTimeToGmtOffsetStr(OffsetFromUTC(), false)});
}

// Skips leading blanks, then takes the word up to the next blank (removing it).
static std::string nextWord(std::string &text)
{
    size_t p = text.find_first_not_of(' ');
    text.erase(0, p == std::string::npos ? text.size() : p);
    return Fetch(text, " ");
}

// Reads "[Day,] d Mon year [hh:mm[:ss]] rest" and leaves the rest (the zone) trimmed in text for
// the caller. Any Exception while parsing or encoding gives 0, which callers take as failure.
Rtl::TDateTime RawStrInternetToDateTime(std::string &text)
{
    try {
        text = Rtl::Trim(text);
        // A leading weekday is recognised by its first three letters, so "Sun," is skipped as
        // well.
        if (StrToDay(Rtl::Copy(text, 1, 3)) > 0)
            nextWord(text);
        // A missing or non-numeric day falls back to 1 and a year to 1900; an unknown month gives
        // 0.
        int day = Rtl::StrToIntDef(nextWord(text), 1);
        int month = StrToMonth(nextWord(text));
        int year = Rtl::StrToIntDef(nextWord(text), 1900);
        // For two-digit years, values below 80 fall in the 2000s and 80 to 99 in the 1900s: 5
        // becomes 2005, 95 becomes 1995.
        if (year < 80)
            year += 2000;
        else if (year < 100)
            year += 1900;
        Rtl::TDateTime result = Rtl::EncodeDate(year, month, day);
        // The time is read only when a colon remains in the text; missing parts are 0, so "10:30"
        // reads as 10:30:00.
        if (text.find(':') != std::string::npos) {
            std::string t = nextWord(text);
            int h = Rtl::StrToIntDef(Fetch(t, ":"), 0);
            int m = Rtl::StrToIntDef(Fetch(t, ":"), 0);
            int s = Rtl::StrToIntDef(Fetch(t, ":"), 0);
            result += Rtl::EncodeTime(h, m, s, 0);
        }
        text = Rtl::Trim(text);
        return result;
    } catch (const Exception &) {
        return 0;
    }
}

// Reads "+hhmm" or "-hhmm" from the first five characters as a fraction of a day; "+0530" gives 5
// h 30 min. Anything else, such as "GMT", or a time TryEncodeTime refuses, gives 0.
Rtl::TDateTime GmtOffsetStrToDateTime(const std::string &text)
{
    std::string s = Rtl::Copy(Rtl::Trim(text), 1, 5);
    if (s.size() < 5 || (s[0] != '+' && s[0] != '-'))
        return 0;
    for (size_t i = 1; i < 5; ++i)
        if (!IsNumeric(s[i]))
            return 0;
    int h = std::stoi(s.substr(1, 2));
    int m = std::stoi(s.substr(3, 2));
    Rtl::TDateTime t;
    if (!Rtl::TryEncodeTime(h, m, 0, 0, t))
        return 0;
    return s[0] == '-' ? -t : t;
}

// Subtracts the zone to reach UTC, then adds the local offset. Example: "... 10:00:00 +0200" read
// where the local offset is +0100 gives 10:00 − 2 h + 1 h = 09:00. A zone shorter than five
// characters is taken as UTC.
Rtl::TDateTime GMTToLocalDateTime(std::string text)
{
    Rtl::TDateTime dt = RawStrInternetToDateTime(text);
    if (dt == 0)
        return 0;
    std::string zone = Rtl::Trim(text);
    if (zone.size() >= 5)
        dt -= GmtOffsetStrToDateTime(zone);
    return dt + OffsetFromUTC();
}

// ---- system ----------------------------------------------------------------------
bool InMainThread()
{
    // The main thread of a Linux process carries the process id as its thread id.
    return gettid() == getpid();
}

std::string AddBackslash(const std::string &path)
{
    // A local path: a backslash at its end is a byte of the last name (the
    // second byte of a BIG5 or GB18030 letter), not a separator.
    if (!path.empty() && path.back() == '/')
        return path;
    return path + "/";
}

// Uses TMPDIR when it is set and non-empty, else /tmp, always with a trailing slash.
std::string TempPath()
{
    const char *t = std::getenv("TMPDIR");
    std::string dir = (t && *t) ? t : "/tmp";
    return AddBackslash(dir);
}

// mkstemp replaces the XXXXXX and creates the file, which stays on disk for the caller; the result
// is an empty string when creation fails.
std::string MakeTempFilename()
{
    std::string name = TempPath() + "NetXXXXXX";
    int fd = mkstemp(name.data());
    if (fd < 0)
        return "";
    close(fd);
    return name;
}

// Takes the first non-empty of LC_ALL, LC_CTYPE and LANG, lowercased. zh_cn, zh_sg or any "hans"
// locale gives 0, any other zh locale 1, ja 2, ko 3, and anything else, including no variable set,
// 4.
int DefaultCharSet()
{
    const char *vars[] = {"LC_ALL", "LC_CTYPE", "LANG"};
    std::string loc;
    for (const char *v : vars) {
        const char *s = std::getenv(v);
        if (s && *s) {
            loc = s;
            break;
        }
    }
    loc = Rtl::LowerCase(loc);
    if (loc.rfind("zh", 0) == 0) {
        if (loc.rfind("zh_cn", 0) == 0 || loc.rfind("zh_sg", 0) == 0 || loc.find("hans") != std::string::npos)
            return 0;
        return 1;
    }
    if (loc.rfind("ja", 0) == 0)
        return 2;
    if (loc.rfind("ko", 0) == 0)
        return 3;
    return 4;
}
