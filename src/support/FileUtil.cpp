/*
 * File-system helpers over POSIX calls and Qt: attribute bits, a folder browse dialog, a batch
 * file operator, copying, moving, deleting, dates, range locks and desktop-entry links.
 * FileGetAttr underlies DirExists and HasAttr, and most entry points turn backslashes into slashes
 * before touching the system. TFileOperator::Execute expands wildcard sources, asks for
 * confirmation, and then hands each item to CopyFileEx, MoveFile, ClearDir or a plain removal.
 * CopyFileEx reads the whole source into memory, up to CopyBudget, and writes it through an atomic
 * writer into a folder held open by descriptor.
 */
#include "support/FileUtil.h"

#include "platform/Dialogs.h"
#include "platform/FileIO.h"
#include "platform/SysUtils.h"
#include "platform/SystemText.h"
#include "support/Dateutil.h"
#include "support/ProgReg.h"
#include "support/Strutils.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The largest file CopyFileEx takes (it holds the copy in memory on its way
// to the atomic writer).
constexpr std::int64_t CopyBudget = std::int64_t(1) << 30;

// Both separators count, because callers may still pass backslash paths.
bool IsSep(char c) { return c == '/' || c == '\\'; }

std::string Slashes(std::string s)
{
    std::replace(s.begin(), s.end(), '\\', '/');
    return s;
}

// Closes a descriptor on the way out.
struct Fd {
    // -1 marks no descriptor, so a failed open() stored here is never closed.
    int fd = -1;
    explicit Fd(int f) : fd(f) {}
    ~Fd()
    {
        if (fd >= 0)
            close(fd);
    }
    // Copying is deleted so each descriptor is closed exactly once.
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
};

// Sets a progress control back to 0 on the way out.
struct ProgressReset {
    // A null control makes the destructor do nothing.
    QObject *progress;
    ~ProgressReset()
    {
        if (progress)
            SetProgressValue(progress, 0);
    }
};

// Both ';' and '|' separate names, and empty pieces are dropped: "a;;b|" gives {"a","b"}. Spaces
// are kept as part of a name.
std::vector<std::string> SplitNames(const std::string &list)
{
    std::vector<std::string> names;
    std::string cur;
    for (char c : list) {
        if (c == ';' || c == '|') {
            if (!cur.empty())
                names.push_back(cur);
            cur.clear();
        } else {
            cur += c;
        }
    }
    if (!cur.empty())
        names.push_back(cur);
    return names;
}

// The names a source stands for: itself, or the matches of wildcards in
// its last component.
std::vector<std::string> Expand(const std::string &source, bool filesOnly)
{
    const std::string name = Rtl::ExtractFileName(Slashes(source));
    // A name without wildcards is returned as is, even if it does not exist.
    if (name.find_first_of("*?") == std::string::npos)
        return {Slashes(source)};
    const std::string dir = Rtl::ExtractFilePath(Slashes(source));
    std::vector<std::string> out;
    // An empty folder part lists the current folder, and the results then stay relative.
    QDir d(QString::fromLocal8Bit(dir.empty() ? "." : dir.c_str()));
    // Hidden entries are included, "." and ".." are left out, and matches come out sorted by name.
    for (const QString &entry : d.entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name)) {
        const std::string e = entry.toLocal8Bit().toStdString();
        if (!IsWild(e, name, false))
            continue;
        // With filesOnly, folders among the wildcard matches are dropped. A plain name never
        // reaches this test.
        if (filesOnly && DirExists(dir + e))
            continue;
        out.push_back(dir + e);
    }
    return out;
}

// Only Yes returns true, and No is the default button. cancelled is set only for Cancel, so the
// caller can tell "skip this one" from "stop".
bool Confirm(const std::string &text, bool &cancelled)
{
    const Dialogs::Button b = Dialogs::MessageBox(
        nullptr, text, "Confirm", Dialogs::Button::Yes | Dialogs::Button::No | Dialogs::Button::Cancel,
        Dialogs::Icon::Question, Dialogs::Button::No);
    cancelled = b == Dialogs::Button::Cancel;
    return b == Dialogs::Button::Yes;
}

