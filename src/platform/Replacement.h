#pragma once
// The writer's rule for a file that takes the place of another: whose file
// may be replaced, and the permissions and group the new file gets. Every
// file the program puts at a name follows it: a rewrite through the
// writer, and the renames that put an update's files in place.
#include "platform/FileProblems.h"

#include <functional>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <sys/types.h>
#include <vector>

namespace fileio {
// The process's umask, read without changing it (umask() would race with
// other threads).
mode_t CurrentUmask();

// Whether folder is sticky and other users (everybody, or its group) may
// write to it, as /tmp.
bool SharedStickyFolder(const struct stat &folder);

// Whether the sticky bit of folder keeps the running user from replacing
// or removing its entry file: in a sticky folder only the file's owner, the
// folder's owner or a process acting for every owner may (the kernel's rule).
bool StickyKeepsFromUser(const struct stat &folder, const struct stat &file);

// Whether file, an entry of folder, is another user's file in a sticky
// folder that other users may write (as /tmp): theirs to keep, neither
// opened for writing nor replaced (the kernel's protection of such
// folders, whatever the machine's setting). The running user's files and
// the folder owner's are not.
bool OthersFileInSharedFolder(const struct stat &folder, const struct stat &file);

// Whether a link of owner, an entry of folder, is another user's link in a
// sticky folder that every user may write (as /tmp): theirs, neither
// followed nor replaced. The running user's links and the folder owner's
// are not.
bool OthersLinkInSharedFolder(const struct stat &folder, uid_t owner);

// The permissions and group a file gets when it takes the place of another.
// Its content is new, so it never carries a set-user-ID or set-group-ID bit
// (the kernel clears them too whenever a file's content changes).
struct TakenMode {
    mode_t Mode = 0644;
    bool Kept = false;   // Mode and Group are those of the user's own old file
    gid_t Group = 0;     // Kept: the old file's group
};
// The old file's permissions (its executable bits included, its set-id bits
// not) and group where it is the running user's own; else, and where there
// is no old file (nullptr), those of a new file: 0666 less the umask, or
// 0777 less the umask for a program that is to be started.
// ownOrders: the file is one the program reads back and takes orders from
// only while no other user may write it (writeaccess::OrdersProblem, as the
// web update's record of unfinished installs): it never gets write
// permission for its group or others, whatever the umask (002 where users
// share one primary group) or the mode of the user's own file it replaces,
// so the program never refuses a file it wrote itself.
TakenMode ModeTaken(const struct stat *old, bool program = false, bool ownOrders = false);
// Gives the file open at fd (to be put at path, for the words) that mode
// and group. The group where the file's own group is another (a new file in
// a set-group-ID folder takes the folder's) and the user may give it (a
// group the user is not in cannot be kept). The mode where the file system
// has modes: where it has none (ENOSYS, EOPNOTSUPP, or EPERM on such a file
// system) a new file keeps the mode the file system gives it, and a kept
// mode that the file system gives otherwise is told as a notice
// (TakeNotices), the file being written all the same. False (errno set)
// when the mode cannot be set for another reason.
bool GiveMode(int fd, const TakenMode &mode, const std::string &path);

// The notices of writes that landed with something the user should know
// (a kept mode the file system did not take), oldest first, taken from the
// process-wide list: each is told once.
std::vector<std::string> TakeNotices();
// Whether notices wait to be taken (cheap: for a check after every event).
bool NoticesWaiting();

// Makes the file open at fd ready to take the place of the entry `name` of
// the folder open at dirFd (path: that entry's path, for the words) by a
// rename: it gets the mode and group ModeTaken gives for the regular file
// that stands there (for anything else, or nothing, those of a new file).
// False, with why set and nothing changed, when the file there may not be
// replaced: another user's file in a shared sticky folder (the words name
// its owner); or when the mode cannot be given (the system's reason).
// freeName (when given) tells whether nothing stood at the name.
bool ReadyToReplace(int fd, int dirFd, const std::string &name, const std::string &path, bool program,
                    std::string &why, bool *freeName = nullptr);

// Why a link that came at a name the save found free is not replaced: in a
// sticky folder (dirFd) that every user may write, another user's link
// than the running one's or the folder owner's is theirs to keep, and the
// words name its owner (as the walk refuses to follow it); no value for
// another link, which is not replaced either (EEXIST) but is no one else's.
std::optional<Refusal> NewcomerLinkRefusal(int dirFd, const struct stat &link, const std::string &path);

// Whether the entry `name` of the folder open at dirFd holds the file open
// at fd, looked at once after a rename or link that said it put the file
// there. The file system itself is asked, not only what the kernel keeps
// of the name: a driver may report a rename done that it did not do. True
// when it does; else false, with what the name holds now in notPlaced
// (old: the file that stood there before, or nullptr when none did).
bool PlacedAt(int fd, int dirFd, const std::string &name, const struct stat *old, NotPlaced &notPlaced);
// Test knob: called by PlacedAt before it looks, right after a rename (or
// link) reported success: a save's, or ReplaceEntry's (nullptr: nothing).
void SetAfterRenameForTest(std::function<void()> hook);

// The entry at from renamed over the entry at to, both reached as
// OpenFolderOf reaches them: the file at from first made ready by
// ReadyToReplace, so that it keeps the permissions and group of the file it
// replaces. Where nothing stood at to, the file is put there only while
// nothing does (RenameNoReplace): an entry that came meanwhile is judged as
// one that stood there (a link is not replaced). A file is renamed only
// when to holds it afterwards (PlacedAt). False, with why set (the
// system's reason, the refusal, or what to holds instead of the file) when
// it was not renamed.
bool ReplaceEntry(const std::string &from, const std::string &to, bool program, std::string &why);
}
