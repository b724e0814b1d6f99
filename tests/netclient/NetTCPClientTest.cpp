// Connecting, its status texts and errors, sends to a vanished peer, and the
// anti-freeze slicing of waits with a counting event pump.
#include "netclient/NetAntiFreeze.h"
#include "netclient/NetTCPClient.h"
#include "netclient/NetTestPeers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

using nettest::Listener;
using nettest::ScriptedPeer;

namespace {
struct StatusClient : TNetTCPClient {
    std::vector<std::string> texts;
    int connected = 0, disconnected = 0;
    StatusClient(const std::string &host, int port)
    {
        Host = host;
        Port = port;
        OnStatus = [this](TNetComponent *, TNetStatus, const std::string &t) { texts.push_back(t); };
        OnConnected = [this](TNetTCPClient *) { ++connected; };
        OnDisconnected = [this](TNetTCPConnection *) { ++disconnected; };
    }
};

// Clears the event pump whatever a test left behind.
struct PumpReset {
    ~PumpReset() { TNetAntiFreeze::SetEventPump(nullptr); }
};
} // namespace

TEST(NetTCPClient, ClosedPortRaisesConnectionRefused)
{
    const nettest::ClosedPort closed;
    StatusClient c("127.0.0.1", closed.port());
    try {
        c.Connect();
        FAIL() << "connected";
    } catch (const ENetSocketError &e) {
        EXPECT_EQ(e.SocketErrorCode, 10061);
        EXPECT_EQ(e.Message, "Socket Error # 10061\r\nConnection refused.");
    }
    EXPECT_FALSE(c.Connected());
    EXPECT_EQ(c.texts, (std::vector<std::string> {"Connecting to 127.0.0.1.", "Disconnecting from 127.0.0.1.",
                                                 "Not connected."}));
    EXPECT_EQ(c.disconnected, 1);
    EXPECT_EQ(c.connected, 0);
}

TEST(NetTCPClient, StatusTextsForNameAndDottedAddress)
{
    Listener l;
    StatusClient byName("localhost", l.port());
    byName.Connect();
    EXPECT_EQ(byName.texts, (std::vector<std::string> {"Resolving hostname localhost.", "Connecting to 127.0.0.1.",
                                                      "Connected."}));
    EXPECT_EQ(byName.connected, 1);
    StatusClient dotted("127.0.0.1", l.port());
    dotted.Connect();
    EXPECT_EQ(dotted.texts, (std::vector<std::string> {"Connecting to 127.0.0.1.", "Connected."}));
    EXPECT_EQ(dotted.Binding().PeerPort, l.port());
    EXPECT_EQ(dotted.Binding().IP, "127.0.0.1");
    EXPECT_GT(dotted.Binding().Port, 0);
}

TEST(NetTCPClient, SecondConnectRaisesAndKeepsTheFirst)
{
    ScriptedPeer peer([](int fd) {
        nettest::sendAll(fd, "220 hello\r\n");
        nettest::recvLine(fd);
        nettest::sendAll(fd, "250 still here\r\n");
    });
    StatusClient c("127.0.0.1", peer.port());
    c.Connect();
    try {
        c.Connect();
        FAIL();
    } catch (const ENetAlreadyConnected &e) {
        EXPECT_EQ(e.Message, "Already connected.");
    }
    EXPECT_EQ(c.GetResponse({220}), 220);
    EXPECT_EQ(c.SendCmd("NOOP"), 250);
    c.Disconnect();
    // The same object connects again after a disconnect.
    Listener l;
    c.Port = l.port();
    c.Connect();
    EXPECT_TRUE(c.Connected());
}

TEST(NetTCPClient, NagleOffSetsNoDelay)
{
    Listener l;
    StatusClient c("127.0.0.1", l.port());
    c.UseNagle = false;
    c.Connect();
    int v = 0;
    socklen_t len = sizeof v;
    ASSERT_EQ(getsockopt(c.Binding().Handle, IPPROTO_TCP, TCP_NODELAY, &v, &len), 0);
    EXPECT_EQ(v, 1);
}

