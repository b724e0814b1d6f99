/*
 * Drives a shown TEnhListView through real mouse, key and header events and checks its check
 * boxes, selection, columns, cell texts, sorting and owner drawing. Most tests build a two-column
 * pane through makePane, which runs the event loop once so row geometry exists before points are
 * computed from it. Callbacks such as OnCheckboxClick and OnSelectItem are lambdas that record
 * (row, state) pairs in a vector. Each test compares the whole recorded sequence, so the order of
 * events matters as much as their content. The sort tests put the static CompareSign back to 1 at
 * their end, because it is shared by every list in the process.
 */
#include "controls/EnhListV.h"
#include "common/TestUtil.h"
#include "platform/IniFiles.h"
#include "platform/Rtl.h"

#include <QApplication>
#include <QFontMetrics>
#include <QHeaderView>
#include <QMouseEvent>
#include <QScrollBar>
#include <QTest>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

// A mouse move with the left button held, as a drag delivers it.
void dragMove(QWidget *w, QPoint p)
{
    // The triggering button is NoButton, because no button causes a move, while buttons() carries
    // LeftButton; that held button is what lets the header treat the moves as a drag rather than a
    // hover. sendEvent delivers the event at once, before the next move is built.
    QMouseEvent ev(QEvent::MouseMove, p, w->mapToGlobal(p), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(w, &ev);
}

using Event = std::pair<int, bool>;

// A shown list with the columns and rows of a CD pane.
std::unique_ptr<TEnhListView> makePane(int rows, bool checkboxes = true)
{
    auto list = std::make_unique<TEnhListView>();
    list->Columns.Add("TITLE", 175);
    list->Columns.Add("TIME", 55, taCenter);
    list->SetCheckboxes(checkboxes);
    list->SetReadOnly(true);
    list->BeginUpdate();
    for (int i = 0; i < rows; ++i) {
        TListItem *it = list->Items.Add();
        it->SetCaption("Track " + Rtl::IntToStr(i + 1));
        // The sub-item repeats every ten rows: row 2 gets "02:30", and so does row 12;
        // HitTestAndClickCells expects this text for row 2.
        it->SubItems.Add("0" + Rtl::IntToStr(i % 10) + ":30");
    }
    list->EndUpdate();
    list->resize(300, 200);
    list->show();
    // Running the event loop once after show lets the view lay itself out, so visualRect and
    // GetItemRect return real geometry when the tests compute click points.
    QApplication::processEvents();
    return list;
}

// Asks the list's own delegate where it draws a row's check box, with a style option built from
// the viewport and the row's visual rectangle as the view paints it, so the press lands inside the
// box. The static_cast presumes the item delegate is a TEnhListDelegate.
QPoint checkCentre(TEnhListView &list, int row)
{
    QModelIndex idx = list.Model()->index(row, 0);
    QStyleOptionViewItem opt;
    opt.initFrom(list.viewport());
    opt.rect = list.visualRect(idx);
    opt.widget = &list;
    auto *d = static_cast<TEnhListDelegate *>(list.itemDelegate());
    return d->checkRect(opt, idx).center();
}

// GetItemRect takes the row before the column; with column 1 this gives a point on the row well
// away from its check box.
QPoint cellCentre(TEnhListView &list, int row, int col) { return list.GetItemRect(row, col).center(); }

} // namespace

TEST(EnhListViewCheckboxes, PressTogglesAndReportsNewState)
{
    auto list = makePane(3);
    std::vector<Event> clicks;
    bool checkedAtEvent = false;
    // The handler records what the row holds when the event fires, so the test can tell whether
    // the toggle happened before the event was raised.
    list->OnCheckboxClick = [&](TEnhListView *sender, int row, bool state) {
        EXPECT_EQ(sender, list.get());
        clicks.emplace_back(row, state);
        checkedAtEvent = sender->Items[row]->Checked();
    };
    QPoint p = checkCentre(*list, 1);
    QTest::mousePress(list->viewport(), Qt::LeftButton, {}, p);
    // Toggled on the press already, and reported with the new state.
    EXPECT_TRUE(list->Items[1]->Checked());
    EXPECT_EQ(clicks, (std::vector<Event>{{1, true}}));
    EXPECT_TRUE(checkedAtEvent);
    QTest::mouseRelease(list->viewport(), Qt::LeftButton, {}, p);
    EXPECT_TRUE(list->Items[1]->Checked());   // the release does not toggle back
    // The press also makes row 1 the remembered row, which the space key uses in the next test.
    EXPECT_EQ(list->RememberedRow(), 1);

    // A full click is a press and a release; only the press toggles, so this turns row 1 back off
    // and reports false.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, p);
    EXPECT_FALSE(list->Items[1]->Checked());
    EXPECT_EQ(clicks.back(), (Event{1, false}));

    // A press on the row's text does not touch the box.
    clicks.clear();
    // The centre of the TIME cell of row 2 hits the row but not its box, so neither the box nor
    // the event changes.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, cellCentre(*list, 2, 1));
    EXPECT_FALSE(list->Items[2]->Checked());
    EXPECT_TRUE(clicks.empty());

    // Setting Checked from the program raises nothing.
    list->Items[0]->SetChecked(true);
    EXPECT_TRUE(clicks.empty());
}

