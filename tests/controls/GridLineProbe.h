#pragma once
// Whether a list's grid lines cover the text of its rows: the last row's
// text below its middle, drawn with grid lines off and then on, at a scale
// (device pixels per pixel). Its dark pixels without grid lines must all be
// dark with them. The last row must start on a whole device pixel both
// times (at scale 1.5: an even row).
#include "controls/EnhListV.h"

#include <QImage>
#include <QRect>

namespace gridprobe {

// The list's viewport as drawn at the scale.
inline QImage ScaledShot(TEnhListView &list, qreal scale)
{
    QImage img((QSizeF(list.viewport()->size()) * scale).toSize(), QImage::Format_RGB32);
    img.setDevicePixelRatio(scale);
    img.fill(Qt::white);
    list.viewport()->render(&img);
    img.setDevicePixelRatio(1);
    return img;
}

struct Result {
    int drawn = 0;        // dark pixels of the text's lower half without grid lines
    int lost = 0;         // of them, those not dark with grid lines
    int heightOff = 0;    // the last row's height without and with grid lines
    int heightOn = 0;
    QImage withLines;     // the shot with grid lines
};

// Compares the lower half of the last row's text between x0 and x1 (list
// pixels). The list ends with grid lines on.
inline Result LastRowText(TEnhListView &list, qreal scale, int x0, int x1)
{
    Result r;
    const QModelIndex last = list.Model()->index(list.Items.Count() - 1, 0);
    list.SetGridLines(false);
    const QRect plainRow = list.visualRect(last);
    const QImage plain = ScaledShot(list, scale);
    list.SetGridLines(true);
    const QRect row = list.visualRect(last);
    r.withLines = ScaledShot(list, scale);
    r.heightOff = plainRow.height();
    r.heightOn = row.height();
    const int half = int(plainRow.height() * scale / 2);
    const int height = int(plainRow.height() * scale) - half;
    const int plainY = int(plainRow.top() * scale) + half, gridY = int(row.top() * scale) + half;
    for (int y = 0; y < height; ++y)
        for (int x = int(x0 * scale); x < int(x1 * scale); ++x)
            if (qGray(plain.pixel(x, plainY + y)) < 150) {
                ++r.drawn;
                if (qGray(r.withLines.pixel(x, gridY + y)) >= 150)
                    ++r.lost;
            }
    return r;
}

} // namespace gridprobe
