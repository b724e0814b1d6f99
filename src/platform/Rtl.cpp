/*
 * Supplies string, number, formatting, date and file-name helpers that count positions and lengths
 * from 1, where a search returns 0 for not found. Case folding comes in two kinds: ASCII letters
 * only, and the byte mapping of ansiUpper/ansiLower. The upper-case table kUpper is built from
 * ansiUpper once at start-up and shared by AnsiUpperChar, SameTextView and AnsiHashText, so names
 * equal under SameTextView hash alike. Every integer parse goes through TryStrToInt64, with the
 * narrower, throwing and defaulting forms built on it. Format has its own directive grammar and
 * throws EConvertError on any mismatch. Dates are doubles counting days, with 1899-12-30 as day 0
 * and the fraction as the time of day.
 */
#include "platform/Rtl.h"

#include "platform/FileIO.h"
#include "platform/SysUtils.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace Rtl {

// ---- strings -----------------------------------------------------------------

std::string Copy(const std::string &s, int64_t index, int64_t count)
{
    // An index below 1 is taken as 1, and count is cut to what remains: Copy("abcdef", 5, 10) has
    // avail 6-4=2 and gives "ef".
    if (index < 1)
        index = 1;
    if (count <= 0 || index > int64_t(s.size()))
        return {};
    int64_t avail = int64_t(s.size()) - (index - 1);
    return s.substr(size_t(index - 1), size_t(std::min(count, avail)));
}

int Pos(const std::string &sub, const std::string &s) { return PosEx(sub, s, 1); }

int PosEx(const std::string &sub, const std::string &s, int offset)
{
    // Gives the 1-based position of the first sub at or after offset, or 0 for an empty sub or an
    // offset outside 1..size: PosEx("b", "abcb", 3) searches from index 2, finds index 3 and gives
    // 4.
    if (sub.empty() || offset < 1 || size_t(offset) > s.size())
        return 0;
    size_t p = s.find(sub, size_t(offset - 1));
    return p == std::string::npos ? 0 : int(p + 1);
}

void Delete(std::string &s, int64_t index, int64_t count)
{
    // Unlike Copy, an index outside 1..size leaves s as it is instead of being clamped; count is
    // cut at the end of s.
    if (index < 1 || index > int64_t(s.size()) || count <= 0)
        return;
    int64_t avail = int64_t(s.size()) - (index - 1);
    s.erase(size_t(index - 1), size_t(std::min(count, avail)));
}

void Insert(const std::string &sub, std::string &s, int64_t index)
{
    // The index is clamped into 1..size+1, so sub goes at the front or is appended rather than
    // failing.
    if (index < 1)
        index = 1;
    if (index > int64_t(s.size()) + 1)
        index = int64_t(s.size()) + 1;
    s.insert(size_t(index - 1), sub);
}

// Every byte up to and including the space counts, so tabs, line ends and other control bytes are
// trimmed too; bytes from 0x80 up never are, through the unsigned cast.
static bool isBlank(char c) { return static_cast<unsigned char>(c) <= ' '; }

std::string Trim(const std::string &s) { return TrimLeft(TrimRight(s)); }

std::string TrimLeft(const std::string &s)
{
    size_t i = 0;
    while (i < s.size() && isBlank(s[i]))
        ++i;
    return s.substr(i);
}

std::string TrimRight(const std::string &s)
{
    size_t n = s.size();
    while (n > 0 && isBlank(s[n - 1]))
        --n;
    return s.substr(0, n);
}

// Only ASCII letters change; bytes from 0x80 up are left alone, unlike AnsiUpperCase.
std::string UpperCase(const std::string &s)
{
    std::string r = s;
    for (char &c : r)
        if (c >= 'a' && c <= 'z')
            c = char(c - 32);
    return r;
}

std::string LowerCase(const std::string &s)
{
    std::string r = s;
    for (char &c : r)
        if (c >= 'A' && c <= 'Z')
            c = char(c + 32);
    return r;
}

