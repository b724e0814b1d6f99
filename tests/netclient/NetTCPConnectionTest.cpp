// The TCP connection against scripted line servers on loopback.
#include "netclient/NetTCPClient.h"
#include "netclient/NetTestPeers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <unistd.h>

using nettest::ScriptedPeer;

namespace {

using Client = nettest::LoopbackClient;

} // namespace

// Default ReadLn ends a line at LF and drops a CR before it, so "abc\r\n" and "abc\n" both give
// "abc"; an explicit terminator removes only that exact sequence.
TEST(NetTCPConnection, ReadLnTerminators)
{
    ScriptedPeer peer([](int fd) {
        nettest::sendAll(fd, "abc\r\nabc\nabc\r\nabc\r\r\nxyz|tail\n");
        // Holds the socket open until the client's "bye", so every read below is served from data
        // rather than from a close.
        nettest::recvLine(fd);  // wait for the client to finish
    });
    Client c(peer.port());
    c.Connect();
    EXPECT_EQ(c.ReadLn(), "abc");
    EXPECT_EQ(c.ReadLn(), "abc");
    EXPECT_EQ(c.ReadLn("\r\n"), "abc");
    // "abc\r\r\n" with terminator "\r\n" loses only the CR that belongs to the terminator, leaving
    // "abc\r".
    EXPECT_EQ(c.ReadLn("\r\n"), "abc\r");
    EXPECT_EQ(c.ReadLn("|"), "xyz");
    EXPECT_EQ(c.ReadLn(), "tail");
    EXPECT_FALSE(c.ReadLnTimedOut);
    c.WriteLn("bye");
}

TEST(NetTCPConnection, LinesArrivingInPiecesAndTimedOutReads)
{
    ScriptedPeer peer([](int fd) {
        nettest::sendAll(fd, "ab");
        // Blocks the peer, so only "ab" is available when the client's timed read runs.
        nettest::recvLine(fd);  // the client's go-ahead
        nettest::sendAll(fd, "c\n");
        nettest::recvLine(fd);
    });
    Client c(peer.port());
    c.Connect();
    // A limited read that finds no complete line returns an empty string and sets ReadLnTimedOut
    // instead of throwing.
    EXPECT_EQ(c.ReadLn("", 50), "");
    EXPECT_TRUE(c.ReadLnTimedOut);
    // The partial "ab" stays buffered and is joined with the later "c\n" into "abc".
    EXPECT_EQ(c.InputBufferSize(), 2);
    c.WriteLn("go");
    EXPECT_EQ(c.ReadLn(), "abc");
    EXPECT_FALSE(c.ReadLnTimedOut);
    c.WriteLn("bye");
}

TEST(NetTCPConnection, PartialLineThenCloseGivesTheDocumentedSequence)
{
    ScriptedPeer peer([](int fd) { nettest::sendAll(fd, "a\nb"); });
    Client c(peer.port());
    int disconnected = 0;
    c.OnDisconnected = [&](TNetTCPConnection *) { ++disconnected; };
    c.Connect();
    // Joining guarantees the peer has closed before any read, so the sequence below does not
    // depend on timing.
    peer.join();
    EXPECT_EQ(c.ReadLn(), "a");
    // The unterminated "b" is not returned as a line: the read reports a time-out and keeps it
    // buffered.
    EXPECT_EQ(c.ReadLn(), "");
    EXPECT_TRUE(c.ReadLnTimedOut);
    EXPECT_EQ(c.InputBufferSize(), 1);  // b stays buffered
    try {
        // Only this next read turns the close into ENetConnClosedGracefully, marks the client
        // disconnected and fires OnDisconnected once.
        c.ReadLn();
        FAIL() << "no exception";
    } catch (const ENetConnClosedGracefully &e) {
        EXPECT_EQ(e.Message, "Connection Closed Gracefully.");
    }
    EXPECT_FALSE(c.Connected());
    EXPECT_EQ(disconnected, 1);
}

TEST(NetTCPConnection, CloseWithNothingBufferedRaisesAtOnce)
{
    ScriptedPeer peer([](int) {});
    Client c(peer.port());
    c.Connect();
    peer.join();
    // With nothing buffered, the first read after the close throws, without an empty timed-out
    // read first.
    EXPECT_THROW(c.ReadLn(), ENetConnClosedGracefully);
    EXPECT_FALSE(c.Connected());
}

