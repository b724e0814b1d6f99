// The online-database exchange: its texts and parsers, and its lookups and
// server tasks against the scripted server (tests/peers/cddb_peer.py) over
// cddbp and HTTP, directly and through dante-server and microsocks.
#include "discdb/CDDBExchange.h"

#include "CddbPeer.h"
#include "netclient/NetHTTP.h"
#include "netclient/NetTCPClient.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include <unistd.h>

using namespace cddbx;
using discdbtest::CddbPeer;
using discdbtest::RecordingHooks;
using Lines = std::vector<std::string>;

// ---- texts ------------------------------------------------------------------------------

TEST(CddbTexts, CodesHostsPortsTimeOuts)
{
    // ReplyCode reads exactly the three leading digits: "20" is too short, "<html>" starts with no
    // digit, and "-12 x" starts with '-', so each of these yields 0 rather than a partial number.
    EXPECT_EQ(ReplyCode("201 ready"), 201);
    EXPECT_EQ(ReplyCode("20"), 0);
    EXPECT_EQ(ReplyCode(""), 0);
    EXPECT_EQ(ReplyCode("<html>"), 0);
    EXPECT_EQ(ReplyCode("-12 x"), 0);
    // HostOf keeps the text up to the first blank, so a site entry with coordinates and a
    // description gives just its host, and a lone word comes back whole.
    EXPECT_EQ(HostOf("freedb.freedb.org N000.00 W000.00 Random"), "freedb.freedb.org");
    EXPECT_EQ(HostOf("localhost"), "localhost");
    // PortOf returns its second argument whenever the text is empty, not a number, or outside the
    // port range; 70000 is over 65535 and so gives 8880.
    EXPECT_EQ(PortOf("8080", 80), 8080);
    EXPECT_EQ(PortOf("", 80), 80);
    EXPECT_EQ(PortOf("x1", 8880), 8880);
    EXPECT_EQ(PortOf("70000", 8880), 8880);
    // TimeOutMs turns seconds into milliseconds ("5" gives 5000); zero and text that is not a
    // number both fall back to 30000, that is 30 s.
    EXPECT_EQ(TimeOutMs("0"), 30000);
    EXPECT_EQ(TimeOutMs("abc"), 30000);
    EXPECT_EQ(TimeOutMs("5"), 5000);
}

TEST(CddbTexts, CommandsAndUrls)
{
    // HelloCommand splits the address at "@" into the user and host words and appends the program
    // text unchanged.
    EXPECT_EQ(HelloCommand("joe@example.org", "MIXDECK 2.1"), "cddb hello joe example.org MIXDECK 2.1");
    // No "@": empty user part, so two blanks follow "hello".
    EXPECT_EQ(HelloCommand("joe.example.org", "MIXDECK 2.1"), "cddb hello  joe.example.org MIXDECK 2.1");
    // The lookup asks for protocol level 4; the proto refusal texts below name that level.
    EXPECT_EQ(ProtoCommand(), "proto 4");
    EXPECT_EQ(QueryCommand("1b025603", "3 150 20000 40000 600"), "cddb query 1b025603 3 150 20000 40000 600");
    EXPECT_EQ(ReadCommand("rock", "1b025603"), "cddb read rock 1b025603");
    // HttpCommand turns each blank into "+", so a whole cddbp command fits into the single cmd=
    // parameter of a URL.
    EXPECT_EQ(HttpCommand(QueryCommand("1b025603", "3 150 20000 40000 600")),
              "cddb+query+1b025603+3+150+20000+40000+600");
    // HttpBase leaves the port out for 80 and writes ":8080" for any other port; the result always
    // ends with "?cmd=" so the command can be appended straight after it.
    EXPECT_EQ(HttpBase("h.org", 80, "/~cddb/cddb.cgi"), "http://h.org/~cddb/cddb.cgi?cmd=");
    EXPECT_EQ(HttpBase("h.org", 8080, "/cgi"), "http://h.org:8080/cgi?cmd=");
    // HttpHello takes only the version and adds the program word itself, unlike HelloCommand,
    // which takes the whole program text; with no "@" the user part is empty, so the result reads
    // "=+joe".
    EXPECT_EQ(HttpHello("joe@example.org", "2.1.0.14(RC1)"), "&hello=joe+example.org+MIXDECK+2.1.0.14(RC1)&proto=4");
    EXPECT_EQ(HttpHello("joe", "2.1"), "&hello=+joe+MIXDECK+2.1&proto=4");
}

TEST(CddbTexts, LinesSplitAtEveryLineEnd)
{
    // SplitLines ends a line at CR LF, a lone LF or a lone CR. A final line end adds no empty
    // line, but an empty line between two CR LF pairs stays as "". The optional count stops after
    // that many lines, so a count of 2 on "a\nb\nc\n" gives only a and b.
    EXPECT_EQ(SplitLines("a\r\nb\nc\rd\r\n"), (Lines {"a", "b", "c", "d"}));
    EXPECT_EQ(SplitLines("a\r\n\r\nb"), (Lines {"a", "", "b"}));
    EXPECT_EQ(SplitLines("a\nb\nc\n", 2), (Lines {"a", "b"}));
    // ListLines drops the status line and stops at the lone "." terminator, so anything after it
    // (here "" and "after") is ignored. "..x" is kept as written. A list with no terminator yields
    // everything after the status line, and empty input yields nothing.
    EXPECT_EQ(ListLines("210 list\r\nrock 1\r\n..x\r\n.\r\n\r\nafter\r\n"), (Lines {"rock 1", "..x"}));
    EXPECT_EQ(ListLines("210 list\r\nrock 1"), (Lines {"rock 1"}));
    EXPECT_TRUE(ListLines("").empty());
}

TEST(CddbTexts, CategoriesAndDiscIdsAreChecked)
{
    // A category is used verbatim in a read command and in a URL, so blanks, CR LF, "/", "+", "?"
    // and upper case are all refused; a reply cannot carry a second command or parameter through
    // it.
    EXPECT_TRUE(ValidCategory("rock"));
    EXPECT_TRUE(ValidCategory("newage"));
    for (const char *bad : {"", "Rock", "ro ck", "rock\r\nquit", "../x", "a+b", "rock?cmd=x"})
        EXPECT_FALSE(ValidCategory(bad)) << bad;
    // A disc id must be exactly eight hex digits, in either case; seven or nine digits, a 'g' or a
    // blank each fail.
    EXPECT_TRUE(ValidDiscId("1b025603"));
    EXPECT_TRUE(ValidDiscId("ABCDEF01"));
    for (const char *bad : {"", "1b02560", "1b0256031", "1b02560g", "1b02 603"})
        EXPECT_FALSE(ValidDiscId(bad)) << bad;
    // CleanText swaps each control character (CR, LF, 0x01, 0x7f) for a single blank, so the text
    // keeps its length: seven bytes in, seven out. The explicit length keeps the std::string
    // constructor from stopping early.
    EXPECT_EQ(CleanText(std::string("a\rb\nc\x01\x7f", 7)), "a b c  ");
}

TEST(CddbTexts, MatchLines)
{
    Match m;
    // ParseExactMatch reads a "200" reply as code, category, disc id and then the rest of the line
    // as the title, slashes included.
    ASSERT_TRUE(ParseExactMatch("200 rock 1b025603 Some Artist / Some Title", m));
    EXPECT_EQ(m.Category, "rock");
    EXPECT_EQ(m.DiscId, "1b025603");
    EXPECT_EQ(m.Title, "Some Artist / Some Title");
    // ParseMatchLine reads a list line that has no code; a line of only category and id gives an
    // empty title.
    ASSERT_TRUE(ParseMatchLine("jazz 0a0b0c0d", m));
    EXPECT_EQ(m.Title, "");
    // The refused lines: one word only, an upper-case category, a seven-digit id, an id glued to
    // the title, and a CR inside the category.
    for (const char *bad : {"rock", "Rock 1b025603 T", "rock 1b02560 T", "rock 1b025603xT", "r\rck 1b025603 T"})
        EXPECT_FALSE(ParseMatchLine(bad, m)) << bad;
    // ParseMatchList skips lines that do not parse and keeps the others in order: three lines in,
    // two matches out, with jazz second.
    const std::vector<Match> list = ParseMatchList({"rock 1b025603 A / B", "bad line", "jazz 0a0b0c0d C / D"});
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[1].Category, "jazz");
    EXPECT_EQ(list[1].Title, "C / D");
}

