// How long the windows leave their events waiting while the program's own
// file window lists a folder of 20,000 files: another thread posts an event
// to the interface thread every 10 ms, and the figure is the longest time
// one of them waited from its posting until it was handled, from the
// moment the folder is set until the list holds every file (the read on
// its own thread, the hand-over and the list filled a part at a time). The
// time of the whole fill is printed beside it.
//
// The peer is a plain QListWidget shown beside it and filled with the same
// names, already decoded, in one call (addItems) and laid out: the longest
// wait there is the toolkit's own cost of one whole fill, which the window
// spreads over its parts. Ours and the peer take turns round by round. The
// window's longest wait is printed beside its target of 100 ms. It informs
// and always exits 0 (a list that does not hold every file is a failure).
//   chooser_fill [rounds, default 5] [files, default 20000]
#include "BenchUtil.h"
#include "discdb/GapProbe.h"
#include "platform/FileChooser.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QListWidget>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

constexpr double kTargetMs = 100.0;

struct Round {
    double wait = -1;   // the longest wait of a posted event, ms
    double gap = -1;    // the longest time between two handled events, ms
    double ms = -1;     // the whole fill
};

// Runs the event loop until done() holds or the time is up.
bool WaitFor(const std::function<bool()> &done, int timeoutMs)
{
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > timeoutMs)
            return false;
        QEventLoop loop;
        QTimer::singleShot(1, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return true;
}

Round Ours(const std::string &folder, int files)
{
    Round r;
    Dialogs::FileChooser dlg(nullptr, QStringLiteral("Open"), Dialogs::FileChooser::Mode::Open);
    dlg.SetFilters({"Compilations (*.cmp)"}, 0);
    dlg.show();
    QApplication::processEvents();
    discdbtest::PostedGapProbe probe;
    probe.start();
    QElapsedTimer took;
    took.start();
    dlg.SetFolder(folder);
    const bool listed = WaitFor([&] { return dlg.IsListed(); }, 120000);
    r.ms = double(took.nsecsElapsed()) / 1e6;
    r.gap = probe.stop();
    r.wait = probe.longestWait();
    auto *list = dlg.findChild<QListWidget *>(QStringLiteral("listView"));
    if (!listed || !list || list->count() != files) {
        std::fprintf(stderr, "the window did not list the %d files (%d listed)\n", files, list ? list->count() : -1);
        std::exit(1);
    }
    return r;
}

Round Peer(const QStringList &names)
{
    Round r;
    QListWidget list;
    list.resize(540, 300);
    list.show();
    QApplication::processEvents();
    discdbtest::PostedGapProbe probe;
    probe.start();
    QElapsedTimer took;
    took.start();
    list.addItems(names);
    QApplication::processEvents();   // the layout the fill asked for
    r.ms = double(took.nsecsElapsed()) / 1e6;
    r.gap = probe.stop();
    r.wait = probe.longestWait();
    if (list.count() != names.size()) {
        std::fprintf(stderr, "the plain list did not take the names\n");
        std::exit(1);
    }
    return r;
}

} // namespace

int main(int argc, char **argv)
{
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    const int files = argc > 2 ? std::max(1, std::atoi(argv[2])) : 20000;
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    bench::QtRuntimeFolder runtime;
    bench::TempFolder folder("mixdeck-chooser-fill");
    if (!folder.Made()) {
        std::fprintf(stderr, "no folder for the files\n");
        return 1;
    }
    QStringList names;
    for (int i = 0; i < files; ++i) {
        char name[64];
        std::snprintf(name, sizeof name, "tape %05d side %c.cmp", (i * 7919) % files, i % 2 ? 'A' : 'B');
        const int fd = ::open(folder.File(name).c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0600);
        if (fd < 0) {
            std::fprintf(stderr, "cannot make %s\n", name);
            return 1;
        }
        ::close(fd);
        names << QString::fromLatin1(name);
    }
    names.sort();
    QApplication app(argc, argv);
    std::printf("chooser_fill: %d files, %d rounds, %s\n", files, rounds, bench::LoadText().c_str());
    std::vector<double> oursWait, oursGap, oursMs, peerWait, peerGap, peerMs;
    for (int i = 0; i < rounds; ++i) {
        Round o, p;
        if (i % 2) {
            p = Peer(names);
            o = Ours(folder.Path(), files);
        } else {
            o = Ours(folder.Path(), files);
            p = Peer(names);
        }
        oursWait.push_back(o.wait);
        oursGap.push_back(o.gap);
        oursMs.push_back(o.ms);
        peerWait.push_back(p.wait);
        peerGap.push_back(p.gap);
        peerMs.push_back(p.ms);
    }
    bench::PrintGaps("own window, read and fill", 28, "longest wait", 14, oursWait, kTargetMs);
    bench::PrintGaps("own window, read and fill", 28, "longest gap", 14, oursGap, 0);
    bench::PrintGaps("own window, read and fill", 28, "whole fill", 14, oursMs, 0);
    bench::PrintGaps("plain QListWidget, addItems", 28, "longest wait", 14, peerWait, 0);
    bench::PrintGaps("plain QListWidget, addItems", 28, "longest gap", 14, peerGap, 0);
    bench::PrintGaps("plain QListWidget, addItems", 28, "whole fill", 14, peerMs, 0);
    std::printf("chooser_fill done, %s\n", bench::LoadText().c_str());
    return 0;
}
