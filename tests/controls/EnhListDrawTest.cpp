// Owner-drawn rows, the header's notifications, links in cells, the filter
// bar and search highlighting of the enhanced list view, on shown offscreen
// lists driven by real mouse and key events; drawing is checked on
// screenshots of the rows.
#include "controls/EnhListDraw.h"
#include "controls/EnhListFilter.h"
#include "controls/EnhListV.h"
#include "controls/GridLineProbe.h"
#include "controls/HTMLPaint.h"
#include "controls/PictureContainer.h"
#include "controls/RtfText.h"
#include "platform/ScriptedDialogs.h"
#include "platform/HookVariable.h"
#include "support/Cursors.h"

#include <QApplication>
#include <QFontMetrics>
#include <QHeaderView>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QTest>
#include <QToolButton>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

// Builds the move event by hand so that `buttons` can report buttons held down during the move,
// which makes a move during a press read as a drag. sendEvent delivers it at once, so the list has
// handled it before the helper returns.
void sendMove(QWidget *w, QPoint p, Qt::MouseButtons buttons = Qt::NoButton)
{
    QMouseEvent ev(QEvent::MouseMove, p, w->mapToGlobal(p), Qt::NoButton, buttons, Qt::NoModifier);
    QCoreApplication::sendEvent(w, &ev);
}

// A pixel size, not a point size, keeps text widths the same on any screen. The link test measures
// "link" with this same font to find where the anchor ends.
QFont listFont()
{
    QFont f = QApplication::font();
    f.setPixelSize(12);
    return f;
}

// A shown owner-drawn list of three columns (100, 80, 60) and `rows` rows.
std::unique_ptr<TEnhListView> makeList(int rows, int itemHeight = 20)
{
    // Columns span x 0-99 (A), 100-179 (B) and 180-239 (C). The pixel probes in the tests (x 90,
    // 170, 230) each fall inside one of these. Row i shows "rowi", "bi" and "ci".
    auto list = std::make_unique<TEnhListView>();
    list->setFont(listFont());
    list->Columns.Add("A", 100);
    list->Columns.Add("B", 80);
    list->Columns.Add("C", 60);
    list->SetOwnerDraw(true);
    list->SetItemHeight(itemHeight);
    // The adds are batched between BeginUpdate and EndUpdate, so the view is refreshed once rather
    // than once per row.
    list->BeginUpdate();
    for (int i = 0; i < rows; ++i) {
        TListItem *it = list->Items.Add();
        it->SetCaption("row" + std::to_string(i));
        it->SubItems.Add("b" + std::to_string(i));
        it->SubItems.Add("c" + std::to_string(i));
    }
    list->EndUpdate();
    // At 320 x 200 the list leaves an empty area right of x 240 and below the last row. The
    // wallpaper test samples that area.
    list->resize(320, 200);
    list->show();
    // EXPECT rather than ASSERT, because gtest's ASSERT macros can only be used in functions that
    // return void.
    EXPECT_TRUE(QTest::qWaitForWindowExposed(list.get()));
    return list;
}

QImage shot(TEnhListView &list)
{
    // repaint() paints synchronously, so settings changed just before the call are already in the
    // image. RGB32 gives 0xFFRRGGBB pixels, and the tests mask away the alpha byte with 0xFFFFFF.
    list.viewport()->repaint();
    return list.viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
}

// Keeps a screenshot for a look by eye when MIXDECK_SCREENSHOT_DIR names a folder.
void keep(const QImage &img, const char *name)
{
    // When the variable is unset, nothing is written. A failed save is ignored and never affects a
    // test.
    if (const char *dir = HookVariable("MIXDECK_SCREENSHOT_DIR")) img.save(QString::fromLocal8Bit(dir) + "/" + name);
}

// The alpha byte is masked off so the result compares directly with masked screenshot pixels.
QRgb rgbOf(TColor c) { return ColorToQColor(c).rgb() & 0xFFFFFF; }

// Each channel may differ by at most `tol`. With the default of 8, 0x80 matches anything from 0x78
// to 0x88.
bool near(QRgb a, QRgb b, int tol = 8)
{
    return std::abs(qRed(a) - qRed(b)) <= tol && std::abs(qGreen(a) - qGreen(b)) <= tol &&
           std::abs(qBlue(a) - qBlue(b)) <= tol;
}

// Whether any pixel of the rectangle is close to the colour.
bool anyPixel(const QImage &img, const QRect &r, QRgb color, int tol = 40)
{
    // The rectangle is clamped to the image, so a rectangle partly off the image scans only the
    // overlap. QRect's right() and bottom() are inclusive. The default tolerance of 40 is looser
    // than near's because antialiased text edges blend into the background.
    for (int y = std::max(0, r.top()); y <= std::min(img.height() - 1, r.bottom()); ++y)
        for (int x = std::max(0, r.left()); x <= std::min(img.width() - 1, r.right()); ++x)
            if (near(img.pixel(x, y) & 0xFFFFFF, color, tol)) return true;
    return false;
}

