#include "platform/AtomicWriter.h"

#include "platform/Fd.h"
#include "platform/FileProblems.h"
#include "platform/HeldFolder.h"
#include "platform/Replacement.h"
#include "platform/SysUtils.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <climits>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <optional>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fileio {

namespace {

constexpr size_t kSuffixLength = 10;
const char kTempInfix[] = ".tmp";
// A long name's temporary names: the name cut, this mark and the whole
// name's hash in hex.
const char kHashMark = '~';
constexpr size_t kHashLength = 16;

// The same for every run (a temporary name a killed run left is known by
// it): FNV-1a.
std::string nameHash(const std::string &name)
{
    uint64_t h = 0xcbf29ce484222325ull;
    for (unsigned char c : name)
        h = (h ^ c) * 0x100000001b3ull;
    char hex[kHashLength + 1];
    std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(h));
    return std::string(hex, kHashLength);
}

// The longest temporary name, well below the longest name a file may
// have: a file system driver that stumbles over renames between names near
// that limit never meets one in the saves of ordinary names.
constexpr size_t kTempNameMax = 128;

// The fixed part of fileName's temporary names in a folder whose names
// hold at most nameMax bytes: room is always left for the random part.
std::string tempPrefix(const std::string &fileName, size_t nameMax)
{
    const size_t longest = std::min(nameMax, kTempNameMax);
    const std::string plain = fileName + kTempInfix;
    if (plain.size() + kSuffixLength <= longest)
        return plain;
    const size_t tail = 1 + kHashLength + (sizeof kTempInfix - 1) + kSuffixLength;
    size_t cut = std::min(longest > tail ? longest - tail : 0, fileName.size());
    // Never inside a character of several bytes.
    while (cut > 0 && cut < fileName.size() && (static_cast<unsigned char>(fileName[cut]) & 0xC0) == 0x80)
        --cut;
    return fileName.substr(0, cut) + kHashMark + nameHash(fileName) + kTempInfix;
}

// The longest name the folder takes.
size_t nameMaxOf(int dirfd)
{
    const long n = fpathconf(dirfd, _PC_NAME_MAX);
    return n > 0 ? size_t(n) : size_t(NAME_MAX);
}

std::mutex knobMutex;
std::function<std::string()> suffixSource;
std::atomic<bool> unnamedTemp{true};

std::string randomSuffix()
{
    {
        std::lock_guard<std::mutex> lock(knobMutex);
        if (suffixSource)
            return suffixSource();
    }
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    unsigned char raw[kSuffixLength];
    size_t got = 0;
    while (got < sizeof raw) {
        ssize_t n = getrandom(raw + got, sizeof raw - got, 0);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        got += size_t(n);
    }
    if (got < sizeof raw) {  // no random source: still hard to guess
        uint64_t x = uint64_t(getpid()) * 0x9E3779B97F4A7C15ull ^ uint64_t(clock());
        for (unsigned char &c : raw) {
            x ^= x << 13, x ^= x >> 7, x ^= x << 17;
            c = static_cast<unsigned char>(x);
        }
    }
    std::string s;
    for (unsigned char c : raw)
        s += alphabet[c % (sizeof alphabet - 1)];
    return s;
}

// A file-size limit makes write() fail with EFBIG instead of ending the
// process; a handler the program installed itself is left alone.
void ignoreFileSizeSignal()
{
    static std::once_flag once;
    std::call_once(once, [] {
        struct sigaction old;
        if (sigaction(SIGXFSZ, nullptr, &old) == 0 && old.sa_handler == SIG_DFL && !(old.sa_flags & SA_SIGINFO))
            signal(SIGXFSZ, SIG_IGN);
    });
}

bool writeAt(int fd, const char *data, size_t size, off_t at)
{
    size_t off = 0;
    while (off < size) {
        ssize_t n = pwrite(fd, data + off, size - off, at + off_t(off));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        off += size_t(n);
    }
    return true;
}

