// Submission by e-mail: the xmcd body and its continuation lines, the
// checks, and whole submissions from the grabbing window to the real
// aiosmtpd server (tests/peers/smtp_peer.py) on a loopback port.
#include "DiscdbTestUtil.h"
#include "ui_Main.h"  // before the fixture, so this target generates it
#include "compilation/MainFixture.h"

#include "compilation/Catalogue.h"
#include "controls/EnhListV.h"
#include "discdb/AddCD.h"
#include "discdb/AdviceSubmit.h"
#include "discdb/CDDBExchange.h"
#include "discdb/Submit.h"
#include "netclient/NetTestPeers.h"
#include "platform/Cp1252.h"
#include "platform/IniFiles.h"
#include "ui_AddCD.h"
#include "ui_AdviceSubmit.h"

#include <QAction>
#include <QApplication>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStatusBar>

#include <chrono>
#include <sstream>
#include <thread>

using Dialogs::Button;

namespace {

// ---- the body -------------------------------------------------------------------------------

TEST(Xmcd, ContinuationLinesBreakAtTheFormatsWidths)
{
    // Each case gives a key, the length of a generated value and the value characters expected on
    // each line; per the cases, the first line holds 149 value characters whatever the key, and
    // each later line holds 149 characters with its key counted, so 300 under "EXTD=" (5
    // characters) splits as 149, 144 (149 - 5) and 7.
    struct Case {
        std::string key;
        size_t length;
        std::vector<size_t> pieces;  // characters of the value per line
    };
    // An empty value still yields one line with the bare key, 149 characters fit one line, and 150
    // spill exactly one character; the longer keys show the continuation width shrinking by one
    // per extra key character (144, 143, 142).
    const Case cases[] = {
        {"EXTD=", 0, {0}},           {"EXTD=", 149, {149}},         {"EXTD=", 150, {149, 1}},
        {"EXTD=", 300, {149, 144, 7}}, {"EXTT0=", 300, {149, 143, 8}}, {"EXTT10=", 436, {149, 142, 142, 3}},
    };
    for (const Case &c : cases) {
        // The value cycles through a to z, so a dropped, doubled or reordered character shows up
        // when the pieces are joined again.
        std::string value;
        for (size_t i = 0; i < c.length; ++i)
            value += char('a' + i % 26);
        const std::vector<std::string> lines = xmcd::KeyedLines(c.key, value);
        ASSERT_EQ(lines.size(), c.pieces.size()) << c.key << c.length;
        std::string joined;
        for (size_t i = 0; i < lines.size(); ++i) {
            // rfind with position 0 only matches at the start, so this checks that every line,
            // continuation lines included, begins with the key.
            ASSERT_EQ(lines[i].rfind(c.key, 0), 0u);
            EXPECT_EQ(lines[i].size() - c.key.size(), c.pieces[i]) << c.key << c.length << " line " << i;
            joined += lines[i].substr(c.key.size());
        }
        // Joining the pieces after their keys must give back the value exactly, so the split
        // neither loses nor adds characters.
        EXPECT_EQ(joined, value);
    }
}

TEST(Xmcd, EscapingAndSubject)
{
    // Each CRLF becomes the two characters backslash and n, and a tab becomes backslash and t.
    EXPECT_EQ(xmcd::EscapeText("a\r\nb\tc\r\nd"), "a\\nb\\tc\\nd");
    EXPECT_EQ(xmcd::EscapeText(""), "");
    // A backslash of the text survives the database's unescaping.
    EXPECT_EQ(xmcd::EscapeText("C:\\new"), "C:\\\\new");
    // The category's surrounding spaces are trimmed, so " rock " with disc id 0b019002 gives "cddb
    // rock 0b019002".
    EXPECT_EQ(xmcd::Subject(" rock ", "0b019002"), "cddb rock 0b019002");
    std::vector<std::string> offsets;
    std::string seconds;
    // The query text is the track count (3), that many frame offsets, then the disc length in
    // seconds (402); empty text is refused.
    ASSERT_TRUE(xmcd::SplitQueryText("3 150 18930 22500 402", offsets, seconds));
    EXPECT_EQ(offsets, (std::vector<std::string>{"150", "18930", "22500"}));
    EXPECT_EQ(seconds, "402");
    EXPECT_FALSE(xmcd::SplitQueryText("", offsets, seconds));
}

// The whole expected body, in order: the comment header with one offset line per track, DISCID,
// DTITLE as artist " / " title, one TTITLE and one EXTT per track, and EXTD and PLAYORDER left
// empty.
const std::vector<std::string> kExampleBody = {
    "# xmcd", "#", "# Track frame offsets:", "#     150", "#     18930", "#", "# Disc length: 402 seconds", "#",
    "# Revision: 0", "# Submitted via: MIXDECK 2.1.0.14(RC1)", "#", "DISCID=0b019002",
    "DTITLE=Some Artist / Some Title", "TTITLE0=First", "TTITLE1=Second", "EXTD=", "EXTT0=", "EXTT1=",
    "PLAYORDER="};

TEST(Xmcd, ExampleBody)
{
    xmcd::Entry e;
    e.Offsets = {"150", "18930"};
    e.DiscSeconds = "402";
    e.ClientName = "MIXDECK 2.1.0.14(RC1)";
    e.DiscId = "0b019002";
    e.Artist = "Some Artist";
    e.Title = "Some Title";
    e.TrackTitles = {"First", "Second"};
    // Empty track texts still produce the keys "EXTT0=" and "EXTT1=" with nothing after them.
    e.TrackTexts = {"", ""};
    EXPECT_EQ(xmcd::Body(e), kExampleBody);
}

// ---- the command ----------------------------------------------------------------------------

std::vector<std::string> lines(const std::string &text)
{
    // Splits on line feeds and drops one trailing carriage return per line, so a CRLF mail file
    // compares line by line with kExampleBody; empty text gives no lines.
    std::vector<std::string> out;
    std::istringstream in(text);
    std::string l;
    while (std::getline(in, l)) {
        if (!l.empty() && l.back() == '\r')
            l.pop_back();
        out.push_back(l);
    }
    return out;
}

class SubmitFixture : public MainFixture {
protected:
    void TearDown() override
    {
        // The submission is built over *grab, so it is destroyed first; then the simulated drive
        // layer is released and its variable cleared so the next test starts without it.
        submission.reset();
        grab.reset();
        MainFixture::TearDown();
        aspi::Release();
        unsetenv("MIXDECK_CDROM_SIM");
    }
    // The windows over one simulated disc, read, with a complete entry.
    void open(const std::string &toc = "submit_example")
    {
        // The simulated drive sr0 carries the named table of contents; "submit_example" is the
        // two-track disc whose PID is kPid.
        discdbtest::simulateDrives(sim, {{"sr0", toc}});
        make();
        form->ClientName = "MIXDECK 2.1.0.14(RC1)";
        grab = std::make_unique<TGrabCDForm>();
        grab->show();
        // The options lambda returns a copy of the fixture's options at each call, so a test that
        // changes options after open (host, time-out, e-mail) affects the next check or
        // submission.
        submission = std::make_unique<TEntrySubmission>(*grab, [this] { return options; }, advice);
        // The grabbing window's submit command is routed to this submission object.
        grab->SubmitToInternet = [this] { submission->Submit_MenuItemClick(); };
        // Reading the tracks fills TracksList, so items 0 and 1 exist for the captions below.
        QTest::mouseClick(g().GetTracksBtn, Qt::LeftButton);
        g().CategBox->setCurrentIndex(10);  // " rock"
        g().ArtistEdit->setText("Some Artist");
        g().CDTitleEdit->setText("Some Title");
        g().TracksList->Items[0]->SetCaption("First");
        g().TracksList->Items[1]->SetCaption("Second");
        // These values pass every check in CheckSubmission; each test sets the SMTP port itself.
        options.UserEmail = "user@example.com";
        options.SMTPAddr = "127.0.0.1";
        options.CDDBEmail = "freedb-submit@example.org";
        options.TimeOut = "20";
    }
    Ui::TGrabCDForm &g() { return *grab->ui; }
    // Runs the menu command; the advice box is answered with OK or Cancel.
    void submit(bool accept = true)
    {
        // Cleared first so a value from an earlier submit cannot carry over into this one.
        adviceShown = false;
        // The zero timer fires once events are processed during the command; at that moment it
        // records whether the advice box is showing and presses OK or Cancel on it.
        QTimer::singleShot(0, [this, accept] {
            adviceShown = advice.isVisible();
            QTest::mouseClick(accept ? advice.ui->OkBtn : advice.ui->CancelBtn, Qt::LeftButton);
        });
        g().Submit_MenuItem->trigger();
    }
    std::vector<std::string> errors()
    {
        std::vector<std::string> out;
        for (const auto &c : dialogs.MessageBoxes())
            out.push_back(c.caption + ": " + c.text);
        return out;
    }
    std::string modified(const std::string &pid)
    {
        // Reads the disc's "modified" key from the catalogue file, "<missing>" when the key or
        // section is absent.
        TMemIniFile ini(dir.file("MIXDECK.ini"));
        return ini.ReadString(pid, "modified", "<missing>");
    }

