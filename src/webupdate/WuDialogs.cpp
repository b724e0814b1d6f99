// The what's-new and agreement dialogs, the result post and the values a
// run remembers from one run to the next.
#include "webupdate/WUpdate.h"

#include "platform/Classes.h"
#include "platform/Cp1252.h"
#include "platform/FileIO.h"
#include "platform/IniFiles.h"
#include "platform/Rtl.h"
#include "platform/SysUtils.h"
#include "platform/WriteAccess.h"
#include "webupdate/WuAddress.h"
#include "webupdate/WuDates.h"

#include <QApplication>
#include <QDialog>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>

#include <algorithm>
#include <cmath>
#include <exception>
#include <curl/curl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The buttons are placed from these sizes. With the form's 400 by 400 layout, the memo's right
// edge is at 390, so OK goes at 390 - 150 - 10 = 230 and Cancel at 315, each 25 high, ending at
// 385.
constexpr int ButtonWidth = 75;
constexpr int ButtonHeight = 25;
// 1 MiB (1048576 bytes): DialogText refuses a downloaded dialog text larger than this, deleting
// its copy and throwing.
constexpr int64_t MaxText = 1 << 20;

// The dialog form with its memo: 400 by 400, centred, a caption and only
// the system menu.
struct TextForm {
    QDialog form;
    // Created with the form as its Qt parent, so the form deletes it; it stays valid as long as
    // the TextForm lives.
    QPlainTextEdit *memo;
    // Layout: the memo sits at 10,10 and is 380 by 340, leaving a 60-pixel strip at the bottom for
    // the buttons placed at Top() = 360.
    TextForm(const std::string &caption, const std::string &text)
    {
        form.setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
        form.setWindowTitle(FromAnsi(caption));
        form.setFixedSize(400, 400);
        // Without a primary screen the form keeps Qt's default position.
        if (QScreen *screen = QGuiApplication::primaryScreen())
            form.move(screen->geometry().center() - form.rect().center());
        memo = new QPlainTextEdit(&form);
        memo->setObjectName("Memo");
        memo->setGeometry(10, 10, form.width() - 20, form.height() - 60);
        memo->setPlainText(FromAnsi(text));
        memo->setReadOnly(true);
    }
    // The button's top comes from Top(), so the memo must already be laid out; the form owns the
    // button.
    QPushButton *Button(const std::string &caption, const char *name, int left)
    {
        auto *b = new QPushButton(FromAnsi(caption), &form);
        b->setObjectName(name);
        b->setGeometry(left, Top(), ButtonWidth, ButtonHeight);
        return b;
    }
    // The memo's bottom plus a 10-pixel gap: 10 + 340 + 10 = 360 for the fixed form size.
    int Top() const { return memo->y() + memo->height() + 10; }
    int Right() const { return memo->x() + memo->width(); }
};

// Breaks on CR, LF or CRLF, each counting once, and keeps empty lines between breaks. "a\r\nb\n"
// gives "a","b"; "\n\n" gives "",""; a last line without a break is added only when it is not
// empty.
void ToList(const std::string &text, TStringList &list)
{
    std::string line;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\r' || c == '\n') {
            list.Add(line);
            line.clear();
            if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
                ++i;
        } else {
            line += c;
        }
    }
    if (!line.empty())
        list.Add(line);
}

// user is the pair of the response buffer and its overflow flag. Returning 0, less than the n
// bytes offered, makes libcurl end the transfer with a write error, which DoPostUpdateInfo tells
// as an oversized answer through the flag.
size_t PostWrite(char *data, size_t size, size_t count, void *user)
{
    auto *out = static_cast<std::pair<std::string *, bool> *>(user);
    const size_t n = size * count;
    // Checked before appending, so an answer of exactly MaxResponse bytes is still taken whole.
    if (out->first->size() + n > TWebUpdate::MaxResponse) {
        out->second = true;
        return 0;
    }
    out->first->append(data, n);
    return n;
}

} // namespace

std::string TWebUpdate::PostAddress(const std::string &Server, const std::string &Action)
{
    // A server named with its scheme keeps it; otherwise https, and plain
    // http for this machine (for testing).
    const std::string path = (Action.empty() || Action[0] != '/' ? "/" : "") + Action;
    const std::string lower = Rtl::LowerCase(Server);
    // The scheme is matched in lower case, but the Server is returned as written.
    if (lower.rfind("https://", 0) == 0 || lower.rfind("http://", 0) == 0)
        return Server + path;
    std::string host = Server;
    if (!host.empty() && host[0] == '[')
        host = host.substr(0, host.find(']') + 1);
    else
        host = host.substr(0, host.find(':'));
    return (wuaddress::IsLoopbackHost(host) ? "http://" : "https://") + Server + path;
}

