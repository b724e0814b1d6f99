// The anti-freeze's pump may run longer than a wait (a window repainting, a
// modal box with its own event loop). Only the deadline of a whole reply
// ends the connection when the pump outlasts it: a short look whether the
// peer has closed, or a line's own wait, just ends and leaves the socket
// usable. Here the pump runs 50 ms per call (or a "box" for seconds) and
// fires the expiry of due waits every millisecond or ten, as the program's
// timer does.
#include "netclient/NetAntiFreeze.h"
#include "netclient/NetHTTP.h"
#include "netclient/NetTCPClient.h"
#include "netclient/NetTestPeers.h"
#include "netclient/NestedWaits.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <ostream>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;
using nettest::Listener;
using Client = nettest::LoopbackClient;

// Past a deadline, a loaded two-core machine gets to it within this; a
// deadline that waits for the pump or for another wait is seconds late.
constexpr double kSlackMs = 1000.0;

double msSince(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }

struct PumpReset {
    ~PumpReset() { TNetAntiFreeze::SetEventPump(nullptr); }
};

// What the program's timer does while a pump runs: the waits whose
// deadline has come are expired.
void expireDue()
{
    TNetClock::time_point deadline;
    if (TNetAntiFreezeBase::PumpingDeadline(deadline) && NetMillisecondsLeft(deadline) == 0)
        TNetAntiFreezeBase::ExpireDueWaits();
}

// Runs the pump's part for ms milliseconds, expiring due waits every step.
void pumpFor(int ms, int stepMs, const std::function<void()> &each = {})
{
    const auto end = Clock::now() + std::chrono::milliseconds(ms);
    while (Clock::now() < end) {
        usleep(useconds_t(stepMs) * 1000);
        expireDue();
        if (each)
            each();
    }
}

using nettest::shutDownBothWays;

// ---- a pump that outlasts a wait ------------------------------------------------------

struct WaitCase {
    const char *name;
    // The wait; the client's ReadTimeout is 300 ms.
    std::function<void(TNetTCPClient &)> wait;
    // The connection must stay usable (else: end at the time-out).
    bool usable;
};

void PrintTo(const WaitCase &c, std::ostream *os) { *os << c.name; }

class PumpOutlastsAWait : public ::testing::TestWithParam<WaitCase> {};

TEST_P(PumpOutlastsAWait, OnlyTheWholeReplysDeadlineEndsTheConnection)
{
    const WaitCase &c = GetParam();
    PumpReset reset;
    Listener l;
    Client client(l.port());
    client.Connect();
    const int srv = l.accept();
    ASSERT_GE(srv, 0);
    client.ReadTimeout = 300;
    TNetAntiFreeze af;
    af.SetIdleTimeOut(1);
    TNetAntiFreeze::SetEventPump([](TNetPumpMode) { pumpFor(50, 1); });
    const int fd = int(client.Binding().Handle.load());
    const auto t0 = Clock::now();
    int error = 0;
    try {
        c.wait(client);
    } catch (const ENetSocketError &e) {
        error = e.SocketErrorCode;
    }
    const double ms = msSince(t0);
    if (c.usable) {
        EXPECT_EQ(error, 0);
        EXPECT_FALSE(shutDownBothWays(fd));
        EXPECT_TRUE(client.Connected());
        // The next reply comes over the same connection.
        ASSERT_TRUE(nettest::sendAll(srv, "200 still here\r\n"));
        EXPECT_EQ(client.GetResponse({200}), 200);
        EXPECT_EQ(client.GetCmdResult(), "200 still here");
    } else {
        EXPECT_EQ(error, WSAETIMEDOUT);
        EXPECT_GE(ms, 300.0 - 1);
        EXPECT_LE(ms, 300.0 + kSlackMs);
        EXPECT_FALSE(client.Binding().HandleAllocated);
        // The peer sees the close.
        EXPECT_EQ(nettest::recvAll(srv, 3000), "");
    }
    close(srv);
}

INSTANTIATE_TEST_SUITE_P(
    Pump50ms, PumpOutlastsAWait,
    ::testing::Values(
        // After a reply: is the connection still there? (1 ms)
        WaitCase {"ProbeOf1ms", [](TNetTCPClient &c) { c.CheckForGracefulDisconnect(false); }, true},
        // A line read with a short wait of its own, outside any reply.
        WaitCase {"LineWaitOf5ms",
                  [](TNetTCPClient &c) {
                      c.ReadLn(std::string(), 5);
                      EXPECT_TRUE(c.ReadLnTimedOut);
                  },
                  true},
        // A whole reply that never comes: it ends at the time-out.
        WaitCase {"WholeReplyOf300ms", [](TNetTCPClient &c) { c.GetResponse({}); }, false},
        // A line read for itself is a reply of its own.
        WaitCase {"ReplyLineOf300ms", [](TNetTCPClient &c) { c.ReadLnSkipEmpty(); }, false}),
    [](const ::testing::TestParamInfo<WaitCase> &i) { return std::string(i.param.name); });

// ---- two pumping waits, one inside the other -------------------------------------------

using nettest::NestedCase;

class NestedPumpingWaits : public ::testing::TestWithParam<NestedCase> {};

