// The list's mouse, keyboard and timer behaviour beyond check boxes: rows
// moved by dragging, rows and columns moved or swapped by calls, cell
// editing gated by OnCanEditCell, hints for truncated cells and for the
// scroll box, and the clipboard.
#include "controls/EnhListV.h"

#include "controls/EnhListDraw.h"
#include "controls/HTMLPaint.h"
#include "controls/RtfText.h"
#include "platform/Cp1252.h"

#include <QApplication>
#include <QClipboard>
#include <QFontMetrics>
#include <QHeaderView>
#include <QHelpEvent>
#include <QImage>
#include <QPainter>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QScrollBar>
#include <QTimer>
#include <QToolTip>

#include <algorithm>

// Builds the standard editor and, when it is a line edit, caps its length at EditMaxChars. It then
// keeps the editor in lastEditor_ so that SetEditText can later reach it through the delegate.
QWidget *TEnhListDelegate::createEditor(QWidget *parent, const QStyleOptionViewItem &option,
                                        const QModelIndex &index) const
{
    QWidget *w = QStyledItemDelegate::createEditor(parent, option, index);
    if (auto *line = qobject_cast<QLineEdit *>(w)) line->setMaxLength(TEnhListView::EditMaxChars);
    lastEditor_ = w;
    return w;
}

// ---- rows and columns ---------------------------------------------------------------------

void TEnhListView::MoveItem(int From, int To)
{
    // From == -1 does nothing, while To == -1 appends the row. To is checked against the count
    // before the delete. With 5 rows, From 1 and To 4, the row is deleted, leaving 4 rows, and is
    // inserted at 4, which is the new end.
    if (From == To || From == -1) return;
    TListItem *item = Items.Item(From);
    if (!item || To < -1 || To >= Items.Count()) return;
    const bool selected = item->Selected();
    item->SetSelected(false);
    // The content is copied into a local value before the delete, so it can be put into the row
    // that Insert creates.
    const TListItemContent content = item->Content();
    Items.Delete(From);
    TListItem *moved = Items.Insert(To == -1 ? Items.Count() : To);
    moved->SetContent(content);
    moved->SetSelected(selected);
    moved->SetFocused(true);
    // The rows are measured again.
    SetItemHeight(itemHeight_);
}

// Both row objects stay where they are and only their content is exchanged. The same index twice
// does nothing, as does an index outside the list.
void TEnhListView::SwapItems(int Index1, int Index2)
{
    TListItem *a = Items.Item(Index1), *b = Items.Item(Index2);
    if (!a || !b || a == b) return;
    const TListItemContent ca = a->Content();
    a->SetContent(b->Content());
    b->SetContent(ca);
}

// moveSection and swapSections work on the header's visual positions. The model's column order is
// unchanged, so cell texts keep their logical column numbers.
void TEnhListView::MoveColumn(int From, int To)
{
    const int n = header()->count();
    if (From < 0 || To < 0 || From >= n || To >= n || From == To) return;
    header()->moveSection(From, To);
    viewport()->update();
}

void TEnhListView::SwapColumns(int Pos1, int Pos2)
{
    const int n = header()->count();
    if (Pos1 < 0 || Pos2 < 0 || Pos1 >= n || Pos2 >= n || Pos1 == Pos2) return;
    header()->swapSections(Pos1, Pos2);
    viewport()->update();
}

// The move state is cleared and the scroll timer stopped before any row moves. A null target
// cancels the move. A drop below the last row finds no index, passes -1 and so appends the row.
void TEnhListView::endRowMove(const QPoint *target)
{
    const int from = movingRow_;
    movingRow_ = -1;
    if (moveTimer_) moveTimer_->stop();
    viewport()->unsetCursor();
    if (!target || from < 0) return;
    const QModelIndex i = indexAt(*target);
    MoveItem(from, i.isValid() ? i.row() : -1);
}

// Timer tick during a row move. While the pointer lies within one itemHeight_ of the top or bottom
// edge, each tick scrolls one step toward it.
void TEnhListView::rowMoveTick()
{
    if (movingRow_ < 0) return;
    // Viewport coordinates: the rows start under the header.
    if (lastMovePos_.y() < itemHeight_)
        verticalScrollBar()->triggerAction(QAbstractSlider::SliderSingleStepSub);
    else if (lastMovePos_.y() > viewport()->height() - itemHeight_)
        verticalScrollBar()->triggerAction(QAbstractSlider::SliderSingleStepAdd);
}

