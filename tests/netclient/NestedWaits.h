#pragma once
// For the tests of two waits pumping one inside the other: their
// connections, the error a whole reply ends with, and the check that a
// connection ended at its own deadline.
#include "netclient/NetTCPClient.h"
#include "netclient/NetTestPeers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <unistd.h>

namespace nettest {

// A loopback client connected to a listener of its own, with the peer's
// end of the connection (closed with the object).
struct LoopbackConnection {
    explicit LoopbackConnection(int readTimeout) : client(listener.port())
    {
        client.ReadTimeout = readTimeout;
        client.Connect();
        peer = listener.accept();
    }
    ~LoopbackConnection()
    {
        if (peer >= 0)
            close(peer);
    }
    LoopbackConnection(const LoopbackConnection &) = delete;
    LoopbackConnection &operator=(const LoopbackConnection &) = delete;
    // The client's descriptor.
    int fd() { return int(client.Binding().Handle.load()); }
    Listener listener;
    LoopbackClient client;
    int peer = -1;
};

struct NestedCase {
    const char *name;
    int outerMs;  // the outer reply's time-out
    int innerMs;  // the inner one's (its exchange runs inside the outer's pump)
    // How long a box opened inside the inner wait's pump stays open:
    // longer than both.
    int boxMs() const { return std::max(outerMs, innerMs) + 800; }
};

inline void PrintTo(const NestedCase &c, std::ostream *os) { *os << c.name; }

// Either deadline first, far enough apart that one held by the other is
// seen late.
inline const NestedCase kNestedCases[] = {{"InnerEndsFirst", 2000, 300}, {"OuterEndsFirst", 300, 2000}};

// Reads a whole reply; the socket error it ended with (0: none).
inline int replyError(TNetTCPClient &client)
{
    try {
        client.GetResponse({});
    } catch (const ENetSocketError &e) {
        return e.SocketErrorCode;
    }
    return 0;
}

// The reply timed out, and its socket was shut down (at shutAt ms from the
// start, -1: never) no earlier than its deadline and no later than slack
// after it: neither cut by another wait's deadline nor held by it.
inline void expectEndedAt(int error, double shutAt, int deadlineMs, double slackMs)
{
    EXPECT_EQ(error, WSAETIMEDOUT);
    EXPECT_GE(shutAt, deadlineMs - 1.0);
    EXPECT_LE(shutAt, deadlineMs + slackMs);
}

} // namespace nettest