TEST(NetTCPClient, ConnectTimeLimitEndsAHangingConnect)
{
    PumpReset reset;
    // A listener whose backlog is full drops further connection attempts, so
    // the next connect hangs as one to an unreachable host does.
    Listener l(0);
    int filler = nettest::connectTo(l.port());
    ASSERT_GE(filler, 0);
    TNetAntiFreeze af;
    af.SetIdleTimeOut(20);
    int pumps = 0;
    TNetAntiFreeze::SetEventPump([&](TNetPumpMode) { ++pumps; });
    StatusClient c("127.0.0.1", l.port());
    c.ConnectTimeout = 300;
    try {
        c.Connect();
        FAIL() << "connected";
    } catch (const ENetSocketError &e) {
        EXPECT_EQ(e.SocketErrorCode, 10060);
        EXPECT_EQ(e.Message, "Socket Error # 10060\r\nConnection timed out.");
    }
    EXPECT_GE(pumps, 2);  // the interface kept its events flowing meanwhile
    EXPECT_FALSE(c.Connected());
    close(filler);
}

TEST(NetTCPClient, PeerClosingWhileWeSendRaisesTheSocketError)
{
    ScriptedPeer peer([](int fd) {
        // Close with unread data: the kernel answers further data with a reset.
        nettest::recvExact(fd, 1);
    });
    StatusClient c("127.0.0.1", peer.port());
    c.Connect();
    const std::string block(65536, 'z');
    int32_t code = 0;
    std::string message;
    for (int i = 0; i < 2000 && code == 0; ++i) {
        try {
            c.Write(block);
        } catch (const ENetSocketError &e) {
            code = e.SocketErrorCode;
            message = e.Message;
        }
    }
    // Still alive (no SIGPIPE), and the error is the documented one.
    ASSERT_TRUE(code == 10054 || code == 10058) << code;
    EXPECT_EQ(message, GStack()->SocketErrorText(code));
    if (code == 10054) {
        // The next write finds the socket shut: 10058, and the socket is closed.
        try {
            c.Write(block);
        } catch (const ENetSocketError &e) {
            EXPECT_EQ(e.SocketErrorCode, 10058);
        } catch (const ENetConnClosedGracefully &) {
        }
    }
    for (int i = 0; i < 3 && c.Connected(); ++i) {
        try {
            c.Write(block);
        } catch (const ENetException &) {
        }
    }
    EXPECT_FALSE(c.Connected());
}

// ---- anti-freeze slicing ------------------------------------------------------------
namespace {
// A client connected to a listener whose server side the test holds itself.
struct Pair {
    Listener l;
    StatusClient c {"127.0.0.1", l.port()};
    int srv = -1;
    Pair()
    {
        c.Connect();
        srv = l.accept();
    }
    ~Pair()
    {
        if (srv >= 0)
            close(srv);
    }
};
} // namespace

TEST(NetAntiFreeze, ThousandMillisecondWaitRunsAsFourSlices)
{
    PumpReset reset;
    Pair p;
    TNetAntiFreeze af;
    af.SetIdleTimeOut(250);
    int pumps = 0;
    TNetAntiFreeze::SetEventPump([&](TNetPumpMode m) {
        EXPECT_EQ(m, TNetPumpMode::AllPending);
        ++pumps;
    });
    // Four slices of 250 ms, each pumped; a stall of the loaded machine
    // may swallow some, but an unsliced wait pumps once at most
    // (bench/wait_figures counts them closely).
    EXPECT_FALSE(p.c.Binding().Readable(1000));
    EXPECT_LE(pumps, 4);
    EXPECT_GE(pumps, 2);
    pumps = 0;
    // 1100 ms: a first slice of 100, then four of 250.
    EXPECT_EQ(p.c.ReadLn("", 1100), "");
    EXPECT_TRUE(p.c.ReadLnTimedOut);
    EXPECT_LE(pumps, 5);
    EXPECT_GE(pumps, 2);
}