void syncFolder(int dirfd)
{
    // A descriptor opened only for lookups cannot be synced: open the folder
    // itself through it.
    int d = openat(dirfd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (d >= 0) {
        fsync(d);
        close(d);
    }
}

// Removes temporary names of base left by a writer that was killed between
// naming its file and renaming it. A live writer holds a lock on its file
// for as long as the name exists, so a file whose lock can be taken is
// stale.
void removeStaleTemps(int folderFd, const std::string &base)
{
    const int listing = openat(folderFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listing < 0)
        return;
    DIR *d = fdopendir(listing);
    if (!d) {
        close(listing);
        return;
    }
    int dfd = dirfd(d);
    while (dirent *e = readdir(d)) {
        if (!IsTempNameOf(e->d_name, base))
            continue;
        // Open for writing: some file systems lock only what is.
        int fd = openat(dfd, e->d_name, O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd < 0)
            continue;
        struct stat open, named;
        if (fstat(fd, &open) == 0 && S_ISREG(open.st_mode) && flock(fd, LOCK_EX | LOCK_NB) == 0 &&
            fstatat(dfd, e->d_name, &named, AT_SYMLINK_NOFOLLOW) == 0 && named.st_ino == open.st_ino &&
            named.st_dev == open.st_dev)
            unlinkat(dfd, e->d_name, 0);
        close(fd);
    }
    closedir(d);
}

bool folderDenied(int e) { return e == EACCES || e == EPERM; }

// The refusal of a rename the kernel kept from replacing the folder
// owner's file (or another's) in a sticky folder: "" when that is not why.
std::string stickyRenameRefusal(const FolderRef &folder, int err)
{
    struct stat in, st;
    if (err != EPERM || fstat(folder.Fd(), &in) != 0 || !(in.st_mode & S_ISVTX) ||
        fstatat(folder.Fd(), folder.Name().c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || st.st_uid == geteuid())
        return std::string();
    const Refusal::Kind kind =
        st.st_uid == in.st_uid ? Refusal::Kind::SharedFolderOwners : Refusal::Kind::SharedFolderFile;
    return WriteRefusal({kind, folder.EntryPath(), st.st_uid});
}

// Why a file may not be rewritten in place (no value when it may): one of
// another user, or with other names, would change for them too.
std::optional<Refusal> inPlaceRefusal(const std::string &file, const struct stat &st)
{
    if (st.st_uid != geteuid())
        return Refusal{Refusal::Kind::InPlaceOwner, file, st.st_uid};
    if (st.st_nlink > 1)
        return Refusal{Refusal::Kind::InPlaceLinks, file, st.st_uid, (unsigned long)st.st_nlink};
    return std::nullopt;
}

// The file in place: for a writable file in a folder the user may not
// write, judged on the descriptor that writes it.
bool rewriteInPlace(const FolderRef &folder, const std::string &bytes, std::optional<Refusal> &refused)
{
    int fd = openat(folder.Fd(), folder.Name().c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    auto fail = [fd] {
        int e = errno;
        close(fd);
        errno = e;
        return false;
    };
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        errno = EINVAL;
        return fail();
    }
    refused = inPlaceRefusal(folder.EntryPath(), st);
    if (refused) {
        errno = EPERM;
        return fail();
    }
    // Reserve the space first, so a full disk is found before any byte of
    // the old contents is overwritten.
    if (!bytes.empty() && fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, off_t(bytes.size())) != 0 &&
        errno != EOPNOTSUPP && errno != ENOSYS)
        return fail();
    if (!writeAt(fd, bytes.data(), bytes.size(), 0) || ftruncate(fd, off_t(bytes.size())) != 0 || fsync(fd) != 0)
        return fail();
    return close(fd) == 0;
}

std::function<void()> beforeLook, beforeTempFile, beforeRename;

void runHook(const std::function<void()> &knob)
{
    std::function<void()> hook;
    {
        std::lock_guard<std::mutex> lock(knobMutex);
        hook = knob;
    }
    if (hook)
        hook();
}

} // namespace

void SetBeforeLookForTest(std::function<void()> hook)
{
    std::lock_guard<std::mutex> lock(knobMutex);
    beforeLook = std::move(hook);
}

void SetBeforeTempFileForTest(std::function<void()> hook)
{
    std::lock_guard<std::mutex> lock(knobMutex);
    beforeTempFile = std::move(hook);
}

void SetBeforeRenameForTest(std::function<void()> hook)
{
    std::lock_guard<std::mutex> lock(knobMutex);
    beforeRename = std::move(hook);
}

bool IsTempNameOf(const std::string &name, const std::string &fileName)
{
    if (name.size() < kSuffixLength)
        return false;
    const size_t fixed = name.size() - kSuffixLength;
    for (size_t i = fixed; i < name.size(); ++i) {
        const char c = name[i];
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')))
            return false;
    }
    const std::string plain = fileName + kTempInfix;
    if (fixed == plain.size() && name.compare(0, fixed, plain) == 0)
        return true;
    // The cut name (a beginning of fileName) and the whole name's hash.
    const std::string hashed = kHashMark + nameHash(fileName) + kTempInfix;
    if (fixed < hashed.size() || name.compare(fixed - hashed.size(), hashed.size(), hashed) != 0)
        return false;
    const size_t cut = fixed - hashed.size();
    return cut <= fileName.size() && name.compare(0, cut, fileName, 0, cut) == 0;
}

