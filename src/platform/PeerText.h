#pragma once
// What a message box shows of a peer's text (a reply line, a whole HTTP
// reply, a mail server's answer, the first bytes of a server that did not
// answer in the protocol asked for), readable whatever the peer sent: its
// first kBoxLines lines, parted by "\n" whatever break the peer sent; a
// character the box cannot show (a control character, a byte the
// single-byte text leaves undefined) as a visible "\xHH"; a line cut at
// kBoxLineChars shown characters with an ellipsis ("\x85" in the program's
// single-byte text); when anything was left out, a last line that says how
// many of the text's bytes are not shown. The whole text goes to the log
// where the window has one.
#include <string>

namespace peertext {

inline constexpr int kBoxLines = 6;
inline constexpr int kBoxLineChars = 100;
inline constexpr const char *kBoxCutMark = "\x85";
std::string BoxText(const std::string &peerText);
// A box of the program's own words with a peer's text after them: the own
// words whole, as they stand; only the peer's part is cut and escaped (its
// note of what is not shown counts the peer's bytes alone).
std::string BoxText(const std::string &ownWords, const std::string &peerText);

} // namespace peertext