bool darkPixel(const QImage &img, const QRect &r)
{
    // A grey level below 110 counts as ink from text, a tick or a glyph. The rectangle is clamped
    // the same way as in anyPixel.
    for (int y = std::max(0, r.top()); y <= std::min(img.height() - 1, r.bottom()); ++y)
        for (int x = std::max(0, r.left()); x <= std::min(img.width() - 1, r.right()); ++x)
            if (qGray(img.pixel(x, y)) < 110) return true;
    return false;
}

QPixmap solid(int w, int h, QColor c)
{
    QPixmap p(w, h);
    p.fill(c);
    return p;
}

// ---- rows ----------------------------------------------------------------------------------------

TEST(EnhListDraw, QueueStyleCheckBoxAndCaption)
{
    // With 13-pixel rows, row 1 spans y 13 to 25, and the 14-pixel check box is taller than its
    // row.
    auto list = makeList(2, 13);
    list->SetCheckboxes(true);
    list->Items.Item(1)->SetChecked(true);
    // The row keeps the height it was given even though that is smaller than the check box.
    EXPECT_EQ(list->visualRect(list->Model()->index(1, 0)).height(), 13);
    const QImage img = shot(*list);
    keep(img, "ownerdrawn-queue.png");
    // A 14 x 14 frame 2 pixels from the cell's edge, its top at the row top.
    EXPECT_TRUE(near(img.pixel(2, 0) & 0xFFFFFF, qRgb(0x80, 0x80, 0x80)));
    // The frame's right edge is at x 2 + 14 - 1 = 15. The pixel at x 1 lies just outside it and
    // keeps the window colour.
    EXPECT_TRUE(near(img.pixel(15, 5) & 0xFFFFFF, qRgb(0x80, 0x80, 0x80)));
    EXPECT_TRUE(near(img.pixel(1, 5) & 0xFFFFFF, rgbOf(clWindow)));
    // The unchecked box is empty, the checked one holds a tick.
    EXPECT_FALSE(darkPixel(img, QRect(4, 2, 10, 9)));
    EXPECT_TRUE(darkPixel(img, QRect(4, 13 + 2, 10, 9)));
    // The caption starts 18 pixels plus the text margin from the cell's edge.
    EXPECT_FALSE(darkPixel(img, QRect(16, 0, 3, 13)));
    EXPECT_TRUE(darkPixel(img, QRect(20, 0, 12, 13)));
}

TEST(EnhListDraw, CheckGlyphsOnlyAsAPair)
{
    auto list = makeList(2, 20);
    list->SetCheckboxes(true);
    list->Items.Item(0)->SetChecked(true);
    // Only the "true" glyph is set here, so the default box is still drawn and no green appears.
    list->SetCheckTrueGlyph(solid(10, 10, Qt::green));
    QImage one = shot(*list);
    EXPECT_FALSE(anyPixel(one, QRect(0, 0, 20, 40), qRgb(0, 255, 0), 10));
    list->SetCheckFalseGlyph(solid(10, 10, Qt::magenta));
    QImage both = shot(*list);
    // Centred in the 20-pixel row, 2 pixels in; the text moves past glyph + 4.
    EXPECT_TRUE(near(both.pixel(2, 5) & 0xFFFFFF, qRgb(0, 255, 0)));
    EXPECT_TRUE(near(both.pixel(11, 14) & 0xFFFFFF, qRgb(0, 255, 0)));
    EXPECT_TRUE(near(both.pixel(2, 25) & 0xFFFFFF, qRgb(255, 0, 255)));
    // The caption now begins at 2 + 10 + 4 = 16, which leaves x 12 and 13 free of ink.
    EXPECT_FALSE(darkPixel(both, QRect(12, 0, 2, 40)));
}

TEST(EnhListDraw, SelectionColoursFollowTheSelectionModes)
{
    auto list = makeList(3, 20);
    // Without row select, only the first column (x 0-99) of selected row 1 (y 20-39) takes the
    // selection colour. Column B at x 170 and row 0 at y 10 stay the window colour.
    list->SetRowSelect(false);
    list->Items.Item(1)->SetSelected(true);
    QImage img = shot(*list);
    const QRgb sel = rgbOf(list->SelectionColor);
    EXPECT_TRUE(near(img.pixel(90, 30) & 0xFFFFFF, sel));
    EXPECT_TRUE(near(img.pixel(170, 30) & 0xFFFFFF, rgbOf(clWindow)));
    EXPECT_TRUE(near(img.pixel(90, 10) & 0xFFFFFF, rgbOf(clWindow)));

    list->SetRowSelect(true);
    // SelectionColor is a plain field read at paint time, so assigning it and repainting is enough
    // for it to take effect.
    list->SelectionColor = clYellow;
    img = shot(*list);
    EXPECT_TRUE(near(img.pixel(90, 30) & 0xFFFFFF, qRgb(255, 255, 0)));
    EXPECT_TRUE(near(img.pixel(170, 30) & 0xFFFFFF, qRgb(255, 255, 0)));

    // QueryDrawProp decides colours of cells that are not selected.
    list->OnDrawItemProp = [](TEnhListView *, int row, int sub, TOwnerDrawState, TColor &brush, TFontDesc &,
                              std::string) {
        if (row == 2 && sub == 1) brush = clAqua;
    };
    img = shot(*list);
    EXPECT_TRUE(near(img.pixel(230, 50) & 0xFFFFFF, qRgb(0, 255, 255)));
    EXPECT_TRUE(near(img.pixel(170, 50) & 0xFFFFFF, rgbOf(clWindow)));
}