namespace {
// Answers each command line with the scripted reply until "QUIT"; records what came in.
struct ReplyPeer {
    // Pairs of bytes to take and reply to send, in order; only each expected string's length is
    // used, and an empty one replies without reading.
    std::vector<std::pair<std::string, std::string>> script;
    // Written by the peer thread, so read it only after the peer has been joined.
    std::string received;
    // Declared last so it is destroyed first: the ScriptedPeer destructor joins the thread before
    // script and received, which the lambda reaches through this, go away.
    std::unique_ptr<ScriptedPeer> peer;
    void start()
    {
        peer = std::make_unique<ScriptedPeer>([this](int fd) {
            for (auto &[expect, reply] : script) {
                std::string line = expect.empty() ? std::string() : nettest::recvExact(fd, expect.size());
                received += line;
                nettest::sendAll(fd, reply);
            }
            // After the script, collects whatever else the client sends until it closes or 5000 ms
            // pass.
            received += nettest::recvAll(fd, 5000);
        });
    }
};
} // namespace

TEST(NetTCPConnection, NumberedRepliesAndTheirCodes)
{
    struct Case {
        const char *reply;
        int16_t code;
        int lines;
        const char *last;
    };
    // Rows show blank lines skipped and blanks trimmed, "+" replies giving 1, "-" replies, plain
    // text and "$1F" giving 0, a bare LF ending a line, and an unnumbered line after a
    // continuation ending the reply with code 0.
    const Case cases[] = {
        {"250 OK\r\n", 250, 1, "250 OK"},
        {"211-first\r\n211-second\r\n211 end\r\n", 211, 3, "211 end"},
        {"220-a\r\nok\r\n", 0, 2, "ok"},
        {"\r\n\r\n250-x\r\n\r\n  250 y  \r\n", 250, 2, "250 y"},
        {"+ok ready\r\n", 1, 1, "+ok ready"},
        {"-ERR nope\r\n", 0, 1, "-ERR nope"},
        {"abc\r\n", 0, 1, "abc"},
        {"$1F hex is no number\r\n", 0, 1, "$1F hex is no number"},
        {"12\n", 12, 1, "12"},
        {"211-first\r\n211-mid\r\n211 Last\r\n", 211, 3, "211 Last"},
    };
    ReplyPeer rp;
    for (const Case &c : cases)
        rp.script.push_back({"CMD\r\n", c.reply});
    rp.start();
    Client c(rp.peer->port());
    c.Connect();
    for (const Case &k : cases) {
        // Return value, ResultNo, line count and GetCmdResult describe the same reply;
        // GetCmdResult is its last line.
        EXPECT_EQ(c.SendCmd("CMD"), k.code) << k.reply;
        EXPECT_EQ(c.ResultNo, k.code);
        EXPECT_EQ(c.CmdResultDetails.Count(), k.lines) << k.reply;
        EXPECT_EQ(c.GetCmdResult(), k.last);
    }
    c.Disconnect();
}

TEST(NetTCPConnection, AllowedCodesAndEmptyCommands)
{
    ReplyPeer rp;
    rp.script = {{"A\r\n", "550-no\r\n550 really no\r\n"},
                 {"\r\n", "250 empty line seen\r\n"},
                 {"", "220 unasked\r\n"},
                 {"B\r\n", "+OK fine\r\n"},
                 {"C\r\n", "-ERR bad\r\n"}};
    rp.start();
    Client c(rp.peer->port());
    c.Connect();
    try {
        c.SendCmd("A", 250);
        FAIL() << "accepted 550";
    } catch (const ENetProtocolReplyError &e) {
        EXPECT_EQ(e.ReplyErrorCode, 550);
        EXPECT_EQ(e.Message, "550 really no");
    }
    // The reply was consumed whole: the connection stays in step.
    EXPECT_EQ(c.SendCmd(""), 250);
    // This matches the script entry with an empty expected string, which replies without reading.
    EXPECT_EQ(c.SendCmd(std::string(1, '\0')), 220);  // sends nothing, only reads
    // "+OK" counts as code 1, which the list allows; "-ERR" counts as 0 and is refused.
    EXPECT_EQ(c.SendCmdCodes("B", {1}), 1);
    EXPECT_THROW(c.SendCmdCodes("C", {1}), ENetProtocolReplyError);
    c.Disconnect();
    rp.peer->join();
    // The NUL command adds no bytes, while the empty command still sends a bare CRLF.
    EXPECT_EQ(rp.received, "A\r\n\r\nB\r\nC\r\n");
}

