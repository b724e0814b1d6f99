// The mount table's reader (/proc/self/mountinfo as the walk reads it to
// find where a mount's root lies): any bytes as the table; every mount id
// the text names, and a few it may not, is looked up, and what is found is
// a root and a mount point that are absolute paths; every mount the table
// lists has those and a device, and a look-up of its id finds a mount; the
// table parsed whole finds the same mount for every id the text finds.
#include "platform/MountInfo.h"

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > mountinfo::kMaxBytes)
        return 0;
    const std::string text(reinterpret_cast<const char *>(data), size);
    const std::shared_ptr<const mountinfo::Table> table = mountinfo::Parse(text);
    auto lookUp = [&](uint64_t id) {
        mountinfo::Mount m;
        const bool found = mountinfo::Find(text, id, m);
        if (found && (m.root.empty() || m.root[0] != '/' || m.point.empty() || m.point[0] != '/'))
            std::abort();
        const mountinfo::Mount *parsed = table->Find(id);
        if (found != (parsed != nullptr) ||
            (parsed && (parsed->root != m.root || parsed->point != m.point || parsed->device != m.device)))
            std::abort();
    };
    for (uint64_t id : {uint64_t(0), uint64_t(1), uint64_t(22), UINT64_MAX})
        lookUp(id);
    for (size_t at = 0; at < text.size();) {
        lookUp(std::strtoull(text.c_str() + at, nullptr, 10));
        const size_t newline = text.find('\n', at);
        if (newline == std::string::npos)
            break;
        at = newline + 1;
    }
    size_t listed = 0;
    mountinfo::ForEach(text, [&](uint64_t id, const mountinfo::Mount &m) {
        if (m.root.empty() || m.root[0] != '/' || m.point.empty() || m.point[0] != '/' || m.device.empty())
            std::abort();
        mountinfo::Mount found;
        if (!mountinfo::Find(text, id, found))
            std::abort();
        ++listed;
        return listed < 64;   // a look-up per line is quadratic: the first lines do
    });
    return 0;
}
