// SOCKS 4, 4A and 5 against real proxies (dante-server, microsocks) started on
// loopback by the tests, and against a scripted proxy for the exact request
// bytes and the replies no real server gives.
#include "common/TestUtil.h"
#include "netclient/NetTCPClient.h"
#include "netclient/NetTestPeers.h"

#include <gtest/gtest.h>

#include <memory>

using nettest::Listener;
using nettest::ScriptedPeer;

namespace {

struct SocksClient : TNetTCPClient {
    SocksClient(TSocksVersion v, int proxyPort, const std::string &host, int port)
    {
        // Host and Port are the final target; SocksInfo points at the proxy on loopback.
        Host = host;
        Port = port;
        SocksInfo().Version = v;
        SocksInfo().Host = "127.0.0.1";
        SocksInfo().Port = proxyPort;
    }
};

// Accepts the relayed connection on the target and checks both directions.
void expectRelayed(SocksClient &c, Listener &target)
{
    // A negative descriptor means no relayed connection arrived. ASSERT in a void helper only
    // returns from the helper, with the failure recorded.
    int fd = target.accept();
    ASSERT_GE(fd, 0) << "the proxy did not connect the target";
    // Data goes both ways: the target's line reaches the client through the proxy, and the
    // client's line reaches the target with CR LF.
    nettest::sendAll(fd, "hello through proxy\r\n");
    EXPECT_EQ(c.ReadLn(), "hello through proxy");
    c.WriteLn("ping");
    EXPECT_EQ(nettest::recvLine(fd), "ping\r\n");
    close(fd);
}

} // namespace

class DanteTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Skips the test when the proxy binary is absent rather than failing it.
        if (!testutil::fileExists("/usr/sbin/danted"))
            GTEST_SKIP() << "dante-server is not installed";
        // target already exists when SetUp runs, so its port can be handed to the proxy.
        server = std::make_unique<nettest::DantePeer>(target.port());
        proxyPort = server->port();
        ASSERT_TRUE(server->ready()) << "danted did not start";
    }
    Listener target;
    int proxyPort = 0;
    std::unique_ptr<nettest::DantePeer> server;
};

TEST_F(DanteTest, Socks4Granted)
{
    SocksClient c(svSocks4, proxyPort, "127.0.0.1", target.port());
    c.Connect();
    expectRelayed(c, target);
}

TEST_F(DanteTest, Socks4Refused)
{
    // Nothing listens on this port, so the proxy's connect to the target fails.
    const nettest::ClosedPort closed;
    SocksClient c(svSocks4, proxyPort, "127.0.0.1", closed.port());
    try {
        c.Connect();
        FAIL() << "granted";
    } catch (const ENetSocksRequestFailed &e) {
        // The proxy answers with the SOCKS 4 code for a rejected or failed request.
        EXPECT_EQ(e.Message, "Request rejected or failed.");
    }
    EXPECT_FALSE(c.Connected());  // the proxy connection is closed
}

TEST_F(DanteTest, Socks5Granted)
{
    SocksClient c(svSocks5, proxyPort, "127.0.0.1", target.port());
    c.Connect();
    expectRelayed(c, target);
}

TEST_F(DanteTest, Socks5Refused)
{
    const nettest::ClosedPort closed;
    SocksClient c(svSocks5, proxyPort, "127.0.0.1", closed.port());
    try {
        c.Connect();
        FAIL() << "granted";
    } catch (const ENetSocksServerPermissionError &e) {
        EXPECT_EQ(e.Message, "Connection not allowed by ruleset.");
    }
    EXPECT_FALSE(c.Connected());
}

class MicrosocksTest : public ::testing::Test {
protected:
    // Each test calls this first, choosing whether the proxy demands a login.
    void start(bool withLogin)
    {
        if (!testutil::fileExists("/usr/bin/microsocks"))
            GTEST_SKIP() << "microsocks is not installed";
        server = std::make_unique<nettest::MicrosocksPeer>(
            withLogin ? std::vector<std::string> {"-u", "deck", "-P", "s3cret"} : std::vector<std::string> {});
        proxyPort = server->port();
        ASSERT_TRUE(server->ready()) << "microsocks did not start";
    }
    Listener target;
    int proxyPort = 0;
    std::unique_ptr<nettest::MicrosocksPeer> server;
};

TEST_F(MicrosocksTest, Socks5WithoutLogin)
{
    start(false);
    SocksClient c(svSocks5, proxyPort, "127.0.0.1", target.port());
    c.Connect();
    expectRelayed(c, target);
}