// ---- editing ---------------------------------------------------------------------------------

void TEnhListView::StartEdit(int Row, int Col)
{
    // Remembering Row and Col first matters. The one-argument QTreeView::edit calls the virtual
    // edit override below, which reads rememberedCol_ and still asks OnCanEditCell.
    if (!Items.Item(Row) || Col < 0 || Col >= Columns.Count()) return;
    rememberedRow_ = Row;
    rememberedCol_ = Col;
    QTreeView::edit(model_->index(Row, Col));
}

void TEnhListView::SetEditText(const std::string &Text)
{
    if (!Editing()) return;
    if (auto *line = qobject_cast<QLineEdit *>(delegate_->LastEditor())) line->setText(FromAnsi(Text));
}

bool TEnhListView::edit(const QModelIndex &index, EditTrigger trigger, QEvent *event)
{
    // Only a trigger that opens an editor is gated; everything else (the
    // delegate's own events) takes the standard path.
    if (!index.isValid() || (trigger != AllEditTriggers && !(editTriggers() & trigger)))
        return QTreeView::edit(index, trigger, event);
    // Only one editor may be open at a time.
    if (Editing()) return false;
    // With SubItemEdit, the remembered column is clamped into range: with 3 columns, a remembered
    // 7 becomes 2. Without it, the caption column is edited whichever cell was clicked.
    const int col = SubItemEdit ? std::clamp(rememberedCol_, 0, std::max(0, Columns.Count() - 1)) : 0;
    const QModelIndex cell = model_->index(index.row(), col);
    if (!(model_->flags(cell) & Qt::ItemIsEditable)) return false;
    rememberedRow_ = index.row();
    bool allow = true;
    if (OnCanEditCell) OnCanEditCell(this, rememberedRow_, col, allow);
    if (!allow) return false;
    // AllEditTriggers is passed so that the base class opens the editor regardless of which
    // trigger arrived.
    return QTreeView::edit(cell, AllEditTriggers, event);
}

// Repaints the whole width of the focused row's strip. It returns that row's index, or 0 when no
// item has focus.
int TEnhListView::FocusRepaint()
{
    TListItem *f = Items.ItemFocused();
    if (!f) return 0;
    const int row = f->Index();
    const QRect cell = visualRect(model_->index(row, 0));
    viewport()->update(QRect(0, cell.top(), viewport()->width(), cell.height()));
    return row;
}

// ---- keys --------------------------------------------------------------------------------------

bool TEnhListView::interactKey(QKeyEvent *e)
{
    const int key = e->key();
    // Only Shift, Ctrl and Alt count, so other modifier bits such as keypad do not block a
    // shortcut. Each clipboard shortcut needs exactly one of the three.
    const Qt::KeyboardModifiers mods = e->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier);
    if (ClipboardEnable) {
        const bool ctrl = mods == Qt::ControlModifier, shift = mods == Qt::ShiftModifier;
        void (TEnhListView::*action)() = nullptr;
        if ((ctrl && key == Qt::Key_X) || (shift && key == Qt::Key_Delete)) action = &TEnhListView::CutToClipboard;
        else if ((ctrl && key == Qt::Key_V) || (shift && key == Qt::Key_Insert))
            action = &TEnhListView::PasteFromClipboard;
        else if (ctrl && (key == Qt::Key_C || key == Qt::Key_Insert))
            action = &TEnhListView::CopySelectionToClipboard;
        if (action) {
            (this->*action)();
            e->accept();
            return true;
        }
    }
    // Left and Right only move the remembered column and then fall through with false, so the
    // view's own key handling still runs. With no columns, Right leaves the column at 0.
    if (key == Qt::Key_Left) rememberedCol_ = std::max(0, rememberedCol_ - 1);
    if (key == Qt::Key_Right) rememberedCol_ = std::max(0, std::min(rememberedCol_ + 1, Columns.Count() - 1));
    if (key != Qt::Key_Space && key != Qt::Key_Left && key != Qt::Key_Right && key != Qt::Key_F2) return false;
    FocusRepaint();
    // Space or F2 opens the editor on the focused row at the remembered column, through the same
    // OnCanEditCell gate.
    if (SubItemEdit && (key == Qt::Key_Space || key == Qt::Key_F2)) {
        if (TListItem *f = Items.ItemFocused()) StartEdit(f->Index(), rememberedCol_);
        e->accept();
        return true;
    }
    return false;
}

