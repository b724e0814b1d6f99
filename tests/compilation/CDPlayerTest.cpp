/*
 * Tests of the CD Player catalogue exchange: the conversion of disc ids between eight-character
 * padded section names and names without leading zeros, import from a CD Player file into
 * MIXDECK.ini through the main window's menu and scripted dialogs, and export from the catalogue
 * to a CD Player file. The fixture supplies dir, which holds the catalogue, home, dialogs, form
 * and make(); each test queues answers for the dialogs before the menu action runs, then compares
 * the catalogue's bytes or values and the message boxes that were shown. The export tests call
 * cdplayer::ExportFile directly on files in a TempDir.
 */
#include "MainFixture.h"

#include "compilation/CDPlayer.h"
#include "platform/Cp1252.h"
#include "platform/IniFiles.h"
#include "platform/SysUtils.h"

#include <QAction>
#include <QMenu>

#include <dirent.h>
#include <sys/stat.h>

using Dialogs::Button;

namespace {

// The user's home folder stands for the Windows folder: each test gets its
// own.
class CDPlayerFixture : public MainFixture {
protected:
    void SetUp() override
    {
        MainFixture::SetUp();
    }
    void TearDown() override
    {
        MainFixture::TearDown();
    }
    // Raw bytes of the catalogue, or an empty string when the file is missing.
    std::string catalogue() { return testutil::readFile(dir.file("MIXDECK.ini")); }
    // Runs the main window's import with the file chosen in its dialog.
    void importFile(const std::string &path, std::optional<Button> warningAnswer = std::nullopt)
    {
        // Answers are used in order: first the path for the open dialog, then, when given, the
        // button for the "compilation will be lost" question. The two checks after the trigger
        // fail the test if a dialog came up without an answer or if an answer was left unused.
        dialogs.Reset();
        dialogs.AnswerPath(path);
        if (warningAnswer)
            dialogs.AnswerButton(*warningAnswer);
        ui().ImportINIMenuItem->trigger();
        EXPECT_EQ(dialogs.UnscriptedCount(), 0);
        EXPECT_EQ(dialogs.PendingAnswers(), 0u);
    }

};

// Two discs in the CD Player's layout: numtracks plus titles under numeric keys. The second
// section has only a key the import does not use.
const char *kPlayerFile =
    "[3A2B1C]\r\nartist=Some Artist\r\ntitle=Some Title\r\nnumtracks=2\r\n0=Intro\r\n1=Song\r\n\r\n"
    "[EMPTY]\r\nother=ignored\r\n\r\n";

// For example, "3A2B1C" is padded to "003A2B1C" and "EMPTY" to "000EMPTY"; numtracks becomes
// totaltracks, each time and tpt start at 00:00, a missing artist or title becomes "Unknown", and
// the unused key is dropped.
const char *kImported =
    "[003A2B1C]\r\nartist=Some Artist\r\ntitle=Some Title\r\ntotaltracks=2\r\ntpt=00:00\r\n"
    "track0=Intro\r\ntime0=00:00\r\ntrack1=Song\r\ntime1=00:00\r\n\r\n"
    "[000EMPTY]\r\nartist=Unknown\r\ntitle=Unknown\r\ntotaltracks=0\r\ntpt=00:00\r\n\r\n";

} // namespace

TEST(CDPlayerIds, PaddingAndStripping)
{
    struct Case {
        const char *in, *padded, *stripped;
    };
    // Padding adds zeros on the left up to eight characters ("D2C3D" gains three) and leaves eight
    // or more characters alone. Stripping removes leading zeros but keeps a single "0" when
    // nothing else would be left, and "" stays "" even though padding it gives eight zeros.
    const Case cases[] = {
        {"3A2B1C", "003A2B1C", "3A2B1C"},
        {"D2C3D", "000D2C3D", "D2C3D"},
        {"12345678", "12345678", "12345678"},
        {"123456789", "123456789", "123456789"},
        {"0", "00000000", "0"},
        {"00000000", "00000000", "0"},            // never an empty section name
        {"00000000000D2C3D", "00000000000D2C3D", "D2C3D"},
        {"000A0B00", "000A0B00", "A0B00"},
        {"", "00000000", ""},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(cdplayer::PadPID(c.in), c.padded) << c.in;
        EXPECT_EQ(cdplayer::StripLeadingZeros(c.in), c.stripped) << c.in;
    }
    // Titles are numbered from 1 with two digits: index 0 gives "Track 01".
    EXPECT_EQ(cdplayer::DefaultTrackTitle(0), "Track 01");
    EXPECT_EQ(cdplayer::DefaultTrackTitle(11), "Track 12");
}

