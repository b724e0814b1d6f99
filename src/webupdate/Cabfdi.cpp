#include "webupdate/Cabfdi.h"

#include "platform/Fd.h"
#include "platform/FileIO.h"
#include "platform/Replacement.h"
#include "platform/OwnedTemp.h"
#include "platform/SysUtils.h"
#include "platform/SystemText.h"
#include "webupdate/MsPackSystem.h"
#include "webupdate/WuPaths.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <map>
#include <memory>
#include <optional>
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
    size_t Stage = 0;     // which staging folder holds it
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

// The folder above path's last part ("/" for a part of the root).
std::string Parent(const std::string &path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string(".") : slash == 0 ? std::string("/") : path.substr(0, slash);
}

// The message of a member that cannot be put in place.
std::string MemberProblem(const TPlacement &p, const std::string &reason)
{
    return "The cabinet's member " + std::string(p.File->filename) + " cannot be put in place: " + reason;
}

// A refusal of the walk (another user's link on the way) is the member's
// problem; a program folder moved or replaced meanwhile, or one this copy
// may no longer write, is thrown on.
template <class Work> bool Walking(const TPlacement &p, std::string &why, Work work)
{
    try {
        return work();
    } catch (const EProgramFolderLost &e) {
        if (!fileio::HeldFolderProblem(p.Target).empty())
            throw;
        why = MemberProblem(p, e.Message);
        return false;
    }
}

// One staging folder: made under a fresh name in a folder of its mount
// through that folder's descriptor, locked while the extraction runs, and
// removed with what it holds on every way out (its lock file last). One left
// by a killed extraction is removed by the next extraction that stages
// there, or at the program's next start when it lies in the program folder.
struct TStage {
    fileio::FolderRef Root;   // the folder it is made in
    ownedtemp::LockedFolder Dir;
    std::string Path() const { return Root.Path() + "/" + Dir.Name(); }
};

// The staging folders of one extraction, one per mount its members' folders
// lie on, so that every member moves into place by a rename within one
// mount: in the folder given for staging (the program folder) when that
// lies on the mount, else in the extraction folder when it does, else in
// the highest folder on the mount between the extraction folder and the
// member's folder (the mount's own top folder there).
class TStages {
public:
    TStages(std::string root, std::string staging) : root_(std::move(root)), staging_(std::move(staging)) {}

