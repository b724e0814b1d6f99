// The record of unfinished installs: its stored form, the note an install
// keeps while a member may be old, and an install done again from its
// cabinet after a kill or a failure.
#include "common/InChild.h"
#include "common/TestUtil.h"
#include "platform/FileIO.h"
#include "platform/OwnedTemp.h"
#include "webupdate/Cabfdi.h"
#include "webupdate/WebUpdatePeers.h"
#include "webupdate/WuInstall.h"
#include "webupdate/WuResult.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using testutil::TempDir;
using wuinstall::TNote;

namespace {

const std::string Head = "MIXDECK unfinished installs\r\n";

std::string Names(const std::vector<TNote> &notes)
{
    std::string text;
    for (const TNote &n : notes)
        text += "[" + n.Folder + "|" + n.Cabinet + "]";
    return text;
}

} // namespace

TEST(InstallRecord, TheStoredFormReadsWhatItsWriterWroteAndNothingElse)
{
    const std::vector<TNote> two{{"big.cab", "."}, {"cabs/s.cab", "cabs"}};
    const std::string line2 = "its line 2 does not name a folder and a cabinet in the program folder";
    const std::string notARecord = "it is not a record of unfinished installs";
    struct Case {
        const char *name;
        std::string bytes;
        std::string notes;   // as Names gives them; empty with why set: refused
        std::string why;
    } cases[] = {
        {"the writer's", wuinstall::Format(two), Names(two), ""},
        {"lines ended by LF", "MIXDECK unfinished installs\n.\tbig.cab\n", "[.|big.cab]", ""},
        {"lines ended by CR", "MIXDECK unfinished installs\r.\tbig.cab\r", "[.|big.cab]", ""},
        {"the last line unended", Head + ".\tbig.cab", "[.|big.cab]", ""},
        {"empty lines", Head + "\r\n.\tbig.cab\r\n\r\n", "[.|big.cab]", ""},
        {"a note twice", Head + ".\tbig.cab\r\ncabs\ts.cab\r\n.\tbig.cab\r\n", "[.|big.cab][cabs|s.cab]", ""},
        {"no notes", Head, "", ""},
        {"nothing", "", "", notARecord},
        {"another first line", "[Update]\r\n.\tbig.cab\r\n", "", notARecord},
        {"no tab", Head + "big.cab\r\n", "", line2},
        {"a cabinet that climbs", Head + ".\t../big.cab\r\n", "", line2},
        {"a folder that climbs", Head + "cabs/..\tbig.cab\r\n", "", line2},
        {"an absolute cabinet", Head + ".\t/etc/passwd\r\n", "", line2},
        {"an absolute folder", Head + "/tmp\tbig.cab\r\n", "", line2},
        {"a backslash", Head + ".\tsub\\big.cab\r\n", "", line2},
        {"a doubled slash", Head + "cabs//x\tbig.cab\r\n", "", line2},
        {"a control character", Head + ".\tbig\x01.cab\r\n", "", line2},
        {"two tabs", Head + ".\ta\tb.cab\r\n", "", line2},
        {"the folder as cabinet", Head + ".\t.\r\n", "", line2},
        {"an empty folder", Head + "\tbig.cab\r\n", "", line2},
        {"a bad line after a good one", Head + ".\tbig.cab\r\n.\t\r\n", "", "its line 3 does not name a folder and a "
                                                                                "cabinet in the program folder"},
        {"over the budget", Head + std::string(wuinstall::MaxBytes, 'x'), "",
         "it is larger than " + std::to_string(wuinstall::MaxBytes) + " bytes"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<TNote> notes{{"left", "over"}};
        std::string why;
        EXPECT_EQ(wuinstall::Parse(c.bytes, notes, why), c.why.empty());
        EXPECT_EQ(testutil::shown(why), c.why);
        EXPECT_EQ(Names(notes), c.notes);
        // What was read is written back as it was read.
        std::vector<TNote> again;
        if (c.why.empty()) {
            EXPECT_TRUE(wuinstall::Parse(wuinstall::Format(notes), again, why));
            EXPECT_EQ(Names(again), c.notes);
        }
    }
}

// The record in the program folder: none, its notes, or why it cannot be
// read (what stands at its name, its size, its form); writing no notes
// removes it.
TEST(InstallRecord, ReadFromTheProgramFolderWithinItsBudget)
{
    TempDir home;
    const std::string record = home.file(wuinstall::RecordName);
    struct Case {
        const char *name;
        std::function<void()> make;
        wuinstall::TRecord read;
        std::string why;
    } cases[] = {
        {"none", [] {}, wuinstall::TRecord::None, ""},
        {"no notes", [&] { testutil::writeFile(record, Head); }, wuinstall::TRecord::None, ""},
        {"one note", [&] { testutil::writeFile(record, Head + ".\tbig.cab\r\n"); }, wuinstall::TRecord::Notes, ""},
        {"a folder", [&] { mkdir(record.c_str(), 0755); }, wuinstall::TRecord::Unreadable,
         record + " is a folder, not a file"},
        {"too large", [&] { testutil::writeFile(record, Head + std::string(wuinstall::MaxBytes, '\n')); },
         wuinstall::TRecord::Unreadable, record + " is larger than " + std::to_string(wuinstall::MaxBytes) + " bytes"},
        {"damaged", [&] { testutil::writeFile(record, Head + "big.cab\r\n"); }, wuinstall::TRecord::Unreadable,
         record + ": its line 2 does not name a folder and a cabinet in the program folder"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(record);
        c.make();
        std::vector<TNote> notes;
        std::string why;
        EXPECT_EQ(wuinstall::Read(home.path(), notes, why), c.read);
        EXPECT_EQ(testutil::shown(why), c.why);
    }
    std::filesystem::remove_all(record);
    ASSERT_TRUE(wuinstall::Write(home.path(), {{"big.cab", "."}}));
    EXPECT_EQ(testutil::readFile(record), Head + ".\tbig.cab\r\n");
    ASSERT_TRUE(wuinstall::Write(home.path(), {}));
    EXPECT_FALSE(testutil::fileExists(record));
    EXPECT_TRUE(wuinstall::Write(home.path(), {}));
}

namespace {

class Noted : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::filesystem::create_directories(src.file("sub"));
        testutil::writeFile(src.file("one.txt"), "new one");
        testutil::writeFile(src.file("sub/two.bin"), wutest::PatternBytes(40000));
        ASSERT_EQ(std::system(("cd '" + src.path() + "' && gcab -c -z big.cab one.txt sub/two.bin >/dev/null 2>&1").c_str()),
                  0);
        std::filesystem::create_directories(home.file("sub"));
        testutil::writeFile(home.file("one.txt"), "old one");
        testutil::writeFile(home.file("sub/two.bin"), "old two");
        std::filesystem::copy_file(src.file("big.cab"), cabinet);
    }
    // The members as they stand: "old", "new" or "mixed".
    std::string Members() const
    {
        const bool one = testutil::readFile(home.file("one.txt")) == "new one";
        const bool two = testutil::readFile(home.file("sub/two.bin")) == testutil::readFile(src.file("sub/two.bin"));
        return one && two ? "new" : !one && !two ? "old" : "mixed";
    }
    std::string Notes() const
    {
        std::vector<TNote> notes;
        std::string why;
        wuinstall::Read(home.path(), notes, why);
        return Names(notes) + testutil::shown(why);
    }
    TempDir src, home;
    const std::string cabinet = home.file("big.cab");
};

} // namespace

