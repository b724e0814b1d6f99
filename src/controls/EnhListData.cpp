/*
 * Keeps the data behind an enhanced list view: its columns, its rows (each with a caption,
 * sub-items, check mark, images and selection or focus state), the text comparison styles used for
 * sorting, and helpers for column widths and clipboard paste. Each change that shows is reported
 * to an observer, as an exact insert, remove, cell or layout notice or, for wider changes, as an
 * AboutToReset/ResetDone pair. Between BeginUpdate and EndUpdate, structural changes fold into one
 * reset that opens on the first change and closes at the outermost EndUpdate, and any pending sort
 * runs before that reset closes. Rows and columns hold a pointer to their owner, which is cleared
 * when they leave, so lookups by an item that has left return -1. Sorting builds a stable
 * permutation first and then applies it in one pass.
 */
#include "controls/EnhListData.h"

#include "platform/Prefault.h"
#include "platform/Rtl.h"
#include "platform/SysUtils.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <new>
#include <numeric>

// Eight single-bit masks, from 0x1 up to 0x80, one for each bit of the low byte.
const uint32_t API_STYLES[8] = {0x1, 0x2, 0x4, 0x8, 0x10, 0x20, 0x40, 0x80};

namespace {
// Out-of-range sub-item reads return a reference to this string, so the reference they hand back
// stays valid after the call.
const std::string kEmpty;
}

// ---- TDetails ------------------------------------------------------------------------

void TDetails::SetVisible(bool v)
{
    // Each setter here calls changed() only when the value really differs. SetColumn and SetHeight
    // ignore negative values without reporting anything.
    if (v != visible_) { visible_ = v; changed(); }
}
void TDetails::SetColumn(int v)
{
    if (v != column_ && v >= 0) { column_ = v; changed(); }
}
void TDetails::SetHeight(int v)
{
    if (v != height_ && v >= 0) { height_ = v; changed(); }
}
void TDetails::SetFont(const TFontDesc &f)
{
    // The font is not compared with the old one, so this setter notifies even when the font is the
    // same.
    font_ = f;
    changed();
}
void TDetails::SetSplitLine(bool v)
{
    if (v != splitLine_) { splitLine_ = v; changed(); }
}
void TDetails::SetIndent(int v)
{
    if (v != indent_) { indent_ = v; changed(); }
}

// ---- columns --------------------------------------------------------------------------

int TListColumn::Index() const { return owner_ ? owner_->IndexOf(this) : -1; }

void TListColumn::SetCaption(const std::string &s)
{
    if (s == caption_) return;
    caption_ = s;
    owner_->changedHeader(this);
}

// The width is clamped before the comparison, so -5 is stored as 0, and setting -5 on a column
// that is already 0 wide sends nothing.
void TListColumn::SetWidth(int w)
{
    if (w < 0) w = 0;
    if (w == width_) return;
    width_ = w;
    owner_->changedLayout(this);
}

void TListColumn::SetAlignment(TAlignment a)
{
    if (a == alignment_) return;
    alignment_ = a;
    owner_->changedLayout(this);
}

void TListColumn::SetImageIndex(int i)
{
    if (i == imageIndex_) return;
    imageIndex_ = i;
    owner_->changedHeader(this);
}

TListColumn *TListColumns::Items(int i) const
{
    // An index out of range gives nullptr, not an exception.
    return i >= 0 && i < Count() ? cols_[size_t(i)].get() : nullptr;
}

// If joinBatch_ reports that a batch is open, that batch has already announced its reset, so the
// change runs without a second AboutToReset/ResetDone pair. Otherwise the single change is wrapped
// in its own reset.
template <class F> void TListColumns::structural(F change)
{
    if (joinBatch_ && joinBatch_()) {
        change();
        return;
    }
    if (observer_) observer_->AboutToReset();
    change();
    if (observer_) observer_->ResetDone();
}

void TListColumns::ColumnDeleter::operator()(TListColumn *c) const
{
    // Pooled columns sit inside a raw block made by Extend, so only the destructor runs here. The
    // memory goes back when blocks_ is cleared.
    if (pooled) c->~TListColumn();
    else delete c;
}

TListColumn *TListColumns::Add()
{
    structural([this] { cols_.emplace_back(new TListColumn(this)); });
    // The new column is read back after structural() returns, because the lambda pushes it as the
    // last element.
    return cols_.back().get();
}

TListColumn *TListColumns::Add(const std::string &caption, int width, TAlignment a)
{
    auto *c = new TListColumn(this);
    c->caption_ = caption;
    c->width_ = std::max(0, width);
    c->alignment_ = a;
    structural([&] { cols_.emplace_back(c); });
    return c;
}