// The text of a downloaded file for a dialog, its temporary copy deleted.
// False when no dialog is to be shown: the text could not be downloaded
// (which counts as accepted), or it went to the host's event.
bool TWebUpdate::DialogText(TWebUpdateConnection *Connection, const std::string &File,
                            const TWebUpdateTextDownloaded &Event, std::string &Text)
{
    const std::string temp = GetTempDirectory();
    // A failed download returns false, and both dialogs then return 1 as if accepted.
    if (temp.empty() || !URLGetFile(Connection, File, temp, false))
        return false;
    const std::string copy = temp + URLtoFile(File);
    struct stat st;
    // Both the size check and the read must succeed. The copy is unlinked before the throw, so a
    // failure leaves no temporary file.
    const bool small = stat(copy.c_str(), &st) == 0 && st.st_size <= MaxText;
    const bool read = small && fileio::ReadFile(copy, Text);
    unlink(copy.c_str());
    if (!read)
        throw std::runtime_error("Cannot load " + File);
    // With a handler, the text goes to it as lines and no dialog is shown.
    if (!Event)
        return true;
    TStringList list;
    ToList(Text, list);
    Event(this, list);
    return false;
}

// Returns 1 for OK or when no dialog is shown, 2 for Cancel.
int TWebUpdate::WhatsNewDialog(TWebUpdateConnection *Connection, const std::string &File, const std::string &Caption,
                               const std::string &OkBtn, const std::string &CancelBtn)
{
    std::string text;
    if (!DialogText(Connection, File, OnDownloadedWhatsNew, text))
        return 1;
    TextForm f(Caption, text);
    QPushButton *ok = f.Button(OkBtn, "OkButton", f.Right() - 2 * ButtonWidth - 10);
    QPushButton *cancel = f.Button(CancelBtn, "CancelButton", f.Right() - ButtonWidth);
    QObject::connect(ok, &QPushButton::clicked, &f.form, [&f] { f.form.done(1); });
    QObject::connect(cancel, &QPushButton::clicked, &f.form, [&f] { f.form.done(2); });
    QWidget::setTabOrder(ok, cancel);
    ok->setFocus();
    // Closing the form by its system menu makes exec return 0, which is mapped to 2 like Cancel.
    const int answer = f.form.exec();
    return answer == 1 ? 1 : 2;
}

// Returns 1 only when OK is pressed with the accept radio checked. Neither radio starts checked,
// so OK without a choice, or closing the form, gives 2.
int TWebUpdate::EULADialog(TWebUpdateConnection *Connection, const std::string &File, const std::string &Caption,
                           const std::string &OkBtn, const std::string &Accept, const std::string &NotAccept)
{
    std::string text;
    if (!DialogText(Connection, File, OnDownloadedEULA, text))
        return 1;
    TextForm f(Caption, text);
    QPushButton *ok = f.Button(OkBtn, "OkButton", f.Right() - ButtonWidth);
    auto *accept = new QRadioButton(FromAnsi(Accept), &f.form);
    accept->setObjectName("AcceptButton");
    accept->adjustSize();
    accept->move(10, f.Top());
    auto *notAccept = new QRadioButton(FromAnsi(NotAccept), &f.form);
    notAccept->setObjectName("NotAcceptButton");
    notAccept->adjustSize();
    // The accept button starts at x = 10, so this leaves a 10-pixel gap after it.
    notAccept->move(accept->width() + 20, f.Top());
    QObject::connect(ok, &QPushButton::clicked, &f.form, [&f] { f.form.done(1); });
    QWidget::setTabOrder(ok, accept);
    QWidget::setTabOrder(accept, notAccept);
    ok->setFocus();
    const int answer = f.form.exec();
    if (!accept->isChecked())
        return 2;
    return answer == 1 ? 1 : 2;
}

