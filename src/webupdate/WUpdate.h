#pragma once
// The web update component: brings the installed application up to date
// from the publisher's server. This unit holds its properties, events and
// run state, the status reporting, the connection of a run, the file
// transfers over HTTP, FTP or file copy with their temporary files, SZDD
// expansion, the path prefixes, and the version, size and checksum tests.
// The update sequence that reads the control file and drives all this runs
// on top of it.
//
// Everything runs on the interface thread; a transfer lets the host's
// windows work between blocks through the injected ProcessMessages.
#include <cstdint>
#include <exception>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

class TStringList;
class TUpdateControlFile;
class TWebUpdate;

enum class TWebUpdateType { ftpUpdate, httpUpdate, fileUpdate };
enum class TWebUpdateConnect {
    wucNoConnect,
    wucConnectPrompt,
    wucConnectSilent,
    wucConnectPromptHangup,
    wucConnectSilentHangup
};
enum class TWebUpdateUpdate { wuuPromptOnce, wuuPromptAll, wuuSilent };

// The result post (Response holds the answer of the last post).
class TPostUpdateInfo {
public:
    std::string Server;
    std::string Action;
    std::string Data;
    bool Enabled = false;
    std::string Response;
};

// Where the remembered values live.
class TLastURLEntry {
public:
    bool Save = false;
    std::string Key;
    std::string Section;
};

// Only serves as the value of TWebUpdate::Utility.
class TWebUpdateUtility {};

using TWebUpdateFileProgress = std::function<void(TWebUpdate *Sender, const std::string &FileName, int64_t Pos, int64_t Size)>;
using TWebUpdateFileDownloaded = std::function<void(TWebUpdate *Sender, const std::string &FileName)>;
using TWebUpdateFileVersionCheck = std::function<void(TWebUpdate *Sender, const std::string &NewVersion, const std::string &LocalVersion, bool &IsNew)>;
using TWebUpdateProgressCancel = std::function<void(TWebUpdate *Sender, bool &Cancel)>;
using TWebUpdateStatus = std::function<void(TWebUpdate *Sender, const std::string &StatusStr, int32_t StatusCode, int32_t ErrCode)>;
using TWebUpdateThreadDone = std::function<void(TWebUpdate *Sender)>;
using TWebUpdateRestart = std::function<void(TWebUpdate *Sender, bool &Allow)>;
using TWebUpdateEvent = std::function<void(TWebUpdate *Sender)>;
using TWebUpdateCustomValidate = std::function<void(TWebUpdate *Sender, const std::string &Msg, const std::string &Param, bool &Allow)>;
using TWebUpdateCustomProcess = std::function<void(TWebUpdate *Sender, const std::string &Msg, const std::string &Param)>;
using TWebUpdateProcessPostResult = std::function<void(TWebUpdate *Sender, bool &AllowPostResult)>;
using TWebUpdateFileList = std::function<void(TWebUpdate *Sender, TStringList &List)>;
using TWebUpdateConvertPrefix = std::function<void(TWebUpdate *Sender, std::string &Path)>;
using TWebUpdateSetParams = std::function<void(TWebUpdate *Sender, std::string &AppParams)>;
using TWebUpdateTextDownloaded = std::function<void(TWebUpdate *Sender, TStringList &Text)>;

// What the control file announces about a file, checked over the file as it
// is installed (after expansion) before it replaces the old one. Size 0 and
// no checksum check nothing.
struct TWebUpdateExpect {
    int64_t Size = 0;
    std::optional<uint32_t> Checksum;   // CRC-32 or byte sum, as UseCRC32 says
};

// The connection of one run (the Internet session, and for FTP the server's
// address and log-in); opened by OpenInternet, closed when it goes away.
class TWebUpdateConnection {
public:
    ~TWebUpdateConnection();
    TWebUpdateConnection(const TWebUpdateConnection &) = delete;
    TWebUpdateConnection &operator=(const TWebUpdateConnection &) = delete;
private:
    friend class TWebUpdate;
    TWebUpdateConnection() = default;
    void *Curl = nullptr;          // the session's easy handle
    void *Multi = nullptr;         // its driver, which keeps the connections
    bool Ftp = false;
    std::string FtpBase;           // "ftp://host:port/"
};