// Windows-1252 letters: Latin-1 rules for C0..FE (but D7 and F7 are signs),
// plus the pairs S/s caron, OE/oe, Z/z caron and Y diaeresis.
static unsigned char ansiUpper(unsigned char c)
{
    if (c >= 'a' && c <= 'z')
        return c - 32;
    if (c >= 0xE0 && c <= 0xFE && c != 0xF7)
        return c - 32;
    switch (c) {
    case 0x9A: return 0x8A;
    case 0x9C: return 0x8C;
    case 0x9E: return 0x8E;
    // 0xFF has no partner 32 below it, so it is paired by hand with 0x9F, which ansiLower maps
    // back.
    case 0xFF: return 0x9F;
    default: return c;
    }
}

static unsigned char ansiLower(unsigned char c)
{
    if (c >= 'A' && c <= 'Z')
        return c + 32;
    if (c >= 0xC0 && c <= 0xDE && c != 0xD7)
        return c + 32;
    switch (c) {
    case 0x8A: return 0x9A;
    case 0x8C: return 0x9C;
    case 0x8E: return 0x9E;
    case 0x9F: return 0xFF;
    default: return c;
    }
}

std::string AnsiUpperCase(const std::string &s)
{
    std::string r = s;
    for (char &c : r)
        c = char(ansiUpper(static_cast<unsigned char>(c)));
    return r;
}

std::string AnsiLowerCase(const std::string &s)
{
    std::string r = s;
    for (char &c : r)
        c = char(ansiLower(static_cast<unsigned char>(c)));
    return r;
}

static int sign(int v) { return v < 0 ? -1 : (v > 0 ? 1 : 0); }

// The result of compare is collapsed to -1, 0 or 1, with no case folding.
int CompareStr(const std::string &a, const std::string &b) { return sign(a.compare(b)); }

template <class Fold>
static int compareFolded(const std::string &a, const std::string &b, Fold fold)
{
    // Bytes are compared after folding as unsigned values, so bytes from 0x80 up sort after ASCII;
    // when one string is a prefix of the other, the shorter sorts first.
    size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        int ca = fold(static_cast<unsigned char>(a[i]));
        int cb = fold(static_cast<unsigned char>(b[i]));
        if (ca != cb)
            return ca < cb ? -1 : 1;
    }
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

int CompareText(const std::string &a, const std::string &b)
{
    // Folds only a..z, so two accented letters that differ only in case still compare unequal
    // here, unlike AnsiCompareText.
    return compareFolded(a, b, [](unsigned char c) { return (c >= 'a' && c <= 'z') ? c - 32 : int(c); });
}

int AnsiCompareStr(const std::string &a, const std::string &b) { return CompareStr(a, b); }

int AnsiCompareText(const std::string &a, const std::string &b)
{
    return compareFolded(a, b, [](unsigned char c) { return int(ansiUpper(c)); });
}

// Uses the full byte folding, so 0xE9 and 0xC9 are the same text.
bool SameText(const std::string &a, const std::string &b) { return AnsiCompareText(a, b) == 0; }

// The upper case of every byte, for the comparisons and hashes of names.
static const struct UpperTable {
    unsigned char t[256];
    // Built during static initialisation from ansiUpper, so lookups and hashes fold exactly as
    // AnsiCompareText does.
    UpperTable()
    {
        for (int c = 0; c < 256; ++c)
            t[c] = ansiUpper(static_cast<unsigned char>(c));
    }
} kUpper;

unsigned char AnsiUpperChar(unsigned char c) { return kUpper.t[c]; }

bool SameTextView(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    if (std::memcmp(a.data(), b.data(), a.size()) == 0)
        return true;  // the common case: the same bytes
    // A pair of bytes matches when it is identical or when both bytes fold to the same upper-case
    // byte.
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i] != b[i] && kUpper.t[static_cast<unsigned char>(a[i])] != kUpper.t[static_cast<unsigned char>(b[i])])
            return false;
    return true;
}

