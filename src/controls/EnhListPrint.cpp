/*
 * Lays out and paints a list view onto printer pages or a preview canvas. The ListPrint helpers
 * are plain arithmetic: unit conversion, header and footer texts, the fit-to-page factor and the
 * split of columns into strips that each fit a page width. TListPrintJob works in page units of
 * 254 per inch, with y at 0 on the top edge and negative below it, and converts to device pixels
 * only when it paints. Run measures every cell, settles the column widths, then prints each strip
 * from the header row down, breaking pages when rows reach the footer reserve. Each page's number,
 * columns, texts and row positions go into the list's print state, which the GetPrint accessors
 * read afterwards.
 */
#include "controls/EnhListPrint.h"

#include "controls/EnhListDraw.h"
#include "controls/EnhListV.h"
#include "controls/HTMLPaint.h"
#include "controls/RtfText.h"
#include "controls/ProCtrls.h"   // FormatDateTime
#include "platform/Cp1252.h"

#include <QFontMetricsF>
#include <QPagedPaintDevice>
#include <QPainter>
#include <QPdfWriter>
#include <QPrinter>

#include <algorithm>
#include <climits>
#include <cmath>

namespace ListPrint {

// Every conversion in the job rounds through here; NaN fails v == v and yields 0, and results
// beyond the int range are clamped, so 1e12 yields INT_MAX.
int Round(double v)
{
    if (!(v == v)) return 0;
    // nearbyint rounds halves to the even neighbour in the default mode.
    return int(std::clamp(std::nearbyint(v), double(INT_MIN), double(INT_MAX)));
}

// Points to page units: 10 points gives 10 * 254 / 72 = 35.28, rounded to 35.
int MapFontHeight(int Size) { return Round(Size * 254.0 / 72.0); }

// The inverse of MapFontHeight: 35 page units gives 35 * 72 / 254 = 9.92, rounded to 10 points.
int MapFontSize(int Height) { return Round(Height * 72.0 / 254.0); }

// A positive Height is read as pixels at 96 per inch, so 16 gives 12 points; otherwise the stored
// Size is used as it is.
int PointSize(const TFontDesc &font) { return font.Height > 0 ? Round(font.Height * 72.0 / 96.0) : font.Size; }

// Builds one page's header and footer strings, indexed by position. Items sharing a position are
// joined by single spaces in the order time, date, page number, title; at the left positions each
// new item goes in front, elsewhere behind. Joining onto the empty start leaves a trailing space
// at the left positions and a leading one elsewhere. Positions ppNone and those past
// ppBottomCenter are dropped.
PageTexts HeaderFooterTexts(const TPrintsettings &ps, int pageNumber, Rtl::TDateTime now)
{
    PageTexts t;
    auto add = [&t](TPrintPosition pos, const std::string &item) {
        if (pos == ppNone || pos > ppBottomCenter) return;
        std::string &s = t[pos];
        s = (pos == ppTopLeft || pos == ppBottomLeft) ? item + " " + s : s + " " + item;
    };
    add(ps.Time, FormatDateTime("hh:nn", now));
    add(ps.Date, FormatDateTime(ps.DateFormat, now));
    add(ps.PageNr, ps.PagePrefix + " " + Rtl::IntToStr(pageNumber) + " " + ps.PageSuffix);
    add(ps.Title, ps.TitleText);
    return t;
}

// Scale for the column widths: available over total width, never below 0. fpShrink only narrows
// and fpGrow only widens; other modes take the ratio as it is, and fpNever or a non-positive total
// gives 1. Available 1800 over total 2400 gives 0.75, which fpGrow lifts to 1.0.
double FitFactor(TFitToPage mode, long long available, long long totalWidth)
{
    if (mode == fpNever || totalWidth <= 0) return 1.0;
    double f = std::max(0.0, double(available) / double(totalWidth));
    if (mode == fpShrink && f > 1.0) f = 1.0;
    if (mode == fpGrow && f < 1.0) f = 1.0;
    return f;
}

// Splits the columns greedily into strips: a strip takes columns while the running sum of width
// plus spacing stays within limit and it holds fewer than MaxStripColumns, and its first column is
// taken even when wider than the limit, so no strip is empty. Pairs are inclusive first and last
// columns. Widths 500, 600, 700 with spacing 20 and limit 1200 sum to 520 and 1140, then 1860
// breaks, giving (0,1) and (2,2). No widths give no strips.
std::vector<std::pair<int, int>> Strips(const std::vector<int> &widths, int spacing, int limit)
{
    std::vector<std::pair<int, int>> strips;
    const int n = int(widths.size());
    for (int a = 0; a < n;) {
        long long sum = 0;
        int b = a;
        while (b < n && b - a < MaxStripColumns) {
            const long long next = sum + widths[size_t(b)] + spacing;
            if (b > a && next > limit) break;
            sum = next;
            ++b;
        }
        strips.emplace_back(a, b - 1);
        a = b;
    }
    return strips;
}

// Writes the left edge of columns a..b and the right edge of b into offsets, which needs one entry
// more than there are columns. A left-aligned strip starts at left; a centered one starts at 0 and
// moves right by half the unused page width. Widths 500 and 600, spacing 20, left 100 give 100,
// 620, 1240; centered on a page 2000 wide they give 0, 520, 1140, shifted by (2000 - 1140) / 2 =
// 430 to 430, 950, 1570. Sums stay in 64 bits and are clamped back to int.
void StripOffsets(const std::vector<int> &widths, int a, int b, int spacing, int left, bool centered,
                  int pageWidth, std::vector<int> &offsets)
{
    auto clampInt = [](long long v) { return int(std::clamp(v, (long long)INT_MIN, (long long)INT_MAX)); };
    long long x = centered ? 0 : left;
    offsets[size_t(a)] = clampInt(x);
    for (int c = a; c <= b; ++c) {
        x += (long long)widths[size_t(c)] + spacing;
        offsets[size_t(c) + 1] = clampInt(x);
    }
    // A centered strip as wide as the page or wider keeps its origin at 0.
    const long long stripWidth = x - (centered ? 0 : left);
    if (centered && stripWidth < pageWidth) {
        const long long shift = (pageWidth - stripWidth) / 2;
        for (int c = a; c <= b + 1; ++c) offsets[size_t(c)] = clampInt(offsets[size_t(c)] + shift);
    }
}

} // namespace ListPrint