// Status ids: the program's string table of the web update.
namespace wustatus {
enum : int {
    DownloadFilePrompt = 909, DownloadFilesPrompt = 910, ShutdownPrompt = 911,
    EqualFiles = 912, CopySourceNotFound = 913, ZeroLengthSource = 914, Download = 915,
    HttpStatus = 916, FileNotFound = 917, CheckingConnection = 918, PromptConnection = 919,
    OpeningConnection = 920, FoundConnection = 921, CannotOpenConnection = 922,
    ConnectHost = 923, CannotConnectHost = 924, ControlFileNotFound = 925,
    ControlFileFound = 926, InvalidSignature = 927, DateUpdateFound = 928,
    NewVersionFound = 929, NoNewVersion = 930, ChecksumUpdate = 931, SizeUpdate = 932,
    VersionUpdate = 933, MessageInstruction = 934, HtmlDialogInstruction = 935,
    QueryInstruction = 936, WhatsNewInstruction = 937, WhatsNewRefused = 938,
    LicenseInstruction = 939, LicenseRefused = 940, RedirectInstruction = 941,
    ShowUrlInstruction = 942, FileUpdateInstruction = 943, DownloadUpdate = 945,
    CannotDownloadUpdate = 946, CabError = 947, FinishedControlFile = 948,
    ClosedConnection = 949, SpawnFailed = 950, PostConnectFailed = 951, PostResourceFailed = 952,
    // A transfer that failed before its answer came, in the words of what
    // happened (statuscode 2, errcode 1, as "File not found"): no answer
    // from the host, a redirection chain too long, the server's certificate
    // or the address refused, a copy source that is there but cannot be
    // read, a server (host:port) whose answer was not HTTP.
    NoAnswer = 953, TooManyRedirections = 954, CertificateRefused = 955, AddressRefused = 956,
    CopySourceUnreadable = 957, NotHttpAnswer = 958,
    // A transfer the server (host:port) broke, before or after its file
    // began, in the words of how: it reset the connection, it ended the
    // secure connection with an alert (one that asks for a client
    // certificate, or another), it sent a chunk size or a Content-Length
    // that cannot be read; and a transfer that failed for another cause
    // (the address), told in its box.
    ConnectionReset = 959, ClientCertificateAsked = 960, SecureConnectionEnded = 961, BadChunkSize = 962,
    BadContentLength = 963, TransferFailed = 964
};
// The statuscode of a run that failed in a step without a failure status of
// its own: the run ends with status 948 and this code.
inline constexpr int32_t RunFailedCode = 18;
// The text of a string id; empty for an unknown id.
std::string Text(int Id);
}

class TWebUpdate {
public:
    TWebUpdate();
    virtual ~TWebUpdate();
    TWebUpdate(const TWebUpdate &) = delete;
    TWebUpdate &operator=(const TWebUpdate &) = delete;

    // ---- published properties ----
    std::string FTPDirectory;
    bool FTPPassive = false;
    std::string Host;
    std::string Password;
    std::string Signature = "WebUpdate";
    bool SignatureCheck = false;
    bool ExtractCAB = false;
    bool ApplyPatch = false;
    int Port = 21;
    std::string Proxy;
    std::string ProxyUserID;
    std::string ProxyPassword;
    TWebUpdateConnect UpdateConnect = TWebUpdateConnect::wucNoConnect;
    TWebUpdateType UpdateType = TWebUpdateType::ftpUpdate;
    TWebUpdateUpdate UpdateUpdate = TWebUpdateUpdate::wuuPromptOnce;
    std::string URL;
    std::string UserID;
    std::string DateFormat = "dd/mm/yyyy";
    std::string TimeFormat = "hh:nn";
    char DateSeparator = '/';
    char TimeSeparator = ':';
    TPostUpdateInfo &PostUpdateInfo() { return *FPostUpdateInfo; }
    TLastURLEntry &LastURLEntry() { return *FLastURLEntry; }
    bool UseCRC32 = false;
    TWebUpdateUtility *Utility = nullptr;
    // Clears Utility when the component it names goes away.
    void Notification(TWebUpdateUtility *Removed);