TEST(EnhListDraw, URLMarkupRichTextAndDetailCells)
{
    auto list = makeList(3, 20);
    // Column B gets three kinds of cell: a bare web address, drawn in URLColor (red), font markup
    // in blue, and RTF runs.
    list->URLShow = true;
    list->URLColor = clRed;
    list->Items.Item(0)->SubItems.Put(0, "http://host.example/p");
    list->Items.Item(1)->SubItems.Put(0, "<font color=\"clblue\">blue</font>");
    list->Items.Item(2)->SubItems.Put(0, RtfText::FromRuns({{"rich", true}}));
    QImage img = shot(*list);
    keep(img, "ownerdrawn-cells.png");
    EXPECT_TRUE(anyPixel(img, QRect(100, 0, 80, 20), qRgb(255, 0, 0)));
    EXPECT_TRUE(anyPixel(img, QRect(100, 20, 80, 20), qRgb(0, 0, 255)));
    EXPECT_TRUE(darkPixel(img, QRect(100, 40, 80, 20)));
    // The rich text is shown as text, not as its RTF source.
    EXPECT_FALSE(darkPixel(img, QRect(150, 40, 30, 20)));

    // The detail line under each row, with a split line.
    list->SetItemHeight(34);
    list->DetailView.SetHeight(14);
    list->DetailView.SetSplitLine(true);
    list->DetailView.SetVisible(true);
    img = shot(*list);
    EXPECT_TRUE(near(img.pixel(50, 20) & 0xFFFFFF, qRgb(0, 0, 0)));
    EXPECT_TRUE(near(img.pixel(230, 20) & 0xFFFFFF, qRgb(0, 0, 0)));
    EXPECT_TRUE(anyPixel(img, QRect(0, 21, 100, 13), rgbOf(clBlue)));
}

TEST(EnhListDraw, WallpaperRowHeightAndOnDrawItem)
{
    auto list = makeList(3, 20);
    // The 4 x 4 red pixmap is tiled. Unselected row 1 (y 30) and the empty area beyond the rows
    // and columns show it, while selected row 0 keeps the selection colour.
    list->SetWallpaper(solid(4, 4, Qt::red));
    list->Items.Item(0)->SetSelected(true);
    QImage img = shot(*list);
    EXPECT_TRUE(near(img.pixel(95, 30) & 0xFFFFFF, qRgb(255, 0, 0)));
    EXPECT_TRUE(near(img.pixel(95, 10) & 0xFFFFFF, rgbOf(list->SelectionColor)));
    EXPECT_TRUE(near(img.pixel(300, 150) & 0xFFFFFF, qRgb(255, 0, 0)));

    // A height of 0 is ignored and the previous 20 stays.
    list->SetItemHeight(0);
    EXPECT_EQ(list->ItemHeight(), 20);
    list->SetItemHeight(25);
    // Events are processed so that the new height of 25 reaches the layout before visualRect is
    // read; row 1 then starts at y 25.
    QApplication::processEvents();
    EXPECT_EQ(list->visualRect(list->Model()->index(1, 0)).top(), 25);

    std::vector<int> drawn;
    // Handler calls are logged per row index. Since repaint() is synchronous, the log is complete
    // when it is compared.
    list->OnDrawItem = [&](TEnhListView *, QPainter *canvas, int index, QRect, TOwnerDrawState) {
        EXPECT_NE(canvas, nullptr);
        drawn.push_back(index);
    };
    list->viewport()->repaint();
    EXPECT_EQ(drawn, (std::vector<int>{0, 1, 2}));
}

TEST(EnhListDraw, CellFlagsAndPlacement)
{
    using namespace EnhListDraw;
    // The expected masks are built from separate flag values. The cell holding "\r" is the only
    // case without 0x8000, and the other parts change with the vertical and horizontal alignment
    // arguments.
    EXPECT_EQ(CellFlags("a\rb", false, vtaCenter, taLeftJustify), 0x2840u | 0x20u | 4u);
    EXPECT_EQ(CellFlags("ab", true, vtaBottom, taRightJustify), 0x8000u | 0x2840u | 0x10u | 8u | 2u);
    EXPECT_EQ(CellFlags("ab", false, vtaTop, taCenter), 0x8000u | 0x2840u | 0x20u | 1u);
    EXPECT_EQ(ShortURL("http://host/p"), "host/p");
    EXPECT_EQ(ShortURL("mailto:a@b"), "a@b");
    EXPECT_TRUE(IsURLCell("mailto:a@b"));
    EXPECT_FALSE(IsURLCell("<a href=\"http://x\">x</a>"));
    // The box is always 14 x 14 at x 2. Centred in a 20-pixel row its top is (20 - 14) / 2 = 3,
    // and at the bottom it is 20 - 14 = 6. In a 13-pixel row, centring gives top 0 rather than a
    // negative offset.
    EXPECT_EQ(CheckBoxRect(QRect(0, 0, 100, 13), vtaCenter, QSize()), QRect(2, 0, 14, 14));
    EXPECT_EQ(CheckBoxRect(QRect(0, 0, 100, 20), vtaCenter, QSize()), QRect(2, 3, 14, 14));
    EXPECT_EQ(CheckBoxRect(QRect(0, 0, 100, 20), vtaBottom, QSize()), QRect(2, 6, 14, 14));
    // For these values the image is placed at the row's top, not above it.
    EXPECT_EQ(ImageTop(vtaCenter, QRect(0, 0, 100, 13), 16, 13), 0);
}

