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
#include "webupdate/WuSha256.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <sys/file.h>
#include <sys/mount.h>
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
    const std::string sha(64, 'a');
    TNote sealed{"cabs/s.cab", "cabs"};
    sealed.Size = 1234;
    sealed.Sha256 = sha;
    sealed.Placing = true;
    sealed.Told = true;
    // Every name a file system takes: a ':' as its second byte, control
    // bytes, '%', a backslash, a tab.
    const std::vector<TNote> two{{"big.cab", "."}, sealed};
    const std::vector<TNote> odd{{"a:b/x.cab", "a:b"}, {"c\x01" "d/\x7f%.cab", "c\x01" "d"}, {"t\tu\\v.cab", "."}};
    const std::string line2 = "its line 2 does not name a folder and a cabinet in the program folder";
    const std::string notARecord = "it is not a record of unfinished installs";
    const std::string Two = "MIXDECK unfinished installs 2\r\n";
    // Exactly the budget is read, one byte more is not.
    std::string full = Head + ".\tbig.cab\r\n";
    full += std::string(wuinstall::MaxBytes - full.size(), '\n');
    struct Case {
        const char *name;
        std::string bytes;
        std::string notes;   // as Names gives them; empty with why set: refused
        std::string why;
    } cases[] = {
        {"the writer's", wuinstall::Format(two), Names(two), ""},
        {"the writer's, with names of every kind", wuinstall::Format(odd), Names(odd), ""},
        {"escaped names", Two + "a:b\ta:b/x%01y%25.cab\t-\t-\twaiting\tnew\r\n", "[a:b|a:b/x\x01y%.cab]", ""},
        {"lines ended by LF", "MIXDECK unfinished installs\n.\tbig.cab\n", "[.|big.cab]", ""},
        {"lines ended by CR", "MIXDECK unfinished installs\r.\tbig.cab\r", "[.|big.cab]", ""},
        {"the last line unended", Head + ".\tbig.cab", "[.|big.cab]", ""},
        {"empty lines", Head + "\r\n.\tbig.cab\r\n\r\n", "[.|big.cab]", ""},
        {"a note twice", Head + ".\tbig.cab\r\ncabs\ts.cab\r\n.\tbig.cab\r\n", "[.|big.cab][cabs|s.cab]", ""},
        {"no notes", Head, "", ""},
        {"exactly the budget", full, "[.|big.cab]", ""},
        {"nothing", "", "", notARecord},
        {"another first line", "[Update]\r\n.\tbig.cab\r\n", "", notARecord},
        {"no tab", Head + "big.cab\r\n", "", line2},
        {"a cabinet that climbs", Head + ".\t../big.cab\r\n", "", line2},
        {"a folder that climbs", Head + "cabs/..\tbig.cab\r\n", "", line2},
        {"an absolute cabinet", Head + ".\t/etc/passwd\r\n", "", line2},
        {"an absolute folder", Head + "/tmp\tbig.cab\r\n", "", line2},
        {"a backslash in the names-only form", Head + ".\tsub\\big.cab\r\n", "", line2},
        {"a doubled slash", Head + "cabs//x\tbig.cab\r\n", "", line2},
        {"a control character", Head + ".\tbig\x01.cab\r\n", "", line2},
        {"two tabs", Head + ".\ta\tb.cab\r\n", "", line2},
        {"the folder as cabinet", Head + ".\t.\r\n", "", line2},
        {"an empty folder", Head + "\tbig.cab\r\n", "", line2},
        {"a bad line after a good one", Head + ".\tbig.cab\r\n.\t\r\n", "", "its line 3 does not name a folder and a "
                                                                                "cabinet in the program folder"},
        {"an escape of a plain byte", Two + ".\tb%41.cab\t-\t-\twaiting\tnew\r\n", "", line2},
        {"an escape cut short", Two + ".\tb%0\t-\t-\twaiting\tnew\r\n", "", line2},
        {"a bare control byte", Two + ".\tb\x01.cab\t-\t-\twaiting\tnew\r\n", "", line2},
        {"an escaped NUL", Two + ".\tb%00.cab\t-\t-\twaiting\tnew\r\n", "", line2},
        {"a climbing escaped name", Two + ".\t../b.cab\t-\t-\twaiting\tnew\r\n", "", line2},
        {"a size without its checksum", Two + ".\tb.cab\t12\t-\twaiting\tnew\r\n", "", line2},
        {"a checksum too short", Two + ".\tb.cab\t12\t" + sha.substr(1) + "\twaiting\tnew\r\n", "", line2},
        // Hexadecimal as the writer writes it: lower-case, 0-9 and a-f only.
        {"a checksum with a letter past f", Two + ".\tb.cab\t12\t" + sha.substr(1) + "g\twaiting\tnew\r\n", "", line2},
        {"a checksum with z", Two + ".\tb.cab\t12\tz" + sha.substr(1) + "\twaiting\tnew\r\n", "", line2},
        {"a checksum in capitals", Two + ".\tb.cab\t12\t" + std::string(64, 'A') + "\twaiting\tnew\r\n", "", line2},
        {"a negative size", Two + ".\tb.cab\t-12\t" + sha + "\twaiting\tnew\r\n", "", line2},
        {"another state", Two + ".\tb.cab\t-\t-\tdone\tnew\r\n", "", line2},
        {"a field missing", Two + ".\tb.cab\t-\t-\twaiting\r\n", "", line2},
        {"over the budget", full + "\n", "", "it is larger than " + std::to_string(wuinstall::MaxBytes) + " bytes"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<TNote> notes{{"left", "over"}};
        std::string why;
        EXPECT_EQ(wuinstall::Parse(c.bytes, notes, why), c.why.empty());
        EXPECT_EQ(testutil::shown(why), c.why);
        EXPECT_EQ(Names(notes), c.notes);
        // What was read is written back as it was read, in the new form;
        // the earlier form's names hold no checksum.
        std::vector<TNote> again;
        if (c.why.empty()) {
            EXPECT_TRUE(wuinstall::Parse(wuinstall::Format(notes), again, why));
            EXPECT_EQ(again, notes);
            for (const TNote &n : notes)
                EXPECT_EQ(n.Sealed(), n == sealed);
        }
    }
}

