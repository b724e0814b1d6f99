// The program's own event pump (installed as at start-up) under the network
// waits: two waits pumping one inside the other each end at their own
// deadline, the options window's log keeps showing an exchange's steps
// while it runs, and it shows what an HTTP server said before a time-out
// as it does for cddbp.
#include "ui_Main.h"  // before the fixture, so this target generates it
#include "OnlinePeers.h"

#include "discdb/CDDB.h"
#include "discdb/CDDBExchange.h"
#include "discdb/NetPump.h"
#include "netclient/NetAntiFreeze.h"
#include "netclient/NestedWaits.h"
#include "netclient/NetTestPeers.h"
#include "platform/Cp1252.h"
#include "ui_CDDB.h"

#include <QEventLoop>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>

#include <chrono>
#include <ostream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Past a deadline, a loaded two-core machine gets to it within this; a
// deadline held by another wait's is a second and more late.
constexpr double kSlackMs = 1000.0;

double msSince(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }

using nettest::shutDownBothWays;

using nettest::NestedCase;

class PumpedNestedWaits : public ::testing::TestWithParam<NestedCase> {};

// A handler run by the outer wait's pump starts another exchange, and a
// handler run by that one's pump opens a box (an event loop of its own)
// for longer than both time-outs: each connection ends at its own
// deadline, neither cut early by the other's nor held late by it.
TEST_P(PumpedNestedWaits, EachConnectionEndsAtItsOwnDeadline)
{
    const NestedCase &c = GetParam();
    const int boxMs = c.boxMs();
    netpump::Install();
    TNetAntiFreeze af;
    af.SetIdleTimeOut(netpump::kIdleTimeOut);
    nettest::LoopbackConnection outer(c.outerMs), inner(c.innerMs);
    ASSERT_GE(outer.peer, 0);
    ASSERT_GE(inner.peer, 0);
    const auto t0 = Clock::now();
    double outerShut = -1, innerShut = -1;
    int innerError = 0;
    QTimer::singleShot(0, [&] {
        QTimer::singleShot(0, [&] {
            QEventLoop box;
            QTimer watch;
            QObject::connect(&watch, &QTimer::timeout, [&] {
                if (outerShut < 0 && shutDownBothWays(outer.fd()))
                    outerShut = msSince(t0);
                if (innerShut < 0 && shutDownBothWays(inner.fd()))
                    innerShut = msSince(t0);
            });
            watch.start(10);
            QTimer::singleShot(boxMs, &box, &QEventLoop::quit);
            box.exec();
        });
        innerError = nettest::replyError(inner.client);
    });
    const int outerError = nettest::replyError(outer.client);
    nettest::expectEndedAt(outerError, outerShut, c.outerMs, kSlackMs);
    nettest::expectEndedAt(innerError, innerShut, c.innerMs, kSlackMs);
}

INSTANTIATE_TEST_SUITE_P(Orders, PumpedNestedWaits,
                         ::testing::ValuesIn(nettest::kNestedCases),
                         [](const ::testing::TestParamInfo<NestedCase> &i) { return std::string(i.param.name); });

// ---- the options window's log ---------------------------------------------------------

class PumpedOptionsLog : public OnlinePeersFixture {
protected:
    void SetUp() override
    {
        OnlinePeersFixture::SetUp();
        netpump::Install();
    }
    void open(bool http, const std::string &timeOut)
    {
        openWindows(peerOptions(http, timeOut));
        form->GrabCDForm = grab.get();
        form->CDDBOptForm = options.get();
        options->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(options.get()));
        dialogs.Calls.clear();
    }
    QStringList log() const { return options->ui->ConnectionStat->toPlainText().split(u'\n'); }
};

constexpr const char *kSitesLine = "210 OK, site information follows (until terminating `.')";
constexpr const char *kSiteLine = "cddb.example.org cddbp 8880 - N000.00 W000.00 Example";

// The log is written in batches; a batch after the first shows while the
// exchange still runs. The greeting comes in two pieces 300 ms apart (the
// first batch shows meanwhile), and the server takes 1.5 s to answer the
// sites command: the steps up to it show while it waits.
TEST_F(PumpedOptionsLog, KeepsShowingTheStepsWhileTheExchangeRuns)
{
    using discdbtest::jsonString;
    cddbpPeer->script(std::string(R"({"split_greeting": true, "slow": {"key": "sites", "after": 1.5, "close": true, )") +
                      R"("first": )" + jsonString(std::string(kSitesLine) + "\r\n" + kSiteLine + "\r\n.\r\n") +
                      "}}");
    open(false, "10");
    if (HasFatalFailure())
        return;
    QStringList during;
    QTimer::singleShot(1300, options.get(), [&] { during = log(); });
    QTest::mouseClick(options->ui->UpdateSitesBtn, Qt::LeftButton);
    EXPECT_TRUE(during.contains(QString::fromLatin1(cddbx::kServerResponding))) << during.join(u'|').toStdString();
    EXPECT_TRUE(during.contains(QString::fromLatin1(cddbx::kGettingSites))) << during.join(u'|').toStdString();
    EXPECT_FALSE(during.contains(QString::fromLatin1(kSitesLine)));
    // And the whole exchange once it has ended.
    EXPECT_TRUE(log().contains(QString::fromLatin1(kSitesLine)));
    EXPECT_TRUE(log().contains(QString::fromLatin1(kSiteLine)));
}

class PumpedOptionsLogAfterATimeOut : public PumpedOptionsLog, public ::testing::WithParamInterface<bool> {};

// A list that starts within the time-out and then trickles on: after the
// time-out the log shows the request's step and the reply line that came,
// over HTTP as over cddbp.
TEST_P(PumpedOptionsLogAfterATimeOut, ShowsWhatTheServerSaid)
{
    using discdbtest::jsonString;
    const bool http = GetParam();
    const std::string first =
        (http ? "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 100000\r\n\r\n" : "") +
        std::string(kSitesLine) + "\r\n";
    peer(http).script(std::string(R"({"slow": {"key": "sites", "after": 0.3, "every": 0.15, "first": )") +
                      jsonString(first) + R"(, "then": )" + jsonString(std::string(kSiteLine) + "\r\n") + "}}");
    open(http, "2");
    if (HasFatalFailure())
        return;
    const auto t0 = Clock::now();
    QTest::mouseClick(options->ui->UpdateSitesBtn, Qt::LeftButton);
    EXPECT_GE(msSince(t0), 2000.0 - 50);
    EXPECT_LE(msSince(t0), 2000.0 + 1500.0);
    EXPECT_EQ(dialogs.MessageBoxes().size(), 1u);
    const QStringList lines = log();
    EXPECT_TRUE(lines.contains(QString::fromLatin1(cddbx::kServerResponding))) << lines.join(u'|').toStdString();
    EXPECT_TRUE(lines.contains(QString::fromLatin1(cddbx::kGettingSites))) << lines.join(u'|').toStdString();
    EXPECT_TRUE(lines.contains(QString::fromLatin1(kSitesLine))) << lines.join(u'|').toStdString();
    EXPECT_FALSE(lines.contains(QString::fromLatin1(cddbx::kSitesOk)));
}

INSTANTIATE_TEST_SUITE_P(Protocols, PumpedOptionsLogAfterATimeOut, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool> &i) { return std::string(i.param ? "Http" : "Cddbp"); });

} // namespace