// Extend only grows the collection. With fewer than 64 new columns, each one is allocated on its
// own. With 64 or more, all of them are built in one raw block kept in blocks_. For example, going
// from 10 to 100 columns builds 90 columns in a single block.
void TListColumns::Extend(int n)
{
    if (n <= Count()) return;
    structural([&] {
        // The reserve comes first, so none of the emplace_back calls below reallocates cols_.
        cols_.reserve(size_t(n));
        PrefaultForWrite(cols_.data(), cols_.capacity() * sizeof(cols_[0]));
        const size_t more = size_t(n - Count());
        if (more < 64) {
            while (Count() < n) cols_.emplace_back(new TListColumn(this));
            return;
        }
        // The block's bytes are left uninitialised, and every slot gets its column through
        // placement new on the next lines.
        auto block = std::make_unique_for_overwrite<unsigned char[]>(more * sizeof(TListColumn));
        auto *at = reinterpret_cast<TListColumn *>(block.get());
        PrefaultForWrite(at, more * sizeof(TListColumn));
        blocks_.push_back(std::move(block));
        for (size_t k = 0; k < more; ++k) cols_.emplace_back(new (at + k) TListColumn(this), ColumnDeleter{true});
    });
}

void TListColumns::Delete(int i)
{
    if (i < 0 || i >= Count()) return;
    structural([&] {
        cols_.erase(cols_.begin() + i);
        places_.Moved(size_t(i));
        // Blocks are freed only once no column is left, because columns that remain may still live
        // in any of the blocks.
        if (cols_.empty()) blocks_.clear();
    });
}

void TListColumns::Clear()
{
    if (cols_.empty()) return;
    structural([this] {
        cols_.clear();
        places_.Moved(0);
        blocks_.clear();
    });
}

int TListColumns::IndexOf(const TListColumn *c) const
{
    // A column from another collection, or nullptr, gives -1 without any search.
    return c && c->owner_ == this ? places_.Find(cols_, c) : -1;
}

void TListColumns::changedHeader(const TListColumn *c)
{
    int i = IndexOf(c);
    if (observer_ && i >= 0) observer_->HeaderChanged(i, i);
}

void TListColumns::changedLayout(const TListColumn *c)
{
    int i = IndexOf(c);
    if (observer_ && i >= 0) observer_->ColumnLayoutChanged(i);
}

// ---- sub-items ------------------------------------------------------------------------

const std::string &TSubItems::operator[](int i) const
{
    return i >= 0 && i < Count() ? items_[size_t(i)] : kEmpty;
}

// Writes outside the range, and writes of the value already stored, change nothing and report
// nothing.
void TSubItems::Put(int i, const std::string &s)
{
    if (i < 0 || i >= Count() || items_[size_t(i)] == s) return;
    items_[size_t(i)] = s;
    changed(i, i);
}

int TSubItems::Add(const std::string &s)
{
    items_.push_back(s);
    changed(Count() - 1, Count() - 1);
    return Count() - 1;
}

void TSubItems::Insert(int i, const std::string &s)
{
    i = std::clamp(i, 0, Count());
    items_.insert(items_.begin() + i, s);
    // The insert shifts every later sub-item, so the range runs from i to the new last index.
    changed(i, Count() - 1);
}

void TSubItems::Delete(int i)
{
    if (i < 0 || i >= Count()) return;
    items_.erase(items_.begin() + i);
    // Count() is now one less, so this range ends at the old last index. With three items,
    // deleting item 1 reports 1 to 2.
    changed(i, Count());
}

void TSubItems::Clear()
{
    if (items_.empty()) return;
    int n = Count();
    items_.clear();
    changed(0, n - 1);
}

void TSubItems::Assign(const std::vector<std::string> &v)
{
    // The range covers the larger of the old and new counts, so cells that vanish are repainted
    // too. Going from 5 items to 2 reports 0 to 4.
    int n = std::max(Count(), int(v.size()));
    items_ = v;
    if (n > 0) changed(0, n - 1);
}

void TSubItems::Assign(std::vector<std::string> &&v)
{
    int n = std::max(Count(), int(v.size()));
    items_ = std::move(v);
    // The moved-from vector is cleared so the caller is left with a known empty vector.
    v.clear();
    if (n > 0) changed(0, n - 1);
}

void TSubItems::changed(int first, int last)
{
    // Column 0 of the list is the caption, so sub-item i is shown in column i + 1.
    if (item_->owner_) item_->owner_->cellsChanged(item_, first + 1, last + 1);
}

// ---- items ------------------------------------------------------------------------------

void TListItem::SetCaption(const std::string &s)
{
    if (s == caption_) return;
    caption_ = s;
    if (owner_) owner_->captionChanged(this);
}

void TListItem::SetChecked(bool on)
{
    if (on == checked_) return;
    checked_ = on;
    if (owner_) owner_->checkChanged(this);
}

void TListItem::SetImageIndex(int i)
{
    if (i == imageIndex_) return;
    imageIndex_ = i;
    if (owner_) owner_->cellsChanged(this, 0, 0);
}

