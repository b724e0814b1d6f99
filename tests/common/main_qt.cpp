#include "common/TestUtil.h"

#include <gtest/gtest.h>
#include <QApplication>
#include <QSettings>
#include <cstdlib>
#include <memory>

// Widget tests run on the offscreen platform unless the caller asked for
// another one (a real display for screenshots).
int main(int argc, char **argv)
{
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    // Without XDG_RUNTIME_DIR the toolkit makes its runtime folder in
    // $TMPDIR and leaves it there: the tests get one of their own (the
    // programs they start inherit it), removed at the end.
    std::unique_ptr<testutil::TempDir> runtime;
    if (!getenv("XDG_RUNTIME_DIR")) {
        runtime = std::make_unique<testutil::TempDir>();
        setenv("XDG_RUNTIME_DIR", runtime->path().c_str(), 1);
    }
    // The toolkit's file dialog keeps what it remembers (the folders
    // visited, its view) in the user's settings of the toolkit, in the home
    // folder the process had when they were first read: the tests keep them
    // in a folder of their own, removed at the end.
    const testutil::TempDir toolkitSettings;
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, QString::fromStdString(toolkitSettings.path()));
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, QString::fromStdString(toolkitSettings.path()));
    int result;
    {
        QApplication app(argc, argv);
        ::testing::InitGoogleTest(&argc, argv);
        result = RUN_ALL_TESTS();
    }
    return result;
}
