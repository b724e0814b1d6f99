// Who besides the running user may write a file or folder: the mode, the
// user's private group, and the entries of a POSIX access list that the
// mode does not show; and the reader of the files the web update takes
// its orders from.
#include "common/TestUtil.h"
#include "platform/SystemText.h"
#include "platform/WriteAccess.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <vector>

namespace {

using testutil::TempDir;
using writeaccess::AclEntry;
using writeaccess::Writers;

// A list in its stored form: the version, then each entry.
std::string Stored(const std::vector<AclEntry> &entries, uint32_t version = 2)
{
    std::string out;
    const auto put = [&out](uint32_t v, int bytes) {
        for (int i = 0; i < bytes; ++i)
            out += char((v >> (8 * i)) & 0xFF);
    };
    put(version, 4);
    for (const AclEntry &e : entries) {
        put(e.Tag, 2);
        put(e.Perm, 2);
        put(e.Id, 4);
    }
    return out;
}

constexpr uint32_t kNone = 0xFFFFFFFFu;
const std::vector<AclEntry> kBase = {
    {writeaccess::kUserObj, 7, kNone}, {writeaccess::kGroupObj, 5, kNone}, {writeaccess::kOther, 5, kNone}};

std::vector<AclEntry> With(std::vector<AclEntry> more)
{
    std::vector<AclEntry> all = kBase;
    all.insert(all.end(), more.begin(), more.end());
    return all;
}

TEST(WriteAccess, ParseAclReadsTheStoredFormAndRefusesAnythingElse)
{
    // What setfacl -m u:nobody:rwx stores on a folder of mode 0700.
    const std::vector<AclEntry> listed = {{writeaccess::kUserObj, 7, kNone},
                                          {writeaccess::kUser, 7, 65534},
                                          {writeaccess::kGroupObj, 0, kNone},
                                          {writeaccess::kMask, 7, kNone},
                                          {writeaccess::kOther, 0, kNone}};
    std::vector<AclEntry> got;
    ASSERT_TRUE(writeaccess::ParseAcl(Stored(listed).data(), Stored(listed).size(), got));
    EXPECT_EQ(got, listed);

    struct Case {
        const char *name;
        std::string bytes;
    } refused[] = {
        {"nothing", ""},
        {"a header only part", std::string("\x02\x00", 2)},
        {"another version", Stored(kBase, 1)},
        {"a part of an entry", Stored(kBase) + std::string("\x02\x00\x07\x00", 4)},
        {"a tag it does not know", Stored(With({{0x40, 7, 1}}))},
        {"a permission bit it does not know", Stored(With({{writeaccess::kUser, 0x0F, 1}}))},
        {"no entry for the others", Stored({{writeaccess::kUserObj, 7, kNone}, {writeaccess::kGroupObj, 5, kNone}})},
        {"two owners", Stored(With({{writeaccess::kUserObj, 7, kNone}}))},
        {"two masks", Stored(With({{writeaccess::kMask, 7, kNone}, {writeaccess::kMask, 7, kNone}}))},
        {"more than the limit", Stored(std::vector<AclEntry>(writeaccess::kMaxAclBytes / 8, kBase[0]))},
    };
    for (const Case &c : refused) {
        SCOPED_TRACE(c.name);
        got = {{1, 1, 1}};
        EXPECT_FALSE(writeaccess::ParseAcl(c.bytes.data(), c.bytes.size(), got));
        EXPECT_TRUE(got.empty());
    }
}

// The rule on a file's status and list as given: the mode's bits for the
// others, its group unless it is the user's private one, and the list's
// entries for users and groups, each bounded by the mask.
TEST(WriteAccess, OtherWritersByTheModeAndTheList)
{
    // Group 4242 has no name here: no user's private group. Root's group,
    // named as root with no other member, is root's private group.
    constexpr uint32_t kForeignGroup = 4242;
    const bool root = geteuid() == 0;
    struct Case {
        const char *name;
        mode_t mode;
        gid_t group;
        std::vector<AclEntry> more;   // beyond the owner's, group's and others' entries
        bool listed;                  // whether the file has a list at all
        Writers::Kind kind;
        uint32_t id = 0;
    } cases[] = {
        {"mode 0644", 0644, kForeignGroup, {}, false, Writers::None},
        {"mode 0666", 0666, 0, {}, false, Writers::Everyone},
        {"mode 0646", 0646, kForeignGroup, {}, false, Writers::Everyone},
        {"group-writable, a group of others", 0664, kForeignGroup, {}, false, Writers::Group, kForeignGroup},
        {"a list with a user who may write", 0664, 0, {{writeaccess::kUser, 6, 65534}, {writeaccess::kMask, 6, kNone}},
         true, Writers::AclUser, 65534},
        {"a list whose mask takes the write away", 0644, 0,
         {{writeaccess::kUser, 6, 65534}, {writeaccess::kMask, 4, kNone}}, true, Writers::None},
        {"a list with a group that may write", 0664, 0,
         {{writeaccess::kGroup, 2, kForeignGroup}, {writeaccess::kMask, 6, kNone}}, true, Writers::AclGroup,
         kForeignGroup},
        {"a list with a user who may only read", 0644, 0,
         {{writeaccess::kUser, 4, 65534}, {writeaccess::kMask, 4, kNone}}, true, Writers::None},
        {"a list naming the running user and root", 0664, 0,
         {{writeaccess::kUser, 7, geteuid()}, {writeaccess::kUser, 7, 0}, {writeaccess::kMask, 7, kNone}}, true,
         Writers::None},
        // With a mask the mode's group bits are the mask: the group's own
        // entry says whether the group may write.
        {"the mask writes, the group's own entry does not", 0664, kForeignGroup, {{writeaccess::kMask, 6, kNone}},
         true, Writers::None},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        if (!root && c.group == 0)
            continue;   // root's private group is root's alone
        struct stat st{};
        st.st_mode = S_IFREG | c.mode;
        st.st_uid = geteuid();
        st.st_gid = c.group;
        const std::vector<AclEntry> acl = With(c.more);
        const Writers w = writeaccess::OtherWritersBy(st, c.listed ? &acl : nullptr);
        EXPECT_EQ(w.kind, c.kind);
        if (c.kind != Writers::None && c.kind != Writers::Everyone) {
            EXPECT_EQ(w.Id, c.id);
        }
    }
}

// The files the web update takes orders from, read from the disk as they
// stand: what the mode, the owner and a real access list say.
TEST(WriteAccess, ReadOrdersTakesOnlyTheUsersOwnFilesThatNoOtherUserMayWrite)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to give files to another user";
    TempDir dir;
    const std::string file = dir.file("WebUpdate.ini");
    const std::string shown = "\"" + file + "\" is not used: ";
    const std::string rule = ", and the web update takes what it fetches and installs only from a file of your own or "
                             "of root that no other user may change. ";
    struct Case {
        const char *name;
        mode_t mode;
        uid_t owner;
        gid_t group;
        const char *acl;   // for setfacl -m; nullptr: none
        std::string why;   // "" when it is read
    } cases[] = {
        {"the user's own file", 0644, 0, 0, nullptr, ""},
        {"the user's own file in the user's private group", 0664, 0, 0, nullptr, ""},
        {"at mode 0666", 0666, 0, 0, nullptr,
         shown + "other users may write to it (owner root, mode 0666)" + rule + "Take their write permission away "
                 "(chmod go-w \"" + file + "\")."},
        {"another user's file", 0644, testutil::kNobody, testutil::kNobody, nullptr,
         shown + "it belongs to user nobody (mode 0644)" + rule + "Remove it, or put a file of your own in its place."},
        {"with an entry that lets another user write", 0644, 0, 0, "u:nobody:rw",
         shown + "user nobody (through its access list) may write to it (owner root, mode 0664)" + rule +
             "Take their entry away (setfacl -x u:nobody \"" + file + "\")."},
        {"with an entry that lets another user read", 0644, 0, 0, "u:nobody:r", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        unlink(file.c_str());
        testutil::writeFile(file, "[Update]\r\nURL=http://127.0.0.1:1/\r\n");
        ASSERT_EQ(chown(file.c_str(), c.owner, c.group), 0);
        ASSERT_EQ(chmod(file.c_str(), c.mode), 0);
        if (c.acl) {
            ASSERT_EQ(std::system(("setfacl -m " + std::string(c.acl) + " '" + file + "'").c_str()), 0)
                << "setfacl is missing: run scripts/deps --test";
        }
        std::string bytes, why;
        const int got = writeaccess::ReadOrders(file, bytes, 1 << 20, why);
        if (c.why.empty()) {
            EXPECT_EQ(got, 1) << systemtext::Unmarked(why);
            EXPECT_EQ(bytes, "[Update]\r\nURL=http://127.0.0.1:1/\r\n");
        } else {
            EXPECT_EQ(got, -1);
            EXPECT_EQ(bytes, "");
            EXPECT_EQ(systemtext::Unmarked(why), c.why);
        }
    }
    unlink(file.c_str());
    std::string bytes, why;
    EXPECT_EQ(writeaccess::ReadOrders(file, bytes, 1 << 20, why), 0) << "none there";
}

// A folder is judged by its list too, also through a descriptor opened for
// lookups only (a folder the user may not read).
TEST(WriteAccess, AFoldersListCountsAlsoThroughALookupDescriptor)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to name another user in a list";
    TempDir dir;
    const std::string folder = dir.file("home");
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    const auto judged = [&folder](int flags) {
        const int fd = open(folder.c_str(), flags | O_DIRECTORY | O_CLOEXEC);
        struct stat st{};
        EXPECT_EQ(fstat(fd, &st), 0);
        const Writers w = writeaccess::OtherWriters(fd, st);
        close(fd);
        return w;
    };
    EXPECT_EQ(judged(O_RDONLY).kind, Writers::None);
    ASSERT_EQ(std::system(("setfacl -m u:nobody:rwx '" + folder + "'").c_str()), 0);
    for (int flags : {O_RDONLY, O_PATH}) {
        const Writers w = judged(flags);
        EXPECT_EQ(w.kind, Writers::AclUser);
        EXPECT_EQ(w.Id, testutil::kNobody);
    }
    // The mask without write: the entry gives nothing.
    ASSERT_EQ(std::system(("setfacl -m m::rx '" + folder + "'").c_str()), 0);
    EXPECT_EQ(judged(O_PATH).kind, Writers::None);
}

} // namespace
