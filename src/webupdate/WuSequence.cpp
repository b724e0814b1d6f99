// The update run: the control file's instructions in their fixed order.
#include "webupdate/WUpdate.h"

#include "platform/AppPaths.h"
#include "platform/Classes.h"
#include "platform/Dialogs.h"
#include "platform/Rtl.h"
#include "platform/SystemText.h"
#include "webupdate/Cabfdi.h"
#include "webupdate/WuInstall.h"
#include "webupdate/WuControl.h"
#include "webupdate/WuDates.h"
#include "webupdate/WuPaths.h"
#include "webupdate/WuProcess.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace {

// Every two-character "\n" of a message becomes a line break.
std::string Lines(const std::string &text)
{
    return Rtl::StringReplace(text, "\\n", "\n", Rtl::rfReplaceAll);
}

bool InComps(const std::string &comps, const std::string &name)
{
    return !name.empty() && Rtl::UpperCase(comps).find(Rtl::UpperCase(name)) != std::string::npos;
}

// Restores a flag on leaving a scope.
struct FlagScope {
    bool &flag;
    explicit FlagScope(bool &f) : flag(f) { flag = true; }
    ~FlagScope() { flag = false; }
};

} // namespace

void TWebUpdate::DoThreadUpdate()
{
    if (FBusy || FRunning)
        return;
    FBusy = true;
    FAborted = false;
    std::shared_ptr<bool> alive = FAlive;
    auto run = [this, alive] {
        if (!*alive)
            return;
        // The run reports its own failures; whatever might still escape it
        // never keeps the done event from coming.
        try {
            DoUpdate();
        } catch (const std::exception &e) {
            if (*alive)
                RunFailed(e.what());
        } catch (...) {
            if (*alive)
                RunFailed("");
        }
        if (*alive)
            ThreadDone();
    };
    if (QCoreApplication *app = QCoreApplication::instance())
        QMetaObject::invokeMethod(app, run, Qt::QueuedConnection);
    else
        run();
}

void TWebUpdate::Abort()
{
    if (!FRunning && !FBusy)
        return;
    FAborted = true;
    RestartRequested = false;
}

void TWebUpdate::ThreadDone()
{
    // The done event comes once; a failure in its handler is reported like
    // any other failure of the run, and takes the restart with it.
    std::string failure;
    bool failed = false;
    try {
        if (OnThreadUpdateDone)
            OnThreadUpdateDone(this);
    } catch (const std::exception &e) {
        failed = true;
        failure = e.what();
    } catch (...) {
        failed = true;
    }
    FBusy = false;
    if (failed) {
        Step();
        RunFailed(failure);
        return;
    }
    if (RestartRequested && AppCompUpdated)
        RestartReported();
}

void TWebUpdate::Step(int Id, int32_t StatusCode, const std::string &Arg, int32_t ErrCode)
{
    FStep = TStepFailure{Id, Arg, StatusCode, ErrCode};
}

void TWebUpdate::RunFailed(const std::string &Why)
{
    RestartRequested = false;
    const TStepFailure step = FStep;
    // The step failed with this error, not with a transfer: its status
    // must not read as the last transfer's failure.
    ClearFailure();
    try {
        SetError(-1, Why.empty() ? std::string("The update failed") : Why);
        Error();
        if (step.Id != 0)
            DoStatus(step.Id, step.Arg, step.StatusCode, step.ErrCode);
    } catch (...) {
        // The status handler failed as well: the cause still reaches the user.
        Dialogs::MessageBox(nullptr, FLastErrorText, "Error", Dialogs::Button::OK);
    }
}

void TWebUpdate::RestartReported()
{
    // A failure thrown before the updater started (the restart refused, a
    // handler's error) started nothing: what was refused is the last word,
    // no failed start follows it. (A start that failed is told by DoRestart
    // itself.) One in closing the application stopped the updater again,
    // and the run failed.
    FClosingFailed = false;
    std::string why;
    try {
        DoRestart();
        return;
    } catch (const std::exception &e) {
        why = e.what();
    } catch (...) {
    }
    if (FClosingFailed)
        Step();
    else
        Step(0);
    RunFailed(why);
}

