#include "platform/SystemText.h"

#include <cstring>

namespace systemtext {

namespace {

constexpr bool isControl(unsigned char b) { return b < 0x20 || b == 0x7F; }

// Flips bit 6: a control byte to its printable stand-in in a span, and back.
constexpr char flipped(unsigned char b) { return char(b ^ 0x40); }

} // namespace

std::string Embed(std::string_view systemBytes)
{
    std::string out;
    out.reserve(systemBytes.size() + 2);
    out += kOpen;
    for (const char c : systemBytes) {
        if (isControl(static_cast<unsigned char>(c))) {
            out += kEscape;
            out += flipped(static_cast<unsigned char>(c));
        } else {
            out += c;
        }
    }
    out += kClose;
    return out;
}

std::string Reason(int err)
{
    char buf[256];
    // The GNU strerror_r: the locale's message, or buf holding "Unknown error N".
    return Embed(strerror_r(err, buf, sizeof buf));
}

size_t SpanEnd(std::string_view text, size_t at)
{
    if (at >= text.size() || text[at] != kOpen)
        return std::string_view::npos;
    for (size_t i = at + 1; i < text.size(); ++i) {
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

size_t CutPoint(std::string_view text, size_t n)
{
    if (n >= text.size())
        return text.size();
    // Spans never nest and hold no mark of their own: only the last opening
    // mark before n can begin a span that n cuts.
    const size_t open = n == 0 ? std::string_view::npos : text.rfind(kOpen, n - 1);
    if (open == std::string_view::npos)
        return n;
    const size_t end = SpanEnd(text, open);
    return end != std::string_view::npos && end > n ? open : n;
}

void Parts(std::string_view text, const std::function<void(std::string_view)> &plain,
           const std::function<void(const std::string &)> &system)
{
    size_t from = 0;   // the start of the plain run not yet given
    for (size_t at = text.find(kOpen); at != std::string_view::npos; at = text.find(kOpen, at + 1)) {
        const size_t end = SpanEnd(text, at);
        if (end == std::string_view::npos)
            continue;
        if (at > from)
            plain(text.substr(from, at - from));
        std::string bytes;
        bytes.reserve(end - at - 2);
        for (size_t i = at + 1; i + 1 < end; ++i)
            bytes += text[i] == kEscape ? flipped(static_cast<unsigned char>(text[++i])) : text[i];
        system(bytes);
        from = end;
        at = end - 1;
    }
    if (from < text.size())
        plain(text.substr(from));
}

std::string Unmarked(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    Parts(text, [&out](std::string_view s) { out += s; }, [&out](const std::string &s) { out += s; });
    return out;
}

} // namespace systemtext