// ---- header notifications -------------------------------------------------------------------------

struct HeaderEvents {
    // Handler calls are kept as strings in call order, so a test can compare the whole sequence at
    // once.
    std::vector<std::string> log;
    void attach(TEnhListView &list)
    {
        // The `allow` flag is left as it comes in, so these handlers never stop a drag.
        list.OnStartColumnTrack = [this](TEnhListView *, int c, bool &) { log.push_back("start " + std::to_string(c)); };
        list.OnEndColumnTrack = [this](TEnhListView *, int c) { log.push_back("end " + std::to_string(c)); };
        list.OnColumnSized = [this](TEnhListView *, int c) { log.push_back("sized " + std::to_string(c)); };
        list.OnColumnRClick = [this](TEnhListView *, int c) { log.push_back("rclick " + std::to_string(c)); };
    }
};

void dragDivider(TEnhListView &list, int fromX, int toX)
{
    // The coordinates are in the header viewport. The press lands on the divider at fromX, moves
    // follow in 5-pixel steps with the left button held (100 to 130 gives moves at 105, 110, …,
    // 130), and the release is at toX.
    QWidget *hv = list.header()->viewport();
    const int y = hv->height() / 2;
    QTest::mousePress(hv, Qt::LeftButton, {}, QPoint(fromX, y));
    for (int x = fromX + 5; x <= toX; x += 5) sendMove(hv, QPoint(x, y), Qt::LeftButton);
    QTest::mouseRelease(hv, Qt::LeftButton, {}, QPoint(toX, y));
}

// With grid lines on, a row's grid line lies below its text: in the last
// row, the descenders of "gjy" and the underscores of "___" (in the
// interface font and others, at scale 1 and 1.5) are drawn as they are
// without grid lines, not covered by the line.
TEST(EnhListDraw, GridLinesLeaveTheRowsTextWhole)
{
    // A point size of 0 keeps the application font. Four fonts times two scales make eight cases.
    struct Case {
        QFont font;
        qreal scale;
    };
    std::vector<Case> cases;
    for (const int points : {0, 8, 11, 14}) {
        QFont font = QApplication::font();
        if (points) font.setPointSize(points);
        for (const qreal scale : {1.0, 1.5}) cases.push_back({font, scale});
    }
    for (const auto &[font, scale] : cases) {
        SCOPED_TRACE(font.toString().toStdString() + " at scale " + std::to_string(scale));
        // A fresh list is built for each case, and it is not owner-drawn, unlike the lists from
        // makeList.
        TEnhListView list;
        list.setFont(font);
        list.Columns.Add("Text", 90);
        list.Columns.Add("Line", 90);
        list.BeginUpdate();
        for (int i = 0; i < 3; ++i) {
            TListItem *it = list.Items.Add();
            it->SetCaption("gjy gjy");
            it->SubItems.Add("x___x");
        }
        list.EndUpdate();
        list.resize(240, 120);
        list.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&list));
        for (int col = 0; col < 2; ++col) {
            SCOPED_TRACE(col == 0 ? "descenders" : "underscores");
            // The probe covers x 2 to 86 of each 90-pixel column, keeping off the column borders.
            const gridprobe::Result r = gridprobe::LastRowText(list, scale, col * 90 + 2, col * 90 + 86);
            EXPECT_EQ(r.heightOn, r.heightOff + 1) << "a pixel for the line";
            EXPECT_GT(r.drawn, 0) << "nothing of the text below its middle";
            EXPECT_EQ(r.lost, 0) << "of " << r.drawn << " pixels of the text below its middle";
            if (col == 1) {
                // A screenshot is kept only for the application font, once per scale.
                if (font == QApplication::font())
                    keep(r.withLines, scale == 1.0 ? "gridlines-1.png" : "gridlines-1.5.png");
                // The line itself, in the row's last pixel row, below the text.
                const QRect row = list.visualRect(list.Model()->index(2, 0));
                // The probe is at x 45 (mid column A), scaled to device pixels. Adding 0.5 to the
                // bottom row before scaling lands in the last logical pixel row; for example,
                // bottom 20 at scale 1.5 gives int(30.75) = 30. The tolerance of 2 expects the
                // line's grey almost exactly.
                EXPECT_TRUE(near(r.withLines.pixel(int(45 * scale), int((row.bottom() + 0.5) * scale)) & 0xFFFFFF,
                                 qRgb(0xC0, 0xC0, 0xC0), 2));
            }
        }
    }
}

