/*
 * Paints the enhanced list view and handles its pointer work: small helpers turn cell settings
 * into text flags and rectangles, the header paints its sections, and owner-drawn rows are painted
 * cell by cell. paintOwnerDrawn points ownerDrawCanvas_ at the painter, calls LVDrawItem and
 * clears it again. LVDrawItem relies on that pointer, and RTFPaint checks it to decide whether to
 * use selection colours. Rich-text cells are loaded into a hidden TEnhRichEdit and drawn from its
 * document. Markup cells are drawn, measured and hit-tested through DrawHTMLText. The header's
 * mouse events reach headerEvent through eventFilter on the header viewport.
 */
#include "controls/EnhListDraw.h"

#include "controls/EnhListFilter.h"
#include "controls/EnhListV.h"
#include "controls/HTMLPaint.h"
#include "controls/PictureContainer.h"
#include "controls/Provcl.h"
#include "controls/RtfText.h"
#include "platform/Cp1252.h"
#include "support/Cursors.h"
#include "platform/VersionResource.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QFontMetrics>
#include <QMouseEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionHeader>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

#include <algorithm>

namespace EnhListDraw {

// Indexed by TAlignment ordinal (left, right, centre); callers clamp the ordinal to 2 before
// indexing.
const uint32_t Alignments[3] = {DT_LEFT, DT_RIGHT, DT_CENTER};
// Indexed by the word-wrap flag: 0 keeps the text on one line, 1 breaks it at words.
const uint32_t WordWraps[2] = {DT_SINGLELINE, DT_WORDBREAK};
// Indexed by 0 for no ellipsis and 1 for an ellipsis at the end.
const uint32_t EndEllips[2] = {0, DT_END_ELLIPSIS};

// vtaTop maps to no flag because DrawFlaggedText treats the absence of both DT_BOTTOM and
// DT_VCENTER as top alignment.
uint32_t VAlignFlag(TVAlignment v)
{
    switch (v) {
    case vtaTop: return 0;
    case vtaBottom: return DT_BOTTOM;
    default: return DT_VCENTER;
    }
}

// A text containing CR gets no end ellipsis. For example "a\rb" with wordWrap false, vtaCenter and
// taRightJustify gives CellTextFlags | DT_SINGLELINE | DT_VCENTER | DT_RIGHT, and DrawFlaggedText
// then joins both lines with a space.
uint32_t CellFlags(const std::string &text, bool wordWrap, TVAlignment v, TAlignment columnAlignment)
{
    const bool hasCR = text.find('\r') != std::string::npos;
    return EndEllips[hasCR ? 0 : 1] | CellTextFlags | WordWraps[wordWrap ? 1 : 0] | VAlignFlag(v) |
           Alignments[std::min<int>(columnAlignment, 2)];
}

// "://" or "mailto:" anywhere in the text counts, not only at the start; markup text is never a
// URL cell, because it gets its own anchors.
bool IsURLCell(const std::string &t)
{
    return !IsMarkup(t) && (t.find("://") != std::string::npos || t.find("mailto:") != std::string::npos);
}

std::string ShortURL(const std::string &t)
{
    std::string s = t;
    if (size_t p = s.find("://"); p != std::string::npos) s.erase(0, p + 3);
    if (size_t p = s.find("mailto:"); p != std::string::npos) s.erase(0, p + 7);
    return s;
}

// Centres only when h fits between top and bottom. With top 10, bottom 30 and h 8 it gives 10 +
// (20 - 8) / 2 = 16; with h 25 it gives 10. vtaBottom can return a value above top when h is too
// tall.
int PlaceVertically(TVAlignment v, int top, int bottom, int h)
{
    switch (v) {
    case vtaTop: return top;
    case vtaBottom: return bottom - h;
    default: return h < bottom - top ? top + (bottom - top - h) / 2 : top;
    }
}

// Without a glyph size the box is 14 by 14; it always sits 2 pixels in from the cell's left edge.
QRect CheckBoxRect(const QRect &cell, TVAlignment v, QSize glyph)
{
    const QSize size = glyph.isEmpty() ? QSize(14, 14) : glyph;
    const int top = PlaceVertically(v, cell.top(), cell.top() + cell.height(), size.height());
    return QRect(cell.left() + 2, top, size.width(), size.height());
}

// Falls back to the cell's top when the offset would be negative (an image taller than the cell)
// or larger than the item height. For example, cell height 20, h 16 and centred gives top + 2.
int ImageTop(TVAlignment v, const QRect &cell, int h, int itemHeight)
{
    int top = cell.top();
    switch (v) {
    case vtaTop: break;
    case vtaBottom: top = cell.top() + cell.height() - h; break;
    default: top = cell.top() + (cell.height() - h) / 2; break;
    }
    const int off = top - cell.top();
    if (off < 0 || off > itemHeight) top = cell.top();
    return top;
}

// Translates DT_* flags into Qt alignment flags and draws inside a rectangle inset by 2 pixels on
// the left and right.
void DrawFlaggedText(QPainter &p, const QRect &r, const std::string &text, uint32_t flags)
{
    const QRect tr = r.adjusted(2, 0, -2, 0);
    int align = 0;
    if (flags & DT_RIGHT) align |= Qt::AlignRight;
    else if (flags & DT_CENTER) align |= Qt::AlignHCenter;
    else align |= Qt::AlignLeft;
    if (flags & DT_BOTTOM) align |= Qt::AlignBottom;
    else if (flags & DT_VCENTER) align |= Qt::AlignVCenter;
    else align |= Qt::AlignTop;
    if (flags & DT_EXPANDTABS) align |= Qt::TextExpandTabs;
    // Line breaks of the text: CR LF, CR or LF each break once.
    QString s = FromAnsi(text);
    s.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    s.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    // When DT_WORDBREAK is set it wins over DT_SINGLELINE. Only single-line text has its breaks
    // folded into spaces.
    if (flags & DT_WORDBREAK) align |= Qt::TextWordWrap;
    else if (flags & DT_SINGLELINE) {
        align |= Qt::TextSingleLine;
        s.replace(QLatin1Char('\n'), QLatin1Char(' '));
    }
    // Word-wrapped text is never elided; the ellipsis is fitted to the inset width, with a minimum
    // of 0.
    if ((flags & DT_END_ELLIPSIS) && !(flags & DT_WORDBREAK)) {
        QFontMetrics fm(p.font());
        s = fm.elidedText(s, Qt::ElideRight, std::max(0, tr.width()));
    }
    p.drawText(tr, align, s);
}

} // namespace EnhListDraw