// Eight bytes in upper case: plain ASCII at once, other bytes one by one.
static uint64_t upperWord(uint64_t w)
{
    constexpr uint64_t ones = 0x0101010101010101ull, highs = 0x8080808080808080ull;
    // A byte from 0x80 up sends the whole word through the table, since the additions below assume
    // every byte is below 0x80.
    if (w & highs) {
        uint64_t r = 0;
        for (int k = 0; k < 8; ++k)
            r |= uint64_t(kUpper.t[(w >> (8 * k)) & 0xFF]) << (8 * k);
        return r;
    }
    const uint64_t atLeastA = w + (0x80 - 'a') * ones;  // high bit where the byte is 'a' or above
    const uint64_t aboveZ = w + (0x80 - 'z' - 1) * ones;  // high bit where it is above 'z'
    // Each byte stays below 0x100 after either addition, so no carry reaches the next byte. The
    // high bit is set in atLeastA from 'a' (0x61) up and in aboveZ from 0x7B up; where only the
    // first is set, that bit shifted down by 2 is 0x20, which the xor clears. For 'q' 0x71: 0x90
    // and 0x76, so 0x71^0x20 = 0x51, 'Q'.
    return w ^ (((atLeastA & ~aboveZ) & highs) >> 2);   // 0x20 off the lower-case letters
}

size_t AnsiHashText(std::string_view s)
{
    const char *p = s.data();
    const size_t n = s.size();
    // The seed depends on the length, because the zero padding of the last word would otherwise
    // make "a" and "a" followed by a zero byte hash alike.
    uint64_t h = (n + 1) * 0x9E3779B97F4A7C15ull;
    auto mix = [&h](uint64_t w) {
        h = (h ^ w) * 0xBF58476D1CE4E5B9ull;
        h ^= h >> 31;
    };
    size_t i = 0;
    // Whole eight-byte words are read with memcpy, which needs no alignment, and each is folded
    // before mixing, so texts equal under SameTextView give equal hashes.
    for (; i + 8 <= n; i += 8) {
        uint64_t w;
        std::memcpy(&w, p + i, 8);
        mix(upperWord(w));
    }
    if (i < n) {
        // The last 1 to 7 bytes as one word with zeros above them, read
        // without a copy through memory.
        const size_t rest = n - i;
        uint64_t w;
        if (n >= 8) {
            // With 8 or more bytes, the last 8 are read, overlapping bytes already hashed, and
            // shifted right by 8*(8-rest) bits. On a little-endian machine this keeps only the new
            // bytes: for n=11 and rest=3 the shift is 40 bits, leaving bytes 8..10.
            std::memcpy(&w, p + n - 8, 8);
            w >>= 8 * (8 - rest);
        } else if (rest >= 4) {
            // Four to seven bytes come from two four-byte reads that may overlap, the second
            // placed at byte rest-4. For rest=6 it covers bytes 2..5 at a shift of 16 bits; the
            // shared bytes are the same in both reads, so or-ing them keeps each byte at its
            // place.
            uint32_t lo, hi;
            std::memcpy(&lo, p, 4);
            std::memcpy(&hi, p + rest - 4, 4);
            w = lo | uint64_t(hi) << (8 * (rest - 4));
        } else {
            // One to three bytes come from bytes 0, rest/2 and rest-1 at their own places. For
            // rest=1 all three are byte 0, and for rest=2 the last two are byte 1, so each byte
            // lands once at its position.
            const auto b = [p](size_t k) { return uint64_t(static_cast<unsigned char>(p[k])) << (8 * k); };
            w = b(0) | b(rest / 2) | b(rest - 1);
        }
        mix(upperWord(w));
    }
    return size_t(h ^ (h >> 29));
}

std::string StringOfChar(char c, int64_t count) { return count > 0 ? std::string(size_t(count), c) : std::string(); }