// Identity is checked by device and inode, so two spellings or hard links of one file compare
// equal. The result is false if either stat fails, for example when the destination does not exist
// yet.
bool SameFile(const std::string &a, const std::string &b)
{
    struct stat sa, sb;
    return stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev
           && sa.st_ino == sb.st_ino;
}

// Empties the folder open at fd; entries are never followed through links.
bool ClearAt(int dirFd, bool deleteSubdirs)
{
    // On success fdopendir takes over dirFd, and on failure it is closed here, so the caller never
    // closes it.
    DIR *dir = fdopendir(dirFd);
    if (!dir) {
        close(dirFd);
        return false;
    }
    bool ok = true;
    std::vector<std::string> names;
    // All names are gathered before anything is removed, so unlinking does not disturb the readdir
    // walk.
    while (dirent *e = readdir(dir)) {
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
            names.push_back(e->d_name);
    }
    // Every step below is relative to the folder's descriptor, so renaming the folder's path
    // midway cannot redirect them.
    const int fd = dirfd(dir);
    for (const std::string &name : names) {
        struct stat st;
        // Without following links, a link to a folder is seen as a link and unlinked by the else
        // branch. Its target is left alone.
        if (fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            ok = false;
            continue;
        }
        if (S_ISDIR(st.st_mode)) {
            // O_NOFOLLOW refuses an entry that became a link after fstatat. The recursive call
            // owns sub.
            const int sub = openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            // A failed subfolder marks the result false, but its siblings are still processed.
            if (sub < 0 || !ClearAt(sub, deleteSubdirs)) {
                ok = false;
                continue;
            }
            // A subfolder is removed only after it has been emptied. With deleteSubdirs false, an
            // empty tree of folders stays behind.
            if (deleteSubdirs && unlinkat(fd, name.c_str(), AT_REMOVEDIR) != 0)
                ok = false;
        } else if (unlinkat(fd, name.c_str(), 0) != 0) {
            ok = false;
        }
    }
    // closedir also closes dirFd.
    closedir(dir);
    return ok;
}

} // namespace

// Returns -1 when lstat fails, otherwise an OR of fa* bits.
int FileGetAttr(const std::string &name)
{
    struct stat st;
    const std::string path = Slashes(name);
    if (lstat(path.c_str(), &st) != 0)
        return -1;
    int attr = 0;
    // A link gets faSymLink plus the kind of its target. A dangling link keeps its own lstat data,
    // so it falls through to faSysFile.
    if (S_ISLNK(st.st_mode)) {
        attr |= faSymLink;
        struct stat target;
        if (stat(path.c_str(), &target) == 0)
            st = target;
    }
    if (S_ISDIR(st.st_mode))
        attr |= faDirectory;
    else if (S_ISREG(st.st_mode))
        attr |= faArchive;
    else
        attr |= faSysFile;
    // Both tests must fail. A 0644 file owned by someone else is not read-only, because S_IWUSR is
    // set. A 0444 file of another user is read-only.
    if (access(path.c_str(), W_OK) != 0 && (st.st_mode & S_IWUSR) == 0)
        attr |= faReadOnly;
    // The trailing separator is stripped first, so "/x/.cfg/" is still hidden.
    const std::string base = Rtl::ExtractFileName(RemoveBackSlash(path));
    if (!base.empty() && base[0] == '.')
        attr |= faHidden;
    return attr;
}

// ---- browse dialog ---------------------------------------------------------------

bool TBrowseFolderDlg::Execute(QWidget *owner)
{
    // Computer browsing is refused before any callback runs.
    if (BrowseKind == bfComputers)
        return false;
    std::string start = FolderName;
    // A start folder that does not exist is dropped, so the dialog opens at its default.
    if (!start.empty() && !DirExists(start))
        start.clear();
    if (OnInitialized)
        OnInitialized(this);
    const auto chosen = Dialogs::BrowseFolder(owner, DialogText, start);
    // On cancel FolderName is left untouched and OnSelChanged is not called.
    if (!chosen)
        return false;
    FolderName = RemoveBackSlash(*chosen);
    if (OnSelChanged)
        OnSelChanged(this);
    return true;
}

