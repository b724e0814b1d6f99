#pragma once
// Whole-file reading, and why a state file could not be read.
#include <cstddef>
#include <cstdint>
#include <string>

namespace fileio {
// Reads the whole file; false when it cannot be opened or read (EISDIR for
// a folder), and false with errno EFBIG when it holds more than maxBytes
// (nothing is read then).
bool ReadFile(const std::string &path, std::string &bytes, size_t maxBytes = SIZE_MAX);
// The same for the program's state and settings files, which are never
// anything but regular files: the open never waits (a pipe or a device at
// the path cannot hold the reader), and anything but a regular file is
// refused (EISDIR for a folder, EINVAL otherwise). Its name is resolved
// as a write of it resolves it (OpenToRead): a link that a write would not
// follow is not followed for reading either (EACCES).
bool ReadStateFile(const std::string &path, std::string &bytes, size_t maxBytes = SIZE_MAX);
// The same for a file already open at fd, read from where it stands (the
// caller keeps the descriptor). regularOnly: anything but a regular file
// is refused as ReadStateFile refuses it.
bool ReadOpenFile(int fd, std::string &bytes, size_t maxBytes, bool regularOnly);
// Why the state file at path could not be read (err: the errno of the
// failed read, maxBytes: the reader's budget), for the line a box puts
// below its own words. What stands at the path in place of a file is named
// ("/p/CDDB.ini is a named pipe, not a file", "... is a link to a character
// device, not a file"); EFBIG says "/p/CDDB.ini is larger than N bytes";
// a link that was not followed is named with its owner and the rule (as
// ReadRefusalOf says it); anything else gives the system's reason
// ("/p/CDDB.ini: File name too long").
std::string ReadProblem(const std::string &path, int err, size_t maxBytes);
}