TEST(EnhListViewCheckboxes, SpaceReportsRememberedRowBeforeToggle)
{
    auto list = makePane(3);
    std::vector<Event> clicks;
    list->Items[0]->SetChecked(true);
    list->OnCheckboxClick = [&](TEnhListView *, int row, bool state) {
        clicks.emplace_back(row, state);
        // Expecting the inverse of the current state shows that the event fires before the box
        // changes, while the reported state is the one the box is about to take.
        EXPECT_EQ(list->Items[row]->Checked(), !state);   // not yet toggled
    };
    list->setFocus();
    QTest::keyClick(list.get(), Qt::Key_Space);
    // Before any click: row 0 with the inverse of its state.
    EXPECT_EQ(clicks, (std::vector<Event>{{0, false}}));

    // After a click on row 2, space reports row 2 and toggles the focused row.
    clicks.clear();
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, cellCentre(*list, 2, 1));
    // The click makes row 2 the focused item and the remembered row, so the space that follows
    // reports and toggles the same row.
    ASSERT_EQ(list->ItemFocused(), list->Items[2]);
    QTest::keyClick(list.get(), Qt::Key_Space);
    EXPECT_EQ(clicks, (std::vector<Event>{{2, true}}));
    EXPECT_TRUE(list->Items[2]->Checked());

    // The remembered row no longer exists: nothing is reported.
    clicks.clear();
    // Deleting row 2 leaves rows 0 and 1, so the remembered row now points past the last row and
    // the space key reports nothing.
    list->Items.Delete(2);
    QTest::keyClick(list.get(), Qt::Key_Space);
    EXPECT_TRUE(clicks.empty());
}

TEST(EnhListViewCheckboxes, OwnerDrawnBoxAtLeftEdge)
{
    auto list = makePane(3);
    // With owner drawing on, the test expects the box to cover the left edge of the row: x 14
    // still falls in it, x 15 no longer does.
    list->SetOwnerDraw(true);
    std::vector<Event> clicks, selections;
    list->OnCheckboxClick = [&](TEnhListView *, int row, bool state) { clicks.emplace_back(row, state); };
    list->OnSelectItem = [&](TEnhListView *, TListItem *it, bool on) { selections.emplace_back(it->Index(), on); };
    int y = cellCentre(*list, 1, 0).y();
    // The y is taken from the centre of row 1, so only the x decides between box and row.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, QPoint(14, y));
    EXPECT_TRUE(list->Items[1]->Checked());
    EXPECT_EQ(clicks, (std::vector<Event>{{1, true}}));
    EXPECT_TRUE(selections.empty());   // selection stays where it was
    clicks.clear();
    // One pixel further right the click misses the box: row 1 keeps its check, no box event is
    // raised and row 1 is selected instead.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, QPoint(15, y));
    EXPECT_TRUE(list->Items[1]->Checked());
    EXPECT_TRUE(clicks.empty());
    EXPECT_EQ(selections, (std::vector<Event>{{1, true}}));
}

TEST(EnhListViewSelection, DeselectionArrivesFirst)
{
    auto list = makePane(5);
    std::vector<Event> events;
    list->OnSelectItem = [&](TEnhListView *sender, TListItem *it, bool on) {
        EXPECT_EQ(sender, list.get());
        events.emplace_back(it->Index(), on);
    };
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, cellCentre(*list, 0, 1));
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, cellCentre(*list, 3, 1));
    QTest::keyClick(list.get(), Qt::Key_Up);
    // Trace: the first click selects row 0; the second reports row 0 off before row 3 on; Up then
    // moves from row 3 to row 2, again off before on.
    EXPECT_EQ(events, (std::vector<Event>{{0, true}, {0, false}, {3, true}, {3, false}, {2, true}}));
    EXPECT_EQ(list->Selected(), list->Items[2]);

    // Program changes raise the same events, deselection first.
    events.clear();
    // The list selects one row at a time: selecting row 4 from code drops row 2, and the view's
    // selection model follows the item state.
    list->Items[4]->SetSelected(true);
    EXPECT_EQ(events, (std::vector<Event>{{2, false}, {4, true}}));
    EXPECT_TRUE(list->selectionModel()->isRowSelected(4, QModelIndex()));
    EXPECT_FALSE(list->selectionModel()->isRowSelected(2, QModelIndex()));

    // Emptying the list reports the deselection of the selected row.
    events.clear();
    // Clearing the list reports row 4 off, the only selected row, with the index it had before the
    // rows went.
    list->Items.Clear();
    EXPECT_EQ(events, (std::vector<Event>{{4, false}}));
}

