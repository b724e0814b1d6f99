#include "controls/EnhListData.h"
#include "platform/Rtl.h"
#include "platform/SysUtils.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

using namespace EnhListSort;

namespace {
int sgn(int v) { return v < 0 ? -1 : (v > 0 ? 1 : 0); }
}

TEST(EnhListSortStyles, ComparisonTable)
{
    struct Case { TSortStyle style; const char *a, *b, *prefix, *suffix; int expected; };
    const Case cases[] = {
        {ssNumeric, "10", "9", "", "", 1},
        {ssNumeric, "abc", "9", "", "", 0},
        {ssNumeric, "", "9", "", "", -1},
        {ssNumeric, "-2.5", "-2.25", "", "", -1},
        {ssNumeric, " 7 ", "7", "", "", 0},
        {ssNumeric, "12 kg", "9 kg", "", " kg", 1},
        {ssNumeric, "1e3", "999", "", "", 1},
        {ssNumeric, "inf", "1", "", "", 0},
        {ssNumeric, "1,200", "999", "", "", 0},          // separators only with ssFinancial
        {ssFinancial, "$1,200.50", "$999", "$", "", 1},
        {ssFinancial, "$1,000,000", "$2,000", "$", "", 1},
        {ssFinancial, "EUR 5", "EUR 5.00", "EUR", "", 0},
        {ssAlphaNoCase, "apple", "Banana", "", "", -1},
        {ssAlphabetic, "Banana", "apple", "", "", -1},
        {ssAlphaCase, "b", "a", "", "", 1},
        {ssAlphabetic, "same", "same", "", "", 0},
        {ssShortDateEU, "31/12/99", "01/01/00", "", "", -1},
        {ssShortDateEU, "01.02.03", "31.01.03", "", "", 1},
        {ssShortDateUS, "12-31-25", "01-01-26", "", "", 1},   // 2025 against 1926
        {ssShortDateEU, "31/02/99", "01/01/50", "", "", -1},  // impossible date counts as 0
        {ssShortDateEU, "31/12", "01/01/1900", "", "", -1},   // one separator: date 0
        {ssDate, "2001-05-03", "2001-05-02", "", "", 1},
        {ssDate, "03/05/2001", "04/05/2001", "", "", -1},
        {ssDate, "junk", "01/01/1900", "", "", -1},
        {ssAutomatic, "a", "b", "", "", 1},
        {ssCustom, "a", "b", "", "", 0},
        {ssRaw, "a", "b", "", "", 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(sgn(CompareTexts(c.style, c.a, c.b, c.prefix, c.suffix)), c.expected)
            << int(c.style) << " " << c.a << " vs " << c.b;
}

TEST(EnhListSortStyles, SeparatorsOfTheSystem)
{
    char dec = DecimalSeparator, th = ThousandSeparator;
    DecimalSeparator = ',';
    ThousandSeparator = '.';
    EXPECT_GT(CompareTexts(ssFinancial, "1.200,50", "999,99"), 0);
    EXPECT_LT(CompareTexts(ssNumeric, "2,5", "2,75"), 0);
    DecimalSeparator = dec;
    ThousandSeparator = th;
}

TEST(EnhListSortStyles, ShortDateParsers)
{
    struct Case { bool eu; const char *text; int y, m, d; };
    const Case cases[] = {
        {true, "31/12/99", 1999, 12, 31},  {true, "01.02.03", 2003, 2, 1},  {false, "12-31-25", 2025, 12, 31},
        {false, "12/31/1999", 3899, 12, 31}, {true, "5/6/26", 1926, 6, 5}, {true, " 7-8-05", 2005, 8, 7},
        {true, "1/2/0", 2000, 2, 1},
    };
    for (const Case &c : cases) {
        double d = c.eu ? ParseShortDateEU(c.text) : ParseShortDateUS(c.text);
        EXPECT_DOUBLE_EQ(d, Rtl::EncodeDate(c.y, c.m, c.d)) << c.text;
    }
    EXPECT_EQ(ParseShortDateEU("31/12"), 0);
    EXPECT_EQ(ParseShortDateEU("nothing"), 0);
    EXPECT_THROW(ParseShortDateEU("32/01/99"), EConvertError);
    EXPECT_THROW(ParseShortDateUS("31/12/99"), EConvertError);
}

TEST(EnhListData, StableSortSurvivesInconsistentComparers)
{
    // A comparer that always answers 1 (or -1), or answers at random,
    // contradicts itself; every row must still come out exactly once.
    for (int n : {0, 1, 2, 3, 17, 1000}) {
        unsigned seed = 12345;
        std::vector<std::function<int(int, int)>> comparers = {
            [](int, int) { return 1; }, [](int, int) { return -1; },
            [&seed](int, int) { seed = seed * 1103515245u + 12345u; return int((seed >> 16) % 3) - 1; }};
        for (auto &cmp : comparers) {
            std::vector<int> order = StableSortOrder(n, cmp);
            std::vector<int> seen(size_t(n), 0);
            ASSERT_EQ(int(order.size()), n);
            for (int v : order) {
                ASSERT_GE(v, 0);
                ASSERT_LT(v, n);
                ++seen[size_t(v)];
            }
            for (int s : seen) EXPECT_EQ(s, 1);
        }
    }
    // A consistent comparer sorts, and equal keys keep their order.
    std::vector<int> keys = {3, 1, 2, 1, 3, 0};
    std::vector<int> order = StableSortOrder(6, [&](int a, int b) { return keys[size_t(a)] - keys[size_t(b)]; });
    EXPECT_EQ(order, (std::vector<int>{5, 1, 3, 2, 0, 4}));
}

TEST(EnhListData, CaptionSortOnInsertBatchAndCaptionChange)
{
    TListItems items;
    items.SetSortType(stText);
    auto add = [&](const char *cap) { TListItem *it = items.Add(); it->SetCaption(cap); return it; };
    add("delta");
    add("Alpha");
    TListItem *c = add("charlie");
    auto captions = [&] {
        std::string s;
        for (int i = 0; i < items.Count(); ++i) s += items[i]->Caption() + " ";
        return s;
    };
    EXPECT_EQ(captions(), "Alpha charlie delta ");
    c->SetCaption("zulu");
    EXPECT_EQ(captions(), "Alpha delta zulu ");
    items.BeginUpdate();
    add("echo");
    add("bravo");
    EXPECT_EQ(captions(), "Alpha delta zulu echo bravo ");   // no sorting inside a batch
    items.EndUpdate();
    EXPECT_EQ(captions(), "Alpha bravo delta echo zulu ");
    items.SetSortType(stNone);
    items[0]->SetCaption("zz");
    EXPECT_EQ(items[0]->Caption(), "zz");
}

// Inserts and caption changes outside a batch move the one row into place;
// the list always equals a stable sort of its rows (equal captions keep the
// order a whole sort would give them).
TEST(EnhListData, UnbatchedChangesKeepTheListAsAStableSortWouldHaveIt)
{
    TListItems items;
    items.SetSortType(stText);
    std::vector<TListItem *> made;  // in the order a stable sort ranks equals
    unsigned seed = 7;
    auto next = [&] { return seed = seed * 1103515245u + 12345u, (seed >> 16) % 9; };
    const char *words[] = {"b", "B", "a", "c", "A", "d", "bb", "", "C"};
    auto check = [&](const char *step) {
        std::vector<TListItem *> want;
        for (int i = 0; i < items.Count(); ++i) want.push_back(items[i]);
        std::vector<TListItem *> sorted = want;
        std::stable_sort(sorted.begin(), sorted.end(), [](const TListItem *x, const TListItem *y) {
            return Rtl::AnsiCompareText(x->Caption(), y->Caption()) < 0;
        });
        EXPECT_EQ(want, sorted) << step;
    };
    for (int i = 0; i < 60; ++i) {
        TListItem *it = items.Add();
        it->SetCaption(words[next()]);
        made.push_back(it);
        check("insert");
    }
    for (int i = 0; i < 40; ++i) {
        // Rows with equal captions keep their relative order across a move.
        std::vector<TListItem *> before;
        for (int r = 0; r < items.Count(); ++r) before.push_back(items[r]);
        TListItem *it = items[int(next() * 7 % unsigned(items.Count()))];
        it->SetCaption(words[next()]);
        check("caption change");
        std::vector<TListItem *> after;
        for (int r = 0; r < items.Count(); ++r) after.push_back(items[r]);
        for (size_t a = 0; a < after.size(); ++a)
            for (size_t b = a + 1; b < after.size(); ++b) {
                if (after[a] != it && after[b] != it && after[a]->Caption() == after[b]->Caption()) {
                    EXPECT_LT(std::find(before.begin(), before.end(), after[a]),
                              std::find(before.begin(), before.end(), after[b]));
                }
            }
    }
    EXPECT_EQ(items.Count(), 60);
}

TEST(EnhListData, SubItemsAreIndependentOfColumns)
{
    TListItems items;
    TListItem *it = items.Add();
    it->SubItems.Add("one");
    it->SubItems.Add("two");
    it->SubItems.Add("three");
    EXPECT_EQ(it->SubItems.Count(), 3);
    EXPECT_EQ(it->CellText(0), "");
    EXPECT_EQ(it->CellText(3), "three");
    EXPECT_EQ(it->CellText(9), "");
    EXPECT_EQ(it->SubItems[-1], "");
    it->SubItems.Put(7, "ignored");
    EXPECT_EQ(it->SubItems.Count(), 3);
}

TEST(EnhListData, SelectionMarksSingleAndMulti)
{
    struct Recorder : TListObserver {
        std::vector<std::pair<int, bool>> events;
        TListItems *items = nullptr;
        void RowsAboutToBeInserted(int, int) override {}
        void RowsInserted() override {}
        void RowsAboutToBeRemoved(int, int) override {}
        void RowsRemoved() override {}
        void AboutToReset() override {}
        void ResetDone() override {}
        void LayoutAboutToChange() override {}
        void LayoutChanged(const std::vector<int> &) override {}
        void CellsChanged(int, int, int) override {}
        void HeaderChanged(int, int) override {}
        void ColumnLayoutChanged(int) override {}
        void ItemSelectionChanged(TListItem *item, bool on) override { events.emplace_back(item->Index(), on); }
        void ItemFocusChanged(TListItem *) override {}
    } rec;
    TListItems items;
    items.SetObserver(&rec);
    for (int i = 0; i < 4; ++i) items.Add();
    items[1]->SetSelected(true);
    items[2]->SetSelected(true);
    EXPECT_EQ(rec.events, (std::vector<std::pair<int, bool>>{{1, true}, {1, false}, {2, true}}));
    rec.events.clear();
    items.MultiSelect = true;
    items[3]->SetSelected(true);
    EXPECT_EQ(items.SelCount(), 2);
    items.Delete(2);   // the deselection is reported before the row goes
    EXPECT_EQ(rec.events, (std::vector<std::pair<int, bool>>{{3, true}, {2, false}}));
    rec.events.clear();
    items.Clear();
    EXPECT_EQ(rec.events, (std::vector<std::pair<int, bool>>{{2, false}}));
    items.SetObserver(nullptr);
}

TEST(EnhListData, ColumnWidthArithmetic)
{
    // A list 400 wide with a client width of 396 and columns 100, 100, 50.
    EXPECT_EQ(StretchedRightWidth({100, 100, 50}, 400, 396), 190);
    EXPECT_EQ(StretchedRightWidth({250}, 400, 396), 396);
    EXPECT_EQ(StretchedRightWidth({300, 100, 50}, 400, 396), -1);   // no room: unchanged
    EXPECT_EQ(StretchedRightWidth({}, 400, 396), -1);
    // Widest caption 60 plus 16 for the check box, plus 10.
    EXPECT_EQ(AutoSizedWidth({40 + 16, 60 + 16, 12 + 16}), 86);
}

TEST(EnhListData, DetailsStoreOnlyRealChanges)
{
    TDetails d;
    int repaints = 0;
    d.Changed = [&] { ++repaints; };
    d.SetHeight(16);
    d.SetColumn(-1);
    d.SetHeight(-5);
    EXPECT_EQ(repaints, 0);
    d.SetHeight(20);
    d.SetColumn(2);
    EXPECT_EQ(repaints, 2);
    EXPECT_EQ(d.Font().Color, clBlue);
}

namespace {
// Asks for places while the list tells of a change, as a view does: the row
// of a probe item at every notification, the rows of changed cells, and,
// when armed, deletes rows from inside the deselection handler.
struct PlaceProbe : TListObserver {
    TListItems *items = nullptr;
    const TListItem *probe = nullptr;
    std::vector<int> cellRows, headerCols;
    // On the deselection of a row: delete that row itself, or row 0, or
    // select it again.
    enum { Nothing, DeleteItself, DeleteFirst, SelectAgain } onDeselect = Nothing;
    void ask() const
    {
        if (probe) (void)probe->Index();
    }
    void RowsAboutToBeInserted(int, int) override { ask(); }
    void RowsInserted() override { ask(); }
    void RowsAboutToBeRemoved(int, int) override { ask(); }
    void RowsRemoved() override { ask(); }
    void AboutToReset() override {}
    void ResetDone() override {}
    void LayoutAboutToChange() override { ask(); }
    void LayoutChanged(const std::vector<int> &) override { ask(); }
    void CellsChanged(int row, int, int) override { cellRows.push_back(row); ask(); }
    void HeaderChanged(int first, int) override { headerCols.push_back(first); }
    void ColumnLayoutChanged(int column) override { headerCols.push_back(column); }
    void ItemSelectionChanged(TListItem *item, bool on) override
    {
        if (on || onDeselect == Nothing) return;
        const auto what = onDeselect;
        onDeselect = Nothing;
        if (what == SelectAgain) item->SetSelected(true);
        else items->Delete(what == DeleteItself ? item->Index() : 0);
    }
    void ItemFocusChanged(TListItem *) override { ask(); }
};
} // namespace

// Rows inserted at the front, in the middle and at the end, deleted, sorted,
// moved, cleared, selected, deleted by a handler while being deleted: after
// each step every row's Index() and IndexOf, the row a cell change is
// reported at, the selected rows and their count are those of a plain
// vector of the same rows. Between full checks, single rows are asked for,
// so that a lookup also meets places left stale by the steps before it.
TEST(EnhListData, RowIndexesFollowEveryChange)
{
    TListItems items, other;
    PlaceProbe probe;
    probe.items = &items;
    items.SetObserver(&probe);
    items.MultiSelect = true;
    std::vector<TListItem *> model;
    TListItem *stranger = other.Add();

    enum Kind { Insert, Delete, Reverse, SortByCaption, Move, Touch, Select, DeleteSelected, Clear, Batch };
    struct Step {
        Kind kind;
        int a = 0, b = 0;  // positions, counted from the end when negative
    };
    const Step steps[] = {
        {Insert, 0, 40},       // 40 rows appended
        {Touch, 39},           // the last
        {Insert, 0, 1},        // at the front
        {Touch, 40},
        {Insert, 20, 3},       // in the middle
        {Touch, 5},
        {Touch, -1},
        {Delete, 0},
        {Delete, 17},
        {Touch, -2},
        {Delete, -1},
        {Reverse},
        {Touch, 0},
        {Touch, 30},
        {Move, 2, 35},
        {Move, 33, 1},
        {Touch, 34},
        {SortByCaption},
        {Touch, 12},
        {Select, 3, 0},        // single selection: the row selected before is deselected
        {Select, 30, 0},
        {Select, 3, 1},        // multiple selection
        {Select, 4, 1},
        {Select, 30, 0},       // single again: both others deselected
        {DeleteSelected, 10, PlaceProbe::SelectAgain},
        {DeleteSelected, 10, PlaceProbe::DeleteItself},
        {DeleteSelected, 10, PlaceProbe::DeleteFirst},
        {DeleteSelected, 0, PlaceProbe::DeleteFirst},
        {Touch, 10},
        {Batch, 5, 6},         // inserted at the front in a batch, then deleted
        {Touch, 3},
        {Clear},
        {Insert, 0, 5},
        {Touch, 4},
        {Insert, 2, 2},
        {Touch, 6},
    };
    int serial = 0;
    auto at = [&](int pos) { return pos < 0 ? int(model.size()) + pos : pos; };
    auto insert = [&](int pos) {
        TListItem *it = items.Insert(pos);
        it->SetCaption("row " + std::to_string(serial++));
        model.insert(model.begin() + std::min(pos, int(model.size())), it);
    };
    auto checkAll = [&](size_t step) {
        ASSERT_EQ(items.Count(), int(model.size())) << "step " << step;
        for (int k = 0; k < int(model.size()); ++k) {
            ASSERT_EQ(items[k], model[size_t(k)]) << "step " << step << " row " << k;
            EXPECT_EQ(model[size_t(k)]->Index(), k) << "step " << step;
            EXPECT_EQ(items.IndexOf(model[size_t(k)]), k) << "step " << step;
        }
        EXPECT_EQ(items.IndexOf(stranger), -1);
        EXPECT_EQ(items.IndexOf(nullptr), -1);
        const auto selected = [](const TListItem *it) { return it->Selected(); };
        const auto first = std::find_if(model.begin(), model.end(), selected);
        EXPECT_EQ(items.Selected(), first == model.end() ? nullptr : *first) << "step " << step;
        EXPECT_EQ(items.SelCount(), std::count_if(model.begin(), model.end(), selected)) << "step " << step;
    };
    for (size_t s = 0; s < std::size(steps); ++s) {
        const Step &st = steps[s];
        probe.probe = model.empty() ? nullptr : model[size_t(s * 7 % model.size())];
        switch (st.kind) {
        case Insert:
            for (int k = 0; k < st.b; ++k) insert(at(st.a) + k);
            break;
        case Delete:
            items.Delete(at(st.a));
            model.erase(model.begin() + at(st.a));
            break;
        case Reverse:
            items.CustomSort([](int x, int y) { return y - x; });
            std::reverse(model.begin(), model.end());
            break;
        case SortByCaption:
            items.AlphaSort();
            std::stable_sort(model.begin(), model.end(), [](const TListItem *x, const TListItem *y) {
                return Rtl::AnsiCompareText(x->Caption(), y->Caption()) < 0;
            });
            break;
        case Move: {
            // As the list view moves a row: its content into a new row.
            const TListItemContent content = model[size_t(st.a)]->Content();
            items.Delete(st.a);
            model.erase(model.begin() + st.a);
            TListItem *moved = items.Insert(st.b);
            moved->SetContent(content);
            model.insert(model.begin() + st.b, moved);
            break;
        }
        case Touch: {
            // The one row asked for: its place, and where its change is told.
            TListItem *it = model[size_t(at(st.a))];
            EXPECT_EQ(it->Index(), at(st.a)) << "step " << s;
            probe.cellRows.clear();
            it->SetChecked(!it->Checked());
            it->SubItems.Add("x");
            EXPECT_EQ(probe.cellRows, (std::vector<int>{at(st.a), at(st.a)})) << "step " << s;
            continue;  // no full check: the next steps meet the places as they are
        }
        case Select:
            items.MultiSelect = st.b != 0;
            model[size_t(st.a)]->SetSelected(true);
            if (!items.MultiSelect) {
                for (TListItem *it : model) EXPECT_EQ(it->Selected(), it == model[size_t(st.a)]) << "step " << s;
            }
            break;
        case DeleteSelected: {
            // The row's deselection handler deletes a row first, or selects
            // it again.
            TListItem *it = model[size_t(st.a)];
            items.MultiSelect = true;
            it->SetSelected(true);
            probe.onDeselect = decltype(probe.onDeselect)(st.b);
            items.Delete(st.a);
            if (st.b == PlaceProbe::DeleteFirst && st.a != 0) model.erase(model.begin());
            model.erase(std::find(model.begin(), model.end(), it));
            EXPECT_EQ(probe.onDeselect, PlaceProbe::Nothing) << "step " << s;
            break;
        }
        case Clear:
            items.Clear();
            model.clear();
            break;
        case Batch:
            items.BeginUpdate();
            for (int k = 0; k < st.a; ++k) insert(0);
            probe.cellRows.clear();
            EXPECT_EQ(model[2]->Index(), 2);
            for (int k = 0; k < st.b; ++k) {
                items.Delete(1);
                model.erase(model.begin() + 1);
            }
            items.EndUpdate();
            break;
        }
        checkAll(s);
    }
    items.SetObserver(nullptr);
}

// Columns added, deleted and cleared: a column's Index() and the column a
// change of its caption or width is told at follow them.
TEST(EnhListData, ColumnIndexesFollowEveryChange)
{
    TListColumns cols, other;
    PlaceProbe probe;
    cols.SetObserver(&probe);
    std::vector<TListColumn *> model;
    for (int i = 0; i < 5; ++i) model.push_back(cols.Add());
    cols.Extend(200);  // pooled columns
    while (int(model.size()) < cols.Count()) model.push_back(cols[int(model.size())]);
    auto check = [&](const char *step) {
        ASSERT_EQ(cols.Count(), int(model.size())) << step;
        for (int k = 0; k < int(model.size()); k += 13) {
            EXPECT_EQ(model[size_t(k)]->Index(), k) << step;
            probe.headerCols.clear();
            model[size_t(k)]->SetCaption(std::string(step) + std::to_string(k));
            model[size_t(k)]->SetWidth(model[size_t(k)]->Width() + 1);
            EXPECT_EQ(probe.headerCols, (std::vector<int>{k, k})) << step;
        }
        EXPECT_EQ(cols.IndexOf(other.Add()), -1);
    };
    check("made ");
    cols.Delete(0);
    model.erase(model.begin());
    cols.Delete(100);
    model.erase(model.begin() + 100);
    check("deleted ");
    model.push_back(cols.Add("end", 20));
    check("appended ");
    cols.Clear();
    model.clear();
    model.push_back(cols.Add());
    check("cleared ");
    cols.SetObserver(nullptr);
}

namespace {
// What a list tells, in order: rows as they are when told.
struct EventLog : TListObserver {
    std::vector<std::string> events;
    // Run on a deselection or a loss of focus, as a window's handler would.
    std::function<void(TListItem *)> onDeselect;
    std::function<void()> onFocusLost;
    void RowsAboutToBeInserted(int, int) override { events.push_back("insert"); }
    void RowsInserted() override { events.push_back("inserted"); }
    void RowsAboutToBeRemoved(int first, int last) override
    {
        events.push_back("remove " + std::to_string(first) + "-" + std::to_string(last));
    }
    void RowsRemoved() override { events.push_back("removed"); }
    void AboutToReset() override { events.push_back("reset"); }
    void ResetDone() override { events.push_back("reset done"); }
    void LayoutAboutToChange() override {}
    void LayoutChanged(const std::vector<int> &) override {}
    void CellsChanged(int, int, int) override {}
    void HeaderChanged(int, int) override {}
    void ColumnLayoutChanged(int) override {}
    void ItemSelectionChanged(TListItem *item, bool on) override
    {
        events.push_back((on ? "select " : "deselect ") + std::to_string(item->Index()));
        if (!on && onDeselect) {
            auto handler = std::move(onDeselect);
            handler(item);
        }
    }
    void ItemFocusChanged(TListItem *item) override
    {
        events.push_back("focus " + (item ? std::to_string(item->Index()) : std::string("none")));
        if (!item && onFocusLost) {
            auto handler = std::move(onFocusLost);
            handler();
        }
    }
};

// Ten rows "r0" to "r9", selected and focused as given, beside a plain
// vector of the same rows.
struct TenRows {
    TListItems items;
    std::vector<TListItem *> model;
    EventLog log;
    explicit TenRows(const std::vector<int> &selected = {}, int focused = -1)
    {
        items.MultiSelect = true;
        for (int i = 0; i < 10; ++i) {
            model.push_back(items.Add());
            model.back()->SetCaption("r" + std::to_string(i));
        }
        for (int r : selected) model[size_t(r)]->SetSelected(true);
        if (focused >= 0) model[size_t(focused)]->SetFocused(true);
        items.SetObserver(&log);
    }
    ~TenRows() { items.SetObserver(nullptr); }
    std::vector<TListItem *> rows(const std::vector<int> &at) const
    {
        std::vector<TListItem *> out;
        for (int r : at) out.push_back(model[size_t(r)]);
        return out;
    }
    // The vector without the rows at the given places.
    void drop(const std::vector<int> &at)
    {
        std::vector<TListItem *> kept;
        for (size_t k = 0; k < model.size(); ++k)
            if (std::find(at.begin(), at.end(), int(k)) == at.end()) kept.push_back(model[k]);
        model = kept;
    }
    // The list holds the vector's rows, every one found at its place, the
    // selection counted as the rows show it.
    void expectLikeTheVector(const std::string &what) const
    {
        ASSERT_EQ(items.Count(), int(model.size())) << what;
        int selected = 0;
        for (int k = 0; k < int(model.size()); ++k) {
            ASSERT_EQ(items[k], model[size_t(k)]) << what << " row " << k;
            EXPECT_EQ(model[size_t(k)]->Index(), k) << what;
            EXPECT_EQ(items.IndexOf(model[size_t(k)]), k) << what;
            selected += model[size_t(k)]->Selected();
        }
        EXPECT_EQ(items.SelCount(), selected) << what;
        const auto first = std::find_if(model.begin(), model.end(), [](TListItem *it) { return it->Selected(); });
        EXPECT_EQ(items.Selected(), first == model.end() ? nullptr : *first) << what;
    }
};
} // namespace

// Many rows deleted in one step: the rows left, their places, the selection
// and the focus are those of a plain vector without them; the selected rows'
// deselections and the loss of focus are told first, in row order, then one
// removal when the rows stood together, one reset when not (within an
// update batch, the batch's reset at its end).
TEST(EnhListData, ManyRowsDeletedInOneStepAsAPlainVectorWould)
{
    struct Case {
        const char *what;
        std::vector<int> remove, selected;
        int focused;
        bool batch;
        std::vector<std::string> events;
    };
    const Case cases[] = {
        {"first", {0}, {0, 5}, 0, false, {"deselect 0", "focus none", "remove 0-0", "removed"}},
        {"last", {9}, {}, 3, false, {"remove 9-9", "removed"}},
        {"a run", {3, 4, 5}, {4, 6}, 6, false, {"deselect 4", "remove 3-5", "removed"}},
        {"every other", {0, 2, 4, 6, 8}, {2, 3, 8}, 8, false,
         {"deselect 2", "deselect 8", "focus none", "reset", "reset done"}},
        {"every other, named backwards and twice", {8, 6, 4, 2, 0, 4}, {8, 2}, -1, false,
         {"deselect 2", "deselect 8", "reset", "reset done"}},
        {"all", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, {1, 9}, 5, false,
         {"deselect 1", "deselect 9", "focus none", "remove 0-9", "removed"}},
        {"none", {}, {1}, 1, false, {}},
        {"every other in a batch", {1, 3, 5, 7, 9}, {3}, 9, true, {"deselect 3", "focus none", "reset", "reset done"}},
        {"a run in a batch", {0, 1}, {}, -1, true, {"reset", "reset done"}},
    };
    for (const Case &c : cases) {
        TenRows list(c.selected, c.focused);
        TListItems other;
        TListItem *stranger = other.Add();
        std::vector<TListItem *> named = list.rows(c.remove);
        named.push_back(stranger);  // another list's row and no row are passed over
        named.push_back(nullptr);
        const TListItem *focused = c.focused >= 0 ? list.model[size_t(c.focused)] : nullptr;
        const bool focusGoes = std::find(c.remove.begin(), c.remove.end(), c.focused) != c.remove.end();
        if (c.batch) list.items.BeginUpdate();
        list.items.DeleteItems(named);
        if (c.batch) list.items.EndUpdate();
        list.drop(c.remove);
        EXPECT_EQ(list.log.events, c.events) << c.what;
        list.expectLikeTheVector(c.what);
        EXPECT_EQ(list.items.ItemFocused(), focusGoes ? nullptr : focused) << c.what;
        EXPECT_EQ(stranger->Index(), 0) << c.what;
        other.DeleteItems({stranger});  // untouched by the other list's deletion
        EXPECT_EQ(other.Count(), 0) << c.what;
        // The list goes on as any other: a row added and one deleted alone.
        list.log.events.clear();
        TListItem *added = list.items.Add();
        list.model.push_back(added);
        EXPECT_EQ(added->Index(), int(list.model.size()) - 1) << c.what;
        list.items.Delete(0);
        list.model.erase(list.model.begin());
        list.expectLikeTheVector(std::string(c.what) + ", then one added and one deleted");
    }
}

// The handlers told of a deselection or of the loss of focus change the
// list while many rows are being deleted: every selected row that goes is
// told once, the rows left are those of a plain vector, and no row that
// went stays focused.
TEST(EnhListData, ManyRowsDeletedWhileTheHandlersChangeTheList)
{
    enum Handler { DeleteAStayingRow, DeleteALeavingRow, SelectAgain, DeleteManyMore, FocusAgain };
    struct Case {
        const char *what;
        Handler handler;
        std::vector<int> goneAlso;  // rows the handler deletes besides
        std::vector<std::string> events;
    };
    // Rows 2, 3, 5 and 8 go; 2, 3 and 8 are selected, 8 is focused. The
    // first handler runs on the deselection of row 2.
    const Case cases[] = {
        // Row 3 moves up to where row 2 was told: it is told too.
        {"row 0 deleted", DeleteAStayingRow, {0},
         {"deselect 2", "remove 0-0", "removed", "deselect 2", "deselect 7", "focus none", "reset", "reset done"}},
        {"row 8 deleted", DeleteALeavingRow, {},
         {"deselect 2", "deselect 8", "focus none", "remove 8-8", "removed", "deselect 3", "reset", "reset done"}},
        {"row 2 selected again", SelectAgain, {},
         {"deselect 2", "select 2", "deselect 3", "deselect 8", "focus none", "reset", "reset done"}},
        // A deletion of many rows started inside another takes the rows of
        // both, each told once.
        {"rows 8 and 9 deleted at once", DeleteManyMore, {9},
         {"deselect 2", "deselect 3", "deselect 8", "focus none", "reset", "reset done"}},
        {"row 8 focused again", FocusAgain, {},
         {"deselect 2", "deselect 3", "deselect 8", "focus none", "focus 8", "reset", "reset done"}},
    };
    for (const Case &c : cases) {
        TenRows list({2, 3, 8}, 8);
        TListItem *row0 = list.model[0], *row8 = list.model[8], *row9 = list.model[9];
        switch (c.handler) {
        case DeleteAStayingRow:
            list.log.onDeselect = [&](TListItem *) { list.items.Delete(row0->Index()); };
            break;
        case DeleteALeavingRow:
            list.log.onDeselect = [&](TListItem *) { list.items.Delete(row8->Index()); };
            break;
        case SelectAgain:
            list.log.onDeselect = [&](TListItem *item) { item->SetSelected(true); };
            break;
        case DeleteManyMore:
            list.log.onDeselect = [&](TListItem *) { list.items.DeleteItems({row8, row9}); };
            break;
        case FocusAgain:
            list.log.onFocusLost = [&] { row8->SetFocused(true); };
            break;
        }
        list.items.DeleteItems(list.rows({2, 3, 5, 8}));
        std::vector<int> gone = {2, 3, 5, 8};
        gone.insert(gone.end(), c.goneAlso.begin(), c.goneAlso.end());
        list.drop(gone);
        EXPECT_EQ(list.log.events, c.events) << c.what;
        list.expectLikeTheVector(c.what);
        EXPECT_EQ(list.items.ItemFocused(), nullptr) << c.what;
    }
}

// The handlers told of a deselection or of the loss of focus while the list
// is cleared select or focus a row again: when the rows are gone, no row
// is selected or focused, and the list goes on as an empty one.
TEST(EnhListData, ClearedWhileTheHandlersSelectOrFocusAgain)
{
    enum Handler { SelectAgain, FocusAgain };
    struct Case {
        const char *what;
        Handler handler;
        std::vector<std::string> events;
    };
    // Rows 2 and 8 are selected, 8 is focused.
    const Case cases[] = {
        {"row 2 selected again", SelectAgain,
         {"deselect 2", "select 2", "deselect 8", "focus none", "reset", "reset done"}},
        {"row 8 focused again", FocusAgain, {"deselect 2", "deselect 8", "focus none", "focus 8", "reset", "reset done"}},
    };
    for (const Case &c : cases) {
        TenRows list({2, 8}, 8);
        TListItem *row8 = list.model[8];
        if (c.handler == SelectAgain)
            list.log.onDeselect = [&](TListItem *item) { item->SetSelected(true); };
        else
            list.log.onFocusLost = [&] { row8->SetFocused(true); };
        list.items.Clear();
        list.model.clear();
        EXPECT_EQ(list.log.events, c.events) << c.what;
        list.expectLikeTheVector(c.what);
        EXPECT_EQ(list.items.ItemFocused(), nullptr) << c.what;
        // A row added afterwards starts alone, unselected and unfocused.
        list.model.push_back(list.items.Add());
        list.expectLikeTheVector(std::string(c.what) + ", then a row added");
        EXPECT_EQ(list.items.ItemFocused(), nullptr) << c.what;
    }
}
