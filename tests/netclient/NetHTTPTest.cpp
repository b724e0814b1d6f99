// The HTTP client and URL splitter: exact request bytes, bodies by length,
// in chunks and until the close, the keep-alive and reconnect rules,
// redirects and failures against a scripted HTTP/1.1 peer; nginx-light for
// keep-alive, 301, 404 and an empty 200; microsocks as a SOCKS 5 proxy.
#include "netclient/NetHTTP.h"
#include "netclient/NetTestPeers.h"
#include "common/TestUtil.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <unistd.h>

using nettest::ScriptedPeer;

namespace {

using Clock = std::chrono::steady_clock;

// Reads one request head (up to the empty line).
std::string recvHead(int fd)
{
    std::string head;
    for (;;) {
        std::string line = nettest::recvLine(fd, 5000);
        if (line.empty())
            return head;
        head += line;
        if (line == "\r\n")
            return head;
    }
}

// A peer that answers one request with the response and then keeps the
// connection open until the client closes it (at most 3 s).
std::unique_ptr<ScriptedPeer> answering(const std::string &response)
{
    return std::make_unique<ScriptedPeer>([response](int fd) {
        recvHead(fd);
        nettest::sendAll(fd, response);
        nettest::recvAll(fd, 3000);
    });
}

struct Client : TNetHTTP {
    Client()
    {
        // As the windows set it.
        UseNagle = false;
        Request.Accept = "text/html, */*";
        Request.ContentType = "text/html; charset=ISO-8859-1";
        Request.UserAgent = "Mozilla/3.0 (compatible; Net Library)";
    }
};

std::string url(int port, const std::string &rest = "/x") { return "http://127.0.0.1:" + std::to_string(port) + rest; }

} // namespace

TEST(NetURI, SplitsUrls)
{
    struct Case {
        const char *url, *protocol, *host, *port, *path, *document, *bookmark;
    };
    const Case cases[] = {
        {"http://h:8080/~cddb/cddb.cgi?cmd=cddb+hello&proto=4", "http", "h", "8080", "/~cddb/",
         "cddb.cgi?cmd=cddb+hello&proto=4", ""},
        {"http://freedb.org", "http", "freedb.org", "", "/", "", ""},
        {"ftp://host/a/b/c.txt#part", "ftp", "host", "", "/a/b/", "c.txt", "part"},
        {"http:\\\\host\\dir\\doc.html", "http", "host", "", "/dir/", "doc.html", ""},
        {"dir/doc.html", "", "", "", "/dir/", "doc.html", ""},
        {"doc.html", "", "", "", "/", "doc.html", ""},
        {"", "", "", "", "/", "", ""},
        {"http://h:/p/", "http", "h", "", "/p/", "", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.url);
        TNetURI u;
        TNetURI::ParseURI(c.url, u.Protocol, u.Host, u.Path, u.Document, u.Port, u.Bookmark);
        EXPECT_EQ(u.Protocol, c.protocol);
        EXPECT_EQ(u.Host, c.host);
        EXPECT_EQ(u.Port, c.port);
        EXPECT_EQ(u.Path, c.path);
        EXPECT_EQ(u.Document, c.document);
        EXPECT_EQ(u.Bookmark, c.bookmark);
    }
    // The object splits a text given on creation, and only then.
    EXPECT_EQ(TNetURI("http://h/p/d").Document, "d");
    EXPECT_EQ(TNetURI().Path, "");
}

