#pragma once
// Whether a FAT image can be made and mounted through FUSE here (fusefat):
// what the tests that mount one need of the machine.
#include <string>
#include <unistd.h>

namespace testutil {

// Why a FAT image cannot be mounted through FUSE here; empty when it can
// (as far as the device and the tools go).
inline std::string FuseFatMissing()
{
    if (access("/dev/fuse", R_OK | W_OK) != 0)
        return "/dev/fuse is missing here: FUSE file systems cannot be mounted";
    for (const char *tool : {"/usr/bin/fusefat", "/usr/sbin/mkfs.vfat", "/usr/bin/fusermount"})
        if (access(tool, X_OK) != 0)
            return std::string(tool) + " is missing (scripts/deps --test installs fusefat and dosfstools)";
    return std::string();
}

} // namespace testutil