int TListItem::SubItemImage(int sub) const
{
    return sub >= 0 && sub < int(subImages_.size()) ? subImages_[size_t(sub)] : -1;
}

void TListItem::SetSubItemImage(int sub, int image)
{
    // Sub-item image indexes above 4096 are ignored. When the vector grows, the new slots get -1,
    // the same value SubItemImage returns when no image is set.
    if (sub < 0 || sub > 4096) return;
    if (sub >= int(subImages_.size())) subImages_.resize(size_t(sub) + 1, -1);
    subImages_[size_t(sub)] = image;
    if (owner_) owner_->cellsChanged(this, sub + 1, sub + 1);
}

void TListItem::SetSelected(bool on)
{
    // A row with no owner only stores the flag. In a list without MultiSelect, the other rows are
    // deselected before this one is marked.
    if (!owner_) { selected_ = on; return; }
    if (on && !owner_->MultiSelect) owner_->deselectOthers(this);
    owner_->SetSelectedMark(this, on, true);
}

bool TListItem::Focused() const { return owner_ && owner_->focused_ == this; }

void TListItem::SetFocused(bool on)
{
    if (!owner_) return;
    if (on) owner_->SetItemFocused(this);
    else if (owner_->focused_ == this) owner_->SetItemFocused(nullptr);
}

int TListItem::Index() const { return owner_ ? owner_->IndexOf(this) : -1; }

const std::string &TListItem::CellText(int col) const
{
    if (col == 0) return caption_;
    // Column 0 is the caption, and column k reads sub-item k - 1. A negative column reaches
    // operator[] and gets the empty string back.
    return SubItems[col - 1];
}

TListItemContent TListItem::Content() const
{
    return {caption_, SubItems.ToVector(), checked_, imageIndex_, subImages_, Indent, Data};
}

// Indent, Data and the sub-item images are assigned directly, without a notice. The last
// cellsChanged covers every column so those changes are repainted as well. The caption is set
// last, so any automatic sort it starts sees the other fields already in place.
void TListItem::SetContent(const TListItemContent &c)
{
    Indent = c.Indent;
    Data = c.Data;
    subImages_ = c.SubImages;
    SubItems.Assign(c.SubItems);
    SetImageIndex(c.ImageIndex);
    SetChecked(c.Checked);
    SetCaption(c.Caption);
    if (owner_) owner_->cellsChanged(this, 0, std::max(0, SubItems.Count()));
}

TListItems::~TListItems()
{
    // Rows that outlive the collection are detached, so Index() and Focused() on them give -1 and
    // false.
    for (auto &it : items_) it->owner_ = nullptr;
}

TListItem *TListItems::Item(int i) const
{
    return i >= 0 && i < Count() ? items_[size_t(i)].get() : nullptr;
}

TListItem *TListItems::Add() { return Insert(Count()); }

TListItem *TListItems::Insert(int i)
{
    i = std::clamp(i, 0, Count());
    auto item = std::unique_ptr<TListItem>(new TListItem(this));
    TListItem *p = item.get();
    // Inside a batch the insert only joins the batch's single reset. Outside a batch the observer
    // gets the exact inserted row.
    if (Updating()) {
        structural();
        items_.insert(items_.begin() + i, std::move(item));
        places_.Moved(size_t(i));
    } else {
        if (observer_) observer_->RowsAboutToBeInserted(i, i);
        items_.insert(items_.begin() + i, std::move(item));
        places_.Moved(size_t(i));
        if (observer_) observer_->RowsInserted();
    }
    // The new row has an empty caption. In a list sorted by text, autoSort moves it to its sorted
    // place at once, or marks the sort as pending while a batch is open.
    autoSort(p, i);
    return p;
}

void TListItems::Delete(int i)
{
    TListItem *item = Item(i);
    if (!item) return;
    // The row's deselection is reported before it goes; the handler may
    // change the list, so the row is looked up again afterwards.
    if (item->selected_) SetSelectedMark(item, false, true);
    if (focused_ == item) SetItemFocused(nullptr);
    i = stillAt(item, i);
    if (i < 0) return;
    // forget() runs before the row leaves items_, so the selection count and the pointers to the
    // last selected and focused rows never point at a row that is gone.
    forget(item);
    if (Updating()) {
        structural();
        items_.erase(items_.begin() + i);
        places_.Moved(size_t(i));
    } else {
        if (observer_) observer_->RowsAboutToBeRemoved(i, i);
        std::unique_ptr<TListItem> gone = std::move(items_[size_t(i)]);
        items_.erase(items_.begin() + i);
        places_.Moved(size_t(i));
        // The owner is cleared before RowsRemoved is sent. The row itself is destroyed only when
        // gone goes out of scope, after that notice.
        gone->owner_ = nullptr;
        if (observer_) observer_->RowsRemoved();
    }
}

