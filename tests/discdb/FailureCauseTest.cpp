// What the user is told when a server cannot be reached, through the
// windows that tell it (the grabbing window's lookup, the options window's
// Test Server, a queue run), against real loopback peers: each box keeps
// its sentence and says on the line below it what really happened. And the
// ports of CDDB.ini: one above 9999 is used exactly and kept by OK; 0 and a
// missing key are the protocol's own port (8880, 80, 8080 for the proxy);
// one that is no port is refused where it would be used or saved, its key
// named, and never replaced.
#include "ui_Main.h"  // before the fixture, so this target generates it
#include "OnlinePeers.h"

#include "discdb/AddCD.h"
#include "discdb/CDDB.h"
#include "discdb/CDDBExchange.h"
#include "discdb/CDDBOptions.h"
#include "netclient/NetTestPeers.h"
#include "platform/Cp1252.h"
#include "ui_AddCD.h"
#include "ui_CDDB.h"

#include <QComboBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabBar>
#include <QTabWidget>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using Lines = std::vector<std::string>;

// A server that listens on the IPv6 loopback only, on a port that nothing
// holds on 127.0.0.1: a program that connects over IPv4 is refused.
class Ipv6OnlyListener {
public:
    Ipv6OnlyListener()
    {
        for (int tries = 0; tries < 20 && fd_ < 0; ++tries) {
            const int port = nettest::freePort();
            const int fd = socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
            const int one = 1;
            setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
            sockaddr_in6 sa {};
            sa.sin6_family = AF_INET6;
            sa.sin6_port = htons(uint16_t(port));
            sa.sin6_addr = in6addr_loopback;
            if (bind(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa) == 0 && listen(fd, 4) == 0) {
                fd_ = fd;
                port_ = port;
            } else {
                close(fd);
            }
        }
    }
    ~Ipv6OnlyListener()
    {
        if (fd_ >= 0)
            close(fd_);
    }
    Ipv6OnlyListener(const Ipv6OnlyListener &) = delete;
    Ipv6OnlyListener &operator=(const Ipv6OnlyListener &) = delete;
    int port() const { return port_; }

private:
    int fd_ = -1;
    int port_ = 0;
};

// A socket bound to 127.0.0.1:port, or -1 when the port is held. reuse:
// a port that only connections ended a moment ago still hold counts as free.
int boundLoopback(int port, bool reuse)
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int one = 1;
    if (reuse)
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in sa {};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(uint16_t(port));
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa) == 0)
        return fd;
    close(fd);
    return -1;
}

// The port wanted when nothing holds it, else a free one (above 9999 too).
std::function<int()> preferPort(int wanted)
{
    return [wanted, first = true]() mutable {
        if (std::exchange(first, false)) {
            const int fd = boundLoopback(wanted, false);
            if (fd >= 0) {
                close(fd);
                return wanted;
            }
        }
        return nettest::freePort();
    };
}

// A loopback port held bound, never listening, while the object lives: a
// connection to it is refused. held() is false when something listens there.
class RefusingPort {
public:
    explicit RefusingPort(int port) : fd_(boundLoopback(port, true)) {}
    ~RefusingPort()
    {
        if (fd_ >= 0)
            close(fd_);
    }
    RefusingPort(const RefusingPort &) = delete;
    RefusingPort &operator=(const RefusingPort &) = delete;
    bool held() const { return fd_ >= 0; }

private:
    int fd_;
};

// The port while nothing holds it; else 0, which the peers take for "none".
std::function<int()> onlyPort(int wanted)
{
    return [wanted, first = true]() mutable { return std::exchange(first, false) ? wanted : 0; };
}

// The first line a server on the loopback port sends, without its end.
std::string greetingOf(int port)
{
    const int fd = nettest::connectTo(port);
    if (fd < 0)
        return std::string();
    std::string line = nettest::recvLine(fd);
    close(fd);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
        line.pop_back();
    return line;
}

