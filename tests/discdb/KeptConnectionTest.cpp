// HTTP lookups against servers that keep the connection open after a reply
// (nginx's default, and any HTTP/1.1 server answering with a length), with
// the program's own event pump running under every network wait, as it does
// for a user. Driven through the real windows: the grabbing window's "Get
// From Internet" (then Add CD), and the Queue Manager's run over ten queued
// discs. The entry must be read and saved exactly as from a server that
// closes after each reply, with no box; a server that drops the kept
// connection just as it is reused (closing or resetting it) gets the request
// again on a new one.
#include "ui_Main.h"  // before the fixture, so this target generates it
#include "NginxDatabase.h"
#include "OnlinePeers.h"
#include "QueueRun.h"

#include "compilation/Catalogue.h"
#include "discdb/AddCD.h"
#include "discdb/CDDB.h"
#include "discdb/NetPump.h"
#include "discdb/Queue.h"
#include "netclient/NetHTTP.h"
#include "platform/IniFiles.h"
#include "ui_AddCD.h"
#include "ui_Queue.h"

#include <QAction>
#include <QMenu>
#include <QPushButton>
#include <QStatusBar>
#include <QTimer>

#include <memory>
#include <string>
#include <vector>

namespace {

using Lines = std::vector<std::string>;

// The disc of the simulated drive.
constexpr const char *kDiscId = "20033a03";
constexpr const char *kDiscPid = "00000000000D2C3D";

using discdbtest::haveNginx;
using discdbtest::NginxDatabase;
using discdbtest::readReply;

// The scripted server's script: the found discs, and how it keeps its
// connections.
std::string script(const Lines &found, const std::string &keeping)
{
    std::string ids;
    for (const std::string &id : found)
        ids += (ids.empty() ? "\"" : ", \"") + id + "\"";
    return "{\"found\": [" + ids + "]" + keeping + "}";
}

enum class Server { Closing, Keeping, Dropping, Resetting, Nginx };

struct ServerCase {
    const char *name;
    Server server;
};

void PrintTo(const ServerCase &c, std::ostream *os) { *os << c.name; }

class KeptConnection : public OnlinePeersFixture {
protected:
    void SetUp() override
    {
        OnlinePeersFixture::SetUp();
        // The program's pump, as at start-up.
        netpump::Install();
    }
    // The settings aimed at the server of the case (found: the discs it
    // finds); false when the case cannot run here.
    bool serve(Server server, const Lines &found, cddbopts::CDDBOptions &o)
    {
        o = peerOptions(true, "10");
        switch (server) {
        case Server::Closing:
            httpPeer->script(script(found, ""));
            return true;
        case Server::Keeping:
            // An HTTP/1.1 server that keeps each connection for 15 s.
            httpPeer->script(script(found, ", \"keep\": 15"));
            return true;
        case Server::Dropping:
            // It keeps the connection, but lets it go just as the second
            // request comes.
            httpPeer->script(script(found, ", \"keep\": 15, \"drop_second\": true"));
            return true;
        case Server::Resetting:
            // The same, but it resets the connection instead of closing it.
            httpPeer->script(script(found, ", \"keep\": 15, \"drop_second\": true, \"drop_reset\": true"));
            return true;
        case Server::Nginx:
            if (!haveNginx())
                return false;
            nginx = std::make_unique<NginxDatabase>(found);
            if (!nginx->ready())
                return false;
            o.HTTPPortList = {std::to_string(nginx->port())};
            return true;
        }
        return false;
    }
    void getFromInternet()
    {
        QTest::mouseClick(grab->ui->CDDBBtn, Qt::LeftButton);
        QMenu *menu = grab->CDDBPopUpMenu;
        ASSERT_TRUE(menu->isVisible());
        QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(grab->ui->Get_MenuItem).center());
    }
    // The catalogue's section of a disc, key=value lines.
    Lines section(const std::string &pid)
    {
        TMemIniFile ini(form->CatalogueFile);
        TStringList values;
        ini.ReadSectionValues(pid, values);
        Lines out;
        for (int i = 0; i < values.Count(); ++i)
            out.push_back(values[i]);
        return out;
    }
    // Looks the drive's disc up in the grabbing window and adds it to the
    // catalogue; the statuses shown meanwhile go to statuses.
    void lookUpAndAdd(const cddbopts::CDDBOptions &o)
    {
        openGrabbing(o);
        ASSERT_FALSE(HasFatalFailure());
        QObject::connect(grab->ui->ConnStat, &QStatusBar::messageChanged, grab.get(),
                         [this](const QString &m) { statuses.push_back(m.toStdString()); });
        getFromInternet();
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_EQ(dialogs.MessageBoxes().size(), 0u) << dialogs.MessageBoxes().front().text;
        ASSERT_TRUE(grab->ui->AddCDBtn->isEnabled());
        QTest::mouseClick(grab->ui->AddCDBtn, Qt::LeftButton);
        EXPECT_EQ(dialogs.MessageBoxes().size(), 0u);
    }
    // The windows on the settings, the queue window shown over them as at
    // start-up, no box recorded yet.
    std::unique_ptr<TQueueForm> openQueue(const cddbopts::CDDBOptions &o)
    {
        openWindows(o);
        form->GrabCDForm = grab.get();
        form->CDDBOptForm = options.get();
        auto queue = std::make_unique<TQueueForm>();
        queue->LoadSettings = [this] { options->LoadCDDBOptions(); };
        queue->Settings = [this] { return options->Options(); };
        form->QueueForm = queue.get();
        queue->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(queue.get()));
        dialogs.Calls.clear();
        return queue;
    }
    // Every row ticked and asked for.
    static void queryAll(TQueueForm &queue)
    {
        QTest::mouseClick(queue.ui->SelAllBtn, Qt::LeftButton);
        QTest::mouseClick(queue.ui->QuerySelBtn, Qt::LeftButton);
    }
    bool saw(const std::string &status) const
    {
        return std::find(statuses.begin(), statuses.end(), status) != statuses.end();
    }

    std::unique_ptr<NginxDatabase> nginx;
    Lines statuses;
};