TEST(EnhListViewSelection, SelectItemScrollsAndRaisesEvents)
{
    // 200 rows in a list 200 pixels high put row 150 far below the visible area, so selecting it
    // has to scroll.
    auto list = makePane(200);
    std::vector<Event> events;
    list->OnSelectItem = [&](TEnhListView *, TListItem *it, bool on) { events.emplace_back(it->Index(), on); };
    list->SelectItem(3);
    list->SelectItem(150);
    QApplication::processEvents();
    EXPECT_EQ(events, (std::vector<Event>{{3, true}, {3, false}, {150, true}}));
    EXPECT_EQ(list->ItemFocused(), list->Items[150]);
    // A scroll bar above 0 shows the view moved; the next check requires the whole row rectangle,
    // not just part of it, to lie in the viewport.
    EXPECT_GT(list->verticalScrollBar()->value(), 0);
    QRect r = list->visualRect(list->Model()->index(150, 0));
    EXPECT_TRUE(list->viewport()->rect().contains(r)) << "row 150 not fully visible";
    EXPECT_EQ(list->currentIndex().row(), 150);
}

TEST(EnhListViewSelection, SortAndBatchKeepSelectionOnItsRow)
{
    auto list = makePane(0, false);
    std::vector<Event> events;
    list->OnSelectItem = [&](TEnhListView *, TListItem *it, bool on) { events.emplace_back(it->Index(), on); };
    // With text sorting each added caption goes to its place: delta, bravo and alpha end as alpha,
    // bravo, delta, so delta is row 2 before the batch.
    list->SetSortType(stText);
    for (const char *c : {"delta", "bravo", "alpha"}) list->Items.Add()->SetCaption(c);
    TListItem *delta = list->Items[2];
    ASSERT_EQ(delta->Caption(), "delta");
    list->SelectItem(2);
    events.clear();
    list->BeginUpdate();
    list->Items.Add()->SetCaption("charlie");
    list->Items.Add()->SetCaption("aaa");
    // After the batch the order is aaa, alpha, bravo, charlie, delta; delta moves from row 2 to
    // row 4, its selection and current index move with it, and no selection event is raised
    // because the selected item stays the same.
    list->EndUpdate();
    EXPECT_TRUE(events.empty());
    EXPECT_EQ(delta->Index(), 4);
    EXPECT_TRUE(list->selectionModel()->isRowSelected(4, QModelIndex()));
    EXPECT_EQ(list->currentIndex().row(), 4);
    // The digit 0 sorts before any letter, so "0first" goes to row 0, ahead of "aaa", and the
    // model shows the new caption there.
    delta->SetCaption("0first");   // caption change re-sorts
    EXPECT_EQ(delta->Index(), 0);
    EXPECT_TRUE(list->selectionModel()->isRowSelected(0, QModelIndex()));
    EXPECT_EQ(list->Model()->data(list->Model()->index(0, 0), Qt::DisplayRole).toString(), "0first");
}

// Many rows deleted in one step from a shown list, scattered and then
// together: the view shows the rows left, the selected and focused row that
// stays is selected and current at its new place, and the selected row
// that goes is reported deselected first.
TEST(EnhListViewSelection, ManyRowsDeletedKeepTheViewOnTheRowsLeft)
{
    auto list = makePane(200);
    list->SetMultiSelect(true);
    std::vector<Event> events;
    list->OnSelectItem = [&](TEnhListView *, TListItem *it, bool on) { events.emplace_back(it->Index(), on); };
    // Row 10 is selected from code and row 150 through SelectItem; the events from this setup are
    // then discarded so only those of the deletion are checked.
    list->Items[10]->SetSelected(true);
    list->SelectItem(150);
    TListItem *kept = list->Items[150];
    events.clear();
    std::vector<TListItem *> gone;
    // Even rows 0 to 98 go, 50 in all and every one before row 150, so that row moves to 100; row
    // 0 becomes the old row 1, "Track 2", and row 100 holds the old row 150, "Track 151".
    for (int r = 0; r < 100; r += 2) gone.push_back(list->Items[r]);  // 50 rows, row 10 among them
    list->Items.DeleteItems(gone);
    QApplication::processEvents();
    // Row 10 is the only selected row among those deleted, so it is the only event, reported with
    // its old index.
    EXPECT_EQ(events, (std::vector<Event>{{10, false}}));
    ASSERT_EQ(list->Model()->rowCount(), 150);
    EXPECT_EQ(kept->Index(), 100);
    EXPECT_EQ(list->Model()->data(list->Model()->index(0, 0), Qt::DisplayRole).toString(), "Track 2");
    EXPECT_EQ(list->Model()->data(list->Model()->index(100, 0), Qt::DisplayRole).toString(), "Track 151");
    EXPECT_EQ(list->selectionModel()->selectedRows().size(), 1);
    EXPECT_TRUE(list->selectionModel()->isRowSelected(100, QModelIndex()));
    EXPECT_EQ(list->currentIndex().row(), 100);
    EXPECT_EQ(list->ItemFocused(), kept);

    // Rows that stand together: the rows behind them move up.
    list->Items.DeleteItems({list->Items[0], list->Items[1], list->Items[2]});
    // The first three rows were the old rows 1, 3 and 5; after them row 0 is the old row 7, "Track
    // 8", and the kept row moves from 100 to 97. None of them was selected, so no event is added
    // to the one already recorded.
    QApplication::processEvents();
    ASSERT_EQ(list->Model()->rowCount(), 147);
    EXPECT_EQ(list->Model()->data(list->Model()->index(0, 0), Qt::DisplayRole).toString(), "Track 8");
    EXPECT_TRUE(list->selectionModel()->isRowSelected(97, QModelIndex()));
    EXPECT_EQ(list->currentIndex().row(), 97);
    EXPECT_EQ(events, (std::vector<Event>{{10, false}}));
}

