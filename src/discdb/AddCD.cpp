/*
 * Dialog that reads an audio disc's table of contents from a chosen drive, fills in artist, title,
 * category, track titles and extended texts from the catalogue file or from an online lookup, and
 * then writes the entry to the catalogue or adds the disc to the queue file. Control runs from Get
 * Tracks (GetTracks, SplitFrameOffsets, LoadCDEntry) through edits to Add CD or Add Queue;
 * ResetForm returns everything to the no-disc state. The global freedbDiscID, TrackCount,
 * ExtTrackTexts, Revision, Modified and EntryText are shared by these steps. Edits are counted by
 * EditRule and CountEdit, which raise Revision once per entry until Modified is cleared again. An
 * online lookup runs as a netpump exchange with the controls disabled, and done() waits for such
 * an exchange to abort before closing.
 */
#include "discdb/AddCD.h"

#include "compilation/Catalogue.h"
#include "compilation/EntryPages.h"
#include "compilation/Main.h"
#include "compilation/TapeModel.h"
#include "controls/EnhListV.h"
#include "discdb/CDDB.h"
#include "discdb/CDDBExchange.h"
#include "discdb/CDDBOptions.h"
#include "discdb/ChooseCD.h"
#include "discdb/NetPump.h"
#include "discdb/PeerTextBox.h"
#include "discdb/WebConnect.h"
#include "netclient/NetAntiFreeze.h"
#include "netclient/NetExchange.h"
#include "netclient/NetHTTP.h"
#include "netclient/NetTCPClient.h"
#include "platform/Cp1252.h"
#include "platform/Dialogs.h"
#include "platform/HandlerGuard.h"
#include "platform/IniFiles.h"
#include "platform/Rtl.h"
#include "platform/SysUtils.h"
#include "ui_AddCD.h"

#include <QApplication>
#include <QCursor>
#include <QFocusEvent>
#include <QMenu>
#include <QTimer>

#include <algorithm>

using namespace Rtl;

// Points at the live dialog; the destructor clears it only if no newer dialog has taken its place.
TGrabCDForm *GrabCDForm = nullptr;

const char *const TGrabCDForm::kNoDisc = "No AudioCD or no CD inserted!!";
const char *const TGrabCDForm::kNoAspi = "Fatal: No ASPI32 support detected. The application now terminates.";
const char *const TGrabCDForm::kQueued = "Entry successfully queued...";
const char *const TGrabCDForm::kErrorSavingQueue = "Error saving QUEUE.ini";

using entrytext::MemoText;
using entrytext::SetMemo;
using entrytext::SetText;
using entrytext::Text;

