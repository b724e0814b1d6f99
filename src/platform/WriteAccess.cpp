#include "platform/WriteAccess.h"

#include "platform/Fd.h"
#include "platform/FileProblems.h"
#include "platform/FileRead.h"
#include "platform/LinkWalk.h"
#include "platform/MountOptions.h"
#include "platform/SystemText.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <grp.h>
#include <mutex>
#include <pwd.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace writeaccess {

namespace {

constexpr uint32_t kAclVersion = 2;
constexpr size_t kHeaderBytes = 4, kEntryBytes = 8;
constexpr uint16_t kKnownPerm = 0x07;

uint32_t Little(const unsigned char *p, int bytes)
{
    uint32_t v = 0;
    for (int i = bytes - 1; i >= 0; --i)
        v = (v << 8) | p[i];
    return v;
}

std::string GroupName(gid_t gid)
{
    struct group gr, *found = nullptr;
    std::vector<char> buf(65536);
    if (getgrgid_r(gid, &gr, buf.data(), buf.size(), &found) == 0 && found && found->gr_name && *found->gr_name)
        return found->gr_name;
    return std::to_string(static_cast<unsigned long>(gid));
}

std::atomic<size_t> maxAclBytes{kMaxAclBytes};

// The stored list of the file or folder open at fd: 1 with its entries, 0
// when it has none (or its file system keeps none), -1 with errno (EFBIG
// for a list larger than the reader takes, 0 for one of a form not known).
int ReadAcl(int fd, std::vector<AclEntry> &entries)
{
    const char *const name = "system.posix_acl_access";
    // A descriptor opened for lookups only: the same file through the
    // process's own table of descriptors.
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    bool bySelf = false;
    const auto get = [&](void *buf, size_t size) {
        ssize_t n = bySelf ? -1 : fgetxattr(fd, name, buf, size);
        if (bySelf || (n < 0 && errno == EBADF)) {
            bySelf = true;
            n = getxattr(self.c_str(), name, buf, size);
        }
        return n;
    };
    // Its size first: nothing is taken for a list larger than the budget.
    // One that grows between the two looks is looked at again.
    for (int tries = 0; tries < 3; ++tries) {
        ssize_t n = get(nullptr, 0);
        if (n < 0)
            return errno == ENODATA || errno == ENOTSUP ? 0 : -1;
        if (size_t(n) > maxAclBytes.load(std::memory_order_relaxed)) {
            errno = EFBIG;
            return -1;
        }
        std::vector<unsigned char> buf(std::max<size_t>(size_t(n), 1));
        n = get(buf.data(), size_t(n));
        if (n < 0 && errno == ERANGE)
            continue;
        if (n < 0)
            return errno == ENODATA || errno == ENOTSUP ? 0 : -1;
        if (!ParseAcl(buf.data(), size_t(n), entries)) {
            errno = 0;
            return -1;
        }
        return 1;
    }
    errno = ERANGE;
    return -1;
}

std::mutex accountsMutex;
std::string passwordFile;   // the test's password database; "" for the system's

// Gives each account of the password database to `each`, in one walk;
// false when the walk did not reach the database's end. byTestFile: the
// test's database was walked.
bool WalkAccounts(const std::function<void(const struct passwd &)> &each, bool &byTestFile)
{
    // The system's walk has one position for the whole process.
    std::lock_guard<std::mutex> lock(accountsMutex);
    byTestFile = !passwordFile.empty();
    FILE *file = nullptr;
    if (byTestFile && !(file = std::fopen(passwordFile.c_str(), "re")))
        return false;
    if (!file)
        setpwent();
    std::vector<char> buf(16384);
    struct passwd pw, *got = nullptr;
    int rc;
    for (;;) {
        rc = file ? fgetpwent_r(file, &pw, buf.data(), buf.size(), &got)
                  : getpwent_r(&pw, buf.data(), buf.size(), &got);
        if (rc == ERANGE && buf.size() < (1u << 20)) {
            buf.resize(buf.size() * 2);   // the entry is read again, whole
            continue;
        }
        if (rc != 0 || !got)
            break;
        each(pw);
    }
    if (file)
        std::fclose(file);
    else
        endpwent();
    // The end of the database, as the C library tells it.
    return rc == ENOENT || (rc == 0 && !got);
}

// The judgement of one group: whether it is the user's private group, and
// the other account that alone keeps it from being one.
struct GroupJudgement {
    gid_t gid = 0;
    bool privateGroup = false;
    std::string sharer;   // another account whose primary group it is, where that alone keeps it from being private
};

// The groups judged from one walk of the password database.
std::vector<GroupJudgement> JudgeGroups(const std::vector<gid_t> &gids)
{
    std::vector<GroupJudgement> judged;
    std::vector<std::string> sharers(gids.size());
    if (gids.empty())
        return judged;
    for (gid_t gid : gids) {
        judged.emplace_back();
        judged.back().gid = gid;
    }
    // The running user's own entry, and the other accounts of each group.
    const uid_t me = geteuid();
    bool foundMe = false;
    std::string myName;
    gid_t myGroup = 0;
    bool byTestFile = false;
    const bool walked = WalkAccounts([&](const struct passwd &pw) {
        if (pw.pw_uid == me) {
            if (!foundMe && pw.pw_name) {
                foundMe = true;
                myName = pw.pw_name;
                myGroup = pw.pw_gid;
            }
            return;
        }
        for (size_t i = 0; i < gids.size(); ++i)
            if (sharers[i].empty() && pw.pw_gid == gids[i])
                sharers[i] = pw.pw_name && *pw.pw_name ? std::string(pw.pw_name)
                                                       : std::to_string(static_cast<unsigned long>(pw.pw_uid));
    }, byTestFile);
    if (!walked)
        return judged;
    // A user the walk does not list (a directory that does not give its
    // whole list) is looked up by number.
    struct passwd pw, *user = nullptr;
    std::vector<char> pwBuf(16384);
    if (!foundMe && !byTestFile && getpwuid_r(me, &pw, pwBuf.data(), pwBuf.size(), &user) == 0 && user &&
        user->pw_name) {
        foundMe = true;
        myName = user->pw_name;
        myGroup = user->pw_gid;
    }
    if (!foundMe)
        return judged;
    std::vector<char> grBuf(65536);
    for (size_t i = 0; i < judged.size(); ++i) {
        GroupJudgement &j = judged[i];
        // Named as the user, the user's primary group, no other member...
        struct group gr, *group = nullptr;
        if (j.gid != myGroup || getgrgid_r(j.gid, &gr, grBuf.data(), grBuf.size(), &group) != 0 || !group ||
            group->gr_gid != myGroup || !group->gr_name || myName != group->gr_name)
            continue;
        bool alone = true;
        for (char **member = group->gr_mem; member && *member; ++member)
            if (myName != *member)
                alone = false;
        // ...and no other account's primary group.
        j.privateGroup = alone && sharers[i].empty();
        if (alone)
            j.sharer = sharers[i];
    }
    return judged;
}

} // namespace

