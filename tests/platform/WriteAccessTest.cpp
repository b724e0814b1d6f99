// Who besides the running user may write a file or folder: the mode, the
// user's private group (which no other account has as its primary group),
// the entries of a POSIX access list that the mode does not show, and a
// FUSE mount that leaves every check to its driver; and the reader of the
// files the web update takes its orders from.
#include "common/FuseFat.h"
#include "common/TestUtil.h"
#include "platform/SystemText.h"
#include "platform/WriteAccess.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <grp.h>
#include <pwd.h>
#include <string>
#include <sys/mount.h>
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

// Who runs the test, as its messages say it.
std::string Runner() { return geteuid() == 0 ? "root" : "an ordinary user"; }

// The running user's name, as the messages name a file's owner.
std::string OwnName()
{
    const struct passwd *pw = getpwuid(geteuid());
    return pw && pw->pw_name ? pw->pw_name : std::to_string(geteuid());
}

// Runs check as root and, where the tests run as root, once more as an
// ordinary user (user nobody) in a child: what each found wrong, "" when
// nothing.
void AsRootAndAsAnOrdinaryUser(const std::function<std::string()> &check)
{
    EXPECT_EQ(check(), "") << "as " << Runner();
    if (geteuid() == 0) {
        EXPECT_EQ(testutil::runUnprivileged(check), "") << "as an ordinary user";
    }
}

// The name of a group, or its number.
std::string NameOfGroup(gid_t gid)
{
    const struct group *g = getgrgid(gid);
    return g && g->gr_name ? g->gr_name : std::to_string(gid);
}

// A password database of the test's own while the object lives, in the
// form of /etc/passwd: the running user's entry, named as its primary
// group (so that group, which has no other members here, is the user's
// private group), then the lines given.
class PasswordFile {
public:
    explicit PasswordFile(const std::string &more = std::string())
    {
        testutil::writeFile(dir_.file("passwd"), NameOfGroup(getegid()) + ":x:" + std::to_string(geteuid()) + ":" +
                                                     std::to_string(getegid()) + "::/:/bin/sh\n" + more);
        writeaccess::SetPasswordFileForTest(dir_.file("passwd"));
    }
    ~PasswordFile() { writeaccess::SetPasswordFileForTest(""); }
    PasswordFile(const PasswordFile &) = delete;
    PasswordFile &operator=(const PasswordFile &) = delete;

private:
    TempDir dir_;
};

// A kind as the checks below name it.
std::string KindText(const Writers &w)
{
    static const char *const names[] = {"None", "Everyone", "Group", "AclUser", "AclGroup", "Unjudged", "Mount"};
    std::string text = names[w.kind];
    if (w.kind == Writers::Group || w.kind == Writers::AclUser || w.kind == Writers::AclGroup)
        text += " " + std::to_string(w.Id);
    if (!w.Account.empty())
        text += " (" + w.Account + ")";
    return text;
}