std::string StringReplace(const std::string &s, const std::string &oldPattern,
                          const std::string &newPattern, int flags)
{
    // An empty pattern would match at every position, so s is returned unchanged.
    if (oldPattern.empty())
        return s;
    const bool ignoreCase = flags & rfIgnoreCase;
    // The search runs on upper-cased copies while the pieces are copied from s; this works because
    // AnsiUpperCase keeps every byte at its place, so positions agree.
    const std::string hay = ignoreCase ? AnsiUpperCase(s) : s;
    const std::string needle = ignoreCase ? AnsiUpperCase(oldPattern) : oldPattern;
    std::string r;
    size_t from = 0;
    while (true) {
        size_t p = hay.find(needle, from);
        if (p == std::string::npos)
            break;
        r.append(s, from, p - from);
        r += newPattern;
        // Searching resumes after the match, so matches never overlap and inserted text is not
        // searched again: replacing "aa" by "a" in "aaaa" gives "aa".
        from = p + needle.size();
        if (!(flags & rfReplaceAll))
            break;
    }
    r.append(s, from, std::string::npos);
    return r;
}

int LastDelimiter(const std::string &delimiters, const std::string &s)
{
    // Gives the 1-based position of the last byte of s that is any of the delimiters, or 0 when
    // none is.
    size_t p = s.find_last_of(delimiters);
    return p == std::string::npos ? 0 : int(p + 1);
}

// ---- numbers -------------------------------------------------------------------

std::string IntToStr(int64_t v) { return std::to_string(v); }

std::string IntToHex(int64_t v, int digits)
{
    uint64_t u = uint64_t(v);
    // Negative values down to INT32_MIN print as 32-bit two's complement, so -1 gives "FFFFFFFF";
    // lower values print with all 64 bits.
    if (v < 0 && v >= INT32_MIN)
        u &= 0xFFFFFFFFull;
    char buf[32];
    snprintf(buf, sizeof buf, "%llX", static_cast<unsigned long long>(u));
    std::string r = buf;
    // digits only pads and is capped at 32; a longer result is never cut.
    if (digits > 32)
        digits = 32;
    if (int(r.size()) < digits)
        r.insert(0, size_t(digits - int(r.size())), '0');
    return r;
}

bool TryStrToInt64(const std::string &text, int64_t &v)
{
    size_t i = 0;
    const size_t n = text.size();
    // Only leading spaces are skipped; a trailing space fails at the digit loop.
    while (i < n && text[i] == ' ')
        ++i;
    bool neg = false;
    if (i < n && (text[i] == '+' || text[i] == '-')) {
        neg = text[i] == '-';
        ++i;
    }
    int base = 10;
    if (i < n && text[i] == '$') {
        base = 16;
        ++i;
    } else if (i + 1 < n && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
        base = 16;
        i += 2;
    }
    // Empty text, or a sign or hexadecimal prefix with no digits after it, fails here: "0x" moves
    // i to 2, which equals n.
    if (i >= n)
        return false;
    // Hexadecimal may fill all 64 bits; decimal must fit the signed range.
    unsigned __int128 acc = 0;
    // acc is at most limit, below 2^64, before each step, and a step multiplies by at most 16, so
    // the 128-bit value cannot overflow before the check. Decimal negatives may reach INT64_MAX+1,
    // so "-9223372036854775808" parses.
    const unsigned __int128 limit = base == 16 ? UINT64_MAX : (neg ? uint64_t(INT64_MAX) + 1 : uint64_t(INT64_MAX));
    for (; i < n; ++i) {
        char c = text[i];
        int d;
        if (c >= '0' && c <= '9')
            d = c - '0';
        else if (base == 16 && c >= 'a' && c <= 'f')
            d = c - 'a' + 10;
        else if (base == 16 && c >= 'A' && c <= 'F')
            d = c - 'A' + 10;
        else
            return false;
        acc = acc * base + d;
        if (acc > limit)
            return false;
    }
    uint64_t u = uint64_t(acc);
    // 0-u wraps in unsigned arithmetic, so u=2^63 with a '-' gives INT64_MIN; "$FFFFFFFFFFFFFFFF"
    // also passes and converts to -1.
    v = neg ? int64_t(0 - u) : int64_t(u);
    return true;
}

