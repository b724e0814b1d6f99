#pragma once
// What a message box shows: the label that holds its text, and the lines the
// label lays that text out in.
#include <QLabel>
#include <QMessageBox>
#include <QString>
#include <QStringList>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

namespace testutil {

// What the box puts between the characters of a word too long for a line.
inline constexpr QChar kBreakChance = u'\u200B';

// The label that shows the box's text.
inline QLabel *TextLabel(QMessageBox &box)
{
    for (QLabel *label : box.findChildren<QLabel *>())
        if (!label->text().isEmpty() && label->text() == box.text())
            return label;
    return nullptr;
}

struct Laid {
    QStringList lines;   // each line's text, as shown
    QString text;        // the lines, a line break between paragraphs
    qreal widest = 0;
    qreal height = 0;
    qreal room = 0;      // the width the label gives a line
};

// The label's text as the label lays it out to draw it: the lines of the
// document that holds it.
inline std::optional<Laid> LaidOut(const QLabel &label)
{
    const QTextDocument *doc = label.findChild<QTextDocument *>();
    if (!doc)
        return std::nullopt;
    Laid laid;
    laid.room = doc->textWidth();
    for (QTextBlock block = doc->begin(); block.isValid(); block = block.next()) {
        const QTextLayout *layout = block.layout();
        if (block != doc->begin())
            laid.text += u'\n';
        for (int i = 0; i < layout->lineCount(); ++i) {
            const QTextLine line = layout->lineAt(i);
            laid.lines << block.text().mid(line.textStart(), line.textLength());
            laid.text += laid.lines.back();
            // Blanks at a line's end take no room.
            laid.widest = std::max(laid.widest, line.naturalTextWidth());
        }
    }
    laid.height = doc->size().height();
    return laid;
}

// The label shows the whole of wanted: its lines hold every character, in
// order, and end inside the label. The number of lines.
inline qsizetype ExpectWholeTextInside(const QLabel &label, const QString &wanted)
{
    EXPECT_TRUE(label.wordWrap());
    const std::optional<Laid> laid = LaidOut(label);
    EXPECT_TRUE(laid) << "the label holds its text in no document";
    if (!laid)
        return 0;
    EXPECT_LE(laid->room, label.contentsRect().width());
    EXPECT_LE(laid->widest, laid->room) << "a line runs past the label's edge:\n"
                                        << laid->lines.join(u'\n').remove(kBreakChance).left(2000).toStdString();
    EXPECT_LE(laid->height, label.contentsRect().height());
    // (Texts of thousands of characters: only where they part is shown.)
    const QString shown = QString(laid->text).remove(kBreakChance);
    qsizetype same = 0;
    while (same < shown.size() && same < wanted.size() && shown[same] == wanted[same])
        ++same;
    const qsizetype from = std::max<qsizetype>(0, same - 20);
    EXPECT_TRUE(shown == wanted) << "the label shows \"" << shown.mid(from, 60).toStdString() << "\" where the text has \""
                                 << wanted.mid(from, 60).toStdString() << "\"";
    return laid->lines.size();
}

} // namespace testutil