// name is changed only when the dialog returns a choice.
static bool Browse(TBrowseKind kind, std::string &name, const std::string &dlgText, int helpContext)
{
    TBrowseFolderDlg dlg;
    dlg.BrowseKind = kind;
    dlg.DialogText = dlgText;
    dlg.FolderName = name;
    dlg.HelpContext = helpContext;
    if (!dlg.Execute())
        return false;
    name = dlg.FolderName;
    return true;
}

bool BrowseDirectory(std::string &folderName, const std::string &dlgText, int helpContext)
{
    return Browse(bfFolders, folderName, dlgText, helpContext);
}

bool BrowseComputer(std::string &computerName, const std::string &dlgText, int helpContext)
{
    // Execute refuses bfComputers, so this returns false.
    return Browse(bfComputers, computerName, dlgText, helpContext);
}

// ---- file operator -------------------------------------------------------------

bool TFileOperator::Execute()
{
    // Aborted is cleared on each run and set only when the user picks Cancel.
    Aborted = false;
    const bool ask = (Options & flNoConfirmation) == 0;
    std::vector<std::string> sources;
    // Each source is expanded and the matches are flattened in order. Destinations are not
    // expanded.
    for (const std::string &s : SplitNames(Source))
        for (const std::string &e : Expand(s, Options & flFilesOnly))
            sources.push_back(e);
    const std::vector<std::string> dests = SplitNames(Destination);
    // If nothing matches, the call fails without doing anything.
    if (sources.empty())
        return false;
    bool ok = true;
    try {
        for (size_t i = 0; i < sources.size(); ++i) {
            const std::string &src = sources[i];
            if (Operation == foDelete) {
                bool cancelled = false;
                // Cancel ends the whole batch with false. No skips only this item and does not
                // count as a failure.
                if (ask && !Confirm("Are you sure you want to delete '" + src + "'?", cancelled)) {
                    Aborted = cancelled || Aborted;
                    if (cancelled)
                        return false;
                    continue;
                }
                const QString q = QString::fromLocal8Bit(src.c_str());
                bool done;
                // Undo moves the item to the trash. A real folder, not a link, is emptied and
                // removed by ClearDir. Anything else, including a link to a folder, loses only its
                // own entry.
                if (Options & flAllowUndo)
                    done = QFile::moveToTrash(q);
                else if (DirExists(src) && !(FileGetAttr(src) & faSymLink))
                    done = ClearDir(src, true);
                else
                    done = fileio::RemoveEntry(src);
                // Deletions go on after a failure, and the result is false if any of them failed.
                ok = ok && done;
                continue;
            }
            // Copy, move and rename need a destination. Items already handled stay done.
            if (dests.empty())
                return false;
            // flMultiDest pairs sources with destinations by index, and sources beyond the list
            // fall back to the first. With 3 sources and 2 destinations, the third goes to
            // dests[0].
            std::string dest = Slashes((Options & flMultiDest) && i < dests.size() ? dests[i] : dests[0]);
            // An existing folder means "put it inside". A rename keeps the destination as given.
            if (DirExists(dest) && Operation != foRename)
                dest = NormalDir(dest) + Rtl::ExtractFileName(src);
            if (Rtl::FileExists(dest) || DirExists(dest)) {
                if (Options & flRenameOnCollision) {
                    const std::string dir = Rtl::ExtractFilePath(dest);
                    std::string name = "Copy of " + Rtl::ExtractFileName(dest);
                    // Tries "Copy of x", then "Copy (2) of x", "Copy (3) of x" and so on, until a
                    // free name is found.
                    for (int n = 2; Rtl::FileExists(dir + name) || DirExists(dir + name); ++n)
                        name = "Copy (" + std::to_string(n) + ") of " + Rtl::ExtractFileName(dest);
                    dest = dir + name;
                } else if (ask) {
                    bool cancelled = false;
                    if (!Confirm("'" + dest + "' already exists. Replace it?", cancelled)) {
                        if (cancelled) {
                            Aborted = true;
                            return false;
                        }
                        continue;
                    }
                }
            }
            // Copies overwrite read-only targets without a dialog. Without confirmation or the
            // rename flag, a collision goes ahead and replaces the target. A thrown error ends the
            // batch in the catch below.
            if (Operation == foCopy)
                CopyFileEx(src, dest, true, false, nullptr);
            else if (Operation == foMove || Operation == foRename)
                MoveFile(src, dest);
        }
    } catch (const Exception &e) {
        // The message is shown unless flNoErrorUI or flSilent is set.
        if ((Options & (flNoErrorUI | flSilent)) == 0)
            Dialogs::MessageBox(nullptr, e.Message, "Error", Dialogs::Button::OK, Dialogs::Icon::Error);
        return false;
    }
    return ok;
}