TGrabCDForm::TGrabCDForm(QWidget *parent) : QDialog(parent), ui(new Ui::TGrabCDForm)
{
    ui->setupUi(this);
    TEnhListView::PlainCellsIn(this);
    GrabCDForm = this;
    // The network status is heard from before the first lookup, off this thread.
    StartNetworkStatus();
    setWindowFlags(Qt::Dialog | Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    // The fixed size and the 8-point font below must stay in step with the form's layout.
    setFixedSize(434, 488);
    // The layout is measured for the classic 8-point dialog font.
    QFont small = font();
    small.setPointSize(8);
    setFont(small);

    TEntryPages::SetUpTitleList(ui->TracksList);
    Pages = TEntryPages::Make(*ui, ExtTrackTexts, this);

    CDDBPopUpMenu = new QMenu(this);
    CDDBPopUpMenu->setObjectName("CDDBPopUpMenu");
    CDDBPopUpMenu->addAction(ui->Get_MenuItem);
    CDDBPopUpMenu->addAction(ui->Submit_MenuItem);

    MsgTimer = new QTimer(this);
    MsgTimer->setObjectName("MsgTimer");
    // The queued message is cleared 3000 ms after being shown; MsgTimerTimer stops the timer, so
    // it fires once per start.
    MsgTimer->setInterval(3000);

    netpump::Install();
    NetAntiFreeze = std::make_unique<TNetAntiFreeze>();
    NetAntiFreeze->SetIdleTimeOut(netpump::kIdleTimeOut);
    TelnetCli = std::make_unique<TNetTCPClient>();
    HTTPCli = std::make_unique<TNetHTTP>();
    // No submit hook is set here, so the Submit menu item does nothing unless SubmitToInternet is
    // assigned.
    GetFromInternet = [this] { LookupOnline(); };

    ConnectHandlers();
    Pages->NoPicture();
    // Drives are detected only after the handlers are connected and the picture is cleared.
    FormCreate();
}

TGrabCDForm::~TGrabCDForm()
{
    if (GrabCDForm == this)
        GrabCDForm = nullptr;
    delete ui;
}

void TGrabCDForm::ConnectHandlers()
{
    using HandlerGuard::Guarded;
    using HandlerGuard::RunGuarded;
    connect(ui->CDToUse, qOverload<int>(&QComboBox::activated), this, Guarded([this] { CDToUseChange(); }));
    connect(ui->GetTracksBtn, &QPushButton::clicked, this, Guarded([this] { GetTracksBtnClick(); }));
    connect(ui->AddCDBtn, &QPushButton::clicked, this, Guarded([this] { AddCDBtnClick(); }));
    connect(ui->AddQueueBtn, &QPushButton::clicked, this, Guarded([this] { AddQueueBtnClick(); }));
    connect(ui->CDDBBtn, &QPushButton::clicked, this, Guarded([this] { CDDBBtnClick(); }));
    connect(ui->ExitBtn, &QPushButton::clicked, this, Guarded([this] { ExitBtnClick(); }));
    connect(ui->Get_MenuItem, &QAction::triggered, this, Guarded([this] { Get_MenuItemClick(); }));
    connect(ui->Submit_MenuItem, &QAction::triggered, this, Guarded([this] { Submit_MenuItemClick(); }));
    connect(MsgTimer, &QTimer::timeout, this, Guarded([this] { MsgTimerTimer(); }));
    connect(ui->ArtistEdit, &QLineEdit::textChanged, this, Guarded([this] { ArtistEditChange(); }));
    connect(ui->CDTitleEdit, &QLineEdit::textChanged, this, Guarded([this] { EnableAddCD(); }));
    connect(ui->ChangeBtn, &QPushButton::clicked, this, Guarded([this] { ChangeBtnClick(); }));
    connect(ui->ClearBtn, &QPushButton::clicked, this, Guarded([this] { ClearBtnClick(); }));
    connect(ui->StretchBtn, &QPushButton::clicked, this, Guarded([this] { StretchBtnClick(); }));

    // The key is passed by reference so the title list's own handling can change it.
    ui->TracksList->OnKeyUp = [this](TEnhListView *, int &key, Qt::KeyboardModifiers) {
        RunGuarded([&] { TracksListKeyUp(key); });
    };
    ui->TracksList->OnEdited = [this](TEnhListView *, TListItem *item, std::string &s) {
        RunGuarded([&] { TracksListEdited(item, s); });
    };
    // Focus changes on these four fields drive the edit rule: entering takes a snapshot, leaving
    // compares with it.
    for (QWidget *w : {static_cast<QWidget *>(ui->ArtistEdit), static_cast<QWidget *>(ui->CDTitleEdit),
                       static_cast<QWidget *>(ui->EXTMemo), static_cast<QWidget *>(ui->EXTDMemo)})
        w->installEventFilter(this);
}

bool TGrabCDForm::eventFilter(QObject *watched, QEvent *e)
{
    // A pop-up (a menu, the edit's own context menu) takes the focus for a
    // while only: the field is neither left nor entered anew.
    const bool focus = e->type() == QEvent::FocusIn || e->type() == QEvent::FocusOut;
    // A focus change caused by a pop-up passes straight through to the base filter.
    if (!focus || static_cast<QFocusEvent *>(e)->reason() == Qt::PopupFocusReason)
        return QDialog::eventFilter(watched, e);
    // Any of the four fields entering focus records its text in EntryText; leaving is sent to the
    // field's own exit handler.
    if (e->type() == QEvent::FocusIn) {
        HandlerGuard::RunGuarded([&] { FieldEnter(watched); });
    } else if (watched == ui->ArtistEdit) {
        HandlerGuard::RunGuarded([&] { ArtistEditExit(); });
    } else if (watched == ui->CDTitleEdit) {
        HandlerGuard::RunGuarded([&] { CDTitleEditExit(); });
    } else if (watched == ui->EXTMemo) {
        HandlerGuard::RunGuarded([&] { EXTMemoExit(); });
    } else if (watched == ui->EXTDMemo) {
        HandlerGuard::RunGuarded([&] { EXTDMemoExit(); });
    }
    return QDialog::eventFilter(watched, e);
}

void TGrabCDForm::showEvent(QShowEvent *e)
{
    QDialog::showEvent(e);
    // Only a show requested by the program reloads settings; a show from the window system, such
    // as a restore, does not.
    if (!e->spontaneous())
        HandlerGuard::RunGuarded([this] { FormShow(); });
}

void TGrabCDForm::done(int result)
{
    // Closed while its own exchange waits: the exchange is aborted, and the
    // window closes as soon as it has ended.
    if (netpump::AbortThen(this, [this, result] { done(result); }))
        return;
    // A hidden dialog is not reset again on close.
    if (isVisible())
        HandlerGuard::RunGuarded([this] { FormClose(); });
    QDialog::done(result);
}

// ---- small helpers -------------------------------------------------------------------------

std::string TGrabCDForm::LeadingZero(int n) { return tape::LeadingZero(n); }

std::string TGrabCDForm::StatusText() const { return ToAnsi(ui->ConnStat->currentMessage()); }

void TGrabCDForm::SetStatusText(const std::string &s)
{
    if (s.empty())
        ui->ConnStat->clearMessage();
    else
        ui->ConnStat->showMessage(FromAnsi(s));
}

int TGrabCDForm::ShownTrackCount(int fallback) const
{
    const int n = StrToIntDef(Text(ui->TTStatic), fallback);
    // The count label is read, the fallback taken when it is not a number, and the result clamped
    // to the text array: "12" gives 12, "" with fallback 0 gives 0, and "150" gives the array
    // size.
    return std::clamp(n, 0, int(ExtTrackTexts.size()));
}

// ---- creation and showing ------------------------------------------------------------------

void TGrabCDForm::FormCreate() { DetectCDDrives(); }

void TGrabCDForm::DetectCDDrives()
{
    ui->CDToUse->clear();
    if (!freedbDiscID.GetASPI32Support()) {
        if (MainForm)
            MainForm->ErrorBox(kNoAspi);
        // Without ASPI support the quit is queued, so it runs after the constructor and the
        // current event have returned.
        QMetaObject::invokeMethod(qApp, &QCoreApplication::quit, Qt::QueuedConnection);
        return;
    }
    freedbDiscID.GetCDDrives();
    for (int i = 0; i < freedbDiscID.TotalCDROMS; ++i) {
        const std::string letter =
            i < freedbDiscID.AssignedDrivesLetters->Count() ? (*freedbDiscID.AssignedDrivesLetters)[i] : "";
        ui->CDToUse->addItem(FromAnsi(" " + letter + ": " + (*freedbDiscID.AvailableCDROMS)[i]));
    }
    // With a single drive there is nothing to choose, so the box is disabled.
    if (ui->CDToUse->count() == 1)
        ui->CDToUse->setEnabled(false);
    if (ui->CDToUse->count() > 0)
        ui->CDToUse->setCurrentIndex(0);
}

void TGrabCDForm::FillCategories()
{
    ui->CategBox->clear();
    const std::string path = MainForm ? MainForm->CDDBIniFile : std::string();
    for (const std::string &item : cddbopts::ReadCategoryItems(path))
        ui->CategBox->addItem(FromAnsi(item));
}

void TGrabCDForm::FormShow()
{
    // A LoadSettings hook, when set, takes the place of filling the categories from the CDDB ini
    // file.
    if (LoadSettings)
        LoadSettings();
    else
        FillCategories();
    ui->TracksPage->setCurrentIndex(0);
    Revision = 0;
    Modified = false;
}

void TGrabCDForm::FormClose() { ResetForm(); }

void TGrabCDForm::CDToUseChange() { ResetForm(); }

void TGrabCDForm::ExitBtnClick() { reject(); }

void TGrabCDForm::MsgTimerTimer()
{
    SetStatusText(std::string());
    MsgTimer->stop();
}

void TGrabCDForm::CDDBBtnClick() { CDDBPopUpMenu->popup(QCursor::pos()); }

void TGrabCDForm::Get_MenuItemClick()
{
    if (GetFromInternet)
        GetFromInternet();
}

void TGrabCDForm::Submit_MenuItemClick()
{
    if (SubmitToInternet)
        SubmitToInternet();
}

// ---- reading a disc -------------------------------------------------------------------------

bool TGrabCDForm::GetTracks()
{
    const int index = ui->CDToUse->currentIndex();
    // A selection outside the drive list is treated like a missing disc.
    if (index < 0 || index >= freedbDiscID.AvailableCDROMS->Count()) {
        // No drive to read from.
        MainForm->ErrorBox(kNoDisc);
        ResetForm();
        return false;
    }
    const std::string line = (*freedbDiscID.AvailableCDROMS)[index];
    freedbDiscID.GetCDProperties(line);
    freedbDiscID.GetCDProperties(line);
    if (freedbDiscID.TotalAudioTracks == 0) {
        TrackCount = 0;
        MainForm->ErrorBox(kNoDisc);
        ResetForm();
        return false;
    }
    // Every track up to the last audio track is listed, so a data track in
    // front of the audio tracks does not push the last one out of the list.
    TrackCount = freedbDiscID.ListedTracks;
    SetText(ui->TTStatic, IntToStr(TrackCount));
    DiscIdText = freedbDiscID.CDDBDiscId;
    SetText(ui->DiscIdStatic, DiscIdText);
    SetText(ui->TPTStatic, freedbDiscID.TPT);
    SetText(ui->PIDStatic, freedbDiscID.CDPID);
    SplitFrameOffsets();
    return true;
}

void TGrabCDForm::SplitQuery(const std::string &query, int trackCount, std::array<std::string, 100> &offsets,
                             std::string &discSeconds)
{
    std::vector<std::string> words;
    size_t from = 0;
    // The query is split on single blanks, and running while from equals the size adds an empty
    // last word after a trailing blank. words is therefore never empty, so back() is defined even
    // for an empty query.
    while (from <= query.size()) {
        size_t blank = query.find(' ', from);
        if (blank == std::string::npos)
            blank = query.size();
        words.push_back(query.substr(from, blank - from));
        from = blank + 1;
    }
    discSeconds = words.back();
    const int available = int(words.size()) - 2;  // without the count and the length
    // "3 150 20000 40000 600" with trackCount 3 gives 5 words: discSeconds "600", available 3, and
    // offsets[1..3] set to "150", "20000" and "40000". offsets[0] is never written, and at most 99
    // offsets are kept.
    const int n = std::min({trackCount, available, int(offsets.size()) - 1});
    for (int i = 1; i <= n; ++i)
        offsets[size_t(i)] = words[size_t(i)];
}

void TGrabCDForm::SplitFrameOffsets() { SplitQuery(freedbDiscID.CDDBQueryCmd, TrackCount, FrameOffsets, DiscSeconds); }

void TGrabCDForm::GetTracksBtnClick()
{
    if (!GetTracks())
        return;
    // Once a disc is read, Enter no longer triggers Get Tracks.
    ui->GetTracksBtn->setDefault(false);
    ui->GetTracksBtn->setAutoDefault(false);
    for (QWidget *w : {static_cast<QWidget *>(ui->ArtistEdit), static_cast<QWidget *>(ui->CDTitleEdit),
                       static_cast<QWidget *>(ui->CDDBBtn), static_cast<QWidget *>(ui->AddQueueBtn),
                       static_cast<QWidget *>(ui->CategBox), static_cast<QWidget *>(ui->TracksPage)})
        w->setEnabled(true);
    Pages->ClearTrackMemo();
    LoadCDEntry();
}

void TGrabCDForm::SelectCategory(const std::string &category)
{
    // An unknown category selects the first item, or none when the box is empty.
    if (category == catalogue::kUnknown) {
        ui->CategBox->setCurrentIndex(ui->CategBox->count() > 0 ? 0 : -1);
        return;
    }
    for (int i = 0; i < ui->CategBox->count(); ++i)
        if (AnsiCompareText(ToAnsi(ui->CategBox->itemText(i)), " " + category) == 0) {
            ui->CategBox->setCurrentIndex(i);
            return;
        }
}

void TGrabCDForm::LoadCDEntry()
{
    std::unique_ptr<TMemIniFile> ini;
    try {
        ini = catalogue::Open(MainForm->CatalogueFile);
    } catch (const std::exception &) {
        MainForm->ErrorBox(catalogue::kErrorOpening);
        // An empty in-memory file makes the disc show as one not in the catalogue.
        ini = std::make_unique<TMemIniFile>(std::string());  // shown as a disc not in the catalogue
    }
    const std::string pid = Text(ui->PIDStatic);
    TEnhListView *tracks = ui->TracksList;
    TEnhListView *ext = ui->EXTTList;
    tracks->BeginUpdate();
    ext->BeginUpdate();
    tracks->Items.Clear();
    ext->Items.Clear();
    Pages->ClearTrackMemo();
    SetMemo(ui->EXTDMemo, std::string());
    // Rows beyond the extended text array are not listed.
    const int n = std::min(TrackCount, int(ExtTrackTexts.size()));
    // An empty PID never matches a stored section.
    const bool stored = !pid.empty() && ini->SectionExists(pid);
    for (int i = 0; i < n; ++i) {
        // A stored entry without a title for the track gets the new disc's one.
        const std::string fallback = "Track " + LeadingZero(i + 1);
        const std::string title = stored ? ini->ReadString(pid, catalogue::TrackKey(i), fallback) : fallback;
        TListItem *row = tracks->Items.Add();
        row->SetCaption(title);
        row->SubItems.Add(freedbDiscID.TracksInfo[size_t(i)].TrackTime);
        ext->Items.Add()->SetCaption(title);
        ExtTrackTexts[size_t(i)] = stored ? ini->ReadString(pid, catalogue::ExttKey(i), std::string()) : std::string();
    }
    ext->EndUpdate();
    tracks->EndUpdate();

    if (stored) {
        SetText(ui->ArtistEdit, ini->ReadString(pid, catalogue::kArtist, catalogue::kUnknown));
        SetText(ui->CDTitleEdit, ini->ReadString(pid, catalogue::kTitle, catalogue::kUnknown));
        Revision = ini->ReadInteger(pid, catalogue::kRevision, 0);
        SetText(ui->RevisionStatic, IntToStr(Revision));
        // Modified is read from the catalogue only when an entry is stored.
        Modified = ini->ReadBool(pid, catalogue::kModified, false);
        SelectCategory(ini->ReadString(pid, catalogue::kCategory, catalogue::kUnknown));
        SetMemo(ui->EXTDMemo, UnescapeExtendedDiscText(ini->ReadString(pid, catalogue::kExtd, std::string())));
        CoverPath = ini->ReadString(pid, catalogue::kCoverImg, std::string());
        StretchCover = ini->ReadBool(pid, catalogue::kStretchCover, false);
        Pages->ShowStoredCover(CoverPath, StretchCover);
    } else {
        ui->ArtistEdit->clear();
        ui->CDTitleEdit->clear();
        ui->CategBox->setCurrentIndex(ui->CategBox->count() > 0 ? 0 : -1);
        Revision = 0;
        SetText(ui->RevisionStatic, "0");
        Pages->NoPicture();
        CoverPath.clear();
        StretchCover = false;
    }
    EnableAddCD();
}

// ---- writing the entry ----------------------------------------------------------------------

void TGrabCDForm::AddCDBtnClick()
{
    // Adding a disc discards the open compilation, so the user must confirm first.
    if (MainForm->CompilationExists() && MainForm->ConfirmLoseCompilation(this) != Dialogs::Button::Yes)
        return;
    std::unique_ptr<TMemIniFile> ini;
    try {
        ini = catalogue::Open(MainForm->CatalogueFile);
    } catch (const std::exception &) {
        // Nothing is written over a catalogue that could not be read.
        MainForm->ErrorBox(catalogue::kErrorOpening);
        return;
    }
    try {
        VisitAllPages();
        // The memo being edited is saved into its track's text before the track texts are written.
        StoreTrackMemo();
        const std::string pid = Text(ui->PIDStatic);
        ini->WriteString(pid, catalogue::kArtist, Text(ui->ArtistEdit));
        ini->WriteString(pid, catalogue::kTitle, Text(ui->CDTitleEdit));
        // A count label that is not a number is written as 1 track.
        ini->WriteInteger(pid, catalogue::kTotalTracks, StrToIntDef(Text(ui->TTStatic), 1));
        ini->WriteInteger(pid, catalogue::kRevision, Revision);
        ini->WriteBool(pid, catalogue::kModified, Modified);
        ini->WriteString(pid, catalogue::kTpt, Text(ui->TPTStatic));
        ini->WriteString(pid, catalogue::kCategory, Trim(ToAnsi(ui->CategBox->currentText())));
        ini->WriteString(pid, catalogue::kCoverImg, CoverPath);
        ini->WriteBool(pid, catalogue::kStretchCover, StretchCover);
        ini->WriteString(pid, catalogue::kExtd, EscapeExtendedDiscText());
        // Only rows that exist and fall within the count label are written.
        const int n = std::min(ShownTrackCount(0), ui->TracksList->Items.Count());
        for (int i = 0; i < n; ++i) {
            TListItem *row = ui->TracksList->Items[i];
            ini->WriteString(pid, catalogue::TrackKey(i), row->Caption());
            ini->WriteString(pid, catalogue::TimeKey(i), row->CellText(1));
            ini->WriteString(pid, catalogue::ExttKey(i), EscapeExtendedTrackText(i));
        }
    } catch (const std::exception &) {
        // An error while filling the sections is reported, and the file update is still tried with
        // what was written.
        MainForm->ErrorBox(catalogue::kErrorSaving);
    }
    try {
        ini->UpdateFile();
    } catch (const std::exception &) {
        // The file is as it was: the compilation and the window stay, so the
        // user can try again.
        MainForm->ErrorBox(catalogue::kErrorSaving);
        return;
    }
    // The compilation is discarded only after the catalogue file has been updated.
    MainForm->DiscardCompilation();
    ResetForm();
}

void TGrabCDForm::AddQueueBtnClick() { AddToQueue(); }

void TGrabCDForm::AddToQueue()
{
    try {
        TIniFile ini(MainForm->QueueIniFile);
        const std::string pid = Text(ui->PIDStatic);
        const std::string &query = freedbDiscID.CDDBQueryCmd;
        const int blank = Pos(" ", query);
        // The offsets field is everything after the first blank of the query: "3 150 20000 600"
        // gives "150 20000 600".
        const std::string offsets = blank > 0 ? Copy(query, blank + 1) : std::string();
        const std::string category = Trim(ToAnsi(ui->CategBox->currentText()));
        ini.WriteString(pid, "discid", Text(ui->DiscIdStatic));
        ini.WriteString(pid, "TotalTracks", Text(ui->TTStatic));
        ini.WriteString(pid, "category", category.empty() ? "N/A" : category);
        // New queue entries are marked as not yet looked up and with nothing found.
        ini.WriteString(pid, "queried", "No");
        ini.WriteString(pid, "founded", "N/A");
        ini.WriteString(pid, "trkframeoffs", offsets);
        ini.WriteString(pid, "tpt", Text(ui->TPTStatic));
        const int n = std::min(ShownTrackCount(0), ui->TracksList->Items.Count());
        for (int i = 0; i < n; ++i)
            ini.WriteString(pid, catalogue::TimeKey(i), ui->TracksList->Items[i]->CellText(1));
    } catch (const std::exception &) {
        MainForm->ErrorBox(kErrorSavingQueue);
        return;
    }
    SetStatusText(kQueued);
    // The status message is cleared by MsgTimerTimer three seconds later.
    MsgTimer->start();
}

// ---- extended texts ---------------------------------------------------------------------------

std::string TGrabCDForm::UnescapeExtendedDiscText(const std::string &value)
{
    return catalogue::DecodeExtendedText(value);
}

std::string TGrabCDForm::UnescapeExtendedTrackText(const std::string &value)
{
    return catalogue::DecodeExtendedText(value);
}

std::string TGrabCDForm::EscapeExtendedDiscText() { return catalogue::EncodeExtendedText(MemoText(ui->EXTDMemo)); }

std::string TGrabCDForm::EscapeExtendedTrackText(int i) { return Pages->StoredTrackText(i); }

void TGrabCDForm::StoreTrackMemo() { Pages->StoreTrackMemo(); }

void TGrabCDForm::EXTTListSelectItem() { Pages->TrackListSelectItem(); }

void TGrabCDForm::EXTMemoExit()
{
    StoreTrackMemo();
    // The memo is stored first so the track's text is kept even when the edit is not counted.
    EditRule(MemoText(ui->EXTMemo));
}

void TGrabCDForm::EXTTListExit() { StoreTrackMemo(); }

void TGrabCDForm::ExtentedTrksSheetExit() { Pages->TrackTextsSheetExit(); }

void TGrabCDForm::EXTDMemoExit() { EditRule(MemoText(ui->EXTDMemo)); }

// ---- the edit rule and Add CD ------------------------------------------------------------------

void TGrabCDForm::FieldEnter(QObject *w)
{
    // The text on entry is what EditRule compares against when the field is left.
    if (w == ui->ArtistEdit)
        EntryText = Text(ui->ArtistEdit);
    else if (w == ui->CDTitleEdit)
        EntryText = Text(ui->CDTitleEdit);
    else if (w == ui->EXTMemo)
        EntryText = MemoText(ui->EXTMemo);
    else if (w == ui->EXTDMemo)
        EntryText = MemoText(ui->EXTDMemo);
}

void TGrabCDForm::CountEdit()
{
    Modified = true;
    ++Revision;
    SetText(ui->RevisionStatic, IntToStr(Revision));
}

void TGrabCDForm::EditRule(const std::string &s)
{
    // A change counts only while Modified is false, so one edit session raises Revision once. For
    // example, Revision 4 with Modified false becomes Revision 5 with Modified true when the
    // artist changes from "Abba" to "Queen". Later changes are not counted until a load, show or
    // lookup clears Modified.
    if (AnsiCompareText(s, EntryText) != 0 && !Modified) {
        CountEdit();
        EntryText.clear();
    }
}

void TGrabCDForm::EnableAddCD()
{
    // Both the artist and the title must be non-empty before a disc can be added.
    ui->AddCDBtn->setEnabled(!ui->CDTitleEdit->text().isEmpty() && !ui->ArtistEdit->text().isEmpty());
}

void TGrabCDForm::ArtistEditExit()
{
    EditRule(Text(ui->ArtistEdit));
    EnableAddCD();
}

void TGrabCDForm::CDTitleEditExit()
{
    EditRule(Text(ui->CDTitleEdit));
    EnableAddCD();
}

void TGrabCDForm::TracksListKeyUp(int key) { TEntryPages::TitleListKeyUp(ui->TracksList, key); }

void TGrabCDForm::TracksListEdited(TListItem *item, const std::string &title)
{
    // Renaming a track title counts as an edit under the same once-only rule.
    if (item && title != item->Caption() && !Modified)
        CountEdit();
}

// ---- the cover ----------------------------------------------------------------------------------

void TGrabCDForm::ChangeBtnClick()
{
    const std::optional<std::string> chosen = Pages->ChooseCover(this, MainForm ? MainForm->AppDir : ".");
    if (!chosen)
        return;
    CoverPath = *chosen;
    // A newly chosen cover starts unstretched; cancelling the choice keeps the old path and
    // stretch state.
    StretchCover = false;
}

void TGrabCDForm::ClearBtnClick()
{
    Pages->NoPicture();
    StretchCover = false;
    CoverPath.clear();
}

// ToggleStretch returns the new stretch state, which is kept for the next write.
void TGrabCDForm::StretchBtnClick() { StretchCover = Pages->ToggleStretch(); }

// ---- pages, reset, exchanges ------------------------------------------------------------------------

void TGrabCDForm::VisitAllPages() { Pages->VisitAllPages(); }

void TGrabCDForm::ResetForm()
{
    ui->ArtistEdit->clear();
    ui->CDTitleEdit->clear();
    ui->ArtistEdit->setEnabled(false);
    ui->CDTitleEdit->setEnabled(false);
    ui->AddCDBtn->setEnabled(false);
    for (QLabel *l : {ui->PIDStatic, ui->TTStatic, ui->TPTStatic, ui->DiscIdStatic})
        l->clear();
    SetStatusText(std::string());
    ui->GetTracksBtn->setEnabled(true);
    ui->CDDBBtn->setEnabled(false);
    ui->AddQueueBtn->setEnabled(false);
    ui->CategBox->setEnabled(false);
    ui->CategBox->setCurrentIndex(ui->CategBox->count() > 0 ? 0 : -1);
    for (TEnhListView *v : {ui->TracksList, ui->EXTTList}) {
        v->BeginUpdate();
        v->Items.Clear();
        v->EndUpdate();
    }
    Pages->ClearTrackMemo();
    SetMemo(ui->EXTDMemo, std::string());
    ui->TracksPage->setCurrentIndex(0);
    ui->TracksPage->setEnabled(false);
    Revision = 0;
    ui->RevisionStatic->clear();
    Modified = false;
}

void TGrabCDForm::EnableExchangeControls(bool enabled)
{
    // Every control listed, including Add CD, is set to the same state, so callers follow
    // re-enabling with EnableAddCD.
    for (QWidget *w :
         {static_cast<QWidget *>(ui->CDToUse), static_cast<QWidget *>(ui->ArtistEdit),
          static_cast<QWidget *>(ui->CDTitleEdit), static_cast<QWidget *>(ui->CategBox),
          static_cast<QWidget *>(ui->CDDBBtn), static_cast<QWidget *>(ui->AddQueueBtn),
          static_cast<QWidget *>(ui->GetTracksBtn), static_cast<QWidget *>(ui->AddCDBtn),
          static_cast<QWidget *>(ui->ExitBtn), static_cast<QWidget *>(ui->TracksPage)})
        w->setEnabled(enabled);
    ui->TracksPage->setCurrentIndex(0);
}

// ---- the online lookup ---------------------------------------------------------------------

namespace {

// What the lookup shows in the grabbing window while it runs.
class GrabHooks : public cddbx::ExchangeHooks {
public:
    explicit GrabHooks(TGrabCDForm &form) : form_(form) {}
    void Status(const std::string &text) override
    {
        form_.SetStatusText(text);
        // repaint shows the status at once, because the lookup runs inside a single call without
        // returning to the event loop.
        form_.repaint();
    }
    int Choose(const std::vector<cddbx::Match> &matches) override { return form_.ChooseMatch(matches); }

private:
    TGrabCDForm &form_;
};

void warningBox(QWidget *owner, const std::string &text, const char *caption)
{
    Dialogs::MessageBox(owner, text, caption, Dialogs::Button::OK, Dialogs::Icon::Warning);
}

} // namespace

cddbx::Settings TGrabCDForm::LookupSettings() const
{
    // The options window's current settings come first; otherwise options are read from the CDDB
    // file, and an unreadable file leaves the defaults.
    if (CDDBOptForm)
        return CDDBOptForm->ExchangeSettings();
    cddbopts::CDDBOptions options = cddbopts::DefaultOptions();
    if (MainForm) {
        try {
            cddbopts::LoadOptions(MainForm->CDDBIniFile, options);
        } catch (const std::exception &) {
            // An unreadable file: the defaults.
        }
    }
    return cddbx::SettingsFromOptions(options, MainForm ? MainForm->ClientName : std::string("MIXDECK"),
                                      MainForm ? MainForm->VersionText : std::string());
}

int TGrabCDForm::ChooseMatch(const std::vector<cddbx::Match> &matches)
{
    TChooseCDForm *chooser = ChooseCDForm;
    std::unique_ptr<TChooseCDForm> own;
    // Without a shared chooser window, a temporary one is made and destroyed when this returns.
    if (!chooser) {
        own = std::make_unique<TChooseCDForm>(this);
        chooser = own.get();
    }
    const int chosen = chooser->ChooseAmong(matches);
    repaint();
    return chosen;
}

void TGrabCDForm::ParseXmcdEntry(const cddbx::LookupResult &result)
{
    const cddbx::XmcdEntry &e = result.Entry;
    // A revision from the server replaces the local one and clears Modified, so the next edit
    // counts again.
    if (e.HasRevision) {
        Revision = e.Revision;
        SetText(ui->RevisionStatic, IntToStr(Revision));
        Modified = false;
    }
    SetText(ui->ArtistEdit, e.Artist);
    SetText(ui->CDTitleEdit, e.Title);
    const int rows = std::min(ui->TracksList->Items.Count(), ui->EXTTList->Items.Count());
    const int n = std::min(int(e.TrackTitles.size()), int(ExtTrackTexts.size()));
    // Titles go only to rows that exist, but extended texts are filled for every track up to the
    // array size.
    for (int i = 0; i < n; ++i) {
        if (i < rows) {
            ui->TracksList->Items[i]->SetCaption(e.TrackTitles[size_t(i)]);
            ui->EXTTList->Items[i]->SetCaption(e.TrackTitles[size_t(i)]);
        }
        ExtTrackTexts[size_t(i)] = e.ExtTrackTexts[size_t(i)];
    }
    Pages->ClearTrackMemo();
    // A category from the server was checked to be a word before it got here.
    SelectCategory(result.Category);
    SetMemo(ui->EXTDMemo, UnescapeExtendedDiscText(e.ExtDiscText));
    EnableAddCD();
}

void TGrabCDForm::LookupOnline()
{
    MainWebConnect().EnsureConnected();
    const cddbx::Settings settings = LookupSettings();
    // A refusal from the settings stops the lookup before any exchange is started.
    if (!settings.PortRefusal.empty()) {
        PeerTextErrorBox(this, settings.PortRefusal.Words, settings.PortRefusal.Text);
        return;
    }
    // The track count comes from the count label, or from TrackCount when the label is not a
    // number.
    const cddbx::Disc disc {DiscIdText, freedbDiscID.CDDBQueryCmd, ShownTrackCount(TrackCount)};
    // The abort callback closes both clients so that a blocking Lookup returns.
    TNetExchange exchange(static_cast<QObject *>(this), [this] {
        netpump::CloseNow(*TelnetCli);
        netpump::CloseNow(*HTTPCli);
    });
    // When the exchange cannot start, nothing has been disabled, so there is nothing to restore.
    if (!netpump::Started(this, exchange))
        return;
    EnableExchangeControls(false);
    GrabHooks hooks(*this);
    cddbx::LookupResult r;
    try {
        r = cddbx::Lookup(*TelnetCli, *HTTPCli, settings, disc, hooks);
    } catch (...) {
        r.Kind = cddbx::Outcome::Failed;
    }
    if (exchange.Aborted()) {
        // The user closed the window or ended the program: nothing to say.
        EnableExchangeControls(true);
        EnableAddCD();
        SetStatusText(std::string());
        return;
    }
    using cddbx::Outcome;
    switch (r.Kind) {
    case Outcome::Found:
        ParseXmcdEntry(r);
        break;
    case Outcome::Refused:
        // The refusal's message is the program's own.
        OwnTextErrorBox(this, r.Message);
        break;
    case Outcome::Unexpected:
        PeerTextErrorBox(this, r.Message);
        break;
    case Outcome::NoChoice:
        warningBox(this, cddbx::kNoDiscFound, cddbx::kNoticeCaption);
        break;
    case Outcome::Failed:
    case Outcome::ConnectFailed:
        warningBox(this, cddbx::WithCause(cddbx::FailureMessage(r.SizeError), r.Cause), cddbx::kWarningCaption);
        break;
    }
    // The server's reply to quitting is shown after the outcome's own message.
    if (!r.QuitReply.empty())
        PeerTextErrorBox(this, r.QuitReply);
    EnableExchangeControls(true);
    EnableAddCD();
    SetStatusText(std::string());
}
