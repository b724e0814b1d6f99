#pragma once
// The system's own texts inside the program's Windows-1252 messages.
//
// The program's texts are Windows-1252 bytes, but two kinds of text in its
// messages are not: the names of files and folders (the file system's
// bytes) and the texts of the C library and of the libraries over it
// (strerror and the like), both in the locale's encoding. Such a text goes
// into a message only through Embed (Name, Reason), which wraps it in a
// marked span:
//
//   SO (0x0E)   the key   the system's bytes, escaped   SI (0x0F)
//
// The key is this process's secret: random bytes (no control bytes among
// them) drawn when the first span is made, never shown, written or sent.
// Only this process's own code can make a span, so no byte sequence that
// comes from outside (a peer, a state file, an imported file, an update
// control file, a setting, a name read from anywhere) can pass for one: an
// SO that is not followed by the key is a byte of the code page like any
// other, whatever follows it.
//
// Inside the span every control byte of the text (0x00..0x1F and 0x7F: the
// two markers among them, DLE, line breaks) is written as DLE (0x10)
// followed by the byte with its bit 6 flipped ("@" for NUL, "J" for LF, "N"
// for SO, "P" for DLE, "?" for DEL). A span thus holds no control byte but
// its own escapes: no byte of a name can end it early or open another, it
// never spans two lines, and whatever blanks control characters can step
// over it whole (SpanEnd).
//
// The widget boundary (FromAnsi, and through it every box, label, status
// line, report and copy to the clipboard) shows a span as the system spells
// it, decoded in the locale's character set, its control characters as
// visible marks and the whole as a bidirectional isolate, and the bytes
// around it as Windows-1252. What the program stores and sends stays
// Windows-1252; a path it stores keeps its own bytes and is marked only
// when a message shows it. A message that leaves the process leaves it
// decoded (FromAnsi, ToLocal, Unmarked) or as a record (ToRecord) that
// the program's own reader marks again (FromRecord).
//
// No Qt here: the updater builds messages too.
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace systemtext {

inline constexpr char kOpen = '\x0E';    // SO
inline constexpr char kClose = '\x0F';   // SI
inline constexpr char kEscape = '\x10';  // DLE

// The system's bytes (in the locale's encoding) as a span for a message.
std::string Embed(std::string_view systemBytes);
// A file or folder name, or a path, as the file system gives it.
inline std::string Name(std::string_view path) { return Embed(path); }
// What the C library says of the error number err (strerror).
std::string Reason(int err);

// Where the span that begins at text[at] ends (the index after its SI), or
// npos when no whole span of this process begins there.
size_t SpanEnd(std::string_view text, size_t at);

// Where a message cut to at most n bytes may end without tearing a span:
// n, or the start of the span that n would cut.
size_t CutPoint(std::string_view text, size_t n);

// Walks a message in order: the Windows-1252 runs between spans go to
// plain, the system's bytes of each span (unescaped) to system.
void Parts(std::string_view text, const std::function<void(std::string_view)> &plain,
           const std::function<void(const std::string &)> &system);

// The message for a stream read in the locale's encoding where the
// program's words are plain ASCII, like the updater's diagnostics: each span
// replaced by the system's bytes it holds, a control byte among them
// written as "\xHH" (the rest as it is).
std::string Unmarked(std::string_view text);

// A message as one line of a record that another run of the program reads
// back (the updater's result for the program's next start): each span
// without the key (SO, the escaped bytes, SI), every other control byte a
// blank. The key never leaves the process.
std::string ToRecord(std::string_view message);
// A line of such a record as a message of this process: each span of the
// record's form marked again as this process's; every other control byte a
// blank. Only the reader of a record the program itself wrote may call it.
std::string FromRecord(std::string_view line);
// CutPoint for a record's text: n, or the start of the record's span that
// n would cut.
size_t RecordCutPoint(std::string_view record, size_t n);

} // namespace systemtext