// One high-resolution printer for the whole process, shared by every Print() call, so the same
// object serves each run.
QPrinter &ListPrinter()
{
    // Kept to the end of the process: a printer must not outlive the
    // application object in a static destructor.
    static QPrinter *printer = new QPrinter(QPrinter::HighResolution);
    return *printer;
}

using ListPrint::Round;

// One print run or preview of a list.
class TListPrintJob {
public:
    // pager: the printer of a print run; nullptr for a preview (first page only).
    TListPrintJob(TEnhListView &list, QPainter &painter, QPagedPaintDevice *pager, int pageWidth, int pageBottom);
    void Run();

private:
    // ---- the painter in page units
    double X(int x) const { return x * sx_; }
    // Negating page y gives the device's downward y: -100 page units lands 100 * sy_ device pixels
    // below the top.
    double Y(int y) const { return -y * sy_; }
    QRectF DevRect(int l, int t, int r, int b) const { return QRectF(QPointF(X(l), Y(t)), QPointF(X(r), Y(b))); }
    QFont PageFont(const TFontDesc &d) const;
    int TextWidth(const QFont &f, const std::string &s) const;
    int TextHeight(const QFont &f) const;
    void DrawText(int x, int top, const std::string &s, const QFont &f, TColor color);
    // Rich text: its runs line by line in the cell's font, clipped to the cell.
    void PaintRich(const std::string &rtf, const TFontDesc &font, TColor brush, int left, int top, int right,
                   int bottom);
    // Markup painted (or only measured) in device units.
    void PaintMarkup(const std::string &text, const TFontDesc &font, TColor brush, const QRect &rect, bool measure,
                     THTMLDrawResult &res);

    // ---- the run
    void Measure(int col, int row, int &w, int &h);
    // rowHeights_ keeps the header row (-1) at index 0, so row r sits at r + 1.
    int RowHeight(int row) const { return rowHeights_[size_t(row + 1)]; }
    void BeginPage(int counter, int a, int b);
    void PrintRow(int row, int a, int b, int &y);
    void PrintCell(int col, int row, int top, int bottom);
    void BorderLines(int a, int b, int y);
    void NewPrinterPage();

