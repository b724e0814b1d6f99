#pragma once
// The mounts this process sees (/proc/self/mountinfo), as far as the walk
// needs them: where a mount's root lies within its file system, and where
// the mount stands.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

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
// How many times this process has read its table (ReadTable), for tests.
uint64_t TableReads();

// A table read once, its lines parsed.
struct Table {
    std::vector<std::pair<uint64_t, Mount>> mounts;   // in the table's order
    std::unordered_map<uint64_t, size_t> byId;        // a mount's place in mounts
    // The mount with this id, or nullptr.
    const Mount *Find(uint64_t id) const;
};
// The table parsed from text (the lines ForEach gives).
std::shared_ptr<const Table> Parse(const std::string &text);
// This process's table as last read: read again only when the kernel has
// said since that it changed (an open /proc/self/mountinfo polls POLLPRI
// once for every change of the mounts), in another process (after a fork)
// or another mount namespace, or when the last read is older than
// kMaxTableAgeMs (what the kernel does not tell: a folder above a mount point
// renamed changes the point's path). nullptr when it cannot be read. Safe
// from any thread; a table handed out stays as it is.
inline constexpr int kMaxTableAgeMs = 1000;
std::shared_ptr<const Table> Current();
}