void TListItems::DeleteItems(const std::vector<TListItem *> &items)
{
    size_t marked = 0;
    for (TListItem *it : items) {
        // Only rows of this list that are still staying are marked, so duplicates in the vector
        // and rows from other lists are passed over.
        if (it && it->owner_ == this && it->leaving_ == TListItem::kStaying) {
            it->leaving_ = TListItem::kLeaving;
            ++marked;
        }
    }
    if (marked == 0) return;
    // Deselections in row order, each told once. A handler that changes the
    // rows makes the walk start again from the first row (the rows already
    // told are passed over), so no row is missed.
    for (size_t k = 0; k < items_.size() && selCount_ > 0; ++k) {
        TListItem *it = items_[k].get();
        if (it->leaving_ != TListItem::kLeaving || !it->selected_) continue;
        it->leaving_ = TListItem::kToldLeaving;
        const size_t changes = places_.Changes();
        SetSelectedMark(it, false, true);
        // When the handler has changed the rows, k becomes the largest size_t, and the loop's ++k
        // wraps it round to 0.
        if (places_.Changes() != changes) k = size_t(-1);
    }
    if (focused_ && focused_->leaving_ != TListItem::kStaying) SetItemFocused(nullptr);
    removeLeaving();
}

void TListItems::removeLeaving()
{
    // The handlers told may have deleted some of the rows, or all.
    size_t first = items_.size(), last = 0, count = 0;
    for (size_t k = 0; k < items_.size(); ++k) {
        if (items_[k]->leaving_ == TListItem::kStaying) continue;
        first = std::min(first, k);
        last = k;
        ++count;
    }
    if (count == 0) return;
    // Rows that go as one unbroken run get an exact remove notice, and scattered rows get a reset.
    // Leaving rows 2, 3 and 4 give first 2, last 4 and count 3, so they count as together. Rows 2
    // and 5 do not.
    const bool together = last - first + 1 == count;
    const bool batch = Updating();
    if (batch) structural();
    else if (observer_) {
        if (together) observer_->RowsAboutToBeRemoved(int(first), int(last));
        else observer_->AboutToReset();
    }
    // One pass: the rows that stay move up over those that go.
    std::vector<std::unique_ptr<TListItem>> gone;
    gone.reserve(count);
    size_t kept = first;
    // The compaction starts at the first leaving row, because every row above it stays where it
    // is.
    for (size_t k = first; k < items_.size(); ++k) {
        if (items_[k]->leaving_ != TListItem::kStaying) {
            forget(items_[k].get());
            gone.push_back(std::move(items_[k]));
        } else {
            items_[kept++] = std::move(items_[k]);
        }
    }
    items_.resize(kept);
    // places_ gets the first index whose row changed, as in every structural change in this file.
    places_.Moved(first);
    for (auto &item : gone) item->owner_ = nullptr;
    if (!batch && observer_) {
        if (together) observer_->RowsRemoved();
        else observer_->ResetDone();
    }
}

void TListItems::Clear()
{
    // Deselections first, as for single deletions.
    for (size_t k = 0; k < items_.size(); ++k)
        if (items_[k]->selected_) SetSelectedMark(items_[k].get(), false, true);
    if (focused_) SetItemFocused(nullptr);
    if (items_.empty()) return;
    const bool batch = Updating();
    if (batch) structural();
    else if (observer_) observer_->AboutToReset();
    items_.clear();
    places_.Moved(0);
    selCount_ = 0;  // a handler may have selected a row again
    lastSelected_ = nullptr;
    focused_ = nullptr;  // or focused one
    if (!batch && observer_) observer_->ResetDone();
}

void TListItems::forget(const TListItem *item)
{
    // The selection count drops only for rows still marked as selected, so a row deselected
    // earlier is not counted twice.
    if (item->selected_) --selCount_;
    if (lastSelected_ == item) lastSelected_ = nullptr;
    // A handler told of the loss of focus may have given it back.
    if (focused_ == item) focused_ = nullptr;
}

void TListItems::deselectOthers(const TListItem *keep)
{
    // In a list of single selection the row selected last is nearly always
    // the only one: it goes first, and the rows are searched only while
    // others are left (the handlers told may select or delete rows).
    auto others = [&] { return selCount_ - (keep->selected_ ? 1 : 0); };
    if (lastSelected_ && lastSelected_ != keep) SetSelectedMark(lastSelected_, false, true);
    for (int i = 0; others() > 0 && i < Count(); ++i) {
        TListItem *other = Item(i);
        if (other != keep && other->selected_) SetSelectedMark(other, false, true);
    }
}

int TListItems::IndexOf(const TListItem *item) const
{
    return item && item->owner_ == this ? places_.Find(items_, item) : -1;
}

int TListItems::stillAt(const TListItem *item, int row) const
{
    // The row where the item was last seen is checked first. Only when a handler has moved the
    // item does a linear search run.
    if (row >= 0 && row < Count() && items_[size_t(row)].get() == item) return row;
    for (size_t k = 0; k < items_.size(); ++k)
        if (items_[k].get() == item) return int(k);
    return -1;
}

