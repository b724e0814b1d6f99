// The HTTP client on a kept connection that the server ends as the next
// request comes, against the scripted database server (tests/peers/
// cddb_peer.py) as an HTTP/1.1 server that keeps its connections: a GET or
// HEAD that the server closed or reset before any byte of the reply goes
// again once on a new connection, as the status says; a POST never goes
// again, and the caller is told why. Nothing is sent again on a fresh
// connection, after part of a status line, after a time-out, or a second
// time; a request sent again has only what is left of its time-out.
#include "netclient/NetHTTP.h"
#include "netclient/NetTestPeers.h"
#include "common/TestUtil.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;
using Lines = std::vector<std::string>;

// The scripted database server in its HTTP mode, for a whole suite.
class DatabasePeer {
public:
    DatabasePeer()
    {
        server_ = std::make_unique<nettest::ChildServer>([this](int port) {
            return Lines {"/usr/bin/python3", testutil::sourcePath("tests/peers/cddb_peer.py"), std::to_string(port),
                          "http", dir_.path()};
        });
    }
    bool ready() const { return server_->ready(); }
    int port() const { return server_->port(); }
    // The script for the next connections (JSON), the log emptied.
    void script(const std::string &json) const
    {
        testutil::writeFile(dir_.file("script.json"), json);
        testutil::writeFile(dir_.file("log.txt"), "");
    }
    // The log's lines that begin with the prefix, without it.
    Lines logged(const std::string &prefix) const
    {
        Lines out;
        std::istringstream in(testutil::readFile(dir_.file("log.txt")));
        for (std::string l; std::getline(in, l);)
            if (l.rfind(prefix, 0) == 0)
                out.push_back(l.substr(prefix.size()));
        return out;
    }
    int connections() const { return int(logged("=== connection").size()); }

private:
    testutil::TempDir dir_;
    std::unique_ptr<nettest::ChildServer> server_;
};

// The client as the windows set it, counting the times it says that it
// connects again.
struct Client : TNetHTTP {
    Client()
    {
        UseNagle = false;
        Request.ContentType = "text/html; charset=ISO-8859-1";
        OnStatus = [this](TNetComponent *, TNetStatus status, const std::string &text) {
            reconnects += status == StatusText && text == NetRes::RSHTTPReconnecting;
        };
    }
    int reconnects = 0;
};

// The server's reply to the motd command (the body of every request here).
const std::string kMotd = "210 Last modified: 01/01/26 00:00:00 MOTD follows (until terminating `.')\r\n"
                          "Welcome to the test server.\r\n.\r\n";

enum class Method { Get, Head, Post };
enum class Outcome { Answered, Closed, Reset, NotResent, TimedOut, Other };

struct ReconnectCase {
    const char *name;
    // A first GET has the server keep the connection for the second request.
    bool kept;
    Method method;
    // What the server does with which request instead of answering it.
    const char *requests;
    Outcome outcome;
    int reconnects;
    Lines requestLines;
};

void PrintTo(const ReconnectCase &c, std::ostream *os) { *os << c.name; }

class HTTPReconnect : public ::testing::TestWithParam<ReconnectCase> {
protected:
    static void SetUpTestSuite() { peer = new DatabasePeer; }
    static void TearDownTestSuite()
    {
        delete peer;
        peer = nullptr;
    }
    void SetUp() override { ASSERT_TRUE(peer->ready()); }
    static std::string url(const std::string &path)
    {
        return "http://127.0.0.1:" + std::to_string(peer->port()) + path;
    }

    static inline DatabasePeer *peer = nullptr;
};

constexpr const char *kFirst = "GET /first?cmd=motd HTTP/1.1";
constexpr const char *kGet = "GET /second?cmd=motd HTTP/1.1";
constexpr const char *kHead = "HEAD /second?cmd=motd HTTP/1.1";
constexpr const char *kPost = "POST /second?cmd=motd HTTP/1.1";
constexpr const char *kCloseSecond = R"({"2": {"end": "close"}})";
constexpr const char *kResetSecond = R"({"2": {"end": "reset"}})";

