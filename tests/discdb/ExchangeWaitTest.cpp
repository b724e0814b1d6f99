// The windows stay alive while an exchange waits on the network: the
// grabbing window's lookup over cddbp and HTTP, the options window's server
// test, a two-row queue run and a submission, each started by a click and
// run against a peer that accepts and then stays silent, or trickles an
// endless reply one byte every 100 ms. A 10 ms timer keeps ticking, the
// process stays idle, the time-out message comes at the time-out and the
// controls are enabled afterwards. And what the user can do meanwhile:
// start a second exchange (refused), close the waiting window or end the
// program (the exchange is aborted at once), and a library thread's
// hand-over while the interface thread idles in its event loop.
#include "ui_Main.h"  // before the fixture, so this target generates it
#include "OnlinePeers.h"

#include "controls/EnhListV.h"
#include "controls/TextFade.h"
#include "discdb/AddCD.h"
#include "discdb/AdviceSubmit.h"
#include "discdb/CDDB.h"
#include "discdb/CDDBOptions.h"
#include "discdb/ChooseCD.h"
#include "discdb/NetPump.h"
#include "discdb/Queue.h"
#include "discdb/Submit.h"
#include "netclient/NetAntiFreeze.h"
#include "netclient/NetExchange.h"
#include "netclient/NetGlobal.h"
#include "netclient/NetHTTP.h"
#include "netclient/NetThread.h"
#include "ui_AddCD.h"
#include "ui_AdviceSubmit.h"
#include "ui_CDDB.h"
#include "ui_Queue.h"

#include <QAction>
#include <QApplication>
#include <QEventLoop>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStatusBar>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <ostream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

// Two discs for the queue run.
const char *kTwoRows =
    "[0000000000111111]\r\ndiscid=1b025603\r\nTotalTracks=3\r\ncategory=N/A\r\nqueried=No\r\nfounded=N/A\r\n"
    "trkframeoffs=150 20000 40000 600\r\ntpt=10:00\r\n"
    "[0000000000333333]\r\ndiscid=0b019002\r\nTotalTracks=2\r\ncategory=N/A\r\nqueried=No\r\nfounded=N/A\r\n"
    "trkframeoffs=150 18930 402\r\ntpt=06:42\r\n";

// A 10 ms timer and what it saw while an exchange ran: its ticks, the
// longest gap between two, and how often the queue window's fader moved on meanwhile.
class TickProbe {
public:
    explicit TickProbe(const TTextFader *fader = nullptr) : fader_(fader)
    {
        timer_.setInterval(10);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            // Only ticks while an exchange waits count.
            if (!TNetExchange::Running()) {
                counting_ = false;
                return;
            }
            const auto now = Clock::now();
            if (counting_)
                maxGap_ = std::max(maxGap_, std::chrono::duration<double, std::milli>(now - last_).count());
            counting_ = true;
            last_ = now;
            ++ticks_;
            if (fader_ && fader_->Active() && fader_->FadePercent() != fadePercent_) {
                fadePercent_ = fader_->FadePercent();
                ++faderSteps_;
            }
        });
        timer_.start();
    }
    int ticks() const { return ticks_; }
    double maxGapMs() const { return maxGap_; }
    int faderSteps() const { return faderSteps_; }

private:
    QTimer timer_;
    const TTextFader *fader_;
    Clock::time_point last_;
    bool counting_ = false;
    int ticks_ = 0;
    double maxGap_ = 0;
    int fadePercent_ = -1;
    int faderSteps_ = 0;
};

// An SMTP peer on a thread of this process: silent (accepts, says
// nothing) or trickling an endless greeting "220-more" line by line, one
// byte every 100 ms, until the client goes away.
class SmtpPeer {
public:
    explicit SmtpPeer(bool trickle)
        : peer_([this, trickle](int fd) {
              const std::string line = "220-more\r\n";
              for (size_t i = 0; !stop_; ++i) {
                  if (trickle && !nettest::sendAll(fd, line.substr(i % line.size(), 1)))
                      return;
                  std::this_thread::sleep_for(std::chrono::milliseconds(100));
              }
          })
    {
    }
    ~SmtpPeer()
    {
        stop_ = true;
        // A peer still waiting for its connection is released by one of our own.
        const int fd = nettest::connectTo(peer_.port());
        if (fd >= 0)
            ::close(fd);
    }
    int port() const { return peer_.port(); }

private:
    std::atomic<bool> stop_ {false};
    nettest::ScriptedPeer peer_;
};