TEST(CddbTexts, XmcdEntryRules)
{
    const Lines entry {"# xmcd",
                       "# revision: 7",
                       "DTITLE=A very long",
                       "DTITLE= name / X",
                       "TTITLE0=One",
                       "ttitle1=Two",
                       "TTITLE1=\x01more",
                       "EXTD=Line\\nTwo",
                       "EXTT0=x\\ty",
                       "TTITLE10=not a track here"};
    // The 4 is the track count: TrackTitles gets exactly four entries, and TTITLE10, past the last
    // track, is dropped. Repeated DTITLE lines are joined ("A very long" plus " name / X") and
    // split at " / ". Keys match in any case, so "ttitle1" and "TTITLE1" join into "Two more" once
    // the 0x01 becomes a blank. Escapes such as \n and \t stay undecoded.
    const XmcdEntry e = ParseXmcd(entry, 4);
    EXPECT_TRUE(e.HasRevision);
    EXPECT_EQ(e.Revision, 7);
    EXPECT_EQ(e.Artist, "A very long name");
    EXPECT_EQ(e.Title, "X");
    EXPECT_EQ(e.TrackTitles, (Lines {"One", "Two more", "", ""}));
    EXPECT_EQ(e.ExtTrackTexts[0], "x\\ty");
    EXPECT_EQ(e.ExtDiscText, "Line\\nTwo");

    // A DTITLE with no " / " gives the same trimmed text as both artist and title, and a revision
    // that is not a number leaves HasRevision false.
    const XmcdEntry v = ParseXmcd({"DTITLE=  Various  ", "# Revision: x"}, 1);
    EXPECT_FALSE(v.HasRevision);
    EXPECT_EQ(v.Artist, "Various");
    EXPECT_EQ(v.Title, "Various");
    // The number starts at the second character after the colon, whatever
    // the first one is; only the first revision line counts.
    const struct {
        Lines lines;
        bool has;
        int revision;
    } revisions[] = {
        {{"# Revision: 12"}, true, 12},
        {{"# Revision:12"}, true, 2},
        {{"# REVISION:x3"}, true, 3},
        {{"# Revision:1"}, false, 0},
        {{"# Revision:"}, false, 0},
        {{"# Revision: 4", "# Revision: 5"}, true, 4},
        {{"# Revision: x", "# Revision: 5"}, false, 0},
        {{"#  Revision: 4"}, false, 0},
    };
    // Traced against the rule above: "Revision:12" skips the '1' and reads 2, "REVISION:x3"
    // matches in any case and reads 3, and "Revision:1" leaves nothing after the skipped
    // character, so there is no revision. "#  Revision" with two blanks is not taken as a revision
    // line, and a first line that fails hides a valid second one.
    for (const auto &c : revisions) {
        SCOPED_TRACE(c.lines[0]);
        // A track count of 0 gives an entry with no track titles, so each case here checks only
        // the header.
        const XmcdEntry r = ParseXmcd(c.lines, 0);
        EXPECT_EQ(r.HasRevision, c.has);
        if (c.has) {
            EXPECT_EQ(r.Revision, c.revision);
        }
    }
    // A track count above the limit is clamped, so 1000 gives kMaxTracks empty titles even for an
    // entry with no lines.
    EXPECT_EQ(ParseXmcd({}, 1000).TrackTitles.size(), size_t(kMaxTracks));
}

TEST(CddbTexts, SitesAndCategories)
{
    // ParseSites sorts lines by their protocol word. Only "cddbp" in lower case goes to the cddbp
    // tables, so "CDDBP" lands in the HTTP tables with port 888 and path /cgi. Each server entry
    // is the host followed by the words after the path, and the blank line adds nothing.
    const SiteTables t = ParseSites({"a.org cddbp 8880 - N1 W1 Cddbp site", "b.org http 80 /~cddb/cddb.cgi N2 W2 Web",
                                     "c.org CDDBP 888 /cgi N3 W3 Other case", "", "d.org\rcddbp 1 - x"});
    // A control character counts as a blank; none reaches the tables.
    EXPECT_EQ(t.CDDBServerList, (Lines {"a.org N1 W1 Cddbp site", "d.org x"}));
    EXPECT_EQ(t.CDDBPortList, (Lines {"8880", "1"}));
    EXPECT_EQ(t.HTTPServerList, (Lines {"b.org N2 W2 Web", "c.org N3 W3 Other case"}));
    EXPECT_EQ(t.CGIPathList, (Lines {"/~cddb/cddb.cgi", "/cgi"}));
    EXPECT_EQ(t.HTTPPortList, (Lines {"80", "888"}));
    // A short line: the missing words are empty.
    const SiteTables s = ParseSites({"e.org http 81"});
    // With only three words the path and the trailing words are empty, so the entry is "e.org"
    // plus a blank, and the path table gets "".
    EXPECT_EQ(s.HTTPServerList, (Lines {"e.org "}));
    EXPECT_EQ(s.CGIPathList, (Lines {""}));
    EXPECT_TRUE(ParseSites({}).empty());
    // CategoryItems puts a single blank item first, then each valid category after a blank,
    // trimmed ("rock " becomes " rock"); "Bad Word" and the entry holding 0x01 are dropped.
    EXPECT_EQ(CategoryItems({"blues", "rock ", "Bad Word", "x\x01y", "jazz"}), (Lines {" ", " blues", " rock", " jazz"}));
}

TEST(CddbTexts, RefusalMessages)
{
    // RefusalMessage maps a step and a code to a fixed sentence, writing the code into the
    // greeting and handshake texts (433 appears in its own message). A code that the step does not
    // list, such as 500 for Query or 200 for Greeting, gives "".
    struct Case {
        Step step;
        int code;
        const char *message;
    } cases[] = {
        {Step::Greeting, 433, "Connection Error: 433 Permission denied. Aborting."},
        {Step::Hello, 431, "Connection Error: 431 No Handshake. Aborting."},
        {Step::Proto, 501, "Connection Error: 501 Protocol level4 not supported"},
        {Step::Query, 202, "Sorry, CD not found on the remote server. Closing."},
        {Step::Query, 403, "There is a problem on the server. Database entry is corrupt. Closing."},
        {Step::Query, 409, "Connection closed by remote server or no handshake. Closing"},
        {Step::Read, 401, "Error, specified CDDB entry not found. Closing."},
        {Step::Read, 402, "Sorry, server error. Closing."},
        {Step::Read, 403, "Sorry, database entry is corrupt. Closing."},
        {Step::Read, 409, "Error, no handshake. Closing."},
        {Step::Query, 500, ""},
        {Step::Greeting, 200, ""},
    };
    for (const Case &c : cases)
        EXPECT_EQ(RefusalMessage(c.step, c.code), c.message) << c.code;
    // The optional third argument only adds a trailing period to the proto refusal.
    EXPECT_EQ(RefusalMessage(Step::Proto, 501, true), "Connection Error: 501 Protocol level4 not supported.");
}

// ---- lookups against the scripted server ------------------------------------------------

// One scripted server of the mode for the whole suite, its script reset for each test.
template <bool Http>
class PeerSuite : public ::testing::Test {
protected:
    // peer_ is a static member of a class template, so PeerSuite<false> and PeerSuite<true> each
    // own one server (cddbp or HTTP), started once before the suite's first test.
    static void SetUpTestSuite() { peer_ = new CddbPeer(Http ? "http" : "cddbp"); }
    static void TearDownTestSuite()
    {
        // Setting the pointer back to null after deleting keeps a later suite set-up from seeing a
        // dangling server.
        delete peer_;
        peer_ = nullptr;
    }
    void SetUp() override
    {
        // The script resets to "{}", the default dialogue, and clear() empties the record of
        // received commands, so received() shows only this test's traffic. Tests that loop over
        // cases must repeat both calls themselves.
        ASSERT_TRUE(peer_->ready());
        peer_->script("{}");
        peer_->clear();
    }
    static CddbPeer *peer_;
};
template <bool Http>
CddbPeer *PeerSuite<Http>::peer_ = nullptr;