using namespace EnhListDraw;

// ---- header ---------------------------------------------------------------------------------------------

TEnhHeader::TEnhHeader(TEnhListView *list) : QHeaderView(Qt::Horizontal, list), list_(list)
{
    // The section under the pointer is followed for hot tracking.
    viewport()->setMouseTracking(true);
}

// In owner-draw mode the list paints the whole section, inside save and restore. Otherwise Qt's
// own sort arrow is switched off, and the list's glyph is shown as the section icon only when both
// sort glyphs are set.
void TEnhHeader::paintSection(QPainter *painter, const QRect &rect, int logicalIndex) const
{
    if (!rect.isValid()) return;
    if (list_->HeaderOwnerDraw()) {
        painter->save();
        list_->DrawHeaderItem(*painter, rect, logicalIndex);
        painter->restore();
        return;
    }
    QStyleOptionHeader opt;
    initStyleOption(&opt);
    initStyleOptionForIndex(&opt, logicalIndex);
    opt.rect = rect;
    opt.sortIndicator = QStyleOptionHeader::None;
    // The sort indicator is the glyph pair when both are set.
    const bool sorted = list_->SortShow() && list_->LastSortedColumn() >= 0 && list_->SortColumn() == logicalIndex;
    if (sorted && !list_->SortUpGlyph().isNull() && !list_->SortDownGlyph().isNull())
        opt.icon = QIcon(list_->SortDirection() == sdDescending ? list_->SortDownGlyph() : list_->SortUpGlyph());
    // siRight puts the icon, and so the sort glyph, at the right of the section; otherwise the
    // style's default horizontal place is kept.
    opt.iconAlignment = list_->SortIndicator == siRight ? (Qt::AlignRight | Qt::AlignVCenter) : Qt::AlignVCenter;
    const bool hot = list_->HeaderHotTrack && list_->HotSection() == logicalIndex;
    if (hot) opt.state |= QStyle::State_MouseOver;
    painter->save();
    if (list_->HeaderFlatStyle) {
        // No button face: the section is flat, divided by a line on its right.
        opt.state &= ~QStyle::State_Raised;
        painter->fillRect(rect, opt.palette.button());
        painter->setPen(opt.palette.mid().color());
        painter->drawLine(rect.topRight(), rect.bottomRight());
    } else {
        style()->drawControl(QStyle::CE_HeaderSection, &opt, painter, this);
    }
    // The hot overlay is painted after the face and before the label, so the caption stays
    // readable above it.
    if (hot) painter->fillRect(rect.adjusted(1, 1, -2, -2), HotHeaderColor(opt.palette));
    style()->drawControl(QStyle::CE_HeaderLabel, &opt, painter, this);
    painter->restore();
}

// Owner-drawn headers take their height from HeaderHeight plus 4, but never less than 4; the width
// stays the style's.
QSize TEnhHeader::sectionSizeFromContents(int logicalIndex) const
{
    QSize s = QHeaderView::sectionSizeFromContents(logicalIndex);
    if (list_->HeaderOwnerDraw()) s.setHeight(std::max(list_->HeaderHeight() + 4, 4));
    return s;
}

