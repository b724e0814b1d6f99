/*
 * Fetches update files over HTTP or FTP through libcurl's multi interface, or copies them from a
 * local path, into a temporary folder of the component's own. It then checks them against an
 * announced size and checksum, installs them through fileio::AtomicWriter and expands LZ-packed
 * ones. Perform runs one transfer: the TTransferAccess callbacks feed HeaderLine and Block, which
 * enforce the size limit, refuse answers that are not HTTP and report progress, while Drive keeps
 * the host's messages flowing and a rate floor gives up stalled transfers. A failure is kept in
 * two places: FTransferFailure holds the first kind recorded (Failure), and FLastError with
 * FLastErrorText and FCausePending holds a cause that URLGetFile or Fetch shows through Error
 * before the status line. Path helpers expand publisher paths and keep them inside the program or
 * temporary folder, and the newness tests compare versions, sizes and checksums.
 */
#include "webupdate/WUpdate.h"

#include "platform/Dialogs.h"
#include "platform/FileIO.h"
#include "platform/Rtl.h"
#include "platform/AppPaths.h"
#include "platform/SystemText.h"
#include "support/VellVersionInfo.h"
#include "webupdate/LzExpand.h"
#include "webupdate/WuAddress.h"
#include "webupdate/WuPaths.h"
#include "webupdate/WuRate.h"
#include "webupdate/WuSha256.h"
#include "webupdate/WuTemp.h"
#include "webupdate/Wucrc32.h"

#include <QCoreApplication>
#include <QThread>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstdint>
#include <cstring>
#include <strings.h>
#include <exception>
#include <curl/curl.h>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace wustatus {

// Finds the template of a status id by a linear scan of a fixed table; the first match wins and an
// unknown id gives an empty string. Each "%s" is where DoStatus puts its argument, and several ids
// share one wording (913 and 917).
std::string Text(int Id)
{
    static const struct {
        int Id;
        const char *Text;
    } Table[] = {
        {909, "Download update file : "},
        {910, "Download update files ?"},
        {911, "Shutdown application to update executable files ?"},
        {912, "Equal source and target files : %s"},
        {913, "File not found : %s"},
        {914, "Zero length source file : %s"},
        {915, "Download : %s"},
        {916, "Http status : %s"},
        {917, "File not found : %s"},
        {918, "Checking for Internet connection"},
        {919, "Prompt to open new Internet connection"},
        {920, "Opening Internet connection"},
        {921, "Found open Internet connection"},
        {922, "Cannot open Internet connection"},
        {923, "Connect to host : %s"},
        {924, "Cannot connect to FTP host : %s"},
        {925, "Update control file not found"},
        {926, "Update control file found"},
        {927, "Invalid signature in update control file"},
        {928, "Date based update found"},
        {929, "New version found : %s"},
        {930, "No new version found"},
        {931, "Checksum based update found"},
        {932, "File size based update found"},
        {933, "Version based update found"},
        {934, "Found message instruction"},
        {935, "Found HTML dialog instruction"},
        {936, "Found query instruction"},
        {937, "Found whatsnew instruction"},
        {938, "Whatsnew not accepted"},
        {939, "Found license agreement instruction"},
        {940, "License agreement not accepted"},
        {941, "Found URL redirection instruction"},
        {942, "Found URL show instruction"},
        {943, "Found file update instruction"},
        {945, "Download update : %s"},
        {946, "Cannot download update file : %s"},
        {947, "Error decompressing CAB file : %s"},
        {948, "Finished processing update control file"},
        {949, "Closed Internet connection"},
        {950, "Failed to spawn updater process : %s"},
        {951, "Cannot connect to server for post"},
        {952, "Cannot access resource for post"},
        {953, "No answer from %s"},
        {954, "Too many redirections : %s"},
        {955, "Certificate not accepted : %s"},
        {956, "Refused : %s"},
        {957, "Cannot read : %s"},
        {958, "No HTTP answer from %s"},
        {959, "Connection reset by %s"},
        {960, "Client certificate asked for by %s"},
        {961, "Secure connection ended by %s"},
        {962, "Bad chunk size from %s"},
        {963, "Bad Content-Length from %s"},
        {964, "Transfer failed : %s"},
    };
    for (const auto &e : Table)
        if (e.Id == Id)
            return e.Text;
    return std::string();
}

} // namespace wustatus

namespace {

// The unit in which Block reports progress and asks about a cancel, and the most bytes of a
// non-HTTP answer kept in TTransfer::Began.
constexpr size_t NetBlock = 4096;
// What libcurl takes from the network at once; worked in blocks of NetBlock.
constexpr size_t ReceiveBuffer = 65536;
// The read size of FileGetFile's local copy: each block gives one progress report, one cancel
// question and one pump.
constexpr size_t CopyBlock = 16384;

// Its constructor calls curl_global_init; the TWebUpdate constructor holds it as a function-local
// static, so this happens once, at the first component.
struct TCurlInit {
    TCurlInit() { curl_global_init(CURL_GLOBAL_DEFAULT); }
};

// A file name taken from an address: one plain name, nothing that climbs.
bool SafeFileName(const std::string &name)
{
    std::string clean;
    // Accepted only when CleanRelativeName leaves the name exactly as it was and no '/' remains,
    // so "a/b", "../x" and any name the cleaner would rewrite are refused.
    return wupaths::CleanRelativeName(name, clean) && clean == name && name.find('/') == std::string::npos;
}

// What a transfer that failed with libcurl's result Code (and no refusal or
// stall) tells the host.
TWebUpdate::TFailure FailureOf(int Code)
{
    // Only these five libcurl codes get a kind of their own; every other code, TLS and protocol
    // errors included, counts as Failed. For example CURLE_COULDNT_RESOLVE_HOST gives Unreachable
    // and CURLE_SSL_CONNECT_ERROR gives Failed.
    switch (Code) {
    case CURLE_OPERATION_TIMEDOUT:
        return TWebUpdate::TFailure::TimedOut;
    case CURLE_COULDNT_CONNECT:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
        return TWebUpdate::TFailure::Unreachable;
    case CURLE_REMOTE_FILE_NOT_FOUND:
        return TWebUpdate::TFailure::NotFound;
    case CURLE_TOO_MANY_REDIRECTS:
        return TWebUpdate::TFailure::Redirects;
    default:
        return TWebUpdate::TFailure::Failed;
    }
}

// What an HTTP answer of 300 or more (after the redirections) tells the
// host: only 404 and 410 say that the file is not there.
TWebUpdate::TFailure FailureOfStatus(long Status)
{
    // Worked cases: 410 gives NotFound, 401 gives Denied, 503 gives ServerError, and 304 or 418
    // give Unexpected.
    if (Status == 404 || Status == 410)
        return TWebUpdate::TFailure::NotFound;
    if (Status == 401 || Status == 403)
        return TWebUpdate::TFailure::Denied;
    if (Status >= 500 && Status <= 599)
        return TWebUpdate::TFailure::ServerError;
    return TWebUpdate::TFailure::Unexpected;
}

// How the server broke a transfer that libcurl ended with Code (Detail:
// libcurl's words; Chunked: the answer came in chunks), and the status line
// that says it (Status): it reset the connection, its secure connection
// ended with an alert, its chunks or its length could not be read. None
// for any other failure.
TWebUpdate::TFailure BrokenBy(CURL *Curl, int Code, const std::string &Detail, bool Chunked, int &Status)
{
    using F = TWebUpdate::TFailure;
    // libcurl keeps the system's error number of the last socket failure
    // of the handle, an earlier transfer's too: it counts only where its
    // words say that this transfer's socket failed.
    const bool socketFailed = (Code == CURLE_RECV_ERROR && Detail.rfind("Recv failure: ", 0) == 0) ||
                              (Code == CURLE_SEND_ERROR && Detail.rfind("Send failure: ", 0) == 0);
    // Read on every call but used only together with socketFailed: a RECV_ERROR whose words begin
    // "Recv failure: " with ECONNRESET gives Reset, while the same errno left over from an earlier
    // transfer is ignored.
    long os = 0;
    curl_easy_getinfo(Curl, CURLINFO_OS_ERRNO, &os);
    if (socketFailed && os == ECONNRESET) {
        Status = wustatus::ConnectionReset;
        return F::Reset;
    }
    // The scheme libcurl reports for the handle's transfer, so the alert checks below apply only
    // to HTTPS and never to a plain-HTTP answer that merely contains the words.
    char *scheme = nullptr;
    curl_easy_getinfo(Curl, CURLINFO_SCHEME, &scheme);
    const bool tls = scheme && strcasecmp(scheme, "https") == 0;
    // OpenSSL names an alert the server sent "... alert " and its name.
    if ((Code == CURLE_RECV_ERROR || Code == CURLE_SSL_CONNECT_ERROR) && tls &&
        Detail.find(" alert ") != std::string::npos) {
        // The alert asking for a client certificate is told apart from every other alert, so that
        // its box can say the update sends none.
        if (Detail.find(" alert certificate required") != std::string::npos) {
            Status = wustatus::ClientCertificateAsked;
            return F::CertificateAsked;
        }
        Status = wustatus::SecureConnectionEnded;
        return F::TlsAlert;
    }
    // An answer in chunks that failed while nothing failed below it.
    if (Code == CURLE_RECV_ERROR && Chunked && !socketFailed && Detail.find("SSL_read") == std::string::npos) {
        Status = wustatus::BadChunkSize;
        return F::Malformed;
    }
    // Only libcurl's words that begin "Invalid Content-Length" count; other odd replies fall
    // through to the generic branches of Perform.
    if (Code == CURLE_WEIRD_SERVER_REPLY && Detail.rfind("Invalid Content-Length", 0) == 0) {
        Status = wustatus::BadContentLength;
        return F::Malformed;
    }
    return F::None;
}

// The message of a transfer the server (host:port) broke as Status says,
// before the address.
std::string BrokenText(int Status, const std::string &Server, const std::string &Detail)
{
    // Detail goes in parentheses only when libcurl gave words, and the default case covers
    // BadContentLength. Example: ConnectionReset for "host:443" gives "The server host:443 reset
    // the connection", to which Perform appends ": " and the address.
    const std::string server = "The server " + Server;
    const std::string detail = Detail.empty() ? "" : " (" + Detail + ")";
    switch (Status) {
    case wustatus::ConnectionReset:
        return server + " reset the connection";
    case wustatus::ClientCertificateAsked:
        return server + " asks for a client certificate, which the update does not send, and ended the secure "
                        "connection" + detail;
    case wustatus::SecureConnectionEnded:
        return server + " ended the secure connection with an alert" + detail;
    case wustatus::BadChunkSize:
        return server + " sent a chunk size that cannot be read" + detail;
    default:
        return server + " sent a Content-Length that is no length" + detail;
    }
}

std::string WithSlash(const std::string &folder)
{
    // An empty folder stays empty, so callers choose AppFolder or "/" before calling it when they
    // need a real folder.
    return folder.empty() || folder.back() == '/' ? folder : folder + "/";
}

} // namespace