class CddbpLookupTest : public PeerSuite<false> {
protected:
    // run uses the peer's cddbp settings (false); tests that change a setting call CddbpLookup
    // directly.
    LookupResult run(RecordingHooks &hooks)
    {
        return CddbpLookup(client_, peer_->settings(false), discdbtest::peerDisc(), hooks);
    }
    // One client serves every lookup in a test; each test expects it to end disconnected, so the
    // next lookup starts fresh.
    TNetTCPClient client_;
};

TEST_F(CddbpLookupTest, ExactMatchRunsTheWholeDialogue)
{
    RecordingHooks hooks;
    const LookupResult r = run(hooks);
    ASSERT_EQ(r.Kind, Outcome::Found);
    // The peer records each command with a "C: " prefix: the default script answers every step, so
    // the whole order hello, proto, query, read, quit is sent.
    EXPECT_EQ(peer_->received(), (Lines {"C: cddb hello user example.org MIXDECK 2.1.0.14(RC1)", "C: proto 4",
                                         "C: cddb query 1b025603 3 150 20000 40000 600", "C: cddb read rock 1b025603",
                                         "C: quit"}));
    EXPECT_EQ(r.Category, "rock");
    EXPECT_TRUE(r.QueryAnswered);
    EXPECT_TRUE(r.ReadAnswered);
    EXPECT_EQ(r.Entry.Artist, "Some Artist");
    EXPECT_EQ(r.Entry.Title, "Some Title");
    EXPECT_EQ(r.Entry.Revision, 7);
    EXPECT_EQ(r.Entry.TrackTitles, (Lines {"First Song", "Second Song", "Third Song"}));
    EXPECT_EQ(r.Entry.ExtDiscText, "Disc notes\\nsecond line");
    // A normal answer to quit leaves QuitReply empty; only an odd one is kept (see the next test).
    EXPECT_TRUE(r.QuitReply.empty());
    EXPECT_EQ(hooks.statuses.front(), "Connecting to 127.0.0.1 via cddbp protocol...");
    // Each lookup ends by clearing the status text; every test below checks this on each path.
    EXPECT_EQ(hooks.statuses.back(), "");
    EXPECT_FALSE(client_.Connected());
}

// Each reply the dialogue can meet, and where it ends. The commands the
// server received tell that refusals and unexpected replies end with quit.
TEST_F(CddbpLookupTest, EveryReplyCodeEndsItsOwnWay)
{
    // message is the result's text, empty for a failure; lastCommand is the last command the
    // server recorded. It shows a quit after a refusal and none after a dropped connection.
    struct Case {
        const char *script;
        Outcome kind;
        Step at;
        const char *message;
        const char *lastCommand;
    } cases[] = {
        {R"({"greeting": "432 No connections allowed: permission denied"})", Outcome::Refused, Step::Greeting,
         "Connection Error: 432 Permission denied. Aborting.", "C: quit"},
        {R"({"greeting": "434 No connections allowed: system load too high"})", Outcome::Refused, Step::Greeting,
         "Connection Error: 434 Permission denied. Aborting.", "C: quit"},
        {R"({"greeting": "20"})", Outcome::Unexpected, Step::Greeting, "20", "C: quit"},
        {R"({"greeting": "500 who are you"})", Outcome::Unexpected, Step::Greeting, "500 who are you", "C: quit"},
        {R"({"reply": {"hello": ["431 Handshake not successful"]}})", Outcome::Refused, Step::Hello,
         "Connection Error: 431 No Handshake. Aborting.", "C: quit"},
        {R"({"reply": {"hello": ["402 Already shook hands"]}})", Outcome::Found, Step::Read, "", "C: quit"},
        {R"({"reply": {"hello": ["500 Syntax error"]}})", Outcome::Unexpected, Step::Hello, "500 Syntax error",
         "C: quit"},
        {R"({"reply": {"proto": ["501 Illegal protocol level."]}})", Outcome::Refused, Step::Proto,
         "Connection Error: 501 Protocol level4 not supported", "C: quit"},
        {R"({"reply": {"proto": ["502 Protocol level already 4"]}})", Outcome::Found, Step::Read, "", "C: quit"},
        {R"({"reply": {"proto": ["200 CDDB protocol level: current 4, supported 6"]}})", Outcome::Found, Step::Read,
         "", "C: quit"},
        {R"({"reply": {"proto": ["599 what"]}})", Outcome::Unexpected, Step::Proto, "599 what", "C: quit"},
        {R"({"reply": {"query": ["202 No match"]}})", Outcome::Refused, Step::Query,
         "Sorry, CD not found on the remote server. Closing.", "C: quit"},
        {R"({"reply": {"query": ["403 Database entry is corrupt"]}})", Outcome::Refused, Step::Query,
         "There is a problem on the server. Database entry is corrupt. Closing.", "C: quit"},
        {R"({"reply": {"query": ["409 No handshake"]}})", Outcome::Refused, Step::Query,
         "Connection closed by remote server or no handshake. Closing", "C: quit"},
        {R"({"reply": {"query": ["500 Command syntax error"]}})", Outcome::Unexpected, Step::Query,
         "500 Command syntax error", "C: quit"},
        // A category that is no lower-case word never reaches a read command.
        {R"({"reply": {"query": ["200 Rock+x 1b025603 A / B"]}})", Outcome::Unexpected, Step::Query,
         "200 Rock+x 1b025603 A / B", "C: quit"},
        {R"({"reply": {"read": ["401 Specified CDDB entry not found."]}})", Outcome::Refused, Step::Read,
         "Error, specified CDDB entry not found. Closing.", "C: quit"},
        {R"({"reply": {"read": ["402 Server error."]}})", Outcome::Refused, Step::Read, "Sorry, server error. Closing.",
         "C: quit"},
        {R"({"reply": {"read": ["403 Database entry is corrupt."]}})", Outcome::Refused, Step::Read,
         "Sorry, database entry is corrupt. Closing.", "C: quit"},
        {R"({"reply": {"read": ["409 No handshake."]}})", Outcome::Refused, Step::Read, "Error, no handshake. Closing.",
         "C: quit"},
        {R"({"reply": {"read": ["599 odd"]}})", Outcome::Unexpected, Step::Read, "599 odd", "C: quit"},
        // The connection fails: closed without quit.
        {R"({"close": "query"})", Outcome::Failed, Step::Query, "", "C: cddb query 1b025603 3 150 20000 40000 600"},
        {R"({"reply": {"read": "210 rock 1b025603 entry follows\r\nDTITLE=A / B\r\n"}, "hangup": "read"})",
         Outcome::Failed, Step::Read, "", "C: cddb read rock 1b025603"},
    };
    // SetUp runs once per TEST_F, so each case resets the script and the record itself; otherwise
    // the previous case's commands would come first.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.script);
        peer_->script(c.script);
        peer_->clear();
        RecordingHooks hooks;
        const LookupResult r = run(hooks);
        EXPECT_EQ(r.Kind, c.kind);
        // Some refusals are not final: 402 to hello and 502 or 200 to proto are accepted, so the
        // dialogue goes on and ends Found at Step::Read.
        EXPECT_EQ(r.At, c.at);
        EXPECT_EQ(r.Message, c.message);
        const Lines got = peer_->received();
        ASSERT_FALSE(got.empty());
        EXPECT_EQ(got.back(), c.lastCommand);
        EXPECT_EQ(hooks.statuses.back(), "");
        EXPECT_FALSE(client_.Connected());
    }
}