TEST(EnhListHeader, DividerDragFiresTrackEventsAndSizedOnce)
{
    // The divider between A and B is at x 100, so dragging it to 130 makes column 0 130 wide.
    // "sized" is logged once after the release, not once per move.
    auto list = makeList(2);
    HeaderEvents ev;
    ev.attach(*list);
    dragDivider(*list, 100, 130);
    EXPECT_EQ(list->Columns[0]->Width(), 130);
    EXPECT_EQ(ev.log, (std::vector<std::string>{"start 0", "end 0", "sized 0"}));

    // A handler that forbids the drag keeps the width.
    ev.log.clear();
    // Only the start handler is replaced, and the end and sized handlers from attach still log.
    // The single "start 1" therefore shows that a forbidden drag reports neither end nor sized.
    list->OnStartColumnTrack = [&](TEnhListView *, int c, bool &allow) {
        ev.log.push_back("start " + std::to_string(c));
        allow = false;
    };
    // After the first drag, column 0 is 130 wide, so the divider between B and C is at 130 + 80 =
    // 210.
    dragDivider(*list, 210, 240);
    EXPECT_EQ(list->Columns[1]->Width(), 80);
    EXPECT_EQ(ev.log, (std::vector<std::string>{"start 1"}));

    // A click on a caption is no track.
    ev.log.clear();
    // x 50 lies inside column 0's caption, away from any divider.
    QTest::mouseClick(list->header()->viewport(), Qt::LeftButton, {}, QPoint(50, 5));
    EXPECT_TRUE(ev.log.empty());

    // x 150 falls in column 1, which now spans x 130 to 209.
    QTest::mouseClick(list->header()->viewport(), Qt::RightButton, {}, QPoint(150, 5));
    EXPECT_EQ(ev.log, (std::vector<std::string>{"rclick 1"}));
}

TEST(EnhListHeader, SortIndicatorImagesAndGlyphs)
{
    auto list = makeList(3);
    QPixmap up = solid(8, 8, Qt::green), down = solid(8, 8, Qt::red);
    // Image 0 is the ascending image and image 1 the descending one. A column that is no longer
    // the sort column reads -1.
    list->SetHeaderImages({QIcon(up), QIcon(down)});
    list->SetSortShow(true);
    list->DoSort(1);
    EXPECT_EQ(list->GetColumnImage(1), 0);
    list->SetSortDirection(sdDescending);
    list->DoSort(1);
    EXPECT_EQ(list->GetColumnImage(1), 1);
    list->DoSort(2);
    EXPECT_EQ(list->GetColumnImage(1), -1);
    EXPECT_EQ(list->GetColumnImage(2), 1);

    // With both glyphs the header draws them, on the side SortIndicator names.
    list->SetSortUpGlyph(solid(8, 8, Qt::blue));
    list->SetSortDownGlyph(solid(8, 8, Qt::magenta));
    list->SetColumnImage(2, -1);
    list->SortIndicator = siRight;
    list->DoSort(0);
    list->header()->viewport()->repaint();
    QImage h = list->header()->viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
    EXPECT_TRUE(anyPixel(h, QRect(50, 0, 50, h.height()), qRgb(255, 0, 255), 10));
    EXPECT_FALSE(anyPixel(h, QRect(0, 0, 50, h.height()), qRgb(255, 0, 255), 10));
    EXPECT_FALSE(anyPixel(h, QRect(100, 0, 140, h.height()), qRgb(255, 0, 255), 10));
    // Still there after the list and the column were resized.
    list->resize(300, 180);
    dragDivider(*list, 100, 120);
    list->header()->viewport()->repaint();
    h = list->header()->viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
    EXPECT_TRUE(anyPixel(h, QRect(60, 0, 60, h.height()), qRgb(255, 0, 255), 10));
}

TEST(EnhListHeader, OwnerDrawnHeaderItems)
{
    auto list = makeList(1);
    list->SetHeaderOwnerDraw(true);
    list->SetHeaderHeight(20);
    // Header markup keeps the header's colours, but highlights show.
    list->Columns[1]->SetCaption("<font color=\"clred\">Red</font><hi>hi</hi>");
    list->Columns[2]->SetCaption("two\rlines");
    QApplication::processEvents();
    list->header()->viewport()->repaint();
    QImage h = list->header()->viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
    EXPECT_GE(h.height(), 20);
    // (98, 3) lies just inside column 0's right edge, where the owner-drawn header fills with the
    // button face colour.
    EXPECT_TRUE(near(h.pixel(98, 3) & 0xFFFFFF, rgbOf(clBtnFace)));
    // Column 1's font colour is not used in the header, but its <hi> text is drawn in the
    // highlight colour.
    EXPECT_FALSE(anyPixel(h, QRect(100, 0, 80, h.height()), qRgb(255, 0, 0), 30));
    EXPECT_TRUE(anyPixel(h, QRect(100, 0, 80, h.height()), rgbOf(clHighlight), 10));
    EXPECT_TRUE(darkPixel(h, QRect(0, 0, 100, h.height())));
}

