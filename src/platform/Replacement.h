#pragma once
// The writer's rule for a file that takes the place of another: whose file
// may be replaced, and the permissions and group the new file gets. Every
// file the program puts at a name follows it: a rewrite through the
// writer, and the renames that put an update's files in place.
#include <string>
#include <sys/stat.h>
#include <sys/types.h>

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

// The permissions and group a file gets when it takes the place of another.
struct TakenMode {
    mode_t Mode = 0644;
    bool KeepGroup = false;   // give it Group
    gid_t Group = 0;
};
// The old file's permissions (its executable bits included) and group
// where it is the running user's own; else, and where there is no old file
// (nullptr), those of a new file: 0666 less the umask, or 0777 less the
// umask for a program that is to be started.
TakenMode ModeTaken(const struct stat *old, bool program = false);
// Gives the file open at fd that mode and group; the group only where it
// can be had (a group the user is not in cannot be kept). False (errno set)
// when the mode cannot be set.
bool GiveMode(int fd, const TakenMode &mode);

// Makes the file open at fd ready to take the place of the entry `name` of
// the folder open at dirFd (path: that entry's path, for the words) by a
// rename: it gets the mode and group ModeTaken gives for the regular file
// that stands there (for anything else, or nothing, those of a new file).
// False, with why set and nothing changed, when the file there may not be
// replaced: another user's file in a shared sticky folder (the words name
// its owner); or when the mode cannot be given (the system's reason).
bool ReadyToReplace(int fd, int dirFd, const std::string &name, const std::string &path, bool program,
                    std::string &why);

// The entry at from renamed over the entry at to, both reached as
// OpenFolderOf reaches them: the file at from first made ready by
// ReadyToReplace, so that it keeps the permissions and group of the file it
// replaces. False, with why set (the system's reason or the refusal) when
// it was not renamed.
bool ReplaceEntry(const std::string &from, const std::string &to, bool program, std::string &why);
}