// The checksum that tells a cabinet apart: as sha256sum gives it, for
// lengths around the block's edges and a file read through its descriptor.
TEST(InstallRecord, TheChecksumIsSha256)
{
    TempDir dir;
    for (size_t n : {size_t(0), size_t(3), size_t(55), size_t(56), size_t(63), size_t(64), size_t(65), size_t(1000),
                     size_t(200003)}) {
        SCOPED_TRACE(n);
        const std::string bytes = wutest::PatternBytes(n, unsigned(n) + 7);
        testutil::writeFile(dir.file("f"), bytes);
        std::string sum;
        FILE *p = popen(("sha256sum '" + dir.file("f") + "'").c_str(), "r");
        ASSERT_NE(p, nullptr);
        char line[128] = "";
        ASSERT_NE(fgets(line, sizeof line, p), nullptr);
        pclose(p);
        sum.assign(line, 64);
        EXPECT_EQ(wusha256::Of(bytes), sum);
        const int fd = open(dir.file("f").c_str(), O_RDONLY | O_CLOEXEC);
        int64_t size = -1;
        std::string hex;
        ASSERT_TRUE(wusha256::OfFile(fd, size, hex));
        close(fd);
        EXPECT_EQ(size, int64_t(n));
        EXPECT_EQ(hex, sum);
        EXPECT_TRUE(wusha256::IsDigest(hex));
    }
}

