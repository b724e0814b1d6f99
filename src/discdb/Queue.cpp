/*
 * Runs the dialog over the queue of discs that wait for a database lookup. It loads the queue
 * file's sections into a checkable list, shows the catalogue details of the selected row, and
 * erases rows on request. A run walks the ticked rows in order through FindNextChecked and asks
 * cddbx::Lookup about each one, with QueueHooks reporting progress; ApplyResult then sets the
 * row's Queried and Founded cells, and a found disc is written to the catalogue through
 * ParseXmcdEntry and SaveFoundEntry. FormShow opens both files and FormClose writes and releases
 * them, while the rows' marks reach the queue file only in SaveQueueStates. QueueSections runs
 * parallel to the list rows and EntryCount counts them, and each erase keeps both in step.
 */
#include "discdb/Queue.h"

#include "compilation/Catalogue.h"
#include "compilation/EntryPages.h"
#include "compilation/Main.h"
#include "compilation/ManageDB.h"
#include "compilation/TapeModel.h"
#include "controls/EnhListV.h"
#include "controls/TextFade.h"
#include "discdb/ChooseCD.h"
#include "discdb/DiscId.h"
#include "discdb/NetPump.h"
#include "discdb/PeerTextBox.h"
#include "discdb/Submit.h"
#include "discdb/WebConnect.h"
#include "netclient/NetAntiFreezeBase.h"
#include "netclient/NetExchange.h"
#include "netclient/NetHTTP.h"
#include "netclient/NetTCPClient.h"
#include "platform/Cp1252.h"
#include "platform/Dialogs.h"
#include "platform/HandlerGuard.h"
#include "platform/IniFiles.h"
#include "platform/Rtl.h"
#include "ui_Queue.h"

#include <QCloseEvent>
#include <QShowEvent>
#include <QTimer>

#include <algorithm>

using namespace Rtl;
using entrytext::SetMemo;
using entrytext::SetText;
using entrytext::Text;

// The open queue window; the constructor sets it, and the destructor clears it only while it still
// points at this window.
TQueueForm *QueueForm = nullptr;

const char *const TQueueForm::kAreYouSure = "Are you sure?";
// The status a run shows after a failed connection; endRun compares against it so that an HTTP run
// can leave this status showing instead of Finished.
const char *const TQueueForm::kConnectionError = cddbx::kQueueConnectionError;
const char *const TQueueForm::kFinished = "Finished.";

namespace {
// The fader's background, $00C08000 as a colour value.
constexpr TColor kFaderColor = 0x00C08000;
} // namespace

