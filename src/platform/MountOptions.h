#pragma once
// What the mount table (/proc/self/mountinfo) says of one mount beyond
// where it stands: its file system's type, where that comes from, and the
// options its file system was mounted with. For judging folders whose
// owners and modes a mount's options set (FAT, exFAT, NTFS, FUSE).
#include <cstdint>
#include <string>
#include <sys/statfs.h>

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

} // namespace mountoptions
