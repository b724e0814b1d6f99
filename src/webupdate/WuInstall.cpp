#include "webupdate/WuInstall.h"

#include "platform/FileIO.h"
#include "platform/SystemText.h"
#include "platform/WriteAccess.h"
#include "webupdate/Cabfdi.h"
#include "webupdate/WuPaths.h"
#include "webupdate/WuSha256.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fcntl.h>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>

namespace wuinstall {

namespace {

// The first lines of the record's forms: the earlier one held names only.
const char NamesHeader[] = "MIXDECK unfinished installs";
const char Header[] = "MIXDECK unfinished installs 2";

// A name below the folder as the record keeps it: "." (a folder only) or
// relative parts, none empty, "." or "..", without a NUL.
bool IsStoredName(const std::string &name, bool folder)
{
    if (name == ".")
        return folder;
    if (name.empty() || name[0] == '/' || name.find('\0') != std::string::npos)
        return false;
    size_t start = 0;
    for (;;) {
        const size_t slash = name.find('/', start);
        const std::string part = name.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        if (part.empty() || part == "." || part == "..")
            return false;
        if (slash == std::string::npos)
            return true;
        start = slash + 1;
    }
}

// A name of the earlier form: "." or a clean relative name that is its own
// clean form.
bool IsOldName(const std::string &name, bool folder)
{
    if (folder && name == ".")
        return true;
    std::string clean;
    return wupaths::CleanRelativeName(name, clean) && clean == name;
}

bool Escaped(unsigned char c) { return c < 0x20 || c == 0x7f || c == '%'; }

std::string Escape(const std::string &name)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (const char ch : name) {
        const auto c = static_cast<unsigned char>(ch);
        if (Escaped(c)) {
            out += '%';
            out += digits[c >> 4];
            out += digits[c & 0xf];
        } else {
            out += ch;
        }
    }
    return out;
}

int HexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// The name an escaped field stands for; false when it is not written as
// Escape writes it.
bool Unescape(const std::string &field, std::string &name)
{
    name.clear();
    for (size_t i = 0; i < field.size(); ++i) {
        const auto c = static_cast<unsigned char>(field[i]);
        if (c != '%') {
            if (Escaped(c))
                return false;
            name += field[i];
            continue;
        }
        const int hi = i + 2 < field.size() ? HexDigit(field[i + 1]) : -1;
        const int lo = hi >= 0 ? HexDigit(field[i + 2]) : -1;
        if (lo < 0 || !Escaped(static_cast<unsigned char>(hi * 16 + lo)))
            return false;
        name += char(hi * 16 + lo);
        i += 2;
    }
    return true;
}

std::vector<std::string> Split(const std::string &line, char at)
{
    std::vector<std::string> fields;
    size_t start = 0;
    for (;;) {
        const size_t end = line.find(at, start);
        fields.push_back(line.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos)
            return fields;
        start = end + 1;
    }
}

// One line of the record's form; false when it is not one.
bool ParseLine(const std::string &line, bool names, TNote &note)
{
    const std::vector<std::string> fields = Split(line, '\t');
    if (names) {
        if (fields.size() != 2)
            return false;
        note.Folder = fields[0];
        note.Cabinet = fields[1];
        return IsOldName(note.Folder, true) && IsOldName(note.Cabinet, false);
    }
    if (fields.size() != 6 || !Unescape(fields[0], note.Folder) || !Unescape(fields[1], note.Cabinet) ||
        !IsStoredName(note.Folder, true) || !IsStoredName(note.Cabinet, false))
        return false;
    if (fields[2] == "-" && fields[3] == "-") {
        note.Size = -1;
        note.Sha256.clear();
    } else {
        if (fields[2].empty() || fields[2].size() > 18 || fields[2].find_first_not_of("0123456789") != std::string::npos ||
            !wusha256::IsDigest(fields[3]))
            return false;
        note.Size = std::strtoll(fields[2].c_str(), nullptr, 10);
        note.Sha256 = fields[3];
    }
    if (fields[4] != "waiting" && fields[4] != "placing")
        return false;
    if (fields[5] != "new" && fields[5] != "told")
        return false;
    note.Placing = fields[4] == "placing";
    note.Told = fields[5] == "told";
    return true;
}

std::string RecordPath(const std::string &home) { return wupaths::InFolder(home, RecordName); }

// A path's name below home: by its text, or else with the links of both
// resolved; false when it does not lie there.
bool Relative(const std::string &home, const std::string &path, std::string &name)
{
    std::string base, folded;
    if (!wupaths::FoldPath(home, base) || !wupaths::FoldPath(path, folded))
        return false;
    const auto below = [&name](const std::string &root, const std::string &p) {
        const std::string lead = root == "/" ? root : root + "/";
        if (p == root)
            name = ".";
        else if (p.compare(0, lead.size(), lead) == 0 && IsStoredName(p.substr(lead.size()), false))
            name = p.substr(lead.size());
        else
            return false;
        return true;
    };
    if (below(base, folded))
        return true;
    char resolved[PATH_MAX], root[PATH_MAX];
    const size_t slash = folded.rfind('/');
    if (slash == std::string::npos || !realpath(base.c_str(), root))
        return false;
    const std::string parent = slash == 0 ? "/" : folded.substr(0, slash);
    if (!realpath(parent.c_str(), resolved))
        return false;
    const std::string whole = std::string(resolved) + (std::strcmp(resolved, "/") == 0 ? "" : "/") +
                              folded.substr(slash + 1);
    return below(root, whole);
}

TNote *Find(std::vector<TNote> &notes, const TNote &note)
{
    for (TNote &n : notes)
        if (n.SameInstall(note))
            return &n;
    return nullptr;
}

void Drop(std::vector<TNote> &notes, const TNote &note)
{
    notes.erase(std::remove_if(notes.begin(), notes.end(), [&](const TNote &n) { return n.SameInstall(note); }),
                notes.end());
}

// The record's bytes, read through the walk without following a link at
// its name: 1, 0 when there is none (nor can be: no folder, a path too
// long), -1 with errno, or -1 with refused set when the record is not one
// the web update takes orders from (another user's, or one another user
// may write).
int ReadBytes(const std::string &home, std::string &bytes, std::string &refused)
{
    fileio::FolderRef folder;
    if (!fileio::OpenFolderOf(RecordPath(home), false, folder))
        return errno == ENOENT || errno == ENOTDIR || errno == ENAMETOOLONG ? 0 : -1;
    const int fd = openat(folder.Fd(), folder.Name().c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return errno == ENOENT ? 0 : -1;
    const fileio::UniqueFd own(fd);
    refused = writeaccess::OrdersProblem(fd, RecordPath(home));
    if (!refused.empty())
        return -1;
    return fileio::ReadOpenFile(fd, bytes, MaxBytes, true) ? 1 : -1;
}

// Writes a file of the update's own that it reads back only while no other
// user may write it (the record, the look of a told record): one writer for
// all of them, which puts the file in place without write permission for
// its group or others whatever the umask, so that the rule never refuses
// what the program wrote itself. A link at its name is replaced, never
// followed. False (errno set) when it cannot be written.
bool WriteOwnFile(const std::string &path, const std::string &bytes)
{
    fileio::AtomicWriter out;
    out.SetOwnOrders(true);
    return out.Open(path, false) && out.Write(bytes.data(), bytes.size()) && out.Commit();
}

// Every change of the record: read (one that cannot be read counts as
// none), changed, written back. False (errno set) when it cannot be written.
bool Change(const std::string &home, const std::function<void(std::vector<TNote> &)> &change)
{
    std::vector<TNote> notes;
    std::string unreadable;
    Read(home, notes, unreadable);
    const std::vector<TNote> before = notes;
    change(notes);
    return notes == before || Write(home, notes);
}

// The note of an install; false when the cabinet or its folder does not
// lie in home.
bool NoteOf(const std::string &home, const std::string &cabinet, const std::string &folder, TNote &note)
{
    return !home.empty() && Relative(home, cabinet, note.Cabinet) && note.Cabinet != "." &&
           Relative(home, folder.empty() ? "." : folder, note.Folder);
}

// Why the record did not take the install: err is the errno of the write
// that failed.
std::string NotNoted(const std::string &home, const std::string &cabinet, int err)
{
    return fileio::WithReason("The install of " + systemtext::Name(cabinet) + " cannot be noted in " +
                                  systemtext::Name(RecordPath(home)),
                              err);
}

// The cabinet at path opened for reading through the walk, when it is the
// user's own regular file (a link at its name is not followed); -1 with why.
int OpenOwnCabinet(const std::string &path, std::string &why)
{
    fileio::FolderRef folder;
    int fd = -1;
    if (fileio::OpenFolderOf(path, false, folder))
        fd = openat(folder.Fd(), folder.Name().c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        why = errno == ENOENT ? "the cabinet is gone"
              : errno == ELOOP ? "a link stands at its name, not the cabinet"
                               : "the cabinet cannot be opened: " + systemtext::Reason(errno);
        return -1;
    }
    struct stat st{};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid()) {
        why = S_ISDIR(st.st_mode)   ? "a folder stands at its name, not the cabinet"
              : !S_ISREG(st.st_mode) ? "something that is not a file stands at its name, not the cabinet"
                                     : "the file at its name is user " + systemtext::Embed(fileio::UserName(st.st_uid)) +
                                          "'s, not yours: it is not the cabinet the update downloaded";
        close(fd);
        return -1;
    }
    return fd;
}

// What came of an install.
struct TDone {
    int Result = -1;
    bool Placing = false;   // members of it had begun to move (now or before)
    bool Kept = false;      // its note stands
};

// The install of the cabinet, noted in home when it lies there. sealed:
// only a cabinet whose note holds its checksum is extracted.
TDone InstallNoted(const std::string &home, const std::string &cabinet, const std::string &folder, int64_t budget,
                   bool sealed, std::string &why)
{
    TDone done;
    TNote note;
    const bool noted = NoteOf(home, cabinet, folder, note);
    const int opened = OpenOwnCabinet(cabinet, why);
    fileio::UniqueFd fd(opened);
    int64_t size = 0;
    std::string sha;
    if (opened >= 0 && !wusha256::OfFile(opened, size, sha))
        why = "the cabinet cannot be read: " + systemtext::Reason(errno);
    if (noted) {
        bool refused = opened < 0 || sha.empty();
        const bool written = Change(home, [&](std::vector<TNote> &notes) {
            TNote *found = Find(notes, note);
            if (found)
                done.Placing = found->Placing;
            if (refused)
                return;
            if (found && found->Sealed() && (found->Size != size || found->Sha256 != sha)) {
                why = "it is not the cabinet the update downloaded (" +
                      std::string(found->Size != size ? "another size" : "other contents") + ")";
                refused = true;
            } else if (sealed && (!found || !found->Sealed())) {
                why = "its download did not complete";
                refused = true;
            } else {
                if (!found) {
                    notes.push_back(note);
                    found = &notes.back();
                }
                found->Size = size;
                found->Sha256 = sha;
            }
        });
        const int err = errno;
        done.Kept = IsNoted(home, cabinet, folder);
        if (refused)
            return done;
        if (!written) {
            why = NotNoted(home, cabinet, err);
            return done;
        }
    } else if (opened < 0 || sha.empty()) {
        return done;
    }
    // Extracted from the file that was checked, whatever stands at its name
    // meanwhile.
    const std::string source = "/proc/self/fd/" + std::to_string(fd.Get());
    const std::string staging = !home.empty() && wupaths::IsInside(home, folder.empty() ? "." : folder) ? home : "";
    const auto beforeFirstMove = [&](std::string &refusal) {
        if (done.Placing)
            return true;
        if (!Change(home, [&](std::vector<TNote> &notes) {
                if (TNote *found = Find(notes, note))
                    found->Placing = true;
            })) {
            refusal = NotNoted(home, cabinet, errno);
            return false;
        }
        done.Placing = true;
        return true;
    };
    if (noted) {
        done.Kept = true;
        done.Result = CabExtract(source, folder, budget, &why, staging, beforeFirstMove);
    } else {
        done.Result = CabExtract(source, folder, budget, &why, staging);
    }
    if (done.Result != 0) {
        // Refused before any member of it was ever placed: nothing is left
        // to finish, the verdict tells why.
        if (noted && !done.Placing && Unnote(home, cabinet, folder))
            done.Kept = false;
        else if (noted)
            Change(home, [&](std::vector<TNote> &notes) {
                if (TNote *found = Find(notes, note))
                    found->Told = false;
            });
        return done;
    }
    // The cabinet first: a note without its cabinet is told, a cabinet
    // without its note is never taken for one.
    fileio::RemoveEntry(cabinet);
    if (noted)
        done.Kept = !Unnote(home, cabinet, folder);
    return done;
}

// What the record at its name looks like (device, inode, size, change and
// modification times): "" when nothing is there.
std::string RecordLook(const std::string &home)
{
    fileio::FolderRef folder;
    struct stat st{};
    if (!fileio::OpenFolderOf(RecordPath(home), false, folder) ||
        fstatat(folder.Fd(), folder.Name().c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return std::string();
    return "MIXDECK unfinished record told " + std::to_string(st.st_dev) + " " + std::to_string(st.st_ino) + " " +
           std::to_string(st.st_size) + " " + std::to_string(st.st_mtim.tv_sec) + "." +
           std::to_string(st.st_mtim.tv_nsec) + " " + std::to_string(st.st_ctim.tv_sec) + "." +
           std::to_string(st.st_ctim.tv_nsec) + "\r\n";
}

// The look of the record the start told it cannot read; "" when none is
// kept (or what is kept cannot be read, or another user may have written
// it: such a look keeps nothing quiet).
std::string ToldLook(const std::string &home)
{
    const std::string path = wupaths::InFolder(home, ToldName);
    fileio::FolderRef folder;
    if (!fileio::OpenFolderOf(path, false, folder))
        return std::string();
    const int fd = openat(folder.Fd(), folder.Name().c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return std::string();
    const fileio::UniqueFd own(fd);
    if (!writeaccess::OrdersProblem(fd, path).empty())
        return std::string();
    std::string bytes;
    return fileio::ReadOpenFile(fd, bytes, 256, true) ? bytes : std::string();
}

// The temporary files of the record's writes that a kill left: a live
// write holds its own, and keeps it.
void SweepRecordTemps(const std::string &home)
{
    fileio::FolderRef folder;
    if (fileio::OpenFolder(home, folder))
        fileio::RemoveStaleTemps(folder.Fd(), RecordName);
}

} // namespace

std::string Format(const std::vector<TNote> &notes)
{
    std::string text = std::string(Header) + "\r\n";
    for (const TNote &note : notes)
        text += Escape(note.Folder) + "\t" + Escape(note.Cabinet) + "\t" +
                (note.Sealed() ? std::to_string(note.Size) + "\t" + note.Sha256 : std::string("-\t-")) + "\t" +
                (note.Placing ? "placing" : "waiting") + "\t" + (note.Told ? "told" : "new") + "\r\n";
    return text;
}

bool Parse(const std::string &bytes, std::vector<TNote> &notes, std::string &why)
{
    notes.clear();
    if (bytes.size() > MaxBytes) {
        why = "it is larger than " + std::to_string(MaxBytes) + " bytes";
        return false;
    }
    std::vector<std::string> lines;
    std::string line;
    for (size_t i = 0; i <= bytes.size(); ++i) {
        const char c = i < bytes.size() ? bytes[i] : '\n';
        if (c != '\r' && c != '\n') {
            line += c;
            continue;
        }
        if (c == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n')
            ++i;
        if (i < bytes.size() || !line.empty())
            lines.push_back(line);
        line.clear();
    }
    if (lines.empty() || (lines[0] != Header && lines[0] != NamesHeader)) {
        why = "it is not a record of unfinished installs";
        return false;
    }
    const bool names = lines[0] == NamesHeader;
    std::vector<TNote> read;
    for (size_t i = 1; i < lines.size(); ++i) {
        if (lines[i].empty())
            continue;
        TNote note;
        if (!ParseLine(lines[i], names, note)) {
            why = "its line " + std::to_string(i + 1) + " does not name a folder and a cabinet in the program folder";
            return false;
        }
        if (!Find(read, note))
            read.push_back(note);
    }
    notes = std::move(read);
    return true;
}

TRecord Read(const std::string &home, std::vector<TNote> &notes, std::string &why)
{
    notes.clear();
    const std::string path = RecordPath(home);
    std::string bytes, refused;
    const int got = ReadBytes(home, bytes, refused);
    if (got == 0)
        return TRecord::None;
    if (got < 0) {
        why = !refused.empty()     ? refused
              : errno == ELOOP ? systemtext::Name(path) + " is a link, not the record itself"
                               : fileio::ReadProblem(path, errno, MaxBytes);
        return TRecord::Unreadable;
    }
    std::string problem;
    if (!Parse(bytes, notes, problem)) {
        why = systemtext::Name(path) + ": " + problem;
        return TRecord::Unreadable;
    }
    return notes.empty() ? TRecord::None : TRecord::Notes;
}

bool Write(const std::string &home, const std::vector<TNote> &notes)
{
    const std::string path = RecordPath(home);
    if (notes.empty())
        return fileio::RemoveEntry(path) || errno == ENOENT;
    return WriteOwnFile(path, Format(notes));
}

std::string InHome(const std::string &home, const std::string &name)
{
    return name == "." ? home : wupaths::InFolder(home, name);
}

bool Note(const std::string &home, const std::string &cabinet, const std::string &folder, std::string &why)
{
    TNote note;
    if (!NoteOf(home, cabinet, folder, note))
        return true;
    if (Change(home, [&](std::vector<TNote> &notes) {
            if (TNote *found = Find(notes, note)) {
                note.Placing = found->Placing;
                *found = note;
            } else {
                notes.push_back(note);
            }
        }))
        return true;
    why = NotNoted(home, cabinet, errno);
    return false;
}

bool Seal(const std::string &home, const std::string &cabinet, const std::string &folder, std::string &why)
{
    return Seal(home, cabinet, folder, -1, std::string(), why);
}

bool Seal(const std::string &home, const std::string &cabinet, const std::string &folder, int64_t size,
          const std::string &sha256, std::string &why)
{
    TNote note;
    if (!NoteOf(home, cabinet, folder, note))
        return true;
    std::string reason;
    fileio::UniqueFd fd(OpenOwnCabinet(cabinet, reason));
    struct stat st{};
    bool read = fd.Get() >= 0;
    if (read && wusha256::IsDigest(sha256) && size >= 0) {
        // Taken as the download came: the file at the name is only looked
        // at. Another one there later is refused by the install's check.
        note.Size = size;
        note.Sha256 = sha256;
        read = fstat(fd.Get(), &st) == 0;
        if (read && st.st_size != size) {
            why = "The cabinet " + systemtext::Name(cabinet) + " that came cannot be noted: it is not the file "
                  "the update downloaded (another size)";
            return false;
        }
    } else if (read) {
        read = wusha256::OfFile(fd.Get(), note.Size, note.Sha256);
    }
    if (!read) {
        why = "The cabinet " + systemtext::Name(cabinet) + " that came cannot be noted: " +
              (fd.Get() < 0 ? reason : "the cabinet cannot be read: " + systemtext::Reason(errno));
        return false;
    }
    if (Change(home, [&](std::vector<TNote> &notes) {
            if (TNote *found = Find(notes, note)) {
                found->Size = note.Size;
                found->Sha256 = note.Sha256;
            } else {
                notes.push_back(note);
            }
        }))
        return true;
    why = NotNoted(home, cabinet, errno);
    return false;
}

bool IsNoted(const std::string &home, const std::string &cabinet, const std::string &folder)
{
    TNote note;
    std::vector<TNote> notes;
    std::string unreadable;
    return NoteOf(home, cabinet, folder, note) && Read(home, notes, unreadable) == TRecord::Notes &&
           Find(notes, note) != nullptr;
}

bool Unnote(const std::string &home, const std::string &cabinet, const std::string &folder)
{
    TNote note;
    if (!NoteOf(home, cabinet, folder, note))
        return true;
    return Change(home, [&](std::vector<TNote> &notes) { Drop(notes, note); });
}

int Install(const std::string &home, const std::string &cabinet, const std::string &folder, int64_t budget,
            std::string &why)
{
    return InstallNoted(home, cabinet, folder, budget, false, why).Result;
}

TRecord Finish(const std::string &home, int64_t budget, std::vector<TOutcome> &outcomes, std::string &why)
{
    outcomes.clear();
    std::vector<TNote> notes;
    const TRecord record = Read(home, notes, why);
    for (const TNote &note : notes) {
        TOutcome outcome;
        outcome.Cabinet = InHome(home, note.Cabinet);
        outcome.Placing = note.Placing;
        outcome.Told = note.Told;
        outcome.Kept = true;
        const std::string folder = InHome(home, note.Folder);
        // Where the check would place it, or nowhere: a folder or cabinet
        // that a link leads out of the program folder is neither extracted
        // into nor removed.
        if (!wupaths::IsInside(home, folder))
            outcome.Why = "its folder " + systemtext::Name(folder) + " does not lie in the program folder";
        else if (!wupaths::IsInside(home, outcome.Cabinet.substr(0, outcome.Cabinet.rfind('/'))))
            outcome.Why = "the cabinet does not lie in the program folder";
        else if (!note.Sealed())
            outcome.Why = "its download did not complete";
        else {
            const TDone done = InstallNoted(home, outcome.Cabinet, folder, budget, true, outcome.Why);
            outcome.Finished = done.Result == 0;
            // Whether members had moved before; or, where this try failed
            // half-way, now.
            outcome.Placing = note.Placing || (!outcome.Finished && done.Placing);
            outcome.Kept = done.Kept;
        }
        outcomes.push_back(outcome);
    }
    return record;
}

std::string FinishedText(const TOutcome &outcome)
{
    const std::string name = systemtext::Name(outcome.Cabinet);
    if (outcome.Placing)
        return "The last update had stopped half-way; it is finished now, every file of " + name + " is in place.";
    return "The last update had not installed " + name + " yet; it is installed now, every file of it is in place.";
}

std::string NotFinishedText(const TOutcome &outcome, bool atStart)
{
    std::string text = "The last update did not finish installing " + systemtext::Name(outcome.Cabinet) + " (" +
                       outcome.Why + "). ";
    text += outcome.Placing ? "Some of its files may be new and the others still old. "
                            : "None of its files was placed: they all stay as they were. ";
    if (atStart)
        return text + "Check For Updates fetches the update again.";
    return text + "This check fetches it again where the update still brings it.";
}

std::string UnreadableText(const std::string &why, bool atStart)
{
    return "The last update did not finish, and its record cannot be read (" + why + "). " +
           (atStart ? "Check For Updates fetches the update again." : "The update counts as not installed.");
}

TAtStart FinishAtStart(const std::string &home, int64_t budget)
{
    TAtStart told;
    try {
        SweepRecordTemps(home);
        std::vector<TOutcome> outcomes;
        std::string why;
        const std::string before = RecordLook(home);
        const TRecord record = Finish(home, budget, outcomes, why);
        const std::string look = RecordLook(home);
        const std::string toldPath = wupaths::InFolder(home, ToldName);
        if (record == TRecord::Unreadable) {
            // Told once: the next start is quiet about this very record.
            if (look.empty() || look != before || look != ToldLook(home)) {
                told.Problems.push_back(UnreadableText(why, true));
                if (!look.empty() && look == before)
                    WriteOwnFile(toldPath, look);
            }
        } else if (!ToldLook(home).empty()) {
            fileio::RemoveEntry(toldPath);
        }
        std::vector<std::string> toldNow;
        for (const TOutcome &outcome : outcomes) {
            if (outcome.Finished)
                told.Finished.push_back(FinishedText(outcome));
            else if (!outcome.Told || !outcome.Kept)
                told.Problems.push_back(NotFinishedText(outcome, true));
            if (!outcome.Finished && outcome.Kept)
                toldNow.push_back(outcome.Cabinet);
        }
        // Each told once: the next start says nothing more of it; the next
        // check fetches it again.
        if (!toldNow.empty())
            Change(home, [&](std::vector<TNote> &notes) {
                for (TNote &n : notes)
                    if (std::find(toldNow.begin(), toldNow.end(), InHome(home, n.Cabinet)) != toldNow.end())
                        n.Told = true;
            });
    } catch (const std::exception &e) {
        told.Problems.push_back(std::string("The last update did not finish: ") + e.what());
    }
    return told;
}

} // namespace wuinstall
