/*
 * Decodes cover pictures and runs the catalogue-management dialog. JPEG files go through libjpeg,
 * with size limits and a setjmp/longjmp error path. Other formats go through Qt's QImageReader. On
 * each showing, the dialog opens the catalogue INI file and lists every section (one disc per PID)
 * with its artist, title, track count and a hidden PID column. Selecting a row loads that disc's
 * tracks, times, extended texts and cover into the edit pages, and edits mark the catalogue
 * changed and enable Save. Save writes the current disc back and flushes the file; wipe-out erases
 * a section and rebuilds the list; the export menu writes the list or a CD Player file while a
 * panel is shown.
 */
#include "compilation/ManageDB.h"

#include "compilation/CDPlayer.h"
#include "compilation/Catalogue.h"
#include "compilation/EntryPages.h"
#include "compilation/Main.h"
#include "compilation/TapeModel.h"
#include "controls/EnhListV.h"
#include "platform/Classes.h"
#include "platform/Cp1252.h"
#include "platform/FileRead.h"
#include "platform/HandlerGuard.h"
#include "platform/IniFiles.h"
#include "platform/Rtl.h"
#include "platform/SysUtils.h"
#include "platform/SystemText.h"
#include "ui_ManageDB.h"

#include <QBuffer>
#include <QCursor>
#include <QFocusEvent>
#include <QImageReader>
#include <QKeyEvent>
#include <QMenu>
#include <QPixmap>
#include <QRegularExpressionValidator>

#include <algorithm>
#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <exception>
#include <new>
#include <vector>

#include <fcntl.h>
#include <jpeglib.h>
#include <unistd.h>

using namespace Rtl;

// Points at the live dialog: the constructor sets it, and the destructor clears it only while it
// still points at that same dialog.
TModifyForm *ModifyForm = nullptr;

// ---- cover pictures ----------------------------------------------------------------------

namespace {

// libjpeg reports a fatal error through error_exit, which must not return:
// it jumps back to the one setjmp below. Everything the decoder changes lives
// in the job, so no local of the jumping frames needs its destructor run.
struct JpegJob;
// libjpeg's error manager plus a back pointer to the job. This lets jpegErrorExit reach the jump
// buffer and message buffer from the library's err pointer.
struct JpegErr {
    jpeg_error_mgr pub;  // first, so the library's pointer to it is one to the whole
    JpegJob *job;
};
// All decoder state for one decode, kept on the heap. created records whether
// jpeg_create_decompress ran, so cleanup destroys only a created decompressor. data and size
// borrow the caller's string, which must outlive the decode.
struct JpegJob {
    jpeg_decompress_struct cinfo{};
    JpegErr err{};
    std::jmp_buf jump;
    bool created = false;
    const unsigned char *data = nullptr;  // the file's bytes
    unsigned long size = 0;
    QImage image;
    std::vector<unsigned char> line;
    char message[JMSG_LENGTH_MAX] = {};
};

// Pictures beyond these sizes are refused rather than allocated.
constexpr unsigned kMaxSide = 20000;
// The pixel budget is checked apart from the side limit. For example, 20000 x 20000 passes the
// side check but is 400 million pixels, so it is refused.
constexpr unsigned long long kMaxPixels = 100ull * 1000 * 1000;

// Installed as error_exit: it formats the library's message into the job and longjmps to runJpeg's
// setjmp, so it never returns to libjpeg. The cast works only because pub is JpegErr's first
// member.
void jpegErrorExit(j_common_ptr cinfo)
{
    JpegJob *job = reinterpret_cast<JpegErr *>(cinfo->err)->job;
    (*cinfo->err->format_message)(cinfo, job->message);
    std::longjmp(job->jump, 1);
}

// Replaces output_message so that libjpeg's warnings are dropped instead of printed.
void jpegSilent(j_common_ptr) {}

// Every failure in here, from the library or from the checks below, leaves by longjmp with
// job->message filled. It never returns early.
void readJpeg(JpegJob *job)
{
    jpeg_create_decompress(&job->cinfo);
    job->created = true;
    jpeg_mem_src(&job->cinfo, job->data, job->size);
    // TRUE makes a file without an image an error, which arrives through jpegErrorExit.
    jpeg_read_header(&job->cinfo, TRUE);
    // Dimensions are checked from the header, before anything is allocated. A zero side is refused
    // too, and the product is computed in 64 bits.
    if (job->cinfo.image_width == 0 || job->cinfo.image_height == 0 || job->cinfo.image_width > kMaxSide ||
        job->cinfo.image_height > kMaxSide ||
        (unsigned long long)job->cinfo.image_width * job->cinfo.image_height > kMaxPixels) {
        std::snprintf(job->message, sizeof job->message, "Picture too large");
        std::longjmp(job->jump, 1);
    }
    // CMYK and YCCK files are asked for as CMYK and converted by hand below. Every other colour
    // space is asked for as RGB, so that case yields three components per pixel.
    const bool cmyk = job->cinfo.jpeg_color_space == JCS_CMYK || job->cinfo.jpeg_color_space == JCS_YCCK;
    job->cinfo.out_color_space = cmyk ? JCS_CMYK : JCS_RGB;
    jpeg_start_decompress(&job->cinfo);
    const unsigned w = job->cinfo.output_width;
    const unsigned h = job->cinfo.output_height;
    // The target has three bytes per pixel, matching the RGB rows copied straight in. A null image
    // means the allocation failed.
    job->image = QImage(int(w), int(h), QImage::Format_RGB888);
    if (job->image.isNull()) {
        std::snprintf(job->message, sizeof job->message, "Out of memory");
        std::longjmp(job->jump, 1);
    }
    // One scanline of output: w * output_components bytes, which is 3 per pixel for RGB and 4 for
    // CMYK.
    job->line.resize(size_t(w) * unsigned(job->cinfo.output_components));
    while (job->cinfo.output_scanline < h) {
        // The row index is taken before the read, because jpeg_read_scanlines advances
        // output_scanline.
        const unsigned y = job->cinfo.output_scanline;
        JSAMPROW row = job->line.data();
        if (jpeg_read_scanlines(&job->cinfo, &row, 1) != 1)
            break;
        uchar *out = job->image.scanLine(int(y));
        if (!cmyk) {
            std::copy(job->line.begin(), job->line.begin() + ptrdiff_t(w) * 3, out);
        } else {
            // Adobe writes CMYK inverted: the stored values are 255 - ink.
            for (unsigned x = 0; x < w; ++x) {
                // The product of stored ink value and stored black gives the colour. For example,
                // c=200 and k=128 give 200*128/255 = 100, and c=255 with k=255 gives full 255.
                const unsigned c = job->line[x * 4], m = job->line[x * 4 + 1], ye = job->line[x * 4 + 2],
                               k = job->line[x * 4 + 3];
                out[x * 3] = uchar(c * k / 255);
                out[x * 3 + 1] = uchar(m * k / 255);
                out[x * 3 + 2] = uchar(ye * k / 255);
            }
        }
    }
    // Errors found while finishing also longjmp, so a truncated stream can still fail here.
    jpeg_finish_decompress(&job->cinfo);
}

// setjmp returns 0 on the first pass, so readJpeg runs and true is returned. A later longjmp lands
// here with 1, giving false.
bool runJpeg(JpegJob *job)
{
    if (setjmp(job->jump))
        return false;
    readJpeg(job);
    return true;
}

// The picture file's bytes, whole. It is opened by the path's own bytes,
// whatever the locale makes of them as text (a cover named M\xfcller.png
// under a UTF-8 locale is found), and the open never waits: a pipe or a
// device at the path cannot hold the window up, and anything but a regular
// file is refused. A file beyond the budget is refused before it is read.
std::string readPictureFile(const std::string &path)
{
    std::string bytes;
    int err = 0;
    // O_NONBLOCK keeps a FIFO or device from blocking the open. O_NOCTTY keeps a terminal from
    // becoming the controlling one.
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        err = errno;
    } else {
        // The read is capped at kMaxPictureFileBytes. A failure that leaves errno at 0 is turned
        // into EIO, so err is non-zero and the throw below always happens.
        if (!fileio::ReadOpenFile(fd, bytes, kMaxPictureFileBytes, true))
            err = errno ? errno : EIO;
        close(fd);
    }
    // The message names the file and adds fileio's explanation of the errno and the size budget.
    if (err)
        throw EFOpenError("Cannot open file " + systemtext::Name(path) + "\n" +
                          fileio::ReadProblem(path, err, kMaxPictureFileBytes));
    return bytes;
}

