// The mount table as the walk reads it: the line of one mount id, its root
// within its file system and its mount point decoded as the kernel escapes
// them; nothing from a line cut short or a field that is no path.
#include "platform/MountInfo.h"

#include <gtest/gtest.h>

#include <string>

TEST(MountInfo, FindsTheLineOfAMountAndDecodesItsPaths)
{
    const std::string table = "22 28 0:21 / /proc rw,relatime - proc proc rw\n"
                              "28 1 254:0 / / rw,relatime - ext4 /dev/vda rw\n"
                              "35 28 254:0 /home/u/tapes/sub /srv/outside rw shared:1 - ext4 /dev/vda rw\n"
                              "36 28 0:40 /My\\040Tapes /media/a\\134b\\011c rw - vfat /dev/sdb1 rw\n"
                              "3 28 0:41 relative /x rw - tmpfs tmpfs rw\n"
                              "350 28 0:42 /wrong /y rw - tmpfs tmpfs rw\n"
                              "37 28 0:43 /cut /short";
    struct Row {
        uint64_t id;
        bool found;
        const char *root, *point;
    } rows[] = {
        {28, true, "/", "/"},
        {35, true, "/home/u/tapes/sub", "/srv/outside"},
        {36, true, "/My Tapes", "/media/a\\b\tc"},
        {3, false, "", ""},    // a root that is no path
        {5, false, "", ""},    // no such line (not the start of 350's id)
        {37, false, "", ""},   // the last line has no end
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.id);
        mountinfo::Mount m;
        EXPECT_EQ(mountinfo::Find(table, row.id, m), row.found);
        if (row.found) {
            EXPECT_EQ(m.root, row.root);
            EXPECT_EQ(m.point, row.point);
        }
    }
}

TEST(MountInfo, ThisProcesssTableHoldsItsRoot)
{
    std::string table;
    ASSERT_TRUE(mountinfo::ReadTable(table));
    EXPECT_NE(table.find(" / "), std::string::npos) << table;
}
