// The options window stays alive while a server answers its three buttons
// with 64 KB of junk (an HTTP reply without a reply code, or a cddbp list
// reply "210" whose 247 lines are junk): a 10 ms timer keeps ticking through
// the whole click, the log keeps the whole reply, and every button ends with
// its box and the controls enabled. The fine figures are
// bench/lookup_gaps' to print; the bound here tells a window frozen for
// seconds from a loaded machine.
#include "ui_Main.h"  // before the fixture, so this target generates it
#include "GapProbe.h"
#include "OnlinePeers.h"

#include "discdb/CDDB.h"
#include "discdb/CDDBExchange.h"
#include "discdb/CDDBOptions.h"
#include "discdb/ChooseCD.h"
#include "netclient/NetTestPeers.h"
#include "platform/Cp1252.h"
#include "ui_CDDB.h"
#include "ui_ChooseCD.h"

#include <QElapsedTimer>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

namespace {

using discdbtest::GapProbe;


// A frozen window misses its timer for seconds; a loaded 2-core machine
// keeps the process off the processor for a few hundred milliseconds at
// most.
const double kMaxGapMs = nettest::kSanitized ? 1500.0 : 500.0;

struct JunkCase {
    const char *name;
    bool http;
    QPushButton *Ui::TCDDBOptForm::*button;
    const char *key;  // the command the junk answers
};

void PrintTo(const JunkCase &c, std::ostream *os) { *os << c.name; }

class JunkReplyGap : public OnlinePeersFixture, public ::testing::WithParamInterface<JunkCase> {};

TEST_P(JunkReplyGap, TheOptionsWindowStaysAliveAndShowsItsBox)
{
    const JunkCase &c = GetParam();
    const std::string junk = discdbtest::junkBody();
    // Over HTTP the whole body is junk; over cddbp a list reply whose lines are.
    const std::string reply = c.http ? junk : "210 OK, list follows (until terminating `.')\r\n" + junk + ".\r\n";
    scriptReply(c.http, c.key, reply);
    openOptions(peerOptions(c.http, "10"));
    const int categories = grab->ui->CategBox->count();
    const auto sitesBefore = options->CDDBServerList;
    dialogs.Calls.clear();

    GapProbe probe;
    probe.start();
    QTest::mouseClick(options->ui->*c.button, Qt::LeftButton);
    const double gap = probe.stop();
    RecordProperty("max_gap_ms", int(gap));
    EXPECT_LE(gap, kMaxGapMs);

    // The junk is said in its box, bounded; the lists stay as they were.
    const std::vector<ScriptedDialogs::Call> boxes = dialogs.MessageBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].caption, "Error");
    EXPECT_LE(boxes[0].text.size(), 4096u);
    EXPECT_EQ(grab->ui->CategBox->count(), categories);
    EXPECT_EQ(options->CDDBServerList, sitesBefore);
    // The log keeps the whole reply, each line of it once, and the end.
    const QStringList log = options->ui->ConnectionStat->toPlainText().split(u'\n');
    for (const std::string &l : cddbx::SplitLines(junk))
        EXPECT_EQ(log.count(FromAnsi(l)), 1) << l.substr(0, 40);
    EXPECT_EQ(log.back(), QStringLiteral("Disconnected."));
    for (QWidget *w : std::initializer_list<QWidget *> {options->ui->OptionsTab, options->ui->OkBtn,
                                                         options->ui->CancelBtn, options->ui->TestServerBtn,
                                                         options->ui->UpdateSitesBtn, options->ui->UpdateCategsBtn})
        EXPECT_TRUE(w->isEnabled()) << w->objectName().toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Buttons, JunkReplyGap,
    ::testing::Values(JunkCase {"HttpTestServer", true, &Ui::TCDDBOptForm::TestServerBtn, "motd"},
                      JunkCase {"HttpUpdateSites", true, &Ui::TCDDBOptForm::UpdateSitesBtn, "sites"},
                      JunkCase {"HttpUpdateCategs", true, &Ui::TCDDBOptForm::UpdateCategsBtn, "lscat"},
                      JunkCase {"CddbpUpdateSites", false, &Ui::TCDDBOptForm::UpdateSitesBtn, "sites"},
                      JunkCase {"CddbpUpdateCategs", false, &Ui::TCDDBOptForm::UpdateCategsBtn, "lscat"}),
    [](const ::testing::TestParamInfo<JunkCase> &info) { return std::string(info.param.name); });