class KeptConnectionGrab : public KeptConnection, public ::testing::WithParamInterface<ServerCase> {};

TEST_P(KeptConnectionGrab, TheEntryIsReadAndSavedAsFromAClosingServer)
{
    const ServerCase &c = GetParam();
    cddbopts::CDDBOptions o;
    // First against the scripted server closing after every reply: the
    // entry to match.
    ASSERT_TRUE(serve(Server::Closing, {kDiscId}, o));
    lookUpAndAdd(o);
    if (HasFatalFailure())
        return;
    const Lines reference = section(kDiscPid);
    ASSERT_FALSE(reference.empty());
    EXPECT_NE(std::find(reference.begin(), reference.end(), std::string("artist=Artist ") + kDiscId), reference.end());
    EXPECT_NE(std::find(reference.begin(), reference.end(), std::string("track2=Song 3 of ") + kDiscId),
              reference.end());
    TearDown();
    SetUp();
    statuses.clear();
    if (!serve(c.server, {kDiscId}, o))
        GTEST_SKIP() << "nginx-light is not installed";
    lookUpAndAdd(o);
    if (HasFatalFailure())
        return;
    // The same entry, line for line.
    EXPECT_EQ(section(kDiscPid), reference);
    const bool reconnected = saw(NetRes::RSHTTPReconnecting);
    switch (c.server) {
    case Server::Closing:
        EXPECT_EQ(httpPeer->connections(), 2);
        EXPECT_FALSE(reconnected);
        break;
    case Server::Keeping:
        // Query and read on the one connection the server kept.
        EXPECT_EQ(httpPeer->connections(), 1);
        EXPECT_FALSE(reconnected);
        break;
    case Server::Dropping:
    case Server::Resetting: {
        // The read went again, once, on a new connection, as the status said.
        EXPECT_EQ(httpPeer->connections(), 2);
        EXPECT_TRUE(reconnected);
        int reads = 0;
        for (const std::string &l : httpPeer->received())
            reads += l.find("cmd=cddb+read+rock+") != std::string::npos;
        EXPECT_EQ(reads, 2);
        break;
    }
    case Server::Nginx:
        EXPECT_FALSE(reconnected);
        break;
    }
    EXPECT_EQ(grab->StatusText(), "");
}

// Every kind of server, for the grabbing window and the queue alike.
const ServerCase kServers[] = {{"Closing", Server::Closing},
                               {"Keeping15s", Server::Keeping},
                               {"DroppingOnReuse", Server::Dropping},
                               {"ResettingOnReuse", Server::Resetting},
                               {"Nginx", Server::Nginx}};
std::string ServerName(const ::testing::TestParamInfo<ServerCase> &i) { return i.param.name; }

