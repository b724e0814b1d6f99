// How long the windows wait for their events while the web update waits on
// the network: another thread posts an event to the interface thread every
// 10 ms, and the figure is the longest time between two of them handled.
// The real update window runs offscreen with the program's event pump, its
// Start clicked, against loopback servers:
//   - a large file from nginx-light (the figure spans the file's transfer,
//     from its first block to its last); the download itself, from its
//     status line to its last block, is timed beside the curl command-line
//     tool (libcurl's own client) fetching the same file after each of its
//     runs, timed by curl's own clock (-w %{time_total}: from the request's
//     start to its last byte, the process's start-up not counted), with the
//     target of at most 3 times curl's time;
//   - the same file from a scripted peer that keeps sending it in small
//     pieces, never leaving the transfer a wait of a whole slice;
//   - the control file from a server that answers only after 2 s, and the
//     result post to such a server (the figure spans the whole run).
// Each figure (median and worst of the runs) is printed beside its target
// of 50 ms; for comparison the same runs follow with waits of 100 ms
// between the transfer's steps, as the transfer loop waited before (the
// post waited in libcurl's own loop then, up to a second, which cannot be
// switched back). It informs and always exits 0.
//   update_gaps [runs of each, default 3] [megabytes of the large file, default 32]
#include "BenchUtil.h"
#include "common/TestUtil.h"
#include "discdb/GapProbe.h"
#include "netclient/NetTestPeers.h"
#include "platform/ScriptedDialogs.h"
#include "webupdate/Update.h"
#include "webupdate/WUpdate.h"
#include "ui_Update.h"

#include <QApplication>
#include <QPushButton>
#include <QTest>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr double kTargetMs = 50.0;

constexpr double kTimesCurl = 3.0;

struct Figures {
    std::vector<double> gaps;
    std::vector<double> runMs;
    std::vector<double> downloadMs;   // the listed file: its status line to its last block
    int failed = 0;   // runs that did not install the file (or post) as they should
};

// One way the update is served: the control file's address and text, the
// file it lists (empty: none) and where the result post goes (empty: none).
struct Serving {
    std::string control, controlText, file, fileName, post;
};

std::string Listing(const std::string &file)
{
    return "[update]\nsignature=WebUpdate\nunconditional=1\n" +
           (file.empty() ? std::string() : "[files]\ncount=1\n[file1]\nurl=" + file + "\n");
}

// Runs the update window's Start runs times with the transfers' waits at
// sliceMs; serve makes the servers of one run (and says how).
// after: called after each run (the peer's turn beside it), when given.
Figures Measure(const std::string &root, const std::function<Serving(std::vector<std::shared_ptr<void>> &)> &serve,
                int sliceMs, int runs, ScriptedDialogs &dialogs, const std::function<void()> &after = {})
{
    Figures f;
    for (int i = 0; i < runs; ++i) {
        testutil::TempDir app;
        std::vector<std::shared_ptr<void>> servers;
        const Serving s = serve(servers);
        testutil::writeFile(root + "/update.inf", s.controlText);
        testutil::writeFile(app.file("WebUpdate.ini"), "[Update]\r\nURL=" + s.control + "\r\n");
        QWidget mainWindow;
        auto wu = std::make_unique<TWebUpdate>();
        SetupMainWebUpdate(*wu);
        wu->AppFolder = app.path();
        wu->RegistryFile = app.file("WebUpdate.ini");
        wu->WaitSliceMs = sliceMs;
        if (!s.post.empty())
            wu->PostUpdateInfo() = TPostUpdateInfo{s.post, "/result", "x=1", true, ""};
        TUpdateForm form(&mainWindow, std::move(wu));
        mainWindow.show();
        form.show();
        // The figure spans the listed file's transfer, or the whole run.
        discdbtest::PostedGapProbe probe;
        bool probing = false;
        TWebUpdate *w = form.WebUpdate;
        auto progress = w->OnFileProgress;
        std::chrono::steady_clock::time_point asked {};
        w->OnFileProgress = [&](TWebUpdate *sender, const std::string &file, int64_t pos, int64_t size) {
            progress(sender, file, pos, size);
            if (s.file.empty() || file != app.file(s.fileName))
                return;
            if (!probing && pos < size) {
                probe.start();
                probing = true;
            } else if (probing && pos == size) {
                f.gaps.push_back(probe.stop());
                probing = false;
            }
            if (pos == size && asked != std::chrono::steady_clock::time_point {})
                f.downloadMs.push_back(bench::MsSince(asked));
        };
        auto status = w->OnStatus;
        w->OnStatus = [&](TWebUpdate *sender, const std::string &text, int32_t code, int32_t err) {
            if (!s.file.empty() && text == "Download : " + s.file)
                asked = std::chrono::steady_clock::now();
            status(sender, text, code, err);
        };
        dialogs.Reset();
        dialogs.AnswerButton(Dialogs::Button::Yes);
        const auto t0 = std::chrono::steady_clock::now();
        if (s.file.empty())
            probe.start();
        QTest::mouseClick(form.ui->StartUpdateBtn, Qt::LeftButton);
        const auto end = t0 + std::chrono::seconds(120);
        while (w->Busy() && std::chrono::steady_clock::now() < end)
            QTest::qWait(10);
        if (s.file.empty())
            f.gaps.push_back(probe.stop());
        else if (probing)
            probe.stop();
        f.runMs.push_back(bench::MsSince(t0));
        const bool installed = s.file.empty() || testutil::fileExists(app.file(s.fileName));
        bool errorBox = false;
        for (const ScriptedDialogs::Call &box : dialogs.MessageBoxes())
            errorBox = errorBox || box.icon == Dialogs::Icon::Error;
        if (w->Busy() || !installed || errorBox)
            ++f.failed;
        QTest::mouseClick(form.ui->CloseUpdateBtn, Qt::LeftButton);
        if (after)
            after();
    }
    return f;
}