bool TryStrToInt(const std::string &s, int &v)
{
    int64_t w;
    if (!TryStrToInt64(s, w))
        return false;
    // TryStrToInt64 accepts '$', 'x' or 'X' only as a prefix, so finding one anywhere means the
    // text was read as hexadecimal.
    bool hex = s.find_first_of("$xX") != std::string::npos;
    if (hex) {
        // Hexadecimal texts of up to 32 bits wrap like the original's.
        if (w < INT32_MIN || w > int64_t(UINT32_MAX))
            return false;
        v = int32_t(uint32_t(w));
        return true;
    }
    if (w < INT32_MIN || w > INT32_MAX)
        return false;
    v = int(w);
    return true;
}

int StrToInt(const std::string &s)
{
    int v;
    // Failure throws here; the Def forms below return def instead.
    if (!TryStrToInt(s, v))
        throw EConvertError("'" + s + "' is not a valid integer value");
    return v;
}

int64_t StrToInt64(const std::string &s)
{
    int64_t v;
    if (!TryStrToInt64(s, v))
        throw EConvertError("'" + s + "' is not a valid integer value");
    return v;
}

int StrToIntDef(const std::string &s, int def)
{
    int v;
    return TryStrToInt(s, v) ? v : def;
}

int64_t StrToInt64Def(const std::string &s, int64_t def)
{
    int64_t v;
    return TryStrToInt64(s, v) ? v : def;
}

std::string FloatToStr(double v)
{
    char buf[64];
    // Gives 15 significant digits with trailing zeros dropped and an upper-case E for very large
    // or small values: 0.1 gives "0.1".
    snprintf(buf, sizeof buf, "%.15G", v);
    return buf;
}

// ---- Format --------------------------------------------------------------------

static std::string thousands(const std::string &digits)
{
    // Groups the integer digits in threes from the right and keeps the sign and everything from
    // '.' onward: "-1234567.50" gives "-1,234,567.50".
    std::string intPart = digits, rest;
    size_t dot = digits.find('.');
    if (dot != std::string::npos) {
        intPart = digits.substr(0, dot);
        rest = digits.substr(dot);
    }
    bool neg = !intPart.empty() && intPart[0] == '-';
    if (neg)
        intPart.erase(0, 1);
    std::string r;
    int k = 0;
    for (size_t i = intPart.size(); i > 0; --i) {
        r.insert(r.begin(), intPart[i - 1]);
        // i > 1 keeps a comma from going before the first digit: for "123", k reaches 3 at i=1 and
        // nothing is added.
        if (++k % 3 == 0 && i > 1)
            r.insert(r.begin(), ',');
    }
    return (neg ? "-" : "") + r + rest;
}

