#pragma once
// The one writer that every file rewrite goes through.
#include "platform/LinkWalk.h"
#include "platform/Replacement.h"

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
// - The save is done only when its name holds the file written: once the
//   rename (or link) reported success, the name is looked at (PlacedAt).
//   A file system that reported it done and does not have the file there
//   is told with EProgramFolderLost naming the file system and what the
//   name holds now; the file is never called saved.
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
//   The folder owner's file there is replaced only by a user the kernel
//   lets remove it (its owner, the folder's owner, root); for others it is
//   refused with EProgramFolderLost saying why, as it is not theirs to
//   rewrite in place either.
// - A named pipe, a socket or a device at the name (or where a link at it
//   leads) is never replaced nor opened: EProgramFolderLost names what it
//   is, as the readers do ("... is a named pipe, not a file").
// - Where the name was free at any look (the walk's or the write's own),
//   the file is put there only while it still is (RenameNoReplace), for
//   root too; an entry that came meanwhile is judged by the same rules
//   before it is replaced. A link that came is neither followed nor
//   replaced: another user's in a shared sticky folder is refused with
//   EProgramFolderLost naming its owner, any other gives EEXIST.
// - Contents above the file-size limit are refused with EFBIG before the
//   file is touched (SIGXFSZ is ignored, so a limit never kills the process).
// A symbolic link at path is followed: the file it names is replaced (or
// made, when it does not exist yet) and the link stays. The new file is
// the running user's, never another's: it keeps the old one's permissions
// (never its set-id bits: the content is new) and group where the old one
// was the user's too, else (and for new files) it gets 0666 less the umask;
// on a file system without modes it has those the file system gives
// (GiveMode).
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

// Test knob: called after the walk to the file's folder, right before the
// write looks at what stands at the name itself (nullptr: nothing).
void SetBeforeLookForTest(std::function<void()> hook);
// Test knob: called after the check, right before the temporary file of a
// write is made (nullptr: nothing).
void SetBeforeTempFileForTest(std::function<void()> hook);
// Test knob: called when a write's file is complete, right before it is
// put at its name (nullptr: nothing).
void SetBeforeRenameForTest(std::function<void()> hook);

// Whether name is one of the temporary names AtomicWriteFile uses for
// fileName (both bare file names). A temporary name is at most 128 bytes
// long and always fits in the folder's longest name: fileName ".tmp" and
// ten random letters or digits where that fits, else fileName cut (never
// inside a character), '~', a hash of the whole name in 16 hex digits,
// ".tmp" and the ten; both forms are known as fileName's, with the name cut
// at any length (those of longer temporary names too).
bool IsTempNameOf(const std::string &name, const std::string &fileName);

// Removes the temporary names of fileName in the folder open at folderFd
// that a writer killed between naming its file and renaming it left (each
// write of the file does this too). A live writer holds a lock on its file
// for as long as the name exists: only a file whose lock can be taken goes.
void RemoveStaleTemps(int folderFd, const std::string &fileName);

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
    // program: the file is a program that is to be started, so a new one
    // gets 0777 less the umask (ModeTaken).
    bool Open(const std::string &path, bool followLink = true, bool program = false);
    // The same for the entry of a folder opened already.
    bool Open(FolderRef folder, bool program = false);
    // The file is one the program reads back and takes orders from only
    // while no other user may write it (ModeTaken's ownOrders): it is put in
    // place without write permission for its group or others, whatever the
    // umask or the old file's mode. Set before Open; kept for later files.
    void SetOwnOrders(bool on) { ownOrders_ = on; }
    bool Write(const void *data, size_t size);
    bool Commit();
    void Abort();
    bool IsOpen() const { return open_; }

private:
    static constexpr size_t kWriteBuffer = 64 * 1024;
    bool open(FolderRef folder, const std::string &given, bool followLink, bool program);
    bool judge(int entry, const struct stat &st, std::string &refused) const;
    bool placeAtFreeName(bool &replace);
    bool openInPlace();
    bool put(const char *data, size_t size);
    bool flushGathered();
    std::string shownPath() const;   // the file's path for the words
    bool open_ = false;
    bool inPlace_ = false;   // folder not writable: the file is rewritten at Commit
    int fd_ = -1;
    bool exists_ = false;    // a file stood at the name: old_
    bool free_ = false;      // nothing stood at the name
    struct stat old_ {};
    bool followLink_ = false;
    bool program_ = false;   // a new file is a program to be started
    bool ownOrders_ = false; // the file is one the program takes orders from
    uint64_t size_ = 0;
    FolderRef folder_;
    std::string given_;      // the path the save was given, for messages
    std::string tempPrefix_; // the fixed part of the temporary names
    std::string named_;      // the temporary file's name in the folder
    std::string pending_;    // the contents of an in-place rewrite
    std::string buffered_;   // small writes not yet in the temporary file
};
}
