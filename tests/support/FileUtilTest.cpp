// File utilities and the progress registry on real files in a temporary
// folder.
#include "support/FileUtil.h"

#include "common/TestUtil.h"
#include "platform/ScriptedDialogs.h"
#include "platform/SysUtils.h"
#include "support/Dateutil.h"
#include "support/ProgReg.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QProgressBar>
#include <QSlider>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using testutil::TempDir;
using testutil::fileExists;
using testutil::readFile;
using testutil::writeFile;

namespace {

// A progress bar that records every value it is given.
class RecordingBar : public QProgressBar {
public:
    RecordingBar()
    {
        // Records every distinct value the bar takes; because valueChanged fires only on a change,
        // repeated values appear once.
        connect(this, &QProgressBar::valueChanged, this, [this](int v) { values.push_back(v); });
    }
    std::vector<int> values;
};

} // namespace

TEST(FileUtil, NamesTable)
{
    // Each got is computed when the table is built, so a throwing call fails the whole test here.
    struct Case {
        std::string got, want;
    } cases[] = {
        {NormalDir("/tmp"), "/tmp/"},
        {NormalDir("/tmp/"), "/tmp/"},
        {NormalDir(""), ""},
        {NormalDir("C:"), "C:"},
        {NormalDir("C:\\TEMP\\"), "C:\\TEMP\\"},
        {RemoveBackSlash("/tmp/"), "/tmp"},
        {RemoveBackSlash("C:\\TEMP\\"), "C:\\TEMP"},
        {RemoveBackSlash("/"), "/"},
        {RemoveBackSlash("\\"), "\\"},
        {RemoveBackSlash("/tmp"), "/tmp"},
    };
    // NormalDir adds a trailing slash only to non-empty paths that lack a separator, and leaves
    // "C:" alone. RemoveBackSlash strips one trailing separator of either kind but leaves a lone
    // root.
    for (const Case &c : cases)
        EXPECT_EQ(c.got, c.want);
    EXPECT_FALSE(ValidFileName(""));
    EXPECT_FALSE(ValidFileName("a\"b"));
    for (const char *bad : {"a<b", "a>b", "a[b", "a]b", "a|b"})
        EXPECT_FALSE(ValidFileName(bad)) << bad;
    EXPECT_TRUE(ValidFileName("tape 1.txt"));
    // An empty list of masks counts as success.
    EXPECT_TRUE(DeleteFilesEx({}));
}

TEST(FileUtil, CopyFileExCopiesWithProgressAndKeepsTheDate)
{
    TempDir dir;
    const std::string data(20000, 'x');
    writeFile(dir.file("a.bin"), data);
    // Sets both access and modification times to a fixed point in the past, so the date check
    // below can tell a kept date from the copy time.
    struct timespec old[2] = {{1000000000, 0}, {1000000000, 0}};
    utimensat(AT_FDCWD, dir.file("a.bin").c_str(), old, 0);

    RecordingBar bar;
    // Into an existing folder the copy keeps the source's name; missing
    // folders on the way are made.
    ForceDirectories(dir.file("sub/deeper"));
    // Into an existing folder the copy keeps the source name a.bin.
    CopyFileEx(dir.file("a.bin"), dir.file("sub/deeper"), false, false, &bar);
    EXPECT_EQ(readFile(dir.file("sub/deeper/a.bin")), data);
    EXPECT_EQ(bar.maximum(), 20000);
    // Progress goes up in 8192-byte blocks: 0, 8192, 16384, then the remaining 3616 bytes reach
    // 20000, and the bar is set back to 0 when the copy ends.
    EXPECT_EQ(bar.values, (std::vector<int>{0, 8192, 16384, 20000, 0}));
    // CopyFile creates the missing folders new and folder on its way.
    CopyFile(dir.file("a.bin"), dir.file("new/folder/b.bin"));
    EXPECT_EQ(readFile(dir.file("new/folder/b.bin")), data);
    EXPECT_EQ(GetFileSize(dir.file("new/folder/b.bin")), 20000);
    EXPECT_EQ(FileDateTime(dir.file("new/folder/b.bin")), FileDateTime(dir.file("a.bin")));
    EXPECT_EQ(ExtractYear(FileDateTime(dir.file("a.bin"))), 2001);

    EXPECT_EQ(GetFileSize(dir.file("missing")), -1);
    // A folder gives -1 just like a missing file, so a size of -1 does not mean the path is
    // absent.
    EXPECT_EQ(GetFileSize(dir.path()), -1);
    EXPECT_EQ(FileDateTime(dir.file("missing")), NullDate);
    EXPECT_TRUE(HasAttr(dir.path(), faDirectory));
    EXPECT_TRUE(HasAttr(dir.file("a.bin"), faArchive));
    EXPECT_FALSE(HasAttr(dir.file("a.bin"), faDirectory));
    // A missing file matches no attribute mask, not even 0.
    EXPECT_FALSE(HasAttr(dir.file("missing"), 0));
}