// ---- names ---------------------------------------------------------------------

std::string NormalDir(const std::string &dirName)
{
    // An empty name stays empty rather than becoming "/", and a trailing ':' counts as complete.
    if (dirName.empty() || IsSep(dirName.back()) || dirName.back() == ':')
        return dirName;
    return dirName + "/";
}

std::string RemoveBackSlash(const std::string &dirName)
{
    // Keeps a lone "/" so the root survives.
    if (dirName.size() > 1 && IsSep(dirName.back()))
        return dirName.substr(0, dirName.size() - 1);
    return dirName;
}

// FileGetAttr reports a link's target, so a link to a folder counts as a folder.
bool DirExists(const std::string &name)
{
    const int attr = FileGetAttr(name);
    return attr >= 0 && (attr & faDirectory);
}

void ForceDirectories(std::string dir)
{
    dir = RemoveBackSlash(Slashes(dir));
    // An empty path, or a folder that already exists, needs no work.
    if (dir.empty() || DirExists(dir))
        return;
    Rtl::ForceDirectories(dir);
}

// ---- copying and moving --------------------------------------------------------

void CopyFile(const std::string &fileName, const std::string &destName, QObject *progress)
{
    // Refuses read-only destinations.
    CopyFileEx(fileName, destName, false, false, progress);
}

