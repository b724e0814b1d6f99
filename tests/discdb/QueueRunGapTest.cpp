// The windows keep getting their events through a Queue Manager run of a
// hundred discs against a local database server that answers at once (so
// that hardly a wait of the run finds nothing to read): the scripted server
// closing each connection or keeping it, and nginx. The bound is ten times
// what the program keeps to on an idle machine, far from a loaded
// machine's noise (bench/queue_run_gaps prints the fine figure); a run
// that pumps only after an idle slice leaves the events waiting for most
// of a second and more.
#include "ui_Main.h"  // before the fixture, so this target generates it
#include "GapProbe.h"
#include "NginxDatabase.h"
#include "OnlinePeers.h"
#include "QueueRun.h"

#include "discdb/NetPump.h"
#include "ui_Queue.h"

#include <QPushButton>

#include <memory>
#include <string>

namespace {

constexpr int kDiscs = 100;
// A sanitizer's build takes about ten times as long over the same steps
// (its idle figure is near 200 ms with nginx), so its bound is as far from
// its noise.
constexpr double kMaxGapMs = testutil::kSanitized ? 2500 : 500;

enum class Server { Closing, Keeping, Nginx };

struct ServerCase {
    const char *name;
    Server server;
};

class PumpedQueueRun : public OnlinePeersFixture, public ::testing::WithParamInterface<ServerCase> {
protected:
    void SetUp() override
    {
        OnlinePeersFixture::SetUp();
        // The program's pump, as at start-up.
        netpump::Install();
    }
};

TEST_P(PumpedQueueRun, TheWindowsGetTheirEventsThroughAHundredDiscRun)
{
    const std::vector<std::string> ids = discdbtest::queueIds(kDiscs);
    std::string found;
    for (const std::string &id : ids)
        found += (found.empty() ? "\"" : ", \"") + id + "\"";
    std::unique_ptr<discdbtest::NginxDatabase> nginx;
    int port = httpPeer->port();
    switch (GetParam().server) {
    case Server::Closing:
        httpPeer->script("{\"found\": [" + found + "]}");
        break;
    case Server::Keeping:
        httpPeer->script("{\"found\": [" + found + "], \"keep\": 15}");
        break;
    case Server::Nginx:
        if (!discdbtest::haveNginx())
            GTEST_SKIP() << "nginx-light is not installed";
        nginx = std::make_unique<discdbtest::NginxDatabase>(ids);
        ASSERT_TRUE(nginx->ready());
        port = nginx->port();
        break;
    }
    discdbtest::QueueRun run(dir.path(), port, ids);
    TQueueForm &queue = run.queue();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&queue));
    QTest::mouseClick(queue.ui->SelAllBtn, Qt::LeftButton);
    discdbtest::PostedGapProbe probe;
    probe.start();
    QTest::mouseClick(queue.ui->QuerySelBtn, Qt::LeftButton);
    probe.stop();
    // How long an event waited: a posting thread the loaded machine wakes
    // late adds nothing.
    const double gap = probe.longestWait();
    RecordProperty("longest_gap_ms", int(gap));
    EXPECT_LE(gap, kMaxGapMs) << probe.handled() << " events handled";
    // The run did its work: every disc found and saved, no box.
    EXPECT_EQ(run.saved(), kDiscs);
    for (const ScriptedDialogs::Call &box : dialogs.MessageBoxes())
        ADD_FAILURE() << box.text;
}

const ServerCase kServers[] = {{"Closing", Server::Closing}, {"Keeping15s", Server::Keeping}, {"Nginx", Server::Nginx}};

INSTANTIATE_TEST_SUITE_P(Servers, PumpedQueueRun, ::testing::ValuesIn(kServers),
                         [](const ::testing::TestParamInfo<ServerCase> &i) { return std::string(i.param.name); });

} // namespace
