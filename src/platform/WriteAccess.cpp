#include "platform/WriteAccess.h"

#include "platform/Fd.h"
#include "platform/FileProblems.h"
#include "platform/FileRead.h"
#include "platform/LinkWalk.h"
#include "platform/SystemText.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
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

// The stored list of the file or folder open at fd: 1 with its entries, 0
// when it has none (or its file system keeps none), -1 with errno.
int ReadAcl(int fd, std::vector<AclEntry> &entries)
{
    std::vector<unsigned char> buf(kMaxAclBytes);
    const char *const name = "system.posix_acl_access";
    ssize_t n = fgetxattr(fd, name, buf.data(), buf.size());
    if (n < 0 && errno == EBADF) {
        // A descriptor opened for lookups only: the same file through the
        // process's own table of descriptors.
        const std::string self = "/proc/self/fd/" + std::to_string(fd);
        n = getxattr(self.c_str(), name, buf.data(), buf.size());
    }
    if (n < 0)
        return errno == ENODATA || errno == ENOTSUP ? 0 : -1;
    if (!ParseAcl(buf.data(), size_t(n), entries)) {
        errno = 0;
        return -1;
    }
    return 1;
}

} // namespace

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

bool PrivateGroup(gid_t gid)
{
    struct passwd pw, *user = nullptr;
    struct group gr, *group = nullptr;
    std::vector<char> pwBuf(16384), grBuf(65536);
    if (getpwuid_r(geteuid(), &pw, pwBuf.data(), pwBuf.size(), &user) != 0 || !user ||
        getgrgid_r(gid, &gr, grBuf.data(), grBuf.size(), &group) != 0 || !group || group->gr_gid != user->pw_gid ||
        std::strcmp(group->gr_name, user->pw_name) != 0)
        return false;
    for (char **member = group->gr_mem; member && *member; ++member)
        if (std::strcmp(*member, user->pw_name) != 0)
            return false;
    return true;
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
    if (groupWrites && !PrivateGroup(st.st_gid)) {
        w.kind = Writers::Group;
        w.Id = st.st_gid;
        return w;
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
        if (e.Tag == kGroup && !PrivateGroup(gid_t(e.Id))) {
            w.kind = Writers::AclGroup;
            w.Id = e.Id;
            return w;
        }
    }
    return w;
}

Writers OtherWriters(int fd, const struct stat &st)
{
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
    case Writers::Everyone:
    case Writers::Group: return "other users";
    case Writers::AclUser:
        return "user " + systemtext::Embed(fileio::UserName(uid_t(w.Id))) + " (through its access list)";
    case Writers::AclGroup:
        return "the members of group " + systemtext::Embed(GroupName(gid_t(w.Id))) + " (through its access list)";
    case Writers::Unjudged:
        return std::string("other users (its access list cannot be read: ") +
               (w.Error ? systemtext::Reason(w.Error) : std::string("a form MIXDECK does not know")) + ")";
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
