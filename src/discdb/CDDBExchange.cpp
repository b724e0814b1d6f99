/*
 * Runs the exchanges with an online CD database server, over the cddbp line connection or over
 * HTTP: disc lookups (query, choose among the matches, read the xmcd entry) and the server tasks
 * (test, fetch the site list, fetch the category list). SettingsFromOptions turns the options
 * record into Settings, and PrepareLineClient or PrepareHttpClient sets up a client from them. A
 * ConnectionWatch then tracks whether the connection stands and which address it went to. Each
 * reply code is classified per step by the judge table, and results return as LookupResult or
 * ServerResult. Every failure is rethrown inside its catch handler and turned by failureCause and
 * ConnectionCause into one line of the program's own words.
 */
#include "discdb/CDDBExchange.h"

#include "netclient/NetHTTP.h"
#include "netclient/NetTCPClient.h"
#include "platform/Classes.h"
#include "platform/Rtl.h"

#include <algorithm>
#include <exception>
#include <functional>
#include <optional>

namespace cddbx {

namespace {

// ASCII digits only, whatever the locale.
bool isDigit(char c) { return c >= '0' && c <= '9'; }
// Hex digits of either case, as ValidDiscId accepts them.
bool isHex(char c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// The text after the first blank (empty when there is none).
std::string afterBlank(const std::string &text)
{
    // For a reply line "200 rock 1234abcd T" this gives "rock 1234abcd T", which is how
    // ParseExactMatch drops the code.
    const size_t blank = text.find(' ');
    return blank == std::string::npos ? std::string() : text.substr(blank + 1);
}

std::string trimRightBlanks(std::string text)
{
    // Only trailing blanks and tabs go; leading ones stay, so a category line with a leading blank
    // still fails ValidCategory.
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.pop_back();
    return text;
}

// Closes the client's connection, raising nothing.
void closeQuietly(TNetTCPConnection &client)
{
    // Used inside catch handlers and cleanup, so it must not raise over the failure being
    // reported: a Disconnect that raises falls back to DisconnectSocket, and anything that one
    // raises is swallowed too.
    try {
        client.Disconnect();
    } catch (...) {
        try {
            client.DisconnectSocket();
        } catch (...) {
        }
    }
}

// Inside a catch: the message of a reply refused for its size, or empty
// for any other failure.
std::string sizeRefusal()
{
    // Rethrows the exception being handled to test its type, so it must be called from inside a
    // catch handler; outside one, a bare throw calls std::terminate.
    try {
        throw;
    } catch (const ENetInputTooLong &e) {
        return e.Message;
    } catch (...) {
        return std::string();
    }
}

// Inside a catch: the failure is the reply's time-out.
bool timedOut()
{
    try {
        throw;
    } catch (const ENetSocketError &e) {
        // Only a socket error whose code is the time-out counts; a graceful close after a read
        // that ran out does not.
        return e.SocketErrorCode == WSAETIMEDOUT;
    } catch (...) {
        return false;
    }
}

bool nameNotResolved(int code)
{
    // The four resolver error codes that ConnectionCause reports as a name that did not resolve,
    // rather than as a failed connection.
    return code == WSAHOST_NOT_FOUND || code == WSANO_DATA || code == WSATRY_AGAIN || code == WSANO_RECOVERY;
}

} // namespace

// Saves the client's two handlers and installs its own. connected_ starts true when the binding
// already holds a socket handle, so a connection that is reused counts as standing from the start.
ConnectionWatch::ConnectionWatch(TNetTCPClient &client, std::function<void()> f)
    : client_(client), savedConnected_(client.OnConnected), savedStatus_(client.OnStatus),
      connected_(client.Binding().HandleAllocated)
{
    // Sets connected_ before calling f, so f and any later failureCause see the connection as
    // standing.
    client_.OnConnected = [this, f = std::move(f)](TNetTCPClient *) {
        connected_ = true;
        f();
    };
    client_.OnStatus = [this](TNetComponent *sender, TNetStatus status, const std::string &text) {
        if (status == StatusConnecting) {
            // A new connection is being made: "Connecting to " + address + ".".
            connected_ = false;
            const std::string format = NetRes::RSStatusConnecting;
            const size_t at = format.find("%s");
            const size_t tail = format.size() - at - 2;
            if (text.size() >= format.size() - 2)
                address_ = text.substr(at, text.size() - at - tail);
        }
        // Every status still reaches the handler that was there before, so the watch adds to it
        // and takes nothing away.
        if (savedStatus_)
            savedStatus_(sender, status, text);
    };
}

ConnectionWatch::~ConnectionWatch()
{
    // Both handlers capture this; putting the saved ones back keeps the client from calling into a
    // watch that no longer exists, so the watch must not outlive the exchange it watches.
    client_.OnConnected = savedConnected_;
    client_.OnStatus = savedStatus_;
}

std::string CauseWho(const std::string &kind, const std::string &host, int port, const std::string &address)
{
    // With kind "The server ", host "h", port 8880 and address "a" this gives "The server h:8880
    // (a)". The address is left out when it is empty or when it is the host itself.
    std::string who = kind + host + ":" + Rtl::IntToStr(port);
    if (!address.empty() && address != host)
        who += " (" + address + ")";
    return who;
}

std::optional<std::string> ConnectionCause(const CausePeer &peer, TNetTCPConnection &client, bool partial)
{
    const std::string &who = peer.Who;
    // Whole seconds, truncated: a time-out of 2500 ms reads "2 s.".
    const std::string seconds = Rtl::IntToStr(peer.TimeOutMs / 1000) + " s.";
    const std::string noAnswer = partial ? who + " did not finish its answer within " + seconds
                                         : who + " sent no answer within " + seconds;
    // Must run inside a catch handler. Only socket errors and graceful closes get a cause here;
    // std::nullopt tells failureCause to go on with the protocol-level failures.
    try {
        throw;
    } catch (const ENetSocketError &e) {
        const int code = e.SocketErrorCode;
        if (nameNotResolved(code))
            return std::string(peer.Proxy ? "The SOCKS proxy's name " : "The name ") + peer.Host +
                   " did not resolve to an address.";
        if (code == WSAECONNREFUSED)
            return who + " refused the connection.";
        // Before the connection stands, a time-out means connecting never finished; after it, the
        // peer was too slow to answer.
        if (code == WSAETIMEDOUT)
            return peer.Connected ? noAnswer : who + " did not take the connection within " + seconds;
        if (code == WSAECONNRESET || code == WSAECONNABORTED)
            return who + " broke off the connection.";
        // The system's text, after the error's number.
        const size_t eol = e.Message.find('\n');
        return "The connection to " + peer.Host + ":" + Rtl::IntToStr(peer.Port) +
               " failed: " + (eol == std::string::npos ? e.Message : e.Message.substr(eol + 1));
    } catch (const ENetConnClosedGracefully &) {
        // A line whose wait ran out, not one the close ended.
        if (client.ReadLnTimedOut && !client.ReadLnClosed())
            return noAnswer;
        return partial ? who + " closed the connection before its answer was complete."
                       : who + " closed the connection.";
    } catch (...) {
        return std::nullopt;
    }
}

namespace {

// Inside a catch: what the failure of an exchange with the settings' server
// was, in one line of the program's words; empty when the failure says it
// itself (a reply refused for its size). partial: part of the answer came.
std::string failureCause(const Settings &s, TNetTCPConnection &client, const ConnectionWatch &watch, bool partial)
{
    // Only HTTP goes through the proxy: PrepareLineClient gives the line client an empty
    // TSocksInfo.
    const bool proxied = s.UseHTTP && s.Socks.Version != svNoSocks;
    // Until the connection stands, a proxy's socket is the one that fails.
    const bool atProxy = proxied && !watch.Connected();
    CausePeer peer;
    peer.Host = atProxy ? s.Socks.Host : s.Host;
    peer.Port = atProxy ? s.Socks.Port : (s.UseHTTP ? s.HTTPPort : s.CDDBPort);
    // The watched address is shown only without a proxy; with one, only host and port name the
    // peer.
    peer.Who = CauseWho(atProxy ? "The SOCKS proxy " : "The server ", peer.Host, peer.Port,
                        proxied ? std::string() : watch.Address());
    peer.Proxy = atProxy;
    peer.TimeOutMs = s.TimeOutMs;
    peer.Connected = watch.Connected();
    const std::string &who = peer.Who;
    try {
        throw;
    } catch (const ENetInputTooLong &) {
        return std::string();
    } catch (...) {
        // Connection-level failures are named first; everything else falls through to the second
        // rethrow below.
        if (std::optional<std::string> cause = ConnectionCause(peer, client, partial))
            return *cause;
    }
    // Reached only when ConnectionCause had nothing to say, so the protocol failures are matched
    // here with the same peer wording.
    try {
        throw;
    } catch (const ENetProtocolReplyError &e) {
        const int status = e.ReplyErrorCode;
        std::string text = who + " answered HTTP " + Rtl::IntToStr(status) + " for the cgi path " + s.CGIPath;
        // PrepareHttpClient turns HandleRedirects off, so a 3xx comes back as a failure and is
        // named as such, not as a broken server.
        if (status / 100 == 3)
            text += ", a redirection, which is not followed";
        return text + ".";
    } catch (const ENetHTTPNotHTTP &e) {
        // Another protocol's server on the port (a cddbp or mail server, say):
        // what it said tells which.
        if (e.Received.empty())
            return who + " did not answer in HTTP: its answer began with an empty line.";
        return BoxText(who + " did not answer in HTTP. Its answer began:\n", e.Received);
    } catch (const ENetHTTPInvalidResponse &e) {
        return who + " sent an HTTP answer that cannot be read: " + e.Reason + ".";
    } catch (const ENetSocksNotSocks &e) {
        return BoxText("The SOCKS proxy " + s.Socks.Host + ":" + Rtl::IntToStr(s.Socks.Port) + " did not answer in SOCKS " +
                           Rtl::IntToStr(e.Version) + ". Its answer began:\n",
                       e.Received);
    } catch (const ENetSocksError &e) {
        return "The SOCKS proxy " + s.Socks.Host + ":" + Rtl::IntToStr(s.Socks.Port) +
               " did not make the connection: " + e.Message;
    } catch (const std::exception &e) {
        // Any other standard exception gives its own text; a non-standard one gives an empty
        // cause.
        return e.what();
    } catch (...) {
        return std::string();
    }
}

// While it lives, f gets the HTTP client's word that it connects again
// because the server closed the connection it kept.
class ReconnectHook {
public:
    // Unlike ConnectionWatch, this replaces OnStatus without forwarding, so while it lives the
    // earlier handler gets nothing. Both tasks make it before their ConnectionWatch, so the watch
    // saves and forwards to this hook, and destruction in reverse order restores the original
    // handler last.
    ReconnectHook(TNetHTTP &client, std::function<void(const std::string &)> f) : client_(client), saved_(client.OnStatus)
    {
        client_.OnStatus = [f = std::move(f)](TNetComponent *, TNetStatus status, const std::string &text) {
            // Only the reconnecting notice passes through to f; every other status is dropped
            // here.
            if (status == StatusText && text == NetRes::RSHTTPReconnecting)
                f(text);
        };
    }
    ~ReconnectHook() { client_.OnStatus = saved_; }
    ReconnectHook(const ReconnectHook &) = delete;
    ReconnectHook &operator=(const ReconnectHook &) = delete;

private:
    TNetHTTP &client_;
    TNetStatusEvent saved_;
};

// The lines of a TStringList.
std::vector<std::string> toLines(const TStringList &list)
{
    std::vector<std::string> out;
    // One string per list entry, in order, so the size is known up front.
    out.reserve(size_t(list.Count()));
    for (int i = 0; i < list.Count(); ++i)
        out.push_back(list[i]);
    return out;
}

// Lines split further at a lone CR (a capture splits at LF only).
std::vector<std::string> resplit(const std::vector<std::string> &lines)
{
    std::vector<std::string> out;
    for (const std::string &l : lines) {
        // Lines without a CR pass as they are; only those holding one are split again.
        if (l.find('\r') == std::string::npos) {
            out.push_back(l);
            continue;
        }
        // SplitLines ends a line at a lone CR, a lone LF or a CRLF, so "a\rb" becomes "a" and "b".
        for (std::string &piece : SplitLines(l, kMaxListLines))
            out.push_back(std::move(piece));
        // Stops early once the cap is reached; the resize below trims what the last split added
        // past it.
        if (int(out.size()) >= kMaxListLines)
            break;
    }
    if (int(out.size()) > kMaxListLines)
        out.resize(size_t(kMaxListLines));
    return out;
}

// The cddbp line dialogue on one connection: every failure closes the
// connection and raises; Quit never raises. A command's reply line and the
// list that follows it are one reply to the time-out, counted from the
// moment the command goes out.
class LineDialogue {
public:
    // Keeps a reference only, so the client must outlive the dialogue.
    LineDialogue(TNetTCPClient &client) : client_(client) {}