// ---- connection ---------------------------------------------------------

TWebUpdateConnection::~TWebUpdateConnection()
{
    // Perform takes the easy handle out of the multi handle after each transfer, so here each
    // handle is released on its own.
    if (Multi)
        curl_multi_cleanup(static_cast<CURLM *>(Multi));
    if (Curl)
        curl_easy_cleanup(static_cast<CURL *>(Curl));
}

// ---- component ------------------------------------------------------------

TWebUpdate::TWebUpdate()
    : FPostUpdateInfo(std::make_unique<TPostUpdateInfo>()), FLastURLEntry(std::make_unique<TLastURLEntry>())
{
    // Function-local static, so libcurl's global setup runs once, at the first component made, and
    // is never undone.
    static TCurlInit init;
    // Runs the Qt event loop only on the application's main thread; on the threaded run's worker
    // thread, or with no QCoreApplication, it does nothing, so Pump may be called from any thread.
    ProcessMessages = [] {
        QCoreApplication *app = QCoreApplication::instance();
        if (app && QThread::currentThread() == app->thread())
            QCoreApplication::processEvents();
    };
    AppFolder = AppPaths::ProgramFolder();
    RegistryFile = AppPaths::ProgramFolder() + "/WebUpdate.ini";
}

TWebUpdate::~TWebUpdate()
{
    *FAlive = false;
    // Removes the temporary folder with everything fetched but not yet installed.
    RemoveTempDirectory();
}

void TWebUpdate::RemoveTempDirectory()
{
    if (FTempDirectory.empty())
        return;
    std::error_code ec;
    // The error_code overload never throws and its failure is ignored; clearing the path makes a
    // later GetTempDirectory create a fresh folder.
    std::filesystem::remove_all(FTempDirectory, ec);
    FTempDirectory.clear();
}

void TWebUpdate::Notification(TWebUpdateUtility *Removed)
{
    // Only the component's own utility is forgotten; the removal of any other utility is ignored.
    if (Removed && Removed == Utility)
        Utility = nullptr;
}

void TWebUpdate::DoStatus(int Id, const std::string &Arg, int32_t StatusCode, int32_t ErrCode)
{
    if (!OnStatus)
        return;
    // Every "%s" of the template is replaced by Arg. Without an OnStatus handler nothing is shown,
    // unlike Error, which falls back to a message box.
    OnStatus(this, Rtl::StringReplace(wustatus::Text(Id), "%s", Arg, Rtl::rfNone), StatusCode, ErrCode);
}

void TWebUpdate::Error()
{
    // FLastError 0 means no error, which is why Cause turns a code of 0 into -1.
    if (FLastError == 0)
        return;
    // Status code 1 with the error number as errCode; without a handler a box with no owner
    // window.
    if (OnStatus)
        OnStatus(this, FLastErrorText, 1, FLastError);
    else
        Dialogs::MessageBox(nullptr, FLastErrorText, "Error", Dialogs::Button::OK);
}

void TWebUpdate::SetError(int Code, const std::string &Text)
{
    // Sets the error without marking it pending: the caller's status line is what tells it.
    FLastError = Code;
    FLastErrorText = Text;
}

void TWebUpdate::Cause(int Code, const std::string &Text)
{
    // A code of 0 becomes -1 so that Error still reports it. FCausePending asks URLGetFile or
    // Fetch to show the text, and the kind is Failed only when no other kind was recorded first.
    SetError(Code == 0 ? -1 : Code, Text);
    FCausePending = true;
    Failure(TFailure::Failed);
}

void TWebUpdate::Failure(TFailure Kind)
{
    // The first kind recorded wins: a Refused followed by a Failed stays Refused, and ClearFailure
    // is the only way back to None.
    if (FTransferFailure == TFailure::None)
        FTransferFailure = Kind;
}

void TWebUpdate::ClearFailure()
{
    // Called before each file (URLGetFile) and before the FTP login, so the kind and status
    // describe that step alone.
    FTransferFailure = TFailure::None;
    FTransferStatus = 0;
}

std::string TWebUpdate::TooLargeText(int64_t Limit, const std::string &Url)
{
    return "The file is too large (more than " + std::to_string(Limit) + " bytes): " + Url;
}

std::string TWebUpdate::ChecksumText(uint32_t Checksum)
{
    // "$" and eight hexadecimal digits, so that a checksum of 0x1A2B is shown padded as eight
    // digits.
    return "$" + Rtl::IntToHex(int64_t(Checksum), 8);
}

std::string TWebUpdate::StalledText(int64_t MinRate, int WindowMs)
{
    // The window is rounded up to whole seconds: 15500 ms reads "16 seconds", 15000 ms reads "15
    // seconds".
    return "The transfer stalled: less than " + std::to_string(MinRate) + " bytes a second came for " +
           std::to_string((WindowMs + 999) / 1000) + " seconds, and it was stopped";
}

std::string TWebUpdate::RedirectsText()
{
    return "The server redirected the request more than " + std::to_string(MaxRedirects) +
           " times (in a loop, or a chain too long)";
}

std::string TWebUpdate::AnnouncedTooLargeText(int64_t Announced, int64_t Limit, const std::string &Url)
{
    const std::string limit = std::to_string(Limit);
    // A negative Announced means libcurl refused the file without giving the number, as Perform
    // passes -1 for the FTP refusal.
    if (Announced < 0)
        return "The file is too large (the server announced more than " + limit + " bytes): " + Url;
    return "The file is too large (the server announced " + std::to_string(Announced) + " bytes, more than " + limit +
           "): " + Url;
}

