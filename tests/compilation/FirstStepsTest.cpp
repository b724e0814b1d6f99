// README's first steps without a CD drive, followed as written in the
// program's main window: its example file imported through the menus, a new
// compilation, the disc picked in CD 1 and a track dragged onto side A.
#include "MainFixture.h"

#include "platform/Cp1252.h"

#include <QAction>
#include <QMenu>

#include <cctype>
#include <cstdio>
#include <sstream>

namespace {

// README's section on first steps without a drive.
std::string ReadmeSection()
{
    const std::string readme = testutil::readFile(testutil::sourcePath("README.md"));
    const size_t start = readme.find("## First steps without a CD drive");
    if (start == std::string::npos)
        return {};
    const size_t end = readme.find("\n## ", start + 1);
    return readme.substr(start, end == std::string::npos ? end : end - start);
}

// The example file of the section: the lines of its first fenced block,
// without the indentation of the list it stands in.
std::string ExampleOf(const std::string &section)
{
    std::istringstream lines(section);
    std::string line, example;
    bool inside = false;
    while (std::getline(lines, line)) {
        const size_t text = line.find_first_not_of(' ');
        const std::string trimmed = text == std::string::npos ? std::string() : line.substr(text);
        if (trimmed.rfind("```", 0) == 0) {
            if (inside)
                return example;
            inside = true;
        } else if (inside) {
            example += trimmed + "\n";
        }
    }
    return {};
}

class FirstStepsWithoutADrive : public MainFixture {
protected:
    void SetUp() override
    {
        MainFixture::SetUp();
        // A newcomer's program folder: no catalogue yet.
        std::remove(dir.file("MIXDECK.ini").c_str());
        make();
        form->show();
        form->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
    }
};

} // namespace

TEST_F(FirstStepsWithoutADrive, EndWithADiscOnSideA)
{
    // The section tells each step taken below, in this order (however its
    // lines are wrapped).
    const std::string section = ReadmeSection();
    std::string flat;
    for (char ch : section)
        if (!std::isspace(static_cast<unsigned char>(ch)))
            flat += ch;
        else if (!flat.empty() && flat.back() != ' ')
            flat += ' ';
    size_t at = 0;
    for (const char *step : {"Import Windows CDPlayer", "New Compilation", "Pick the disc in the list CD 1",
                             "Drag a track onto side A"}) {
        at = flat.find(step, at);
        ASSERT_NE(at, std::string::npos) << "README's steps without a drive do not go on to: " << step;
    }

    // 1. The example file, in the home folder the dialog opens in.
    const std::string example = ExampleOf(section);
    ASSERT_NE(example.find("artist=Some Artist"), std::string::npos) << example;
    const std::string file = home.file("cdPlayer.ini");
    testutil::writeFile(file, example);

    // 2. CD Manager -> Manage CD DB -> Import Windows CDPlayer *.INI, the
    // file picked: no message, the disc in the lists, which stay grey.
    dialogs.AnswerPath(file);
    pickFromMenu({ui().CDManagerMenu, ui().ManageMenuItem}, ui().ImportINIMenuItem);
    ASSERT_EQ(dialogs.CallsOf(ScriptedDialogs::Kind::OpenFile).size(), 1u);
    EXPECT_EQ(dialogs.CallsOf(ScriptedDialogs::Kind::OpenFile)[0].initialDir, home.path());
    EXPECT_TRUE(dialogs.MessageBoxes().empty());
    EXPECT_EQ(dialogs.PendingAnswers(), 0u);
    for (int p = 1; p <= 3; ++p) {
        ASSERT_EQ(form->CDSelect(p)->count(), 1);
        EXPECT_EQ(ToAnsi(form->CDSelect(p)->itemText(0)), "Some Artist - Some Title");
        EXPECT_FALSE(form->CDSelect(p)->isEnabled());
    }

    // 3. TAPE Manager -> New Compilation: the lists come alive, 46 minutes.
    pickFromMenu({ui().TAPEManagerMenu}, ui().NewCompilationMenuItem);
    for (int p = 1; p <= 3; ++p)
        EXPECT_TRUE(form->CDSelect(p)->isEnabled());
    EXPECT_EQ(ToAnsi(ui().TapeLen->currentText()), " 46 min");

    // 4. The disc picked in CD 1: its tracks below it.
    choose(form->CDSelect(1), 0);
    ASSERT_EQ(pane(1)->Items.Count(), 2);
    EXPECT_EQ(pane(1)->Items[0]->Caption(), "Intro");
    EXPECT_EQ(pane(1)->Items[1]->Caption(), "Song");

    // 5. A track dragged onto side A.
    EXPECT_TRUE(dragToSide(1, 1, 'A'));
    EXPECT_EQ(rows('A'), std::vector<std::string>{"CD1 T2 - Song | 00:00"});
    EXPECT_TRUE(pane(1)->Items[1]->Checked());
    EXPECT_EQ(dialogs.UnscriptedCount(), 0);
}