// The record in the program folder: none, its notes, or why it cannot be
// read (what stands at its name, its size, its form); writing no notes
// removes it. A link at its name is neither read nor written through, and
// a program folder whose path is too long holds no record.
TEST(InstallRecord, ReadFromTheProgramFolderWithinItsBudget)
{
    TempDir home, outside;
    const std::string record = home.file(wuinstall::RecordName);
    std::string full = Head + ".\tbig.cab\r\n";
    full += std::string(wuinstall::MaxBytes - full.size(), '\n');
    struct Case {
        const char *name;
        std::function<void()> make;
        wuinstall::TRecord read;
        std::string why;
    } cases[] = {
        {"none", [] {}, wuinstall::TRecord::None, ""},
        {"no notes", [&] { testutil::writeFile(record, Head); }, wuinstall::TRecord::None, ""},
        {"one note", [&] { testutil::writeFile(record, Head + ".\tbig.cab\r\n"); }, wuinstall::TRecord::Notes, ""},
        {"exactly the budget", [&] { testutil::writeFile(record, full); }, wuinstall::TRecord::Notes, ""},
        {"a folder", [&] { mkdir(record.c_str(), 0755); }, wuinstall::TRecord::Unreadable,
         record + " is a folder, not a file"},
        {"too large", [&] { testutil::writeFile(record, full + "\n"); },
         wuinstall::TRecord::Unreadable, record + " is larger than " + std::to_string(wuinstall::MaxBytes) + " bytes"},
        {"damaged", [&] { testutil::writeFile(record, Head + "big.cab\r\n"); }, wuinstall::TRecord::Unreadable,
         record + ": its line 2 does not name a folder and a cabinet in the program folder"},
        {"the user's own link to a record outside",
         [&] {
             testutil::writeFile(outside.file("r"), Head + ".\tbig.cab\r\n");
             symlink(outside.file("r").c_str(), record.c_str());
         },
         wuinstall::TRecord::Unreadable, record + " is a link, not the record itself"},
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
    // A dangling link of the user's at the record's name: the note goes
    // into the program folder, in place of the link.
    std::filesystem::remove_all(record);
    std::filesystem::remove_all(outside.file("r"));
    symlink(outside.file("r").c_str(), record.c_str());
    std::string why;
    ASSERT_TRUE(wuinstall::Note(home.path(), home.file("big.cab"), home.path(), why)) << why;
    EXPECT_FALSE(testutil::fileExists(outside.file("r")));
    EXPECT_EQ(wutest::Entries(outside.path()), std::vector<std::string>{});
    EXPECT_TRUE(wuinstall::IsNoted(home.path(), home.file("big.cab"), home.path()));
    std::filesystem::remove_all(record);
    ASSERT_TRUE(wuinstall::Write(home.path(), {{"big.cab", "."}}));
    EXPECT_EQ(testutil::readFile(record), "MIXDECK unfinished installs 2\r\n.\tbig.cab\t-\t-\twaiting\tnew\r\n");
    ASSERT_TRUE(wuinstall::Write(home.path(), {}));
    EXPECT_FALSE(testutil::fileExists(record));
    EXPECT_TRUE(wuinstall::Write(home.path(), {}));
    // A program folder whose path is longer than a path may be has no
    // record: nothing to tell.
    const std::string tooLong = home.path() + "/" + std::string(200, 'x') + std::string(4000, '/') + "y";
    std::vector<TNote> notes;
    EXPECT_EQ(wuinstall::Read(tooLong, notes, why), wuinstall::TRecord::None);
    EXPECT_TRUE(wuinstall::FinishAtStart(tooLong).Empty());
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
        Installed(home.path());
        std::filesystem::copy_file(src.file("big.cab"), cabinet);
    }
    void Installed(const std::string &folder)
    {
        std::filesystem::create_directories(folder + "/sub");
        testutil::writeFile(folder + "/one.txt", "old one");
        testutil::writeFile(folder + "/sub/two.bin", "old two");
    }
    // The members as they stand in folder: "old", "new" or "mixed".
    std::string Members(const std::string &folder = "") const
    {
        const std::string in = folder.empty() ? home.path() : folder;
        const bool one = testutil::readFile(in + "/one.txt") == "new one";
        const bool two = testutil::readFile(in + "/sub/two.bin") == testutil::readFile(src.file("sub/two.bin"));
        return one && two ? "new" : !one && !two ? "old" : "mixed";
    }
    std::string Notes() const
    {
        std::vector<TNote> notes;
        std::string why;
        wuinstall::Read(home.path(), notes, why);
        return Names(notes) + testutil::shown(why);
    }
    // The note of the cabinet in folder as its download left it: of the
    // size and checksum of the file at path.
    TNote Sealed(const std::string &cab, const std::string &folder, const std::string &path, bool placing) const
    {
        TNote note(cab, folder);
        const std::string bytes = testutil::readFile(path);
        note.Size = int64_t(bytes.size());
        note.Sha256 = wusha256::Of(bytes);
        note.Placing = placing;
        return note;
    }
    TempDir src, home;
    const std::string cabinet = home.file("big.cab");
};

} // namespace