// The face and the right and bottom lines are painted before the column lookup, so a section
// without a column still gets its frame. The sort glyph comes from the glyph pair or, when the
// pair is incomplete, from the header images (index 1 for descending, 0 for ascending).
void TEnhListView::DrawHeaderItem(QPainter &p, const QRect &rect, int Column)
{
    TListColumn *c = Columns[Column];
    p.fillRect(rect, ColorToQColor(clBtnFace));
    p.setPen(ColorToQColor(clBtnShadow));
    p.drawLine(rect.right(), rect.top(), rect.right(), rect.bottom());
    p.drawLine(rect.left(), rect.bottom(), rect.right(), rect.bottom());
    if (!c) return;
    QRect tr = rect.adjusted(2, 1, -2, -1);
    if (sortShow_ && lastSortedColumn_ >= 0 && sortColumn_ == Column) {
        QPixmap glyph;
        if (!sortUpGlyph_.isNull() && !sortDownGlyph_.isNull())
            glyph = sortDirection_ == sdAscending ? sortDownGlyph_ : sortUpGlyph_;
        else if (headerImages_.size() > 1)
            glyph = headerImages_[sortDirection_ == sdDescending ? 1 : 0].pixmap(16, 16);
        if (!glyph.isNull()) {
            const int gh = glyph.height();
            // The glyph is centred against headerHeight_, not against the rectangle. A header of
            // 20 with a glyph of 12 puts it at tr.top() + 4.
            const int top = gh < headerHeight_ ? tr.top() + (headerHeight_ - gh) / 2 : tr.top();
            p.drawPixmap(tr.left(), top, glyph);
            // The caption starts 2 pixels past the glyph.
            tr.setLeft(tr.left() + glyph.width() + 2);
        }
    }
    const std::string caption = c->Caption();
    p.setFont(headerFont_);
    p.setPen(ColorToQColor(clBtnText));
    const TAlignment al = c->Alignment();
    // Markup captions draw through the HTML canvas in its selected and blink mode, on the button
    // face colour.
    if (MarkupCell(caption)) {
        TQtHTMLCanvas canvas(p);
        canvas.BaseFont = headerFont_;
        canvas.Font = BaseFontDesc(headerFont_, clBtnText);
        canvas.BrushColor = clBtnFace;
        THTMLDrawParams prm = ListHTMLParams(URLColor, &smallImages_, nullptr, nullptr);
        prm.Selected = true;
        prm.Blink = true;
        THTMLDrawResult res;
        DrawHTMLText(canvas, caption, TRect(tr), prm, res);
    } else if (caption.find('\r') != std::string::npos) {
        // tr is already inset by 2, so widening it by 2 undoes DrawFlaggedText's own inset. A
        // caption containing CR keeps its line breaks, with no single-line or ellipsis flags.
        DrawFlaggedText(p, tr.adjusted(-2, 0, 2, 0), caption, Alignments[std::min<int>(al, 2)] | DT_NOPREFIX);
    } else {
        DrawFlaggedText(p, tr.adjusted(-2, 0, 2, 0), caption,
                        Alignments[std::min<int>(al, 2)] | DT_SINGLELINE | DT_VCENTER | DT_END_ELLIPSIS | DT_NOPREFIX);
    }
}

// ---- properties -------------------------------------------------------------------------------------------

bool TEnhListView::MarkupCell(const std::string &text) const { return !PlainCells && IsMarkup(text); }

// When PlainCells is set, every cell is plain text, even if it looks like rich text or markup.
bool TEnhListView::RichTextCell(const std::string &text) const { return !PlainCells && IsRichText(text); }

// findChildren searches at every depth, so nested lists inside the window are switched too.
void TEnhListView::PlainCellsIn(QWidget *window)
{
    for (TEnhListView *list : window->findChildren<TEnhListView *>())
        list->PlainCells = true;
}

// The pointing hand is stored under crHandPoint only when that slot is empty; later calls return
// the same entry from the table.
QCursor TEnhListView::HandCursor()
{
    // The list's hand lives in the screen's cursor table under its number.
    if (!Screen::HasCursor(crHandPoint)) Screen::SetCursors(crHandPoint, QCursor(Qt::PointingHandCursor));
    return Screen::Cursors(crHandPoint);
}

// The check glyphs are used only as a pair (see LVDrawItem), so setting one of them just repaints
// the rows.
void TEnhListView::SetCheckTrueGlyph(const QPixmap &p)
{
    checkTrueGlyph_ = p;
    viewport()->update();
}

void TEnhListView::SetCheckFalseGlyph(const QPixmap &p)
{
    checkFalseGlyph_ = p;
    viewport()->update();
}

// The sort glyphs show in the header, so only the header viewport is repainted.
void TEnhListView::SetSortUpGlyph(const QPixmap &p)
{
    sortUpGlyph_ = p;
    header()->viewport()->update();
}

void TEnhListView::SetSortDownGlyph(const QPixmap &p)
{
    sortDownGlyph_ = p;
    header()->viewport()->update();
}

// The wallpaper becomes the viewport palette's Base brush, so Qt tiles it behind the rows; a null
// pixmap restores the window colour. While a wallpaper is set, LVDrawItem fills only selected
// cells.
void TEnhListView::SetWallpaper(const QPixmap &p)
{
    wallpaper_ = p;
    QPalette pal = viewport()->palette();
    if (!wallpaper_.isNull()) pal.setBrush(QPalette::Base, QBrush(wallpaper_));
    else pal.setBrush(QPalette::Base, ColorToQColor(clWindow));
    viewport()->setPalette(pal);
    viewport()->update();
}

// The old container's destroyed connection to this view is dropped, so destroying a replaced
// container cannot clear the new pointer.
void TEnhListView::SetPictureContainer(TPictureContainer *c)
{
    if (pictureContainer_) disconnect(pictureContainer_, &QObject::destroyed, this, nullptr);
    pictureContainer_ = c;
    // A container that goes away is forgotten.
    if (c)
        connect(c, &QObject::destroyed, this, [this] {
            pictureContainer_ = nullptr;
            viewport()->update();
        });
    viewport()->update();
}

void TEnhListView::SetHeaderImages(const QList<QIcon> &images)
{
    headerImages_ = images;
    // With no columns, max(0, ...) still reports the range 0..0.
    model_->headerChanged(0, std::max(0, Columns.Count() - 1));
    header()->viewport()->update();
}

void TEnhListView::SetVAlignment(TVAlignment v)
{
    VAlignment = v;
    viewport()->update();
}

void TEnhListView::SetURLColor(TColor c)
{
    URLColor = c;
    viewport()->update();
}

void TEnhListView::SetURLShow(bool on)
{
    URLShow = on;
    viewport()->update();
}

void TEnhListView::SetURLFull(bool on)
{
    URLFull = on;
    viewport()->update();
}

// Only stores the value.
void TEnhListView::SetHoverTime(int Value)
{
    if (Value == HoverTime) return;
    HoverTime = Value;
}

