// The reader of a stored POSIX access list ("system.posix_acl_access"):
// any bytes as the list; a list read has one entry each for the owner, the
// group and the others, at most one mask, only tags and permission bits
// the reader knows, and the rule judges it without fault for any mode.
#include "platform/WriteAccess.h"

#include <cstdint>
#include <cstdlib>
#include <sys/stat.h>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::vector<writeaccess::AclEntry> entries;
    if (!writeaccess::ParseAcl(data, size, entries)) {
        if (!entries.empty())
            std::abort();
        return 0;
    }
    if (size > writeaccess::kMaxAclBytes || entries.size() != (size - 4) / 8 || entries.size() < 3)
        std::abort();
    int owner = 0, group = 0, other = 0, mask = 0;
    for (const writeaccess::AclEntry &e : entries) {
        if (e.Perm & ~0x07)
            std::abort();
        owner += e.Tag == writeaccess::kUserObj;
        group += e.Tag == writeaccess::kGroupObj;
        other += e.Tag == writeaccess::kOther;
        mask += e.Tag == writeaccess::kMask;
    }
    if (owner != 1 || group != 1 || other != 1 || mask > 1)
        std::abort();
    for (mode_t mode : {mode_t(0600), mode_t(0664), mode_t(0666)}) {
        struct stat st{};
        st.st_mode = S_IFREG | mode;
        st.st_gid = 4242;
        const writeaccess::Writers w = writeaccess::OtherWritersBy(st, &entries);
        if ((mode & S_IWOTH) && w.kind != writeaccess::Writers::Everyone)
            std::abort();
    }
    return 0;
}