// Decodes the bytes with libjpeg and hands back an RGB32 image, or throws an Exception carrying
// libjpeg's message.
QImage decodeJpeg(const std::string &bytes, const std::string &path)
{
    auto job = std::make_unique<JpegJob>();
    job->data = reinterpret_cast<const unsigned char *>(bytes.data());
    job->size = static_cast<unsigned long>(bytes.size());
    // The back pointer is set before the library can report anything. error_exit and
    // output_message are overridden after jpeg_std_error, which fills in the defaults.
    job->err.job = job.get();
    job->cinfo.err = jpeg_std_error(&job->err.pub);
    job->err.pub.error_exit = jpegErrorExit;
    job->err.pub.output_message = jpegSilent;
    const bool ok = runJpeg(job.get());
    // Cleanup runs here, after the jump has landed, for success and failure alike. It runs only if
    // the decompressor was created.
    if (job->created)
        jpeg_destroy_decompress(&job->cinfo);
    if (!ok)
        throw Exception("JPEG error #" + std::string(job->message) + " in " + systemtext::Name(path));
    return job->image.convertToFormat(QImage::Format_RGB32);
}

} // namespace

// Always uses libjpeg, whatever the file's extension.
QImage DecodeJpegFile(const std::string &path) { return decodeJpeg(readPictureFile(path), path); }

// The lower-cased extension picks the decoder, so "COVER.JPG" takes the libjpeg path. Every other
// name goes to Qt's readers.
QImage LoadPictureFile(const std::string &path)
{
    const std::string ext = LowerCase(ExtractFileExt(path));
    const std::string bytes = readPictureFile(path);
    if (ext == ".jpg" || ext == ".jpeg")
        return decodeJpeg(bytes, path);
    // fromRawData does not copy: the buffer and reader read straight from bytes, which outlives
    // them both in this function.
    QByteArray array = QByteArray::fromRawData(bytes.data(), qsizetype(bytes.size()));
    QBuffer buffer(&array);
    buffer.open(QIODevice::ReadOnly);
    // The reader the name's extension calls for is tried first, then the
    // one the bytes call for, as when Qt reads a file by its name.
    QImageReader reader(&buffer, QByteArray::fromStdString(ext.empty() ? ext : ext.substr(1)));
    reader.setAllocationLimit(400);  // megabytes
    QImage image = reader.read();
    // A null image is turned into an exception that embeds the reader's own error text.
    if (image.isNull())
        throw Exception("Cannot load the picture " + systemtext::Name(path) + " (" +
                        systemtext::Embed(LocalBytes(reader.errorString())) + ")");
    return image;
}