TEST(NetHTTP, RequestBytesAndKeepAlive)
{
    std::string first, second;
    ScriptedPeer peer([&](int fd) {
        first = recvHead(fd);
        nettest::sendAll(fd, "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nServer: scripted\r\n\r\nhello");
        // The second request comes on the same connection.
        second = recvHead(fd);
        nettest::sendAll(fd, "HTTP/1.0 200 OK\r\nContent-Length: 3\r\nX-Extra: yes\r\n\r\nbye");
        EXPECT_EQ(nettest::recvAll(fd, 3000), "");
    });
    Client c;
    const std::string u = url(peer.port(), "/~cddb/cddb.cgi?cmd=stat&hello=a+b+c+d&proto=4");
    EXPECT_EQ(c.GetString(u), "hello");
    EXPECT_TRUE(c.Connected());
    EXPECT_EQ(c.ResponseCode, 200);
    EXPECT_EQ(c.ResponseText, "200 OK");
    EXPECT_EQ(c.Response.Server, "scripted");
    EXPECT_EQ(c.Port, peer.port());
    // An HTTP/1.0 reply closes the connection.
    EXPECT_EQ(c.GetString(u), "bye");
    EXPECT_FALSE(c.Connected());
    EXPECT_EQ(c.Response.ExtraHeaders.Values("X-Extra"), "yes");
    peer.join();
    const std::string expected = "GET /~cddb/cddb.cgi?cmd=stat&hello=a+b+c+d&proto=4 HTTP/1.1\r\n"
                                 "Host: 127.0.0.1\r\n"
                                 "Accept: text/html, */*\r\n"
                                 "User-Agent: Mozilla/3.0 (compatible; Net Library)\r\n"
                                 "Content-Type: text/html; charset=ISO-8859-1\r\n"
                                 "\r\n";
    EXPECT_EQ(first, expected);
    EXPECT_EQ(second, expected);
}

TEST(NetHTTP, OptionalHeadersInOrder)
{
    std::string head;
    ScriptedPeer peer([&](int fd) {
        head = recvHead(fd);
        nettest::sendAll(fd, "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");
        nettest::recvAll(fd, 3000);
    });
    TNetHTTP c;
    c.ProtocolVersion = pv1_0;
    c.Request.AcceptCharSet = "utf-8";
    c.Request.AcceptEncoding = "identity";
    c.Request.AcceptLanguage = "en";
    c.Request.From = "me@example.org";
    c.Request.Referer = "http://r/";
    c.Request.Connection = "keep-alive";
    c.Request.ContentRangeStart = 100;
    c.Request.Username = "Aladdin";
    c.Request.Password = "open sesame";
    c.Request.ExtraHeaders.Add("X-One: 1");
    c.GetString(url(peer.port(), "/a/b"));
    peer.join();
    EXPECT_EQ(head, "GET /a/b HTTP/1.0\r\nHost: 127.0.0.1\r\nAccept: text/html, */*\r\nAccept-Charset: utf-8\r\n"
                    "Accept-Encoding: identity\r\nAccept-Language: en\r\nFrom: me@example.org\r\n"
                    "Referer: http://r/\r\nUser-Agent: Mozilla/3.0 (compatible; Net Library)\r\n"
                    "Connection: keep-alive\r\nRange: bytes=100-\r\n"
                    "Authorization: Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==\r\nX-One: 1\r\n\r\n");
}