void TWebUpdate::Pump()
{
    // Records the time so that PumpWhenDue can space its calls.
    FLastPump = std::chrono::steady_clock::now();
    if (ProcessMessages)
        ProcessMessages();
}

void TWebUpdate::PumpWhenDue()
{
    // At most once every WaitSliceMs (at least 1 ms): Block calls it for each network block, so a
    // fast download does not run the event loop every 4096 bytes.
    if (std::chrono::steady_clock::now() - FLastPump >= std::chrono::milliseconds(std::max(WaitSliceMs, 1)))
        Pump();
}

// Repeats: let libcurl work, stop when nothing is running, ask Going, pump, ask Going again
// because a handler run by the pump may end the run, then wait up to a slice for socket activity.
// Broken means curl_multi_perform failed. An exception from Going, the pump or OnWaitForData is
// kept in Thrown and returned as Stopped, so nothing unwinds past the multi handle.
TWebUpdate::TDriven TWebUpdate::Drive(void *Multi, const std::function<bool()> &Going, std::exception_ptr &Thrown)
{
    CURLM *m = static_cast<CURLM *>(Multi);
    try {
        while (true) {
            int running = 0;
            if (curl_multi_perform(m, &running) != CURLM_OK)
                return TDriven::Broken;
            if (running == 0)
                return TDriven::Done;
            if (!Going())
                return TDriven::Stopped;
            Pump();
            if (!Going())
                return TDriven::Stopped;
            const int wait = std::max(WaitSliceMs, 1);
            if (OnWaitForData)
                OnWaitForData(wait);
            // Waits for this handle's sockets only, at most one slice, so Going is asked again at
            // least every WaitSliceMs.
            curl_multi_poll(m, nullptr, 0, wait, nullptr);
        }
    } catch (...) {
        Thrown = std::current_exception();
        return TDriven::Stopped;
    }
}

bool TWebUpdate::AskCancel()
{
    // The handler may set the flag; without one the answer is no cancel.
    bool cancel = false;
    if (OnProgressCancel)
        OnProgressCancel(this, cancel);
    return cancel;
}

std::unique_ptr<TWebUpdateConnection> TWebUpdate::OpenInternet()
{
    std::unique_ptr<TWebUpdateConnection> c(new TWebUpdateConnection);
    c->Curl = curl_easy_init();
    c->Multi = curl_multi_init();
    // Both handles are needed; the partly made connection is released by its destructor when the
    // unique_ptr goes out of scope, and the caller gets nullptr.
    if (!c->Curl || !c->Multi)
        return nullptr;
    CURL *h = static_cast<CURL *>(c->Curl);
    curl_easy_setopt(h, CURLOPT_USERAGENT, "WebUpdate");
    // Keeps libcurl from using signals for its timeouts, which matters because the run may be on a
    // worker thread.
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    // A proxy is set only when one is configured; otherwise libcurl's own choice stands.
    if (!Proxy.empty())
        curl_easy_setopt(h, CURLOPT_PROXY, Proxy.c_str());
    return c;
}

// ---- the transfer loop ----------------------------------------------------

struct TWebUpdate::TTransfer {
    bool Body = true;              // false: connect and log in only
    bool Http = false;
    std::string Target;            // name reported to OnFileProgress
    // The temporary file's descriptor, -1 until Block makes the file on the first accepted data;
    // Perform closes it.
    int Fd = -1;
    std::string TempFile;
    std::string Url;               // the address as given, for messages
    int64_t Limit = 0;             // the most the file may hold
    // Body bytes kept so far, counted block by block for progress and checked against Limit; zero
    // after a successful transfer means an empty file.
    int64_t Total = 0;
    wusha256::TSha256 Sha;         // of the body, taken as it comes
    int64_t Received = 0;          // every byte the server sent: header lines and body
    // The length the server announced, 0 when none; it is the size passed to OnFileProgress.
    int64_t Expected = 0;
    bool Started = false;          // the answer was looked at and accepted
    long BadStatus = 0;            // an HTTP status of 300 or more
    // Set when the user or FAborted ended the transfer; no cause is recorded for it.
    bool Cancelled = false;
    // Set when a cause was already recorded, so Perform does not replace it with libcurl's words.
    bool Failed = false;
    bool Refused = false;          // the address or the server failed the transfer rules
    bool OffLoopback = false;      // a plain transfer was led to a host off this machine
    bool HeadSeen = false;         // the answer to the request under way began with an HTTP head
    bool NotHttp = false;          // an answer came that was not HTTP
    std::string Began;             // its first bytes as libcurl gave them (its first line), at most a block
    std::string Server;            // host:port of the server that did not answer in HTTP, or broke the transfer
    bool Chunked = false;          // the answer under way came in chunks
    TWebUpdate::TFailure Broken = TWebUpdate::TFailure::None;   // how the server broke it
    int BrokenStatus = 0;          // the status line that says how
    // Owner and Curl are set by Perform before the transfer starts; the callbacks reach the
    // component and the handle through them.
    TWebUpdate *Owner = nullptr;
    CURL *Curl = nullptr;
    std::exception_ptr Thrown;     // an error of a handler, raised again once libcurl has returned
};

// Bridges libcurl's C callbacks to the component; user is the TTransfer that Perform registered as
// write, header and pre-request data.
struct TTransferAccess {
    static size_t Write(char *data, size_t size, size_t count, void *user)
    {
        auto *t = static_cast<TWebUpdate::TTransfer *>(user);
        const size_t n = size * count;
        // Nothing may unwind through libcurl.
        try {
            // Returning 0 instead of n makes libcurl end the transfer with a write error; Perform
            // then reads the flags Block set to tell why. A handler's exception is kept and raised
            // again by Perform after libcurl has returned.
            return t->Owner->Block(*t, data, n) ? n : 0;
        } catch (...) {
            t->Thrown = std::current_exception();
            return 0;
        }
    }
    static size_t Header(char *data, size_t size, size_t count, void *user)
    {
        auto *t = static_cast<TWebUpdate::TTransfer *>(user);
        const size_t n = size * count;
        // Header bytes count toward Received, so the stall floor sees a server still sending
        // headers as moving.
        t->Received += int64_t(n);
        t->HeadSeen = true;
        // Each answer (a redirection's, an interim one's) starts afresh.
        if (n >= 5 && strncmp(data, "HTTP/", 5) == 0)
            t->Chunked = false;
        else if (TWebUpdate::AnnouncedChunks(data, n))
            t->Chunked = true;
        return t->Owner->HeaderLine(*t, data, n) ? n : 0;
    }
    // Before every request of the transfer (a redirection's too): its
    // answer has not begun.
    static int Request(void *user, char *, char *, int, int)
    {
        // Reset before each request, redirections included, so Block can tell whether the answer
        // to this request began with an HTTP head.
        static_cast<TWebUpdate::TTransfer *>(user)->HeadSeen = false;
        return CURL_PREREQFUNC_OK;
    }
};

bool TWebUpdate::AnnouncedLength(const char *Line, size_t Size, int64_t &Length)
{
    // Matches the header name in any case and requires something after it; spaces and tabs are
    // skipped, then leading digits are read. "Content-Length: 2048" gives 2048 and true,
    // "Content-Length: abc" gives false.
    static constexpr char Name[] = "content-length:";
    const size_t nameSize = sizeof Name - 1;
    if (Size <= nameSize || strncasecmp(Line, Name, nameSize) != 0)
        return false;
    size_t i = nameSize;
    while (i < Size && (Line[i] == ' ' || Line[i] == '\t'))
        ++i;
    int64_t announced = 0;
    bool any = false;
    for (; i < Size && Line[i] >= '0' && Line[i] <= '9'; ++i, any = true)
        announced = announced > (INT64_MAX - 9) / 10 ? INT64_MAX : announced * 10 + (Line[i] - '0');
    Length = announced;
    return any;
}

bool TWebUpdate::AnnouncedChunks(const char *Line, size_t Size)
{
    // Finds "chunked" anywhere after the name in any case, so "Transfer-Encoding: gzip, chunked"
    // counts too.
    static constexpr char Name[] = "transfer-encoding:";
    static constexpr char Word[] = "chunked";
    const size_t nameSize = sizeof Name - 1, wordSize = sizeof Word - 1;
    if (Size < nameSize || strncasecmp(Line, Name, nameSize) != 0)
        return false;
    for (size_t i = nameSize; i + wordSize <= Size; ++i)
        if (strncasecmp(Line + i, Word, wordSize) == 0)
            return true;
    return false;
}

