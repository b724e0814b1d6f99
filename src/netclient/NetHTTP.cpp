/*
 * HTTP client: TNetURI splits URLs, TNetHeaderInfo holds the header fields of a request or a
 * response, and TNetHTTP sends requests and reads their replies. Get, Head and Post all go through
 * DoRequest. DoRequest picks the host and port (direct or through a proxy), writes the request and
 * its body, then reads the reply in order: ReadStatusLine, RetrieveHeaders (which hands the lines
 * to ProcessHeaders), then ReadResult. It then follows a redirect by calling itself.
 * RedirectCount, method_ and hasContentLength_ carry state between these steps. Input beyond
 * MaxHeaderLines or MaxReadBytes, or input that cannot be parsed, closes the socket so no later
 * request reads leftovers.
 */
#include "netclient/NetHTTP.h"

#include "netclient/NetCoder3To4.h"
#include "netclient/NetGlobal.h"
#include "netclient/NetSSLIntercept.h"

#include <cctype>

using Rtl::Trim;

// ---- URI ---------------------------------------------------------------------------

TNetURI::TNetURI(const std::string &uri) : URI(uri)
{
    // An empty uri leaves every part empty.
    if (!uri.empty())
        ParseURI(uri, Protocol, Host, Path, Document, Port, Bookmark);
}

std::string TNetURI::NormalizePath(const std::string &path)
{
    // The program's code page has no lead bytes, so every backslash is one.
    std::string s = path;
    // Every backslash becomes a slash before parsing, so "a\b" reads as "a/b".
    for (char &c : s)
        if (c == '\\')
            c = '/';
    return s;
}

void TNetURI::ParseURI(std::string uri, std::string &protocol, std::string &host, std::string &path,
                       std::string &document, std::string &port, std::string &bookmark)
{
    protocol.clear();
    host.clear();
    path.clear();
    document.clear();
    port.clear();
    bookmark.clear();
    uri = NormalizePath(uri);
    const size_t scheme = uri.find("://");
    if (scheme != std::string::npos) {
        protocol = uri.substr(0, scheme);
        uri.erase(0, scheme + 3);
        // The host part ends at the first slash; when there is no slash, nothing is left for the
        // path.
        const size_t slash = uri.find('/');
        std::string hostPort = uri.substr(0, slash);
        uri = slash == std::string::npos ? std::string() : uri.substr(slash + 1);
        const size_t colon = hostPort.find(':');
        host = hostPort.substr(0, colon);
        if (colon != std::string::npos)
            port = hostPort.substr(colon + 1);
    }
    const size_t last = uri.rfind('/');
    if (last != std::string::npos) {
        path = uri.substr(0, last + 1);
        document = uri.substr(last + 1);
    } else {
        document = uri;
    }
    // The path always starts with a slash, even when it is empty.
    if (path.empty() || path[0] != '/')
        path.insert(0, "/");
    const size_t hash = document.find('#');
    if (hash != std::string::npos) {
        bookmark = document.substr(hash + 1);
        document.resize(hash);
    }
}

// ---- header fields -----------------------------------------------------------------

TNetHeaderInfo::TNetHeaderInfo(TNetHTTP *owner) : owner_(owner) { Clear(); }

// Accept and UserAgent get their defaults and the numbers go to zero; AcceptEncoding,
// AcceptLanguage, From, Referer, Username and Password keep their values.
void TNetHeaderInfo::Clear()
{
    Accept = "text/html, */*";
    UserAgent = "Mozilla/3.0 (compatible; Net Library)";
    for (std::string *s : {&AcceptCharSet, &Location, &Server, &Connection, &ContentVersion, &WWWAuthenticate,
                           &ContentEncoding, &ContentLanguage, &ContentType, &ProxyServer, &ProxyUsername,
                           &ProxyPassword, &ProxyAuthenticate})
        s->clear();
    ContentLength = 0;
    ContentRangeStart = ContentRangeEnd = 0;
    ProxyPort = 0;
    Date = LastModified = Expires = 0;
    ExtraHeaders.Clear();
}

