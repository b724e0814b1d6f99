#include "platform/Cp1252.h"

#include "platform/SystemText.h"

#include <QList>
#include <array>
#include <climits>
#include <cstring>
#include <cwchar>
#include <langinfo.h>

namespace {
// Bytes 80..9F; the rest of the code page equals Latin-1.
constexpr char16_t kHigh[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};
}

namespace cp1252 {

char16_t ToUnicode(unsigned char b)
{
    if (b >= 0x80 && b <= 0x9F)
        return kHigh[b - 0x80];
    return b;
}

int FromUnicode(char16_t c)
{
    if (c < 0x80 || (c >= 0xA0 && c <= 0xFF))
        return c;
    for (int i = 0; i < 32; ++i)
        if (kHigh[i] == c)
            return 0x80 + i;
    return -1;
}

} // namespace cp1252

namespace {

QString fromCodePage(std::string_view s)
{
    // The catalogue's selectors convert a hundred thousand texts at start-up:
    // text without bytes 80..9F is Latin-1, which Qt converts fastest; other
    // text is written in place.
    bool latin1 = true;
    for (unsigned char b : s)
        latin1 = latin1 && !(b >= 0x80 && b <= 0x9F);
    if (latin1)
        return QString::fromLatin1(s.data(), qsizetype(s.size()));
    QString r(qsizetype(s.size()), Qt::Uninitialized);
    char16_t *d = reinterpret_cast<char16_t *>(r.data());
    for (unsigned char b : s)
        *d++ = cp1252::ToUnicode(b);
    return r;
}

} // namespace

namespace {

// The locale's character set is UTF-8 (or plain ASCII, the C locale's,
// which the toolkit also reads as UTF-8): the fast way.
bool localeIsUtf8()
{
    const char *set = nl_langinfo(CODESET);
    return std::strcmp(set, "UTF-8") == 0 || std::strcmp(set, "ANSI_X3.4-1968") == 0;
}

// The system's bytes in the locale's character set; a byte that begins no
// character of it is U+FFFD.
QString fromLocale(const std::string &bytes)
{
    if (localeIsUtf8())
        return QString::fromUtf8(bytes.data(), qsizetype(bytes.size()));
    QString r;
    r.reserve(qsizetype(bytes.size()));
    std::mbstate_t state{};
    for (size_t i = 0; i < bytes.size();) {
        wchar_t wc = 0;
        const size_t n = std::mbrtowc(&wc, bytes.data() + i, bytes.size() - i, &state);
        if (n == size_t(-1) || n == size_t(-2)) {
            r += QChar(QChar::ReplacementCharacter);
            state = std::mbstate_t{};
            ++i;
            continue;
        }
        const char32_t c = char32_t(wc);
        r += c > 0x10FFFF ? QString(QChar(QChar::ReplacementCharacter)) : QString::fromUcs4(&c, 1);
        i += n == 0 ? 1 : n;
    }
    return r;
}

constexpr char16_t kIsolate = 0x2068;        // FIRST STRONG ISOLATE
constexpr char16_t kIsolateEnd = 0x2069;     // POP DIRECTIONAL ISOLATE

// A name or reason as the user reads it: each control character a visible
// mark (the Control Pictures for C0 and DEL, U+2424 for the other line
// breaks, U+FFFD for the other C1 controls), never a line break; the whole a
// bidirectional isolate that no direction mark inside can leave: an end of
// an isolate the name did not open is a mark, an isolate it left open is
// closed.
QString shownSystemText(const QString &text, bool isolated)
{
    QString r;
    r.reserve(text.size() + 2);
    if (isolated)
        r += QChar(kIsolate);
    int open = 0;
    for (const QChar ch : text) {
        const char16_t c = ch.unicode();
        if (c < 0x20)
            r += QChar(char16_t(0x2400 + c));
        else if (c == 0x7F)
            r += QChar(char16_t(0x2421));
        else if (c == 0x85 || c == 0x2028 || c == 0x2029)
            r += QChar(char16_t(0x2424));
        else if (c >= 0x80 && c <= 0x9F)
            r += QChar(QChar::ReplacementCharacter);
        else if (c >= 0x2066 && c <= 0x2068) {
            ++open;
            r += ch;
        } else if (c == kIsolateEnd) {
            if (open > 0) {
                --open;
                r += ch;
            } else {
                r += QChar(QChar::ReplacementCharacter);
            }
        } else {
            r += ch;
        }
    }
    for (; open > 0; --open)
        r += QChar(kIsolateEnd);
    if (isolated)
        r += QChar(kIsolateEnd);
    return r;
}

// The message with its spans as the system's texts (each an isolate or
// not), the rest from the code page.
QString decoded(const std::string &s, bool isolated)
{
    QString r;
    systemtext::Parts(
        s, [&r](std::string_view plain) { r += fromCodePage(plain); },
        [&r, isolated](const std::string &system) { r += shownSystemText(fromLocale(system), isolated); });
    return r;
}

} // namespace

QString ShownWords(const std::string &s) { return decoded(s, false); }

QString LocalText(const std::string &bytes) { return fromLocale(bytes); }

QString FromAnsi(const std::string &s)
{
    // A message that holds the system's texts: those as the system spells
    // them, in the locale's character set (file names as the C library reads
    // them; its own texts are in the same character set), the rest from the
    // code page.
    return s.find(systemtext::kOpen) == std::string::npos ? fromCodePage(s) : decoded(s, true);
}

QString PlainTip(const QString &text)
{
    if (text.isEmpty())
        return text;
    return QStringLiteral("<p style=\"white-space:pre-wrap\">") + text.toHtmlEscaped() + QStringLiteral("</p>");
}

std::string LocalBytes(const QString &text)
{
    if (localeIsUtf8()) {
        const QByteArray b = text.toUtf8();
        return std::string(b.constData(), size_t(b.size()));
    }
    // Another character set: what it cannot write is '?'.
    std::string r;
    std::mbstate_t state{};
    char buf[MB_LEN_MAX];
    const QList<uint> characters = text.toUcs4();
    for (const uint c : characters) {
        const size_t n = std::wcrtomb(buf, wchar_t(c), &state);
        if (n == size_t(-1)) {
            r += '?';
            state = std::mbstate_t{};
        } else {
            r.append(buf, n);
        }
    }
    return r;
}

// The names without their isolates: a terminal or a log keeps the words as
// they are (and a name's control characters as marks).
std::string ToLocal(const std::string &s) { return LocalBytes(ShownWords(s)); }

std::string ToAnsi(const QString &s)
{
    std::string r;
    r.reserve(size_t(s.size()));
    for (qsizetype i = 0; i < s.size(); ++i) {
        QChar c = s[i];
        // A character beyond the basic plane is one '?', not two.
        if (c.isHighSurrogate() && i + 1 < s.size() && s[i + 1].isLowSurrogate())
            ++i;
        int b = cp1252::FromUnicode(c.unicode());
        r.push_back(b < 0 ? '?' : char(b));
    }
    return r;
}
