// The record of unfinished installs decides what the start and the next
// check install again: it is read only when it is the user's own (or
// root's) and no other user may write it, judged on the very file read.
#include "common/TestUtil.h"
#include "platform/SystemText.h"
#include "webupdate/WuInstall.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

using testutil::TempDir;
using wuinstall::TNote;
using wuinstall::TRecord;

TEST(RecordOrders, ARecordAnotherUserMayChangeIsNotActedOn)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to give the record to another user";
    const std::string rule = ", and the web update takes what it fetches and installs only from a file of your own or "
                             "of root that no other user may change. ";
    struct Case {
        const char *name;
        uid_t owner;
        mode_t mode;
        const char *acl;   // an entry for setfacl -m; nullptr: none
        std::string why;   // after "\"RECORD\" is not used: "; "" when it is read
    } cases[] = {
        {"the user's own", 0, 0644, nullptr, ""},
        {"at mode 0666", 0, 0666, nullptr,
         "other users may write to it (owner root, mode 0666)" + rule +
             "Take their write permission away (chmod go-w \"RECORD\")."},
        {"another user's", testutil::kNobody, 0644, nullptr,
         "it belongs to user nobody (mode 0644)" + rule + "Remove it, or put a file of your own in its place."},
        {"with an entry that lets another user write", 0, 0644, "u:nobody:w",
         "user nobody (through its access list) may write to it (owner root, mode 0664)" + rule +
             "Take their entry away (setfacl -x u:nobody \"RECORD\")."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TempDir home;
        const std::string record = home.file(wuinstall::RecordName);
        const std::vector<TNote> noted{{"big.cab", "."}};
        ASSERT_TRUE(wuinstall::Write(home.path(), noted));
        ASSERT_EQ(chown(record.c_str(), c.owner, c.owner), 0);
        ASSERT_EQ(chmod(record.c_str(), c.mode), 0);
        if (c.acl) {
            ASSERT_EQ(std::system(("setfacl -m " + std::string(c.acl) + " '" + record + "'").c_str()), 0)
                << "setfacl is missing: run scripts/deps --test";
        }
        std::vector<TNote> notes;
        std::string why;
        const TRecord got = wuinstall::Read(home.path(), notes, why);
        const wuinstall::TAtStart told = wuinstall::FinishAtStart(home.path());
        if (c.why.empty()) {
            EXPECT_EQ(got, TRecord::Notes) << systemtext::Unmarked(why);
            EXPECT_EQ(notes, noted);
            continue;
        }
        std::string expected = "\"" + record + "\" is not used: " + c.why;
        for (size_t at; (at = expected.find("RECORD")) != std::string::npos;)
            expected.replace(at, 6, record);
        EXPECT_EQ(got, TRecord::Unreadable);
        EXPECT_TRUE(notes.empty());
        EXPECT_EQ(systemtext::Unmarked(why), expected);
        // The start acts on nothing of it and says why.
        ASSERT_EQ(told.Problems.size(), 1u);
        EXPECT_EQ(systemtext::Unmarked(told.Problems[0]),
                  systemtext::Unmarked(wuinstall::UnreadableText(why, true)));
        EXPECT_TRUE(told.Finished.empty());
    }
}

} // namespace