TEST_F(CDPlayerFixture, ImportIntoAnEmptyCatalogueAndTwice)
{
    // With the catalogue removed before make(), the window starts without one, and the import
    // creates it.
    std::remove(dir.file("MIXDECK.ini").c_str());
    make();
    const std::string player = home.file("cdPlayer.ini");
    testutil::writeFile(player, kPlayerFile);
    importFile(player);

    auto opens = dialogs.CallsOf(ScriptedDialogs::Kind::OpenFile);
    ASSERT_EQ(opens.size(), 1u);
    EXPECT_EQ(opens[0].title, "Import...");
    EXPECT_EQ(opens[0].filter, "Windows CD Player files (*.ini)|*.ini");
    // The dialog opens in the home folder, which stands for the Windows folder in these tests,
    // with cdPlayer.ini as the suggested name.
    EXPECT_EQ(opens[0].initialDir, home.path());
    EXPECT_EQ(opens[0].fileName, "cdPlayer.ini");
    EXPECT_EQ(opens[0].owner, form.get());
    EXPECT_TRUE(opens[0].options & Dialogs::ofFileMustExist);
    EXPECT_TRUE(opens[0].options & Dialogs::ofPathMustExist);
    EXPECT_TRUE(dialogs.MessageBoxes().empty());  // no compilation, no question

    EXPECT_EQ(catalogue(), kImported);
    // Each imported disc becomes one entry in the list, shown as "artist - title".
    EXPECT_EQ(form->CDSelect(1)->count(), 2);
    EXPECT_EQ(ToAnsi(form->CDSelect(1)->itemText(0)), "Some Artist - Some Title");

    // Importing the same file a second time changes no byte.
    importFile(player);
    EXPECT_EQ(catalogue(), kImported);
}

// The import's dialog asks for ".ini" files as the export's does: "list"
// picked is found as list.ini, which is imported.
TEST_F(CDPlayerFixture, ANamePickedWithoutItsExtensionIsImportedAsTheIniFile)
{
    std::remove(dir.file("MIXDECK.ini").c_str());
    make();
    testutil::writeFile(home.file("list.ini"), kPlayerFile);
    importFile(home.file("list"));
    const auto opens = dialogs.CallsOf(ScriptedDialogs::Kind::OpenFile);
    ASSERT_EQ(opens.size(), 1u);
    // The default extension "ini" makes the scripted dialog turn "list" into list.ini, and that
    // file is the one imported.
    EXPECT_EQ(opens[0].defaultExt, "ini");
    EXPECT_EQ(opens[0].answerPath, home.file("list.ini"));
    for (const auto &b : dialogs.MessageBoxes())
        ADD_FAILURE() << "a box: " << b.ShownText();
    EXPECT_EQ(catalogue(), kImported);
}