    TEnhListView &list_;
    const TPrintsettings &ps_;
    TListPrintState &state_;
    QPainter &painter_;
    QPagedPaintDevice *pager_;
    double sx_ = 1, sy_ = 1;       // device pixels per page unit
    int pageWidth_, pageBottom_;
    double r_ = 0;                 // canvas resolution over the screen's
    int checkSide_ = 0;
    // Heights of one header and one footer line, the padding unit u_ (an eighth of a body line),
    // the width of an 'a' used as cell inset, and the space after each column, all in page units.
    int headerTextH_ = 0, footerTextH_ = 0, u_ = 0, aWidth_ = 0, spacing_ = 0;
    // top_ is the distance from the top edge to the first row; reserve_ is the height kept free
    // above pageBottom_ for the footer.
    int top_ = 0, reserve_ = 0;
    Rtl::TDateTime now_ = 0;
    std::vector<int> rowHeights_;  // by row + 1
};

TListPrintJob::TListPrintJob(TEnhListView &list, QPainter &painter, QPagedPaintDevice *pager, int pageWidth,
                             int pageBottom)
    : list_(list), ps_(list.PrintSettings), state_(list.printState_), painter_(painter), pager_(pager),
      pageWidth_(pageWidth), pageBottom_(pageBottom)
{
    // Scales come from the painter's device, or 96 per inch without one: at 600 dpi sx_ = 600 /
    // 254 = 2.36 pixels per page unit. r_ is that resolution over the list's screen, 600 / 96 =
    // 6.25, and stays 0 when the list reports none.
    QPaintDevice *dev = painter.device();
    const int dpiX = dev ? dev->logicalDpiX() : 96, dpiY = dev ? dev->logicalDpiY() : 96;
    sx_ = dpiX / 254.0;
    sy_ = dpiY / 254.0;
    const int screen = list.logicalDpiX();
    r_ = screen > 0 ? double(dpiX) / screen : 0.0;
}

// Turns a font description into a pixel-sized device font: 10 points is 35 page units, and at 600
// dpi 35 * 2.36 = 82.7 rounds to 83 pixels, never below 1. An empty name or MS Sans Serif falls
// back to the generic sans-serif family.
QFont TListPrintJob::PageFont(const TFontDesc &d) const
{
    QFont f;
    if (d.Name.empty() || Rtl::SameText(d.Name, "MS Sans Serif")) {
        f.setStyleHint(QFont::SansSerif);
        f.setFamily(QStringLiteral("Sans Serif"));
    } else {
        f.setFamily(FromAnsi(d.Name));
    }
    f.setPixelSize(std::max(1, Round(ListPrint::MapFontHeight(ListPrint::PointSize(d)) * sy_)));
    f.setBold(d.Style & fsBold);
    f.setItalic(d.Style & fsItalic);
    f.setUnderline(d.Style & fsUnderline);
    f.setStrikeOut(d.Style & fsStrikeOut);
    // What is measured is what is drawn, on every device.
    f.setHintingPreference(QFont::PreferNoHinting);
    return f;
}

// Measured in device pixels on the painter's own device, then divided back into page units, so
// widths follow the metrics of the device being painted.
int TListPrintJob::TextWidth(const QFont &f, const std::string &s) const
{
    return Round(QFontMetricsF(f, painter_.device()).horizontalAdvance(FromAnsi(s)) / sx_);
}

int TListPrintJob::TextHeight(const QFont &f) const
{
    return Round(QFontMetricsF(f, painter_.device()).height() / sy_);
}

// QPainter::drawText places text by its baseline, so the ascent is added to the top; clNone paints
// black and an empty string draws nothing.
void TListPrintJob::DrawText(int x, int top, const std::string &s, const QFont &f, TColor color)
{
    if (s.empty()) return;
    painter_.setFont(f);
    painter_.setPen(ColorToQColor(color == clNone ? clBlack : color));
    const double ascent = QFontMetricsF(f, painter_.device()).ascent();
    painter_.drawText(QPointF(X(x), Y(top) + ascent), FromAnsi(s));
}

