// Help, the web site items of the main window and the about box's links say
// so when what they open cannot be opened: the help page missing from the
// program's folder, or in place but with no browser behind the desktop's
// opener, and an address with no browser to take it; also when the opener
// takes longer than the wait for its answer to give up. The windows take
// the user's input again after that wait at the latest, and a second click
// made during it does not open the link again.
#include "app/ProgramCopy.h"
#include "app/ProgramHome.h"
#include "common/NoBrowser.h"
#include "common/OpenerWaits.h"
#include "compilation/About.h"
#include "compilation/Main.h"
#include "controls/ProUrl.h"
#include "platform/Opener.h"
#include "platform/ScriptedDialogs.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QTest>
#include <QWindow>
#include <qpa/qwindowsysteminterface.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <sys/stat.h>

namespace {

class OpenFailure : public ::testing::Test {
protected:
    void ExpectErrorBox(const std::string &text)
    {
        auto boxes = dialogs.MessageBoxes();
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].caption, "Error");
        EXPECT_EQ(boxes[0].ShownText(), text);
        EXPECT_EQ(boxes[0].buttons, Dialogs::Buttons(Dialogs::Button::OK));
    }

    programtest::ProgramHome home;
    ScriptedDialogs dialogs;
    Dialogs::ScopedService scoped {dialogs};
};

TEST_F(OpenFailure, F1WithoutTheHelpPageNamesIt)
{
    TMainForm form;
    form.show();
    form.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
    QTest::keyClick(&form, Qt::Key_F1);
    EXPECT_TRUE(dialogs.CallsOf(ScriptedDialogs::Kind::ShellOpen).empty());
    ExpectErrorBox("Could not open " + home.dir.path() + "/Help/html/index.html: it does not exist.");
}

// On a machine with the desktop's opener and no browser behind it (what
// scripts/deps installs), the real opener is started and its answer heard,
// however long it takes to give it.
class NoBrowserBehind : public OpenFailure {
protected:
    NoBrowserBehind() { dialogs.OpenWith = [this](const std::string &t) { return real->ShellOpen(t); }; }
    ~NoBrowserBehind() override
    {
        // Nothing the test started outlives it, however it ended.
        desktop.EndItsProcesses();
        EXPECT_TRUE(testutil::WaitUntilReaped());
        EXPECT_TRUE(testutil::ZombieChildren().empty());
        opener::ListenTimeForTests(0);
    }
    // The help page in its place in the program's folder.
    std::string HelpPage()
    {
        const std::string page = home.dir.path() + "/Help/html/index.html";
        mkdir((home.dir.path() + "/Help").c_str(), 0700);
        mkdir((home.dir.path() + "/Help/html").c_str(), 0700);
        testutil::writeFile(page, "<html><body>Help</body></html>");
        return page;
    }
    testutil::NoBrowser desktop;
    std::unique_ptr<Dialogs::Service> real {Dialogs::NewQtService()};
};

const char *const kNothingBehind =
    ": the desktop's opener xdg-open found no program to open it: no web browser or other program is set up for "
    "it (exit status 3).";

// The real xdg-open, BROWSER unset: in a desktop session (a display) it
// looks for the graphical browsers too, which takes it seconds on a loaded
// machine; without a display it gives up sooner. Either way its answer
// comes in the box, whenever it comes.
TEST_F(NoBrowserBehind, F1WithTheHelpPageInPlaceSaysWhyItDidNotOpen)
{
    ASSERT_EQ(desktop.OpenerInPath(), "/usr/bin/xdg-open");
    ASSERT_EQ(std::getenv("BROWSER"), nullptr);
    ASSERT_NE(std::getenv("DISPLAY"), nullptr);
    const std::string page = HelpPage();
    TMainForm form;
    form.show();
    form.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
    QElapsedTimer clock;
    clock.start();
    QTest::keyClick(&form, Qt::Key_F1);
    EXPECT_LT(clock.elapsed(), opener::kAnswerMs + 1500);
    ASSERT_EQ(dialogs.CallsOf(ScriptedDialogs::Kind::ShellOpen).size(), 1u);
    EXPECT_TRUE(testutil::WaitForBoxes(dialogs, 1));
    RecordProperty("box_after_ms", int(clock.elapsed()));
    ExpectErrorBox("Could not open " + page + kNothingBehind);
}

