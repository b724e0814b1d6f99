#pragma once
// Installs of cabinets that are finished or told, never left half-way in
// silence. Before anything of a cabinet is placed, its install is noted in
// a record in the program folder, "WebUpdate.unfinished"; the note goes only
// once every member is in place (and before the cabinet is removed). A note
// that stands at the program's next start or at the next check is an
// install that began and did not end (the updater or the program killed,
// the extraction failed): it is done again from its cabinet, whole, or,
// where the cabinet is gone or cannot finish it, the update counts as not
// installed and the user is told why. Shared by the program and the updater
// (no Qt here).
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace wuinstall {

// The record's name in the program folder.
inline constexpr const char *RecordName = "WebUpdate.unfinished";
// The most the reader takes; a larger record cannot be read.
inline constexpr size_t MaxBytes = 64 * 1024;
// The most the updater, and the start that finishes its installs, expand
// from one file.
inline constexpr int64_t Budget = int64_t(1) << 31;

// One install noted: the cabinet and the folder it is extracted into, each
// by its name below the program folder ("." for the folder itself).
struct TNote {
    std::string Cabinet;
    std::string Folder;
    bool operator==(const TNote &o) const { return Cabinet == o.Cabinet && Folder == o.Folder; }
};

// The record's stored form: a first line that names it, then one line per
// install, its folder and its cabinet separated by a tab; lines end with CR
// LF. Format writes it; Parse is its one reader: false (why set) for bytes
// over MaxBytes, another first line, or a line that is not two names below
// the folder (no "..", no absolute name, no control character). A note
// given twice counts once.
std::string Format(const std::vector<TNote> &notes);
bool Parse(const std::string &bytes, std::vector<TNote> &notes, std::string &why);

// What the program folder's record holds: none (no record, or one without
// notes), the notes, or a record that cannot be read (why says why).
enum class TRecord { None, Notes, Unreadable };
TRecord Read(const std::string &home, std::vector<TNote> &notes, std::string &why);
// Replaces the record by the notes (none: the record goes). False (errno
// set) when it cannot be written.
bool Write(const std::string &home, const std::vector<TNote> &notes);

// A note's name as a path in the program folder.
std::string InHome(const std::string &home, const std::string &name);

// Notes the install of the cabinet into folder, before anything of it is
// placed (one noted already stays noted once; a record that cannot be read
// is replaced). Nothing is noted when the cabinet or the folder does not
// lie in home. False (why set) when the record cannot be written.
bool Note(const std::string &home, const std::string &cabinet, const std::string &folder, std::string &why);
// Whether that install is noted.
bool IsNoted(const std::string &home, const std::string &cabinet, const std::string &folder);
// Drops its note; false (errno set) when the record cannot be written.
bool Unnote(const std::string &home, const std::string &cabinet, const std::string &folder);

// Extracts the cabinet into folder (CabExtract, staged in home when folder
// lies in it) and removes the cabinet once every member is in place. When
// both lie in home the install is noted first (a record that cannot be
// written refuses the install before anything is placed; one that cannot
// be read is replaced) and the note goes once every member is in place;
// then the cabinet is removed (it stays when the note could not go, so the
// next start finishes it again). 0, or -1 with why: the cabinet stays, and
// so does its note.
int Install(const std::string &home, const std::string &cabinet, const std::string &folder, int64_t budget,
            std::string &why);

// What came of one noted install when it was done again: finished, or not
// with why (its cabinet gone, or the extraction's reason).
struct TOutcome {
    std::string Cabinet;   // its path
    bool Finished = false;
    std::string Why;
};
// Every install noted in home's record done again from its cabinet, whole;
// the outcome of each in order. Unreadable (why set): nothing was done.
TRecord Finish(const std::string &home, int64_t budget, std::vector<TOutcome> &outcomes, std::string &why);

// The words for the user. atStart: told at the program's start (the next
// check fetches it again), else by the check itself (which does now).
std::string FinishedText(const std::string &cabinet);
std::string NotFinishedText(const TOutcome &outcome, bool atStart);
std::string UnreadableText(const std::string &why, bool atStart);

// The program's start: every noted install done again; what came of each,
// one line each, for the start to show (none when nothing was noted).
std::vector<std::string> FinishAtStart(const std::string &home, int64_t budget = Budget);

} // namespace wuinstall