// curlMs: the same file's time with curl, when the run's download is held
// against it (0: not).
void Report(const char *what, const char *waits, const Figures &f, bool withTarget, double curlMs = 0)
{
    bench::PrintGaps(what, 34, waits, 22, f.gaps, withTarget ? kTargetMs : 0);
    std::printf("  %-34s %-22s run of %.0f ms (median)%s\n", "", "", bench::Median(f.runMs),
                f.failed ? "  WRONG: a run did not do what it should" : "");
    if (f.downloadMs.empty())
        return;
    const double download = bench::Median(f.downloadMs);
    std::printf("  %-34s %-22s download of %.0f ms (median, worst %.0f)", "", "", download,
                bench::Max(f.downloadMs));
    if (curlMs > 0)
        std::printf(", %.2f times curl's own %.0f ms   target <= %.0f times%s", download / curlMs, curlMs, kTimesCurl,
                    download <= kTimesCurl * curlMs ? "" : "  MISS");
    std::printf("\n");
}

// Sends an HTTP answer with body in pieces of piece bytes, a short pause
// after each: data keep coming, never a whole wait slice apart.
void Trickle(int fd, const std::string &body, size_t piece)
{
    nettest::recvHead(fd);
    if (!nettest::sendAll(fd, "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) +
                                  "\r\nConnection: close\r\n\r\n"))
        return;
    for (size_t at = 0; at < body.size(); at += piece) {
        if (!nettest::sendAll(fd, body.substr(at, piece)))
            return;
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    nettest::recvAll(fd, 2000);
}

// Answers one request after a pause of 2 s.
void Late(int fd, const std::string &body)
{
    nettest::recvHead(fd);
    std::this_thread::sleep_for(std::chrono::seconds(2));
    nettest::sendAll(fd, "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) +
                             "\r\nConnection: close\r\n\r\n" + body);
    nettest::recvAll(fd, 2000);
}

} // namespace