// The four exchanges a click starts.
enum class Exchange { Lookup, ServerTest, QueueRun, Submission };

class ExchangeWaitFixture : public OnlinePeersFixture {
protected:
    void SetUp() override
    {
        OnlinePeersFixture::SetUp();
        stampFirstBox();
    }
    void TearDown() override
    {
        submission.reset();
        queue.reset();
        OnlinePeersFixture::TearDown();
    }
    // The settings file aimed at the peers, then the windows wired as at
    // start-up; the grabbing window has read its disc and holds an entry
    // that may be submitted.
    void open(bool http, const std::string &timeOut, int smtpPort = 0)
    {
        cddbopts::CDDBOptions o = peerOptions(http, timeOut);
        o.SMTPAddr = "127.0.0.1";
        o.CDDBEmail = "freedb-submit@example.org";
        testutil::writeFile(dir.file("Queue.ini"), kTwoRows);
        openGrabbing(o);
        if (::testing::Test::HasFatalFailure())
            return;
        queue = std::make_unique<TQueueForm>();
        queue->LoadSettings = [this] { options->LoadCDDBOptions(); };
        queue->Settings = [this] { return options->Options(); };
        submission = std::make_unique<TEntrySubmission>(*grab, [this] { return options->Options(); }, advice);
        submission->SMTPCli.Port = smtpPort;
        grab->SubmitToInternet = [this] { submission->Submit_MenuItemClick(); };
        form->QueueForm = queue.get();
        grab->ui->CategBox->setCurrentIndex(10);  // " rock"
        grab->ui->ArtistEdit->setText("Some Artist");
        grab->ui->CDTitleEdit->setText("Some Title");
        for (int i = 0; i < grab->ui->TracksList->Items.Count(); ++i)
            grab->ui->TracksList->Items[i]->SetCaption("Track " + std::to_string(i + 1));
        dialogs.Calls.clear();
        firstBox = Clock::time_point();
    }

    // ---- the exchanges, each started by a click ------------------------------------------
    void start(Exchange x)
    {
        switch (x) {
        case Exchange::Lookup:
            getFromInternet();
            break;
        case Exchange::ServerTest:
            testServer();
            break;
        case Exchange::QueueRun:
            runQueue();
            break;
        case Exchange::Submission:
            submit();
            break;
        }
    }
    // A click on the database button, then on the item of its pop-up menu.
    void databaseMenu(QAction *item)
    {
        QTest::mouseClick(grab->ui->CDDBBtn, Qt::LeftButton);
        QMenu *menu = grab->CDDBPopUpMenu;
        if (!menu->isVisible()) {
            ADD_FAILURE() << "the database menu did not show";
            return;
        }
        QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(item).center());
    }
    void getFromInternet() { databaseMenu(grab->ui->Get_MenuItem); }
    void testServer()
    {
        options->show();
        QTest::mouseClick(options->ui->TestServerBtn, Qt::LeftButton);
    }
    void runQueue()
    {
        queue->show();
        QTest::mouseClick(queue->ui->SelAllBtn, Qt::LeftButton);
        QTest::mouseClick(queue->ui->QuerySelBtn, Qt::LeftButton);
    }
    void submit()
    {
        // The advice box is answered with OK; then the transfer runs.
        QTimer::singleShot(0, &advice, [this] { QTest::mouseClick(advice.ui->OkBtn, Qt::LeftButton); });
        databaseMenu(grab->ui->Submit_MenuItem);
    }

    void grabControlsEnabled()
    {
        for (QWidget *w : std::initializer_list<QWidget *> {grab->ui->ArtistEdit, grab->ui->CDTitleEdit,
                                                             grab->ui->CategBox, grab->ui->CDDBBtn,
                                                             grab->ui->GetTracksBtn, grab->ui->ExitBtn,
                                                             grab->ui->TracksPage})
            EXPECT_TRUE(w->isEnabled()) << w->objectName().toStdString();
    }
    void optionsControlsEnabled()
    {
        for (QWidget *w : std::initializer_list<QWidget *> {options->ui->OptionsTab, options->ui->OkBtn,
                                                             options->ui->CancelBtn, options->ui->TestServerBtn})
            EXPECT_TRUE(w->isEnabled()) << w->objectName().toStdString();
    }
    void queueControlsEnabled()
    {
        EXPECT_TRUE(queue->ui->ExitBtn->isEnabled());
        EXPECT_TRUE(queue->ui->QueueEntriesView->isEnabled());
        EXPECT_FALSE(queue->ui->WaitFader->Active());
        EXPECT_FALSE(queue->Running());
    }
    std::vector<std::string> boxTexts() const
    {
        std::vector<std::string> out;
        for (const auto &c : dialogs.MessageBoxes())
            out.push_back(c.text);
        return out;
    }

    TAdviceForm advice;
    std::unique_ptr<TQueueForm> queue;
    std::unique_ptr<TEntrySubmission> submission;
};