    testutil::TempDir sim;
    TAdviceForm advice;
    cddbopts::CDDBOptions options;
    std::unique_ptr<TGrabCDForm> grab;
    std::unique_ptr<TEntrySubmission> submission;
    bool adviceShown = false;
};

using nettest::SmtpServer;

// The PID the simulated "submit_example" disc shows, asserted below before it is used.
const char *kPid = "0000000000040E1E";

TEST_F(SubmitFixture, AcceptedMailCarriesTheExampleAndClearsModified)
{
    SmtpServer server("plain");
    ASSERT_TRUE(server.ready());
    // A catalogue section with modified=1, so the test can see a successful submission reset it.
    testutil::writeFile(dir.file("MIXDECK.ini"),
                        std::string("[") + kPid + "]\r\nartist=Some Artist\r\nmodified=1\r\nrevision=0\r\n");
    open();
    ASSERT_EQ(ToAnsi(g().PIDStatic->text()), kPid);
    grab->Modified = true;
    submission->SMTPCli.Port = server.port();
    std::vector<std::string> statuses;
    // Records every status-bar message in order, to compare the whole sequence afterwards.
    QObject::connect(g().ConnStat, &QStatusBar::messageChanged,
                     [&](const QString &m) { statuses.push_back(ToAnsi(m)); });
    submit();
    EXPECT_TRUE(adviceShown);
    // The streamed text is evaluated only when the expectation fails, that is, when there is at
    // least one box.
    EXPECT_TRUE(errors().empty()) << errors().front();

    // Waits up to 10 s for the client's Quit before reading the logged dialogue.
    const std::string dialogue = server.dialogue();
    EXPECT_NE(dialogue.find("C: Mail from:<user@example.com>"), std::string::npos);
    EXPECT_NE(dialogue.find("C: RCPT to:<freedb-submit@example.org>"), std::string::npos);
    const std::vector<std::string> mail = lines(testutil::readFile(server.file("mail-1.eml")));
    // The mail's header ends at the first blank line; the subject must be among the header lines
    // and everything after the blank must be exactly the example body.
    const auto blank = std::find(mail.begin(), mail.end(), std::string());
    ASSERT_NE(blank, mail.end());
    EXPECT_NE(std::find(mail.begin(), blank, "Subject: cddb rock 0b019002"), blank);
    EXPECT_EQ(std::vector<std::string>(blank + 1, mail.end()), kExampleBody);

    // Success clears the flag both in the window and in the catalogue file, shows the four
    // statuses in order, starts the message timer and leaves the client disconnected.
    EXPECT_FALSE(grab->Modified);
    EXPECT_EQ(modified(kPid), "0");
    EXPECT_EQ(statuses, (std::vector<std::string>{"Connecting...", "Connected...", "Sending...",
                                                  "Ok. Entry submitted. Disconnecting..."}));
    EXPECT_TRUE(grab->MsgTimer->isActive());
    EXPECT_FALSE(submission->SMTPCli.Connected());
}

TEST_F(SubmitFixture, RefusedMailLeavesModifiedSet)
{
    // In "reject" mode the server refuses the mail; the 554 reply text must reach the one box.
    SmtpServer server("reject");
    ASSERT_TRUE(server.ready());
    testutil::writeFile(dir.file("MIXDECK.ini"), std::string("[") + kPid + "]\r\nmodified=1\r\n");
    open();
    grab->Modified = true;
    submission->SMTPCli.Port = server.port();
    submit();
    // The refusal reaches the application's handling with the server's reply.
    const auto boxes = dialogs.MessageBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_NE(boxes[0].text.find("554"), std::string::npos) << boxes[0].text;
    // A refused mail leaves both the window's flag and the file's "modified" at 1.
    EXPECT_TRUE(grab->Modified);
    EXPECT_EQ(modified(kPid), "1");
    EXPECT_NE(ToAnsi(g().ConnStat->currentMessage()), "Ok. Entry submitted. Disconnecting...");
}

TEST_F(SubmitFixture, DiscNotInTheCatalogueGetsNoSection)
{
    SmtpServer server("plain");
    ASSERT_TRUE(server.ready());
    open();
    submission->SMTPCli.Port = server.port();
    // With no section for the disc in the catalogue, the file must stay byte for byte the same
    // even though the mail is sent.
    const std::string before = testutil::readFile(dir.file("MIXDECK.ini"));
    submit();
    EXPECT_TRUE(errors().empty());
    EXPECT_TRUE(testutil::fileExists(server.file("mail-1.eml")));
    EXPECT_EQ(testutil::readFile(dir.file("MIXDECK.ini")), before);
}

TEST_F(SubmitFixture, DataTrackOffsetsAgreeWithTheDiscId)
{
    SmtpServer server("plain");
    ASSERT_TRUE(server.ready());
    // A table of contents whose last track is data; the disc id counts three tracks, as its last
    // two digits "03" show.
    open("submit_data_last");
    submission->SMTPCli.Port = server.port();
    submit();
    ASSERT_TRUE(errors().empty());
    const std::string body = testutil::readFile(server.file("mail-1.eml"));
    // Three tracks in the disc id, so three offsets and three titles.
    EXPECT_NE(body.find("#     150\r\n#     18930\r\n#     22500\r\n#\r\n"), std::string::npos) << body;
    EXPECT_NE(body.find("DISCID=" + grab->DiscIdText + "\r\n"), std::string::npos);
    EXPECT_EQ(grab->DiscIdText.substr(6), "03");
    // The data track gets the caption "Data" and its own TTITLE and EXTT lines, keeping titles in
    // step with the offsets.
    EXPECT_NE(body.find("TTITLE1=Second\r\nTTITLE2=Data\r\nEXTD="), std::string::npos) << body;
    EXPECT_NE(body.find("EXTT2=\r\nPLAYORDER="), std::string::npos);
}

TEST_F(SubmitFixture, LongExtendedTextsGoOnProperLines)
{
    SmtpServer server("plain");
    ASSERT_TRUE(server.ready());
    open();
    submission->SMTPCli.Port = server.port();
    const std::string text(300, 'x');
    g().EXTDMemo->setPlainText(FromAnsi(text));
    grab->ExtTrackTexts[1] = "a\\tb";
    submit();
    ASSERT_TRUE(errors().empty());
    const std::vector<std::string> mail = lines(testutil::readFile(server.file("mail-1.eml")));
    // The 300 characters of EXTD split 149, 144, 7 as in the KeyedLines case; two lines further
    // on, after EXTT0, comes EXTT1.
    const auto at = std::find(mail.begin(), mail.end(), "EXTD=" + std::string(149, 'x'));
    ASSERT_NE(at, mail.end());
    EXPECT_EQ(*(at + 1), "EXTD=" + std::string(144, 'x'));
    EXPECT_EQ(*(at + 2), "EXTD=" + std::string(7, 'x'));
    // The backslash-t already in the track text reaches the mail as it was set.
    EXPECT_EQ(*(at + 4), "EXTT1=a\\tb");
    // No bare line feed reached the server.
    const std::string raw = testutil::readFile(server.file("mail-1.eml"));
    // Every line feed in the stored mail must follow a carriage return.
    for (size_t i = raw.find('\n'); i != std::string::npos; i = raw.find('\n', i + 1))
        ASSERT_TRUE(i > 0 && raw[i - 1] == '\r') << "bare LF at " << i;
}

TEST_F(SubmitFixture, ChecksRefuseInOrder)
{
    open();
    struct Case {
        std::function<void()> change;
        const char *message;
    };
    // Each case breaks one condition while the others stay valid, and expects exactly one "Error:"
    // box with that check's message; the default user e-mail counts the same as none.
    const Case cases[] = {
        {[this] { g().CategBox->setCurrentIndex(0); }, TEntrySubmission::kBlankCategory},
        {[this] { options.UserEmail = cddbopts::kDefaultUserEmail; }, TEntrySubmission::kNoUserEmail},
        {[this] { options.UserEmail.clear(); }, TEntrySubmission::kNoUserEmail},
        {[this] { options.SMTPAddr.clear(); }, TEntrySubmission::kNoSMTP},
        {[this] { options.CDDBEmail.clear(); }, TEntrySubmission::kNoCDDBEmail},
        {[this] { g().CDTitleEdit->clear(); }, TEntrySubmission::kNoTitle},
        {[this] { g().TracksList->Items[1]->SetCaption("Track 02"); }, TEntrySubmission::kDefaultTracks},
    };
    for (const Case &c : cases) {
        const cddbopts::CDDBOptions saved = options;
        c.change();
        // Cleared per case so only the boxes of this check are compared.
        dialogs.Calls.clear();
        EXPECT_FALSE(submission->CheckSubmission());
        ASSERT_EQ(errors(), (std::vector<std::string>{std::string("Error: ") + c.message}));
        // Restores the options and the three window fields so the next case breaks only its own
        // condition.
        options = saved;
        g().CategBox->setCurrentIndex(10);
        g().CDTitleEdit->setText("Some Title");
        g().TracksList->Items[1]->SetCaption("Second");
    }
    // Titles that only look like the default pass.
    g().TracksList->Items[1]->SetCaption("track 02");
    EXPECT_TRUE(submission->CheckSubmission());
    g().TracksList->Items[1]->SetCaption("Track 2");
    EXPECT_TRUE(submission->CheckSubmission());
    // A passing check also copies the SMTP host and the sender address from the options into the
    // client and the entry.
    EXPECT_EQ(submission->SMTPCli.Host, "127.0.0.1");
    EXPECT_EQ(submission->CDDBEntry.From.Address, "user@example.com");
}

TEST_F(SubmitFixture, CancelledAdviceSendsNothingAndUnreachableServerWarns)
{
    open();
    const nettest::ClosedPort closed;  // nothing listens there
    submission->SMTPCli.Port = closed.port();
    // Cancelling the advice box sends nothing: no box, and the status bar stays empty.
    submit(false);
    EXPECT_TRUE(adviceShown);
    EXPECT_TRUE(dialogs.MessageBoxes().empty());
    EXPECT_EQ(ToAnsi(g().ConnStat->currentMessage()), "");

    // Accepting sends to a port nothing listens on; the warning keeps the program's line and adds
    // the refused address and port below it.
    submit(true);
    ASSERT_EQ(errors(), (std::vector<std::string>{"Warning: Error connecting to SMTP server. Closing.\nThe mail server "
                                                  "127.0.0.1:" + std::to_string(closed.port()) +
                                                  " refused the connection."}));
    EXPECT_EQ(dialogs.MessageBoxes()[0].icon, Dialogs::Icon::Warning);
    EXPECT_EQ(ToAnsi(g().ConnStat->currentMessage()), "");
    EXPECT_FALSE(submission->SMTPCli.Connected());
}

TEST_F(SubmitFixture, SilentServerEndsAfterTheTimeOutWithoutSpinning)
{
    // The server accepts the connection but never greets.
    nettest::Listener silent;
    open();
    // A time-out of one second bounds the wait for a greeting that never comes.
    options.TimeOut = "1";
    submission->SMTPCli.Port = silent.port();
    const auto start = std::chrono::steady_clock::now();
    const double cpu = nettest::cpuSeconds();
    submit();
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // The run must last at least about the time-out, end well within 8 s, and use under half its
    // wall time in CPU plus 0.2 s, so the wait blocks rather than loops.
    EXPECT_GE(elapsed, 0.9);
    EXPECT_LT(elapsed, 8.0);
    EXPECT_LT(nettest::cpuSeconds() - cpu, 0.5 * elapsed + 0.2);
    EXPECT_EQ(errors(), (std::vector<std::string>{"Warning: Error connecting to SMTP server. Closing.\nThe mail server "
                                                  "127.0.0.1:" + std::to_string(silent.port()) +
                                                  " sent no answer within 1 s."}));
}

// Every connection to the mail server that fails keeps the program's words
// and says on the line below what happened: a port nothing listens on (by
// address, and by a name that led to it), a name that does not resolve,
// servers of other protocols on the mail port (a cddbp server; an SSH
// server, whose banner reads like the first line of a longer reply, so the
// wait for the rest runs out; one that sends control bytes and bytes above
// 127, quoted as they came), a mail server that serves no one (at its
// greeting; the real aiosmtpd refusing the hello), and a greeting cut off.
TEST_F(SubmitFixture, AFailedConnectionToTheMailServerSaysWhy)
{
    const nettest::ClosedPort closed;
    const std::string cddbp = "201 fake.example CDDBP server v1.5.2PL0 ready at Sat Jan  1 00:00:00 2026";
    const std::string ssh = "SSH-2.0-OpenSSH_9.2p1 Debian-2";
    enum class Server { Closed, Scripted, Aiosmtpd };
    struct Case {
        const char *name;
        Server server;
        std::string host;
        std::string sent;   // what a scripted server sends once connected
        const char *timeOut;
        std::string cause;  // "{port}" stands for the server's port
    };
    // The cause texts hold "{port}", replaced per case with the port actually used.
    const std::string local = "The mail server 127.0.0.1:{port}";
    const Case cases[] = {
        {"refused", Server::Closed, "127.0.0.1", "", "20", local + " refused the connection."},
        {"refused at the name's address", Server::Closed, "localhost", "", "20",
         "The mail server localhost:{port} (127.0.0.1) refused the connection."},
        {"a name that does not resolve", Server::Closed, "nosuch.invalid", "", "20",
         "The name nosuch.invalid did not resolve to an address."},
        {"a cddbp server", Server::Scripted, "127.0.0.1", cddbp + "\r\n", "20",
         local + " did not answer in SMTP. Its answer began:\n" + cddbp},
        {"an SSH server", Server::Scripted, "127.0.0.1", ssh + "\r\n", "1",
         local + " did not answer in SMTP. Its answer began:\n" + ssh},
        // Quoted as the bytes came, not as the client's 7-bit filter and
        // trimming read them ("[7mb\x00. mail here").
        {"a server of control bytes and bytes above 127", Server::Scripted, "127.0.0.1",
         "\x1B[7m\xE2\x80\xAE mail here\r\n", "20",
         local + " did not answer in SMTP. Its answer began:\n\\x1B[7m\xE2\x80\xAE mail here"},
        {"no mail service", Server::Scripted, "127.0.0.1", "554 No SMTP service here\r\n", "20",
         local + " refused to serve the connection. It said:\n554 No SMTP service here"},
        {"the hello refused", Server::Aiosmtpd, "127.0.0.1", "", "20",
         local + " refused to serve the connection. It said:\n550 5.7.1 Error: this client is not served here"},
        {"a greeting cut off", Server::Scripted, "127.0.0.1", "220-peer.test first of two lines\r\n", "20",
         local + " closed the connection before its answer was complete."},
    };
    // One window for all cases; each case sets the host, time-out and port before submitting.
    open();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<nettest::ScriptedPeer> scripted;
        std::unique_ptr<SmtpServer> aiosmtpd;
        // The closed port also serves the unresolvable name, whose case never reaches a
        // connection.
        int port = closed.port();
        if (c.server == Server::Scripted) {
            // Sends its text once the connection stands; a cut-off greeting
            // is followed by the close, the others wait for the client's.
            const bool cut = c.sent.rfind("220-", 0) == 0;
            scripted = std::make_unique<nettest::ScriptedPeer>([sent = c.sent, cut](int fd) {
                nettest::sendAll(fd, sent);
                if (!cut)
                    nettest::recvAll(fd, 10000);
            });
            port = scripted->port();
        } else if (c.server == Server::Aiosmtpd) {
            // The real aiosmtpd in "nohello" mode refuses the client's hello with 550.
            aiosmtpd = std::make_unique<SmtpServer>("nohello");
            ASSERT_TRUE(aiosmtpd->ready());
            port = aiosmtpd->port();
        }
        options.SMTPAddr = c.host;
        options.TimeOut = c.timeOut;
        submission->SMTPCli.Port = port;
        // Resets the recorded dialogs so each case sees only its own box.
        dialogs.Reset();
        submit();
        std::string cause = c.cause;
        // "{port}" is six characters long, hence the replace length.
        if (const size_t at = cause.find("{port}"); at != std::string::npos)
            cause.replace(at, 6, std::to_string(port));
        EXPECT_EQ(errors(), (std::vector<std::string>{"Warning: Error connecting to SMTP server. Closing.\n" + cause}));
        EXPECT_EQ(ToAnsi(g().ConnStat->currentMessage()), "");
        EXPECT_FALSE(submission->SMTPCli.Connected());
    }
}