    // ---- events ----
    TWebUpdateFileProgress OnFileProgress;
    TWebUpdateFileDownloaded OnFileDownloaded;
    TWebUpdateFileVersionCheck OnFileVersionCheck;
    TWebUpdateProgressCancel OnProgressCancel;
    TWebUpdateStatus OnStatus;
    TWebUpdateThreadDone OnThreadUpdateDone;
    TWebUpdateRestart OnAppRestart;
    TWebUpdateEvent OnAppDoClose;
    TWebUpdateCustomValidate OnCustomValidate;
    TWebUpdateCustomProcess OnCustomProcess;
    TWebUpdateProcessPostResult OnProcessPostResult;
    TWebUpdateFileList OnGetFileList;
    TWebUpdateConvertPrefix OnConvertPrefix;
    TWebUpdateSetParams OnSetAppParams;
    TWebUpdateTextDownloaded OnDownloadedWhatsNew;
    TWebUpdateTextDownloaded OnDownloadedEULA;

    // ---- settings of this platform ----
    // Lets the host's windows work; called before every block of a transfer
    // and after every wait for data. Default: Qt's event processing on the
    // interface thread when an application object exists.
    std::function<void()> ProcessMessages;
    // The longest one wait of a transfer for data lasts, in milliseconds:
    // whether data come or not, the windows get their events at least this
    // often (plus the time libcurl takes for one step of the transfer).
    // While data come, the blocks of a step let the events through once
    // this long has passed since they last came.
    int WaitSliceMs = 10;
    // Told the length of every wait of a transfer for data before it
    // begins: a test's clock that advances by the waits alone.
    std::function<void(int Ms)> OnWaitForData;
    int ConnectTimeoutMs = 30000;       // connecting to a server
    // The floor of every transfer: one that brings less than MinTransferRate
    // bytes a second over StallTimeoutMs (a server that sends nothing, or
    // trickles) is stalled and given up.
    int StallTimeoutMs = 60000;
    int64_t MinTransferRate = 1024;
    int64_t MaxFileSize = int64_t(1) << 30;   // largest transfer or expansion
    // The application's folder: {APP}, and where relative paths of the
    // control file resolve. Default: the program folder. Each run takes it
    // absolute and normalised (AppPaths::NormalPath) before it builds a
    // path from it.
    std::string AppFolder;
    // The program the updater starts again after the update, by its
    // absolute path; the application names its own executable, so the
    // restart brings back the program that ran, on AppFolder, wherever
    // either lies. Only the parameters of AppName's command are handed to
    // it. Empty: AppName's command itself is started, from AppFolder.
    std::string RestartProgram;

    // ---- run state ----
    bool Busy() const { return FBusy; }
    bool AppCompUpdated = false;
    bool RestartRequested = false;
    bool SilentRestart = false;
    bool FTPDirectorySet = false;
    std::string AppName;
    std::string AppComps;
    // What the updater gets, each part of the control file's text expanded
    // on its own, so that a blank a prefix brings in never splits a name:
    // the program of appname (its text up to the first blank), its
    // parameters (the words after that blank), and every word of appcomps.
    std::string AppProgram;
    std::vector<std::string> AppParams;
    std::vector<std::string> AppCompList;