// The mask bounds the owning group's entry as it bounds every named one,
// and an entry that only reads names no writer, even where the mask lets
// others write. The same for root and for an ordinary user, whose private
// group is its primary group here.
TEST(WriteAccess, TheMaskBoundsTheGroupAndReadOnlyEntriesNameNoWriter)
{
    AsRootAndAsAnOrdinaryUser([] {
        const PasswordFile accounts;
        constexpr uint32_t kForeignGroup = 4242, kOtherUser = 4243;
        const gid_t own = getegid();
        struct Case {
            const char *name;
            mode_t mode;   // the group bits are the mask's
            gid_t group;
            uint16_t groupPerm;
            std::vector<AclEntry> more;   // beyond the owner's, the group's and the others' entries
            std::string kind;
        } cases[] = {
            {"the group's own entry writes, the mask does not", 0644, kForeignGroup, 6,
             {{writeaccess::kMask, 4, kNone}}, "None"},
            {"the group's own entry writes, and so does the mask", 0664, kForeignGroup, 6,
             {{writeaccess::kMask, 6, kNone}}, "Group 4242"},
            {"a user who may only read beside the running user who may write", 0664, own, 4,
             {{writeaccess::kUser, 4, kOtherUser}, {writeaccess::kUser, 6, geteuid()}, {writeaccess::kMask, 6, kNone}},
             "None"},
            {"a group that may only read beside the own group that may write", 0664, own, 6,
             {{writeaccess::kGroup, 4, kForeignGroup}, {writeaccess::kMask, 6, kNone}}, "None"},
            {"a user who may write beside one who may only read", 0664, own, 4,
             {{writeaccess::kUser, 4, kOtherUser + 1}, {writeaccess::kUser, 6, kOtherUser},
              {writeaccess::kMask, 6, kNone}},
             "AclUser 4243"},
            {"a group that may write beside one that may only read", 0664, own, 4,
             {{writeaccess::kGroup, 4, kForeignGroup + 10}, {writeaccess::kGroup, 2, kForeignGroup},
              {writeaccess::kMask, 6, kNone}},
             "AclGroup 4242"},
        };
        std::string wrong;
        for (const Case &c : cases) {
            struct stat st{};
            st.st_mode = S_IFREG | c.mode;
            st.st_uid = geteuid();
            st.st_gid = c.group;
            std::vector<AclEntry> acl = {{writeaccess::kUserObj, 7, kNone},
                                         {writeaccess::kGroupObj, c.groupPerm, kNone},
                                         {writeaccess::kOther, 4, kNone}};
            acl.insert(acl.end(), c.more.begin(), c.more.end());
            const std::string got = KindText(writeaccess::OtherWritersBy(st, &acl));
            if (got != c.kind)
                wrong += std::string(c.name) + ": " + got + ", not " + c.kind + "\n";
        }
        return wrong;
    });
}

// A group named as the user, the user's primary group with no other
// members, is still not private where another account has it as its
// primary group (as useradd -g ann bob makes it): a group-writable folder
// or WebUpdate.ini is then others' to write, and the refusal names that
// account. Without such an account, or with one of another group, both are
// the user's. For root and for an ordinary user.
TEST(WriteAccess, AGroupThatIsAnotherAccountsPrimaryGroupIsNotPrivate)
{
    AsRootAndAsAnOrdinaryUser([] {
        const std::string group = NameOfGroup(getegid());
        const std::string bob = "bob:x:4243:" + std::to_string(getegid()) + "::/home/bob:/bin/sh\n";
        TempDir dir;
        const std::string folder = dir.file("mixdeck"), ini = folder + "/WebUpdate.ini";
        if (mkdir(folder.c_str(), 0775) != 0 || chmod(folder.c_str(), 0775) != 0)
            return std::string("no folder: ") + std::strerror(errno);
        testutil::writeFile(ini, "[Update]\r\nURL=http://127.0.0.1:1/\r\n");
        if (chmod(ini.c_str(), 0664) != 0)
            return std::string("no chmod: ") + std::strerror(errno);
        const std::string owner = OwnName();
        struct Case {
            const char *name;
            std::string more;   // lines of the password database beyond the user's
            std::string kind;
            std::string who;    // "" when nobody else may write
        } cases[] = {
            {"no other account", "", "None", ""},
            {"another account of another group", "carl:x:4244:4242::/:/bin/sh\n", "None", ""},
            {"another account whose primary group it is", "carl:x:4244:4242::/:/bin/sh\n" + bob,
             "Group " + std::to_string(getegid()) + " (bob)",
             "user bob (whose primary group is its group " + group + ")"},
            {"that account listed before the user's", bob, "Group " + std::to_string(getegid()) + " (bob)",
             "user bob (whose primary group is its group " + group + ")"},
        };
        std::string wrong;
        for (const Case &c : cases) {
            const PasswordFile accounts(c.more);
            const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            struct stat st{};
            if (fd < 0 || fstat(fd, &st) != 0)
                return std::string("no folder to judge: ") + std::strerror(errno);
            const Writers w = writeaccess::OtherWriters(fd, st);
            close(fd);
            if (KindText(w) != c.kind)
                wrong += std::string(c.name) + ": the folder: " + KindText(w) + ", not " + c.kind + "\n";
            if (!c.who.empty() && systemtext::Unmarked(writeaccess::WhoText(w)) != c.who)
                wrong += std::string(c.name) + ": the folder's writers: " +
                         systemtext::Unmarked(writeaccess::WhoText(w)) + "\n";
            std::string bytes, why;
            const int got = writeaccess::ReadOrders(ini, bytes, 1 << 20, why);
            const std::string expected =
                c.who.empty() ? std::string()
                              : "\"" + ini + "\" is not used: " + c.who + " may write to it (owner " + owner +
                                    ", mode 0664), and the web update takes what it fetches and installs only from a "
                                    "file of your own or of root that no other user may change. Take their write "
                                    "permission away (chmod go-w \"" + ini + "\").";
            if (got != (c.who.empty() ? 1 : -1) || systemtext::Unmarked(why) != expected)
                wrong += std::string(c.name) + ": WebUpdate.ini: " + std::to_string(got) + " " +
                         systemtext::Unmarked(why) + "\n";
        }
        return wrong;
    });
}

