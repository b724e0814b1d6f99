#pragma once
// Whether users other than the running one may change a file or a folder:
// through its mode (its group counts unless it is the user's own private
// group), through an entry of its POSIX access list, which the mode does
// not show (where a list has a mask, the group bits of the mode are the
// mask), or through a FUSE mount that lets them in and leaves every check
// to its driver, whatever the mode shows (mountoptions::ReachOf). The one
// place of this rule: the start judges the program folder by it, and the
// web update takes its orders only from files it accepts. Shared by the
// program and the updater (no Qt here).
#include <cstddef>
#include <cstdint>
#include <string>
#include <sys/stat.h>
#include <sys/types.h>
#include <vector>

namespace writeaccess {

// One entry of an access list in the form the kernel stores it under
// "system.posix_acl_access": its tag, its permission bits and the user or
// group it names (for kUser and kGroup).
struct AclEntry {
    uint16_t Tag = 0;
    uint16_t Perm = 0;
    uint32_t Id = 0;
    bool operator==(const AclEntry &o) const { return Tag == o.Tag && Perm == o.Perm && Id == o.Id; }
};
inline constexpr uint16_t kUserObj = 0x01, kUser = 0x02, kGroupObj = 0x04, kGroup = 0x08, kMask = 0x10,
                          kOther = 0x20;
inline constexpr uint16_t kWrite = 0x02;
// The most bytes of a stored list the reader takes (the kernel's own limit
// of an attribute's value).
inline constexpr size_t kMaxAclBytes = 65536;

// Reads a stored list: a 4-byte version (2), then entries of 8 bytes (tag
// and permission 16 bits each, the id 32 bits, all little-endian). False
// for anything else: more than kMaxAclBytes, another version, a part of an
// entry, a tag or a permission bit it does not know, or the entries of the
// owner, the group and the others missing or given twice.
bool ParseAcl(const void *data, size_t size, std::vector<AclEntry> &entries);

// Who besides the running user and root may write a file or folder.
struct Writers {
    enum Kind {
        None,       // nobody
        Everyone,   // the mode's bits for all others
        Group,      // the members of its group (not the user's private group)
        AclUser,    // a user named by an entry of its access list
        AclGroup,   // the members of a group named by an entry of its access list
        Unjudged,   // its access list could not be read: counted as others
        Mount,      // whoever reaches its FUSE mount, which leaves every check to its driver
    };
    Kind kind = None;
    uint32_t Id = 0;       // Group, AclUser, AclGroup: the group or the user
    int Error = 0;         // Unjudged: the errno of the failed read; 0 for a list of a form not known
    std::string Account;   // Group: another account whose primary group it is, by name ("" when none)
    std::string Point;     // Mount: where that mount stands
    explicit operator bool() const { return kind != None; }
};

// For the file or folder open at fd (any descriptor, one opened with O_PATH
// too), st being its status. On a FUSE mount that only the user reaches,
// nobody; on one that leaves every check to its driver while others reach
// it, Mount whatever the mode shows; elsewhere by the mode and the list.
Writers OtherWriters(int fd, const struct stat &st);
// Judged by the list given instead of the one stored (no list: the mode).
// The groups that may write are asked of the password database in one walk.
Writers OtherWritersBy(const struct stat &st, const std::vector<AclEntry> *acl);

// Whether the group is the running user's own private group: named as the
// user, the user's primary group, with no other member, and no other
// account's primary group (the password database walked once, as OpenSSH
// walks it for its check of a user's group). Where it is another account's
// primary group too, that account's name in sharer. A database that cannot
// be walked makes no group private.
bool PrivateGroup(gid_t gid, std::string *sharer = nullptr);
// Test knob: the password database read from this file (in the form of
// /etc/passwd) in place of the system's; "" for the system's again.
void SetPasswordFileForTest(const std::string &path);
// Test knob: the most bytes of a stored list read (kMaxAclBytes when 0).
void SetMaxAclBytesForTest(size_t bytes);

// As a message says it, before "may write to it": "other users" (by the
// mode), "user bob (whose primary group is its group ann)" (a group that
// would be the user's private one but for another account), "user bob
// (through its access list)", "the members of group staff (through its
// access list)"; for Unjudged "other users (its access list cannot be
// read: ...)"; for Mount "other users (its mount \"/mnt/win\" leaves every
// check to its driver: ...)".
std::string WhoText(const Writers &w);
// What the user may do about it, as a sentence without its full stop:
// "Take their write permission away (chmod go-w \"/p/x\")"; without the
// path where path is empty.
std::string RemedyText(const Writers &w, const std::string &path);

// A mode as the messages show it ("0666", "1777").
std::string ModeText(mode_t mode);

// Why the file open at fd, found at path, is not taken for what it orders
// (what the web update fetches and installs): "" when it is the running
// user's or root's and no other user may write it. The text names the
// file, its owner and mode and what to do.
std::string OrdersProblem(int fd, const std::string &path);
// Reads the file at path (its name resolved as a state file's read resolves
// it, the open never waiting) when OrdersProblem accepts the very file
// opened: 1 with its bytes, 0 when there is none, -1 with why (not
// accepted, or why it could not be read; more than maxBytes is refused).
int ReadOrders(const std::string &path, std::string &bytes, size_t maxBytes, std::string &why);

} // namespace writeaccess
