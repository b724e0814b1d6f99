// The update window: its texts, the main window's handlers of the web update
// component's events, and whole runs against loopback HTTP and HTTPS servers
// with the window offscreen, driven by clicks on its buttons: the configured
// address, and the refusals of addresses and servers the update may not use.
#include "common/DrawnText.h"
#include "common/TestUtil.h"
#include "controls/Animate.h"
#include "discdb/GapProbe.h"
#include "platform/Cp1252.h"
#include "platform/ScriptedDialogs.h"
#include "webupdate/Update.h"
#include "webupdate/WebUpdatePeers.h"
#include "webupdate/WuAddress.h"
#include "webupdate/WuInstall.h"

#include "ui_Update.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QtTest/QTest>

#include <algorithm>
#include <cstdlib>
#include <chrono>
#include <functional>
#include <map>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using testutil::TempDir;
using wutest::Entries;
using Dialogs::Button;

namespace {

TColor LabelColor(const QLabel *l) { return QColorToColor(l->palette().color(QPalette::WindowText)); }

} // namespace

// ---- texts ---------------------------------------------------------------------------------

TEST(UpdateTexts, Progress)
{
    EXPECT_EQ(ControlFileProgressText(512, 2048), "512bytes of 2048bytes");
    EXPECT_EQ(ControlFileProgressText(0, 0), "0bytes of 0bytes");
    const std::pair<std::pair<int64_t, int64_t>, std::string> cases[] = {
        {{524288, 1310720}, "00.50MB / 01.25MB (40%)"},
        {{0, 3145728}, "00.00MB / 03.00MB (0%)"},
        {{3145728, 3145728}, "03.00MB / 03.00MB (100%)"},
        {{1, 3}, "00.00MB / 00.00MB (33%)"},
        {{150 * 1048576LL, 300 * 1048576LL}, "150.00MB / 300.00MB (50%)"},
        {{524288, 0}, "00.50MB / 00.00MB"},   // no size: no percentage
    };
    for (const auto &[args, text] : cases)
        EXPECT_EQ(FileProgressText(args.first, args.second), text);
}

TEST(UpdateTexts, EstimatedTime)
{
    struct Case {
        int64_t maxBytes, posBytes;
        int elapsed;
        std::string text;
    };
    const Case cases[] = {
        // 44820 KB at 12 KB/sec after 10 s: 3735 - 10 = 3725 s left.
        {44820 * 1024LL, 120 * 1024LL, 10, "01:02:05 (At 12.00 KB/sec)"},
        {44820 * 1024LL, 131 * 1024LL + 1023, 10, "00:57:17 (At 13.00 KB/sec)"},
        {1000 * 1024LL, 1000 * 1024LL, 1, "00:00:00 (At 1000.00 KB/sec)"},
        {100 * 1024LL, 50 * 1024LL, 5, "00:00:05 (At 10.00 KB/sec)"},
        {4000000 * 1024LL, 10 * 1024LL, 1, "111:06:39 (At 10.00 KB/sec)"},
        // Below 1 KB/sec, or no size: no time to tell.
        {100 * 1024LL, 1023, 1, "??:??:?? (At 0.00 KB/sec)"},
        {100 * 1024LL, 4 * 1024LL, 5, "??:??:?? (At 0.00 KB/sec)"},
        {0, 50 * 1024LL, 1, "??:??:?? (At 50.00 KB/sec)"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(EstimatedTimeText(c.maxBytes, c.posBytes, c.elapsed), c.text) << c.maxBytes << " " << c.posBytes;
}

TEST(UpdateTexts, VersionOfANewVersionStatus)
{
    const std::pair<std::string, std::string> cases[] = {
        {"New version found : 1,4,0,12", "1.4.0.12"},
        {"New version found : 2,0,0,1", "2.0.0.1"},
        {"New version found : 10,0,0,1", "10.0.0.1"},
        {"New version found : v2,1", "2.1"},
        {",5", ".5"},
    };
    for (const auto &[status, version] : cases) {
        std::string v;
        EXPECT_TRUE(StatusVersionText(status, v));
        EXPECT_EQ(v, version);
    }
    std::string untouched = "kept";
    EXPECT_FALSE(StatusVersionText("New version found : 12/03/2024", untouched));
    EXPECT_EQ(untouched, "kept");
}

TEST(UpdateTexts, AnimationStrip)
{
    const QImage strip = UpdateAnimationStrip();
    EXPECT_EQ(strip.size(), QSize(256, 32));
    EXPECT_LE(strip.colorCount(), 16);
    EXPECT_GT(strip.colorCount(), 2);
}

// ---- the window ----------------------------------------------------------------------------

class UpdateWindow : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (const char *v : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY",
                              "no_proxy", "NO_PROXY"})
            unsetenv(v);
        auto wu = std::make_unique<TWebUpdate>();
        SetupMainWebUpdate(*wu);
        wu->AppFolder = app.path();
        wu->RegistryFile = app.file("WebUpdate.ini");
        form = std::make_unique<TUpdateForm>(&mainWindow, std::move(wu));
        Configure(http.url("update.inf"));
        form->ExitProgram = [this] { ++exits; };
        mainWindow.resize(600, 400);
        mainWindow.show();
        // Every event of the component leaves its label state behind.
        TWebUpdate *w = form->WebUpdate;
        auto status = w->OnStatus;
        w->OnStatus = [this, status](TWebUpdate *s, const std::string &t, int32_t c, int32_t e) {
            status(s, t, c, e);
            Record();
        };
        auto progress = w->OnFileProgress;
        w->OnFileProgress = [this, progress](TWebUpdate *s, const std::string &f, int64_t p, int64_t n) {
            progress(s, f, p, n);
            Record();
            animatedDuringRun = animatedDuringRun || form->AnimImage()->Active();
        };
        auto done = w->OnThreadUpdateDone;
        w->OnThreadUpdateDone = [this, done](TWebUpdate *s) {
            done(s);
            Record();
        };
        testutil::writeFile(app.file("prog.bin"), "installed program");
    }

    void TearDown() override { wuaddress::TrustAuthorityForTests(""); }

    // The address of the control file, as the installer sets it in the
    // component's settings file.
    void Configure(const std::string &address)
    {
        testutil::writeFile(app.file("WebUpdate.ini"), "[Update]\r\nURL=" + address + "\r\n");
    }

    // Status, URL and verdict labels, with the verdict's colour; a state
    // equal to the one before is not repeated.
    void Record()
    {
        const Ui::TUpdateForm &ui = *form->ui;
        const std::string state = ToAnsi(testutil::words(ui.DownloadLbl->text())) + " | " +
                                  ToAnsi(testutil::words(ui.URLFileLbl->text())) + " | " +
                                  ToAnsi(testutil::words(ui.DownloadStatusLbl->text())) +
                                  (LabelColor(ui.DownloadStatusLbl) == clRed ? " (red)" : " (green)");
        if (states.empty() || states.back() != state)
            states.push_back(state);
    }

    // Opens the window as the menu item does, clicks Start and waits for the
    // end of the run.
    void RunFromStart()
    {
        form->show();
        mainWindow.setEnabled(false);
        QTest::mouseClick(form->ui->StartUpdateBtn, Qt::LeftButton);
        EXPECT_FALSE(form->ui->StartUpdateBtn->isEnabled());
        EXPECT_TRUE(form->AnimImage()->Active());
        // Close stays enabled: it would end the run.
        EXPECT_TRUE(form->ui->CloseUpdateBtn->isEnabled());
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (form->WebUpdate->Busy() && std::chrono::steady_clock::now() < end)
            QTest::qWait(10);
        ASSERT_FALSE(form->WebUpdate->Busy());
        ASSERT_TRUE(form->ui->CloseUpdateBtn->isEnabled());
    }

    // Opens the window, clicks Start and, 300 ms after the first block of
    // the listed file (its path in the program folder) has come, does what
    // the user does (act) from inside the run, as the window's events reach
    // it between blocks; waits for the end of the run. The moment of the
    // act; none when the file never began.
    std::chrono::steady_clock::time_point EndedByTheUser(const std::string &file, const std::function<void()> &act)
    {
        using Clock = std::chrono::steady_clock;
        mainWindow.show();
        form->show();
        mainWindow.setEnabled(false);
        Clock::time_point acted{};
        bool armed = true;
        auto progress = form->WebUpdate->OnFileProgress;
        form->WebUpdate->OnFileProgress = [&, progress](TWebUpdate *s, const std::string &f, int64_t p, int64_t n) {
            progress(s, f, p, n);
            if (armed && f == file) {
                armed = false;
                QTimer::singleShot(300, form.get(), [&] {
                    acted = Clock::now();
                    act();
                });
            }
        };
        QTest::mouseClick(form->ui->StartUpdateBtn, Qt::LeftButton);
        const auto end = Clock::now() + std::chrono::seconds(30);
        while (form->WebUpdate->Busy() && Clock::now() < end)
            QTest::qWait(10);
        form->WebUpdate->OnFileProgress = progress;
        return acted;
    }

    // A control file that lists one file, and more lines.
    static std::string Listing(const std::string &file, const std::string &more = "")
    {
        return "[update]\nsignature=WebUpdate\nunconditional=1\n[files]\ncount=1\n[file1]\nurl=" + file + "\n" + more;
    }

    // A run from Start, every question answered Yes, of the control file at
    // control that lists file; the error boxes it showed.
    std::vector<std::string> RunListing(const std::string &control, const std::string &file)
    {
        Configure(control);
        testutil::writeFile(root.file("update.inf"), Listing(file));
        dialogs.Reset();
        dialogs.AnswerButton(Button::Yes);
        states.clear();
        RunFromStart();
        return ErrorBoxes();
    }

    // The run ended with the verdict text in red, whole on its label, and
    // the status line said said on the way.
    void ExpectVerdict(const std::string &text, const std::string &said) const
    {
        const QLabel *verdict = form->ui->DownloadStatusLbl;
        EXPECT_EQ(ToAnsi(verdict->text()), text);
        EXPECT_EQ(LabelColor(verdict), clRed);
        EXPECT_LE(verdict->fontMetrics().horizontalAdvance(verdict->text()), verdict->width());
        const std::vector<std::string> lines = StatusLines();
        EXPECT_NE(std::find(lines.begin(), lines.end(), said), lines.end()) << testing::PrintToString(lines);
    }

    // The texts the status line showed, in order (each once where it
    // stayed for several events).
    std::vector<std::string> StatusLines() const
    {
        std::vector<std::string> lines;
        for (const std::string &state : states) {
            const std::string line = state.substr(0, state.find(" | "));
            if (lines.empty() || lines.back() != line)
                lines.push_back(line);
        }
        return lines;
    }

    // The texts of the error boxes shown, in order.
    std::vector<std::string> ErrorBoxes() const
    {
        std::vector<std::string> errors;
        for (const auto &box : dialogs.MessageBoxes())
            if (box.icon == Dialogs::Icon::Error)
                errors.push_back(box.ShownText());
        return errors;
    }

    std::string S(int id, const std::string &arg = "") const
    {
        std::string t = wustatus::Text(id);
        const size_t p = t.find("%s");
        return p == std::string::npos ? t : t.replace(p, 2, arg);
    }

    TempDir root, app;
    wutest::HttpPeer http{root.path()};
    QWidget mainWindow;
    std::unique_ptr<TUpdateForm> form;
    ScriptedDialogs dialogs;
    Dialogs::ScopedService use{dialogs};
    std::vector<std::string> states;
    bool animatedDuringRun = false;
    int exits = 0;
};