int main(int argc, char **argv)
{
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    const int megabytes = argc > 2 ? std::max(1, std::atoi(argv[2])) : 32;
    const bench::QtRuntimeFolder runtime;
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    bench::TempFolder home("mixdeck-bench-update");
    bench::TempFolder root("mixdeck-bench-update-root");
    if (!home.Made() || !root.Made()) {
        std::printf("no temporary folder: nothing measured\n");
        return 0;
    }
    setenv("MIXDECK_HOME", home.Path().c_str(), 1);
    QApplication app(argc, argv);
    ScriptedDialogs dialogs;
    Dialogs::ScopedService scoped {dialogs};

    const std::string big = bench::PatternBytes(size_t(megabytes) << 20);
    const std::string trickled = bench::PatternBytes(size_t(4) << 20);
    testutil::writeFile(root.File("big.bin"), big);
    const nettest::NginxPeer nginx(root.Path());

    using Servers = std::vector<std::shared_ptr<void>>;
    struct Case {
        std::string name;
        std::function<Serving(Servers &)> serve;
        bool againstCurl = false;   // the download held against curl's
    };
    std::vector<Case> cases;
    if (nginx.ready())
        cases.push_back({std::to_string(megabytes) + " MB from nginx", [&](Servers &) {
                             return Serving {nginx.url("update.inf"), Listing(nginx.url("big.bin")),
                                             nginx.url("big.bin"), "big.bin", ""};
                         }, true});
    else
        std::printf("  nginx not started here: its download not measured\n");
    cases.push_back({"4 MB from a peer that keeps sending", [&](Servers &servers) {
                         auto peer = std::make_shared<nettest::ScriptedPeer>(
                             [&trickled](int fd) { Trickle(fd, trickled, 1024); });
                         servers.push_back(peer);
                         const std::string file = "http://127.0.0.1:" + std::to_string(peer->port()) + "/small.bin";
                         return Serving {"", "", file, "small.bin", ""};
                     }});
    cases.push_back({"control file answered after 2 s", [&](Servers &servers) {
                         auto peer = std::make_shared<nettest::ScriptedPeer>(
                             [](int fd) { Late(fd, Listing("")); });
                         servers.push_back(peer);
                         return Serving {"http://127.0.0.1:" + std::to_string(peer->port()) + "/update.inf", "", "",
                                         "", ""};
                     }});
    cases.push_back({"result post answered after 2 s", [&](Servers &servers) {
                         auto peer = std::make_shared<nettest::ScriptedPeer>([](int fd) { Late(fd, "ok"); });
                         servers.push_back(peer);
                         return Serving {"", Listing(""), "", "", "127.0.0.1:" + std::to_string(peer->port())};
                     }});
    // The peer: libcurl's own client fetching the large file after each of
    // the program's runs, by its own clock.
    std::vector<double> curlTimes, curlProcess;
    const auto curlOnce = [&] {
        std::string out;
        const std::string target = root.File("curl.out");
        const double process = bench::TimeMs([&] {
            bench::RunFresh({"/usr/bin/curl", "-s", "-o", target, "-w", "%{time_total}", nginx.url("big.bin")}, out);
        });
        char *end = nullptr;
        const double seconds = std::strtod(out.c_str(), &end);
        if (testutil::readFile(target).size() == big.size() && end != out.c_str() && seconds > 0) {
            curlTimes.push_back(seconds * 1000.0);
            curlProcess.push_back(process);
        }
        std::remove(target.c_str());
    };
    // The scripted peers' control files come from nginx, or from a peer of
    // their own where nginx is missing.
    std::printf("longest gap between events posted every 10 ms to the interface thread during a web update,\n"
                "%d runs each (%s)\n",
                runs, bench::LoadText().c_str());
    for (const Case &c : cases) {
        const auto serve = [&](Servers &servers) {
            Serving s = c.serve(servers);
            if (s.control.empty()) {
                const std::string text = s.controlText.empty() ? Listing(s.file) : s.controlText;
                if (nginx.ready()) {
                    s.control = nginx.url("update.inf");
                } else {
                    auto peer = std::make_shared<nettest::ScriptedPeer>([text](int fd) {
                        nettest::recvHead(fd);
                        nettest::sendAll(fd, "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(text.size()) +
                                                 "\r\nConnection: close\r\n\r\n" + text);
                        nettest::recvAll(fd, 2000);
                    });
                    servers.push_back(peer);
                    s.control = "http://127.0.0.1:" + std::to_string(peer->port()) + "/update.inf";
                }
                s.controlText = text;
            }
            return s;
        };
        const Figures now = Measure(root.Path(), serve, 10, runs, dialogs,
                                    c.againstCurl ? std::function<void()>(curlOnce) : std::function<void()>());
        if (c.againstCurl && curlTimes.empty())
            std::printf("  curl (command line) did not fetch the file: no peer figure\n");
        Report(c.name.c_str(), "waits of 10 ms (now)", now, true, c.againstCurl ? bench::Median(curlTimes) : 0);
        Report(c.name.c_str(), "waits of 100 ms (before)", Measure(root.Path(), serve, 100, runs, dialogs), false);
    }
    if (!curlTimes.empty())
        std::printf("  %-34s %-22s %.0f ms by its own clock (median, worst %.0f), %.0f ms with its process's "
                    "start (median), the same file from nginx\n",
                    "curl (command line)", "", bench::Median(curlTimes), bench::Max(curlTimes),
                    bench::Median(curlProcess));
    std::printf("(%s)\n", bench::LoadText().c_str());
    return 0;
}
