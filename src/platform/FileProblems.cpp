/*
 * Builds the text of every refusal, failure and notice of the file layer, with paths marked by
 * systemtext::Name and the system's reasons by systemtext::Reason. The refusal wording is shared:
 * refusalReason gives the part that follows "it is" or "is", and WriteRefusal and ReadRefusal wrap
 * that part as a whole message or as a fragment. The four *Problem helpers only fill a Refusal and
 * hand it to WriteRefusal. Nothing is kept between calls; each message is built fresh from its
 * arguments.
 */
#include "platform/FileProblems.h"

#include "platform/SystemText.h"

#include <cstdio>
#include <cstring>
#include <pwd.h>
#include <sys/stat.h>
#include <vector>

namespace fileio {

std::string WithReason(const std::string &text, int err) { return text + ": " + systemtext::Reason(err); }

std::string UserName(uid_t uid)
{
    struct passwd pw, *found = nullptr;
    // A fixed 16384-byte buffer is used with no retry, so a lookup that fails (ERANGE included) or
    // finds no entry or an empty name falls back to the decimal uid, e.g. "1001".
    std::vector<char> buf(16384);
    if (getpwuid_r(uid, &pw, buf.data(), buf.size(), &found) == 0 && found && found->pw_name && *found->pw_name)
        return found->pw_name;
    return std::to_string(static_cast<unsigned long>(uid));
}

// Unknown kinds also give nullptr, not only regular files, so callers treat them as files.
const char *KindName(mode_t mode)
{
    if (S_ISLNK(mode))
        return "a link";
    if (S_ISDIR(mode))
        return "a folder";
    if (S_ISFIFO(mode))
        return "a named pipe";
    if (S_ISSOCK(mode))
        return "a socket";
    if (S_ISCHR(mode))
        return "a character device";
    if (S_ISBLK(mode))
        return "a block device";
    return nullptr;
}

// Example: a named pipe reached through a link gives "a link to a named pipe, not a file".
std::string NotAFileReason(mode_t mode, bool throughLink)
{
    const char *kind = KindName(mode);
    if (!kind)
        return std::string();
    return std::string(throughLink ? "a link to " : "") + kind + ", not a file";
}

namespace {

// What the entry is and why it is not gone through, after "it is" or
// "... is".
std::string refusalReason(const Refusal &r)
{
    // The user text is built for every kind, though ProcLink, InPlaceLinks and NotAFile never use
    // it.
    const std::string user = "user " + systemtext::Embed(UserName(r.owner));
    switch (r.kind) {
    case Refusal::Kind::ForeignLink:
        return "a link that " + user + " made in the program folder, and MIXDECK follows only links of its own user "
               "there";
    case Refusal::Kind::SharedFolderLink:
        return "a link that " + user + " made in a shared folder that every user may write to, and such a link is "
               "followed only when it is your own or the folder owner's";
    case Refusal::Kind::SharedFolderFile:
        return "a file of " + user + " in a shared folder that other users may write to, and such a file is "
               "replaced only when it is your own or the folder owner's";
    case Refusal::Kind::ProcLink:
        return "a link of the system's /proc folder that names a file a process holds open, not a file in a folder, "
               "and MIXDECK saves only into a folder";
    case Refusal::Kind::InPlaceOwner:
        return "a file of " + user + " in a folder you may not write to, and MIXDECK rewrites a file in place only "
               "when it is your own";
    case Refusal::Kind::InPlaceLinks:
        return "a file with " + std::to_string(r.links) + " names in a folder you may not write to, and MIXDECK "
               "rewrites a file in place only when nothing else names it";
    case Refusal::Kind::NotAFile:
        // NotAFile ignores the owner; a regular file's mode leaves the reason empty.
        return NotAFileReason(r.mode, r.throughLink);
    case Refusal::Kind::SharedFolderOwners:
        return "a file of " + user + ", the owner of the shared folder it is in, and there only that user may "
               "replace it; MIXDECK rewrites a file in place only when it is your own";
    }
    // Reached only for a value outside the enumerators.
    return std::string();
}

} // namespace

std::string WriteRefusal(const Refusal &r)
{
    // This is a full sentence: the entry in quotes and a closing period.
    return "\"" + systemtext::Name(r.entry) + "\" was not written: it is " + refusalReason(r) + ".";
}

// This has no quotes and no period, so a box can place it as a line under its own words.
std::string ReadRefusal(const Refusal &r) { return systemtext::Name(r.entry) + " is " + refusalReason(r); }

std::string ForeignLinkProblem(const std::string &link, uid_t owner)
{
    return WriteRefusal({Refusal::Kind::ForeignLink, link, owner});
}

std::string SharedFolderLinkProblem(const std::string &link, uid_t owner)
{
    return WriteRefusal({Refusal::Kind::SharedFolderLink, link, owner});
}

std::string SharedFolderFileProblem(const std::string &file, uid_t owner)
{
    return WriteRefusal({Refusal::Kind::SharedFolderFile, file, owner});
}

// The ProcLink wording names no user, so 0 fills the owner.
std::string ProcLinkProblem(const std::string &link) { return WriteRefusal({Refusal::Kind::ProcLink, link, 0}); }

std::string ModeNotKeptNotice(const std::string &path, mode_t had, mode_t has, int err)
{
    // The 64 bytes hold the fixed words and two four-digit octal modes. "& 07777" keeps the
    // permission, setuid, setgid and sticky bits and drops the type bits, so 0100644 prints as
    // 0644.
    char modes[64];
    std::snprintf(modes, sizeof modes, "mode %04o where the file it replaced had %04o", unsigned(has & 07777),
                  unsigned(had & 07777));
    return "\"" + systemtext::Name(path) + "\" was written, but its file system does not keep the permissions it "
           "had: it has " + modes + " (" + systemtext::Reason(err) + ").";
}

std::string NotPlacedReason(const NotPlaced &n)
{
    const std::string said = "its file system (" + systemtext::Name(n.fileSystem) + ") said the file was put in its "
                             "place, but ";
    switch (n.there) {
    case NotPlaced::There::Nothing:
        // hadOld adds that the replaced file is gone too, since nothing stands at the name.
        return said + "no file is there now" + (n.hadOld ? ", and the file it was to replace is gone too" : "");
    case NotPlaced::There::Old:
        return said + "the file there is still the one it was to replace";
    case NotPlaced::There::Other:
        return said + "another file is there now";
    case NotPlaced::There::Unseen:
        return said + "what is there now cannot be looked at (" + systemtext::Reason(n.err) + ")";
    }
    // Reached only for a value outside the There enumerators.
    return said + "it is not there";
}

std::string NotPlacedProblem(const std::string &path, const NotPlaced &n)
{
    return "\"" + systemtext::Name(path) + "\" was not written: " + NotPlacedReason(n) + ".";
}

std::string LostFolderProblem(const std::string &path, const std::string &folder, bool there, int err)
{
    // An empty folder string is shown as "/".
    const std::string head = "\"" + systemtext::Name(path) + "\" was not written: the program folder \"" +
                             systemtext::Name(folder.empty() ? "/" : folder);
    // A folder on the way that may no longer be searched (its permissions
    // changed) hides the folder without moving it: the message says so.
    if (!there && err != ENOENT && err != ENOTDIR)
        return head + "\" can no longer be reached at its path: " + systemtext::Reason(err) + ".";
    // When nothing is there because of ENOENT or ENOTDIR, or when something else now stands at the
    // path, the folder is said to be moved rather than unreachable.
    return head + "\" was " + (there ? "moved or replaced" : "moved or removed") + " while MIXDECK was running.";
}

} // namespace fileio