TEST_F(NoBrowserBehind, AWebSiteItemSaysWhyItDidNotOpen)
{
    TMainForm form;
    auto *item = form.findChild<QAction *>("freedbMenuItem");
    ASSERT_NE(item, nullptr);
    item->trigger();
    ASSERT_EQ(dialogs.CallsOf(ScriptedDialogs::Kind::ShellOpen).size(), 1u);
    EXPECT_TRUE(testutil::WaitForBoxes(dialogs, 1));
    ExpectErrorBox(std::string("Could not open http://www.freedb.org/") + kNothingBehind);
}

// Notes when a key reaches a widget (the window has taken it): the time
// since the probe was made, -1 until then.
class KeyProbe : public QObject {
public:
    explicit KeyProbe(Qt::Key key) : key_(key)
    {
        clock_.start();
        qApp->installEventFilter(this);
    }
    ~KeyProbe() override { qApp->removeEventFilter(this); }
    qint64 TakenAt() const { return takenAt_; }

protected:
    bool eventFilter(QObject *receiver, QEvent *event) override
    {
        if (takenAt_ < 0 && event->type() == QEvent::KeyPress && receiver->isWidgetType() &&
            static_cast<QKeyEvent *>(event)->key() == key_)
            takenAt_ = clock_.elapsed();
        return false;
    }

private:
    Qt::Key key_;
    QElapsedTimer clock_;
    qint64 takenAt_ = -1;
};

// A key pressed and released on the window, as the window system brings it:
// queued, and delivered when the program takes input.
void PostKey(QWidget *window, Qt::Key key)
{
    for (QEvent::Type type : {QEvent::KeyPress, QEvent::KeyRelease})
        QWindowSystemInterface::handleKeyEvent<QWindowSystemInterface::AsynchronousDelivery>(window->windowHandle(),
                                                                                            type, key, Qt::NoModifier);
}

// Openers of the test's own behind F1, the help page in place. Each fails or
// not, at once or after a while, or never ends: exactly the failures bring
// the box, whenever they come (the hanging one is no longer listened to
// after the listening time, and is reaped when it is ended later); a key
// pressed together with F1 waits while the opener's answer is awaited and
// is taken at the end of the answer time at the latest; no opener is left a
// zombie.
TEST_F(NoBrowserBehind, EveryFailureOfTheOpenerIsSaidAndTheWindowsTakeInputAfterItsAnswerTime)
{
    const int listenMs = 8000;
    opener::ListenTimeForTests(listenMs);
    const std::string page = HelpPage();
    const struct {
        const char *name;
        std::string body;
        const char *box;  // the end of the box's text; nullptr: no box
        bool atOnce;      // ends within the answer time
        bool hangs;       // never ends by itself
    } cases[] = {
        {"exits 3 at once", "exit 3", kNothingBehind, true, false},
        {"exits 3 after 3 s", "sleep 3\nexit 3", kNothingBehind, false, false},
        {"exits 0 after 3 s", "sleep 3\nexit 0", nullptr, false, false},
        {"forks a child and exits 0", "sleep 300 &\nexit 0", nullptr, true, false},
        {"hangs", "sleep 300", nullptr, false, true},
    };
    TMainForm form;
    form.show();
    form.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        dialogs.Reset();
        desktop.FakeOpener(c.body);
        QElapsedTimer clock;
        clock.start();
        {
            KeyProbe probe(Qt::Key_F20);
            PostKey(&form, Qt::Key_F1);
            PostKey(&form, Qt::Key_F20);
            while (probe.TakenAt() < 0 && clock.elapsed() < 30000)
                QTest::qWait(5);
            RecordProperty(std::string(c.name) + " input_taken_ms", int(probe.TakenAt()));
            EXPECT_GE(probe.TakenAt(), 0);
            EXPECT_LE(probe.TakenAt(), 1100);
            // Not before: the user's input waits while the answer is awaited.
            if (!c.atOnce) {
                EXPECT_GE(probe.TakenAt(), opener::kAnswerMs - 50);
            }
        }
        EXPECT_EQ(dialogs.CallsOf(ScriptedDialogs::Kind::ShellOpen).size(), 1u);
        if (c.hangs) {
            // Still running past the listening time: watched only to be reaped.
            QTest::qWait(int(std::max<qint64>(0, listenMs + 500 - clock.elapsed())));
            EXPECT_EQ(opener::Watching(), 1);
            desktop.EndItsProcesses();
        }
        if (c.box) {
            EXPECT_TRUE(testutil::WaitForBoxes(dialogs, 1));
        }
        EXPECT_TRUE(testutil::WaitUntilReaped());
        if (c.box) {
            ExpectErrorBox("Could not open " + page + c.box);
        } else {
            EXPECT_TRUE(dialogs.MessageBoxes().empty());
        }
        EXPECT_TRUE(testutil::ZombieChildren().empty());
    }
}

