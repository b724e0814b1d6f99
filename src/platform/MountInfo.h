#pragma once
// The mounts this process sees (/proc/self/mountinfo), as far as the walk
// needs them: where a mount's root lies within its file system, and where
// the mount stands.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace mountinfo {
// The kernel's table is read whole up to this many bytes; a larger one is
// not read at all.
inline constexpr size_t kMaxBytes = 4u << 20;

struct Mount {
    std::string root;    // the folder of its file system that the mount shows ("/" for the whole)
    std::string point;   // where it is mounted, as this process sees it
    std::string device;  // its file system's "major:minor", as the table names it (the same for every mount of it)
};
// The line of the mount with this id in text (the table's bytes), its
// fields decoded (\040 and the like); false when no whole line has that id.
bool Find(const std::string &text, uint64_t id, Mount &out);
// Every whole line's mount in text, in the table's order, given to each
// with its id until each returns false; lines whose fields are not as the
// kernel writes them are left out.
void ForEach(const std::string &text, const std::function<bool(uint64_t id, const Mount &m)> &each);
// The table of this process; false when it cannot be read within kMaxBytes.
bool ReadTable(std::string &text);
}