// The peer's answer to the grabbing window's disc.
const char *const kFoundExample = R"({"reply": {"query": ["200 rock 20033a03 Some Artist / Some Title"]}})";

class CauseFixture : public OnlinePeersFixture {
protected:
    // The settings file aimed at host:port for the protocol, then the
    // windows wired as at start-up, the grabbing window's disc read.
    void open(bool http, const std::string &host, const std::string &port, const std::string &timeOut = "1")
    {
        cddbopts::CDDBOptions o = peerOptions(http, timeOut);
        const std::string entry = host + " N000.00 W000.00 Test server";
        (http ? o.HTTPServerList : o.CDDBServerList) = {entry};
        (http ? o.HTTPPortList : o.CDDBPortList) = {port};
        openGrabbing(o);
    }
    void testServer()
    {
        options->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(options.get()));
        QTest::mouseClick(options->ui->TestServerBtn, Qt::LeftButton);
    }
    // The one box since the last look, as (caption, text); the boxes forgotten.
    std::pair<std::string, std::string> oneBox()
    {
        const std::vector<ScriptedDialogs::Call> boxes = dialogs.MessageBoxes();
        dialogs.Calls.clear();
        if (boxes.size() != 1) {
            ADD_FAILURE() << boxes.size() << " boxes";
            return {};
        }
        return {boxes[0].caption, boxes[0].text};
    }
    std::string settingsText() { return testutil::readFile(dir.file("CDDB.ini")); }
    // The settings file's text for the options with the line of the key
    // replaced (or taken out when the value is null).
    static std::string withKey(const cddbopts::CDDBOptions &o, const std::string &key, const char *value)
    {
        std::string text = cddbopts::OptionsText(o);
        const size_t at = text.find("\n" + key + "=") + 1;
        EXPECT_NE(at, 0u) << key;
        const size_t end = text.find("\r\n", at) + 2;
        text.replace(at, end - at, value ? key + "=" + value + "\r\n" : std::string());
        return text;
    }
    // A click at the left of the control, where a check box has its box.
    static void click(QWidget *w) { QTest::mouseClick(w, Qt::LeftButton, {}, QPoint(6, w->height() / 2)); }
    static void retype(QLineEdit *e, const std::string &text)
    {
        e->selectAll();
        QTest::keyClick(e, Qt::Key_Delete);
        QTest::keyClicks(e, QString::fromStdString(text));
    }
    // Get From Internet: no box, the peer's answer taken.
    void expectFound(const discdbtest::CddbPeer &p)
    {
        getFromInternet();
        EXPECT_TRUE(dialogs.MessageBoxes().empty());
        EXPECT_EQ(ToAnsi(grab->ui->ArtistEdit->text()), "Some Artist");
        EXPECT_GE(p.connections(), 1);
    }
    // The server test went to the port and back, without a box.
    void expectTested(int port)
    {
        EXPECT_TRUE(dialogs.MessageBoxes().empty());
        const Lines log = cddbx::SplitLines(ToAnsi(options->ui->ConnectionStat->toPlainText()), 0);
        ASSERT_FALSE(log.empty());
        EXPECT_EQ(log[0], "Initiating connection to 127.0.0.1 N000.00 W000.00 Test server on port " +
                              std::to_string(port) + "...");
        EXPECT_EQ(log.back(), "Disconnected.");
    }
};