bool TWebUpdate::Question(const std::string &Text)
{
    return Dialogs::MessageBox(nullptr, Text, "Confirm", Dialogs::Button::Yes | Dialogs::Button::No,
                               Dialogs::Icon::Question) == Dialogs::Button::Yes;
}

std::vector<std::string> TWebUpdate::ExpandWords(const std::string &Text)
{
    std::vector<std::string> words = wuprocess::SplitCommandLine(Text);
    for (std::string &word : words)
        word = ExpandPath(word);
    return words;
}

void TWebUpdate::RunCommand(const std::vector<std::string> &Arguments)
{
    // Only a program of the application folder, never through a shell; it
    // runs on its own.
    const pid_t pid = wuprocess::SpawnInFolder(AppFolder, Arguments, wuprocess::InFolder(AppFolder));
    if (pid < 0) {
        const int err = errno;
        const std::string commandLine = wuprocess::JoinCommandLine(Arguments);
        SetError(err ? err : -1, err == EACCES ? "A program outside the program folder was refused: " + commandLine
                                               : "Cannot start " + commandLine + ": " + systemtext::Reason(err));
        Error();
    } else {
        wuprocess::ReapLater(pid);
    }
}

void TWebUpdate::ShowURL(const std::string &Url)
{
    const std::string scheme = Rtl::LowerCase(Url.substr(0, Url.find(':') == std::string::npos ? 0 : Url.find(':')));
    if (scheme != "http" && scheme != "https")
        return;
    Dialogs::ShellOpen(MakeProxyUrl(Url, ProxyUserID, ProxyPassword));
}

void TWebUpdate::DoUpdate()
{
    if (FRunning)
        return;
    FlagScope running(FRunning);
    // A threaded run may have been ended before it began.
    if (!FBusy)
        FAborted = false;
    if (!AppFolder.empty()) {
        const std::string folder = AppPaths::NormalPath(AppFolder);
        AppFolder = folder.empty() ? std::string("/") : folder;
    }
    AppCompUpdated = false;
    FTPDirectorySet = false;
    FInstalledNames.clear();
    FAttemptedFiles = 0;
    FFilesInPlace = false;
    FWaitsForStart = false;
    FNoted.clear();
    FNotedUnreadable = false;
    FTried.clear();
    FPendingNoted.clear();
    const bool internet = UpdateType != TWebUpdateType::fileUpdate;
    std::unique_ptr<TWebUpdateConnection> connection;
    std::string copy;
    // Every step may fail with an error: the step's failure status ends the
    // run, which closes as usual.
    try {
        // An install the last update began and did not end, first.
        Step();
        FinishNotedInstalls();
        Step(wustatus::ControlFileNotFound, 2);
        std::string address = URLGet();
        if (address.empty())
            address = URL;
        address = ExpandPath(address);

        bool connected = !internet;
        if (internet) {
            Step(wustatus::CannotOpenConnection, 1);
            DoStatus(wustatus::CheckingConnection, "", 3, 0);
            // The connection always counts as present: nothing to dial.
            DoStatus(wustatus::FoundConnection, "", 3, 0);
            connection = OpenInternet();
            if (!connection) {
                DoStatus(wustatus::CannotOpenConnection, "", 1, 0);
            } else if (UpdateType == TWebUpdateType::ftpUpdate) {
                Step(wustatus::CannotConnectHost, 1, Host);
                DoStatus(wustatus::ConnectHost, Host, 3, 3);
                if (!ConnectFTP(*connection)) {
                    Error();
                    connection.reset();
                    DoStatus(wustatus::CannotConnectHost, Host, 1, 0);
                } else {
                    connected = true;
                }
            } else {
                connected = true;
            }
        }

        if (connected) {
            Step(wustatus::ControlFileNotFound, 2);
            copy = GetTempDirectory() + URLtoFile(address);
            // The control file is refused beyond its limit while it comes.
            if (!URLGetFile(connection.get(), address, GetTempDirectory(), false, {}, TUpdateControlFile::MaxBytes)) {
                if (!FAborted)
                    DoStatus(wustatus::ControlFileNotFound, "", 2, 0);
            } else {
                TUpdateControlFile ini;
                if (!ini.LoadFromFile(copy)) {
                    // It came, but cannot be read back: why, before it
                    // counts as not found.
                    SetError(-1, "The update control file that came cannot be read: " + systemtext::Name(copy));
                    Error();
                    DoStatus(wustatus::ControlFileNotFound, "", 2, 0);
                } else {
                    // Found: from here a failure is one of the run.
                    Step();
                    DoStatus(wustatus::ControlFileFound, "", 3, 0);
                    RunSteps(connection.get(), ini, address);
                }
            }
        }
    } catch (const std::exception &e) {
        // An error inside the run ends the run, not the program.
        RunFailed(e.what());
    } catch (...) {
        RunFailed("");
    }

    // Closing: its status may fail like any step; nothing of the run stays
    // in the temporary folder either way.
    connection.reset();
    if (!copy.empty())
        unlink(copy.c_str());
    RemoveTempDirectory();
    if (internet) {
        try {
            Step();
            DoStatus(wustatus::ClosedConnection, "", 3, 0);
        } catch (const std::exception &e) {
            RunFailed(e.what());
        } catch (...) {
            RunFailed("");
        }
    }
    if (RestartRequested && AppCompUpdated && !FBusy)
        RestartReported();
}