TEST(NetTCPConnection, CaptureWithAndWithoutTheEndMarker)
{
    ScriptedPeer peer([](int fd) {
        // "..x" is a doubled dot, ". " is not the marker because of its trailing blank, and only a
        // line of exactly "." ends a capture.
        nettest::sendAll(fd, "line1\r\n..x\r\n. \r\n.\r\nafter\r\n..kept\r\n.\r\nend1\nend2\n");
    });
    Client c(peer.port());
    int begins = 0, ends = 0;
    // Counts read-mode events only; the comparison adds 0 or 1.
    c.OnWorkBegin = [&](TNetComponent *, TWorkMode m, int32_t) { begins += m == wmRead; };
    c.OnWorkEnd = [&](TNetComponent *, TWorkMode m) { ends += m == wmRead; };
    c.Connect();
    TStringList l;
    // With true the doubled leading dot is reduced to one; the marker line itself is not stored.
    c.Capture(&l, ".", true);
    ASSERT_EQ(l.Count(), 3);
    EXPECT_EQ(l[0], "line1");
    EXPECT_EQ(l[1], ".x");
    EXPECT_EQ(l[2], ". ");
    EXPECT_EQ(c.ReadLn(), "after");
    TNetMemoryStream ms;
    // With false the line is stored as sent, and the stream receives it followed by CRLF.
    c.Capture(&ms, ".", false);
    EXPECT_EQ(ms.DataString(), "..kept\r\n");
    l.Clear();
    peer.join();
    // No end marker: the close raises, the lines read so far are kept.
    EXPECT_THROW(c.Capture(&l), ENetConnClosedGracefully);
    ASSERT_EQ(l.Count(), 2);
    EXPECT_EQ(l[1], "end2");
    // Each of the three captures, the failing one included, fires one read begin and one read end.
    EXPECT_EQ(begins, 3);
    EXPECT_EQ(ends, 3);
}

TEST(NetTCPConnection, ASCIIFilterMasksEveryByte)
{
    ScriptedPeer peer([](int fd) { nettest::sendAll(fd, "\xC1\xE2x\n"); });
    Client c(peer.port());
    c.ASCIIFilter = true;
    c.Connect();
    // Each byte is masked to seven bits: 0xC1 becomes 0x41 "A", 0xE2 becomes 0x62 "b", and "x" is
    // unchanged.
    EXPECT_EQ(c.ReadLn(), "Abx");
}

// What a reply's lines read (masked by the filter, trimmed) and the bytes
// that came for it, kept for a box to quote: blank lines, control bytes and
// bytes above 127 as the peer sent them, reply by reply, whether they came
// before the filter was switched on, in one piece with the next reply or a
// byte at a time; after a failed reply, the bytes it had taken.
TEST(NetTCPConnection, AReplyKeepsTheBytesThatCameBeforeTheFilter)
{
    // Buffered raw before the filter is switched on, so this line keeps its bytes above 127 when
    // read.
    const std::string unmasked = "220-\xE2\x80\xAE one \x1B\r\n";
    const std::string first = unmasked + "\r\n220 \xE2\x80\xAE two\r\n";
    const std::string second = "250 \xC1k\n";
    const std::string third = "\x1B\xFF\xFE\r\n";
    ScriptedPeer peer([&](int fd) {
        nettest::sendAll(fd, unmasked);
        nettest::recvLine(fd, 10000);
        // The rest of the first reply and the whole second reply arrive in one send; ReplyBytes
        // must still split them per reply.
        nettest::sendAll(fd, first.substr(unmasked.size()) + second);
        nettest::recvLine(fd, 10000);
        for (const char b : third)
            nettest::sendAll(fd, std::string(1, b));
        nettest::recvLine(fd, 10000);
        // Ends mid-line and closes, so this reply can never complete.
        nettest::sendAll(fd, "550-one\r\n550-cut");
    });
    Client c(peer.port());
    c.ReadTimeout = 10000;
    c.Connect();
    // Reads until the whole unmasked line is buffered; the assertion ends the loop if a read
    // brings nothing.
    while (c.InputBufferSize() < int64_t(unmasked.size()))
        ASSERT_GT(c.ReadFromStack(true, 10000), 0);
    c.ASCIIFilter = true;
    c.WriteLn("go");
    EXPECT_EQ(c.GetResponse({220}), 220);
    ASSERT_EQ(c.CmdResultDetails.Count(), 2);
    // The blank line is dropped and trimming removes the trailing blank and ESC.
    EXPECT_EQ(c.CmdResultDetails[0], "220-\xE2\x80\xAE one");
    // Masked after the filter: 0xE2 gives "b", 0x80 gives NUL and 0xAE gives ".", hence the
    // explicit length 11.
    EXPECT_EQ(c.CmdResultDetails[1], std::string("220 b\0. two", 11));
    EXPECT_EQ(c.ReplyBytes(), first);
    EXPECT_EQ(c.GetResponse({250}), 250);
    EXPECT_EQ(c.GetCmdResult(), "250 Ak");
    EXPECT_EQ(c.ReplyBytes(), second);

    c.WriteLn("next");
    EXPECT_EQ(c.GetResponse({}), 0);
    // Masking gives ESC, 0x7F and "~"; the leading ESC is trimmed, and the text has no number, so
    // the code is 0, which an empty allowed list accepts.
    EXPECT_EQ(c.GetCmdResult(), "\x7F~");
    EXPECT_EQ(c.ReplyBytes(), third);
    c.WriteLn("last");
    EXPECT_THROW(c.GetResponse({}), ENetConnClosedGracefully);
    // Only the complete first line counts as taken; the unterminated "550-cut" is not in
    // ReplyBytes.
    EXPECT_EQ(c.ReplyBytes(), "550-one\r\n");
}