TEST_F(CDPlayerFixture, ImportIntoAFilledCatalogueReplacesOnlyDefaultTitles)
{
    // Each track key tests one rule: track0 has the default spelling, track1 is missing, track2
    // lacks the two-digit form, track3 is empty, track4 is the user's own title, and track5
    // differs only in letter case. totaltracks stays 2 even though keys run up to track5.
    const std::string known =
        "[003A2B1C]\r\nartist=Mine\r\ntitle=Kept\r\ntotaltracks=2\r\ntpt=40:00\r\n"
        "track0=Track 01\r\ntime0=03:00\r\ntrack2=Track 3\r\ntrack3=\r\ntrack4=My Own Title\r\n"
        "track5=track 06\r\n\r\n";
    // kThreeDiscs comes from the fixture; the check on 00000000000C3B2B below relies on it holding
    // that disc with "Artist One".
    testutil::writeFile(dir.file("MIXDECK.ini"), std::string(kThreeDiscs) + known);
    make();
    const std::string player = home.file("cdPlayer.ini");
    // numtracks 7 with only six titles leaves track6 without one in the file; the second section,
    // with its short key, has no title.
    testutil::writeFile(player,
                        "[3A2B1C]\r\nartist=Other\r\ntitle=Other\r\nnumtracks=7\r\n0=A\r\n1=B\r\n2=C\r\n"
                        "3=D\r\n4=E\r\n5=F\r\n\r\n"
                        "[C3B2B]\r\nartist=Short Key\r\nnumtracks=1\r\n0=X\r\n\r\n");
    importFile(player);

    TMemIniFile ini(dir.file("MIXDECK.ini"));
    struct Row {
        int track;
        const char *expected;  // nullptr: still missing
    };
    const Row rows[] = {
        {0, "A"},             // the default title is replaced
        {1, "B"},             // a missing title is written
        {2, "Track 3"},       // not the default spelling: the user's
        {3, ""},              // present though empty: the user's
        {4, "My Own Title"},  // named by the user
        {5, "track 06"},      // letter case counts
        {6, "Unknown"},       // beyond the disc's count, with the file's default
    };
    for (const Row &r : rows)
        EXPECT_EQ(ini.ReadString("003A2B1C", "track" + std::to_string(r.track), "<missing>"), r.expected)
            << r.track;
    // Disc-level values and existing times are kept, and no time is added for a track of a disc
    // already in the catalogue.
    EXPECT_EQ(ini.ReadString("003A2B1C", "artist", ""), "Mine");
    EXPECT_EQ(ini.ReadString("003A2B1C", "title", ""), "Kept");
    EXPECT_EQ(ini.ReadString("003A2B1C", "totaltracks", ""), "2");
    EXPECT_EQ(ini.ReadString("003A2B1C", "tpt", ""), "40:00");
    EXPECT_FALSE(ini.ValueExists("003A2B1C", "time1"));
    // "C3B2B" pads to 8 characters: another disc than the 16-digit key.
    EXPECT_EQ(ini.ReadString("000C3B2B", "artist", ""), "Short Key");
    EXPECT_EQ(ini.ReadString("000C3B2B", "title", ""), "Unknown");
    EXPECT_EQ(ini.ReadString("00000000000C3B2B", "artist", ""), "Artist One");

    // A second import over a filled catalogue is also a no-op.
    const std::string once = catalogue();
    importFile(player);
    EXPECT_EQ(catalogue(), once);
}

TEST_F(CDPlayerFixture, ImportDiscardsTheCompilationOnlyWhenConfirmed)
{
    make();
    const std::string before = catalogue();
    const std::string player = home.file("cdPlayer.ini");
    testutil::writeFile(player, kPlayerFile);
    // The window is put into the state of a loaded compilation, so the import has to ask before
    // discarding it.
    form->CompilationLoaded = true;
    ui().PrintMenuItem->menuAction()->setEnabled(true);
    ui().CompilationName->setText("mine.cmp");

    // Answering No stops the import: one question was asked, and the catalogue and the compilation
    // are untouched.
    importFile(player, Button::No);
    auto boxes = dialogs.MessageBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "Are you sure? Current compilation will be lost!");
    EXPECT_EQ(boxes[0].owner, form.get());
    EXPECT_EQ(catalogue(), before);
    EXPECT_TRUE(form->CompilationLoaded);
    EXPECT_EQ(ui().CompilationName->text(), "mine.cmp");

    // A cancelled dialog asks nothing and changes nothing.
    dialogs.Reset();
    dialogs.AnswerCancel();
    ui().ImportINIMenuItem->trigger();
    EXPECT_TRUE(dialogs.MessageBoxes().empty());
    EXPECT_TRUE(form->CompilationLoaded);

    // Confirmed, even a file without sections discards the compilation.
    const std::string empty = home.file("empty.ini");
    testutil::writeFile(empty, "");
    importFile(empty, Button::Yes);
    EXPECT_EQ(catalogue(), before);
    EXPECT_FALSE(form->CompilationLoaded);
    EXPECT_EQ(ui().CompilationName->text(), "None");
    EXPECT_FALSE(ui().SaveCompilationMenuItem->isEnabled());
    EXPECT_FALSE(ui().PrintMenuItem->menuAction()->isEnabled());
}