// ---- links in cells ----------------------------------------------------------------------------------------

TEST(EnhListLinks, AnchorEventsAndURLClicks)
{
    // The scripted service records shell opens instead of performing them, for as long as `use` is
    // in scope.
    ScriptedDialogs dialogs;
    Dialogs::ScopedService use{dialogs};
    auto list = makeList(3);
    list->Items.Item(0)->SubItems.Put(0, "<a href=\"local\">link</a> plain text");
    list->Items.Item(1)->SubItems.Put(0, "<a href=\"http://h.example/\">web</a>");
    list->Items.Item(2)->SubItems.Put(0, "http://cell.example/x");
    std::vector<std::string> log;
    list->OnAnchorEnter = [&](TEnhListView *, const std::string &a) { log.push_back("enter " + a); };
    list->OnAnchorExit = [&](TEnhListView *, const std::string &a) { log.push_back("exit " + a); };
    list->OnAnchorClick = [&](TEnhListView *, const std::string &a) { log.push_back("click " + a); };
    bool handle = true;
    list->OnURLClick = [&](TEnhListView *, int row, const std::string &url, bool &handled) {
        log.push_back("url " + std::to_string(row) + " " + url);
        handled = handle;
    };
    QWidget *vp = list->viewport();
    // Cell (0, 1) is column B of row 0, starting at x 100. Probes go 6 pixels below its top.
    const QRect cell = list->GetItemRect(0, 1);
    const int y = cell.top() + 6;
    // The same 12-pixel font as the list, so the measured width matches the drawn anchor, which
    // starts about 2 pixels into the cell.
    const int linkW = QFontMetrics(listFont()).horizontalAdvance("link");
    sendMove(vp, QPoint(cell.left() + 4, y));
    sendMove(vp, QPoint(cell.left() + 6, y));
    EXPECT_EQ(vp->cursor().shape(), Qt::PointingHandCursor);
    // Moving 12 pixels past the anchor's end leaves it and restores the cursor. The further move
    // at +20 must not report a second exit.
    sendMove(vp, QPoint(cell.left() + 2 + linkW + 12, y));
    EXPECT_NE(vp->cursor().shape(), Qt::PointingHandCursor);
    sendMove(vp, QPoint(cell.left() + 2 + linkW + 20, y));
    EXPECT_EQ(log, (std::vector<std::string>{"enter local", "exit local"}));

    log.clear();
    // The anchor in row 0 goes to OnAnchorClick. The web anchor in row 1 goes to OnURLClick with
    // its row, and because the handler marks it handled, no shell open happens.
    QTest::mouseClick(vp, Qt::LeftButton, {}, QPoint(cell.left() + 5, y));
    QTest::mouseClick(vp, Qt::LeftButton, {}, QPoint(cell.left() + 5, list->GetItemRect(1, 1).top() + 6));
    EXPECT_EQ(log, (std::vector<std::string>{"click local", "url 1 http://h.example/"}));
    EXPECT_TRUE(dialogs.CallsOf(ScriptedDialogs::Kind::ShellOpen).empty());

    // A web-address cell: only with URLShow; opened unless handled.
    log.clear();
    // With URLShow off, other events may still be logged, so only the last entry is checked for
    // not being a "url" report.
    const QPoint urlCell(list->GetItemRect(2, 1).left() + 20, list->GetItemRect(2, 1).top() + 6);
    QTest::mouseClick(vp, Qt::LeftButton, {}, urlCell);
    EXPECT_TRUE(log.empty() || log.back().rfind("url", 0) != 0);
    list->URLShow = true;
    handle = false;
    log.clear();
    // Now URLShow is on and the handler leaves the click unhandled, so the address is reported for
    // row 2 and opened exactly once through the shell service.
    QTest::mouseClick(vp, Qt::LeftButton, {}, urlCell);
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back(), "url 2 http://cell.example/x");
    auto opened = dialogs.CallsOf(ScriptedDialogs::Kind::ShellOpen);
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0].target, "http://cell.example/x");
}

// ---- filter bar and highlighting ---------------------------------------------------------------------------

TEST(EnhListFilter, FilterBarReportsChangesAndButtons)
{
    auto list = makeList(2);
    list->ShowFilter(false);
    // While the filter bar is hidden and has never been shown, no bar object exists.
    EXPECT_EQ(list->FilterBarWidget(), nullptr);
    std::vector<std::string> log;
    list->OnFilterChange = [&](TEnhListView *, int c) { log.push_back("change " + std::to_string(c)); };
    list->OnFilterBtnClick = [&](TEnhListView *, int c) { log.push_back("button " + std::to_string(c)); };
    // With a 40 ms timeout, the three keystrokes are reported as one change after typing stops,
    // not one per key. Nothing is logged right after keyClicks, and one "change 1" is logged
    // within the 200 ms wait.
    list->SetFilterTimeOut(40);
    list->ShowFilter(true);
    QApplication::processEvents();
    TEnhFilterBar *bar = list->FilterBarWidget();
    ASSERT_NE(bar, nullptr);
    ASSERT_NE(bar->Edit(1), nullptr);
    EXPECT_TRUE(bar->Edit(1)->isVisible());
    // The rows start below the header and the bar.
    EXPECT_GE(list->viewport()->y(), list->header()->height() + bar->BarHeight());
    QTest::keyClicks(bar->Edit(1), "abc");
    EXPECT_TRUE(log.empty());
    QTest::qWait(200);
    EXPECT_EQ(log, (std::vector<std::string>{"change 1"}));
    EXPECT_EQ(list->GetFilter(1, 0), "abc");
    QTest::mouseClick(bar->Button(2), Qt::LeftButton);
    EXPECT_EQ(log.back(), "button 2");

    // A number with empty text reads back as its decimal digits, while the text form reads back as
    // given.
    list->SetFilter(0, 1, 42, "");
    EXPECT_EQ(list->GetFilter(0, 1), "42");
    list->SetFilter(0, 0, 0, "abc");
    EXPECT_EQ(list->GetFilter(0, 0), "abc");
    list->ShowFilter(false);
    // Hiding keeps the bar object, and `bar` still points to it.
    EXPECT_FALSE(bar->isVisible());
}