void CopyFileEx(const std::string &fileName, const std::string &destName, bool overwriteReadOnly,
                bool shellDialog, QObject *progress)
{
    // The dialog path runs through TFileOperator, with overwriteReadOnly doubling as the
    // no-confirmation flag. A failure or cancel throws EAbort.
    if (shellDialog) {
        TFileOperator op;
        op.Operation = foCopy;
        op.Source = fileName;
        op.Destination = destName;
        op.Options = flNoConfirmMkDir | (overwriteReadOnly ? unsigned(flNoConfirmation) : 0u);
        if (!op.Execute())
            throw EAbort("Operation aborted");
        return;
    }
    const std::string source = Slashes(fileName);
    std::string dest = Slashes(destName);
    if (DirExists(dest))
        dest = NormalDir(dest) + Rtl::ExtractFileName(source);

    Fd in(open(source.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat st;
    // A folder as source gets the open error.
    if (in.fd < 0 || fstat(in.fd, &st) != 0 || S_ISDIR(st.st_mode))
        throw EFOpenError("Cannot open file " + systemtext::Name(fileName));
    // This is checked after the folder expansion, so copying a file into its own folder is caught.
    // A missing destination passes.
    if (SameFile(source, dest))
        throw EFCreateError("Cannot copy file " + systemtext::Name(fileName) + " onto itself");
    // The size is checked before anything is read or created.
    if (st.st_size > CopyBudget)
        throw EInOutError("Stream read error");
    // Declared after the early checks, so only later throws reset the control.
    ProgressReset reset{progress};
    if (progress) {
        SetProgressMax(progress, int(std::min<std::int64_t>(st.st_size, INT_MAX)));
        SetProgressMin(progress, 0);
        SetProgressValue(progress, 0);
    }
    const std::string folder = Rtl::ExtractFilePath(dest);
    if (!folder.empty())
        ForceDirectories(folder);
    // The copy's folder, held from here: every step below goes through it
    // (the held program folder's own descriptor when it lies there).
    fileio::FolderRef place;
    // Failure to open or create the destination's folder is reported as a create error.
    if (!fileio::OpenFolderOf(dest, true, place))
        throw EFCreateError("Cannot create file " + systemtext::Name(destName));
    struct stat dst;
    // An existing, non-writable, non-folder target is refused unless overwriteReadOnly is set.
    // Then the owner write bit is added and the other mode bits are kept.
    if (fstatat(place.Fd(), place.Name().c_str(), &dst, 0) == 0 && !S_ISDIR(dst.st_mode) &&
        faccessat(place.Fd(), place.Name().c_str(), W_OK, AT_EACCESS) != 0) {
        if (!overwriteReadOnly)
            throw EFCreateError("Cannot create file " + systemtext::Name(destName));
        fchmodat(place.Fd(), place.Name().c_str(), (dst.st_mode & 07777) | S_IWUSR, 0);
    }
    // Blocks of 8192 bytes; the size was checked before anything is held.
    std::string data;
    // The stat size is only a hint. A growing file is re-checked against the budget on every
    // block.
    data.reserve(size_t(st.st_size));
    char buffer[8192];
    for (;;) {
        const ssize_t n = read(in.fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            throw EInOutError("Stream read error");
        }
        if (std::int64_t(data.size()) + n > CopyBudget)
            throw EInOutError("Stream read error");
        data.append(buffer, size_t(n));
        if (progress)
            SetProgressValue(progress, int(std::min<std::size_t>(data.size(), INT_MAX)));
        // A read shorter than the buffer, including 0 at end of file, ends the loop.
        if (size_t(n) < sizeof buffer)
            break;
    }
    fileio::AtomicWriter out;
    if (!out.Open(fileio::FolderRef::Entry(place.Fd(), place.Held(), place.Path(), place.Name())) ||
        !out.Write(data.data(), data.size()) || !out.Commit()) {
        // errno from the failed step picks the message: disk full, I/O error or quota give a write
        // error, anything else a create error.
        if (errno == ENOSPC || errno == EIO || errno == EDQUOT)
            throw EInOutError("Stream write error");
        throw EFCreateError("Cannot create file " + systemtext::Name(destName));
    }
    // The copy takes the source's date and time, set on the file just put
    // in the folder.
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    // The times are set on the name inside the held folder, without following links. A failure
    // here is ignored.
    utimensat(place.Fd(), place.Name().c_str(), times, AT_SYMLINK_NOFOLLOW);
}

void MoveFile(const std::string &fileName, const std::string &destName)
{
    const std::string source = Slashes(fileName);
    std::string dest = Slashes(destName);
    // A relative destination is made absolute against the current folder. The source stays as
    // given.
    if (!dest.empty() && dest[0] != '/')
        dest = QDir::current().absoluteFilePath(QString::fromLocal8Bit(dest.c_str())).toLocal8Bit().toStdString();
    // Rename is tried first. When it fails, for example across file systems, the file is copied
    // and the source deleted.
    if (fileio::RenameEntry(source, dest, true))
        return;
    // A missing source gets an open error instead of the copy's message.
    if (FileGetAttr(source) < 0)
        throw EFOpenError("Cannot open file " + systemtext::Name(fileName));
    // CopyFile throws on failure, so the source is removed only after a successful copy.
    CopyFile(source, dest);
    if (!fileio::RemoveEntry(source))
        throw EInOutError("Cannot delete file " + systemtext::Name(fileName));
}

void MoveFileEx(const std::string &fileName, const std::string &destName, bool shellDialog)
{
    if (!shellDialog) {
        MoveFile(fileName, destName);
        return;
    }
    TFileOperator op;
    // Folders that are equal ignoring case make a rename, otherwise a move. Execute sends both
    // through MoveFile.
    op.Operation = Rtl::AnsiCompareText(Rtl::ExtractFilePath(Slashes(fileName)),
                                        Rtl::ExtractFilePath(Slashes(destName))) == 0
                       ? foRename
                       : foMove;
    op.Source = fileName;
    op.Destination = destName;
    // Without confirmation, an existing destination is replaced.
    op.Options = flNoConfirmation | flNoConfirmMkDir;
    if (!op.Execute())
        throw EAbort("Operation aborted");
}

// ---- sizes, dates and attributes ---------------------------------------------------

std::int64_t GetFileSize(const std::string &fileName)
{
    struct stat st;
    // Links are followed, and folders and missing names give -1.
    if (stat(Slashes(fileName).c_str(), &st) != 0 || S_ISDIR(st.st_mode))
        return -1;
    return std::int64_t(st.st_size);
}

Rtl::TDateTime FileDateTime(const std::string &fileName)
{
    struct stat st;
    if (stat(Slashes(fileName).c_str(), &st) != 0)
        return NullDate;
    // Local time, as the file dates of the class library.
    struct tm local;
    // A leap second of 60 is clamped to 59, and milliseconds come from nanoseconds: 123456789 ns
    // gives 123 ms.
    const time_t t = st.st_mtim.tv_sec;
    localtime_r(&t, &local);
    return Rtl::EncodeDate(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday)
           + Rtl::EncodeTime(local.tm_hour, local.tm_min, std::min(local.tm_sec, 59),
                             int(st.st_mtim.tv_nsec / 1000000));
}

bool HasAttr(const std::string &fileName, int attr)
{
    const int a = FileGetAttr(fileName);
    // Every requested bit must be set, so attr 0 is true for any existing name.
    return a >= 0 && (a & attr) == attr;
}

// ---- deleting ------------------------------------------------------------------

bool DeleteFiles(const std::string &fileMask)
{
    std::string mask = Slashes(fileMask);
    // A relative mask is made absolute, so the folder part is never empty. Wildcards apply only to
    // the last component.
    if (!mask.empty() && mask[0] != '/')
        mask = QDir::current().absoluteFilePath(QString::fromLocal8Bit(mask.c_str())).toLocal8Bit().toStdString();
    const std::string dir = Rtl::ExtractFilePath(mask);
    const std::string pattern = Rtl::ExtractFileName(mask);
    DIR *d = opendir(dir.empty() ? "." : dir.c_str());
    if (!d)
        return false;
    std::vector<std::string> names;
    while (dirent *e = readdir(d)) {
        const std::string name = e->d_name;
        // Dot names are always skipped, so "*" leaves hidden files and ".*" matches nothing.
        if (name.empty() || name[0] == '.')
            continue;
        if (IsWild(name, pattern, false))
            names.push_back(name);
    }
    closedir(d);
    bool any = false;
    for (const std::string &name : names) {
        struct stat st;
        const std::string path = dir + name;
        // lstat skips folders and vanished entries. A link is removed itself, not its target.
        if (lstat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode))
            continue;
        any = true;
        // Stops at the first failed removal, and earlier deletions stand.
        if (!fileio::RemoveEntry(path))
            return false;
    }
    // Also false when nothing matched.
    return any;
}

bool DeleteFilesEx(const std::vector<std::string> &fileMasks)
{
    // Stops at the first mask that returns false, including one that matched nothing.
    for (const std::string &m : fileMasks)
        if (!DeleteFiles(m))
            return false;
    return true;
}

bool ClearDir(const std::string &path, bool deleteDir)
{
    std::string dir = RemoveBackSlash(Slashes(path));
    if (dir.empty())
        return false;
    // The root is never emptied, whatever way it is spelt.
    char resolved[PATH_MAX];
    // realpath resolves links and "..", so "/tmp/.." is refused too. If realpath fails, this check
    // is skipped and open decides.
    if (realpath(dir.c_str(), resolved) && std::strcmp(resolved, "/") == 0)
        return false;
    const int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;  // missing, not a folder, or a link
    // ClearAt owns fd from here on.
    if (!ClearAt(fd, deleteDir))
        return false;
    // With deleteDir, everything inside is removed and then the folder itself. Without it,
    // subfolders are emptied but kept.
    if (deleteDir && !fileio::RemoveEntry(dir, AT_REMOVEDIR))
        return false;
    return true;
}

// ---- system folders and names ------------------------------------------------------

std::string GetTempDir()
{
    // Unlike GetWindowsDir, this result ends in a separator.
    return NormalDir(QDir::tempPath().toLocal8Bit().toStdString());
}

std::string GetWindowsDir()
{
    return QDir::homePath().toLocal8Bit().toStdString();
}

std::string GetSystemDir()
{
    return "/usr/lib";
}

bool ValidFileName(const std::string &fileName)
{
    // Only these characters are rejected. Separators and control characters pass.
    return !fileName.empty() && fileName.find_first_of("<>\"[]|") == std::string::npos;
}

static int RangeLock(int handle, std::int64_t offset, std::int64_t size, short type)
{
    struct flock fl {};
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    fl.l_start = off_t(offset);
    fl.l_len = off_t(size);
    // F_SETLK does not wait and returns 0 or errno, such as EAGAIN or EACCES when another process
    // holds a conflicting lock. A size of 0 reaches to the end of the file.
    return fcntl(handle, F_SETLK, &fl) == 0 ? 0 : errno;
}

int FileLock(int handle, std::int64_t offset, std::int64_t lockSize)
{
    // An exclusive write lock.
    return RangeLock(handle, offset, lockSize, F_WRLCK);
}

int FileUnlock(int handle, std::int64_t offset, std::int64_t lockSize)
{
    return RangeLock(handle, offset, lockSize, F_UNLCK);
}

std::string ShortToLongFileName(const std::string &shortName)
{
    // Returns only the last component, or an empty string when the name does not exist.
    return FileGetAttr(shortName) >= 0 ? Rtl::ExtractFileName(Slashes(shortName)) : std::string();
}

// Both directions give the same result here.
std::string LongToShortFileName(const std::string &longName) { return ShortToLongFileName(longName); }
std::string ShortToLongPath(const std::string &shortName) { return Slashes(shortName); }
std::string LongToShortPath(const std::string &longName) { return Slashes(longName); }

// ---- links ---------------------------------------------------------------------

std::string SpecialFolderPath(int folder)
{
    QString path;
    // Unlisted folder ids give an empty string, which CreateFileLink turns into an error.
    switch (folder) {
    case CSIDL_DESKTOP:
    case CSIDL_DESKTOPDIRECTORY:
        path = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
        break;
    case CSIDL_PROGRAMS:
    case CSIDL_STARTMENU:
        path = QStandardPaths::writableLocation(QStandardPaths::ApplicationsLocation);
        break;
    case CSIDL_STARTUP:
        path = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)
               + QStringLiteral("/autostart");
        break;
    default: break;
    }
    return path.toLocal8Bit().toStdString();
}

