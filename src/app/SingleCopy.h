#pragma once
// One running copy of the program per program folder. Two copies on one
// folder would each write the catalogue, the queue, the settings and the
// compilations whole from their own view, and the later write would drop
// what the other copy had added. So the first copy holds a lock on the
// folder itself for its whole life (an advisory lock that the kernel drops
// when the process ends, however it ends; no file in the folder carries it,
// so nothing a user does to the folder's files undoes it), and a later start
// on the same folder asks that copy to bring its main window forward and
// ends without writing anything once that copy has answered. Where the
// folder cannot be locked (NFS) a lock file in the folder carries the lock;
// a user, or NFS itself, may delete or rename that file under a running
// copy, so a start that gets the lock still runs only when no copy of its
// user listens under the folder's name, which only one process can hold.
// That name is not always within reach (a copy in another network
// namespace, a name another user's process took first): so the running
// copy checks before each write that its lock file is still the folder's,
// makes it again or takes over a free one that no copy ran on, and
// otherwise refuses every write, saying what happened. The folder's path
// is walked as every write walks its paths, from its first name: a link
// the rules refuse stops the start, and so does a folder that is not the
// user's (NotOwnFolderProblem). A program folder that does not exist
// yet is made first; a folder that can be neither made nor locked is
// reported, and the program does not run on it. The folder is made,
// opened and locked through descriptors, never looked up by its path
// again. While the copy runs, nothing is written below the folder's path
// unless that path still names the folder it locked (fileio::HoldFolder).
#include <QMetaObject>

#include <chrono>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <sys/types.h>
#include <utility>

class QWidget;

namespace SingleCopy {

// Shown when the folder is taken but the copy holding it does not answer.
inline constexpr const char *kAlreadyRunning = "MIXDECK is already running";
// The line the running copy writes on standard error each time a later
// start has brought it forward.
inline constexpr const char *kBroughtForward = "MIXDECK: a second start on this program folder brought the window forward";

// The folder as the messages name it ("" is the root folder).
std::string FolderName(const std::string &folder);

// Opens the folder: its path resolved as every write resolves its paths
// (fileio::OpenFolder: one name at a time, each link judged by the same
// rules), nothing looked up by the path's text afterwards. With `make` a
// missing folder and its missing parents are made on the way (each private
// to the user, 0700), each at its name in the folder the walk opened, and
// opened from there. 0 and the folder's descriptor in fd (closed on exec),
// else the errno of the step that failed (ENOTDIR when a part of the path
// is not a folder) and -1. Throws EProgramFolderLost, whose message names
// the link, its owner and why, for a link on the way that those rules do
// not follow: nothing was made then.
int OpenFolder(const std::string &folder, bool make, int &fd);
// The same, made where it is missing, and closed again: 0 when the folder
// is there afterwards, else the errno.
int MakeFolder(const std::string &folder);

// The file that holds the lock where the folder itself cannot be locked.
inline constexpr const char *kLockFileName = "MIXDECK.folder-lock";

// The advisory lock of one program folder, taken on a descriptor of the
// folder itself. On a file system that locks only what is open for writing
// (NFS turns the lock into a lock on bytes, for which an exclusive lock
// needs a writable descriptor) the folder opened for reading cannot be
// locked: there the lock file kLockFileName in the folder, opened for
// writing, carries it. Every copy on one folder sees the same file system,
// so all of them take the same one of the two. The descriptors are closed
// on exec, so a program this process starts (the updater, a shell "open")
// never keeps the lock alive after this process has ended.
class FolderLock {
public:
    FolderLock() = default;
    ~FolderLock() { Release(); }
    FolderLock(const FolderLock &) = delete;
    FolderLock &operator=(const FolderLock &) = delete;

    enum class Result { Taken, Busy, Failed };
    // One try, never waits. Taken: this object holds the folder now. Busy:
    // another holder has it. Failed: the folder cannot be opened or its
    // file system refuses the lock; Error() says why. The first try opens
    // the folder (OpenFolder, which may throw), later ones use what it
    // opened.
    Result TryTake(const std::string &folder);
    // The same for the folder open at `at` (OpenFolder's descriptor): the
    // first try opens it for reading from there, never by a path.
    Result TryTakeAt(int at);
    void Release();
    // The errno of the last Failed.
    int Error() const { return error_; }
    // After Failed: the type (S_IFLNK, S_IFDIR, S_IFIFO...) of what stands
    // under the lock file's name when that is not a regular file, else 0.
    mode_t LockFileType() const { return lockFileType_; }
    // After Failed: the user whose file stands under the lock file's name
    // in a sticky folder that others may write, which this process does not
    // open for writing (as no write opens another user's file there); -1
    // when that was not the cause.
    long long LockFileOwner() const { return lockFileOwner_; }
    // After Busy: the user whose process holds the lock, when the system
    // shows it (-1 when it does not).
    long long HolderUid() const { return holderUid_; }
    // The folder's descriptor while it is open (-1 before).
    int Fd() const { return fd_; }
    // True when the lock file carries the lock.
    bool ByLockFile() const { return lockFd_ >= 0; }