// Returns -1 when the file has no version block or no fixed file info. Otherwise it returns
// dwFileVersionMS, the high 32 bits of the file version (major in the high word, minor in the low
// word).
int TEnhListView::GetModuleVersionMS(const std::string &FileName)
{
    std::vector<uint8_t> block = verinfo::ReadVersionBlock(FileName);
    verinfo::TVSFixedFileInfo info;
    if (block.empty() || !verinfo::QueryFixedFileInfo(block.data(), block.size(), info)) return -1;
    return int(info.dwFileVersionMS);
}

// ---- rich text ----------------------------------------------------------------------------------------------

TEnhRichEdit::TEnhRichEdit(QWidget *parent) : QTextEdit(parent)
{
    // The editor is never shown: it holds cell contents only to convert them and paint them.
    setGeometry(0, 0, 0, 0);
    setFrameShape(QFrame::NoFrame);
    setVisible(false);
}

namespace {
// Merges the vertical alignment into the cursor's selection, or into its insertion format when
// nothing is selected, and writes the cursor back so the change takes effect.
void setOffset(QTextEdit &e, QTextCharFormat::VerticalAlignment a)
{
    QTextCharFormat f;
    f.setVerticalAlignment(a);
    QTextCursor c = e.textCursor();
    c.mergeCharFormat(f);
    e.setTextCursor(c);
}
} // namespace

void TEnhRichEdit::SelNormal() { setOffset(*this, QTextCharFormat::AlignNormal); }
void TEnhRichEdit::SelSubscript() { setOffset(*this, QTextCharFormat::AlignSubScript); }
void TEnhRichEdit::SelSuperscript() { setOffset(*this, QTextCharFormat::AlignSuperScript); }

// Adds one "\r" run between blocks and one run per text fragment, carrying bold, italic, underline
// and an offset of -1 for subscript or +1 for superscript.
std::string TEnhRichEdit::RTFText() const
{
    std::vector<RtfText::TRun> runs;
    bool firstBlock = true;
    for (QTextBlock b = document()->begin(); b.isValid(); b = b.next()) {
        if (!firstBlock) runs.push_back(RtfText::TRun{"\r"});
        firstBlock = false;
        for (auto it = b.begin(); !it.atEnd(); ++it) {
            const QTextFragment frag = it.fragment();
            const QTextCharFormat f = frag.charFormat();
            RtfText::TRun r;
            r.Text = ToAnsi(frag.text());
            r.Bold = f.fontWeight() >= QFont::Bold;
            r.Italic = f.fontItalic();
            r.Underline = f.fontUnderline();
            r.Offset = f.verticalAlignment() == QTextCharFormat::AlignSubScript     ? -1
                       : f.verticalAlignment() == QTextCharFormat::AlignSuperScript ? 1
                                                                                      : 0;
            runs.push_back(r);
        }
    }
    return RtfText::FromRuns(runs);
}

// The inverse of RTFText: a CR in a run becomes a paragraph separator, which insertText turns into
// a new block, so paragraph breaks survive a round trip.
void TEnhRichEdit::SetRTFText(const std::string &rtf)
{
    clear();
    QTextCursor c(document());
    for (const RtfText::TRun &r : RtfText::Parse(rtf)) {
        QTextCharFormat f;
        f.setFontWeight(r.Bold ? QFont::Bold : QFont::Normal);
        f.setFontItalic(r.Italic);
        f.setFontUnderline(r.Underline);
        f.setVerticalAlignment(r.Offset < 0   ? QTextCharFormat::AlignSubScript
                               : r.Offset > 0 ? QTextCharFormat::AlignSuperScript
                                              : QTextCharFormat::AlignNormal);
        QString s = FromAnsi(r.Text);
        s.replace(QLatin1Char('\r'), QChar::ParagraphSeparator);
        c.insertText(s, f);
    }
}

// A negative SubItem selects the caption. An empty text clears the editor instead of being parsed.
void TEnhListView::ItemToRich(int Row, int SubItem, TEnhRichEdit &Rich)
{
    TListItem *item = Items.Item(Row);
    if (!item) return;
    const std::string text = SubItem < 0 ? item->Caption() : item->SubItems[SubItem];
    if (text.empty()) Rich.clear();
    else Rich.SetRTFText(text);
}

// Missing sub-items are added as empty strings up to SubItem before the Put; each Add and Put is
// reported to the list as a change.
void TEnhListView::RichToItem(int Row, int SubItem, TEnhRichEdit &Rich)
{
    TListItem *item = Items.Item(Row);
    if (!item) return;
    const std::string rtf = Rich.RTFText();
    if (SubItem < 0) item->SetCaption(rtf);
    else {
        while (item->SubItems.Count() <= SubItem) item->SubItems.Add(std::string());
        item->SubItems.Put(SubItem, rtf);
    }
}