// ---- the window -----------------------------------------------------------------------------

namespace {

const char *const kWipeQuestion = "Are you sure that you want to wipe-out this CD?";
const char *const kExportTitle = "Export to CSV";
// The fourth list column, "PIDS", is given width 0 and holds each row's catalogue section name.
const int kPidColumn = 3;

using entrytext::MemoText;
using entrytext::SetMemo;
using entrytext::SetText;
using entrytext::Text;

// The two characters of a time field; blank positions read as "0".
std::string twoDigits(const QLineEdit *e)
{
    // The text is trimmed first, so "5 " becomes "5" and is then padded to "05". An empty field
    // gives "00", and anything longer keeps its first two characters.
    std::string s = Trim(Text(e));
    for (char &c : s)
        if (c == ' ')
            c = '0';
    if (s.size() > 2)
        s = Copy(s, 1, 2);
    while (s.size() < 2)
        s.insert(s.begin(), '0');
    return s;
}

} // namespace

// Order matters here. setupUi must run before any ui member is touched, Pages is built over
// ExtTrackTexts, and the handlers are connected before FormCreate and the blank cover.
TModifyForm::TModifyForm(QWidget *parent) : QDialog(parent), ui(new Ui::TModifyForm)
{
    ui->setupUi(this);
    TEnhListView::PlainCellsIn(this);
    ModifyForm = this;
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    setFixedSize(688, 492);

    TEnhListView *v = ui->CDDBView;
    v->Columns.Add("ARTIST NAME", 292);
    v->Columns.Add("CD TITLE", 298);
    v->Columns.Add("TRACKS", 68, taCenter);
    // Width 0 hides the PID column while PIDOfRow still reads it.
    v->Columns.Add("PIDS", 0, taCenter);
    v->SetReadOnly(true);
    v->SetRowSelect(true);
    v->SetGridLines(true);
    v->HideSelection = false;
    v->SetColumnClick(false);
    v->SetOwnerDraw(true);
    v->SetSortType(stText);
    v->SaveHeader = false;
    v->HTMLSettings.Width = 100;

    TEntryPages::SetUpTitleList(ui->CDTracksView);
    Pages = TEntryPages::Make(*ui, ExtTrackTexts, this);

    // One validator shared by both time fields: up to two characters, each a digit or a space.
    auto *digits = new QRegularExpressionValidator(QRegularExpression("[0-9 ]{0,2}"), this);
    ui->MinEdit->setValidator(digits);
    ui->SecEdit->setValidator(digits);

    ExportPopUpMenu = new QMenu(this);
    ExportPopUpMenu->setObjectName("ExportPopUpMenu");
    ExportPopUpMenu->addAction(ui->ExportHTMLMenuItem);
    ExportPopUpMenu->addAction(ui->ExportDOCMenuItem);
    ExportPopUpMenu->addAction(ui->ExportXLSMenuItem);
    ExportPopUpMenu->addAction(ui->ExportCSVMenuItem);
    ExportPopUpMenu->addAction(ui->ExportCDPlyMenuItem);

    ConnectHandlers();
    FormCreate();
    Pages->NoPicture();
}

TModifyForm::~TModifyForm()
{
    if (ModifyForm == this)
        ModifyForm = nullptr;
    delete ui;
}

void TModifyForm::ConnectHandlers()
{
    using HandlerGuard::Guarded;
    using HandlerGuard::RunGuarded;
    // Every handler below runs through HandlerGuard, so an exception from one of them is dealt
    // with there instead of escaping into Qt's event loop.
    ui->CDDBView->OnSelectItem = [this](TEnhListView *, TListItem *item, bool selected) {
        RunGuarded([&] { CDDBViewSelectItem(item, selected); });
    };
    // textEdited fires only on user edits, never on setText. Loading a disc into these fields
    // therefore marks nothing changed.
    connect(ui->ArtistEdit, &QLineEdit::textEdited, this, Guarded([this] {
                ArtistEditKeyPress();  // also an edit made without a key (a paste with the mouse)
                ArtistEditChange();
            }));
    connect(ui->CDTitleEdit, &QLineEdit::textEdited, this, Guarded([this] {
                ArtistEditKeyPress();
                CDTitleEditChange();
            }));
    connect(ui->SaveDBBtn, &QPushButton::clicked, this, Guarded([this] { SaveDBBtnClick(); }));
    connect(ui->WipeCDBtn, &QPushButton::clicked, this, Guarded([this] { WipeCDBtnClick(); }));
    connect(ui->OkTimeBtn, &QPushButton::clicked, this, Guarded([this] { OkTimeBtnClick(); }));
    connect(ui->ChangeBtn, &QPushButton::clicked, this, Guarded([this] { ChangeBtnClick(); }));
    connect(ui->ClearBtn, &QPushButton::clicked, this, Guarded([this] { ClearBtnClick(); }));
    connect(ui->StretchBtn, &QPushButton::clicked, this, Guarded([this] { StretchBtnClick(); }));
    connect(ui->ExportDBBtn, &QPushButton::clicked, this, Guarded([this] { ExportDBBtnClick(); }));
    // Exit rejects the dialog, which reaches done() and so FormClose.
    connect(ui->ExitBtn, &QPushButton::clicked, this, &QDialog::reject);
    connect(ui->ExportHTMLMenuItem, &QAction::triggered, this, Guarded([this] { ExportHTMLMenuItemClick(); }));
    connect(ui->ExportDOCMenuItem, &QAction::triggered, this, Guarded([this] { ExportDOCMenuItemClick(); }));
    connect(ui->ExportXLSMenuItem, &QAction::triggered, this, Guarded([this] { ExportXLSMenuItemClick(); }));
    connect(ui->ExportCSVMenuItem, &QAction::triggered, this, Guarded([this] { ExportCSVMenuItemClick(); }));
    connect(ui->ExportCDPlyMenuItem, &QAction::triggered, this, Guarded([this] { ExportCDPlyMenuItemClick(); }));

    ui->CDTracksView->OnSelectItem = [this](TEnhListView *, TListItem *, bool) {
        RunGuarded([&] { CDTracksViewSelectItem(); });
    };
    ui->CDTracksView->OnEdited = [this](TEnhListView *, TListItem *item, std::string &s) {
        RunGuarded([&] { CDTracksViewEdited(item, s); });
    };
    ui->CDTracksView->OnKeyUp = [this](TEnhListView *, int &key, Qt::KeyboardModifiers) {
        RunGuarded([&] { CDTracksViewKeyUp(key); });
    };

    // These widgets' key presses and EXTMemo's focus loss are routed through eventFilter.
    for (QWidget *w : {static_cast<QWidget *>(ui->ArtistEdit), static_cast<QWidget *>(ui->CDTitleEdit),
                       static_cast<QWidget *>(ui->MinEdit), static_cast<QWidget *>(ui->SecEdit),
                       static_cast<QWidget *>(ui->EXTMemo), static_cast<QWidget *>(ui->EXTDMemo)})
        w->installEventFilter(this);
}