void TListItems::BeginUpdate() { ++updateCount_; }

// Outside a batch this returns false and does nothing. Inside a batch it opens the batch's reset,
// if that has not happened yet, so the caller's change joins it.
bool TListItems::JoinUpdate()
{
    if (!Updating()) return false;
    structural();
    return true;
}

void TListItems::EndUpdate()
{
    // An EndUpdate without a matching BeginUpdate is ignored. Only the outermost call runs the
    // pending sort and closes the reset, and the sort runs before ResetDone is sent.
    if (updateCount_ <= 0) return;
    if (--updateCount_ > 0) return;
    if (sortPending_) {
        sortPending_ = false;
        if (sortType_ == stText || sortType_ == stBoth) AlphaSort();
    }
    if (resetPending_) {
        resetPending_ = false;
        if (observer_) observer_->ResetDone();
    }
}

TListItem *TListItems::Selected() const
{
    if (selCount_ == 0) return nullptr;
    // The fast path holds only when one row is selected and it is the row selected last. In any
    // other case the first selected row in list order is returned.
    if (selCount_ == 1 && lastSelected_ && lastSelected_->selected_) return lastSelected_;
    for (auto &it : items_)
        if (it->selected_) return it.get();
    return nullptr;
}

void TListItems::SetItemFocused(TListItem *item)
{
    if (item == focused_) return;
    // Rows of other lists are refused. Passing nullptr clears the focus.
    if (item && item->owner_ != this) return;
    focused_ = item;
    if (observer_) observer_->ItemFocusChanged(item);
}

void TListItems::SetSelectedMark(TListItem *item, bool on, bool notify)
{
    if (!item || item->owner_ != this || item->selected_ == on) return;
    item->selected_ = on;
    selCount_ += on ? 1 : -1;
    // lastSelected_ moves only when a row is selected. Deselecting can leave it on a row that is
    // no longer selected, which is why Selected() checks the flag.
    if (on) lastSelected_ = item;
    if (notify && observer_) observer_->ItemSelectionChanged(item, on);
}

void TListItems::SetSortType(TSortType t)
{
    if (t == sortType_) return;
    sortType_ = t;
    autoSort();
}

int TListItems::CompareCaptions(const TListItem *a, const TListItem *b)
{
    return Rtl::AnsiCompareText(a->caption_, b->caption_);
}

void TListItems::AlphaSort()
{
    CustomSort([this](int a, int b) {
        return CompareCaptions(items_[size_t(a)].get(), items_[size_t(b)].get());
    });
}

void TListItems::CustomSort(const std::function<int(int, int)> &cmp)
{
    if (Count() < 2) return;
    std::vector<int> order = StableSortOrder(Count(), cmp);
    applyOrder(order);
}

void TListItems::applyOrder(const std::vector<int> &order)
{
    size_t kept = 0;  // rows at the top that keep their place
    while (kept < order.size() && order[kept] == int(kept)) ++kept;
    // A wrong-sized order, or one that moves no row, changes nothing and reports nothing.
    if (kept == order.size() || order.size() != items_.size()) return;
    if (!quiet() && observer_) observer_->LayoutAboutToChange();
    std::vector<std::unique_ptr<TListItem>> sorted(items_.size());
    // order[k] is the old row that moves to row k, and newRowOf is the inverse map given to the
    // observer. For the order {0,1,3,2}, kept is 2, and newRowOf is {0,1,3,2}.
    std::vector<int> newRowOf(items_.size());
    for (size_t k = 0; k < order.size(); ++k) {
        sorted[k] = std::move(items_[size_t(order[k])]);
        newRowOf[size_t(order[k])] = int(k);
    }
    items_.swap(sorted);
    places_.Moved(kept);
    if (!quiet() && observer_) observer_->LayoutChanged(newRowOf);
}

void TListItems::autoSort(TListItem *changed, int row)
{
    // Only text sorting sorts by itself. During a batch the sort is put off until EndUpdate. With
    // a single changed row, that row is placed by binary search, and otherwise the whole list is
    // sorted.
    if (sortType_ != stText && sortType_ != stBoth) return;
    if (Updating()) sortPending_ = true;
    else if (changed) placeSorted(changed, row);
    else AlphaSort();
}