void SetTempSuffixSourceForTest(std::function<std::string()> next)
{
    std::lock_guard<std::mutex> lock(knobMutex);
    suffixSource = std::move(next);
}

void SetUnnamedTempForTest(bool on) { unnamedTemp = on; }

void RemoveStaleTemps(int folderFd, const std::string &fileName) { removeStaleTemps(folderFd, fileName); }

bool WriteAll(int fd, const void *data, size_t size)
{
    const char *p = static_cast<const char *>(data);
    while (size > 0) {
        ssize_t n = write(fd, p, size);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        p += n;
        size -= size_t(n);
    }
    return true;
}

AtomicWriter::~AtomicWriter() { Abort(); }

void AtomicWriter::Abort()
{
    const int e = errno;
    if (!named_.empty() && folder_.Fd() >= 0)
        unlinkat(folder_.Fd(), named_.c_str(), 0);
    CloseFd(fd_);
    named_.clear();
    pending_.clear();
    buffered_.clear();
    folder_.Reset();
    open_ = inPlace_ = false;
    errno = e;
}

bool AtomicWriter::Open(const std::string &path, bool followLink, bool program)
{
    Abort();
    // A followed symbolic link: the file it names is replaced and the link
    // stays. Not followed, the link itself gives way to the new file.
    FolderRef folder;
    if (!OpenFileFolderOf(path, followLink, folder))
        return false;
    return open(std::move(folder), path, followLink, program);
}

bool AtomicWriter::Open(FolderRef folder, bool program) { return open(std::move(folder), std::string(), false, program); }

// Whether the file st, open at entry (O_PATH), that stands at the name may
// be replaced: false with errno (EISDIR; the kernel's reason for a file the
// user may not write), or with refused saying why the rules keep it.
bool AtomicWriter::judge(int entry, const struct stat &st, std::string &refused) const
{
    const int dir = folder_.Fd();
    const char *name = folder_.Name().c_str();
    if (S_ISDIR(st.st_mode)) {
        errno = EISDIR;
        return false;
    }
    // A pipe, a socket or a device is never replaced by a file (nor opened:
    // a pipe without a writer would hold the save).
    if (!S_ISREG(st.st_mode)) {
        Refusal r{Refusal::Kind::NotAFile, given_.empty() ? folder_.EntryPath() : given_, st.st_uid};
        r.mode = st.st_mode;
        struct stat l;
        r.throughLink = followLink_ && !given_.empty() && lstat(given_.c_str(), &l) == 0 && S_ISLNK(l.st_mode);
        refused = WriteRefusal(r);
        return false;
    }
    // Another user's file in a sticky folder that others may write is
    // theirs to keep: the kernel's protection of such folders, whatever
    // the machine's setting.
    struct stat in;
    const bool shared = fstat(dir, &in) == 0 && SharedStickyFolder(in);
    if (shared && OthersFileInSharedFolder(in, st)) {
        refused = SharedFolderFileProblem(folder_.EntryPath(), st.st_uid);
        return false;
    }
    // A file the user may not write is refused, as the profile functions
    // refuse it (asked of the file looked at, where the system can).
    int denied = faccessat(entry, "", W_OK, AT_EACCESS | AT_EMPTY_PATH);
    if (denied != 0 && errno == EINVAL)
        denied = faccessat(dir, name, W_OK, AT_EACCESS);
    if (denied != 0)
        return false;
    // The folder owner's file there may be written, but only its owner,
    // the folder's owner or root may replace it, and it is not the user's
    // own to rewrite in place.
    if (shared && StickyKeepsFromUser(in, st)) {
        refused = WriteRefusal({Refusal::Kind::SharedFolderOwners, folder_.EntryPath(), st.st_uid});
        return false;
    }
    return true;
}

