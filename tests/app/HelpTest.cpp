// F1 in the main window opens the help page that the build puts beside the
// program.
#include "compilation/Main.h"
#include "platform/ScriptedDialogs.h"
#include "platform/HookVariable.h"
#include "common/TestUtil.h"

#include <gtest/gtest.h>

#include <QTest>

#include <cstdlib>
#include <string>

namespace {

// The folder the built program lies in: src/app below the folder the MIXDECK_BINARY_DIR hook names
// when it gives one, otherwise everything before the last '/' of MIXDECK_EXE_PATH.
std::string ProgramFolder()
{
    if (const char *dir = HookVariable("MIXDECK_BINARY_DIR"))
        return std::string(dir) + "/src/app";
    const std::string exe = MIXDECK_EXE_PATH;
    return exe.substr(0, exe.rfind('/'));
}

} // namespace

TEST(HelpPage, F1OpensTheShippedPage)
{
    const std::string folder = ProgramFolder();
    // MIXDECK_HOME names that folder, and the page F1 opens is expected below it.
    setenv("MIXDECK_HOME", folder.c_str(), 1);
    ScriptedDialogs dialogs;
    Dialogs::ScopedService scoped(dialogs);
    {
        TMainForm form;
        form.show();
        form.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
        QTest::keyClick(&form, Qt::Key_F1);
    }
    unsetenv("MIXDECK_HOME");
    auto opened = dialogs.CallsOf(ScriptedDialogs::Kind::ShellOpen);
    // One key press opens exactly one page.
    ASSERT_EQ(opened.size(), 1u);
    const std::string page = folder + "/Help/html/index.html";
    EXPECT_EQ(opened[0].target, page);
    // The page is there, and it is ours: the four topics.
    const std::string html = testutil::readFile(page);
    ASSERT_FALSE(html.empty()) << page;
    for (const char *topic : {"Filling the catalogue", "Building a tape", "Saving and loading", "Printing"})
        EXPECT_NE(html.find(topic), std::string::npos) << topic;
    // The page must also match the source tree's copy byte for byte.
    EXPECT_EQ(html, testutil::readFile(std::string(MIXDECK_SOURCE_DIR) + "/Help/html/index.html"));
}