// Natural size of one cell in page units; row -1 is the header row, whose text is the column
// caption. Rich text is measured as its plain text. Other cells pass through the owner-draw
// handler first, which may change font, brush and text; col - 1 turns column 0 into sub-item -1,
// the caption.
void TListPrintJob::Measure(int col, int row, int &w, int &h)
{
    std::string text = list_.GetTextAtColRow(col, row);
    if (list_.RichTextCell(text)) text = RtfText::ToPlainText(text);
    if (list_.MarkupCell(text)) {
        // Laid out by the markup painter in device units, at scale 1.
        THTMLDrawResult res;
        // The 1000 by 1000 box only bounds the layout; the extent comes back in res in device
        // pixels.
        PaintMarkup(text, ps_.Font, clNone, QRect(0, 0, 1000, 1000), true, res);
        w = Round(res.XSize / sx_);
        h = Round(res.YSize / sy_);
        return;
    }
    TColor brush = clWhite;
    TFontDesc font = ps_.Font;
    list_.QueryDrawProp(row, col - 1, 0, brush, font, text);
    const QFont f = PageFont(font);
    w = TextWidth(f, text) + checkSide_;
    h = TextHeight(f);
}

// Hands markup to the HTML painter on a canvas over this painter, saved and restored around it.
// Measuring asks for heights only at resolution factor 1; painting switches to print mode and
// scales by r_, the printer's resolution over the screen's.
void TListPrintJob::PaintMarkup(const std::string &text, const TFontDesc &font, TColor brush, const QRect &rect,
                                bool measure, THTMLDrawResult &res)
{
    painter_.save();
    TQtHTMLCanvas canvas(painter_);
    canvas.BaseFont = PageFont(font);
    canvas.Font = font;
    canvas.BrushColor = brush;
    THTMLDrawParams prm = ListHTMLParams(list_.URLColor, &list_.smallImages_, list_.pictureCache_.get(),
                                         list_.pictureContainer_);
    prm.ShadowColor = clGray;
    prm.CheckHeight = measure;
    prm.Print = !measure;
    prm.ResFactor = measure ? 1.0 : r_;
    DrawHTMLText(canvas, text, TRect(rect), prm, res);
    painter_.restore();
}

void TListPrintJob::PaintRich(const std::string &rtf, const TFontDesc &font, TColor brush, int left, int top,
                              int right, int bottom)
{
    painter_.save();
    const QRectF cell = DevRect(left, top, right, bottom);
    if (brush != clNone) painter_.fillRect(cell, ColorToQColor(brush));
    painter_.setClipRect(cell, Qt::IntersectClip);
    const int lineHeight = TextHeight(PageFont(font));
    // Text starts an 'a' width in from the left and u_ below the top; x carries on from run to run
    // along one line.
    int x = left + aWidth_, y = top - u_;
    for (const RtfText::TRun &run : RtfText::Parse(rtf)) {
        TFontDesc f = font;
        // A run's bold, italic and underline are added to the cell's style, never taken away from
        // it.
        f.Style |= (run.Bold ? fsBold : 0) | (run.Italic ? fsItalic : 0) | (run.Underline ? fsUnderline : 0);
        QFont qf = PageFont(f);
        int shift = 0;
        if (run.Offset != 0) {
            // Sub- and superscripts: a smaller face, a third of a line off.
            qf.setPixelSize(std::max(1, qf.pixelSize() * 2 / 3));
            // Page y grows towards the top, so a positive Offset lifts the run a third of a line
            // and a negative one lowers it; a 36-unit line moves it by 12.
            shift = run.Offset > 0 ? lineHeight / 3 : -lineHeight / 3;
        }
        size_t start = 0;
        for (;;) {
            // '\r' ends a line, optionally followed by '\n'; the text after it starts again at the
            // left inset, one line lower.
            const size_t cr = run.Text.find('\r', start);
            const std::string piece = run.Text.substr(start, cr == std::string::npos ? std::string::npos : cr - start);
            DrawText(x, y + shift, piece, qf, font.Color);
            x += TextWidth(qf, piece);
            if (cr == std::string::npos) break;
            x = left + aWidth_;
            y -= lineHeight;
            start = cr + 1;
            if (start < run.Text.size() && run.Text[start] == '\n') ++start;
        }
    }
    painter_.restore();
}

// Only reached on a print run: a preview has no pager_ and returns before a second page.
void TListPrintJob::NewPrinterPage()
{
    if (!pager_->newPage()) throw Exception("The printer could not start a new page");
}