bool AtomicWriter::open(FolderRef folder, const std::string &given, bool followLink, bool program)
{
    Abort();
    ignoreFileSizeSignal();
    if (folder.Fd() < 0) {
        errno = EBADF;
        return false;
    }
    folder_ = std::move(folder);
    given_ = given;
    followLink_ = followLink;
    program_ = program;
    const int dir = folder_.Fd();
    const char *name = folder_.Name().c_str();
    auto fail = [this] {
        const int e = errno;
        Abort();
        errno = e;
        return false;
    };

    // The entry as it stands, looked at once: its kind, owner and mode.
    runHook(beforeLook);
    struct stat st;
    UniqueFd entry(openat(dir, name, O_PATH | O_NOFOLLOW | O_CLOEXEC));
    const bool none = entry.Get() < 0 && errno == ENOENT;
    const bool statted = entry.Get() >= 0 && fstat(entry.Get(), &st) == 0;
    exists_ = statted && !S_ISLNK(st.st_mode);
    // Where the name was free at any look, the file is put there only while
    // it still is. A link where the walk was to follow one came after the
    // walk looked: it is not replaced either.
    free_ = none || folder_.Free() || (followLink_ && statted && S_ISLNK(st.st_mode));
    if (exists_) {
        std::string refused;
        if (!judge(entry.Get(), st, refused)) {
            if (refused.empty())
                return fail();
            Abort();
            throw EProgramFolderLost(refused);
        }
        old_ = st;
    }
    size_ = 0;
    tempPrefix_ = tempPrefix(folder_.Name(), nameMaxOf(dir));
    removeStaleTemps(dir, folder_.Name());

    runHook(beforeTempFile);
    // The temporary file: unnamed where the file system offers it, else
    // created exclusively under a fresh name. In a folder the user may not
    // write, an existing file is rewritten in place at Commit.
    if (unnamedTemp) {
        fd_ = openat(dir, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
        if (fd_ < 0 && folderDenied(errno)) {
            if (!exists_)
                return fail();
            return openInPlace();
        }
        if (fd_ < 0 && errno != EISDIR && errno != EOPNOTSUPP && errno != EINVAL)
            return fail();
    }
    if (fd_ < 0) {
        for (int attempt = 0; attempt < 100 && fd_ < 0; ++attempt) {
            std::string temp = tempPrefix_ + randomSuffix();
            fd_ = openat(dir, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
            if (fd_ >= 0) {
                named_ = std::move(temp);
            } else if (errno != EEXIST) {
                if (folderDenied(errno) && exists_)
                    return openInPlace();
                return fail();
            }
        }
        if (fd_ < 0) {
            errno = EEXIST;
            return fail();
        }
    }
    // Held until the rename: marks the temporary name as in use.
    flock(fd_, LOCK_EX);
    open_ = true;
    return true;
}

bool AtomicWriter::openInPlace()
{
    if (const std::optional<Refusal> refused = inPlaceRefusal(folder_.EntryPath(), old_)) {
        Abort();
        throw EProgramFolderLost(WriteRefusal(*refused));
    }
    open_ = inPlace_ = true;
    return true;
}

bool AtomicWriter::Write(const void *data, size_t size)
{
    if (!open_) {
        errno = EBADF;
        return false;
    }
    // Small pieces (a decompressor hands over single bytes) are gathered and
    // written a buffer at a time.
    const char *bytes = static_cast<const char *>(data);
    if (!inPlace_ && size < kWriteBuffer - buffered_.size()) {
        buffered_.append(bytes, size);
        return true;
    }
    return flushGathered() && put(bytes, size);
}

bool AtomicWriter::flushGathered()
{
    if (buffered_.empty())
        return true;
    const std::string gathered = std::move(buffered_);
    buffered_.clear();
    return put(gathered.data(), gathered.size());
}

bool AtomicWriter::put(const char *data, size_t size)
{
    // Above the file-size limit the write is refused before the file is
    // touched.
    struct rlimit lim;
    if (getrlimit(RLIMIT_FSIZE, &lim) == 0 && lim.rlim_cur != RLIM_INFINITY && size_ + size > lim.rlim_cur) {
        Abort();
        errno = EFBIG;
        return false;
    }
    if (inPlace_) {
        pending_.append(data, size);
    } else if (!writeAt(fd_, data, size, off_t(size_))) {
        Abort();
        return false;
    }
    size_ += size;
    return true;
}

bool AtomicWriter::Commit()
{
    if (!open_) {
        errno = EBADF;
        return false;
    }
    // The held folder is checked once more: a folder moved or replaced
    // since the file was begun gets no file, and the user is told.
    if (folder_.Held()) {
        const std::string problem = HeldFolderInsideProblem(folder_.EntryPath());
        if (!problem.empty()) {
            Abort();
            throw EProgramFolderLost(problem);
        }
    }
    if (inPlace_) {
        std::optional<Refusal> refused;
        const bool ok = rewriteInPlace(folder_, pending_, refused);
        Abort();
        if (refused)
            throw EProgramFolderLost(WriteRefusal(*refused));
        return ok;
    }
    if (!flushGathered())
        return false;
    auto fail = [this] {
        Abort();
        return false;
    };
    const int dir = folder_.Fd();
    if (!GiveMode(fd_, ModeTaken(exists_ ? &old_ : nullptr, program_, ownOrders_), shownPath()) || fsync(fd_) != 0)
        return fail();

    if (named_.empty()) {
        // Give the complete file its name: link() never follows a link at
        // the new name, it fails with EEXIST and another name is tried.
        const std::string self = "/proc/self/fd/" + std::to_string(fd_);
        for (int attempt = 0; attempt < 100 && named_.empty(); ++attempt) {
            const std::string temp = tempPrefix_ + randomSuffix();
            int r = linkat(AT_FDCWD, self.c_str(), dir, temp.c_str(), AT_SYMLINK_FOLLOW);
            if (r != 0 && errno == ENOENT)  // no /proc
                r = linkat(fd_, "", dir, temp.c_str(), AT_EMPTY_PATH);
            if (r == 0)
                named_ = temp;
            else if (errno != EEXIST)
                return fail();
        }
        if (named_.empty()) {
            errno = EEXIST;
            return fail();
        }
    }
    runHook(beforeRename);
    const std::string temp = named_;
    bool replace = !free_;
    if (free_ && !placeAtFreeName(replace))
        return fail();
    if (replace && renameat(dir, named_.c_str(), dir, folder_.Name().c_str()) != 0) {
        const std::string refused = stickyRenameRefusal(folder_, errno);
        if (refused.empty())
            return fail();
        Abort();
        throw EProgramFolderLost(refused);
    }
    named_.clear();
    // The save is done only when its name holds the file written: a file
    // system may report a rename done that it did not do.
    NotPlaced notPlaced;
    if (!PlacedAt(fd_, dir, folder_.Name(), exists_ ? &old_ : nullptr, notPlaced)) {
        notPlaced.hadOld = notPlaced.hadOld || replace;
        // Where the file still stands at its temporary name, that goes too.
        struct stat written, left;
        if (fstat(fd_, &written) == 0 && fstatat(dir, temp.c_str(), &left, AT_SYMLINK_NOFOLLOW) == 0 &&
            left.st_dev == written.st_dev && left.st_ino == written.st_ino)
            unlinkat(dir, temp.c_str(), 0);
        const std::string problem = NotPlacedProblem(shownPath(), notPlaced);
        Abort();
        throw EProgramFolderLost(problem);
    }
    const int fd = fd_;
    fd_ = -1;
    open_ = false;
    const bool closed = close(fd) == 0;
    const int e = errno;
    syncFolder(dir);
    folder_.Reset();
    errno = e;
    return closed;
}

// The complete file put at the name that was free when the write looked,
// only while it still is. An entry that came there meanwhile is judged by
// the rules for what stands at the name: replace tells the caller to
// replace it; a link that came is not followed (EEXIST). False with errno,
// or a refusal thrown.
bool AtomicWriter::placeAtFreeName(bool &replace)
{
    const int dir = folder_.Fd();
    replace = false;
    // An entry that came and went again is looked for once more, a few times.
    for (int round = 0; round < 10; ++round) {
        if (RenameNoReplace(dir, named_, dir, folder_.Name())) {
            named_.clear();
            return true;
        }
        if (errno != EEXIST)
            return false;
        UniqueFd entry(openat(dir, folder_.Name().c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
        struct stat st;
        if (entry.Get() < 0 && errno == ENOENT)
            continue;
        if (entry.Get() < 0 || fstat(entry.Get(), &st) != 0)
            return false;
        if (S_ISLNK(st.st_mode)) {
            // Not followed nor replaced; another user's link in a shared
            // sticky folder is theirs, and the box says whose.
            if (const std::optional<Refusal> refused = NewcomerLinkRefusal(dir, st, folder_.EntryPath())) {
                Abort();
                throw EProgramFolderLost(WriteRefusal(*refused));
            }
            errno = EEXIST;
            return false;
        }
        std::string refused;
        if (!judge(entry.Get(), st, refused)) {
            if (refused.empty())
                return false;
            Abort();
            throw EProgramFolderLost(refused);
        }
        // The newcomer is replaced as a file that stood there: its mode
        // kept where it is the user's.
        if (!GiveMode(fd_, ModeTaken(&st, program_, ownOrders_), shownPath()))
            return false;
        replace = true;
        return true;
    }
    errno = EEXIST;
    return false;
}

std::string AtomicWriter::shownPath() const { return given_.empty() ? folder_.EntryPath() : given_; }

bool AtomicWriteFile(const std::string &path, const std::string &bytes)
{
    AtomicWriter w;
    return w.Open(path) && w.Write(bytes.data(), bytes.size()) && w.Commit();
}

} // namespace fileio