// Turns key presses into the key codes the handlers expect: Enter becomes 13 and Escape becomes
// 27. Keys with no text, such as arrows or modifiers, are not treated as typing. Every event still
// passes on to the base filter unless it is consumed.
bool TModifyForm::eventFilter(QObject *watched, QEvent *e)
{
    if (e->type() == QEvent::KeyPress) {
        auto *k = static_cast<QKeyEvent *>(e);
        const bool enter = k->key() == Qt::Key_Return || k->key() == Qt::Key_Enter;
        const bool typed = !k->text().isEmpty() || enter;
        if (watched == ui->ArtistEdit || watched == ui->CDTitleEdit) {
            if (typed)
                HandlerGuard::RunGuarded([&] { ArtistEditKeyPress(); });
        } else if (watched == ui->MinEdit || watched == ui->SecEdit) {
            if (typed)
                HandlerGuard::RunGuarded([&] { MinEditKeyPress(enter ? 13 : k->key()); });
            if (enter)
                return true;  // applied here, never the dialog's default button
        } else if (watched == ui->EXTMemo || watched == ui->EXTDMemo) {
            if (typed)
                HandlerGuard::RunGuarded([&] { EXTDMemoKeyPress(k->key() == Qt::Key_Escape ? 27 : k->key()); });
        }
    } else if (e->type() == QEvent::FocusOut && watched == ui->EXTMemo) {
        HandlerGuard::RunGuarded([&] { EXTMemoExit(); });
    }
    return QDialog::eventFilter(watched, e);
}

void TModifyForm::showEvent(QShowEvent *e)
{
    QDialog::showEvent(e);
    // FormShow runs after the base showEvent, so it sees the dialog already shown.
    HandlerGuard::RunGuarded([this] { FormShow(); });
}

void TModifyForm::done(int result)
{
    // FormClose runs only for a visible dialog, so it happens once per showing.
    if (isVisible())
        HandlerGuard::RunGuarded([this] { FormClose(); });
    QDialog::done(result);
}

// ---- helpers ------------------------------------------------------------------------------------

std::string TModifyForm::PIDOfRow(const TListItem *row) { return row ? row->CellText(kPidColumn) : std::string(); }

// A linear, case-insensitive scan of the hidden PID column. An empty PID (no disc selected)
// matches no row.
TListItem *TModifyForm::RowOfPID(const std::string &pid) const
{
    if (pid.empty())
        return nullptr;
    for (int r = 0; r < ui->CDDBView->Items.Count(); ++r) {
        TListItem *row = ui->CDDBView->Items[r];
        if (SameText(PIDOfRow(row), pid))
            return row;
    }
    return nullptr;
}

void TModifyForm::MarkChanged()
{
    // Enabling Save is also the "pending edits" flag that CDDBViewSelectItem and FormClose test.
    CatalogueChanged = true;
    ui->SaveDBBtn->setEnabled(true);
}

std::string TModifyForm::PrepareFolder(const char *name)
{
    // Falls back to the current directory when there is no main form.
    return PrepareAppFolder(MainForm ? MainForm->AppDir : std::string("."), name);
}

void TModifyForm::ShowExportPanel(bool show)
{
    ui->ExportPanel->setVisible(show);
    // Raised and repainted at once, so the panel is on screen before the export blocks the event
    // loop.
    if (show) {
        ui->ExportPanel->raise();
        ui->ExportPanel->repaint();
    }
}

std::string TModifyForm::ExportFileName(const std::string &chosen, const std::string &extension)
{
    return Dialogs::WithDefaultExt(chosen, extension);
}