// An install killed at any moment (a member being staged, the members
// being moved, the staging folder being removed) leaves its note exactly
// while a member may be old, with the cabinet's checksum; the noted
// install done again puts every member in place, removes the cabinet and
// then the note, and says whether members had begun to move. So too into
// folders whose names the record escapes (a ':' second, control bytes).
TEST_F(Noted, AKilledInstallIsNotedUntilEveryMemberIsInPlaceAndIsFinishedFromItsCabinet)
{
    struct Case {
        const char *name;
        std::function<void(int &)> arm;   // in the child: the seam that kills it
        std::string members;              // after the kill
        bool placing;                     // members had begun to move
    } cases[] = {
        // (The first temporary file is the record's.)
        {"as the first member is staged",
         [](int &n) { fileio::SetBeforeTempFileForTest([&n] { if (++n == 2) raise(SIGKILL); }); }, "old", false},
        {"as the second member is staged",
         [](int &n) { fileio::SetBeforeTempFileForTest([&n] { if (++n == 3) raise(SIGKILL); }); }, "old", false},
        {"as the staging folder goes",
         [](int &n) { ownedtemp::SetBetweenRemovalsForTest([&n] { if (++n == 1) raise(SIGKILL); }); }, "new", true},
    };
    for (const std::string &folderName : {std::string("."), std::string("a:b"), std::string("c\x01" "d\x7f")}) {
        const std::string folder = folderName == "." ? home.path() : home.file(folderName);
        for (const Case &c : cases) {
            SCOPED_TRACE(c.name + (" into " + testutil::shown(folderName)));
            Installed(folder);
            std::filesystem::copy_file(src.file("big.cab"), cabinet, std::filesystem::copy_options::overwrite_existing);
            const std::string said = testutil::runInChild([&] {
                int n = 0;
                c.arm(n);
                std::string why;
                wuinstall::Install(home.path(), cabinet, folder, int64_t(1) << 30, why);
                return std::string("not killed");
            });
            EXPECT_EQ(said, "<crashed: killed by signal 9 (Killed)>");
            EXPECT_EQ(Members(folder), c.members);
            std::vector<TNote> notes;
            std::string why;
            wuinstall::Read(home.path(), notes, why);
            ASSERT_EQ(notes.size(), 1u) << why;
            EXPECT_EQ(notes[0], Sealed("big.cab", folderName, src.file("big.cab"), c.placing));
            EXPECT_TRUE(testutil::fileExists(cabinet));

            // The start: the staging folder swept, the install finished.
            CabSweepStaging(home.path());
            const wuinstall::TAtStart told = wuinstall::FinishAtStart(home.path());
            wuinstall::TOutcome outcome;
            outcome.Cabinet = cabinet;
            outcome.Placing = c.placing;
            EXPECT_EQ(told.Finished, std::vector<std::string>{wuinstall::FinishedText(outcome)});
            EXPECT_EQ(told.Problems, std::vector<std::string>{});
            EXPECT_EQ(Members(folder), "new");
            EXPECT_EQ(Notes(), "");
            EXPECT_FALSE(testutil::fileExists(cabinet));
        }
    }
    EXPECT_EQ(wutest::Entries(home.path()),
              (std::vector<std::string>{"a:b", "c\x01" "d\x7f", "one.txt", "sub"}));
}

// Once every member is in place the cabinet goes before its note: a kill
// in between leaves the note without its cabinet (told at the start), never
// a cabinet without its note that a later note could take for its own.
TEST_F(Noted, TheCabinetGoesBeforeItsNote)
{
    TNote other = Sealed("other.cab", ".", src.file("big.cab"), false);
    ASSERT_TRUE(wuinstall::Write(home.path(), {other}));
    const std::string said = testutil::runInChild([&] {
        // The record written for the note, two members staged, the note
        // marked before the first move; the fifth is the note's removal.
        int n = 0;
        fileio::SetBeforeTempFileForTest([&n] { if (++n == 5) raise(SIGKILL); });
        std::string why;
        wuinstall::Install(home.path(), cabinet, home.path(), int64_t(1) << 30, why);
        return std::string("not killed");
    });
    ASSERT_EQ(said, "<crashed: killed by signal 9 (Killed)>");
    EXPECT_EQ(Members(), "new");
    EXPECT_FALSE(testutil::fileExists(cabinet));
    EXPECT_EQ(Notes(), "[.|other.cab][.|big.cab]");
}