// A quit answered with 530 does not change the outcome: the entry was read, so the result is still
// Found and the reply is only kept.
TEST_F(CddbpLookupTest, QuitAnsweredOddlyIsReported)
{
    peer_->script(R"({"reply": {"quit": ["530 not now"]}})");
    RecordingHooks hooks;
    const LookupResult r = run(hooks);
    EXPECT_EQ(r.Kind, Outcome::Found);
    EXPECT_EQ(r.QuitReply, "530 not now");
    EXPECT_FALSE(client_.Connected());
}

TEST_F(CddbpLookupTest, ChooserPicksOrCancels)
{
    // A "211" list goes to the chooser with "bad" dropped, so two matches are offered and choice 1
    // selects jazz.
    peer_->script(R"({"reply": {"query": ["211 close matches found", "rock 1b025603 A / B", "bad", "jazz 0a0b0c0d C / D", "."]}})");
    RecordingHooks hooks;
    hooks.choice = 1;
    LookupResult r = run(hooks);
    ASSERT_EQ(r.Kind, Outcome::Found);
    ASSERT_EQ(hooks.offered.size(), 1u);
    ASSERT_EQ(hooks.offered[0].size(), 2u);
    EXPECT_EQ(hooks.offered[0][0].Title, "A / B");
    EXPECT_EQ(hooks.offered[0][1].Category, "jazz");
    EXPECT_EQ(r.Category, "jazz");
    Lines got = peer_->received();
    // Five commands: hello, proto, query, the read of the chosen match, and quit.
    ASSERT_EQ(got.size(), 5u);
    EXPECT_EQ(got[3], "C: cddb read jazz 0a0b0c0d");

    // Cancel, or an answer past the last match: no read and no quit, the
    // connection closed.
    for (const int choice : {-1, 2, 3}) {
        SCOPED_TRACE(choice);
        peer_->clear();
        RecordingHooks none;
        none.choice = choice;
        r = run(none);
        EXPECT_EQ(r.Kind, Outcome::NoChoice);
        EXPECT_EQ(r.MatchCount, 2);
        got = peer_->received();
        ASSERT_EQ(got.size(), 3u);
        EXPECT_EQ(got.back(), "C: cddb query 1b025603 3 150 20000 40000 600");
        EXPECT_FALSE(client_.Connected());
        EXPECT_EQ(none.statuses.back(), "");
    }
}

TEST_F(CddbpLookupTest, GreetingSplitOverTwoReceivesIsOneLine)
{
    // The peer sends the greeting in two pieces; the reader joins them, so statuses[1] (after
    // "Connecting to ...") holds the full line and hello follows.
    peer_->script(R"({"split_greeting": true})");
    RecordingHooks hooks;
    const LookupResult r = run(hooks);
    EXPECT_EQ(r.Kind, Outcome::Found);
    ASSERT_GE(hooks.statuses.size(), 2u);
    EXPECT_EQ(hooks.statuses[1], "201 cddb_peer CDDBP server v1.0 ready at now");
    EXPECT_EQ(peer_->received().front(), "C: cddb hello user example.org MIXDECK 2.1.0.14(RC1)");
}

// A server that goes silent: the time-out ends the wait (without spinning)
// and the exchange ends as a failure.
TEST_F(CddbpLookupTest, SilentServerTimesOut)
{
    // The server goes quiet at each step in turn, one run per step.
    for (const char *where : {"greeting", "hello", "query"}) {
        SCOPED_TRACE(where);
        peer_->script(std::string(R"({"silent": ")") + where + "\"}");
        cddbx::Settings s = peer_->settings(false);
        s.TimeOutMs = 1000;
        RecordingHooks hooks;
        // The process CPU time, taken with the wall time, tells a blocking wait from a busy loop:
        // under 0.5 s of CPU over a wait of at least 0.9 s.
        const double cpu0 = nettest::cpuSeconds();
        const auto t0 = std::chrono::steady_clock::now();
        const LookupResult r = CddbpLookup(client_, s, discdbtest::peerDisc(), hooks);
        const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        EXPECT_EQ(r.Kind, Outcome::Failed);
        // 0.9 s rather than 1.0 leaves room for timer rounding; the 8 s ceiling catches a time-out
        // that never fires.
        EXPECT_GE(secs, 0.9);
        EXPECT_LT(secs, 8.0);
        EXPECT_LT(nettest::cpuSeconds() - cpu0, 0.5);
        EXPECT_FALSE(client_.Connected());
        EXPECT_EQ(hooks.statuses.back(), "");
    }
}

TEST_F(CddbpLookupTest, ConnectionRefusedFailsAtConnect)
{
    cddbx::Settings s = peer_->settings(false);
    const nettest::ClosedPort closed;
    // With the port of nettest::ClosedPort, the lookup is expected to end as ConnectFailed at
    // Step::Connect, not as Failed.
    s.CDDBPort = closed.port();
    RecordingHooks hooks;
    const LookupResult r = CddbpLookup(client_, s, discdbtest::peerDisc(), hooks);
    EXPECT_EQ(r.Kind, Outcome::ConnectFailed);
    EXPECT_EQ(r.At, Step::Connect);
    EXPECT_EQ(hooks.statuses.back(), "");
}

// 10 MB of list lines: the bound ends the capture long before, as a failure.
TEST_F(CddbpLookupTest, FloodedListIsBounded)
{
    // 10485760 bytes is 10 × 1024 × 1024; the capture must stop well before that much arrives, so
    // the chooser is never reached.
    peer_->script(R"({"flood": {"key": "query", "bytes": 10485760}})");
    RecordingHooks hooks;
    const auto t0 = std::chrono::steady_clock::now();
    const LookupResult r = run(hooks);
    EXPECT_EQ(r.Kind, Outcome::Failed);
    EXPECT_TRUE(hooks.offered.empty());
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(), 8.0);
    EXPECT_FALSE(client_.Connected());
}

// ---- the options window's tasks over cddbp ----------------------------------------------

TEST_F(CddbpLookupTest, ServerTasksLogEveryStep)
{
    RecordingHooks test;
    // The Test task connects, reads the greeting, sends hello, and then quits; each step adds its
    // heading and the server's line to the log, with "" lines between the steps.
    ServerResult r = CddbpServerTask(client_, peer_->settings(false), ServerTask::Test, test);
    EXPECT_EQ(r.Kind, Outcome::Found);
    const std::string port = std::to_string(peer_->port());
    EXPECT_EQ(test.logs, (Lines {"Initiating connection to 127.0.0.1 N000.00 W000.00 Test server on port " + port + "...",
                                 "", "Server responding...", "201 cddb_peer CDDBP server v1.0 ready at now",
                                 "Handshaking...", "200 Hello and welcome, running cddb_peer", "", "Disconnected."}));
    EXPECT_EQ(peer_->received().back(), "C: quit");

    RecordingHooks sites;
    r = CddbpServerTask(client_, peer_->settings(false), ServerTask::Sites, sites);
    EXPECT_EQ(r.Kind, Outcome::Found);
    ASSERT_TRUE(r.HaveSites);
    EXPECT_EQ(r.Sites.CDDBServerList, (Lines {"cddb.example.org N000.00 W000.00 Example cddbp server"}));
    EXPECT_EQ(r.Sites.HTTPServerList.size(), 2u);
    // The Sites log starts with the same six lines as the Test log (connect heading, "",
    // responding, greeting, handshake heading, hello reply), so it is compared from index 6 on.
    const Lines sitesTail(sites.logs.begin() + 6, sites.logs.end());
    EXPECT_EQ(sitesTail, (Lines {"", "Setting protocol level to 4", "201 OK, CDDB protocol level now: 4", "",
                                 "Getting updated sites list...",
                                 "210 OK, site information follows (until terminating `.')",
                                 "cddb.example.org cddbp 8880 - N000.00 W000.00 Example cddbp server",
                                 "cddb.example.org http 80 /~cddb/cddb.cgi N000.00 W000.00 Example HTTP server",
                                 "other.example.org CDDBP 888 /cgi N001.00 W001.00 Other case", "", "Disconnected."}));

    RecordingHooks categs;
    r = CddbpServerTask(client_, peer_->settings(false), ServerTask::Categories, categs);
    ASSERT_TRUE(r.HaveCategories);
    // The leading " " item plus eleven categories makes the 12 items.
    EXPECT_EQ(r.Categories.front(), " ");
    EXPECT_EQ(r.Categories[1], " blues");
    EXPECT_EQ(r.Categories.size(), 12u);
    // Index 10 holds the list heading because the proto step adds four lines ("", heading, reply,
    // "") after the six shared ones, as in the Sites log.
    EXPECT_EQ(categs.logs[10], "Getting updated category list...");
    EXPECT_EQ(peer_->received().back(), "C: quit");
    EXPECT_FALSE(client_.Connected());
}