bool TWebUpdate::HeaderLine(TTransfer &T, const char *Line, size_t Size)
{
    int64_t announced = 0;
    // Acts only on HTTP transfers of a body whose announced length exceeds Limit; any other header
    // line passes.
    if (!T.Http || !T.Body || !AnnouncedLength(Line, Size, announced) || announced <= T.Limit)
        return true;
    long code = 0;
    curl_easy_getinfo(T.Curl, CURLINFO_RESPONSE_CODE, &code);
    // Redirections and interim answers carry no file, so only a 2xx answer's length can refuse the
    // transfer.
    if (code < 200 || code >= 300)
        return true;
    Cause(CURLE_FILESIZE_EXCEEDED, AnnouncedTooLargeText(announced, T.Limit, T.Url));
    // Failed keeps Perform from replacing this cause with libcurl's write-error words.
    T.Failed = true;
    return false;
}

bool TWebUpdate::Block(TTransfer &T, const char *Data, size_t Size)
{
    if (!T.Body)
        return true;
    // The first data of a transfer decides whether the answer is accepted: no head means another
    // protocol's server, a status of 300 or more is left for Fetch to name; neither records a
    // cause here.
    if (!T.Started) {
        if (T.Http && !T.HeadSeen) {
            // Data without an HTTP head: another protocol's server (a
            // cddbp, SSH or mail server's greeting) answered. What it sent
            // tells which.
            T.NotHttp = true;
            T.Began.assign(Data, std::min(Size, NetBlock));
            return false;
        }
        if (T.Http) {
            long code = 0;
            curl_easy_getinfo(T.Curl, CURLINFO_RESPONSE_CODE, &code);
            if (code >= 300) {
                T.BadStatus = code;
                return false;
            }
        }
        // libcurl gives -1 without an announced length; Expected is then 0 and the percentage is
        // left out.
        curl_off_t length = -1;
        curl_easy_getinfo(T.Curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
        T.Expected = length > 0 ? int64_t(length) : 0;
        // Refused from the announced length, before a byte is kept.
        if (T.Expected > T.Limit) {
            Cause(CURLE_FILESIZE_EXCEEDED, AnnouncedTooLargeText(T.Expected, T.Limit, T.Url));
            T.Failed = true;
            return false;
        }
        T.TempFile = MakeTempFile(T.Fd);
        if (T.Fd < 0) {
            // MakeTempFile keeps errno, so the cause carries the system's error number along with
            // FTempFailure's words.
            Cause(errno, FTempFailure);
            T.Failed = true;
            return false;
        }
        T.Started = true;
    }
    // The data arrive in pieces of any size: each is kept whole, then
    // reported block by block.
    if (T.Total + int64_t(Size) > T.Limit) {
        Cause(CURLE_FILESIZE_EXCEEDED, TooLargeText(T.Limit, T.Url));
        T.Failed = true;
        return false;
    }
    // A write failure leaves errno from the write for the cause and its reason.
    if (!fileio::WriteAll(T.Fd, Data, Size)) {
        Cause(errno,
              "Cannot write the temporary file " + systemtext::Name(T.TempFile) + ": " + systemtext::Reason(errno));
        T.Failed = true;
        return false;
    }
    // The digest covers exactly what was written; Fetch hands it on as FGotSha256.
    T.Sha.Update(Data, Size);
    T.Received += int64_t(Size);
    // Worked case: a 10000-byte piece with Total 0 reports 4096, 8192 and 10000, asking about a
    // cancel after each.
    while (Size > 0) {
        const size_t n = std::min(Size, NetBlock);
        PumpWhenDue();
        T.Total += int64_t(n);
        Size -= n;
        if (OnFileProgress)
            OnFileProgress(this, T.Target, T.Total, T.Expected);
        // FAborted is checked too, so a stop asked for elsewhere ends the transfer within one
        // block.
        if (AskCancel() || FAborted) {
            T.Cancelled = true;
            return false;
        }
    }
    return true;
}

// Sets the shared easy handle up for one transfer, adds it to the multi handle and drives it, then
// removes it and clears the options that point into this call (error buffer, header list,
// pre-request data), because the handle is reused for the next file. The result is then classified
// in a set order: an answer that was not HTTP, a transfer the server broke, a size libcurl
// refused, any other failure. It returns libcurl's code, or the abort, timeout or init code that
// Perform chose itself.
int TWebUpdate::Perform(TWebUpdateConnection &Connection, const std::string &Url, TTransfer &T)
{
    CURL *h = static_cast<CURL *>(Connection.Curl);
    CURLM *m = static_cast<CURLM *>(Connection.Multi);
    T.Owner = this;
    T.Curl = h;
    T.Http = !Connection.Ftp;
    if (T.Http) {
        // Refused before anything is connected.
        std::string why;
        // A refusal records no cause, only its text; Fetch shows it through Error because
        // T.Refused is set.
        if (!wuaddress::Allowed(Url, why)) {
            T.Refused = true;
            Failure(TFailure::Refused);
            SetError(CURLE_UNSUPPORTED_PROTOCOL, why);
            return CURLE_UNSUPPORTED_PROTOCOL;
        }
    }
    // The buffer lives in this frame, which is why the handle's error buffer is cleared again
    // before returning.
    char errorText[CURL_ERROR_SIZE] = "";
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errorText);
    curl_easy_setopt(h, CURLOPT_URL, Url.c_str());
    curl_easy_setopt(h, CURLOPT_NOBODY, T.Body ? 0L : 1L);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &TTransferAccess::Write);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &T);
    curl_easy_setopt(h, CURLOPT_BUFFERSIZE, long(ReceiveBuffer));
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, long(ConnectTimeoutMs));
    // libcurl takes whole seconds, rounded up: 20000 ms gives 20 and 20001 ms gives 21.
    curl_easy_setopt(h, CURLOPT_SERVER_RESPONSE_TIMEOUT, long((StallTimeoutMs + 999) / 1000));
    if (T.Limit <= 0)
        T.Limit = MaxFileSize;
    // Over HTTP the announced length is checked in the header callback, so
    // that the refusal can give it; libcurl refuses it over FTP.
    curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, T.Http ? curl_off_t(0) : curl_off_t(T.Limit));
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &TTransferAccess::Header);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &T);
    // Always from the server, never from a cache.
    struct curl_slist *headers = nullptr;
    if (T.Http) {
        headers = curl_slist_append(headers, "Cache-Control: no-cache");
        headers = curl_slist_append(headers, "Pragma: no-cache");
        // OffLoopback, which Restrict is given, later turns a failure into OffLoopbackText and
        // keeps BrokenBy from being asked.
        wuaddress::Restrict(h, Url, &T.OffLoopback);
        // An answer without an HTTP head reaches Block, which refuses it
        // and keeps its first bytes to name the server it came from.
        curl_easy_setopt(h, CURLOPT_HTTP09_ALLOWED, 1L);
        curl_easy_setopt(h, CURLOPT_PREREQFUNCTION, &TTransferAccess::Request);
        curl_easy_setopt(h, CURLOPT_PREREQDATA, &T);
        curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
        // Past MaxRedirects libcurl ends with CURLE_TOO_MANY_REDIRECTS, which becomes the
        // Redirects kind and RedirectsText.
        curl_easy_setopt(h, CURLOPT_MAXREDIRS, long(MaxRedirects));
        // The user name and password of an address go to the server as
        // credentials, never into the address itself.
        if (!ProxyUserID.empty()) {
            curl_easy_setopt(h, CURLOPT_USERNAME, ProxyUserID.c_str());
            curl_easy_setopt(h, CURLOPT_PASSWORD, ProxyPassword.c_str());
        } else {
            // Clears credentials that an earlier transfer on the same handle may have set.
            curl_easy_setopt(h, CURLOPT_USERNAME, nullptr);
            curl_easy_setopt(h, CURLOPT_PASSWORD, nullptr);
        }
    } else {
        curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "ftp");
        // A user name and password only together, otherwise anonymous.
        const bool login = !UserID.empty() && !Password.empty();
        curl_easy_setopt(h, CURLOPT_USERNAME, login ? UserID.c_str() : nullptr);
        curl_easy_setopt(h, CURLOPT_PASSWORD, login ? Password.c_str() : nullptr);
        // "-" asks libcurl for active FTP on its default address; nullptr leaves passive mode.
        curl_easy_setopt(h, CURLOPT_FTPPORT, FTPPassive ? nullptr : "-");
        // Binary transfer, so no line endings are changed.
        curl_easy_setopt(h, CURLOPT_TRANSFERTEXT, 0L);
    }
    // Set even when empty, so an FTP transfer clears an earlier HTTP transfer's header list.
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);

    curl_multi_add_handle(m, h);
    // Between its steps the host's windows work (and may end the run), and
    // a transfer below the floor is given up.
    wurate::Floor floor(MinTransferRate, StallTimeoutMs, wurate::Clock::now());
    CURLcode result = CURLE_OK;
    bool stalled = false, aborted = false;
    std::exception_ptr thrown;
    const TDriven driven = Drive(
        m,
        [&] {
            // A stop is checked first, so a stop is never reported as a stall.
            aborted = FAborted || T.Cancelled;
            stalled = !aborted && floor.Below(wurate::Clock::now(), T.Received);
            return !aborted && !stalled;
        },
        thrown);
    // A handler's own exception, caught in the write callback, takes precedence over one Drive
    // caught.
    if (thrown && !T.Thrown)
        T.Thrown = thrown;
    // A failing multi handle gives CURLE_FAILED_INIT unless a stop or the handle's done message
    // below replaces it.
    if (driven == TDriven::Broken)
        result = CURLE_FAILED_INIT;
    if (aborted) {
        result = CURLE_ABORTED_BY_CALLBACK;
        T.Cancelled = true;
    } else if (!stalled) {
        int queued = 0;
        // Reads every queued message; only this handle's done message gives the result.
        while (CURLMsg *msg = curl_multi_info_read(m, &queued))
            if (msg->msg == CURLMSG_DONE && msg->easy_handle == h)
                result = msg->data.result;
        // What a block asked for ends the transfer as the user's.
        if (FAborted)
            T.Cancelled = true;
    } else {
        result = CURLE_OPERATION_TIMEDOUT;
    }
    curl_multi_remove_handle(m, h);
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, nullptr);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, nullptr);
    curl_easy_setopt(h, CURLOPT_OPENSOCKETDATA, nullptr);
    curl_easy_setopt(h, CURLOPT_PREREQDATA, nullptr);
    curl_easy_setopt(h, CURLOPT_PREREQFUNCTION, nullptr);
    // Freed only after the handle no longer points to it.
    curl_slist_free_all(headers);
    if (T.Fd >= 0) {
        close(T.Fd);
        T.Fd = -1;
    }
    if (T.Thrown) {
        // The partial temporary file is removed before the exception goes on, so nothing of this
        // transfer stays behind.
        if (!T.TempFile.empty())
            unlink(T.TempFile.c_str());
        std::rethrow_exception(T.Thrown);
    }
    // Asked only for an HTTP failure that no stop, stall, recorded cause or off-machine lead
    // explains.
    if (T.Http && !stalled && !aborted && result != CURLE_OK && !T.Failed && !T.Cancelled && !T.OffLoopback)
        T.Broken = BrokenBy(h, int(result), errorText, T.Chunked, T.BrokenStatus);
    // Either Block saw data without a head, or AnsweredNotHttp finds it from libcurl's result when
    // no bytes came.
    if (T.Http && !stalled && !T.Failed && !T.Cancelled &&
        (T.NotHttp || wuaddress::AnsweredNotHttp(h, int(result)))) {
        // Named with what it sent, or with what libcurl found wrong when it
        // gave no bytes (a status line it could not read).
        char *at = nullptr;
        curl_easy_getinfo(h, CURLINFO_EFFECTIVE_URL, &at);
        T.Server = wuaddress::ServerOf(at ? at : Url);
        Failure(TFailure::NotHttp);
        Cause(int(result), wuaddress::NotHttpText(T.Server, T.Url, T.Began, T.NotHttp ? "" : errorText));
    } else if (T.Broken != TFailure::None) {
        // Named with the server and how, whether the file had begun or not.
        char *at = nullptr;
        curl_easy_getinfo(h, CURLINFO_EFFECTIVE_URL, &at);
        T.Server = wuaddress::ServerOf(at ? at : Url);
        Failure(T.Broken);
        Cause(int(result), BrokenText(T.BrokenStatus, T.Server, errorText) + ": " + T.Url);
    } else if (result == CURLE_FILESIZE_EXCEEDED && !T.Failed && !T.Cancelled) {
        // libcurl refused it from the size the server announced.
        Cause(CURLE_FILESIZE_EXCEEDED, AnnouncedTooLargeText(-1, T.Limit, T.Url));
        T.Failed = true;
    } else if (result != CURLE_OK && !T.Failed && !T.Cancelled) {
        // A non-empty refusal text marks the transfer as refused; an off-machine lead replaces it
        // below.
        std::string refusal = T.Http && !stalled ? wuaddress::RefusalText(h, int(result), errorText) : "";
        if (T.Http && T.OffLoopback) {
            char *target = nullptr;
            curl_easy_getinfo(h, CURLINFO_EFFECTIVE_URL, &target);
            refusal = wuaddress::OffLoopbackText(target ? target : T.Url);
        }
        T.Refused = !refusal.empty();
        // The kind is chosen in the order refusal, stall, HTTP status, libcurl's code; for example
        // CURLE_COULDNT_CONNECT with no status gives Unreachable.
        Failure(T.Refused    ? TFailure::Refused
                : stalled    ? TFailure::Stalled
                : T.BadStatus ? FailureOfStatus(T.BadStatus)
                              : FailureOf(int(result)));
        const bool redirects = !T.Refused && result == CURLE_TOO_MANY_REDIRECTS;
        // An HTTP transfer that failed for a cause no status names (not a
        // server that said nothing) is told with libcurl's words.
        const bool other = T.Http && !T.Refused && !stalled && !T.BadStatus && !T.Started &&
                           result != CURLE_GOT_NOTHING && FailureOf(int(result)) == TFailure::Failed;
        char *at = nullptr;
        curl_easy_getinfo(h, CURLINFO_EFFECTIVE_URL, &at);
        const std::string text = T.Refused    ? refusal
                                 : stalled    ? StalledText(MinTransferRate, StallTimeoutMs)
                                 : redirects ? RedirectsText()
                                 : other     ? "The transfer from " + wuaddress::ServerOf(at ? at : Url) + " failed (" +
                                               (errorText[0] ? errorText : curl_easy_strerror(result)) + ")"
                                             : curl_easy_strerror(result);
        // A transfer that had begun, stalled, or went round in redirections
        // has no status of its own: its cause is told.
        if (T.Started || stalled || redirects || other)
            Cause(int(result), text + ": " + T.Url);
        else
            SetError(int(result), text);
    }
    return int(result);
}

