#include "app/Startup.h"
#include "app/ScriptedUser.h"
#include "app/SingleCopy.h"
#include "app/TapePrint.h"

#include "compilation/About.h"
#include "compilation/Main.h"
#include "compilation/ManageDB.h"
#include "controls/Provcl.h"
#include "discdb/AddCD.h"
#include "discdb/AdviceSubmit.h"
#include "discdb/CDDB.h"
#include "discdb/ChooseCD.h"
#include "discdb/NetPump.h"
#include "discdb/Queue.h"
#include "discdb/Submit.h"
#include "platform/AppPaths.h"
#include "platform/Cp1252.h"
#include "platform/Dialogs.h"
#include "platform/HandlerGuard.h"
#include "platform/HookVariable.h"
#include "platform/SysUtils.h"
#include "platform/SystemText.h"
#include "support/SupConst.h"
#include "support/WinHook.h"
#include "webupdate/Cabfdi.h"
#include "webupdate/Update.h"
#include "webupdate/WuInstall.h"
#include "webupdate/WuProcess.h"

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <QTimer>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <poll.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace Startup {

namespace {
const char *const kTitle = "MIXDECK";
}

namespace {

// For the start-up benchmark: once the main window has painted for the
// first time, says so on standard output and ends the program.
class FirstPaintProbe : public QObject {
public:
    using QObject::QObject;
    bool eventFilter(QObject *watched, QEvent *e) override
    {
        if (e->type() == QEvent::Paint && !seen_) {
            seen_ = true;
            QTimer::singleShot(0, [] {
                std::fputs("first paint\n", stdout);
                std::fflush(stdout);
                QApplication::quit();
            });
        }
        return QObject::eventFilter(watched, e);
    }

private:
    bool seen_ = false;
};

// The process of this user that holds the folder's lock as the updater
// does; 0 when none.
pid_t UpdaterHolding(const std::string &folder)
{
    struct stat st{};
    if (stat(folder.empty() ? "/" : folder.c_str(), &st) != 0)
        return 0;
    std::FILE *locks = std::fopen("/proc/locks", "re");
    if (!locks)
        return 0;
    pid_t updater = 0;
    SingleCopy::LockHolderUid(locks, st.st_dev, st.st_ino, [&updater](long long pid) -> long long {
        struct stat proc{};
        const std::string dir = "/proc/" + std::to_string(pid);
        if (stat(dir.c_str(), &proc) != 0)
            return -1;
        std::FILE *comm = std::fopen((dir + "/comm").c_str(), "re");
        char name[64] = "";
        if (comm) {
            if (!std::fgets(name, sizeof name, comm))
                name[0] = '\0';
            std::fclose(comm);
        }
        name[std::strcspn(name, "\n")] = '\0';
        if (proc.st_uid == getuid() && std::strcmp(name, wuprocess::UpdaterFileName) == 0)
            updater = pid_t(pid);
        return proc.st_uid;
    });
    std::fclose(locks);
    return updater;
}

// What came of a start's wait for the updater.
enum class TUpdaterWait { Ended, Quit, TooLong };

// The small window a start shows while it waits for the updater: what it
// waits for, and a way to stop waiting.
class TUpdaterWaitWindow : public QDialog {
public:
    explicit TUpdaterWaitWindow(const std::string &folder)
    {
        setObjectName(QStringLiteral("TUpdaterWaitForm"));
        setWindowTitle(QString::fromLatin1(kTitle));
        auto *layout = new QVBoxLayout(this);
        const std::string shown = systemtext::Name(SingleCopy::FolderName(folder));
        auto *text = new QLabel(
            FromAnsi("An update is being installed in \"" + shown + "\". MIXDECK starts once it has ended."), this);
        text->setObjectName(QStringLiteral("WaitLbl"));
        text->setTextFormat(Qt::PlainText);
        text->setWordWrap(true);
        layout->addWidget(text);
        auto *quit = new QPushButton(QStringLiteral("&Quit"), this);
        quit->setObjectName(QStringLiteral("QuitBtn"));
        layout->addWidget(quit, 0, Qt::AlignRight);
        // Quit, Escape and closing the window all stop the wait.
        connect(quit, &QPushButton::clicked, this, &QDialog::reject);
        connect(this, &QDialog::finished, this, [this] { stopped_ = true; });
    }
    bool Stopped() const { return stopped_; }

private:
    bool stopped_ = false;
};

// While the updater installs an update in the folder, the start shows so
// at once and waits for it, its window getting its events at least every
// 50 ms: Ended once the updater has ended; Quit when the user stopped the
// wait; TooLong, after saying so, when it has not ended within a minute.
TUpdaterWait WaitForUpdater(const std::string &folder)
{
    pid_t updater = UpdaterHolding(folder);
    if (updater == 0)
        return TUpdaterWait::Ended;
    std::fprintf(stderr, "MIXDECK: an update is being installed in %s; waiting for it to end\n",
                 SingleCopy::FolderName(folder).c_str());
    TUpdaterWaitWindow window(folder);
    window.show();
    // The wait sleeps on the end of the updater that holds the folder now:
    // when another one holds it next, its own end is waited for. An end
    // once seen is not waited for again (it would wake the wait at once,
    // every round); without a pidfd (-1, which poll passes over) the wait
    // is the slice.
    pid_t watched = 0;
    int fd = -1;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (updater != 0 && !window.Stopped() && std::chrono::steady_clock::now() < deadline) {
        if (updater != watched) {
            if (fd >= 0)
                close(fd);
            watched = updater;
            fd = int(syscall(SYS_pidfd_open, updater, 0));
        }
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 50) > 0 && (p.revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL))) {
            close(fd);
            fd = -1;
        }
        QCoreApplication::processEvents();
        updater = UpdaterHolding(folder);
    }
    if (fd >= 0)
        close(fd);
    const bool stopped = window.Stopped();
    window.hide();
    if (updater == 0)
        return TUpdaterWait::Ended;
    if (stopped)
        return TUpdaterWait::Quit;
    Dialogs::ShowMessage("An update is being installed in " + systemtext::Name(SingleCopy::FolderName(folder)) +
                         ". Start MIXDECK again once it has ended.");
    return TUpdaterWait::TooLong;
}

} // namespace