TEST_F(CDPlayerFixture, UnreadableFileEndsTheImportBeforeAnyWrite)
{
    make();
    const std::string before = catalogue();
    const std::string player = home.file("cdPlayer.ini");
    // A folder passes the dialog's must-exist check but cannot be opened as a file.
    mkdir(player.c_str(), 0755);  // exists, but cannot be read as a file
    form->CompilationLoaded = true;
    // Answers in order: the path, Yes to the compilation question, then OK to the error box. So
    // the question comes first (boxes[0]), while the failed open still leaves the compilation
    // loaded and the catalogue unchanged.
    dialogs.AnswerPath(player).AnswerButton(Button::Yes).AnswerButton(Button::OK);
    ui().ImportINIMenuItem->trigger();
    EXPECT_EQ(dialogs.UnscriptedCount(), 0);
    auto boxes = dialogs.MessageBoxes();
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[1].ShownText(), "Cannot open file " + player);
    EXPECT_EQ(catalogue(), before);
    EXPECT_TRUE(form->CompilationLoaded);
    rmdir(player.c_str());
}

namespace {

// The rows cover a 16-digit key, an all-zero key, a section with neither artist nor counts, and
// one whose totaltracks exceeds its titles.
const char *kExportCatalogue =
    "[00000000000D2C3D]\r\nartist=Some Artist\r\ntitle=Some Title\r\ntotaltracks=2\r\ntpt=10:00\r\n"
    "track0=Intro\r\ntime0=01:00\r\ntrack1=Song\r\ntime1=09:00\r\n\r\n"
    "[00000000]\r\nartist=Zero\r\ntotaltracks=1\r\ntrack0=Only\r\n\r\n"
    "[0000ABCD]\r\ntitle=No Artist\r\n\r\n"
    "[0000000000000001]\r\ntotaltracks=2\r\ntrack0=One\r\n\r\n";

// Names lose their leading zeros ("00000000" keeps "0"), missing artist or title become "Unknown",
// a missing count gives numtracks=0, a missing title gives "Unknown", and tpt and the times are
// dropped.
const char *kExported =
    "[D2C3D]\r\nartist=Some Artist\r\ntitle=Some Title\r\nnumtracks=2\r\n0=Intro\r\n1=Song\r\n\r\n"
    "[0]\r\nartist=Zero\r\ntitle=Unknown\r\nnumtracks=1\r\n0=Only\r\n\r\n"
    "[ABCD]\r\nartist=Unknown\r\ntitle=No Artist\r\nnumtracks=0\r\n\r\n"
    "[1]\r\nartist=Unknown\r\ntitle=Unknown\r\nnumtracks=2\r\n0=One\r\n1=Unknown\r\n\r\n";

} // namespace

