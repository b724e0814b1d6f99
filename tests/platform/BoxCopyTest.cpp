// Ctrl+C and Ctrl+Insert in a message box put its whole text on the
// clipboard as the box shows it (a name as the system spells it, none of the
// break chances the box puts into a word too long for a line), wherever the
// focus is in the box; with a part of the text selected, that part. Pressed
// as real keys on a real X server (an Xvfb of the test's own, the keys sent
// by xdotool through the server), and the clipboard read by another program
// (xclip), as a user pastes it elsewhere.
#include "common/BoxText.h"
#include "common/TestAgain.h"
#include "common/TestUtil.h"
#include "common/XServer.h"
#include "platform/Cp1252.h"
#include "platform/Dialogs.h"
#include "platform/SystemText.h"

#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QElapsedTimer>
#include <QLabel>
#include <QMessageBox>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTest>
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

namespace {

using testutil::TextLabel;

// Set in the child that runs on the X server.
const char *const kDisplayVariable = "MIXDECK_BOX_COPY_DISPLAY";

// A program run to its end while this process goes on answering the X
// server (the clipboard is served from here): its output, or nothing when
// it failed or took longer than a generous bound.
std::optional<QString> RunWhileServing(const QString &program, const QStringList &args)
{
    QProcess p;
    p.start(program, args);
    QElapsedTimer clock;
    clock.start();
    while (p.state() != QProcess::NotRunning && clock.elapsed() < 20000) {
        QApplication::processEvents(QEventLoop::AllEvents, 50);
        p.waitForFinished(50);
    }
    if (p.state() != QProcess::NotRunning) {
        p.kill();
        p.waitForFinished(5000);
        return std::nullopt;
    }
    if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        return std::nullopt;
    return QString::fromUtf8(p.readAllStandardOutput());
}

// The keys pressed on the X server (one after the other when there are
// several, blank between them), into the window that has the focus.
void Press(const char *keys)
{
    const QStringList args = QStringList{QStringLiteral("key")} + QString::fromLatin1(keys).split(u' ');
    ASSERT_TRUE(RunWhileServing(QStringLiteral("xdotool"), args))
        << "xdotool key " << keys;
    // The key events come back from the server to this process.
    QApplication::processEvents(QEventLoop::AllEvents, 200);
}

// What another program reads from the clipboard.
std::string Pasted()
{
    const std::optional<QString> text =
        RunWhileServing(QStringLiteral("xclip"), {QStringLiteral("-o"), QStringLiteral("-selection"), QStringLiteral("clipboard")});
    return text ? text->toStdString() : std::string("(xclip read nothing)");
}

// Something else on the clipboard, so that a copy that does nothing shows.
void ClipboardHolds(const char *other)
{
    QApplication::clipboard()->setText(QString::fromLatin1(other));
    ASSERT_EQ(Pasted(), other);
}

void CopyOnTheXServer()
{
    // A path with a part too long for a line (the box breaks it anywhere)
    // and a name in Japanese and with an accent, marked as the system's.
    std::string part = "Compilations_Of_Tapes_With_A_Long_Folder_Name";
    while (part.size() < 200)
        part += "_0123456789";
    const std::string text = "Cannot open " + systemtext::Name("/home/user/" + part + "/caf\xc3\xa9_\xe6\x97\xa5\xe6\x9c\xac.cmp") +
                             ".\nCheck the file name and try again.";
    // As shown, without the isolates around the name.
    const std::string wanted = ShownWords(text).toStdString();
    ASSERT_NE(wanted.find("caf\xc3\xa9_\xe6\x97\xa5\xe6\x9c\xac.cmp"), std::string::npos);

    Dialogs::MessageBoxRequest rq;
    rq.caption = "Error";
    rq.text = text;
    rq.buttons = Dialogs::Button::OK | Dialogs::Button::Cancel;
    const std::unique_ptr<QMessageBox> box = Dialogs::NewMessageBox(rq);
    box->show();
    box->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(box.get(), 20000));
    QLabel *label = TextLabel(*box);
    ASSERT_NE(label, nullptr);
    ASSERT_NE(label->text(), FromAnsi(text)) << "the long part was not broken: the test shows nothing of the breaks";

    // The focus on a button.
    ASSERT_EQ(QApplication::focusWidget(), box->button(QMessageBox::Ok));
    for (const char *keys : {"ctrl+c", "ctrl+Insert"}) {
        SCOPED_TRACE(std::string(keys) + " on OK");
        ClipboardHolds("before");
        Press(keys);
        EXPECT_EQ(Pasted(), wanted);
        EXPECT_TRUE(box->isVisible());
    }

    // Tab reaches the text; Ctrl+A there and Ctrl+C copy it whole.
    for (int i = 0; i < 6 && QApplication::focusWidget() != label; ++i)
        Press("Tab");
    ASSERT_EQ(QApplication::focusWidget(), label) << "Tab never reaches the text";
    ClipboardHolds("before");
    Press("ctrl+a");
    Press("ctrl+c");
    EXPECT_EQ(Pasted(), wanted);
    // A part selected with the keys.
    ClipboardHolds("before");
    Press("ctrl+Home");
    Press("shift+Right shift+Right shift+Right shift+Right shift+Right shift+Right");
    Press("ctrl+c");
    EXPECT_EQ(Pasted(), "Cannot");

    // A part selected (as with the mouse): that part, the break chances and
    // the name's isolates inside it left out.
    // (Where a character of the text stands in the label's, which has break
    // chances between the characters of the long part.)
    const QString shown = label->text();
    auto inLabel = [&](qsizetype at) {
        qsizetype i = 0;
        for (qsizetype seen = 0; i < shown.size(); ++i)
            if (shown[i] != u'\u200B' && shown[i] != u'\u2068' && shown[i] != u'\u2069' && seen++ == at)
                break;
        return i;
    };
    const QString whole = QString::fromStdString(wanted);
    const qsizetype from = whole.indexOf(QStringLiteral("Tapes")), to = whole.indexOf(QStringLiteral("try"));
    ASSERT_TRUE(from >= 0 && to > from);
    label->setSelection(int(inLabel(from)), int(inLabel(to) - inLabel(from)));
    ASSERT_TRUE(label->hasSelectedText());
    for (const char *keys : {"ctrl+c", "ctrl+Insert"}) {
        SCOPED_TRACE(std::string(keys) + " on a selection");
        ClipboardHolds("before");
        Press(keys);
        EXPECT_EQ(Pasted(), whole.mid(from, to - from).toStdString());
    }

    // The box is still there and answers as before.
    Press("Escape");
    EXPECT_FALSE(box->isVisible());
    EXPECT_EQ(box->clickedButton(), box->button(QMessageBox::Cancel));
}

} // namespace

TEST(MessageBoxCopy, CtrlCAndCtrlInsertCopyTheTextAsShownOnARealXServer)
{
    if (std::getenv(kDisplayVariable)) {
        CopyOnTheXServer();
        return;
    }
    for (const char *tool : {"/usr/bin/Xvfb", "/usr/bin/xdotool", "/usr/bin/xclip"})
        ASSERT_EQ(access(tool, X_OK), 0) << tool << " is missing: run scripts/deps --test";
    testutil::TempDir dir;
    const testutil::XServer x(dir.path());
    ASSERT_FALSE(x.display().empty()) << "Xvfb did not start";
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    testutil::OnXServer(env, x.display());
    env.insert(QString::fromLatin1(kDisplayVariable), QString::fromStdString(x.display()));
    testutil::RunThisTestAgain(env, 180000, "on the X server " + x.display() + ": ");
}