// Only the four list formats are handled here; the CD Player export has its own path.
void TModifyForm::RunListExport(TEnhListView &list, ListExport kind, const std::string &fileName)
{
    switch (kind) {
    case ListExport::HTML:
        list.SaveToHTML(fileName);
        break;
    case ListExport::DOC:
        list.SaveToDOC(fileName);
        break;
    case ListExport::XLS:
        list.SaveToXLS(fileName);
        break;
    case ListExport::CSV:
        list.SaveToCSV(fileName);
        break;
    }
}

// ---- showing and closing ------------------------------------------------------------------------

void TModifyForm::FormCreate()
{
    QWidget *group = ui->CDDBGroup;
    QWidget *panel = ui->ExportPanel;
    // Centres the panel in the group box. For example, a group 600 wide and a panel 200 wide give
    // x = 300 - 100 = 200.
    panel->move(group->width() / 2 - panel->width() / 2, group->height() / 2 - panel->height() / 2);
    ui->CDDBView->Delimiter = ',';
}

// Rows are added in CDSections' order. CDSections is then rebuilt from the rows as the list holds
// them, so the two follow the same row order.
void TModifyForm::FillList()
{
    TEnhListView *v = ui->CDDBView;
    v->BeginUpdate();
    v->Items.Clear();
    for (int s = 0; s < CDSections->Count(); ++s) {
        const std::string pid = (*CDSections)[s];
        TListItem *row = v->Items.Add();
        // A missing artist or title shows as catalogue::kUnknown, and a missing track count shows
        // as 0.
        row->SetCaption(CatalogueIni->ReadString(pid, catalogue::kArtist, catalogue::kUnknown));
        row->SubItems.Add(CatalogueIni->ReadString(pid, catalogue::kTitle, catalogue::kUnknown));
        row->SubItems.Add(IntToStr(CatalogueIni->ReadInteger(pid, catalogue::kTotalTracks, 0)));
        row->SubItems.Add(pid);
    }
    v->EndUpdate();
    CDSections->Clear();
    for (int r = 0; r < v->Items.Count(); ++r)
        CDSections->Add(PIDOfRow(v->Items[r]));
}

void TModifyForm::FormShow()
{
    // The per-showing state is reset before the open. If the open fails, the dialog stays up with
    // no catalogue, and the handlers that need one return early on a null CatalogueIni.
    DiscCount = 0;
    CatalogueChanged = false;
    Closing = false;
    unwritten_ = false;
    try {
        CatalogueIni = catalogue::Open(MainForm->CatalogueFile);
    } catch (const std::exception &) {
        CatalogueIni.reset();
        MainForm->ErrorBox(catalogue::kErrorOpening);
        return;
    }
    CDSections = std::make_unique<TStringList>();
    CatalogueIni->ReadSections(*CDSections);
    DiscCount = CDSections->Count();
    SetText(ui->TotalCDsStatic, IntToStr(DiscCount));
    // Text sorting is restored here, because typing in the artist or title fields turns it off.
    ui->CDDBView->SetSortType(stText);
    FillList();
    ui->ExportDBBtn->setEnabled(DiscCount > 0);
    ui->TracksPage->setCurrentIndex(0);
    ui->CDDBView->SetOwnerDraw(false);
}

void TModifyForm::FormClose()
{
    if (CatalogueIni) {
        // The file is moved out first, so CatalogueIni is null afterwards even if UpdateFile
        // throws.
        std::unique_ptr<TMemIniFile> ini = std::move(CatalogueIni);
        CDSections.reset();
        try {
            // Only changes that are not in the file yet (a failed save) are
            // written: a look through the catalogue leaves the file alone.
            if (unwritten_)
                ini->UpdateFile();
            unwritten_ = false;
        } catch (...) {
            // Reported, and the window still closes in order.
            HandlerGuard::ShowException(std::current_exception());
        }
    }
    CDSections.reset();
    TEnhListView *v = ui->CDDBView;
    v->BeginUpdate();
    // Closing is set before the list is cleared. Any deselection the clear reports then takes the
    // ShowNoDisc branch of CDDBViewSelectItem.
    Closing = true;
    v->Items.Clear();
    v->EndUpdate();
    ui->TracksPage->setEnabled(false);
    ui->TracksPage->setCurrentIndex(0);
    // Save still enabled means unsaved edits at close. The main form's compilation is discarded
    // then, as it is after a save or wipe-out.
    if (CatalogueChanged && ui->SaveDBBtn->isEnabled())
        MainForm->DiscardCompilation();
}

void TModifyForm::ShowNoDisc()
{
    CurrentPID.clear();
    ui->ArtistEdit->clear();
    ui->CDTitleEdit->clear();
    ui->CDTPT->clear();
    ui->CDCateg->clear();
    ui->CDTracksView->Items.Clear();
    ui->EXTTList->Items.Clear();
    Pages->ClearTrackMemo();
    SetMemo(ui->EXTDMemo, std::string());
    ui->TracksPage->setEnabled(false);
    ui->WipeCDBtn->setEnabled(false);
    ui->SaveDBBtn->setEnabled(false);
    ui->ArtistEdit->setEnabled(false);
    ui->CDTitleEdit->setEnabled(false);
}

// ---- the list -------------------------------------------------------------------------------------