// The list is sorted but for this one row: it moves to where a stable sort
// would put it (among equal captions its old place decides), found by binary
// search, so an insert outside a batch costs no sort of the whole list.
void TListItems::placeSorted(const TListItem *item, int row)
{
    const int from = stillAt(item, row);
    if (from < 0) return;
    const int n = Count();
    // other(j) reads the list as if the row at from were taken out, so j runs over the n - 1 other
    // rows, and the result n - 1 means after all of them.
    auto other = [&](int j) { return items_[size_t(j < from ? j : j + 1)].get(); };
    int lo = 0, hi = n - 1;  // first of the others not below the row
    while (lo < hi) {
        const int mid = (lo + hi) / 2;
        if (CompareCaptions(other(mid), item) < 0) lo = mid + 1;
        else hi = mid;
    }
    const int lower = lo;
    hi = n - 1;  // first of the others above the row
    while (lo < hi) {
        const int mid = (lo + hi) / 2;
        if (CompareCaptions(other(mid), item) <= 0) lo = mid + 1;
        else hi = mid;
    }
    const int upper = lo;
    // The row stays put when its place already lies between lower and upper. For captions a, b, d,
    // c with c at row 3, lower and upper are both 2, so to is 2 and the order becomes {0,1,3,2}.
    const int to = std::clamp(from, lower, upper);
    if (to == from) return;
    std::vector<int> order;
    order.reserve(size_t(n));
    for (int j = 0; j < n - 1; ++j) {
        if (j == to) order.push_back(from);
        order.push_back(j < from ? j : j + 1);
    }
    // The loop pushes from only when j reaches to, so a row moving to the last place is appended
    // here.
    if (to == n - 1) order.push_back(from);
    applyOrder(order);
}

void TListItems::structural()
{
    // AboutToReset is sent once per batch. The matching ResetDone comes from the outermost
    // EndUpdate.
    if (!resetPending_) {
        resetPending_ = true;
        if (observer_) observer_->AboutToReset();
    }
}

int TListItems::cellsChanged(TListItem *item, int first, int last)
{
    // While quiet() holds, nothing is reported and -1 is returned. captionChanged then passes -1
    // on, and placeSorted finds the row by a full search.
    if (quiet()) return -1;
    const int row = IndexOf(item);
    if (row >= 0 && observer_) observer_->CellsChanged(row, first, last);
    return row;
}

void TListItems::checkChanged(TListItem *item) { cellsChanged(item, 0, 0); }

void TListItems::captionChanged(TListItem *item)
{
    const int row = cellsChanged(item, 0, 0);
    autoSort(item, row);
}

std::vector<int> StableSortOrder(int n, const std::function<int(int, int)> &cmp)
{
    // The result is a permutation of 0 to n - 1. A negative n gives an empty vector.
    std::vector<int> a(size_t(std::max(n, 0)));
    std::iota(a.begin(), a.end(), 0);
    if (n < 2) return a;
    std::vector<int> b(a.size());
    // Bottom-up merge sort: every step reads only inside [lo, hi), so the
    // comparison's answers decide the order but never the bounds.
    for (int width = 1; width < n; width *= 2) {
        for (int lo = 0; lo < n; lo += 2 * width) {
            int mid = std::min(lo + width, n), hi = std::min(lo + 2 * width, n);
            int i = lo, j = mid, k = lo;
            while (i < mid && j < hi) {
                // The right element is taken only when it is strictly less, so equal elements keep
                // their original order and the sort is stable.
                if (cmp(a[size_t(j)], a[size_t(i)]) < 0) b[size_t(k++)] = a[size_t(j++)];
                else b[size_t(k++)] = a[size_t(i++)];
            }
            while (i < mid) b[size_t(k++)] = a[size_t(i++)];
            while (j < hi) b[size_t(k++)] = a[size_t(j++)];
        }
        a.swap(b);
        if (width > n / 2) break;  // the next width would overflow past n
    }
    return a;
}

// ---- comparison styles ------------------------------------------------------------------