TQueueForm::TQueueForm(QWidget *parent) : QDialog(parent), ui(new Ui::TQueueForm)
{
    ui->setupUi(this);
    TEnhListView::PlainCellsIn(this);
    QueueForm = this;
    // The network status is heard from before the first lookup, off this thread.
    StartNetworkStatus();
    setWindowFlags(Qt::Dialog | Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    setFixedSize(689, 553);
    QFont small = font();
    small.setPointSize(8);
    setFont(small);

    TEnhListView *v = ui->QueueEntriesView;
    // Columns must be added in the order of the Column enum: Cell and SetCell use the enum value
    // as the index, with PID as the caption and every later column as sub-item value minus one.
    v->Columns.Add("PID", 130);
    v->Columns.Add("DiscID", 90);
    v->Columns.Add("Tracks", 60, taCenter);
    v->Columns.Add("Category", 100);
    v->Columns.Add("Queried", 70, taCenter);
    v->Columns.Add("Founded", 70, taCenter);
    // TOF and TPT have zero width, so they are hidden cells that still hold the offsets and
    // playing time that RowEntry, QueryText and SaveFoundEntry read.
    v->Columns.Add("TOF", 0);
    v->Columns.Add("TPT", 0);
    v->SetCheckboxes(true);
    v->SetReadOnly(true);
    v->SetRowSelect(true);
    v->SetGridLines(true);
    v->SetColumnClick(false);
    v->HideSelection = false;
    // Owner drawing stays on until FormShow has filled the list, and FormShow turns it off at its
    // end.
    v->SetOwnerDraw(true);

    TEnhListView *t = ui->CDTracksView;
    t->Columns.Add("TRACK TITLE", 330);
    t->Columns.Add("TIME", 70, taCenter);
    t->SetReadOnly(true);
    t->SetRowSelect(true);
    t->SetColumnClick(false);

    // The pages are handed ExtTrackTexts, the per-track texts that loadRowDetails and
    // ParseXmcdEntry fill by track index.
    Pages = TEntryPages::Make(*ui, ExtTrackTexts, this);
    Pages->NoPicture();

    TTextFader *f = ui->WaitFader;
    f->SetLines(std::vector<std::string>{"Please wait...", ""});
    f->SetColor(kFaderColor);
    f->SetFontColor(clWhite);
    QFont ff = f->font();
    ff.setBold(true);
    ff.setItalic(true);
    f->setFont(ff);
    // The fader stays inactive until a run starts; QuerySelBtnClick activates it, and endRun
    // deactivates and resets it.
    f->SetActive(false);

    ClearLastResultTimer = new QTimer(this);
    ClearLastResultTimer->setObjectName("ClearLastResultTimer");
    // endRun starts this timer after each run; its handler clears the bar, counter and status once
    // and then stops it, so the last result shows for three seconds.
    ClearLastResultTimer->setInterval(3000);

    // Both clients live as long as the window and serve every row's lookup; each run's exchange is
    // given a closer that shuts both.
    TelnetCli = std::make_unique<TNetTCPClient>();
    HTTPCli = std::make_unique<TNetHTTP>();

    ConnectHandlers();
}

TQueueForm::~TQueueForm()
{
    // A destructor must not throw, so any failure while disconnecting is swallowed here.
    try {
        if (TelnetCli->Connected())
            TelnetCli->Disconnect();
    } catch (...) {
    }
    if (QueueForm == this)
        QueueForm = nullptr;
    delete ui;
}

void TQueueForm::ConnectHandlers()
{
    using HandlerGuard::Guarded;
    using HandlerGuard::RunGuarded;
    // Each button and timer handler is wrapped by Guarded, so an exception thrown inside it ends
    // at the handler guard.
    connect(ui->ExitBtn, &QPushButton::clicked, this, Guarded([this] { ExitBtnClick(); }));
    connect(ui->QuerySelBtn, &QPushButton::clicked, this, Guarded([this] { QuerySelBtnClick(); }));
    connect(ui->SelAllBtn, &QPushButton::clicked, this, Guarded([this] { SelAllBtnClick(); }));
    connect(ui->ClearAllBtn, &QPushButton::clicked, this, Guarded([this] { ClearAllBtnClick(); }));
    connect(ui->SelectUnqueriedBtn, &QPushButton::clicked, this, Guarded([this] { SelectUnqueriedBtnClick(); }));
    connect(ui->SelectUnfBtn, &QPushButton::clicked, this, Guarded([this] { SelectUnfBtnClick(); }));
    connect(ui->DeleteEntryBtn, &QPushButton::clicked, this, Guarded([this] { DeleteEntryBtnClick(); }));
    connect(ui->DeleteAllEntriesBtn, &QPushButton::clicked, this, Guarded([this] { DeleteAllEntriesBtnClick(); }));
    connect(ui->DeleteQueriedEntriesBtn, &QPushButton::clicked, this,
            Guarded([this] { DeleteQueriedEntriesBtnClick(); }));
    connect(ui->DeleteUnfEntriesBtn, &QPushButton::clicked, this, Guarded([this] { DeleteUnfEntriesBtnClick(); }));
    connect(ClearLastResultTimer, &QTimer::timeout, this, Guarded([this] { ClearLastResultTimerTimer(); }));

    TEnhListView *v = ui->QueueEntriesView;
    // The list's callbacks are plain function objects, so each one wraps its call in RunGuarded
    // when it fires.
    v->OnSelectItem = [this](TEnhListView *, TListItem *item, bool selected) {
        RunGuarded([&] { QueueEntriesViewSelectItem(item, selected); });
    };
    v->OnCheckboxClick = [this](TEnhListView *, int row, bool state) {
        RunGuarded([&] { QueueEntriesViewCheckboxClick(row, state); });
    };
    // A mouse press on a row recounts the ticks as a checkbox click would; a press off any row
    // does nothing.
    v->OnMouseDown = [this](TEnhListView *, Qt::MouseButton, Qt::KeyboardModifiers, int x, int y) {
        RunGuarded([&] { QueueEntriesViewMouseDown(x, y); });
    };
}

void TQueueForm::showEvent(QShowEvent *e)
{
    QDialog::showEvent(e);
    // Only a show the program requests reloads the queue; a spontaneous show from the window
    // system, such as restoring the window, keeps the list as it is.
    if (!e->spontaneous())
        HandlerGuard::RunGuarded([this] { FormShow(); });
}

void TQueueForm::closeEvent(QCloseEvent *e)
{
    // Closed during a run (the window manager's close): the run is aborted
    // and the window closes as soon as it has ended.
    if (netpump::AbortThen(this, [this] { close(); })) {
        e->ignore();
        return;
    }
    // When no run was aborted but running_ is still set, the close is refused.
    if (running_) {
        e->ignore();
        return;
    }
    QDialog::closeEvent(e);
}

void TQueueForm::reject()
{
    // Escape presses Close; during a run it aborts the run first.
    if (netpump::AbortThen(this, [this] { reject(); }))
        return;
    // Outside a run, Escape acts as the Close button; that button is disabled while a run holds
    // the controls, and then Escape does nothing.
    if (ui->ExitBtn->isEnabled())
        HandlerGuard::RunGuarded([this] { ExitBtnClick(); });
}

void TQueueForm::done(int result)
{
    // FormClose runs once for each visible close. closing_ blocks reentry while it runs, and a
    // hidden window skips it, so both files are written and released before QDialog hides the
    // window.
    if (isVisible() && !closing_) {
        closing_ = true;
        HandlerGuard::RunGuarded([this] { FormClose(); });
        closing_ = false;
    }
    // The base class then hides the dialog and sets its result, whether or not FormClose ran.
    QDialog::done(result);
}

// ---- cells -----------------------------------------------------------------------------------

std::string TQueueForm::Cell(int row, Column c) const
{
    const TListItem *item = ui->QueueEntriesView->Items[row];
    // A row with no item, such as one past the end, gives an empty cell instead of failing.
    return item ? item->CellText(int(c)) : std::string();
}

void TQueueForm::SetCell(int row, Column c, const std::string &value)
{
    TListItem *item = ui->QueueEntriesView->Items[row];
    if (!item)
        return;
    // The PID column is the item's caption. Any other column c is sub-item c minus one, so
    // colDiscID (1) is written to sub-item 0.
    if (c == colPID)
        item->SetCaption(value);
    else
        item->SubItems.Put(int(c) - 1, value);
}

std::string TQueueForm::RowSection(int row) const
{
    // The section name comes from QueueSections when it holds the row; otherwise the PID cell is
    // used. For example, row 5 with four sections reads the caption.
    return row >= 0 && row < int(QueueSections.size()) ? QueueSections[size_t(row)] : Cell(row, colPID);
}

queuefile::Entry TQueueForm::RowEntry(int row) const
{
    queuefile::Entry e;
    e.Pid = Cell(row, colPID);
    e.DiscId = Cell(row, colDiscID);
    e.Tracks = Cell(row, colTracks);
    e.Category = Cell(row, colCategory);
    e.Queried = Cell(row, colQueried);
    e.Founded = Cell(row, colFounded);
    e.Tof = Cell(row, colTOF);
    e.Tpt = Cell(row, colTPT);
    return e;
}

std::string TQueueForm::StatusText() const { return Text(ui->StatusLbl); }

void TQueueForm::SetStatus(const std::string &text) { SetText(ui->StatusLbl, text); }

cddbopts::CDDBOptions TQueueForm::Options() const
{
    // Options come from the Settings callback when one is set, then from the main form's CDDB ini
    // file. A missing main form, a failed load or an exception gives the defaults.
    if (Settings)
        return Settings();
    cddbopts::CDDBOptions o;
    try {
        if (MainForm && cddbopts::LoadOptions(MainForm->CDDBIniFile, o))
            return o;
    } catch (const std::exception &) {
    }
    return cddbopts::DefaultOptions();
}

// ---- showing and closing ----------------------------------------------------------------------

namespace {
// A server entry (host, latitude, longitude, description) is far longer than
// its label is wide: the label shows as much as fits, the host first, cut
// with an ellipsis, and the whole entry as its tip.
void ShowServerEntry(QLabel *l, const std::string &entry)
{
    const QString whole = FromAnsi(entry);
    const int room = l->contentsRect().width() - 2 * l->margin();
    l->setText(l->fontMetrics().elidedText(whole, Qt::ElideRight, room));
    l->setToolTip(PlainTip(whole));
}
} // namespace

void TQueueForm::FormShow()
{
    // Whatever the previous showing left is reset first, so a failed open below leaves an empty
    // list with its commands off.
    EntryCount = 0;
    if (LoadSettings)
        LoadSettings();
    // Auto Choose is ticked again each time the window is shown.
    ui->AutoChooseBox->setChecked(true);
    const cddbx::Settings settings = ExchangeSettings();
    SetText(ui->CurrentProtocolLbl, settings.UseHTTP ? "http" : "cddbp");
    ShowServerEntry(ui->CurrentServerLbl, settings.ServerEntry);
    SetStatus(std::string());
    SetText(ui->QueriesToDoLbl, "0");
    SetText(ui->CurrentQueryLbl, "0");
    ui->QueryProgessBar->setValue(0);
    running_ = false;
    scan_ = -1;
    CurrentRow = -1;

    // The lambda is called at once so that either failed open can return early while the shared
    // tail after it still runs.
    [&] {
        try {
            QueueIni = queuefile::Open(MainForm->QueueIniFile);
        } catch (const std::exception &) {
            // Resetting on failure makes every later null check treat the queue as unopened.
            QueueIni.reset();
            MainForm->ErrorBox(queuefile::kErrorOpening);
            return;
        }
        try {
            CatalogueIni = catalogue::Open(MainForm->CatalogueFile);
        } catch (const std::exception &) {
            CatalogueIni.reset();
            MainForm->ErrorBox(catalogue::kErrorOpening);
            return;
        }
        TEnhListView *v = ui->QueueEntriesView;
        // EndUpdate comes after the try, so the list is shown even when reading an entry threw
        // partway through.
        v->BeginUpdate();
        try {
            // The sections are taken in the order the rows are added, which makes QueueSections[i]
            // the section of row i for RowSection.
            QueueSections = queuefile::Sections(*QueueIni);
            EntryCount = int(QueueSections.size());
            SetText(ui->TotalEntriesStatic, IntToStr(EntryCount));
            // This runs before any row is added, so CountChecked bounds its loop by zero items and
            // the to-do counter shows 0.
            commandEnablement();
            // No row is ticked after loading, so Query Selected starts disabled.
            ui->QuerySelBtn->setEnabled(false);
            for (const std::string &pid : QueueSections) {
                const queuefile::Entry e = queuefile::ReadEntry(*QueueIni, pid, CatalogueIni.get());
                TListItem *row = v->Items.Add();
                row->SetCaption(e.Pid);
                // The sub-items follow the column order after PID, and RowEntry reads them back in
                // that order.
                for (const std::string *cell : {&e.DiscId, &e.Tracks, &e.Category, &e.Queried, &e.Founded, &e.Tof,
                                                &e.Tpt})
                    row->SubItems.Add(*cell);
            }
        } catch (const std::exception &) {
            MainForm->ErrorBox(catalogue::kErrorReadingQueue);
        }
        v->EndUpdate();
    }();
    // Either open failing leaves EntryCount at 0, because the sections are never read;
    // commandEnablement then turns the list commands off.
    if (!QueueIni || !CatalogueIni) {
        commandEnablement();
        ui->QuerySelBtn->setEnabled(false);
    }
    ui->TracksPage->setCurrentIndex(0);
    ui->QueueEntriesView->SetOwnerDraw(false);
}

void TQueueForm::ExitBtnClick()
{
    // The marks are saved before the details are cleared and the dialog is rejected. The base
    // reject reaches done, which runs FormClose to write and release both files.
    SaveQueueStates();
    ClearDetails();
    if (TelnetCli->Connected())
        TelnetCli->Disconnect();
    QDialog::reject();
}

void TQueueForm::FormClose()
{
    TEnhListView *v = ui->QueueEntriesView;
    v->BeginUpdate();
    v->Items.Clear();
    v->EndUpdate();
    QueueSections.clear();
    EntryCount = 0;
    SelectedRow = -1;
    SelectedPID.clear();
    // Each file only when it was opened.
    for (auto [ini, error] : {std::pair{&QueueIni, queuefile::kErrorSaving},
                              std::pair{&CatalogueIni, catalogue::kErrorSaving}}) {
        if (!*ini)
            continue;
        try {
            (*ini)->UpdateFile();
        } catch (const std::exception &) {
            MainForm->ErrorBox(error);
        }
        // The pointer is reset even after a failed write, so the file is released either way.
        ini->reset();
    }
}

// Every row's marks, then one write of the queue file.
void TQueueForm::SaveQueueStates()
{
    if (!QueueIni)
        return;
    try {
        // Each section gets the marks its row shows at this moment, read through RowSection and
        // RowEntry.
        for (int i = 0; i < ui->QueueEntriesView->Items.Count(); ++i)
            queuefile::WriteStates(*QueueIni, RowSection(i), RowEntry(i));
        QueueIni->UpdateFile();
    } catch (const std::exception &) {
        MainForm->ErrorBox(queuefile::kErrorSaving);
    }
}

// ---- the details of the selected disc -----------------------------------------------------------

void TQueueForm::QueueEntriesViewSelectItem(TListItem *item, bool selected)
{
    // SelectedRow is the item's index, or -1 when the list reports no item.
    SelectedRow = item ? item->Index() : -1;
    if (selected && SelectedRow != -1) {
        // Delete and the pages are enabled only while Exit is, that is outside a run; during a run
        // a selection still loads the row's details.
        if (ui->ExitBtn->isEnabled()) {
            ui->DeleteEntryBtn->setEnabled(true);
            ui->TracksPage->setEnabled(true);
        }
        SelectedPID = RowSection(SelectedRow);
        loadRowDetails(SelectedRow);
        return;
    }
    // The cover page keeps what it shows.
    SelectedPID.clear();
    clearPages();
    ui->DeleteEntryBtn->setEnabled(false);
}

void TQueueForm::loadRowDetails(int row)
{
    const std::string &pid = SelectedPID;
    TEnhListView *tracks = ui->CDTracksView;
    TEnhListView *ext = ui->EXTTList;
    // A disc the catalogue already holds shows its stored titles and texts. An entry that has not
    // been found yet shows numbered tracks with the times kept in the queue file.
    const bool stored = CatalogueIni && CatalogueIni->SectionExists(pid);
    int n = 0;
    if (stored) {
        n = catalogue::ReadTrackCount(*CatalogueIni, pid);
    } else {
        // A count that is no number (such as "Unknown") is reported and the
        // pages keep what they show.
        n = std::clamp(StrToInt(Cell(row, colTracks)), 0, catalogue::kMaxTracks);
    }
    tracks->BeginUpdate();
    ext->BeginUpdate();
    tracks->Items.Clear();
    ext->Items.Clear();
    Pages->ClearTrackMemo();
    // ExtTrackTexts is filled for exactly the tracks shown here, so its entries match the rows of
    // both track lists.
    for (int i = 0; i < n; ++i) {
        std::string title, time;
        if (stored) {
            title = queuefile::CellValue(CatalogueIni->ReadString(pid, catalogue::TrackKey(i), std::string()));
            time = queuefile::CellValue(CatalogueIni->ReadString(pid, catalogue::TimeKey(i), std::string()));
            ExtTrackTexts[size_t(i)] = CatalogueIni->ReadString(pid, catalogue::ExttKey(i), std::string());
        } else {
            title = "Track " + tape::LeadingZero(i + 1);
            // Without a queue file, the time shows queuefile::kNoTime.
            time = QueueIni ? queuefile::TrackTime(*QueueIni, pid, i) : queuefile::kNoTime;
            ExtTrackTexts[size_t(i)].clear();
        }
        TListItem *r = tracks->Items.Add();
        r->SetCaption(title);
        r->SubItems.Add(time);
        ext->Items.Add()->SetCaption(title);
    }
    ext->EndUpdate();
    tracks->EndUpdate();
    if (stored) {
        SetText(ui->ArtistEdit, CatalogueIni->ReadString(pid, catalogue::kArtist, std::string()));
        SetText(ui->CDTitleEdit, CatalogueIni->ReadString(pid, catalogue::kTitle, std::string()));
        SetMemo(ui->EXTDMemo,
                catalogue::DecodeExtendedText(CatalogueIni->ReadString(pid, catalogue::kExtd, std::string())));
        // The cover path and stretch flag are kept in members because showCover reads them and
        // SaveFoundEntry writes them back with a found entry.
        CoverPath = CatalogueIni->ReadString(pid, catalogue::kCoverImg, std::string());
        StretchCover = CatalogueIni->ReadBool(pid, catalogue::kStretchCover, false);
    } else {
        ui->ArtistEdit->clear();
        ui->CDTitleEdit->clear();
        SetMemo(ui->EXTDMemo, std::string());
        CoverPath.clear();
        StretchCover = false;
    }
    showCover();
}

void TQueueForm::showCover()
{
    // The old picture is dropped first, so an empty path shows no picture at all.
    Pages->NoPicture();
    if (!CoverPath.empty()) {
        try {
            Pages->ShowPicture(LoadPictureFile(CoverPath), StretchCover);
        } catch (const std::exception &) {
            // The picture is gone: the catalogue forgets its path at once.
            Pages->NoPicture();
            CoverPath.clear();
            if (CatalogueIni) {
                try {
                    CatalogueIni->WriteString(SelectedPID, catalogue::kCoverImg, std::string());
                    CatalogueIni->UpdateFile();
                } catch (const std::exception &) {
                    MainForm->ErrorBox(catalogue::kErrorSaving);
                }
            }
        }
    }
    // Clear and Stretch are disabled after every load, whether or not a picture is shown.
    ui->ClearBtn->setEnabled(false);
    ui->StretchBtn->setEnabled(false);
}

void TQueueForm::ClearDetails()
{
    clearPages();
    ui->TracksPage->setCurrentIndex(0);
}

void TQueueForm::clearPages()
{
    // The artist, the title, both track lists, the track memo and the disc memo are emptied. The
    // picture is left as it is.
    ui->ArtistEdit->clear();
    ui->CDTitleEdit->clear();
    for (TEnhListView *l : {ui->CDTracksView, ui->EXTTList}) {
        l->BeginUpdate();
        l->Items.Clear();
        l->EndUpdate();
    }
    Pages->ClearTrackMemo();
    SetMemo(ui->EXTDMemo, std::string());
    ui->TracksPage->setEnabled(false);
}

void TQueueForm::VisitAllPages()
{
    // The pages are disabled while Pages steps through all of them and enabled again afterwards.
    // SaveFoundEntry calls this before it reads their fields.
    ui->TracksPage->setEnabled(false);
    Pages->VisitAllPages();
    ui->TracksPage->setEnabled(true);
}

void TQueueForm::EnableQueueControls(bool v)
{
    for (QWidget *w : std::initializer_list<QWidget *>{
             ui->QueueEntriesView, ui->DeleteAllEntriesBtn, ui->DeleteEntryBtn, ui->DeleteQueriedEntriesBtn,
             ui->DeleteUnfEntriesBtn, ui->SelAllBtn, ui->SelectUnqueriedBtn, ui->SelectUnfBtn, ui->ClearAllBtn,
             ui->QuerySelBtn, ui->TracksPage})
        w->setEnabled(v);
    // The first page is shown whether the controls are being enabled or disabled.
    ui->TracksPage->setCurrentIndex(0);
    // Exit is toggled with the rest; its enabled state is what reject and the select handler test
    // for "no run in progress".
    ui->ExitBtn->setEnabled(v);
}

void TQueueForm::ClearLastResultTimerTimer()
{
    // This handler resets the bar, counter and status once, and then stops its own timer.
    ui->QueryProgessBar->setValue(0);
    SetText(ui->CurrentQueryLbl, "0");
    SetStatus(std::string());
    ClearLastResultTimer->stop();
}

// ---- ticks --------------------------------------------------------------------------------------

int TQueueForm::CountChecked() const
{
    int n = 0;
    const TListItems &items = ui->QueueEntriesView->Items;
    // Only rows below both EntryCount and the item count are counted. For example, EntryCount 5
    // with 3 rows counts at most 3.
    for (int i = 0; i < std::min(EntryCount, items.Count()); ++i)
        n += items[i]->Checked() ? 1 : 0;
    return n;
}

bool TQueueForm::AnyChecked() const
{
    const TListItems &items = ui->QueueEntriesView->Items;
    for (int i = 0; i < std::min(EntryCount, items.Count()); ++i)
        if (items[i]->Checked())
            return true;
    return false;
}

int TQueueForm::FindNextChecked()
{
    const TListItems &items = ui->QueueEntriesView->Items;
    // The scan resumes after scan_, so repeated calls return each ticked row once, in order. For
    // example, with rows 1 and 4 ticked, calls return 1, then 4, then -1. Reaching the end resets
    // scan_ to -1, and unlike CountChecked the scan covers every row.
    for (int i = scan_ + 1; i < items.Count(); ++i)
        if (items[i]->Checked()) {
            scan_ = i;
            return i;
        }
    scan_ = -1;
    return -1;
}

void TQueueForm::QueueEntriesViewCheckboxClick(int /*row*/, bool state)
{
    // The new state counts at once, so a box just ticked enables Query Selected even before
    // AnyChecked reports it.
    ui->QuerySelBtn->setEnabled(state || AnyChecked());
    SetText(ui->QueriesToDoLbl, IntToStr(CountChecked()));
    // The space bar is reported before the list toggles the box, and for
    // the row last clicked, which need not be the one toggled: once the key
    // press is done, the counter and Query Selected follow the ticks as
    // they then stand.
    QTimer::singleShot(0, this, [this] { HandlerGuard::RunGuarded([this] { RecountTicks(); }); });
}

void TQueueForm::RecountTicks()
{
    // During a run the controls are disabled and the counter is left alone.
    if (running_)
        return;
    ui->QuerySelBtn->setEnabled(EntryCount > 0 && AnyChecked());
    SetText(ui->QueriesToDoLbl, IntToStr(CountChecked()));
}

void TQueueForm::QueueEntriesViewMouseDown(int x, int y)
{
    // Rows are looked up by pixel position; the item's current tick state is passed on as the
    // click's state.
    if (TListItem *item = ui->QueueEntriesView->GetItemAt(x, y))
        QueueEntriesViewCheckboxClick(item->Index(), item->Checked());
}

void TQueueForm::SetAllChecks(bool v)
{
    // Query Selected follows v directly, which matches the ticks only when the list has rows.
    ui->QuerySelBtn->setEnabled(v);
    TListItems &items = ui->QueueEntriesView->Items;
    items.BeginUpdate();
    for (int i = 0; i < items.Count(); ++i)
        if (items[i]->Checked() != v)
            items[i]->SetChecked(v);
    items.EndUpdate();
}

void TQueueForm::SelAllBtnClick()
{
    SetAllChecks(true);
    SetText(ui->QueriesToDoLbl, IntToStr(CountChecked()));
}

void TQueueForm::ClearAllBtnClick()
{
    SetAllChecks(false);
    SetText(ui->QueriesToDoLbl, IntToStr(CountChecked()));
}

namespace {
// Ticks the rows whose cell holds the value; true when one was ticked.
bool tickWhere(TListItems &items, int column, const char *value)
{
    bool any = false;
    items.BeginUpdate();
    for (int i = 0; i < items.Count(); ++i)
        if (items[i]->CellText(column) == value) {
            items[i]->SetChecked(true);
            any = true;
        }
    items.EndUpdate();
    return any;
}
} // namespace

void TQueueForm::SelectUnqueriedBtnClick()
{
    // All ticks are cleared first, so only the matching rows end up ticked, and Query Selected is
    // enabled exactly when one of them matched.
    SetAllChecks(false);
    ui->QuerySelBtn->setEnabled(tickWhere(ui->QueueEntriesView->Items, colQueried, queuefile::kNo));
    SetText(ui->QueriesToDoLbl, IntToStr(CountChecked()));
}

void TQueueForm::SelectUnfBtnClick()
{
    SetAllChecks(false);
    ui->QuerySelBtn->setEnabled(tickWhere(ui->QueueEntriesView->Items, colFounded, queuefile::kNo));
    SetText(ui->QueriesToDoLbl, IntToStr(CountChecked()));
}

// ---- erasing ------------------------------------------------------------------------------------

bool TQueueForm::confirm()
{
    // No is the default button, so pressing Enter alone declines.
    return Dialogs::MessageBox(this, kAreYouSure, "Warning", Dialogs::Button::Yes | Dialogs::Button::No,
                               Dialogs::Icon::Warning, Dialogs::Button::No) == Dialogs::Button::Yes;
}

void TQueueForm::commandEnablement()
{
    // The bulk commands follow whether the queue has any section. Query Selected also needs a
    // tick, and the to-do counter is recounted.
    const bool any = EntryCount > 0;
    for (QWidget *w : std::initializer_list<QWidget *>{ui->DeleteAllEntriesBtn, ui->DeleteQueriedEntriesBtn,
                                                        ui->DeleteUnfEntriesBtn, ui->SelAllBtn,
                                                        ui->SelectUnqueriedBtn, ui->SelectUnfBtn, ui->ClearAllBtn})
        w->setEnabled(any);
    ui->QuerySelBtn->setEnabled(any && AnyChecked());
    SetText(ui->QueriesToDoLbl, IntToStr(CountChecked()));
}

void TQueueForm::reloadSections()
{
    // The sections are reread from the file after an erase, so QueueSections again matches the
    // file; with no file they become empty.
    QueueSections = QueueIni ? queuefile::Sections(*QueueIni) : std::vector<std::string>();
    EntryCount = int(QueueSections.size());
    SetText(ui->TotalEntriesStatic, IntToStr(EntryCount));
}

void TQueueForm::finishErase()
{
    // The list shows the change whether or not the file could be written; a
    // failure reaches the handler guard and the next write writes the same.
    struct Finish {
        TQueueForm *f;
        ~Finish()
        {
            f->reloadSections();
            f->commandEnablement();
        }
    } finish{this};
    if (QueueIni)
        QueueIni->UpdateFile();
}

void TQueueForm::DeleteEntryBtnClick()
{
    if (!confirm() || !QueueIni)
        return;
    // SelectedPID and SelectedRow come from the last selection; the button is enabled only while a
    // row is selected outside a run.
    QueueIni->EraseSection(SelectedPID);
    TListItems &items = ui->QueueEntriesView->Items;
    items.BeginUpdate();
    items.Delete(SelectedRow);
    items.EndUpdate();
    finishErase();
}

void TQueueForm::DeleteAllEntriesBtnClick()
{
    if (!confirm() || !QueueIni)
        return;
    TListItems &items = ui->QueueEntriesView->Items;
    // Every row's section is erased before any row is removed, because RowSection reads both the
    // list and QueueSections.
    for (int i = 0; i < items.Count(); ++i)
        QueueIni->EraseSection(RowSection(i));
    items.BeginUpdate();
    items.Clear();
    items.EndUpdate();
    finishErase();
}

void TQueueForm::eraseWhere(Column c, const char *value)
{
    if (!confirm() || !QueueIni)
        return;
    TListItems &items = ui->QueueEntriesView->Items;
    items.BeginUpdate();
    // i advances only when a row stays. A deleted row shifts the next row into place i, and
    // QueueSections and EntryCount shrink with it so RowSection keeps matching. For example, with
    // rows A (match), B, C (match): A goes at i=0, B stays and i becomes 1, then C goes at i=1.
    int i = 0;
    while (i < EntryCount && i < items.Count()) {
        if (items[i]->CellText(int(c)) == value) {
            QueueIni->EraseSection(RowSection(i));
            items.Delete(i);
            if (i < int(QueueSections.size()))
                QueueSections.erase(QueueSections.begin() + i);
            --EntryCount;
        } else {
            ++i;
        }
    }
    items.EndUpdate();
    finishErase();
}

void TQueueForm::DeleteQueriedEntriesBtnClick() { eraseWhere(colQueried, queuefile::kYes); }

void TQueueForm::DeleteUnfEntriesBtnClick() { eraseWhere(colFounded, queuefile::kNo); }

// ---- the run ------------------------------------------------------------------------------------
//
// The ticked rows are looked up one after the other on the interface thread:
// each lookup runs to its end (its connection closed) before the next row is
// selected, so every row advances the run exactly once. While a lookup waits
// on the network the program's message pump keeps the windows painting; the
// disabled controls keep the user out meanwhile.

namespace {

// The windows get their events once the floor asks for them (a slice's
// length since the last pump), as during a network wait: the run's own work
// between its waits (repainting the window, writing a found disc) must not
// hold them longer.
void pumpIfDue() { TNetAntiFreezeBase::DoProcess(false, TNetAntiFreezeBase::PumpDue()); }

// What the exchange shows in the queue window.
class QueueHooks : public cddbx::ExchangeHooks {
public:
    QueueHooks(TQueueForm &form, int row, int ordinal) : form_(form), row_(row), ordinal_(ordinal) {}
    void Status(const std::string &text) override
    {
        // Only these three statuses reach the label; any other text the exchange reports is
        // dropped.
        if (text == cddbx::kQuerying || text == cddbx::kReading || text == NetRes::RSHTTPReconnecting)
            form_.SetStatus(text);
    }
    void BeforeQuery() override
    {
        // The counter shows the row's one-based position in the list, and the bar shows the run's
        // ordinal. For example, the second ticked row at list row 6 shows 7 and sets the bar to 2.
        SetText(form_.ui->CurrentQueryLbl, IntToStr(row_ + 1));
        form_.ui->QueryProgessBar->setValue(ordinal_);
        form_.repaint();
        pumpIfDue();
    }
    int Choose(const std::vector<cddbx::Match> &matches) override
    {
        // With Auto Choose the first match is taken, or -1 (no choice) when there are no matches.
        if (form_.ui->AutoChooseBox->isChecked())
            return matches.empty() ? -1 : 0;
        TChooseCDForm *chooser = ChooseCDForm;
        // Without a chooser window, no match is chosen.
        if (!chooser)
            return -1;
        const int chosen = chooser->ChooseAmong(matches);
        form_.repaint();
        return chosen;
    }

private:
    TQueueForm &form_;
    int row_;
    int ordinal_;
};

bool beforeQuery(cddbx::Step step)
{
    // These are the steps before any query is sent. A cddbp failure at one of them marks the row
    // Queried No and Founded N/A in ApplyResult.
    return step == cddbx::Step::Greeting || step == cddbx::Step::Hello || step == cddbx::Step::Proto;
}

} // namespace

cddbx::Settings TQueueForm::ExchangeSettings() const
{
    return cddbx::SettingsFromOptions(Options(), MainForm ? MainForm->ClientName : std::string(),
                                      MainForm ? MainForm->VersionText : std::string());
}

void TQueueForm::QuerySelBtnClick()
{
    // A port that is no port: nothing is asked for any row, and the box
    // names its entry.
    if (const cddbx::Settings settings = ExchangeSettings(); !settings.PortRefusal.empty()) {
        PeerTextErrorBox(this, settings.PortRefusal.Words, settings.PortRefusal.Text);
        return;
    }
    // The connection is ensured before the exchange starts, and only after the port check has
    // passed.
    MainWebConnect().EnsureConnected();
    // The whole run is one exchange: no other starts until it has ended.
    TNetExchange exchange(static_cast<QObject *>(this), [this] {
        netpump::CloseNow(*TelnetCli);
        netpump::CloseNow(*HTTPCli);
    });
    // When netpump refuses to start the exchange, the controls, bar and state have not been
    // touched yet.
    if (!netpump::Started(this, exchange))
        return;
    // run_ points at the exchange on this stack frame only while the loop runs, and it is cleared
    // before endRun.
    run_ = &exchange;
    CurrentRow = -1;
    scan_ = -1;
    // The bar runs from 0 to the number of ticks counted now, at least 1 so the range is never
    // empty; each lookup sets it to its ordinal.
    ui->QueryProgessBar->setRange(0, std::max(CountChecked(), 1));
    EnableQueueControls(false);
    ui->WaitFader->SetActive(true);
    running_ = true;
    bool http = false;
    int ordinal = 0;
    // Each pass takes the next ticked row after scan_, and an abort stops the loop before the next
    // row.
    while (!exchange.Aborted() && (CurrentRow = FindNextChecked()) != -1) {
        // Whatever befalls one row, the run goes on with the next.
        try {
            // http keeps the protocol of the last row looked up, which endRun uses to choose its
            // final status.
            http = LookUpRow(++ordinal);
        } catch (...) {
            // Exceptions thrown during an abort are not shown.
            if (!exchange.Aborted())
                HandlerGuard::ShowException(std::current_exception());
        }
        // A found disc has just been written.
        pumpIfDue();
    }
    run_ = nullptr;
    endRun(http);
}

void TQueueForm::endRun(bool http)
{
    running_ = false;
    CurrentRow = -1;
    scan_ = -1;
    if (ui->QueueEntriesView->Items.Count() > 0)
        ui->QueueEntriesView->SelectItem(0);
    ui->WaitFader->SetActive(false);
    ui->WaitFader->Reset();
    EnableQueueControls(true);
    // After an HTTP run whose last row could not connect, the connection-error status stays
    // instead of Finished.
    if (!http || StatusText() != kConnectionError)
        SetStatus(kFinished);
    ClearLastResultTimer->start();
}

bool TQueueForm::LookUpRow(int ordinal)
{
    // The row is CurrentRow, which the run loop set from FindNextChecked.
    const int row = CurrentRow;
    ui->QueueEntriesView->SelectItem(row);
    // The settings are read for every row, as the options window holds them.
    const cddbx::Settings settings = ExchangeSettings();
    SetStatus("Connecting...");
    // Over HTTP the counter is already set while connecting.
    if (settings.UseHTTP)
        SetText(ui->CurrentQueryLbl, IntToStr(row + 1));
    repaint();
    pumpIfDue();
    // Closing the window meanwhile ends the run before this row is asked.
    if (run_ && run_->Aborted())
        return settings.UseHTTP;

    const queuefile::Entry entry = RowEntry(row);
    cddbx::Disc disc;
    disc.DiscId = entry.DiscId;
    disc.QueryText = QueryText(entry);
    if (disc.QueryText.empty()) {
        // Nothing is asked for an entry that does not hold a disc id and
        // offsets; its marks stay.
        MainForm->ErrorBox(catalogue::kErrorReadingQueue);
        return settings.UseHTTP;
    }
    // A track count that is no number gives 0, and one above kMaxTracks is cut down to it. For
    // example, "abc" gives 0.
    disc.TrackCount = std::clamp(StrToIntDef(entry.Tracks, 0), 0, catalogue::kMaxTracks);
    QueueHooks hooks(*this, row, ordinal);
    const cddbx::LookupResult r = cddbx::Lookup(*TelnetCli, *HTTPCli, settings, disc, hooks);
    // An aborted run leaves the row as it was and says nothing.
    if (run_ && run_->Aborted())
        return settings.UseHTTP;
    ApplyResult(row, settings.UseHTTP, r);
    // The return value tells the run which protocol this row used.
    return settings.UseHTTP;
}

std::string TQueueForm::QueryText(const queuefile::Entry &entry)
{
    // The count the query carries is the number of offsets listed, so that
    // a disc with data tracks is asked for with the tracks its id counts.
    // Only a disc id and numbers reach the server: anything else in the
    // file gives no query.
    std::vector<std::string> offsets;
    std::string seconds;
    // The TOF cell is split after a "0 " prefix into offsets and closing seconds; a split failure,
    // an invalid disc id, or more offsets than discid::kMaxTracks gives an empty query.
    if (!cddbx::ValidDiscId(entry.DiscId) || !xmcd::SplitQueryText("0 " + entry.Tof, offsets, seconds) ||
        offsets.size() > size_t(discid::kMaxTracks))
        return std::string();
    // The seconds are appended so that the word check below covers them too. The count is then the
    // size less one, so offsets 150 20000 40000 with seconds 800 give "3 150 20000 40000 800".
    offsets.push_back(seconds);
    std::string text = IntToStr(int(offsets.size()) - 1);
    for (const std::string &word : offsets) {
        // Each word must be one to nine ASCII digits; a single other character, such as a minus
        // sign, gives an empty result.
        if (word.empty() || word.size() > 9 ||
            !std::all_of(word.begin(), word.end(), [](char c) { return c >= '0' && c <= '9'; }))
            return std::string();
        text += " " + word;
    }
    return text;
}

void TQueueForm::ApplyResult(int row, bool http, const cddbx::LookupResult &r)
{
    using cddbx::Outcome;
    using cddbx::Step;
    const bool autoChoose = ui->AutoChooseBox->isChecked();
    auto mark = [&](Column c, const char *value) { SetCell(row, c, value); };
    auto warn = [&](const std::string &text) {
        Dialogs::MessageBox(this, text, cddbx::kWarningCaption, Dialogs::Button::OK, Dialogs::Icon::Warning);
    };
    const std::string message = cddbx::QueueMessage(r);
    // Queried becomes Yes as soon as the server answered the query; some cases below set it back
    // to No.
    if (r.QueryAnswered)
        mark(colQueried, queuefile::kYes);

    switch (r.Kind) {
    case Outcome::Found:
        mark(colFounded, queuefile::kYes);
        ParseXmcdEntry(r.Entry, r.Category);
        break;
    case Outcome::ConnectFailed:
        // Nothing was asked: the marks stay.
        SetStatus(kConnectionError);
        // With Auto Choose, a failed connection only sets the status, and the run continues
        // without a box.
        if (!autoChoose)
            warn(cddbx::WithCause(cddbx::kConnectionError, r.Cause));
        break;
    case Outcome::NoChoice:
        if (http && autoChoose && r.MatchCount == 0) {
            // Taking the first of no matches fails like the query.
            mark(colQueried, queuefile::kNo);
            SetStatus(kConnectionError);
            break;
        }
        // When no match was chosen, the notice is shown even with Auto Choose, and Founded becomes
        // No.
        Dialogs::MessageBox(this, cddbx::kNoDiscFound, cddbx::kNoticeCaption, Dialogs::Button::OK,
                            Dialogs::Icon::Warning);
        mark(colFounded, queuefile::kNo);
        break;
    case Outcome::Refused:
    case Outcome::Unexpected:
    case Outcome::Failed:
        // An unexpected reply is shown in a box only without Auto Choose.
        if (r.Kind == Outcome::Unexpected && !autoChoose) {
            PeerTextErrorBox(this, r.Message);
            if (http)
                SetStatus(kConnectionError);
        }
        // A failure is warned about over cddbp, at the read step, or whenever there is a size
        // error.
        if (r.Kind == Outcome::Failed && (!http || r.At == Step::Read || !r.SizeError.empty()))
            warn(cddbx::WithCause(cddbx::FailureMessage(r.SizeError), r.Cause));
        SetStatus(message);
        // Over cddbp, a failure before the query gives Queried No and Founded N/A. Over HTTP, a
        // failure outside the read step that is not a 202 refusal gives Queried No. Every other
        // case gives Founded No; for example, a cddbp failure while reading marks the disc not
        // found.
        if (!http && beforeQuery(r.At)) {
            mark(colQueried, queuefile::kNo);
            mark(colFounded, queuefile::kNA);
        } else if (http && r.At != Step::Read && !(r.Kind == Outcome::Refused && r.Code == 202)) {
            // An HTTP query that failed or was not answered with matches
            // counts as not asked.
            mark(colQueried, queuefile::kNo);
        } else {
            mark(colFounded, queuefile::kNo);
        }
        break;
    }
    // A quit answered with another code than 230 is an unexpected reply
    // like any other: Auto Choose keeps its box away too.
    if (!r.QuitReply.empty() && !autoChoose)
        PeerTextErrorBox(this, r.QuitReply);
}

void TQueueForm::ParseXmcdEntry(const cddbx::XmcdEntry &entry, const std::string &category)
{
    const int row = CurrentRow;
    SetText(ui->ArtistEdit, entry.Artist);
    SetText(ui->CDTitleEdit, entry.Title);
    TEnhListView *tracks = ui->CDTracksView;
    TEnhListView *ext = ui->EXTTList;
    // n is bounded by the size of ExtTrackTexts, so an entry with more titles fills only that many
    // tracks.
    const int n = int(std::min(entry.TrackTitles.size(), ExtTrackTexts.size()));
    tracks->BeginUpdate();
    ext->BeginUpdate();
    for (int i = 0; i < n; ++i) {
        // A disc shown with fewer rows than the entry has tracks gets the
        // missing rows with their queued times.
        while (tracks->Items.Count() <= i) {
            TListItem *added = tracks->Items.Add();
            // The added row's time is the queued time for the new row's index, the new count less
            // one. For example, with two rows, the third row added gets track index 2.
            added->SubItems.Add(QueueIni ? queuefile::TrackTime(*QueueIni, RowSection(row), tracks->Items.Count() - 1)
                                         : queuefile::kNoTime);
        }
        while (ext->Items.Count() <= i)
            ext->Items.Add();
        tracks->Items[i]->SetCaption(entry.TrackTitles[size_t(i)]);
        ext->Items[i]->SetCaption(entry.TrackTitles[size_t(i)]);
    }
    ext->EndUpdate();
    tracks->EndUpdate();
    Pages->ClearTrackMemo();
    for (int i = 0; i < n; ++i)
        ExtTrackTexts[size_t(i)] = i < int(entry.ExtTrackTexts.size()) ? entry.ExtTrackTexts[size_t(i)] : "";
    SetMemo(ui->EXTDMemo, catalogue::DecodeExtendedText(entry.ExtDiscText));
    // Trailing whitespace is cut from the category before it goes into the cell that
    // SaveFoundEntry writes.
    SetCell(row, colCategory, TrimRight(category));
    // Saving clears the details afterwards, so the found texts stay in the page fields only long
    // enough to be written.
    SaveFoundEntry();
}

void TQueueForm::SaveFoundEntry()
{
    const int row = CurrentRow;
    // The track count comes from the queue's Tracks cell, not from the entry's title count. A
    // track with no list row gets an empty title and time.
    const int n = std::clamp(StrToIntDef(Cell(row, colTracks), 0), 0, catalogue::kMaxTracks);
    const std::string pid = RowSection(row);
    // The pages are stepped through before their fields are read below.
    VisitAllPages();
    if (CatalogueIni) {
        // The field writes and the file update are tried separately, so a failed field write still
        // lets the update run.
        try {
            TMemIniFile &ini = *CatalogueIni;
            ini.WriteString(pid, catalogue::kArtist, Text(ui->ArtistEdit));
            ini.WriteString(pid, catalogue::kTitle, Text(ui->CDTitleEdit));
            ini.WriteInteger(pid, catalogue::kTotalTracks, n);
            ini.WriteString(pid, catalogue::kTpt, Cell(row, colTPT));
            ini.WriteString(pid, catalogue::kCategory, Cell(row, colCategory));
            ini.WriteString(pid, catalogue::kCoverImg, CoverPath);
            ini.WriteBool(pid, catalogue::kStretchCover, StretchCover);
            ini.WriteString(pid, catalogue::kExtd, catalogue::EncodeExtendedText(entrytext::MemoText(ui->EXTDMemo)));
            TEnhListView *tracks = ui->CDTracksView;
            for (int i = 0; i < n; ++i) {
                const TListItem *t = tracks->Items[i];
                ini.WriteString(pid, catalogue::TrackKey(i), t ? t->Caption() : std::string());
                ini.WriteString(pid, catalogue::TimeKey(i), t ? t->CellText(1) : std::string());
                ini.WriteString(pid, catalogue::ExttKey(i), Pages->StoredTrackText(i));
            }
        } catch (const std::exception &) {
            MainForm->ErrorBox(catalogue::kErrorSaving);
        }
        try {
            CatalogueIni->UpdateFile();
        } catch (const std::exception &) {
            MainForm->ErrorBox(catalogue::kErrorSaving);
        }
    }
    if (MainForm)
        MainForm->DiscardCompilation();
    // The details are cleared once the disc is saved, whether or not the writes succeeded.
    ClearDetails();
}
