// The mount table's reader of a mount's type, source and options: any bytes
// as the table; every mount id the text names, and a few it may not, is
// looked up, and one found is one the table's reader finds too, at the same
// mount point; the options found are asked for a few names and judged as a
// FUSE mount's.
#include "platform/MountInfo.h"
#include "platform/MountOptions.h"

#include <cstdint>
#include <cstdlib>
#include <linux/magic.h>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > 64 * 1024)
        return 0;   // each look-up scans the text: small tables find the faults
    const std::string text(reinterpret_cast<const char *>(data), size);
    auto lookUp = [&text](uint64_t id) {
        mountoptions::Entry e;
        if (!mountoptions::Find(text, id, e))
            return;
        mountinfo::Mount m;
        if (!mountinfo::Find(text, id, m) || m.point != e.point)
            std::abort();
        std::string value;
        for (const char *name : {"uid", "umask", "allow_other", ""})
            if (mountoptions::Has(e.options, name, value) && value.size() >= e.options.size())
                std::abort();
        // As a FUSE mount's: its own user's alone only without allow_other,
        // unchecked only without default_permissions.
        struct statfs fs{};
        fs.f_type = FUSE_SUPER_MAGIC;
        const mountoptions::Reach reach = mountoptions::ReachOf(fs, e.options, 1000);
        if ((reach == mountoptions::Reach::UserOnly && mountoptions::Has(e.options, "allow_other", value)) ||
            (reach == mountoptions::Reach::Unchecked && mountoptions::Has(e.options, "default_permissions", value)))
            std::abort();
    };
    for (uint64_t id : {uint64_t(0), uint64_t(1), uint64_t(45), UINT64_MAX})
        lookUp(id);
    int lines = 0;
    for (size_t at = 0; at < text.size() && lines < 64; ++lines) {
        lookUp(std::strtoull(text.c_str() + at, nullptr, 10));
        const size_t newline = text.find('\n', at);
        if (newline == std::string::npos)
            break;
        at = newline + 1;
    }
    return 0;
}