void TNetHeaderInfo::Assign(const TNetHeaderInfo &o)
{
    Accept = o.Accept;
    AcceptCharSet = o.AcceptCharSet;
    AcceptEncoding = o.AcceptEncoding;
    AcceptLanguage = o.AcceptLanguage;
    ContentEncoding = o.ContentEncoding;
    ContentLanguage = o.ContentLanguage;
    ContentLength = o.ContentLength;
    ContentRangeEnd = o.ContentRangeEnd;
    ContentRangeStart = o.ContentRangeStart;
    ContentType = o.ContentType;
    ContentVersion = o.ContentVersion;
    Date = o.Date;
    Expires = o.Expires;
    ExtraHeaders.Assign(o.ExtraHeaders);
    From = o.From;
    LastModified = o.LastModified;
    Location = o.Location;
    Password = o.Password;
    ProxyAuthenticate = o.ProxyAuthenticate;
    ProxyPassword = o.ProxyPassword;
    ProxyPort = o.ProxyPort;
    ProxyServer = o.ProxyServer;
    ProxyUsername = o.ProxyUsername;
    Referer = o.Referer;
    Server = o.Server;
    UserAgent = o.UserAgent;
    Username = o.Username;
    WWWAuthenticate = o.WWWAuthenticate;
}

namespace {

// The value of the named line, which then leaves the list; found tells
// whether there was one.
std::string takeValue(TNetHeaderList &raw, const std::string &name, bool *found = nullptr)
{
    // Only the first line with the name is taken, so a repeated field stays in the list and ends
    // up in ExtraHeaders. Lines after it that begin with a blank or tab are removed with it, but
    // they are not added to the value.
    const int i = raw.IndexOfName(name);
    if (found)
        *found = i >= 0;
    if (i < 0)
        return std::string();
    std::string value = raw.Values(name);
    raw.Delete(i);
    // Continuation lines of the removed one go with it.
    while (i < raw.Count() && !raw[i].empty() && (raw[i][0] == ' ' || raw[i][0] == '\t'))
        raw.Delete(i);
    return value;
}

Rtl::TDateTime takeDate(TNetHeaderList &raw, const std::string &name)
{
    // Returns 0 when the field is missing or its date cannot be read.
    const std::string v = takeValue(raw, name);
    return v.empty() ? 0 : GMTToLocalDateTime(v);
}

// A decimal length: digits only (blanks around allowed), at most the limit;
// -1 for anything else.
int64_t parseLength(const std::string &text, int64_t limit)
{
    const std::string t = Trim(text);
    // At most 18 digits, so stoll cannot overflow an int64. Examples: " 1234 " gives 1234; "-5"
    // gives -1; "3000000000" against INT32_MAX gives -1.
    if (t.empty() || t.size() > 18)
        return -1;
    for (char c : t)
        if (!std::isdigit(static_cast<unsigned char>(c)))
            return -1;
    const int64_t v = std::stoll(t);
    return v > limit ? -1 : v;
}

bool containsNoCase(const std::string &text, const std::string &word)
{
    // Matches without regard to case: Pos is 1-based and returns 0 when the word is absent.
    return Rtl::Pos(Rtl::UpperCase(word), Rtl::UpperCase(text)) > 0;
}

} // namespace

// Takes the known fields out of raw, so raw is changed, and copies whatever lines remain into
// ExtraHeaders. Returns whether a Content-Length field was present. A missing one leaves
// ContentLength 0; an invalid one sets it to -1, which ReadResult refuses.
bool TNetHeaderInfo::ProcessHeaders(TNetHeaderList &raw)
{
    ExtraHeaders.Clear();
    Location = takeValue(raw, "Location");
    Server = takeValue(raw, "Server");
    Connection = takeValue(raw, "Connection");
    ContentVersion = takeValue(raw, "Content-Version");
    WWWAuthenticate = takeValue(raw, "WWW-Authenticate");
    ContentEncoding = takeValue(raw, "Content-Encoding");
    ContentLanguage = takeValue(raw, "Content-Language");
    ContentType = takeValue(raw, "Content-Type");
    bool hasLength = false;
    const std::string length = takeValue(raw, "Content-Length", &hasLength);
    // Beyond 32 bits it cannot be kept; the caller refuses it.
    const int64_t n = hasLength ? parseLength(length, INT32_MAX) : 0;
    ContentLength = int32_t(n);
    bool hasRange = false;
    std::string range = takeValue(raw, "Content-Range", &hasRange);
    if (hasRange) {
        Fetch(range, " ");
        int64_t start = 0, end = 0;
        if (!Rtl::TryStrToInt64(Fetch(range, "-"), start) || !Rtl::TryStrToInt64(Fetch(range, "/"), end))
            throw ENetHTTPInvalidResponse(NetRes::RSHTTPBadContentRange);
        ContentRangeStart = uint32_t(start);
        ContentRangeEnd = uint32_t(end);
    }
    Date = takeDate(raw, "Date");
    LastModified = takeDate(raw, "Last-Modified");
    Expires = takeDate(raw, "Expires");
    ProxyAuthenticate = takeValue(raw, "Proxy-Authenticate");
    // Transfer-Encoding is not taken out, so it ends up here, and ReadResult looks it up in
    // ExtraHeaders.
    for (int i = 0; i < raw.Count(); ++i)
        ExtraHeaders.Add(raw[i]);
    return hasLength;
}

