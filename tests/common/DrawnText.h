#pragma once
// What the toolkit draws for a text: a label's or a tip's letters as shown,
// whether the toolkit reads the text as plain or as markup.
#include <QLabel>
#include <QString>
#include <QTextDocument>

namespace testutil {

// A text as the toolkit draws it where it guesses the format (tips, labels
// of Qt::AutoText): the letters of the markup it reads, or the text itself.
inline QString DrawnGuessed(const QString &text)
{
    if (!Qt::mightBeRichText(text))
        return text;
    QTextDocument doc;
    doc.setHtml(text);
    return doc.toPlainText();
}

// What a label draws: its text as it stands when plain, the letters of the
// markup it reads otherwise.
inline QString Drawn(const QLabel &label)
{
    if (label.textFormat() == Qt::PlainText)
        return label.text();
    if (label.textFormat() == Qt::RichText) {
        QTextDocument doc;
        doc.setHtml(label.text());
        return doc.toPlainText();
    }
    return DrawnGuessed(label.text());
}

} // namespace testutil