TEST(NetTCPConnection, OverlongLineIsRefused)
{
    ScriptedPeer peer([](int fd) {
        // No line end, and the peer keeps the socket open, so the error comes from the length
        // limit, not from a close.
        nettest::sendAll(fd, std::string(5000, 'x'));
        nettest::recvAll(fd, 5000);
    });
    Client c(peer.port());
    c.MaxLineLength = 1000;
    c.Connect();
    try {
        c.ReadLn();
        FAIL();
    } catch (const ENetInputTooLong &e) {
        EXPECT_EQ(e.Message, "The server sent a line of more than 1000 bytes; the connection was closed.");
    }
    EXPECT_FALSE(c.Connected());
}

TEST(NetTCPConnection, EndlessReplyIsRefused)
{
    ScriptedPeer peer([](int fd) {
        std::string many;
        // Fifty continuation lines and no final line; past MaxReplyLines the reply is refused and
        // the connection dropped.
        for (int i = 0; i < 50; ++i)
            many += "211-more\r\n";
        nettest::sendAll(fd, many);
        nettest::recvAll(fd, 5000);
    });
    Client c(peer.port());
    c.MaxReplyLines = 20;
    c.Connect();
    EXPECT_THROW(c.GetResponse({}), ENetInputTooLong);
    EXPECT_FALSE(c.Connected());
}

TEST(NetTCPConnection, ReplyWaitWithTimeLimit)
{
    // The peer reads but never answers, so the reply wait runs into ReadTimeout.
    ScriptedPeer peer([](int fd) { nettest::recvAll(fd, 10000); });
    Client c(peer.port());
    c.ReadTimeout = 100;
    c.Connect();
    try {
        c.SendCmd("HELLO");
        FAIL();
    } catch (const ENetSocketError &e) {
        EXPECT_EQ(e.SocketErrorCode, 10060);
        EXPECT_EQ(e.Message, "Socket Error # 10060\r\nConnection timed out.");
    }
    EXPECT_FALSE(c.Connected());
}

TEST(NetTCPConnection, BufferReadOfAClosedPeerDoesNotHang)
{
    ScriptedPeer peer([](int fd) { nettest::sendAll(fd, "ab"); });
    Client c(peer.port());
    c.Connect();
    peer.join();
    char buf[8];
    // Only two of eight bytes exist and the peer has closed, so the read throws instead of
    // waiting.
    EXPECT_THROW(c.ReadBuffer(buf, 8), ENetConnClosedGracefully);
}

TEST(NetTCPConnection, StreamsAndIntegers)
{
    std::string payload;
    for (int i = 0; i < 200000; ++i)
        payload += char('a' + i % 26);
    ScriptedPeer peer([&](int fd) {
        // Echo one counted block, then send the payload until the close.
        std::string count = nettest::recvExact(fd, 4);
        // The 4-byte count is decoded most significant byte first.
        uint32_t n = (uint8_t(count[0]) << 24) | (uint8_t(count[1]) << 16) | (uint8_t(count[2]) << 8) | uint8_t(count[3]);
        std::string data = nettest::recvExact(fd, n);
        nettest::sendAll(fd, count + data);
        nettest::sendAll(fd, std::string("\x00\x00\x01\x02", 4));
        nettest::sendAll(fd, payload);
    });
    Client c(peer.port());
    c.SendBufferSize = 1000;
    int32_t written = 0, read = 0;
    c.OnWork = [&](TNetComponent *, TWorkMode m, int32_t n) { (m == wmWrite ? written : read) = n; };
    c.Connect();
    TNetMemoryStream src;
    src.Write(payload.data(), 70000);
    src.SetPosition(500);
    // The echo matching all 70000 bytes shows the stream is sent from its start despite position
    // 500, preceded by its 4-byte count.
    c.WriteStream(&src, true, true);
    EXPECT_EQ(written, 70000);
    TNetMemoryStream echo;
    c.ReadStream(&echo);
    EXPECT_EQ(echo.DataString(), payload.substr(0, 70000));
    EXPECT_EQ(c.ReadInteger(), 0x102);
    TNetMemoryStream rest;
    // With -1 and true the read runs until the peer closes, which leaves the client disconnected.
    c.ReadStream(&rest, -1, true);
    EXPECT_EQ(rest.DataString(), payload);
    EXPECT_FALSE(c.Connected());
}

