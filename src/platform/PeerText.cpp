#include "platform/PeerText.h"

namespace peertext {

namespace {

// A byte the box shows as it stands: a printable character of the
// program's single-byte text (the five bytes that code page leaves
// undefined are not).
bool boxPrintable(unsigned char b)
{
    if (b < 0x20 || b == 0x7F)
        return false;
    return !(b == 0x81 || b == 0x8D || b == 0x8F || b == 0x90 || b == 0x9D);
}

} // namespace

std::string BoxText(const std::string &peerText)
{
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    size_t start = 0, shown = 0;
    const size_t n = peerText.size();
    for (int line = 0; start < n && line < kBoxLines; ++line) {
        size_t end = start;
        while (end < n && peerText[end] != '\r' && peerText[end] != '\n')
            ++end;
        // The line break as the peer sent it: CR LF, LF or CR.
        size_t next = end;
        if (next < n && peerText[next] == '\r')
            ++next;
        if (next < n && peerText[next] == '\n' && (next == end || peerText[end] == '\r'))
            ++next;
        if (line > 0)
            out += '\n';
        size_t width = 0, i = start;
        for (; i < end; ++i) {
            const unsigned char b = static_cast<unsigned char>(peerText[i]);
            const bool plain = boxPrintable(b);
            if (width + (plain ? 1 : 4) > size_t(kBoxLineChars))
                break;
            if (plain) {
                out += char(b);
            } else {
                out += "\\x";
                out += hex[b >> 4];
                out += hex[b & 15];
            }
            width += plain ? 1 : 4;
        }
        if (i < end)
            out += kBoxCutMark;
        shown += i - start + (next - end);
        start = next;
    }
    if (shown < n) {
        const size_t left = n - shown;
        out += std::string(out.empty() ? "" : "\n") + kBoxCutMark + " " + std::to_string(left) + " of the " +
               std::to_string(n) + (n == 1 ? " byte" : " bytes") + (left == 1 ? " is" : " are") + " not shown";
    }
    return out;
}

std::string BoxText(const std::string &ownWords, const std::string &peerText)
{
    return ownWords + BoxText(peerText);
}

} // namespace peertext
