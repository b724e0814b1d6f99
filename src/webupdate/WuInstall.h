#pragma once
// Installs of cabinets that are finished or told, never left half-way in
// silence. Before a cabinet comes, its install is noted in a record in the
// program folder, "WebUpdate.unfinished"; once the cabinet is whole the
// note takes its size and SHA-256, and before its first member moves the
// note says so. The cabinet goes once every member is in place, then the
// note. A note that stands at the program's next start or at the next
// check is an install that began and did not end (the updater or the
// program killed, the extraction failed, the restart declined): it is done
// again, whole, from its cabinet when that is still the very file the
// update downloaded (the user's own, of that size and checksum), or else
// the user is told once what may be old and the next check fetches it
// again. A cabinet refused before any of its members moved leaves no note
// (unless an earlier install of it had begun to move members). Shared by
// the program and the updater (no Qt here).
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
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
// by its name below the program folder ("." for the folder itself), and
// what is known of it.
struct TNote {
    TNote() = default;
    TNote(std::string cabinet, std::string folder) : Cabinet(std::move(cabinet)), Folder(std::move(folder)) {}
    std::string Cabinet;
    std::string Folder;
    int64_t Size = -1;       // the cabinet's size once its download completed
    std::string Sha256;      // and its SHA-256 (hexadecimal); "" before
    bool Placing = false;    // its members began to move into place
    bool Told = false;       // the start told that it cannot finish it
    bool Sealed() const { return !Sha256.empty(); }
    bool SameInstall(const TNote &o) const { return Cabinet == o.Cabinet && Folder == o.Folder; }
    bool operator==(const TNote &o) const
    {
        return SameInstall(o) && Size == o.Size && Sha256 == o.Sha256 && Placing == o.Placing && Told == o.Told;
    }
};

// The record's stored form: a first line that names it and its form, then
// one line per install, its fields separated by tabs: the folder, the
// cabinet (each with '%', tab, line breaks and the other control bytes
// written as '%' and two hexadecimal digits, so every name a file system
// takes can be noted), the size and checksum ("-" before the download
// completed), "waiting" or "placing", "new" or "told"; lines end with CR
// LF. Format writes it; Parse is its one reader, which also reads the
// earlier form (first line "MIXDECK unfinished installs", each line a
// folder and a cabinet, names only: read as noted without a checksum).
// False (why set) for bytes over MaxBytes, another first line, or a line
// that is not two names below the folder (no "..", no absolute name) with
// its fields. A note given twice counts once.
std::string Format(const std::vector<TNote> &notes);
bool Parse(const std::string &bytes, std::vector<TNote> &notes, std::string &why);

// What the program folder's record holds: none (no record, a program
// folder where none can be, or a record without notes), the notes, or a
// record that cannot be read (why says why). The record is read and
// written through the walk of every write, and a link at its name is never
// followed: such a link is a record that cannot be read, and a write
// replaces the link itself.
enum class TRecord { None, Notes, Unreadable };
TRecord Read(const std::string &home, std::vector<TNote> &notes, std::string &why);
// Replaces the record by the notes (none: the record goes). False (errno
// set) when it cannot be written.
bool Write(const std::string &home, const std::vector<TNote> &notes);

// A note's name as a path in the program folder.
std::string InHome(const std::string &home, const std::string &name);

// Notes the install of the cabinet into folder before its download: without
// a checksum (one noted already loses its checksum and keeps whether its
// members began to move; a record that cannot be read is replaced). Nothing
// is noted when the cabinet or the folder does not lie in home. False (why
// set) when the record cannot be written.
bool Note(const std::string &home, const std::string &cabinet, const std::string &folder, std::string &why);
// Once the download is whole: the note takes the cabinet's size and
// checksum (the cabinet must be the user's own regular file). False (why
// set) when it cannot.
bool Seal(const std::string &home, const std::string &cabinet, const std::string &folder, std::string &why);
// The same with the size and checksum taken as the download came (a
// checksum that is not one: the cabinet is read for them); the cabinet at
// the name must be of that size.
bool Seal(const std::string &home, const std::string &cabinet, const std::string &folder, int64_t size,
          const std::string &sha256, std::string &why);
// Whether that install is noted.
bool IsNoted(const std::string &home, const std::string &cabinet, const std::string &folder);
// Drops its note; false (errno set) when the record cannot be written.
bool Unnote(const std::string &home, const std::string &cabinet, const std::string &folder);

// Extracts the cabinet into folder (CabExtract, staged in home when folder
// lies in it, from the very file that was checked: the user's own regular
// file) and removes the cabinet once every member is in place. When both
// lie in home the install is noted with the cabinet's size and checksum
// before anything is placed (a note that holds another checksum refuses
// the cabinet; a record that cannot be written refuses the install; one
// that cannot be read is replaced), the note says so before the first
// member moves, and once every member is in place the cabinet goes, then
// the note. 0, or -1 with why: the cabinet stays, and so does its note
// unless nothing of the cabinet was ever placed.
int Install(const std::string &home, const std::string &cabinet, const std::string &folder, int64_t budget,
            std::string &why);

// What came of one noted install when it was done again: finished, or not
// with why (its cabinet gone, not the one downloaded, or the extraction's
// reason).
struct TOutcome {
    std::string Cabinet;   // its path
    bool Finished = false;
    std::string Why;
    bool Placing = false;  // members of it had begun to move before
    bool Told = false;     // the start told it already
    bool Kept = false;     // not finished: its note stands
};
// Every install noted in home's record done again from its cabinet, whole,
// where the note holds the checksum of the cabinet at its name and both
// lie in home; the outcome of each in order. Unreadable (why set): nothing
// was done.
TRecord Finish(const std::string &home, int64_t budget, std::vector<TOutcome> &outcomes, std::string &why);

// The words for the user. atStart: told at the program's start (the next
// check fetches it again), else by the check itself (which does now).
std::string FinishedText(const TOutcome &outcome);
std::string NotFinishedText(const TOutcome &outcome, bool atStart);
std::string UnreadableText(const std::string &why, bool atStart);

// What the program's start has to tell: the installs it finished, and
// those it could not finish (each told once: a note told before is not
// told again) or a record it cannot read.
struct TAtStart {
    std::vector<std::string> Finished;
    std::vector<std::string> Problems;
    bool Empty() const { return Finished.empty() && Problems.empty(); }
};
// The program's start: the temporary files that writes of the record
// killed half-way left go, then every noted install is done again. A
// record that cannot be read is told once: the start keeps what it looked
// like in ToldName beside it and says nothing more of that very record
// until it changes, a check replaces it, or the user removes it (then the
// kept look goes too).
TAtStart FinishAtStart(const std::string &home, int64_t budget = Budget);
// Where the start keeps the look of the record it told it cannot read.
inline constexpr const char *ToldName = "WebUpdate.unfinished.told";

} // namespace wuinstall