TEST_F(CddbpLookupTest, ServerTaskRefusalsAndHostileLists)
{
    // "sites" 401: the tables stay, quit follows, no box.
    peer_->script(R"({"reply": {"sites": ["401 No site information available."]}})");
    RecordingHooks h1;
    ServerResult r = CddbpServerTask(client_, peer_->settings(false), ServerTask::Sites, h1);
    EXPECT_EQ(r.Kind, Outcome::Refused);
    EXPECT_FALSE(r.HaveSites);
    EXPECT_EQ(peer_->received().back(), "C: quit");

    // An empty site list never empties the tables.
    peer_->script(R"({"reply": {"sites": ["210 OK", "."]}})");
    RecordingHooks h2;
    r = CddbpServerTask(client_, peer_->settings(false), ServerTask::Sites, h2);
    EXPECT_EQ(r.Kind, Outcome::Found);
    EXPECT_FALSE(r.HaveSites);

    // CR LF and a lone CR inside category lines: split; a list with lines
    // that are not categories is refused whole, naming the first of them.
    peer_->script(R"({"reply": {"lscat": "210 OK\r\nro\rck\r\nbad cat\r\nJazz\r\nfolk\r\n.\r\n"}})");
    RecordingHooks h3;
    r = CddbpServerTask(client_, peer_->settings(false), ServerTask::Categories, h3);
    EXPECT_FALSE(r.HaveCategories);
    EXPECT_EQ(r.Kind, Outcome::Unexpected);
    EXPECT_EQ(r.Lead, "The server's category list was not taken, the one you have stays: 2 of its 5 lines are "
                      "not categories, the first of them:\n");
    EXPECT_EQ(r.Message, "bad cat");
    EXPECT_EQ(peer_->received().back(), "C: quit");
    // A line of blanks only counts neither as a category nor as a bad line: it is dropped and the
    // list is taken.
    peer_->script(R"({"reply": {"lscat": "210 OK\r\nro\rck\r\n  \r\nfolk\r\n.\r\n"}})");
    RecordingHooks h3b;
    r = CddbpServerTask(client_, peer_->settings(false), ServerTask::Categories, h3b);
    ASSERT_TRUE(r.HaveCategories);
    EXPECT_EQ(r.Categories, (Lines {" ", " ro", " ck", " folk"}));

    // 10 MB of list lines: a failure, nothing taken.
    peer_->script(R"({"flood": {"key": "lscat", "bytes": 10485760}})");
    RecordingHooks h4;
    r = CddbpServerTask(client_, peer_->settings(false), ServerTask::Categories, h4);
    EXPECT_EQ(r.Kind, Outcome::Failed);
    EXPECT_FALSE(r.HaveCategories);
    EXPECT_FALSE(client_.Connected());

    // An unexpected greeting: reported, then quit.
    peer_->script(R"({"greeting": "hello there"})");
    // clear() is needed here because the earlier cases in this test left their commands in the
    // record; the reply has no code, so hello is never sent and quit is the only command.
    peer_->clear();
    RecordingHooks h5;
    r = CddbpServerTask(client_, peer_->settings(false), ServerTask::Test, h5);
    EXPECT_EQ(r.Kind, Outcome::Unexpected);
    EXPECT_EQ(r.Message, "hello there");
    EXPECT_EQ(peer_->received(), (Lines {"C: quit"}));
}

// ---- HTTP -------------------------------------------------------------------------------

class HttpLookupTest : public PeerSuite<true> {
protected:
    // This overload lets a test pass changed settings, such as a time-out or a proxy.
    LookupResult run(RecordingHooks &hooks, const cddbx::Settings &s)
    {
        return HttpLookup(client_, s, discdbtest::peerDisc(), hooks);
    }
    LookupResult run(RecordingHooks &hooks) { return run(hooks, peer_->settings(true)); }
    // The hello parameter that the peer's HTTP settings produce, in the form HttpHello builds it.
    std::string hello() const { return "&hello=user+example.org+MIXDECK+2.1.0.14(RC1)&proto=4"; }
    TNetHTTP client_;
};

TEST_F(HttpLookupTest, RequestFormOfALookup)
{
    RecordingHooks hooks;
    // Over HTTP there is no greeting, hello or proto step; each command is its own GET, with the
    // hello and proto in its parameters.
    const LookupResult r = run(hooks);
    ASSERT_EQ(r.Kind, Outcome::Found);
    const std::string host = "H: Host: 127.0.0.1";
    // The four headers follow each request line in this order.
    const Lines headers {host, "H: Accept: text/html, */*", "H: User-Agent: Mozilla/3.0 (compatible; Net Library)",
                         "H: Content-Type: text/html; charset=ISO-8859-1"};
    Lines expected {"C: GET /~cddb/cddb.cgi?cmd=cddb+query+1b025603+3+150+20000+40000+600" + hello() + " HTTP/1.1"};
    expected.insert(expected.end(), headers.begin(), headers.end());
    expected.push_back("C: GET /~cddb/cddb.cgi?cmd=cddb+read+rock+1b025603" + hello() + " HTTP/1.1");
    expected.insert(expected.end(), headers.begin(), headers.end());
    EXPECT_EQ(peer_->received(), expected);
    EXPECT_EQ(r.Entry.Artist, "Some Artist");
    EXPECT_EQ(r.Entry.TrackTitles[2], "Third Song");
    // Two connections: one for the query request and one for the read.
    EXPECT_EQ(hooks.connected, 2);
    EXPECT_EQ(hooks.statuses.front(), "Connecting to 127.0.0.1 via http protocol...");
    EXPECT_EQ(hooks.statuses.back(), "");
}

// Over HTTP an unexpected reply keeps the whole body with its CR LF, so "500 what" and "more"
// become "500 what\r\nmore\r\n". An HTTP 404 fails at Query with an empty message.
TEST_F(HttpLookupTest, EveryReplyCodeEndsItsOwnWay)
{
    struct Case {
        const char *script;
        Outcome kind;
        Step at;
        const char *message;
    } cases[] = {
        {R"({"reply": {"query": ["202 No match"]}})", Outcome::Refused, Step::Query,
         "Sorry, CD not found on the remote server. Closing."},
        {R"({"reply": {"query": ["403 corrupt"]}})", Outcome::Refused, Step::Query,
         "There is a problem on the server. Database entry is corrupt. Closing."},
        {R"({"reply": {"query": ["409 no handshake"]}})", Outcome::Refused, Step::Query,
         "Connection closed by remote server or no handshake. Closing"},
        {R"({"reply": {"query": "<html>\r\n<body>hi</body>\r\n"}})", Outcome::Unexpected, Step::Query,
         "<html>\r\n<body>hi</body>\r\n"},
        {R"({"reply": {"read": ["401 not found"]}})", Outcome::Refused, Step::Read,
         "Error, specified CDDB entry not found. Closing."},
        {R"({"reply": {"read": ["402 error"]}})", Outcome::Refused, Step::Read, "Sorry, server error. Closing."},
        {R"({"reply": {"read": ["403 corrupt"]}})", Outcome::Refused, Step::Read,
         "Sorry, database entry is corrupt. Closing."},
        {R"({"reply": {"read": ["409 no"]}})", Outcome::Refused, Step::Read, "Error, no handshake. Closing."},
        {R"({"reply": {"read": ["500 what", "more"]}})", Outcome::Unexpected, Step::Read, "500 what\r\nmore\r\n"},
        {R"({"http_status": 404})", Outcome::Failed, Step::Query, ""},
        {R"({"close": "read"})", Outcome::Failed, Step::Read, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.script);
        peer_->script(c.script);
        RecordingHooks hooks;
        const LookupResult r = run(hooks);
        EXPECT_EQ(r.Kind, c.kind);
        EXPECT_EQ(r.At, c.at);
        EXPECT_EQ(r.Message, c.message);
        EXPECT_EQ(hooks.statuses.back(), "");
    }
}

