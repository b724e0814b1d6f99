#pragma once
// Whole-file reading and the one writer that every file rewrite goes through.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <sys/types.h>
#include <utility>

namespace fileio {
// Reads the whole file; false when it cannot be opened or read (EISDIR for
// a folder), and false with errno EFBIG when it holds more than maxBytes
// (nothing is read then).
bool ReadFile(const std::string &path, std::string &bytes, size_t maxBytes = SIZE_MAX);
// The same for the program's state and settings files, which are never
// anything but regular files: the open never waits (a pipe or a device at
// the path cannot hold the reader), and anything but a regular file is
// refused (EISDIR for a folder, EINVAL otherwise).
bool ReadStateFile(const std::string &path, std::string &bytes, size_t maxBytes = SIZE_MAX);
// Why the state file at path could not be read (err: the errno of the
// failed read, maxBytes: the reader's budget), for the line a box puts
// below its own words. What stands at the path in place of a file is named
// ("/p/CDDB.ini is a named pipe, not a file", "... is a link to a character
// device, not a file"); EFBIG says "/p/CDDB.ini is larger than N bytes";
// anything else gives the system's reason ("/p/CDDB.ini: File name too
// long").
std::string ReadProblem(const std::string &path, int err, size_t maxBytes);
// What a kind of file is called in a message ("a named pipe", "a link",
// "a character device"...); nullptr for a regular file.
const char *KindName(mode_t mode);

// Replaces the file's contents by bytes; false (errno set) on failure.
//
// - Where the folder allows it, the new contents go to a temporary file in
//   the same folder that no other name reaches while it is written (an
//   unnamed O_TMPFILE, or one created exclusively under an unpredictable
//   name, never through a symbolic link). It is flushed to disk, renamed
//   over the old file and the folder is synced: the file is always either
//   the old or the new one, whole. A writer killed mid-way leaves nothing
//   behind (a name left by a kill in the instant between naming and
//   renaming is removed by the next write of the file).
// - A file the user may not write is refused (EACCES/EROFS) and untouched.
// - A writable file in a folder the user may not write is rewritten in
//   place (space reserved first, written, truncated, flushed).
// - Contents above the file-size limit are refused with EFBIG before the
//   file is touched (SIGXFSZ is ignored, so a limit never kills the process).
// A symbolic link at path is followed: the file it names is replaced (or
// made, when it does not exist yet) and the link stays. The new file keeps
// the old one's permissions (new files get 0666 less the umask).
//
// The path is resolved as OpenFolderOf resolves it, and a path that ends
// in '/' or "." is refused as the kernel refuses it for a file (EISDIR,
// ENOTDIR, ENOENT). When the file's folder is the held program folder or
// below it, by whatever way the path led there, the folder is checked
// first: when it no longer stands at its path, nothing is written and
// EProgramFolderLost is thrown. Every step (the temporary file, its name,
// the rename, the sync) goes through the descriptor the walk ended on, so a
// folder swapped meanwhile never gets the file: it lands in the held
// folder, or the commit, which checks again, refuses it.
bool AtomicWriteFile(const std::string &path, const std::string &bytes);

// The program folder this process holds (start-up names it once it has
// locked it), by its path and its identity. From then on nothing is written
// below that path unless the path still names that very folder: a folder
// moved, removed or replaced while the program runs gets no write, so a copy
// that took the new folder at the old path never sees this one's saves.
void HoldFolder(const std::string &folder, dev_t device, ino_t inode);
// The same with a descriptor of the folder the caller opened (a copy of it
// is kept).
void HoldFolder(const std::string &folder, int fd);
void ReleaseHeldFolder();
// The message for a write at path below the held folder's path that must
// not happen ("" when it may): it names the path and the folder and says
// what became of the folder, or gives the further condition's message
// (SetHeldFolderCondition).
std::string HeldFolderProblem(const std::string &path);
// The same for the folder alone: "" while it still stands at its path,
// whatever the further condition says.
std::string HeldFolderLostProblem(const std::string &path);
// Throws EProgramFolderLost with that message when there is one. Every
// writer of files and folders below the program folder calls it first.
void CheckHeldFolder(const std::string &path);
// A further condition on writes into the held program folder, asked at
// every check (a write's start and its commit): a message refuses the
// write with EProgramFolderLost carrying it; "" lets it go on.
void SetHeldFolderCondition(std::function<std::string()> condition);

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

private:
    friend bool OpenFolder(const std::string &, FolderRef &);
    int fd_ = -1;
    bool held_ = false;
    std::string path_, name_;
};