bool TWebUpdate::RunSteps(TWebUpdateConnection *Connection, TUpdateControlFile &Ini, const std::string &)
{
    // Signature.
    if (SignatureCheck && Ini.Value("update", "signature") != Signature) {
        DoStatus(wustatus::InvalidSignature, "", 11, 4);
        return false;
    }

    // Date.
    double versionDate = wudates::BaseDate();
    bool dateBased = false, validTime = false;
    const std::string dateText = Ini.Value("update", "date");
    if (!dateText.empty()) {
        DoStatus(wustatus::DateUpdateFound, "", 3, 0);
        double date = 0;
        const bool validDate = wudates::ParseDate(dateText, DateFormat, DateSeparator, date);
        if (validDate)
            versionDate = date;
        const std::string timeText = Ini.Value("update", "time");
        double time = 0;
        if (!timeText.empty() && wudates::ParseTime(timeText, TimeFormat, TimeSeparator, time)) {
            validTime = true;
            versionDate += time;
        }
        // A date that cannot be read is never newer than the remembered one;
        // an update that did not finish is not installed, whatever was
        // remembered.
        if (!validDate || (!Unfinished() && UpdateDateGet() >= versionDate)) {
            DoStatus(wustatus::NoNewVersion, "", 4, 0);
            return false;
        }
        dateBased = true;
        // Read in the control file's format, told in the system's.
        DoStatus(wustatus::NewVersionFound, wudates::SystemShortDate(versionDate), 5, 0);
    }

    if (FAborted)
        return false;
    // Post.
    if (PostUpdateInfo().Enabled) {
        Step(wustatus::PostResourceFailed, 17, "", 5);
        DoPostUpdateInfo();
        bool allow = true;
        if (OnProcessPostResult)
            OnProcessPostResult(this, allow);
        if (!allow)
            return false;
        Step();
    }

    // Version tests.
    const bool skipTests = (dateBased && validTime) || (!validTime && !Ini.Value("update", "unconditional").empty());
    if (!skipTests) {
        const std::string newVersion = Ini.Value("update", "newversion");
        const int64_t newSize = Ini.Size("update", "newsize");
        const std::string localVersion = wupaths::Slashes(ExpandPath(Ini.Value("update", "localversion")));
        const std::optional<uint32_t> newChecksum = Ini.Checksum("update", "newchecksum");
        if ((!newVersion.empty() || newSize > 0 || newChecksum) && !localVersion.empty()) {
            if (newChecksum)
                DoStatus(wustatus::ChecksumUpdate, "", 3, 0);
            else if (newSize > 0)
                DoStatus(wustatus::SizeUpdate, "", 3, 0);
            else
                DoStatus(wustatus::VersionUpdate, "", 3, 0);
        }
        if (!Unfinished() && !CheckVersions(newVersion, localVersion, newSize, newChecksum)) {
            DoStatus(wustatus::NoNewVersion, "", 4, 0);
            return false;
        }
        DoStatus(wustatus::NewVersionFound, newVersion, 5, 0);
    }

    if (FAborted)
        return false;
    // Custom.
    if (OnCustomValidate) {
        bool allow = true;
        OnCustomValidate(this, Ini.Value("custom", "validatemsg"), Ini.Value("custom", "validateparam"), allow);
        if (!allow)
            return false;
    }
    if (OnCustomProcess)
        OnCustomProcess(this, Ini.Value("custom", "processmsg"), Ini.Value("custom", "processparam"));

    // Application.
    RestartRequested = Ini.Integer("application", "appupdate", 0) == 1;
    {
        // The program is the text up to the first blank, the parameters the
        // words after it: split as the control file writes them, then each
        // part expanded on its own.
        const std::string appname = Ini.Value("application", "appname");
        const size_t blank = appname.find(' ');
        AppProgram = ExpandPath(appname.substr(0, blank));
        AppParams = blank == std::string::npos ? std::vector<std::string>() : ExpandWords(appname.substr(blank + 1));
        if (AppProgram.empty() && AppParams.empty())
            RestartRequested = false;
        const std::string given = wuprocess::JoinCommandLine(AppParams);
        std::string params = given;
        if (OnSetAppParams)
            OnSetAppParams(this, params);
        // Parameters a handler wrote are taken as it wrote them; emptied
        // ones keep those of the control file.
        if (!params.empty() && params != given)
            AppParams = wuprocess::SplitCommandLine(params);
        AppName = AppProgram + (AppParams.empty() ? "" : " " + wuprocess::JoinCommandLine(AppParams));
        if (AppName.find(' ') != std::string::npos)
            AppName = "\"" + AppName + "\"";
    }
    const std::string appcomps = Ini.Value("application", "appcomps");
    AppComps = ExpandPath(appcomps);
    AppCompList = ExpandWords(appcomps);
    SilentRestart = Ini.Integer("application", "silentrestart", 0) == 1;

    if (FAborted)
        return false;
    // Message.
    const std::string msg = Lines(Ini.Value("action", "msg"));
    if (!msg.empty()) {
        DoStatus(wustatus::MessageInstruction, "", 3, 0);
        Dialogs::MessageBox(nullptr, msg, "Information", Dialogs::Button::OK, Dialogs::Icon::Information);
    }
    if (!ExpandPath(Ini.Value("action", "htmldlg")).empty())
        DoStatus(wustatus::HtmlDialogInstruction, "", 7, 0);
    if (FAborted)
        return false;
    const std::vector<std::string> before = ExpandWords(Ini.Value("action", "runbefore"));
    if (!before.empty())
        RunCommand(before);

    if (FAborted)
        return false;
    // Query.
    const std::string query = Lines(Ini.Value("action", "query"));
    if (!query.empty()) {
        DoStatus(wustatus::QueryInstruction, "", 3, 0);
        if (Dialogs::MessageBox(nullptr, query, "Information", Dialogs::Button::Yes | Dialogs::Button::No,
                                Dialogs::Icon::Information) == Dialogs::Button::No) {
            RestartRequested = false;
            return false;
        }
    }

    if (FAborted)
        return false;
    // What's new and agreement.
    const std::string whatsNew = Ini.Value("whatsnew", "file");
    if (!whatsNew.empty()) {
        DoStatus(wustatus::WhatsNewInstruction, "", 12, 0);
        Step(wustatus::WhatsNewRefused, 14);
        if (WhatsNewDialog(Connection, whatsNew, Ini.Value("whatsnew", "caption"), Ini.Value("whatsnew", "okbtn", "Ok"),
                           Ini.Value("whatsnew", "cancelbtn", "Cancel")) != 1) {
            DoStatus(wustatus::WhatsNewRefused, "", 14, 0);
            RestartRequested = false;
            return false;
        }
    }
    const std::string eula = Ini.Value("eula", "file");
    if (!eula.empty()) {
        DoStatus(wustatus::LicenseInstruction, "", 13, 0);
        Step(wustatus::LicenseRefused, 15);
        if (EULADialog(Connection, eula, Ini.Value("eula", "caption"), Ini.Value("eula", "okbtn", "Ok"),
                       Ini.Value("eula", "accept", "I accept"), Ini.Value("eula", "notaccept", "I do not accept")) != 1) {
            DoStatus(wustatus::LicenseRefused, "", 15, 0);
            RestartRequested = false;
            return false;
        }
    }

    Step();
    if (FAborted)
        return false;
    if (dateBased)
        UpdateDatePut(versionDate);
    if (Utility && ApplyPatch)
        ExtractUtility();
    const std::string updateUrl = Ini.Value("action", "updateURL");
    if (!updateUrl.empty()) {
        DoStatus(wustatus::RedirectInstruction, "", 3, 0);
        URLPut(updateUrl);
    }
    const std::string showUrl = ExpandPath(Ini.Value("action", "showURL"));
    if (!showUrl.empty()) {
        DoStatus(wustatus::ShowUrlInstruction, "", 3, 0);
        ShowURL(showUrl);
    }

    if (!Ini.Value("files", "count").empty())
        WorkFiles(Connection, Ini);
    FFilesInPlace = !FInstalledNames.empty();
    Step();
    if (FAborted)
        return false;
    TellNotedInstalls();

    const std::vector<std::string> after = ExpandWords(Ini.Value("action", "runafter"));
    if (!after.empty())
        RunCommand(after);
    DoStatus(wustatus::FinishedControlFile, "", 3, 0);
    return true;
}