    // ---- status and connection ----
    // Raises OnStatus with the text of string Id formatted with Arg ("%s");
    // without an OnStatus handler nothing happens.
    virtual void DoStatus(int Id, const std::string &Arg, int32_t StatusCode, int32_t ErrCode);
    // Reports the last transfer error through OnStatus (statuscode 1, the
    // error number), or in an error box without a handler; nothing when no
    // error was recorded.
    void Error();
    int LastError() const { return FLastError; }
    const std::string &LastErrorText() const { return FLastErrorText; }
    // The connection always counts as present; nothing is dialled.
    bool Connected() const { return true; }
    int ConnectionType() const { return -1; }
    void HangUp() {}
    void ShowHTMLDialog(const std::string &) {}

    // The session of a run; nullptr when it cannot be made.
    std::unique_ptr<TWebUpdateConnection> OpenInternet();
    // Logs in to Host:Port for FTP (UserID and Password only when both are
    // set, otherwise anonymously; passive when FTPPassive). False on failure,
    // with the error recorded for Error().
    bool ConnectFTP(TWebUpdateConnection &Connection);

    // ---- transfers ----
    // Fetches Url into Folder (its file-name part names the target). The
    // bytes go to an exclusively created temporary file in the component's
    // private folder; only a complete transfer that matches Expect replaces
    // the target. With Compressed (and a name not containing ".CAB") the file
    // is expanded (ExpandLZFile) and Expect applies to the expanded file. A
    // file larger than Limit bytes (MaxFileSize when 0) is refused, from its
    // announced length or once that many bytes came. A failure that has no
    // status of its own (too large, not as announced, not writable, an
    // address that names no plain file, a transfer broken off) is told with
    // its cause through Error().
    bool URLGetFile(TWebUpdateConnection *Connection, const std::string &Url, const std::string &Folder,
                    bool Compressed, const TWebUpdateExpect &Expect = {}, int64_t Limit = 0);
    // Copies a file through a temporary file; blocks of 16384 bytes; at
    // most Limit bytes (MaxFileSize when 0).
    bool FileGetFile(const std::string &Source, const std::string &Target, const TWebUpdateExpect &Expect = {},
                     int64_t Limit = 0);
    // The message of a file refused for its size.
    static std::string TooLargeText(int64_t Limit, const std::string &Url);
    // The same for a file refused from the size the server announced,
    // before it was received.
    // Announced < 0: a server that announced more without saying how much.
    static std::string AnnouncedTooLargeText(int64_t Announced, int64_t Limit, const std::string &Url);
    // The message of a transfer given up below the floor.
    static std::string StalledText(int64_t MinRate, int WindowMs);
    // The redirections a transfer follows, and the message of one that
    // asked for more.
    static constexpr int MaxRedirects = 10;
    static std::string RedirectsText();
    // A checksum as control files write it: "$00000AAA".
    static std::string ChecksumText(uint32_t Checksum);
    // The length a header line of an HTTP answer announces: true for a
    // "Content-Length:" line (any case) with digits after the blanks; a
    // length too long to count is INT64_MAX, more than any limit.
    static bool AnnouncedLength(const char *Line, size_t Size, int64_t &Length);
    // Whether a header line of an HTTP answer says that it comes in chunks:
    // a "Transfer-Encoding:" line (any case) naming "chunked".
    static bool AnnouncedChunks(const char *Line, size_t Size);
    // Expands a SZDD file beside itself under its expanded name and deletes
    // it; the old file of that name is replaced only by a whole expansion
    // that matches Expect. False when that failed (the old file stays).
    bool ExpandLZFile(const std::string &FileName, const TWebUpdateExpect &Expect = {});
    virtual void CustomProcess(const std::string &FileName);

