// The restart through the updater that the program carries, and the
// programs the update starts and waits for.
#include "webupdate/WUpdate.h"

#include "platform/AppPaths.h"
#include "platform/Dialogs.h"
#include "platform/FileIO.h"
#include "platform/HandlerGuard.h"
#include "platform/SysUtils.h"
#include "platform/SystemText.h"
#include "webupdate/WuPaths.h"
#include "webupdate/WuProcess.h"
#include "webupdate/WuResult.h"
#include "webupdate/WuTemp.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <stdexcept>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

// The updater program, SZDD-compressed at build time.
extern const unsigned char WuUpdaterImage[];
extern const size_t WuUpdaterImageSize;

const char *const TWebUpdate::ClosingFailedText = "The application could not close, the update was stopped";

namespace {

// The application folder by its absolute path, the root as "/".
std::string AbsoluteFolder(const std::string &folder)
{
    const std::string absolute = AppPaths::NormalPath(folder);
    return absolute.empty() ? std::string("/") : absolute;
}

} // namespace

std::vector<std::string> TWebUpdate::UpdaterArguments(const std::string &Updater, pid_t Pid) const
{
    std::vector<std::string> args{Updater, std::to_string(Pid), AppProgram, std::to_string(AppParams.size())};
    args.insert(args.end(), AppParams.begin(), AppParams.end());
    args.insert(args.end(), AppCompList.begin(), AppCompList.end());
    return args;
}

std::string TWebUpdate::UpdaterResultFile() const
{
    const std::string folder = AbsoluteFolder(AppFolder);
    return (folder.back() == '/' ? folder : folder + "/") + wuresult::FileName;
}

bool TWebUpdate::TakeUpdaterResult(std::vector<std::string> &Lines)
{
    wuresult::Take(UpdaterResultFile(), Lines);
    Lines.insert(Lines.end(), NotFinishedAtStart.begin(), NotFinishedAtStart.end());
    NotFinishedAtStart.clear();
    return !Lines.empty();
}

bool TWebUpdate::TakeFinishedAtStart(std::vector<std::string> &Lines)
{
    Lines = std::move(FinishedAtStart);
    FinishedAtStart.clear();
    return !Lines.empty();
}

std::string TWebUpdate::ExtractUpdateResource()
{
    const std::string dir = GetTempDirectory();
    if (dir.empty())
        return std::string();
    const std::string packed = dir + "upd.ex_";
    const std::string updater = dir + wuprocess::UpdaterFileName;
    if (!fileio::AtomicWriteFile(packed, std::string(reinterpret_cast<const char *>(WuUpdaterImage), WuUpdaterImageSize))) {
        SetError(errno, systemtext::Reason(errno));
        return std::string();
    }
    if (!ExpandLZFile(packed) || chmod(updater.c_str(), 0700) != 0)
        return std::string();
    return updater;
}