TEST(NetHTTP, BodiesAndTheirMends)
{
    struct Case {
        const char *name;
        std::string response;
        std::string body;  // expected; "!" + class name for an error
    };
    const std::string ok = "HTTP/1.1 200 OK\r\n";
    const std::vector<Case> cases = {
        {"length", ok + "Content-Length: 5\r\n\r\nhelloEXTRA", "hello"},
        {"chunks a and 3", ok + "Transfer-Encoding: chunked\r\n\r\na\r\n0123456789\r\n3\r\nabc\r\n0\r\n\r\n",
         "0123456789abc"},
        {"size with text after a blank", ok + "Transfer-Encoding: chunked\r\n\r\n1a junk\r\n" +
                                             std::string(26, 'z') + "\r\n0\r\n\r\n",
         std::string(26, 'z')},
        {"chunk extensions and trailer", ok + "Transfer-Encoding: chunked\r\n\r\n5;name=value\r\nhello\r\n"
                                              "0;last\r\nX-Trailer: t\r\n\r\n",
         "hello"},
        {"chunked in capitals", ok + "Transfer-Encoding: Chunked\r\n\r\n2\r\nok\r\n0\r\n\r\n", "ok"},
        {"Content-Length 0", ok + "Content-Length: 0\r\n\r\n", ""},
        {"204", "HTTP/1.1 204 No Content\r\n\r\n", ""},
        {"non-hex chunk size", ok + "Transfer-Encoding: chunked\r\n\r\nzz\r\nhello\r\n0\r\n\r\n",
         "!ENetHTTPInvalidResponse"},
        {"negative length", ok + "Content-Length: -5\r\n\r\nhello", "!ENetHTTPInvalidResponse"},
        {"absurd length", ok + "Content-Length: 99999999999999\r\n\r\nhello", "!ENetHTTPInvalidResponse"},
        {"length not a number", ok + "Content-Length: five\r\n\r\nhello", "!ENetHTTPInvalidResponse"},
        {"length over the budget", ok + "Content-Length: 2000000000\r\n\r\nhello", "!ENetInputTooLong"},
        {"chunks over the budget", ok + "Transfer-Encoding: chunked\r\n\r\n3ffffff\r\n", "!ENetInputTooLong"},
        {"status not a number", "HTTP/1.1 abc OK\r\n\r\n", "!ENetHTTPNotHTTP"},
        {"range not numbers", ok + "Content-Range: bytes abc-def/100\r\nContent-Length: 5\r\n\r\nhello",
         "!ENetHTTPInvalidResponse"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        auto peer = answering(c.response);
        Client client;
        client.MaxReadBytes = 1 << 20;
        const auto before = Clock::now();
        try {
            const std::string body = client.GetString(url(peer->port()));
            EXPECT_EQ(body, c.body);
            EXPECT_EQ(client.ResponseCode / 100, 2);
        } catch (const Exception &e) {
            EXPECT_EQ("!" + std::string(e.ClassName()), c.body) << e.Message;
            // A failure that leaves the stream out of step closes it.
            EXPECT_FALSE(client.Connected());
        }
        // Never a wait for the server to close (it holds the connection 3 s).
        EXPECT_LT(Clock::now() - before, std::chrono::seconds(2));
        client.Disconnect();
    }
}

TEST(NetHTTP, StatusLines)
{
    struct Case {
        const char *line;
        bool status;
    };
    const Case cases[] = {
        {"HTTP/1.1 200 OK", true},
        {"HTTP/1.0 404 Not Found", true},
        {"http/1.1 200 OK", true},
        {"HTTP/1.1 200", true},
        {"HTTP/2 204 ", true},
        {"HTTP/1.1 2OO OK", false},
        {"HTTP/1.1 20 OK", false},
        {"HTTP/1.1 2000 OK", false},
        {"HTTP/1.1 0x0C8 OK", false},
        {"HTTP/1.1 $C8 OK", false},
        {"HTTP/1.1 +200 OK", false},
        {"HTTP/1.1  200 OK", false},
        {"HTTP/ 200 OK", false},
        {"HTTP/x.y 200 OK", false},
        {"HTTP/1.1", false},
        {"HTTP/1.1 ", false},
        {"HTTPS/1.1 200 OK", false},
        // Another protocol's status line of the same shape.
        {"RTSP/1.0 200 OK", false},
        {"ICY 200 OK", false},
        {"201 fake.example CDDBP server v1.5.2PL0 ready", false},
        {"SSH-2.0-OpenSSH_9.2p1 Debian-2", false},
        {"", false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(TNetHTTP::IsStatusLine(c.line), c.status) << c.line;
}

// A server that answers with something other than HTTP: the client says
// so with what the server sent, closes the connection and never raises a
// number conversion's error. One that closes within the start of a status
// line has cut its answer off.
TEST(NetHTTP, AnswersThatAreNotHttp)
{
    struct Case {
        const char *name;
        std::string sent;      // then the server closes
        std::string received;  // expected Received; "!" + class name for another error
    };
    const std::string tlsAlert("\x15\x03\x01\x00\x02\x02\x46", 7);
    const Case cases[] = {
        {"cddbp greeting", "201 fake.example CDDBP server v1.5.2PL0 ready at Sat Jan  1 00:00:00 2026\r\n",
         "201 fake.example CDDBP server v1.5.2PL0 ready at Sat Jan  1 00:00:00 2026"},
        {"SSH banner", "SSH-2.0-OpenSSH_9.2p1 Debian-2\r\n", "SSH-2.0-OpenSSH_9.2p1 Debian-2"},
        {"RTSP status line", "RTSP/1.0 200 OK\r\nCSeq: 1\r\n\r\n", "RTSP/1.0 200 OK"},
        {"SMTP greeting", "220 mail.example ESMTP Postfix (Debian/GNU)\r\n",
         "220 mail.example ESMTP Postfix (Debian/GNU)"},
        {"letters for digits", "HTTP/1.1 2OO OK\r\nContent-Length: 2\r\n\r\nok", "HTTP/1.1 2OO OK"},
        {"an empty line first", "\r\nHTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok", ""},
        {"bytes without a line end", tlsAlert, tlsAlert},
        {"a status line cut off", "HTTP/1.1 20", "!ENetConnClosedGracefully"},
        {"the name cut off", "HT", "!ENetConnClosedGracefully"},
        {"nothing", "", "!ENetConnClosedGracefully"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedPeer peer([&c](int fd) {
            recvHead(fd);
            nettest::sendAll(fd, c.sent);
        });
        Client client;
        try {
            client.GetString(url(peer.port()));
            ADD_FAILURE() << "no failure";
        } catch (const ENetHTTPNotHTTP &e) {
            EXPECT_EQ(e.Received, c.received);
            EXPECT_EQ(e.Message, "The server did not answer in HTTP.");
        } catch (const Exception &e) {
            EXPECT_EQ("!" + std::string(e.ClassName()), c.received) << e.Message;
        }
        EXPECT_FALSE(client.Connected());
        peer.join();
    }
}

TEST(NetHTTP, HeaderBlockIsBounded)
{
    std::string many = "HTTP/1.1 200 OK\r\n";
    for (int i = 0; i < 200; ++i)
        many += "X-H" + std::to_string(i) + ": v\r\n";
    auto peer = answering(many + "\r\n");
    Client c;
    c.MaxHeaderLines = 100;
    c.MaxReadBytes = 5000;
    try {
        c.GetString(url(peer->port()));
        ADD_FAILURE() << "no refusal";
    } catch (const ENetInputTooLong &e) {
        // The refusal names its limits.
        EXPECT_EQ(e.Message,
                  "The server sent more than 100 header lines or 5000 bytes of headers; the connection was closed.");
    }
    EXPECT_FALSE(c.Connected());
}

TEST(NetHTTP, RedirectsAndFailures)
{
    {
        auto peer = answering("HTTP/1.1 302 Found\r\nLocation: http://elsewhere/\r\nContent-Length: 3\r\n\r\nabc");
        Client c;
        try {
            c.GetString(url(peer->port()));
            FAIL();
        } catch (const ENetProtocolReplyError &e) {
            EXPECT_EQ(e.ReplyErrorCode, 302);
            EXPECT_EQ(e.Message, "302 Found");
        }
        // The body was read: the connection stays usable.
        EXPECT_TRUE(c.Connected());
    }
    {
        // A Location on a 200 makes it a redirect; a handler that agrees
        // completes the request with the (changed) location.
        auto peer = answering("HTTP/1.1 200 OK\r\nLocation: /moved\r\nContent-Length: 2\r\n\r\nhi");
        Client c;
        c.OnRedirect = [](TNetHTTP *, std::string &dest, int32_t &count, bool &handled) {
            EXPECT_EQ(dest, "/moved");
            EXPECT_EQ(count, 1);
            dest = "/changed";
            handled = true;
        };
        EXPECT_EQ(c.GetString(url(peer->port())), "hi");
        EXPECT_EQ(c.Response.Location, "/changed");
        EXPECT_EQ(c.RedirectCount, 0);
    }
    {
        // 304 has no body: no wait for the close, then the reply error.
        auto peer = answering("HTTP/1.1 304 Not Modified\r\n\r\n");
        Client c;
        const auto before = Clock::now();
        try {
            c.GetString(url(peer->port()));
            FAIL();
        } catch (const ENetProtocolReplyError &e) {
            EXPECT_EQ(e.ReplyErrorCode, 304);
        }
        EXPECT_LT(Clock::now() - before, std::chrono::seconds(2));
    }
    {
        // A body shorter than its length: the close is an error.
        ScriptedPeer peer([](int fd) {
            recvHead(fd);
            nettest::sendAll(fd, "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nshort");
        });
        Client c;
        EXPECT_THROW(c.GetString(url(peer.port())), ENetConnClosedGracefully);
    }
    {
        // Without length or chunks the body runs to the close.
        ScriptedPeer peer([](int fd) {
            recvHead(fd);
            nettest::sendAll(fd, "HTTP/1.1 200 OK\r\n\r\nall of it");
        });
        Client c;
        EXPECT_EQ(c.GetString(url(peer.port())), "all of it");
    }
}

TEST(NetHTTP, RedirectLocationsThatAreNotFollowed)
{
    // Each Location is refused before anything more is sent: control
    // characters would reach the request line, and another scheme would be
    // fetched with an HTTP GET from its host (here the same peer, so the
    // kept connection would carry it).
    const struct {
        std::string location;  // "PORT" stands for the peer's port
        std::string message;
    } cases[] = {
        {"/a b\rX-Inj: 1", NetRes::RSHTTPRedirectControl},
        {"/a\x01b", NetRes::RSHTTPRedirectControl},
        {"/a\tb", NetRes::RSHTTPRedirectControl},
        {"/a\x7f", NetRes::RSHTTPRedirectControl},
        {"ftp://127.0.0.1:PORT/x", "Redirect refused: \"ftp://127.0.0.1:PORT/x\" is not an HTTP address."},
        {"smtp://127.0.0.1:PORT/", "Redirect refused: \"smtp://127.0.0.1:PORT/\" is not an HTTP address."},
        {"file:///etc/passwd", "Redirect refused: \"file:///etc/passwd\" is not an HTTP address."},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.location);
        std::string more;
        std::atomic<int> port {0};
        auto fill = [&port](std::string s) {
            for (size_t at = s.find("PORT"); at != std::string::npos; at = s.find("PORT"))
                s.replace(at, 4, std::to_string(port));
            return s;
        };
        ScriptedPeer peer([&](int fd) {
            recvHead(fd);
            nettest::sendAll(fd, "HTTP/1.1 302 Found\r\nLocation: " + fill(c.location) +
                                     "\r\nContent-Length: 0\r\n\r\n");
            more = nettest::recvAll(fd, 3000);
        });
        port = peer.port();
        Client client;
        client.HandleRedirects = true;
        client.ReadTimeout = 2000;
        try {
            client.GetString(url(port));
            ADD_FAILURE() << "followed";
        } catch (const ENetHTTPRedirectRefused &e) {
            EXPECT_EQ(e.Message, fill(c.message));
        } catch (const Exception &e) {
            ADD_FAILURE() << e.Message;
        }
        EXPECT_EQ(client.RedirectCount, 0);
        client.Disconnect();
        peer.join();
        EXPECT_EQ(more, "");
    }
    {
        // An http address, absolute or on the same server, is followed.
        ScriptedPeer peer([](int fd) {
            recvHead(fd);
            nettest::sendAll(fd, "HTTP/1.1 301 Moved\r\nLocation: /there\r\nContent-Length: 0\r\n\r\n");
            EXPECT_EQ(recvHead(fd).substr(0, 21), "GET /there HTTP/1.1\r\n");
            nettest::sendAll(fd, "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
            nettest::recvAll(fd, 3000);
        });
        Client client;
        client.HandleRedirects = true;
        EXPECT_EQ(client.GetString(url(peer.port())), "ok");
    }
}

TEST(NetHTTP, StalledServerWaitsWithoutSpinning)
{
    ScriptedPeer peer([](int fd) {
        recvHead(fd);
        nettest::sendAll(fd, "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc");
        nettest::recvAll(fd, 3000);
    });
    Client c;
    c.ReadTimeout = 300;
    const double cpu = nettest::cpuSeconds();
    const auto before = Clock::now();
    try {
        c.GetString(url(peer.port()));
        FAIL();
    } catch (const ENetSocketError &e) {
        EXPECT_EQ(e.SocketErrorCode, 10060);
    }
    const double elapsed = std::chrono::duration<double>(Clock::now() - before).count();
    EXPECT_GE(elapsed, 0.29);
    EXPECT_LT(elapsed, 2.5);
    EXPECT_LT(nettest::cpuSeconds() - cpu, 0.2);
}

TEST(NetHTTP, HostOrPortChangeReconnects)
{
    std::string aAfter;
    ScriptedPeer a([&](int fd) {
        recvHead(fd);
        nettest::sendAll(fd, "HTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\na");
        aAfter = nettest::recvAll(fd, 3000);
    });
    ScriptedPeer b([](int fd) {
        recvHead(fd);
        nettest::sendAll(fd, "HTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\nb");
        nettest::recvAll(fd, 3000);
    });
    Client c;
    EXPECT_EQ(c.GetString(url(a.port())), "a");
    EXPECT_EQ(c.GetString(url(b.port())), "b");
    // The first connection was closed with nothing more sent on it.
    a.join();
    EXPECT_EQ(aAfter, "");
    EXPECT_EQ(c.Port, b.port());
    // A server that is not there: the connect error passes unchanged, and
    // the connection to b is gone.
    const nettest::ClosedPort closed;
    EXPECT_THROW(c.GetString("http://127.0.0.1:" + std::to_string(closed.port()) + "/"), ENetSocketError);
    EXPECT_FALSE(c.Connected());
}

TEST(NetHTTP, AgainstNginx)
{
    if (!testutil::fileExists("/usr/sbin/nginx"))
        GTEST_SKIP() << "nginx-light is not installed";
    testutil::TempDir root;
    testutil::writeFile(root.file("index.txt"), "from nginx\n");
    testutil::writeFile(root.file("empty.txt"), "");
    nettest::NginxPeer nginx(root.path());
    ASSERT_TRUE(nginx.ready());
    Client c;
    EXPECT_EQ(c.GetString(nginx.url("index.txt")), "from nginx\n");
    const int localPort = c.Binding().Port;
    // Keep-alive: the next requests reuse the connection.
    const auto before = Clock::now();
    EXPECT_EQ(c.GetString(nginx.url("empty.txt")), "");
    EXPECT_LT(Clock::now() - before, std::chrono::seconds(2));
    EXPECT_EQ(c.Response.ContentLength, 0);
    EXPECT_EQ(c.Binding().Port, localPort);
    try {
        c.GetString(nginx.url("missing.txt"));
        FAIL();
    } catch (const ENetProtocolReplyError &e) {
        EXPECT_EQ(e.ReplyErrorCode, 404);
        EXPECT_EQ(e.Message, "404 Not Found");
    }
    try {
        c.GetString(nginx.url("old/index.txt"));
        FAIL();
    } catch (const ENetProtocolReplyError &e) {
        EXPECT_EQ(e.ReplyErrorCode, 301);
        EXPECT_EQ(e.Message, "301 Moved Permanently");
    }
    EXPECT_NE(c.Response.Location.find("/index.txt"), std::string::npos);
    EXPECT_EQ(c.GetString(nginx.url("index.txt")), "from nginx\n");
    EXPECT_EQ(c.Binding().Port, localPort);
    // Followed when redirects are handled.
    c.HandleRedirects = true;
    EXPECT_EQ(c.GetString(nginx.url("old/index.txt")), "from nginx\n");

    // Through dante-server as a SOCKS 4 proxy.
    if (testutil::fileExists("/usr/sbin/danted")) {
        nettest::DantePeer dante(nginx.port());
        ASSERT_TRUE(dante.ready());
        Client viaDante;
        viaDante.SocksInfo().Version = svSocks4;
        viaDante.SocksInfo().Host = "127.0.0.1";
        viaDante.SocksInfo().Port = dante.port();
        EXPECT_EQ(viaDante.GetString(nginx.url("index.txt")), "from nginx\n");
        EXPECT_EQ(viaDante.GetString(nginx.url("empty.txt")), "");
    }
    // Through microsocks as a SOCKS 5 proxy.
    if (!testutil::fileExists("/usr/bin/microsocks"))
        return;
    nettest::MicrosocksPeer proxy;
    ASSERT_TRUE(proxy.ready());
    Client viaProxy;
    viaProxy.SocksInfo().Version = svSocks5;
    viaProxy.SocksInfo().Host = "127.0.0.1";
    viaProxy.SocksInfo().Port = proxy.port();
    EXPECT_EQ(viaProxy.GetString(nginx.url("index.txt")), "from nginx\n");
}