TEST_F(MicrosocksTest, Socks5WithLogin)
{
    start(true);
    SocksClient c(svSocks5, proxyPort, "127.0.0.1", target.port());
    c.SocksInfo().Authentication = saUsernamePassword;
    c.SocksInfo().UserID = "deck";
    c.SocksInfo().Password = "s3cret";
    c.Connect();
    expectRelayed(c, target);
}

TEST_F(MicrosocksTest, Socks5WrongPassword)
{
    start(true);
    SocksClient c(svSocks5, proxyPort, "127.0.0.1", target.port());
    c.SocksInfo().Authentication = saUsernamePassword;
    c.SocksInfo().UserID = "deck";
    // The proxy refuses the sub-negotiation, which gives ENetSocksAuthError and closes the
    // connection.
    c.SocksInfo().Password = "wrong";
    try {
        c.Connect();
        FAIL() << "logged in";
    } catch (const ENetSocksAuthError &e) {
        EXPECT_EQ(e.Message, "Authentication error to socks server.");
    }
    EXPECT_FALSE(c.Connected());
}

TEST_F(MicrosocksTest, Socks5MethodRefused)
{
    start(true);
    SocksClient c(svSocks5, proxyPort, "127.0.0.1", target.port());  // offers no authentication
    try {
        c.Connect();
        FAIL() << "accepted";
    } catch (const ENetSocksAuthMethodError &e) {
        // The proxy demands a login while the client offers only no authentication, so no method
        // matches.
        EXPECT_EQ(e.Message, "Invalid socks authentication method.");
    }
    EXPECT_FALSE(c.Connected());
}

// ---- scripted proxy ---------------------------------------------------------------
TEST(NetSocksScripted, Socks4RequestBytes)
{
    std::string request;
    ScriptedPeer proxy([&](int fd) {
        // With an empty user ID the request is 9 bytes: version, command, two port bytes, four
        // address bytes and the user ID's terminating zero.
        request = nettest::recvExact(fd, 9);
        // Target data follows the eight-byte granting reply in the same send. The client must read
        // exactly eight bytes and leave the rest for ReadLn.
        nettest::sendAll(fd, std::string("\x00\x5A\x00\x00\x00\x00\x00\x00", 8) + "relayed\n");
    });
    SocksClient c(svSocks4, proxy.port(), "127.0.0.1", 0x1F90);
    c.Connect();
    EXPECT_EQ(c.ReadLn(), "relayed");  // nothing of the reply is left over
    proxy.join();
    EXPECT_EQ(request, std::string("\x04\x01\x1F\x90\x7F\x00\x00\x01\x00", 9));
}

TEST(NetSocksScripted, Socks4ARequestBytes)
{
    std::string request;
    ScriptedPeer proxy([&](int fd) {
        // 8 fixed bytes, the empty user ID's zero, "h" and its zero: 11 bytes.
        request = nettest::recvExact(fd, 11);
        nettest::sendAll(fd, std::string("\x00\x5A\x00\x00\x00\x00\x00\x00", 8));
    });
    SocksClient c(svSocks4A, proxy.port(), "h", 80);
    c.SocksInfo().UserID = "";
    c.Connect();
    proxy.join();
    EXPECT_EQ(request, std::string("\x04\x01\x00\x50\x00\x00\x00\x01\x00h\x00", 11));

    ScriptedPeer proxy2([&](int fd) {
        request = nettest::recvExact(fd, 17);
        nettest::sendAll(fd, std::string("\x00\x5A\x00\x00\x00\x00\x00\x00", 8));
    });
    SocksClient c2(svSocks4A, proxy2.port(), "host.name", 80);
    c2.SocksInfo().UserID = "me";
    c2.Connect();
    proxy2.join();
    // A user ID sits between the address and the host name, each ended by a zero byte.
    EXPECT_EQ(request, std::string("\x04\x01\x00\x50\x00\x00\x00\x01me\x00host.name\x00", 17));
}