// Measures every cell, settles the widths (fixed, fitted, then offered to the handler), stores
// them and the offsets in the state and prints strip after strip. Each strip runs from the header
// row to the last row on pages of its own, so all pages of the first strip come before those of
// the second. A preview stops after its first page.
void TListPrintJob::Run()
{
    state_.Pages.clear();
    now_ = Rtl::Now();
    const int cols = list_.Columns.Count();
    const int rows = list_.Items.Count();

    // The box of the screen, 16 pixels, at its real size on the page (16 x r
    // page units would grow with the printer's resolution and overrun rows).
    checkSide_ = list_.Checkboxes() && r_ > 0 ? Round(16 * 254.0 / list_.logicalDpiX()) : 0;
    headerTextH_ = TextHeight(PageFont(ps_.HeaderFont));
    footerTextH_ = TextHeight(PageFont(ps_.FooterFont));
    const QFont body = PageFont(ps_.Font);
    u_ = TextHeight(body) / 8;
    aWidth_ = TextWidth(body, "a");
    // With fixed widths the columns touch; otherwise 20 page units, 2 mm, come on top of the
    // setting.
    spacing_ = ps_.UseFixedWidth ? 0 : ps_.ColumnSpacing + 20;

    // Column widths and row heights, the header row (-1) included.
    std::vector<int> widths(size_t(cols), 0);
    rowHeights_.assign(size_t(rows) + 1, ps_.UseFixedHeight ? ps_.FixedHeight : 0);
    // Row -1 is the header row, so captions count towards the widths and its height goes to
    // rowHeights_[0].
    for (int r = -1; r < rows; ++r) {
        for (int c = 0; c < cols; ++c) {
            int w = 0, h = 0;
            Measure(c, r, w, h);
            if (ps_.UseFixedWidth) w = ps_.FixedWidth;
            else w += aWidth_;
            widths[size_t(c)] = std::max(widths[size_t(c)], w);
            if (!ps_.UseFixedHeight) rowHeights_[size_t(r + 1)] = std::max(rowHeights_[size_t(r + 1)], h);
        }
    }
    if (ps_.FitToPage != fpNever) {
        long long total = 0;
        for (int w : widths) total += w;
        // Width left for the columns once both margins and each column's spacing are taken off, in
        // 64 bits so large margins cannot overflow.
        const long long available = (long long)pageWidth_ - ps_.RightSize - ps_.LeftSize - (long long)cols * spacing_;
        double f = ListPrint::FitFactor(ps_.FitToPage, available, total);
        // The handler sees a custom factor only when it would change the widths, and may alter or
        // veto it.
        if (ps_.FitToPage == fpCustom && f != 1.0) {
            bool allow = true;
            if (list_.OnFitToPage) list_.OnFitToPage(&list_, f, allow);
            if (!allow) f = 1.0;
            if (!(f >= 0.0)) f = 0.0;   // a handler's negative or undefined factor
        }
        // Widths are truncated, not rounded: 503 at 0.75 gives 377.
        if (f != 1.0)
            for (int &w : widths) w = int(std::clamp(std::trunc(w * f), double(INT_MIN), double(INT_MAX)));
    }
    // One call per column, after fitting and before the widths are stored in the state.
    if (list_.OnPrintSetColumnWidth)
        for (int c = 0; c < cols; ++c) list_.OnPrintSetColumnWidth(&list_, c, widths[size_t(c)]);
    state_.Widths = widths;
    state_.Offsets.assign(size_t(cols) + 1, 0);

    // Whether any item is placed in the header or the footer band; each decides whether that band
    // takes a text line in top_ or reserve_.
    const bool anyTop = ps_.Time == ppTopLeft || ps_.Time == ppTopRight || ps_.Time == ppTopCenter ||
                        ps_.Date == ppTopLeft || ps_.Date == ppTopRight || ps_.Date == ppTopCenter ||
                        ps_.PageNr == ppTopLeft || ps_.PageNr == ppTopRight || ps_.PageNr == ppTopCenter ||
                        ps_.Title == ppTopLeft || ps_.Title == ppTopRight || ps_.Title == ppTopCenter;
    auto bottomPos = [](TPrintPosition p) { return p == ppBottomLeft || p == ppBottomRight || p == ppBottomCenter; };
    const bool anyBottom = bottomPos(ps_.Time) || bottomPos(ps_.Date) || bottomPos(ps_.PageNr) || bottomPos(ps_.Title);
    // Header margin 100, u_ 5 and a 40-unit header line give top_ = 145 with top texts and 100
    // without. reserve_ holds one footer line plus u_ even with no footer texts, two with them.
    top_ = ps_.HeaderSize + (anyTop ? u_ + headerTextH_ : 0);
    reserve_ = (u_ + footerTextH_) * (anyBottom ? 2 : 1) + ps_.FooterSize;

    // The limit is the page width less only the right margin.
    const auto strips = ListPrint::Strips(widths, spacing_, pageWidth_ - ps_.RightSize);
    int counter = 0;
    for (size_t si = 0; si < strips.size(); ++si) {
        const auto [a, b] = strips[si];
        // Every strip reuses the same Offsets vector, rewriting entries a..b+1 only.
        ListPrint::StripOffsets(widths, a, b, spacing_, ps_.LeftSize, ps_.Centered, pageWidth_, state_.Offsets);
        bool pageStart = true;
        int y = 0;
        for (int row = -1; row < rows; ++row) {
            if (pageStart) {
                // A new page starts top_ below the top edge and is recorded before any row is
                // printed on it.
                y = -top_;
                BeginPage(counter, a, b);
                pageStart = false;
                // The header row is repeated on every page but the very first, except where the
                // page starts with row -1 or row 0.
                if (ps_.RepeatHeaders && counter > 0 && row > 0) PrintRow(-1, a, b, y);
            }
            PrintRow(row, a, b, y);
            bool newPage = false;
            // The handler is asked whether a new page should start before the row that comes next.
            if (list_.OnPrintNewPage) list_.OnPrintNewPage(&list_, row + 1, newPage);
            // After the strip's last row its page ends anyway: a break asked
            // for there would only leave an empty sheet.
            if (row + 1 >= rows) break;
            // A page also ends when the next row's measured height would reach into the footer
            // reserve above pageBottom_; both sides are negative page y, compared in 64 bits.
            if (newPage || (long long)y - RowHeight(row + 1) < (long long)pageBottom_ + reserve_) {
                BorderLines(a, b, y);
                if (!pager_) return;   // a preview shows the first page only
                NewPrinterPage();
                ++counter;
                pageStart = true;
            }
        }
        BorderLines(a, b, y);
        if (!pager_) return;
        ++counter;
        // The strip's last page ends here; the next strip begins on a new sheet, and nothing
        // follows the last strip.
        if (si + 1 < strips.size()) NewPrinterPage();
    }
}

