#pragma once
// Driving the window of a real file dialog as a user does, whichever it is:
// the toolkit's own file dialog (under a UTF-8 locale) or the program's own
// window (platform/FileChooser.h). Both name their parts alike: the name
// field "fileNameEdit", the list "listView" (the toolkit's dialog shows its
// details in "treeView" instead), the New Folder button "newFolderButton".
#include "common/ChildLocale.h"
#include "platform/Dialogs.h"
#include "platform/ScriptedDialogs.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QStringList>
#include <QTest>
#include <QWidget>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <langinfo.h>
#include <vector>

namespace testutil {

// The real file dialogs (whose replace question is the real box); every
// other message box, the printer dialog and the shell's open go to the
// double.
class RealFileDialogs : public Dialogs::Service {
public:
    explicit RealFileDialogs(ScriptedDialogs &boxes) : boxes_(boxes)
    {
        unsetenv("MIXDECK_DIALOGS");
        real_.reset(Dialogs::NewQtService());
    }
    Dialogs::Button MessageBox(const Dialogs::MessageBoxRequest &rq) override { return boxes_.MessageBox(rq); }
    std::optional<std::string> OpenFile(const Dialogs::FileRequest &rq) override { return real_->OpenFile(rq); }
    std::optional<std::string> SaveFile(const Dialogs::FileRequest &rq) override { return real_->SaveFile(rq); }
    std::optional<std::string> BrowseFolder(QWidget *owner, const std::string &title,
                                            const std::string &initialDir) override
    {
        return real_->BrowseFolder(owner, title, initialDir);
    }
    bool PrinterSetup(QWidget *owner, QPrinter &printer) override { return boxes_.PrinterSetup(owner, printer); }
    Dialogs::OpenResult ShellOpen(const std::string &target) override { return boxes_.ShellOpen(target); }

private:
    ScriptedDialogs &boxes_;
    std::unique_ptr<Dialogs::Service> real_;
};

// True where the locale's character set is UTF-8, so that the file dialogs
// are the toolkit's. Elsewhere the running test runs again in a child under
// C.UTF-8, and false (the test then returns).
inline bool UnderUtf8()
{
    if (std::strcmp(nl_langinfo(CODESET), "UTF-8") == 0)
        return true;
    static const std::vector<LocaleCase> utf8 = {{"C", "UTF-8", ""}};
    if (!RunUnderLocales(utf8))
        ADD_FAILURE() << "the locale C.UTF-8 cannot be had here";
    return false;
}

// The name field.
inline QLineEdit *NameField(QWidget *dialog)
{
    return dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
}

// The list of files and folders the user sees (the toolkit's dialog has two
// views of it, one shown at a time).
inline QAbstractItemView *FileList(QWidget *dialog)
{
    for (const char *name : {"listView", "treeView"})
        for (QAbstractItemView *view : dialog->findChildren<QAbstractItemView *>(QString::fromLatin1(name)))
            if (view->isVisible())
                return view;
    return nullptr;
}

// The names the list shows, row by row.
inline QStringList ListedNames(QWidget *dialog)
{
    QStringList names;
    QAbstractItemView *view = FileList(dialog);
    if (!view || !view->model())
        return names;
    const QModelIndex root = view->rootIndex();
    for (int row = 0; row < view->model()->rowCount(root); ++row)
        names << view->model()->index(row, 0, root).data().toString();
    return names;
}

// Waits until the list shows each of names (the folder is read apart from
// the window); false when it did not within the bound.
inline bool WaitListed(QWidget *dialog, const QStringList &names, int timeoutMs = 20000)
{
    return QTest::qWaitFor(
        [&] {
            const QStringList listed = ListedNames(dialog);
            for (const QString &n : names)
                if (!listed.contains(n))
                    return false;
            return true;
        },
        timeoutMs);
}

// A click with the mouse on the row that shows name; false when no row does.
inline bool ClickListed(QWidget *dialog, const QString &name)
{
    QAbstractItemView *view = FileList(dialog);
    if (!view || !view->model())
        return false;
    const QModelIndex root = view->rootIndex();
    for (int row = 0; row < view->model()->rowCount(root); ++row) {
        const QModelIndex at = view->model()->index(row, 0, root);
        if (at.data().toString() != name)
            continue;
        view->scrollTo(at);
        QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::NoModifier, view->visualRect(at).center());
        return true;
    }
    return false;
}

// Types text with a key press and release for each character (one the test
// library has no key for, a letter beyond ASCII, as the key events an input
// method sends: no key code, the character as the text).
inline void TypeKeys(QWidget *w, const QString &text)
{
    for (const QChar c : text) {
        if (c.unicode() < 0x80) {
            QTest::keyClick(w, c.toLatin1());
            continue;
        }
        QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
        QApplication::sendEvent(w, &press);
        QKeyEvent release(QEvent::KeyRelease, 0, Qt::NoModifier, QString(c));
        QApplication::sendEvent(w, &release);
    }
}

// The name field emptied with the keys (Ctrl+A, Delete) and text typed into
// it, once the dialog is the active window and the field has the keyboard's
// focus, as a user's keys reach it (a list of completions still open from
// what was typed before is closed first with Escape); false when the dialog
// has no name field or it never gets the focus.
inline bool TypeName(QWidget *dialog, const QString &text)
{
    QLineEdit *edit = NameField(dialog);
    if (!edit)
        return false;
    if (QWidget *popup = QApplication::activePopupWidget())
        QTest::keyClick(popup, Qt::Key_Escape);
    if (!QTest::qWaitFor([dialog] { return dialog->window()->isActiveWindow(); }, 10000))
        return false;
    edit->setFocus();
    if (!QTest::qWaitFor([edit] { return edit->hasFocus(); }, 10000))
        return false;
    QTest::keyClick(edit, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(edit, Qt::Key_Delete);
    TypeKeys(edit, text);
    return true;
}

} // namespace testutil