TEST(EnhListViewColumns, ZeroWidthColumnHiddenButReadable)
{
    TEnhListView list;
    list.Columns.Add("ARTIST NAME", 292);
    list.Columns.Add("CD TITLE", 298);
    list.Columns.Add("TRACKS", 68, taCenter);
    // A width of 0 given when the column is added is expected to hide the column in the view while
    // its text stays in the model and in the item.
    list.Columns.Add("PIDS", 0, taCenter);
    TListItem *it = list.Items.Add();
    it->SetCaption("Artist");
    it->SubItems.Add("Title");
    it->SubItems.Add("12");
    it->SubItems.Add("7a0b1c2d");
    list.resize(700, 200);
    list.show();
    QApplication::processEvents();
    // Only the zero-width column is hidden; the narrow TRACKS column next to it stays visible.
    EXPECT_TRUE(list.isColumnHidden(3));
    EXPECT_FALSE(list.isColumnHidden(2));
    EXPECT_EQ(list.Columns[3]->Width(), 0);
    EXPECT_EQ(list.GetTextAtColRow(3, 0), "7a0b1c2d");
    EXPECT_EQ(list.Model()->data(list.Model()->index(0, 3), Qt::DisplayRole).toString(), "7a0b1c2d");
    // Nothing at any point of the list shows the hidden text.
    for (int x = 0; x < list.viewport()->width(); x += 5)
        EXPECT_NE(list.GetTextAtPoint(x, list.GetItemRect(0, 0).center().y()), "7a0b1c2d");
    // Giving it a width shows it again.
    list.Columns[3]->SetWidth(40);
    // Setting a width later unhides the column, and the view's own column width follows the column
    // object.
    EXPECT_FALSE(list.isColumnHidden(3));
    EXPECT_EQ(list.columnWidth(3), 40);
}

TEST(EnhListViewColumns, HeaderDragReordersDisplayOnly)
{
    TEnhListView list;
    list.Columns.Add("A", 100);
    list.Columns.Add("B", 100);
    list.Columns.Add("C", 100);
    TListItem *it = list.Items.Add();
    it->SetCaption("a0");
    it->SubItems.Add("b0");
    it->SubItems.Add("c0");
    list.SetHeaderDragDrop(true);
    list.resize(400, 200);
    list.show();
    QApplication::processEvents();
    QHeaderView *h = list.header();
    QWidget *hv = h->viewport();
    const int y = h->height() / 2;
    // The press at x 50 lies in section A, which spans 0 to 99; the moves end at 260, inside
    // section C, so a working drag moves A away from the first place.
    QTest::mousePress(hv, Qt::LeftButton, {}, QPoint(50, y));
    for (int x = 60; x <= 260; x += 20) dragMove(hv, QPoint(x, y));
    QTest::mouseRelease(hv, Qt::LeftButton, {}, QPoint(260, y));
    QApplication::processEvents();
    // ColumnDisplayOrder reports the order shown on screen, which the drag changed, while the
    // column objects and the cell texts keep their data order.
    EXPECT_NE(list.ColumnDisplayOrder(), (std::vector<int>{0, 1, 2}));
    EXPECT_NE(h->visualIndex(0), 0);
    // Data keeps its column order.
    EXPECT_EQ(list.Columns[0]->Caption(), "A");
    EXPECT_EQ(list.GetTextAtColRow(0, 0), "a0");
    EXPECT_EQ(list.GetTextAtColRow(2, 0), "c0");
    // Row -1 reads the header caption; it stays "A" for column 0 after the drag.
    EXPECT_EQ(list.GetTextAtColRow(0, -1), "A");

    // Without HeaderDragDrop the same drag changes nothing.
    TEnhListView fixed;
    fixed.Columns.Add("A", 100);
    fixed.Columns.Add("B", 100);
    fixed.resize(400, 200);
    fixed.show();
    QApplication::processEvents();
    QWidget *fv = fixed.header()->viewport();
    // The y computed from the first list's header is used here as well.
    QTest::mousePress(fv, Qt::LeftButton, {}, QPoint(50, y));
    for (int x = 60; x <= 160; x += 20) dragMove(fv, QPoint(x, y));
    QTest::mouseRelease(fv, Qt::LeftButton, {}, QPoint(160, y));
    // The list was not given HeaderDragDrop, so the identical drag leaves the display order at 0,
    // 1.
    EXPECT_EQ(fixed.ColumnDisplayOrder(), (std::vector<int>{0, 1}));
}

