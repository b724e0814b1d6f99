// The main window and the catalogue editor on a held program folder whose
// catalogue and compilations folder are the user's own links, as dotfile
// managers make them (relative, climbing out with "..", coming back in, in
// a chain): the editor's save and a compilation's save go through each
// link to the file it names, and the links stay links.
#include "MainFixture.h"
#include "compilation/ManageDB.h"
#include "platform/FileIO.h"
#include "platform/IniFiles.h"
#include "ui_ManageDB.h"

#include <QLineEdit>
#include <QPushButton>

#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <tuple>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

namespace fs = std::filesystem;

class LinkedSave : public MainFixture {
protected:
    void TearDown() override
    {
        modify.reset();
        fileio::ReleaseHeldFolder();
        MainFixture::TearDown();
    }
    void hold()
    {
        struct stat st{};
        ASSERT_EQ(stat(dir.path().c_str(), &st), 0);
        fileio::HoldFolder(dir.path(), st.st_dev, st.st_ino);
    }
    // The link name -> target pairs below the program folder, made with
    // every target's folder; "OTHER" and "HOME" stand for the names of the
    // other folder and the program folder as seen from their parent.
    void link(const std::string &name, std::string target)
    {
        for (const auto &[word, folder] : {std::pair{"OTHER", other.path()}, std::pair{"HOME", dir.path()}})
            if (const size_t at = target.find(word); at != std::string::npos)
                target.replace(at, std::string(word).size(), fs::path(folder).filename().string());
        fs::remove_all(dir.file(name));
        fs::create_symlink(target, dir.file(name));
    }
    testutil::TempDir other;
    std::unique_ptr<TModifyForm> modify;
};

} // namespace

TEST_F(LinkedSave, TheCatalogueAndACompilationAreSavedThroughTheUsersOwnLinks)
{
    struct Row {
        const char *name;
        std::vector<std::pair<std::string, std::string>> links;
        std::string catalogue, compilations;   // where the saves land, below the parent of both folders
    } rows[] = {
        {"../x", {{"MIXDECK.ini", "../OTHER/MIXDECK.ini"}, {"Compilations", "../OTHER/tapes"}},
         "OTHER/MIXDECK.ini", "OTHER/tapes"},
        {"../HOME/x, back inside", {{"MIXDECK.ini", "../HOME/real.ini"}, {"Compilations", "../HOME/real-tapes"}},
         "HOME/real.ini", "HOME/real-tapes"},
        {"a chain of two relative links",
         {{"MIXDECK.ini", "catalogue"}, {"catalogue", "../OTHER/MIXDECK.ini"}, {"Compilations", "tapes"},
          {"tapes", "./sub/../../OTHER/tapes"}},
         "OTHER/MIXDECK.ini", "OTHER/tapes"},
    };
    const auto at = [&](std::string p) {
        for (const auto &[word, folder] : {std::pair{"OTHER", other.path()}, std::pair{"HOME", dir.path()}})
            if (p.rfind(word, 0) == 0)
                p = folder + p.substr(std::string(word).size());
        return p;
    };
    fs::create_directories(dir.file("sub"));
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        modify.reset();
        form.reset();
        fileio::ReleaseHeldFolder();
        const std::string catalogue = at(row.catalogue), compilations = at(row.compilations);
        fs::create_directories(compilations);
        testutil::writeFile(catalogue, kThreeDiscs);
        for (const auto &[name, target] : row.links)
            link(name, target);
        hold();
        make();
        dialogs.Reset();

        // The editor's save: through the link to the catalogue it names.
        modify = std::make_unique<TModifyForm>();
        modify->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(modify.get()));
        TEnhListView *discs = modify->ui->CDDBView;
        int row0 = -1;
        for (int r = 0; r < discs->Items.Count(); ++r)
            if (discs->Items[r]->CellText(3) == "00000000000C3B2B")
                row0 = r;
        ASSERT_GE(row0, 0);
        QTest::mouseClick(discs->viewport(), Qt::LeftButton, Qt::NoModifier, discs->GetItemRect(row0, 0).center());
        QTest::keyClick(modify->ui->ArtistEdit, Qt::Key_End);
        QTest::keyClicks(modify->ui->ArtistEdit, " Linked");
        QTest::mouseClick(modify->ui->SaveDBBtn, Qt::LeftButton);
        EXPECT_TRUE(dialogs.MessageBoxes().empty()) << dialogs.MessageBoxes()[0].text;
        EXPECT_EQ(TMemIniFile(catalogue).ReadString("00000000000C3B2B", "artist", ""), "Artist One Linked");

        // A compilation: into the folder the link names.
        dialogs.AnswerPath(dir.file("Compilations/linked"));
        ui().SaveCompilationMenuItem->setEnabled(true);
        ui().SaveCompilationMenuItem->trigger();
        EXPECT_TRUE(dialogs.MessageBoxes().empty()) << dialogs.MessageBoxes()[0].text;
        EXPECT_NE(testutil::readFile(compilations + "/linked.cmp").find("[INFOS]"), std::string::npos);
        EXPECT_EQ(testutil::words(ui().CompilationName->text()), "linked.cmp");

        for (const auto &[name, target] : row.links)
            EXPECT_TRUE(fs::is_symlink(dir.file(name))) << name;
    }
}