// Records the page in the print state, lets OnPrintPage draw on it, then paints each non-empty
// header and footer text. counter is 0-based; the page number stored and printed is counter + 1.
void TListPrintJob::BeginPage(int counter, int a, int b)
{
    TListPrintPage page;
    page.Number = counter + 1;
    page.FirstCol = a;
    page.LastCol = b;
    page.Texts = ListPrint::HeaderFooterTexts(ps_, counter + 1, now_);
    state_.Pages.push_back(page);

    if (list_.OnPrintPage) {
        // The handler draws in page units, y growing downwards from the top.
        painter_.save();
        // Scaling alone maps page units to device pixels; the handler receives the page width and
        // the negative pageBottom_ as they are.
        painter_.scale(sx_, sy_);
        list_.OnPrintPage(&list_, painter_, counter, pageWidth_, pageBottom_);
        painter_.restore();
    }

    const QFont header = PageFont(ps_.HeaderFont), footer = PageFont(ps_.FooterFont);
    const int headerTop = -ps_.HeaderSize;
    // Footer text sits above the bottom by the footer margin, one footer line and u_: bottom -2970
    // with FooterSize 100, a 40-unit line and u_ 5 puts its top at -2825.
    const int footerTop = pageBottom_ + footerTextH_ + u_ + ps_.FooterSize;
    for (int pos = ppTopLeft; pos <= ppBottomCenter; ++pos) {
        const std::string &text = page.Texts[size_t(pos)];
        if (text.empty()) continue;
        const bool top = pos <= ppTopCenter;
        const QFont &f = top ? header : footer;
        const TFontDesc &fd = top ? ps_.HeaderFont : ps_.FooterFont;
        const int w = TextWidth(f, text);
        int x = ps_.LeftSize;
        // Right-hand texts end 20 units inside the right margin; centered ones are centered on the
        // whole page width, margins ignored.
        if (pos == ppTopRight || pos == ppBottomRight) x = pageWidth_ - w - 20 - ps_.RightSize;
        else if (pos == ppTopCenter || pos == ppBottomCenter) x = (pageWidth_ - w) / 2;
        DrawText(x, top ? headerTop : footerTop, text, f, fd.Color);
    }
}

