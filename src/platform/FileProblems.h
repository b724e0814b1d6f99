#pragma once
// The words of every refusal and failure of the file layer that names a
// path or carries the system's reason: built here, and only here.
#include <string>
#include <sys/types.h>

namespace fileio {
// The message of a failed write: text followed by what the system said of
// it (the errno err), so the user learns why: "Cannot create file /x: Is a
// directory". A name in text is marked as the system's (systemtext::Name),
// as the reason is here; the messages of this file mark theirs.
std::string WithReason(const std::string &text, int err);

// A user's name, or the number when the system knows no name for it.
std::string UserName(uid_t uid);

// What a kind of file is called in a message ("a named pipe", "a link",
// "a character device"...); nullptr for a regular file.
const char *KindName(mode_t mode);
// What stands in a file's place, after "... is": "a named pipe, not a
// file", or "a link to a character device, not a file" where a link led
// to it (throughLink). "" for a regular file.
std::string NotAFileReason(mode_t mode, bool throughLink);

// An entry on the way to a file that the program's rules keep a write or
// a read from: what it is, where, and whose.
struct Refusal {
    enum class Kind {
        ForeignLink,        // another user's link in the program folder
        SharedFolderLink,   // another user's link in a sticky folder every user may write
        SharedFolderFile,   // another user's file in a sticky folder others may write
        ProcLink,           // a link of /proc that names no file in a folder
        InPlaceOwner,       // a file to rewrite in place that is another user's
        InPlaceLinks,       // a file to rewrite in place that has other names
        NotAFile,           // a named pipe, a socket or a device where a file is saved
        SharedFolderOwners, // the folder owner's file in a sticky folder, which only they may replace
    };
    Kind kind;
    std::string entry;   // as the walk reached it, or as the save named it
    uid_t owner = 0;     // the entry's owner
    unsigned long links = 0;   // InPlaceLinks: the file's names
    mode_t mode = 0;           // NotAFile: what it is
    bool throughLink = false;  // NotAFile: reached through a link at the name
};
// The message of a write that it refuses ("\"/p/F\" was not written: ...").
std::string WriteRefusal(const Refusal &r);
// The reason a read that it refuses gives, for the line a box puts below
// its own words ("/p/F is a link that user nobody made ...").
std::string ReadRefusal(const Refusal &r);

// The message of a link that a write does not follow: it names the link
// and the user who owns it.
std::string ForeignLinkProblem(const std::string &link, uid_t owner);
// The message of a link of another user in a sticky folder that every user
// may write, which a write does not follow.
std::string SharedFolderLinkProblem(const std::string &link, uid_t owner);
// The message of a file of another user in a sticky folder that other
// users may write, which a write does not replace.
std::string SharedFolderFileProblem(const std::string &file, uid_t owner);
// The message of a link of /proc that names an open file rather than a
// file in a folder, which a write does not go through.
std::string ProcLinkProblem(const std::string &link);

// The notice of a file written where the file system did not take the
// permissions it was to keep (had, those of the file it replaced; has,
// those it has now; err, what the system said).
std::string ModeNotKeptNotice(const std::string &path, mode_t had, mode_t has, int err);

// A file that a rename said it put at a name, and what the name holds
// when the file system was asked afterwards.
struct NotPlaced {
    enum class There {
        Nothing,   // no file at all
        Old,       // still the file it was to replace
        Other,     // another file
        Unseen,    // the look itself failed (err)
    };
    There there = There::Nothing;
    std::string fileSystem;   // the file system's type, as the mount table names it
    bool hadOld = false;      // a file stood at the name before
    int err = 0;              // Unseen: what the system said
};
// Why the file is not there, for a box's own words ("its file system
// (fuse.fusefat) said the file was put in its place, but ...").
std::string NotPlacedReason(const NotPlaced &n);
// The message of a save whose file is not at its name after the rename
// ("\"/p/F\" was not written: its file system ...").
std::string NotPlacedProblem(const std::string &path, const NotPlaced &n);

// The message for a write at path into the held program folder when the
// folder no longer stands at its path: there tells whether something
// stands there now, err why it could not be looked at (when nothing does).
std::string LostFolderProblem(const std::string &path, const std::string &folder, bool there, int err);
}