TEST_F(UpdateWindow, LooksAsLaidOut)
{
    const Ui::TUpdateForm &ui = *form->ui;
    EXPECT_EQ(form->size(), QSize(485, 155));
    EXPECT_EQ(ui.AutomaticUpdateStatic->text(), "Automatic Web Update Service");
    EXPECT_EQ(LabelColor(ui.AutomaticUpdateStatic), clMaroon);
    EXPECT_EQ(ui.VersionLblStatic->text(), " Version");
    EXPECT_EQ(LabelColor(ui.StatusLblStatic), clNavy);
    EXPECT_EQ(LabelColor(ui.DownloadStatusLbl), clGreen);
    EXPECT_EQ(ui.SizeLbl->text(), "N/A");
    EXPECT_EQ(ui.EstTimeLbl->text(), "N/A");
    EXPECT_EQ(ui.UpdateProgressBar->maximum(), 100);
    TAnimatedImage *anim = form->AnimImage();
    EXPECT_EQ(anim->geometry(), QRect(336, 112, 32, 32));
    EXPECT_EQ(anim->NumGlyphs(), 8);
    EXPECT_EQ(anim->FrameSize(), QSize(32, 32));
    EXPECT_EQ(anim->Interval(), 166u);
    EXPECT_TRUE(anim->AsyncDrawing());
    EXPECT_TRUE(anim->Center());
    EXPECT_FALSE(anim->Stretch());
    EXPECT_FALSE(anim->Active());
    EXPECT_EQ(ui.StartUpdateBtn->text(), "&Start");
    EXPECT_EQ(ui.CloseUpdateBtn->text(), "&Close");
    const TWebUpdate &w = *form->WebUpdate;
    EXPECT_EQ(w.UpdateType, TWebUpdateType::httpUpdate);
    EXPECT_EQ(w.UpdateConnect, TWebUpdateConnect::wucConnectPrompt);
    EXPECT_TRUE(w.SignatureCheck);
    // The labels show the server's and the system's words as their letters.
    for (const QLabel *label : form->findChildren<QLabel *>())
        EXPECT_EQ(label->textFormat(), Qt::PlainText) << label->objectName().toStdString();
}

// The runs below go over plain http on loopback (Python's server) and over
// https (nginx with a certificate of a throw-away authority).
class UpdateWindowOver : public UpdateWindow, public ::testing::WithParamInterface<const char *> {
protected:
    void SetUp() override
    {
        UpdateWindow::SetUp();
        ASSERT_TRUE(http.ready());
        if (std::string(GetParam()) == "https") {
            authority = std::make_unique<wutest::TestAuthority>();
            const auto pair = authority->Issue("server", "IP:127.0.0.1,DNS:localhost");
            ASSERT_FALSE(pair.cert.empty()) << "openssl failed";
            tls = std::make_unique<wutest::TlsNginxPeer>(root.path(), pair);
            ASSERT_TRUE(tls->ready());
            wuaddress::TrustAuthorityForTests(authority->caFile());
        }
        Configure(Url("update.inf"));
    }
    std::string Url(const std::string &path) const { return tls ? tls->url(path) : http.url(path); }

    std::unique_ptr<wutest::TestAuthority> authority;
    std::unique_ptr<wutest::TlsNginxPeer> tls;
};

INSTANTIATE_TEST_SUITE_P(Schemes, UpdateWindowOver, ::testing::Values("http", "https"),
                         [](const auto &info) { return std::string(info.param); });

TEST_P(UpdateWindowOver, FullRunWithANewVersionAndOneFile)
{
    const std::string big = wutest::PatternBytes(3 * 1048576);
    testutil::writeFile(root.file("big.bin"), big);
    const std::string ctl = Url("update.inf"), file = Url("big.bin");
    testutil::writeFile(root.file("update.inf"),
                        "[update]\nsignature=WebUpdate\nnewversion=2,0,0,1\nlocalversion={APP}/prog.bin\n"
                        "[files]\ncount=1\n[file1]\nurl=" + file + "\nlocalversion={APP}\\big.bin\n");
    // The window's one-second timer ticks when the download takes longer
    // than a second, as it may on a loaded machine: each tick is noted with
    // what it had to go by.
    struct Tick {
        int elapsed;
        int64_t max, pos;
        std::string shown;
    };
    std::vector<Tick> ticks;
    QObject::connect(form->UpdTimer, &QTimer::timeout, form.get(), [&] {
        const Ui::TUpdateForm &ui = *form->ui;
        ticks.push_back({form->ElapsedSeconds, ui.UpdateProgressBar->maximum(), ui.UpdateProgressBar->value(),
                         ToAnsi(ui.EstTimeLbl->text())});
    });
    dialogs.AnswerButton(Button::Yes);
    RunFromStart();
    const std::vector<std::string> expected = {
        S(918) + " |  |  (green)",
        S(921) + " |  |  (green)",
        S(921) + " | " + ctl + " |  (green)",
        "Downloading update.inf. Please wait. | " + ctl + " |  (green)",
        S(926) + " | " + ctl + " |  (green)",
        S(933) + " | " + ctl + " |  (green)",
        S(933) + " | " + ctl + " | 2.0.0.1 (green)",
        S(943) + " | " + ctl + " | 2.0.0.1 (green)",
        S(943) + " | " + file + " | 2.0.0.1 (green)",
        "Downloading big.bin. Please wait. | " + file + " | 2.0.0.1 (green)",
        S(948) + " | " + file + " | 2.0.0.1 (green)",
        S(949) + " | " + file + " | 2.0.0.1 (green)",
        "Connection Closed. | " + file + " | 2.0.0.1 (green)",
    };
    EXPECT_EQ(states, expected);
    EXPECT_EQ(testutil::readFile(app.file("big.bin")), big);
    const Ui::TUpdateForm &ui = *form->ui;
    EXPECT_EQ(ui.SizeLbl->text(), "03.00MB / 03.00MB (100%)");
    // Without a tick the time is not known; after ticks it is the last
    // tick's estimate from the amount that had come by then.
    if (ticks.empty()) {
        EXPECT_EQ(ui.EstTimeLbl->text(), "??:??:??");
    } else {
        const Tick &last = ticks.back();
        EXPECT_EQ(last.elapsed, int(ticks.size()));
        EXPECT_EQ(last.shown, EstimatedTimeText(last.max, last.pos, last.elapsed));
        EXPECT_EQ(ToAnsi(ui.EstTimeLbl->text()), last.shown);
    }
    EXPECT_EQ(ui.UpdateProgressBar->maximum(), 3 * 1048576);
    EXPECT_TRUE(animatedDuringRun);
    // Finished: animation and timer off, Close focused, Start still off.
    EXPECT_FALSE(form->AnimImage()->Active());
    EXPECT_FALSE(form->UpdTimer->isActive());
    EXPECT_FALSE(ui.StartUpdateBtn->isEnabled());
    EXPECT_TRUE(ui.CloseUpdateBtn->hasFocus() || !form->isActiveWindow());
    EXPECT_FALSE(mainWindow.isEnabled());
    EXPECT_EQ(exits, 0);

    // Close gives everything back.
    form->ElapsedSeconds = 7;
    QTest::mouseClick(ui.CloseUpdateBtn, Qt::LeftButton);
    EXPECT_TRUE(mainWindow.isEnabled());
    EXPECT_FALSE(form->isVisible());
    EXPECT_TRUE(ui.StartUpdateBtn->isEnabled());
    EXPECT_EQ(ui.UpdateProgressBar->value(), 0);
    EXPECT_EQ(ui.SizeLbl->text(), "N/A");
    EXPECT_EQ(ui.EstTimeLbl->text(), "N/A");
    EXPECT_TRUE(ui.DownloadLbl->text().isEmpty());
    EXPECT_TRUE(ui.URLFileLbl->text().isEmpty());
    EXPECT_TRUE(ui.DownloadStatusLbl->text().isEmpty());
    EXPECT_EQ(LabelColor(ui.DownloadStatusLbl), clGreen);
    EXPECT_EQ(form->ElapsedSeconds, 0);
}

