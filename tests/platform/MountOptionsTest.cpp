// What the mount table says of one mount's file system: its type, source
// and options, decoded as the kernel escapes them; nothing from a line cut
// short or without them; one option asked for by name; which file systems
// take their modes from the mount; and who reaches a FUSE mount.
#include "platform/MountOptions.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/magic.h>
#include <string>
#include <unistd.h>

TEST(MountOptions, FindsTheFileSystemOfAMount)
{
    const std::string table =
        "28 1 254:0 / / rw,relatime - ext4 /dev/vda rw\n"
        "36 28 0:40 / /media/My\\040Tapes rw,nosuid shared:7 master:2 - vfat /dev/sdb\\0401 "
        "rw,uid=1000,gid=1000,fmask=0000,dmask=0000\n"
        "45 28 0:41 / /mnt/win rw - fuseblk /dev/sda3 rw,user_id=0,group_id=0,default_permissions,allow_other\n"
        "450 28 0:42 / /mnt/other rw - tmpfs tmpfs rw\n"
        "25 28 0:45 / /mnt/twentyfive rw - vfat /dev/sdd1 rw,uid=25\n"
        "2 28 0:46 / /mnt/two rw - exfat /dev/sde1 rw,uid=2\n"
        "46 28 0:43 / /mnt/cut rw -\n"
        "47 28 0:44 / /mnt/short rw - exfat /dev/sdc1 rw";
    struct Row {
        uint64_t id;
        bool found;
        const char *point, *type, *source, *options;
    } rows[] = {
        {28, true, "/", "ext4", "/dev/vda", "rw"},
        {36, true, "/media/My Tapes", "vfat", "/dev/sdb 1", "rw,uid=1000,gid=1000,fmask=0000,dmask=0000"},
        {45, true, "/mnt/win", "fuseblk", "/dev/sda3", "rw,user_id=0,group_id=0,default_permissions,allow_other"},
        // A whole id: 2 is neither the start of 28's nor of 25's.
        {2, true, "/mnt/two", "exfat", "/dev/sde1", "rw,uid=2"},
        {25, true, "/mnt/twentyfive", "vfat", "/dev/sdd1", "rw,uid=25"},
        {4, false, "", "", "", ""},    // not the start of 45's or 450's id
        {46, false, "", "", "", ""},   // no type, source and options
        {47, false, "", "", "", ""},   // the last line has no end
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.id);
        mountoptions::Entry e;
        ASSERT_EQ(mountoptions::Find(table, row.id, e), row.found);
        if (!row.found)
            continue;
        EXPECT_EQ(e.point, row.point);
        EXPECT_EQ(e.type, row.type);
        EXPECT_EQ(e.source, row.source);
        EXPECT_EQ(e.options, row.options);
    }
}

TEST(MountOptions, AnOptionAloneOrWithItsValue)
{
    const std::string options = "rw,user_id=0,uid=1000,umask=022,allow_other";
    struct Row {
        const char *name;
        bool has;
        const char *value;
    } rows[] = {
        {"uid", true, "1000"}, {"user_id", true, "0"},  {"allow_other", true, ""},
        {"umask", true, "022"}, {"dmask", false, ""},   {"allow", false, ""},
        {"rw", true, ""},      {"default_permissions", false, ""},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        std::string value = "left over";
        EXPECT_EQ(mountoptions::Has(options, row.name, value), row.has);
        EXPECT_EQ(value, row.value);
    }
}

TEST(MountOptions, TheMountOfADescriptor)
{
    const int fd = open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    mountoptions::Entry e;
    EXPECT_TRUE(mountoptions::OfDescriptor(fd, e));
    close(fd);
    EXPECT_EQ(e.point, "/");
    EXPECT_FALSE(e.type.empty());
}

// Where each kind of file system takes its files' owners and modes from,
// by the kind its statfs tells.
TEST(MountOptions, ModesFromTheMountOnFatExfatNtfsAndFuse)
{
    struct Row {
        const char *name;
        unsigned long type;
        mountoptions::ModesFrom from;
    } rows[] = {
        {"FAT", MSDOS_SUPER_MAGIC, mountoptions::ModesFrom::Mount},
        {"exFAT", EXFAT_SUPER_MAGIC, mountoptions::ModesFrom::Mount},
        {"NTFS (ntfs3)", 0x7366746e, mountoptions::ModesFrom::MaybeMount},
        {"NTFS (the older driver)", 0x5346544e, mountoptions::ModesFrom::MaybeMount},
        {"FUSE", FUSE_SUPER_MAGIC, mountoptions::ModesFrom::MaybeMount},
        {"ext4", EXT4_SUPER_MAGIC, mountoptions::ModesFrom::Files},
        {"tmpfs", TMPFS_MAGIC, mountoptions::ModesFrom::Files},
        {"NFS", NFS_SUPER_MAGIC, mountoptions::ModesFrom::Files},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        struct statfs fs{};
        fs.f_type = static_cast<decltype(fs.f_type)>(row.type);
        EXPECT_EQ(mountoptions::ModesOf(fs), row.from);
    }
}

// Who reaches a FUSE mount by its options, as user 1000 sees it: the user's
// own mount without allow_other is the user's alone (not even root gets in);
// without default_permissions the kernel checks nothing for whoever else
// gets in (with allow_other, or the one who mounted another user's mount);
// with it, the modes count. Other file systems are judged by their modes
// whatever their options say.
TEST(MountOptions, WhoReachesAFuseMount)
{
    using mountoptions::Reach;
    struct Row {
        unsigned long type;
        const char *options;
        Reach reach;
    } rows[] = {
        {FUSE_SUPER_MAGIC, "rw,user_id=1000,group_id=1000", Reach::UserOnly},
        {FUSE_SUPER_MAGIC, "rw,user_id=1000,group_id=1000,default_permissions", Reach::UserOnly},
        {FUSE_SUPER_MAGIC, "rw,user_id=1000,group_id=1000,allow_other", Reach::Unchecked},
        {FUSE_SUPER_MAGIC, "rw,user_id=0,group_id=0,allow_other", Reach::Unchecked},
        {FUSE_SUPER_MAGIC, "rw,user_id=1000,group_id=1000,default_permissions,allow_other", Reach::ByModes},
        {FUSE_SUPER_MAGIC, "rw,user_id=0,group_id=0,default_permissions,allow_other", Reach::ByModes},
        {FUSE_SUPER_MAGIC, "rw,user_id=10000,group_id=1000", Reach::Unchecked},   // not 1000's own
        {FUSE_SUPER_MAGIC, "rw,user_id=100,group_id=1000,default_permissions", Reach::ByModes},
        {FUSE_SUPER_MAGIC, "rw,group_id=1000", Reach::Unchecked},
        {MSDOS_SUPER_MAGIC, "rw,uid=1000,umask=000", Reach::ByModes},
        {EXT4_SUPER_MAGIC, "rw,user_id=1000", Reach::ByModes},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(std::to_string(row.type) + " " + row.options);
        struct statfs fs{};
        fs.f_type = static_cast<decltype(fs.f_type)>(row.type);
        EXPECT_EQ(mountoptions::ReachOf(fs, row.options, 1000), row.reach);
    }
}
