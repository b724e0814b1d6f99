// A list changed one row or column at a time, at n and 4n rows (or
// columns): every change looks up the row or column it happened at to tell
// the view, so the cost must grow with the rows as its peer's does, the
// same result reached in one update batch. Ours and the peer take turns in
// every round (who goes first alternating by round).
//
//   - fill: rows of 4 columns added and their texts set one by one, into a
//     shown TEnhListView (as a window fills a list row by row);
//   - touch: the check box of every row of a full list set, one by one (as
//     unchecking every track of a disc does); the peer sets them in a batch
//     that ends with one reset of the view, so that no change is told alone
//     (a batch of such changes alone tells each as it comes);
//   - paste: rows pasted, each selected as it comes, in a list of single
//     selection (the row before deselected each time); the peer pastes the
//     same rows into a list of multiple selection;
//   - header: a CSV file whose first line names every column, loaded with
//     its header (every column's caption set); the peer loads the same file
//     as data only, the same columns made without captions;
//   - tape: a disc taken off a tape of n rows a side in the main window
//     (shown offscreen) by choosing another disc in its pane, the panes'
//     rows taking turns on both sides (a third of them the disc's); the
//     peer does the same removal in one update batch per side, the rows
//     that stay put back into an emptied list, and reloads the pane.
//
// Printed are the median times at each size with their range, and the
// median of the per-round growth from n to 4n of each with its range (4
// when the cost grows with the rows, 16 with their square). The target is
// on ours' growth: nearer linear than quadratic, at most 4^1.5 = 8.
#include "compilation/Main.h"
#include "controls/EnhListV.h"
#include "platform/ScriptedDialogs.h"

#include "BenchUtil.h"
#include "CatalogueGen.h"

#include <QApplication>
#include <QComboBox>

#include <cmath>
#include <malloc.h>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

constexpr int kGrowth = 4;
constexpr int kRounds = 5;

// A wrong result: the run stops (its temporary files removed on the way out).
[[noreturn]] void fail(const std::string &what) { throw std::runtime_error(what); }

void prepare(TEnhListView &list)
{
    list.Columns.Add("ARTIST NAME", 292);
    list.Columns.Add("CD TITLE", 298);
    list.Columns.Add("TRACKS", 68, taCenter);
    list.Columns.Add("PIDS", 0, taCenter);
    list.resize(800, 600);
    list.show();
    QApplication::processEvents();
}

void addRows(TEnhListView &list, int n)
{
    for (int i = 0; i < n; ++i) {
        TListItem *it = list.Items.Add();
        it->SetCaption("Artist " + std::to_string(i));
        it->SubItems.Add("Title " + std::to_string(i));
        it->SubItems.Add(std::to_string(i % 30 + 1));
        it->SubItems.Add("PID" + std::to_string(i));
    }
}

// Every row where it was put, its texts and check as set.
void checkRows(const TEnhListView &list, int n, bool checked)
{
    if (list.Items.Count() != n) fail("rows missing");
    for (int i = 0; i < n; i += 997) {
        const TListItem *it = list.Items[i];
        if (it->Index() != i || it->CellText(3) != "PID" + std::to_string(i) || it->Checked() != checked)
            fail("row " + std::to_string(i) + " wrong");
    }
}

double fill(int n, bool batch)
{
    TEnhListView list;
    prepare(list);
    const double ms = bench::TimeMs([&] {
        if (batch) list.BeginUpdate();
        addRows(list, n);
        if (batch) list.EndUpdate();
    });
    checkRows(list, n, false);
    return ms;
}

double touch(int n, bool batch)
{
    TEnhListView list;
    prepare(list);
    list.SetCheckboxes(true);
    list.BeginUpdate();
    addRows(list, n);
    list.EndUpdate();
    QApplication::processEvents();
    const double ms = bench::TimeMs([&] {
        if (batch) {
            list.BeginUpdate();
            list.Items.JoinUpdate();  // one reset at the end: no change is told alone
        }
        for (int i = 0; i < n; ++i) list.Items[i]->SetChecked(true);
        if (batch) list.EndUpdate();
    });
    checkRows(list, n, true);
    return ms;
}

// n rows of 4 fields pasted: every row is selected as it comes (in a
// list of single selection, the one before deselected); the peer is the
// same paste into a list of multiple selection.
double paste(const std::string &text, int n, bool multi)
{
    TEnhListView list;
    prepare(list);
    list.SetMultiSelect(multi);
    const double ms = bench::TimeMs([&] { list.PasteText(text); });
    if (list.Items.Count() != n || list.Items.SelCount() != (multi ? n : 1)) fail("paste wrong");
    return ms;
}

std::string pasteText(int n)
{
    std::string t;
    for (int i = 0; i < n; ++i) t += "Artist " + std::to_string(i) + "\tTitle\t12\tPID" + std::to_string(i) + "\r\n";
    return t;
}