bool TWebUpdate::Fetch(TWebUpdateConnection &Connection, const std::string &Url, const std::string &Target,
                       int64_t Limit, std::string &TempFile)
{
    std::string address = Url;
    if (Connection.Ftp) {
        // The file of that name in the FTP folder.
        std::string dir = FTPDirectory.empty() ? std::string() : wupaths::Slashes(ExpandPath(FTPDirectory));
        FTPDirectorySet = true;
        address = Connection.FtpBase;
        if (!dir.empty() && dir[0] == '/')
            address += "%2F";
        std::string seg;
        for (char c : dir + "/") {
            if (c != '/') {
                seg += c;
                continue;
            }
            if (!seg.empty()) {
                char *e = curl_easy_escape(static_cast<CURL *>(Connection.Curl), seg.c_str(), int(seg.size()));
                address += std::string(e ? e : "") + "/";
                curl_free(e);
            }
            seg.clear();
        }
        const std::string name = URLtoFile(Url);
        char *e = curl_easy_escape(static_cast<CURL *>(Connection.Curl), name.c_str(), int(name.size()));
        address += e ? e : "";
        curl_free(e);
    }
    TTransfer t;
    t.Target = Target;
    t.Url = Url;
    t.Limit = Limit;
    const int result = Perform(Connection, address, t);
    long code = 0;
    // The last answer's status; an answer of 300 or more that never reached Block (no body) is
    // caught by the next check.
    if (!Connection.Ftp)
        curl_easy_getinfo(static_cast<CURL *>(Connection.Curl), CURLINFO_RESPONSE_CODE, &code);
    if (t.BadStatus == 0 && result == CURLE_OK && code >= 300)
        t.BadStatus = code;
    auto drop = [&] {
        if (!t.TempFile.empty())
            unlink(t.TempFile.c_str());
        return false;
    };
    // A status of 300 or more is always told by its number: the status line, the error text, and
    // FTransferStatus for the verdict.
    if (t.BadStatus != 0) {
        Failure(FailureOfStatus(t.BadStatus));
        FTransferStatus = int(t.BadStatus);
        DoStatus(wustatus::HttpStatus, std::to_string(t.BadStatus), 6, int32_t(t.BadStatus));
        SetError(int(t.BadStatus), "Http status : " + std::to_string(t.BadStatus));
        return drop();
    }
    // A failure before the body, or a transfer the server broke: the error is shown first when it
    // was a refusal or a pending cause, then UnansweredStatus gives the status line.
    if ((!t.Started || t.Broken != TFailure::None) && !t.Cancelled && !t.Failed && result != CURLE_OK) {
        // A refusal, a stall or a broken transfer says why before the
        // status line names it.
        if (t.Refused || FCausePending) {
            FCausePending = false;
            Error();
        }
        UnansweredStatus(Url, address, result, t);
        return drop();
    }
    // A cancel, a failed or short read, or no byte at all (told as such).
    if (result == CURLE_OK && !t.Cancelled && !t.Failed && t.Total == 0)
        Cause(-1, "The server sent an empty file: " + Url);
    // Every other failure was already told by Cause or a status; the partial file is removed.
    if (result != CURLE_OK || t.Cancelled || t.Failed || t.Total == 0)
        return drop();
    // On success the caller owns TempFile; Install removes it once used.
    TempFile = t.TempFile;
    FGotSize = t.Total;
    FGotSha256 = t.Sha.HexDigest();
    return true;
}