void TModifyForm::CDDBViewSelectItem(TListItem *item, bool selected)
{
    // Runs for both selection and deselection. SelectedRow records the row either way.
    if (!item)
        return;
    SelectedRow = item->Index();
    if (selected) {
        const std::string pid = PIDOfRow(item);
        SetText(ui->ArtistEdit, item->Caption());
        SetText(ui->CDTitleEdit, item->CellText(1));
        ui->WipeCDBtn->setEnabled(true);
        // An enabled Save means the disc being left has unsaved edits. Its row is reset while
        // CurrentPID still names it, before CurrentPID moves on below.
        if (ui->SaveDBBtn->isEnabled()) {
            // Changes to the disc being left are dropped: its row shows what
            // is stored for it again.
            if (TListItem *left = RowOfPID(CurrentPID); left && CatalogueIni) {
                left->SubItems.Put(0, CatalogueIni->ReadString(CurrentPID, catalogue::kTitle, std::string()));
                left->SetCaption(CatalogueIni->ReadString(CurrentPID, catalogue::kArtist, std::string()));
            }
            ui->SaveDBBtn->setEnabled(false);
        }
        ui->ArtistEdit->setEnabled(true);
        ui->CDTitleEdit->setEnabled(true);
        ui->TracksPage->setEnabled(true);
        CurrentPID = pid;
        // Without an open catalogue, only the artist and title fields are filled.
        if (!CatalogueIni)
            return;
        TMemIniFile &ini = *CatalogueIni;
        const int n = catalogue::ReadTrackCount(ini, pid);
        SetText(ui->CDTPT, ini.ReadString(pid, catalogue::kTpt, std::string()));
        SetText(ui->CDCateg, ini.ReadString(pid, catalogue::kCategory, std::string()));

        ui->CDTracksView->BeginUpdate();
        ui->EXTTList->BeginUpdate();
        ui->CDTracksView->Items.Clear();
        ui->EXTTList->Items.Clear();
        Pages->ClearTrackMemo();
        // Track texts are cleared and refilled by track index. Each stays in its stored form until
        // Pages shows or stores it.
        ExtTrackTexts.fill(std::string());
        for (int i = 0; i < n; ++i) {
            const std::string title = ini.ReadString(pid, catalogue::TrackKey(i), std::string());
            TListItem *row = ui->CDTracksView->Items.Add();
            row->SetCaption(title);
            row->SubItems.Add(ini.ReadString(pid, catalogue::TimeKey(i), std::string()));
            ui->EXTTList->Items.Add()->SetCaption(title);
            ExtTrackTexts[size_t(i)] = ini.ReadString(pid, catalogue::ExttKey(i), std::string());
        }
        ui->EXTTList->EndUpdate();
        ui->CDTracksView->EndUpdate();
        // The time fields are refreshed for the freshly cleared track list. With nothing selected
        // there, they show "00".
        CDTracksViewSelectItem();
        ui->EXTMemo->setEnabled(false);
        SetMemo(ui->EXTDMemo, UnescapeExtendedDiscText(ini.ReadString(pid, catalogue::kExtd, std::string())));

        CoverPath = ini.ReadString(pid, catalogue::kCoverImg, std::string());
        StretchCover = ini.ReadBool(pid, catalogue::kStretchCover, false);
        Pages->ShowStoredCover(CoverPath, StretchCover);
    } else if (Closing) {
        ShowNoDisc();
    }
}

// ---- artist and title ---------------------------------------------------------------------------

void TModifyForm::ArtistEditKeyPress()
{
    MarkChanged();
    // Sorting is turned off so that the row whose caption is being typed into does not move.
    ui->CDDBView->SetSortType(stNone);
}

void TModifyForm::ArtistEditChange()
{
    const std::string s = Text(ui->ArtistEdit);
    // Empty text is not copied to the row, so the row keeps its last non-empty value.
    if (s.empty())
        return;
    if (TListItem *row = RowOfPID(CurrentPID))
        row->SetCaption(s);
}

void TModifyForm::CDTitleEditChange()
{
    const std::string s = Text(ui->CDTitleEdit);
    if (s.empty())
        return;
    if (TListItem *row = RowOfPID(CurrentPID))
        row->SubItems.Put(0, s);
}

// ---- tracks ---------------------------------------------------------------------------------------

void TModifyForm::CDTracksViewSelectItem()
{
    // Times are "mm:ss", so "03:45" gives minutes "03" and seconds "45". With no selected track,
    // the fields show "00" and are disabled.
    TListItem *row = ui->CDTracksView->Selected();
    if (row) {
        const std::string time = row->CellText(1);
        SetText(ui->MinEdit, Copy(time, 1, 2));
        SetText(ui->SecEdit, Copy(time, 4, 2));
    } else {
        ui->MinEdit->setText("00");
        ui->SecEdit->setText("00");
    }
    ui->MinEdit->setEnabled(row != nullptr);
    ui->SecEdit->setEnabled(row != nullptr);
    ui->OkTimeBtn->setEnabled(row != nullptr);
}

void TModifyForm::CDTracksViewEdited(TListItem *, std::string &)
{
    MarkChanged();
}

void TModifyForm::CDTracksViewKeyUp(int key) { TEntryPages::TitleListKeyUp(ui->CDTracksView, key); }

void TModifyForm::MinEditKeyPress(int key)
{
    MarkChanged();
    // 13 is what eventFilter passes for Enter, so Enter in a time field applies the time.
    if (key == 13)
        OkTimeBtnClick();
}

void TModifyForm::OkTimeBtnClick()
{
    TListItem *row = ui->CDTracksView->Selected();
    if (!row)
        return;
    // The total must be recomputed before the cell is rewritten, because RecomputeTotalTime
    // subtracts the time still in the cell.
    SetText(ui->CDTPT, RecomputeTotalTime(row->Index()));
    row->SubItems.Put(0, twoDigits(ui->MinEdit) + ":" + twoDigits(ui->SecEdit));
}