INSTANTIATE_TEST_SUITE_P(Servers, KeptConnectionGrab, ::testing::ValuesIn(kServers), ServerName);

class KeptConnectionQueue : public KeptConnection, public ::testing::WithParamInterface<ServerCase> {};

// Ten queued discs, the even ones in the database: every one found is
// saved in the catalogue, the others marked not found, and no box shows.
TEST_P(KeptConnectionQueue, EveryFoundDiscIsSavedWithoutABox)
{
    const ServerCase &c = GetParam();
    Lines ids, pids, found;
    std::string queue;
    for (int i = 0; i < 10; ++i) {
        char id[9], pid[17];
        std::snprintf(id, sizeof id, "1b0256%02x", 0x10 + i);
        std::snprintf(pid, sizeof pid, "00000000001111%02X", i);
        ids.push_back(id);
        pids.push_back(pid);
        if (i % 2 == 0)
            found.push_back(id);
        queue += discdbtest::queuedEntry(pid, id);
    }
    testutil::writeFile(dir.file("Queue.ini"), queue);
    cddbopts::CDDBOptions o;
    if (!serve(c.server, found, o))
        GTEST_SKIP() << "nginx-light is not installed";
    std::unique_ptr<TQueueForm> window = openQueue(o);
    ASSERT_FALSE(HasFailure());
    queryAll(*window);
    EXPECT_EQ(dialogs.MessageBoxes().size(), 0u)
        << (dialogs.MessageBoxes().empty() ? std::string() : dialogs.MessageBoxes().front().text);
    EXPECT_NE(window->StatusText(), "Connection Error!");
    window->close();
    window.reset();
    TMemIniFile catalogueIni(form->CatalogueFile);
    TMemIniFile queueIni(dir.file("Queue.ini"));
    for (size_t i = 0; i < ids.size(); ++i) {
        SCOPED_TRACE(ids[i]);
        const bool isFound = i % 2 == 0;
        EXPECT_EQ(queueIni.ReadString(pids[i], "queried", ""), "Yes");
        EXPECT_EQ(queueIni.ReadString(pids[i], "founded", ""), isFound ? "Yes" : "No");
        if (isFound) {
            EXPECT_EQ(catalogueIni.ReadString(pids[i], catalogue::kArtist, ""), "Artist " + ids[i]);
            EXPECT_EQ(catalogueIni.ReadString(pids[i], catalogue::kTitle, ""), "Title " + ids[i]);
            EXPECT_EQ(catalogueIni.ReadString(pids[i], catalogue::TrackKey(2), ""), "Song 3 of " + ids[i]);
        } else {
            EXPECT_EQ(catalogueIni.ReadString(pids[i], catalogue::kArtist, ""), "");
        }
    }
}

// The server drops the kept connection as the read comes, and answers the
// read on the new connection 300 ms late: meanwhile the queue window's
// status says that the client connects again.
TEST_F(KeptConnection, TheQueueSaysItConnectsAgain)
{
    using discdbtest::jsonString;
    const std::string id = "1b025610";
    const std::string entry = readReply(id);
    const std::string response = "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: " +
                                 std::to_string(entry.size()) + "\r\n\r\n" + entry;
    testutil::writeFile(dir.file("Queue.ini"), discdbtest::queuedEntry("0000000000111100", id));
    httpPeer->script(script({id}, R"(, "keep": 15, "drop_second": true, "slow": {"key": "read", "after": 0.3, )"
                                  R"("close": true, "first": )" + jsonString(response) + "}"));
    std::unique_ptr<TQueueForm> queue = openQueue(peerOptions(true, "10"));
    ASSERT_FALSE(HasFailure());
    QTimer sample;
    QObject::connect(&sample, &QTimer::timeout, [&] { statuses.push_back(queue->StatusText()); });
    sample.start(20);
    queryAll(*queue);
    sample.stop();
    EXPECT_TRUE(saw(NetRes::RSHTTPReconnecting));
    EXPECT_EQ(dialogs.MessageBoxes().size(), 0u);
    EXPECT_EQ(httpPeer->connections(), 2);
    queue->close();
    queue.reset();
    EXPECT_EQ(TMemIniFile(form->CatalogueFile).ReadString("0000000000111100", catalogue::kArtist, ""), "Artist " + id);
}

INSTANTIATE_TEST_SUITE_P(Servers, KeptConnectionQueue, ::testing::ValuesIn(kServers), ServerName);

} // namespace