void SetPasswordFileForTest(const std::string &path)
{
    std::lock_guard<std::mutex> lock(accountsMutex);
    passwordFile = path;
}

void SetMaxAclBytesForTest(size_t bytes) { maxAclBytes = bytes ? bytes : kMaxAclBytes; }

bool ParseAcl(const void *data, size_t size, std::vector<AclEntry> &entries)
{
    entries.clear();
    const auto *p = static_cast<const unsigned char *>(data);
    if (size > kMaxAclBytes || size < kHeaderBytes || (size - kHeaderBytes) % kEntryBytes != 0 ||
        Little(p, 4) != kAclVersion)
        return false;
    std::vector<AclEntry> got;
    got.reserve((size - kHeaderBytes) / kEntryBytes);
    int owner = 0, group = 0, other = 0, mask = 0;
    for (size_t at = kHeaderBytes; at < size; at += kEntryBytes) {
        AclEntry e;
        e.Tag = uint16_t(Little(p + at, 2));
        e.Perm = uint16_t(Little(p + at + 2, 2));
        e.Id = Little(p + at + 4, 4);
        if (e.Perm & ~kKnownPerm)
            return false;
        switch (e.Tag) {
        case kUserObj: ++owner; break;
        case kGroupObj: ++group; break;
        case kOther: ++other; break;
        case kMask: ++mask; break;
        case kUser:
        case kGroup: break;
        default: return false;
        }
        got.push_back(e);
    }
    if (owner != 1 || group != 1 || other != 1 || mask > 1)
        return false;
    entries.swap(got);
    return true;
}