// ---- mouse, hints ---------------------------------------------------------------------------------

void TEnhListView::mouseMoveEvent(QMouseEvent *e)
{
    const QPoint p = e->position().toPoint();
    // Stored for rowMoveTick, which scrolls based on the last pointer position.
    lastMovePos_ = p;
    hoverMove(p);
    // A shown hint is hidden as soon as the pointer leaves the cell it belongs to.
    if (hintRow_ != -1) {
        const QModelIndex i = indexAt(p);
        if (!i.isValid() || i.row() != hintRow_ || i.column() != hintCol_) {
            QToolTip::hideText();
            hintRow_ = hintCol_ = -1;
        }
    }
    if (movingRow_ >= 0) {
        // The row follows the pointer; the standard handling would drag the
        // selection along instead.
        viewport()->setCursor(Qt::DragMoveCursor);
        return;
    }
    linkMouseMove(p);
    QTreeView::mouseMoveEvent(e);
}

// Returns true only when the cell's text is wider than its column allows. QueryDrawProp takes the
// sub-item index, which is -1 for the caption. The font it fills is used only when OnDrawItemProp
// is set.
bool TEnhListView::CellHint(int Col, int Row, std::string &Hint)
{
    if (Row < 0 || !Items.Item(Row) || Col < 0 || Col >= Columns.Count()) return false;
    const std::string text = GetTextAtColRow(Col, Row);
    if (text.empty()) return false;
    TColor brush = clWindow;
    TFontDesc fd = defaultFontDesc();
    QueryDrawProp(Row, Col - 1, 0, brush, fd, text);
    const QFont f = OnDrawItemProp ? toQFont(fd) : font();
    std::string shown = text;
    int width = 0;
    if (RichTextCell(text)) shown = RtfText::ToPlainText(text);
    // Markup is measured by drawing it into a 1000 by 1000 area on a 1×1 image. Without HTMLHint,
    // the hint gets the stripped text.
    if (MarkupCell(shown)) {
        // The painter measures and strips; the markup itself with HTMLHint.
        QImage img(1, 1, QImage::Format_ARGB32);
        QPainter p(&img);
        TQtHTMLCanvas canvas(p);
        canvas.BaseFont = f;
        canvas.Font = fd;
        THTMLDrawParams prm = ListHTMLParams(URLColor, &smallImages_, pictureCache_.get(), pictureContainer_);
        prm.CheckHeight = true;
        THTMLDrawResult res;
        DrawHTMLText(canvas, shown, TRect(0, 0, 1000, 1000), prm, res);
        width = res.XSize;
        if (!HTMLHint) shown = res.StripVal;
    } else {
        width = QFontMetrics(f).horizontalAdvance(FromAnsi(shown));
    }
    // A 4-pixel margin applies. A column 80 wide with text 78 wide gives 80 >= 82, which is false,
    // so the hint is shown. A column 90 wide with text 80 wide gets no hint.
    if (columnWidth(Col) >= width + 4) return false;
    Hint = shown;
    return true;
}

bool TEnhListView::viewportEvent(QEvent *e)
{
    switch (e->type()) {
    case QEvent::ToolTip: {
        if (!AutoHint) break;
        auto *he = static_cast<QHelpEvent *>(e);
        const QModelIndex i = indexAt(he->pos());
        std::string hint;
        // A cell that fits, or a point outside any cell, consumes the tooltip event with no tip,
        // so no default tooltip appears.
        if (!i.isValid() || !CellHint(i.column(), i.row(), hint)) {
            QToolTip::hideText();
            e->ignore();
            return true;
        }
        QRect r = visualRect(i);
        if (i.column() == 0) r.setLeft(visualRect(model_->index(i.row(), 0)).left());
        // Remembered so that mouseMoveEvent can hide the tip once the pointer leaves this cell.
        hintCol_ = i.column();
        hintRow_ = i.row();
        // A hint is markup only where the cell is and HTMLHint asks for it.
        const QString tip = HTMLHint && MarkupCell(hint) ? FromAnsi(hint) : PlainTip(FromAnsi(hint));
        QToolTip::showText(viewport()->mapToGlobal(r.topLeft()), tip, viewport(), r);
        return true;
    }
    case QEvent::Leave:
        // Leaving the list ends a row move without moving.
        if (movingRow_ >= 0) endRowMove(nullptr);
        break;
    default:
        break;
    }
    return QTreeView::viewportEvent(e);
}

