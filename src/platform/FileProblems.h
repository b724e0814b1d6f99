#pragma once
// The words of every refusal and failure of the file layer that names a
// path or carries the system's reason: built here, and only here.
#include <string>
#include <sys/types.h>

namespace fileio {
// The message of a failed write: text followed by what the system said of
// it (the errno err), so the user learns why: "Cannot create file /x: Is a
// directory".
std::string WithReason(const std::string &text, int err);

// A user's name, or the number when the system knows no name for it.
std::string UserName(uid_t uid);

// What a kind of file is called in a message ("a named pipe", "a link",
// "a character device"...); nullptr for a regular file.
const char *KindName(mode_t mode);

// The message of a link that a write does not follow: it names the link
// and the user who owns it.
std::string ForeignLinkProblem(const std::string &link, uid_t owner);
// The message of a link of another user in a sticky folder that every user
// may write, which a write does not follow.
std::string SharedFolderLinkProblem(const std::string &link, uid_t owner);

// The message for a write at path into the held program folder when the
// folder no longer stands at its path: there tells whether something
// stands there now, err why it could not be looked at (when nothing does).
std::string LostFolderProblem(const std::string &path, const std::string &folder, bool there, int err);
}