// Each call overwrites the shared editor's content with this cell. Selection colours apply only
// when painting into the current owner-draw canvas and SelectionRTFKeep is off. Otherwise the text
// keeps its own colours on the window background.
void TEnhListView::RTFPaint(int Row, int SubItem, QPainter &Canvas, QRect Rect)
{
    TListItem *item = Items.Item(Row);
    if (!item || !richEdit_) return;
    ItemToRich(Row, SubItem, *richEdit_);
    QTextDocument *doc = richEdit_->document();
    doc->setDefaultFont(font());
    QColor background = ColorToQColor(clWindow);
    QAbstractTextDocumentLayout::PaintContext ctx;
    ctx.palette.setColor(QPalette::Text, ColorToQColor(clWindowText));
    if (item->Selected() && !SelectionRTFKeep && &Canvas == ownerDrawCanvas_) {
        QTextCursor c(doc);
        c.setPosition(0);
        // characterCount includes the closing paragraph separator, hence the -1. At most the first
        // 255 characters get the selection text colour.
        c.setPosition(std::min(255, std::max(0, doc->characterCount() - 1)), QTextCursor::KeepAnchor);
        QTextCharFormat f;
        f.setForeground(ColorToQColor(SelectionTextColor));
        c.mergeCharFormat(f);
        background = ColorToQColor(SelectionColor);
    }
    // A 2-pixel inset at 96 dpi, scaled with the device. At 144 dpi it is 2 * 144 / 96 = 3, and a
    // device reporting 0 dpi gives 0.
    const int inset = 2 * std::max(1, Canvas.device() ? Canvas.device()->logicalDpiX() : 96) / 96;
    Canvas.save();
    Canvas.fillRect(Rect, background);
    Canvas.setClipRect(Rect);
    Canvas.translate(Rect.left() + inset, Rect.top() + inset);
    // The layout width leaves room for the inset, so wrapping matches the visible cell.
    doc->setTextWidth(std::max(0, Rect.width() - inset));
    ctx.clip = QRectF(0, 0, Rect.width(), Rect.height());
    doc->documentLayout()->draw(&Canvas, ctx);
    Canvas.restore();
}

// ---- rows --------------------------------------------------------------------------------------------------------

QSize TEnhListView::HTMLExtent(const std::string &Text, const QFont &Font)
{
    // Measures by drawing into a throwaway 1 by 1 image inside a 65535-square box with CheckHeight
    // set; the result's XSize and YSize are the extent.
    QImage img(1, 1, QImage::Format_ARGB32);
    QPainter p(&img);
    TQtHTMLCanvas canvas(p);
    canvas.BaseFont = Font;
    canvas.Font = BaseFontDesc(Font);
    THTMLDrawParams prm = ListHTMLParams(URLColor, &smallImages_, pictureCache_.get(), pictureContainer_);
    prm.CheckHeight = true;
    THTMLDrawResult res;
    DrawHTMLText(canvas, Text, TRect(0, 0, 65535, 65535), prm, res);
    return QSize(res.XSize, res.YSize);
}

namespace {

// The system's flat check box: a white square with a dark frame and a tick.
void drawFlatCheck(QPainter &p, const QRect &r, bool checked)
{
    p.save();
    p.fillRect(r, Qt::white);
    p.setPen(QColor(0x80, 0x80, 0x80));
    p.drawRect(r.adjusted(0, 0, -1, -1));
    if (checked) {
        p.setPen(QPen(Qt::black, 2));
        const int x = r.left(), y = r.top();
        // The tick is drawn in box coordinates that fit the 14 by 14 default box: from (3,7) down
        // to (6,10), then up to (11,4).
        p.drawLine(x + 3, y + 7, x + 6, y + 10);
        p.drawLine(x + 6, y + 10, x + 11, y + 4);
    }
    p.restore();
}

} // namespace

