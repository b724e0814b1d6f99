#pragma once
// Names resolved as the kernel resolves them, one folder at a time from a
// descriptor, with the program's rules for the links met on the way; and
// the folder entries that writes, removals and renamings act on.
#include <string>
#include <sys/types.h>
#include <utility>

namespace fileio {
// A folder opened for writing into, and the name of one entry in it.
class FolderRef {
public:
    FolderRef() = default;
    ~FolderRef() { Reset(); }
    FolderRef(FolderRef &&o) noexcept { *this = std::move(o); }
    FolderRef &operator=(FolderRef &&o) noexcept;
    FolderRef(const FolderRef &) = delete;
    FolderRef &operator=(const FolderRef &) = delete;
    // The entry `name` of the folder open at fd (a copy of the descriptor
    // is kept), reached at path, from the held folder or not; Fd() is -1
    // when no copy could be made.
    static FolderRef Entry(int fd, bool held, std::string path, std::string name);
    // Takes over fd (the folder's own descriptor from now on).
    void Adopt(int fd);
    void Reset();
    int Fd() const { return fd_; }
    // The folder's path as it was reached, and the entry's name in it.
    const std::string &Path() const { return path_; }
    const std::string &Name() const { return name_; }
    // The entry's path (Path() "/" Name()).
    std::string EntryPath() const;
    // True when the folder is the held program folder or below it, as the
    // walk that reached it found by the folders' identities.
    bool Held() const { return held_; }
    // True when the walk that reached it found nothing at the entry's name
    // (the save found the name free); false when it did not look.
    bool Free() const { return free_; }
    void SetFree(bool free) { free_ = free; }

private:
    int fd_ = -1;
    bool held_ = false;
    bool free_ = false;
    std::string path_, name_;
};

// Opens the folder that holds path and names the entry in it, resolving
// the path as the kernel does, one name at a time from a descriptor: from
// the held program folder's own descriptor for a path below its path (after
// the check that it still stands there), else from "/" or the current
// folder. Each name is opened once without following it, and everything
// the walk decides about it (a folder, a link and whose, what the link
// says) comes from that descriptor, so an entry exchanged at the name
// meanwhile is never judged on one look and gone through on another. A
// link met on the way is read and the walk goes on from the link's own
// folder (a relative target) or from "/"; a link of /proc is followed as
// the kernel follows it (by opening it), since its text may name another
// file than the link does; ".." climbs to the real parent; at most 40
// links (ELOOP); a path of PATH_MAX bytes or more is refused as the kernel
// refuses it (ENAMETOOLONG).
// The mounts are asked only where the walk leaves the held folder, or comes
// to a folder from outside it (the table of mounts is read again only when
// the system says the mounts changed; mountinfo::Current).
// Where the walk stands is known by the folders' identities, never by the
// path's text nor by the route: the program folder is the held folder
// (same device and inode) and every folder below it, also where the walk
// came to it another way than down from the held folder (out with ".."
// and back, a jump through an absolute link, a relative path from a
// current folder below it, a bind mount of a folder below it elsewhere, a
// second mount point of a file system mounted inside it).
// Every link followed is judged first, and refused with EProgramFolderLost
// naming it and its owner:
// - inside the program folder, a link of another user than the running one
//   or root;
// - in a sticky folder that every user may write to, a link of another
//   user than the running one or the folder's owner (the kernel's rule for
//   such folders, applied whatever the machine's setting);
// - a link of /proc that names an open file, not a folder, where it is the
//   entry itself (no file of a folder stands behind it to be replaced).
// followLast: a link at path itself is followed as well, also when what it
// names does not exist yet (its target is the entry, to be made). A final
// "." or ".." gives EISDIR. When the folder reached is inside, the held
// folder is checked once more (EProgramFolderLost). False with errno when a
// folder on the way cannot be opened. Trailing '/' on path are ignored.
bool OpenFolderOf(const std::string &path, bool followLast, FolderRef &out);
// The same for a file to be written: a trailing '/' is refused as the
// kernel refuses it when it would make a file (EISDIR).
bool OpenFileFolderOf(const std::string &path, bool followLast, FolderRef &out);
// The entry at path removed (a link itself, not what it names; a folder
// with flags AT_REMOVEDIR), its folder reached as OpenFolderOf reaches it.
// A trailing '/' stays with the entry's name, so the kernel answers for it
// (ENOTDIR for a file, EISDIR for a folder without AT_REMOVEDIR).
bool RemoveEntry(const std::string &path, int flags = 0);
// The entry at from renamed to to, both reached as OpenFolderOf reaches
// them (a trailing '/' on either as RemoveEntry keeps it). Without replace
// an entry at to (a link too) is kept, and the rename fails with EEXIST.
bool RenameEntry(const std::string &from, const std::string &to, bool replace);
// Renames the entry from (in the folder open at fromDir) to to (in toDir)
// only where nothing stands at to, in one step: nothing made at to meanwhile
// is ever replaced (EEXIST). Where the file system has no such rename
// (EINVAL), a file is given the new name as a second name (link) and the
// old name removed, which fails the same way; where it has neither (no hard
// links, as FAT; or a folder), to is looked at and the entry renamed when
// nothing stands there, so an entry made at to in the instant between the
// two is replaced.
bool RenameNoReplace(int fromDir, const std::string &from, int toDir, const std::string &to);
// Test knob: the ways RenameNoReplace may use; 0 all, 1 not the rename
// that refuses to replace, 2 neither that nor the second name.
void SetNoReplaceWaysForTest(int without);

// The folder at path itself, reached the same way (Name() is ".").
bool OpenFolder(const std::string &path, FolderRef &out);

// The held program folder by its descriptor, wherever it stands now (moved,
// replaced at its path, or where it was): the entry `name` in it, reached
// without the path, so no check refuses it (Held() is false). Fd() is -1
// when no folder is held or the given folder is not the held one. For what
// must still reach the folder this copy holds when its path names another:
// the reason a write was refused, a child process started in it.
FolderRef HeldFolderEntry(const std::string &folder, const std::string &name);

// Opens the file at path for reading (O_RDONLY | O_CLOEXEC and flags), its
// name resolved as OpenFolderOf resolves it with followLast and by the
// same rules for the links on the way, without the held folder's checks
// (a read changes nothing there): a path below the held folder's path is
// walked from the folder's descriptor while the folder stands at its path,
// else from "/" (what the path names now). A descriptor, or -1 with errno,
// EACCES for a link the rules refuse.
int OpenToRead(const std::string &path, int flags);
// Why OpenToRead refuses path, in the words of a read's reason
// ("/p/F is a link that user nobody made in the program folder, ..."); ""
// when it refuses no link on the way.
std::string ReadRefusalOf(const std::string &path);

// Test knob: called with each name the walk meets, after it opened the
// name and before it looks at what it opened (nullptr: nothing).
void SetWalkSeamForTest(void (*seam)(const char *name));
}