bool PrivateGroup(gid_t gid, std::string *sharer)
{
    const std::vector<GroupJudgement> judged = JudgeGroups({gid});
    if (sharer)
        *sharer = judged.front().sharer;
    return judged.front().privateGroup;
}

Writers OtherWritersBy(const struct stat &st, const std::vector<AclEntry> *acl)
{
    Writers w;
    if (st.st_mode & S_IWOTH) {
        w.kind = Writers::Everyone;
        return w;
    }
    // With a list, the mode's group bits are its mask, which bounds every
    // entry but the owner's and the others'.
    bool groupWrites = st.st_mode & S_IWGRP;
    bool maskWrites = true;
    if (acl) {
        for (const AclEntry &e : *acl) {
            if (e.Tag == kMask)
                maskWrites = e.Perm & kWrite;
        }
        for (const AclEntry &e : *acl) {
            if (e.Tag == kGroupObj)
                groupWrites = maskWrites && (e.Perm & kWrite);
        }
    }
    // Every group that may write, judged from one walk of the accounts.
    std::vector<gid_t> asked;
    if (groupWrites)
        asked.push_back(st.st_gid);
    if (acl && maskWrites)
        for (const AclEntry &e : *acl)
            if (e.Tag == kGroup && (e.Perm & kWrite))
                asked.push_back(gid_t(e.Id));
    const std::vector<GroupJudgement> judged = JudgeGroups(asked);
    // A group not judged is nobody's private group.
    const auto judgementOf = [&judged](gid_t gid) {
        const auto at =
            std::find_if(judged.begin(), judged.end(), [gid](const GroupJudgement &j) { return j.gid == gid; });
        return at == judged.end() ? GroupJudgement{gid, false, std::string()} : *at;
    };
    if (groupWrites) {
        const GroupJudgement j = judgementOf(st.st_gid);
        if (!j.privateGroup) {
            w.kind = Writers::Group;
            w.Id = st.st_gid;
            w.Account = j.sharer;
            return w;
        }
    }
    if (!acl || !maskWrites)
        return w;
    for (const AclEntry &e : *acl) {
        if (!(e.Perm & kWrite))
            continue;
        if (e.Tag == kUser && e.Id != geteuid() && e.Id != 0) {
            w.kind = Writers::AclUser;
            w.Id = e.Id;
            return w;
        }
        if (e.Tag == kGroup && !judgementOf(gid_t(e.Id)).privateGroup) {
            w.kind = Writers::AclGroup;
            w.Id = e.Id;
            return w;
        }
    }
    return w;
}

Writers OtherWriters(int fd, const struct stat &st)
{
    // Where a FUSE mount decides who gets in, the mode and the list say
    // nothing of the others: none reach it, or each may change anything.
    mountoptions::Entry mount;
    switch (mountoptions::ReachOf(fd, &mount)) {
    case mountoptions::Reach::UserOnly: return Writers();
    case mountoptions::Reach::Unchecked: {
        Writers w;
        w.kind = Writers::Mount;
        w.Point = mount.point;
        return w;
    }
    case mountoptions::Reach::ByModes: break;
    }
    std::vector<AclEntry> acl;
    const int got = S_ISLNK(st.st_mode) ? 0 : ReadAcl(fd, acl);
    if (got < 0) {
        Writers w;
        w.kind = Writers::Unjudged;
        w.Error = errno;
        return w;
    }
    return OtherWritersBy(st, got > 0 ? &acl : nullptr);
}