TEST(CDPlayerExport, ReplacesEverySectionOfTheTarget)
{
    testutil::TempDir d;
    testutil::writeFile(d.file("MIXDECK.ini"), kExportCatalogue);
    testutil::writeFile(d.file("cdPlayer.ini"),
                        "; the CD Player's own\r\n[OLD]\r\nartist=gone\r\n\r\n[D2C3D]\r\nextra=gone too\r\n");
    // The target's comment, its [OLD] section and the extra key under [D2C3D] are all gone: the
    // file is written anew from the catalogue.
    cdplayer::ExportFile(d.file("MIXDECK.ini"), d.file("cdPlayer.ini"));
    EXPECT_EQ(testutil::readFile(d.file("cdPlayer.ini")), kExported);
    // The catalogue is only read.
    EXPECT_EQ(testutil::readFile(d.file("MIXDECK.ini")), kExportCatalogue);

    // A missing target is created.
    cdplayer::ExportFile(d.file("MIXDECK.ini"), d.file("new.ini"));
    EXPECT_EQ(testutil::readFile(d.file("new.ini")), kExported);

    // Exported and imported again, a 16-digit disc comes back under 8.
    testutil::writeFile(d.file("again.ini"), "");
    // "D2C3D" pads back to eight characters, so the disc comes back under 000D2C3D, not under its
    // 16-digit key.
    cdplayer::ImportFile(d.file("cdPlayer.ini"), d.file("again.ini"));
    TMemIniFile again(d.file("again.ini"));
    EXPECT_EQ(again.ReadString("000D2C3D", "track1", ""), "Song");
    EXPECT_EQ(again.ReadString("00000000", "artist", ""), "Zero");
}

TEST(CDPlayerExport, KeysThatDifferOnlyInLeadingZerosShareASection)
{
    testutil::TempDir d;
    // Both sections strip to D2C3D. In the expected result the 8-digit section's values win where
    // both have one, track1 from the 16-digit section stays, and numtracks follows the winner even
    // though two titles are written.
    testutil::writeFile(d.file("MIXDECK.ini"),
                        "[00000000000D2C3D]\r\nartist=Grabbed\r\ntotaltracks=2\r\ntrack0=G0\r\ntrack1=G1\r\n\r\n"
                        "[000D2C3D]\r\nartist=Imported\r\ntotaltracks=1\r\ntrack0=I0\r\n\r\n");
    cdplayer::ExportFile(d.file("MIXDECK.ini"), d.file("cdPlayer.ini"));
    EXPECT_EQ(testutil::readFile(d.file("cdPlayer.ini")),
              "[D2C3D]\r\nartist=Imported\r\ntitle=Unknown\r\nnumtracks=1\r\n0=I0\r\n1=G1\r\n\r\n");
}

TEST(CDPlayerExport, AFailedWriteLeavesTheOldFileByteForByte)
{
    testutil::TempDir d;
    const std::string ro = d.file("ro");
    mkdir(ro.c_str(), 0755);
    testutil::writeFile(d.file("MIXDECK.ini"), kExportCatalogue);
    const std::string old = "[OLD]\r\nartist=Kept\r\n; a comment\r\n";
    const std::string target = ro + "/cdPlayer.ini";
    testutil::writeFile(target, old);
    // openToAll lets the unprivileged child read the catalogue and reach the target; after it,
    // 0555 keeps the child from creating anything in ro, while the old target stays readable.
    testutil::openToAll(d.path());
    chmod(ro.c_str(), 0555);
    const std::string result = testutil::runUnprivileged([&]() -> std::string {
        try {
            cdplayer::ExportFile(d.file("MIXDECK.ini"), target);
        } catch (const Exception &e) {
            // shown removes the isolate marks after checking them, so the expected text can be
            // written plain.
            return testutil::shown(e.Message);
        }
        return "written";
    });
    chmod(ro.c_str(), 0755);
    // The failure is reported as the creation of the target path failing, with the system's reason
    // after the colon, and the old bytes stay as they were.
    EXPECT_EQ(result, "Cannot create file " + target + ": Permission denied");
    EXPECT_EQ(testutil::readFile(target), old);
    // Nothing half-written is left beside it.
    int entries = 0;
    // Apart from "." and "..", only the old target may remain, so the count must be exactly 1.
    if (DIR *dd = opendir(ro.c_str())) {
        while (dirent *e = readdir(dd))
            if (std::string(e->d_name) != "." && std::string(e->d_name) != "..")
                ++entries;
        closedir(dd);
    }
    EXPECT_EQ(entries, 1);
}