TEST(EnhListViewColumns, WidthsStoredAsColKeys)
{
    testutil::TempDir dir;
    const std::string ini = dir.file("sizes.ini");
    {
        TEnhListView list;
        list.Columns.Add("A", 100);
        list.Columns.Add("B", 50);
        list.Columns.Add("C", 75);
        // Save, Key and Section are set after the columns are added; the test expects the widths
        // to be written when the list is destroyed at the closing brace, under keys col0, col1 and
        // col2 of the Widths section.
        list.ColumnSize.Save = true;
        list.ColumnSize.Key = ini;
        list.ColumnSize.Section = "Widths";
    }   // saved when the list goes
    // The values are read back with -1 as the default, so a missing key fails the check instead of
    // passing by chance.
    TIniFile f(ini);
    EXPECT_EQ(f.ReadInteger("Widths", "col0", -1), 100);
    EXPECT_EQ(f.ReadInteger("Widths", "col1", -1), 50);
    EXPECT_EQ(f.ReadInteger("Widths", "col2", -1), 75);

    // The file is replaced by one that holds only col1, so loading shows which widths come from
    // the file and which are kept.
    testutil::writeFile(ini, "[Widths]\r\ncol1=80\r\n");
    TEnhListView list;
    list.Columns.Add("A", 100);
    list.Columns.Add("B", 50);
    list.Columns.Add("C", 75);
    list.ColumnSize.Key = ini;
    list.ColumnSize.Section = "Widths";
    list.LoadColumnSizes();   // Save off: nothing read
    EXPECT_EQ(list.Columns[1]->Width(), 50);
    list.ColumnSize.Save = true;
    // col0 and col2 are missing from the file, so those columns keep 100 and 75; col1 takes 80,
    // both in the column object and in the view.
    list.LoadColumnSizes();
    EXPECT_EQ(list.Columns[0]->Width(), 100);
    EXPECT_EQ(list.Columns[1]->Width(), 80);
    EXPECT_EQ(list.Columns[2]->Width(), 75);
    EXPECT_EQ(list.columnWidth(1), 80);
    // Turning Save off before the list goes keeps its destruction from writing the file again.
    list.ColumnSize.Save = false;
}

TEST(EnhListViewColumns, AutoSizeAndStretch)
{
    auto list = makePane(0);
    for (const char *c : {"short", "a much longer caption", "mid size"}) list->Items.Add()->SetCaption(c);
    QFontMetrics fm(list->font());
    int widest = 0;
    for (const char *c : {"short", "a much longer caption", "mid size"})
        widest = std::max(widest, fm.horizontalAdvance(QString::fromLatin1(c)));
    list->AutoSizeColumn(0);
    // Expected width: the widest caption plus 16 while check boxes are shown, plus 10 in any case;
    // for a widest text of 120 pixels that is 146, and 130 once the check boxes are off.
    EXPECT_EQ(list->Columns[0]->Width(), widest + 16 + 10);
    list->SetCheckboxes(false);
    list->AutoSizeColumn(0);
    EXPECT_EQ(list->Columns[0]->Width(), widest + 10);

    list->Columns[0]->SetWidth(100);
    list->Columns[1]->SetWidth(50);
    list->StretchRightColumn();   // Stretch off: nothing
    EXPECT_EQ(list->Columns[1]->Width(), 50);
    list->ColumnSize.Stretch = true;
    list->resize(400, 200);
    QApplication::processEvents();
    list->StretchRightColumn();
    // With Stretch on, the right column takes what the viewport leaves after the left column and 6
    // more pixels: for a 380-pixel viewport, 380 - 100 - 6 = 274.
    EXPECT_EQ(list->Columns[1]->Width(), list->viewport()->width() - 100 - 6);
}