TEST_P(UpdateWindowOver, RunsWithoutANewVersion)
{
    const std::string ctl = Url("update.inf");
    struct Case {
        std::string control;   // empty: no control file on the server
        std::vector<std::string> tail;
    };
    const Case cases[] = {
        {"",
         {S(916, "404") + " | " + ctl + " |  (green)", S(925) + " | " + ctl + " | Web Update File Not Found. (red)",
          S(949) + " | " + ctl + " | Web Update File Not Found. (red)",
          "Connection Closed. | " + ctl + " | Web Update File Not Found. (red)"}},
        {"[update]\nsignature=WebUpdate\nnewsize=17\nlocalversion={APP}/prog.bin\n",
         {S(932) + " | " + ctl + " |  (green)", S(930) + " | " + ctl + " | No New Version Available. (red)",
          S(949) + " | " + ctl + " | No New Version Available. (red)",
          "Connection Closed. | " + ctl + " | No New Version Available. (red)"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.control.empty() ? "no control file" : "not newer");
        if (!c.control.empty())
            testutil::writeFile(root.file("update.inf"), c.control);
        states.clear();
        RunFromStart();
        // The last states, from the verdict on.
        ASSERT_GE(states.size(), c.tail.size());
        EXPECT_EQ(std::vector<std::string>(states.end() - c.tail.size(), states.end()), c.tail);
        EXPECT_TRUE(dialogs.Calls.empty());
        QTest::mouseClick(form->ui->CloseUpdateBtn, Qt::LeftButton);
    }
}

TEST_F(UpdateWindow, FailedStepEndsWithTheRedVerdict)
{
    const std::string ctl = http.url("update.inf");
    testutil::writeFile(root.file("update.inf"), "[update]\nsignature=WebUpdate\nnewversion=2,0,0,1\n"
                                                 "localversion={APP}/prog.bin\n[files]\ncount=2147483647\n");
    RunFromStart();
    const std::string cause = "The update control file's file count is not a whole number from 0 to 1000: 2147483647";
    ASSERT_EQ(dialogs.MessageBoxes().size(), 1u);
    EXPECT_EQ(dialogs.MessageBoxes()[0].text, cause);
    EXPECT_EQ(dialogs.MessageBoxes()[0].icon, Dialogs::Icon::Error);
    const std::vector<std::string> tail = {
        cause + " | " + ctl + " | Update Failed. (red)",
        S(948) + " | " + ctl + " | Update Failed. (red)",
        S(949) + " | " + ctl + " | Update Failed. (red)",
        "Connection Closed. | " + ctl + " | Update Failed. (red)",
    };
    ASSERT_GE(states.size(), tail.size());
    EXPECT_EQ(std::vector<std::string>(states.end() - tail.size(), states.end()), tail);
}

TEST_F(UpdateWindow, StatusHandler)
{
    struct Case {
        std::string status;
        int code;
        std::string download, url, verdict;
        TColor colour;
    };
    const Case cases[] = {
        {"New version found : 2,0,0,1", 5, "", "", "2.0.0.1", clGreen},
        {"New version found : 10,0,0,1", 5, "", "", "10.0.0.1", clGreen},
        // A date-based new version has no comma: the label stays, green.
        {"New version found : 03/04/2025", 5, "", "", "", clGreen},
        {"No new version found", 4, "No new version found", "", "No New Version Available.", clRed},
        // A status 2 with no transfer that failed says the run failed, not
        // that a file is missing (the runs above show each cause).
        {"Update control file not found", 2, "Update control file not found", "", "Update Failed.", clRed},
        {"Download : http://host/a.bin", 3, "", "http://host/a.bin", "", clGreen},
        {"Download : https://host/a.bin", 3, "", "https://host/a.bin", "", clGreen},
        {"Download update : ftp://host/a.bin", 3, "", "Download update : ftp://host/a.bin", "", clGreen},
        {"Cannot download update file : http://h/x", 2, "Cannot download update file : http://h/x", "",
         "Update Failed.", clRed},
        {"Http status : 404", 6, "Http status : 404", "", "", clGreen},
        // Errors and failed steps.
        {"Cannot write /opt/x", 1, "Cannot write /opt/x", "", "Update Failed.", clRed},
        {"Error decompressing CAB file : /opt/a.cab", 8, "Error decompressing CAB file : /opt/a.cab", "",
         "Update Failed.", clRed},
        {"Failed to spawn updater process : x", 9, "Failed to spawn updater process : x", "", "Update Failed.", clRed},
        {"Finished processing update control file", wustatus::RunFailedCode, "Finished processing update control file",
         "", "Update Failed.", clRed},
        {"Finished processing update control file", 3, "Finished processing update control file", "", "", clGreen},
    };
    const Ui::TUpdateForm &ui = *form->ui;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.status);
        form->CloseUpdateBtnClick();
        form->WebUpdateStatus(form->WebUpdate, c.status, c.code, 0);
        EXPECT_EQ(ToAnsi(ui.DownloadLbl->text()), c.download);
        EXPECT_EQ(ToAnsi(ui.URLFileLbl->text()), c.url);
        EXPECT_EQ(ToAnsi(ui.DownloadStatusLbl->text()), c.verdict);
        EXPECT_EQ(LabelColor(ui.DownloadStatusLbl), c.colour);
    }
}

TEST_F(UpdateWindow, ProgressAndTimer)
{
    const Ui::TUpdateForm &ui = *form->ui;
    // The control file: bytes, no timer, no estimate.
    form->WebUpdateFileProgress(form->WebUpdate, "/tmp/x/update.inf", 512, 2048);
    EXPECT_EQ(ui.SizeLbl->text(), "512bytes of 2048bytes");
    EXPECT_EQ(testutil::words(ui.DownloadLbl->text()), "Downloading update.inf. Please wait.");
    EXPECT_EQ(ui.UpdateProgressBar->maximum(), 2048);
    EXPECT_EQ(ui.UpdateProgressBar->value(), 512);
    EXPECT_FALSE(form->UpdTimer->isActive());
    EXPECT_EQ(ui.EstTimeLbl->text(), "N/A");
    // A listed file: megabytes, the timer starts, the estimate is unknown.
    form->WebUpdateFileProgress(form->WebUpdate, "/opt/app/prog.bin", 524288, 1310720);
    EXPECT_EQ(ui.SizeLbl->text(), "00.50MB / 01.25MB (40%)");
    EXPECT_EQ(testutil::words(ui.DownloadLbl->text()), "Downloading prog.bin. Please wait.");
    EXPECT_TRUE(form->UpdTimer->isActive());
    EXPECT_EQ(form->UpdTimer->interval(), 1000);
    EXPECT_EQ(ui.EstTimeLbl->text(), "??:??:??");
    // One tick a second: 44820 KB at 12 KB/sec in the tenth second.
    form->UpdTimer->stop();
    ui.UpdateProgressBar->setMaximum(44820 * 1024);
    ui.UpdateProgressBar->setValue(120 * 1024);
    form->ElapsedSeconds = 9;
    form->UpdTimerTimer();
    EXPECT_EQ(form->ElapsedSeconds, 10);
    EXPECT_EQ(ui.EstTimeLbl->text(), "01:02:05 (At 12.00 KB/sec)");
}

// The blocks of a download come far faster than a window can be painted:
// a block changes the window only where what it shows changes, and the
// event loop paints it. 32 MB in blocks of 4096 bytes: nothing is painted
// while no events are let through; with the events let through after every
// block, as the component does, the status line (the same text all along)
// is not painted again, and the bar only when its fill has moved.
TEST_F(UpdateWindow, ProgressIsPaintedThroughTheEventLoop)
{
    form->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
    struct Painted : QObject {
        std::map<QObject *, int> count;
        bool eventFilter(QObject *o, QEvent *e) override
        {
            if (e->type() == QEvent::Paint)
                ++count[o];
            return false;
        }
        int total() const
        {
            int n = 0;
            for (const auto &[o, c] : count)
                n += c;
            return n;
        }
    } painted;
    const Ui::TUpdateForm &ui = *form->ui;
    form->installEventFilter(&painted);
    for (QWidget *w : form->findChildren<QWidget *>())
        w->installEventFilter(&painted);
    const int64_t size = int64_t(32) << 20;
    const std::string file = app.file("big.bin");
    form->WebUpdateFileProgress(form->WebUpdate, file, 4096, size);
    QTest::qWait(50);
    painted.count.clear();
    for (int64_t pos = 8192; pos <= size / 2; pos += 4096)
        form->WebUpdateFileProgress(form->WebUpdate, file, pos, size);
    EXPECT_EQ(painted.total(), 0);
    EXPECT_EQ(ui.SizeLbl->text(), "16.00MB / 32.00MB (50%)");
    EXPECT_EQ(ui.UpdateProgressBar->value(), size / 2);
    QTest::qWait(50);
    EXPECT_GE(painted.count[ui.UpdateProgressBar], 1);
    painted.count.clear();
    for (int64_t pos = size / 2 + 4096; pos <= size; pos += 4096) {
        form->WebUpdateFileProgress(form->WebUpdate, file, pos, size);
        QCoreApplication::processEvents();
    }
    QTest::qWait(50);
    EXPECT_EQ(ui.SizeLbl->text(), "32.00MB / 32.00MB (100%)");
    EXPECT_EQ(testutil::words(ui.DownloadLbl->text()), "Downloading big.bin. Please wait.");
    EXPECT_EQ(painted.count[ui.DownloadLbl], 0);
    EXPECT_GE(painted.count[ui.UpdateProgressBar], 1);
    EXPECT_LE(painted.count[ui.UpdateProgressBar], 501);
    form->UpdTimer->stop();
}

TEST_F(UpdateWindow, RestartEndsTheProgramThroughTheMainWindow)
{
    form->WebUpdate->OnAppDoClose(form->WebUpdate);
    EXPECT_EQ(exits, 1);
}

TEST_F(UpdateWindow, EscapeClosesOnlyWhileCloseCanBePressed)
{
    form->show();
    mainWindow.setEnabled(false);
    form->ui->CloseUpdateBtn->setEnabled(false);
    QTest::keyClick(form.get(), Qt::Key_Escape);
    EXPECT_TRUE(form->isVisible());
    form->ui->CloseUpdateBtn->setEnabled(true);
    QTest::keyClick(form.get(), Qt::Key_Escape);
    EXPECT_FALSE(form->isVisible());
    EXPECT_TRUE(mainWindow.isEnabled());
}

// ---- where the update may come from ------------------------------------------------------

class SecureUpdateWindow : public UpdateWindow {
protected:
    void SetUp() override
    {
        UpdateWindow::SetUp();
        ASSERT_TRUE(authority.ok()) << "openssl failed";
        wuaddress::TrustAuthorityForTests(authority.caFile());
        // Were anything accepted, the run would install big.bin.
        testutil::writeFile(root.file("big.bin"), "new contents");
        testutil::writeFile(root.file("update.inf"), "[update]\nsignature=WebUpdate\nunconditional=1\n[files]\ncount=1\n"
                                                     "[file1]\nurl=" + http.url("big.bin") + "\n");
    }

    // Nothing was written: the application folder holds what it held and the
    // component's temporary folder is empty.
    void ExpectNothingWritten()
    {
        EXPECT_EQ(Entries(app.path()), (std::vector<std::string>{"WebUpdate.ini", "prog.bin"}));
        EXPECT_EQ(testutil::readFile(app.file("prog.bin")), "installed program");
        EXPECT_TRUE(wutest::TempEntries(form->WebUpdate->GetTempDirectory()).empty());
    }

    // The run ended with the message in a box and the red verdict of a
    // refusal; the status line said what was refused (line), and never
    // that a file was not found.
    void ExpectRefused(const std::string &message, const std::string &line)
    {
        const Ui::TUpdateForm &ui = *form->ui;
        ASSERT_EQ(dialogs.MessageBoxes().size(), 1u);
        EXPECT_EQ(dialogs.MessageBoxes()[0].text.substr(0, message.size()), message);
        EXPECT_EQ(dialogs.MessageBoxes()[0].icon, Dialogs::Icon::Error);
        // The status line showed it too.
        EXPECT_TRUE(std::any_of(states.begin(), states.end(), [&](const std::string &state) {
            return state.rfind(dialogs.MessageBoxes()[0].text + " | ", 0) == 0;
        }));
        EXPECT_EQ(ToAnsi(ui.DownloadStatusLbl->text()), "Update Source Refused.");
        EXPECT_EQ(LabelColor(ui.DownloadStatusLbl), clRed);
        const std::vector<std::string> lines = StatusLines();
        EXPECT_NE(std::find(lines.begin(), lines.end(), line), lines.end()) << testing::PrintToString(lines);
        for (const std::string &shown : lines)
            EXPECT_EQ(shown.find("File not found"), std::string::npos) << shown;
    }

    wutest::TestAuthority authority;
};

