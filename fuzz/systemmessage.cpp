// The rule that only the program makes marked text: a message made of
// outside bytes (a peer's, a file's, a setting's) around a name. The first
// two bytes give the lengths of the text before the name and of the name;
// the rest after the name is the text after it.
//
// For any such bytes, the decoded message shows the outside bytes as the
// code page's letters and the name exactly once, as one isolate holding no
// control character and no line break; the updater's stream and the result
// record carry the name alike, and what a record holds is never more than
// its own names. (Outside bytes that hold this process's key are left out:
// no one outside the process can know it, but a fuzzer that watches the
// comparisons can.)
#include "platform/Cp1252.h"
#include "platform/SystemText.h"

#include <QString>

#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

bool controlOrBreak(char16_t c)
{
    return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x2028 || c == 0x2029;
}

bool holdsOwnSpan(const std::string &outside)
{
    bool found = false;
    systemtext::Parts(outside, [](std::string_view) {}, [&found](const std::string &) { found = true; });
    return found;
}

QString codePage(const std::string &bytes)
{
    QString r;
    for (const unsigned char b : bytes)
        r += QChar(cp1252::ToUnicode(b));
    return r;
}

std::string blanked(const std::string &bytes)
{
    std::string r;
    for (const unsigned char b : bytes)
        r += b < 0x20 || b == 0x7F ? ' ' : char(b);
    return r;
}

// The shown name: one isolate, closed only at its end, with the name's
// characters in it (a control character, a line break or an isolate end
// the name did not open replaced by a visible mark).
void checkName(const QString &shown, const std::string &name)
{
    if (shown.size() < 2 || shown.front() != QChar(0x2068) || shown.back() != QChar(0x2069))
        std::abort();
    int depth = 0;
    for (qsizetype i = 0; i < shown.size(); ++i) {
        const char16_t c = shown[i].unicode();
        if (controlOrBreak(c))
            std::abort();
        if (c >= 0x2066 && c <= 0x2068)
            ++depth;
        else if (c == 0x2069 && --depth == 0 && i + 1 != shown.size())
            std::abort();   // the name's own mark ended the isolate early
    }
    if (depth != 0)
        std::abort();
    const QString decoded = QString::fromUtf8(name.data(), qsizetype(name.size()));
    const QString inner = shown.mid(1, shown.size() - 2);
    if (inner.size() < decoded.size())
        std::abort();
    for (qsizetype i = 0; i < decoded.size(); ++i) {
        const char16_t c = decoded[i].unicode();
        if (!controlOrBreak(c) && c != 0x2069 && inner[i] != decoded[i])
            std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2 || size > 65536)
        return 0;
    const std::string rest(reinterpret_cast<const char *>(data) + 2, size - 2);
    const size_t beforeLength = data[0] % (rest.size() + 1);
    const size_t nameLength = data[1] % (rest.size() - beforeLength + 1);
    const std::string before = rest.substr(0, beforeLength);
    const std::string name = rest.substr(beforeLength, nameLength);
    const std::string after = rest.substr(beforeLength + nameLength);
    if (holdsOwnSpan(before) || holdsOwnSpan(after))
        return 0;
    const std::string message = before + systemtext::Name(name) + after;

    // The boxes, labels and status lines.
    const QString shown = FromAnsi(message);
    const QString left = codePage(before), right = codePage(after);
    if (!shown.startsWith(left) || !shown.endsWith(right) || shown.size() < left.size() + right.size())
        std::abort();
    checkName(shown.mid(left.size(), shown.size() - left.size() - right.size()), name);

    // The updater's stream: the name's control bytes escaped.
    const std::string stream = systemtext::Unmarked(message);
    if (stream.compare(0, before.size(), before) != 0 || stream.size() < before.size() + after.size() ||
        stream.compare(stream.size() - after.size(), after.size(), after) != 0)
        std::abort();
    for (size_t i = before.size(); i < stream.size() - after.size(); ++i)
        if (static_cast<unsigned char>(stream[i]) < 0x20 || stream[i] == 0x7F)
            std::abort();

    // The result record: written and read back, the name is the name and
    // the outside bytes are text; read from any bytes, nothing breaks a line.
    if (systemtext::FromRecord(systemtext::ToRecord(message)) != blanked(before) + systemtext::Name(name) + blanked(after))
        std::abort();
    for (const QChar c : FromAnsi(systemtext::FromRecord(rest)))
        if (c.unicode() < 0x20 || c.unicode() == 0x7F)
            std::abort();
    (void)ToLocal(message);
    return 0;
}