TEST_F(HttpLookupTest, ChooserListAndSilence)
{
    // A "210" list of exact matches goes to the chooser as well, and choice 1 reads misc.
    peer_->script(R"({"reply": {"query": ["210 Found exact matches", "rock 1b025603 A / B", "misc 1b025603 E / F", "."]}})");
    RecordingHooks hooks;
    hooks.choice = 1;
    LookupResult r = run(hooks);
    ASSERT_EQ(r.Kind, Outcome::Found);
    ASSERT_EQ(hooks.offered.size(), 1u);
    EXPECT_EQ(hooks.offered[0].size(), 2u);
    // Index 5 is the second request: the first request line and its four headers fill indices 0 to
    // 4.
    EXPECT_EQ(peer_->received()[5], "C: GET /~cddb/cddb.cgi?cmd=cddb+read+misc+1b025603" + hello() + " HTTP/1.1");

    RecordingHooks cancel;
    cancel.choice = -1;
    r = run(cancel);
    EXPECT_EQ(r.Kind, Outcome::NoChoice);

    // With a 1000 ms time-out a silent query must end as Failed well within the 8 s ceiling.
    peer_->script(R"({"silent": "query"})");
    cddbx::Settings s = peer_->settings(true);
    s.TimeOutMs = 1000;
    RecordingHooks silent;
    const auto t0 = std::chrono::steady_clock::now();
    r = run(silent, s);
    EXPECT_EQ(r.Kind, Outcome::Failed);
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(), 8.0);

    // 10 MB body: refused by the bound.
    peer_->script(R"({"flood": {"key": "query", "bytes": 10485760}})");
    RecordingHooks flood;
    r = run(flood);
    EXPECT_EQ(r.Kind, Outcome::Failed);
}

TEST_F(HttpLookupTest, ThroughSocksProxies)
{
    // The relay forwards to the scripted server's port; the test is skipped if the relay did not
    // start.
    nettest::DantePeer dante(peer_->port());
    if (!dante.ready())
        GTEST_SKIP() << "dante-server did not start";
    // (The dante set-up relays to an address only, so SOCKS 4A, which sends a
    // host name, is left to the networking tests.)
    for (TSocksVersion v : {svSocks4, svSocks5}) {
        SCOPED_TRACE(int(v));
        cddbx::Settings s = peer_->settings(true);
        s.Socks.Version = v;
        s.Socks.Host = "127.0.0.1";
        s.Socks.Port = dante.port();
        peer_->clear();
        RecordingHooks hooks;
        EXPECT_EQ(run(hooks, s).Kind, Outcome::Found);
        // Both requests pass through the proxy, so the server sees two connections for each SOCKS
        // version.
        EXPECT_EQ(peer_->connections(), 2);
    }
    // A skip at this point still keeps the results of the relay runs above.
    if (!testutil::fileExists("/usr/bin/microsocks"))
        GTEST_SKIP() << "microsocks is not installed";
    nettest::MicrosocksPeer micro;
    ASSERT_TRUE(micro.ready());
    cddbx::Settings s = peer_->settings(true);
    s.Socks.Version = svSocks5;
    s.Socks.Host = "127.0.0.1";
    s.Socks.Port = micro.port();
    RecordingHooks hooks;
    EXPECT_EQ(run(hooks, s).Kind, Outcome::Found);
    // A proxy that is not there: a failure.
    const nettest::ClosedPort closed;
    // A proxy port with nothing behind it gives Failed; over HTTP the lookup does not report
    // ConnectFailed for it.
    s.Socks.Port = closed.port();
    RecordingHooks none;
    EXPECT_EQ(run(none, s).Kind, Outcome::Failed);
}

// The cause line names who failed: the server once the connection stands,
// through a proxy too; the proxy only while it is the one being reached.
// An HTTP redirection, which is not followed, is said to be one.
TEST_F(HttpLookupTest, TheCauseNamesTheServerOnceTheConnectionStands)
{
    if (!testutil::fileExists("/usr/bin/microsocks"))
        GTEST_SKIP() << "microsocks is not installed";
    const nettest::MicrosocksPeer micro;
    ASSERT_TRUE(micro.ready());
    const nettest::ClosedPort closed;
    const std::string server = "The server 127.0.0.1:" + std::to_string(peer_->port());
    const std::string proxy = "The SOCKS proxy 127.0.0.1:" + std::to_string(closed.port());
    struct Case {
        const char *script;
        // The server text shows the port of the scripted server, the proxy text the closed port,
        // so the cause says which of the two failed.
        int proxyPort;  // 0: straight to the server
        std::string cause;
    } cases[] = {
        {R"({"http_status": 404})", 0, server + " answered HTTP 404 for the cgi path /~cddb/cddb.cgi."},
        {R"({"http_status": 301})", 0,
         server + " answered HTTP 301 for the cgi path /~cddb/cddb.cgi, a redirection, which is not followed."},
        {R"({"http_status": 404})", micro.port(), server + " answered HTTP 404 for the cgi path /~cddb/cddb.cgi."},
        {R"({"close": "query"})", micro.port(), server + " closed the connection."},
        {"{}", closed.port(), proxy + " refused the connection."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.script) + " proxy " + std::to_string(c.proxyPort));
        // Each case sets its own script, and "{}" restores the default dialogue for the
        // refused-proxy case.
        peer_->script(c.script);
        cddbx::Settings s = peer_->settings(true);
        if (c.proxyPort) {
            s.Socks.Version = svSocks5;
            s.Socks.Host = "127.0.0.1";
            s.Socks.Port = c.proxyPort;
        }
        RecordingHooks hooks;
        const LookupResult r = run(hooks, s);
        EXPECT_EQ(r.Kind, Outcome::Failed);
        EXPECT_EQ(r.Cause, c.cause);
    }
}

TEST_F(HttpLookupTest, ServerTasksLogEveryStep)
{
    const std::string first = "Initiating connection to 127.0.0.1 N000.00 W000.00 Test server on port " +
                              std::to_string(peer_->port()) + "...";
    RecordingHooks test;
    // The HTTP Test task sends motd: its 210 list, the text and the "." go into the log, then
    // "Handshake successful..." and "Disconnected.".
    ServerResult r = HttpServerTask(client_, peer_->settings(true), ServerTask::Test, test);
    EXPECT_EQ(r.Kind, Outcome::Found);
    EXPECT_EQ(test.logs, (Lines {first, "", "Server responding...",
                                 "210 Last modified: 01/01/26 00:00:00 MOTD follows (until terminating `.')",
                                 "Welcome to the test server.", ".", "Handshake successful...", "Disconnected."}));
    EXPECT_EQ(peer_->received()[0], "C: GET /~cddb/cddb.cgi?cmd=motd" + hello() + " HTTP/1.1");

    peer_->clear();
    RecordingHooks sites;
    r = HttpServerTask(client_, peer_->settings(true), ServerTask::Sites, sites);
    ASSERT_TRUE(r.HaveSites);
    EXPECT_EQ(r.Sites.HTTPServerList, (Lines {"cddb.example.org N000.00 W000.00 Example HTTP server",
                                              "other.example.org N001.00 W001.00 Other case"}));
    EXPECT_EQ(r.Sites.HTTPPortList, (Lines {"80", "888"}));
    EXPECT_EQ(sites.logs[3], "Getting updated sites list...");
    // The next-to-last line reports the download and the last is "Disconnected.".
    EXPECT_EQ(sites.logs[sites.logs.size() - 2], "Sites list downloaded successfully...");
    // The sites request line shows "sites+" directly before the hello parameter.
    EXPECT_EQ(peer_->received()[0], "C: GET /~cddb/cddb.cgi?cmd=sites+" + hello() + " HTTP/1.1");

    peer_->clear();
    RecordingHooks categs;
    r = HttpServerTask(client_, peer_->settings(true), ServerTask::Categories, categs);
    ASSERT_TRUE(r.HaveCategories);
    EXPECT_EQ(r.Categories.size(), 12u);
    EXPECT_EQ(r.Categories.back(), " soundtrack");
    EXPECT_EQ(categs.logs[3], "Getting updated category list...");
    EXPECT_EQ(peer_->received()[0], "C: GET /~cddb/cddb.cgi?cmd=cddb+lscat+" + hello() + " HTTP/1.1");

    // No message of the day: the reply goes to the error box, then "Disconnected.".
    peer_->script(R"({"reply": {"motd": ["401 No message of the day."]}})");
    RecordingHooks motd;
    r = HttpServerTask(client_, peer_->settings(true), ServerTask::Test, motd);
    EXPECT_EQ(r.Kind, Outcome::Unexpected);
    EXPECT_EQ(r.Message, "401 No message of the day.\r\n");
    EXPECT_EQ(motd.logs.back(), "Disconnected.");

    peer_->script(R"({"reply": {"sites": ["401 No site information available."]}})");
    RecordingHooks nosites;
    r = HttpServerTask(client_, peer_->settings(true), ServerTask::Sites, nosites);
    EXPECT_EQ(r.Kind, Outcome::Refused);
    EXPECT_FALSE(r.HaveSites);

    // In a server task an HTTP 404 is ConnectFailed, while the same status in a lookup is Failed.
    peer_->script(R"({"http_status": 404})");
    RecordingHooks missing;
    r = HttpServerTask(client_, peer_->settings(true), ServerTask::Categories, missing);
    EXPECT_EQ(r.Kind, Outcome::ConnectFailed);
}

