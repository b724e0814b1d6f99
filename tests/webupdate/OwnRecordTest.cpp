// The web update trusts the files it wrote itself: the record of
// unfinished installs and the look of a told record are made without write
// permission for their group or others whatever the umask, so the rule
// that takes orders only from files no other user may write never refuses
// them. Shown for an account without a private group (useradd -N, one
// primary group shared with other users) and umask 002, and through the
// modes the files get. A cabinet's note holds the checksum of the bytes
// that came, from a local file as over HTTP.
#include "common/TestUtil.h"
#include "webupdate/SharedGroupUser.h"
#include "webupdate/WebUpdatePeers.h"
#include "webupdate/WuInstall.h"

#include <gtest/gtest.h>

#include <QProcess>
#include <QProcessEnvironment>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using testutil::TempDir;

namespace {

// A cabinet of two members, one.txt and two.bin, made by gcab in folder
// as pack.cab; its bytes.
std::string MakeCabinet(const TempDir &folder)
{
    TempDir src;
    testutil::writeFile(src.file("one.txt"), "new one");
    testutil::writeFile(src.file("two.bin"), wutest::PatternBytes(50000));
    if (std::system(("cd '" + src.path() + "' && gcab -c pack.cab one.txt two.bin >/dev/null 2>&1").c_str()) != 0)
        return std::string();
    const std::string bytes = testutil::readFile(src.file("pack.cab"));
    testutil::writeFile(folder.file("pack.cab"), bytes);
    return bytes;
}

// The SHA-256 of a file as sha256sum gives it.
std::string Sha256Sum(const std::string &path)
{
    FILE *p = popen(("sha256sum '" + path + "'").c_str(), "r");
    if (!p)
        return std::string();
    char line[256] = "";
    const bool read = std::fgets(line, sizeof line, p) != nullptr;
    pclose(p);
    return read ? std::string(line).substr(0, 64) : std::string();
}

// An account without a private group, umask 002, presses Start in the
// update window of its own program folder; the update brings a cabinet
// that the run extracts itself. Every member is in place, the verdict is
// the new version in green with no box, no record is left, and neither
// that start nor the next has anything to tell. (Its record used to be
// made 0664 and then refused as one that the group's other users may
// write: an olive "Update Installed. Then failed: ..." with a box, and the
// record told at every start.)
TEST(OwnRecord, ACabinetTheRunExtractsIsInstalledForAnAccountWithoutAPrivateGroup)
{
    const wutest::SharedGroupUser user;
    if (!user.Missing().empty())
        GTEST_SKIP() << user.Missing();
    TempDir root, top, tmp;
    wutest::HttpPeer http(root.path());
    ASSERT_TRUE(http.ready());
    ASSERT_FALSE(MakeCabinet(root).empty()) << "gcab failed";
    testutil::writeFile(root.file("update.inf"),
                        "[update]\nsignature=WebUpdate\nnewversion=2,0,0,1\nlocalversion={APP}/prog.bin\n"
                        "[files]\ncount=1\n[file1]\nurl=" + http.url("pack.cab") + "\n");
    // The account's own program folder (its mode lets nobody else write,
    // the group of its files is the shared one) and temporary folder.
    const std::string app = top.file("app");
    ASSERT_EQ(mkdir(app.c_str(), 0755), 0);
    testutil::writeFile(app + "/WebUpdate.ini", "[Update]\r\nURL=" + http.url("update.inf") + "\r\n");
    testutil::writeFile(app + "/one.txt", "old one");
    testutil::writeFile(app + "/prog.bin", "the installed program, of no version");
    ASSERT_EQ(chmod(top.path().c_str(), 0755), 0);
    ASSERT_TRUE(user.Own(app) && user.Own(tmp.path()));

    // The window in a process of the account's own (the probe).
    QProcess probe;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("TMPDIR", QString::fromStdString(tmp.path()));
    env.insert("XDG_RUNTIME_DIR", QString::fromStdString(tmp.path()));
    probe.setProcessEnvironment(env);
    probe.setChildProcessModifier([&user] {
        if (!user.Become())
            _exit(3);
    });
    probe.start(OWN_RECORD_PROBE_PATH, {QString::fromStdString(app)});
    ASSERT_TRUE(probe.waitForFinished(120000)) << "the probe did not end";
    EXPECT_EQ(probe.exitCode(), 0) << probe.readAllStandardError().toStdString();
    EXPECT_EQ(probe.readAllStandardOutput().toStdString(), "verdict: 2.0.0.1 (green)\n"
                                                          "this start: nothing\n"
                                                          "the next start: nothing\n");
    EXPECT_FALSE(testutil::fileExists(app + "/" + wuinstall::RecordName));
    EXPECT_EQ(testutil::readFile(app + "/one.txt"), "new one");
    EXPECT_EQ(testutil::readFile(app + "/two.bin"), wutest::PatternBytes(50000));
    EXPECT_FALSE(testutil::fileExists(app + "/pack.cab"));
}

// The modes of the update's own files under a umask that lets the group
// write (002) or everybody (000), and a narrower one (077), which still
// narrows a new file: the record as first written, the record replacing
// the user's own record at 0664 (as an older version wrote it: its mode
// kept, less the group's write), and the look of a told record. Each is
// then read and taken. Run in a child of its own umask.
TEST(OwnRecord, TheUpdatesOwnFilesNeverLetTheGroupOrOthersWrite)
{
    struct Row {
        mode_t umask;
        mode_t mode;   // of a new file
    } rows[] = {{002, 0644}, {000, 0644}, {077, 0600}};
    for (const Row &r : rows) {
        SCOPED_TRACE("umask 0" + std::to_string(r.umask));
        TempDir app;
        const std::string record = app.file(wuinstall::RecordName), told = app.file(wuinstall::ToldName);
        const auto modeOf = [](const std::string &path) {
            struct stat st{};
            return lstat(path.c_str(), &st) == 0 ? int(st.st_mode & 07777) : -1;
        };
        const std::string said = testutil::runInChild([&]() -> std::string {
            umask(r.umask);
            char line[160];
            wuinstall::TNote note("pack.cab", ".");
            std::vector<wuinstall::TNote> notes;
            std::string why;
            // Written anew.
            if (!wuinstall::Write(app.path(), {note}))
                return "<not written>";
            const bool readNew = wuinstall::Read(app.path(), notes, why) == wuinstall::TRecord::Notes;
            std::snprintf(line, sizeof line, "new record %04o %s\n", modeOf(record), readNew ? "read" : why.c_str());
            std::string text = line;
            // Over the user's own record at 0664.
            if (chmod(record.c_str(), 0664) != 0 || !wuinstall::Write(app.path(), {note, {"b.cab", "."}}))
                return "<not replaced>";
            const bool readOver = wuinstall::Read(app.path(), notes, why) == wuinstall::TRecord::Notes;
            std::snprintf(line, sizeof line, "replaced record %04o %s\n", modeOf(record),
                          readOver ? "read" : why.c_str());
            text += line;
            // A record that cannot be read is told at one start, and the
            // look the start keeps of it keeps the next start quiet.
            testutil::writeFile(record, "not a record\r\n");
            chmod(record.c_str(), 0644);
            const size_t first = wuinstall::FinishAtStart(app.path()).Problems.size();
            const size_t second = wuinstall::FinishAtStart(app.path()).Problems.size();
            std::snprintf(line, sizeof line, "told look %04o, told %zu then %zu\n", modeOf(told), first, second);
            return text + line;
        });
        char expected[256];
        std::snprintf(expected, sizeof expected,
                      "new record %04o read\nreplaced record 0644 read\ntold look %04o, told 1 then 0\n",
                      unsigned(r.mode), unsigned(r.mode));
        EXPECT_EQ(said, expected);
    }
}

// The look of a told record that another user may have written (its
// group or everybody may write it) keeps nothing quiet: the start tells
// the record again, and keeps a look of its own in its place.
TEST(OwnRecord, AToldLookOthersMayWriteKeepsNothingQuiet)
{
    TempDir app;
    const std::string told = app.file(wuinstall::ToldName);
    testutil::writeFile(app.file(wuinstall::RecordName), "not a record\r\n");
    ASSERT_EQ(wuinstall::FinishAtStart(app.path()).Problems.size(), 1u);
    ASSERT_TRUE(testutil::fileExists(told));
    for (const mode_t mode : {0666, 0646}) {
        SCOPED_TRACE(mode);
        ASSERT_EQ(chmod(told.c_str(), mode), 0);
        EXPECT_EQ(wuinstall::FinishAtStart(app.path()).Problems.size(), 1u);
        struct stat st{};
        ASSERT_EQ(stat(told.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 022, 0u);
        EXPECT_EQ(wuinstall::FinishAtStart(app.path()).Problems.size(), 0u);
    }
}

// A cabinet of the program's components, which the updater is to extract
// after the restart, fetched from a local file and over HTTP: its note
// holds the size and SHA-256 of the very bytes that came (never the
// checksum of an empty body), so that, the restart declined, the next start
// installs it.
TEST(OwnRecord, AComponentCabinetsNoteHoldsTheChecksumOfItsBytes)
{
    TempDir root;
    wutest::HttpPeer http(root.path());
    ASSERT_TRUE(http.ready());
    const std::string cab = MakeCabinet(root);
    ASSERT_FALSE(cab.empty()) << "gcab failed";
    const std::string sum = Sha256Sum(root.file("pack.cab"));
    ASSERT_EQ(sum.size(), 64u);
    for (const bool local : {true, false}) {
        SCOPED_TRACE(local ? "a local file" : "over HTTP");
        wutest::TempBase tmp;
        TempDir app;
        testutil::writeFile(app.file("one.txt"), "old one");
        testutil::writeFile(root.file("update.inf"),
                            "[update]\nsignature=WebUpdate\nunconditional=1\n[application]\nappupdate=1\n"
                            "appname=prog.bin\nappcomps={APP}\\pack.cab\n[files]\ncount=1\n[file1]\nurl=" +
                                (local ? root.file("pack.cab") : http.url("pack.cab")) + "\n");
        TWebUpdate run;
        wutest::ForAFileRun(run, app.path(), root.file("update.inf"));
        if (!local) {
            run.UpdateType = TWebUpdateType::httpUpdate;
            run.URL = http.url("update.inf");
        }
        run.OnAppRestart = [](TWebUpdate *, bool &allow) { allow = false; };
        std::vector<std::string> errors;
        run.OnStatus = [&](TWebUpdate *, const std::string &text, int32_t code, int32_t) {
            if (code == 1)
                errors.push_back(testutil::shown(text));
        };
        run.DoUpdate();
        // Only the declined restart is told.
        EXPECT_EQ(errors, std::vector<std::string>{app.file("pack.cab") + " is not installed yet: the restart was "
                                                                          "declined. The next start of the program "
                                                                          "installs it."});
        std::vector<wuinstall::TNote> notes;
        std::string why;
        ASSERT_EQ(wuinstall::Read(app.path(), notes, why), wuinstall::TRecord::Notes) << why;
        ASSERT_EQ(notes.size(), 1u);
        EXPECT_EQ(notes[0].Size, int64_t(cab.size()));
        EXPECT_EQ(notes[0].Sha256, sum);
        const wuinstall::TAtStart start = wuinstall::FinishAtStart(app.path());
        EXPECT_EQ(start.Finished.size(), 1u);
        EXPECT_EQ(testutil::shown(start.Problems), std::vector<std::string>{});
        EXPECT_EQ(testutil::readFile(app.file("one.txt")), "new one");
        EXPECT_FALSE(testutil::fileExists(app.file(wuinstall::RecordName)));
    }
}

} // namespace
