#include "webupdate/WuInstall.h"

#include "platform/FileIO.h"
#include "platform/SystemText.h"
#include "webupdate/Cabfdi.h"
#include "webupdate/WuPaths.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <sys/stat.h>

namespace wuinstall {

namespace {

const char Header[] = "MIXDECK unfinished installs";

// A name below the folder as the record keeps it: "." or a clean relative
// name that is its own clean form.
bool IsNoteName(const std::string &name, bool folder)
{
    if (folder && name == ".")
        return true;
    std::string clean;
    return wupaths::CleanRelativeName(name, clean) && clean == name;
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
        else if (p.compare(0, lead.size(), lead) == 0 && IsNoteName(p.substr(lead.size()), false))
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

void Drop(std::vector<TNote> &notes, const TNote &note)
{
    notes.erase(std::remove(notes.begin(), notes.end(), note), notes.end());
}

} // namespace

std::string Format(const std::vector<TNote> &notes)
{
    std::string text = std::string(Header) + "\r\n";
    for (const TNote &note : notes)
        text += note.Folder + "\t" + note.Cabinet + "\r\n";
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
    if (lines.empty() || lines[0] != Header) {
        why = "it is not a record of unfinished installs";
        return false;
    }
    std::vector<TNote> read;
    for (size_t i = 1; i < lines.size(); ++i) {
        if (lines[i].empty())
            continue;
        const size_t tab = lines[i].find('\t');
        TNote note;
        if (tab != std::string::npos) {
            note.Folder = lines[i].substr(0, tab);
            note.Cabinet = lines[i].substr(tab + 1);
        }
        if (tab == std::string::npos || !IsNoteName(note.Folder, true) || !IsNoteName(note.Cabinet, false)) {
            why = "its line " + std::to_string(i + 1) + " does not name a folder and a cabinet in the program folder";
            return false;
        }
        if (std::find(read.begin(), read.end(), note) == read.end())
            read.push_back(note);
    }
    notes = std::move(read);
    return true;
}

TRecord Read(const std::string &home, std::vector<TNote> &notes, std::string &why)
{
    notes.clear();
    const std::string path = RecordPath(home);
    std::string bytes;
    if (!fileio::ReadStateFile(path, bytes, MaxBytes)) {
        if (errno == ENOENT)
            return TRecord::None;
        why = fileio::ReadProblem(path, errno, MaxBytes);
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
    if (!notes.empty())
        return fileio::AtomicWriteFile(path, Format(notes));
    return fileio::RemoveEntry(path) || errno == ENOENT;
}

std::string InHome(const std::string &home, const std::string &name)
{
    return name == "." ? home : wupaths::InFolder(home, name);
}

namespace {

// The note of an install; false when the cabinet or its folder does not
// lie in home.
bool NoteOf(const std::string &home, const std::string &cabinet, const std::string &folder, TNote &note)
{
    return !home.empty() && Relative(home, cabinet, note.Cabinet) && note.Cabinet != "." &&
           Relative(home, folder.empty() ? "." : folder, note.Folder);
}

} // namespace

bool Note(const std::string &home, const std::string &cabinet, const std::string &folder, std::string &why)
{
    TNote note;
    if (!NoteOf(home, cabinet, folder, note))
        return true;
    std::vector<TNote> notes;
    std::string unreadable;
    Read(home, notes, unreadable);   // one that cannot be read is replaced
    Drop(notes, note);
    notes.push_back(note);
    if (Write(home, notes))
        return true;
    why = fileio::WithReason("The install of " + systemtext::Name(cabinet) + " cannot be noted in " + systemtext::Name(RecordPath(home)), errno);
    return false;
}

bool IsNoted(const std::string &home, const std::string &cabinet, const std::string &folder)
{
    TNote note;
    std::vector<TNote> notes;
    std::string unreadable;
    return NoteOf(home, cabinet, folder, note) && Read(home, notes, unreadable) == TRecord::Notes &&
           std::find(notes.begin(), notes.end(), note) != notes.end();
}

bool Unnote(const std::string &home, const std::string &cabinet, const std::string &folder)
{
    TNote note;
    if (!NoteOf(home, cabinet, folder, note))
        return true;
    std::vector<TNote> notes;
    std::string unreadable;
    Read(home, notes, unreadable);
    Drop(notes, note);
    return Write(home, notes);
}

int Install(const std::string &home, const std::string &cabinet, const std::string &folder, int64_t budget,
            std::string &why)
{
    if (!Note(home, cabinet, folder, why))
        return -1;
    const std::string staging = !home.empty() && wupaths::IsInside(home, folder.empty() ? "." : folder) ? home : "";
    if (CabExtract(cabinet, folder, budget, &why, staging) != 0)
        return -1;
    if (!Unnote(home, cabinet, folder))
        return 0;   // every member is in place; the next start finds it so again
    fileio::RemoveEntry(cabinet);
    return 0;
}

TRecord Finish(const std::string &home, int64_t budget, std::vector<TOutcome> &outcomes, std::string &why)
{
    outcomes.clear();
    std::vector<TNote> notes;
    const TRecord record = Read(home, notes, why);
    for (const TNote &note : notes) {
        TOutcome outcome;
        outcome.Cabinet = InHome(home, note.Cabinet);
        struct stat st{};
        if (lstat(outcome.Cabinet.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
            outcome.Why = "the cabinet is gone";
        else
            outcome.Finished = Install(home, outcome.Cabinet, InHome(home, note.Folder), budget, outcome.Why) == 0;
        outcomes.push_back(outcome);
    }
    return record;
}

std::string FinishedText(const std::string &cabinet)
{
    return "The last update had stopped half-way; it is finished now, every file of " + systemtext::Name(cabinet) + " is in place";
}

namespace {

std::string Then(bool atStart)
{
    return atStart ? "Check For Updates fetches the update again." : "The update counts as not installed.";
}

} // namespace

std::string NotFinishedText(const TOutcome &outcome, bool atStart)
{
    return "The last update did not finish, and " + systemtext::Name(outcome.Cabinet) + " cannot finish it (" + outcome.Why + "). " +
           Then(atStart);
}

std::string UnreadableText(const std::string &why, bool atStart)
{
    return "The last update did not finish, and its record cannot be read (" + why + "). " + Then(atStart);
}

std::vector<std::string> FinishAtStart(const std::string &home, int64_t budget)
{
    std::vector<std::string> lines;
    try {
        std::vector<TOutcome> outcomes;
        std::string why;
        if (Finish(home, budget, outcomes, why) == TRecord::Unreadable)
            lines.push_back(UnreadableText(why, true));
        for (const TOutcome &outcome : outcomes)
            lines.push_back(outcome.Finished ? FinishedText(outcome.Cabinet) : NotFinishedText(outcome, true));
    } catch (const std::exception &e) {
        lines.push_back(std::string("The last update did not finish: ") + e.what());
    }
    return lines;
}

} // namespace wuinstall