void CreateWindows(Windows &windows)
{
    if (const char *fail = HookVariable("MIXDECK_STARTUP_FAIL"))
        throw Exception(fail);
    InitSupConst();
    RegisterProCursors();
    SetHookExceptionHandler([](QObject *, std::exception_ptr e) { HandlerGuard::ShowException(e); });
    // Network waits keep every window alive; the grabbing window below
    // holds the program's one anti-freeze.
    netpump::Install();

    // The long-lived windows, in this order; the main window first, so it
    // is the application's main window.
    auto *main = new TMainForm;
    windows.emplace_back(main);
    auto *grab = new TGrabCDForm;
    windows.emplace_back(grab);
    auto *modify = new TModifyForm;
    windows.emplace_back(modify);
    auto *about = new TAboutForm;
    windows.emplace_back(about);
    // The options window loads the settings into itself and the grabbing
    // window's category box; the grabbing window reloads them on each show.
    auto *options = new TCDDBOptForm(main->CDDBIniFile, grab->findChild<QComboBox *>("CategBox"));
    windows.emplace_back(options);
    grab->LoadSettings = [options] { options->LoadCDDBOptions(); };
    windows.emplace_back(new TChooseCDForm);
    auto *advice = new TAdviceForm;
    windows.emplace_back(advice);
    // The grabbing window's submission keeps its mail client for the
    // window's lifetime.
    auto submission =
        std::make_shared<TEntrySubmission>(*grab, [options] { return options->Options(); }, *advice);
    grab->SubmitToInternet = [submission] { submission->Submit_MenuItemClick(); };
    // The tape reports, never shown; the main window keeps them.
    BindTapePrinting(*main, std::make_shared<TTapeReports>());
    auto *queue = new TQueueForm;
    windows.emplace_back(queue);
    queue->LoadSettings = [options] { options->LoadCDDBOptions(); };
    queue->Settings = [options] { return options->Options(); };
    // The update window with the main window's web update component; the
    // component ends the program through the main window's Exit after the
    // updater has started.
    auto webUpdate = std::make_unique<TWebUpdate>();
    SetupMainWebUpdate(*webUpdate);
    auto *update = new TUpdateForm(main, std::move(webUpdate));
    update->ExitProgram = [main] { main->ExitMenuClick(); };
    windows.emplace_back(update);

    main->GrabCDForm = grab;
    main->ModifyForm = modify;
    main->AboutForm = about;
    main->CDDBOptForm = options;
    main->QueueForm = queue;
    main->UpdateForm = update;
    main->FillAboutVersion = [about](const std::array<int, 4> &v) { about->SetVersion(v); };
    if (HookVariable("MIXDECK_EXIT_AFTER_FIRST_PAINT"))
        main->installEventFilter(new FirstPaintProbe(main));
    main->show();
}

int Run(TApplication &app)
{
    // The program folder is fixed here, absolute, for the whole run: what
    // the environment or the current folder say later changes nothing.
    SingleCopy::Claim claim(AppPaths::FixProgramFolder());
    Windows windows;
    std::unique_ptr<ScriptedUser> user;
    int status = 0;
    try {
        Dialogs::SetApplicationTitle(kTitle);
        QApplication::setApplicationName(QString::fromLatin1(kTitle));
        // One copy per program folder, settled before anything is written;
        // from here on later starts are heard, also while a message box of
        // the start-up waits.
        const TUpdaterWait waited = WaitForUpdater(AppPaths::ProgramFolder());
        if (waited != TUpdaterWait::Ended)
            status = waited == TUpdaterWait::Quit ? 0 : 1;
        else if (SingleCopy::ClaimProgramFolder(claim, status)) {
            // What cabinet extractions killed in this folder left goes now,
            // and an install that began and did not end is finished (the
            // update window tells what came of it).
            const std::string folder = AppPaths::ProgramFolder();
            CabSweepStaging(folder.empty() ? "/" : folder);
            wuinstall::TAtStart finished = wuinstall::FinishAtStart(folder.empty() ? "/" : folder);
            user = ScriptedUser::FromEnvironment();
            CreateWindows(windows);
            auto *main = static_cast<TMainForm *>(windows.front().get());
            // The update's restart brings back this very program.
            if (auto *update = qobject_cast<TUpdateForm *>(main->UpdateForm)) {
                update->WebUpdate->RestartProgram = AppPaths::ExecutablePath();
                update->WebUpdate->FinishedAtStart = std::move(finished.Finished);
                update->WebUpdate->NotFinishedAtStart = std::move(finished.Problems);
            }
            claim.SetWindow(main);
            if (user)
                user->Ready();
            status = app.exec();
        }
    } catch (...) {
        HandlerGuard::ShowException(std::current_exception());
        status = 1;
    }
    // Windows go before the application object, last created first.
    while (!windows.empty())
        windows.pop_back();
    return status;
}

} // namespace Startup
