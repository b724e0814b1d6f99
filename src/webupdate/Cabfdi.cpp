#include "webupdate/Cabfdi.h"

#include "platform/FileIO.h"
#include "platform/OwnedTemp.h"
#include "platform/SystemText.h"
#include "webupdate/MsPackSystem.h"
#include "webupdate/WuPaths.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <set>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// The stored DOS date and time as seconds since 1970, read as UTC.
time_t DosTime(const mscabd_file *f)
{
    struct tm t = {};
    t.tm_year = f->date_y - 1900;
    t.tm_mon = f->date_m - 1;
    t.tm_mday = f->date_d;
    t.tm_hour = f->time_h;
    t.tm_min = f->time_m;
    t.tm_sec = f->time_s;
    return timegm(&t);
}

bool SetWriteTime(int dirFd, const std::string &name, time_t when)
{
    struct timespec times[2];
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_OMIT;   // access time unchanged
    times[1].tv_sec = when;
    times[1].tv_nsec = 0;
    return utimensat(dirFd, name.c_str(), times, AT_SYMLINK_NOFOLLOW) == 0;
}

// Where one member goes: its stored name made safe, its file below the
// folder, and that file's folder (made when it is missing).
struct TPlacement {
    mscabd_file *File = nullptr;
    std::string Target;
    std::string Dir;
    std::string Staged;   // the staged file's name in the staging folder
};

// Whether path exists as anything (a link is not followed).
bool Exists(const std::string &path, struct stat &st) { return lstat(path.c_str(), &st) == 0; }

// Every member checked before anything is written: a plain relative name,
// a folder inside the folder that exists or is one level below an existing
// (or planned) one, nothing but a regular file in its place, and all sizes
// together within the budget.
bool Plan(mscabd_cabinet *cab, const std::string &root, int64_t budget, std::vector<TPlacement> &plan,
          std::string &why)
{
    std::set<std::string> newDirs;
    int64_t total = 0;
    for (mscabd_file *f = cab->files; f; f = f->next) {
        const std::string stored = f->filename ? f->filename : "";
        std::string name;
        if (!f->filename || !wupaths::CleanRelativeName(f->filename, name)) {
            why = "The cabinet names a file outside its folder: " + stored;
            return false;
        }
        TPlacement p;
        p.File = f;
        p.Target = root + "/" + name;
        p.Dir = p.Target.substr(0, p.Target.rfind('/'));
        if (!wupaths::IsInside(root, p.Dir)) {
            why = "The cabinet names a file outside its folder: " + stored;
            return false;
        }
        struct stat st;
        if (Exists(p.Dir, st)) {
            if (!CabFolderExists(p.Dir)) {
                why = "The cabinet's folder is not a folder: " + systemtext::Name(p.Dir);
                return false;
            }
        } else {
            const std::string parent = p.Dir.substr(0, p.Dir.rfind('/'));
            if (!CabFolderExists(parent) && newDirs.count(parent) == 0) {
                why = "The cabinet names a folder more than one level deep that does not exist: " +
                      systemtext::Name(p.Dir);
                return false;
            }
            newDirs.insert(p.Dir);
        }
        // A link, a device, a pipe or a folder of the member's name is never
        // replaced or written through.
        if (Exists(p.Target, st) && !S_ISREG(st.st_mode)) {
            why = "The cabinet would replace something that is not a plain file: " + systemtext::Name(p.Target);
            return false;
        }
        // Refused from the sizes the headers announce, before a byte is
        // expanded.
        total += int64_t(f->length);
        if (total > budget) {
            why = "The cabinet's files are too large (more than " + std::to_string(budget) + " bytes in all): " + name;
            return false;
        }
        plan.push_back(std::move(p));
    }
    return true;
}

// Whether a file can be renamed from one folder into the other: the same
// mount, not only the same device (a folder mounted a second time elsewhere
// has its device but refuses renames across).
bool SameMount(int a, int b)
{
    struct statx x{}, y{};
    if (statx(a, "", AT_EMPTY_PATH, STATX_MNT_ID, &x) == 0 && statx(b, "", AT_EMPTY_PATH, STATX_MNT_ID, &y) == 0 &&
        (x.stx_mask & y.stx_mask & STATX_MNT_ID))
        return x.stx_mnt_id == y.stx_mnt_id;
    struct stat there, here;
    return fstat(a, &there) == 0 && fstat(b, &here) == 0 && there.st_dev == here.st_dev;
}