std::string Format(const std::string &fmt, std::initializer_list<FormatArg> argList)
{
    const std::vector<FormatArg> args(argList);
    auto bad = [&]() { return EConvertError("Format '" + fmt + "' invalid or incompatible with argument"); };
    std::string out;
    size_t argIndex = 0;
    size_t i = 0;
    const size_t n = fmt.size();
    // A '*' width or precision takes the next argument, which must be an integer, and moves past
    // it.
    auto takeInt = [&]() -> int {
        if (argIndex >= args.size() || !std::holds_alternative<int64_t>(args[argIndex].v))
            throw bad();
        return int(std::get<int64_t>(args[argIndex++].v));
    };
    while (i < n) {
        char c = fmt[i++];
        if (c != '%') {
            out.push_back(c);
            continue;
        }
        if (i >= n)
            throw bad();
        if (fmt[i] == '%') {
            out.push_back('%');
            ++i;
            continue;
        }
        // [index ":"] ["-"] [width] ["." prec] type
        auto readNum = [&](int &v) -> bool {
            if (i < n && fmt[i] == '*') {
                ++i;
                v = takeInt();
                return true;
            }
            if (i >= n || !isdigit(static_cast<unsigned char>(fmt[i])))
                return false;
            v = 0;
            while (i < n && isdigit(static_cast<unsigned char>(fmt[i]))) {
                // The value is capped at 100000, so a long run of digits neither overflows int nor
                // asks for a huge pad.
                v = std::min(v * 10 + (fmt[i] - '0'), 100000);
                ++i;
            }
            return true;
        };
        // An index is plain digits followed by ':'.
        size_t digitsEnd = i;
        while (digitsEnd < n && isdigit(static_cast<unsigned char>(fmt[digitsEnd])))
            ++digitsEnd;
        // Digits followed by ':' set the 0-based argument index for this directive and, since
        // argIndex advances after it, for the ones that follow: "%1:s %s" prints the second and
        // then the third argument.
        if (digitsEnd > i && digitsEnd < n && fmt[digitsEnd] == ':') {
            int first = 0;
            readNum(first);
            argIndex = size_t(first);
            // Steps over the ':' that readNum stopped at.
            ++i;
        }
        bool left = false;
        if (i < n && fmt[i] == '-') {
            left = true;
            ++i;
        }
        int width = -1, prec = -1;
        readNum(width);
        if (i < n && fmt[i] == '.') {
            ++i;
            // A '.' with no digits after it means precision 0.
            if (!readNum(prec))
                prec = 0;
        }
        if (i >= n)
            throw bad();
        // The type letter is matched case-insensitively, so "%D" works like "%d".
        char type = char(tolower(static_cast<unsigned char>(fmt[i++])));
        if (argIndex >= args.size())
            throw bad();
        const FormatArg &a = args[argIndex++];
        std::string s;
        char buf[512];
        switch (type) {
        case 'd':
        case 'u':
        case 'x': {
            if (!std::holds_alternative<int64_t>(a.v))
                throw bad();
            int64_t v = std::get<int64_t>(a.v);
            if (type == 'x') {
                s = IntToHex(v, 0);
            } else if (type == 'u') {
                // Negative values down to INT32_MIN print as their 32-bit unsigned value, so -1
                // gives 4294967295.
                s = std::to_string(v < 0 && v >= INT32_MIN ? uint64_t(uint32_t(v)) : uint64_t(v));
            } else {
                s = std::to_string(v);
            }
            // On integers, precision is a minimum number of digits, with the zeros after any '-':
            // "%.4d" of -7 gives "-0007".
            if (prec > 0) {
                bool neg = !s.empty() && s[0] == '-';
                std::string digits = neg ? s.substr(1) : s;
                if (int(digits.size()) < prec)
                    digits.insert(0, size_t(prec - int(digits.size())), '0');
                s = (neg ? "-" : "") + digits;
            }
            break;
        }
        case 's':
            if (!std::holds_alternative<std::string>(a.v))
                throw bad();
            s = std::get<std::string>(a.v);
            // On strings, precision cuts the text to that many bytes.
            if (prec >= 0 && size_t(prec) < s.size())
                s.resize(size_t(prec));
            break;
        case 'e':
        case 'f':
        case 'g':
        case 'n': {
            double v;
            if (std::holds_alternative<double>(a.v))
                v = std::get<double>(a.v);
            else
                throw bad();
            // e and g default to 15 significant digits, f and n to 2 decimals; any precision is
            // capped at 18.
            if (type == 'e')
                snprintf(buf, sizeof buf, "%.*E", prec < 0 ? 15 : std::min(prec, 18), v);
            else if (type == 'g')
                snprintf(buf, sizeof buf, "%.*G", prec < 0 ? 15 : std::min(prec, 18), v);
            else
                snprintf(buf, sizeof buf, "%.*f", prec < 0 ? 2 : std::min(prec, 18), v);
            s = buf;
            if (type == 'n')
                s = thousands(s);
            break;
        }
        default:
            throw bad();
        }
        // Width pads with spaces, on the right when '-' was given; a longer result is never cut.
        if (width > 0 && int(s.size()) < width) {
            if (left)
                s.append(size_t(width - int(s.size())), ' ');
            else
                s.insert(0, size_t(width - int(s.size())), ' ');
        }
        out += s;
    }
    return out;
}

// ---- dates ---------------------------------------------------------------------

bool IsLeapYear(int y) { return (y % 4 == 0) && (y % 100 != 0 || y % 400 == 0); }

int DaysInMonth(int year, int month)
{
    static const int days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // A month outside 1..12 gives 0, which makes TryEncodeDate reject any day.
    if (month < 1 || month > 12)
        return 0;
    return month == 2 && IsLeapYear(year) ? 29 : days[month - 1];
}