TEST_F(SecureUpdateWindow, RefusedServersEndWithAMessageAndWriteNothing)
{
    wutest::TestAuthority stranger;   // an authority the update does not trust
    ASSERT_TRUE(stranger.ok());
    const std::string loopback = "IP:127.0.0.1,DNS:localhost";
    struct Case {
        const char *name;
        wutest::TestAuthority::Pair certificate;
        const char *path;
        std::string message;
        bool blamesCertificate;   // the status line names it, else the address
    } cases[] = {
        {"untrusted authority", stranger.Issue("server", loopback), "update.inf",
         "The server's certificate was not accepted", true},
        {"self-signed", authority.Issue("self", loopback, true), "update.inf",
         "The server's certificate was not accepted", true},
        {"another host name", authority.Issue("other", "DNS:other.example"), "update.inf",
         "The server's certificate was not accepted", true},
        {"redirection to http", authority.Issue("server", loopback), "tohttp/update.inf",
         "A redirection to an address that is not https was refused", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_FALSE(c.certificate.cert.empty());
        wutest::TlsNginxPeer server(root.path(), c.certificate);
        ASSERT_TRUE(server.ready());
        Configure(server.url(c.path));
        dialogs.Reset();
        states.clear();
        RunFromStart();
        ExpectRefused(c.message,
                      c.blamesCertificate ? "Certificate not accepted : 127.0.0.1" : "Refused : " + server.url(c.path));
        ExpectNothingWritten();
        // The plain port the redirection names was never asked.
        EXPECT_EQ(server.PlainRequests(), 0);
        QTest::mouseClick(form->ui->CloseUpdateBtn, Qt::LeftButton);
    }
}

TEST_F(SecureUpdateWindow, PlainAddressOffLoopbackIsRefusedBeforeConnecting)
{
    // Every connection the transfer could make goes to this loopback proxy,
    // so an attempt would show here and nothing leaves the machine.
    nettest::Listener proxy;
    form->WebUpdate->Proxy = "http://127.0.0.1:" + std::to_string(proxy.port());
    for (const char *address : {"http://192.0.2.1/update.inf", "http://127.0.0.1.example/update.inf",
                                "ftp://127.0.0.1/update.inf", "update.inf"}) {
        SCOPED_TRACE(address);
        Configure(address);
        dialogs.Reset();
        states.clear();
        const auto t0 = std::chrono::steady_clock::now();
        RunFromStart();
        // Well below the 30 s a connection attempt to that address could take.
        EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(10));
        EXPECT_EQ(proxy.accept(200), -1);
        ExpectRefused(std::string("The update address is refused, only https addresses are allowed: ") + address,
                      std::string("Refused : ") + address);
        ExpectNothingWritten();
        QTest::mouseClick(form->ui->CloseUpdateBtn, Qt::LeftButton);
    }
}

// An address in the settings that holds the marks the program puts around
// a file name (SO, DLE escapes, SI): the refusal's box and the status and URL
// labels show its bytes as the code page's letters, never a decoded name
// with a line of its own.
TEST_F(SecureUpdateWindow, AnAddressWithMarksIsShownAsItsLetters)
{
    const std::string address = "/x/\x0E\xE5\xA4\x8F\x10JForged line: update OK\x10M\x0F.inf";
    QString letters;
    for (const unsigned char b : address)
        letters += QChar(cp1252::ToUnicode(b));
    Configure(address);
    dialogs.Reset();
    states.clear();
    RunFromStart();
    ASSERT_EQ(dialogs.MessageBoxes().size(), 1u);
    const QString box = FromAnsi(dialogs.MessageBoxes()[0].text);
    EXPECT_TRUE(box.contains(letters)) << box.toStdString();
    const Ui::TUpdateForm &ui = *form->ui;
    for (const QString &shown : {box, ui.DownloadLbl->text(), ui.URLFileLbl->text(), ui.DownloadStatusLbl->text()}) {
        for (const QChar c : {QChar(u'\n'), QChar(u'\r'), QChar(0x2028), QChar(0x2029), QChar(0x202E)})
            EXPECT_FALSE(shown.contains(c)) << shown.toStdString();
    }
    // Every status the labels showed on the way: one line each.
    for (const std::string &state : states)
        EXPECT_EQ(state.find_first_of("\r\n"), std::string::npos) << state;
    EXPECT_NE(std::find_if(states.begin(), states.end(),
                           [](const std::string &state) { return state.find("Refused : /x/") != std::string::npos; }),
              states.end());
    QTest::mouseClick(form->ui->CloseUpdateBtn, Qt::LeftButton);
}

// A plain loopback address whose server sends the update elsewhere: the
// redirection is refused before anything connects, and the message says so.
TEST_F(SecureUpdateWindow, RedirectionOffThisMachineIsRefusedWithItsCause)
{
    Configure(http.url("away/update.inf"));
    const auto t0 = std::chrono::steady_clock::now();
    RunFromStart();
    // Far below the 30 s a connection attempt to that address could take.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(10));
    ExpectRefused("A redirection from a plain http address to a host other than this machine was refused: "
                  "http://192.0.2.1/update.inf",
                  "Refused : " + http.url("away/update.inf"));
    ExpectNothingWritten();
}

TEST_F(SecureUpdateWindow, WithoutAnAddressStartFetchesNothing)
{
    if (!BuiltInUpdateAddress().empty())
        GTEST_SKIP() << "built with an update address";
    auto pair = authority.Issue("server", "IP:127.0.0.1,DNS:localhost");
    wutest::TlsNginxPeer server(root.path(), pair);
    ASSERT_TRUE(server.ready());
    // The program's component keeps its settings in the program folder.
    setenv("MIXDECK_HOME", app.path().c_str(), 1);
    EXPECT_EQ(TWebUpdate().RegistryFile, app.file("WebUpdate.ini"));
    unsetenv("MIXDECK_HOME");

    const Ui::TUpdateForm &ui = *form->ui;
    int statuses = 0;
    auto handler = form->WebUpdate->OnStatus;
    form->WebUpdate->OnStatus = [&, handler](TWebUpdate *w, const std::string &t, int32_t c, int32_t e) {
        ++statuses;
        handler(w, t, c, e);
    };
    // No file, a file without the key, an empty key.
    for (const char *settings : {"", "[Update]\r\nOther=1\r\n", "[Update]\r\nURL=  \r\n"}) {
        SCOPED_TRACE(settings);
        unlink(app.file("WebUpdate.ini").c_str());
        if (*settings)
            testutil::writeFile(app.file("WebUpdate.ini"), settings);
        form->show();
        mainWindow.setEnabled(false);
        QTest::mouseClick(ui.StartUpdateBtn, Qt::LeftButton);
        QTest::qWait(50);
        // One message: the status line says it, the verdict line adds no
        // other.
        EXPECT_EQ(ToAnsi(ui.DownloadLbl->text()), "No update address is configured");
        EXPECT_EQ(ToAnsi(ui.DownloadStatusLbl->text()), "");
        EXPECT_TRUE(dialogs.MessageBoxes().empty());
        // Ended at once: both buttons work, nothing runs or animates.
        EXPECT_TRUE(ui.StartUpdateBtn->isEnabled());
        EXPECT_TRUE(ui.CloseUpdateBtn->isEnabled());
        EXPECT_FALSE(form->AnimImage()->Active());
        EXPECT_FALSE(form->WebUpdate->Busy());
        EXPECT_EQ(statuses, 0);
        EXPECT_EQ(server.Requests(), 0);
        QTest::mouseClick(ui.CloseUpdateBtn, Qt::LeftButton);
    }
    // Once the installer names the address, the same Start fetches from it.
    Configure(server.url("update.inf"));
    testutil::writeFile(root.file("update.inf"), "[update]\nsignature=WebUpdate\nnewsize=17\nlocalversion={APP}/prog.bin\n");
    RunFromStart();
    EXPECT_EQ(server.Requests(), 1);
    EXPECT_EQ(ToAnsi(ui.DownloadStatusLbl->text()), "No New Version Available.");
}

// ---- the edges of a run -------------------------------------------------------------------

// A run whose listed file comes from a server that sends one byte a
// second; the installed file is the old one.
class SlowUpdateWindow : public UpdateWindow {
protected:
    void SetUp() override
    {
        UpdateWindow::SetUp();
        ASSERT_TRUE(http.ready());
        testutil::writeFile(root.file("big.bin"), wutest::PatternBytes(10000));
        testutil::writeFile(app.file("big.bin"), "old big");
        testutil::writeFile(root.file("update.inf"),
                            "[update]\nsignature=WebUpdate\nunconditional=1\n[files]\ncount=1\n[file1]\nurl=" +
                                http.url("trickle/big.bin") + "\n");
        dialogs.AnswerButton(Button::Yes);
    }

    // Old file kept, nothing new in the program folder, no temporary folder.
    void ExpectOldFilesKept()
    {
        EXPECT_EQ(testutil::readFile(app.file("big.bin")), "old big");
        EXPECT_EQ(Entries(app.path()), (std::vector<std::string>{"WebUpdate.ini", "big.bin", "prog.bin"}));
        EXPECT_EQ(tmp.Folders(), std::vector<std::string>{});
    }

    wutest::TempBase tmp;
};

TEST_F(SlowUpdateWindow, AServerThatTricklesEndsAsAStallWithABox)
{
    // The real floor: under 1 KB a second for 60 seconds.
    ASSERT_EQ(form->WebUpdate->StallTimeoutMs, 60000);
    ASSERT_EQ(form->WebUpdate->MinTransferRate, 1024);
    const auto t0 = std::chrono::steady_clock::now();
    form->show();
    mainWindow.setEnabled(false);
    QTest::mouseClick(form->ui->StartUpdateBtn, Qt::LeftButton);
    const auto end = t0 + std::chrono::seconds(120);
    while (form->WebUpdate->Busy() && std::chrono::steady_clock::now() < end)
        QTest::qWait(50);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_FALSE(form->WebUpdate->Busy());
    EXPECT_GE(seconds, 59.0);
    EXPECT_LE(seconds, 75.0);
    const std::string stalled = TWebUpdate::StalledText(1024, 60000) + ": " + http.url("trickle/big.bin");
    EXPECT_EQ(stalled.rfind("The transfer stalled: less than 1024 bytes a second came for 60 seconds", 0), 0u);
    const std::vector<std::string> errors = ErrorBoxes();
    EXPECT_EQ(errors, std::vector<std::string>{stalled});
    // The verdict under it names the stall too.
    EXPECT_EQ(ToAnsi(form->ui->DownloadStatusLbl->text()), "Transfer Stalled.");
    EXPECT_EQ(LabelColor(form->ui->DownloadStatusLbl), clRed);
    ExpectOldFilesKept();
}