TEST(FileUtil, CopyFileExRefusesSelfCopiesAndReleasesEverythingOnError)
{
    TempDir dir;
    writeFile(dir.file("a.txt"), "precious");
    // A symbolic link to the source, one of the four spellings below that all name the same file.
    symlink(dir.file("a.txt").c_str(), dir.file("link.txt").c_str());
    // The number of open descriptors before the failing copies, compared at the end to catch leaks
    // on the error paths.
    const int fds = int(testutil::openDescriptors());
    RecordingBar bar;
    // Destinations: the source itself, its own folder (where the copy keeps its name), a link to
    // it, and a path with "./". Each must be refused as a copy onto itself.
    for (const std::string &dest : {dir.file("a.txt"), dir.path(), dir.file("link.txt"),
                                    dir.path() + "/./a.txt"}) {
        try {
            CopyFileEx(dir.file("a.txt"), dest, true, false, &bar);
            ADD_FAILURE() << dest;
        } catch (const EFCreateError &e) {
            EXPECT_NE(e.Message.find("onto itself"), std::string::npos) << e.Message;
        }
        // Each refused copy must leave the source's contents untouched.
        EXPECT_EQ(readFile(dir.file("a.txt")), "precious");
    }
    try {
        CopyFile(dir.file("missing.txt"), dir.file("x.txt"));
        ADD_FAILURE();
    } catch (const EFOpenError &e) {
        // A missing source raises EFOpenError whose message names the path.
        EXPECT_EQ(testutil::shown(e.Message), "Cannot open file " + dir.file("missing.txt"));
    }
    // A destination that cannot be made: a file stands where its folder
    // should be.
    writeFile(dir.file("blocker"), "");
    bar.values.clear();
    EXPECT_THROW(CopyFileEx(dir.file("a.txt"), dir.file("blocker/x.txt"), false, false, &bar),
                 EFCreateError);
    // On failure the progress bar is set back to 0 as well.
    EXPECT_EQ(bar.values.back(), 0);  // the progress is set back
    EXPECT_EQ(int(testutil::openDescriptors()), fds);
    // Nothing is left behind beside the source.
    EXPECT_FALSE(fileExists(dir.file("x.txt")));
}

