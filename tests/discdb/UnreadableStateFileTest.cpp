// A state file that cannot be read, in each window that reads it: the box
// keeps the window's own words whole on its first line and says on the
// next why the file could not be read; what the window showed before stays,
// and nothing is written over what stands in the file's place.
#include "ui_Main.h"  // before the fixture, so this target generates it
#include "compilation/MainFixture.h"

#include "discdb/CDDB.h"
#include "discdb/CDDBOptions.h"
#include "discdb/Queue.h"
#include "platform/Cp1252.h"
#include "ui_CDDB.h"
#include "ui_Queue.h"

#include <QPushButton>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <sys/stat.h>

using testutil::NotAFile;

namespace {

// What stands in the file's place, and what the box says of it after the
// file's path.
struct Stand {
    NotAFile kind;
    const char *name;
    const char *says;
};
const Stand kStands[] = {
    {NotAFile::Pipe, "named pipe", " is a named pipe, not a file"},
    {NotAFile::Folder, "folder", " is a folder, not a file"},
    {NotAFile::Device, "device", " is a character device, not a file"},
    {NotAFile::LinkToDevice, "link to a device", " is a link to a character device, not a file"},
};

const char *kSettings = "[CDDB Options]\r\ntimeout=20\r\nservertouse=0\r\ntotalcddb=1\r\n"
                        "cserveraddr0=c0.example.org\r\ncddbport0=8880\r\nprotocol=cddbp\r\n"
                        "useremail=me@example.org\r\ncddbemail=submit@example.org\r\n";

// The kind of what stands at path (the link itself for a link).
mode_t kindAt(const std::string &path)
{
    struct stat st{};
    return lstat(path.c_str(), &st) == 0 ? st.st_mode & S_IFMT : 0;
}

class UnreadableFixture : public MainFixture {
protected:
    // Puts the stand in place of the program folder's file; false (noted)
    // when the system does not let the test make it.
    bool putInPlace(const Stand &stand, const std::string &name)
    {
        const std::string path = dir.file(name);
        std::filesystem::remove(path);
        if (testutil::makeNotAFile(stand.kind, path))
            return true;
        EXPECT_EQ(stand.kind, NotAFile::Device) << std::strerror(errno);
        std::printf("note: no %s here (%s)\n", stand.name, std::strerror(errno));
        return false;
    }
    std::vector<std::string> boxTexts() const
    {
        std::vector<std::string> r;
        for (const auto &box : dialogs.MessageBoxes())
            r.push_back(box.ShownText());
        return r;
    }
    static void click(QAbstractButton *b) { QTest::mouseClick(b, Qt::LeftButton, {}, QPoint(6, b->height() / 2)); }
};

using Texts = std::vector<std::string>;

} // namespace

TEST_F(UnreadableFixture, TheMainWindowSaysWhyTheCatalogueCannotBeReadAndKeepsWhatItShows)
{
    const std::string path = dir.file("MIXDECK.ini");
    for (const Stand &stand : kStands) {
        SCOPED_TRACE(stand.name);
        std::filesystem::remove(path);
        testutil::writeFile(path, kThreeDiscs);
        dialogs.Reset();
        shown();
        choose(form->CDSelect(1), 0);
        ASSERT_EQ(pane(1)->Items.Count(), 3);
        const int discs = form->CDSelect(1)->count();
        if (!putInPlace(stand, "MIXDECK.ini"))
            continue;
        const mode_t kind = kindAt(path);

        // The next choice reads the file again.
        choose(form->CDSelect(2), 1);
        const std::string box = "Error opening MIXDECK.ini\n" + path + stand.says;
        EXPECT_EQ(boxTexts(), Texts{box});
        EXPECT_EQ(pane(1)->Items.Count(), 3);
        EXPECT_EQ(pane(1)->Items[0]->Caption(), "Intro");
        EXPECT_EQ(pane(2)->Items.Count(), 0);
        EXPECT_EQ(form->CDSelect(1)->count(), discs);
        form.reset();

        // A start over it says the same, and the window comes up.
        dialogs.Reset();
        shown();
        EXPECT_EQ(boxTexts(), Texts{box});
        EXPECT_TRUE(form->isVisible());
        form.reset();
        EXPECT_EQ(kindAt(path), kind);
    }
}