    // ---- paths ----
    static std::string URLtoFile(const std::string &Url);
    static std::string MakeProxyUrl(const std::string &Url, const std::string &User, const std::string &Password);
    // Prefixes in braces replaced (OnConvertPrefix first), then every '\'
    // turned into '/'.
    std::string ExpandPath(const std::string &Path);
    // WIN: the home folder; APP: AppFolder; TMP: the private temporary
    // folder; any other name leaves Folder unchanged. A folder comes back
    // without a final '/', the root as "/.".
    virtual void ConvertPrefix(const std::string &Prefix, std::string &Folder);
    // A path of the control file made absolute and checked: expanded, a
    // relative one resolved in AppFolder, no ".." part, and inside AppFolder
    // or the private temporary folder after resolving links. False when not.
    bool ConfinePath(const std::string &Path, std::string &Resolved);
    // The component's private temporary folder (mode 0700, made on first
    // use, removed at the end of each run and with the component), with a
    // final '/'; empty when it cannot be made. Making it removes the folders
    // that processes which have ended left behind (see WuTemp.h).
    std::string GetTempDirectory();
    // Removes the temporary folder with everything in it.
    void RemoveTempDirectory();
    static std::string AddBackslash(const std::string &Text);
    static bool DirExists(const std::string &Path);
    static bool CreateDirectoryPath(const std::string &Folder);

    // ---- the run ----
    // Starts a run that takes place when the interface thread next processes
    // its events; ThreadDone follows it. Ignored while a run is under way.
    void DoThreadUpdate();
    // The whole run, synchronous, on the interface thread. A call while a
    // run is under way (from a handler inside the run) returns at once.
    void DoUpdate();
    // The end of a threaded run: OnThreadUpdateDone, Busy cleared, then the
    // restart when one was asked for and a component came.
    void ThreadDone();
    bool Running() const { return FRunning; }
    // Ends the run under way at once, as the user asked: the transfer stops
    // where it is (its temporary file goes, the old file stays), no further
    // file is fetched, installed or run, nothing more is asked, and the
    // restart is off. The run then closes as usual, its temporary folder
    // removed, and reports no failure of its own. Nothing when no run is
    // under way.
    void Abort();
    // The run under way (or the last one) was ended by Abort.
    bool Aborted() const { return FAborted; }
    // The last run got through its file list and put at least one of its
    // files in place (a component named "..._new", which the updater puts
    // in place, does not count); what failed after that failed over an
    // installed update.
    bool FilesInPlace() const { return FFilesInPlace; }
    // The restart was declined and cabinets the updater was to extract wait
    // for the program's next start, which installs them (told through
    // Error() with their names).
    bool WaitsForStart() const { return FWaitsForStart; }
    // Why the last transfer (URLGetFile, or the FTP log-in) failed, for
    // the host to name what happened: the file was not there (HTTP 404 or
    // 410 after the redirections, no such file on the FTP server or to
    // copy), the server refused access (HTTP 401 or 403), the server failed
    // (HTTP 500 to 599), the server gave another answer of 300 or more
    // (304, a redirection without a new address, any other code; which one
    // TransferStatus() says), the transfer stalled below the floor, the
    // connection timed out, the address or the server failed the transfer
    // rules, the server could not be reached, the server redirected more
    // than MaxRedirects times, the server did not answer in HTTP (its first
    // bytes, or what libcurl found wrong, told through Error()), the server
    // reset the connection, it ended the secure connection with an alert
    // that asks for a client certificate or with another alert, its answer
    // could not be read (a bad chunk size or Content-Length) (these four
    // told through Error() with the server and the cause), or another
    // cause told through Error(). None after a transfer that succeeded, and
    // for a failure that was no transfer's: a file refused before it was
    // asked for (its target folder), and an error that ended the run (a
    // handler's exception among them), whose cause Error() told.
    enum class TFailure {
        None, NotFound, Stalled, TimedOut, Refused, Unreachable, Redirects, Failed, Denied, ServerError, Unexpected,
        NotHttp, Reset, CertificateAsked, TlsAlert, Malformed
    };
    TFailure TransferFailure() const { return FTransferFailure; }
    // The HTTP status that ended the last transfer (300 or more); 0 when
    // no status did.
    int TransferStatus() const { return FTransferStatus; }
    // The names of the files of the list the last run put in place, in
    // order, and how many it set out to install (those found new and not
    // declined, whether they came or not).
    const std::vector<std::string> &InstalledFiles() const { return FInstalledNames; }
    int AttemptedFiles() const { return FAttemptedFiles; }