// Swaps one track's old time for the edited one in the total. For example, a total "40:00" (2400
// s), old "03:45" (225 s) and edited 4:10 (250 s) give 2425 s, which is "40:25".
std::string TModifyForm::RecomputeTotalTime(int row)
{
    const int edited = StrToIntDef(twoDigits(ui->MinEdit), 1) * 60 + StrToIntDef(twoDigits(ui->SecEdit), 0);
    TListItem *item = ui->CDTracksView->Items[row];
    const int old = TMainForm::TimeToSeconds(item ? item->CellText(1) : std::string());
    const int total = TMainForm::TimeToSeconds(Text(ui->CDTPT));
    const int t = total + edited - old;
    const int m = t / 60;
    const int s = t - m * 60;
    return tape::LeadingZero(m) + ":" + tape::LeadingZero(s);
}

// ---- extended texts ---------------------------------------------------------------------------------

void TModifyForm::StoreTrackMemo() { Pages->StoreTrackMemo(); }

void TModifyForm::EXTTListSelectItem() { Pages->TrackListSelectItem(); }

void TModifyForm::EXTMemoExit() { StoreTrackMemo(); }

void TModifyForm::EXTTListExit() { StoreTrackMemo(); }

void TModifyForm::ExtentedTrksSheetExit() { Pages->TrackTextsSheetExit(); }

// Escape (27) leaves the catalogue unchanged; any other typed key marks it changed.
void TModifyForm::EXTDMemoKeyPress(int key)
{
    if (key != 27)
        MarkChanged();
}

std::string TModifyForm::EscapeExtendedDiscText() { return catalogue::EncodeExtendedText(MemoText(ui->EXTDMemo)); }

std::string TModifyForm::EscapeExtendedTrackText(int i) { return Pages->StoredTrackText(i); }

std::string TModifyForm::UnescapeExtendedDiscText(const std::string &value) { return catalogue::DecodeExtendedText(value); }

std::string TModifyForm::UnescapeExtendedTrackText(const std::string &value)
{
    return catalogue::DecodeExtendedText(value);
}

void TModifyForm::VisitAllPages() { Pages->VisitAllPages(); }

// ---- cover ----------------------------------------------------------------------------------------------

void TModifyForm::ChangeBtnClick()
{
    // The chooser's result is empty when cancelled, and then nothing changes. A new cover always
    // starts unstretched.
    const std::optional<std::string> chosen = Pages->ChooseCover(this, MainForm ? MainForm->AppDir : ".");
    if (!chosen)
        return;
    CoverPath = *chosen;
    StretchCover = false;
    MarkChanged();
}

void TModifyForm::ClearBtnClick()
{
    Pages->NoPicture();
    StretchCover = false;
    CoverPath.clear();
    MarkChanged();
}

void TModifyForm::StretchBtnClick()
{
    // The stretch state comes back from Pages after it toggles the shown cover.
    StretchCover = Pages->ToggleStretch();
    MarkChanged();
}

// ---- save and wipe-out --------------------------------------------------------------------------------

void TModifyForm::SaveDBBtnClick()
{
    // Does nothing without a selected disc or an open catalogue. The user may also refuse to lose
    // the main form's compilation.
    if (CurrentPID.empty() || !CatalogueIni)
        return;
    if (MainForm->CompilationExists() && MainForm->ConfirmLoseCompilation(this) != Dialogs::Button::Yes)
        return;
    CatalogueChanged = true;
    ui->SaveDBBtn->setEnabled(false);
    MainForm->CompilationLoaded = false;
    try {
        // The pages are visited and the track memo stored first, so every page's current text is
        // in place before it is read.
        VisitAllPages();
        StoreTrackMemo();
        TMemIniFile &ini = *CatalogueIni;
        const std::string &pid = CurrentPID;
        // Set before the first write, so that if any write or the flush fails, FormClose will try
        // UpdateFile again.
        unwritten_ = true;
        ini.WriteString(pid, catalogue::kArtist, Text(ui->ArtistEdit));
        ini.WriteString(pid, catalogue::kTitle, Text(ui->CDTitleEdit));
        ini.WriteString(pid, catalogue::kTpt, Text(ui->CDTPT));
        ini.WriteString(pid, catalogue::kCoverImg, CoverPath);
        ini.WriteBool(pid, catalogue::kStretchCover, StretchCover);
        ini.WriteString(pid, catalogue::kExtd, EscapeExtendedDiscText());
        // The track count is taken from the file. Only as many tracks as both the file and the
        // list hold are written.
        const int n = catalogue::ReadTrackCount(ini, pid);
        for (int i = 0; i < n && i < ui->CDTracksView->Items.Count(); ++i) {
            TListItem *row = ui->CDTracksView->Items[i];
            ini.WriteString(pid, catalogue::TrackKey(i), row->Caption());
            ini.WriteString(pid, catalogue::TimeKey(i), row->CellText(1));
            ini.WriteString(pid, catalogue::ExttKey(i), EscapeExtendedTrackText(i));
        }
        ini.UpdateFile();
        unwritten_ = false;
        MainForm->DiscardCompilation();
    } catch (const std::exception &) {
        MainForm->ErrorBox(catalogue::kErrorSaving);
        // On failure, Save is enabled again and unwritten_ stays true.
        ui->SaveDBBtn->setEnabled(true);  // the user can try again
    }
}