void TWebUpdate::WorkFiles(TWebUpdateConnection *Connection, TUpdateControlFile &Ini)
{
    int count = 0;
    if (!Ini.FileCount(count))
        throw std::runtime_error("The update control file's file count is not a whole number from 0 to " +
                                 std::to_string(TUpdateControlFile::MaxFiles) + ": " + Ini.Value("files", "count"));
    TWebUpdateUpdate asking = UpdateUpdate;
    TStringList list;
    if (OnGetFileList) {
        for (int i = 1; i <= count; ++i)
            list.Add(Ini.File(i).Descr);
        OnGetFileList(this, list);
    }
    DoStatus(wustatus::FileUpdateInstruction, "", 3, 0);
    for (int i = 1; i <= count && !FAborted; ++i) {
        Step();
        TUpdateFileEntry e = Ini.File(i);
        const std::string url = ExpandPath(e.Url);
        Step(wustatus::CannotDownloadUpdate, 2, url);
        const std::string entry = OnGetFileList ? (i - 1 < list.Count() ? list[i - 1] : std::string()) : "ok";
        if (url.empty() || entry.empty())
            continue;
        const std::string localVersion = wupaths::Slashes(ExpandPath(e.LocalVersion));
        std::string targetDir;
        bool targetOk = true;
        if (!e.TargetDir.empty()) {
            // The folder must lie inside the application's (or the private
            // temporary) folder.
            targetOk = ConfinePath(AddBackslash(wupaths::Slashes(e.TargetDir)), targetDir);
            if (targetOk && !DirExists(targetDir))
                CreateDirectoryPath(targetDir);
        }
        const std::string name = URLtoFile(url);
        const std::string folder = targetDir.empty() ? AddBackslash(AppFolder) : targetDir;
        // A cabinet whose install did not finish is fetched again, however
        // new the one at its name looks.
        const bool redo = targetOk && NotDone(folder + name);
        if (!redo && !CheckVersions(e.NewVersion, localVersion, e.NewSize, e.NewChecksum))
            continue;
        if (!redo && OnFileVersionCheck && !e.CustomVersion.empty()) {
            bool isNew = true;
            OnFileVersionCheck(this, e.CustomVersion, localVersion, isNew);
            if (!isNew)
                continue;
        }
        DoStatus(wustatus::DownloadUpdate, url, 3, 0);
        if (FAborted)
            break;
        if (asking == TWebUpdateUpdate::wuuPromptAll) {
            if (!Question(wustatus::Text(wustatus::DownloadFilePrompt) + URLtoFile(url)))
                continue;
        } else if (asking == TWebUpdateUpdate::wuuPromptOnce) {
            if (!Question(wustatus::Text(wustatus::DownloadFilesPrompt)))
                break;
        }
        ++FAttemptedFiles;
        const std::string ext = Rtl::UpperCase(Rtl::ExtractFileExt(name));
        const bool comp = InComps(AppComps, name);
        // A cabinet to be extracted, here or by the updater in the program
        // folder, is noted before it arrives: from then until every member
        // is in place a kill leaves the note, which the next start or check
        // finishes.
        const bool extracted = targetOk && ext == ".CAB" && (comp ? RestartRequested : ExtractCAB);
        const std::string extractInto = comp ? AppFolder : folder;
        bool notedBefore = true;
        if (extracted) {
            notedBefore = wuinstall::IsNoted(AppFolder, folder + name, extractInto);
            std::string why;
            if (!wuinstall::Note(AppFolder, folder + name, extractInto, why)) {
                // Refused before its download: nothing was decompressed.
                FTransferFailure = TFailure::None;
                SetError(-1, why);
                Error();
                RestartRequested = false;
                if (asking == TWebUpdateUpdate::wuuPromptOnce)
                    asking = TWebUpdateUpdate::wuuSilent;
                continue;
            }
        }
        if (targetOk)
            FTried.push_back(folder + name);
        if (!targetOk) {
            // Why, before the file counts as not downloaded; no transfer
            // was made, so none failed.
            ClearFailure();
            SetError(-1, "A target folder outside the program folder was refused: " +
                             systemtext::Name(wupaths::Slashes(ExpandPath(e.TargetDir))));
            Error();
        }
        const bool ok = targetOk && URLGetFile(Connection, url, targetDir, e.Compressed,
                                               TWebUpdateExpect{e.NewSize, e.NewChecksum});
        if (!ok && !notedBefore)
            wuinstall::Unnote(AppFolder, folder + name, extractInto);   // what was there stays as it was
        if (asking == TWebUpdateUpdate::wuuPromptOnce)
            asking = TWebUpdateUpdate::wuuSilent;
        if (!ok && FAborted) {
            --FAttemptedFiles;   // ended by the user, not failed
            break;
        }
        if (!ok) {
            DoStatus(wustatus::CannotDownloadUpdate, url, 2, 0);
            RestartRequested = false;
            continue;
        }
        if (extracted && comp) {
            // Whole now: the note takes what came, so that only this very
            // cabinet is ever extracted for it.
            std::string why;
            if (!wuinstall::Seal(AppFolder, folder + name, extractInto, FGotSize, FGotSha256, why)) {
                ClearFailure();
                SetError(-1, why);
                Error();
                RestartRequested = false;
                continue;
            }
        }
        if (comp)
            AppCompUpdated = true;
        if (ext == ".CAB" && ExtractCAB && !comp) {
            Step(wustatus::CabError, 8, systemtext::Name(folder + name));
            std::string why;
            // Staged in the application folder, whose left-overs the
            // program's start removes, and noted there as unfinished until
            // every member is in place, when the cabinet's folder lies in it.
            if (wuinstall::Install(AppFolder, folder + name, folder, MaxFileSize, why) != 0) {
                // Why, before the cabinet counts as failed.
                SetError(-1, why);
                Error();
                DoStatus(wustatus::CabError, systemtext::Name(folder + name), 8, 0);
                continue;
            }
        } else if (ext == ".PAT" && ApplyPatch && !localVersion.empty() && !comp) {
            RunAndWait(std::vector<std::string>{"patcher.exe", name, localVersion});
            Rtl::DeleteFile(folder + name);
        }
        // A component named "..._new" waits for the updater to be put in
        // place, and so does a cabinet the updater extracts: nothing of
        // either is new until it has run.
        const std::string upper = Rtl::UpperCase(name);
        if (!(extracted && comp) &&
            (!comp || upper.size() <= 4 || upper.compare(upper.size() - 4, 4, "_NEW") != 0))
            FInstalledNames.push_back(name);
    }
}