TEST(EnhListViewCells, TextAccessAndVersion)
{
    TEnhListView list;
    for (const char *c : {"C0", "C1", "C2", "C3"}) list.Columns.Add(c, 60);
    TListItem *r0 = list.Items.Add();
    r0->SetCaption("cap");
    TListItem *r1 = list.Items.Add();
    r1->SetCaption("one");
    r1->SubItems.Add("s1");
    EXPECT_EQ(list.GetTextAtColRow(0, 1), "one");
    EXPECT_EQ(list.GetTextAtColRow(1, 1), "s1");
    EXPECT_EQ(list.GetTextAtColRow(2, 1), "");    // missing sub-item
    EXPECT_EQ(list.GetTextAtColRow(1, -1), "C1");  // row -1 is the header
    EXPECT_EQ(list.GetTextAtColRow(9, -1), "");
    EXPECT_EQ(list.GetTextAtColRow(0, 5), "");
    // Writing column 3 of a row with no sub-items pads the sub-items with empty strings up to
    // index 2 and puts the text there, so the count becomes 3.
    list.SetTextAtColRow(3, 0, "x");
    EXPECT_EQ(r0->SubItems.Count(), 3);
    EXPECT_EQ(r0->SubItems[0], "");
    EXPECT_EQ(r0->SubItems[1], "");
    EXPECT_EQ(r0->SubItems[2], "x");
    list.SetTextAtColRow(4, 0, "beyond");   // no such column
    list.SetTextAtColRow(0, 7, "beyond");   // no such row
    EXPECT_EQ(r0->SubItems.Count(), 3);
    list.SetTextAtColRow(0, 0, "new");
    EXPECT_EQ(r0->Caption(), "new");

    TEnhListView three;
    for (const char *c : {"C0", "C1", "C2"}) three.Columns.Add(c, 60);
    TListItem *t = three.Items.Add();
    // With three columns there is no column 3, so nothing is written and the row's empty sub-item
    // list is not padded.
    three.SetTextAtColRow(3, 0, "x");
    EXPECT_EQ(t->SubItems.Count(), 0);

    // The version number packs two parts: the high 16 bits give 54 and the low 16 bits give 1.
    EXPECT_EQ(list.GetVersionNr() >> 16, 54u);
    EXPECT_EQ(list.GetVersionNr() & 0xFFFF, 1u);
    EXPECT_EQ(list.GetVersionString(), "1.54, August 2001");
    // The Qt meta-object reports the class name only for a class that declares Q_OBJECT, so this
    // checks the class is registered under this exact name.
    EXPECT_STREQ(list.metaObject()->className(), "TEnhListView");

    // Cell texts cross the widget boundary as Windows-1252.
    r1->SetCaption("Caf\xe9 \x80");
    // The stored caption holds single bytes; the model turns them into Unicode, so byte E9 reaches
    // the view as é and byte 80 as the euro sign.
    EXPECT_EQ(list.Model()->data(list.Model()->index(1, 0), Qt::DisplayRole).toString(),
              QString::fromUtf8("Café €"));
}

TEST(EnhListViewCells, HitTestAndClickCells)
{
    auto list = makePane(4);
    int col = -5, row = -5;
    QPoint p = cellCentre(*list, 2, 1);
    // makePane gives row 2 the sub-item "02:30", so the centre of that cell yields column 1, row 2
    // and that text.
    ASSERT_TRUE(list->GetIndexAtPoint(p.x(), p.y(), col, row));
    EXPECT_EQ(row, 2);
    EXPECT_EQ(col, 1);
    EXPECT_EQ(list->GetTextAtPoint(p.x(), p.y()), "02:30");
    col = row = -5;
    // A point two pixels above the bottom of the viewport lies below the four rows, so the lookup
    // fails and col and row are expected to keep -5.
    EXPECT_FALSE(list->GetIndexAtPoint(5, list->viewport()->height() - 2, col, row));
    EXPECT_EQ(col, -5);
    EXPECT_EQ(list->GetItemAt(p.x(), p.y()), list->Items[2]);

    std::vector<Event> left, right;
    list->OnLeftClickCell = [&](TEnhListView *, int i, int s) { left.emplace_back(i, s); };
    list->OnRightClickCell = [&](TEnhListView *, int i, int s) { right.emplace_back(i, s); };
    // Only the first value of each recorded event, the row, is checked for both buttons.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, p);
    QTest::mouseClick(list->viewport(), Qt::RightButton, {}, cellCentre(*list, 1, 0));
    EXPECT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].first, 2);
    EXPECT_EQ(right.size(), 1u);
    EXPECT_EQ(right[0].first, 1);

    // A click below the last row leaves the remembered cell as it was.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, QPoint(30, list->viewport()->height() - 2));
    // The failed lookup below the rows leaves the remembered row at 2 from the left click, not at
    // 1 from the right click that came after it.
    EXPECT_EQ(list->RememberedRow(), 2);
    EXPECT_GE(list->GetVisibleItems(), 4);
}