TEST_F(LinkedSave, ARefusedSaveSaysWhyInItsBox)
{
    // The compilations folder is a link that leads back to itself: the
    // compilation's box names the file and the system's reason.
    link("Compilations", "sub/../Compilations");
    fs::create_directories(dir.file("sub"));
    hold();
    make();
    dialogs.AnswerPath(dir.file("Compilations/linked"));
    ui().SaveCompilationMenuItem->setEnabled(true);
    ui().SaveCompilationMenuItem->trigger();
    ASSERT_EQ(dialogs.MessageBoxes().size(), 1u);
    EXPECT_EQ(dialogs.MessageBoxes()[0].ShownText(),
              "Unable to write to " + dir.file("Compilations/linked.cmp") + ": Too many levels of symbolic links");
    EXPECT_TRUE(fs::is_symlink(dir.file("Compilations")));
}

TEST_F(LinkedSave, ACompilationSavedOntoAPipeOrADeviceIsRefusedAndTheNodeStays)
{
    // Yes to "replace?" where a named pipe or the null device stands: the
    // box names what stands there, the save neither waits on the pipe nor
    // replaces the node.
    using testutil::NotAFile;
    hold();
    make();
    for (const auto &[kind, name, is] : {std::tuple{NotAFile::Pipe, "pipe", "a named pipe"},
                                         std::tuple{NotAFile::Device, "device", "a character device"}}) {
        SCOPED_TRACE(name);
        const std::string node = dir.file(std::string(name) + ".cmp");
        if (!testutil::makeNotAFile(kind, node)) {
            ASSERT_EQ(kind, NotAFile::Device) << std::strerror(errno);
            std::printf("no device node made here: %s\n", std::strerror(errno));
            continue;
        }
        struct stat before{};
        ASSERT_EQ(lstat(node.c_str(), &before), 0);
        dialogs.Reset();
        dialogs.AnswerPath(node);
        ui().SaveCompilationMenuItem->setEnabled(true);
        ui().SaveCompilationMenuItem->trigger();
        ASSERT_EQ(dialogs.MessageBoxes().size(), 1u);
        EXPECT_EQ(dialogs.MessageBoxes()[0].ShownText(),
                  "\"" + node + "\" was not written: it is " + is + ", not a file.");
        struct stat after{};
        ASSERT_EQ(lstat(node.c_str(), &after), 0);
        EXPECT_EQ(after.st_mode, before.st_mode);
        EXPECT_EQ(after.st_ino, before.st_ino);
        EXPECT_EQ(after.st_rdev, before.st_rdev);
        EXPECT_TRUE(ui().SaveCompilationMenuItem->isEnabled());
    }
}