// Prints columns a..b of one row at y, then moves y down by the row's height, an eighth more and 2
// u_ of padding: height 40 with u_ 5 takes 40 + 5 + 10 = 55 units. The row and its y are recorded
// on the current page first.
void TListPrintJob::PrintRow(int row, int a, int b, int &y)
{
    state_.Pages.back().Rows.emplace_back(row, y);
    const int h = RowHeight(row);
    const int hr = h + h / 8;
    for (int c = a; c <= b; ++c) PrintCell(c, row, y, y - hr - 2 * u_);
    // Single, double and horizontal borders draw a line across the strip at the row's top; double
    // uses a 10-unit pen instead of 2.
    if (ps_.Borders == pbSingle || ps_.Borders == pbDouble || ps_.Borders == pbHorizontal) {
        painter_.setPen(QPen(Qt::black, (ps_.Borders == pbDouble ? 10 : 2) * sx_));
        painter_.drawLine(QPointF(X(state_.Offsets[size_t(a)]), Y(y)), QPointF(X(state_.Offsets[size_t(b) + 1]), Y(y)));
    }
    y -= hr + 2 * u_;
}

// Paints one cell between its column's offsets; top and bottom are page y.
void TListPrintJob::PrintCell(int col, int row, int top, int bottom)
{
    std::string text = list_.GetTextAtColRow(col, row);
    TColor brush = clWhite;
    TFontDesc font = ps_.Font;
    list_.QueryDrawProp(row, col - 1, 0, brush, font, text);
    const QFont f = PageFont(font);
    int left = state_.Offsets[size_t(col)];
    const int right = state_.Offsets[size_t(col) + 1];
    // Text and checkbox start u_ below the cell top.
    const int textTop = top - u_;

    // Rich text and markup cells are painted whole and skip the checkbox and alignment below.
    if (list_.RichTextCell(text) || list_.MarkupCell(text)) {
        const QRect dev = DevRect(left, top, right, bottom).toAlignedRect();
        if (list_.MarkupCell(text)) {
            THTMLDrawResult res;
            PaintMarkup(text, font, brush, dev, false, res);
        } else {
            PaintRich(text, font, brush, left, top, right, bottom);
        }
        return;
    }

    painter_.save();
    if (col == 0 && row >= 0 && list_.Checkboxes()) {
        // A flat box at the cell's left edge, its top at the text's top.
        const TListItem *item = list_.Items.Item(row);
        // A square checkSide_ wide; a checked item gets an X inset by a fifth of the box on every
        // side.
        const QRectF box = DevRect(left, textTop, left + checkSide_, textTop - checkSide_);
        painter_.setPen(QPen(Qt::black, 2 * sx_));
        painter_.setBrush(Qt::NoBrush);
        painter_.drawRect(box);
        if (item && item->Checked()) {
            const QRectF in = box.adjusted(box.width() / 5, box.height() / 5, -box.width() / 5, -box.height() / 5);
            painter_.drawLine(in.topLeft(), in.bottomRight());
            painter_.drawLine(in.bottomLeft(), in.topRight());
        }
        // Fill, text and alignment then use only the part of the cell right of the box.
        left += checkSide_;
    }
    const QRectF cell = DevRect(left, top, right, bottom);
    if (brush != clNone) painter_.fillRect(cell, ColorToQColor(brush));
    const int tw = TextWidth(f, text);
    int x = left + aWidth_;
    TListColumn *column = list_.Columns[col];
    const TAlignment align = column ? column->Alignment() : taLeftJustify;
    // Right alignment keeps one 'a' of inset at the right edge; centered text wider than the cell
    // starts left of it, and the clip cuts it.
    if (align == taRightJustify) x = right - aWidth_ - tw;
    else if (align == taCenter) x = left + (right - left - tw) / 2;
    painter_.setClipRect(cell, Qt::IntersectClip);
    DrawText(x, textTop, text, f, font.Color);
    painter_.restore();
}

