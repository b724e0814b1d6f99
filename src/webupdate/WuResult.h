#pragma once
// What the updater could not do, handed to the application it starts again:
// a small text file, one line per component that was refused or not put in
// place, and a line when the application could not be started again (the
// next start shows it then). The updater writes it; the application reads
// it once at its start, shows it and removes it. Shared by both programs (no
// Qt here).
#include "platform/FileIO.h"

#include <cstddef>
#include <string>
#include <vector>

namespace wuresult {

// The file's name in the program folder.
inline constexpr const char *FileName = "WebUpdate.result";
// The environment variable through which the application names the file.
inline constexpr const char *ResultVariable = "WUPDATE_RESULT";
// The most the reader takes; a longer file is cut at a line's end and says so.
inline constexpr size_t MaxBytes = 64 * 1024;

// The lines the updater writes; the names in them are marked as the
// system's (platform/SystemText.h), and so must a reason be that the system
// gave (systemtext::Reason).
std::string Refused(const std::string &name);
std::string Missing(const std::string &newFile);
// newFileKept: the new file still stands at its own name (a file system
// that lost it in the move leaves it at neither name).
std::string NotReplaced(const std::string &installed, const std::string &newFile, const std::string &why,
                        bool newFileKept = true);
std::string NotApplied(const std::string &component, const std::string &why);
std::string Kept(const std::string &newFile);
std::string NotStarted(const std::string &program, const std::string &why);
// The first line when the program folder no longer stands at its path at
// the restart: nothing was put in place and the program was not started
// again; reason says what became of the folder.
std::string FolderLost(const std::string &reason);

// The first line when another copy of the program holds the program folder
// at the restart: nothing was put in place and the program was not started
// again.
std::string FolderTaken(const std::string &folder);

// What became of the program folder, from the message of a write at path
// that was refused for it (fileio::HeldFolderProblem): the words after
// "was not written: ".
std::string FolderLostReason(const std::string &problem, const std::string &path);

// Writes the lines, each ended by '\n', in the record's form
// (systemtext::ToRecord: a control byte inside a line becomes a blank, the
// names and reasons keep their marks but not this process's key). False when
// the file cannot be written.
bool Write(const std::string &file, const std::vector<std::string> &lines);
// The same into the entry of a folder opened already (the program folder
// this copy holds, when its path names another one now).
bool Write(fileio::FolderRef entry, const std::vector<std::string> &lines);

// The lines of a result text: empty lines dropped, control characters turned
// into blanks, a marked name or reason of the record kept whole and marked
// as this process's (systemtext::FromRecord); at most
// MaxBytes are looked at, and a text cut there ends with a line that says so.
std::vector<std::string> Parse(const std::string &text);

// Reads and removes the file; false (and no lines) when there is none.
bool Take(const std::string &file, std::vector<std::string> &lines);

} // namespace wuresult