// The inner wait's pump keeps a box open for longer than both time-outs:
// each connection ends at its own deadline, neither earlier (cut by the
// other's) nor later (held by the other's).
TEST_P(NestedPumpingWaits, EachConnectionEndsAtItsOwnDeadline)
{
    const NestedCase &c = GetParam();
    const int boxMs = c.boxMs();
    PumpReset reset;
    nettest::LoopbackConnection outer(c.outerMs), inner(c.innerMs);
    ASSERT_GE(outer.peer, 0);
    ASSERT_GE(inner.peer, 0);
    TNetAntiFreeze af;
    af.SetIdleTimeOut(10);
    const auto t0 = Clock::now();
    double outerShut = -1, innerShut = -1;
    int depth = 0;
    bool started = false;
    int innerError = 0;
    TNetAntiFreeze::SetEventPump([&](TNetPumpMode) {
        if (depth == 0 && !started) {
            // A handler of the outer wait's pump starts the inner exchange.
            started = true;
            ++depth;
            innerError = nettest::replyError(inner.client);
            --depth;
        } else if (depth == 1) {
            // A handler of the inner wait's pump opens a box.
            ++depth;
            pumpFor(boxMs, 10, [&] {
                if (outerShut < 0 && shutDownBothWays(outer.fd()))
                    outerShut = msSince(t0);
                if (innerShut < 0 && shutDownBothWays(inner.fd()))
                    innerShut = msSince(t0);
            });
            --depth;
        }
    });
    const int outerError = nettest::replyError(outer.client);
    nettest::expectEndedAt(outerError, outerShut, c.outerMs, kSlackMs);
    nettest::expectEndedAt(innerError, innerShut, c.innerMs, kSlackMs);
}

INSTANTIATE_TEST_SUITE_P(Orders, NestedPumpingWaits,
                         ::testing::ValuesIn(nettest::kNestedCases),
                         [](const ::testing::TestParamInfo<NestedCase> &i) { return std::string(i.param.name); });

// ---- a request body the peer stops taking --------------------------------------------

// 32 MiB: more than loopback's socket buffers hold.
const std::string kBody(32 * 1024 * 1024, 'x');

struct BoxCase {
    const char *name;
    // The anti-freeze pumps after sends too (not only when a wait is idle).
    bool pumpAfterSends;
    // The box opens at this pump (1: the first) or, when 0, at the first
    // pump 200 ms after the request started (a wait for room to send).
    int atPump;
};

void PrintTo(const BoxCase &c, std::ostream *os) { *os << c.name; }

class PostUnderABox : public ::testing::TestWithParam<BoxCase> {};

// A box opens while the body goes out (a handler run by the pump) and
// stays open for 2 s; the peer takes the head and nothing more. The
// connection ends at the reply's deadline (1 s from the request), not when
// the box closes, and the request ends timed out.
TEST_P(PostUnderABox, APostBodyThePeerStopsTakingEndsAtTheReplysDeadline)
{
    const BoxCase &c = GetParam();
    PumpReset reset;
    std::atomic<bool> stop {false};
    nettest::ScriptedPeer peer([&stop](int fd) {
        const int small = 64 * 1024;
        setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        nettest::recvLine(fd, 5000);
        const auto end = Clock::now() + std::chrono::seconds(10);
        while (!stop && Clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    });
    TNetMemoryStream body;
    body.Write(kBody.data(), int64_t(kBody.size()));
    TNetMemoryStream reply;
    TNetHTTP http;
    http.ReadTimeout = 1000;
    http.ConnectTimeout = 1000;
    TNetAntiFreeze af;
    af.SetIdleTimeOut(10);
    af.SetOnlyWhenIdle(!c.pumpAfterSends);
    int pumps = 0;
    bool opened = false;
    double shutAt = -1;
    const auto t0 = Clock::now();
    TNetAntiFreeze::SetEventPump([&](TNetPumpMode) {
        ++pumps;
        if (opened || (c.atPump > 0 ? pumps != c.atPump : msSince(t0) < 200))
            return;
        opened = true;
        const int fd = int(http.Binding().Handle.load());
        pumpFor(2000, 10, [&] {
            if (shutAt < 0 && shutDownBothWays(fd))
                shutAt = msSince(t0);
        });
    });
    int error = 0;
    try {
        http.Post("http://127.0.0.1:" + std::to_string(peer.port()) + "/submit", &body, &reply);
    } catch (const ENetSocketError &e) {
        error = e.SocketErrorCode;
    }
    const double ms = msSince(t0);
    stop = true;
    EXPECT_EQ(error, WSAETIMEDOUT);
    ASSERT_TRUE(opened);
    EXPECT_GE(shutAt, 1000.0 - 1);
    EXPECT_LE(shutAt, 1000.0 + kSlackMs);
    // The request ended once the box had closed.
    EXPECT_GE(ms, 2000.0);
    EXPECT_FALSE(http.Binding().HandleAllocated);
}

INSTANTIATE_TEST_SUITE_P(
    Boxes, PostUnderABox,
    ::testing::Values(
        // The second pump follows a send (the head or the body's first
        // block; the first may be the connect's wait).
        BoxCase {"AfterASend", true, 2},
        // As the program sets the anti-freeze: only idle waits pump, here
        // the wait for room once the peer's window is full.
        BoxCase {"WhileWaitingForRoom", false, 0}),
    [](const ::testing::TestParamInfo<BoxCase> &i) { return std::string(i.param.name); });

} // namespace
