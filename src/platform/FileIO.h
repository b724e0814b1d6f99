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
// A symbolic link at path is followed: the file it names is replaced and
// the link stays. The new file keeps the old one's permissions (new files
// get 0666 less the umask).
//
// A path in the held program folder (below) is checked first: when the
// folder no longer stands at its path, nothing is written and
// EProgramFolderLost is thrown. After the check every step (the temporary
// file, its name, the rename, the sync) goes through the folder's
// descriptor held since start, so a folder swapped meanwhile never gets
// the file: it lands in the held folder, or the commit, which checks again,
// refuses it. A link inside the held folder is followed only when the user
// running the program or root owns it; a link of another user refuses the
// write with EProgramFolderLost naming the link and its owner.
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
// The message for a write at path that must not happen ("" when it may):
// names the path and the folder and says what became of the folder.
std::string HeldFolderProblem(const std::string &path);
// Throws EProgramFolderLost with that message when there is one. Every
// writer of files and folders below the program folder calls it first.
void CheckHeldFolder(const std::string &path);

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
    void Reset();
    int Fd() const { return fd_; }
    // The folder's path as it was reached, and the entry's name in it.
    const std::string &Path() const { return path_; }
    const std::string &Name() const { return name_; }
    // The entry's path (Path() "/" Name()).
    std::string EntryPath() const;
    // True when the folder was reached from the held program folder.
    bool Held() const { return held_; }

private:
    friend bool OpenFolderOf(const std::string &, bool, FolderRef &);
    friend bool OpenFolder(const std::string &, FolderRef &);
    int fd_ = -1;
    bool held_ = false;
    std::string path_, name_;
};

// Opens the folder that holds path and names the entry in it. A path below
// the held program folder is checked (EProgramFolderLost when the folder no
// longer stands at its path) and reached from the folder's descriptor; a
// link on the way inside the folder is followed only when the running user
// or root owns it (EProgramFolderLost naming it and its owner otherwise).
// followLast: a link at path itself is followed as well (its target is
// the entry). False with errno when a folder on the way cannot be opened.
bool OpenFolderOf(const std::string &path, bool followLast, FolderRef &out);
// The folder at path itself, reached the same way (Name() is ".").
bool OpenFolder(const std::string &path, FolderRef &out);

// Test knob: called after the check, right before the temporary file of a
// write is made (nullptr: nothing).
void SetBeforeTempFileForTest(std::function<void()> hook);

// The message of a link that a write does not follow: it names the link
// and the user who owns it.
std::string ForeignLinkProblem(const std::string &link, uid_t owner);

// The message of a failed write: text followed by what the system said of
// it (the errno err), so the user learns why: "Cannot create file /x: Is a
// directory".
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