void TModifyForm::WipeCDBtnClick()
{
    if (CurrentPID.empty() || !CatalogueIni)
        return;
    if (MainForm->CompilationExists() && MainForm->ConfirmLoseCompilation(this) != Dialogs::Button::Yes)
        return;
    // This is a second confirmation, defaulting to No, after the compilation check.
    if (Dialogs::MessageBox(this, kWipeQuestion, "Warning", Dialogs::Button::Yes | Dialogs::Button::No,
                            Dialogs::Icon::Warning, Dialogs::Button::No) != Dialogs::Button::Yes)
        return;
    CatalogueChanged = true;
    // unwritten_ stays true if UpdateFile throws, so FormClose retries the flush. The exception
    // itself goes on to HandlerGuard.
    unwritten_ = true;
    CatalogueIni->EraseSection(CurrentPID);
    CatalogueIni->UpdateFile();
    unwritten_ = false;

    // The sections are read again from the updated file, then the list is rebuilt. The first
    // remaining disc is selected, or the pages are blanked when none is left.
    CDSections = std::make_unique<TStringList>();
    CatalogueIni->ReadSections(*CDSections);
    DiscCount = CDSections->Count();
    SetText(ui->TotalCDsStatic, IntToStr(DiscCount));
    FillList();
    if (ui->CDDBView->Items.Count() > 0) {
        ui->CDDBView->SelectItem(0);
    } else {
        ShowNoDisc();
        ui->ExportDBBtn->setEnabled(false);
        Pages->NoPicture();
        ui->TracksPage->setCurrentIndex(0);
    }
    MainForm->DiscardCompilation();
}

// ---- exports ------------------------------------------------------------------------------------------------

void TModifyForm::ExportDBBtnClick() { ExportPopUpMenu->popup(QCursor::pos()); }

// The filter is remembered in ExportFilter for the CD Player dialog. PanelShown hides the panel on
// every way out, including a throw. A null message (CSV) leaves export errors to HandlerGuard
// instead of an error box.
void TModifyForm::ListExportClick(ListExport kind, const char *filter, const char *extension, const char *message)
{
    Dialogs::FileRequest request;
    request.owner = this;
    request.title = kExportTitle;
    request.filter = filter;
    request.initialDir = PrepareFolder("Exports");
    // The dialog gives the name back with the extension, asked about as
    // the file that is written.
    request.defaultExt = extension;
    request.options = Dialogs::ofOverwritePrompt;
    ExportFilter = filter;
    const std::optional<std::string> chosen = Dialogs::SaveFile(request);
    if (!chosen)
        return;
    repaint();
    const std::string &name = *chosen;
    struct PanelShown {
        TModifyForm *form;
        ~PanelShown() { form->ShowExportPanel(false); }
    } shown{this};
    ShowExportPanel(true);
    if (!message) {
        RunListExport(*ui->CDDBView, kind, name);
        return;
    }
    try {
        RunListExport(*ui->CDDBView, kind, name);
    } catch (const std::exception &e) {
        MainForm->ErrorBox(ExportFailureText(e, message));
    }
}

std::string TModifyForm::ExportFailureText(const std::exception &e, const std::string &missingProgram)
{
    // Three cases: a missing server gives the caller's text for that format, running out of memory
    // gives a fixed text, and anything else gives the exception's own what().
    if (TEnhListView::ServerMissing(e))
        return missingProgram;
    if (dynamic_cast<const std::bad_alloc *>(&e))
        return "Not enough memory to complete the export.";
    return e.what();
}

void TModifyForm::ExportHTMLMenuItemClick()
{
    ListExportClick(ListExport::HTML, "HTML Files (*.html)|*.html", ".html",
                    "OLE error. The Application may not be installed.");
}

void TModifyForm::ExportDOCMenuItemClick()
{
    ListExportClick(ListExport::DOC, "DOC Files (*.docx)|*.docx", ".docx",
                    "OLE server not found. Please install Word first.");
}

void TModifyForm::ExportXLSMenuItemClick()
{
    ListExportClick(ListExport::XLS, "XLS Files (*.xlsx)|*.xlsx", ".xlsx",
                    "OLE server not found. Please install Excel first.");
}

void TModifyForm::ExportCSVMenuItemClick() { ListExportClick(ListExport::CSV, "CSV Files (*.csv)|*.csv", ".csv", nullptr); }

void TModifyForm::ExportCDPlyMenuItemClick()
{
    const std::string folder = cdplayer::WindowsFolder();
    // An empty folder from cdplayer ends the export before any dialog opens.
    if (folder.empty())
        return;
    Dialogs::FileRequest request;
    request.owner = this;
    request.title = kExportTitle;
    request.filter = ExportFilter;
    request.initialDir = folder;
    request.fileName = cdplayer::kFileName;
    // What is written is a CD Player file, whatever the list exports'
    // filter shows: a name typed without it gets ".ini".
    request.defaultExt = "ini";
    request.options = Dialogs::ofOverwritePrompt;
    const std::optional<std::string> chosen = Dialogs::SaveFile(request);
    if (!chosen)
        return;
    repaint();
    struct PanelShown {
        TModifyForm *form;
        ~PanelShown() { form->ShowExportPanel(false); }
    } shown{this};
    ShowExportPanel(true);
    // The file is built from the catalogue file on disk. Changes not yet saved are not part of it.
    cdplayer::ExportFile(MainForm->CatalogueFile, *chosen);
}