TEST(FileUtil, ReadOnlyDestinationsAreReplacedOnlyWhenAsked)
{
    TempDir dir;
    testutil::openToAll(dir.path());
    // The folder is made writable for everyone, so an unprivileged process may replace a file in
    // it even though it cannot write to the file itself.
    chmod(dir.path().c_str(), 0777);
    writeFile(dir.file("src.txt"), "new");
    writeFile(dir.file("dst.txt"), "old");
    chmod(dir.file("src.txt").c_str(), 0644);
    // The destination is read-only for every user and is handed to a different owner.
    chmod(dir.file("dst.txt").c_str(), 0444);
    chown(dir.file("dst.txt").c_str(), 65534, 65534);
    // The lambda joins each step's outcome into one string, so a single comparison checks the
    // whole sequence.
    const std::string result = testutil::runUnprivileged([&] {
        std::string r;
        try {
            // Plain CopyFile cannot open the read-only destination and must fail with "Cannot
            // create file", leaving the old contents.
            CopyFile(dir.file("src.txt"), dir.file("dst.txt"));
            r += "copied;";
        } catch (const EFCreateError &e) {
            r += testutil::shown(e.Message) + ";";
        }
        r += readFile(dir.file("dst.txt")) + ";";
        // CopyFileEx with true replaces the read-only destination through the writable folder,
        // which is why the last part reads new.
        CopyFileEx(dir.file("src.txt"), dir.file("dst.txt"), true, false, nullptr);
        r += readFile(dir.file("dst.txt"));
        return r;
    });
    EXPECT_EQ(result, "Cannot create file " + dir.file("dst.txt") + ";old;new");
}

TEST(FileUtil, ClearDirNeverFollowsLinksAndRefusesTheRoot)
{
    TempDir outside, dir;
    writeFile(outside.file("keep.txt"), "keep");
    ForceDirectories(dir.file("tree/a/b"));
    writeFile(dir.file("tree/a/b/f.txt"), "1");
    writeFile(dir.file("tree/.hidden"), "2");
    writeFile(dir.file("tree/top.txt"), "3");
    // A link to a folder outside the tree; clearing must remove the link itself without entering
    // the folder.
    symlink(outside.path().c_str(), dir.file("tree/a/linkdir").c_str());
    symlink(outside.file("keep.txt").c_str(), dir.file("tree/linkfile").c_str());
    // A read-only file is still removed.
    chmod(dir.file("tree/top.txt").c_str(), 0444);

    // Without deleting: emptied, folders kept.
    EXPECT_TRUE(ClearDir(dir.file("tree"), false));
    EXPECT_TRUE(DirExists(dir.file("tree/a/b")));
    EXPECT_FALSE(fileExists(dir.file("tree/a/b/f.txt")));
    EXPECT_FALSE(fileExists(dir.file("tree/.hidden")));
    // FileGetAttr gives -1 because the link itself is gone, while the folder it pointed to keeps
    // keep.txt.
    EXPECT_EQ(FileGetAttr(dir.file("tree/a/linkdir")), -1);
    EXPECT_EQ(readFile(outside.file("keep.txt")), "keep");

    // With deleting: everything, the folder too.
    writeFile(dir.file("tree/a/again.txt"), "4");
    EXPECT_TRUE(ClearDir(dir.file("tree"), true));
    EXPECT_FALSE(DirExists(dir.file("tree")));

    // A folder that is a link, a missing folder and the root are refused.
    symlink(outside.path().c_str(), dir.file("alias").c_str());
    // A folder that is a link is refused as a whole, and so is a path that runs through it
    // (alias/keep.txt).
    EXPECT_FALSE(ClearDir(dir.file("alias"), true));
    EXPECT_EQ(readFile(outside.file("keep.txt")), "keep");
    EXPECT_FALSE(ClearDir(dir.file("nothing"), false));
    EXPECT_FALSE(ClearDir(dir.file("alias/keep.txt"), false));
    // The root is refused however it is spelt, including "/tmp/..", which resolves to it.
    EXPECT_FALSE(ClearDir("/", false));
    EXPECT_FALSE(ClearDir("//", true));
    EXPECT_FALSE(ClearDir("/tmp/..", true));
    // A sanity check that the system folders are still there after the refused calls.
    EXPECT_TRUE(fileExists("/etc/hostname") || DirExists("/etc"));
}