void TWebUpdate::DoPostUpdateInfo()
{
    // A post with no server or no action does nothing and tells no status.
    TPostUpdateInfo &p = PostUpdateInfo();
    if (p.Server.empty() || p.Action.empty())
        return;
    // The server may name its port ("host:port"). The post goes by the rules
    // of every other transfer: over https, plain http only to this machine.
    const std::string url = PostAddress(p.Server, p.Action);
    std::string why;
    // A refused address is told before any curl handle is made.
    if (!wuaddress::Allowed(url, why)) {
        SetError(CURLE_UNSUPPORTED_PROTOCOL, why);
        Error();
        DoStatus(wustatus::PostResourceFailed, "", 17, 5);
        return;
    }
    CURL *h = curl_easy_init();
    CURLM *m = curl_multi_init();
    if (!h || !m) {
        curl_easy_cleanup(h);
        curl_multi_cleanup(m);
        DoStatus(wustatus::PostConnectFailed, "", 16, 5);
        return;
    }
    std::string response;
    // The sink and errorText live on this stack frame until the handle is cleaned up, which covers
    // the whole transfer that writes into them.
    std::pair<std::string *, bool> sink(&response, false);
    struct curl_slist *headers = curl_slist_append(nullptr, "Content-Type: application/x-www-form-urlencoded");
    char errorText[CURL_ERROR_SIZE] = "";
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errorText);
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    // No OffLoopback flag is passed. libcurl does not follow redirections unless told to, so a 3xx
    // answer reaches the status check below instead.
    wuaddress::Restrict(h, url);
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_USERAGENT, "TWebUpdate");
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    // libcurl does not copy CURLOPT_POSTFIELDS, so p.Data must stay unchanged until the transfer
    // ends.
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, p.Data.data());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(p.Data.size()));
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &PostWrite);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &sink);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, long(ConnectTimeoutMs));
    // The floor of every transfer.
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, long(std::max<int64_t>(MinTransferRate, 1)));
    // Milliseconds rounded up to whole seconds: 1500 gives 2 and 1 gives 1.
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, long((StallTimeoutMs + 999) / 1000));
    // An answer announced larger than it may be is refused before it comes.
    curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, curl_off_t(MaxResponse));
    p.Response.clear();
    // The host's windows work while the post goes on (and the user may end
    // it there); a failure of theirs ends the post and is thrown on.
    std::exception_ptr thrown;
    // This stays the result unless Drive ends Done and a done message for h is read.
    CURLcode rc = CURLE_ABORTED_BY_CALLBACK;
    curl_multi_add_handle(m, h);
    const TDriven driven = Drive(m, [this] { return !FAborted; }, thrown);
    int queued = 0;
    // Drains every queued message; only the done message of h is taken.
    while (CURLMsg *msg = curl_multi_info_read(m, &queued))
        if (driven == TDriven::Done && msg->msg == CURLMSG_DONE && msg->easy_handle == h)
            rc = msg->data.result;
    if (driven == TDriven::Broken)
        rc = CURLE_FAILED_INIT;
    curl_multi_remove_handle(m, h);
    // These queries need the handle, so they run before curl_easy_cleanup.
    const bool notHttp = wuaddress::AnsweredNotHttp(h, int(rc));
    const std::string refusal = wuaddress::RefusalText(h, int(rc), errorText);
    long status = 0;
    char *redirect = nullptr;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    curl_easy_getinfo(h, CURLINFO_REDIRECT_URL, &redirect);
    const std::string redirectTo = redirect ? redirect : "";
    // libcurl's own error text is preferred, and the generic text of rc is used when the buffer
    // stayed empty.
    const std::string detail = errorText[0] ? std::string(errorText) : std::string(curl_easy_strerror(rc));
    curl_off_t connected = 0;
    curl_easy_getinfo(h, CURLINFO_CONNECT_TIME_T, &connected);
    // Released before the statuses, whose handlers may fail.
    curl_slist_free_all(headers);
    curl_easy_cleanup(h);
    curl_multi_cleanup(m);
    // Rethrown only after the handles and headers are freed, so a failure in the host's windows
    // leaks nothing.
    if (thrown)
        std::rethrow_exception(thrown);
    if (FAborted)
        return;   // ended by the user: nothing to tell
    // Every failure is told with its cause, then with the post's status; a
    // post that failed leaves no answer to judge.
    auto failed = [&](int code, const std::string &why, int id, int32_t statusCode) {
        SetError(code, why + ": " + url);
        Error();
        DoStatus(id, "", statusCode, 5);
    };
    if (!refusal.empty()) {
        // A certificate or a secure connection refused.
        failed(int(rc), refusal, wustatus::PostConnectFailed, 16);
    } else if (notHttp) {
        SetError(int(rc), wuaddress::NotHttpText(wuaddress::ServerOf(url), url, "", detail));
        Error();
        DoStatus(wustatus::PostResourceFailed, "", 17, 5);
    } else if (rc == CURLE_OPERATION_TIMEDOUT && connected > 0) {
        failed(int(rc), StalledText(MinTransferRate, StallTimeoutMs), wustatus::PostResourceFailed, 17);
    } else if (rc == CURLE_COULDNT_CONNECT || rc == CURLE_COULDNT_RESOLVE_HOST || rc == CURLE_OPERATION_TIMEDOUT) {
        failed(int(rc), "Cannot connect to the server for the post (" + detail + ")", wustatus::PostConnectFailed, 16);
    } else if (rc == CURLE_URL_MALFORMAT || rc == CURLE_UNSUPPORTED_PROTOCOL) {
        failed(int(rc), "The post's address cannot be used (" + detail + ")", wustatus::PostResourceFailed, 17);
    } else if (rc == CURLE_FILESIZE_EXCEEDED) {
        failed(int(rc), "The server announced an answer to the post of more than " + std::to_string(MaxResponse) +
                            " bytes; it was refused",
               wustatus::PostResourceFailed, 17);
    } else if (sink.second) {
        failed(int(rc), "The server's answer to the post came to more than " + std::to_string(MaxResponse) +
                            " bytes; it was refused",
               wustatus::PostResourceFailed, 17);
    } else if (rc != CURLE_OK) {
        failed(int(rc), "The post failed (" + detail + ")", wustatus::PostResourceFailed, 17);
    } else if (status >= 300 && status < 400) {
        // A post is not sent on to another address, on this host or any other.
        failed(int(status),
               "The server answered the post with a redirection" + (redirectTo.empty() ? "" : " to " + redirectTo) +
                   ", which was refused",
               wustatus::PostResourceFailed, 17);
    } else if (status >= 400) {
        failed(int(status), "The server answered the post with HTTP status " + std::to_string(status),
               wustatus::PostResourceFailed, 17);
    } else {
        // Only a successful transfer with a status below 300 leaves an answer; every other path
        // leaves p.Response empty.
        p.Response = response;
    }
}

