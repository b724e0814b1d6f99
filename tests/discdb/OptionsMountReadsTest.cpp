// The options window opened and closed over and over, as the user opens it
// from the menu: its reads of the settings file in the program folder read
// no mount table, so its cost does not grow with the machine's mounts; a
// settings file that is the user's link out of the folder reuses the table
// the walk read last.
#include "common/LinkSaves.h"
#include "common/LostFolder.h"
#include "common/TestUtil.h"
#include "discdb/CDDB.h"
#include "platform/MountInfo.h"
#include "platform/ScriptedDialogs.h"
#include "ui_CDDB.h"

#include <QComboBox>
#include <QTest>

#include <gtest/gtest.h>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

TEST(OptionsMountReads, OpeningAndClosingTheOptionsReadsNoMountTable)
{
    struct Row {
        const char *name;
        bool linkedOut;   // CDDB.ini is the user's own link to a file outside the folder
    } rows[] = {
        {"the settings file in the program folder", false},
        {"the settings file a link to a file outside", true},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        testutil::TempDir top;
        const std::string home = top.file("home"), outside = top.file("outside/CDDB.ini");
        std::filesystem::create_directories(home);
        std::filesystem::create_directories(top.file("outside"));
        const std::string text = "[CDDB Options]\r\ntimeout=20\r\nservertouse=0\r\nprotocol=cddbp\r\n";
        if (row.linkedOut) {
            testutil::writeFile(outside, text);
            testutil::MakeLink(outside, home + "/CDDB.ini");
        } else {
            testutil::writeFile(home + "/CDDB.ini", text);
        }
        testutil::HoldFolder hold(home);
        ScriptedDialogs dialogs;
        Dialogs::ScopedService use{dialogs};
        QComboBox categ;
        TCDDBOptForm form(home + "/CDDB.ini", &categ);
        const uint64_t before = mountinfo::TableReads();
        const auto start = std::chrono::steady_clock::now();
        constexpr int kCycles = 20;
        for (int i = 0; i < kCycles; ++i) {
            form.ui->TimeOut->setText("1");
            form.show();
            ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
            EXPECT_EQ(form.ui->TimeOut->text(), "20");   // read at the opening
            QTest::mouseClick(form.ui->CancelBtn, Qt::LeftButton);
            ASSERT_FALSE(form.isVisible());
        }
        const uint64_t reads = mountinfo::TableReads() - before;
        if (row.linkedOut) {
            // Read once, and again only once a read is older than the
            // table's reuse allows.
            const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                                    start);
            EXPECT_LE(reads, 1 + uint64_t(took.count() / mountinfo::kMaxTableAgeMs)) << took.count() << " ms";
        } else {
            EXPECT_EQ(reads, 0u);
        }
        EXPECT_TRUE(dialogs.Calls.empty());
    }
}
