#pragma once
// Windows-1252 ("ANSI") bytes <-> Unicode. Every byte maps to one code point
// and back: the five bytes the code page leaves undefined (81 8D 8F 90 9D)
// map to the C1 control characters of the same value.
#include <QString>
#include <string>

namespace cp1252 {
char16_t ToUnicode(unsigned char b);
// -1 when the character has no byte in the code page.
int FromUnicode(char16_t c);
}

// Conversion at the widget boundary. A message's marked spans of the
// system's texts (file names, the C library's reasons: platform/SystemText.h)
// are shown as the system spells them, decoded in the locale's character
// set, each one a bidirectional isolate (U+2068 ... U+2069) whose control
// characters are visible marks (U+2400 + the byte for C0, U+2421 for DEL,
// U+2424 for the other line breaks); everything else is read from the code
// page. Characters outside the code page become '?' in ToAnsi: what the
// program stores and sends is Windows-1252.
QString FromAnsi(const std::string &s);
std::string ToAnsi(const QString &s);
// The message as FromAnsi shows it without the isolate marks around its
// names and reasons: the characters a reader reads, for comparing what a box
// or label says with words.
QString ShownWords(const std::string &s);
// A tip (tool tip) that shows text as its letters: the toolkit reads a tip
// that looks like markup as markup, so the text goes in escaped, in markup
// that keeps its blanks and line breaks. Empty stays empty (no tip).
QString PlainTip(const QString &text);
// The system's bytes (a name, a path) read in the locale's character set as
// they are: no marks, no isolates; a byte that begins no character of the
// set is U+FFFD. LocalBytes is the way back.
QString LocalText(const std::string &bytes);
// A text of the toolkit's in the locale's character set ('?' for what that
// cannot write): the system's bytes of it, for a message (systemtext::Embed).
std::string LocalBytes(const QString &text);
// A message as ShownWords reads it (the names' control characters as marks,
// without the isolates), in the locale's character set: for what goes to a
// terminal or a log read there.
std::string ToLocal(const std::string &s);