// The staging folder: in the folder given for it when that lies on the
// extraction folder's mount (so that its members move into place),
// else in the extraction folder itself; made under a fresh name through the
// folder's descriptor and locked while the extraction runs, removed with
// what it holds on every way out. One left by a killed extraction is removed
// by the next extraction that stages there, or at the program's next start
// when it lies in the program folder.
struct TStage {
    bool Make(const std::string &root, const std::string &staging, std::string &why)
    {
        if (!fileio::OpenFolder(root, Root)) {
            why = "Cannot open the folder " + systemtext::Name(root) + ": " + systemtext::Reason(errno);
            return false;
        }
        fileio::FolderRef other;
        if (!staging.empty() && staging != root && fileio::OpenFolder(staging, other) && SameMount(other.Fd(), Root.Fd()))
            Root = std::move(other);
        if (!Dir.Make(Root.Fd(), CabStagingPrefix)) {
            why = "Cannot make a folder in " + systemtext::Name(Root.Path()) + ": " + systemtext::Reason(errno);
            return false;
        }
        return true;
    }
    fileio::FolderRef Root;
    ownedtemp::LockedFolder Dir;
};

// Why a member could not be extracted, when the extraction failed.
std::string ExtractFailure(const TMsPackSystem &sys)
{
    if (sys.WriteError)
        return "cannot write it: " + systemtext::Reason(sys.WriteError);
    if (sys.ReadError)
        return "the cabinet cannot be read: " + systemtext::Reason(sys.ReadError);
    return "its data are damaged";
}

// One member into its staged file, with its stored time; why not, when not.
bool Stage(mscab_decompressor *d, TMsPackSystem &sys, TStage &stage, TPlacement &p, std::string &why)
{
    fileio::AtomicWriter out;
    if (!out.Open(fileio::FolderRef::Entry(stage.Dir.Fd(), stage.Root.Held(), stage.Root.Path() + "/" + stage.Dir.Name(),
                                           p.Staged))) {
        why = "cannot write it: " + systemtext::Reason(errno);
        return false;
    }
    const int64_t announced = int64_t(p.File->length);
    sys.SetOutput(&out, announced);
    const bool extracted = d->extract(d, p.File, const_cast<char *>(p.Staged.c_str())) == MSPACK_ERR_OK;
    if (sys.OverBudget) {
        why = "its data hold more than the " + std::to_string(announced) + " bytes the cabinet announces for it";
        return false;
    }
    if (!extracted) {
        why = ExtractFailure(sys);
        return false;
    }
    if (sys.Budget != 0) {
        why = "its data hold " + std::to_string(announced - sys.Budget) + " bytes, the cabinet announces " +
              std::to_string(announced);
        return false;
    }
    if (!out.Commit()) {
        why = "cannot write it: " + systemtext::Reason(errno);
        return false;
    }
    SetWriteTime(stage.Dir.Fd(), p.Staged, DosTime(p.File));
    return true;
}