namespace EnhListSort {

// These settings apply to every comparison in this namespace. numericText turns the first
// DecimalSeparator into '.' so the standard conversion can read it.
char DecimalSeparator = '.';
char ThousandSeparator = ',';
std::string ShortDateOrder = "DMY";

namespace {

int sign(int v) { return v < 0 ? -1 : (v > 0 ? 1 : 0); }
int sign(double a, double b) { return a < b ? -1 : (a > b ? 1 : 0); }

// Whole number from the start: blanks skipped, digits read, nothing read is 0.
int leadingNumber(const std::string &s)
{
    // Digits after the value reaches 100000000 are consumed but no longer added, so the result
    // stays within int. For example, "  12ab" gives 12.
    size_t k = 0;
    while (k < s.size() && s[k] == ' ') ++k;
    int64_t v = 0;
    while (k < s.size() && s[k] >= '0' && s[k] <= '9') {
        if (v < 100000000) v = v * 10 + (s[k] - '0');
        ++k;
    }
    return int(v);
}

size_t findSeparator(const std::string &s, char &sep)
{
    // The separators are tried in the order '-', '/', '.', and the first kind found anywhere in
    // the text is used. So "1.2-3" is split at '-'.
    for (char c : {'-', '/', '.'}) {
        size_t p = s.find(c);
        if (p != std::string::npos) { sep = c; return p; }
    }
    return std::string::npos;
}

double parseShortDate(const std::string &text, bool dayFirst)
{
    char sep = 0;
    size_t p = findSeparator(text, sep);
    if (p == std::string::npos) return 0;
    std::string first = text.substr(0, p);
    std::string rest = text.substr(p + 1);
    p = findSeparator(rest, sep);
    if (p == std::string::npos) return 0;
    std::string second = rest.substr(0, p);
    std::string yearText = rest.substr(p + 1);
    int year = uint16_t(leadingNumber(yearText));
    // The year first passes through uint16_t. A two-digit year below 26 then falls in the 2000s,
    // and any other year gets 1900 added, so 05 becomes 2005 and 99 becomes 1999.
    year += year < 26 ? 2000 : 1900;
    int a = leadingNumber(first), b = leadingNumber(second);
    return dayFirst ? Rtl::EncodeDate(year, b, a) : Rtl::EncodeDate(year, a, b);
}

// Standard conversion with "." as the decimal point; blanks around allowed.
bool toFloat(const std::string &text, double &v)
{
    // The grammar is checked here before from_chars runs, because from_chars does not accept a
    // leading '+' and stops at the first character it cannot read. The whole trimmed text must
    // match. An empty text counts as 0.
    std::string s = Rtl::Trim(text);
    if (s.empty()) { v = 0; return true; }
    size_t k = 0;
    if (s[k] == '+' || s[k] == '-') ++k;
    size_t digits = 0;
    while (k < s.size() && isdigit(static_cast<unsigned char>(s[k]))) { ++k; ++digits; }
    if (k < s.size() && s[k] == '.') {
        ++k;
        while (k < s.size() && isdigit(static_cast<unsigned char>(s[k]))) { ++k; ++digits; }
    }
    if (digits == 0) return false;
    if (k < s.size() && (s[k] == 'e' || s[k] == 'E')) {
        ++k;
        if (k < s.size() && (s[k] == '+' || s[k] == '-')) ++k;
        size_t e = 0;
        while (k < s.size() && isdigit(static_cast<unsigned char>(s[k]))) { ++k; ++e; }
        if (e == 0) return false;
    }
    if (k != s.size()) return false;
    const char *b = s.data() + (s[0] == '+' ? 1 : 0);
    auto r = std::from_chars(b, s.data() + s.size(), v);
    return r.ec == std::errc() || r.ec == std::errc::result_out_of_range;
}

// Only the first match of the prefix and of the suffix is removed. Financial text also loses every
// thousand separator. With prefix "$", the text "$1,234.50" becomes "1234.50".
std::string numericText(std::string s, const std::string &prefix, const std::string &suffix, bool financial)
{
    if (!prefix.empty()) {
        size_t p = s.find(prefix);
        if (p != std::string::npos) s.erase(p, prefix.size());
    }
    if (!suffix.empty()) {
        size_t p = s.find(suffix);
        if (p != std::string::npos) s.erase(p, suffix.size());
    }
    if (financial && ThousandSeparator != 0)
        s.erase(std::remove(s.begin(), s.end(), ThousandSeparator), s.end());
    if (DecimalSeparator != '.') {
        size_t p = s.find(DecimalSeparator);
        if (p != std::string::npos) s[p] = '.';
    }
    return s;
}

double dateOrZero(double (*parse)(const std::string &), const std::string &s)
{
    try {
        // A parse that raises EConvertError, such as a date that cannot be encoded, counts as 0,
        // so such texts sort before the valid dates.
        return parse(s);
    } catch (const EConvertError &) {
        return 0;
    }
}

} // namespace

double ParseShortDateEU(const std::string &s) { return parseShortDate(s, true); }
double ParseShortDateUS(const std::string &s) { return parseShortDate(s, false); }

bool StrToDateTime(const std::string &text, double &value)
{
    std::string s = Rtl::Trim(text);
    if (s.empty()) return false;
    // Date part: three numbers separated by one of - / .
    int nums[3] = {0, 0, 0};
    size_t k = 0;
    char sep = 0;
    for (int n = 0; n < 3; ++n) {
        size_t start = k;
        int64_t v = 0;
        while (k < s.size() && isdigit(static_cast<unsigned char>(s[k]))) {
            // Each date number stops taking digits once it reaches 100000. All three numbers must
            // use the same separator.
            if (v < 100000) v = v * 10 + (s[k] - '0');
            ++k;
        }
        if (k == start) return false;
        nums[n] = int(v);
        if (n < 2) {
            if (k >= s.size() || (s[k] != '-' && s[k] != '/' && s[k] != '.')) return false;
            if (sep && s[k] != sep) return false;
            sep = s[k++];
        }
    }
    int y, m, d;
    // A '-' separator with a first number above 31 is read as year-month-day, whatever
    // ShortDateOrder says.
    bool iso = sep == '-' && nums[0] > 31;
    if (iso || ShortDateOrder == "YMD") { y = nums[0]; m = nums[1]; d = nums[2]; }
    else if (ShortDateOrder == "MDY") { m = nums[0]; d = nums[1]; y = nums[2]; }
    else { d = nums[0]; m = nums[1]; y = nums[2]; }
    // Two-digit years below 50 fall in the 2000s, and years 50 to 99 fall in the 1900s.
    if (y < 100) y += y < 50 ? 2000 : 1900;
    Rtl::TDateTime date;
    if (!Rtl::TryEncodeDate(y, m, d, date)) return false;
    double time = 0;
    while (k < s.size() && (s[k] == ' ' || s[k] == 'T')) ++k;
    if (k < s.size()) {
        int t[3] = {0, 0, 0};
        for (int n = 0; n < 3 && k < s.size(); ++n) {
            size_t start = k;
            int v = 0;
            while (k < s.size() && isdigit(static_cast<unsigned char>(s[k])) && k - start < 3) v = v * 10 + (s[k++] - '0');
            if (k == start) return false;
            t[n] = v;
            if (k < s.size() && s[k] == ':') ++k;
            else break;
        }
        if (k != s.size()) return false;
        Rtl::TDateTime tt;
        if (!Rtl::TryEncodeTime(t[0], t[1], t[2], 0, tt)) return false;
        time = tt;
    }
    value = date + time;
    return true;
}

int CompareTexts(TSortStyle style, const std::string &a, const std::string &b,
                 const std::string &prefix, const std::string &suffix)
{
    switch (style) {
    case ssAlphabetic:
    case ssAlphaCase:
        return sign(a.compare(b));
    case ssAlphaNoCase:
        return sign(Rtl::UpperCase(a).compare(Rtl::UpperCase(b)));
    case ssNumeric:
    case ssFinancial: {
        double x, y;
        bool fin = style == ssFinancial;
        // If either side cannot be read as a number, the pair compares as equal rather than
        // failing.
        if (!toFloat(numericText(a, prefix, suffix, fin), x) || !toFloat(numericText(b, prefix, suffix, fin), y))
            return 0;
        return sign(x, y);
    }
    case ssDate: {
        double x = 0, y = 0;
        // A text that is not a date counts as 0, so it sorts before every valid date.
        if (!StrToDateTime(a, x)) x = 0;
        if (!StrToDateTime(b, y)) y = 0;
        return sign(x, y);
    }
    case ssShortDateEU:
        return sign(dateOrZero(ParseShortDateEU, a), dateOrZero(ParseShortDateEU, b));
    case ssShortDateUS:
        return sign(dateOrZero(ParseShortDateUS, a), dateOrZero(ParseShortDateUS, b));
    case ssCustom:
    case ssRaw:
        return 0;
    case ssAutomatic:
    default:
        // Automatic and unknown styles always report "greater".
        return 1;
    }
}

} // namespace EnhListSort

