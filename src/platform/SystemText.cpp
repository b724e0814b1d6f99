#include "platform/SystemText.h"

#include <cerrno>
#include <cstring>
#include <random>
#include <sys/random.h>

namespace systemtext {

namespace {

constexpr bool isControl(unsigned char b) { return b < 0x20 || b == 0x7F; }

// Flips bit 6: a control byte to its printable stand-in in a span, and back.
constexpr char flipped(unsigned char b) { return char(b ^ 0x40); }

// Bytes of the key: 12 of the 94 printable ASCII letters but the blank,
// about 78 bits.
constexpr size_t kKeyBytes = 12;

std::string drawKey()
{
    std::string key;
    unsigned char pool[64];
    size_t have = 0, used = 0;
    std::random_device fallback;
    while (key.size() < kKeyBytes) {
        if (used == have) {
            ssize_t n;
            do
                n = getrandom(pool, sizeof pool, 0);
            while (n < 0 && errno == EINTR);
            if (n <= 0) {
                // A kernel without getrandom: the library's own source.
                for (unsigned char &b : pool)
                    b = static_cast<unsigned char>(fallback());
                n = sizeof pool;
            }
            have = size_t(n);
            used = 0;
        }
        // 188 = 2 * 94: every letter equally likely.
        const unsigned char b = pool[used++];
        if (b < 188)
            key += char(0x21 + b % 94);
    }
    return key;
}

// This process's key, drawn at first use.
const std::string &key()
{
    static const std::string k = drawKey();
    return k;
}

void escapeInto(std::string &out, std::string_view bytes)
{
    for (const char c : bytes) {
        if (isControl(static_cast<unsigned char>(c))) {
            out += kEscape;
            out += flipped(static_cast<unsigned char>(c));
        } else {
            out += c;
        }
    }
}

// Where the span with the given key that begins at text[at] ends; a
// record's spans have an empty key.
size_t spanEnd(std::string_view text, size_t at, std::string_view withKey)
{
    if (at >= text.size() || text[at] != kOpen || text.substr(at + 1, withKey.size()) != withKey)
        return std::string_view::npos;
    for (size_t i = at + 1 + withKey.size(); i < text.size(); ++i) {
        const unsigned char b = static_cast<unsigned char>(text[i]);
        if (text[i] == kClose)
            return i + 1;
        if (text[i] == kEscape) {
            if (i + 1 >= text.size() || !isControl(static_cast<unsigned char>(flipped(static_cast<unsigned char>(text[i + 1])))))
                return std::string_view::npos;
            ++i;
        } else if (isControl(b)) {
            return std::string_view::npos;
        }
    }
    return std::string_view::npos;
}

// The system's bytes of a whole span [at, end) with a key of keyLength.
std::string unescaped(std::string_view text, size_t at, size_t end, size_t keyLength)
{
    std::string bytes;
    bytes.reserve(end - at - 2 - keyLength);
    for (size_t i = at + 1 + keyLength; i + 1 < end; ++i)
        bytes += text[i] == kEscape ? flipped(static_cast<unsigned char>(text[++i])) : text[i];
    return bytes;
}

size_t cutPoint(std::string_view text, size_t n, std::string_view withKey)
{
    if (n >= text.size())
        return text.size();
    // Spans never nest and hold no mark of their own: only the last opening
    // mark before n can begin a span that n cuts.
    const size_t open = n == 0 ? std::string_view::npos : text.rfind(kOpen, n - 1);
    if (open == std::string_view::npos)
        return n;
    const size_t end = spanEnd(text, open, withKey);
    return end != std::string_view::npos && end > n ? open : n;
}

// Every control byte a blank.
void blankedInto(std::string &out, std::string_view text)
{
    for (const char c : text)
        out += isControl(static_cast<unsigned char>(c)) ? ' ' : c;
}

} // namespace

std::string Embed(std::string_view systemBytes)
{
    const std::string &k = key();
    std::string out;
    out.reserve(systemBytes.size() + k.size() + 2);
    out += kOpen;
    out += k;
    escapeInto(out, systemBytes);
    out += kClose;
    return out;
}

std::string Reason(int err)
{
    char buf[256];
    // The GNU strerror_r: the locale's message, or buf holding "Unknown error N".
    return Embed(strerror_r(err, buf, sizeof buf));
}

size_t SpanEnd(std::string_view text, size_t at) { return spanEnd(text, at, key()); }

size_t CutPoint(std::string_view text, size_t n) { return cutPoint(text, n, key()); }

size_t RecordCutPoint(std::string_view record, size_t n) { return cutPoint(record, n, {}); }

void Parts(std::string_view text, const std::function<void(std::string_view)> &plain,
           const std::function<void(const std::string &)> &system)
{
    const std::string &k = key();
    size_t from = 0;   // the start of the plain run not yet given
    for (size_t at = text.find(kOpen); at != std::string_view::npos; at = text.find(kOpen, at + 1)) {
        const size_t end = spanEnd(text, at, k);
        if (end == std::string_view::npos)
            continue;
        if (at > from)
            plain(text.substr(from, at - from));
        system(unescaped(text, at, end, k.size()));
        from = end;
        at = end - 1;
    }
    if (from < text.size())
        plain(text.substr(from));
}

std::string Unmarked(std::string_view text)
{
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    Parts(
        text, [&out](std::string_view s) { out += s; },
        [&out](const std::string &s) {
            for (const char c : s) {
                const unsigned char b = static_cast<unsigned char>(c);
                if (isControl(b)) {
                    out += "\\x";
                    out += hex[b >> 4];
                    out += hex[b & 15];
                } else {
                    out += c;
                }
            }
        });
    return out;
}

std::string ToRecord(std::string_view message)
{
    std::string out;
    out.reserve(message.size());
    Parts(
        message, [&out](std::string_view s) { blankedInto(out, s); },
        [&out](const std::string &s) {
            out += kOpen;
            escapeInto(out, s);
            out += kClose;
        });
    return out;
}

std::string FromRecord(std::string_view line)
{
    const std::string &k = key();
    std::string out;
    out.reserve(line.size());
    size_t from = 0;
    for (size_t at = line.find(kOpen); at != std::string_view::npos; at = line.find(kOpen, at + 1)) {
        const size_t end = spanEnd(line, at, {});
        if (end == std::string_view::npos)
            continue;
        blankedInto(out, line.substr(from, at - from));
        // The record's span is whole and escaped: with the key it is ours.
        out += kOpen;
        out += k;
        out.append(line, at + 1, end - at - 1);
        from = end;
        at = end - 1;
    }
    blankedInto(out, line.substr(from));
    return out;
}

} // namespace systemtext