// Chooses the status line from the kind recorded first. Example: Refused with
// CURLE_PEER_FAILED_VERIFICATION gives CertificateRefused with the host. Unlisted kinds fall to
// the end: nothing answered gives NoAnswer, an HTTP failure other than NotFound gives
// TransferFailed, and everything else, FTP failures included, gives FileNotFound.
void TWebUpdate::UnansweredStatus(const std::string &Url, const std::string &Address, int Result, const TTransfer &T)
{
    // Not found only when the server said so (or no more is known); what
    // else happened is named.
    switch (FTransferFailure) {
    case TFailure::Unreachable:
    case TFailure::TimedOut:
    case TFailure::Stalled:
        DoStatus(wustatus::NoAnswer, wuaddress::HostOf(Address), 2, 1);
        return;
    case TFailure::Redirects:
        DoStatus(wustatus::TooManyRedirections, Url, 2, 1);
        return;
    case TFailure::NotHttp:
        DoStatus(wustatus::NotHttpAnswer, T.Server, 2, 1);
        return;
    case TFailure::Reset:
    case TFailure::CertificateAsked:
    case TFailure::TlsAlert:
    case TFailure::Malformed:
        // BrokenStatus is the status id BrokenBy chose, used here directly as the template's id.
        DoStatus(T.BrokenStatus, T.Server, 2, 1);
        return;
    case TFailure::Refused:
        if (Result == CURLE_PEER_FAILED_VERIFICATION)
            DoStatus(wustatus::CertificateRefused, wuaddress::HostOf(Address), 2, 1);
        else
            DoStatus(wustatus::AddressRefused, Url, 2, 1);
        return;
    default:
        break;
    }
    if (Result == CURLE_GOT_NOTHING)
        DoStatus(wustatus::NoAnswer, wuaddress::HostOf(Address), 2, 1);
    else if (T.Http && FTransferFailure != TFailure::NotFound)
        DoStatus(wustatus::TransferFailed, Url, 2, 1);
    else
        DoStatus(wustatus::FileNotFound, Url, 2, 1);
}

bool TWebUpdate::ConnectFTP(TWebUpdateConnection &Connection)
{
    Connection.Ftp = true;
    // The port is cut to 16 bits: 65557 gives 21.
    Connection.FtpBase = "ftp://" + Host + ":" + std::to_string(Port & 0xFFFF) + "/";
    ClearFailure();
    TTransfer t;
    t.Body = false;
    // Body false makes Perform ask libcurl for no body, so this only connects and logs in; success
    // is CURLE_OK.
    return Perform(Connection, Connection.FtpBase, t) == 0;
}

// ---- transfers --------------------------------------------------------------

std::string TWebUpdate::MakeTempFile(int &Fd)
{
    // On failure Fd is -1, the name is empty, FTempFailure says why and errno keeps the cause for
    // the caller.
    Fd = -1;
    FTempFailure.clear();
    const std::string dir = GetTempDirectory();
    if (dir.empty()) {
        const int err = errno;
        FTempFailure = "Cannot create a temporary folder in " + ownedtemp::BaseText() + ": " + systemtext::Reason(err);
        errno = err;
        return std::string();
    }
    std::string tmpl = dir + "WUPDXXXXXX.TMP";
    // mkostemps keeps the four-character ".TMP" suffix and replaces the six X's; O_CLOEXEC keeps
    // the descriptor from any process the component starts.
    Fd = mkostemps(tmpl.data(), 4, O_CLOEXEC);
    if (Fd < 0) {
        const int err = errno;
        FTempFailure =
            "Cannot create a temporary file in " + systemtext::Name(FTempDirectory) + ": " + systemtext::Reason(err);
        errno = err;
        return std::string();
    }
    return tmpl;
}

bool TWebUpdate::Matches(const std::string &FileName, const TWebUpdateExpect &Expect)
{
    // The size is checked only when announced as positive and the checksum only when given; each
    // mismatch becomes a pending cause.
    if (Expect.Size > 0 && GetFileSizeByName(FileName) != Expect.Size) {
        Cause(-1, "The file's size differs from the announced size " + std::to_string(Expect.Size));
        return false;
    }
    if (Expect.Checksum && ChecksumOfFile(FileName) != *Expect.Checksum) {
        Cause(-1, "The file's checksum differs from the announced checksum " + ChecksumText(*Expect.Checksum));
        return false;
    }
    return true;
}

bool TWebUpdate::IsAppProgram(const std::string &Target) const
{
    // "null" names no program; both sides are normalised and AppProgram is taken inside AppFolder.
    return !AppProgram.empty() && AppProgram != "null" &&
           AppPaths::NormalPath(wupaths::InFolder(AppFolder, AppProgram)) == AppPaths::NormalPath(Target);
}

bool TWebUpdate::Install(const std::string &TempFile, const std::string &Target, const TWebUpdateExpect &Expect)
{
    // A mismatch has already recorded its cause in Matches, so the write cause below covers only
    // the open, read, write and commit.
    bool ok = Matches(TempFile, Expect);
    if (ok) {
        fileio::AtomicWriter out;
        const int fd = open(TempFile.c_str(), O_RDONLY | O_CLOEXEC);
        // The third argument tells the writer whether the target is the program itself.
        ok = fd >= 0 && out.Open(Target, false, IsAppProgram(Target));
        char buf[65536];
        while (ok) {
            const ssize_t n = read(fd, buf, sizeof buf);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                ok = n == 0;
                break;
            }
            ok = out.Write(buf, size_t(n));
        }
        if (fd >= 0)
            close(fd);
        // Committed only when the whole file was read and written; otherwise the old target stays
        // as it was.
        ok = ok && out.Commit();
        if (!ok)
            Cause(errno, "Cannot write " + systemtext::Name(Target) + ": " + systemtext::Reason(errno));
    }
    // The temporary file is removed whatever the outcome.
    unlink(TempFile.c_str());
    return ok;
}