// Paints one row. Columns are visited in display order, and x advances by each visible section's
// width. Hidden columns count as width 0 and draw nothing. For each cell, QueryDrawProp receives
// column c - 1 (so -1 means the caption) and may change the brush, font and text. Then the cell
// fill, check box, image, indent and text are drawn. The detail line and focus outline follow, and
// OnDrawItem comes last.
void TEnhListView::LVDrawItem(int Index, QRect Rect, TOwnerDrawState State)
{
    QPainter *canvas = ownerDrawCanvas_;
    TListItem *item = Items.Item(Index);
    if (!canvas || !item) return;
    QPainter &p = *canvas;
    const std::vector<int> order = ColumnDisplayOrder();
    const bool selected = State & odSelected;
    const bool focused = State & odFocused;
    const TFontDesc listFont = defaultFontDesc();
    const TColor listBrush = clWindow;
    TColor rowBrush = listBrush;
    TFontDesc rowFont = listFont;
    if (selected) {
        rowBrush = SelectionColor;
        rowFont.Color = SelectionTextColor;
    }
    int cellBottom = Rect.top() + Rect.height();
    // With a detail line, the cells end itemHeight_ - detail height below the row's top, and the
    // detail text fills the rest.
    if (DetailView.Visible()) cellBottom = Rect.top() + itemHeight_ - DetailView.Height();
    const bool haveGlyphs = !checkTrueGlyph_.isNull() && !checkFalseGlyph_.isNull();
    // Markup goes to the painter, 2 pixels further in.
    auto paintMarkup = [&](const std::string &text, const QRect &r, const TFontDesc &f, TColor brush) {
        TQtHTMLCanvas hc(p);
        hc.BaseFont = font();
        hc.Font = f;
        hc.BrushColor = brush;
        THTMLDrawResult res;
        DrawHTMLText(hc, text, TRect(r.adjusted(2, 0, 0, 0)),
                     ListHTMLParams(URLColor, &smallImages_, pictureCache_.get(), pictureContainer_), res);
    };
    int x = Rect.left();
    int lastRight = x;
    QRect focusCell;
    for (size_t pos = 0; pos < order.size(); ++pos) {
        const int c = order[pos];
        TListColumn *column = Columns[c];
        const int w = column && !header()->isSectionHidden(c) ? header()->sectionSize(c) : 0;
        const QRect cell(x, Rect.top(), w, std::max(0, cellBottom - Rect.top()));
        x += w;
        lastRight = x;
        // The remembered column's cell is recorded even at width 0, so the focus outline can fall
        // back to the whole row.
        if (c == rememberedCol_) focusCell = QRect(cell.left(), Rect.top(), w, Rect.height());
        if (w <= 0) continue;
        std::string text = c == 0 ? item->Caption() : (c - 1 < item->SubItems.Count() ? item->SubItems[c - 1] : "");
        TColor brush = rowBrush;
        TFontDesc font = rowFont;
        // Without row select, the row's selection colours are reset to the list's for every column
        // but the remembered one, before the handler sees them.
        if ((selected || focused) && !rowSelect_ && c != rememberedCol_) {
            brush = listBrush;
            font.Color = listFont.Color;
        }
        QueryDrawProp(Index, c - 1, State, brush, font, text);
        // Row select highlights every cell. Sub-item select or edit highlights only the remembered
        // column. Otherwise only the first displayed column is highlighted: with display order
        // [2,0,1], column 2 is highlighted.
        const bool cellSelected =
            selected && (rowSelect_ || ((SubItemSelect || SubItemEdit) && c == rememberedCol_) ||
                         (!rowSelect_ && !SubItemSelect && !SubItemEdit && pos == 0));
        if (cellSelected) {
            brush = SelectionColor;
            font.Color = SelectionTextColor;
        }
        if (State & odHotLight) font.Style |= fsUnderline;  // the hot row of the activation styles
        // URL cells are underlined in URLColor unless the whole row is drawn selected. Without
        // URLFull, the shortened text is shown.
        if (URLShow && IsURLCell(text)) {
            if (!(selected && rowSelect_)) {
                font.Style |= fsUnderline;
                font.Color = URLColor;
            }
            if (!URLFull) text = ShortURL(text);
        }
        p.save();
        p.setClipRect(QRect(cell.left(), Rect.top(), w, Rect.height()));
        // With a wallpaper, only selected cells are filled, so the wallpaper shows through the
        // others. A clNone brush falls back to the window colour.
        if (wallpaper_.isNull() || cellSelected)
            p.fillRect(QRect(cell.left(), Rect.top(), w, Rect.height()), ColorToQColor(brush == clNone ? listBrush : brush));
        QRect textRect = cell;
        if (pos == 0 && checkboxes_) {
            const QRect box = CheckBoxRect(cell, VAlignment, haveGlyphs ? checkTrueGlyph_.size() : QSize());
            if (haveGlyphs) p.drawPixmap(box.topLeft(), item->Checked() ? checkTrueGlyph_ : checkFalseGlyph_);
            else drawFlatCheck(p, box, item->Checked());
            textRect.setLeft(cell.left() + CheckBoxAdvance(haveGlyphs ? checkTrueGlyph_.size() : QSize()));
        }
        const bool hasSlot = c == 0 || c - 1 < item->SubItems.Count();
        if (hasSlot && !smallImages_.isEmpty()) {
            const int image = c == 0 ? item->ImageIndex() : (subImages_ ? item->SubItemImage(c - 1) : -1);
            // The image index must lie within the image list, and never above 65534.
            if (image >= 0 && image <= 65534 && image < smallImages_.size()) {
                const QSize is = iconSize().isValid() ? iconSize() : QSize(16, 16);
                const int top = ImageTop(VAlignment, cell, is.height(), itemHeight_);
                // The image goes 18 pixels in when the check box takes the start of the first
                // displayed column, and 2 otherwise.
                const int left = cell.left() + ((pos == 0 && checkboxes_) ? 18 : 2);
                smallImages_[image].paint(&p, QRect(left, top, is.width(), is.height()));
                textRect.setLeft(left + is.width() + 2);
            }
        }
        // Indent moves only the first displayed column's text, by 16 pixels per level; negative
        // indents count as 0.
        if (pos == 0) textRect.setLeft(textRect.left() + 16 * std::max(0, item->Indent));
        const QFont qf = toQFont(font);
        p.setFont(qf);
        p.setPen(ColorToQColor(font.Color));
        // Rich text is tested before markup, and anything else is plain flagged text.
        if (RichTextCell(text)) {
            RTFPaint(Index, c - 1, p, textRect);
        } else if (MarkupCell(text)) {
            paintMarkup(text, textRect, font, brush);
        } else {
            DrawFlaggedText(p, textRect, text,
                            CellFlags(text, WordWrap, VAlignment, column ? column->Alignment() : taLeftJustify));
        }
        p.restore();
    }
    if (DetailView.Visible()) {
        TFontDesc df = DetailView.Font();
        if (selected) df.Color = SelectionTextColor;
        // The detail line spans from the cells' bottom to the row's bottom, and from the row's
        // left edge to the right edge of the last column drawn.
        QRect dr(Rect.left(), Rect.top() + itemHeight_ - DetailView.Height(), lastRight - Rect.left(),
                 Rect.top() + Rect.height() - (Rect.top() + itemHeight_ - DetailView.Height()));
        p.save();
        if (DetailView.SplitLine()) {
            p.setPen(Qt::black);
            p.drawLine(dr.left(), dr.top(), dr.right(), dr.top());
            dr.setTop(dr.top() + 1);
        }
        dr.setLeft(dr.left() + DetailView.Indent());
        const int dc = DetailView.Column();
        const std::string text =
            dc == 0 ? item->Caption() : (dc - 1 < item->SubItems.Count() ? item->SubItems[dc - 1] : std::string());
        p.setFont(toQFont(df));
        p.setPen(ColorToQColor(df.Color));
        if (MarkupCell(text)) {
            paintMarkup(text, dr, df, clNone);
        } else {
            DrawFlaggedText(p, dr, text, CellTextFlags | DT_WORDBREAK);
        }
        p.restore();
    }
    QRect drawn = Rect;
    // The dotted outline is drawn only for a selected, focused row while the widget has focus.
    // Without row select, it surrounds only the remembered column's cell when that cell was found.
    if (selected && focused && hasFocus()) {
        if (!rowSelect_ && focusCell.isValid()) drawn = focusCell;
        p.save();
        p.setPen(QPen(Qt::black, 1, Qt::DotLine));
        p.setBrush(Qt::NoBrush);
        p.drawRect(drawn.adjusted(0, 0, -1, -1));
        p.restore();
    }
    // The handler receives the outline's rectangle, which is either the whole row or the focused
    // cell.
    if (OnDrawItem) OnDrawItem(this, &p, Index, drawn, State);
}