    // ---- dialogs, result post, remembered values ----
    // 1 lets the run go on; any other answer stops it.
    virtual int WhatsNewDialog(TWebUpdateConnection *Connection, const std::string &File, const std::string &Caption,
                               const std::string &OkBtn, const std::string &CancelBtn);
    virtual int EULADialog(TWebUpdateConnection *Connection, const std::string &File, const std::string &Caption,
                           const std::string &OkBtn, const std::string &Accept, const std::string &NotAccept);
    // Posts PostUpdateInfo's Data to PostAddress(Server, Action) by the rules
    // of every transfer; the answer (at most MaxResponse bytes) lands in
    // PostUpdateInfo().Response. A refused address or server is told with
    // its cause, then status 952 or 951.
    void DoPostUpdateInfo();
    // Where a post goes: Server ("host[:port]", or with its own "https://" or
    // "http://") and Action joined by one '/'; without a scheme https, or
    // http for a loopback host.
    static std::string PostAddress(const std::string &Server, const std::string &Action);
    static constexpr size_t MaxResponse = 1 << 20;
    std::string URLGet();
    void URLPut(const std::string &Url);
    double UpdateDateGet();
    void UpdateDatePut(double DateTime);
    // The file that keeps the remembered values (an INI file whose sections
    // are LastURLEntry's Key and Section joined by '\'). Default: the
    // program folder's "WebUpdate.ini".
    std::string RegistryFile;
    // The most bytes of RegistryFile that are read.
    static constexpr size_t MaxRegistryBytes = 4 << 20;
    // RegistryFile as it stands now, taken only when it is the user's own or
    // root's and no other user may write it, judged on the very file read:
    // its text (empty when there is none); EFOpenError with the reason
    // otherwise. What it says decides what is fetched and installed.
    static std::string ReadRegistry(const std::string &File);

    // ---- restart ----
    // Asks, writes and starts the updater, then closes the application;
    // when the updater cannot start the application goes on. When closing
    // fails (OnAppDoClose throws), the updater is stopped before it acts and
    // the failure is thrown on with ClosingFailedText before its message.
    // When AppFolder is the held program folder and its path names another
    // folder now, no updater starts: the reason goes into WebUpdate.result
    // in the held folder (one line for the restart, one per component) and
    // EProgramFolderLost is thrown with the first. The updater starts in
    // the held folder itself (by its descriptor) and acts only while the
    // path still names it.
    void DoRestart();
    static const char *const ClosingFailedText;
    // Writes the updater into the private temporary folder and expands it;
    // its path ("upd.exe"), empty on failure.
    virtual std::string ExtractUpdateResource();
    // This program carries no patch tool: nothing is written.
    virtual void ExtractUtility() {}
    // Starts a program of the application folder and waits for it; true for
    // exit code 0. LastError() is the exit code plus 8192 otherwise.
    bool RunAndWait(const std::string &CommandLine);
    // The same with the program and its arguments as a list.
    bool RunAndWait(const std::vector<std::string> &Arguments);
    // The hand-over to the updater, as the list of its arguments, each as it
    // stands: its own path, the process id, AppProgram, the number of
    // AppParams and each of them, then each of AppCompList.
    std::vector<std::string> UpdaterArguments(const std::string &Updater, pid_t Pid) const;
    // Where the updater describes the components it could not put in place
    // and a program it could not start again: "WebUpdate.result" in
    // AppFolder, by its absolute path.
    std::string UpdaterResultFile() const;
    // The lines the updater left there, read and removed, followed by
    // NotFinishedAtStart (then cleared); false when there are none.
    bool TakeUpdaterResult(std::vector<std::string> &Lines);
    // FinishedAtStart (then cleared); false when it holds none.
    bool TakeFinishedAtStart(std::vector<std::string> &Lines);
    // What the program's start did with the installs the last update left
    // unfinished (wuinstall::FinishAtStart): those it finished, and those
    // it could not finish, shown with the updater's result.
    std::vector<std::string> FinishedAtStart;
    std::vector<std::string> NotFinishedAtStart;
    // The updater started by the last DoRestart; -1 when none.
    pid_t UpdaterProcess() const { return FUpdaterPid; }

