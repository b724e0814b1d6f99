/*
 * Lays out and draws report text with Qt. Report fonts given in points become device fonts at a
 * chosen vertical resolution. Text is split into paragraphs at line breaks, optionally wrapped at
 * blanks, and tab pieces are placed on fixed stops. AlDrawTextW gets its lines from AlLayoutLinesW
 * and then either only measures them (DT_CALCRECT) or draws each line piece by piece through
 * walkLine. AlLineWidth measures with that same walkLine, so measured and drawn widths agree. The
 * narrow-string entry points convert with FromAnsi and forward to the wide ones.
 */
#include "reports/AlText.h"
#include "platform/Cp1252.h"
#include "platform/Rtl.h"
#include "reports/AlPrinter.h"

#include <QFontMetricsF>
#include <QPainter>
#include <algorithm>

int TAlFont::Height() const
{
    // Points to pixels at 96 per inch, negated, so Size 12 gives -16.
    return -AlMulDiv(Size, 96, 72);
}

void TAlFont::SetHeight(int height)
{
    // Inverse of Height: a height of -16 gives Size 12, and a positive height yields a negative
    // Size.
    Size = -AlMulDiv(height, 72, 96);
}

QFont AlDeviceFont(const TAlFont &font, int dpiY)
{
    QFont f;
    // An empty name and MS Sans Serif (compared through Rtl::SameText) both map to the generic
    // sans-serif family.
    if (font.Name.empty() || Rtl::SameText(font.Name, "MS Sans Serif")) {
        f.setFamily(QStringLiteral("Sans Serif"));
        f.setStyleHint(QFont::SansSerif);
    } else {
        f.setFamily(FromAnsi(font.Name));
        if (Rtl::SameText(font.Name, "Arial"))
            f.setStyleHint(QFont::SansSerif);
    }
    // The pixel size comes from points at the device's dpiY; Size 12 at 600 dpi gives 100 px. The
    // absolute value accepts negative sizes, and the floor of 1 keeps a zero size usable.
    f.setPixelSize(std::max(1, std::abs(AlMulDiv(font.Size, dpiY, 72))));
    f.setBold(font.Style & fsBold);
    f.setItalic(font.Style & fsItalic);
    f.setUnderline(font.Style & fsUnderline);
    f.setStrikeOut(font.Style & fsStrikeOut);
    // The same glyph advances on every device, so what was measured is what
    // is drawn.
    f.setHintingPreference(QFont::PreferNoHinting);
    // With kerning off, advances do not depend on neighbouring characters, so pieces measured
    // separately at tabs add up the same way.
    f.setKerning(false);
    return f;
}

namespace {

int tabWidth(const QFont &font)
{
    // Tab stops come every eight average character widths, and at least 1 so that walkLine never
    // divides by zero.
    return std::max(1, 8 * QFontMetrics(font).averageCharWidth());
}

// Calls f(x, piece) for the pieces of a line between tabs, x being where the
// piece starts; returns the width of the whole line.
template <class F>
int walkLine(const QString &line, const QFont &font, unsigned flags, F f)
{
    const QFontMetricsF fm(font);
    // Without tab expansion, or with no tab in the line, the whole line is one piece at x 0.
    if (!(flags & DT_EXPANDTABS) || !line.contains(u'\t')) {
        f(0.0, line);
        return qRound(fm.horizontalAdvance(line));
    }
    const int tab = tabWidth(font);
    qreal x = 0;
    const QStringList pieces = line.split(u'\t');
    for (int i = 0; i < pieces.size(); ++i) {
        // Each piece after a tab starts at the next stop strictly past the integer part of x. With
        // tab 40, x 40 gives 80 and x 55 also gives 80.
        if (i > 0)
            x = (int(x) / tab + 1) * tab;
        f(x, pieces[i]);
        x += fm.horizontalAdvance(pieces[i]);
    }
    // A trailing tab adds an empty piece at the next stop, so the line's width reaches that stop.
    return qRound(x);
}

QString trimTrailingBlanks(const QString &s)
{
    qsizetype n = s.size();
    // Only spaces are trimmed; tabs stay.
    while (n > 0 && s[n - 1] == u' ')
        --n;
    return s.left(n);
}

// The lines of one paragraph (text without line breaks) at the given width.
void wrapParagraph(const QString &para, const QFont &font, int width, unsigned flags,
                   QStringList &lines)
{
    const qsizetype n = para.size();
    qsizetype i = 0;
    for (;;) {
        // The longest run of whole words from i that fits; the first word is
        // taken even when it does not fit.
        qsizetype end = -1;
        qsizetype k = i;
        for (;;) {
            // b is the next blank at or after k, or the paragraph's end; each such b ends one
            // candidate line starting at i.
            qsizetype b = para.indexOf(u' ', k);
            if (b < 0)
                b = n;
            // A blank right at k (consecutive blanks) adds no word and is passed over. Before any
            // end is found there is no width check, so the first word is taken even if too wide.
            if (b > k || end < 0) {
                const QString candidate = trimTrailingBlanks(para.mid(i, b - i));
                // Measured without trailing blanks, so blanks before a break never push the word
                // onto the next line.
                if (end >= 0 && AlLineWidth(candidate, font, flags) > width)
                    break;
                end = b;
            }
            if (b >= n)
                break;
            k = b + 1;
        }
        // An empty paragraph still yields one empty line, so blank lines in the text survive.
        lines << trimTrailingBlanks(para.mid(i, end - i));
        i = end;
        // The blanks at the break are dropped, so the next line starts with a word.
        while (i < n && para[i] == u' ')
            ++i;
        if (i >= n)
            break;
    }
}

} // namespace

