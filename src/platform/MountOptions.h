#pragma once
// What the mount table (/proc/self/mountinfo) says of one mount beyond
// where it stands: its file system's type, where that comes from, and the
// options its file system was mounted with. For judging folders whose
// owners and modes a mount's options set (FAT, exFAT, NTFS, FUSE).
#include <cstdint>
#include <string>
#include <sys/statfs.h>
#include <sys/types.h>

namespace mountoptions {

struct Entry {
    std::string point;     // where it is mounted, as this process sees it
    std::string type;      // "vfat", "fuseblk", "fuse.fusefat"...
    std::string source;    // the device or image, as the driver named it
    std::string options;   // its file system's options, comma-separated ("rw,uid=1000,...")
};
// The entry of the mount with this id in text (the table's bytes), its
// fields decoded (\040 and the like); false when no whole line with that id
// has them.
bool Find(const std::string &text, uint64_t id, Entry &out);
// Whether the comma-separated options hold `name`, alone or as "name=value"
// (then its value in value, else "").
bool Has(const std::string &options, const std::string &name, std::string &value);
// The entry of the mount of the file or folder open at fd, from this
// process's table; false when it cannot be told.
bool OfDescriptor(int fd, Entry &out);

// How a file system's files come by their owners and modes.
enum class ModesFrom {
    Files,         // each file's own, which chmod changes
    Mount,         // the mount's options (uid=, umask=, dmask=...): FAT, exFAT
    MaybeMount,    // the mount's options or the files' own, as the driver was
                   // told: NTFS (ntfs-3g keeps modes only with "permissions")
                   // and what a FUSE driver shows (ntfs-3g, fusefat...)
};
ModesFrom ModesOf(const struct statfs &fs);

// Who besides the running user reaches a mount's files, and whether the
// kernel holds them to the files' owners and modes. FUSE leaves the checks
// to its driver unless the mount has "default_permissions", and lets no
// user but the one who mounted it (user_id=) in unless it has "allow_other";
// a driver such as fusefat checks nothing, so there every user who gets in
// may write whatever mode a file shows.
enum class Reach {
    ByModes,     // the kernel checks each access by the owners and modes shown
    UserOnly,    // a FUSE mount of the user's without allow_other: no other
                 // user, not even root, reaches its files
    Unchecked,   // a FUSE mount that other users reach (allow_other, or
                 // another user's) without default_permissions: each of them
                 // may change what the mount holds, whatever the modes show
};
// For a file system of this kind mounted with these options (the mount
// table's options of its file system), as the user sees it.
Reach ReachOf(const struct statfs &fs, const std::string &options, uid_t user);
// For the file or folder open at fd (any descriptor, O_PATH too), as the
// running user sees it; the mount's entry in mount when it was looked up (a
// FUSE mount). ByModes where the mount cannot be told.
Reach ReachOf(int fd, Entry *mount = nullptr);

} // namespace mountoptions
