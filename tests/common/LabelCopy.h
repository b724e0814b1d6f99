#pragma once
// What Ctrl+C copies from a label (a message box's text) after the user
// selects the whole of it with the mouse.
#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QTest>

#include <optional>

namespace testutil {

// Drags the mouse over the label's whole text and presses Ctrl+C: the
// clipboard's text then, or nothing when no text got selected.
inline std::optional<QString> CopiedWithTheMouse(QLabel &label)
{
    QApplication::clipboard()->clear();
    const QRect text = label.contentsRect();
    QTest::mousePress(&label, Qt::LeftButton, Qt::NoModifier, text.topLeft() + QPoint(1, 3));
    QTest::mouseMove(&label, text.bottomRight() - QPoint(1, 1));
    QTest::mouseRelease(&label, Qt::LeftButton, Qt::NoModifier, text.bottomRight() - QPoint(1, 1));
    if (!label.hasSelectedText())
        return std::nullopt;
    QTest::keyClick(&label, Qt::Key_C, Qt::ControlModifier);
    return QApplication::clipboard()->text();
}

} // namespace testutil