int AlLineWidth(const QString &line, const QFont &font, unsigned flags)
{
    // Measures with the same walk used for drawing, passing a callback that does nothing.
    return walkLine(line, font, flags, [](qreal, const QString &) {});
}

int AlLineHeight(const QFont &font)
{
    const QFontMetrics fm(font);
    // Ascent plus descent without the font's leading, so lines are set solid.
    return fm.ascent() + fm.descent();
}

QStringList AlLayoutLines(const std::string &text, const QFont &font, int width, unsigned flags)
{
    return AlLayoutLinesW(FromAnsi(text), font, width, flags);
}

QStringList AlLayoutLinesW(const QString &all, const QFont &font, int width, unsigned flags)
{
    QStringList lines;
    // Paragraphs at CR LF, LF and CR; a final line break adds no line.
    QStringList paras;
    qsizetype start = 0, i = 0;
    const qsizetype n = all.size();
    while (i < n) {
        const QChar c = all[i];
        if (c == u'\r' || c == u'\n') {
            paras << all.mid(start, i - start);
            // CR followed by LF counts as one break; a lone CR or a lone LF each ends a paragraph.
            if (c == u'\r' && i + 1 < n && all[i + 1] == u'\n')
                ++i;
            start = ++i;
        } else {
            ++i;
        }
    }
    // A final break opens no empty paragraph, but an empty text still gives one: "a\r\nb\n" gives
    // a and b, and "" gives one empty line.
    if (start < n || paras.isEmpty())
        paras << all.mid(start);
    for (const QString &p : paras) {
        if (flags & DT_WORDBREAK)
            wrapParagraph(p, font, width, flags, lines);
        else
            lines << p;
    }
    return lines;
}

int AlDrawText(QPainter *painter, const std::string &text, TRect &rect, unsigned flags,
               const QFont &font, TColor color)
{
    return AlDrawTextW(painter, FromAnsi(text), rect, flags, font, color);
}

int AlDrawTextW(QPainter *painter, const QString &text, TRect &rect, unsigned flags, const QFont &font,
                TColor color)
{
    const QStringList lines = AlLayoutLinesW(text, font, rect.Width(), flags);
    const int lineHeight = AlLineHeight(font);
    const int height = lineHeight * int(lines.size());
    // Measuring only: rect keeps Left and Top, takes the widest line's width and the total height,
    // and nothing is drawn.
    if (flags & DT_CALCRECT) {
        int width = 0;
        for (const QString &l : lines)
            width = std::max(width, AlLineWidth(l, font, flags));
        rect.Right = rect.Left + width;
        rect.Bottom = rect.Top + height;
        return height;
    }
    // A null painter draws nothing but still gets the height.
    if (!painter)
        return height;
    // save and restore keep the clip, font and pen changes within this call.
    painter->save();
    if (!(flags & DT_NOCLIP))
        painter->setClipRect(rect.ToQRect(), Qt::IntersectClip);
    painter->setFont(font);
    painter->setPen(ColorToQColor(color));
    const int ascent = QFontMetrics(font).ascent();
    int y = rect.Top;
    for (const QString &l : lines) {
        // Clipped output stops at the first line whose top is at or below rect.Bottom; a line only
        // partly inside is still drawn and cut by the clip.
        if (y >= rect.Bottom && !(flags & DT_NOCLIP))
            break;
        int x = rect.Left;
        if (flags & (DT_RIGHT | DT_CENTER)) {
            const int w = AlLineWidth(l, font, flags);
            x = (flags & DT_RIGHT) ? rect.Right - w : rect.Left + (rect.Width() - w) / 2;
        }
        // Pieces are drawn at their tab positions on a baseline one ascent below the line's top;
        // empty pieces between adjacent tabs are skipped.
        walkLine(l, font, flags, [&](qreal dx, const QString &piece) {
            if (!piece.isEmpty())
                painter->drawText(QPointF(x + dx, y + ascent), piece);
        });
        y += lineHeight;
    }
    painter->restore();
    return height;
}