// Puts one staged member in place: its folder made when missing and the
// file renamed into it, each step through the descriptors of the folders
// (reached from the held program folder's own when it lies there).
std::string Install(const TStage &stage, const std::string &root, const TPlacement &p)
{
    if (!CabFolderExists(p.Dir)) {
        fileio::FolderRef parent;
        if (!fileio::OpenFolderOf(p.Dir, false, parent) || mkdirat(parent.Fd(), parent.Name().c_str(), 0777) != 0)
            return "cannot make its folder " + systemtext::Name(p.Dir) + ": " + systemtext::Reason(errno);
    }
    fileio::FolderRef place;
    struct stat st;
    if (!wupaths::IsInside(root, p.Dir) || !fileio::OpenFolderOf(p.Target, false, place) ||
        (fstatat(place.Fd(), place.Name().c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISREG(st.st_mode)))
        return "its place " + systemtext::Name(p.Target) + " is no longer a plain file inside the folder";
    if (renameat(stage.Dir.Fd(), p.Staged.c_str(), place.Fd(), place.Name().c_str()) != 0)
        return "cannot put it at " + systemtext::Name(p.Target) + ": " + systemtext::Reason(errno);
    return std::string();
}

// Every member extracted into a staging folder inside the folder, then moved
// into place once all of them are whole.
int ExtractAll(mscab_decompressor *d, TMsPackSystem &sys, mscabd_cabinet *cab, const std::string &root,
               const std::string &staging, int64_t budget, std::string &why)
{
    std::vector<TPlacement> plan;
    if (!Plan(cab, root, budget, plan, why))
        return -1;
    TStage stage;
    if (!stage.Make(root, staging, why))
        return -1;
    bool ok = true;
    for (size_t i = 0; ok && i < plan.size(); ++i) {
        plan[i].Staged = std::to_string(i);
        std::string reason;
        ok = Stage(d, sys, stage, plan[i], reason);
        if (!ok)
            why = "The cabinet's member " + std::string(plan[i].File->filename) + " could not be extracted: " + reason;
    }
    for (size_t i = 0; ok && i < plan.size(); ++i) {
        const std::string reason = Install(stage, root, plan[i]);
        ok = reason.empty();
        if (!ok)
            why = "The cabinet's member " + std::string(plan[i].File->filename) + " could not be put in place: " +
                  reason;
    }
    return ok ? 0 : -1;
}

// The decompressor and its cabinet, released on every way out (a refusal
// thrown from the staging or the writer included): the file functions
// outlive the decompressor, which closes the cabinet file with the cabinet.
struct TCabinet {
    TMsPackSystem Sys;
    mscab_decompressor *D = mspack_create_cab_decompressor(Sys.System());
    mscabd_cabinet *Cab = nullptr;
    TCabinet() = default;
    TCabinet(const TCabinet &) = delete;
    TCabinet &operator=(const TCabinet &) = delete;
    ~TCabinet()
    {
        if (D && Cab)
            D->close(D, Cab);
        if (D)
            mspack_destroy_cab_decompressor(D);
    }
    bool Open(const std::string &path)
    {
        Cab = D->open(D, const_cast<char *>(path.c_str()));
        return Cab != nullptr;
    }
};

} // namespace

bool CabFolderExists(const std::string &Path)
{
    struct stat st;
    return !Path.empty() && stat(Path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

int CabExtract(const std::string &Cabinet, const std::string &Folder, int64_t Budget, std::string *Why,
               const std::string &StagingFolder)
{
    std::string why;
    const int result = [&] {
        const int probe = open(Cabinet.c_str(), O_RDONLY | O_CLOEXEC);
        if (probe < 0) {
            why = "Cannot read the cabinet: " + systemtext::Reason(errno);
            return -1;
        }
        close(probe);
        const auto bare = [](std::string folder) {
            while (folder.size() > 1 && folder.back() == '/')
                folder.pop_back();
            return folder;
        };
        const std::string root = bare(Folder.empty() ? "." : wupaths::Slashes(Folder));
        if (!CabFolderExists(root)) {
            why = "The cabinet's folder does not exist: " + root;
            return -1;
        }
        TCabinet cabinet;
        if (!cabinet.D) {
            why = "Out of memory";
            return -1;
        }
        if (!cabinet.Open(Cabinet)) {
            why = "The file is not a cabinet or is damaged";
            return -1;
        }
        return ExtractAll(cabinet.D, cabinet.Sys, cabinet.Cab, root, bare(wupaths::Slashes(StagingFolder)), Budget,
                          why);
    }();
    if (Why)
        *Why = result == 0 ? std::string() : why;
    return result;
}

void CabSweepStaging(const std::string &Folder)
{
    fileio::FolderRef folder;
    try {
        if (fileio::OpenFolder(Folder, folder))
            ownedtemp::SweepUnlocked(folder.Fd(), CabStagingPrefix);
    } catch (const std::exception &) {
        // A folder that no longer stands at its path is not swept.
    }
}