// A CSV file of n fields on its first line and one data line.
std::string csvFile(const bench::TempFolder &dir, int n)
{
    const std::string path = dir.File("wide" + std::to_string(n) + ".csv");
    std::string text;
    for (int line = 0; line < 2; ++line) {
        for (int k = 0; k < n; ++k) text += (k ? "," : "") + std::string(line ? "v" : "col") + std::to_string(k);
        text += "\r\n";
    }
    FILE *f = std::fopen(path.c_str(), "wb");
    if (!f || std::fwrite(text.data(), 1, text.size(), f) != text.size() || std::fclose(f) != 0)
        fail("cannot write " + path);
    return path;
}

double header(const std::string &file, int n, bool withHeader)
{
    TEnhListView list;
    list.Delimiter = ',';
    list.LoadHeader = withHeader;
    const double ms = bench::TimeMs([&] { list.LoadFromCSV(file); });
    const std::string last = std::to_string(n - 1);
    if (list.Columns.Count() != n ||
        list.Columns[n - 1]->Caption() != (withHeader ? "col" + last : std::string()) ||
        list.Items.Count() != (withHeader ? 1 : 2) || list.Items[0]->CellText(n - 1) != (withHeader ? "v" : "col") + last)
        fail("CSV not loaded");
    return ms;
}

// The main window over a catalogue of three discs, shown, with a disc in
// every pane.
class TapeWindow {
public:
    explicit TapeWindow(const std::string &folder)
    {
        setenv("MIXDECK_HOME", folder.c_str(), 1);
        bench::WriteCatalogue(folder + "/MIXDECK.ini", 3, 100);
        form_ = std::make_unique<TMainForm>();
        form_->resize(1000, 700);
        form_->show();
        for (int p = 1; p <= 3; ++p) {
            form_->CDSelect(p)->setCurrentIndex(p - 1);
            p == 1 ? form_->CD1SelectChange() : p == 2 ? form_->CD2SelectChange() : form_->CD3SelectChange();
        }
        QApplication::processEvents();
    }
    ~TapeWindow() { unsetenv("MIXDECK_HOME"); }

    // n rows a side, pane 1, 2 and 3 by turns, in one batch as a load adds
    // them (not timed).
    void Fill(int n)
    {
        for (char side : {'A', 'B'}) {
            TListItems &items = form_->SideList(side)->Items;
            items.Clear();
            items.BeginUpdate();
            for (int i = 0; i < n; ++i) {
                TListItem *row = items.Add();
                const int pane = (side == 'A' ? i : i / 2) % 3 + 1;
                row->SetCaption("CD" + std::to_string(pane) + " T" + std::to_string(i % 100 + 1) + " - Song");
                row->SubItems.Add("00:1" + std::to_string(i % 10));
            }
            items.EndUpdate();
            (side == 'A' ? form_->RemainingA : form_->RemainingB) = "60:00";
        }
        QApplication::processEvents();
    }

    // Another disc in pane 2, as the selector's change runs it.
    void ChangePane2()
    {
        form_->CDSelect(2)->setCurrentIndex(nextDisc());
        form_->CD2SelectChange();
    }

    // The same in one update batch per side.
    void ChangePane2InOneBatch()
    {
        const int disc = nextDisc();
        form_->CDSelect(2)->setCurrentIndex(disc);
        form_->ClearUsedTracks(2);
        form_->LoadCDPane(2, disc);
        for (char side : {'A', 'B'}) {
            TEnhListView *list = form_->SideList(side);
            std::string &remaining = side == 'A' ? form_->RemainingA : form_->RemainingB;
            std::vector<TListItemContent> kept;
            kept.reserve(size_t(list->Items.Count()));
            for (int i = 0; i < list->Items.Count(); ++i) {
                const TListItem *row = list->Items[i];
                if (tape::PaneNameOf(row->Caption()) != "CD2") kept.push_back(row->Content());
                else remaining = tape::SecondsToTime(tape::TimeToSeconds(remaining) + tape::TimeToSeconds(row->CellText(1)));
            }
            list->BeginUpdate();
            list->Items.Clear();
            for (const TListItemContent &c : kept) list->Items.Add()->SetContent(c);
            list->EndUpdate();
            list->Columns[0]->SetCaption(tape::SideCaption(side, remaining));
        }
    }

    // Pane 2's rows gone from both sides, the others all there, and each
    // side's time given back.
    void Check(int n)
    {
        for (char side : {'A', 'B'}) {
            const TListItems &items = form_->SideList(side)->Items;
            int pane2 = 0, seconds = 3600;
            for (int i = 0; i < n; ++i) {
                if ((side == 'A' ? i : i / 2) % 3 != 1) continue;
                ++pane2;
                seconds += 10 + i % 10;
            }
            if (items.Count() != n - pane2) fail("tape: rows left wrong");
            for (int i = 0; i < items.Count(); ++i)
                if (tape::PaneNameOf(items[i]->Caption()) == "CD2") fail("tape: a row of pane 2 left");
            const std::string &remaining = side == 'A' ? form_->RemainingA : form_->RemainingB;
            if (remaining != tape::SecondsToTime(seconds)) fail("tape: time not given back");
        }
    }

private:
    int nextDisc() { return disc_ = disc_ == 1 ? 0 : 1; }
    std::unique_ptr<TMainForm> form_;
    int disc_ = 1;
};

