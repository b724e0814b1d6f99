// The box of a Start whose settings file (WebUpdate.ini) is not used: why,
// then "Nothing was asked of the update server.", each sentence ended by
// its full stop whether the reader's words end with one or not, and a name
// or the system's reason at the end never taken for the end of a sentence.
#include "common/TestUtil.h"
#include "platform/FileProblems.h"
#include "platform/ScriptedDialogs.h"
#include "platform/SystemText.h"
#include "webupdate/Update.h"

#include "ui_Update.h"

#include <gtest/gtest.h>

#include <QPushButton>
#include <QWidget>
#include <QtTest/QTest>

#include <cerrno>
#include <exception>
#include <grp.h>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using testutil::TempDir;

namespace {

const std::string kNothingAsked = "Nothing was asked of the update server.";

TEST(SettingsBox, EachSentenceEndsWithItsFullStop)
{
    using systemtext::Name;
    const std::string path = "/home/ann/mixdeck/WebUpdate.ini";
    struct Case {
        const char *name;
        std::string why;
        std::string shown;   // before kNothingAsked
    } cases[] = {
        {"not a file", Name(path) + " is a named pipe, not a file", path + " is a named pipe, not a file. "},
        {"the system's reason last", fileio::WithReason(Name(path), EACCES), path + ": Permission denied. "},
        {"over the budget", Name(path) + " is larger than 4194304 bytes", path + " is larger than 4194304 bytes. "},
        {"ended already", "\"" + Name(path) + "\" is not used: it belongs to user bob (mode 0644). Remove it.",
         "\"" + path + "\" is not used: it belongs to user bob (mode 0644). Remove it. "},
        {"a name that ends with a point, last", "Cannot read " + Name("/home/ann/notes."),
         "Cannot read /home/ann/notes.. "},
        {"blanks after the words", "It cannot be read  ", "It cannot be read. "},
        {"no words", "", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(testutil::shown(SettingsNotUsedText(c.why)), c.shown + kNothingAsked);
    }
}

// Start pressed in the update window; the box it showed, its icon and
// whether a run began.
std::string BoxOfStart(const std::string &app, const std::string &settings)
{
    ScriptedDialogs dialogs;
    Dialogs::ScopedService use(dialogs);
    QWidget mainWindow;
    auto wu = std::make_unique<TWebUpdate>();
    SetupMainWebUpdate(*wu);
    wu->AppFolder = app;
    wu->RegistryFile = settings;
    TUpdateForm form(&mainWindow, std::move(wu));
    form.show();
    QTest::mouseClick(form.ui->StartUpdateBtn, Qt::LeftButton);
    std::string said;
    for (const auto &box : dialogs.MessageBoxes())
        said += (box.icon == Dialogs::Icon::Warning ? "warning: " : "another box: ") + testutil::shown(box.text) + "\n";
    return said + (form.WebUpdate->Busy() ? "a run began" : "no run");
}

// Start pressed in the update window while the settings file is a named
// pipe or a file over the 4 MiB the component reads: the warning box says
// why and that nothing was asked, in whole sentences. So does the box of a
// file the user may not read (as user nobody, when the tests run as root;
// in a child of the tests' process, which makes no window: the reading and
// the box's words).
TEST(SettingsBox, StartOnSettingsThatCannotBeReadSaysSoInWholeSentences)
{
    TempDir app;
    const std::string settings = app.file("WebUpdate.ini");
    enum class Kind { Pipe, Large, Unreadable };
    struct Case {
        const char *name;
        Kind kind;
        std::string box;
    } cases[] = {
        {"a named pipe", Kind::Pipe, settings + " is a named pipe, not a file. "},
        {"over 4 MiB", Kind::Large, settings + " is larger than 4194304 bytes. "},
        {"not readable", Kind::Unreadable, settings + ": Permission denied. "},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        unlink(settings.c_str());
        if (c.kind == Kind::Pipe)
            ASSERT_EQ(mkfifo(settings.c_str(), 0600), 0);
        else
            testutil::writeFile(settings, "[Update]\r\nURL=http://127.0.0.1:9/update.inf\r\n" +
                                              std::string(c.kind == Kind::Large ? 4 << 20 : 0, ';') + "\r\n");
        std::string said;
        if (c.kind != Kind::Unreadable) {
            said = BoxOfStart(app.path(), settings);
        } else {
            // Only a user the mode binds is refused the read.
            ASSERT_EQ(chmod(settings.c_str(), 0), 0);
            ASSERT_EQ(chmod(app.path().c_str(), 0755), 0);
            said = testutil::runInChild([&] {
                if (geteuid() == 0 && (setgroups(0, nullptr) != 0 || setgid(testutil::kNobody) != 0 ||
                                       setuid(testutil::kNobody) != 0))
                    return std::string("<not user nobody>");
                try {
                    ConfiguredUpdateAddress(settings);
                } catch (const std::exception &e) {
                    return "warning: " + testutil::shown(SettingsNotUsedText(e.what())) + "\nno run";
                }
                return std::string("<read>");
            });
        }
        EXPECT_EQ(said, "warning: " + c.box + kNothingAsked + "\nno run");
    }
}

} // namespace