TEST(NetAntiFreeze, ASliceThatFindsDataEndsTheWait)
{
    PumpReset reset;
    Pair p;
    TNetAntiFreeze af;
    af.SetIdleTimeOut(5);
    int pumps = 0;
    TNetAntiFreeze::SetEventPump([&](TNetPumpMode) {
        if (++pumps == 3)
            nettest::sendAll(p.srv, "late line\r\n");
    });
    EXPECT_EQ(p.c.ReadLn(), "late line");  // unlimited wait: a loop of slices
    EXPECT_EQ(pumps, 3);  // the slice that found data pumps nothing
    // Data already there: no pumping at all.
    nettest::sendAll(p.srv, "x\n");
    EXPECT_EQ(p.c.ReadLn(), "x");
    EXPECT_EQ(pumps, 3);
}

// A server whose bytes never stop coming (one every 2 ms, so that every
// 10 ms slice finds data and the idle rule never pumps): the waits still
// pump, at least every PumpFloor ms on an idle machine; the bound here is a
// tenth of a reply that has no pause at all, far from a loaded machine's
// noise (bench/queue_run_gaps prints the fine figure). Both kinds of wait:
// a line with no time limit, and a reply under a deadline.
TEST(NetAntiFreeze, DataThatNeverStopsStillLeavesTheWindowsTheirEvents)
{
    constexpr double kMaxGapMs = 500;
    const std::string line = "200 " + std::string(600, 'x');
    for (const bool deadline : {false, true}) {
        SCOPED_TRACE(deadline ? "reply under a deadline" : "line without a time limit");
        PumpReset reset;
        Pair p;
        TNetAntiFreeze af;
        af.SetIdleTimeOut(10);
        EXPECT_EQ(af.PumpFloor(), 50);
        using clock = std::chrono::steady_clock;
        std::vector<clock::time_point> pumps;
        TNetAntiFreeze::SetEventPump([&](TNetPumpMode) { pumps.push_back(clock::now()); });
        std::thread sender([&] {
            for (const char c : line + "\r\n") {
                nettest::sendAll(p.srv, std::string(1, c));
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        });
        const auto start = clock::now();
        if (deadline) {
            p.c.ReadTimeout = 20000;
            EXPECT_EQ(p.c.GetResponse({200}), 200);
            EXPECT_EQ(p.c.GetCmdResult(), line);
        } else {
            EXPECT_EQ(p.c.ReadLn(), line);
        }
        const auto end = clock::now();
        sender.join();
        double longest = 0;
        auto last = start;
        pumps.push_back(end);
        for (const auto t : pumps) {
            longest = std::max(longest, std::chrono::duration<double, std::milli>(t - last).count());
            last = t;
        }
        EXPECT_LE(longest, kMaxGapMs) << pumps.size() - 1 << " pumps in "
                                      << std::chrono::duration<double, std::milli>(end - start).count() << " ms";
    }
}

TEST(NetAntiFreeze, InactiveOrMissingMeansPlainWaits)
{
    PumpReset reset;
    Pair p;
    int pumps = 0;
    TNetAntiFreeze::SetEventPump([&](TNetPumpMode) { ++pumps; });
    EXPECT_FALSE(p.c.Binding().Readable(30));  // no instance
    {
        TNetAntiFreeze af;
        af.SetIdleTimeOut(10);
        af.SetActive(false);
        EXPECT_FALSE(p.c.Binding().Readable(30));
        EXPECT_EQ(pumps, 0);
        // Active: slices of 10 ms, each pumped (fewer when the loaded
        // machine stretches one).
        af.SetActive(true);
        EXPECT_FALSE(p.c.Binding().Readable(30));
        EXPECT_GE(pumps, 1);
        EXPECT_LE(pumps, 3);
        // Other threads wait without slices and never pump.
        pumps = 0;
        std::thread([&] { EXPECT_FALSE(p.c.Binding().Readable(30)); }).join();
        EXPECT_EQ(pumps, 0);
        // Writes pump only when OnlyWhenIdle is off.
        p.c.Write("a");
        EXPECT_EQ(pumps, 0);
        af.SetOnlyWhenIdle(false);
        p.c.Write("b");
        EXPECT_EQ(pumps, 1);
        af.SetApplicationHasPriority(false);
        TNetPumpMode mode = TNetPumpMode::AllPending;
        TNetAntiFreeze::SetEventPump([&](TNetPumpMode m) { mode = m; });
        p.c.Write("c");
        EXPECT_EQ(mode, TNetPumpMode::OneIfWaiting);
    }
    EXPECT_EQ(TNetAntiFreezeBase::Instance(), nullptr);
}

TEST(NetAntiFreeze, NewestInstanceGovernsAndAnyDestructionClears)
{
    auto *first = new TNetAntiFreeze;
    EXPECT_EQ(TNetAntiFreezeBase::Instance(), first);
    auto *second = new TNetAntiFreeze;
    EXPECT_EQ(TNetAntiFreezeBase::Instance(), second);
    delete first;
    EXPECT_EQ(TNetAntiFreezeBase::Instance(), nullptr);
    delete second;
    EXPECT_EQ(TNetAntiFreezeBase::Instance(), nullptr);
    TNetAntiFreeze d;
    EXPECT_TRUE(d.Active());
    EXPECT_TRUE(d.ApplicationHasPriority());
    EXPECT_TRUE(d.OnlyWhenIdle());
    EXPECT_EQ(d.IdleTimeOut(), 250);
}

TEST(NetAntiFreeze, TimerKeepsFiringDuringABlockingReadLn)
{
    PumpReset reset;
    Pair p;
    TNetAntiFreeze af;
    af.SetIdleTimeOut(1);
    // An interface timer driven by the event pump, every 10 ms; its fifth
    // tick makes the server answer.
    using clock = std::chrono::steady_clock;
    auto next = clock::now() + std::chrono::milliseconds(10);
    int ticks = 0;
    TNetAntiFreeze::SetEventPump([&](TNetPumpMode) {
        if (clock::now() < next)
            return;
        next += std::chrono::milliseconds(10);
        if (++ticks == 5)
            nettest::sendAll(p.srv, "220 ready\r\n");
    });
    EXPECT_EQ(p.c.GetResponse({220}), 220);
    EXPECT_EQ(ticks, 5);
}

namespace {
// The floor's clock, moved by the test alone: a pump is due exactly when
// the test says so, whatever the machine's load.
std::atomic<int64_t> gFloorMs {0};
TNetClock::time_point floorNow() { return TNetClock::time_point(std::chrono::milliseconds(gFloorMs.load())); }
struct FakeFloorClock {
    FakeFloorClock()
    {
        // Far beyond any pump timed so far, by the real clock or this one.
        const int64_t real =
            std::chrono::duration_cast<std::chrono::milliseconds>(TNetClock::now().time_since_epoch()).count();
        gFloorMs = std::max<int64_t>(gFloorMs.load(), real) + 3600 * 1000;
        TNetAntiFreezeBase::SetFloorClock(floorNow);
    }
    ~FakeFloorClock() { TNetAntiFreezeBase::SetFloorClock(nullptr); }
    void advance(int ms) { gFloorMs += ms; }
};
} // namespace

// The floor pumps a wait that finds data once a slice's length, at most
// half of PumpFloor, has passed since the last pump: with the program's
// settings (slices of 10 ms, floor 50 ms) after 10 ms; with slices longer
// than half the floor, after half of it; never with the floor off. Read
// off a clock of the test's own, so a floor twice as long as promised
// fails at once; the second half pins the same through a wait that finds
// its data ready.
TEST(NetAntiFreeze, TheFloorIsDueASliceOrHalfTheFloorAfterTheLastPump)
{
    PumpReset reset;
    FakeFloorClock clock;
    TNetAntiFreeze af;
    int pumps = 0;
    TNetAntiFreeze::SetEventPump([&](TNetPumpMode) { ++pumps; });
    struct Case {
        int idle, floor, dueMs;  // dueMs 0: never
    };
    const Case cases[] = {{1, 50, 10}, {10, 50, 10}, {20, 50, 20}, {250, 50, 25},
                          {30, 100, 30}, {250, 100, 50}, {5, 0, 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE("slice " + std::to_string(c.idle) + ", floor " + std::to_string(c.floor));
        af.SetIdleTimeOut(c.idle);
        af.SetPumpFloor(c.floor);
        ASSERT_TRUE(TNetAntiFreezeBase::DoProcess(true));
        if (c.dueMs == 0) {
            clock.advance(3600 * 1000);
            EXPECT_FALSE(TNetAntiFreezeBase::PumpDue());
            continue;
        }
        EXPECT_FALSE(TNetAntiFreezeBase::PumpDue());
        clock.advance(c.dueMs - 1);
        EXPECT_FALSE(TNetAntiFreezeBase::PumpDue());
        clock.advance(1);
        EXPECT_TRUE(TNetAntiFreezeBase::PumpDue());
    }

    // A wait whose data are there: it pumps only when the floor is due.
    Pair p;
    af.SetIdleTimeOut(10);
    af.SetPumpFloor(TNetAntiFreezeBase::NetPumpFloor);
    nettest::sendAll(p.srv, "a\r\nb\r\n");
    ASSERT_TRUE(p.c.Binding().Readable(10000));
    pumps = 0;
    clock.advance(10);
    ASSERT_TRUE(p.c.Binding().Readable(10000));
    EXPECT_EQ(pumps, 1);
    clock.advance(9);
    ASSERT_TRUE(p.c.Binding().Readable(10000));
    EXPECT_EQ(pumps, 1);
    clock.advance(1);
    EXPECT_EQ(p.c.ReadLn("", 10000), "a");
    EXPECT_EQ(pumps, 2);
}

// A wait that found its data ready pumps (the floor is due), and a handler
// of that pump reads the data, closes the connection, or closes it and
// connects to a server that stays silent. The read after the wait must
// not block: the wait goes on until its time-out (1 s) or finds the
// connection closed. A blocked read would last until the servers give up
// after 20 s; the bound of 8 s is far from both. Both kinds of wait: a line
// with its own time-out, and a reply under the reply's deadline.
TEST(NetAntiFreeze, APumpThatReadsOrClosesTheConnectionLeavesNoReadBlocked)
{
    enum class Handler { Reads, Closes, ClosesAndConnectsAgain };
    const std::pair<Handler, const char *> handlers[] = {
        {Handler::Reads, "reads"}, {Handler::Closes, "closes"}, {Handler::ClosesAndConnectsAgain, "connects again"}};
    for (const auto &[handler, name] : handlers) {
        for (const bool reply : {false, true}) {
            SCOPED_TRACE(std::string(name) + (reply ? ", reply under a deadline" : ", line with a time-out"));
            PumpReset reset;
            FakeFloorClock clock;
            ScriptedPeer server([](int fd) {
                nettest::sendAll(fd, "200 first\r\n");
                nettest::recvAll(fd, 20000);
            });
            std::unique_ptr<ScriptedPeer> silent;
            if (handler == Handler::ClosesAndConnectsAgain)
                silent = std::make_unique<ScriptedPeer>([](int fd) { nettest::recvAll(fd, 20000); });
            nettest::LoopbackClient c(server.port());
            c.Connect();
            // The line is there before the wait starts.
            ASSERT_TRUE(c.Binding().Readable(10000));
            TNetAntiFreeze af;
            af.SetIdleTimeOut(250);
            bool acted = false;
            std::string readInPump;
            TNetAntiFreeze::SetEventPump([&](TNetPumpMode) {
                if (acted)
                    return;
                acted = true;
                switch (handler) {
                case Handler::Reads: readInPump = c.ReadLn("", 10000); break;
                case Handler::Closes: c.Disconnect(); break;
                case Handler::ClosesAndConnectsAgain:
                    c.Disconnect();
                    c.Port = silent->port();
                    c.Connect();
                    break;
                }
            });
            const auto start = std::chrono::steady_clock::now();
            std::string got = "(raised)";
            try {
                if (reply) {
                    c.ReadTimeout = 1000;
                    c.GetResponse({});
                    got = c.GetCmdResult();
                } else {
                    got = c.ReadLn("", 1000);
                }
            } catch (const Exception &) {
            }
            const double ms =
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
            EXPECT_TRUE(acted);
            EXPECT_LT(ms, 8000);
            if (handler == Handler::Reads) {
                EXPECT_EQ(readInPump, "200 first");
            }
            // The outer wait never gets the line the handler took.
            EXPECT_NE(got, "200 first");
            TNetAntiFreeze::SetEventPump(nullptr);
            c.Disconnect();
        }
    }
}