TEST(EnhListViewSort, StylesColumnAndSign)
{
    TEnhListView list;
    list.Columns.Add("Name", 80);
    list.Columns.Add("Size", 80);
    list.Columns.Add("Date", 80);
    const char *rows[][3] = {{"b", "10", "31/12/99"}, {"a", "9", "01.02.03"}, {"c", "100", "15-06-50"}};
    for (auto &r : rows) {
        TListItem *it = list.Items.Add();
        it->SetCaption(r[0]);
        it->SubItems.Add(r[1]);
        it->SubItems.Add(r[2]);
    }
    auto captions = [&] {
        std::string s;
        for (int i = 0; i < list.Items.Count(); ++i) s += list.Items[i]->Caption();
        return s;
    };
    TSortStyle style = ssNumeric;
    int formatColumn = -9;
    // The handler hands back whatever style the test last put in style and records the column it
    // was asked about.
    list.OnGetFormat = [&](TEnhListView *, int col, TSortStyle &s, std::string &, std::string &) {
        s = style;
        formatColumn = col;
    };
    list.SetSortDirection(sdAscending);
    // In numeric order the Size texts 9, 10 and 100 give a, b, c; a plain text order would give b,
    // c, a.
    list.DoSort(1);
    EXPECT_EQ(list.SortColumn(), 1);
    EXPECT_EQ(formatColumn, 0);   // the comparison column: sub-item 0
    EXPECT_EQ(captions(), "abc");
    list.SetSortDirection(sdDescending);
    list.Sort();
    // Sort repeats the last column with the new direction, so the same keys come out reversed.
    EXPECT_EQ(captions(), "cba");
    style = ssShortDateEU;
    list.SetSortDirection(sdAscending);
    list.DoSort(2);
    EXPECT_EQ(list.SortColumn(), 2);
    EXPECT_EQ(captions(), "cba");   // 1950, 1999, 2003
    style = ssAlphabetic;
    list.Sort();                    // still by the third column: 01.02.03, 15-06-50, 31/12/99
    EXPECT_EQ(captions(), "acb");
    list.DoSort(0);
    EXPECT_EQ(captions(), "abc");
    list.DoSort(7);                 // beyond the columns: not sorted
    EXPECT_EQ(captions(), "abc");

    // Custom and raw comparisons go to their handlers.
    style = ssCustom;
    // The custom handler gets the two texts and writes the result into res; reversing the
    // comparison turns abc into cba.
    list.OnCustomCompare = [](TEnhListView *, int, const std::string &a, const std::string &b, int &res) {
        res = b.compare(a);   // reversed
    };
    list.DoSort(0);
    EXPECT_EQ(captions(), "cba");
    style = ssRaw;
    std::vector<std::string> snapshot = {list.Items[0]->Caption(), list.Items[1]->Caption(), list.Items[2]->Caption()};
    // The raw handler receives row numbers instead of texts; the snapshot is taken in the order c,
    // b, a, and the test expects ascending captions abc.
    list.OnRawCompare = [&](TEnhListView *, int, int r1, int r2, int &res) {
        res = snapshot[size_t(r1)].compare(snapshot[size_t(r2)]);
    };
    list.DoSort(0);
    EXPECT_EQ(captions(), "abc");
    // CompareSign is static and shared by every list; it is put back to 1 so later tests do not
    // start from whatever value these sorts left.
    TEnhListView::CompareSign = 1;
}