    // Where the lock file carries the lock: marks the held file as the one
    // a running copy holds (this process's number in it). A start that
    // only reached the running copy leaves the file it made empty.
    void MarkRunning();
    // What stands under the lock file's name, as the holder finds it.
    enum class Keep {
        Held,        // its own file: it holds the folder
        Remade,      // none was there: made again, and held
        TakenOver,   // another, empty and free, was there: held from now on
        Missing,     // none is there (only when not retaking)
        Free,        // another, empty and free (only when not retaking)
        Starting,    // another, empty, held by a start not yet running
        OtherRuns,   // another, held by a copy that runs on the folder
        OtherRan,    // another, free, that a copy ran on meanwhile
        Unchecked,   // the name could not be looked at now: Error()
        Failed,      // none could be checked, made or held: Error(), LockFileType(), LockFileOwner()
    };
    // Asked by the holder whose lock is the lock file (Held otherwise):
    // whether the file at the lock file's name is still the one it holds,
    // by the identity (device and inode) the file had when this holder
    // took it. A held descriptor the file system no longer answers for
    // (NFS says "Stale file handle" once another client removed the file)
    // holds no file at the name: it counts as one whose file was removed.
    // Any other failure to look at the held descriptor tells nothing: the
    // name is judged by the identity remembered. Only another file at the
    // name, held or marked by another copy, says that another copy took the
    // folder (OtherRuns, OtherRan).
    // With `retake` a missing file is made again exclusively and a free one
    // that no running copy marked is taken over, so the holder holds the
    // folder again. Never waits.
    Keep KeepLockFile(bool retake = true);
    // The folder's identity (device and inode) once it was opened, which
    // names the local socket the running copy listens on; "" before.
    std::string Identity() const { return identity_; }
    dev_t Device() const { return device_; }
    ino_t Inode() const { return inode_; }

private:
    Result TakeLockFile();
    // Holds the lock file open (and locked) at fd from now on, marked as
    // this running copy's, when the name still names it; else closes it.
    bool Adopt(int fd);
    // Whether the lock file opened at fd may be written by this process
    // (not another user's in a shared sticky folder); else closes fd and
    // notes the owner for Failed.
    bool MayWrite(int fd, const struct stat &file);
    void Remember(const struct stat &file);
    int fd_ = -1;
    int lockFd_ = -1;      // the lock file, where the folder cannot be locked
    bool held_ = false;
    int error_ = 0;
    mode_t lockFileType_ = 0;
    long long holderUid_ = -1;
    long long lockFileOwner_ = -1;
    dev_t lockDevice_ = 0;   // the identity of the lock file held
    ino_t lockInode_ = 0;
    std::string identity_;
    dev_t device_ = 0;
    ino_t inode_ = 0;
};

// The user whose process holds a whole-file lock (flock) on the file or
// folder of this identity, as the kernel's list of locks (the text of
// /proc/locks, read from `locks`) shows it: processes that wait for a lock
// and locks on bytes do not count; `userOf` gives the user of a process (-1
// when it is gone). The list names the file system's device, which some
// file systems do not show as their files' device: the inode alone is taken
// when no line names both. -1 when it shows none.
long long LockHolderUid(std::FILE *locks, dev_t device, ino_t inode, const std::function<long long(long long)> &userOf);

// Why a program folder opened at fd must not be used by this process ("" when
// it may): the folder, or a regular file directly in it (its state files),
// belongs to another user than the running one or root, or others may write
// to the folder and it is not sticky (group-writable counts only where the
// group is not the user's own private group). The message names the folder
// or file, its owner and its mode. As OpenSSH's StrictModes judges a
// user's files: what another user may have put there or may change is not
// taken for the user's settings. On a file system whose owners and modes a
// mount's options set (FAT, exFAT, NTFS, FUSE drivers such as ntfs-3g), what
// the mount gives is judged: the message names the mount and the options
// that make the folder the user's alone, since a chmod changes nothing
// there; a FUSE mount of the user's that no other user may reach (no
// allow_other) is the user's whatever modes it shows, and a FUSE mount that
// other users reach without default_permissions (the kernel then leaves
// every check to the driver, and fusefat makes none) is not, whatever modes
// it shows, sticky or not. The writers are judged as the web update judges
// its files (writeaccess::OtherWriters).
std::string NotOwnFolderProblem(int fd, const std::string &folder);

// The name the running copy on this folder listens under: the folder's
// device and inode, so every path to the folder (links, bind mounts) and
// every environment finds the same copy. "" when the folder is not there,
// or its path runs through a link that OpenFolder does not follow.
std::string ListenName(const std::string &folder);

// True when a copy of the program on this folder listens for later starts.
bool Running(const std::string &folder);

// Removes the local sockets that earlier versions of the program left in
// the temporary folders ($TMPDIR, /tmp) for this user when nothing listens
// on them any more. A socket a live program listens on is kept.
void RemoveDeadSockets();

// The claim of this process on its program folder.
class Claim {
public:
    explicit Claim(std::string folder) : folder_(std::move(folder)) {}
    ~Claim();
    Claim(const Claim &) = delete;
    Claim &operator=(const Claim &) = delete;