// The sentence of every failure, then the true cause on its own line: a
// server that refuses, one that listens on the IPv6 loopback only, a cgi
// path answered 404, an HTTP answer whose length is no number, a name that
// does not resolve, a server that says nothing. The grabbing window always says "timed out"; the options window
// says "not responding" when no connection stood (over HTTP, whenever the
// request failed); the queue boxes a failure over cddbp only.
TEST_F(CauseFixture, EachFailureBoxSaysWhatHappened)
{
    const nettest::ClosedPort closed;
    const Ipv6OnlyListener v6;
    ASSERT_GT(v6.port(), 0);
    const std::string closedPort = std::to_string(closed.port());
    const std::string v6Port = std::to_string(v6.port());
    const std::string cport = std::to_string(cddbpPeer->port());
    const std::string hport = std::to_string(httpPeer->port());
    struct Case {
        const char *name;
        bool http;
        std::string host, port;
        const char *lookupScript, *testScript;
        std::string cause;
        bool connected;  // the connection stood before the failure
    };
    const Case cases[] = {
        {"Refused", false, "127.0.0.1", closedPort, "{}", "{}",
         "The server 127.0.0.1:" + closedPort + " refused the connection.", false},
        {"RefusedHttp", true, "127.0.0.1", closedPort, "{}", "{}",
         "The server 127.0.0.1:" + closedPort + " refused the connection.", false},
        {"OnIpv6Only", false, "localhost", v6Port, "{}", "{}",
         "The server localhost:" + v6Port + " (127.0.0.1) refused the connection.", false},
        {"OnIpv6OnlyHttp", true, "localhost", v6Port, "{}", "{}",
         "The server localhost:" + v6Port + " (127.0.0.1) refused the connection.", false},
        {"Http404", true, "127.0.0.1", hport, R"({"http_status": 404})", R"({"http_status": 404})",
         "The server 127.0.0.1:" + hport + " answered HTTP 404 for the cgi path /~cddb/cddb.cgi.", true},
        {"NameDoesNotResolve", false, "nosuch.invalid", "8880", "{}", "{}",
         "The name nosuch.invalid did not resolve to an address.", false},
        {"NameDoesNotResolveHttp", true, "nosuch.invalid", "80", "{}", "{}",
         "The name nosuch.invalid did not resolve to an address.", false},
        {"Silent", false, "127.0.0.1", cport, R"({"silent": "greeting"})", R"({"silent": "greeting"})",
         "The server 127.0.0.1:" + cport + " sent no answer within 1 s.", true},
        {"SilentHttp", true, "127.0.0.1", hport, R"({"silent": "query"})", R"({"silent": "motd"})",
         "The server 127.0.0.1:" + hport + " sent no answer within 1 s.", true},
        // The read after an answered query: the wait is the read's own.
        {"SilentHttpRead", true, "127.0.0.1", hport,
         R"({"silent": "read", "reply": {"query": ["200 rock 20033a03 Some Artist / Some Title"]}})",
         R"({"silent": "motd"})", "The server 127.0.0.1:" + hport + " sent no answer within 1 s.", true},
        // An answer in HTTP that cannot be read in step.
        {"HttpLengthNotANumber", true, "127.0.0.1", hport,
         R"({"slow": {"key": "query", "close": true, "first": "HTTP/1.1 200 OK\r\nContent-Length: five\r\n\r\n"}})",
         R"({"slow": {"key": "motd", "close": true, "first": "HTTP/1.1 200 OK\r\nContent-Length: five\r\n\r\n"}})",
         "The server 127.0.0.1:" + hport + " sent an HTTP answer that cannot be read: its Content-Length is not a "
         "number of bytes.", true},
        // A greeting cut off by the server's close is no time-out.
        {"ClosedMidGreeting", false, "127.0.0.1", cport,
         R"({"slow": {"key": "greeting", "first": "201 cddb_pe", "close": true}})",
         R"({"slow": {"key": "greeting", "first": "201 cddb_pe", "close": true}})",
         "The server 127.0.0.1:" + cport + " closed the connection before its answer was complete.", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        peer(c.http).script(c.lookupScript);
        open(c.http, c.host, c.port);
        getFromInternet();
        EXPECT_EQ(oneBox(), std::make_pair(std::string("Warning"), cddbx::kConnectionError + ("\n" + c.cause)));

        peer(c.http).script(c.testScript);
        testServer();
        const std::string sentence = c.connected && !c.http ? cddbx::kConnectionError : cddbx::kNotResponding;
        EXPECT_EQ(oneBox(), std::make_pair(std::string("Warning"), sentence + "\n" + c.cause));
        options->hide();

        if (!c.http) {
            peer(c.http).script(c.lookupScript);
            runQueueOfOneDisc();
            EXPECT_EQ(oneBox(), std::make_pair(std::string("Warning"), cddbx::kConnectionError + ("\n" + c.cause)));
        }
        TearDown();
        SetUp();
    }
}

// Servers of other protocols on the HTTP port (a cddbp server, the common
// mistake of typing its port there; an SSH server; the real aiosmtpd mail
// server), one that sends a long line with a control character, and one
// whose status line has letters for digits: each box says that the server
// did not answer in HTTP and shows what it sent, within the bounds of a
// peer's text; no number conversion's words anywhere. Grab CD and Test
// Server ask the server itself. The queue boxes no failure of an HTTP query
// (it says "Connection Error!"), so it is also run against a server that
// answers the query in HTTP and the read with the other server's first
// line: its read failure is boxed with the cause.
TEST_F(CauseFixture, ServersThatDoNotAnswerInHttpAreNamedAsSuch)
{
    nettest::SmtpServer smtp("plain");
    ASSERT_TRUE(smtp.ready());
    const std::string smtpGreeting = greetingOf(smtp.port());
    ASSERT_EQ(smtpGreeting.rfind("220 peer.test ", 0), 0u) << smtpGreeting;
    const std::string longLine = "\t" + std::string(299, 'x');
    using discdbtest::jsonString;
    // kind: which server answers; first: what it sends first.
    enum class Server { CddbpFake, Smtp, HttpFake };
    struct Case {
        const char *name;
        Server server;
        std::string first;
        std::string quote;  // what the box shows of it
    };
    const std::string cddbpGreeting = "201 fake.example CDDBP server v1.5.2PL0 ready at Sat Jan  1 00:00:00 2026";
    const std::string ssh = "SSH-2.0-OpenSSH_9.2p1 Debian-2";
    const Case cases[] = {
        {"CddbpGreeting", Server::CddbpFake, cddbpGreeting, cddbpGreeting},
        {"SshBanner", Server::CddbpFake, ssh, ssh},
        {"SmtpGreeting", Server::Smtp, smtpGreeting, smtpGreeting},
        {"LongLine", Server::CddbpFake, longLine,
         "\\x09" + std::string(96, 'x') + "\x85\n\x85 203 of the 300 bytes are not shown"},
        {"LettersForDigits", Server::HttpFake, "HTTP/1.1 2OO OK", "HTTP/1.1 2OO OK"},
    };
    const std::string hport = std::to_string(httpPeer->port());
    auto cause = [](const std::string &port, const std::string &quote) {
        return "The server 127.0.0.1:" + port + " did not answer in HTTP. Its answer began:\n" + quote;
    };
    // No box, log or status line shows a number conversion's words.
    auto expectNoConversionWords = [](const std::string &text) {
        EXPECT_EQ(text.find("is not a valid integer value"), std::string::npos) << text;
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The server of the case, ready for the request of key.
        const int port = c.server == Server::Smtp      ? smtp.port()
                         : c.server == Server::HttpFake ? httpPeer->port()
                                                        : cddbpPeer->port();
        auto serve = [&](const char *key) {
            if (c.server == Server::CddbpFake)
                cddbpPeer->script(R"({"greeting": )" + jsonString(c.first) + "}");
            else if (c.server == Server::HttpFake)
                httpPeer->script(std::string(R"({"slow": {"key": ")") + key + R"(", "close": true, "first": )" +
                                 jsonString(c.first + "\r\nContent-Length: 0\r\n\r\n") + "}}");
        };
        const std::string own = cause(std::to_string(port), c.quote);
        open(true, "127.0.0.1", std::to_string(port), "10");
        if (HasFatalFailure())
            return;
        serve("query");
        getFromInternet();
        EXPECT_EQ(oneBox(), std::make_pair(std::string("Warning"), cddbx::kConnectionError + ("\n" + own)));
        expectNoConversionWords(grab->StatusText());

        serve("motd");
        testServer();
        EXPECT_EQ(oneBox(), std::make_pair(std::string("Warning"), cddbx::kNotResponding + ("\n" + own)));
        expectNoConversionWords(ToAnsi(options->ui->ConnectionStat->toPlainText()));
        options->hide();

        // The queue asking the server itself: no box, the run's status.
        serve("query");
        const std::string status = runQueueOfOneDisc();
        EXPECT_EQ(status, cddbx::kQueueConnectionError);
        for (const ScriptedDialogs::Call &box : dialogs.MessageBoxes())
            ADD_FAILURE() << box.text;
        dialogs.Calls.clear();
        TearDown();
        SetUp();

        // The query answered in HTTP, the read by the server's first line.
        open(true, "127.0.0.1", hport, "10");
        if (HasFatalFailure())
            return;
        httpPeer->clear();
        httpPeer->script(R"({"requests": {"2": {"first": )" + jsonString(c.first + "\r\n") + "}}}");
        runQueueOfOneDisc();
        EXPECT_EQ(oneBox(),
                  std::make_pair(std::string("Warning"), cddbx::kConnectionError + ("\n" + cause(hport, c.quote))));
        TearDown();
        SetUp();
    }
}

// The proxy port pointed at a server of another protocol (the database's
// cddbp server, the real aiosmtpd mail server), which greets as soon as
// the connection stands: the lookup's box says that the proxy did not
// answer in SOCKS, for the version asked, and shows the greeting.
TEST_F(CauseFixture, AProxyPortAnsweredByAnotherProtocolIsNamedAsSuch)
{
    nettest::SmtpServer smtp("plain");
    ASSERT_TRUE(smtp.ready());
    const std::string cddbpGreeting = "201 fake.example CDDBP server v1.5.2PL0 ready at Sat Jan  1 00:00:00 2026";
    struct Server {
        const char *name;
        int port;
        std::string greeting;
    };
    const Server servers[] = {{"cddbp", cddbpPeer->port(), cddbpGreeting},
                              {"smtp", smtp.port(), greetingOf(smtp.port())}};
    for (const Server &server : servers) {
        for (const char *version : {"SOCKS v4.0", "SOCKS v4.0A", "SOCKS v5.0"}) {
            SCOPED_TRACE(std::string(server.name) + ", " + version);
            cddbpPeer->script(R"({"greeting": )" + discdbtest::jsonString(cddbpGreeting) + "}");
            cddbopts::CDDBOptions o = peerOptions(true, "10");
            o.UseProxy = true;
            o.SocksVer = version;
            o.ProxyAddress = "127.0.0.1";
            o.ProxyPort = std::to_string(server.port);
            openGrabbing(o);
            if (HasFatalFailure())
                return;
            getFromInternet();
            const std::string socks = std::string(version).find("v5") != std::string::npos ? "5" : "4";
            EXPECT_EQ(oneBox(), std::make_pair(std::string("Warning"),
                                               cddbx::kConnectionError + ("\nThe SOCKS proxy 127.0.0.1:" +
                                                                          std::to_string(server.port) +
                                                                          " did not answer in SOCKS " + socks +
                                                                          ". Its answer began:\n" + server.greeting)));
            EXPECT_EQ(httpPeer->connections(), 0);
            TearDown();
            SetUp();
        }
    }
}

// CDDB.ini names ports above 9999 (28080 and 18880 when they are free):
// the lookups and the server test go to exactly those ports, the options
// window shows them, and Options → OK writes them back unchanged.
TEST_F(CauseFixture, PortsAboveNineThousandAreUsedAsGivenAndKept)
{
    discdbtest::CddbPeer cddbp("cddbp", preferPort(18880));
    discdbtest::CddbPeer http("http", preferPort(28080));
    ASSERT_TRUE(cddbp.ready());
    ASSERT_TRUE(http.ready());
    ASSERT_GT(cddbp.port(), 9999);
    ASSERT_GT(http.port(), 9999);
    const std::string cport = std::to_string(cddbp.port());
    const std::string hport = std::to_string(http.port());
    for (bool useHttp : {false, true}) {
        SCOPED_TRACE(useHttp ? "http" : "cddbp");
        discdbtest::CddbPeer &p = useHttp ? http : cddbp;
        p.script(R"({"reply": {"query": ["200 rock 20033a03 Some Artist / Some Title"]}})");
        cddbopts::CDDBOptions o = peerOptions(useHttp, "10");
        o.CDDBPortList = {cport};
        o.HTTPPortList = {hport};
        openGrabbing(o);
        const std::string before = settingsText();
        ASSERT_NE(before.find("\ncddbport0=" + cport + "\r\n"), std::string::npos) << before;
        ASSERT_NE(before.find("\nhttpport0=" + hport + "\r\n"), std::string::npos) << before;

        expectFound(p);
        testServer();
        EXPECT_EQ(ToAnsi(options->ui->CDDBPort->text()), cport);
        EXPECT_EQ(ToAnsi(options->ui->HTTPPort->text()), hport);
        expectTested(p.port());

        QTest::mouseClick(options->ui->OkBtn, Qt::LeftButton);
        EXPECT_FALSE(options->isVisible());
        EXPECT_TRUE(dialogs.MessageBoxes().empty());
        const std::string after = settingsText();
        EXPECT_NE(after.find("\ncddbport0=" + cport + "\r\n"), std::string::npos) << after;
        EXPECT_NE(after.find("\nhttpport0=" + hport + "\r\n"), std::string::npos) << after;
        cddbopts::CDDBOptions read, reread;
        ASSERT_TRUE(cddbopts::LoadOptions(dir.file("CDDB.ini"), reread));
        read = cddbopts::ParseOptions(before);
        EXPECT_EQ(reread, read);
        TearDown();
        SetUp();
    }
}

// A port in CDDB.ini that is no port (above 65535, not a number, below 0;
// the port of a SOCKS proxy in use too) is kept as it stands and refused
// wherever it would be used (nothing is sent) or saved (the window stays
// open, the file unchanged), with its key named; a port typed in its place
// is then saved.
TEST_F(CauseFixture, APortThatIsNoPortIsRefusedNamingItsKey)
{
    struct Case {
        const char *name;
        bool http, proxy;
        const char *key, *stored;
        std::string usedAs, savedAs;  // what the boxes call the port
        std::string reach;            // where the refused save says its field is
    };
    const std::string httpField =
        "Its field is the Port beside HTTP on the Querying page, with HTTP chosen and server 1 selected in the list.";
    const std::string cddbpField =
        "Its field is the Port beside CDDB on the Querying page, with CDDB chosen and server 1 selected in the list.";
    const Case cases[] = {
        {"HttpAbove65535", true, false, "httpport0", "70000", "HTTP port of the server in use",
         "HTTP port of server 1 of its list", httpField},
        {"CddbpNotANumber", false, false, "cddbport0", "abc", "cddbp port of the server in use",
         "cddbp port of server 1 of its list", cddbpField},
        {"CddbpBelowZero", false, false, "cddbport0", "-1", "cddbp port of the server in use",
         "cddbp port of server 1 of its list", cddbpField},
        {"ProxyAbove65535", true, true, "proxyport", "99999", "proxy port", "proxy port",
         "Its field is the Port under Proxy Settings on the Querying page, open to typing once HTTP is chosen and Use "
         "Proxy Server ticked; the port is kept when the proxy is unticked again."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        cddbopts::CDDBOptions o = peerOptions(c.http, "10");
        if (c.proxy) {
            o.UseProxy = true;
            o.SocksVer = "SOCKS v5.0";
            o.ProxyAddress = "127.0.0.1";
            o.ProxyPort = "1080";
        }
        const std::string key = c.key;
        const std::string text = withKey(o, key, c.stored);
        testutil::writeFile(dir.file("CDDB.ini"), text);
        openGrabbing();
        const std::string used = "The " + c.usedAs + " (" + key +
                                 " in CDDB.ini) is not a number from 1 to 65535, so nothing was sent. It reads:\n" +
                                 c.stored;

        getFromInternet();
        EXPECT_EQ(oneBox(), std::make_pair(std::string("Error"), used));
        runQueueOfOneDisc();
        EXPECT_EQ(oneBox(), std::make_pair(std::string("Error"), used));
        options->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(options.get()));
        QLineEdit *field = c.proxy ? options->ui->ProxyPort : c.http ? options->ui->HTTPPort : options->ui->CDDBPort;
        EXPECT_EQ(ToAnsi(field->text()), c.stored);
        QTest::mouseClick(options->ui->TestServerBtn, Qt::LeftButton);
        EXPECT_EQ(oneBox(), std::make_pair(std::string("Error"), used));
        EXPECT_EQ(peer(c.http).connections(), 0);

        // OK: said, nothing saved, the window still open.
        QTest::mouseClick(options->ui->OkBtn, Qt::LeftButton);
        EXPECT_EQ(oneBox(), std::make_pair(std::string("Error"),
                                           "The " + c.savedAs + " (" + key +
                                               " in CDDB.ini) is not a number from 1 to 65535, so the settings "
                                               "were not saved. " +
                                               c.reach + " It reads:\n" + c.stored));
        EXPECT_TRUE(options->isVisible());
        EXPECT_EQ(settingsText(), text);

        // A port typed in its place is saved.
        QTest::mouseClick(field, Qt::LeftButton);
        field->selectAll();
        QTest::keyClicks(field, "65535");
        QTest::mouseClick(options->ui->OkBtn, Qt::LeftButton);
        EXPECT_TRUE(dialogs.MessageBoxes().empty());
        EXPECT_FALSE(options->isVisible());
        EXPECT_NE(settingsText().find("\n" + key + "=65535\r\n"), std::string::npos);
        TearDown();
        SetUp();
    }
}

// A server line of CDDB.ini without its port key means the protocol's own
// port: the lookup and the server test go to 8880 (cddbp) or 80 (HTTP),
// where a peer listens when nothing else holds the port; the options window
// shows 0 and OK saves it as it is, without a word.
TEST_F(CauseFixture, AServerLineWithoutItsPortKeyUsesTheProtocolsPort)
{
    std::string skipped;
    for (bool http : {false, true}) {
        SCOPED_TRACE(http ? "http" : "cddbp");
        const int port = http ? 80 : 8880;
        discdbtest::CddbPeer own(http ? "http" : "cddbp", onlyPort(port));
        if (!own.ready()) {
            skipped += " " + std::to_string(port);
            continue;
        }
        own.script(kFoundExample);
        const cddbopts::CDDBOptions o = peerOptions(http, "10");
        const std::string key = cddbopts::PortKey(http, 0);
        const std::string text = withKey(o, key, nullptr);
        ASSERT_EQ(text.find("\n" + key + "="), std::string::npos);
        testutil::writeFile(dir.file("CDDB.ini"), text);
        openGrabbing();

        expectFound(own);
        testServer();
        EXPECT_EQ(ToAnsi((http ? options->ui->HTTPPort : options->ui->CDDBPort)->text()), "0");
        expectTested(port);

        QTest::mouseClick(options->ui->OkBtn, Qt::LeftButton);
        EXPECT_TRUE(dialogs.MessageBoxes().empty());
        EXPECT_FALSE(options->isVisible());
        EXPECT_NE(settingsText().find("\n" + key + "=0\r\n"), std::string::npos) << settingsText();
        EXPECT_EQ(cddbopts::ParseOptions(settingsText()), cddbopts::ParseOptions(text));
        TearDown();
        SetUp();
    }
    if (!skipped.empty())
        GTEST_SKIP() << "taken on this machine, not tried: port" << skipped;
}

// A new settings file holds proxy port 0. Use Proxy Server ticked, a SOCKS
// version chosen, the proxy's name typed and its port left as it stands:
// OK saves (0 as 0), and the lookup goes through the proxy on port 8080,
// refused while nothing listens there and answered through microsocks on it.
TEST_F(CauseFixture, ANewSettingsFilesProxyPortIsPort8080)
{
    openGrabbing();
    ASSERT_EQ(settingsText(), cddbopts::OptionsText(cddbopts::DefaultOptions()));
    options->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(options.get()));
    Ui::TCDDBOptForm &u = *options->ui;
    click(u.ProtoHTTP);
    ASSERT_TRUE(u.ProtoHTTP->isChecked());
    // The HTTP peer as the server: added, its port typed.
    click(u.AddServerBtn);
    QTest::keyClicks(u.ServerEdit, "127.0.0.1 N000.00 W000.00 Test server");
    QTest::keyClick(u.ServerEdit, Qt::Key_Return);
    retype(u.HTTPPort, std::to_string(httpPeer->port()));
    click(u.UseProxy);
    ASSERT_TRUE(u.ProxyPort->isEnabled());
    QTest::keyClick(u.SocksVerBox, Qt::Key_End);
    EXPECT_EQ(u.SocksVerBox->currentText(), "SOCKS v5.0");
    QTest::mouseClick(u.ProxyAddress, Qt::LeftButton);
    QTest::keyClicks(u.ProxyAddress, "127.0.0.1");
    EXPECT_EQ(u.ProxyPort->text(), "0");
    // A user address of one's own: the placeholder leaves OK off.
    QTabBar *tabs = u.OptionsTab->tabBar();
    QTest::mouseClick(tabs, Qt::LeftButton, {}, tabs->tabRect(1).center());
    retype(u.UserEmail, "user@example.org");
    QTest::mouseClick(u.OkBtn, Qt::LeftButton);
    EXPECT_TRUE(dialogs.MessageBoxes().empty());
    EXPECT_FALSE(options->isVisible());
    const std::string saved = settingsText();
    for (const char *line : {"\nprotocol=http\r\n", "\nuseproxy=1\r\n", "\nsocksver=SOCKS v5.0\r\n",
                             "\nproxyaddr=127.0.0.1\r\n", "\nproxyport=0\r\n"})
        EXPECT_NE(saved.find(line), std::string::npos) << line;
    const cddbx::Settings s = options->ExchangeSettings();
    EXPECT_TRUE(s.PortRefusal.empty());
    EXPECT_EQ(s.Socks.Version, svSocks5);
    EXPECT_EQ(s.Socks.Port, 8080);

    httpPeer->script(kFoundExample);
    {
        const RefusingPort closed(8080);
        if (!closed.held())
            GTEST_SKIP() << "port 8080 is taken on this machine";
        getFromInternet();
        EXPECT_EQ(oneBox(), std::make_pair(std::string("Warning"),
                                           cddbx::kConnectionError +
                                               std::string("\nThe SOCKS proxy 127.0.0.1:8080 refused the connection.")));
        EXPECT_EQ(httpPeer->connections(), 0);
    }
    if (!testutil::fileExists("/usr/bin/microsocks"))
        GTEST_SKIP() << "microsocks is not installed";
    const nettest::MicrosocksPeer proxy({}, onlyPort(8080));
    if (!proxy.ready())
        GTEST_SKIP() << "port 8080 was taken meanwhile";
    expectFound(*httpPeer);
}

} // namespace