TEST(EnhListViewSort, InconsistentComparerKeepsAllRows)
{
    // Always-1 comparers (ssAutomatic, ssCustom and ssRaw without handler,
    // either direction) contradict themselves; the sort must still end with
    // every row exactly once. Run under the address sanitizer as well.
    TEnhListView list;
    list.Columns.Add("N", 50);
    list.Columns.Add("V", 50);
    const int n = 3000;
    list.BeginUpdate();
    for (int i = 0; i < n; ++i) {
        TListItem *it = list.Items.Add();
        it->SetCaption(Rtl::IntToStr(i));
        // The modulo gives sort keys 0 to 100 only, so with 3000 rows many rows share each key.
        it->SubItems.Add(Rtl::IntToStr((i * 7919) % 101));
        // Data holds i + 1 as a tag that moves with its item through any reordering; the check
        // below counts each tag.
        it->Data = reinterpret_cast<void *>(intptr_t(i + 1));
    }
    list.EndUpdate();
    list.SelectItem(42);
    TListItem *selected = list.Items[42];
    unsigned seed = 7;
    // Each style is sorted in both directions, and the row count, tag counts and selection are
    // checked after every single sort.
    for (TSortStyle s : {ssAutomatic, ssCustom, ssRaw, ssCustom}) {
        for (TSortDirection d : {sdAscending, sdDescending}) {
            list.OnGetFormat = [s](TEnhListView *, int, TSortStyle &st, std::string &, std::string &) { st = s; };
            if (s == ssCustom && seed > 7)   // second round: a random answer each time
                list.OnCustomCompare = [&seed](TEnhListView *, int, const std::string &, const std::string &, int &res) {
                    // Advances the seed and maps the bits from 16 upward to -1, 0 or 1, so the
                    // comparer can contradict itself from one call to the next.
                    seed = seed * 1103515245u + 12345u;
                    res = int((seed >> 16) % 3) - 1;
                };
            seed += 1;
            list.SetSortDirection(d);
            list.DoSort(1);
            ASSERT_EQ(list.Items.Count(), n);
            std::vector<int> seen(n, 0);
            // A row lost or duplicated by the sort would show as a tag counted 0 or 2 times.
            for (int i = 0; i < n; ++i) ++seen[size_t(intptr_t(list.Items[i]->Data) - 1)];
            for (int c : seen) ASSERT_EQ(c, 1);
            // The selected item stays selected, and the view marks its row wherever the sort put
            // it.
            EXPECT_TRUE(selected->Selected());
            EXPECT_TRUE(list.selectionModel()->isRowSelected(selected->Index(), QModelIndex()));
        }
    }
    TEnhListView::CompareSign = 1;
}

TEST(EnhListViewSort, HeaderClicksWithSortShow)
{
    auto list = makePane(0, false);
    for (const char *c : {"b", "c", "a"}) list->Items.Add()->SetCaption(c);
    list->SetSortShow(true);
    std::vector<int> done;
    list->OnSortDone = [&](TEnhListView *, int c) { done.push_back(c); };
    QHeaderView *h = list->header();
    // A point 20 pixels into the first section's visible part, halfway down the header.
    QPoint first(h->sectionViewportPosition(0) + 20, h->height() / 2);
    QTest::mouseClick(h->viewport(), Qt::LeftButton, {}, first);
    EXPECT_EQ(list->Items[0]->Caption(), "a");
    // A second click on the same column flips the direction to descending, giving c, b, a.
    QTest::mouseClick(h->viewport(), Qt::LeftButton, {}, first);
    EXPECT_EQ(list->SortDirection(), sdDescending);
    EXPECT_EQ(list->Items[0]->Caption(), "c");
    EXPECT_EQ(done, (std::vector<int>{0, 0}));
    // A refusing OnSortStart keeps the order.
    list->OnSortStart = [](TEnhListView *, int, bool &enable) { enable = false; };
    QTest::mouseClick(h->viewport(), Qt::LeftButton, {}, first);
    EXPECT_EQ(list->Items[2]->Caption(), "a");
    EXPECT_EQ(done.size(), 2u);
    list->SetSortDirection(sdAscending);
}

TEST(EnhListViewOwnerDraw, QueryDrawPropDecidesCellLook)
{
    auto list = makePane(2, false);
    int calls = 0;
    list->OnDrawItemProp = [&](TEnhListView *, int item, int sub, TOwnerDrawState, TColor &brush, TFontDesc &font,
                               std::string text) {
        ++calls;
        // sub -1 stands for the caption cell; for item 1 makePane set it to "Track 2".
        if (item == 1 && sub == -1) {
            EXPECT_EQ(text, "Track 2");
            brush = 0x0000FF;   // red
            font.Style = fsBold;
        }
    };
    QModelIndex cell = list->Model()->index(1, 0);
    EXPECT_FALSE(list->Model()->data(cell, Qt::BackgroundRole).isValid());   // owner drawing off
    list->SetOwnerDraw(true);
    // The brush is read with red in the low byte, so 0x0000FF becomes QColor(255, 0, 0) as the
    // cell background, and the bold font style reaches the font role.
    EXPECT_EQ(list->Model()->data(cell, Qt::BackgroundRole).value<QColor>(), QColor(255, 0, 0));
    EXPECT_TRUE(list->Model()->data(cell, Qt::FontRole).value<QFont>().bold());
    EXPECT_GT(calls, 0);
    // The extended styles form a bit set built with LvxBit; reading them back returns exactly the
    // bits set.
    list->SetExtendedStyles(LvxBit(lvxGridLines) | LvxBit(lvxFullRowSelect));
    EXPECT_EQ(list->GetExtendedStyles(), LvxBit(lvxGridLines) | LvxBit(lvxFullRowSelect));
}