double tapeEdit(TapeWindow &window, int n, bool batch)
{
    window.Fill(n);
    const double ms = bench::TimeMs([&] { batch ? window.ChangePane2InOneBatch() : window.ChangePane2(); });
    window.Check(n);
    return ms;
}

struct Series {
    std::vector<double> small, large, growth;
    void Add(double s, double l)
    {
        small.push_back(s);
        large.push_back(l);
        growth.push_back(l / s);
    }
};

std::string range(const std::vector<double> &v, const char *unit)
{
    char buf[96];
    std::snprintf(buf, sizeof buf, "%9.2f%s (%.2f-%.2f)", bench::Median(v), unit, bench::Min(v), bench::Max(v));
    return buf;
}

// Rounds of the work at n and kGrowth * n, outside a batch and in one.
// Ours is work(size, false), named oursName; the peer work(size, true).
void measure(const std::string &what, const std::string &unit, const std::string &oursName,
             const std::string &peerName, int n, const std::function<double(int size, bool batch)> &work)
{
    Series ours, peer;
    work(n, false);  // warm-up
    work(n, true);
    for (int r = 0; r < kRounds; ++r) {
        double s[2], l[2];
        for (int k = 0; k < 2; ++k) {
            const bool batch = (k + r) % 2 == 1;
            s[batch] = work(n, batch);
            l[batch] = work(kGrowth * n, batch);
        }
        ours.Add(s[0], l[0]);
        peer.Add(s[1], l[1]);
    }
    const bench::Target target = bench::AtMost(std::pow(double(kGrowth), 1.5));
    const char *oursText = oursName.c_str(), *peerText = peerName.c_str();
    std::printf("  %-7s %6d %-7s   %s %s   %s %s\n", what.c_str(), n, unit.c_str(), oursText,
                range(ours.small, " ms").c_str(), peerText, range(peer.small, " ms").c_str());
    std::printf("  %-7s %6d %-7s   %s %s   %s %s\n", what.c_str(), kGrowth * n, unit.c_str(), oursText,
                range(ours.large, " ms").c_str(), peerText, range(peer.large, " ms").c_str());
    std::printf("  %-7s growth x%d        %s %s   %s %s   (linear %d, quadratic %d)   %s\n", what.c_str(),
                kGrowth, oursText, range(ours.growth, "x ").c_str(), peerText, range(peer.growth, "x ").c_str(),
                kGrowth, kGrowth * kGrowth, target.Text(bench::Median(ours.growth), "x").c_str());
    std::fflush(stdout);
}

int run()
{
    const bench::TempFolder dir("mixdeck-bench-unbatched");
    if (!dir.Made()) fail("no temporary folder");
    std::printf("listview_unbatched: a list changed a row or column at a time, or many rows taken off a tape, beside the same in one step, at n "
                "and %dn; %d rounds, %s\n",
                kGrowth, kRounds, bench::LoadText().c_str());
    measure("fill", "rows", "unbatched", "one batch", 10000, fill);
    measure("touch", "rows", "unbatched", "one reset", 10000, touch);
    const std::string texts[2] = {pasteText(10000), pasteText(kGrowth * 10000)};
    measure("paste", "rows", "single", "multiple", 10000,
            [&](int n, bool multi) { return paste(texts[n == 10000 ? 0 : 1], n, multi); });
    const int columns = 5000;
    const std::string files[2] = {csvFile(dir, columns), csvFile(dir, kGrowth * columns)};
    measure("header", "columns", "with header", "data only", columns,
            [&](int n, bool batch) { return header(files[n == columns ? 0 : 1], n, !batch); });
    {
        ScriptedDialogs dialogs;  // a box the window would show is answered, and counted
        Dialogs::ScopedService scoped(dialogs);
        TapeWindow window(dir.Path());
        measure("tape", "rows", "pane change", "one batch", 10000,
                [&](int n, bool batch) { return tapeEdit(window, n, batch); });
        if (dialogs.UnscriptedCount() != 0) fail("tape: the window showed a box");
    }
    std::printf("listview_unbatched: done, %s\n", bench::LoadText().c_str());
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    // The memory of one run's list is kept for the next rather than given
    // back to the system, so that every run meets the same warm heap and
    // not, now and then, fresh pages to fault in (which would slow ours and
    // the peer by turns, whatever their cost).
    mallopt(M_TRIM_THRESHOLD, 1 << 30);
    mallopt(M_MMAP_THRESHOLD, 1 << 30);
    const bench::QtRuntimeFolder runtime;
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    try {
        return run();
    } catch (const std::exception &e) {
        std::fprintf(stderr, "listview_unbatched: %s\n", e.what());
        return 1;
    }
}
