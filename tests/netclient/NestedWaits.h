#pragma once
// For the tests of two waits pumping one inside the other: the error a
// whole reply ends with, and the check that a connection ended at its
// own deadline.
#include "netclient/NetTCPClient.h"

#include <gtest/gtest.h>

namespace nettest {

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