QWidget *TEnhListView::ScrollHintWindow() const { return scrollHint_; }

// The scroll value is taken as a row index, and that row's caption is shown beside the pointer.
// The label is created on the first call and hides when the slider is released. A value past the
// last row shows an empty label.
void TEnhListView::scrollHintMoved(int value)
{
    if (!ScrollHint) return;
    TListItem *item = Items.Item(value);
    if (!scrollHint_) {
        scrollHint_ = new QLabel(this, Qt::ToolTip);
        scrollHint_->setTextFormat(Qt::PlainText);
        scrollHint_->setMaximumWidth(100);
        QPalette pal = scrollHint_->palette();
        pal.setColor(QPalette::Window, ColorToQColor(clInfoBk));
        pal.setColor(QPalette::WindowText, ColorToQColor(clInfoText));
        scrollHint_->setPalette(pal);
        scrollHint_->setAutoFillBackground(true);
        connect(verticalScrollBar(), &QScrollBar::sliderReleased, scrollHint_, &QWidget::hide);
    }
    scrollHint_->setText(item ? FromAnsi(item->Caption()) : QString());
    scrollHint_->adjustSize();
    scrollHint_->move(QCursor::pos() + QPoint(10, 0));
    scrollHint_->show();
}

// ---- clipboard ------------------------------------------------------------------------------------

std::string TEnhListView::clipboardText(bool selectionOnly) const
{
    // In sub-item mode, only the selected row's cell in the remembered column is copied. Otherwise
    // each row is copied, or each selected row when selectionOnly is set, with fields separated by
    // tabs and each row ending in CR LF.
    if (SubItemEdit || SubItemSelect) {
        if (TListItem *sel = Items.Selected()) return sel->CellText(rememberedCol_);
    }
    std::string out;
    for (int r = 0; r < Items.Count(); ++r) {
        const TListItem *it = Items.Item(r);
        if (selectionOnly && !it->Selected()) continue;
        out += it->Caption();
        for (int s = 0; s < it->SubItems.Count(); ++s) out += '\t' + it->SubItems[s];
        out += "\r\n";
    }
    return out;
}

void TEnhListView::CopyToClipBoard() { QApplication::clipboard()->setText(FromAnsi(clipboardText(false))); }

void TEnhListView::CopySelectionToClipboard() { QApplication::clipboard()->setText(FromAnsi(clipboardText(true))); }

void TEnhListView::CutToClipboard()
{
    CopySelectionToClipboard();
    // The selected rows leave in one step, however many they are.
    std::vector<TListItem *> cut;
    for (int r = 0; r < Items.Count(); ++r)
        if (Items.Item(r)->Selected()) cut.push_back(Items.Item(r));
    BeginUpdate();
    Items.DeleteItems(cut);
    EndUpdate();
}

void TEnhListView::PasteFromClipboard()
{
    const QString text = QApplication::clipboard()->text();
    // This first limit compares QString length, not bytes. PasteText checks the converted byte
    // size again.
    if (size_t(text.size()) > PasteMaxBytes) return;
    PasteText(ToAnsi(text));
}

void TEnhListView::PasteText(const std::string &Text)
{
    if (Text.size() > PasteMaxBytes) return;
    // In sub-item mode, the whole text replaces the remembered cell of the selected row, and
    // nothing is added.
    if (SubItemEdit || SubItemSelect) {
        if (TListItem *sel = Items.Selected()) SetTextAtColRow(rememberedCol_, sel->Index(), Text);
        return;
    }
    const auto rows = ClipboardRows(Text);
    if (rows.empty()) return;
    TListItem *last = nullptr;
    BeginUpdate();
    // Each clipboard row becomes a new selected item at the end. Columns are added first so that
    // every field is shown.
    for (const auto &fields : rows) {
        while (Columns.Count() < int(fields.size())) Columns.Add();
        TListItem *it = Items.Add();
        it->SetCaption(fields[0]);
        it->SubItems.Assign(std::vector<std::string>(fields.begin() + 1, fields.end()));
        it->SetSelected(true);
        last = it;
    }
    EndUpdate();
    // rows is not empty, so last is set by the time focus moves to the final pasted row.
    scrollToBottom();
    last->SetFocused(true);
}