namespace {

// A path as the notes and the list compare it.
std::string Folded(const std::string &path)
{
    std::string folded;
    return wupaths::FoldPath(path, folded) ? folded : path;
}

bool Among(const std::vector<std::string> &paths, const std::string &path)
{
    const std::string folded = Folded(path);
    for (const std::string &p : paths)
        if (Folded(p) == folded)
            return true;
    return false;
}

} // namespace

void TWebUpdate::FinishNotedInstalls()
{
    if (AppFolder.empty())
        return;
    std::vector<wuinstall::TOutcome> outcomes;
    std::string why;
    std::string told;
    if (wuinstall::Finish(AppFolder, MaxFileSize, outcomes, why) == wuinstall::TRecord::Unreadable) {
        FNotedUnreadable = true;
        told = wuinstall::UnreadableText(why, false);
    }
    for (const wuinstall::TOutcome &outcome : outcomes) {
        if (outcome.Finished)
            continue;
        FNoted.push_back(outcome.Cabinet);
        told += (told.empty() ? "" : "\n") + wuinstall::NotFinishedText(outcome, false);
    }
    if (!told.empty()) {
        // Why, before the run finds the update new again.
        SetError(-1, told);
        Error();
    }
}

bool TWebUpdate::NotDone(const std::string &Path) const
{
    if (FNotedUnreadable)
        return Rtl::UpperCase(Rtl::ExtractFileExt(Path)) == ".CAB";
    return Among(FNoted, Path);
}