// Days from 0001-01-01 to the date (proleptic Gregorian), then shifted so
// that 1899-12-30 is day 0.
bool TryEncodeDate(int year, int month, int day, TDateTime &d)
{
    if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month))
        return false;
    int64_t days = day;
    for (int m = 1; m < month; ++m)
        days += DaysInMonth(year, m);
    int64_t y = year - 1;
    days += y * 365 + y / 4 - y / 100 + y / 400;
    // For 1899-12-30: 30 + 334 (January to November) + 1898*365 + 474 - 18 + 4 = 693594, which the
    // subtraction turns into 0.
    d = double(days - 693594);
    return true;
}

bool TryEncodeTime(int hour, int min, int sec, int msec, TDateTime &t)
{
    if (hour < 0 || hour > 23 || min < 0 || min > 59 || sec < 0 || sec > 59 || msec < 0 || msec > 999)
        return false;
    // Gives the fraction of a day: 12:00:00.000 gives 0.5.
    t = (hour * 3600000.0 + min * 60000.0 + sec * 1000.0 + msec) / 86400000.0;
    return true;
}

TDateTime EncodeDate(int year, int month, int day)
{
    TDateTime d;
    if (!TryEncodeDate(year, month, day, d))
        throw EConvertError("Invalid argument to date encode");
    return d;
}

TDateTime EncodeTime(int hour, int min, int sec, int msec)
{
    TDateTime t;
    if (!TryEncodeTime(hour, min, sec, msec, t))
        throw EConvertError("Invalid argument to time encode");
    return t;
}

void DecodeDate(TDateTime dt, int &year, int &month, int &day)
{
    // floor puts -0.5 on day -1, 1899-12-29; any day before 0001-01-01 gives all zeros.
    int64_t days = int64_t(std::floor(dt)) + 693594;  // days since 0001-01-01, day 1 = Jan 1
    if (days <= 0) {
        year = month = day = 0;
        return;
    }
    int64_t t = days - 1;
    int64_t y = 1;
    int64_t q = t / 146097;
    y += q * 400;
    t -= q * 146097;
    // Years come from 400-year cycles (146097 days), centuries (36524), four-year groups (1461)
    // and single years (365). The century and year counts are capped at 3 because a cycle's last,
    // extra day would otherwise count as a fourth whole unit: t=1460 gives 1460/365=4, yet it is
    // day 366 of the fourth year.
    q = std::min<int64_t>(t / 36524, 3);
    y += q * 100;
    t -= q * 36524;
    q = t / 1461;
    y += q * 4;
    t -= q * 1461;
    q = std::min<int64_t>(t / 365, 3);
    y += q;
    t -= q * 365;
    year = int(y);
    month = 1;
    // The day count left within the year is walked month by month; day is then 1-based.
    while (t >= DaysInMonth(year, month)) {
        t -= DaysInMonth(year, month);
        ++month;
    }
    day = int(t) + 1;
}

void DecodeTime(TDateTime dt, int &hour, int &min, int &sec, int &msec)
{
    // Only the fraction counts, taken as its absolute value, so negative dates keep their time of
    // day: -1.25 gives 06:00.
    double frac = std::fabs(dt - std::trunc(dt));
    int64_t ms = std::llround(frac * 86400000.0);
    // Rounding a fraction just below 1 can reach a whole day, which is held at 23:59:59.999
    // instead of rolling over into hour 24.
    if (ms >= 86400000)
        ms = 86399999;
    hour = int(ms / 3600000);
    min = int(ms / 60000 % 60);
    sec = int(ms / 1000 % 60);
    msec = int(ms % 1000);
}

int DayOfWeek(TDateTime d)
{
    int64_t n = int64_t(std::floor(d));
    // 1899-12-30 was a Saturday (7).
    int64_t w = ((n + 6) % 7 + 7) % 7;  // 0 = Sunday
    return int(w) + 1;
}