// A list reply replaces the user's list only when every line that says
// something is an entry of it, and only up to what the list may hold;
// otherwise the refusal names the first line that is not.
TEST(ListRefusal, ATakenListIsWholeOrNothing)
{
    using cddbx::CategoryListRefusal;
    using cddbx::SiteListRefusal;
    const std::string kept = "was not taken, the one you have stays: ";
    struct Case {
        const char *name;
        std::vector<std::string> lines;
        bool sites;
        std::string refusal;  // empty: taken
    };
    std::vector<std::string> manyCategories, manyCddbp, manyHttp;
    for (int i = 0; i < cddbopts::kMaxCategories; ++i)
        manyCategories.push_back("c" + std::to_string(i));
    for (int i = 0; i <= cddbopts::kMaxServers; ++i) {
        manyCddbp.push_back("s" + std::to_string(i) + ".example.org cddbp 8880 - N0 W0 Site");
        manyHttp.push_back("h" + std::to_string(i) + ".example.org http 80 /~cddb/cddb.cgi N0 W0 Site");
    }
    // Exactly as many as a list may hold.
    const std::vector<std::string> mostCategories(manyCategories.begin(), manyCategories.end() - 1);
    const std::vector<std::string> mostCddbp(manyCddbp.begin(), manyCddbp.end() - 1);
    std::vector<std::string> mostOfEach = mostCddbp;
    mostOfEach.insert(mostOfEach.end(), manyHttp.begin(), manyHttp.end() - 1);
    const Case cases[] = {
        {"Categories", {"blues", "rock ", "", "  ", "jazz"}, false, ""},
        {"NotACategory", {"blues", "Bad Word", "x\x01y"}, false,
         "The server's category list " + kept + "2 of its 3 lines are not categories, the first of them:\nBad Word"},
        {"TooManyCategories", manyCategories, false,
         "The server's category list " + kept + "it holds 1000 categories, more than the 999 it may hold."},
        {"Sites",
         {"a.org cddbp 8880 - N1 W1 Cddbp site", "b.org http 80 /~cddb/cddb.cgi N2 W2 Web", "[::1] http 8080 /c",
          "e.org http 81", ""},
         true, ""},
        {"PortOutOfRange", {"a.org cddbp 8880 - N1 W1", "b.org http 65536 /x"}, true,
         "The server's site list " + kept + "1 of its 2 lines is not a site line:\nb.org http 65536 /x"},
        {"JunkSite", {"<junk line=0> aaaa", "a.org cddbp 8880"}, true,
         "The server's site list " + kept + "1 of its 2 lines is not a site line:\n<junk line=0> aaaa"},
        {"OneOfThreeSites", {"a.org cddbp 8880", "", "b.org http 80 /c", "junk"}, true,
         "The server's site list " + kept + "1 of its 3 lines is not a site line:\njunk"},
        {"TheOnlyLineNotACategory", {"", "Bad Word"}, false,
         "The server's category list " + kept + "1 of its 1 line is not a category:\nBad Word"},
        {"OneOfTwoCategories", {"rock", "x\x01y"}, false,
         "The server's category list " + kept + "1 of its 2 lines is not a category:\nx\x01y"},
        {"NoPort", {" a.org cddbp 8880", "a.org cddbp"}, true,
         "The server's site list " + kept + "2 of its 2 lines are not site lines, the first of them:\n"
                                            " a.org cddbp 8880"},
        {"TooManySitesOfOneProtocol", manyCddbp, true,
         "The server's site list " + kept + "it holds 1001 sites of one protocol, more than the 1000 it may hold."},
        {"TooManyHttpSites", manyHttp, true,
         "The server's site list " + kept + "it holds 1001 sites of one protocol, more than the 1000 it may hold."},
        {"TheMostCategories", mostCategories, false, ""},
        {"TheMostSitesOfOneProtocol", mostCddbp, true, ""},
        // The limit holds for each protocol's table, not for the whole list.
        {"TheMostSitesOfEachProtocol", mostOfEach, true, ""},
        {"PortZero", {"a.org cddbp 0 - N1 W1"}, true,
         "The server's site list " + kept + "1 of its 1 line is not a site line:\n"
                                            "a.org cddbp 0 - N1 W1"},
        {"LowestAndHighestPorts", {"a.org cddbp 1 - N1 W1", "b.org http 65535 /x"}, true, ""},
        {"EmptyProtocolWord", {"a.org  8880 - N1 W1"}, true,
         "The server's site list " + kept + "1 of its 1 line is not a site line:\n"
                                            "a.org  8880 - N1 W1"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const cddbx::ListRefusal why = c.sites ? SiteListRefusal(c.lines) : CategoryListRefusal(c.lines);
        EXPECT_EQ(why.Whole(), c.refusal);
        // The server's line is kept apart from the program's words (a box
        // cuts the line alone); a list too long names no line.
        const size_t colon = c.refusal.find(":\n");
        EXPECT_EQ(why.Peer, colon == std::string::npos ? std::string() : c.refusal.substr(colon + 2));
    }
    // A list taken at its limits is taken whole: every table, every item.
    const cddbx::SiteTables tables = cddbx::ParseSites(mostOfEach);
    EXPECT_EQ(tables.CDDBServerList.size(), size_t(cddbopts::kMaxServers));
    EXPECT_EQ(tables.HTTPServerList.size(), size_t(cddbopts::kMaxServers));
    // Given more (a list that was never refused), each table stops there.
    EXPECT_EQ(cddbx::ParseSites(manyCddbp).CDDBServerList.size(), size_t(cddbopts::kMaxServers));
    EXPECT_EQ(cddbx::ParseSites(manyHttp).HTTPServerList.size(), size_t(cddbopts::kMaxServers));
    const std::vector<std::string> items = cddbx::CategoryItems(mostCategories);
    EXPECT_EQ(items.size(), size_t(cddbopts::kMaxCategories));
    EXPECT_EQ(items.back(), " " + mostCategories.back());
}

// The chooser takes a long list of matches in one go: a list of 10000
// matches is shown within the bound, whole.
TEST(ChooserList, ALongListIsTakenInOneGo)
{
    TChooseCDForm chooser;
    std::vector<cddbx::Match> matches;
    for (int i = 0; i < cddbx::kMaxListLines; ++i)
        matches.push_back({"rock", "0123abcd", "Artist " + std::to_string(i) + " / Title", ""});
    int rows = 0;
    QTimer::singleShot(0, &chooser, [&] {
        rows = chooser.ui->ChooseList->topLevelItemCount();
        chooser.reject();
    });
    GapProbe probe;
    probe.start();
    EXPECT_EQ(chooser.ChooseAmong(matches), -1);
    const double gap = probe.stop();
    RecordProperty("max_gap_ms", int(gap));
    EXPECT_EQ(rows, cddbx::kMaxListLines);
    EXPECT_LE(gap, kMaxGapMs);
}

} // namespace