// ---- failures ----------------------------------------------------------------------

ENetHTTPInvalidResponse::ENetHTTPInvalidResponse(std::string reason)
    : ENetHTTPInvalidResponse(Rtl::Format(NetRes::RSHTTPInvalidResponse, {reason}), reason)
{
}

ENetHTTPInvalidResponse::ENetHTTPInvalidResponse(std::string message, std::string reason)
    : ENetTCPConnectionError(std::move(message)), Reason(std::move(reason))
{
}

// Keeps what arrived in place of a status line, so the caller can tell what kind of server
// answered.
ENetHTTPNotHTTP::ENetHTTPNotHTTP(std::string received)
    : ENetHTTPInvalidResponse(NetRes::RSHTTPNotHTTP, NetRes::RSHTTPNoStatusLine), Received(std::move(received))
{
}

// ---- client ------------------------------------------------------------------------

TNetHTTP::TNetHTTP() : Request(this), Response(this) { Port = 80; }

TNetHTTP::~TNetHTTP() = default;

std::string TNetHTTP::GetString(const std::string &url)
{
    // The body is collected in memory and returned whole.
    TNetMemoryStream s;
    Get(url, &s);
    return s.DataString();
}

void TNetHTTP::Get(const std::string &url, TNetStream *destination)
{
    DoRequest(hmGet, url, nullptr, nullptr, destination);
}

void TNetHTTP::Head(const std::string &url) { DoRequest(hmHead, url, nullptr, nullptr, nullptr); }

// The list is sent as its Text, and its size becomes the Content-Length.
void TNetHTTP::Post(const std::string &url, const TStringList &source, TNetStream *destination)
{
    DoRequest(hmPost, url, &source, nullptr, destination);
}

void TNetHTTP::Post(const std::string &url, TNetStream *source, TNetStream *destination)
{
    DoRequest(hmPost, url, nullptr, source, destination);
}

// The default is HandleRedirects; an OnRedirect handler may change both the location and the
// decision.
bool TNetHTTP::DoOnRedirect(std::string &location, int32_t redirectCount)
{
    bool handled = HandleRedirects;
    if (OnRedirect)
        OnRedirect(this, location, redirectCount, handled);
    return handled;
}

// Refuses a location that holds a control byte (below 32, or 127), or whose scheme is neither http
// nor https. RedirectCount is reset before the throw so the next request starts counting from
// zero.
void TNetHTTP::checkRedirect(const std::string &location)
{
    std::string why;
    for (const char c : location)
        if (static_cast<unsigned char>(c) < 32 || c == 127)
            why = NetRes::RSHTTPRedirectControl;
    std::string protocol, host, path, document, port, bookmark;
    if (why.empty()) {
        TNetURI::ParseURI(location, protocol, host, path, document, port, bookmark);
        // No scheme: a place on the same server.
        if (!protocol.empty() && !TextIsSame(protocol, "HTTP") && !TextIsSame(protocol, "HTTPS"))
            why = Rtl::Format(NetRes::RSHTTPRedirectScheme, {location});
    }
    if (why.empty())
        return;
    RedirectCount = 0;
    throw ENetHTTPRedirectRefused(why);
}

