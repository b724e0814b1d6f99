/*
 * Reads one mount's type, source and options from the mount table and judges from them where a
 * file system's owners and modes come from and who reaches its files. Find takes the mount point
 * from mountinfo::Find, then scans the same text again for the line of that id and splits what
 * follows its " - ". OfDescriptor gets a descriptor's mount id from statx and looks it up in a
 * fresh read of the table, not the cached one. ReachOf(int) does that only for FUSE, whose options
 * ReachOf(statfs, options, user) weighs.
 */
#include "platform/MountOptions.h"

#include "platform/MountInfo.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace mountoptions {

namespace {

// The text with the table's octal escapes (\040 for a blank and the like)
// decoded.
std::string Decoded(std::string_view field)
{
    std::string out;
    for (size_t i = 0; i < field.size(); ++i) {
        const char c = field[i];
        // Three octal digits with the first at most 3, so the value fits a byte: "\040" gives 32.
        if (c == '\\' && field.size() - i >= 4 && field[i + 1] >= '0' && field[i + 1] <= '3' && field[i + 2] >= '0' &&
            field[i + 2] <= '7' && field[i + 3] >= '0' && field[i + 3] <= '7') {
            out += char((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0'));
            i += 3;
        } else {
            out += c;
        }
    }
    return out;
}

} // namespace

bool Find(const std::string &text, uint64_t id, Entry &out)
{
    // Where it stands, as the walk reads it; the rest from the same line:
    // after the optional fields, " - " then type, source and options.
    mountinfo::Mount m;
    if (!mountinfo::Find(text, id, m))
        return false;
    // Matching the id with its blank keeps id 12 from matching a line that starts "123 ".
    const std::string head = std::to_string(id) + " ";
    std::string_view all(text);
    for (size_t start = 0; start < all.size();) {
        const size_t newline = all.find('\n', start);
        // A last line without its newline is no line, as ForEach treats it.
        if (newline == std::string_view::npos)
            return false;
        const std::string_view line = all.substr(start, newline - start);
        start = newline + 1;
        if (line.substr(0, head.size()) != head)
            continue;
        // The table writes blanks inside paths as \040, so a literal " - " here is the separator.
        const size_t dash = line.find(" - ");
        if (dash == std::string_view::npos)
            return false;
        const std::string_view rest = line.substr(dash + 3);
        const size_t first = rest.find(' ');
        const size_t second = first == std::string_view::npos ? first : rest.find(' ', first + 1);
        // For rest "vfat /dev/sdb1 rw,uid=1000" this gives type "vfat", source "/dev/sdb1" and
        // options "rw,uid=1000"; an empty type or fewer than three fields fails.
        if (second == std::string_view::npos || first == 0)
            return false;
        out.point = m.point;
        out.type = Decoded(rest.substr(0, first));
        out.source = Decoded(rest.substr(first + 1, second - first - 1));
        out.options = Decoded(rest.substr(second + 1));
        return true;
    }
    return false;
}

bool Has(const std::string &options, const std::string &name, std::string &value)
{
    value.clear();
    if (name.empty())
        return false;   // no option is named by nothing
    // The loop runs while at <= size, so an empty last option (after a trailing comma) is looked
    // at too; it never matches, since name is not empty.
    for (size_t at = 0; at <= options.size();) {
        size_t end = options.find(',', at);
        if (end == std::string::npos)
            end = options.size();
        const std::string_view option = std::string_view(options).substr(at, end - at);
        if (option == name) {
            return true;
        }
        // For name "user", "user_id=1000" does not match, because the character after "user" is
        // '_' rather than '='.
        if (option.size() > name.size() && option.substr(0, name.size()) == name && option[name.size()] == '=') {
            value = std::string(option.substr(name.size() + 1));
            return true;
        }
        at = end + 1;
    }
    return false;
}

bool OfDescriptor(int fd, Entry &out)
{
    // An empty path with AT_EMPTY_PATH asks about fd itself, so an O_PATH descriptor works; the
    // mask check refuses an answer without the mount id.
    struct statx sx{};
    std::string table;
    return statx(fd, "", AT_EMPTY_PATH, STATX_MNT_ID, &sx) == 0 && (sx.stx_mask & STATX_MNT_ID) &&
           mountinfo::ReadTable(table) && Find(table, sx.stx_mnt_id, out);
}

ModesFrom ModesOf(const struct statfs &fs)
{
    // The magic numbers of the NTFS drivers (ntfs3, and the older ntfs).
    constexpr unsigned long kNtfs3 = 0x7366746e, kNtfs = 0x5346544e;
    switch (static_cast<unsigned long>(fs.f_type)) {
    case MSDOS_SUPER_MAGIC:
    case EXFAT_SUPER_MAGIC:
        return ModesFrom::Mount;
    case kNtfs3:
    case kNtfs:
    case FUSE_SUPER_MAGIC:
        return ModesFrom::MaybeMount;
    default:
        return ModesFrom::Files;
    }
}

Reach ReachOf(const struct statfs &fs, const std::string &options, uid_t user)
{
    if (static_cast<unsigned long>(fs.f_type) != FUSE_SUPER_MAGIC)
        return Reach::ByModes;
    std::string value;
    // Only the user who mounted it gets in without allow_other: not even root.
    if (!Has(options, "allow_other", value) && Has(options, "user_id", value) && value == std::to_string(user))
        return Reach::UserOnly;
    // Without it the kernel leaves every check to the driver.
    if (!Has(options, "default_permissions", value))
        return Reach::Unchecked;
    return Reach::ByModes;
}

Reach ReachOf(int fd, Entry *mount)
{
    struct statfs fs{};
    // Asking fstatfs first means a mount that is not FUSE costs no table read; any failure on the
    // way answers ByModes.
    if (fstatfs(fd, &fs) != 0 || static_cast<unsigned long>(fs.f_type) != FUSE_SUPER_MAGIC)
        return Reach::ByModes;
    Entry found;
    if (!OfDescriptor(fd, found))
        return Reach::ByModes;
    const Reach reach = ReachOf(fs, found.options, geteuid());
    if (mount)
        *mount = std::move(found);
    return reach;
}

} // namespace mountoptions