// The last column gets the client width minus the other columns and 6 more. Widths {100,50,80}
// with a client width of 390 give 390 - 150 - 6 = 234. The result is -1 when there are no columns
// or when the other columns already reach listWidth.
int StretchedRightWidth(const std::vector<int> &widths, int listWidth, int clientWidth)
{
    if (widths.empty()) return -1;
    if (widths.size() == 1) return clientWidth;
    int64_t sum = 0;
    for (size_t k = 0; k + 1 < widths.size(); ++k) sum += widths[k];
    if (sum < listWidth) return int(clientWidth - sum - 6);
    return -1;
}

int AutoSizedWidth(const std::vector<int> &cellWidths)
{
    int widest = 0;
    for (int w : cellWidths) widest = std::max(widest, w);
    // The widest cell plus 10, so an empty list of cells gives 10.
    return widest + 10;
}

std::vector<std::vector<std::string>> ClipboardRows(const std::string &Text)
{
    std::vector<std::vector<std::string>> rows;
    // Text over PasteMaxBytes yields no rows at all.
    if (Text.size() > PasteMaxBytes) return rows;
    size_t start = 0;
    for (size_t i = 0; i < Text.size(); ++i) {
        // Only lines that end in CR or LF become rows, so a last line with no line break is
        // dropped. An empty line gives one empty field.
        if (Text[i] != '\r' && Text[i] != '\n') continue;
        std::vector<std::string> fields;
        size_t f = start;
        for (size_t j = start; j <= i; ++j) {
            if (j != i && Text[j] != '\t') continue;
            // Fields after the first PasteMaxColumns are dropped. For example, "a\tb\r\nc\n" gives
            // the rows {a, b} and {c}.
            if (int(fields.size()) < PasteMaxColumns) fields.push_back(Text.substr(f, j - f));
            f = j + 1;
        }
        rows.push_back(std::move(fields));
        // CR followed by LF is one line break, not two.
        if (Text[i] == '\r' && i + 1 < Text.size() && Text[i + 1] == '\n') ++i;
        start = i + 1;
    }
    return rows;
}