TEST(NetSocksScripted, Socks4ErrorReplies)
{
    struct Case { unsigned char code; const char *text; };
    // Codes 91 to 93 have texts of their own; any other non-granting code, such as 17, gives the
    // unknown-error text.
    const Case cases[] = {
        {91, "Request rejected or failed."},
        {92, "Request rejected because SOCKS server cannot connect."},
        {93, "Request rejected because the client program and identd report different user-ids."},
        {17, "Unknown socks error."},
    };
    for (const Case &k : cases) {
        ScriptedPeer proxy([&](int fd) {
            nettest::recvExact(fd, 9);
            // A reply of a zero byte, the code and six zero bytes: eight bytes in all.
            nettest::sendAll(fd, std::string("\x00", 1) + char(k.code) + std::string(6, '\0'));
            nettest::recvAll(fd, 5000);
        });
        SocksClient c(svSocks4, proxy.port(), "127.0.0.1", 80);
        try {
            c.Connect();
            ADD_FAILURE() << "granted " << int(k.code);
        } catch (const ENetSocksError &e) {
            EXPECT_EQ(e.Message, k.text);
        }
        // Each refusal also closes the proxy connection.
        EXPECT_FALSE(c.Connected());
    }
    // A proxy that closes before its reply: the failure comes through as it is.
    ScriptedPeer closer([](int fd) { nettest::recvExact(fd, 9); });
    SocksClient c(svSocks4, closer.port(), "127.0.0.1", 80);
    // The close surfaces as ENetConnClosedGracefully, not as a SOCKS error, so a dropped proxy can
    // be told apart from a refusal.
    EXPECT_THROW(c.Connect(), ENetConnClosedGracefully);
}

namespace {
// A SOCKS 5 proxy that accepts no authentication and replies with the given
// connect reply; it records everything it receives.
struct Socks5Proxy {
    // Holds the 3-byte greeting, plus the requestSize bytes of the connect request when the method
    // reply accepted.
    std::string received;
    std::unique_ptr<ScriptedPeer> peer;
    Socks5Proxy(const std::string &methodReply, size_t requestSize, const std::string &reply)
    {
        // The lambda copies the arguments by value and captures this only to write received.
        peer = std::make_unique<ScriptedPeer>([=, this](int fd) {
            received = nettest::recvExact(fd, 3);
            nettest::sendAll(fd, methodReply);
            // Any method reply other than version 5 with method 0 ends the script, for the refusal
            // tests.
            if (methodReply != std::string("\x05\x00", 2))
                return;
            received += nettest::recvExact(fd, requestSize);
            nettest::sendAll(fd, reply);
            nettest::recvAll(fd, 5000);
        });
    }
};
} // namespace

TEST(NetSocksScripted, Socks5DomainReplyIsConsumedWhole)
{
    // A domain-type bound address: type 3, a length byte of 9, the 9-byte name and two port bytes.
    // The text after it is target data; its leading "X" shows that the handshake reads none of it.
    const std::string reply = std::string("\x05\x00\x00\x03\x09", 5) + "h.example" + std::string("\x00\x50", 2) +
                              "Xfirst byte of the target\n";
    // The request's seven fixed bytes (version, command, reserved, type, length and two port
    // bytes) plus the 9-byte host name.
    Socks5Proxy proxy(std::string("\x05\x00", 2), 7 + 9, reply);
    SocksClient c(svSocks5, proxy.peer->port(), "h.example", 80);
    c.Connect();
    EXPECT_EQ(c.ReadLn(), "Xfirst byte of the target");
    c.Disconnect();
    proxy.peer->join();
    // The greeting offers one method, no authentication; the connect request names the host as a
    // domain.
    EXPECT_EQ(proxy.received, std::string("\x05\x01\x00", 3) + std::string("\x05\x01\x00\x03\x09h.example\x00\x50", 16));
}

TEST(NetSocksScripted, Socks5AddressTypes)
{
    // An IPv4 reply is 10 bytes and an IPv6 one 22. The "after" line must come through unchanged
    // in both cases.
    const std::string ipv4 = std::string("\x05\x00\x00\x01\x7F\x00\x00\x01\x00\x50", 10);
    const std::string ipv6 = std::string("\x05\x00\x00\x04", 4) + std::string(16, '\1') + std::string("\x00\x50", 2);
    for (const std::string &r : {ipv4, ipv6}) {
        Socks5Proxy proxy(std::string("\x05\x00", 2), 7 + 9, r + "after\n");
        SocksClient c(svSocks5, proxy.peer->port(), "127.0.0.1", 80);
        c.Connect();
        EXPECT_EQ(c.ReadLn(), "after");
        c.Disconnect();
    }
    // The client knows no address type 7, so it gives up with the unknown-error text and closes.
    Socks5Proxy odd(std::string("\x05\x00", 2), 7 + 9, std::string("\x05\x00\x00\x07\x00\x00\x00", 7));
    SocksClient c(svSocks5, odd.peer->port(), "127.0.0.1", 80);
    try {
        c.Connect();
        FAIL();
    } catch (const ENetSocksUnknownError &e) {
        EXPECT_EQ(e.Message, "Unknown socks error.");
    }
    EXPECT_FALSE(c.Connected());
}