// A cabinet refused before any member moved (damaged, a link at a
// member's place, over the budget) leaves no note, only itself and the
// reason: the next start has nothing to say. A record that cannot be
// written refuses the install before anything is placed; an install
// outside the program folder is not noted.
TEST_F(Noted, ACabinetRefusedBeforeAnyMoveLeavesNoNote)
{
    TempDir outside;
    std::string bytes = testutil::readFile(cabinet);
    bytes.resize(bytes.size() / 2);
    struct Case {
        const char *name;
        std::function<void()> prepare;
        int64_t budget;
        std::string why;       // of the install, its beginning
        std::string notes;     // after it
    } cases[] = {
        {"a damaged cabinet", [&] { testutil::writeFile(cabinet, bytes); }, int64_t(1) << 30, "The cabinet's member ",
         ""},
        {"a link at a member's place",
         [&] {
             testutil::writeFile(outside.file("one.txt"), "old one");
             unlink(home.file("one.txt").c_str());
             symlink(outside.file("one.txt").c_str(), home.file("one.txt").c_str());
         },
         int64_t(1) << 30, "The cabinet would replace something that is not a plain file: " + home.file("one.txt"), ""},
        {"over the budget", [] {}, 1000, "The cabinet's files are too large", ""},
        {"a record that cannot be written",
         [&] {
             std::filesystem::remove_all(home.file(wuinstall::RecordName));
             mkdir(home.file(wuinstall::RecordName).c_str(), 0755);
         },
         int64_t(1) << 30,
         "The install of " + cabinet + " cannot be noted in " + home.file(wuinstall::RecordName) + ": ",
         home.file(wuinstall::RecordName) + " is a folder, not a file"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(home.file(wuinstall::RecordName));
        std::filesystem::remove_all(home.file("one.txt"));
        Installed(home.path());
        std::filesystem::copy_file(src.file("big.cab"), cabinet, std::filesystem::copy_options::overwrite_existing);
        std::string why;
        ASSERT_TRUE(wuinstall::Note(home.path(), cabinet, home.path(), why));   // as before its download
        c.prepare();
        const std::string before = wutest::Snapshot(home.path());
        EXPECT_EQ(wuinstall::Install(home.path(), cabinet, home.path(), c.budget, why), -1);
        EXPECT_EQ(testutil::shown(why).substr(0, c.why.size()), c.why) << why;
        EXPECT_TRUE(testutil::fileExists(cabinet));
        EXPECT_EQ(Notes(), c.notes);
        EXPECT_EQ(testutil::readFile(home.file("sub/two.bin")), "old two");
        if (c.notes.empty()) {
            EXPECT_TRUE(wuinstall::FinishAtStart(home.path()).Empty());
        } else {
            EXPECT_EQ(wutest::Snapshot(home.path()), before);
        }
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

// Only the cabinet the update downloaded finishes its install: whatever
// else stands at the noted name (another cabinet of that name, the same
// cabinet as another user's file, a folder, a link, nothing) or a note
// whose download did not complete is told, once, and nothing is extracted
// or removed. An install that fails again keeps its note.
TEST_F(Noted, OnlyTheCabinetTheUpdateDownloadedIsFinished)
{
    TempDir other;
    testutil::writeFile(other.file("one.txt"), "someone else's");
    ASSERT_EQ(std::system(("cd '" + other.path() + "' && gcab -c big.cab one.txt >/dev/null 2>&1").c_str()), 0);
    // The same size, other contents: one byte of the stored member changed.
    std::string same = testutil::readFile(src.file("big.cab"));
    same[same.size() - 5] = char(same[same.size() - 5] ^ 0x55);
    testutil::writeFile(other.file("same-size.cab"), same);
    const std::string notDownloaded = "it is not the cabinet the update downloaded";
    struct Case {
        const char *name;
        std::function<void()> put;   // what stands at the noted name
        bool sealed;
        std::string why;
    } cases[] = {
        {"another cabinet of that name", [&] { std::filesystem::copy_file(other.file("big.cab"), cabinet); }, true,
         notDownloaded + " (another size)"},
        {"another cabinet of that size", [&] { std::filesystem::copy_file(other.file("same-size.cab"), cabinet); }, true,
         notDownloaded + " (other contents)"},
        {"the cabinet as another user's file",
         [&] {
             std::filesystem::copy_file(src.file("big.cab"), cabinet);
             ASSERT_EQ(lchown(cabinet.c_str(), testutil::kNobody, testutil::kNobody), 0);
         },
         true, "the file at its name is user nobody's, not yours: " + notDownloaded},
        {"a folder", [&] { std::filesystem::create_directories(cabinet + "/x"); }, true,
         "a folder stands at its name, not the cabinet"},
        {"a link of the user's to the cabinet", [&] { symlink(src.file("big.cab").c_str(), cabinet.c_str()); }, true,
         "a link stands at its name, not the cabinet"},
        {"nothing", [] {}, true, "the cabinet is gone"},
        {"the cabinet, its download not complete", [&] { std::filesystem::copy_file(src.file("big.cab"), cabinet); },
         false, "its download did not complete"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(cabinet);
        c.put();
        TNote note = Sealed("big.cab", ".", src.file("big.cab"), true);
        if (!c.sealed) {
            note = TNote("big.cab", ".");
            note.Placing = true;
        }
        ASSERT_TRUE(wuinstall::Write(home.path(), {note}));
        const std::string before = wutest::Snapshot(home.path());
        const std::string srcBefore = wutest::Snapshot(src.path());
        std::vector<wuinstall::TOutcome> outcomes;
        std::string why;
        EXPECT_EQ(wuinstall::Finish(home.path(), int64_t(1) << 30, outcomes, why), wuinstall::TRecord::Notes);
        ASSERT_EQ(outcomes.size(), 1u);
        EXPECT_FALSE(outcomes[0].Finished);
        EXPECT_EQ(testutil::shown(outcomes[0].Why), c.why);
        EXPECT_EQ(wutest::Snapshot(home.path()), before);
        EXPECT_EQ(wutest::Snapshot(src.path()), srcBefore);
        // The start says why, once; the note stays for the check.
        const wuinstall::TAtStart first = wuinstall::FinishAtStart(home.path());
        EXPECT_EQ(first.Finished, std::vector<std::string>{});
        ASSERT_EQ(first.Problems, std::vector<std::string>{wuinstall::NotFinishedText(outcomes[0], true)});
        EXPECT_NE(first.Problems[0].find("Some of its files may be new and the others still old"), std::string::npos);
        EXPECT_TRUE(wuinstall::FinishAtStart(home.path()).Empty());
        EXPECT_EQ(Members(), "old");
        EXPECT_TRUE(wuinstall::IsNoted(home.path(), cabinet, home.path()));
    }
}

// Record lines that lead out of the program folder through the user's own
// links, in the folder's part or the cabinet's, extract nothing and remove
// nothing there.
TEST_F(Noted, RecordLinesThroughLinksOutOfTheFolderTouchNothingOutside)
{
    TempDir outside;
    testutil::writeFile(src.file("pwn.txt"), "written outside");
    ASSERT_EQ(std::system(("cd '" + src.path() + "' && gcab -c evil.cab pwn.txt >/dev/null 2>&1").c_str()), 0);
    std::filesystem::copy_file(src.file("evil.cab"), outside.file("evil.cab"));
    std::filesystem::copy_file(src.file("evil.cab"), home.file("evil.cab"));
    ASSERT_EQ(symlink(outside.path().c_str(), home.file("outlnk").c_str()), 0);
    struct Case {
        const char *name;
        TNote note;
        std::string why;
    } cases[] = {
        {"its folder through the link", Sealed("evil.cab", "outlnk", src.file("evil.cab"), true),
         "its folder " + home.file("outlnk") + " does not lie in the program folder"},
        {"its cabinet through the link", Sealed("outlnk/evil.cab", ".", src.file("evil.cab"), true),
         "the cabinet does not lie in the program folder"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(wuinstall::Write(home.path(), {c.note}));
        const std::string before = wutest::Snapshot(outside.path());
        const wuinstall::TAtStart told = wuinstall::FinishAtStart(home.path());
        EXPECT_EQ(told.Finished, std::vector<std::string>{});
        ASSERT_EQ(told.Problems.size(), 1u);
        EXPECT_NE(testutil::shown(told.Problems[0]).find("(" + c.why + ")"), std::string::npos) << told.Problems[0];
        EXPECT_EQ(wutest::Snapshot(outside.path()), before);
        EXPECT_FALSE(testutil::fileExists(home.file("pwn.txt")));
        EXPECT_TRUE(testutil::fileExists(home.file("evil.cab")));
    }
}

// At the program's start every noted install is done again; what came of
// each is told, one line each, the finished ones as news; one that cannot
// be finished is told at one start only.
TEST_F(Noted, TheStartFinishesWhatItCanAndTellsTheRest)
{
    std::filesystem::create_directories(home.file("cabs"));
    TNote gone = Sealed("cabs/gone.cab", "cabs", src.file("big.cab"), false);
    ASSERT_TRUE(wuinstall::Write(home.path(), {Sealed("big.cab", ".", cabinet, true), gone}));
    const wuinstall::TAtStart told = wuinstall::FinishAtStart(home.path());
    EXPECT_EQ(testutil::shown(told.Finished),
              std::vector<std::string>{"The last update had stopped half-way; it is finished now, every file of " +
                                       cabinet + " is in place."});
    EXPECT_EQ(testutil::shown(told.Problems),
              std::vector<std::string>{"The last update did not finish installing " + home.file("cabs/gone.cab") +
                                       " (the cabinet is gone). None of its files was placed: they all stay as they "
                                       "were. Check For Updates fetches the update again."});
    EXPECT_EQ(Members(), "new");
    EXPECT_EQ(Notes(), "[cabs|cabs/gone.cab]");
    EXPECT_TRUE(wuinstall::FinishAtStart(home.path()).Empty());
    // A record that cannot be read says so; none says nothing.
    testutil::writeFile(home.file(wuinstall::RecordName), "damaged");
    EXPECT_EQ(testutil::shown(wuinstall::FinishAtStart(home.path()).Problems),
              std::vector<std::string>{"The last update did not finish, and its record cannot be read (" +
                                       home.file(wuinstall::RecordName) +
                                       ": it is not a record of unfinished installs). Check For Updates fetches the "
                                       "update again."});
    ASSERT_TRUE(wuinstall::Write(home.path(), {}));
    EXPECT_TRUE(wuinstall::FinishAtStart(home.path()).Empty());
}

// A staging folder that a killed install into a folder below the program
// folder left (staged in the program folder itself), whose note and
// cabinet are gone since: the next start leaves nothing of it.
TEST_F(Noted, AStagingFolderOfAnInstallIntoASubFolderGoesAtTheNextStart)
{
    const std::string said = testutil::runInChild([&] {
        int n = 0;
        fileio::SetBeforeTempFileForTest([&n] { if (++n == 3) raise(SIGKILL); });
        std::string why;
        wuinstall::Install(home.path(), cabinet, home.file("sub"), int64_t(1) << 30, why);
        return std::string("not killed");
    });
    ASSERT_EQ(said, "<crashed: killed by signal 9 (Killed)>");
    unlink(cabinet.c_str());
    ASSERT_TRUE(wuinstall::Write(home.path(), {}));
    // The start.
    CabSweepStaging(home.path());
    EXPECT_TRUE(wuinstall::FinishAtStart(home.path()).Empty());
    EXPECT_EQ(wutest::Entries(home.path()), (std::vector<std::string>{"one.txt", "sub"}));
    EXPECT_EQ(wutest::Entries(home.file("sub")), std::vector<std::string>{"two.bin"});
}

// A write of the record killed as its temporary file is named (the first
// write, none stood before): the next start removes what it left, and
// only that; a temporary file of the record that a live write holds stays.
TEST_F(Noted, TheStartRemovesWhatAKilledWriteOfTheRecordLeft)
{
    const std::string said = testutil::runInChild([&] {
        fileio::SetUnnamedTempForTest(false);
        fileio::SetBeforeRenameForTest([] { raise(SIGKILL); });
        std::string why;
        wuinstall::Note(home.path(), cabinet, home.path(), why);
        return std::string("not killed");
    });
    ASSERT_EQ(said, "<crashed: killed by signal 9 (Killed)>");
    const auto temps = [&] {
        std::vector<std::string> found;
        for (const std::string &name : wutest::Entries(home.path()))
            if (fileio::IsTempNameOf(name, wuinstall::RecordName))
                found.push_back(name);
        return found;
    };
    ASSERT_EQ(temps().size(), 1u) << "the kill left no temporary file";
    EXPECT_FALSE(testutil::fileExists(home.file(wuinstall::RecordName)));
    // Another write of the record under way holds its own.
    const std::string live = home.file(std::string(wuinstall::RecordName) + ".tmpLiveWrit01");
    testutil::writeFile(live, "being written");
    const int held = open(live.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(flock(held, LOCK_EX | LOCK_NB), 0);
    EXPECT_TRUE(wuinstall::FinishAtStart(home.path()).Empty());
    EXPECT_EQ(temps(), std::vector<std::string>{std::string(wuinstall::RecordName) + ".tmpLiveWrit01"});
    close(held);
    EXPECT_EQ(wutest::Entries(home.path()),
              (std::vector<std::string>{std::string(wuinstall::RecordName) + ".tmpLiveWrit01", "big.cab", "one.txt",
                                        "sub"}));
}

// A record that cannot be read is told at one start, and the next starts
// say nothing more of that very record: it waits for a check to replace
// it. Another record that cannot be read is told again; once the record is
// gone (a check replaced it, or the user removed it), what the start kept
// of it goes too.
TEST_F(Noted, ARecordThatCannotBeReadIsToldOnce)
{
    const std::string record = home.file(wuinstall::RecordName);
    const auto told = [&](const std::string &bytes) {
        return std::vector<std::string>{wuinstall::UnreadableText(record + ": " + bytes, true)};
    };
    testutil::writeFile(record, "damaged");
    const std::string notARecord = "it is not a record of unfinished installs";
    EXPECT_EQ(testutil::shown(wuinstall::FinishAtStart(home.path()).Problems), told(notARecord));
    EXPECT_TRUE(wuinstall::FinishAtStart(home.path()).Empty());
    EXPECT_TRUE(wuinstall::FinishAtStart(home.path()).Empty());
    EXPECT_EQ(testutil::readFile(record), "damaged");
    // Another one (written anew, or changed where it stands).
    testutil::writeFile(record, Head + "big.cab\r\n");
    const std::string line2 = "its line 2 does not name a folder and a cabinet in the program folder";
    EXPECT_EQ(testutil::shown(wuinstall::FinishAtStart(home.path()).Problems), told(line2));
    EXPECT_TRUE(wuinstall::FinishAtStart(home.path()).Empty());
    // The user removes it: nothing is left of it.
    unlink(record.c_str());
    EXPECT_TRUE(wuinstall::FinishAtStart(home.path()).Empty());
    EXPECT_FALSE(testutil::fileExists(home.file(wuinstall::ToldName)));
    // A new unreadable record at the same place is told again.
    testutil::writeFile(record, "damaged");
    EXPECT_EQ(testutil::shown(wuinstall::FinishAtStart(home.path()).Problems), told(notARecord));
    // A check replaces it with its notes: they are read again.
    ASSERT_TRUE(wuinstall::Write(home.path(), {Sealed("big.cab", ".", cabinet, false)}));
    EXPECT_EQ(wuinstall::FinishAtStart(home.path()).Finished.size(), 1u);
    EXPECT_EQ(Members(), "new");
    EXPECT_FALSE(testutil::fileExists(home.file(wuinstall::ToldName)));
}

// A record that cannot be written, in a folder mounted read-only or full
// (a small file system of a child's own): noting, sealing and installing
// name the error of the write that failed.
TEST_F(Noted, ARecordThatCannotBeWrittenIsToldWithTheRealReason)
{
    const std::string bytes = testutil::readFile(cabinet);
    struct Folder {
        const char *name;
        int err;
    } folders[] = {{"read-only", EROFS}, {"full", ENOSPC}};
    struct Step {
        const char *name;
        std::function<bool(std::string &)> run;
    } steps[] = {
        {"note", [&](std::string &why) { return wuinstall::Note(home.path(), cabinet, home.path(), why); }},
        {"seal", [&](std::string &why) { return wuinstall::Seal(home.path(), cabinet, home.path(), why); }},
        {"install",
         [&](std::string &why) { return wuinstall::Install(home.path(), cabinet, home.path(), 1 << 30, why) == 0; }},
    };
    for (const Folder &f : folders)
        for (const Step &step : steps) {
            SCOPED_TRACE(std::string(f.name) + ", " + step.name);
            const std::string said = testutil::runWithOwnMounts([&] {
                if (mount("tmpfs", home.path().c_str(), "tmpfs", 0, "size=256k") != 0)
                    return std::string("no tmpfs: ") + std::strerror(errno);
                testutil::writeFile(cabinet, bytes);
                Installed(home.path());
                if (f.err == EROFS &&
                    mount(nullptr, home.path().c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) != 0)
                    return std::string("no remount: ") + std::strerror(errno);
                if (f.err == ENOSPC) {
                    const int fill = open(home.file("filler").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
                    const std::string block(4096, 'x');
                    while (write(fill, block.data(), block.size()) > 0) {
                    }
                    close(fill);
                }
                std::string why;
                const bool done = step.run(why);
                return std::string(done ? "done" : "refused") + ": " + why + "; members " + Members() + "; record " +
                       (testutil::fileExists(home.file(wuinstall::RecordName)) ? "there" : "none");
            });
            if (said.rfind("<no mount namespace>", 0) == 0)
                GTEST_SKIP() << said;
            EXPECT_EQ(testutil::shown(said), "refused: The install of " + cabinet + " cannot be noted in " +
                                home.file(wuinstall::RecordName) + ": " + std::strerror(f.err) +
                                "; members old; record none");
        }
}

// The note is sealed with the size and checksum the download took as its
// bytes came: the cabinet at the name is only looked at (its size), and a
// cabinet changed after the download is refused by the install's check of
// the very file it extracts.
TEST_F(Noted, TheSealTakesTheDownloadsChecksum)
{
    const std::string bytes = testutil::readFile(cabinet);
    const int64_t size = int64_t(bytes.size());
    std::string why;
    EXPECT_FALSE(wuinstall::Seal(home.path(), cabinet, home.path(), size + 1, wusha256::Of(bytes), why));
    EXPECT_EQ(testutil::shown(why), "The cabinet " + cabinet +
                                        " that came cannot be noted: it is not the file the update downloaded "
                                        "(another size)");
    EXPECT_EQ(Notes(), "");
    // What came differs from what stands now, by its contents.
    std::string came = bytes;
    came[came.size() / 2] ^= 1;
    ASSERT_TRUE(wuinstall::Seal(home.path(), cabinet, home.path(), size, wusha256::Of(came), why)) << why;
    std::vector<TNote> notes;
    wuinstall::Read(home.path(), notes, why);
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes[0].Sha256, wusha256::Of(came));
    EXPECT_EQ(wuinstall::Install(home.path(), cabinet, home.path(), 1 << 30, why), -1);
    EXPECT_EQ(why, "it is not the cabinet the update downloaded (other contents)");
    EXPECT_EQ(Members(), "old");
    // Sealed without a checksum of the download, the cabinet is read.
    ASSERT_TRUE(wuinstall::Write(home.path(), {}));
    ASSERT_TRUE(wuinstall::Seal(home.path(), cabinet, home.path(), -1, "", why)) << why;
    EXPECT_EQ(Notes(), "[.|big.cab]");
    EXPECT_EQ(wuinstall::Install(home.path(), cabinet, home.path(), 1 << 30, why), 0) << why;
    EXPECT_EQ(Members(), "new");
}