// Opens the folder that holds path and names the entry in it, resolving
// the path as the kernel does, one name at a time from a descriptor: from
// the held program folder's own descriptor for a path below its path (after
// the check that it still stands there), else from "/" or the current
// folder. A link met on the way is read and the walk goes on from the
// link's own folder (a relative target) or from "/"; ".." climbs to the
// real parent; at most 40 links (ELOOP). Where the walk stands is known by
// the folders' identities, never by the path's text: it is inside the
// program folder in the held folder (same device and inode) and below it,
// and outside above it until it meets the held folder again.
// Every link followed is judged first, and refused with EProgramFolderLost
// naming it and its owner:
// - inside the program folder, a link of another user than the running one
//   or root;
// - in a sticky folder that every user may write to, a link of another
//   user than the running one or the folder's owner (the kernel's rule for
//   such folders, applied whatever the machine's setting).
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
bool RemoveEntry(const std::string &path, int flags = 0);
// The entry at from renamed to to, both reached as OpenFolderOf reaches
// them. Without replace an entry at to (a link too) is kept, and the
// rename fails with EEXIST.
bool RenameEntry(const std::string &from, const std::string &to, bool replace);
// The folder at path itself, reached the same way (Name() is ".").
bool OpenFolder(const std::string &path, FolderRef &out);

// Test knob: called after the check, right before the temporary file of a
// write is made (nullptr: nothing).
void SetBeforeTempFileForTest(std::function<void()> hook);

// The message of a link that a write does not follow: it names the link
// and the user who owns it.
std::string ForeignLinkProblem(const std::string &link, uid_t owner);
// The message of a link of another user in a sticky folder that every user
// may write, which a write does not follow.
std::string SharedFolderLinkProblem(const std::string &link, uid_t owner);

// The message of a failed write: text followed by what the system said of
// it (the errno err), so the user learns why: "Cannot create file /x: Is a
// directory". A name in text is marked as the system's (systemtext::Name),
// as the reason is here; the messages of this file mark theirs.
std::string WithReason(const std::string &text, int err);

// A user's name, or the number when the system knows no name for it.
std::string UserName(uid_t uid);

// Whether name is one of the temporary names AtomicWriteFile uses for
// fileName (both bare file names).
bool IsTempNameOf(const std::string &name, const std::string &fileName);

// Test knobs: the next temporary name suffixes come from next (nullptr:
// random again); unnamed temporary files can be switched off so the named
// way is taken.
void SetTempSuffixSourceForTest(std::function<std::string()> next);
void SetUnnamedTempForTest(bool on);

// Writes all bytes to the descriptor, going on after interruptions and
// partial writes; false (errno set) on a failed write.
bool WriteAll(int fd, const void *data, size_t size);

// AtomicWriteFile in pieces, for contents that arrive a block at a time:
// Open checks the target and makes the temporary file as AtomicWriteFile
// does, Write appends to it, Commit flushes it and puts it in place. Small
// pieces are gathered in memory and written 64 KiB at a time, so a write
// the system refuses may be told by a later Write or by Commit. Without a
// successful Commit (Abort, or the object going away) nothing is left
// behind and the old file stays as it was. Every call returns false with
// errno set on failure.
class AtomicWriter {
public:
    AtomicWriter() = default;
    ~AtomicWriter();
    AtomicWriter(const AtomicWriter &) = delete;
    AtomicWriter &operator=(const AtomicWriter &) = delete;
    // followLink: a symbolic link at path is followed and the file it names
    // is replaced; otherwise the link itself is replaced by the new file.
    bool Open(const std::string &path, bool followLink = true);
    // The same for the entry of a folder opened already.
    bool Open(FolderRef folder);
    bool Write(const void *data, size_t size);
    bool Commit();
    void Abort();
    bool IsOpen() const { return open_; }

private:
    static constexpr size_t kWriteBuffer = 64 * 1024;
    bool put(const char *data, size_t size);
    bool flushGathered();
    bool open_ = false;
    bool inPlace_ = false;   // folder not writable: the file is rewritten at Commit
    int fd_ = -1;
    mode_t mode_ = 0644;
    bool exists_ = false;
    uid_t uid_ = 0;
    gid_t gid_ = 0;
    uint64_t size_ = 0;
    FolderRef folder_;
    std::string named_;      // the temporary file's name in the folder
    std::string pending_;    // the contents of an in-place rewrite
    std::string buffered_;   // small writes not yet in the temporary file
};
// The held program folder by its descriptor, wherever it stands now (moved,
// replaced at its path, or where it was): the entry `name` in it, reached
// without the path, so no check refuses it (Held() is false). Fd() is -1
// when no folder is held or the given folder is not the held one. For what
// must still reach the folder this copy holds when its path names another:
// the reason a write was refused, a child process started in it.
FolderRef HeldFolderEntry(const std::string &folder, const std::string &name);
}
