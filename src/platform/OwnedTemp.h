#pragma once
// Temporary folders that name their owner: "<prefix>XXXXXX" in $TMPDIR (or
// /tmp), private to the user, each holding an owner file that names the
// process it belongs to (its id and start time). A folder goes with the run
// that made it; the folders of processes that have ended (a crash, a kill)
// are removed by the next one that makes a folder with the same prefix.
// Used by the web update (the component and the updater, so no Qt here) and
// by the office exports.
#include <functional>
#include <string>
#include <sys/types.h>

namespace ownedtemp {

inline constexpr const char *OwnerFile = "owner";
// An owner-less folder this old (seconds) is a left-over; a younger one may
// be a folder another run has just made.
inline constexpr int OwnerlessGrace = 60;

// $TMPDIR when set and not empty, else /tmp; without a final '/'.
std::string Base();
// Base() for a message (marked as the system's name): "/var/tmp/x (TMPDIR)"
// when $TMPDIR names it, else "/tmp".
std::string BaseText();

// Removes the left-overs with this prefix, then makes a new folder owned by
// this process; its path without a final '/', empty (errno set) when it
// cannot be made.
std::string Make(const std::string &prefix);

// Names pid as the owner of dir (the updater takes over the folder it runs
// from). False when the owner file cannot be written.
bool SetOwner(const std::string &dir, pid_t pid);

// Whether the process named by dir's owner file still runs. A folder without
// a readable owner file counts as owned while it is younger than
// OwnerlessGrace.
bool OwnerAlive(const std::string &dir);

// Removes this user's folders with the prefix under Base() whose owner has
// ended.
void SweepLeftOvers(const std::string &prefix);

// Removes dir with its contents when it is a folder with the prefix, is this
// user's, and its owner file names pid.
void RemoveIfOwnedBy(const std::string &prefix, const std::string &dir, pid_t pid);

// Scratch folders inside a folder the caller has open (a program folder, a
// target folder), for work that must end on the same file system:
// "<prefix>XXXXXX", private (0700), made through the folder's descriptor,
// each with its lock file LockFile that its maker holds locked (flock) for as
// long as it holds the folder. A folder whose lock can be taken has lost its
// maker (killed, crashed) and goes with what it holds at the next sweep,
// which the makers run before they make one and the program runs at its
// start. Its lock file is removed last, after everything it holds, so one
// without its lock file (its maker killed before it made it, or its removal
// killed before the folder went) is empty and goes at once; one that holds
// files without a lock file goes once it is OwnerlessGrace old.
inline constexpr const char *LockFile = ".lock";
class LockedFolder {
public:
    LockedFolder() = default;
    ~LockedFolder();
    LockedFolder(const LockedFolder &) = delete;
    LockedFolder &operator=(const LockedFolder &) = delete;
    // Sweeps the left-overs with the prefix in the folder open at `at`, then
    // makes and locks a new one; false (errno set) when none can be made.
    bool Make(int at, const std::string &prefix);
    // The folder's descriptor (-1 before Make) and its name in the folder.
    int Fd() const { return fd_; }
    const std::string &Name() const { return name_; }
    // Removes the folder with the files in it, its lock file last (its
    // maker makes no folders in it; one there keeps the folder).
    void Remove();

private:
    int at_ = -1;
    int fd_ = -1;
    int lock_ = -1;
    std::string name_;
};

// Removes the scratch folders with the prefix in the folder open at `at` that
// no maker holds any longer (only this user's, never through a link).
void SweepUnlocked(int at, const std::string &prefix);

// Test knob: called after each entry a scratch folder's removal takes away
// (nullptr: nothing).
void SetBetweenRemovalsForTest(std::function<void()> hook);

} // namespace ownedtemp