void TNetHTTP::invalidResponse(const char *reason)
{
    // Closes the socket first, so that no later request reads the rest of the broken reply.
    DisconnectSocket();
    throw ENetHTTPInvalidResponse(reason);
}

// Reads lines up to the empty line that ends the headers. Each line counts its length plus
// NetLineCost against MaxReadBytes. The limits are checked before a line is added, so at most
// MaxHeaderLines lines are kept; a MaxHeaderLines of 0 leaves only the byte budget.
void TNetHTTP::RetrieveHeaders()
{
    RawHeaders.Clear();
    int64_t bytes = 0;
    for (;;) {
        std::string line = readLnLimited();
        if (line.empty()) {
            // The server closed before the headers ended.
            if (ReadLnTimedOut)
                CheckForDisconnect(true, true);
            break;
        }
        bytes += int64_t(line.size()) + NetLineCost;
        if ((MaxHeaderLines > 0 && RawHeaders.Count() >= MaxHeaderLines) || bytes > MaxReadBytes) {
            DisconnectSocket();
            throw ENetInputTooLong(Rtl::Format(NetRes::RSHTTPHeaderTooLong, {MaxHeaderLines, MaxReadBytes}));
        }
        RawHeaders.Add(line);
    }
    try {
        // hasContentLength_ is kept for ReadResult, which tells a missing length apart from a zero
        // length.
        hasContentLength_ = Response.ProcessHeaders(RawHeaders);
    } catch (const ENetHTTPInvalidResponse &) {
        // What follows the headers cannot be read in step.
        DisconnectSocket();
        throw;
    }
}

