// How long the windows leave their events waiting during a Queue Manager
// run of 100 discs against a local database server that answers at once:
// another thread posts an event to the interface thread every 10 ms, and
// the figure is the longest time one of them waited from its posting until
// it was handled, from the click on Query to the end of the run. (Not the
// time between two handled events: on a loaded machine the posting thread
// itself wakes late now and then, and that gap is none of the windows'. The
// posting thread's longest pause is printed beside, for what the machine
// did.) The real windows run offscreen, with the program's event pump as at
// start-up, and the click on Query is taken from the running event loop as
// a user's click is. Three servers: the scripted server of the tests
// (tests/peers/cddb_peer.py) closing each connection after its reply, the
// same keeping its connections, and nginx-light (keeping them).
//
// Each figure (median and worst of the runs) is printed beside its target
// of 50 ms; for comparison the same runs follow with the anti-freeze's
// floor switched off (PumpFloor 0: pumping only after a slice in which
// nothing arrived, as the waits did before the floor). It informs and
// always exits 0.
//   queue_run_gaps [runs of each, default 5] [server: closing, keeping or nginx; default all]
#include "BenchUtil.h"
#include "ui_AddCD.h"  // before QueueRun.h, so this target generates it
#include "discdb/CddbPeer.h"
#include "discdb/GapProbe.h"
#include "discdb/NginxDatabase.h"
#include "discdb/QueueRun.h"
#include "discdb/NetPump.h"
#include "netclient/NetAntiFreeze.h"
#include "platform/ScriptedDialogs.h"
#include "ui_Queue.h"

#include <QApplication>
#include <QEventLoop>
#include <QPushButton>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int kDiscs = 100;
constexpr double kTargetMs = 50.0;

struct Figures {
    std::vector<double> waits;
    double postingGap = 0;  // the posting thread's longest pause over all runs
    int saved = 0;          // discs saved in the last run
    int boxes = 0;          // boxes over all runs
    double runMs = 0;       // the last run's length
};

// runs Queue Manager runs against the server on port, the floor at floor ms.
Figures measure(const std::string &folder, int port, const std::vector<std::string> &ids, int floor, int runs,
                ScriptedDialogs &dialogs)
{
    Figures f;
    for (int i = 0; i < runs; ++i) {
        discdbtest::QueueRun run(folder, port, ids);
        // The grabbing window holds the program's anti-freeze.
        if (TNetAntiFreezeBase *antiFreeze = TNetAntiFreezeBase::Instance())
            antiFreeze->SetPumpFloor(floor);
        TQueueForm &queue = run.queue();
        QApplication::processEvents();
        queue.ui->SelAllBtn->click();
        const size_t boxesBefore = dialogs.MessageBoxes().size();
        discdbtest::PostedGapProbe probe;
        const auto t0 = std::chrono::steady_clock::now();
        probe.start();
        // The run starts from the event loop, as a click of the user's.
        QEventLoop loop;
        QTimer::singleShot(0, &loop, [&] {
            queue.ui->QuerySelBtn->click();
            loop.quit();
        });
        loop.exec();
        probe.stop();
        f.waits.push_back(probe.longestWait());
        f.postingGap = std::max(f.postingGap, probe.longestPostingGap());
        f.runMs = bench::MsSince(t0);
        f.boxes += int(dialogs.MessageBoxes().size() - boxesBefore);
        f.saved = run.saved();
    }
    return f;
}

void report(const char *server, const char *pumping, const Figures &f, bool withTarget)
{
    bench::PrintGaps(server, 28, pumping, 26, f.waits, withTarget ? kTargetMs : 0);
    std::printf("  %-28s %-26s run of %.0f ms, %d of %d discs saved, %d boxes; posting paused up to %.0f ms\n", "",
                "", f.runMs, f.saved, kDiscs, f.boxes, f.postingGap);
}

} // namespace

int main(int argc, char **argv)
{
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    const bench::QtRuntimeFolder runtime;
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    bench::TempFolder home("mixdeck-bench-queue");
    if (!home.Made()) {
        std::printf("no temporary folder: nothing measured\n");
        return 0;
    }
    setenv("MIXDECK_HOME", home.Path().c_str(), 1);
    QApplication app(argc, argv);
    netpump::Install();
    ScriptedDialogs dialogs;
    Dialogs::ScopedService scoped {dialogs};

    const std::vector<std::string> ids = discdbtest::queueIds(kDiscs);
    std::string found;
    for (const std::string &id : ids)
        found += (found.empty() ? "\"" : ", \"") + id + "\"";
    discdbtest::CddbPeer closing("http");
    discdbtest::CddbPeer keeping("http");
    closing.script("{\"found\": [" + found + "]}");
    keeping.script("{\"found\": [" + found + "], \"keep\": 15}");
    std::unique_ptr<discdbtest::NginxDatabase> nginx;
    if (discdbtest::haveNginx())
        nginx = std::make_unique<discdbtest::NginxDatabase>(ids);

    struct Server {
        const char *name;
        int port;
        bool ready;
    };
    const Server servers[] = {
        {"scripted, closing", closing.port(), closing.ready()},
        {"scripted, keeping", keeping.port(), keeping.ready()},
        {"nginx", nginx ? nginx->port() : 0, nginx && nginx->ready()},
    };
    std::printf("longest wait of an event posted to the interface thread every 10 ms,\n"
                "Queue Manager run of %d discs, %d runs each (%s)\n",
                kDiscs, runs, bench::LoadText().c_str());
    const std::string only = argc > 2 ? argv[2] : "";
    for (const Server &s : servers) {
        if (!only.empty() && std::string(s.name).find(only) == std::string::npos)
            continue;
        if (!s.ready) {
            std::printf("  %-28s not started here: not measured\n", s.name);
            continue;
        }
        report(s.name, "floor 50 ms (the program)",
               measure(home.Path(), s.port, ids, TNetAntiFreezeBase::NetPumpFloor, runs, dialogs), true);
        report(s.name, "idle slices only (before)", measure(home.Path(), s.port, ids, 0, runs, dialogs), false);
    }
    std::printf("(%s)\n", bench::LoadText().c_str());
    return 0;
}