    // The greeting line, read whole with the time-out.
    std::string Greeting()
    {
        // A reply of its own: its time-out ends the connection.
        TNetTCPConnection::ReplyDeadline reply(client_);
        // A time-out does not raise here: it sets ReadLnTimedOut and returns, so it is turned into
        // a graceful-close failure, which ConnectionCause reports as no answer because the
        // connection was not closed.
        std::string line = client_.ReadLn(std::string(), client_.ReadTimeout);
        if (client_.ReadLnTimedOut) {
            closeQuietly(client_);
            throw ENetConnClosedGracefully("No greeting");
        }
        return line;
    }
    int Command(const std::string &text)
    {
        // The previous deadline ends before the new one is made, so each command's time-out counts
        // from its own send; the deadline stays in force through Capture.
        reply_.reset();
        reply_.emplace(client_);
        try {
            // The returned code is judged by the caller; a failure to send or to read the reply
            // line closes the connection before propagating.
            return client_.SendCmd(text, -1);
        } catch (...) {
            closeQuietly(client_);
            throw;
        }
    }
    std::string ReplyLine() const { return client_.GetCmdResult(); }
    std::vector<std::string> Capture()
    {
        TStringList list;
        try {
            // Reads the list up to a line that is a single ".". A failure ends the deadline and
            // closes before propagating, as Command does.
            client_.Capture(&list, ".", false);
        } catch (...) {
            reply_.reset();
            closeQuietly(client_);
            throw;
        }
        reply_.reset();
        // The capture splits at LF only, so resplit also ends lines at a lone CR and caps the
        // count.
        return resplit(toLines(list));
    }
    // Sends quit: 230 gives an empty text, another code the reply line; a
    // failure gives nothing. The connection is closed afterwards.
    std::string Quit()
    {
        std::string bad;
        reply_.reset();
        try {
            // 230 is the only code taken as a clean close; any other code keeps its reply line for
            // the caller, and a failure is dropped.
            if (client_.SendCmd(kQuitCommand, -1) != 230)
                bad = client_.GetCmdResult();
        } catch (...) {
        }
        // Closed whether quit was answered or not.
        closeQuietly(client_);
        return bad;
    }
    void Close()
    {
        // Ends the pending deadline and closes without sending quit, for a dialogue whose
        // connection is not to be used again.
        reply_.reset();
        closeQuietly(client_);
    }

private:
    // Shared with the caller, which reads its state after a failure (partlyAnswered,
    // failureCause).
    TNetTCPClient &client_;
    // The reply of the last command, until its list is read or the next
    // command goes out.
    std::optional<TNetTCPConnection::ReplyDeadline> reply_;
};

} // namespace

// ---- small texts ----------------------------------------------------------------------

int ReplyCode(const std::string &text)
{
    // "210 Found" gives 210; text under three characters or not starting with three digits gives
    // 0, a code no step accepts, so judge calls it unexpected.
    if (text.size() < 3 || !isDigit(text[0]) || !isDigit(text[1]) || !isDigit(text[2]))
        return 0;
    return (text[0] - '0') * 100 + (text[1] - '0') * 10 + (text[2] - '0');
}

std::string HostOf(const std::string &serverEntry)
{
    // A server entry is its host, then a blank and the rest: "h x y" gives "h"; an entry without a
    // blank is all host.
    const size_t blank = serverEntry.find(' ');
    return blank == std::string::npos ? serverEntry : serverEntry.substr(0, blank);
}

int PortOf(const std::string &text, int fallback)
{
    int v = 0;
    // Trimmed text, so " 8080 " gives 8080; unreadable text or a value outside 1..65535 gives
    // fallback.
    if (!Rtl::TryStrToInt(Rtl::Trim(text), v) || v < 1 || v > 65535)
        return fallback;
    return v;
}

int TimeOutMs(const std::string &timeOutText)
{
    int v = 0;
    // Seconds in, milliseconds out: "30" gives 30000. Unreadable, zero or negative text takes
    // kDefaultTimeOutSeconds. The 24-hour cap (86400 s, so 86,400,000 ms) keeps the product inside
    // int.
    if (!Rtl::TryStrToInt(Rtl::Trim(timeOutText), v) || v <= 0)
        v = kDefaultTimeOutSeconds;
    if (v > 24 * 3600)
        v = 24 * 3600;
    return v * 1000;
}

void SplitEmail(const std::string &email, std::string &user, std::string &host)
{
    // Split at the first "@": "u@h" gives user "u", host "h". Without one, the whole text is the
    // host and the user is empty.
    const size_t at = email.find('@');
    if (at == std::string::npos) {
        user.clear();
        host = email;
        return;
    }
    user = email.substr(0, at);
    host = email.substr(at + 1);
}

std::string CleanText(const std::string &text)
{
    // Control bytes and DEL become blanks, so a peer's text stays one line in a log or a box;
    // bytes from 128 up are kept because of the unsigned cast.
    std::string out = text;
    for (char &c : out)
        if (static_cast<unsigned char>(c) < 32 || c == 127)
            c = ' ';
    return out;
}

bool ValidCategory(const std::string &text)
{
    // One to 64 characters, lowercase ASCII letters and digits only.
    if (text.empty() || text.size() > 64)
        return false;
    return std::all_of(text.begin(), text.end(), [](char c) { return (c >= 'a' && c <= 'z') || isDigit(c); });
}

bool ValidDiscId(const std::string &text)
{
    // Exactly eight hex digits, either case.
    return text.size() == 8 && std::all_of(text.begin(), text.end(), isHex);
}

// ---- commands and URLs ----------------------------------------------------------------

std::string HelloCommand(const std::string &email, const std::string &clientName)
{
    std::string user, host;
    SplitEmail(email, user, host);
    // Email "u@h" and client name "c" give "cddb hello u h c".
    return "cddb hello " + user + " " + host + " " + clientName;
}

std::string ProtoCommand(int level) { return "proto " + Rtl::IntToStr(level); }

std::string QueryCommand(const std::string &discId, const std::string &queryText)
{
    return "cddb query " + discId + " " + queryText;
}

std::string ReadCommand(const std::string &category, const std::string &discId)
{
    return "cddb read " + category + " " + discId;
}

std::string HttpBase(const std::string &host, int port, const std::string &cgiPath)
{
    std::string base = "http://" + host;
    if (port != kDefaultHTTPPort)
        base += ":" + Rtl::IntToStr(port);
    return base + cgiPath + "?cmd=";
}

std::string HttpHello(const std::string &email, const std::string &versionText)
{
    std::string user, host;
    SplitEmail(email, user, host);
    // The words are joined by "+", which a URL query reads as blanks, and the protocol level rides
    // along so no separate proto request is needed.
    return "&hello=" + user + "+" + host + "+" + "MIXDECK+" + versionText + "&proto=" + Rtl::IntToStr(kProtoLevel);
}

std::string HttpCommand(const std::string &cddbpCommand)
{
    std::string out = cddbpCommand;
    // "cddb read rock 1234abcd" becomes "cddb+read+rock+1234abcd"; blanks are the only characters
    // changed.
    std::replace(out.begin(), out.end(), ' ', '+');
    return out;
}

// ---- lines ----------------------------------------------------------------------------

std::vector<std::string> SplitLines(const std::string &text, int maxLines)
{
    // CRLF, a lone CR and a lone LF each end one line, and a final terminator adds no empty line:
    // "a\r\nb\rc\n" gives a, b, c, while "a\n\nb" gives a, "", b. maxLines of zero or less means
    // no limit.
    std::vector<std::string> lines;
    size_t start = 0;
    const size_t n = text.size();
    while (start < n && (maxLines <= 0 || int(lines.size()) < maxLines)) {
        size_t end = start;
        while (end < n && text[end] != '\r' && text[end] != '\n')
            ++end;
        lines.push_back(text.substr(start, end - start));
        if (end < n && text[end] == '\r' && end + 1 < n && text[end + 1] == '\n')
            end += 2;
        else if (end < n)
            end += 1;
        start = end;
    }
    return lines;
}

std::vector<std::string> ListLines(const std::string &body)
{
    // The first line is the reply line, so one more than the list cap is split. Lines after it are
    // taken up to a "." line or the cap.
    std::vector<std::string> lines = SplitLines(body, kMaxListLines + 1);
    std::vector<std::string> out;
    for (size_t i = 1; i < lines.size(); ++i) {
        if (lines[i] == ".")
            break;
        out.push_back(std::move(lines[i]));
    }
    if (int(out.size()) > kMaxListLines)
        out.resize(size_t(kMaxListLines));
    return out;
}

// ---- matches --------------------------------------------------------------------------

bool ParseMatchLine(const std::string &line, Match &match)
{
    // A match line is "category discid title": for "rock 1234abcd A / T" the blank is at 4, the id
    // is the 8 characters from 5, and the title starts at 14 (blank + 10). match is written only
    // when the line is accepted.
    const size_t blank = line.find(' ');
    if (blank == std::string::npos)
        return false;
    Match m;
    m.Category = line.substr(0, blank);
    m.DiscId = line.substr(blank + 1, 8);
    m.Title = blank + 10 <= line.size() ? CleanText(line.substr(blank + 10)) : std::string();
    m.Line = CleanText(line);
    if (!ValidCategory(m.Category) || !ValidDiscId(m.DiscId))
        return false;
    // The disc id ends at a blank or the end of the line.
    if (blank + 9 < line.size() && line[blank + 9] != ' ')
        return false;
    match = std::move(m);
    return true;
}

// The reply line of a 200 carries the one match after its code.
bool ParseExactMatch(const std::string &replyLine, Match &match) { return ParseMatchLine(afterBlank(replyLine), match); }

std::vector<Match> ParseMatchList(const std::vector<std::string> &lines)
{
    std::vector<Match> out;
    for (const std::string &l : lines) {
        Match m;
        if (ParseMatchLine(l, m))
            out.push_back(std::move(m));
    }
    return out;
}

// ---- xmcd -----------------------------------------------------------------------------

std::string TakeValue(const std::vector<std::string> &lines, const std::string &name)
{
    // Every line whose name before "=" equals name, ignoring case, is appended, as xmcd continues
    // a long value on repeated lines: "TTITLE1=ab" and "TTITLE1=cd" give "abcd". The "=" position
    // test keeps "TTITLE10=x" out of "TTITLE1". Appending stops before the total would pass
    // kMaxReplyBytes.
    std::string value;
    for (const std::string &l : lines) {
        const size_t eq = l.find('=');
        if (eq == std::string::npos || eq != name.size())
            continue;
        if (!Rtl::SameText(l.substr(0, eq), name))
            continue;
        if (value.size() + (l.size() - eq) > kMaxReplyBytes)
            break;
        value += l.substr(eq + 1);
    }
    return value;
}

XmcdEntry ParseXmcd(const std::vector<std::string> &lines, int trackCount)
{
    XmcdEntry e;
    // A negative count gives no tracks; a large one is held to kMaxTracks, which bounds the
    // vectors below.
    trackCount = std::clamp(trackCount, 0, kMaxTracks);
    for (const std::string &l : lines) {
        // Only the first revision line counts: the loop ends on it even when its number cannot be
        // read, leaving HasRevision false.
        if (l.size() < 11 || !Rtl::SameText(l.substr(0, 11), "# Revision:"))
            continue;
        // From the second character after the first ":".
        const size_t colon = l.find(':');
        int v = 0;
        if (Rtl::TryStrToInt(Rtl::Copy(l, int64_t(colon) + 3), v)) {
            e.HasRevision = true;
            e.Revision = v;
        }
        break;
    }
    const std::string dtitle = CleanText(TakeValue(lines, "DTITLE"));
    // Split at the first "/", each side trimmed: "A / T" gives artist "A", title "T". Without a
    // slash, both take the whole text.
    const size_t slash = dtitle.find('/');
    if (slash != std::string::npos) {
        e.Artist = Rtl::Trim(dtitle.substr(0, slash));
        e.Title = Rtl::Trim(dtitle.substr(slash + 1));
    } else {
        e.Artist = e.Title = Rtl::Trim(dtitle);
    }
    // One title and one extended text per track; a track with no lines in the entry gets empty
    // text.
    e.TrackTitles.resize(size_t(trackCount));
    e.ExtTrackTexts.resize(size_t(trackCount));
    for (int n = 0; n < trackCount; ++n) {
        e.TrackTitles[size_t(n)] = CleanText(TakeValue(lines, "TTITLE" + Rtl::IntToStr(n)));
        e.ExtTrackTexts[size_t(n)] = CleanText(TakeValue(lines, "EXTT" + Rtl::IntToStr(n)));
    }
    e.ExtDiscText = CleanText(TakeValue(lines, "EXTD"));
    return e;
}

// ---- lists ----------------------------------------------------------------------------

SiteTables ParseSites(const std::vector<std::string> &lines)
{
    // Each line's first four blank-separated words are site, protocol, port and cgi path; rest is
    // what follows the fourth blank. "h cddbp 888 - x y" adds the cddbp entry "h x y" with port
    // "888", and "h http 80 /cgi x y" adds the HTTP entry "h x y" with cgi path "/cgi" and port
    // "80". A line with fewer than four blanks gets an empty rest.
    SiteTables t;
    for (const std::string &raw : lines) {
        const std::string line = CleanText(raw);
        std::string words[4];
        size_t pos = 0;
        bool complete = true;
        for (std::string &w : words) {
            const size_t blank = line.find(' ', pos);
            if (blank == std::string::npos) {
                w = line.substr(std::min(pos, line.size()));
                pos = line.size();
                complete = false;
                break;
            }
            w = line.substr(pos, blank - pos);
            pos = blank + 1;
        }
        const std::string rest = complete ? line.substr(pos) : std::string();
        const std::string &site = words[0];
        if (site.empty())
            continue;
        // Any protocol word other than "cddbp" goes to the HTTP table. Each table stops at
        // kMaxServers, and its lists grow together so entry i stays one server.
        if (words[1] == "cddbp") {
            if (int(t.CDDBServerList.size()) >= cddbopts::kMaxServers)
                continue;
            t.CDDBServerList.push_back(site + " " + rest);
            t.CDDBPortList.push_back(words[2]);
        } else {
            if (int(t.HTTPServerList.size()) >= cddbopts::kMaxServers)
                continue;
            t.HTTPServerList.push_back(site + " " + rest);
            t.CGIPathList.push_back(words[3]);
            t.HTTPPortList.push_back(words[2]);
        }
    }
    return t;
}

std::vector<std::string> CategoryItems(const std::vector<std::string> &lines)
{
    // The box's first item is a single blank and every category is prefixed with one; the blank
    // item counts against kMaxCategories. Lines that are not valid categories after right-trimming
    // are skipped.
    std::vector<std::string> items {" "};
    for (const std::string &raw : lines) {
        if (int(items.size()) >= cddbopts::kMaxCategories)
            break;
        const std::string c = trimRightBlanks(raw);
        if (ValidCategory(c))
            items.push_back(" " + c);
    }
    return items;
}

namespace {

// Only blanks (or nothing): a line that says nothing.
bool blankLine(const std::string &line) { return trimRightBlanks(line).empty(); }

// A site line: a host name or address, a protocol word and a port from 1
// to 65535, each followed by one blank (the port may end the line).
bool siteLine(const std::string &line)
{
    const size_t p1 = line.find(' ');
    const size_t p2 = p1 == std::string::npos ? p1 : line.find(' ', p1 + 1);
    // Refused when the line starts with a blank, has fewer than two blanks, or has two blanks in a
    // row (an empty protocol word).
    if (p1 == 0 || p1 == std::string::npos || p2 == std::string::npos || p2 == p1 + 1)
        return false;
    const std::string site = line.substr(0, p1);
    // The port runs from the second blank to the next one, or to the end of the line when no blank
    // follows.
    const std::string port = line.substr(p2 + 1, line.find(' ', p2 + 1) - (p2 + 1));
    // Letters, digits, dots and hyphens for names, plus ":" and brackets so bracketed IPv6
    // literals pass.
    const bool hostChars = site.size() <= 255 && std::all_of(site.begin(), site.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || isDigit(c) || c == '.' || c == '-' ||
               c == ':' || c == '[' || c == ']';
    });
    const bool portDigits = !port.empty() && port.size() <= 5 && std::all_of(port.begin(), port.end(), isDigit);
    // At most five digits, so std::stoi cannot overflow or raise here.
    return hostChars && portDigits && std::stoi(port) >= 1 && std::stoi(port) <= 65535;
}

const char *const kListKept = " was not taken, the one you have stays: ";

// What a list holds, named for one ("a site line") and for more ("site
// lines").
struct ListNoun {
    const char *one;
    const char *more;
};

// The refusal of a list with lines that are not what it holds; empty when
// every line that says something is one.
ListRefusal badLines(const char *what, ListNoun noun, const std::vector<std::string> &lines,
                     const std::function<bool(const std::string &)> &valid)
{
    // Blank lines are neither counted nor judged. With 2 bad lines out of 5 the own text ends "2
    // of its 5 lines are not site lines, the first of them:\n", and the first bad line is returned
    // as the peer's text.
    size_t bad = 0, said = 0;
    const std::string *first = nullptr;
    for (const std::string &l : lines) {
        if (blankLine(l))
            continue;
        ++said;
        if (!valid(l)) {
            if (!first)
                first = &l;
            ++bad;
        }
    }
    if (!first)
        return {};
    const std::string count = std::to_string(bad) + " of its " + std::to_string(said) + (said == 1 ? " line" : " lines");
    const std::string which = bad == 1 ? count + " is not " + noun.one + ":\n"
                                       : count + " are not " + noun.more + ", the first of them:\n";
    return {std::string("The server's ") + what + kListKept + which, *first};
}

ListRefusal tooMany(const char *what, const char *noun, size_t count, size_t most)
{
    return {std::string("The server's ") + what + kListKept + "it holds " + std::to_string(count) + " " + noun +
                ", more than the " + std::to_string(most) + " it may hold.",
            std::string()};
}

} // namespace

ListRefusal CategoryListRefusal(const std::vector<std::string> &lines)
{
    // The same test CategoryItems applies, so every line this accepts is one the box would take.
    const auto category = [](const std::string &l) { return ValidCategory(trimRightBlanks(l)); };
    ListRefusal why = badLines("category list", {"a category", "categories"}, lines, category);
    // The first item of the box is a single blank.
    const size_t most = size_t(cddbopts::kMaxCategories - 1);
    const size_t count = size_t(std::count_if(lines.begin(), lines.end(), category));
    // The count is checked only when every line is valid, so a bad line is reported before an
    // overlong list.
    if (why.empty() && count > most)
        why = tooMany("category list", "categories", count, most);
    return why;
}

ListRefusal SiteListRefusal(const std::vector<std::string> &lines)
{
    // Checks the list before ParseSites, which would otherwise drop the sites past each table's
    // cap without saying so.
    ListRefusal why = badLines("site list", {"a site line", "site lines"}, lines, siteLine);
    // Each protocol's table holds at most kMaxServers entries.
    size_t cddbp = 0, other = 0;
    for (const std::string &l : lines) {
        if (blankLine(l))
            continue;
        // Counted as the tables take them.
        const std::string clean = CleanText(l);
        const size_t blank = clean.find(' ');
        // Split on the cleaned line, as ParseSites does: a "cddbp " right after the first blank
        // counts for the cddbp table, anything else for the HTTP one.
        ++(blank != std::string::npos && clean.compare(blank + 1, 6, "cddbp ") == 0 ? cddbp : other);
    }
    const size_t most = size_t(cddbopts::kMaxServers);
    if (why.empty() && std::max(cddbp, other) > most)
        why = tooMany("site list", "sites of one protocol", std::max(cddbp, other), most);
    return why;
}

// ---- results --------------------------------------------------------------------------

std::string RefusalMessage(Step step, int code, bool queueTexts)
{
    // "#" stands for the code.
    struct Refusal {
        Step step;
        int code;
        const char *text;
    };
    // Each refused code of a step has its message, with "#" standing for the code; a step and code
    // not listed give an empty text.
    static const Refusal table[] = {
        {Step::Greeting, 432, "Connection Error: # Permission denied. Aborting."},
        {Step::Greeting, 433, "Connection Error: # Permission denied. Aborting."},
        {Step::Greeting, 434, "Connection Error: # Permission denied. Aborting."},
        {Step::Hello, 431, "Connection Error: # No Handshake. Aborting."},
        {Step::Proto, 501, "Connection Error: # Protocol level4 not supported"},
        {Step::Query, 202, "Sorry, CD not found on the remote server. Closing."},
        {Step::Query, 403, "There is a problem on the server. Database entry is corrupt. Closing."},
        {Step::Query, 409, "Connection closed by remote server or no handshake. Closing"},
        {Step::Read, 401, "Error, specified CDDB entry not found. Closing."},
        {Step::Read, 402, "Sorry, server error. Closing."},
        {Step::Read, 403, "Sorry, database entry is corrupt. Closing."},
        {Step::Read, 409, "Error, no handshake. Closing."},
    };
    for (const Refusal &r : table) {
        if (r.step != step || r.code != code)
            continue;
        std::string text = Rtl::StringReplace(r.text, "#", Rtl::IntToStr(code));
        // The queue window ends the protocol-level message with a full stop.
        if (queueTexts && step == Step::Proto)
            text += ".";
        return text;
    }
    return std::string();
}

// A size refusal's own message replaces the general connection error.
std::string FailureMessage(const std::string &sizeError) { return sizeError.empty() ? kConnectionError : sizeError; }

std::string WithCause(const std::string &sentence, const std::string &cause)
{
    // "A" with cause "B" gives "A\nB"; an empty cause adds no line.
    return cause.empty() ? sentence : sentence + "\n" + cause;
}

std::string QueueMessage(const LookupResult &result)
{
    // Refusals get their table message; the three failure outcomes share one queue text, and every
    // other outcome gives an empty text.
    switch (result.Kind) {
    case Outcome::Refused:
        return RefusalMessage(result.At, result.Code, true);
    case Outcome::Unexpected:
    case Outcome::Failed:
    case Outcome::ConnectFailed:
        return kQueueConnectionError;
    default:
        return std::string();
    }
}

// ---- settings -------------------------------------------------------------------------

Settings SettingsFromOptions(const cddbopts::CDDBOptions &o, const std::string &clientName,
                             const std::string &versionText)
{
    Settings s;
    s.UseHTTP = o.UseHTTP;
    // A negative ServerToUse means the first server, and an index past a list's end gives empty
    // strings, so an empty server table leaves an empty host.
    const int i = o.ServerToUse < 0 ? 0 : o.ServerToUse;
    auto at = [i](const std::vector<std::string> &list) {
        return size_t(i) < list.size() ? list[size_t(i)] : std::string();
    };
    if (o.UseHTTP) {
        s.ServerEntry = at(o.HTTPServerList);
        s.HTTPPortText = at(o.HTTPPortList);
        s.CGIPath = at(o.CGIPathList);
    } else {
        s.ServerEntry = at(o.CDDBServerList);
        s.CDDBPortText = at(o.CDDBPortList);
    }
    s.Host = HostOf(s.ServerEntry);
    // Only the port of the protocol in use is checked: the other is not used.
    const std::string &portText = o.UseHTTP ? s.HTTPPortText : s.CDDBPortText;
    // The port text of the protocol in use is checked, and an empty PortRefusal means it was
    // accepted.
    s.PortRefusal = cddbopts::CheckPort(portText, std::string(o.UseHTTP ? "HTTP" : "cddbp") + " port of the server in use",
                                        cddbopts::PortKey(o.UseHTTP, i), cddbopts::kNothingSent);
    // Both ports get numbers with their defaults, but only the one in use was checked above.
    s.CDDBPort = cddbopts::PortNumber(s.CDDBPortText, kDefaultCDDBPort);
    s.HTTPPort = cddbopts::PortNumber(s.HTTPPortText, kDefaultHTTPPort);
    s.UserEmail = o.UserEmail;
    s.ClientName = clientName;
    s.VersionText = versionText;
    if (o.UseProxy) {
        s.Socks.Host = o.ProxyAddress;
        s.Socks.Port = cddbopts::PortNumber(o.ProxyPort, kDefaultProxyPort);
        const auto &v = cddbopts::kSocksVersions;
        const auto found = std::find(v.begin(), v.end(), o.SocksVer);
        // The version is the position of SocksVer in kSocksVersions; text not in the list gives
        // svNoSocks, so no proxy is used.
        s.Socks.Version = found == v.end() ? svNoSocks : TSocksVersion(found - v.begin());
        if (o.UseProxyAuth) {
            s.Socks.Authentication = saUsernamePassword;
            s.Socks.UserID = o.Username;
            s.Socks.Password = o.Password;
        }
        // A proxy that is used needs its port (over HTTP, the one protocol it serves).
        if (o.UseHTTP && s.Socks.Version != svNoSocks && s.PortRefusal.empty())
            s.PortRefusal = cddbopts::CheckPort(o.ProxyPort, "proxy port", cddbopts::kProxyPortKey,
                                                cddbopts::kNothingSent);
    }
    s.TimeOutMs = TimeOutMs(o.TimeOut);
    return s;
}

void PrepareLineClient(TNetTCPClient &client, const Settings &settings)
{
    // The line client never goes through the proxy: an empty TSocksInfo clears any proxy left from
    // earlier settings.
    client.Host = settings.Host;
    client.Port = settings.CDDBPort;
    client.ConnectTimeout = settings.TimeOutMs;
    client.ReadTimeout = settings.TimeOutMs;
    // Bounds on what the peer may send: bytes in all, lines in a captured list, and 64 KiB per
    // line.
    client.MaxReadBytes = int64_t(kMaxReplyBytes);
    client.MaxCaptureLines = kMaxListLines;
    client.MaxLineLength = 64 * 1024;
    TSocksInfo none;
    client.SetSocksInfo(none);
}

void PrepareHttpClient(TNetHTTP &client, const Settings &settings)
{
    client.Host = settings.Host;
    client.Port = settings.HTTPPort;
    // The proxy settings go to the HTTP client only; failureCause treats an HTTP exchange with a
    // SOCKS version as proxied.
    client.SetSocksInfo(settings.Socks);
    client.ConnectTimeout = settings.TimeOutMs;
    client.ReadTimeout = settings.TimeOutMs;
    client.MaxReadBytes = int64_t(kMaxReplyBytes);
    client.MaxLineLength = 64 * 1024;
    client.Request.Accept = kHttpAccept;
    client.Request.ContentType = kHttpContentType;
    client.Request.UserAgent = kHttpUserAgent;
    client.Request.ContentLength = 0;
    // Only the SOCKS proxy is used; any HTTP proxy server is cleared.
    client.Request.ProxyServer.clear();
    client.UseNagle = false;
    client.ProtocolVersion = pv1_1;
    // Redirects are not followed, which is what failureCause's 3xx wording says.
    client.HandleRedirects = false;
}

// ---- lookups --------------------------------------------------------------------------

namespace {

// What a step's reply code means.
enum class Verdict { Next, Refused, Unexpected };

// For the query, 211 (inexact matches) goes on, 202 is refused and 500 is unexpected. A code of 0
// from an unreadable reply, and any step without a row (Connect, Choose), are unexpected.
Verdict judge(Step step, int code)
{
    // Per step: the codes that go on and the refusals; any other code is unexpected.
    struct StepCodes {
        Step step;
        std::vector<int> next, refused;
    };
    static const StepCodes table[] = {
        {Step::Greeting, {200, 201}, {432, 433, 434}},
        {Step::Hello, {200, 402}, {431}},
        {Step::Proto, {200, 201, 502}, {501}},
        {Step::Query, {200, 210, 211}, {202, 403, 409}},
        {Step::Read, {210}, {401, 402, 403, 409}},
        {Step::Sites, {210}, {401}},
        {Step::LsCat, {210}, {}},
        {Step::Motd, {210}, {}},
    };
    auto has = [code](const std::vector<int> &codes) { return std::find(codes.begin(), codes.end(), code) != codes.end(); };
    for (const StepCodes &c : table)
        if (c.step == step)
            return has(c.next) ? Verdict::Next : (has(c.refused) ? Verdict::Refused : Verdict::Unexpected);
    return Verdict::Unexpected;
}

// Opens the line connection with the settings (the client prepared with
// them, watched); false (closed) when connecting failed, cause then saying why.
bool openLine(TNetTCPClient &client, const Settings &s, const ConnectionWatch &watch, std::string &cause)
{
    try {
        // A client that is still connected is used as it is, with no new connect.
        if (!client.Connected())
            client.Connect();
        return true;
    } catch (...) {
        // The cause is taken while the client still holds the failure's state, and the client is
        // closed after it.
        cause = failureCause(s, client, watch, false);
        closeQuietly(client);
        return false;
    }
}

// Part of the answer came before the failure: a list was under way, or
// bytes of a line wait unread.
bool partlyAnswered(TNetTCPConnection &client, bool inList) { return inList || client.InputBufferSize() > 0; }

// The exact match of a query reply or the chosen one of its list; false
// when the user chose none (r then tells why).
bool pickMatch(int code, const std::string &replyLine, const std::function<std::vector<std::string>()> &listLines,
               ExchangeHooks &hooks, LookupResult &r, Match &match)
{
    // A 200 carries its one match in the reply line; one that cannot be parsed makes the reply
    // unexpected.
    if (code == 200) {
        if (ParseExactMatch(replyLine, match))
            return true;
        r.Kind = Outcome::Unexpected;
        return false;
    }
    // listLines is called only for an inexact reply, so the list is read only then. MatchCount
    // counts the lines that parsed, and At becomes Choose so the result names that step.
    const std::vector<Match> matches = ParseMatchList(listLines());
    r.MatchCount = int(matches.size());
    r.At = Step::Choose;
    hooks.Status(kWaitingChoice);
    const int chosen = hooks.Choose(matches);
    // A negative or out-of-range index from Choose means the user chose none.
    if (chosen < 0 || chosen >= int(matches.size())) {
        r.Kind = Outcome::NoChoice;
        return false;
    }
    match = matches[size_t(chosen)];
    return true;
}

// True when the step's code goes on; otherwise ends the exchange through
// end(outcome, code, message): a refusal with its message, anything else
// unexpected with the text.
template <class End>
bool goesOn(Step step, int code, const std::string &text, End &&end)
{
    switch (judge(step, code)) {
    case Verdict::Next:
        return true;
    case Verdict::Refused:
        // The refusal text comes from the refusal table; an unexpected code carries the peer's
        // text instead.
        end(Outcome::Refused, code, RefusalMessage(step, code));
        return false;
    case Verdict::Unexpected:
        end(Outcome::Unexpected, code, text);
        return false;
    }
    // Reached only by a value outside the enum.
    return false;
}

// The steps that open every cddbp dialogue.
struct Handshake {
    std::function<void(const std::string &)> show;         // the greeting, and a text before each command
    std::function<bool(int, const std::string &)> judged;  // a step's code and text: true to go on
    std::function<void()> answered;                        // after an accepted hello or proto reply
};

// Greeting, hello and, unless stopAfterHello, proto; false when a step
// ended the dialogue. code: the last reply code.
bool handshake(LineDialogue &d, const Settings &s, Step &at, const Handshake &h, bool stopAfterHello, int &code)
{
    // At names the step before each read or command, so judge and a failure's cause both see the
    // step under way. The greeting's code comes from the greeting text itself.
    at = Step::Greeting;
    const std::string greeting = d.Greeting();
    h.show(greeting);
    code = ReplyCode(greeting);
    if (!h.judged(code, greeting))
        return false;
    at = Step::Hello;
    h.show(kHandshaking);
    code = d.Command(HelloCommand(s.UserEmail, s.ClientName));
    if (!h.judged(code, d.ReplyLine()))
        return false;
    h.answered();
    // Used by the server test, which needs no protocol level.
    if (stopAfterHello)
        return true;
    at = Step::Proto;
    h.show(kSettingProto + Rtl::IntToStr(kProtoLevel));
    code = d.Command(ProtoCommand());
    if (!h.judged(code, d.ReplyLine()))
        return false;
    h.answered();
    return true;
}

} // namespace

// The cddbp lookup runs connect, handshake with proto, query, an optional choice, read, and then
// quit. The watch is made after the client is prepared so the status hook sees the new connection
// attempt. A failed connect returns with At still Connect and Cause saying why.
LookupResult CddbpLookup(TNetTCPClient &client, const Settings &s, const Disc &disc, ExchangeHooks &hooks)
{
    LookupResult r;
    r.At = Step::Connect;
    hooks.Status("Connecting to " + s.Host + " via cddbp protocol...");
    PrepareLineClient(client, s);
    ConnectionWatch watch(client, [&hooks] { hooks.Connected(); });
    if (!openLine(client, s, watch, r.Cause)) {
        hooks.Status(std::string());
        return r;
    }
    LineDialogue d(client);
    bool inList = false;
    // inList is true only while a list is read, so a failure in the middle of it counts as a
    // partial answer.
    auto capture = [&] {
        inList = true;
        std::vector<std::string> lines = d.Capture();
        inList = false;
        return lines;
    };
    // Every way out: the outcome, quit unless the dialogue is already over
    // (no choice, a failure), the status cleared.
    auto end = [&](Outcome kind, int code, const std::string &message) {
        r.Kind = kind;
        r.Code = code;
        r.Message = message;
        // Quit is sent on refusals, unexpected codes and success, and its reply kept in QuitReply;
        // a failure or no choice only closes the connection.
        if (kind != Outcome::NoChoice && kind != Outcome::Failed) {
            hooks.Status(kDisconnecting);
            r.QuitReply = d.Quit();
        } else {
            d.Close();
        }
        hooks.Status(std::string());
        return r;
    };
    // A step's code: true to go on; otherwise the dialogue has ended.
    auto judged = [&](int code, const std::string &text) { return goesOn(r.At, code, text, end); };
    try {
        int code = 0;
        // Status shows the greeting and each step's text; nothing is done after accepted replies.
        if (!handshake(d, s, r.At, {[&](const std::string &t) { hooks.Status(t); }, judged, [] {}}, false, code))
            return r;
        r.At = Step::Query;
        hooks.BeforeQuery();
        hooks.Status(kQuerying);
        code = d.Command(QueryCommand(disc.DiscId, disc.QueryText));
        // Set only once the command returned; a failure in sending or reading leaves it false.
        r.QueryAnswered = true;
        if (!judged(code, d.ReplyLine()))
            return r;
        Match match;
        // The reply line is kept before any capture, which may read past it.
        const std::string queryLine = d.ReplyLine();
        if (!pickMatch(code, queryLine, [&] { hooks.Status(kReading); return capture(); }, hooks, r, match))
            return end(r.Kind, code, r.Kind == Outcome::Unexpected ? queryLine : std::string());
        r.Category = match.Category;
        r.DiscId = match.DiscId;
        r.At = Step::Read;
        hooks.Status(kReading);
        code = d.Command(ReadCommand(match.Category, match.DiscId));
        r.ReadAnswered = true;
        if (!judged(code, d.ReplyLine()))
            return r;
        r.EntryLines = capture();
        r.Entry = ParseXmcd(r.EntryLines, disc.TrackCount);
        return end(Outcome::Found, code, std::string());
    } catch (...) {
        // Both read the exception being handled, so they must stay inside this handler.
        r.SizeError = sizeRefusal();
        r.Cause = failureCause(s, client, watch, partlyAnswered(client, inList));
        return end(Outcome::Failed, 0, std::string());
    }
}

// Over HTTP each command is its own GET with the hello in the URL, so there is no greeting, hello
// or proto step. The reconnect hook is made before the watch so the watch forwards to it.
LookupResult HttpLookup(TNetHTTP &client, const Settings &s, const Disc &disc, ExchangeHooks &hooks)
{
    LookupResult r;
    PrepareHttpClient(client, s);
    ReconnectHook again(client, [&hooks](const std::string &text) { hooks.Status(text); });
    ConnectionWatch watch(client, [&hooks] { hooks.Connected(); });
    // Each request's status line, once it came (a failure after it is
    // one in the middle of the answer).
    auto get = [&client](const std::string &url) {
        // Reset before each request so that, after a failure, a non-zero code shows the status
        // line had come; the catch below uses this for partial.
        client.ResponseCode = 0;
        return client.GetString(url);
    };
    const std::string base = HttpBase(s.Host, s.HTTPPort, s.CGIPath);
    const std::string hello = HttpHello(s.UserEmail, s.VersionText);
    hooks.Status("Connecting to " + s.Host + " via http protocol...");
    auto end = [&](Outcome kind, int code, const std::string &message) {
        r.Kind = kind;
        r.Code = code;
        r.Message = message;
        // Nothing to quit over HTTP: every way out closes the connection.
        closeQuietly(client);
        hooks.Status(std::string());
        return r;
    };
    // A reply's code: true to go on; otherwise the lookup has ended.
    auto judged = [&](int code, const std::string &body) { return goesOn(r.At, code, body, end); };
    try {
        r.At = Step::Query;
        hooks.BeforeQuery();
        const std::string query = get(base + HttpCommand(QueryCommand(disc.DiscId, disc.QueryText)) + hello);
        hooks.Status(kQuerying);
        r.QueryAnswered = true;
        int code = ReplyCode(query);
        if (!judged(code, query))
            return r;
        Match match;
        // The body's first line is the reply line; an empty body gives an empty line.
        const std::vector<std::string> first = SplitLines(query, 1);
        // The list of an inexact reply is the body's lines after the reply line.
        if (!pickMatch(code, first.empty() ? std::string() : first[0], [&] { return ListLines(query); }, hooks, r,
                       match))
            return end(r.Kind, code, r.Kind == Outcome::Unexpected ? query : std::string());
        r.Category = match.Category;
        r.DiscId = match.DiscId;
        r.At = Step::Read;
        const std::string entry = get(base + HttpCommand(ReadCommand(match.Category, match.DiscId)) + hello);
        hooks.Status(kReading);
        r.ReadAnswered = true;
        code = ReplyCode(entry);
        if (!judged(code, entry))
            return r;
        r.EntryLines = ListLines(entry);
        r.Entry = ParseXmcd(r.EntryLines, disc.TrackCount);
        return end(Outcome::Found, code, std::string());
    } catch (...) {
        r.SizeError = sizeRefusal();
        r.Cause = failureCause(s, client, watch, client.ResponseCode != 0);
        return end(Outcome::Failed, 0, std::string());
    }
}

LookupResult Lookup(TNetTCPClient &line, TNetHTTP &http, const Settings &settings, const Disc &disc,
                    ExchangeHooks &hooks)
{
    // The protocol chosen in the settings picks the client; the other client is not touched.
    return settings.UseHTTP ? HttpLookup(http, settings, disc, hooks) : CddbpLookup(line, settings, disc, hooks);
}

// ---- server tasks ---------------------------------------------------------------------

ServerResult CddbpServerTask(TNetTCPClient &client, const Settings &s, ServerTask task, ExchangeHooks &hooks)
{
    // The line task: Test stops after hello; Sites and Categories run the whole handshake, then
    // send sites or lscat and log the list.
    ServerResult r;
    r.At = Step::Connect;
    hooks.Log("Initiating connection to " + s.ServerEntry + " on port " + Rtl::IntToStr(s.CDDBPort) + "...");
    hooks.Log(std::string());
    PrepareLineClient(client, s);
    ConnectionWatch watch(client, [&hooks] { hooks.Log(kServerResponding); });
    // A failed connect returns without a quit; Cause says why.
    if (!openLine(client, s, watch, r.Cause))
        return r;
    LineDialogue d(client);
    bool inList = false;
    // Every judged end sends quit, successful or not, and logs the disconnect first.
    auto quit = [&](Outcome kind, int code, const std::string &message) {
        r.Kind = kind;
        r.Code = code;
        r.Message = message;
        hooks.Log(kDisconnected);
        r.QuitReply = d.Quit();
        return r;
    };
    // A step's code: true to go on. A refusal logs the reply (the greeting's
    // is logged already) and quits; an unexpected code is reported, then quit.
    auto judged = [&](int code, const std::string &text) {
        switch (judge(r.At, code)) {
        case Verdict::Next:
            return true;
        case Verdict::Refused:
            // The greeting was logged by the handshake's show hook, so only later refusals log
            // their reply here.
            if (r.At != Step::Greeting) {
                hooks.Log(text);
                hooks.Log(std::string());
            }
            quit(Outcome::Refused, code, std::string());
            return false;
        case Verdict::Unexpected:
            quit(Outcome::Unexpected, code, text);
            return false;
        }
        return false;
    };
    // The handshake's answered hook: the accepted hello and proto replies are logged, each
    // followed by an empty line.
    auto logReply = [&] {
        hooks.Log(d.ReplyLine());
        hooks.Log(std::string());
    };
    // A list reply: its reply line and its lines logged, then an empty line.
    auto captureList = [&] {
        hooks.Log(d.ReplyLine());
        inList = true;
        const std::vector<std::string> lines = d.Capture();
        inList = false;
        for (const std::string &l : lines)
            hooks.Log(l);
        hooks.Log(std::string());
        return lines;
    };
    try {
        int code = 0;
        if (!handshake(d, s, r.At, {[&](const std::string &t) { hooks.Log(t); }, judged, logReply},
                       task == ServerTask::Test, code))
            return r;
        if (task == ServerTask::Test)
            return quit(Outcome::Found, code, std::string());
        const bool categories = task == ServerTask::Categories;
        r.At = categories ? Step::LsCat : Step::Sites;
        hooks.Log(categories ? kGettingCategories : kGettingSites);
        code = d.Command(categories ? kLsCatCommand : kSitesCommand);
        if (!judged(code, d.ReplyLine()))
            return r;
        const std::vector<std::string> lines = captureList();
        // A list with lines it cannot hold is said, and changes nothing.
        const ListRefusal refusal = categories ? CategoryListRefusal(lines) : SiteListRefusal(lines);
        if (!refusal.empty()) {
            r.Lead = refusal.Own;
            return quit(Outcome::Unexpected, code, refusal.Peer);
        }
        if (categories) {
            r.Categories = CategoryItems(lines);
            r.HaveCategories = true;
        } else {
            r.Sites = ParseSites(lines);
            // HaveSites follows whether the tables are empty; HaveCategories is set even when the
            // box would hold only its blank item.
            r.HaveSites = !r.Sites.empty();
        }
        return quit(Outcome::Found, code, std::string());
    } catch (...) {
        // No quit after a failure: the connection is closed directly, and no disconnect line is
        // logged.
        r.SizeError = sizeRefusal();
        r.Cause = failureCause(s, client, watch, partlyAnswered(client, inList));
        closeQuietly(client);
        r.Kind = Outcome::Failed;
        return r;
    }
}

// The HTTP task is a single GET: Test asks for the message of the day, Sites for the site list,
// and Categories for the category list. The body is logged, judged with the form's step and, for a
// list, checked and parsed as the line task does.
ServerResult HttpServerTask(TNetHTTP &client, const Settings &s, ServerTask task, ExchangeHooks &hooks)
{
    ServerResult r;
    PrepareHttpClient(client, s);
    ReconnectHook again(client, [&hooks](const std::string &text) { hooks.Log(text); });
    ConnectionWatch watch(client, [&hooks] { hooks.Log(kServerResponding); });
    struct Form {
        std::string command;
        Step step;
        const char *before;  // logged before the reply
        const char *done;    // logged after a 210
    };
    const Form f = task == ServerTask::Test    ? Form {kMotdCommand, Step::Motd, nullptr, kHandshakeOk}
                   : task == ServerTask::Sites ? Form {std::string(kSitesCommand) + "+", Step::Sites, kGettingSites, kSitesOk}
                                               : Form {HttpCommand(kLsCatCommand) + "+", Step::LsCat,
                                                       kGettingCategories, kCategoriesOk};
    r.At = f.step;
    hooks.Log("Initiating connection to " + s.ServerEntry + " on port " + Rtl::IntToStr(s.HTTPPort) + "...");
    hooks.Log(std::string());
    std::string body;
    TNetMemoryStream received;
    // Reset so a non-zero code after a failure shows the status line had come.
    client.ResponseCode = 0;
    try {
        // Received into a stream so the bytes that came before a failure can still be read in the
        // catch.
        client.Get(HttpBase(s.Host, s.HTTPPort, s.CGIPath) + f.command + HttpHello(s.UserEmail, s.VersionText),
                   &received);
        body = received.DataString();
    } catch (...) {
        // A reply too large came from a server that answered: a failure of
        // its own, not "not responding".
        r.SizeError = sizeRefusal();
        // Only a time-out after a 2xx status line counts as a reply that stopped coming.
        r.ReplyTimedOut = timedOut() && client.ResponseCode / 100 == 2;
        r.Cause = failureCause(s, client, watch, client.ResponseCode != 0);
        closeQuietly(client);
        // A size refusal is a failure of its own; every other failure is reported as a failed
        // connection.
        r.Kind = r.SizeError.empty() ? Outcome::ConnectFailed : Outcome::Failed;
        if (r.ReplyTimedOut) {
            // A reply that began and then stopped coming: what the server
            // said is logged as the line dialogue logs it, whole lines.
            if (f.before)
                hooks.Log(f.before);
            const std::string partial = received.DataString();
            std::vector<std::string> lines = SplitLines(partial);
            // An unfinished last line is not logged: "210 ok\r\nsite a" logs "210 ok" only.
            if (!lines.empty() && partial.back() != '\n' && partial.back() != '\r')
                lines.pop_back();
            for (const std::string &l : lines)
                hooks.Log(l);
        }
        return r;
    }
    // The connection closes before the body is judged; nothing further is sent over it.
    closeQuietly(client);
    if (f.before)
        hooks.Log(f.before);
    const std::vector<std::string> bodyLines = SplitLines(body);
    auto logBody = [&] {
        for (const std::string &l : bodyLines)
            hooks.Log(l);
    };
    logBody();
    r.Code = ReplyCode(body);
    if (task == ServerTask::Test && (r.Code == 402 || r.Code == 431)) {
        // The server answers, but not with a message of the day.
        logBody();
        r.Kind = Outcome::Refused;
    } else {
        // Motd, Sites and LsCat each accept only 210 in the judge table.
        switch (judge(f.step, r.Code)) {
        case Verdict::Next: {
            // The list lines skip the reply line and end at ".".
            const std::vector<std::string> list = ListLines(body);
            // A list with lines it cannot hold is said, and changes nothing.
            const ListRefusal refusal = task == ServerTask::Sites        ? SiteListRefusal(list)
                                        : task == ServerTask::Categories ? CategoryListRefusal(list)
                                                                         : ListRefusal {};
            if (!refusal.empty()) {
                r.Kind = Outcome::Unexpected;
                r.Lead = refusal.Own;
                r.Message = refusal.Peer;
                break;
            }
            r.Kind = Outcome::Found;
            // The success line is logged only after the list passed its check.
            hooks.Log(f.done);
            if (task == ServerTask::Sites) {
                r.Sites = ParseSites(list);
                r.HaveSites = !r.Sites.empty();
            } else if (task == ServerTask::Categories) {
                r.Categories = CategoryItems(list);
                r.HaveCategories = true;
            }
            break;
        }
        case Verdict::Refused:
            r.Kind = Outcome::Refused;
            break;
        case Verdict::Unexpected:
            r.Kind = Outcome::Unexpected;
            r.Message = body;
            break;
        }
    }
    // Logged for every judged outcome; the failures handled above return without it.
    hooks.Log(kDisconnected);
    return r;
}

} // namespace cddbx