TEST_F(UnreadableFixture, TheOptionsWindowSaysWhyTheSettingsCannotBeReadNorSaved)
{
    shown();
    const std::string path = dir.file("CDDB.ini");
    QComboBox categ;
    for (const Stand &stand : kStands) {
        SCOPED_TRACE(stand.name);
        std::filesystem::remove(path);
        testutil::writeFile(path, kSettings);
        dialogs.Reset();
        auto options = std::make_unique<TCDDBOptForm>(path, &categ);
        Ui::TCDDBOptForm &u = *options->ui;
        options->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(options.get()));
        ASSERT_EQ(boxTexts(), Texts{});
        options->hide();
        if (!putInPlace(stand, "CDDB.ini"))
            continue;
        const mode_t kind = kindAt(path);

        // Shown again, the window reads the file: the controls keep what
        // they showed.
        const std::string why = "\n" + path + stand.says;
        options->show();
        EXPECT_EQ(boxTexts(), Texts{"Error reading CDDB.ini" + why});
        EXPECT_EQ(ToAnsi(u.ServerAddress->currentText()), "c0.example.org");
        EXPECT_EQ(u.TimeOut->text(), "20");

        // OK reads the file before it writes its section: the save is
        // refused for the reading's reason, and nothing is written.
        ASSERT_TRUE(u.OkBtn->isEnabled());
        click(u.OkBtn);
        EXPECT_EQ(boxTexts(), (Texts{"Error reading CDDB.ini" + why, "Error saving CDDB.ini" + why}));
        EXPECT_EQ(kindAt(path), kind);

        // A new window over it says the same as it is made.
        options.reset();
        dialogs.Reset();
        options = std::make_unique<TCDDBOptForm>(path, &categ);
        EXPECT_EQ(boxTexts(), Texts{"Error reading CDDB.ini" + why});
    }
}

TEST_F(UnreadableFixture, TheQueueWindowSaysWhyTheQueueCannotBeRead)
{
    const std::string path = dir.file("Queue.ini");
    for (const Stand &stand : kStands) {
        SCOPED_TRACE(stand.name);
        std::filesystem::remove(path);
        if (!putInPlace(stand, "Queue.ini"))
            continue;
        const mode_t kind = kindAt(path);
        dialogs.Reset();
        shown();
        TQueueForm queue;
        queue.Settings = [] { return cddbopts::DefaultOptions(); };
        queue.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&queue));
        EXPECT_EQ(boxTexts(), Texts{"Error opening QUEUE.ini\n" + path + stand.says});
        EXPECT_EQ(queue.ui->QueueEntriesView->Items.Count(), 0);
        click(queue.ui->ExitBtn);
        EXPECT_EQ(dialogs.MessageBoxes().size(), 1u);
        EXPECT_EQ(kindAt(path), kind);
        EXPECT_EQ(testutil::readFile(dir.file("MIXDECK.ini")), kThreeDiscs);
    }
}

// A program folder whose path leaves no room for a file name within the
// system's limit (PATH_MAX, 4096 bytes): each window gives the system's
// reason. The folder need not exist for it: the length is checked before
// any folder on the path is looked up.
TEST_F(UnreadableFixture, AProgramFolderPathTooLongForTheSystemIsSaidSo)
{
    std::string home = dir.path();
    while (home.size() < 4090 - 201)
        home += "/" + std::string(200, 'd');
    home += "/" + std::string(4090 - home.size() - 1, 'e');
    ASSERT_EQ(home.size(), 4090u);
    setenv("MIXDECK_HOME", home.c_str(), 1);
    const std::string why = ": File name too long";

    shown();
    EXPECT_EQ(boxTexts(), Texts{"Error opening MIXDECK.ini\n" + home + "/MIXDECK.ini" + why});

    dialogs.Reset();
    QComboBox categ;
    TCDDBOptForm options(form->CDDBIniFile, &categ);
    EXPECT_EQ(boxTexts(), Texts{"Error reading CDDB.ini\n" + home + "/CDDB.ini" + why});

    dialogs.Reset();
    TQueueForm queue;
    queue.Settings = [] { return cddbopts::DefaultOptions(); };
    queue.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&queue));
    EXPECT_EQ(boxTexts(), Texts{"Error opening QUEUE.ini\n" + home + "/Queue.ini" + why});
}