// A double click on the about box's web link, the opener still running
// after its answer time: the second click, made while the program waits for
// the answer, waits too and does not open the link again.
TEST_F(NoBrowserBehind, ADoubleClickOnALinkOpensItOnce)
{
    const std::string opened = desktop.Dir().file("opened");
    desktop.FakeOpener("echo \"$1\" >> '" + opened + "'\nsleep 3");
    TAboutForm about;
    about.show();
    about.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&about));
    auto *link = about.findChild<TProUrlLabel *>("httpurllbl");
    ASSERT_NE(link, nullptr);
    const QPointF at = link->mapTo(&about, QPoint(5, link->height() / 2));
    const QPointF global = about.mapToGlobal(at);
    // Press, release, press, release: 100 ms apart by the window system's clock.
    ulong stamp = 1000000;
    Qt::MouseButtons held[] = {Qt::LeftButton, Qt::NoButton, Qt::LeftButton, Qt::NoButton};
    QEvent::Type types[] = {QEvent::MouseButtonPress, QEvent::MouseButtonRelease, QEvent::MouseButtonPress,
                            QEvent::MouseButtonRelease};
    for (int i = 0; i < 4; ++i)
        QWindowSystemInterface::handleMouseEvent<QWindowSystemInterface::AsynchronousDelivery>(
            about.windowHandle(), stamp += 100, at, global, held[i], Qt::LeftButton, types[i]);
    QElapsedTimer clock;
    clock.start();
    while (dialogs.CallsOf(ScriptedDialogs::Kind::ShellOpen).empty() && clock.elapsed() < 30000)
        QTest::qWait(5);
    // Every click has been handled well after the answer time.
    QTest::qWait(opener::kAnswerMs + 1000);
    EXPECT_TRUE(about.isVisible());
    EXPECT_TRUE(testutil::WaitUntilReaped());
    EXPECT_EQ(dialogs.CallsOf(ScriptedDialogs::Kind::ShellOpen).size(), 1u);
    EXPECT_EQ(testutil::readFile(opened), "http://www.quillfern.com/\n");
    EXPECT_TRUE(dialogs.MessageBoxes().empty());
}

// The program itself, its boxes answered by the scripted user: a failure
// that the opener says only after its answer time comes in the box, and an
// opener still running when the program ends (the browser it became) runs
// on.
TEST(OpenerOfTheProgram, ALateFailureIsSaidAndABrowserOutlivesTheProgram)
{
    testutil::NoBrowser desktop;
    testutil::TempDir home;
    programtest::Copy::Options options;
    options.home = home.path();
    options.stderrDialogs = false;
    programtest::Copy copy(options);
    ASSERT_GT(copy.AwaitReady(), 0) << copy.Output();

    desktop.FakeOpener("sleep 2\nexit 3");
    EXPECT_EQ(copy.Ask("click TMainForm.freedbMenuItem"), "done");
    EXPECT_TRUE(copy.Answer(std::string("MIXDECK message box [Error] Could not open http://www.freedb.org/") +
                                kNothingBehind + " (OK)",
                            "OK"))
        << copy.Output();

    const std::string browser = desktop.Dir().file("browser");
    desktop.FakeOpener("echo $$ > '" + browser + "'\nsleep 300");
    EXPECT_EQ(copy.Ask("click TMainForm.QOXMenuItem"), "done");
    QElapsedTimer clock;
    clock.start();
    while (testutil::readFile(browser).empty() && clock.elapsed() < 30000)
        QTest::qWait(20);
    const int pid = std::atoi(testutil::readFile(browser).c_str());
    ASSERT_GT(pid, 1);
    copy.Send("click TMainForm.ExitMenu");
    ASSERT_TRUE(copy.WaitForEnd()) << copy.Output();
    EXPECT_TRUE(copy.EndedNormallyWith(0)) << copy.Output();
    EXPECT_TRUE(programtest::ProcessRuns(pid));
    EXPECT_EQ(copy.Boxes().size(), 1u) << copy.Output();
}

} // namespace