TEST_P(HTTPReconnect, SendsAgainOnlyWhatMayGoTwice)
{
    const ReconnectCase &c = GetParam();
    peer->script(std::string(R"({"keep": 15, "requests": )") + c.requests + "}");
    Client client;
    // A reply lost for good fails the test instead of hanging it.
    client.ReadTimeout = c.outcome == Outcome::TimedOut ? 1000 : 20000;
    client.ConnectTimeout = 20000;
    if (c.kept) {
        EXPECT_EQ(client.GetString(url("/first?cmd=motd")), kMotd);
        ASSERT_TRUE(client.Connected());
    }
    TStringList form;
    form.Add("cmd=cddb hello user host client 1.0");
    form.Add("second line");
    TNetMemoryStream body;
    Outcome outcome = Outcome::Answered;
    try {
        switch (c.method) {
        case Method::Get:
            client.Get(url("/second?cmd=motd"), &body);
            break;
        case Method::Head:
            client.Head(url("/second?cmd=motd"));
            break;
        case Method::Post:
            client.Post(url("/second?cmd=motd"), form, &body);
            break;
        }
        EXPECT_EQ(client.ResponseCode, 200);
        EXPECT_EQ(body.DataString(), c.method == Method::Head ? std::string() : kMotd);
    } catch (const ENetHTTPNotResent &e) {
        outcome = Outcome::NotResent;
        EXPECT_EQ(e.Message, NetRes::RSHTTPNotResent);
    } catch (const ENetConnClosedGracefully &) {
        outcome = Outcome::Closed;
    } catch (const ENetSocketError &e) {
        outcome = e.SocketErrorCode == WSAECONNRESET ? Outcome::Reset
                  : e.SocketErrorCode == WSAETIMEDOUT ? Outcome::TimedOut
                                                      : Outcome::Other;
    }
    EXPECT_EQ(int(outcome), int(c.outcome));
    EXPECT_EQ(client.reconnects, c.reconnects);
    // A failed request leaves no connection the next one could take for a
    // kept one.
    if (outcome != Outcome::Answered) {
        EXPECT_FALSE(client.Connected());
    }
    // What the server read, and a new connection for each time the client
    // said it connects again.
    EXPECT_EQ(peer->logged("C: "), c.requestLines);
    EXPECT_EQ(peer->connections(), 1 + c.reconnects);
    if (c.method == Method::Post && c.outcome == Outcome::NotResent) {
        // The server read the whole POST, once.
        EXPECT_EQ(peer->logged("B: "), Lines {"cmd=cddb hello user host client 1.0\\r\\nsecond line\\r\\n"});
    }
    // Answered or not, the client can go on: the next GET works, without
    // connecting again.
    peer->script(R"({"keep": 15})");
    EXPECT_EQ(client.GetString(url("/first?cmd=motd")), kMotd);
    EXPECT_EQ(client.reconnects, c.reconnects);
}

const ReconnectCase kReconnectCases[] = {
    // A kept connection the server closes, or resets, as the request comes:
    // a GET or HEAD goes again once, on a new connection.
    {"GetAfterClose", true, Method::Get, kCloseSecond, Outcome::Answered, 1, {kFirst, kGet, kGet}},
    {"GetAfterReset", true, Method::Get, kResetSecond, Outcome::Answered, 1, {kFirst, kGet, kGet}},
    {"HeadAfterClose", true, Method::Head, kCloseSecond, Outcome::Answered, 1, {kFirst, kHead, kHead}},
    {"HeadAfterReset", true, Method::Head, kResetSecond, Outcome::Answered, 1, {kFirst, kHead, kHead}},
    // A POST the server read whole before it closed: never sent again.
    {"PostAfterClose", true, Method::Post, kCloseSecond, Outcome::NotResent, 0, {kFirst, kPost}},
    {"PostAfterReset", true, Method::Post, kResetSecond, Outcome::NotResent, 0, {kFirst, kPost}},
    // A server that closes every connection: once, not again and again
    // (it would answer the fifth request).
    {"EveryConnectionClosed", true, Method::Get,
     R"({"2": {"end": "close"}, "3": {"end": "close"}, "4": {"end": "close"}})", Outcome::Closed, 1,
     {kFirst, kGet, kGet}},
    {"EveryConnectionReset", true, Method::Get,
     R"({"2": {"end": "reset"}, "3": {"end": "reset"}, "4": {"end": "reset"}})", Outcome::Reset, 1,
     {kFirst, kGet, kGet}},
    // A fresh connection closed before the reply: the server is not keeping
    // connections the client might have missed; nothing goes again.
    {"FreshConnectionClosed", false, Method::Get, R"({"1": {"end": "close"}})", Outcome::Closed, 0, {kGet}},
    {"FreshConnectionReset", false, Method::Get, R"({"1": {"end": "reset"}})", Outcome::Reset, 0, {kGet}},
    // Part of a status line came: the server answered, then failed.
    {"PartOfAStatusLine", true, Method::Get, R"({"2": {"first": "HTTP/1.", "end": "close"}})", Outcome::Closed, 0,
     {kFirst, kGet}},
    // The reply started, and the server reset the connection.
    {"ResetDuringTheBody", true, Method::Get,
     R"({"2": {"first": "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nabc", "end": "reset"}})", Outcome::Reset, 0,
     {kFirst, kGet}},
    // The server kept silent until the time-out: it did not close.
    {"TimeOut", true, Method::Get, R"({"2": {"end": "silent"}})", Outcome::TimedOut, 0, {kFirst, kGet}},
};