namespace {
// A desktop entry's Exec value: the program quoted, with the characters
// that the quoting rules reserve escaped.
std::string ExecQuoted(const std::string &target)
{
    std::string q = "\"";
    for (char c : target) {
        // These four characters get a backslash, which is itself doubled for the string rule. "$"
        // becomes two backslashes then "$", and a backslash becomes four backslashes.
        if (c == '"' || c == '`' || c == '$' || c == '\\') {
            // The quoting rule's backslash, itself escaped by the string rule.
            q += "\\\\";
            q += c == '\\' ? std::string("\\\\") : std::string(1, c);
            continue;
        }
        // '%' is doubled so it is not read as a field code.
        if (c == '%')
            q += '%';
        // Line breaks are dropped so the value stays on one line.
        if (c == '\n' || c == '\r')
            continue;
        q += c;
    }
    return q + "\"";
}

std::string OneLine(const std::string &s)
{
    std::string r;
    for (char c : s)
        if (c != '\n' && c != '\r')
            r += c;
    return r;
}
} // namespace

void CreateFileLink(const std::string &fileName, const std::string &displayName, int folder)
{
    const std::string dir = SpecialFolderPath(folder);
    if (dir.empty())
        throw EInOutError("No folder for special folder " + std::to_string(folder));
    ForceDirectories(dir);
    // The file name is the display name with line breaks removed. Other characters, such as '/',
    // are kept.
    const std::string path = NormalDir(dir) + OneLine(displayName) + ".desktop";
    const std::string target = Slashes(fileName);
    // Lines end in CRLF.
    const std::string text = "[Desktop Entry]\r\nType=Application\r\nName=" + OneLine(displayName)
                             + "\r\nExec=" + ExecQuoted(target) + "\r\nIcon=" + OneLine(target)
                             + "\r\n";
    // The entry is written whole, and a failure throws a create error.
    if (!fileio::AtomicWriteFile(path, text))
        throw EFCreateError("Cannot create file " + systemtext::Name(path));
}

void DeleteFileLink(const std::string &displayName, int folder)
{
    const std::string dir = SpecialFolderPath(folder);
    // Without a folder nothing happens. A failed removal, such as a missing link, is ignored.
    if (!dir.empty())
        fileio::RemoveEntry(NormalDir(dir) + OneLine(displayName) + ".desktop");
}
