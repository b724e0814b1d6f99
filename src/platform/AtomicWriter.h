#pragma once
// The one writer that every file rewrite goes through.
#include "platform/LinkWalk.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <sys/types.h>

namespace fileio {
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
//   place (space reserved first, written, truncated, flushed), when it is
//   the user's own and nothing else names it (one link): another user's
//   file, or one with other names, would change for them too, and the
//   write is refused with EProgramFolderLost saying so.
// - In a sticky folder that other users may write (as /tmp), a file of
//   another user than the running one or the folder's owner is neither
//   opened nor replaced (the kernel's protection of such folders, whatever
//   the machine's setting): EProgramFolderLost names its owner.
// - Contents above the file-size limit are refused with EFBIG before the
//   file is touched (SIGXFSZ is ignored, so a limit never kills the process).
// A symbolic link at path is followed: the file it names is replaced (or
// made, when it does not exist yet) and the link stays. The new file is
// the running user's, never another's: it keeps the old one's permissions
// and group where the old one was the user's too, else (and for new files)
// it gets 0666 less the umask.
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

// Whether a file of owner in the folder looked at (folder) is another
// user's in a sticky folder that others may write, which no write of this
// process opens or replaces (the rule above).
bool SharedFolderKeeps(const struct stat &folder, uid_t owner);

// Test knob: called after the check, right before the temporary file of a
// write is made (nullptr: nothing).
void SetBeforeTempFileForTest(std::function<void()> hook);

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
    bool openInPlace();
    bool put(const char *data, size_t size);
    bool flushGathered();
    bool open_ = false;
    bool inPlace_ = false;   // folder not writable: the file is rewritten at Commit
    int fd_ = -1;
    mode_t mode_ = 0644;
    bool exists_ = false;
    bool own_ = false;       // the old file is the running user's
    uid_t uid_ = 0;          // the old file's owner, group and names
    gid_t gid_ = 0;
    nlink_t links_ = 1;
    uint64_t size_ = 0;
    FolderRef folder_;
    std::string named_;      // the temporary file's name in the folder
    std::string pending_;    // the contents of an in-place rewrite
    std::string buffered_;   // small writes not yet in the temporary file
};
}