// ---- remembered values ----------------------------------------------------

namespace {

// Key "Soft" and Section "Update" give the ini section "Soft\Update".
std::string Place(const TLastURLEntry &e)
{
    return e.Key + "\\" + e.Section;
}

// URLPut refuses an address with any byte below 0x20 or DEL, so the stored value stays on one ini
// line.
bool HasControl(const std::string &s)
{
    for (unsigned char c : s)
        if (c < 0x20 || c == 0x7F)
            return true;
    return false;
}

} // namespace

std::string TWebUpdate::ReadRegistry(const std::string &File)
{
    std::string text, why;
    // A negative result from ReadOrders, read with at most MaxRegistryBytes bytes, is thrown with
    // its reason.
    if (writeaccess::ReadOrders(File, text, MaxRegistryBytes, why) < 0)
        throw EFOpenError(why);
    return text;
}

std::string TWebUpdate::URLGet()
{
    const TLastURLEntry &e = LastURLEntry();
    // Empty when the entry is unnamed or not to be saved.
    if (e.Key.empty() || e.Section.empty() || !e.Save)
        return std::string();
    return TProfileText(ReadRegistry(RegistryFile)).ReadString(Place(e), "LastURL", "");
}

void TWebUpdate::URLPut(const std::string &Url)
{
    const TLastURLEntry &e = LastURLEntry();
    if (e.Key.empty() || e.Section.empty() || !e.Save || HasControl(Url))
        return;
    TIniFile ini(RegistryFile);
    ini.WriteString(Place(e), "LastURL", Url);
}

// Reading does not check Save. The base date is kept when LastDate is empty, and LastTime is still
// added to it. An unparseable LastDate returns the base date without any time.
double TWebUpdate::UpdateDateGet()
{
    double result = wudates::BaseDate();
    const TLastURLEntry &e = LastURLEntry();
    if (e.Key.empty() || e.Section.empty())
        return result;
    const TProfileText ini(ReadRegistry(RegistryFile));
    const std::string date = ini.ReadString(Place(e), "LastDate", "");
    if (!date.empty()) {
        double d = 0;
        if (!wudates::ParseStoredDate(date, d))
            return result;
        result = d;
    }
    const std::string time = ini.ReadString(Place(e), "LastTime", "");
    double t = 0;
    if (!time.empty() && wudates::ParseStoredTime(time, t))
        result += t;
    return result;
}

void TWebUpdate::UpdateDatePut(double DateTime)
{
    const TLastURLEntry &e = LastURLEntry();
    if (e.Key.empty() || e.Section.empty() || !e.Save)
        return;
    TIniFile ini(RegistryFile);
    ini.WriteString(Place(e), "LastDate", wudates::StoredDate(DateTime));
    double whole;
    // A whole-day value writes no LastTime, leaving any earlier LastTime entry untouched.
    if (std::modf(DateTime, &whole) != 0)
        ini.WriteString(Place(e), "LastTime", wudates::StoredTime(DateTime));
}