// The row rectangle starts at -horizontalOffset, so cells line up with the scrolled header.
// ownerDrawCanvas_ is set only for the duration of LVDrawItem, which returns early without it.
void TEnhListView::paintOwnerDrawn(QPainter *painter, const QStyleOptionViewItem &option,
                                   const QModelIndex &index) const
{
    auto *self = const_cast<TEnhListView *>(this);
    TListItem *item = Items.Item(index.row());
    QRect rect = option.rect;
    rect.setLeft(-horizontalOffset());
    if (!item) {
        painter->fillRect(option.rect, ColorToQColor(clWindow));
        return;
    }
    TOwnerDrawState state = 0;
    if (item->Selected()) state |= odSelected;
    if (item->Focused()) state |= odFocused;
    if (HotRowUnderlined(index.row())) state |= odHotLight;
    self->ownerDrawCanvas_ = painter;
    painter->save();
    self->LVDrawItem(index.row(), rect, state);
    painter->restore();
    self->ownerDrawCanvas_ = nullptr;
}

// ---- links under the pointer --------------------------------------------------------------------------------

bool TEnhListView::hitCellAnchor(int row, int col, const QPoint &pt, double res, std::string &anchor)
{
    // Rebuilds the same brush and font as painting does, with draw state 0. It then runs the HTML
    // drawing in hot-spot mode on a 1 by 1 image, inside the cell rectangle inset by 2 like
    // paintMarkup, and returns whether the point hit an anchor.
    const std::string text = GetTextAtColRow(col, row);
    TColor brush = clWindow;
    TFontDesc fd = defaultFontDesc();
    QueryDrawProp(row, col - 1, 0, brush, fd, text);
    QImage img(1, 1, QImage::Format_ARGB32);
    QPainter p(&img);
    TQtHTMLCanvas canvas(p);
    canvas.BaseFont = font();
    canvas.Font = fd;
    THTMLDrawParams prm = ListHTMLParams(URLColor, &smallImages_, pictureCache_.get(), pictureContainer_);
    prm.CheckHotSpot = true;
    prm.Selected = true;
    prm.X = pt.x();
    prm.Y = pt.y();
    prm.ResFactor = res;
    THTMLDrawResult r;
    const bool hit = DrawHTMLText(canvas, text, TRect(GetItemRect(row, col).adjusted(2, 0, 0, 0)), prm, r);
    anchor = r.Anchor;
    return hit;
}

void TEnhListView::leaveAnchor()
{
    // The state is cleared before OnAnchorExit, so the handler already sees no hovered anchor.
    if (!anchorHover_) return;
    const std::string left = hoveredAnchor_;
    hoveredAnchor_.clear();
    anchorHover_ = false;
    if (OnAnchorExit) OnAnchorExit(this, left);
}

void TEnhListView::linkMouseMove(const QPoint &p)
{
    int col = 0, row = 0;
    bool onLink = false;
    if (GetIndexAtPoint(p.x(), p.y(), col, row)) {
        const std::string text = GetTextAtColRow(col, row);
        // With check boxes, the first 16 pixels of the viewport are not treated as a link.
        if (URLShow && IsURLCell(text) && (!checkboxes_ || p.x() > 16)) onLink = true;
        std::string anchor;
        if (MarkupCell(text) && hitCellAnchor(row, col, p, 1.0, anchor)) {
            onLink = true;
            // Moving straight from one anchor to another fires nothing.
            if (!anchorHover_ && anchor != hoveredAnchor_) {
                if (OnAnchorEnter) OnAnchorEnter(this, anchor);
                hoveredAnchor_ = anchor;
                anchorHover_ = true;
            }
        }
    }
    // Leaving every link ends the anchor hover; the hand cursor shows while over any link.
    if (!onLink) leaveAnchor();
    if (onLink) viewport()->setCursor(HandCursor());
    else viewport()->unsetCursor();
}

// Returns true when the click was used by a link. A markup anchor without "://" goes to
// OnAnchorClick. One with "://" goes to OnURLClick, and is opened only if the handler leaves
// handled false.
bool TEnhListView::linkButtonDown(const QPoint &p)
{
    int col = 0, row = 0;
    if (!GetIndexAtPoint(p.x(), p.y(), col, row)) return false;
    const std::string text = GetTextAtColRow(col, row);
    if (MarkupCell(text)) {
        std::string anchor;
        if (hitCellAnchor(row, col, p, 0.0, anchor)) {
            if (anchor.find("://") == std::string::npos) {
                if (OnAnchorClick) OnAnchorClick(this, anchor);
            } else {
                bool handled = false;
                if (OnURLClick) OnURLClick(this, row, anchor, handled);
                if (!handled) OpenURL(anchor);
            }
            return true;
        }
        return false;
    }
    // With check boxes, the first 14 pixels are left to the box. Plain URL cells report
    // rememberedRow_, not the row under the point.
    if (URLShow && !(checkboxes_ && p.x() <= 14) && IsURLCell(text)) {
        bool handled = false;
        if (OnURLClick) OnURLClick(this, rememberedRow_, text, handled);
        if (!handled) OpenURL(text);
        return true;
    }
    return false;
}