INSTANTIATE_TEST_SUITE_P(KeptConnections, HTTPReconnect, ::testing::ValuesIn(kReconnectCases),
                         [](const ::testing::TestParamInfo<ReconnectCase> &i) { return std::string(i.param.name); });

// The second GET of the url, sent again once on a new connection, ends with
// the time-out at the request's own 4 s (client's ReadTimeout), not later.
void expectTimedOutWithinTheRequestsTimeOut(Client &client, const std::string &url)
{
    const auto t0 = Clock::now();
    try {
        client.GetString(url);
        ADD_FAILURE() << "the server answered";
    } catch (const ENetSocketError &e) {
        EXPECT_EQ(e.SocketErrorCode, WSAETIMEDOUT);
    }
    const double elapsed = std::chrono::duration<double>(Clock::now() - t0).count();
    ::testing::Test::RecordProperty("elapsed_ms", int(elapsed * 1000));
    EXPECT_GE(elapsed, 4.0 - 0.05);
    // Noise allowed on a loaded two-core machine; a time-out of its own for
    // the request sent again would end 3 s later.
    EXPECT_LE(elapsed, 5.5);
    EXPECT_EQ(client.reconnects, 1);
    EXPECT_FALSE(client.Connected());
}

// The server takes 3 s to drop the kept connection, and is silent on the
// new one: the request sent again ends at the request's own time-out of 4 s,
// not 4 s after it went again.
TEST(HTTPReconnectDeadline, ARequestSentAgainEndsWithinItsTimeOut)
{
    DatabasePeer peer;
    ASSERT_TRUE(peer.ready());
    peer.script(R"({"keep": 15, "requests": {"2": {"after": 3, "end": "close"}, "3": {"end": "silent"}}})");
    Client client;
    client.ReadTimeout = 4000;
    client.ConnectTimeout = 4000;
    const std::string url = "http://127.0.0.1:" + std::to_string(peer.port()) + "/first?cmd=motd";
    EXPECT_EQ(client.GetString(url), kMotd);
    expectTimedOutWithinTheRequestsTimeOut(client, url);
    EXPECT_EQ(peer.connections(), 2);
    EXPECT_EQ(peer.logged("C: ").size(), 3u);
}

// The server drops the kept connection 3 s after the request came, and no
// new connection is accepted (the listener's backlog is full, so the connect
// hangs as one to an unreachable host does): the connect of the request sent
// again ends at the request's time-out of 4 s, not at its own time limit.
TEST(HTTPReconnectDeadline, AConnectForTheRequestSentAgainEndsWithinItsTimeOut)
{
    nettest::Listener listener(0);
    int filler = -1;
    std::thread server([&] {
        filler = nettest::answerOnceThenTakeNoMore(listener, "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok",
                                                   std::chrono::seconds(3));
    });
    Client client;
    client.ReadTimeout = 4000;
    client.ConnectTimeout = 20000;
    const std::string url = "http://127.0.0.1:" + std::to_string(listener.port()) + "/x";
    EXPECT_EQ(client.GetString(url), "ok");
    expectTimedOutWithinTheRequestsTimeOut(client, url);
    server.join();
    EXPECT_GE(filler, 0);
    if (filler >= 0)
        close(filler);
}

// The connect of a request sent again is shortened to what is left of the
// request's time-out; the client's connect time-out is its own again for the
// next request, whether the new connection was answered or refused.
TEST(HTTPReconnectTimeOut, TheClientsConnectTimeOutIsItsOwnAgainAfterARequestSentAgain)
{
    for (bool answered : {true, false}) {
        SCOPED_TRACE(answered ? "answered" : "refused");
        std::optional<nettest::Listener> listener(std::in_place);
        const int port = listener->port();
        std::thread server([&] {
            const int fd = listener->accept();
            if (fd < 0)
                return;
            nettest::recvHead(fd);
            nettest::sendAll(fd, "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
            nettest::recvHead(fd);
            if (!answered)
                listener.reset();  // a new connection is refused
            close(fd);
            if (answered) {
                const int again = listener->accept();
                if (again < 0)
                    return;
                nettest::recvHead(again);
                nettest::sendAll(again, "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
                close(again);
            }
        });
        Client client;
        client.ReadTimeout = 20000;
        client.ConnectTimeout = 60000;
        const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/x";
        EXPECT_EQ(client.GetString(url), "ok");
        int code = 0;
        try {
            EXPECT_EQ(client.GetString(url), "ok");
        } catch (const ENetSocketError &e) {
            code = e.SocketErrorCode;
        }
        server.join();
        EXPECT_EQ(code, answered ? 0 : WSAECONNREFUSED);
        EXPECT_EQ(client.reconnects, 1);
        EXPECT_EQ(client.ConnectTimeout, 60000);
    }
}

} // namespace
