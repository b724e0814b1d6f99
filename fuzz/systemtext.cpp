// A message with the system's names and reasons marked in it, read over
// arbitrary bytes (a result file, a catalogue text a window shows): the
// pieces it is read into give the bytes back exactly, a cut never ends
// inside a name, and the widget boundary reads anything.
#include "platform/Cp1252.h"
#include "platform/SystemText.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > 65536)
        return 0;
    const std::string text(reinterpret_cast<const char *>(data), size);
    std::string again;
    std::vector<std::pair<size_t, size_t>> spans;   // where each name lies
    systemtext::Parts(
        text, [&again](std::string_view plain) { again += plain; },
        [&again, &spans](const std::string &system) {
            const size_t at = again.size();
            again += systemtext::Name(system);
            spans.emplace_back(at, again.size());
        });
    if (again != text)
        std::abort();
    for (size_t n = 0; n <= size; n += 1 + n / 8) {
        const size_t cut = systemtext::CutPoint(text, n);
        if (cut > n)
            std::abort();
        for (const auto &[from, to] : spans)
            if (from < cut && cut < to)
                std::abort();
    }
    if (FromAnsi(text).size() > qsizetype(size))
        std::abort();
    return 0;
}