// A stored list larger than the reader takes is not read, and a list not
// read counts as others': never as no list, which would leave only the
// mode to judge by. Here the reader takes fewer bytes than a real list of
// five entries holds (a list never grows past the kernel's own limit).
TEST(WriteAccess, AListTooLargeToReadCountsAsOthers)
{
    AsRootAndAsAnOrdinaryUser([] {
        TempDir dir;
        const std::string file = dir.file("WebUpdate.ini");
        testutil::writeFile(file, "[Update]\r\nURL=http://127.0.0.1:1/\r\n");
        // Another user who may only read, and the mask: 44 bytes stored.
        const std::string list = Stored({{writeaccess::kUserObj, 6, kNone},
                                         {writeaccess::kUser, 4, 4243},
                                         {writeaccess::kGroupObj, 4, kNone},
                                         {writeaccess::kMask, 4, kNone},
                                         {writeaccess::kOther, 4, kNone}});
        if (setxattr(file.c_str(), "system.posix_acl_access", list.data(), list.size(), 0) != 0)
            return std::string("<no list: ") + std::strerror(errno) + ">";
        std::string wrong;
        for (const size_t budget : {list.size() - 1, list.size()}) {
            writeaccess::SetMaxAclBytesForTest(budget);
            const int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
            struct stat st{};
            fstat(fd, &st);
            const Writers w = writeaccess::OtherWriters(fd, st);
            close(fd);
            std::string bytes, why;
            const int got = writeaccess::ReadOrders(file, bytes, 1 << 20, why);
            const bool read = budget >= list.size();
            const std::string owner = OwnName();
            const std::string expected =
                read ? std::string()
                     : "\"" + file + "\" is not used: other users (its access list cannot be read: " +
                           systemtext::Unmarked(systemtext::Reason(EFBIG)) + ") may write to it (owner " + owner +
                           ", mode 0644), and the web update takes what it fetches and installs only from a file of "
                           "your own or of root that no other user may change. Take every other user's write "
                           "permission away (setfacl -b \"" + file + "\").";
            if (w.kind != (read ? Writers::None : Writers::Unjudged) || (!read && w.Error != EFBIG))
                wrong += "a budget of " + std::to_string(budget) + ": " + KindText(w) + " " + std::to_string(w.Error) +
                         "\n";
            if (got != (read ? 1 : -1) || systemtext::Unmarked(why) != expected)
                wrong += "a budget of " + std::to_string(budget) + ": " + std::to_string(got) + " " +
                         systemtext::Unmarked(why) + "\n";
        }
        writeaccess::SetMaxAclBytesForTest(0);
        return wrong;
    });
}