    // ---- newness tests ----
    // Whether the published file (version text, size, checksum; no checksum
    // when unset) is new against the installed LocalFile.
    virtual bool CheckVersions(const std::string &NewVersion, const std::string &LocalFile, int64_t NewSize,
                               std::optional<uint32_t> NewChecksum);
    // The file's checksum as UseCRC32 chooses.
    uint32_t ChecksumOfFile(const std::string &FileName) const;

private:
    struct TTransfer;
    friend struct TTransferAccess;
    // Runs one request of the connection to its end; the result of libcurl.
    int Perform(TWebUpdateConnection &Connection, const std::string &Url, TTransfer &T);
    // The download part of URLGetFile for HTTP and FTP: a complete body in a
    // temporary file (TempFile), or false.
    bool Fetch(TWebUpdateConnection &Connection, const std::string &Url, const std::string &Target, int64_t Limit,
               std::string &TempFile);
    bool GetFile(TWebUpdateConnection *Connection, const std::string &Url, const std::string &Folder, bool Compressed,
                 const TWebUpdateExpect &Expect, int64_t Limit);
    // Records the cause of a failure that URLGetFile tells.
    void Cause(int Code, const std::string &Text);
    bool FCausePending = false;
    TFailure FTransferFailure = TFailure::None;
    int FTransferStatus = 0;
    // Sets why the transfer under way failed, unless a cause was set first.
    void Failure(TFailure Kind);
    // No transfer has failed (yet): before a transfer, and where a failure
    // is no transfer's.
    void ClearFailure();
    // The status line of a transfer that failed before its answer was
    // taken, or that the server broke (Result: libcurl's; Address: the one
    // asked for; T: the transfer, with the server that did not answer in
    // HTTP or broke it).
    void UnansweredStatus(const std::string &Url, const std::string &Address, int Result, const TTransfer &T);
    // How a transfer driven by Drive ended: it finished (libcurl has its
    // result), Going stopped it (or the host's pump threw: Thrown holds
    // the error), or libcurl's multi interface failed.
    enum class TDriven { Done, Stopped, Broken };
    // Runs the transfers of the curl multi handle Multi until they end or
    // Going (asked after every step and after the pump) says to stop; after
    // every step the host's windows get their events, and a wait for data
    // between two steps lasts at most WaitSliceMs.
    TDriven Drive(void *Multi, const std::function<bool()> &Going, std::exception_ptr &Thrown);
    // Why the last MakeTempFile failed, naming the folder.
    std::string FTempFailure;
    // The size and SHA-256 of what the last transfer brought, taken as its
    // bytes came (the file URLGetFile put in place, unless it expanded it:
    // then -1 and "").
    int64_t FGotSize = -1;
    std::string FGotSha256;
    // One block of a transfer: written, reported, cancel asked.
    bool Block(TTransfer &T, const char *Data, size_t Size);
    // A header line of an HTTP answer: false (the transfer refused) when an
    // answer of success announces more than the file may hold.
    bool HeaderLine(TTransfer &T, const char *Line, size_t Size);
    // Puts a complete temporary file in place of Target when it matches;
    // it keeps the permissions of the file it replaces (the writer's rule).
    bool Install(const std::string &TempFile, const std::string &Target, const TWebUpdateExpect &Expect);
    // Whether Target is the program the control file names (appname): a
    // new file there must be a program that starts.
    bool IsAppProgram(const std::string &Target) const;
    bool Matches(const std::string &FileName, const TWebUpdateExpect &Expect);
    // An exclusively created file in the private temporary folder; empty
    // (Fd -1, FTempFailure set, errno kept) when it cannot be made.
    std::string MakeTempFile(int &Fd);
    // Lets the host's windows work (ProcessMessages); PumpWhenDue only once
    // WaitSliceMs has passed since they last did.
    void Pump();
    void PumpWhenDue();
    std::chrono::steady_clock::time_point FLastPump;
    bool AskCancel();
    void SetError(int Code, const std::string &Text);