TEST(NetSocksScripted, Socks5ErrorReplies)
{
    // Codes 1 to 8 have texts of their own and 9 falls back to the unknown text, so texts[code -
    // 1] lines up for every code.
    const char *texts[] = {"General SOCKS server failure.", "Connection not allowed by ruleset.",
                           "Network unreachable.", "Host unreachable.", "Connection refused.", "TTL expired.",
                           "Command not supported.", "Address type not supported.", "Unknown socks error."};
    for (int code = 1; code <= 9; ++code) {
        Socks5Proxy proxy(std::string("\x05\x00", 2), 8,
                          std::string("\x05", 1) + char(code) + std::string("\x00\x01\x00\x00\x00\x00\x00\x00", 8));
        SocksClient c(svSocks5, proxy.peer->port(), "a.b", 80);
        try {
            c.Connect();
            ADD_FAILURE() << "granted " << code;
        } catch (const ENetSocksError &e) {
            EXPECT_EQ(e.Message, texts[code - 1]) << code;
        }
        EXPECT_FALSE(c.Connected());
    }
}

TEST(NetSocksScripted, Socks5MethodAndSilence)
{
    // 0xFF refuses every offered method. requestSize 0 is never used, because the script stops
    // after the method reply.
    Socks5Proxy refusing(std::string("\x05\xFF", 2), 0, "");
    SocksClient c(svSocks5, refusing.peer->port(), "a.b", 80);
    EXPECT_THROW(c.Connect(), ENetSocksAuthMethodError);
    EXPECT_FALSE(c.Connected());

    // Reads the greeting and sends nothing back.
    ScriptedPeer silent([](int fd) { nettest::recvExact(fd, 3); });
    SocksClient c2(svSocks5, silent.port(), "a.b", 80);
    try {
        c2.Connect();
        FAIL();
    } catch (const ENetSocksServerRespondError &e) {
        EXPECT_EQ(e.Message, "Socks server did not respond.");
    }
}

// Another protocol's server on the proxy port greets or answers as it
// does: the client says the proxy did not answer in SOCKS, with what it
// sent, and closes. A reply that grants is taken whatever its version byte.
TEST(NetSocksScripted, ServersThatDoNotAnswerInSocks)
{
    const std::string cddbp = "201 fake.example CDDBP server v1.5.2PL0 ready at Sat Jan  1 00:00:00 2026\r\n";
    const std::string ssh = "SSH-2.0-OpenSSH_9.2p1 Debian-2\r\n";
    const std::string smtp = "220 mail.example ESMTP Postfix (Debian/GNU)\r\n";
    const std::string badRequest = "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n";
    struct Case {
        const char *name;
        TSocksVersion version;
        std::string greeting;   // sent at once on the connection
        std::string afterMethod;  // sent after the client's SOCKS 5 greeting
        std::string received;
    };
    // In the first four cases the foreign text is waiting before the client's request. In the
    // last, a valid method reply is followed by an HTTP error instead of a connect reply, and only
    // the HTTP text is expected in Received.
    const Case cases[] = {
        {"cddbp greeting, SOCKS 4", svSocks4, cddbp, "", cddbp},
        {"SSH banner, SOCKS 4A", svSocks4A, ssh, "", ssh},
        {"cddbp greeting, SOCKS 5", svSocks5, cddbp, "", cddbp},
        {"SMTP greeting, SOCKS 5", svSocks5, smtp, "", smtp},
        {"HTTP after the method, SOCKS 5", svSocks5, "", std::string("\x05\x00", 2) + badRequest, badRequest},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        ScriptedPeer proxy([&](int fd) {
            nettest::sendAll(fd, k.greeting);
            if (!k.afterMethod.empty()) {
                nettest::recvExact(fd, 3);
                nettest::sendAll(fd, k.afterMethod);
            }
            nettest::recvAll(fd, 5000);
        });
        SocksClient c(k.version, proxy.port(), "127.0.0.1", 80);
        try {
            c.Connect();
            ADD_FAILURE() << "granted";
        } catch (const ENetSocksNotSocks &e) {
            // SOCKS 4 and 4A both report version 4.
            const int version = k.version == svSocks5 ? 5 : 4;
            EXPECT_EQ(e.Version, version);
            EXPECT_EQ(e.Message, "The proxy did not answer in SOCKS " + std::to_string(version) + ".");
            // Received holds the foreign bytes exactly as they arrived, line ends included.
            EXPECT_EQ(e.Received, k.received);
        }
        EXPECT_FALSE(c.Connected());
    }
    // Granted with a version byte of 4 instead of 0 (as some SOCKS 4
    // servers answer), and after a method reply whose version byte is 0.
    for (const bool five : {false, true}) {
        SCOPED_TRACE(five ? "SOCKS 5" : "SOCKS 4");
        ScriptedPeer proxy([five](int fd) {
            if (five) {
                nettest::recvExact(fd, 3);
                // The method reply's version byte is 0, yet its method 0 is accepted.
                nettest::sendAll(fd, std::string("\x00\x00", 2));
                nettest::recvExact(fd, 7 + 9);
                nettest::sendAll(fd, std::string("\x05\x00\x00\x01\x7F\x00\x00\x01\x00\x50", 10) + "after\n");
            } else {
                nettest::recvExact(fd, 9);
                // A SOCKS 4 grant whose first byte is 4 rather than 0.
                nettest::sendAll(fd, std::string("\x04\x5A\x00\x50\x7F\x00\x00\x01", 8) + "after\n");
            }
            nettest::recvAll(fd, 5000);
        });
        SocksClient c(five ? svSocks5 : svSocks4, proxy.port(), "127.0.0.1", 80);
        c.Connect();
        EXPECT_EQ(c.ReadLn(), "after");
        c.Disconnect();
    }
}

