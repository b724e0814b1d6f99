// What the mount table says of one mount's file system: its type, source
// and options, decoded as the kernel escapes them; nothing from a line cut
// short or without them; and one option asked for by name.
#include "platform/MountOptions.h"

#include <gtest/gtest.h>

#include <fcntl.h>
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