TEST(EnhListFilter, HighlightAndMarkCells)
{
    auto list = makeList(0);
    TListItem *a = list->Items.Add();
    a->SetCaption("xABy");
    a->SubItems.Add("xy");
    a->SubItems.Add("abab");
    // With true, the match is case-sensitive: "AB" in the caption is left alone, while each "ab"
    // in "abab" gets its own tags. With false, "AB" matches and keeps its own case inside the
    // tags.
    list->HilightInList("ab", true);
    EXPECT_EQ(a->Caption(), "xABy");
    EXPECT_EQ(a->SubItems[1], "<hi>ab</hi><hi>ab</hi>");
    list->UnHilightInList();
    list->HilightInList("ab", false);
    EXPECT_EQ(a->Caption(), "x<hi>AB</hi>y");
    EXPECT_EQ(a->SubItems[0], "xy");
    EXPECT_EQ(a->SubItems[1], "<hi>ab</hi><hi>ab</hi>");
    // Marking adds <e> tags around "y" and keeps the existing <hi> tags.
    list->MarkInItem(0, "y", true);
    EXPECT_EQ(a->Caption(), "x<hi>AB</hi><e>y</e>");
    // A row index past the end and an empty search text both leave the caption unchanged.
    list->MarkInItem(5, "x", true);
    list->MarkInList("", false);
    EXPECT_EQ(a->Caption(), "x<hi>AB</hi><e>y</e>");
    // Un-highlighting removes <hi> tags in any letter case but keeps <e> tags; UnMarkInItem then
    // removes the <e> tags.
    a->SetCaption("<HI>a</Hi><e>b</e>");
    list->UnHilightInList();
    EXPECT_EQ(a->Caption(), "a<e>b</e>");
    EXPECT_EQ(a->SubItems[1], "abab");
    list->UnMarkInItem(0);
    EXPECT_EQ(a->Caption(), "ab");
}

// ---- rich text and other parts of the core --------------------------------------------------------------------

TEST(EnhListRich, RichEditRoundTripAndAutoSize)
{
    // \par becomes "\r\n", \'e9 becomes the byte 0xE9, \tab becomes a tab, and the font table and
    // the {\* …} group are dropped.
    EXPECT_EQ(RtfText::ToPlainText("{\\rtf1{\\fonttbl{\\f0 Arial;}}a\\par b\\'e9{\\*\\x y}\\tab c}"), "a\r\nb\xE9\tc");
    auto list = makeList(2);
    // The rich editor belongs to the list and stays hidden until used. Selecting position 1 to 2
    // covers the "2", which is made subscript.
    TEnhRichEdit &rich = *list->RichEdit();
    EXPECT_FALSE(rich.isVisible());
    rich.setPlainText("H2O");
    QTextCursor c = rich.textCursor();
    c.setPosition(1);
    c.setPosition(2, QTextCursor::KeepAnchor);
    rich.setTextCursor(c);
    rich.SelSubscript();
    // Writes RTF into column B of row 0. Parsing it yields the runs "H", "2" and "O", with the
    // subscript run at offset -1.
    list->RichToItem(0, 0, rich);
    const std::string rtf = list->Items.Item(0)->SubItems[0];
    auto runs = RtfText::Parse(rtf);
    ASSERT_EQ(runs.size(), 3u);
    EXPECT_EQ(runs[1].Text, "2");
    EXPECT_EQ(runs[1].Offset, -1);
    list->ItemToRich(0, 0, rich);
    EXPECT_EQ(rich.toPlainText().toStdString(), "H2O");

    // Auto-sizing measures rich text as its plain text and markup through the painter.
    list->Items.Item(0)->SubItems.Put(1, RtfText::FromRuns({{"abc"}}));
    list->Items.Item(1)->SubItems.Put(1, "<b></b>abc");
    list->AutoSizeColumn(2);
    EXPECT_EQ(list->Columns[2]->Width(), QFontMetrics(list->font()).horizontalAdvance("abc") + 10);
}

