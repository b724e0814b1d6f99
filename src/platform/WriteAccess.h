#pragma once
// Whether users other than the running one may change a file or a folder:
// through its mode (its group counts unless it is the user's own private
// group) or through an entry of its POSIX access list, which the mode does
// not show (where a list has a mask, the group bits of the mode are the
// mask). The one place of this rule: the start judges the program folder
// by it, and the web update takes its orders only from files it accepts.
// Shared by the program and the updater (no Qt here).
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
    };
    Kind kind = None;
    uint32_t Id = 0;   // Group, AclUser, AclGroup: the group or the user
    int Error = 0;     // Unjudged: the errno of the failed read; 0 for a list of a form not known
    explicit operator bool() const { return kind != None; }
};

// For the file or folder open at fd (any descriptor, one opened with O_PATH
// too), st being its status.
Writers OtherWriters(int fd, const struct stat &st);
// Judged by the list given instead of the one stored (no list: the mode).
Writers OtherWritersBy(const struct stat &st, const std::vector<AclEntry> *acl);

// Whether the group is the running user's own private group: named as the
// user, the user's primary group, and no other member.
bool PrivateGroup(gid_t gid);

// As a message says it, before "may write to it": "other users" (by the
// mode), "user bob (through its access list)", "the members of group
// staff (through its access list)"; for Unjudged "other users (its access
// list cannot be read: ...)".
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