// Reads each chunk as a hex size line, that many bytes of data, and an empty line; a size of 0
// ends the data. Trailer lines that follow are read and discarded, and their count is limited by
// MaxHeaderLines.
void TNetHTTP::readChunked(TNetStream *destination)
{
    DoStatus(StatusText, NetRes::RSHTTPChunkStarted);
    int64_t total = 0;
    for (;;) {
        std::string line = readLnLimited();
        if (ReadLnTimedOut)
            CheckForDisconnect(true, true);
        // The size ends at a blank or at the start of a chunk extension.
        const size_t end = line.find_first_of(" \t;");
        const std::string hex = Trim(line.substr(0, end));
        // The size must be 1 to 8 hex digits, so stoll cannot overflow. Example: "1a;name=x" gives
        // "1a", which is 26 bytes.
        if (hex.empty() || hex.size() > 8 || hex.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
            invalidResponse(NetRes::RSHTTPBadChunkSize);
        const int64_t size = std::stoll(hex, nullptr, 16);
        if (size == 0)
            break;
        // The whole body counts against the budget, not each chunk alone.
        total += size;
        if (total > MaxReadBytes)
            raiseOverBudget(total);
        ReadStream(destination, size);
        // The line break after the chunk's data.
        if (!readLnLimited().empty())
            invalidResponse(NetRes::RSHTTPBadChunkEnd);
    }
    // Trailer lines up to the empty line that ends the body.
    int lines = 0;
    while (!readLnLimited().empty()) {
        if (++lines > MaxHeaderLines) {
            DisconnectSocket();
            throw ENetInputTooLong(Rtl::Format(NetRes::RSHTTPHeaderTooLong, {MaxHeaderLines, MaxReadBytes}));
        }
    }
}

void TNetHTTP::ReadResult(TNetStream *destination)
{
    // With no destination the body is not read at all.
    if (!destination)
        return;
    // The -1 that ProcessHeaders stores for an invalid Content-Length is refused here.
    if (hasContentLength_ && Response.ContentLength < 0)
        invalidResponse(NetRes::RSHTTPBadContentLength);
    // No body at all: never wait for the server to close.
    if (method_ == hmHead || ResponseCode == 204 || ResponseCode == 304 || (ResponseCode >= 100 && ResponseCode < 200) ||
        (hasContentLength_ && Response.ContentLength == 0))
        return;
    // The whole body is one reply to the time-out, chunks and trailer
    // included (within a request, part of the request's reply).
    ReplyDeadline body(*this);
    // A positive Content-Length wins over chunked coding. With neither, the body runs until the
    // server closes the connection.
    if (Response.ContentLength > 0) {
        ReadStream(destination, Response.ContentLength);
    } else if (containsNoCase(Response.ExtraHeaders.Values("Transfer-Encoding"), "chunked")) {
        readChunked(destination);
    } else {
        ReadStream(destination, -1, true);
    }
}

// True only when nothing of a reply is buffered and the error is a graceful close, or a shutdown,
// reset or abort reported by the socket.
bool TNetHTTP::closedBeforeReply(const ENetException &e)
{
    // Nothing of a reply came, and the peer's close (or reset) is why.
    if (InputBufferSize() != 0)
        return false;
    if (dynamic_cast<const ENetConnClosedGracefully *>(&e))
        return true;
    const auto *socket = dynamic_cast<const ENetSocketError *>(&e);
    return socket && (socket->SocketErrorCode == WSAESHUTDOWN || socket->SocketErrorCode == WSAECONNRESET ||
                      socket->SocketErrorCode == WSAECONNABORTED);
}

// Lowers ConnectTimeout to the reply time that is left, and restores it whether or not Connect
// throws. Example: with ConnectTimeout 5000 and 1200 ms left, the connect gets 1200. A left of -2
// changes nothing, and an own value of -2 is always replaced.
void TNetHTTP::connectWithinReply()
{
    // The time-out's end may already have come (the pump can run past it).
    const int left = readWait();
    if (left == 0)
        raiseTimedOut();
    const int own = ConnectTimeout;
    if (left != -2 && (own == -2 || own > left))
        ConnectTimeout = left;
    try {
        Connect();
    } catch (...) {
        ConnectTimeout = own;
        throw;
    }
    ConnectTimeout = own;
}

bool TNetHTTP::IsStatusLine(const std::string &line)
{
    const auto digit = [](char c) { return c >= '0' && c <= '9'; };
    // Accepts "HTTP/" in any case, a non-empty run of digits and dots, one space, and three digits
    // followed by the end or a space. "HTTP/1.1 200 OK" passes; "HTTP/1.1 20" fails the length
    // check.
    if (line.size() < 5 || !TextIsSame(line.substr(0, 5), "HTTP/"))
        return false;
    size_t i = 5;
    const size_t version = i;
    while (i < line.size() && (digit(line[i]) || line[i] == '.'))
        ++i;
    // i + 4 ≤ size guarantees that the three digits read below lie inside the line.
    if (i == version || i + 4 > line.size() || line[i] != ' ')
        return false;
    ++i;
    return digit(line[i]) && digit(line[i + 1]) && digit(line[i + 2]) && (i + 3 == line.size() || line[i + 3] == ' ');
}

bool TNetHTTP::ReadStatusLine()
{
    std::string status = readLnLimited();
    if (status.empty() && ReadLnTimedOut) {
        // The server closed within the first line: the start of a status
        // line is an answer cut off, anything else no HTTP at all.
        const std::string sent(InputBuffer().View());
        // name is as much of "HTTP/" as was received. "HT" matches, so the answer counts as cut
        // off; "220 mail" does not, so the server speaks no HTTP. An empty buffer is a plain
        // close, which DoRequest may retry.
        const std::string name = std::string("HTTP/").substr(0, sent.size());
        DisconnectSocket();
        if (!sent.empty() && !TextIsSame(sent.substr(0, name.size()), name))
            throw ENetHTTPNotHTTP(sent);
        throw ENetConnClosedGracefully(NetRes::RSConnectionClosedGracefully);
    }
    if (!IsStatusLine(status)) {
        // What follows cannot be read in step.
        DisconnectSocket();
        throw ENetHTTPNotHTTP(status);
    }
    // Copy is 1-based, so this reads the three characters after "HTTP/"; a 1.0 reply makes
    // DoRequest close the connection afterwards.
    const bool reply10 = TextIsSame(Rtl::Copy(status, 6, 3), "1.0");
    // Dropping the version leaves ResponseText as, for example, "200 OK"; IsStatusLine has already
    // checked that the three digits of the code are there.
    Fetch(status, " ");
    ResponseText = status;
    ResponseCode = (status[0] - '0') * 100 + (status[1] - '0') * 10 + (status[2] - '0');
    return reply10;
}

void TNetHTTP::DoRequest(TNetHTTPMethod method, std::string url, const TStringList *sourceStrings,
                         TNetStream *sourceStream, TNetStream *destination)
{
    // Counts every call, redirects followed included; a successful request, or one refused by
    // checkRedirect, resets the count to zero.
    ++RedirectCount;
    method_ = method;
    std::string protocol, host, path, document, portText, bookmark;
    TNetURI::ParseURI(url, protocol, host, path, document, portText, bookmark);
    std::string target = path + document;
    int urlPort = -1;
    // An empty or non-numeric port gives -1, so the default port is used.
    if (!Rtl::TryStrToInt(portText, urlPort) || portText.empty())
        urlPort = -1;

    if (!Request.ProxyServer.empty()) {
        if (Host != Request.ProxyServer || Port != Request.ProxyPort) {
            if (Binding().HandleAllocated)
                Disconnect();
            Host = Request.ProxyServer;
            Port = Request.ProxyPort;
        }
        target = protocol + "://" + host + (portText.empty() ? std::string() : ":" + portText) + target;
        urlHost_ = host;
        urlProtocol_ = protocol;
    } else {
        // Directly: https requires an SSL intercept and defaults to port 443, anything else to
        // port 80. A change of host or port drops the kept connection, and an empty host keeps the
        // current one.
        int defaultPort = 80;
        if (TextIsSame(protocol, "HTTPS")) {
            if (!dynamic_cast<TNetSSLConnectionIntercept *>(Intercept()))
                throw ENetInterceptPropInvalid(NetRes::RSInterceptPropInvalid);
            defaultPort = 443;
            SetInterceptEnabled(true);
        }
        if (!host.empty()) {
            if ((!TextIsSame(host, Host) || urlPort != Port) && Binding().HandleAllocated)
                Disconnect();
            Host = host;
        }
        Port = urlPort != -1 ? urlPort : defaultPort;
    }

    CheckForDisconnect(false, false);
    // A connection kept from an earlier request: the server may close it
    // at any moment it sits unused (its keep-alive time), even while this
    // request goes out.
    const bool reused = Connected();
    if (!reused)
        Connect();

    // A POST must have strings or a stream; its length is cast to 32 bits.
    if (method == hmPost) {
        if (sourceStrings)
            Request.ContentLength = int32_t(sourceStrings->Text().size());
        else if (sourceStream)
            Request.ContentLength = int32_t(sourceStream->Size());
        else
            throw ENetObjectTypeNotSupported(NetRes::RSObjectTypeNotSupported);
    } else {
        Request.ContentLength = 0;
    }

    // Indexed by method, so this order must follow the values of TNetHTTPMethod.
    static const char *const verbs[] = {"HEAD ", "GET ", "POST "};
    std::string head = std::string(verbs[method]) + target + " HTTP/" + versionText() + "\r\n";
    head += "Host: " + host + "\r\n";
    // Fields with empty values are left out.
    auto field = [&head](const char *name, const std::string &value) {
        if (!value.empty())
            head += std::string(name) + value + "\r\n";
    };
    field("Accept: ", Request.Accept);
    field("Accept-Charset: ", Request.AcceptCharSet);
    field("Accept-Encoding: ", Request.AcceptEncoding);
    field("Accept-Language: ", Request.AcceptLanguage);
    field("From: ", Request.From);
    field("Referer: ", Request.Referer);
    field("User-Agent: ", Request.UserAgent);
    field("Connection: ", Request.Connection);
    field("Content-Version: ", Request.ContentVersion);
    field("Content-Encoding: ", Request.ContentEncoding);
    field("Content-Language: ", Request.ContentLanguage);
    field("Content-Type: ", Request.ContentType);
    if (Request.ContentLength != 0)
        field("Content-Length: ", std::to_string(Request.ContentLength));
    // An end of 0 leaves the range open: start 100 gives "bytes=100-", and start 100 with end 199
    // gives "bytes=100-199".
    if (Request.ContentRangeStart != 0 || Request.ContentRangeEnd != 0)
        field("Range: bytes=", std::to_string(Request.ContentRangeStart) + "-" +
                                   (Request.ContentRangeEnd != 0 ? std::to_string(Request.ContentRangeEnd) : ""));
    // Basic credentials are the Base64 of "user:password"; proxy credentials go out only when a
    // proxy is in use.
    if (!Request.Username.empty())
        field("Authorization: Basic ", Base64Encode(Request.Username + ":" + Request.Password));
    if (!Request.ProxyServer.empty() && !Request.ProxyUsername.empty())
        field("Proxy-Authorization: Basic ", Base64Encode(Request.ProxyUsername + ":" + Request.ProxyPassword));
    for (int i = 0; i < Request.ExtraHeaders.Count(); ++i)
        head += Request.ExtraHeaders[i] + "\r\n";
    // The empty line ends the header block.
    head += "\r\n";
    RawHeaders.Clear();
    bool reply10 = false;
    bool redirect;
    {
        // The whole reply (status line, headers and body) is one reply to the
        // time-out, counted from the moment the request first goes out: a
        // request sent again on a new connection has only what is left of it
        // (a redirect followed is a request of its own).
        ReplyDeadline reply(*this);
        // Sending the request and reading the status line are retried at most once; an error after
        // the status line is never retried.
        for (bool retried = false;;) {
            try {
                Write(head);
                if (method == hmPost) {
                    if (sourceStrings) {
                        WriteStrings(*sourceStrings);
                    } else {
                        sourceStream->SetPosition(0);
                        WriteStream(sourceStream, true, false);
                    }
                }
                reply10 = ReadStatusLine();
            } catch (const ENetException &e) {
                // A kept connection the server closed before answering: once,
                // the request goes again on a new connection, as it says. Only
                // a GET or HEAD: a server may have acted on a POST it read
                // whole before it closed, and must not get it twice.
                const bool again = !retried && reused && closedBeforeReply(e);
                // A reset leaves the socket open on this side, and of no further
                // use: the next request must not take it for a kept connection.
                if (again || dynamic_cast<const ENetSocketError *>(&e))
                    DisconnectSocket();
                if (!again)
                    throw;
                // The resend happens only when again holds, and only for GET and HEAD.
                if (method != hmGet && method != hmHead)
                    throw ENetHTTPNotResent(NetRes::RSHTTPNotResent);
                retried = true;
                DoStatus(StatusText, NetRes::RSHTTPReconnecting);
                // The new connection gets only the part of the reply time that is left.
                connectWithinReply();
                continue;
            }
            try {
                RetrieveHeaders();
                // Any 3xx except 304 is a redirect, and so is any reply with a Location field, 2xx
                // included.
                redirect = (ResponseCode / 100 == 3 && ResponseCode != 304) || !Response.Location.empty();
                ReadResult(destination);
            } catch (const ENetSocketError &) {
                DisconnectSocket();
                throw;
            }
            break;
        }
    }
    // The connection closes after the request when either side speaks HTTP 1.0.
    const bool closeAfter = ProtocolVersion == pv1_0 || reply10;

    if (redirect) {
        std::string location = Response.Location;
        // The old body is dropped before the next request fills destination. When the handler
        // declines, the request returns quietly with this response.
        if (HandleRedirects && RedirectCount < RedirectMaximum) {
            if (destination) {
                destination->SetPosition(0);
                destination->SetSize(0);
            }
            if (DoOnRedirect(location, RedirectCount)) {
                checkRedirect(location);
                if (closeAfter)
                    Disconnect();
                DoRequest(method, location, sourceStrings, sourceStream, destination);
            }
            return;
        }
        // With HandleRedirects off, a handler that accepts turns the redirect into a success and
        // may replace Response.Location. With it on and RedirectMaximum reached, the redirect
        // fails.
        if (!HandleRedirects) {
            if (!DoOnRedirect(location, RedirectCount))
                throw ENetProtocolReplyError(ResponseCode, ResponseText);
            Response.Location = location;
        } else {
            throw ENetProtocolReplyError(ResponseCode, ResponseText);
        }
    } else if (ResponseCode < 200 || ResponseCode > 299) {
        // With the intercept enabled, the connection is closed before the error is thrown.
        if (InterceptEnabled())
            Disconnect();
        throw ENetProtocolReplyError(ResponseCode, ResponseText);
    }
    if (closeAfter || TextIsSame(Trim(Response.Connection), "CLOSE"))
        Disconnect();
    else
        CheckForGracefulDisconnect(false);
    // Resets the count so the next call starts again from zero.
    RedirectCount = 0;
}