bool TWebUpdate::URLGetFile(TWebUpdateConnection *Connection, const std::string &Url, const std::string &Folder,
                            bool Compressed, const TWebUpdateExpect &Expect, int64_t Limit)
{
    // The entry point for each file: the pending cause and the failure kind start empty, so
    // afterwards they describe this file alone; a Limit of zero or less means MaxFileSize.
    FCausePending = false;
    ClearFailure();
    const bool ok = GetFile(Connection, Url, Folder, Compressed, Expect, Limit > 0 ? Limit : MaxFileSize);
    // A failure without a status of its own is told with its cause.
    if (!ok && FCausePending) {
        FCausePending = false;
        Error();
    }
    return ok;
}

bool TWebUpdate::GetFile(TWebUpdateConnection *Connection, const std::string &Url, const std::string &Folder,
                         bool Compressed, const TWebUpdateExpect &Expect, int64_t Limit)
{
    FGotSize = -1;
    FGotSha256.clear();
    // The download status comes first, before any refusal or failure line.
    DoStatus(wustatus::Download, Url, 3, 0);
    const std::string name = URLtoFile(Url);
    const std::string folder = wupaths::Slashes(Folder);
    // fileUpdate copies a local source; any other type downloads and needs a connection.
    const bool copy = UpdateType == TWebUpdateType::fileUpdate;
    // Any ".CAB" in the upper-cased name turns expansion off.
    const bool expand = Compressed && Rtl::UpperCase(name).find(".CAB") == std::string::npos;

    // A copy may name the target file itself; a download lands in the folder
    // under the address's file name. Either way one plain name.
    std::string target = WithSlash(folder.empty() ? AppFolder : folder) + name;
    // Example: a copy with Folder "/opt/app/new.bin" targets that file; a download with no folder
    // goes to AppFolder plus the address's name.
    if (copy && !folder.empty() && folder.back() != '/')
        target = folder;
    if (!copy && !Connection) {
        DoStatus(wustatus::FileNotFound, Url, 2, 1);
        return false;
    }
    const std::string targetName = Rtl::ExtractFileName(target);
    // Only the last name of the target is checked; the folder part comes from the caller.
    if (!SafeFileName(targetName)) {
        // Why, before the file counts as not found.
        Failure(TFailure::Refused);
        SetError(-1, (targetName.empty() ? "The address names no file: " : "The address names no plain file: ") + Url);
        Error();
        DoStatus(wustatus::AddressRefused, Url, 2, 1);
        return false;
    }
    // Expect applies to what ends up installed: the expansion of a packed
    // file, else the file itself.
    TLzInfo info;
    bool packed = false;
    if (copy) {
        // A packed file is fetched without Expect, which is checked instead against its expansion
        // in ExpandLZFile.
        packed = expand && LzInspect(Url, info);
        if (!FileGetFile(Url, target, packed ? TWebUpdateExpect() : Expect, Limit))
            return false;
    } else {
        std::string temp;
        if (!Fetch(*Connection, Url, target, Limit, temp))
            return false;
        packed = expand && LzInspect(temp, info);
        if (!Install(temp, target, packed ? TWebUpdateExpect() : Expect))
            return false;
    }
    if (packed) {
        // What is put in place is the expansion, not what came.
        FGotSize = -1;
        FGotSha256.clear();
    }
    // OnFileDownloaded sees the target as it came, before any expansion.
    CustomProcess(target);
    // ExpandLZFile leaves a file that is not packed as it is and returns true.
    return !expand || ExpandLZFile(target, packed ? Expect : TWebUpdateExpect());
}