// Draws the bottom line u_ / 2 above y and the vertical lines at each column edge from the first
// row's top down to it; horizontal-only borders skip the verticals, vertical-only ones the bottom
// line. Called as each page ends, so the lines cover that page's rows.
void TListPrintJob::BorderLines(int a, int b, int y)
{
    const TPrintBorders borders = ps_.Borders;
    if (borders == pbNoborder) return;
    Qt::PenStyle style = Qt::SolidLine;
    switch (ps_.BorderStyle) {
    case psDash: style = Qt::DashLine; break;
    case psDot: style = Qt::DotLine; break;
    case psDashDot: style = Qt::DashDotLine; break;
    case psDashDotDot: style = Qt::DashDotDotLine; break;
    case psClear: style = Qt::NoPen; break;
    default: break;
    }
    painter_.setPen(QPen(QBrush(Qt::black), (borders == pbDouble ? 10 : 2) * sx_, style));
    const int bottom = y + u_ / 2;
    const std::vector<int> &off = state_.Offsets;
    if (borders != pbVertical)
        painter_.drawLine(QPointF(X(off[size_t(a)]), Y(bottom)), QPointF(X(off[size_t(b) + 1]), Y(bottom)));
    if (borders != pbHorizontal)
        for (int c = a; c <= b + 1; ++c)
            painter_.drawLine(QPointF(X(off[size_t(c)]), Y(-top_)), QPointF(X(off[size_t(c)]), Y(bottom)));
}

// ---- the list's printing operations ---------------------------------------------------------

void TEnhListView::Print() { Print(ListPrinter()); }

// Prints on any paged device; a QPrinter takes the job name as document name, a QPdfWriter as
// title. The page size in page units comes from the device's pixels and resolution: 4960 pixels at
// 600 dpi give 4960 * 254 / 600 = 2099.7, rounded to 2100.
void TEnhListView::Print(QPagedPaintDevice &Printer)
{
    Printer.setPageOrientation(PrintSettings.Orientation == poLandscape ? QPageLayout::Landscape
                                                                        : QPageLayout::Portrait);
    QPrinter *printer = dynamic_cast<QPrinter *>(&Printer);
    if (printer) printer->setDocName(FromAnsi(PrintSettings.JobName));
    else if (auto *pdf = dynamic_cast<QPdfWriter *>(&Printer)) pdf->setTitle(FromAnsi(PrintSettings.JobName));
    QPainter painter;
    if (!painter.begin(&Printer)) throw Exception("Printer selected is not valid");
    const int pageWidth = Round(Printer.width() * 254.0 / std::max(1, Printer.logicalDpiX()));
    // The bottom is negative, matching the job's y that falls below the top edge.
    const int pageBottom = -Round(Printer.height() * 254.0 / std::max(1, Printer.logicalDpiY()));
    // On any failure a QPrinter job is aborted and the painter ended before the exception goes on
    // to the caller.
    try {
        TListPrintJob(*this, painter, &Printer, pageWidth, pageBottom).Run();
    } catch (...) {
        if (printer) printer->abort();
        painter.end();
        throw;
    }
    if (!painter.end()) throw Exception("The printer could not finish the document");
}

// Paints the first page on an active canvas, the canvas's resolution standing for the printer's;
// the rect's size gives the page size. The rect is recorded even when nothing is painted.
void TEnhListView::Preview(QPainter &Canvas, const QRect &Rect)
{
    printState_.PreviewRect = Rect;
    QPaintDevice *dev = Canvas.device();
    if (!Canvas.isActive() || !dev) return;
    const int pageWidth = Round(254.0 / std::max(1, dev->logicalDpiX()) * Rect.width());
    const int pageBottom = -Round(254.0 / std::max(1, dev->logicalDpiY()) * Rect.height());
    Canvas.save();
    TListPrintJob(*this, Canvas, nullptr, pageWidth, pageBottom).Run();
    Canvas.restore();
}

// Both accessors give 0 for a column outside 0..255 or beyond what the last run stored.
int TEnhListView::GetPrintColWidth(int Col) const
{
    if (Col < 0 || Col >= 256 || size_t(Col) >= printState_.Widths.size()) return 0;
    return printState_.Widths[size_t(Col)];
}

int TEnhListView::GetPrintColOffset(int Col) const
{
    if (Col < 0 || Col >= 256 || size_t(Col) >= printState_.Offsets.size()) return 0;
    return printState_.Offsets[size_t(Col)];
}

int TEnhListView::MapFontHeight(int Size) { return ListPrint::MapFontHeight(Size); }

int TEnhListView::MapFontSize(int Height) { return ListPrint::MapFontSize(Height); }