// A FAT image mounted through fusefat with the options given, in this
// machine's mount table, unmounted on every way out; Missing() says why
// it could not be.
class FuseFat {
public:
    FuseFat(const TempDir &dir, const std::string &options) : image_(dir.file("fat.img")), point_(dir.file("fat"))
    {
        if (geteuid() != 0) {
            missing_ = "needs root to mount file systems";
            return;
        }
        missing_ = testutil::FuseFatMissing();
        if (!missing_.empty())
            return;
        mkdir(point_.c_str(), 0755);
        const std::string make = "truncate -s 8M '" + image_ + "' && /usr/sbin/mkfs.vfat '" + image_ +
                                 "' >/dev/null 2>&1 && /usr/bin/fusefat -o rw+," + options + " '" + image_ + "' '" +
                                 point_ + "' >/dev/null 2>&1";
        if (std::system(make.c_str()) != 0) {
            missing_ = "fusefat could not mount a FAT image here";
            return;
        }
        mounted_ = true;
    }
    ~FuseFat()
    {
        if (mounted_)
            umount2(point_.c_str(), MNT_DETACH);
    }
    FuseFat(const FuseFat &) = delete;
    FuseFat &operator=(const FuseFat &) = delete;
    const std::string &Missing() const { return missing_; }
    const std::string &Point() const { return point_; }

private:
    std::string image_, point_, missing_;
    bool mounted_ = false;
};

// On a FAT image through fusefat every file shows the mode the mount's
// options give. Where other users reach the mount (allow_other) and it
// lacks default_permissions, the kernel leaves every check to fusefat,
// which makes none: user nobody writes there whatever the mode shows, and
// WebUpdate.ini there is not used, the box naming the mount and the option.
// With default_permissions the mode counts, and a mount of the user's own
// without allow_other, which no other user reaches, is the user's whatever
// the mode shows.
TEST(WriteAccess, AFuseMountThatLeavesEveryCheckToItsDriverLetsOthersWrite)
{
    const std::string rule = ", and the web update takes what it fetches and installs only from a file of your own or "
                             "of root that no other user may change. ";
    struct Case {
        const char *options;
        bool othersWrite;   // whether user nobody may write there
    } cases[] = {
        {"allow_other,uid=0,gid=0,umask=022", true},
        {"allow_other,default_permissions,uid=0,gid=0,umask=022", false},
        {"uid=0,gid=0,umask=000", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.options);
        TempDir dir;
        ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
        const FuseFat fat(dir, c.options);
        if (!fat.Missing().empty())
            GTEST_SKIP() << fat.Missing();
        const std::string file = fat.Point() + "/WebUpdate.ini";
        testutil::writeFile(file, "[Update]\r\nURL=http://127.0.0.1:1/\r\n");
        // What the kernel lets user nobody do there, for a start.
        const std::string planted = testutil::runUnprivileged([&fat] {
            const int fd = open((fat.Point() + "/planted").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
            if (fd >= 0)
                close(fd);
            return std::string(fd >= 0 ? "written" : std::strerror(errno));
        });
        EXPECT_EQ(planted == "written", c.othersWrite) << planted;
        struct stat st{};
        ASSERT_EQ(stat(file.c_str(), &st), 0);
        std::string bytes, why;
        const int got = writeaccess::ReadOrders(file, bytes, 1 << 20, why);
        if (!c.othersWrite) {
            EXPECT_EQ(got, 1) << systemtext::Unmarked(why);
            continue;
        }
        EXPECT_EQ(got, -1);
        EXPECT_EQ(systemtext::Unmarked(why), "\"" + file + "\" is not used: other users (its mount \"" + fat.Point() +
                                                 "\" leaves every check to its driver: it lacks the option "
                                                 "default_permissions) may write to it (owner root, mode " +
                                                 writeaccess::ModeText(st.st_mode) + ")" + rule + "Mount \"" +
                                                 fat.Point() + "\" with the option default_permissions.");
    }
}

} // namespace
