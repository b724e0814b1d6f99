// Presses Start in the update window of a program folder, as whoever runs
// it, and prints what came of it: the verdict and its colour, every box
// other than a question, and what this start and the next would tell of
// the record of unfinished installs. The web update tests start it as
// another account; a process of its own makes the windows, as the tests'
// own process, whose toolkit has threads, cannot fork one that does.
//
// usage: mixdeck_own_record_probe PROGRAM_FOLDER
// The folder holds WebUpdate.ini with the update's address; every question
// is answered Yes, and the run extracts the cabinets it brings itself.
#include "common/TestUtil.h"
#include "platform/Cp1252.h"
#include "platform/Graphics.h"
#include "platform/ScriptedDialogs.h"
#include "webupdate/Update.h"
#include "webupdate/WuInstall.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QWidget>
#include <QtTest/QTest>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

namespace {

std::string ColourName(const QLabel *label)
{
    const TColor c = QColorToColor(label->palette().color(QPalette::WindowText));
    return c == clGreen ? "green" : c == clOlive ? "olive" : c == clRed ? "red" : "another colour";
}

// What a start tells of the record, one line each.
std::string StartSays(const std::string &folder)
{
    const wuinstall::TAtStart told = wuinstall::FinishAtStart(folder);
    std::string text;
    for (const std::string &line : told.Finished)
        text += "news: " + testutil::shown(line) + "\n";
    for (const std::string &line : told.Problems)
        text += "problem: " + testutil::shown(line) + "\n";
    return text.empty() ? "nothing\n" : text;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fputs("usage: mixdeck_own_record_probe PROGRAM_FOLDER\n", stderr);
        return 2;
    }
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    const std::string folder = argv[1];
    QApplication app(argc, argv);
    ScriptedDialogs dialogs;
    Dialogs::ScopedService use(dialogs);
    dialogs.AnswerButton(Dialogs::Button::Yes);
    std::string said;
    {
        QWidget mainWindow;
        auto wu = std::make_unique<TWebUpdate>();
        SetupMainWebUpdate(*wu);
        wu->AppFolder = folder;
        wu->RegistryFile = folder + "/WebUpdate.ini";
        wu->ExtractCAB = true;
        TUpdateForm form(&mainWindow, std::move(wu));
        form.show();
        QTest::mouseClick(form.findChild<QPushButton *>("StartUpdateBtn"), Qt::LeftButton);
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (form.WebUpdate->Busy() && std::chrono::steady_clock::now() < end)
            QTest::qWait(10);
        if (form.WebUpdate->Busy())
            said += "the run did not end\n";
        const QLabel *verdict = form.findChild<QLabel *>("DownloadStatusLbl");
        said += "verdict: " + ToAnsi(testutil::words(verdict->text())) + " (" + ColourName(verdict) + ")\n";
    }
    for (const auto &box : dialogs.MessageBoxes())
        if (box.icon != Dialogs::Icon::Question)
            said += "box: " + box.ShownText() + "\n";
    said += "this start: " + StartSays(folder);
    said += "the next start: " + StartSays(folder);
    std::fputs(said.c_str(), stdout);
    return 0;
}