TEST_F(SubmitFixture, AHugeRefusalShowsABoundedPart)
{
    // A mail server that refuses the sender with one reply line of 60 KB.
    const std::string refusal = "550 " + std::string(60000, 'j');
    // The peer greets with 220, then answers each line: the Mail command gets the 60 KB refusal,
    // Quit gets 221 and ends the peer, anything else gets 250; an empty read or a failed send also
    // ends it.
    nettest::ScriptedPeer peer([&refusal](int fd) {
        nettest::sendAll(fd, "220 ok\r\n");
        for (;;) {
            const std::string line = nettest::recvLine(fd, 10000);
            if (line.empty())
                return;
            const bool quit = line.rfind("Quit", 0) == 0;
            const std::string reply = line.rfind("Mail", 0) == 0 ? refusal : quit ? "221 bye" : "250 ok";
            if (!nettest::sendAll(fd, reply + "\r\n") || quit)
                return;
        }
    });
    open();
    submission->SMTPCli.Port = peer.port();
    submit();
    const auto boxes = dialogs.MessageBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    // The box text stays within 4096 bytes yet keeps the start of the reply and the cut mark.
    EXPECT_LE(boxes[0].text.size(), 4096u);
    EXPECT_NE(boxes[0].text.find("550 jjj"), std::string::npos) << boxes[0].text.substr(0, 80);
    EXPECT_NE(boxes[0].text.find(cddbx::kBoxCutMark), std::string::npos);
    // Any exception from disconnecting after the refusal is swallowed so the test ends normally.
    try {
        submission->SMTPCli.Disconnect();
    } catch (...) {
    }
}

TEST(AdviceBox, EnterAndEscapeDecline)
{
    TAdviceForm advice;
    // Accepted is set true before each key, so the test sees Return and Escape each clear it while
    // Cancel is the default, focused button.
    for (int key : {Qt::Key_Return, Qt::Key_Escape}) {
        QTimer::singleShot(0, [&advice, key] {
            advice.Accepted = true;
            // The key goes to the focused widget, or to the dialog itself when nothing has focus.
            QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : &advice, Qt::Key(key));
        });
        advice.ui->CancelBtn->setDefault(true);
        advice.ui->CancelBtn->setFocus();
        advice.exec();
        EXPECT_FALSE(advice.Accepted) << key;
    }
    // A click on OK ends exec with QDialog::Accepted and leaves Accepted true.
    QTimer::singleShot(0, [&advice] { QTest::mouseClick(advice.ui->OkBtn, Qt::LeftButton); });
    EXPECT_EQ(advice.exec(), int(QDialog::Accepted));
    EXPECT_TRUE(advice.Accepted);
}

} // namespace
