/*
 * Drives the program from lines on standard input. A socket notifier reads stdin into whole lines,
 * and each line either answers the innermost message box that waits or, once Ready has been
 * called, runs as a command ("click", "set" or "show" on a "Window.control" target), with its
 * result written to stderr. Message boxes go through a Dialogs service that waits in a nested
 * event loop for a line or the input's end; all other dialogs go to the plain Qt service. Commands
 * run from zero-delay timers owned by State::context, so a command's modal window does not hold
 * back the next line.
 */
#include "app/ScriptedUser.h"

#include "platform/Cp1252.h"
#include "platform/Dialogs.h"
#include "platform/HandlerGuard.h"
#include "platform/HookVariable.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QEventLoop>
#include <QLabel>
#include <QLineEdit>
#include <QSocketNotifier>
#include <QTimer>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// The longest line taken (a longer one is cut there), and the most lines
// that wait (one more is refused, and said so).
constexpr size_t kMaxLine = 4096;
constexpr size_t kMaxWaiting = 1000;

// Flushed after each write, so a reader of stderr sees every report as soon as it is made.
void Say(const std::string &text)
{
    std::fputs(text.c_str(), stderr);
    std::fflush(stderr);
}

// Names in ButtonsInOrder's order, separated by commas with no spaces; an empty set gives an empty
// string.
std::string ButtonList(Dialogs::Buttons set)
{
    std::string r;
    for (Dialogs::Button b : Dialogs::ButtonsInOrder(set))
        r += (r.empty() ? "" : ",") + std::string(Dialogs::ButtonName(b));
    return r;
}

// The first top-level widget whose objectName matches exactly; nullptr makes Run answer "not
// found".
QWidget *FindWindow(const std::string &name)
{
    for (QWidget *w : QApplication::topLevelWidgets())
        if (w->objectName().toStdString() == name)
            return w;
    return nullptr;
}

} // namespace

// Shared by the notifier, the answered boxes and the queued commands; ScriptedUser owns it and
// passes AnsweredBoxes a reference to it.
struct ScriptedUser::State {
    std::unique_ptr<QSocketNotifier> notifier;
    std::string partial;              // bytes of a line still without its end
    std::deque<std::string> lines;    // whole lines not yet taken
    bool ended = false;               // the input has ended
    bool ready = false;               // the main window is up
    std::vector<QEventLoop *> boxes;  // the boxes waiting for an answer, innermost last
    QObject context;                  // the owner of the queued calls

    void Read()
    {
        char buf[4096];
        const ssize_t n = read(STDIN_FILENO, buf, sizeof buf);
        // An interrupted or not-yet-ready read is not the end: the notifier fires again.
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            return;
        // End of input or a read error: the notifier is turned off so a closed stdin does not keep
        // firing it.
        if (n <= 0) {
            ended = true;
            notifier->setEnabled(false);
        }
        // Bytes past kMaxLine are dropped until the next newline, so a 5000-byte line is queued as
        // its first 4096 bytes. Bytes after the last newline stay in partial and are never queued
        // when the input ends.
        for (ssize_t i = 0; i < n; ++i) {
            if (buf[i] == '\n') {
                if (lines.size() < kMaxWaiting)
                    lines.push_back(partial);
                else
                    Say("MIXDECK script " + partial + " -> refused, too many lines wait\n");
                partial.clear();
            } else if (partial.size() < kMaxLine) {
                partial += buf[i];
            }
        }
        // Called even when no line was completed, so a waiting box also wakes when the input has
        // ended.
        Kick();
    }

    // Hands the next line on: to the box that waits, or to the commands.
    void Kick()
    {
        // The innermost box only quits its loop, and TakeAnswer checks again. Commands are
        // deferred to a zero timer so that Read returns before a command runs.
        if (!boxes.empty())
            boxes.back()->quit();
        else if (ready && !lines.empty())
            QTimer::singleShot(0, &context, [this] { RunNext(); });
    }

    // The answer of a box: false when the input ended first.
    bool TakeAnswer(std::string &line)
    {
        // Loops because a box is woken by any read, also one that completes no line.
        while (lines.empty() && !ended) {
            QEventLoop loop;
            boxes.push_back(&loop);
            loop.exec();
            boxes.pop_back();
        }
        const bool got = !lines.empty();
        if (got) {
            line = lines.front();
            lines.pop_front();
        }
        // What came meanwhile goes on: to an outer box or to the commands.
        if (!lines.empty() || ended)
            Kick();
        return got;
    }

    void RunNext()
    {
        // A queued call may arrive after a box opened or after the lines were taken; it then does
        // nothing.
        if (!boxes.empty() || !ready || lines.empty())
            return;
        const std::string line = lines.front();
        lines.pop_front();
        // The next line has its turn even while this one's modal window is
        // open.
        if (!lines.empty())
            QTimer::singleShot(0, &context, [this] { RunNext(); });
        std::string result;
        HandlerGuard::RunGuarded([&] { result = Run(line); });
        // An empty result is reported as "failed".
        Say("MIXDECK script " + line + " -> " + (result.empty() ? "failed" : result) + "\n");
    }