TEST(FileUtil, DeleteFilesAndMoves)
{
    TempDir dir;
    for (const char *n : {"a.tmp", "b.tmp", ".c.tmp", "keep.txt"})
        writeFile(dir.file(n), n);
    // A folder whose name matches the mask is not deleted; only files are.
    ForceDirectories(dir.file("d.tmp"));
    EXPECT_TRUE(DeleteFiles(dir.file("*.tmp")));
    EXPECT_FALSE(fileExists(dir.file("a.tmp")));
    EXPECT_FALSE(fileExists(dir.file("b.tmp")));
    EXPECT_TRUE(fileExists(dir.file(".c.tmp")));  // names beginning with "." are skipped
    EXPECT_TRUE(DirExists(dir.file("d.tmp")));
    // When no file matches any more, DeleteFiles reports false.
    EXPECT_FALSE(DeleteFiles(dir.file("*.tmp")));  // no match any more
    // A mask that matches nothing makes the list call fail; keep.txt, the second entry, is still
    // there afterwards.
    EXPECT_FALSE(DeleteFilesEx({dir.file("*.none"), dir.file("keep.txt")}));
    EXPECT_TRUE(fileExists(dir.file("keep.txt")));

    MoveFile(dir.file("keep.txt"), dir.file("d.tmp/moved.txt"));
    EXPECT_EQ(readFile(dir.file("d.tmp/moved.txt")), "keep.txt");
    EXPECT_FALSE(fileExists(dir.file("keep.txt")));
    // Moving a missing file raises EFOpenError, like copying one does.
    EXPECT_THROW(MoveFile(dir.file("gone.txt"), dir.file("x.txt")), EFOpenError);
}

TEST(FileUtil, FileOperatorCopiesDeletesAndAsks)
{
    TempDir dir;
    writeFile(dir.file("one.txt"), "1");
    writeFile(dir.file("two.txt"), "2");
    ForceDirectories(dir.file("out"));
    ScriptedDialogs dialogs;
    // While the scope lives, message boxes go to the scripted service and are answered from its
    // script instead of being shown.
    Dialogs::ScopedService scope(dialogs);

    TFileOperator op;
    op.Source = dir.file("*.txt");
    op.Destination = dir.file("out");
    // flNoConfirmation copies every match of the wildcard into out without asking.
    op.Options = flNoConfirmation;
    EXPECT_TRUE(op.Execute());
    EXPECT_EQ(readFile(dir.file("out/one.txt")), "1");
    EXPECT_EQ(readFile(dir.file("out/two.txt")), "2");

    // Again, renaming on collision.
    op.Options = flRenameOnCollision;
    op.Source = dir.file("one.txt");
    EXPECT_TRUE(op.Execute());
    EXPECT_EQ(readFile(dir.file("out/Copy of one.txt")), "1");

    // Asked before replacing: Cancel aborts.
    op.Options = 0;
    dialogs.AnswerButton(Dialogs::Button::Cancel);
    EXPECT_FALSE(op.Execute());
    EXPECT_TRUE(op.Aborted);

    // Deleting without undo or questions.
    TFileOperator del;
    del.Operation = foDelete;
    del.Options = flNoConfirmation;
    // Several sources go into one string, separated by ";".
    del.Source = dir.file("out/one.txt") + ";" + dir.file("out/two.txt");
    EXPECT_TRUE(del.Execute());
    EXPECT_FALSE(fileExists(dir.file("out/one.txt")));
    EXPECT_FALSE(fileExists(dir.file("out/two.txt")));
}