bool TWebUpdate::FileGetFile(const std::string &Source, const std::string &Target, const TWebUpdateExpect &Expect,
                             int64_t Limit)
{
    if (Limit <= 0)
        Limit = MaxFileSize;
    // A plain string comparison: two spellings of the same path are not caught here.
    if (Source == Target) {
        DoStatus(wustatus::EqualFiles, systemtext::Name(Source), 10, 3);
        return false;
    }
    // O_NONBLOCK keeps the open from waiting on a named pipe, which fstat then refuses as no
    // regular file.
    const int src = open(Source.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    struct stat st;
    if (src < 0 || fstat(src, &st) != 0 || !S_ISREG(st.st_mode)) {
        // Not found only when nothing is there; a file that is there but
        // cannot be read, or is no file, is told with its reason.
        const int err = src < 0 ? errno : S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
        if (src >= 0)
            close(src);
        if (err == ENOENT || err == ENOTDIR) {
            Failure(TFailure::NotFound);
            DoStatus(wustatus::CopySourceNotFound, systemtext::Name(Source), 2, 1);
        } else {
            Cause(err, "Cannot read " + systemtext::Name(Source) + ": " +
                           (err == EINVAL ? "it is no file" : systemtext::Reason(err)));
            DoStatus(wustatus::CopySourceUnreadable, systemtext::Name(Source), 2, 1);
        }
        return false;
    }
    // A zero length gives only a status line and records no cause.
    const off_t length = lseek(src, 0, SEEK_END);
    if (length <= 0 || lseek(src, 0, SEEK_SET) != 0) {
        close(src);
        DoStatus(wustatus::ZeroLengthSource, systemtext::Name(Source), 10, 2);
        return false;
    }
    int fd;
    const std::string temp = MakeTempFile(fd);
    if (fd < 0) {
        Cause(errno, FTempFailure);
        close(src);
        return false;
    }
    // An oversized source is refused by its length before a byte is read; the loop checks again in
    // case the file grows while it is copied.
    bool failed = length > Limit;
    if (failed)
        Cause(CURLE_FILESIZE_EXCEEDED, TooLargeText(Limit, systemtext::Name(Source)));
    bool cancel = false;
    int64_t total = 0;
    wusha256::TSha256 sha;
    char buf[CopyBlock];
    while (!failed && !cancel) {
        const ssize_t n = read(src, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            Cause(errno, "Cannot read " + systemtext::Name(Source) + ": " + systemtext::Reason(errno));
            failed = true;
            break;
        }
        if (n == 0)
            break;
        if (total + n > Limit) {
            Cause(CURLE_FILESIZE_EXCEEDED, TooLargeText(Limit, systemtext::Name(Source)));
            failed = true;
            break;
        }
        if (!fileio::WriteAll(fd, buf, size_t(n))) {
            Cause(errno,
                  "Cannot write the temporary file " + systemtext::Name(temp) + ": " + systemtext::Reason(errno));
            failed = true;
            break;
        }
        sha.Update(buf, size_t(n));
        total += n;
        if (OnFileProgress)
            OnFileProgress(this, Source, total, int64_t(length));
        // A cancel is asked before the pump and FAborted checked again after it, because a handler
        // run by the pump may end the run.
        cancel = AskCancel() || FAborted;
        Pump();
        cancel = cancel || FAborted;
    }
    close(src);
    close(fd);
    if (failed || cancel) {
        unlink(temp.c_str());
        return false;
    }
    FGotSize = total;
    FGotSha256 = sha.HexDigest();
    return Install(temp, Target, Expect);
}

bool TWebUpdate::ExpandLZFile(const std::string &FileName, const TWebUpdateExpect &Expect)
{
    TLzInfo info;
    // Not packed: it stays as it is and counts as done.
    if (!LzInspect(FileName, info))
        return true;   // not packed: it stays as it is
    const std::string expanded = LzExpandedName(FileName, info.MissingChar);
    // Refused by the header's length before anything is expanded; the packed file is deleted when
    // the expansion would have had another name, and the old target stays.
    if (info.Length > MaxFileSize) {
        // Its header announces more than may be expanded: refused before
        // anything is expanded, and the old file stays.
        Cause(CURLE_FILESIZE_EXCEEDED, "The expanded file would be too large (" + std::to_string(info.Length) +
                                           " bytes announced, at most " + std::to_string(MaxFileSize) +
                                           " allowed): " + systemtext::Name(FileName));
        if (expanded != FileName)
            Rtl::DeleteFile(FileName);
        return false;
    }
    int fd;
    const std::string temp = MakeTempFile(fd);
    // LzExpand writes by name, so only the name of the temporary file is needed and its descriptor
    // is closed at once.
    if (fd >= 0)
        close(fd);
    std::string why = fd >= 0 ? std::string() : FTempFailure;
    bool ok = fd >= 0 && LzExpand(FileName, temp, MaxFileSize, &why);
    if (!ok) {
        Cause(-1, "Cannot expand " + systemtext::Name(FileName) + ": " + why);
        if (!temp.empty())
            unlink(temp.c_str());
    } else {
        // The expansion is checked against Expect and installed under LzExpandedName.
        ok = Install(temp, expanded, Expect);
    }
    // The packed file is removed whether or not the expansion worked, unless it carries the same
    // name as the expansion.
    if (expanded != FileName)
        Rtl::DeleteFile(FileName);
    return ok;
}

void TWebUpdate::CustomProcess(const std::string &FileName)
{
    if (OnFileDownloaded)
        OnFileDownloaded(this, FileName);
}

// ---- paths ------------------------------------------------------------------

std::string TWebUpdate::URLtoFile(const std::string &Url)
{
    std::string s = Url;
    size_t p = s.rfind('/');
    if (p != std::string::npos)
        s = s.substr(p + 1);
    p = s.rfind('\\');
    if (p != std::string::npos)
        s = s.substr(p + 1);
    return s;
}

std::string TWebUpdate::MakeProxyUrl(const std::string &Url, const std::string &User, const std::string &Password)
{
    if (User.empty() || Rtl::UpperCase(Rtl::Copy(Url, 1, 7)) != "HTTP://")
        return Url;
    return "http://" + User + ":" + Password + "@" + Rtl::Copy(Url, 8);
}

std::string TWebUpdate::ExpandPath(const std::string &Path)
{
    std::string s = Path;
    // The host may rewrite the path first; braces it leaves are expanded below.
    if (OnConvertPrefix)
        OnConvertPrefix(this, s);
    std::string out;
    size_t i = 0;
    while (i < s.size()) {
        if (s[i] != '{') {
            out += s[i++];
            continue;
        }
        const size_t close = s.find('}', i + 1);
        if (close == std::string::npos) {
            out += s.substr(i);
            break;
        }
        std::string folder;
        // The name between the braces is upper-cased; an unknown name, or one whose folder is
        // empty, stays as written, braces included. Example: "{app}\data\x.ini" with AppFolder
        // "/opt/m" gives "/opt/m/data/x.ini".
        ConvertPrefix(Rtl::UpperCase(s.substr(i + 1, close - i - 1)), folder);
        out += folder.empty() ? s.substr(i, close - i + 1) : folder;
        i = close + 1;
    }
    // The publisher writes paths with '\' between the names.
    return wupaths::Slashes(out);
}

void TWebUpdate::ConvertPrefix(const std::string &Prefix, std::string &Folder)
{
    std::string f;
    if (Prefix == "WIN") {
        const char *home = getenv("HOME");
        f = home ? home : "";
    } else if (Prefix == "APP") {
        // An empty AppFolder counts as "/".
        f = AppFolder.empty() ? "/" : AppFolder;
    } else if (Prefix == "TMP") {
        f = GetTempDirectory();
    } else {
        return;
    }
    if (f.empty())
        return;
    // Trailing slashes go; the root becomes "/." so that "{APP}\x" gives "/./x" rather than "//x".
    while (f.size() > 1 && f.back() == '/')
        f.pop_back();
    if (f == "/")
        f = "/.";
    Folder = f;
}

bool TWebUpdate::ConfinePath(const std::string &Path, std::string &Resolved)
{
    // Empty unless the path is accepted.
    Resolved.clear();
    std::string p = wupaths::Slashes(ExpandPath(Path));
    if (p.empty())
        return false;
    // A relative path is taken inside AppFolder.
    if (p[0] != '/')
        p = WithSlash(AppFolder.empty() ? "/" : AppFolder) + p;
    // No part may climb, even one that would fold away inside the folder.
    if (("/" + p + "/").find("/../") != std::string::npos)
        return false;
    std::string folded;
    if (!wupaths::FoldPath(p, folded))
        return false;
    // Accepted only inside the program folder or the temporary folder; the latter counts only once
    // it exists.
    const bool inApp = !AppFolder.empty() && wupaths::IsInside(AppFolder, folded);
    const bool inTemp = !FTempDirectory.empty() && wupaths::IsInside(FTempDirectory, folded);
    if (!inApp && !inTemp)
        return false;
    // A trailing slash is kept as the sign of a folder.
    if (p.back() == '/' && folded.back() != '/')
        folded += '/';
    Resolved = folded;
    return true;
}

std::string TWebUpdate::GetTempDirectory()
{
    // Made with an owner file, after the left-overs of ended processes are
    // gone.
    if (FTempDirectory.empty())
        FTempDirectory = wutemp::Make();
    // The folder is made once per component, on first use, and returned with a trailing slash;
    // empty when it cannot be made.
    return FTempDirectory.empty() ? std::string() : FTempDirectory + "/";
}

std::string TWebUpdate::AddBackslash(const std::string &Text)
{
    // Appends '/' unless the text is empty or already ends in one.
    return WithSlash(Text);
}

bool TWebUpdate::DirExists(const std::string &Path)
{
    struct stat st;
    // stat follows symbolic links, so a link to a folder counts.
    return !Path.empty() && stat(Path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool TWebUpdate::CreateDirectoryPath(const std::string &Folder)
{
    std::string f = wupaths::Slashes(Folder);
    while (f.size() > 1 && f.back() == '/')
        f.pop_back();
    // The root and an empty path count as present.
    if (f.size() < 2 || DirExists(f))
        return true;
    const size_t slash = f.rfind('/');
    // Parents first: "/a/b/c/" makes /a, then /a/b, then /a/b/c.
    if (slash != std::string::npos && slash > 0 && !CreateDirectoryPath(f.substr(0, slash)))
        return false;
    // Through the held program folder's descriptor when it lies there.
    return Rtl::CreateDir(f) || (errno == EEXIST && DirExists(f));
}

// ---- newness tests ----------------------------------------------------------

bool TWebUpdate::CheckVersions(const std::string &NewVersion, const std::string &LocalFile, int64_t NewSize,
                               std::optional<uint32_t> NewChecksum)
{
    // True means the local file should be updated: nothing to compare with, or no local file,
    // always updates.
    if (NewVersion.empty() && NewSize == 0 && !NewChecksum)
        return true;
    if (LocalFile.empty())
        return true;
    bool answer = false;
    // The checksum gives the fallback answer; a size or a newer version decides first.
    if (NewChecksum)
        answer = ChecksumOfFile(LocalFile) != *NewChecksum;
    // An announced size decides alone: the update goes ahead only when the local size differs and
    // is above zero.
    if (NewSize > 0) {
        const int64_t size = GetFileSizeByName(LocalFile);
        return size != NewSize && size > 0;
    }
    const TVersionDwords installed = GetFileVersionDwords(LocalFile);
    const TVersionDwords published = ParseVersionString(NewVersion);
    // An unreadable version falls back to the checksum's answer.
    if (published.High == -1 || published.Low == -1)
        return answer;
    // Compared as two 32-bit words, high first: equal High and a larger Low is newer.
    if (published.High > installed.High || (published.High == installed.High && published.Low > installed.Low))
        return true;
    return answer;
}

uint32_t TWebUpdate::ChecksumOfFile(const std::string &FileName) const
{
    // UseCRC32 chooses between CRC32 and the byte sum.
    return UseCRC32 ? CRC32ChecksumOfFile(FileName) : SumChecksumOfFile(FileName);
}

int64_t GetFileSizeByName(const std::string &FileName)
{
    const int fd = open(FileName.c_str(), O_RDONLY | O_CLOEXEC);
    // A missing, unreadable or non-regular file gives 0, the same as an empty one; CheckVersions'
    // size above zero relies on this.
    if (fd < 0)
        return 0;
    struct stat st;
    const bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    close(fd);
    return ok ? int64_t(st.st_size) : 0;
}

uint32_t SumChecksumOfFile(const std::string &FileName)
{
    // The byte sum starts at 0xFFFFFFFF and wraps at 2^32: bytes 1 and 2 give 2. An unreadable
    // file gives the start value, and a read error ends the sum early.
    uint32_t sum = 0xFFFFFFFFu;
    const int fd = open(FileName.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return sum;
    uint8_t buf[4096];
    while (true) {
        const ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0)
            break;
        for (ssize_t i = 0; i < n; ++i)
            sum += buf[i];
    }
    close(fd);
    return sum;
}