    static std::string Run(const std::string &line)
    {
        // "set Main.Name some text" gives verb "set", window "Main", control "Name" and text "some
        // text". A target without a dot finds no window.
        const size_t verbEnd = line.find(' ');
        const std::string verb = line.substr(0, verbEnd);
        const std::string rest = verbEnd == std::string::npos ? std::string() : line.substr(verbEnd + 1);
        const size_t targetEnd = rest.find(' ');
        const std::string target = rest.substr(0, targetEnd);
        const std::string text = targetEnd == std::string::npos ? std::string() : rest.substr(targetEnd + 1);
        const size_t dot = target.find('.');
        QWidget *window = dot == std::string::npos ? nullptr : FindWindow(target.substr(0, dot));
        if (!window)
            return "not found";
        const QString name = QString::fromStdString(target.substr(dot + 1));
        QAction *action = window->findChild<QAction *>(name);
        QWidget *control = window->findChild<QWidget *>(name);
        if (verb == "click") {
            // For "click", an action of that name wins over a widget of the same name.
            if (action) {
                if (!action->isEnabled())
                    return "disabled";
                action->trigger();
                return "done";
            }
            auto *button = qobject_cast<QAbstractButton *>(control);
            if (!button)
                return "not found";
            if (!button->isEnabled())
                return "disabled";
            button->click();
            return "done";
        }
        if (verb == "set") {
            auto *edit = qobject_cast<QLineEdit *>(control);
            if (!edit)
                return "not found";
            edit->setText(FromAnsi(text));
            return "done";
        }
        if (verb == "show") {
            if (auto *box = qobject_cast<QComboBox *>(control)) {
                std::string items;
                for (int i = 0; i < box->count(); ++i)
                    items += (i ? " | " : "") + box->itemText(i).toLocal8Bit().toStdString();
                return items.empty() ? "(empty)" : items;
            }
            QString shown;
            if (auto *edit = qobject_cast<QLineEdit *>(control))
                shown = edit->text();
            else if (auto *label = qobject_cast<QLabel *>(control))
                shown = label->text();
            else if (auto *button = qobject_cast<QAbstractButton *>(control))
                shown = button->text();
            else
                return "not found";
            return shown.isEmpty() ? "(empty)" : shown.toLocal8Bit().toStdString();
        }
        return "unknown";
    }
};

namespace {

// The message boxes wait for their answer; everything else is as with
// MIXDECK_DIALOGS=stderr.
class AnsweredBoxes : public Dialogs::Service {
public:
    explicit AnsweredBoxes(ScriptedUser::State &state) : state_(state), plain_(Dialogs::NewQtService()) {}

    Dialogs::Button MessageBox(const Dialogs::MessageBoxRequest &rq) override
    {
        // A request with no buttons is shown with OK alone. The effective default stands when the
        // input has ended or when the line names none of the buttons.
        const Dialogs::Buttons set = rq.buttons.Empty() ? Dialogs::Buttons(Dialogs::Button::OK) : rq.buttons;
        Dialogs::Button answer = Dialogs::EffectiveDefault(set, rq.defaultButton);
        Say("MIXDECK message box [" + ToLocal(rq.caption) + "] " + ToLocal(rq.text) + " (" + ButtonList(set) + ") -> ");
        std::string line;
        // A line must match a button's name exactly; a line that matches none is used up all the
        // same.
        if (state_.TakeAnswer(line))
            for (Dialogs::Button b : Dialogs::ButtonsInOrder(set))
                if (line == Dialogs::ButtonName(b))
                    answer = b;
        Say(std::string(Dialogs::ButtonName(answer)) + "\n");
        return answer;
    }
    std::optional<std::string> OpenFile(const Dialogs::FileRequest &rq) override { return plain_->OpenFile(rq); }
    std::optional<std::string> SaveFile(const Dialogs::FileRequest &rq) override { return plain_->SaveFile(rq); }
    std::optional<std::string> BrowseFolder(QWidget *owner, const std::string &title,
                                            const std::string &initialDir) override
    {
        return plain_->BrowseFolder(owner, title, initialDir);
    }
    bool PrinterSetup(QWidget *owner, QPrinter &printer) override { return plain_->PrinterSetup(owner, printer); }
    Dialogs::OpenResult ShellOpen(const std::string &target) override { return plain_->ShellOpen(target); }

private:
    ScriptedUser::State &state_;
    std::unique_ptr<Dialogs::Service> plain_;
};

} // namespace

std::unique_ptr<ScriptedUser> ScriptedUser::FromEnvironment()
{
    // Any mode other than "stdin", or no mode at all, leaves the program unscripted.
    const char *mode = HookVariable("MIXDECK_SCRIPT");
    if (!mode || std::strcmp(mode, "stdin") != 0)
        return nullptr;
    return std::unique_ptr<ScriptedUser>(new ScriptedUser);
}

ScriptedUser::ScriptedUser() : state_(std::make_unique<State>())
{
    state_->notifier = std::make_unique<QSocketNotifier>(STDIN_FILENO, QSocketNotifier::Read);
    // State::context is the receiver, so the connection ends when State is destroyed.
    QObject::connect(state_->notifier.get(), &QSocketNotifier::activated, &state_->context,
                     [s = state_.get()] { s->Read(); });
    boxes_ = std::make_unique<AnsweredBoxes>(*state_);
    // Stays the current service until the destructor clears it, so the ScriptedUser must outlive
    // every message box.
    Dialogs::SetCurrent(boxes_.get());
}

ScriptedUser::~ScriptedUser() { Dialogs::SetCurrent(nullptr); }

void ScriptedUser::Ready()
{
    // Lines that came before this wait in the queue; Kick starts the first of them.
    state_->ready = true;
    Say("MIXDECK script ready " + std::to_string(getpid()) + "\n");
    state_->Kick();
}