// ---- waits on a silent or trickling peer ----------------------------------------------------

struct WaitCase {
    const char *name;
    Exchange kind;
    bool http;
    bool trickle;
    // Where the database peer stops answering or starts trickling (not for
    // the submission).
    const char *stage;

    std::string script() const
    {
        return std::string(R"({")") + (trickle ? "trickle" : "silent") + R"(": ")" + stage + R"("})";
    }
};

void PrintTo(const WaitCase &c, std::ostream *os) { *os << c.name; }

class ExchangeWait : public ExchangeWaitFixture, public ::testing::WithParamInterface<WaitCase> {};

constexpr double kTimeOut = 5.0;
// A deadline kept to the millisecond may end a hair before the test's own
// clock says it is due; a loaded machine (or the thread checker) makes it
// end late by up to this much.
constexpr double kEarly = 0.05;
constexpr double kLate = 1.5;
// A frozen window misses its timer for the whole wait, a spin takes a
// whole core; a loaded machine (a 2-core one running a build beside the
// tests) keeps the process off the processor for half a second at times.
const double kMaxGapMs = nettest::kSanitized ? 2500.0 : 1500.0;
constexpr double kMaxCpuShare = 0.25;

TEST_P(ExchangeWait, WindowsStayAliveAndTheTimeOutEndsTheWait)
{
    const WaitCase &c = GetParam();
    const bool http = c.http;
    std::unique_ptr<SmtpPeer> smtp;
    if (c.kind == Exchange::Submission)
        smtp = std::make_unique<SmtpPeer>(c.trickle);
    else
        (http ? httpPeer : cddbpPeer)->script(c.script());
    open(http, "5", smtp ? smtp->port() : 0);
    ASSERT_NE(TNetAntiFreeze::Instance(), nullptr);

    TickProbe probe(queue->ui->WaitFader);
    const double cpu0 = nettest::cpuSeconds();
    const auto t0 = Clock::now();
    start(c.kind);
    const double elapsed = secondsSince(t0);
    const double cpuShare = (nettest::cpuSeconds() - cpu0) / elapsed;
    RecordProperty("elapsed_ms", int(elapsed * 1000));
    RecordProperty("cpu_per_mille", int(cpuShare * 1000));
    RecordProperty("max_gap_ms", int(probe.maxGapMs()));

    // The windows were served all along, and the process idled. The bounds
    // tell a fault from a loaded machine: a freeze stops the timer for
    // seconds and a spin burns a whole core (the fine figures are
    // bench/wait_figures' to print).
    EXPECT_GT(probe.ticks(), int(kTimeOut * 10));
    EXPECT_LE(probe.maxGapMs(), kMaxGapMs);
    if (!nettest::kSanitized) {
        EXPECT_LT(cpuShare, kMaxCpuShare);
    }
    // The time-out message, at the time-out (the queue's two rows time out
    // one after the other): never before it, and late only by what a
    // loaded machine adds.
    // A lookup's box says below its sentence that the time-out ran out.
    std::vector<std::string> boxes;
    for (const std::string &t : boxTexts()) {
        const std::vector<std::string> lines = cddbx::SplitLines(t, 0);
        boxes.push_back(lines.empty() ? std::string() : lines[0]);
        if (c.kind != Exchange::Submission) {
            ASSERT_EQ(lines.size(), 2u) << t;
            EXPECT_TRUE(lines[1].size() > 12 && lines[1].substr(lines[1].size() - 12) == " within 5 s.") << t;
        }
    }
    ASSERT_FALSE(boxes.empty());
    const std::string expected = c.kind == Exchange::Submission ? TEntrySubmission::kConnectError : cddbx::kConnectionError;
    EXPECT_EQ(boxes.front(), expected);
    const double atBox = std::chrono::duration<double>(firstBox - t0).count();
    EXPECT_GE(atBox, kTimeOut - kEarly);
    EXPECT_LE(atBox, kTimeOut + kLate);
    if (c.kind == Exchange::QueueRun) {
        EXPECT_EQ(boxes, (std::vector<std::string> {expected, expected}));
        EXPECT_GE(elapsed, 2 * (kTimeOut - kEarly));
        EXPECT_LE(elapsed, 2 * (kTimeOut + kLate));
        // The "Please wait..." fader moved on all the while.
        EXPECT_GT(probe.faderSteps(), 20);
    } else {
        EXPECT_EQ(boxes.size(), 1u);
        // The wait ended with its message.
        EXPECT_LE(elapsed, atBox + kLate);
    }
    EXPECT_FALSE(TNetExchange::Running());
    grabControlsEnabled();
    if (c.kind == Exchange::ServerTest)
        optionsControlsEnabled();
    if (c.kind == Exchange::QueueRun)
        queueControlsEnabled();
}

// The same exchanges against a peer that goes silent and against one that
// trickles: a trickled reply is bounded as a whole (a line that never ends,
// a reply whose continuation lines never end, HTTP headers without end).
std::vector<WaitCase> waitCases(bool trickle)
{
    return {WaitCase {"GrabCddbp", Exchange::Lookup, false, trickle, "greeting"},
            WaitCase {"GrabHttp", Exchange::Lookup, true, trickle, "query"},
            WaitCase {"OptionsTest", Exchange::ServerTest, false, trickle, "hello"},
            WaitCase {"QueueRun", Exchange::QueueRun, false, trickle, "greeting"},
            WaitCase {"Submission", Exchange::Submission, false, trickle, ""}};
}

std::string waitCaseName(const ::testing::TestParamInfo<WaitCase> &info) { return info.param.name; }

INSTANTIATE_TEST_SUITE_P(Silent, ExchangeWait, ::testing::ValuesIn(waitCases(false)), waitCaseName);
INSTANTIATE_TEST_SUITE_P(Trickle, ExchangeWait, ::testing::ValuesIn(waitCases(true)), waitCaseName);

// ---- what the user can do while an exchange waits -------------------------------------------

// The exchange that waits, against a silent peer with time-out 30 s.
class ExchangeReentry : public ExchangeWaitFixture {
protected:
    // Opens the windows, runs the exchange and, 300 ms into its wait,
    // what the test does meanwhile. Returns the exchange's seconds.
    double runWith(Exchange running, const std::function<void()> &meanwhile)
    {
        if (running == Exchange::Submission)
            smtp_ = std::make_unique<SmtpPeer>(false);
        cddbpPeer->script(running == Exchange::ServerTest ? R"({"silent": "hello"})" : R"({"silent": "greeting"})");
        open(false, "30", smtp_ ? smtp_->port() : 0);
        if (::testing::Test::HasFatalFailure())
            return 0;
        QTimer::singleShot(300, grab.get(), [&] {
            EXPECT_TRUE(TNetExchange::Running());
            queueDuringWait = testutil::readFile(dir.file("Queue.ini"));
            meanwhile();
        });
        const auto t0 = Clock::now();
        start(running);
        const double seconds = secondsSince(t0);
        // What the exchange left for the event loop (a deferred close).
        QTest::qWait(100);
        return seconds;
    }
    QWidget *window(Exchange running)
    {
        switch (running) {
        case Exchange::ServerTest:
            return options.get();
        case Exchange::QueueRun:
            return queue.get();
        default:
            return grab.get();
        }
    }
    // Every socket of the exchanges is closed.
    void socketsClosed()
    {
        EXPECT_FALSE(grab->TelnetCli->Binding().HandleAllocated);
        EXPECT_FALSE(grab->HTTPCli->Binding().HandleAllocated);
        EXPECT_FALSE(options->TelnetCli->Binding().HandleAllocated);
        EXPECT_FALSE(queue->TelnetCli->Binding().HandleAllocated);
        EXPECT_FALSE(submission->SMTPCli.Binding().HandleAllocated);
    }
    // No box said anything about the network.
    void noNetworkBox()
    {
        for (const std::string &t : boxTexts()) {
            EXPECT_NE(t.substr(0, t.find('\n')), cddbx::kConnectionError);
            EXPECT_NE(t, TEntrySubmission::kConnectError);
            EXPECT_NE(t, TNetExchange::kBusy);
        }
    }
    // Controls usable again; a grabbing window that was closed is ready for
    // its next disc.
    void controlsRestored(bool grabClosed)
    {
        if (grabClosed) {
            EXPECT_TRUE(grab->ui->GetTracksBtn->isEnabled());
            EXPECT_TRUE(grab->ui->ExitBtn->isEnabled());
        } else {
            grabControlsEnabled();
        }
        optionsControlsEnabled();
        queueControlsEnabled();
    }
    std::unique_ptr<SmtpPeer> smtp_;
    std::string queueDuringWait;
};

struct CloseCase {
    const char *name;
    Exchange running;
    bool escape;  // Escape; otherwise the window manager's close (close box, Alt+F4)
};

void PrintTo(const CloseCase &c, std::ostream *os) { *os << c.name; }

class CloseWhileWaiting : public ExchangeReentry, public ::testing::WithParamInterface<CloseCase> {};

// Closing the window whose exchange waits aborts the exchange at once (its
// socket closed, nothing said, controls restored) and closes the window.
TEST_P(CloseWhileWaiting, AbortsTheExchangeAndCloses)
{
    const CloseCase &c = GetParam();
    const double seconds = runWith(c.running, [&] {
        QWidget *w = window(c.running);
        if (c.escape)
            QTest::keyClick(w, Qt::Key_Escape);
        else
            w->close();
    });
    EXPECT_LT(seconds, 3.0);
    EXPECT_FALSE(TNetExchange::Running());
    EXPECT_FALSE(window(c.running)->isVisible());
    socketsClosed();
    noNetworkBox();
    controlsRestored(c.running == Exchange::Lookup || c.running == Exchange::Submission);
    if (c.running == Exchange::QueueRun) {
        // The window wrote its marks on Close: whole, and unchanged by the aborted run.
        const std::string after = testutil::readFile(dir.file("Queue.ini"));
        EXPECT_EQ(after.find("queried=Yes"), std::string::npos) << after;
        EXPECT_NE(after.find("[0000000000333333]"), std::string::npos) << after;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Windows, CloseWhileWaiting,
    ::testing::Values(CloseCase {"GrabEscape", Exchange::Lookup, true},
                      CloseCase {"GrabCloseBox", Exchange::Lookup, false},
                      CloseCase {"OptionsEscape", Exchange::ServerTest, true},
                      CloseCase {"OptionsCloseBox", Exchange::ServerTest, false},
                      CloseCase {"QueueEscape", Exchange::QueueRun, true},
                      CloseCase {"QueueCloseBox", Exchange::QueueRun, false},
                      CloseCase {"SubmissionEscape", Exchange::Submission, true}),
    [](const ::testing::TestParamInfo<CloseCase> &info) { return std::string(info.param.name); });

struct SecondCase {
    const char *name;
    Exchange running;
    // Starts the second exchange from another window; nullptr: none.
    std::function<void(ExchangeReentry &)> start;
};

void PrintTo(const SecondCase &c, std::ostream *os) { *os << c.name; }

class SecondExchange : public ExchangeReentry, public ::testing::WithParamInterface<SecondCase> {
public:
    // Friends of the fixture's windows for the table below.
    static TCDDBOptForm &opt(ExchangeReentry &f) { return *static_cast<SecondExchange &>(f).options; }
    static TQueueForm &que(ExchangeReentry &f) { return *static_cast<SecondExchange &>(f).queue; }
    static TGrabCDForm &grb(ExchangeReentry &f) { return *static_cast<SecondExchange &>(f).grab; }
    static void lookup(ExchangeReentry &f) { static_cast<SecondExchange &>(f).getFromInternet(); }
    // The options window shown and one of its server buttons clicked.
    static void optionsButton(ExchangeReentry &f, QPushButton *Ui::TCDDBOptForm::*button)
    {
        opt(f).show();
        QTest::mouseClick(opt(f).ui->*button, Qt::LeftButton);
    }
};

// One exchange at a time: a second one started from another window is
// refused with a short message and touches nothing; the first goes on
// until the user closes its window.
TEST_P(SecondExchange, IsRefusedWithAMessage)
{
    const SecondCase &c = GetParam();
    std::vector<std::string> during;
    const double seconds = runWith(c.running, [&] {
        c.start(*this);
        during = boxTexts();
        EXPECT_TRUE(TNetExchange::Running());
        // Then the first one is given up.
        QTest::keyClick(window(c.running), Qt::Key_Escape);
    });
    EXPECT_LT(seconds, 3.0);
    ASSERT_EQ(during.size(), 1u);
    EXPECT_EQ(during[0], TNetExchange::kBusy);
    EXPECT_EQ(dialogs.MessageBoxes()[0].caption, "Notice");
    EXPECT_EQ(boxTexts().size(), 1u);
    EXPECT_FALSE(TNetExchange::Running());
    EXPECT_TRUE(options->ui->ConnectionStat->toPlainText().isEmpty());
    EXPECT_EQ(cddbpPeer->connections(), 0);
    socketsClosed();
    controlsRestored(c.running == Exchange::Lookup);
}

INSTANTIATE_TEST_SUITE_P(
    Windows, SecondExchange,
    ::testing::Values(
        SecondCase {"OptionsTestDuringLookup", Exchange::Lookup,
                    [](ExchangeReentry &f) { SecondExchange::optionsButton(f, &Ui::TCDDBOptForm::TestServerBtn); }},
        SecondCase {"UpdateSitesDuringLookup", Exchange::Lookup,
                    [](ExchangeReentry &f) { SecondExchange::optionsButton(f, &Ui::TCDDBOptForm::UpdateSitesBtn); }},
        SecondCase {"UpdateCategsDuringLookup", Exchange::Lookup,
                    [](ExchangeReentry &f) { SecondExchange::optionsButton(f, &Ui::TCDDBOptForm::UpdateCategsBtn); }},
        SecondCase {"QueryQueueDuringLookup", Exchange::Lookup,
                    [](ExchangeReentry &f) {
                        TQueueForm &q = SecondExchange::que(f);
                        q.show();
                        QTest::mouseClick(q.ui->SelAllBtn, Qt::LeftButton);
                        QTest::mouseClick(q.ui->QuerySelBtn, Qt::LeftButton);
                    }},
        // The grabbing window's database button is disabled meanwhile; its
        // commands refuse all the same.
        SecondCase {"SubmitDuringLookup", Exchange::Lookup,
                    [](ExchangeReentry &f) { SecondExchange::grb(f).ui->Submit_MenuItem->trigger(); }},
        SecondCase {"SecondLookupDuringLookup", Exchange::Lookup,
                    [](ExchangeReentry &f) { SecondExchange::grb(f).ui->Get_MenuItem->trigger(); }},
        SecondCase {"LookupDuringQueueRun", Exchange::QueueRun,
                    [](ExchangeReentry &f) { SecondExchange::lookup(f); }}),
    [](const ::testing::TestParamInfo<SecondCase> &info) { return std::string(info.param.name); });

// Exit from the main menu, or the main window's close box, while an
// exchange waits: the exchange is aborted and the program's event loop
// ends; no box, no file touched.
class ExitWhileWaiting : public ExchangeReentry, public ::testing::WithParamInterface<std::tuple<Exchange, bool>> {};

TEST_P(ExitWhileWaiting, EndsTheProgramCleanly)
{
    // (Named one by one: clang 14 cannot capture a structured binding.)
    const Exchange running = std::get<0>(GetParam());
    const bool closeBox = std::get<1>(GetParam());
    const std::string catalogueBefore = testutil::readFile(dir.file("MIXDECK.ini"));
    // The exchange runs from the program's event loop, as in the program.
    int status = -1;
    double seconds = 0;
    QTimer::singleShot(0, [&] {
        seconds = runWith(running, [&] {
            if (closeBox)
                form->close();
            else
                form->ui->ExitMenu->trigger();
        });
    });
    // A loop that did not end on its own is ended with another status.
    QTimer safety;
    safety.setSingleShot(true);
    QObject::connect(&safety, &QTimer::timeout, [] { QCoreApplication::exit(2); });
    safety.start(15000);
    status = QApplication::exec();
    safety.stop();
    EXPECT_EQ(status, 0);
    EXPECT_LT(seconds, 3.0);
    EXPECT_FALSE(TNetExchange::Running());
    socketsClosed();
    noNetworkBox();
    EXPECT_EQ(testutil::readFile(dir.file("MIXDECK.ini")), catalogueBefore);
    // The queue window writes its marks as the program ends: the same
    // entries and marks, whole (its blank lines aside).
    auto entries = [](std::string text) {
        for (size_t p; (p = text.find("\r\n\r\n")) != std::string::npos;)
            text.erase(p, 2);
        return text;
    };
    EXPECT_EQ(entries(testutil::readFile(dir.file("Queue.ini"))), entries(queueDuringWait));
}

INSTANTIATE_TEST_SUITE_P(Windows, ExitWhileWaiting,
                         ::testing::Combine(::testing::Values(Exchange::Lookup, Exchange::QueueRun,
                                                              Exchange::Submission),
                                            ::testing::Bool()));

// A reply refused for its size says so, over either protocol, in the
// grabbing window and in the options window; it is no time-out. Over HTTP
// the length the server announces is refused before its bytes come, and
// the message says it was announced.
TEST_F(ExchangeReentry, OversizeReplyIsNamedNotTimedOut)
{
    // The flood's body: a reply line, then as many whole list lines as make
    // the bytes asked for.
    const std::string floodLine = "rock 0123abcd A line of a long list of matches and sites\r\n";
    const size_t floodBody = 22 + floodLine.size() * (2000000 / floodLine.size() + 1);
    for (bool http : {false, true}) {
        SCOPED_TRACE(http ? "http" : "cddbp");
        const std::string message =
            http ? "The server announced " + std::to_string(floodBody) + " bytes, more than the " +
                       std::to_string(cddbx::kMaxReplyBytes) + " it may send; the connection was closed."
                 : "The server sent more than " + std::to_string(cddbx::kMaxReplyBytes) +
                       " bytes; the connection was closed.";
        (http ? httpPeer : cddbpPeer)->script(R"({"reply": {"query": ["200 rock 20033a03 Some Artist / Some Title"]},)"
                                                       R"( "flood": {"key": "read", "bytes": 2000000}})");
        open(http, "10");
        getFromInternet();
        EXPECT_EQ(boxTexts(), std::vector<std::string> {message});
        grabControlsEnabled();
        dialogs.Calls.clear();
        (http ? httpPeer : cddbpPeer)->script(R"({"flood": {"key": "lscat", "bytes": 2000000}})");
        options->show();
        QTest::mouseClick(options->ui->UpdateCategsBtn, Qt::LeftButton);
        EXPECT_EQ(boxTexts(), std::vector<std::string> {message});
        optionsControlsEnabled();
        TearDown();
        SetUp();
    }
}

// ---- the thread hand-over ---------------------------------------------------------------------

class SyncThread : public TNetThread {
public:
    SyncThread() : TNetThread(false) {}
    std::atomic<bool> ran {false};
    std::atomic<double> syncMs {-1};
    std::atomic<bool> onMain {false};
    // The interface thread's loop, ended once the hand-over is done (so
    // nothing else wakes that loop meanwhile).
    static inline std::atomic<QEventLoop *> loop {nullptr};

protected:
    void Run() override
    {
        const auto t0 = Clock::now();
        Synchronize([this] {
            onMain = InMainThread();
            ran = true;
        });
        syncMs = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
        if (QEventLoop *l = loop.load())
            QMetaObject::invokeMethod(l, "quit", Qt::QueuedConnection);
        SetStopped(true);
    }
};

// A library thread's Synchronize runs on the interface thread while that
// thread idles in its event loop (no socket wait under way), at once and
// not when something else happens to wake that loop (here: nothing until
// the safety's 2 s).
TEST(ThreadHandOver, SynchronizeRunsWhileTheInterfaceIdles)
{
    netpump::Install();
    for (int round = 0; round < 3; ++round) {
        QEventLoop loop;
        QTimer safety;
        safety.setSingleShot(true);
        QObject::connect(&safety, &QTimer::timeout, &loop, &QEventLoop::quit);
        safety.start(2000);
        SyncThread::loop = &loop;
        SyncThread *t = TNetThread::Create<SyncThread>();
        loop.exec();
        SyncThread::loop = nullptr;
        EXPECT_TRUE(t->ran);
        EXPECT_TRUE(t->onMain);
        EXPECT_GE(t->syncMs.load(), 0.0);
        EXPECT_LE(t->syncMs.load(), 500.0);
        t->TerminateAndWaitFor();
        delete t;
    }
}


} // namespace