TDateTime Now()
{
    using namespace std::chrono;
    auto now = system_clock::now();
    time_t tt = system_clock::to_time_t(now);
    struct tm lt;
    // localtime_r is the reentrant form and gives local time, not UTC; the milliseconds come from
    // the same clock reading.
    localtime_r(&tt, &lt);
    int ms = int(duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000);
    return EncodeDate(lt.tm_year + 1900, lt.tm_mon + 1, lt.tm_mday) +
           EncodeTime(lt.tm_hour, lt.tm_min, std::min(lt.tm_sec, 59), ms);
}

// Keeps the day and drops the time of day.
TDateTime Date() { return std::floor(Now()); }

// One day is 86400 seconds; no time-zone shift is applied in either direction.
TDateTime UnixToDateTime(int64_t seconds) { return 25569.0 + double(seconds) / 86400.0; }

int64_t DateTimeToUnix(TDateTime d) { return std::llround((d - 25569.0) * 86400.0); }

// ---- files ---------------------------------------------------------------------

static size_t lastSep(const std::string &p)
{
    // Only '/' counts as a separator.
    return p.rfind('/');
}

std::string ExtractFilePath(const std::string &path)
{
    size_t p = lastSep(path);
    // The result keeps the trailing '/'; a path without one gives an empty folder.
    return p == std::string::npos ? std::string() : path.substr(0, p + 1);
}

std::string ExtractFileName(const std::string &path)
{
    size_t p = lastSep(path);
    return p == std::string::npos ? path : path.substr(p + 1);
}

std::string ExtractFileExt(const std::string &path)
{
    std::string name = ExtractFileName(path);
    size_t p = name.rfind('.');
    // The extension keeps its dot and is looked for in the name only, so "/a.b/c" gives "".
    return p == std::string::npos ? std::string() : name.substr(p);
}

std::string ChangeFileExt(const std::string &path, const std::string &ext)
{
    std::string name = ExtractFileName(path);
    size_t p = name.rfind('.');
    std::string dir = ExtractFilePath(path);
    // The text from the name's last dot is replaced, or ext is appended when there is none:
    // "a.tar.gz" with ".x" gives "a.tar.x".
    return dir + (p == std::string::npos ? name : name.substr(0, p)) + ext;
}

std::string IncludeTrailingPathDelimiter(const std::string &path)
{
    if (!path.empty() && path.back() == '/')
        return path;
    return path + "/";
}

bool FileExists(const std::string &path)
{
    struct stat st;
    // stat follows links, so a link to a file counts and a dangling link does not; anything that
    // is not a folder counts as a file.
    return !path.empty() && stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

bool DirectoryExists(const std::string &path)
{
    struct stat st;
    return !path.empty() && stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Below the held program folder each of these works through the folder's
// descriptor (fileio::OpenFolderOf), after the check that the path still
// names it.
bool CreateDir(const std::string &path)
{
    if (path.empty())
        return false;
    fileio::FolderRef at;
    // The 0777 mode is narrowed by the umask; mkdirat fails when the name already exists.
    return fileio::OpenFolderOf(path, false, at) && mkdirat(at.Fd(), at.Name().c_str(), 0777) == 0;
}

bool ForceDirectories(const std::string &path)
{
    if (path.empty())
        return false;
    // Runs before any folder is made.
    fileio::CheckHeldFolder(path);
    std::string dir = path;
    // Trailing slashes go, but a lone "/" is kept.
    while (dir.size() > 1 && dir.back() == '/')
        dir.pop_back();
    if (DirectoryExists(dir))
        return true;
    const size_t slash = dir.rfind('/');
    // Parents are made first by recursion, which stops at the root through slash > 0.
    if (slash != std::string::npos && slash > 0 && !ForceDirectories(dir.substr(0, slash)))
        return false;
    // The second check accepts a folder that another process made between the first check and the
    // create.
    return CreateDir(dir) || DirectoryExists(dir);
}

bool DeleteFile(const std::string &path) { return fileio::RemoveEntry(path); }

// Like the original, never replaces an existing file.
bool RenameFile(const std::string &from, const std::string &to) { return fileio::RenameEntry(from, to, false); }

int HexDigitValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    // -1 marks a byte that is not a hexadecimal digit.
    return -1;
}

} // namespace Rtl
