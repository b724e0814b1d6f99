#include "platform/HandlerGuard.h"

#include "platform/Dialogs.h"
#include "platform/Replacement.h"
#include "platform/SysUtils.h"

#include <QThread>

#include <atomic>

namespace HandlerGuard {

const char *const UnknownExceptionText = "An unexpected error occurred.";

std::string ExceptionMessage(std::exception_ptr e)
{
    if (!e)
        return std::string();
    try {
        std::rethrow_exception(e);
    } catch (const Exception &x) {
        return x.Message;
    } catch (const std::exception &x) {
        return x.what();
    } catch (...) {
        return UnknownExceptionText;
    }
}

void ShowException(std::exception_ptr e)
{
    if (!e)
        return;
    try {
        std::rethrow_exception(e);
    } catch (const EAbort &) {
        return;  // the silent abort
    } catch (...) {
    }
    std::string text = ExceptionMessage(e);
    try {
        Dialogs::MessageBox(nullptr, text, Dialogs::ApplicationTitle(), Dialogs::Button::OK,
                            Dialogs::Icon::Error, Dialogs::Button::OK);
    } catch (...) {
        // Showing the message must never take the program down with it.
    }
}

void ShowNotices()
{
    for (const std::string &text : fileio::TakeNotices()) {
        try {
            Dialogs::MessageBox(nullptr, text, Dialogs::ApplicationTitle(), Dialogs::Button::OK,
                                Dialogs::Icon::Warning, Dialogs::Button::OK);
        } catch (...) {
        }
    }
}

bool RunGuarded(const std::function<void()> &handler)
{
    bool ended = true;
    try {
        if (handler)
            handler();
    } catch (...) {
        ShowException(std::current_exception());
        ended = false;
    }
    ShowNotices();
    return ended;
}

} // namespace HandlerGuard

TApplication::TApplication(int &argc, char **argv) : QApplication(argc, argv) {}

void TApplication::Terminate()
{
    // Outside a loop, exit() would end the next loop at its start instead.
    if (QCoreApplication::instance() && QThread::currentThread()->loopLevel() > 0)
        QCoreApplication::exit(0);
}

bool TApplication::notify(QObject *receiver, QEvent *event)
{
    return GuardedNotify(this, receiver, event);
}

bool TApplication::GuardedNotify(QApplication *app, QObject *receiver, QEvent *event)
{
    bool handled = false;
    try {
        handled = app->QApplication::notify(receiver, event);
    } catch (...) {
        HandlerGuard::ShowException(std::current_exception());
    }
    // What a handler's writes left to tell is told in a box of its own,
    // once the handler is done (whichever thread wrote).
    static std::atomic<bool> posted{false};
    if (fileio::NoticesWaiting() && !posted.exchange(true))
        QMetaObject::invokeMethod(
            app,
            [] {
                posted = false;
                HandlerGuard::ShowNotices();
            },
            Qt::QueuedConnection);
    return handled;
}
