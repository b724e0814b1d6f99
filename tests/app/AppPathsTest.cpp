#include "common/TestUtil.h"
#include "platform/AppPaths.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <cstdlib>
#include <optional>
#include <string>
#include <unistd.h>

namespace {
// Sets or removes MIXDECK_HOME for one test and puts the old value back.
class HomeVariable {
public:
    explicit HomeVariable(const char *value)
    {
        if (const char *old = std::getenv("MIXDECK_HOME"))
            old_ = old;
        if (value)
            setenv("MIXDECK_HOME", value, 1);
        else
            unsetenv("MIXDECK_HOME");
    }
    ~HomeVariable()
    {
        if (old_)
            setenv("MIXDECK_HOME", old_->c_str(), 1);
        else
            unsetenv("MIXDECK_HOME");
    }
private:
    std::optional<std::string> old_;
};
} // namespace

TEST(ProgramFolder, IsTheExecutablesFolderWithoutTrailingSlash)
{
    HomeVariable none(nullptr);
    std::string expected = QFile::encodeName(QCoreApplication::applicationDirPath()).toStdString();
    EXPECT_EQ(AppPaths::ProgramFolder(), expected);
    EXPECT_EQ(AppPaths::ExecutablePath(),
              QFile::encodeName(QCoreApplication::applicationFilePath()).toStdString());
    HomeVariable empty("");   // set but empty counts as not set
    EXPECT_EQ(AppPaths::ProgramFolder(), expected);
}

TEST(ProgramFolder, EnvironmentNamesAnotherFolderByItsAbsolutePath)
{
    // A relative name (a "~" that no shell expanded is one) is taken against
    // the current folder; ".." parts stay for the file system to resolve.
    const std::string cwd = QFile::encodeName(QDir::currentPath()).toStdString();
    struct Case {
        const char *home;
        std::string folder;
    } cases[] = {
        {"/opt/mixdeck", "/opt/mixdeck"},
        {"/opt/mixdeck/", "/opt/mixdeck"},
        {"/opt/mix deck//", "/opt/mix deck"},
        {"//opt/./mix//deck/.", "/opt/mix/deck"},
        {"/opt/../mixdeck", "/mixdeck"},
        {"/no-such-folder/x/../../mix deck/./", "/mix deck"},
        {"/..", ""},
        {"../app", cwd.substr(0, cwd.rfind('/')) + "/app"},
        {"/", ""},
        {"relative/dir", cwd + "/relative/dir"},
        {"./app", cwd + "/app"},
        {"~/tapes", cwd + "/~/tapes"},
        {"my tapes/", cwd + "/my tapes"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.home);
        HomeVariable home(c.home);
        EXPECT_EQ(AppPaths::ProgramFolder(), c.folder);
    }
}

TEST(ProgramFolder, ClimbsFromWhereALinkReallyLeads)
{
    // "link/.." is the folder above the link's target, as the file system
    // takes it, not the folder that holds the link; the folder is fixed with
    // that resolved once.
    testutil::TempDir top;
    const std::string real = top.file("deep/real");
    ASSERT_EQ(system(("mkdir -p '" + real + "' '" + top.file("deep/app") + "'").c_str()), 0);
    ASSERT_EQ(symlink(real.c_str(), top.file("link").c_str()), 0);
    const std::string base = AppPaths::NormalPath(top.path());
    struct Case {
        std::string home, folder;
    } cases[] = {
        {top.file("link/../app"), base + "/deep/app"},
        {top.file("link//./../app/"), base + "/deep/app"},
        // A link named last stays as named: the folder is where it points
        // while the program runs.
        {top.file("deep/../link"), base + "/link"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.home);
        HomeVariable home(c.home.c_str());
        EXPECT_EQ(AppPaths::ProgramFolder(), c.folder);
    }
}
