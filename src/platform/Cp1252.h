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
// are shown as the system spells them, everything else is read from the code
// page. Characters outside the code page become '?' in ToAnsi: what the
// program stores and sends is Windows-1252.
QString FromAnsi(const std::string &s);
std::string ToAnsi(const QString &s);
// A message as FromAnsi shows it, in the locale's encoding: for what goes to
// a terminal or a log read there.
std::string ToLocal(const std::string &s);