void TWebUpdate::DoRestart()
{
    bool allow = true;
    if (OnAppRestart)
        OnAppRestart(this, allow);
    else if (!SilentRestart)
        allow = Dialogs::MessageBox(nullptr, wustatus::Text(wustatus::ShutdownPrompt), "Confirm",
                                    Dialogs::Button::Yes | Dialogs::Button::No,
                                    Dialogs::Icon::Question) == Dialogs::Button::Yes;
    if (!allow) {
        // The updater was to finish an install the last update left: it
        // stays unfinished.
        TellPendingInstalls();
        return;
    }
    FUpdaterPid = -1;
    // Whatever happens below, the temporary folder does not outlive it
    // unless the updater runs from it.
    struct Leave {
        TWebUpdate &w;
        ~Leave()
        {
            if (w.FUpdaterPid < 0)
                w.RemoveTempDirectory();
        }
    } leave{*this};
    // The components lie in the program folder this copy holds. When its
    // path names another folder now, that one gets none of them and the
    // program is not started on it: the reason goes into the held folder,
    // for its next start, and the restart fails with it.
    const std::string folder = AbsoluteFolder(AppFolder);
    const std::string resultFile = UpdaterResultFile();
    // A folder that stands but that this copy may no longer write (another
    // copy holds it now) gets nothing at all.
    const std::string problem = fileio::HeldFolderLostProblem(resultFile);
    if (problem.empty())
        fileio::CheckHeldFolder(resultFile);
    if (!problem.empty()) {
        const std::string reason = wuresult::FolderLostReason(problem, resultFile);
        std::vector<std::string> lines{wuresult::FolderLost(reason)};
        for (const std::string &component : AppCompList)
            lines.push_back(wuresult::NotApplied(wupaths::InFolder(folder, component), reason));
        wuresult::Write(fileio::HeldFolderEntry(folder, resultFile.substr(resultFile.rfind('/') + 1)), lines);
        throw EProgramFolderLost(lines.front());
    }
    const std::string updater = ExtractUpdateResource();
    int err = errno;
    if (!updater.empty()) {
        // The updater waits on this process itself, not on a number that
        // could be reused: it gets a descriptor of it. It works in the
        // application folder, where the components are, and starts the
        // program again on that folder: both by absolute paths, so neither
        // a relative MIXDECK_HOME nor the folder the updater works in can
        // lead it anywhere else. It starts in the held folder itself and acts
        // only while the path still names that folder.
        const fileio::FolderRef itself = fileio::HeldFolderEntry(folder, ".");
        const int pidfd = int(syscall(SYS_pidfd_open, getpid(), 0));
        wuprocess::SpawnOptions options;
        options.cwd = folder;
        options.cwdFd = itself.Fd();
        options.extraEnv.push_back("MIXDECK_HOME=" + folder);
        options.extraEnv.push_back(std::string(wuprocess::FolderVariable) + "=" + folder);
        if (!RestartProgram.empty())
            options.extraEnv.push_back(std::string(wuprocess::ProgramVariable) + "=" + RestartProgram);
        // What the updater cannot do is shown at the next start.
        options.extraEnv.push_back(std::string(wuresult::ResultVariable) + "=" + UpdaterResultFile());
        if (pidfd >= 0) {
            options.passFd = pidfd;
            options.extraEnv.push_back(std::string(wuprocess::PidFdVariable) + "=3");
        }
        FUpdaterPid = wuprocess::Spawn(updater, UpdaterArguments(updater, getpid()), options);
        err = errno;
        if (pidfd >= 0)
            close(pidfd);
    }
    if (FUpdaterPid < 0) {
        // The application goes on when its updater cannot start.
        DoStatus(wustatus::SpawnFailed, systemtext::Reason(err ? err : ENOENT), 9, err);
        return;
    }
    // The updater runs from the temporary folder and removes it at its end.
    const std::string updaterFolder = FTempDirectory;
    if (!FTempDirectory.empty() && wutemp::SetOwner(FTempDirectory, FUpdaterPid))
        FTempDirectory.clear();
    try {
        if (OnAppDoClose)
            OnAppDoClose(this);
        else
            TApplication::Terminate();
    } catch (const std::exception &e) {
        // The application cannot close, so the updater would wait for an end
        // that does not come and then act behind the user's back: it is
        // stopped before it has touched anything, and its folder goes.
        StopUpdater(updaterFolder);
        FClosingFailed = true;
        throw std::runtime_error(std::string(ClosingFailedText) + ": " + e.what());
    } catch (...) {
        StopUpdater(updaterFolder);
        FClosingFailed = true;
        throw std::runtime_error(ClosingFailedText);
    }
}

void TWebUpdate::StopUpdater(const std::string &Folder)
{
    if (FUpdaterPid <= 0)
        return;
    kill(FUpdaterPid, SIGKILL);
    wuprocess::WaitChild(FUpdaterPid);
    if (!Folder.empty()) {
        if (FTempDirectory.empty())
            wutemp::RemoveIfOwnedBy(Folder, FUpdaterPid);
        else
            RemoveTempDirectory();
    }
    FUpdaterPid = -1;
}

bool TWebUpdate::RunAndWait(const std::string &CommandLine)
{
    return RunAndWait(wuprocess::SplitCommandLine(CommandLine));
}

bool TWebUpdate::RunAndWait(const std::vector<std::string> &Arguments)
{
    const pid_t pid = wuprocess::SpawnInFolder(AppFolder, Arguments, wuprocess::InFolder(AppFolder));
    if (pid < 0) {
        SetError(errno, systemtext::Reason(errno));
        return false;
    }
    const int code = wuprocess::WaitChild(pid);
    if (code == 0)
        return true;
    SetError(code + 8192, "The program ended with exit code " + std::to_string(code));
    return false;
}