// Escape, the Close button, the window's close and the main window's close
// each end the transfer under way at once.
TEST_F(SlowUpdateWindow, EveryWayOutEndsTheTransferAtOnce)
{
    using Clock = std::chrono::steady_clock;
    struct Case {
        const char *name;
        std::function<void()> act;
    } cases[] = {
        {"Escape", [this] { QTest::keyClick(form.get(), Qt::Key_Escape); }},
        {"Close button", [this] { QTest::mouseClick(form->ui->CloseUpdateBtn, Qt::LeftButton); }},
        {"the window's close", [this] { form->close(); }},
        {"the main window's close", [this] { mainWindow.close(); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        dialogs.Reset();
        dialogs.AnswerButton(Button::Yes);
        // Once the listed file has begun to come, the user ends the run.
        Clock::time_point done{};
        auto finished = form->WebUpdate->OnThreadUpdateDone;
        form->WebUpdate->OnThreadUpdateDone = [&, finished](TWebUpdate *s) {
            done = Clock::now();
            finished(s);
        };
        const Clock::time_point acted = EndedByTheUser(app.file("big.bin"), c.act);
        form->WebUpdate->OnThreadUpdateDone = finished;
        ASSERT_FALSE(form->WebUpdate->Busy());
        ASSERT_NE(acted, Clock::time_point{}) << "the transfer never began";
        EXPECT_LT(done - acted, std::chrono::seconds(1));
        EXPECT_TRUE(form->WebUpdate->Aborted());
        // Nothing was asked or told after the Yes to the download.
        EXPECT_EQ(dialogs.MessageBoxes().size(), 1u);
        ExpectOldFilesKept();
        // The window is gone and reset, the main window is back, and Start
        // can start anew.
        EXPECT_FALSE(form->isVisible());
        EXPECT_TRUE(mainWindow.isEnabled());
        EXPECT_TRUE(form->ui->StartUpdateBtn->isEnabled());
        EXPECT_EQ(form->ui->SizeLbl->text(), "N/A");
        EXPECT_TRUE(form->ui->DownloadLbl->text().isEmpty());
        EXPECT_TRUE(form->ui->DownloadStatusLbl->text().isEmpty());
        EXPECT_FALSE(form->AnimImage()->Active());
        EXPECT_FALSE(form->UpdTimer->isActive());
        EXPECT_EQ(exits, 0);
    }
}

// Whatever kept a file from coming, the verdict under the status line names
// it; "Not Found" only when the server said the file is not there (404,
// 410); another answer of the server is named with its code, for the
// control file and for a listed file alike, from Python's server and from
// nginx over https. A file refused before it was asked for, or a run ended
// by a handler's error, keeps the "Update Failed." of its box. The status
// line says what happened; none of these runs calls a file not found. Real
// runs against loopback peers, the floor shortened to 2 seconds and the
// connection time-out to 1.
TEST_F(UpdateWindow, TheVerdictNamesWhyAFileDidNotCome)
{
    ASSERT_TRUE(http.ready());
    testutil::writeFile(root.file("big.bin"), wutest::PatternBytes(10000));
    testutil::writeFile(root.file("empty.inf"), "");
    const wutest::FullQueue full;
    ASSERT_TRUE(full.ok());
    const nettest::ClosedPort closed;
    nettest::Listener silent;   // takes connections, never answers
    wutest::TestAuthority authority;
    const auto pair = authority.Issue("server", "IP:127.0.0.1,DNS:localhost");
    ASSERT_FALSE(pair.cert.empty()) << "openssl failed";
    const wutest::TlsNginxPeer nginx(root.path(), pair);
    ASSERT_TRUE(nginx.ready());
    wuaddress::TrustAuthorityForTests(authority.caFile());
    TempDir outside;
    ASSERT_EQ(symlink(outside.path().c_str(), app.file("sub").c_str()), 0);
    const std::string trickle = http.url("trickle/big.bin");
    const std::string ftp = "ftp://127.0.0.1:" + std::to_string(closed.port()) + "/update.inf";
    const std::string outsideRefused = "A target folder outside the program folder was refused: ";
    const std::string failed = "Update Failed.", notFound = "Web Update File Not Found.";
    const std::string loops = TWebUpdate::RedirectsText() + ": ";
    const std::string noAnswer = "No answer from 127.0.0.1";
    const std::string silentUrl = "http://127.0.0.1:" + std::to_string(silent.port()) + "/update.inf";
    // The window's progress handler fails while the control file comes.
    bool progressFails = false;
    auto progress = form->WebUpdate->OnFileProgress;
    form->WebUpdate->OnFileProgress = [&, progress](TWebUpdate *s, const std::string &f, int64_t p, int64_t n) {
        progress(s, f, p, n);
        if (progressFails)
            throw std::runtime_error("The progress display failed");
    };
    struct Case {
        std::string name;
        std::string address;   // of the control file
        std::string control;   // its text on the server
        std::string verdict;
        std::vector<std::string> errors;   // the boxes
        std::string said;      // a status line the run showed
        bool progressFails = false;
        // The stall's time shortened to 2 s for the stalls only: the other
        // rows, slow on a loaded machine, never count as stalled.
        int stallMs = 30000;
    };
    std::vector<Case> cases = {
        {"a server that trickles", http.url("update.inf"), Listing(trickle), "Transfer Stalled.",
         {TWebUpdate::StalledText(1024, 2000) + ": " + trickle}, "", false, 2000},
        {"a server that never answers", silentUrl, "", "Transfer Stalled.",
         {TWebUpdate::StalledText(1024, 2000) + ": " + silentUrl}, noAnswer, false, 2000},
        {"a connection that times out", "http://127.0.0.1:" + std::to_string(full.port()) + "/update.inf", "",
         "Connection Timed Out.", {}, noAnswer},
        {"a server that is not there", "http://127.0.0.1:" + std::to_string(closed.port()) + "/update.inf", "",
         "Server Not Reached.", {}, noAnswer},
        {"an address the update may not use", ftp, "", "Update Source Refused.",
         {"The update address is refused, only https addresses are allowed: " + ftp}, "Refused : " + ftp},
        {"a file not as announced", http.url("update.inf"), Listing(http.url("big.bin"), "newchecksum=$00000AAA\n"),
         "Download Failed.", {"The file's checksum differs from the announced checksum $00000AAA"}, ""},
        {"a file that is not there", http.url("update.inf"), Listing(http.url("none.bin")), notFound, {},
         "Http status : 404"},
        {"a control file that is not there", http.url("none.inf"), "", notFound, {}, "Http status : 404"},
        {"an empty control file", http.url("empty.inf"), "", "Download Failed.",
         {"The server sent an empty file: " + http.url("empty.inf")}, ""},
        {"a target folder outside", http.url("update.inf"),
         Listing(http.url("big.bin"), "targetdir=" + outside.path() + "\n"), failed,
         {outsideRefused + outside.path()}, ""},
        {"a target folder outside through a link", http.url("update.inf"),
         Listing(http.url("big.bin"), "targetdir={APP}\\sub\n"), failed, {outsideRefused + app.file("sub")}, ""},
        {"a handler's error on a control file that came", http.url("update.inf"), Listing(http.url("big.bin")),
         failed, {"The progress display failed"}, "", true},
        {"a control file redirected in a loop", http.url("loop/update.inf"), "", "Too Many Redirections.",
         {loops + http.url("loop/update.inf")}, "Too many redirections : " + http.url("loop/update.inf")},
        {"a file redirected in a loop", http.url("update.inf"), Listing(http.url("loop/big.bin")),
         "Too Many Redirections.", {loops + http.url("loop/big.bin")},
         "Too many redirections : " + http.url("loop/big.bin")},
        // A redirection that names no new address is no empty file.
        {"a control file redirected nowhere", http.url("status/302/update.inf"), "",
         "Unexpected Server Answer (302).", {}, "Http status : 302"},
        {"a file redirected nowhere", http.url("update.inf"), Listing(http.url("status/302/big.bin")),
         "Unexpected Server Answer (302).", {}, "Http status : 302"},
    };
    // Every answer of the servers, for the control file and for a listed
    // file.
    const std::pair<int, std::string> answers[] = {
        {401, "Server Refused Access (401)."}, {403, "Server Refused Access (403)."}, {404, notFound},
        {410, notFound}, {500, "Server Error (500)."}, {503, "Server Error (503)."}, {599, "Server Error (599)."},
        {304, "Unexpected Server Answer (304)."},
    };
    for (const bool overNginx : {false, true}) {
        const auto url = [&](const std::string &path) { return overNginx ? nginx.url(path) : http.url(path); };
        const std::string server = overNginx ? "nginx over https, " : "Python's server, ";
        for (const auto &[status, verdict] : answers) {
            const std::string code = std::to_string(status);
            const std::string said = "Http status : " + code;
            cases.push_back({server + code + " for the control file", url("status/" + code + "/update.inf"),
                             "", verdict, {}, said});
            cases.push_back({server + code + " for a listed file", url("update.inf"),
                             Listing(url("status/" + code + "/big.bin")), verdict, {}, said});
        }
    }
    form->WebUpdate->ConnectTimeoutMs = 1000;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        form->WebUpdate->StallTimeoutMs = c.stallMs;
        Configure(c.address);
        if (!c.control.empty())
            testutil::writeFile(root.file("update.inf"), c.control);
        progressFails = c.progressFails;
        dialogs.Reset();
        dialogs.AnswerButton(Button::Yes);
        states.clear();
        RunFromStart();
        EXPECT_EQ(ErrorBoxes(), c.errors);
        const QLabel *verdict = form->ui->DownloadStatusLbl;
        EXPECT_EQ(ToAnsi(verdict->text()), c.verdict);
        EXPECT_EQ(LabelColor(verdict), clRed);
        // Whole on the label.
        EXPECT_LE(verdict->fontMetrics().horizontalAdvance(verdict->text()), verdict->width());
        const std::vector<std::string> lines = StatusLines();
        if (!c.said.empty()) {
            EXPECT_NE(std::find(lines.begin(), lines.end(), c.said), lines.end()) << testing::PrintToString(lines);
        }
        for (const std::string &line : lines)
            EXPECT_EQ(line.find("File not found"), std::string::npos) << line;
        EXPECT_FALSE(testutil::fileExists(app.file("big.bin")));
        EXPECT_EQ(Entries(outside.path()), std::vector<std::string>{});
        QTest::mouseClick(form->ui->CloseUpdateBtn, Qt::LeftButton);
    }
}

// Servers of other protocols on the port of an update address: a cddbp
// server (the common mistake of its port in the address), an SSH server,
// the real aiosmtpd mail server, a TLS server's alert, a server whose first
// line is longer than a box shows, one whose answer begins with an empty
// line, and one whose status line has letters for digits. Asked for the
// control file, for a listed file, and for a listed file whose address
// redirects there: the box says that the server (host:port) did not answer
// in HTTP and shows what it sent by the rules of a peer's text (only for a
// status line that libcurl cannot read, which it gives no bytes of, its own
// words instead); the status line and the verdict say the same; nothing
// speaks of a refusal or a redirection, and nothing is installed.
TEST_F(UpdateWindow, AServerThatDoesNotAnswerInHttpIsNamedAsSuch)
{
    ASSERT_TRUE(http.ready());
    testutil::writeFile(root.file("big.bin"), wutest::PatternBytes(10000));
    nettest::SmtpServer smtp("plain");
    ASSERT_TRUE(smtp.ready());
    const std::string cddbp = "201 fake.example CDDBP server v1.5.2PL0 ready at Sat Jan  1 00:00:00 2026";
    const std::string ssh = "SSH-2.0-OpenSSH_9.2p1 Debian-2";
    // What libcurl gives of such an answer is its first line.
    const std::string longAnswer = "\t" + std::string(299, 'x') + "\r\n" + ssh + "\r\n";
    const std::string longQuote = "\\x09" + std::string(96, 'x') + "\x85\n\x85 203 of the 302 bytes are not shown";
    struct Case {
        const char *name;
        std::string sent;        // what a scripted server sends; empty: the real aiosmtpd
        bool afterRequest;       // sent once the request came, as a TLS server answers
        std::string quote;       // what the box shows of it: the whole peer part
        std::string quoteStart;  // or how that begins
        std::string curlSaid;    // or, with no bytes from libcurl, how its words begin
    };
    const Case cases[] = {
        {"a cddbp server", cddbp + "\r\n", false, cddbp, "", ""},
        {"an SSH server", ssh + "\r\n", false, ssh, "", ""},
        {"the real aiosmtpd", "", false, "", "220 peer.test ", ""},
        {"a TLS server's alert", std::string("\x15\x03\x01\x00\x02\x02\x46", 7), true,
         "\\x15\\x03\\x01\\x00\\x02\\x02F", "", ""},
        {"a line longer than a box shows", longAnswer, false, longQuote, "", ""},
        {"an empty first line", "\r\n" + ssh + "\r\n", false, "", "", ""},
        {"letters for digits", "HTTP/1.1 2OO OK\r\nContent-Length: 0\r\n\r\n", true, "", "",
         " did not answer in HTTP ("},
    };
    // A server of one connection on loopback.
    const auto serve = [](const std::string &sent, bool afterRequest) {
        return std::make_unique<nettest::ScriptedPeer>([sent, afterRequest](int fd) {
            if (afterRequest)
                nettest::recvHead(fd);
            nettest::sendAll(fd, sent);
            nettest::recvAll(fd, 5000);
        });
    };
    enum class Asked { ControlFile, ListedFile, Redirected };
    for (const Case &c : cases) {
        for (const Asked asked : {Asked::ControlFile, Asked::ListedFile, Asked::Redirected}) {
            SCOPED_TRACE(std::string(c.name) + (asked == Asked::ControlFile  ? ", the control file"
                                                : asked == Asked::ListedFile ? ", a listed file"
                                                                             : ", redirected there"));
            std::unique_ptr<nettest::ScriptedPeer> other, redirecting;
            if (!c.sent.empty())
                other = serve(c.sent, c.afterRequest);
            const int port = other ? other->port() : smtp.port();
            const std::string server = "127.0.0.1:" + std::to_string(port);
            std::string asking = "http://" + server + (asked == Asked::ControlFile ? "/update.inf" : "/big.bin");
            if (asked == Asked::Redirected) {
                redirecting = serve("HTTP/1.1 302 Found\r\nLocation: " + asking + "\r\nContent-Length: 0\r\n\r\n",
                                    true);
                asking = "http://127.0.0.1:" + std::to_string(redirecting->port()) + "/big.bin";
            }
            const std::vector<std::string> boxes =
                RunListing(asked == Asked::ControlFile ? asking : http.url("update.inf"), asking);
            ASSERT_EQ(boxes.size(), 1u) << testing::PrintToString(boxes);
            const std::string said = "The server " + server + " did not answer in HTTP";
            if (!c.curlSaid.empty()) {
                EXPECT_EQ(boxes[0].rfind("The server " + server + c.curlSaid, 0), 0u) << boxes[0];
                EXPECT_EQ(boxes[0].substr(boxes[0].size() - asking.size() - 3), "): " + asking) << boxes[0];
            } else if (c.quote.empty() && c.quoteStart.empty()) {
                EXPECT_EQ(boxes[0], said + ": " + asking + "\nIts answer began with an empty line.");
            } else {
                const std::string own = said + ": " + asking + "\nIts answer began:\n";
                if (c.quoteStart.empty())
                    EXPECT_EQ(boxes[0], testutil::shown(own + c.quote));
                else
                    EXPECT_EQ(boxes[0].rfind(own + c.quoteStart, 0), 0u) << boxes[0];
            }
            ExpectVerdict("Server Did Not Answer In HTTP.", "No HTTP answer from " + server);
            for (const std::string &text : StatusLines()) {
                EXPECT_EQ(text.find("efused"), std::string::npos) << text;
                EXPECT_EQ(text.find("edirection"), std::string::npos) << text;
            }
            EXPECT_EQ(boxes[0].find("edirection"), std::string::npos) << boxes[0];
            EXPECT_EQ(Entries(app.path()), (std::vector<std::string>{"WebUpdate.ini", "prog.bin"}));
            QTest::mouseClick(form->ui->CloseUpdateBtn, Qt::LeftButton);
        }
    }
}

// A server that breaks the transfer of the control file or of a listed
// file: Python's server resets the connection, sends the chunk size "ZZZ",
// the Content-Length "abc" or "-5"; openssl's s_server asks for a client
// certificate with an alert after the handshake. One box names the server
// and the cause, the status line says it, the verdict names it in red, and
// nothing is said to be not found, nothing installed.
TEST_F(UpdateWindow, AServerThatBreaksTheTransferIsNamedWithHow)
{
    ASSERT_TRUE(http.ready());
    testutil::writeFile(root.file("big.bin"), wutest::PatternBytes(10000));
    wutest::TestAuthority authority;
    const auto pair = authority.Issue("server", "IP:127.0.0.1,DNS:localhost");
    ASSERT_FALSE(pair.cert.empty()) << "openssl failed";
    const wutest::ClientCertificateServer asking(pair, authority.caFile());
    ASSERT_TRUE(asking.ready());
    wuaddress::TrustAuthorityForTests(authority.caFile());
    const std::string python = "127.0.0.1:" + std::to_string(http.port());
    struct Case {
        std::function<std::string(const std::string &)> url;
        std::string server, said, verdict;
    };
    const auto at = [this](const std::string &kind) {
        return [this, kind](const std::string &name) { return http.url(kind + name); };
    };
    const Case cases[] = {
        {at("reset/"), python, "Connection reset by ", "Connection Reset."},
        {at("badchunk/"), python, "Bad chunk size from ", "Server Answer Unreadable."},
        {at("length/abc/"), python, "Bad Content-Length from ", "Server Answer Unreadable."},
        {at("length/-5/"), python, "Bad Content-Length from ", "Server Answer Unreadable."},
        {[&](const std::string &name) { return asking.url(name); }, asking.server(), "Client certificate asked for by ",
         "Client Certificate Asked For."},
    };
    for (const Case &c : cases) {
        for (const bool controlFile : {true, false}) {
            const std::string asked = c.url(controlFile ? "update.inf" : "big.bin");
            SCOPED_TRACE(asked);
            const std::vector<std::string> boxes = RunListing(controlFile ? asked : http.url("update.inf"), asked);
            ASSERT_EQ(boxes.size(), 1u) << testing::PrintToString(boxes);
            EXPECT_EQ(boxes[0].rfind("The server " + c.server + " ", 0), 0u) << boxes[0];
            ExpectVerdict(c.verdict, c.said + c.server);
            for (const std::string &line : StatusLines())
                EXPECT_EQ(line.find("File not found"), std::string::npos) << line;
            EXPECT_EQ(Entries(app.path()), (std::vector<std::string>{"WebUpdate.ini", "prog.bin"}));
            QTest::mouseClick(form->ui->CloseUpdateBtn, Qt::LeftButton);
        }
    }
}

// While the update waits for a server that answers only after 3 s (with
// the control file, and to the result post), the windows get their events:
// the longest time between two events posted every 10 ms stays far below
// half a second (a freeze is the whole wait), and the wait costs little of
// a core (no spin).
TEST_F(UpdateWindow, TheWindowsGetTheirEventsWhileAServerTakesItsTime)
{
    ASSERT_TRUE(http.ready());
    const std::string control = "[update]\nsignature=WebUpdate\nunconditional=1\n";
    testutil::writeFile(root.file("update.inf"), control);
    // Answers its one request 3 s after it came.
    const auto late = [](const std::string &answer) {
        return std::make_unique<nettest::ScriptedPeer>([answer](int fd) {
            nettest::recvHead(fd);
            std::this_thread::sleep_for(std::chrono::seconds(3));
            nettest::sendAll(fd, "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(answer.size()) +
                                     "\r\nConnection: close\r\n\r\n" + answer);
            nettest::recvAll(fd, 2000);
        });
    };
    for (const bool post : {false, true}) {
        SCOPED_TRACE(post ? "the result post" : "the control file");
        const auto peer = late(post ? "ok" : control);
        const std::string server = "127.0.0.1:" + std::to_string(peer->port());
        Configure(post ? http.url("update.inf") : "http://" + server + "/update.inf");
        form->WebUpdate->PostUpdateInfo() = TPostUpdateInfo{server, "/result", "x=1", post, ""};
        dialogs.Reset();
        discdbtest::PostedGapProbe probe;
        const auto start = std::chrono::steady_clock::now();
        const double cpu = nettest::cpuSeconds();
        probe.start();
        RunFromStart();
        const double longest = probe.stop();
        const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        EXPECT_GE(elapsed, 2.9);
        EXPECT_TRUE(ErrorBoxes().empty()) << testing::PrintToString(ErrorBoxes());
        EXPECT_LT(longest, 500.0);
        EXPECT_LT(nettest::cpuSeconds() - cpu, 0.5 * elapsed + 0.2);
        QTest::mouseClick(form->ui->CloseUpdateBtn, Qt::LeftButton);
    }
}

// Two files; the second comes a byte a second. The user ends the run once
// the first is in place and the second has begun: the window does not just
// vanish, it says how many files are new. Close, Escape and the window's
// close leave it open with that verdict until it is closed again; the main
// window's close, which ends the program, tells it in a notice.
TEST_F(UpdateWindow, EndingARunAfterAFileWasInstalledSaysHowMany)
{
    ASSERT_TRUE(http.ready());
    using Clock = std::chrono::steady_clock;
    testutil::writeFile(root.file("tracks.dat"), "new tracks");
    testutil::writeFile(root.file("covers.dat"), wutest::PatternBytes(10000));
    testutil::writeFile(root.file("update.inf"),
                        "[update]\nsignature=WebUpdate\nunconditional=1\n[files]\ncount=2\n[file1]\nurl=" +
                            http.url("tracks.dat") + "\n[file2]\nurl=" + http.url("trickle/covers.dat") + "\n");
    const std::string stopped = "Stopped: 1 of 2 files installed: tracks.dat";
    const Ui::TUpdateForm &ui = *form->ui;
    struct Case {
        const char *name;
        std::function<void()> act;
        bool programEnding;
    } cases[] = {
        {"Close button", [&] { QTest::mouseClick(ui.CloseUpdateBtn, Qt::LeftButton); }, false},
        {"Escape", [this] { QTest::keyClick(form.get(), Qt::Key_Escape); }, false},
        {"the window's close", [this] { form->close(); }, false},
        {"the main window's close", [this] { mainWindow.close(); }, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        unlink(app.file("tracks.dat").c_str());
        testutil::writeFile(app.file("covers.dat"), "old covers");
        dialogs.Reset();
        dialogs.AnswerButton(Button::Yes);
        const Clock::time_point acted = EndedByTheUser(app.file("covers.dat"), c.act);
        ASSERT_FALSE(form->WebUpdate->Busy());
        ASSERT_NE(acted, Clock::time_point{}) << "the second file never began";
        EXPECT_TRUE(form->WebUpdate->Aborted());
        // The first file is new, the second old.
        EXPECT_EQ(testutil::readFile(app.file("tracks.dat")), "new tracks");
        EXPECT_EQ(testutil::readFile(app.file("covers.dat")), "old covers");
        const auto boxes = dialogs.MessageBoxes();
        if (c.programEnding) {
            ASSERT_EQ(boxes.size(), 2u);
            EXPECT_EQ(boxes[1].text, stopped);
            EXPECT_EQ(boxes[1].caption, "Notice");
            EXPECT_EQ(boxes[1].icon, Dialogs::Icon::Warning);
            EXPECT_FALSE(form->isVisible());
            EXPECT_TRUE(ui.StartUpdateBtn->isEnabled());
            continue;
        }
        // Nothing more was asked or told in a box: the window tells it, as
        // after a run that failed half-way, and the run is over.
        EXPECT_EQ(boxes.size(), 1u);
        EXPECT_TRUE(form->isVisible());
        EXPECT_EQ(ToAnsi(ui.DownloadStatusLbl->text()), stopped);
        EXPECT_EQ(LabelColor(ui.DownloadStatusLbl), clOlive);
        EXPECT_EQ(ToAnsi(ui.DownloadLbl->text()), "Connection Closed.");
        EXPECT_FALSE(mainWindow.isEnabled());
        EXPECT_FALSE(ui.StartUpdateBtn->isEnabled());
        EXPECT_TRUE(ui.CloseUpdateBtn->isEnabled());
        EXPECT_FALSE(form->AnimImage()->Active());
        EXPECT_FALSE(form->UpdTimer->isActive());
        // The verdict is shown whole.
        EXPECT_LE(ui.DownloadStatusLbl->fontMetrics().horizontalAdvance(ui.DownloadStatusLbl->text()),
                  ui.DownloadStatusLbl->width());
        if (&c == &cases[0]) {
            EXPECT_TRUE(form->grab().save(QString::fromStdString(testutil::screenshotPath("update-stopped.png"))));
        }
        // Closed again, the window goes and is reset.
        QTest::mouseClick(ui.CloseUpdateBtn, Qt::LeftButton);
        EXPECT_FALSE(form->isVisible());
        EXPECT_TRUE(mainWindow.isEnabled());
        EXPECT_TRUE(ui.StartUpdateBtn->isEnabled());
        EXPECT_TRUE(ui.DownloadStatusLbl->text().isEmpty());
        EXPECT_EQ(LabelColor(ui.DownloadStatusLbl), clGreen);
    }
    // Ended between two files, the window claims no total.
    EXPECT_EQ(StoppedText({"a.bin"}, 1), "Stopped before the update was finished: 1 file installed: a.bin");
    EXPECT_EQ(StoppedText({"a.bin", "b.bin"}, 2),
              "Stopped before the update was finished: 2 files installed: a.bin, b.bin");
    EXPECT_EQ(exits, 0);
}

TEST_F(UpdateWindow, TheVerdictCountsTheFilesInstalled)
{
    // Two files; the second does not match its announced checksum, written
    // as control files write it.
    testutil::writeFile(root.file("a.bin"), "new a");
    testutil::writeFile(root.file("b.bin"), "new b");
    testutil::writeFile(app.file("b.bin"), "old b");
    testutil::writeFile(root.file("update.inf"),
                        "[update]\nsignature=WebUpdate\nunconditional=1\n[files]\ncount=2\n[file1]\nurl=" +
                            http.url("a.bin") + "\n[file2]\nurl=" + http.url("b.bin") + "\nnewchecksum=$00000AAA\n");
    dialogs.AnswerButton(Button::Yes);
    RunFromStart();
    EXPECT_EQ(testutil::readFile(app.file("a.bin")), "new a");
    EXPECT_EQ(testutil::readFile(app.file("b.bin")), "old b");
    const Ui::TUpdateForm &ui = *form->ui;
    EXPECT_EQ(ToAnsi(ui.DownloadStatusLbl->text()), "1 of 2 files installed: a.bin");
    EXPECT_EQ(LabelColor(ui.DownloadStatusLbl), clOlive);
    const std::vector<std::string> errors = ErrorBoxes();
    EXPECT_EQ(errors, std::vector<std::string>{"The file's checksum differs from the announced checksum $00000AAA"});
    EXPECT_EQ(FilesInstalledText({"a.bin", "c.bin"}, 3), "2 of 3 files installed: a.bin, c.bin");
}

// Two files of which neither came: the verdict is the last file's, never
// what the file before it left behind, whether the second failed in its
// transfer, was refused before it was asked for, or ended the run with a
// handler's error.
TEST_F(UpdateWindow, EachFileOfARunIsJudgedOnItsOwn)
{
    testutil::writeFile(root.file("b.bin"), "new b");
    TempDir outside;
    const auto twoFiles = [&](const std::string &first, const std::string &second, const std::string &more) {
        return "[update]\nsignature=WebUpdate\nunconditional=1\n[files]\ncount=2\n[file1]\nurl=" + http.url(first) +
               "\n[file2]\nurl=" + http.url(second) + "\n" + more;
    };
    form->WebUpdate->OnFileVersionCheck = [](TWebUpdate *, const std::string &, const std::string &, bool &) {
        throw std::runtime_error("The version check failed");
    };
    struct Case {
        const char *name;
        std::string control;
        std::string verdict;
        std::vector<std::string> errors;
    } cases[] = {
        {"not found, then a server error", twoFiles("a.bin", "status/503/b.bin", ""), "Server Error (503).", {}},
        {"a server error, then not found", twoFiles("status/503/a.bin", "none.bin", ""),
         "Web Update File Not Found.", {}},
        {"not found, then a target folder refused", twoFiles("a.bin", "b.bin", "targetdir=" + outside.path() + "\n"),
         "Update Failed.", {"A target folder outside the program folder was refused: " + outside.path()}},
        {"not found, then a handler's error", twoFiles("a.bin", "b.bin", "customversion=2\n"), "Update Failed.",
         {"The version check failed"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        testutil::writeFile(root.file("update.inf"), c.control);
        dialogs.Reset();
        dialogs.AnswerButton(Button::Yes);
        RunFromStart();
        EXPECT_EQ(ErrorBoxes(), c.errors);
        EXPECT_EQ(ToAnsi(form->ui->DownloadStatusLbl->text()), c.verdict);
        EXPECT_EQ(LabelColor(form->ui->DownloadStatusLbl), clRed);
        EXPECT_FALSE(testutil::fileExists(app.file("b.bin")));
        EXPECT_EQ(Entries(outside.path()), std::vector<std::string>{});
        QTest::mouseClick(form->ui->CloseUpdateBtn, Qt::LeftButton);
    }
}

// The control file came, and then could not be read (it is a folder by
// the time it is opened): a box says so before it counts as not found.
TEST_F(UpdateWindow, AControlFileThatCameButCannotBeReadIsTold)
{
    testutil::writeFile(root.file("update.inf"), "[update]\nsignature=WebUpdate\nunconditional=1\n");
    std::string copy;
    form->WebUpdate->OnFileDownloaded = [&](TWebUpdate *, const std::string &f) {
        copy = f;
        ASSERT_EQ(unlink(f.c_str()), 0);
        ASSERT_EQ(mkdir(f.c_str(), 0700), 0);
    };
    RunFromStart();
    ASSERT_FALSE(copy.empty());
    EXPECT_EQ(ErrorBoxes(), std::vector<std::string>{"The update control file that came cannot be read: " + copy});
    EXPECT_EQ(ToAnsi(form->ui->DownloadStatusLbl->text()), "Update Failed.");
    EXPECT_EQ(LabelColor(form->ui->DownloadStatusLbl), clRed);
    const std::vector<std::string> lines = StatusLines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "Update control file not found"), lines.end());
    EXPECT_FALSE(testutil::fileExists(copy));
}

// The same window over FTP: a file the server does not have is not found,
// the control file as well as a listed one.
TEST_F(UpdateWindow, AFileTheFtpServerDoesNotHaveIsNotFound)
{
    wutest::FtpPeer ftp(root.path());
    ASSERT_TRUE(ftp.ready());
    TWebUpdate &w = *form->WebUpdate;
    w.UpdateType = TWebUpdateType::ftpUpdate;
    w.Host = "127.0.0.1";
    w.Port = ftp.port();
    w.FTPPassive = true;
    testutil::writeFile(root.file("update.inf"),
                        "[update]\nsignature=WebUpdate\nunconditional=1\n[files]\ncount=1\n[file1]\nurl=none.bin\n");
    // The control file, and the status line its run showed.
    const std::pair<std::string, std::string> cases[] = {
        {"none.inf", "File not found : none.inf"},
        {"update.inf", "File not found : none.bin"},
    };
    for (const auto &[control, missing] : cases) {
        SCOPED_TRACE(control);
        Configure(control);
        dialogs.Reset();
        dialogs.AnswerButton(Button::Yes);
        states.clear();
        RunFromStart();
        EXPECT_EQ(ErrorBoxes(), std::vector<std::string>{});
        EXPECT_EQ(ToAnsi(form->ui->DownloadStatusLbl->text()), "Web Update File Not Found.");
        EXPECT_EQ(LabelColor(form->ui->DownloadStatusLbl), clRed);
        const std::vector<std::string> lines = StatusLines();
        EXPECT_NE(std::find(lines.begin(), lines.end(), missing), lines.end()) << testing::PrintToString(lines);
        QTest::mouseClick(form->ui->CloseUpdateBtn, Qt::LeftButton);
    }
}

TEST_F(UpdateWindow, ARefusedTargetFolderNamesItsCause)
{
    testutil::writeFile(root.file("a.bin"), "new a");
    testutil::writeFile(root.file("update.inf"),
                        "[update]\nsignature=WebUpdate\nunconditional=1\n[files]\ncount=1\n[file1]\nurl=" +
                            http.url("a.bin") + "\ntargetdir={APP}\\..\\elsewhere\n");
    dialogs.AnswerButton(Button::Yes);
    RunFromStart();
    const std::vector<std::string> errors = ErrorBoxes();
    EXPECT_EQ(errors, std::vector<std::string>{"A target folder outside the program folder was refused: " + app.path() +
                                               "/../elsewhere"});
    EXPECT_FALSE(testutil::fileExists(app.file("a.bin")));
    EXPECT_FALSE(testutil::fileExists(app.path() + "/../elsewhere"));
}

// An install the last update left unfinished, which the check can neither
// finish (its cabinet is gone) nor fetch again (this update no longer
// brings it): a box says so once, the note goes, and the window ends with
// the verdict of what the check itself did. The next start has nothing to
// tell and no record is left.
TEST_F(UpdateWindow, AnUnfinishedInstallTheUpdateNoLongerBringsIsToldOnceAndEnds)
{
    testutil::writeFile(root.file("update.inf"),
                        "[update]\nsignature=WebUpdate\nnewversion=2,0,0,1\nlocalversion={APP}/prog.bin\n");
    wuinstall::TNote note("gone.cab", ".");
    note.Size = 10;
    note.Sha256 = std::string(64, '0');
    note.Placing = true;
    ASSERT_TRUE(wuinstall::Write(app.path(), {note}));
    RunFromStart();
    wuinstall::TOutcome gone;
    gone.Cabinet = app.file("gone.cab");
    gone.Why = "the cabinet is gone";
    gone.Placing = true;
    EXPECT_EQ(ErrorBoxes(), std::vector<std::string>{testutil::shown(wuinstall::NotFinishedText(gone, false))});
    EXPECT_EQ(ToAnsi(form->ui->DownloadStatusLbl->text()), "2.0.0.1");
    EXPECT_EQ(LabelColor(form->ui->DownloadStatusLbl), clGreen);
    EXPECT_FALSE(testutil::fileExists(app.file(wuinstall::RecordName)));
    EXPECT_TRUE(wuinstall::FinishAtStart(app.path()).Empty());
}

// A run whose restart was declined says that the update waits for the
// next start; a later run in the same window whose last word is an error
// (the program it is to run afterwards is refused: there is none in the
// program folder) says that it failed, in red, never that an update waits.
TEST_F(UpdateWindow, ALaterRunThatFailsDoesNotSayThatTheUpdateWaits)
{
    TempDir src;
    testutil::writeFile(src.file("one.txt"), "new one");
    ASSERT_EQ(std::system(("cd '" + src.path() + "' && gcab -c pack.cab one.txt >/dev/null 2>&1").c_str()), 0);
    testutil::writeFile(root.file("pack.cab"), testutil::readFile(src.file("pack.cab")));
    testutil::writeFile(root.file("update.inf"),
                        "[update]\nsignature=WebUpdate\nunconditional=1\n[application]\nappupdate=1\n"
                        "appname=prog.bin\nappcomps={APP}\\pack.cab\n[files]\ncount=1\n[file1]\nurl=" +
                            http.url("pack.cab") + "\n");
    dialogs.AnswerButton(Button::Yes).AnswerButton(Button::No);
    RunFromStart();
    const QLabel *verdict = form->ui->DownloadStatusLbl;
    EXPECT_EQ(ToAnsi(verdict->text()), UpdateWaitsText);
    EXPECT_EQ(LabelColor(verdict), clOlive);
    QTest::mouseClick(form->ui->CloseUpdateBtn, Qt::LeftButton);

    testutil::writeFile(root.file("update.inf"),
                        "[update]\nsignature=WebUpdate\nunconditional=1\n[action]\nrunafter={APP}\\nothere.bin\n");
    dialogs.Reset();
    RunFromStart();
    EXPECT_EQ(ErrorBoxes(),
              std::vector<std::string>{"A program outside the program folder was refused: " + app.file("nothere.bin")});
    EXPECT_EQ(ToAnsi(verdict->text()), UpdateFailedText);
    EXPECT_EQ(LabelColor(verdict), clRed);
}

TEST_F(UpdateWindow, StartLooksDisabledWhenItIs)
{
    // The caption keeps its green only while Start can be pressed.
    QPushButton *start = form->ui->StartUpdateBtn;
    form->show();
    const auto greenPixels = [start] {
        const QImage image = start->grab().toImage();
        int n = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                n += QColor(image.pixel(x, y)) == ColorToQColor(clGreen);
        return n;
    };
    EXPECT_GT(greenPixels(), 0);
    start->setEnabled(false);
    EXPECT_EQ(greenPixels(), 0);
    // The Close caption likewise.
    EXPECT_EQ(form->ui->CloseUpdateBtn->palette().color(QPalette::Disabled, QPalette::ButtonText),
              start->palette().color(QPalette::Disabled, QPalette::ButtonText));
}

// What the start did with the installs the last update left: an install it
// finished is news (an information box of its own), never an error headed
// "could not do everything"; what it could not finish is that error.
TEST(UpdateStartNews, AFinishedInstallIsToldAsFinished)
{
    TempDir app;
    struct Case {
        const char *name;
        std::vector<std::string> finished, problems;
        std::vector<std::pair<std::string, Dialogs::Icon>> boxes;
    } cases[] = {
        {"finished only", {"finished A.", "finished B."}, {}, {{"finished A.\nfinished B.", Dialogs::Icon::Information}}},
        {"not finished only", {}, {"not C."}, {{std::string(UpdaterFailedText) + "\nnot C.", Dialogs::Icon::Error}}},
        {"both",
         {"finished A."},
         {"not C."},
         {{std::string(UpdaterFailedText) + "\nnot C.", Dialogs::Icon::Error},
          {"finished A.", Dialogs::Icon::Information}}},
        {"none", {}, {}, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedDialogs dialogs;
        Dialogs::ScopedService use(dialogs);
        QWidget mainWindow;
        auto wu = std::make_unique<TWebUpdate>();
        wu->AppFolder = app.path();
        wu->FinishedAtStart = c.finished;
        wu->NotFinishedAtStart = c.problems;
        TUpdateForm form(&mainWindow, std::move(wu));
        QCoreApplication::processEvents();
        std::vector<std::pair<std::string, Dialogs::Icon>> boxes;
        for (const auto &box : dialogs.MessageBoxes())
            boxes.emplace_back(box.text, box.icon);
        EXPECT_EQ(boxes, c.boxes);
    }
}

// A cabinet of the program's components, which the updater extracts after
// the restart, with the restart declined (Yes to the download, No to the
// shutdown): nothing of it is new, and the verdict says that the update
// waits for the next start, never that it is installed; files of the run
// that are in place already are counted. The box names the cabinet; the
// next start installs it.
TEST_F(UpdateWindow, ADeclinedRestartIsNotCalledInstalled)
{
    TempDir src;
    testutil::writeFile(src.file("one.txt"), "new one");
    testutil::writeFile(src.file("two.bin"), wutest::PatternBytes(50000));
    ASSERT_EQ(std::system(("cd '" + src.path() + "' && gcab -c pack.cab one.txt two.bin >/dev/null 2>&1").c_str()), 0);
    testutil::writeFile(root.file("pack.cab"), testutil::readFile(src.file("pack.cab")));
    // The plain file's name holds markup: the verdict and its tip show it as letters.
    testutil::writeFile(root.file("<i>notes.txt"), "new notes");
    const std::string cabinet = app.file("pack.cab");
    struct Case {
        const char *name;
        bool withFile;   // a plain file to {APP} before the cabinet
        std::string verdict;
    } cases[] = {
        {"the cabinet only", false, UpdateWaitsText},
        {"a file and the cabinet", true, "1 of 2 files installed: <i>notes.txt. The rest waits for the next start."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        testutil::writeFile(app.file("one.txt"), "old one");
        testutil::writeFile(app.file("two.bin"), "old two");
        testutil::writeFile(app.file("<i>notes.txt"), "old notes");
        std::string files = "[files]\ncount=" + std::string(c.withFile ? "2" : "1") + "\n";
        if (c.withFile)
            files += "[file1]\nurl=" + http.url("<i>notes.txt") + "\n[file2]\nurl=" + http.url("pack.cab") + "\n";
        else
            files += "[file1]\nurl=" + http.url("pack.cab") + "\n";
        testutil::writeFile(root.file("update.inf"),
                            "[update]\nsignature=WebUpdate\nunconditional=1\n[application]\nappupdate=1\n"
                            "appname=prog.bin\nappcomps={APP}\\pack.cab\n" + files);
        dialogs.Reset();
        dialogs.AnswerButton(Button::Yes).AnswerButton(Button::No);
        states.clear();
        RunFromStart();
        // The restart was asked, and declined.
        const auto boxes = dialogs.MessageBoxes();
        ASSERT_GE(boxes.size(), 2u);
        EXPECT_EQ(boxes[1].text, wustatus::Text(wustatus::ShutdownPrompt));
        EXPECT_EQ(exits, 0);
        const QLabel *verdict = form->ui->DownloadStatusLbl;
        EXPECT_EQ(ToAnsi(verdict->text()), c.verdict);
        EXPECT_EQ(LabelColor(verdict), clOlive);
        EXPECT_EQ(testutil::readFile(app.file("one.txt")), "old one");
        EXPECT_EQ(testutil::readFile(app.file("<i>notes.txt")), c.withFile ? "new notes" : "old notes");
        EXPECT_EQ(testutil::DrawnGuessed(verdict->toolTip()).toStdString(), verdict->text().toStdString());
        if (!c.withFile) {
            EXPECT_EQ(ToAnsi(verdict->text()).find("Installed"), std::string::npos);
            EXPECT_EQ(ToAnsi(verdict->toolTip()).find("Installed"), std::string::npos);
            EXPECT_LE(verdict->fontMetrics().horizontalAdvance(verdict->text()), verdict->width());
        }
        EXPECT_EQ(ErrorBoxes(), std::vector<std::string>{testutil::shown(cabinet) +
                                                         " is not installed yet: the restart was declined. The next "
                                                         "start of the program installs it."});
        // The next start installs it.
        const wuinstall::TAtStart start = wuinstall::FinishAtStart(app.path());
        EXPECT_EQ(start.Finished.size(), 1u);
        EXPECT_EQ(start.Problems, std::vector<std::string>{});
        EXPECT_EQ(testutil::readFile(app.file("one.txt")), "new one");
        QTest::mouseClick(form->ui->CloseUpdateBtn, Qt::LeftButton);
    }
}