    // What a failure inside the step under way reports: that step's failure
    // status, or 948 with wustatus::RunFailedCode; Id 0: none, the error
    // told is the last word (a restart refused before an updater started).
    struct TStepFailure {
        int Id = wustatus::FinishedControlFile;
        std::string Arg;
        int32_t StatusCode = wustatus::RunFailedCode;
        int32_t ErrCode = 0;
    };
    TStepFailure FStep;
    void Step(int Id = wustatus::FinishedControlFile, int32_t StatusCode = wustatus::RunFailedCode,
              const std::string &Arg = std::string(), int32_t ErrCode = 0);
    // A step failed with an error: the cause reaches the user (Error), the
    // step's failure status follows, and the restart is off.
    void RunFailed(const std::string &Why);
    // The restart decision's DoRestart, a failure in it reported.
    void RestartReported();
    // Ends the updater DoRestart started (it has not acted yet: it waits for
    // this process) and removes the folder it was to run from.
    void StopUpdater(const std::string &Folder);
    bool FClosingFailed = false;   // the last DoRestart stopped its updater
    bool FAborted = false;
    std::vector<std::string> FInstalledNames;   // files of the list put in place in this run
    int FAttemptedFiles = 0;       // files of the list this run set out to install
    bool FFilesInPlace = false;
    bool FWaitsForStart = false;

    // Installs of cabinets noted as unfinished in AppFolder's record (an
    // install that began and did not end): done again at the run's start;
    // those that stand after it (their paths, or every cabinet when the
    // record cannot be read) count as not installed, so the run's tests
    // find the update new and fetch them again; at the run's end one that
    // still stands is told with status 947, and one the updater is to
    // finish is told so when the restart does not come.
    void FinishNotedInstalls();
    bool NotDone(const std::string &Path) const;
    bool Unfinished() const { return !FNoted.empty() || FNotedUnreadable; }
    void TellNotedInstalls();
    void TellPendingInstalls();
    std::vector<std::string> FNoted;
    bool FNotedUnreadable = false;
    std::vector<std::string> FTried;         // cabinets of the list this run set out to install
    std::vector<std::string> FPendingNoted;  // noted ones the updater is to finish

    // Parts of the run.
    bool RunSteps(TWebUpdateConnection *Connection, TUpdateControlFile &Ini, const std::string &Url);
    void WorkFiles(TWebUpdateConnection *Connection, TUpdateControlFile &Ini);
    // A command line of the control file, its words expanded one by one.
    std::vector<std::string> ExpandWords(const std::string &Text);
    void RunCommand(const std::vector<std::string> &Arguments);
    void ShowURL(const std::string &Url);
    bool Question(const std::string &Text);
    bool DialogText(TWebUpdateConnection *Connection, const std::string &File, const TWebUpdateTextDownloaded &Event,
                    std::string &Text);

    std::unique_ptr<TPostUpdateInfo> FPostUpdateInfo;
    std::unique_ptr<TLastURLEntry> FLastURLEntry;
    bool FBusy = false;
    bool FRunning = false;
    pid_t FUpdaterPid = -1;
    std::shared_ptr<bool> FAlive = std::make_shared<bool>(true);
    int FLastError = 0;
    std::string FLastErrorText;
    std::string FTempDirectory;
};

// Size of a file in bytes; 0 when it cannot be opened.
int64_t GetFileSizeByName(const std::string &FileName);
// Byte sum of a file, starting at FFFFFFFF; FFFFFFFF when it cannot be opened.
uint32_t SumChecksumOfFile(const std::string &FileName);