void TEnhListView::leaveEvent(QEvent *e)
{
    leaveAnchor();
    hoverLeave();
    QTreeView::leaveEvent(e);
}

// ---- header notifications ------------------------------------------------------------------------------------

namespace {

// The column whose right divider lies under x (header viewport coordinates), -1 for none.
int dividerAt(const QHeaderView &h, int x)
{
    // All visible sections are checked and the last match is kept. When two dividers lie within
    // the grip margin, the later one in visual order wins.
    const int grip = h.style()->pixelMetric(QStyle::PM_HeaderGripMargin, nullptr, &h);
    int found = -1;
    for (int v = 0; v < h.count(); ++v) {
        const int logical = h.logicalIndex(v);
        if (h.isSectionHidden(logical)) continue;
        const int edge = h.sectionViewportPosition(logical) + h.sectionSize(logical);
        if (std::abs(x - edge) <= grip) found = logical;
    }
    return found;
}

} // namespace

// Returns true only when OnStartColumnTrack forbids a drag, which swallows the press so the header
// does not start resizing. Every other event passes on to the header.
bool TEnhListView::headerEvent(QEvent *e)
{
    switch (e->type()) {
    case QEvent::MouseMove:
        headerHover(header()->logicalIndexAt(static_cast<QMouseEvent *>(e)->position().toPoint().x()));
        return false;
    case QEvent::Leave:
        headerHover(-1);
        return false;
    case QEvent::MouseButtonPress: {
        auto *me = static_cast<QMouseEvent *>(e);
        const QPoint p = me->position().toPoint();
        if (me->button() == Qt::RightButton) {
            if (OnColumnRClick) OnColumnRClick(this, header()->logicalIndexAt(p.x()));
            return false;
        }
        // Only the left button starts tracking. Fixed resize mode on section 0 disables tracking
        // for every column.
        if (me->button() != Qt::LeftButton || header()->sectionResizeMode(0) == QHeaderView::Fixed) return false;
        const int column = dividerAt(*header(), p.x());
        if (column < 0) return false;
        if (OnStartColumnTrack) {
            bool allow = true;
            OnStartColumnTrack(this, column, allow);
            if (!allow) return true; // the drag is forbidden
        }
        headerTracking_ = true;
        trackingColumn_ = column;
        return false;
    }
    // The release closes a track begun on press: OnEndColumnTrack, then the sort indicator is
    // restored, then OnColumnSized, then the header repaints.
    case QEvent::MouseButtonRelease: {
        auto *me = static_cast<QMouseEvent *>(e);
        if (me->button() != Qt::LeftButton || !headerTracking_) return false;
        headerTracking_ = false;
        const int column = trackingColumn_;
        trackingColumn_ = -1;
        if (OnEndColumnTrack) OnEndColumnTrack(this, column);
        reapplySortIndicator();
        if (OnColumnSized) OnColumnSized(this, column);
        header()->viewport()->update();
        return false;
    }
    default: return false;
    }
}

void TEnhListView::reapplySortIndicator()
{
    if (!sortShow_ || lastSortedColumn_ < 0) return;
    // Without a full glyph pair, the header image 1 (descending) or 0 (ascending) marks the sorted
    // column.
    if ((sortUpGlyph_.isNull() || sortDownGlyph_.isNull()) && !headerImages_.isEmpty())
        SetColumnImage(lastSortedColumn_, sortDirection_ == sdDescending ? 1 : 0);
    header()->viewport()->update();
}

bool TEnhListView::eventFilter(QObject *watched, QEvent *e)
{
    // Header viewport events are consumed only when headerEvent claims them.
    if (watched == header()->viewport() && headerEvent(e)) return true;
    return QTreeView::eventFilter(watched, e);
}

void TEnhListView::scrollContentsBy(int dx, int dy)
{
    QTreeView::scrollContentsBy(dx, dy);
    // A tiled wallpaper stays aligned only when the whole list is repainted.
    if (dy != 0 && !wallpaper_.isNull() && wallpaper_.height() != itemHeight_) viewport()->update();
    // The filter bar follows horizontal scrolling.
    if (dx != 0 && filterBar_) filterBar_->Relayout();
}

void TEnhListView::updateGeometries()
{
    QTreeView::updateGeometries();
    // The viewport's top margin reserves space for the header and the bar. The header sits above
    // the bar, and the bar sits directly above the viewport; a hidden header takes 0 pixels.
    if (filterBar_ && FilterBar) {
        const int barH = filterBar_->BarHeight();
        const int headerH = header()->isHidden() ? 0 : header()->sizeHint().height();
        setViewportMargins(0, headerH + barH, 0, 0);
        const QRect vg = viewport()->geometry();
        header()->setGeometry(vg.left(), vg.top() - headerH - barH, vg.width(), headerH);
        filterBar_->setGeometry(vg.left(), vg.top() - barH, vg.width(), barH);
        filterBar_->Relayout();
        filterBar_->show();
        filterBar_->raise();
    } else if (filterBar_) {
        // When FilterBar is switched off, an existing bar is hidden and keeps no margin.
        filterBar_->hide();
    }
}