std::string WhoText(const Writers &w)
{
    switch (w.kind) {
    case Writers::None: return "nobody else";
    case Writers::Everyone: return "other users";
    case Writers::Group:
        if (!w.Account.empty())
            return "user " + systemtext::Embed(w.Account) + " (whose primary group is its group " +
                   systemtext::Embed(GroupName(gid_t(w.Id))) + ")";
        return "other users";
    case Writers::AclUser:
        return "user " + systemtext::Embed(fileio::UserName(uid_t(w.Id))) + " (through its access list)";
    case Writers::AclGroup:
        return "the members of group " + systemtext::Embed(GroupName(gid_t(w.Id))) + " (through its access list)";
    case Writers::Unjudged:
        return std::string("other users (its access list cannot be read: ") +
               (w.Error ? systemtext::Reason(w.Error) : std::string("a form MIXDECK does not know")) + ")";
    case Writers::Mount:
        return "other users (its mount \"" + systemtext::Name(w.Point) +
               "\" leaves every check to its driver: it lacks the option default_permissions)";
    }
    return std::string();
}

std::string RemedyText(const Writers &w, const std::string &path)
{
    const std::string name = path.empty() ? std::string() : " \"" + systemtext::Name(path) + "\"";
    switch (w.kind) {
    case Writers::None: return std::string();
    case Writers::Everyone:
    case Writers::Group: return "Take their write permission away (chmod go-w" + name + ")";
    case Writers::AclUser:
        return "Take their entry away (setfacl -x u:" + systemtext::Embed(fileio::UserName(uid_t(w.Id))) + name +
               ")";
    case Writers::AclGroup:
        return "Take their entry away (setfacl -x g:" + systemtext::Embed(GroupName(gid_t(w.Id))) + name + ")";
    case Writers::Unjudged: return "Take every other user's write permission away (setfacl -b" + name + ")";
    case Writers::Mount: return "Mount \"" + systemtext::Name(w.Point) + "\" with the option default_permissions";
    }
    return std::string();
}

std::string ModeText(mode_t mode)
{
    char text[8];
    std::snprintf(text, sizeof text, "%04o", unsigned(mode & 07777));
    return text;
}

std::string OrdersProblem(int fd, const std::string &path)
{
    const std::string head = "\"" + systemtext::Name(path) + "\" is not used: ";
    const std::string rule = ", and the web update takes what it fetches and installs only from a file of your own "
                             "or of root that no other user may change. ";
    struct stat st{};
    if (fstat(fd, &st) != 0)
        return head + systemtext::Reason(errno);
    const std::string owner = systemtext::Embed(fileio::UserName(st.st_uid));
    if (st.st_uid != geteuid() && st.st_uid != 0)
        return head + "it belongs to user " + owner + " (mode " + ModeText(st.st_mode) + ")" + rule +
               "Remove it, or put a file of your own in its place.";
    const Writers w = OtherWriters(fd, st);
    if (!w)
        return std::string();
    return head + WhoText(w) + " may write to it (owner " + owner + ", mode " + ModeText(st.st_mode) + ")" + rule +
           RemedyText(w, path) + ".";
}

int ReadOrders(const std::string &path, std::string &bytes, size_t maxBytes, std::string &why)
{
    bytes.clear();
    const int fd = fileio::OpenToRead(path, O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        if (errno == ENOENT)
            return 0;
        why = fileio::ReadProblem(path, errno, maxBytes);
        return -1;
    }
    const fileio::UniqueFd own(fd);
    why = OrdersProblem(fd, path);
    if (!why.empty())
        return -1;
    if (!fileio::ReadOpenFile(fd, bytes, maxBytes, true)) {
        why = fileio::ReadProblem(path, errno, maxBytes);
        return -1;
    }
    return 1;
}

} // namespace writeaccess