TEST(FileUtil, DesktopLinksGoToTheSpecialFolders)
{
    TempDir dir;
    const char *old = std::getenv("XDG_CONFIG_HOME");
    const std::string saved = old ? old : "";
    // Points the desktop configuration folder at the temporary folder; the original value is saved
    // above and restored at the end.
    setenv("XDG_CONFIG_HOME", dir.path().c_str(), 1);
    // CSIDL_STARTUP maps to the autostart folder, and the link name becomes the .desktop file
    // name.
    CreateFileLink("/opt/my \"app\"/run", "My App", CSIDL_STARTUP);
    const std::string text = readFile(dir.file("autostart/My App.desktop"));
    // Lines of the entry end in CR LF.
    EXPECT_NE(text.find("[Desktop Entry]\r\n"), std::string::npos) << text;
    // The path is put in double quotes, and each quote inside it is written as two backslashes and
    // a quote.
    EXPECT_NE(text.find("Exec=\"/opt/my \\\\\"app\\\\\"/run\"\r\n"), std::string::npos) << text;
    DeleteFileLink("My App", CSIDL_STARTUP);
    EXPECT_FALSE(fileExists(dir.file("autostart/My App.desktop")));
    // A folder id without a mapping raises EInOutError.
    EXPECT_THROW(CreateFileLink("/bin/true", "x", 0x7777), EInOutError);
    if (old)
        setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
    else
        unsetenv("XDG_CONFIG_HOME");
}

TEST(ProgressRegistry, SetsPropertiesByNameThroughTheRegisteredClass)
{
    QProgressBar bar;
    QLabel label;
    EXPECT_TRUE(SupportsProgressControl(&bar));
    EXPECT_FALSE(SupportsProgressControl(&label));
    // A null object is not supported.
    EXPECT_FALSE(SupportsProgressControl(nullptr));
    EXPECT_TRUE(SetProgressMax(&bar, 500));
    EXPECT_TRUE(SetProgressValue(&bar, 120));
    EXPECT_EQ(bar.maximum(), 500);
    EXPECT_EQ(bar.value(), 120);
    EXPECT_FALSE(SetProgressValue(&label, 3));

    // A derived class through the base record; a later record for it wins.
    QSlider slider;
    EXPECT_FALSE(SupportsProgressControl(&slider));
    // Arguments after the class: the names of the maximum, minimum and progress properties. A
    // record for a base class also covers classes derived from it.
    RegisterProgressControl(&QAbstractSlider::staticMetaObject, "maximum", "minimum", "value");
    EXPECT_TRUE(SetProgressMax(&slider, 50));
    EXPECT_EQ(slider.maximum(), 50);
    // A later record for the exact class takes precedence over the base record. Here the maximum
    // name points at "minimum" and the progress name at a string property.
    RegisterProgressControl(&QSlider::staticMetaObject, "minimum", "maximum", "objectName");
    EXPECT_TRUE(SetProgressMax(&slider, 7));  // the "maximum" name points at minimum now
    EXPECT_EQ(slider.minimum(), 7);
    // Setting a number through a string property is refused and leaves it unchanged.
    EXPECT_FALSE(SetProgressValue(&slider, 1));  // a string property is refused
    EXPECT_TRUE(slider.objectName().isEmpty());
    EXPECT_TRUE(SetProgressMax(&bar, 9));
    EXPECT_EQ(bar.maximum(), 9);
    // Unregistering the base removes the derived records too.
    UnRegisterProgressControl(&QAbstractSlider::staticMetaObject);
    EXPECT_FALSE(SupportsProgressControl(&slider));
    EXPECT_TRUE(SupportsProgressControl(&bar));

    // Names are cut to 63 characters; unknown names give false.
    TProgressList list;
    list.Add(&QLabel::staticMetaObject, std::string(70, 'm'), "nope", "margin");
    // Names longer than 63 characters are cut to 63.
    EXPECT_EQ(list.Items().back().MaxPropName, std::string(63, 'm'));
    EXPECT_FALSE(SetProgressProperty(list, &label, TProgressProperty::Max, 1));
    EXPECT_TRUE(SetProgressProperty(list, &label, TProgressProperty::Progress, 4));
    EXPECT_EQ(label.margin(), 4);

    // Removing and registering QProgressBar again brings the global registry back to its default
    // for later tests.
    UnRegisterProgressControl(&QProgressBar::staticMetaObject);
    EXPECT_FALSE(SupportsProgressControl(&bar));
    RegisterProgressControl(&QProgressBar::staticMetaObject, "maximum", "minimum", "value");
}