// A "210" list over HTTP with lines that are not what it holds is refused
// whole, with the same words as over cddbp, and changes nothing.
TEST_F(HttpLookupTest, ListsWithJunkLinesAreRefusedAsOverCddbp)
{
    // The shared middle of both refusal sentences; the counts that follow take "line is" for one
    // bad line and "lines are" for two.
    const std::string kept = "was not taken, the one you have stays: ";
    struct Case {
        const char *name;
        ServerTask task;
        const char *key;
        const char *reply;
        std::string refusal;
    };
    const Case cases[] = {
        {"Sites", ServerTask::Sites, "sites",
         "210 OK, site information follows\r\na.org cddbp 8880 - N1 W1 Site\r\n<junk line=0> aaaa\r\n.\r\n",
         "The server's site list " + kept + "1 of its 2 lines is not a site line:\n<junk line=0> aaaa"},
        {"Categories", ServerTask::Categories, "lscat", "210 OK\r\nrock\r\nbad cat\r\nJazz\r\n.\r\n",
         "The server's category list " + kept + "2 of its 3 lines are not categories, the first of them:\nbad cat"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // jsonString escapes the CR LF inside the reply so that the script stays valid JSON.
        peer_->script(std::string(R"({"reply": {")") + c.key + R"(": )" + discdbtest::jsonString(c.reply) + "}}");
        RecordingHooks h;
        const ServerResult r = HttpServerTask(client_, peer_->settings(true), c.task, h);
        EXPECT_EQ(r.Kind, Outcome::Unexpected);
        // The program's sentence leads; the server's line alone is its message.
        EXPECT_EQ(r.Lead + r.Message, c.refusal);
        // The message is the text after the first ":\n", the first line that was not taken.
        EXPECT_EQ(r.Message, c.refusal.substr(c.refusal.find(":\n") + 2));
        EXPECT_FALSE(r.HaveSites);
        EXPECT_FALSE(r.HaveCategories);
        // The success line (kSitesOk) is never logged, because a refused list changes nothing.
        EXPECT_EQ(std::count(h.logs.begin(), h.logs.end(), std::string(cddbx::kSitesOk)), 0);
    }
}

TEST(CddbTexts, SettingsOfTheSelectedServer)
{
    // ServerToUse 1 picks the second cddbp entry and its port 888, and TimeOut "0" gives the 30000
    // default. "SOCKS v4.0A" maps to svSocks4A, and the empty proxy port becomes 8080.
    cddbopts::CDDBOptions o = cddbopts::DefaultOptions();
    o.CDDBServerList = {"a.org N1 W1 First", "b.org N2 W2 Second"};
    o.CDDBPortList = {"8880", "888"};
    o.HTTPServerList = {"h.org N1 W1 Web"};
    o.CGIPathList = {"/cgi"};
    o.HTTPPortList = {""};
    o.ServerToUse = 1;
    o.TimeOut = "0";
    o.UseProxy = true;
    o.SocksVer = "SOCKS v4.0A";
    o.ProxyAddress = "proxy.org";
    o.ProxyPort = "";
    o.UseProxyAuth = true;
    o.Username = "joe";
    o.Password = "secret";
    Settings s = SettingsFromOptions(o, "MIXDECK 2.1", "2.1");
    EXPECT_FALSE(s.UseHTTP);
    EXPECT_EQ(s.ServerEntry, "b.org N2 W2 Second");
    EXPECT_EQ(s.Host, "b.org");
    EXPECT_EQ(s.CDDBPort, 888);
    EXPECT_EQ(s.TimeOutMs, 30000);
    EXPECT_EQ(s.Socks.Version, svSocks4A);
    EXPECT_EQ(s.Socks.Host, "proxy.org");
    EXPECT_EQ(s.Socks.Port, 8080);
    EXPECT_EQ(s.Socks.Authentication, saUsernamePassword);
    EXPECT_EQ(s.Socks.UserID, "joe");
    EXPECT_EQ(s.Socks.Password, "secret");

    // HTTP: the one server, port 80 for an empty port; a proxy that uses no
    // SOCKS, or no proxy, goes straight to the host; no authentication unticked.
    o.UseHTTP = true;
    o.ServerToUse = 0;
    o.SocksVer = "Not use SOCKS";
    o.UseProxyAuth = false;
    s = SettingsFromOptions(o, "MIXDECK 2.1", "2.1");
    EXPECT_EQ(s.Host, "h.org");
    EXPECT_EQ(s.HTTPPort, 80);
    EXPECT_EQ(s.CGIPath, "/cgi");
    EXPECT_EQ(s.Socks.Version, svNoSocks);
    EXPECT_EQ(s.Socks.Authentication, saNoAuthentication);
    // Without UseProxy the SOCKS version is ignored and there is no SOCKS, even for "SOCKS v5.0".
    o.UseProxy = false;
    o.SocksVer = "SOCKS v5.0";
    EXPECT_EQ(SettingsFromOptions(o, "", "").Socks.Version, svNoSocks);
}

// The port of each protocol: empty or 0 is its own (8880, 80, 8080 for the
// proxy); anything else that is no port from 1 to 65535 is refused with
// its key, however many digits it has, and nothing is taken in its place.
TEST(CddbTexts, SettingsTakeTheProtocolsOwnPortForEmptyOrZero)
{
    // serverPort and socksPort hold the expected ports, with 0 meaning refused; refusedKey names
    // the option in the refusal words, and is empty when nothing is refused.
    struct Case {
        bool http;
        const char *port, *proxyPort;
        int serverPort, socksPort;  // 0: refused
        const char *refusedKey, *refusedText;
    } cases[] = {
        {false, "0", "0", 8880, 0, "", ""},
        {false, "", "", 8880, 0, "", ""},
        {false, "888", "abc", 888, 0, "", ""},  // cddbp never uses the proxy
        {true, "0", "0", 80, 8080, "", ""},
        {true, "", "", 80, 8080, "", ""},
        {true, "81", "1080", 81, 1080, "", ""},
        {false, "-1", "0", 0, 0, "cddbport0", "-1"},
        {false, "abc", "0", 0, 0, "cddbport0", "abc"},
        {true, "70000", "0", 0, 8080, "httpport0", "70000"},
        {true, "12345678901", "0", 0, 8080, "httpport0", "12345678901"},
        {true, "0", "12345678901", 80, 0, "proxyport", "12345678901"},
        {true, "0", "-1", 80, 0, "proxyport", "-1"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.http ? "http " : "cddbp ") + c.port + " proxy " + c.proxyPort);
        cddbopts::CDDBOptions o = cddbopts::DefaultOptions();
        o.UseHTTP = c.http;
        (c.http ? o.HTTPPortList : o.CDDBPortList) = {c.port};
        o.UseProxy = true;
        o.SocksVer = "SOCKS v5.0";
        o.ProxyAddress = "proxy.org";
        o.ProxyPort = c.proxyPort;
        const Settings s = SettingsFromOptions(o, "", "");
        EXPECT_EQ(c.http ? s.HTTPPort : s.CDDBPort, c.serverPort);
        if (c.http) {
            // The proxy port is checked only for HTTP; cddbp ignores it, so "abc" there is no
            // refusal.
            EXPECT_EQ(s.Socks.Port, c.socksPort);
        }
        EXPECT_EQ(s.PortRefusal.Text, c.refusedText);
        // A refusal exists exactly when a key is expected, and its words name the key as "(key in
        // CDDB.ini)".
        EXPECT_EQ(s.PortRefusal.empty(), *c.refusedKey == 0);
        if (*c.refusedKey) {
            EXPECT_NE(s.PortRefusal.Words.find(std::string("(") + c.refusedKey + " in CDDB.ini)"), std::string::npos)
                << s.PortRefusal.Words;
        }
    }
}

// The edges of the small texts: every code below 32 is a control
// character, each of the three digits of a reply code counts, and port 0
// is no port.
TEST(CddbTexts, EdgesOfCodesPortsAndControlCharacters)
{
    // Each of the three leading characters must be a digit, so a letter in any place gives 0;
    // "999" with nothing after it still reads 999.
    struct { const char *text; int code; } codes[] = {
        {"2x0 odd", 0}, {"20x odd", 0}, {"x00 odd", 0}, {"210 ok", 210}, {"999", 999},
    };
    for (auto &c : codes)
        EXPECT_EQ(ReplyCode(c.text), c.code) << c.text;
    // Blanks around the number are trimmed (" 81 " gives 81); 0, 65536 and -1 fall back to 80,
    // while 1 and 65535 are the valid ends of the range.
    struct { const char *text; int port; } ports[] = {
        {"0", 80}, {"1", 1}, {"65535", 65535}, {"65536", 80}, {" 81 ", 81}, {"-1", 80},
    };
    for (auto &p : ports)
        EXPECT_EQ(PortOf(p.text, 80), p.port) << p.text;
    // Adjacent literals keep each hex escape at two digits, because "\x1fb" would read as one
    // escape. 0x1f, 0x7f and 0x1e become blanks, 0x20 is already one, and eight bytes come out.
    EXPECT_EQ(CleanText(std::string("a\x1f" "b\x20" "c\x7f" "d\x1e", 8)), "a b c d ");
}

// A server test answered 402 or 431 is a quiet refusal: no error box.
TEST_F(HttpLookupTest, ServerTestAnswered402Or431IsAQuietRefusal)
{
    // A motd answered with 402 or 431 is Refused with an empty message, so the caller shows no
    // error box.
    for (const char *reply : {"402 No MOTD, try again later.", "431 Handshake not successful, closing connection."}) {
        peer_->script(std::string(R"({"reply": {"motd": [")") + reply + R"("]}})");
        RecordingHooks hooks;
        const ServerResult r = HttpServerTask(client_, peer_->settings(true), ServerTask::Test, hooks);
        EXPECT_EQ(r.Kind, Outcome::Refused) << reply;
        EXPECT_EQ(r.Message, "") << reply;
    }
}

// ---- connections that are not taken -----------------------------------------------------

// A listener that never accepts, its backlog of 0 filled by one waiting
// connection: the kernel drops every further attempt, so a connect to it
// hangs as one to an unreachable host does.
class FullBacklog {
public:
    // listener_ is declared before filler_, so it is built first and its port is ready when
    // filler_ connects; filler_ holds the socket, or a negative value on failure.
    FullBacklog() : filler_(nettest::connectTo(listener_.port())) {}
    ~FullBacklog()
    {
        if (filler_ >= 0)
            close(filler_);
    }
    // Copying is deleted because two copies would both close the same filler socket.
    FullBacklog(const FullBacklog &) = delete;
    FullBacklog &operator=(const FullBacklog &) = delete;
    bool ready() const { return filler_ >= 0; }
    int port() const { return listener_.port(); }

private:
    nettest::Listener listener_ {0};
    int filler_;
};

// A connect that runs out of time is a server that did not take the
// connection, not one that sent no answer.
TEST(CddbConnectCause, AConnectThatTimesOutWasNotTaken)
{
    const FullBacklog backlog;
    ASSERT_TRUE(backlog.ready());
    // The 1 s in the cause comes from TimeOutMs of 1000, written in whole seconds.
    const std::string cause =
        "The server 127.0.0.1:" + std::to_string(backlog.port()) + " did not take the connection within 1 s.";
    for (bool http : {false, true}) {
        SCOPED_TRACE(http ? "http" : "cddbp");
        // Both clients are built on each pass, but only the one for the current protocol is used.
        cddbx::Settings s = discdbtest::loopbackSettings(http, backlog.port());
        s.TimeOutMs = 1000;
        RecordingHooks hooks;
        TNetTCPClient line;
        TNetHTTP web;
        const LookupResult r = http ? HttpLookup(web, s, discdbtest::peerDisc(), hooks)
                                    : CddbpLookup(line, s, discdbtest::peerDisc(), hooks);
        // The same cause comes out both ways, but cddbp reports ConnectFailed while HTTP reports
        // Failed; connected stays 0 because no connection stood.
        EXPECT_EQ(r.Kind, http ? Outcome::Failed : Outcome::ConnectFailed);
        EXPECT_EQ(r.Cause, cause);
        EXPECT_EQ(hooks.connected, 0);
    }
}

// The server answers the query on a connection it keeps, then drops that
// connection as the read comes and takes no new one (its backlog is full):
// the connection made again never stood, so its time-out is one of
// connecting, whatever stood before.
TEST(CddbConnectCause, AReconnectThatTimesOutWasNotTaken)
{
    // The server thread answers the first request with an exact match, then takes no further
    // connection; filler receives the socket that its helper returns.
    nettest::Listener listener(0);
    int filler = -1;
    // The lambda captures by reference, so filler is read only after join has finished the thread.
    std::thread server([&] {
        const std::string body = "200 rock 1b025603 Some Artist / Some Title\r\n";
        // Content-Length is computed from the body, so the client reads the complete 200 reply and
        // moves on to the read.
        filler = nettest::answerOnceThenTakeNoMore(
            listener, "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body,
            std::chrono::milliseconds(0));
    });
    // Three seconds: the server's few steps end long before.
    cddbx::Settings s = discdbtest::loopbackSettings(true, listener.port());
    // With 3000 ms the cause reads "within 3 s".
    s.TimeOutMs = 3000;
    RecordingHooks hooks;
    TNetHTTP client;
    const LookupResult r = HttpLookup(client, s, discdbtest::peerDisc(), hooks);
    // Joining before the checks makes sure the thread has set filler.
    server.join();
    EXPECT_EQ(r.Kind, Outcome::Failed);
    EXPECT_EQ(r.At, Step::Read);
    EXPECT_EQ(r.Cause,
              "The server 127.0.0.1:" + std::to_string(listener.port()) + " did not take the connection within 3 s.");
    // Exactly one reconnect status appears, and connected counts only the first connection; the
    // second never stood, so the time-out is reported as one of connecting, at Step::Read.
    EXPECT_EQ(std::count(hooks.statuses.begin(), hooks.statuses.end(), std::string(NetRes::RSHTTPReconnecting)), 1);
    EXPECT_EQ(hooks.connected, 1);
    EXPECT_GE(filler, 0);
    if (filler >= 0)
        close(filler);
}
