// What a message box shows of a peer's text, over arbitrary bytes: a few
// lines (its bounds, and one that says how much was left out) of at most a
// line's width, with no byte a box cannot show; a short single line of
// printable characters shown as it is.
#include "discdb/CDDBExchange.h"

#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

bool raw(unsigned char b)
{
    return (b < 0x20 && b != '\n') || b == 0x7F || b == 0x81 || b == 0x8D || b == 0x8F || b == 0x90 || b == 0x9D;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > 65536)
        return 0;
    const std::string text(reinterpret_cast<const char *>(data), size);
    const std::string box = cddbx::BoxText(text);
    const size_t cut = std::string(cddbx::kBoxCutMark).size();
    size_t lines = 1, line = 0;
    for (char c : box) {
        if (raw(static_cast<unsigned char>(c)))
            abort();
        line = c == '\n' ? 0 : line + 1;
        lines += c == '\n' ? 1 : 0;
        if (line > size_t(cddbx::kBoxLineChars) + cut)
            abort();
    }
    if (lines > size_t(cddbx::kBoxLines) + 1)
        abort();
    bool plain = size <= size_t(cddbx::kBoxLineChars);
    for (char c : text)
        plain = plain && !raw(static_cast<unsigned char>(c)) && c != '\n';
    if (plain && box != text)
        abort();
    return 0;
}