// An install killed at any moment (a member being staged, the members
// being moved, the staging folder being removed) leaves its note exactly
// while a member may be old; the noted install done again puts every
// member in place, removes the note and then the cabinet.
TEST_F(Noted, AKilledInstallIsNotedUntilEveryMemberIsInPlaceAndIsFinishedFromItsCabinet)
{
    struct Case {
        const char *name;
        std::function<void(int &)> arm;   // in the child: the seam that kills it
        std::string members;              // after the kill
    } cases[] = {
        // (The first temporary file is the record's.)
        {"as the first member is staged",
         [](int &n) { fileio::SetBeforeTempFileForTest([&n] { if (++n == 2) raise(SIGKILL); }); }, "old"},
        {"as the second member is staged",
         [](int &n) { fileio::SetBeforeTempFileForTest([&n] { if (++n == 3) raise(SIGKILL); }); }, "old"},
        {"as the staging folder goes",
         [](int &n) { ownedtemp::SetBetweenRemovalsForTest([&n] { if (++n == 1) raise(SIGKILL); }); }, "new"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        testutil::writeFile(home.file("one.txt"), "old one");
        testutil::writeFile(home.file("sub/two.bin"), "old two");
        std::filesystem::copy_file(src.file("big.cab"), cabinet, std::filesystem::copy_options::overwrite_existing);
        const std::string said = testutil::runInChild([&] {
            int n = 0;
            c.arm(n);
            std::string why;
            wuinstall::Install(home.path(), cabinet, home.path(), int64_t(1) << 30, why);
            return std::string("not killed");
        });
        EXPECT_EQ(said, "<crashed: killed by signal 9 (Killed)>");
        EXPECT_EQ(Members(), c.members);
        EXPECT_EQ(Notes(), "[.|big.cab]");
        EXPECT_TRUE(testutil::fileExists(cabinet));

        CabSweepStaging(home.path());
        std::vector<wuinstall::TOutcome> outcomes;
        std::string why;
        EXPECT_EQ(wuinstall::Finish(home.path(), int64_t(1) << 30, outcomes, why), wuinstall::TRecord::Notes);
        ASSERT_EQ(outcomes.size(), 1u);
        EXPECT_EQ(outcomes[0].Cabinet, cabinet);
        EXPECT_TRUE(outcomes[0].Finished) << outcomes[0].Why;
        EXPECT_EQ(Members(), "new");
        EXPECT_EQ(Notes(), "");
        EXPECT_FALSE(testutil::fileExists(cabinet));
        EXPECT_EQ(wutest::Entries(home.path()), (std::vector<std::string>{"one.txt", "sub"}));
    }
}

// An install that fails keeps its cabinet and its note, and so does one
// done again that fails again; one whose cabinet is gone says so. A record
// that cannot be written refuses the install before anything is placed; an
// install outside the program folder is not noted.
TEST_F(Noted, AFailedInstallKeepsItsNoteAndCabinetAndSaysWhy)
{
    std::string bytes = testutil::readFile(cabinet);
    bytes.resize(bytes.size() / 2);
    struct Case {
        const char *name;
        std::function<void()> prepare;
        std::string why;       // of the install, its beginning
        std::string notes;     // after it
        std::string again;     // why the install done again failed, its beginning
    } cases[] = {
        {"a damaged cabinet", [&] { testutil::writeFile(cabinet, bytes); }, "The cabinet's member ", "[.|big.cab]",
         "The cabinet's member "},
        {"a cabinet gone before it was done again", [&] { testutil::writeFile(cabinet, bytes); },
         "The cabinet's member ", "[.|big.cab]", "the cabinet is gone"},
        {"a record that cannot be written", [&] { mkdir(home.file(wuinstall::RecordName).c_str(), 0755); },
         "The install of " + cabinet + " cannot be noted in " + home.file(wuinstall::RecordName) + ": ",
         home.file(wuinstall::RecordName) + " is a folder, not a file", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(home.file(wuinstall::RecordName));
        std::filesystem::copy_file(src.file("big.cab"), cabinet, std::filesystem::copy_options::overwrite_existing);
        c.prepare();
        const std::string before = wutest::Snapshot(home.path());
        std::string why;
        EXPECT_EQ(wuinstall::Install(home.path(), cabinet, home.path(), int64_t(1) << 30, why), -1);
        EXPECT_EQ(testutil::shown(why).substr(0, c.why.size()), c.why) << why;
        EXPECT_EQ(Members(), "old");
        EXPECT_TRUE(testutil::fileExists(cabinet));
        EXPECT_EQ(Notes(), c.notes);
        if (c.again.empty()) {
            EXPECT_EQ(wutest::Snapshot(home.path()), before);
            continue;
        }
        if (c.again == "the cabinet is gone")
            unlink(cabinet.c_str());
        std::vector<wuinstall::TOutcome> outcomes;
        std::string unread;
        wuinstall::Finish(home.path(), int64_t(1) << 30, outcomes, unread);
        ASSERT_EQ(outcomes.size(), 1u);
        EXPECT_FALSE(outcomes[0].Finished);
        EXPECT_EQ(outcomes[0].Why.substr(0, c.again.size()), c.again) << outcomes[0].Why;
        EXPECT_EQ(Members(), "old");
        EXPECT_EQ(Notes(), "[.|big.cab]");
    }
    std::filesystem::remove_all(home.file(wuinstall::RecordName));
    // Outside the program folder: extracted, nothing noted.
    TempDir elsewhere;
    std::filesystem::copy_file(src.file("big.cab"), elsewhere.file("big.cab"));
    std::string why;
    EXPECT_EQ(wuinstall::Install(home.path(), elsewhere.file("big.cab"), elsewhere.path(), int64_t(1) << 30, why), 0);
    EXPECT_EQ(testutil::readFile(elsewhere.file("one.txt")), "new one");
    EXPECT_FALSE(testutil::fileExists(elsewhere.file("big.cab")));
    EXPECT_FALSE(testutil::fileExists(home.file(wuinstall::RecordName)));
}

// At the program's start every noted install is done again; what came of
// each is told, one line each.
TEST_F(Noted, TheStartFinishesWhatItCanAndTellsTheRest)
{
    std::filesystem::create_directories(home.file("cabs"));
    ASSERT_TRUE(wuinstall::Write(home.path(), {{"big.cab", "."}, {"cabs/gone.cab", "cabs"}}));
    EXPECT_EQ(testutil::shown(wuinstall::FinishAtStart(home.path())),
              (std::vector<std::string>{
                  testutil::shown(wuinstall::FinishedText(cabinet)),
                  "The last update did not finish, and " + home.file("cabs/gone.cab") +
                      " cannot finish it (the cabinet is gone). Check For Updates fetches the update again."}));
    EXPECT_EQ(Members(), "new");
    EXPECT_EQ(Notes(), "[cabs|cabs/gone.cab]");
    // A record that cannot be read says so; none says nothing.
    testutil::writeFile(home.file(wuinstall::RecordName), "damaged");
    EXPECT_EQ(testutil::shown(wuinstall::FinishAtStart(home.path())),
              std::vector<std::string>{"The last update did not finish, and its record cannot be read (" +
                                       home.file(wuinstall::RecordName) +
                                       ": it is not a record of unfinished installs). Check For Updates fetches the "
                                       "update again."});
    ASSERT_TRUE(wuinstall::Write(home.path(), {}));
    EXPECT_EQ(wuinstall::FinishAtStart(home.path()), std::vector<std::string>{});
}