    // The staging folder for a member, by the nearest folder that exists
    // at or above its folder; made when its mount has none yet. False (why
    // set) when a folder cannot be opened or the staging folder made.
    bool For(TPlacement &p, std::string &why)
    {
        std::string existing = p.Dir;
        while (existing != root_ && !CabFolderExists(existing))
            existing = Parent(existing);
        const int at = Folder(existing, why);
        if (at < 0)
            return false;
        for (size_t i = 0; i < stages_.size(); ++i)
            if (SameMount(at, stages_[i]->Dir.Fd())) {
                p.Stage = i;
                return true;
            }
        std::string place = existing;
        for (const std::string &candidate : {staging_, root_}) {
            std::string unused;
            const int fd = candidate.empty() ? -1 : Folder(candidate, unused);
            if (fd >= 0 && SameMount(fd, at)) {
                place = candidate;
                break;
            }
        }
        while (place == existing && existing != root_) {
            // Up while the folder above is still inside and on the mount.
            const std::string up = Parent(place);
            if (!wupaths::IsInside(root_, up))
                break;
            const int fd = Folder(up, why);
            if (fd < 0)
                return false;
            if (!SameMount(fd, at))
                break;
            place = existing = up;
        }
        auto stage = std::make_unique<TStage>();
        if (!fileio::OpenFolder(place, stage->Root)) {
            why = "Cannot open the folder " + systemtext::Name(place) + ": " + systemtext::Reason(errno);
            return false;
        }
        if (!stage->Dir.Make(stage->Root.Fd(), CabStagingPrefix)) {
            why = "Cannot make a folder in " + systemtext::Name(place) + ": " + systemtext::Reason(errno);
            return false;
        }
        p.Stage = stages_.size();
        stages_.push_back(std::move(stage));
        return true;
    }
    TStage &operator[](size_t i) { return *stages_[i]; }

private:
    // A folder opened once by the walk; its descriptor, -1 (why set) when
    // it cannot be opened.
    int Folder(const std::string &path, std::string &why)
    {
        auto found = open_.find(path);
        if (found == open_.end()) {
            fileio::FolderRef ref;
            if (!fileio::OpenFolder(path, ref)) {
                why = "Cannot open the folder " + systemtext::Name(path) + ": " + systemtext::Reason(errno);
                return -1;
            }
            found = open_.emplace(path, std::move(ref)).first;
        }
        return found->second.Fd();
    }
    std::string root_, staging_;
    std::map<std::string, fileio::FolderRef> open_;
    std::vector<std::unique_ptr<TStage>> stages_;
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
    if (!out.Open(fileio::FolderRef::Entry(stage.Dir.Fd(), stage.Root.Held(), stage.Path(), p.Staged))) {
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

// Why the system would refuse to rename a file over the entry of the folder
// open at fd (there: what stands at its name, nullptr for nothing); 0 when
// it would not. The folder must let the user write and search it, and in a
// sticky folder a file may be replaced only by its owner or the folder's,
// unless the process acts for every owner (root).
int RenameRefused(int fd, const struct stat *there)
{
    if (faccessat(fd, ".", W_OK | X_OK, AT_EACCESS) != 0)
        return errno;
    struct stat folder;
    if (there && fstat(fd, &folder) == 0 && fileio::StickyKeepsFromUser(folder, *there))
        return EPERM;
    return 0;
}

// The members' folders, each opened once by the walk (the held program
// folder's own descriptor below it) and made when missing; the folders made
// go again when the cabinet is refused before its first member moved.
class TPlaces {
public:
    explicit TPlaces(std::string root) : root_(std::move(root)) {}
    ~TPlaces()
    {
        if (keep_)
            return;
        try {
            for (auto made = made_.rbegin(); made != made_.rend(); ++made)
                fileio::RemoveEntry(*made, AT_REMOVEDIR);
        } catch (const std::exception &) {
            // The program folder was moved or replaced: nothing more is
            // touched there.
        }
    }
    // Every check a member's place must pass before any member moves: its
    // folder is there or made, inside the folder, not reached through a
    // link the walk refuses, on its staging folder's mount, and holds
    // nothing but a plain file (or nothing) at the member's name, which the
    // writer may replace (not another user's file in a shared sticky
    // folder) and the system would let it replace. The staged member gets
    // the mode and group of the file it replaces by the writer's rule.
    bool Check(const TPlacement &p, TStage &stage, std::string &why)
    {
        std::string reason;
        const bool ok = Walking(p, why, [&] {
            if (!Open(p, reason))
                return false;
            const int fd = folders_[p.Dir].Fd();
            struct stat st;
            const bool there = fstatat(fd, Name(p).c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
            if (there && !S_ISREG(st.st_mode)) {
                reason = "its place " + systemtext::Name(p.Target) + " is no longer a plain file inside the folder";
                return false;
            }
            if (!SameMount(fd, stage.Dir.Fd())) {
                reason = "its folder " + systemtext::Name(p.Dir) + " lies on another mount than its staging folder " +
                         systemtext::Name(stage.Path());
                return false;
            }
            const fileio::UniqueFd staged(
                openat(stage.Dir.Fd(), p.Staged.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
            if (staged.Get() < 0) {
                reason = "its staged file is gone: " + systemtext::Reason(errno);
                return false;
            }
            bool freeName = false;
            if (!fileio::ReadyToReplace(staged.Get(), fd, Name(p), p.Target, false, reason, &freeName))
                return false;
            if (freeName)
                free_.insert(p.Target);
            if (const int refused = RenameRefused(fd, there ? &st : nullptr)) {
                reason = "cannot put it at " + systemtext::Name(p.Target) + ": " + systemtext::Reason(refused);
                return false;
            }
            return true;
        });
        if (!ok && why.empty())
            why = MemberProblem(p, reason);
        return ok;
    }
    // Moves a staged member into its place; why not, when not.
    // A place found free is taken only while it still is: whatever came
    // there meanwhile stays (another user's link in a shared sticky folder
    // named as such).
    std::string Move(const TPlacement &p, TStage &stage)
    {
        const int fd = folders_[p.Dir].Fd();
        if (free_.count(p.Target) ? fileio::RenameNoReplace(stage.Dir.Fd(), p.Staged, fd, Name(p))
                                  : renameat(stage.Dir.Fd(), p.Staged.c_str(), fd, Name(p).c_str()) == 0)
            return std::string();
        const int err = errno;
        struct stat there;
        if (err == EEXIST && fstatat(fd, Name(p).c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(there.st_mode))
            if (const std::optional<fileio::Refusal> refused = fileio::NewcomerLinkRefusal(fd, there, p.Target))
                return fileio::ReadRefusal(*refused);
        return "cannot put it at " + systemtext::Name(p.Target) + ": " + systemtext::Reason(err);
    }
    // The first member moved: the folders made stay with it.
    void Keep() { keep_ = true; }

private:
    static std::string Name(const TPlacement &p) { return p.Target.substr(p.Target.rfind('/') + 1); }
    bool Open(const TPlacement &p, std::string &reason)
    {
        if (folders_.count(p.Dir))
            return true;
        if (!CabFolderExists(p.Dir)) {
            fileio::FolderRef parent;
            if (!fileio::OpenFolderOf(p.Dir, false, parent) || mkdirat(parent.Fd(), parent.Name().c_str(), 0777) != 0) {
                reason = "cannot make its folder " + systemtext::Name(p.Dir) + ": " + systemtext::Reason(errno);
                return false;
            }
            made_.push_back(p.Dir);
        }
        fileio::FolderRef folder;
        if (!wupaths::IsInside(root_, p.Dir) || !fileio::OpenFolder(p.Dir, folder)) {
            reason = "its folder " + systemtext::Name(p.Dir) + " is no longer a folder inside the folder";
            return false;
        }
        folders_.emplace(p.Dir, std::move(folder));
        return true;
    }
    std::string root_;
    std::map<std::string, fileio::FolderRef> folders_;
    std::set<std::string> free_;   // places that nothing stood at when checked
    std::vector<std::string> made_;
    bool keep_ = false;
};

// Every member extracted into a staging folder on its folder's mount; every
// place checked (its folder made when missing); then the members moved into
// place, each by a rename within its mount.
int ExtractAll(mscab_decompressor *d, TMsPackSystem &sys, mscabd_cabinet *cab, const std::string &root,
               const std::string &staging, int64_t budget, std::string &why,
               const std::function<bool(std::string &)> &beforeFirstMove)
{
    std::vector<TPlacement> plan;
    if (!Plan(cab, root, budget, plan, why))
        return -1;
    TStages stages(root, staging);
    for (TPlacement &p : plan) {
        std::string reason;
        if (!Walking(p, why, [&] { return stages.For(p, reason); })) {
            if (why.empty())
                why = MemberProblem(p, reason);
            return -1;
        }
    }
    for (size_t i = 0; i < plan.size(); ++i) {
        plan[i].Staged = std::to_string(i);
        std::string reason;
        if (!Stage(d, sys, stages[plan[i].Stage], plan[i], reason)) {
            why = "The cabinet's member " + std::string(plan[i].File->filename) + " could not be extracted: " + reason;
            return -1;
        }
    }
    TPlaces places(root);
    for (const TPlacement &p : plan)
        if (!places.Check(p, stages[p.Stage], why))
            return -1;
    if (beforeFirstMove && !beforeFirstMove(why))
        return -1;
    places.Keep();
    for (const TPlacement &p : plan) {
        const std::string reason = places.Move(p, stages[p.Stage]);
        if (!reason.empty()) {
            why = "The cabinet's member " + std::string(p.File->filename) + " could not be put in place: " + reason;
            return -1;
        }
    }
    return 0;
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
               const std::string &StagingFolder, const std::function<bool(std::string &why)> &BeforeFirstMove)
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
                          why, BeforeFirstMove);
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