    enum class Outcome {
        Owner,        // this process runs on the folder
        Forwarded,    // the running copy was asked to come forward
        Unreachable,  // the folder is taken and its holder did not answer
        Failed,       // the folder cannot be made or locked: Problem() says why
    };
    // Opens the folder (OpenFolder), made when it is missing, and takes
    // what it opened (and holds it for the writes of this process, see
    // fileio::HoldFolder) together with the name later starts reach this
    // copy under, or reaches the copy that holds it: Forwarded only when
    // that copy answered that its window came forward, within about a
    // second of each request. A path through a link that OpenFolder does
    // not follow is Failed, and nothing is made or written; so is a folder
    // that is not the user's (NotOwnFolderProblem). A copy of this user
    // that listens under the name holds the folder even when this process
    // got the lock (its lock file was deleted or renamed). A holder that
    // does not answer (still starting, stopped, busy, or ending for a
    // restart) is asked again until `patience` has passed; the lock and the
    // name are tried again as well, so a copy that ends meanwhile leaves the
    // folder to this one. Needs the application object (the name is a
    // local server). Writes nothing into the folder but the lock file where
    // that carries the lock (made when it is missing, marked by the owner).
    // The owner by the lock file checks it before each write into the
    // folder (KeepFolder).
    Outcome Take(std::chrono::milliseconds patience = std::chrono::seconds(5));
    // After Failed: the message for the user, naming the folder and the cause
    // (a lock that another user's process holds names that user).
    const std::string &Problem() const { return problem_; }

    // For the owner, before any window or message box can show: later
    // starts are heard from Take on. Each is answered once a window of this
    // copy has come forward: a message box shown before the main window
    // exists, else the main window once SetWindow has named it. When the
    // name is held by another user's process, a box says that later starts
    // cannot reach this copy and whose process holds the name. The name is
    // let go when the application is about to quit.
    void Listen();
    void SetWindow(QWidget *window);

private:
    // For the owner whose lock is the lock file, before each write into
    // the folder: "" while it holds the folder (its lock file made again or
    // taken over where that is safe), else the message that refuses the
    // write. Once another copy ran on the folder meanwhile, every later
    // write is refused: what that copy saved may be newer than what this
    // one shows.
    std::string KeepFolder();
    Outcome Unreachable();
    // Listens under the folder's name; false when a process of this user
    // listens under it already.
    bool TakeName();
    std::string folder_;
    FolderLock lock_;
    std::string problem_;
    bool listening_ = false;
    long long nameHolderUid_ = -1;   // who holds the name this copy could not take
    bool holding_ = false;
    std::mutex keeping_;             // KeepFolder runs for writes of any thread
    bool lost_ = false;              // another copy ran on the folder meanwhile
    QMetaObject::Connection ending_;
};

// The start-up step: takes the program folder for this process and listens
// for later starts. False when the program must end at once with `status`:
// 0 after the running copy answered that it came forward, 1 after the
// message "MIXDECK is already running" or the message that the folder cannot
// be made or locked.
bool ClaimProgramFolder(Claim &claim, int &status);

} // namespace SingleCopy