TEST(EnhListCore, ADestroyedPictureContainerIsForgotten)
{
    auto list = makeList(1);
    list->Items.Item(0)->SubItems.Put(0, "<img src=\"x\">pic");
    // The list keeps a plain pointer to the container, which reads null once the container is
    // destroyed. Painting the <img> cell afterwards must still work.
    auto container = std::make_unique<TPictureContainer>();
    list->SetPictureContainer(container.get());
    EXPECT_EQ(list->PictureContainer(), container.get());
    container.reset();
    EXPECT_EQ(list->PictureContainer(), nullptr);
    shot(*list); // paints without the container
}

TEST(EnhListCore, VersionsAndCursor)
{
    auto list = makeList(0);
    // The upper 16 bits of CommCtlVersion hold the Qt major version, and a missing module reports
    // -1.
    EXPECT_EQ(list->CommCtlVersion() >> 16, QT_VERSION_MAJOR);
    EXPECT_EQ(TEnhListView::GetModuleVersionMS("/nonexistent"), -1);
    // The hand cursor uses id 8019, which is registered with Screen and maps to Qt's pointing
    // hand.
    EXPECT_EQ(TEnhListView::crHandPoint, 8019);
    EXPECT_EQ(TEnhListView::HandCursor().shape(), Qt::PointingHandCursor);
    EXPECT_TRUE(Screen::HasCursor(8019));
}

} // namespace

#include "common/TestUtil.h"
#include "controls/Alvutil.h"
#include "controls/ListFormats.h"
#include "platform/IniFiles.h"

#include <cstdlib>

namespace {

TEST(EnhListCore, RegistryWidthsLiveApartFromIniWidths)
{
    // The home variable is pointed at a temporary folder, so registry-style storage writes
    // Registry.ini there. The old value is restored, or the variable unset, after the inner scope
    // ends.
    testutil::TempDir home;
    const char *old = getenv("MIXDECK_HOME");
    const std::string saved = old ? old : "";
    setenv("MIXDECK_HOME", home.path().c_str(), 1);
    {
        auto list = makeList(0);
        list->ColumnSize.Save = true;
        list->ColumnSize.Key = "Software\\Quillfern\\Lists";
        list->ColumnSize.Section = "Main";
        list->ColumnSize.Storage = stRegistry;
        list->SaveColumnSizes();
        TIniFile reg(home.file("Registry.ini"));
        // Key and section are joined with a backslash into one ini section, and widths are stored
        // per column index: col1 is column B, which is 80 wide.
        EXPECT_EQ(reg.ReadInteger("Software\\Quillfern\\Lists\\Main", "col1", -1), 80);
        // A width written straight into the file is picked up by LoadColumnSizes.
        reg.WriteInteger("Software\\Quillfern\\Lists\\Main", "col2", 33);
        list->LoadColumnSizes();
        EXPECT_EQ(list->Columns[2]->Width(), 33);
        // Nothing went to a file named by the key.
        EXPECT_FALSE(testutil::fileExists("Software\\Quillfern\\Lists"));
        // Turned off while the temporary home is still set, before the list is destroyed at the
        // brace.
        list->ColumnSize.Save = false;
    }
    if (old) setenv("MIXDECK_HOME", saved.c_str(), 1);
    else unsetenv("MIXDECK_HOME");
}

TEST(EnhListCore, SystemFormatsFromTheLocale)
{
    // Each locale's decimal separator, thousands separator and date order are compared with the
    // expected values.
    struct Case {
        QLocale locale;
        char dec, thousand;
        const char *order;
    } cases[] = {
        {QLocale(QLocale::German, QLocale::Germany), ',', '.', "DMY"},
        {QLocale(QLocale::English, QLocale::UnitedStates), '.', ',', "MDY"},
        {QLocale(QLocale::Japanese, QLocale::Japan), '.', ',', "YMD"},
    };
    for (const Case &c : cases) {
        ListFormats::TSystemFormats f = ListFormats::FromLocale(c.locale);
        EXPECT_EQ(f.DecimalSeparator, c.dec) << c.locale.name().toStdString();
        EXPECT_EQ(f.ThousandSeparator, c.thousand) << c.locale.name().toStdString();
        EXPECT_EQ(f.ShortDateOrder, c.order) << c.locale.name().toStdString();
    }
    // Applied, the German formats reach the financial sort and the separator fix.
    const char dec = EnhListSort::DecimalSeparator, th = EnhListSort::ThousandSeparator;
    const std::string order = EnhListSort::ShortDateOrder;
    ListFormats::Apply(ListFormats::FromLocale(QLocale(QLocale::German, QLocale::Germany)));
    // Read with German separators, "1.200,50" is 1200.5, which is larger than 999.
    // FixDecimalSeparator turns the comma into a dot.
    EXPECT_GT(EnhListSort::CompareTexts(ssFinancial, "1.200,50", "999", "", ""), 0);
    EXPECT_EQ(Alvutil::FixDecimalSeparator("1,5"), "1.5");
    // Restoring the saved formats also resets Alvutil's separator, which the last check confirms.
    ListFormats::Apply({dec, th, order});
    EXPECT_EQ(Alvutil::DecimalSeparator, dec);
}

} // namespace