TEST(NetTCPConnection, WriteFileAndConnectAndGetAll)
{
    char name[] = "/tmp/netfileXXXXXX";
    int fd = mkstemp(name);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, "file body", 9), 9);
    close(fd);
    std::string got;
    ScriptedPeer peer([&](int pfd) { got = nettest::recvExact(pfd, 9); nettest::sendAll(pfd, "thanks"); });
    Client c(peer.port());
    c.Connect();
    // Returns the bytes sent, here the file's 9.
    EXPECT_EQ(c.WriteFile(name), 9);
    EXPECT_EQ(c.AllData(), "thanks");
    peer.join();
    EXPECT_EQ(got, "file body");
    unlink(name);
    EXPECT_THROW(c.WriteFile("/nonexistent/x"), EFOpenError);

    ScriptedPeer peer2([](int pfd) { nettest::sendAll(pfd, "all of it"); });
    Client c2(peer2.port());
    // Connects by itself, reads until the peer closes and ends disconnected.
    EXPECT_EQ(c2.ConnectAndGetAll(), "all of it");
    EXPECT_FALSE(c2.Connected());
}

namespace {
// Counts bytes passing each way and connect and disconnect calls, passing those two on to the base
// so Binding is set and cleared.
struct RecordingIntercept : TNetConnectionIntercept {
    int received = 0, sent = 0, connects = 0, disconnects = 0;
    void DataReceived(void *, int count) override { received += count; }
    void DataSent(const void *, int count) override { sent += count; }
    void Connect(TNetSocketHandle *b) override { ++connects; TNetConnectionIntercept::Connect(b); }
    void Disconnect() override { ++disconnects; TNetConnectionIntercept::Disconnect(); }
};
} // namespace

TEST(NetTCPConnection, InterceptHooks)
{
    ScriptedPeer peer([](int fd) { nettest::recvLine(fd); nettest::sendAll(fd, "pong\r\n"); });
    Client c(peer.port());
    try {
        c.SetInterceptEnabled(true);
        FAIL();
    } catch (const ENetInterceptPropIsNil &e) {
        EXPECT_EQ(e.Message, "InterceptEnabled cannot be set to true when Intercept is nil.");
    }
    auto *ic = new RecordingIntercept;
    c.SetIntercept(ic);
    c.SetInterceptEnabled(true);
    c.Connect();
    EXPECT_EQ(ic->connects, 1);
    EXPECT_NE(ic->Binding(), nullptr);
    c.WriteLn("ping");
    EXPECT_EQ(c.ReadLn(), "pong");
    // Six bytes each way: "ping\r\n" written and "pong\r\n" read.
    EXPECT_EQ(ic->sent, 6);
    EXPECT_EQ(ic->received, 6);
    c.Disconnect();
    EXPECT_EQ(ic->disconnects, 1);
    EXPECT_EQ(ic->Binding(), nullptr);
    delete ic;  // free notification clears the field
    EXPECT_EQ(c.Intercept(), nullptr);
    // Losing the intercept also switches InterceptEnabled off.
    EXPECT_FALSE(c.InterceptEnabled());
}

TEST(NetTCPConnection, DisconnectStatusTexts)
{
    ScriptedPeer peer([](int fd) { nettest::recvAll(fd, 5000); });
    Client c(peer.port());
    std::vector<std::string> texts;
    c.OnStatus = [&](TNetComponent *, TNetStatus, const std::string &t) { texts.push_back(t); };
    c.Connect();
    // Drops the texts reported while connecting, so only those of Disconnect are compared.
    texts.clear();
    c.Disconnect();
    EXPECT_EQ(texts, (std::vector<std::string> {"Disconnecting from 127.0.0.1.", "Not connected."}));
    texts.clear();
    c.Disconnect();  // nothing open: nothing happens
    EXPECT_TRUE(texts.empty());
}