void TWebUpdate::TellNotedInstalls()
{
    if (AppFolder.empty())
        return;
    std::vector<wuinstall::TNote> notes;
    std::string why;
    const wuinstall::TRecord record = wuinstall::Read(AppFolder, notes, why);
    if (record == wuinstall::TRecord::Unreadable) {
        // Told at the start; once every file the run set out to install is
        // in place, nothing it could have named is left undone.
        if (FNotedUnreadable && int(FInstalledNames.size()) >= FAttemptedFiles)
            wuinstall::Write(AppFolder, {});
        else if (!FNotedUnreadable) {
            SetError(-1, wuinstall::UnreadableText(why, false));
            Error();
        }
        return;
    }
    for (const wuinstall::TNote &note : notes) {
        const std::string cabinet = wuinstall::InHome(AppFolder, note.Cabinet);
        if (Among(FTried, cabinet)) {
            // Told as it failed, or the updater's to finish.
            if (RestartRequested && AppCompUpdated && InComps(AppComps, Rtl::ExtractFileName(cabinet)))
                FPendingNoted.push_back(cabinet);
            continue;
        }
        // This update no longer brings it: told at the run's beginning, it
        // ends here; the run's verdict is of what it did itself.
        if (Among(FNoted, cabinet))
            wuinstall::Unnote(AppFolder, cabinet, wuinstall::InHome(AppFolder, note.Folder));
    }
}

void TWebUpdate::TellPendingInstalls()
{
    std::string told;
    for (const std::string &cabinet : FPendingNoted)
        told += (told.empty() ? "" : "\n") + systemtext::Name(cabinet) +
                " is not installed yet: the restart was declined. The next start of the program installs it.";
    FPendingNoted.clear();
    if (told.empty())
        return;
    FWaitsForStart = true;
    ClearFailure();
    SetError(-1, told);
    Error();
}