TEST(NetSocksScripted, Socks5LoginBytes)
{
    std::string got;
    ScriptedPeer proxy([&](int fd) {
        got = nettest::recvExact(fd, 3);
        // The proxy picks method 2, username and password, from the client's offer.
        nettest::sendAll(fd, std::string("\x05\x02", 2));
        // Version 1 and the length-prefixed user and password: 1 + 1 + 4 + 1 + 4 = 11 bytes.
        got += nettest::recvExact(fd, 11);
        // Status 0 accepts the login.
        nettest::sendAll(fd, std::string("\x01\x00", 2));
        // The connect request for "a.b": 7 fixed bytes plus 3 name bytes, 10 in all.
        got += nettest::recvExact(fd, 10);
        nettest::sendAll(fd, std::string("\x05\x00\x00\x01\x00\x00\x00\x00\x00\x00", 10));
    });
    SocksClient c(svSocks5, proxy.port(), "a.b", 80);
    c.SocksInfo().Authentication = saUsernamePassword;
    c.SocksInfo().UserID = "user";
    c.SocksInfo().Password = "pass";
    c.Connect();
    proxy.join();
    // With authentication set, the greeting offers the single method 2.
    EXPECT_EQ(got, std::string("\x05\x01\x02", 3) + std::string("\x01\x04user\x04pass", 11) +
                   std::string("\x05\x01\x00\x03\x03" "a.b\x00\x50", 10));
}

TEST(NetSocksScripted, Socks5OverlongFieldsRaiseBeforeAnythingIsSent)
{
    Listener proxy;
    struct Case { std::string host, user, pass; };
    // Host, user and password each carry a one-byte length, so 256 or more bytes cannot be sent.
    const Case cases[] = {
        {std::string(256, 'h'), "", ""},
        {"a.b", std::string(256, 'u'), "p"},
        {"a.b", "u", std::string(300, 'p')},
    };
    for (const Case &k : cases) {
        SocksClient c(svSocks5, proxy.port(), k.host, 80);
        c.SocksInfo().Authentication = saUsernamePassword;
        c.SocksInfo().UserID = k.user;
        c.SocksInfo().Password = k.pass;
        // The lengths are checked before connecting, so the exception leaves no connection.
        EXPECT_THROW(c.Connect(), ENetSocksFieldTooLong);
        EXPECT_FALSE(c.Connected());
    }
    EXPECT_EQ(proxy.accept(100), -1);  // the proxy never heard of us
}

TEST(NetSocksScripted, SocksInfoAssign)
{
    TSocksInfo a;
    a.Version = svSocks4A;
    a.Host = "p";
    a.Port = 1080;
    a.Authentication = saUsernamePassword;
    a.UserID = "u";
    a.Password = "w";
    TNetTCPClient c;
    // The address of the client's own SocksInfo, taken before the assignment.
    TSocksInfo *owned = &c.SocksInfo();
    c.SetSocksInfo(a);
    // SetSocksInfo copies the fields into the same object instead of replacing it, so earlier
    // references stay valid.
    EXPECT_EQ(&c.SocksInfo(), owned);
    EXPECT_EQ(c.SocksInfo().Version, svSocks4A);
    EXPECT_EQ(c.SocksInfo().Host, "p");
    EXPECT_EQ(c.SocksInfo().Port, 1080);
    EXPECT_EQ(c.SocksInfo().Authentication, saUsernamePassword);
    EXPECT_EQ(c.SocksInfo().UserID, "u");
    EXPECT_EQ(c.SocksInfo().Password, "w");
}
