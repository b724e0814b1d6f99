// Another user's link to a folder in the program folder is never followed
// by the update's own writes by name: the updater's replacements and
// removals, and a cabinet's members put in place.
#include "common/LostFolder.h"
#include "common/TestUtil.h"
#include "platform/FileIO.h"
#include "platform/SysUtils.h"
#include "webupdate/Cabfdi.h"
#include "webupdate/WUpdate.h"
#include "webupdate/WuProcess.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

using testutil::TempDir;

namespace {

namespace fs = std::filesystem;

// app/sub, a link of user nobody, names app/inner, a folder inside the
// program folder: a name through it stays inside by its path and by where
// it leads, so only the rule on other users' links stops a write.
void PlantForeignFolderLink(const std::string &app)
{
    fs::create_directories(app + "/inner");
    ASSERT_EQ(symlink("inner", (app + "/sub").c_str()), 0);
    ASSERT_EQ(lchown((app + "/sub").c_str(), testutil::kNobody, testutil::kNobody), 0);
}

} // namespace

TEST(ForeignFolderLink, TheUpdaterNeitherReplacesNorRemovesThroughIt)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to make links of another user";
    TempDir app, gcabFolder;
    PlantForeignFolderLink(app.path());
    testutil::writeFile(app.file("inner/x"), "old");
    testutil::writeFile(app.file("inner/x_NEW"), "new");
    // An empty cabinet: extracted, it would be removed.
    testutil::writeFile(gcabFolder.file("e.txt"), "e");
    ASSERT_EQ(std::system(("cd '" + gcabFolder.path() + "' && gcab -c k.cab e.txt >/dev/null 2>&1").c_str()), 0);
    fs::copy_file(gcabFolder.file("k.cab"), app.file("inner/k.cab"));
    TWebUpdate wu;
    wu.AppFolder = app.path();
    const std::string updater = wu.ExtractUpdateResource();
    ASSERT_FALSE(updater.empty());
    const auto before = testutil::folderContents(app.file("inner"));
    // A process that has ended already: straight to the components, with
    // the program folder held as the program hands it over.
    const pid_t gone = wuprocess::Spawn("/bin/true", {"true"});
    ASSERT_GT(gone, 0);
    wuprocess::WaitChild(gone);
    setenv(wuprocess::FolderVariable, app.path().c_str(), 1);
    const pid_t pid = wuprocess::Spawn(updater, {"upd.exe", std::to_string(gone), "null", "0", "sub/x_NEW", "sub/k.cab"},
                                       wuprocess::InFolder(app.path()));
    unsetenv(wuprocess::FolderVariable);
    ASSERT_GT(pid, 0);
    EXPECT_EQ(wuprocess::WaitChild(pid), 1);
    EXPECT_EQ(testutil::folderContents(app.file("inner")), before);
}

TEST(ForeignFolderLink, ACabinetPutsNoMemberThroughIt)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to make links of another user";
    TempDir src, top;
    fs::create_directories(src.file("sub"));
    testutil::writeFile(src.file("sub/two.bin"), "two");
    ASSERT_EQ(std::system(("cd '" + src.path() + "' && gcab -c s.cab sub/two.bin >/dev/null 2>&1").c_str()), 0);
    const std::string app = top.file("home");
    fs::create_directories(app);
    PlantForeignFolderLink(app);
    testutil::HoldFolder hold(app);
    const auto before = testutil::folderContents(app);
    std::string why;
    try {
        EXPECT_EQ(CabExtract(src.file("s.cab"), app, int64_t(1) << 30, &why), -1);
    } catch (const EProgramFolderLost &e) {
        why = e.Message;
    }
    why = testutil::shown(why);
    EXPECT_NE(why.find("it is a link that user nobody made in the program folder"), std::string::npos) << why;
    EXPECT_EQ(testutil::folderContents(app), before);
}
