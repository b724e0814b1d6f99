#include "webupdate/Update.h"

#include "controls/Animate.h"
#include "platform/Cp1252.h"
#include "platform/Dialogs.h"
#include "platform/Graphics.h"
#include "platform/HandlerGuard.h"
#include "platform/IniFiles.h"
#include "platform/Rtl.h"
#include "platform/SystemText.h"

#include "ui_Update.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QStyle>
#include <QTimer>

#include <climits>
#include <cmath>
#include <cstdio>
#include <string_view>

#ifndef MIXDECK_UPDATE_URL
#define MIXDECK_UPDATE_URL ""
#endif

const char *const NoUpdateAddressText = "No update address is configured";
const char *const UpdateFailedText = "Update Failed.";
const char *const UpdateInstalledButText = "Update Installed. Then failed: ";
const char *const UpdaterFailedText = "The last update could not do everything:";
const char *const UpdateWaitsText = "Update Waits For The Next Start.";

std::string BuiltInUpdateAddress() { return MIXDECK_UPDATE_URL; }

std::string ConfiguredUpdateAddress(const std::string &settingsFile)
{
    std::string address;
    if (!settingsFile.empty())
        address = Rtl::Trim(TProfileText(TWebUpdate::ReadRegistry(settingsFile)).ReadString("Update", "URL", ""));
    return address.empty() ? BuiltInUpdateAddress() : address;
}

std::string SettingsNotUsedText(const std::string &why)
{
    // Whether the words end a sentence: only the program's own words can;
    // a name or the system's reason at the end (a file "notes." too) does
    // not.
    bool ended = false;
    systemtext::Parts(
        why,
        [&ended](std::string_view plain) {
            const size_t last = plain.find_last_not_of(' ');
            if (last != std::string_view::npos)
                ended = plain[last] == '.' || plain[last] == '!' || plain[last] == '?';
        },
        [&ended](const std::string &) { ended = false; });
    const size_t end = why.find_last_not_of(' ');
    const std::string trimmed = end == std::string::npos ? std::string() : why.substr(0, end + 1);
    return trimmed + (trimmed.empty() || ended ? "" : ".") + (trimmed.empty() ? "" : " ") +
           "Nothing was asked of the update server.";
}

void SetupMainWebUpdate(TWebUpdate &w)
{
    w.UpdateType = TWebUpdateType::httpUpdate;
    w.UpdateConnect = TWebUpdateConnect::wucConnectPrompt;
    w.UpdateUpdate = TWebUpdateUpdate::wuuPromptOnce;
    w.Signature = "WebUpdate";
    w.SignatureCheck = true;
    w.DateFormat = "dd/mm/yyyy";
    w.DateSeparator = '/';
    w.TimeFormat = "hh:nn";
    w.TimeSeparator = ':';
    w.Port = 21;
}

// ---- texts ------------------------------------------------------------------------------------

namespace {

// "0" before a number below 10.
std::string LeadingZero(int n) { return (n < 10 ? "0" : "") + Rtl::IntToStr(n); }

// The number with two decimals and at least two digits before the point
// (the format "00.00").
std::string TwoByTwo(float v)
{
    char buf[64];
    std::snprintf(buf, sizeof buf, "%05.2f", double(v));
    return buf;
}

// The file-name part of a path or address.
std::string FileNamePart(const std::string &path)
{
    const size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Label colours and fonts: the window's look.
void Look(QWidget *w, TColor color, int pixels, bool italic = false)
{
    QFont f(QStringLiteral("Arial"));
    f.setStyleHint(QFont::SansSerif);
    f.setPixelSize(pixels);
    f.setBold(true);
    f.setItalic(italic);
    w->setFont(f);
    // The colour of an enabled control: a disabled one keeps the style's
    // grey, caption and all.
    QPalette p = w->palette();
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
        p.setColor(group, QPalette::WindowText, ColorToQColor(color));
        p.setColor(group, QPalette::ButtonText, ColorToQColor(color));
    }
    w->setPalette(p);
}

void SetLabelColor(QWidget *w, TColor color)
{
    QPalette p = w->palette();
    p.setColor(QPalette::WindowText, ColorToQColor(color));
    w->setPalette(p);
}

int ClampInt(int64_t v) { return int(std::clamp<int64_t>(v, 0, INT_MAX)); }

} // namespace

std::string ControlFileProgressText(int64_t pos, int64_t size)
{
    return Rtl::IntToStr(pos) + "bytes of " + Rtl::IntToStr(size) + "bytes";
}

std::string FileProgressText(int64_t pos, int64_t size)
{
    const float posMB = float(pos) / 1048576.0f;
    const float sizeMB = float(size) / 1048576.0f;
    std::string text = TwoByTwo(posMB) + "MB / " + TwoByTwo(sizeMB) + "MB";
    if (size > 0) {
        const float percent = posMB * 100.0f / sizeMB;
        text += " (" + Rtl::IntToStr(std::lround(double(percent))) + "%)";
    }
    return text;
}

std::string EstimatedTimeText(int64_t maxBytes, int64_t posBytes, int elapsedSeconds)
{
    const int64_t maxKB = maxBytes / 1024;
    const int64_t posKB = posBytes / 1024;
    const int64_t speed = elapsedSeconds > 0 ? posKB / elapsedSeconds : 0;
    char speedText[48];
    std::snprintf(speedText, sizeof speedText, "%.2f", double(speed));
    const std::string tail = std::string(" (At ") + speedText + " KB/sec)";
    if (speed < 1 || maxKB <= 0)
        return "??:??:??" + tail;
    // More received than announced leaves nothing to wait for.
    const float remaining = std::max(0.0f, float(maxKB) / float(speed) - float(elapsedSeconds));
    const int hours = int(std::trunc(remaining / 3600.0f));
    const int wholeMinutes = int(std::trunc(remaining / 60.0f));
    const int minutes = wholeMinutes % 60;
    const int seconds = int(std::trunc(remaining - 60.0f * float(wholeMinutes)));
    return LeadingZero(hours) + ":" + LeadingZero(minutes) + ":" + LeadingZero(seconds) + tail;
}

std::string FilesInstalledText(const std::vector<std::string> &installed, int attempted)
{
    std::string text = std::to_string(installed.size()) + " of " + std::to_string(attempted) + " files installed";
    for (size_t i = 0; i < installed.size(); ++i)
        text += (i == 0 ? ": " : ", ") + installed[i];
    return text;
}

std::string WaitsForStartText(const std::vector<std::string> &installed, int attempted)
{
    if (installed.empty())
        return UpdateWaitsText;
    return FilesInstalledText(installed, attempted) + ". The rest waits for the next start.";
}

std::string StoppedText(const std::vector<std::string> &installed, int attempted)
{
    if (attempted > int(installed.size()))
        return "Stopped: " + FilesInstalledText(installed, attempted);
    // Ended between two files: how many more the list would have brought is
    // not known yet, so no total is claimed.
    std::string text = "Stopped before the update was finished: " + std::to_string(installed.size()) +
                       (installed.size() == 1 ? " file" : " files") + " installed";
    for (size_t i = 0; i < installed.size(); ++i)
        text += (i == 0 ? ": " : ", ") + installed[i];
    return text;
}

std::string TransferVerdictText(TWebUpdate::TFailure failure, int status)
{
    using F = TWebUpdate::TFailure;
    const std::string code = " (" + std::to_string(status) + ").";
    switch (failure) {
    case F::Denied:
        return "Server Refused Access" + code;
    case F::ServerError:
        return "Server Error" + code;
    case F::Unexpected:
        return "Unexpected Server Answer" + code;
    case F::Stalled:
        return "Transfer Stalled.";
    case F::TimedOut:
        return "Connection Timed Out.";
    case F::Refused:
        return "Update Source Refused.";
    case F::Unreachable:
        return "Server Not Reached.";
    case F::Redirects:
        return "Too Many Redirections.";
    case F::NotHttp:
        return "Server Did Not Answer In HTTP.";
    case F::Reset:
        return "Connection Reset.";
    case F::CertificateAsked:
        return "Client Certificate Asked For.";
    case F::TlsAlert:
        return "Secure Connection Ended.";
    case F::Malformed:
        return "Server Answer Unreadable.";
    case F::Failed:
        return "Download Failed.";
    case F::NotFound:
        return "Web Update File Not Found.";
    case F::None:
        break;
    }
    return UpdateFailedText;
}

bool StatusVersionText(const std::string &s, std::string &version)
{
    const size_t comma = s.find(',');
    if (comma == std::string::npos)
        return false;
    size_t first = comma;
    while (first > 0 && s[first - 1] >= '0' && s[first - 1] <= '9')
        --first;
    version = s.substr(first);
    for (char &c : version)
        if (c == ',')
            c = '.';
    return true;
}

QImage UpdateAnimationStrip()
{
    // A globe with a download arrow circling it, one eighth of a turn per
    // frame, on a magenta ground that is drawn transparent.
    QImage strip(256, 32, QImage::Format_RGB32);
    strip.fill(QColor(255, 0, 255));
    QPainter p(&strip);
    p.setRenderHint(QPainter::Antialiasing, false);
    for (int f = 0; f < 8; ++f) {
        const QPointF centre(f * 32 + 16, 16);
        p.setPen(QColor(0, 0, 128));
        p.setBrush(QColor(0, 128, 128));
        p.drawEllipse(centre, 11, 11);
        p.setPen(QColor(0, 255, 255));
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(centre, 5, 11);
        p.drawLine(centre + QPointF(-11, 0), centre + QPointF(11, 0));
        const double a = f * M_PI / 4;
        const QPointF dot = centre + QPointF(std::sin(a) * 13, -std::cos(a) * 13);
        p.setPen(QColor(128, 0, 0));
        p.setBrush(QColor(255, 255, 0));
        p.drawEllipse(dot, 3, 3);
    }
    p.end();
    // Sixteen colours: the classic palette.
    QList<QRgb> table;
    for (TColor c : {clBlack, clMaroon, clGreen, clOlive, clNavy, clPurple, clTeal, clGray, clSilver, clRed, clLime,
                     clYellow, clBlue, clFuchsia, clAqua, clWhite})
        table.push_back(ColorToQColor(c).rgb());
    return strip.convertToFormat(QImage::Format_Indexed8, table, Qt::ThresholdDither);
}

// ---- the window ------------------------------------------------------------------------------

TUpdateForm::TUpdateForm(QWidget *mainWindow, std::unique_ptr<TWebUpdate> webUpdate, QWidget *parent)
    : QDialog(parent, Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint),
      ui(new Ui::TUpdateForm),
      UpdTimer(new QTimer(this)),
      MainWindow(mainWindow),
      WebUpdate(webUpdate.get()),
      webUpdate_(std::move(webUpdate))
{
    ui->setupUi(this);
    setFixedSize(485, 155);
    QFont base(QStringLiteral("MS Sans Serif"));
    base.setStyleHint(QFont::SansSerif);
    setFont(base);
    Look(ui->AutomaticUpdateStatic, clMaroon, 16, true);
    for (QWidget *w : {ui->StatusLblStatic, ui->URLFileStatic, ui->VersionLblStatic, ui->SizeStatic, ui->EstTimeStatic})
        Look(w, clNavy, 12);
    for (QWidget *w : {ui->DownloadLbl, ui->URLFileLbl, ui->SizeLbl, ui->EstTimeLbl})
        Look(w, clBlack, 12);
    Look(ui->DownloadStatusLbl, clGreen, 12);
    Look(ui->StartUpdateBtn, clGreen, 12);
    Look(ui->CloseUpdateBtn, clRed, 12);
    // The glyphs: retry on Start, a close mark on Close.
    ui->StartUpdateBtn->setIcon(style()->standardIcon(QStyle::SP_BrowserReload));
    ui->CloseUpdateBtn->setIcon(style()->standardIcon(QStyle::SP_DialogCloseButton));
    ui->StartUpdateBtn->setAutoDefault(false);
    ui->CloseUpdateBtn->setAutoDefault(false);

    TAnimatedImage *anim = AnimImage();
    anim->SetAsyncDrawing(true);
    anim->SetGlyph(UpdateAnimationStrip());
    anim->SetNumGlyphs(8);

    UpdTimer->setInterval(1000);
    using HandlerGuard::Guarded;
    connect(UpdTimer, &QTimer::timeout, this, Guarded([this] { UpdTimerTimer(); }));
    connect(ui->StartUpdateBtn, &QPushButton::clicked, this, Guarded([this] { StartUpdateBtnClick(); }));
    connect(ui->CloseUpdateBtn, &QPushButton::clicked, this, Guarded([this] { CloseUpdateBtnClick(); }));

    WebUpdate->OnFileProgress = [this](TWebUpdate *s, const std::string &f, int64_t pos, int64_t size) {
        WebUpdateFileProgress(s, f, pos, size);
    };
    WebUpdate->OnStatus = [this](TWebUpdate *s, const std::string &t, int32_t code, int32_t err) {
        WebUpdateStatus(s, t, code, err);
    };
    WebUpdate->OnThreadUpdateDone = [this](TWebUpdate *s) { WebUpdateThreadUpdateDone(s); };
    WebUpdate->OnAppDoClose = [this](TWebUpdate *s) { WebUpdateAppDoClose(s); };
    // Once the program is up: what the updater of the last update could not
    // do.
    QTimer::singleShot(0, this, Guarded([this] { ShowUpdaterResult(); }));
    if (MainWindow)
        MainWindow->installEventFilter(this);
}

void TUpdateForm::ShowUpdaterResult()
{
    // What failed first, as an error; what the start finished, as news.
    std::vector<std::string> lines;
    if (WebUpdate->TakeUpdaterResult(lines)) {
        std::string text = UpdaterFailedText;
        for (const std::string &line : lines)
            text += "\n" + line;
        Dialogs::MessageBox(MainWindow, text, Dialogs::ApplicationTitle(), Dialogs::Button::OK, Dialogs::Icon::Error);
    }
    if (WebUpdate->TakeFinishedAtStart(lines)) {
        std::string text;
        for (const std::string &line : lines)
            text += (text.empty() ? "" : "\n") + line;
        Dialogs::MessageBox(MainWindow, text, Dialogs::ApplicationTitle(), Dialogs::Button::OK,
                            Dialogs::Icon::Information);
    }
}

TUpdateForm::~TUpdateForm()
{
    // The component's events point here.
    webUpdate_.reset();
    delete ui;
}

TAnimatedImage *TUpdateForm::AnimImage() const { return ui->AnimImage; }

void TUpdateForm::RefreshNow()
{
    // What changed has asked to be painted; the event loop paints it.
    QCoreApplication::processEvents();
}

void TUpdateForm::StartUpdateBtnClick()
{
    // Read at every Start, so that a changed setting counts at once; a file
    // that is not taken asks nothing.
    std::string address;
    try {
        address = ConfiguredUpdateAddress(WebUpdate->RegistryFile);
    } catch (const std::exception &e) {
        Dialogs::MessageBox(this, SettingsNotUsedText(e.what()),
                            Dialogs::ApplicationTitle(), Dialogs::Button::OK, Dialogs::Icon::Warning);
        return;
    }
    if (address.empty()) {
        // The one message of it; the verdict line has nothing to add.
        ui->DownloadLbl->setText(QString::fromLatin1(NoUpdateAddressText));
        ui->DownloadStatusLbl->clear();
        SetLabelColor(ui->DownloadStatusLbl, clGreen);
        RefreshNow();
        return;
    }
    if (WebUpdate->Busy())
        return;   // the run the user ended is still unwinding
    Restarting = false;
    AnimImage()->SetActive(true);
    // Close stays: it ends the run, as Escape and closing the window do.
    ui->StartUpdateBtn->setEnabled(false);
    repaint();
    WebUpdate->URL = address;
    try {
        WebUpdate->DoThreadUpdate();
    } catch (...) {
        // Nothing started: the window is as before the click.
        AnimImage()->SetActive(false);
        ui->StartUpdateBtn->setEnabled(true);
        throw;
    }
}

void TUpdateForm::CloseUpdateBtnClick() { CloseWindow(false); }

void TUpdateForm::CloseWindow(bool programEnding)
{
    // A run under way ends at once; the old files stay, and so do the new
    // ones it has put in place by now.
    if (WebUpdate->Busy() && !Restarting) {
        const bool first = !Ending;
        const std::vector<std::string> installed = WebUpdate->InstalledFiles();
        const int attempted = WebUpdate->AttemptedFiles();
        Ending = true;
        WebUpdate->Abort();
        if (first && !installed.empty()) {
            // Some files are new and others old: the user learns which. The
            // window tells it as it tells a run that failed half-way, and
            // stays until closed again; when the program is ending it cannot
            // stay, and a notice tells it.
            const std::string text = StoppedText(installed, attempted);
            if (!programEnding) {
                StopShown = true;
                UpdTimer->stop();
                AnimImage()->SetActive(false);
                QLabel *verdict = ui->DownloadStatusLbl;
                SetLabelColor(verdict, clOlive);
                verdict->setText(FromAnsi(text));
                verdict->setToolTip(PlainTip(verdict->text()));
                ui->CloseUpdateBtn->setEnabled(true);
                ui->CloseUpdateBtn->setFocus();
                repaint();
                return;
            }
            Dialogs::MessageBox(MainWindow, text, "Notice", Dialogs::Button::OK, Dialogs::Icon::Warning);
        }
    }
    if (MainWindow) {
        MainWindow->setEnabled(true);
        MainWindow->repaint();
    }
    Reset();
    hide();
}

void TUpdateForm::Reset()
{
    UpdTimer->stop();
    ui->StartUpdateBtn->setEnabled(!WebUpdate->Busy());
    ui->CloseUpdateBtn->setEnabled(true);
    AnimImage()->SetActive(false);
    ui->UpdateProgressBar->setValue(0);
    ProgressFile.clear();
    ui->SizeLbl->setText(QStringLiteral("N/A"));
    ui->EstTimeLbl->setText(QStringLiteral("N/A"));
    ui->DownloadLbl->clear();
    ui->URLFileLbl->clear();
    ui->DownloadStatusLbl->clear();
    ui->DownloadStatusLbl->setToolTip(QString());
    SetLabelColor(ui->DownloadStatusLbl, clGreen);
    ElapsedSeconds = 0;
    StopShown = false;
}

bool TUpdateForm::eventFilter(QObject *watched, QEvent *e)
{
    // The main window is hidden when its close went through: the program
    // ends, and does not wait for the transfer.
    if (watched == MainWindow && e->type() == QEvent::Hide && !e->spontaneous() && WebUpdate->Busy() && !Restarting)
        HandlerGuard::RunGuarded([this] { CloseWindow(true); });
    return QDialog::eventFilter(watched, e);
}

void TUpdateForm::reject()
{
    // Escape answers as the Close button does, while it can be pressed.
    if (ui->CloseUpdateBtn->isEnabled())
        HandlerGuard::RunGuarded([this] { CloseUpdateBtnClick(); });
}

void TUpdateForm::closeEvent(QCloseEvent *e)
{
    e->ignore();
    reject();
}

void TUpdateForm::UpdTimerTimer()
{
    ++ElapsedSeconds;
    ui->EstTimeLbl->setText(FromAnsi(
        EstimatedTimeText(ui->UpdateProgressBar->maximum(), ui->UpdateProgressBar->value(), ElapsedSeconds)));
    RefreshNow();
}

void TUpdateForm::WebUpdateFileProgress(TWebUpdate *, const std::string &fileName, int64_t pos, int64_t size)
{
    if (Ending)
        return;
    // A block comes every few microseconds: the window changes only what
    // it shows differently, and the event loop paints it (the component
    // lets the events through between the blocks).
    if (fileName != ProgressFile) {
        ProgressFile = fileName;
        ProgressName = FileNamePart(fileName);
        ProgressDownloading = FromAnsi("Downloading " + systemtext::Name(ProgressName) + ". Please wait.");
        ProgressSize.clear();
    }
    const bool control = ProgressName == "update.inf";
    ShowProgress(ClampInt(size), ClampInt(std::min(pos, size > 0 ? size : pos)));
    std::string sizeText = control ? ControlFileProgressText(pos, size) : FileProgressText(pos, size);
    if (sizeText != ProgressSize) {
        ProgressSize = std::move(sizeText);
        ui->SizeLbl->setText(FromAnsi(ProgressSize));
    }
    if (!control) {
        if (!UpdTimer->isActive())
            UpdTimer->start();
        if (ui->EstTimeLbl->text() == QLatin1String("N/A"))
            ui->EstTimeLbl->setText(QStringLiteral("??:??:??"));
    }
    ui->DownloadLbl->setText(ProgressDownloading);
}

void TUpdateForm::ShowProgress(int maximum, int value)
{
    QProgressBar *bar = ui->UpdateProgressBar;
    if (bar->maximum() == maximum && bar->value() == value)
        return;
    // The bar would repaint itself at once whenever its fill grows by a
    // pixel; it is asked to paint through the event loop instead, once
    // what it shows (in thousandths of the whole) has changed.
    const auto shown = [bar] {
        const int64_t span = int64_t(bar->maximum()) - bar->minimum();
        return span > 0 ? (int64_t(bar->value()) - bar->minimum()) * 1000 / span : -1;
    };
    const int64_t before = shown();
    const int maximumBefore = bar->maximum();
    bar->setAttribute(Qt::WA_UpdatesDisabled, true);
    bar->setMaximum(maximum);
    bar->setValue(value);
    bar->setAttribute(Qt::WA_UpdatesDisabled, false);
    if (shown() != before || maximum != maximumBefore)
        bar->update();
}

void TUpdateForm::WebUpdateStatus(TWebUpdate *, const std::string &statusStr, int32_t statusCode, int32_t)
{
    if (Ending)
        return;   // the user ended the run: what it says while it unwinds is no news
    QLabel *verdict = ui->DownloadStatusLbl;
    if (statusCode == 5) {
        SetLabelColor(verdict, clGreen);
        std::string version;
        if (StatusVersionText(statusStr, version))
            verdict->setText(FromAnsi(version));
    } else if (statusCode == 4) {
        SetLabelColor(verdict, clRed);
        verdict->setText(QStringLiteral("No New Version Available."));
    } else if (statusCode == 2) {
        // Not found, why the file did not come, or (no transfer failed) the
        // refusal or error its box told.
        SetLabelColor(verdict, clRed);
        verdict->setText(FromAnsi(TransferVerdictText(WebUpdate->TransferFailure(), WebUpdate->TransferStatus())));
    } else if (statusCode == 1 && WebUpdate->WaitsForStart() && !Restarting) {
        // The restart was declined: what the updater was to install is not
        // new yet; the box names it, the next start installs it.
        SetLabelColor(verdict, clOlive);
        verdict->setText(
            FromAnsi(WaitsForStartText(WebUpdate->InstalledFiles(), WebUpdate->AttemptedFiles())));
        verdict->setToolTip(PlainTip(verdict->text()));
    } else if ((statusCode == 1 || statusCode == wustatus::RunFailedCode) && WebUpdate->FilesInPlace() &&
               !Restarting) {
        // The new files are in place; a step after them failed (the
        // failure's own message is the error's, told in its box).
        const std::string failure = statusCode == 1 ? statusStr : WebUpdate->LastErrorText();
        SetLabelColor(verdict, clOlive);
        verdict->setText(FromAnsi(UpdateInstalledButText + failure));
        verdict->setToolTip(PlainTip(verdict->text()));
    } else if (statusCode == 1 || statusCode == 8 || statusCode == 9 || statusCode == wustatus::RunFailedCode) {
        // An error, a cabinet or updater that failed, a step that failed.
        SetLabelColor(verdict, clRed);
        verdict->setText(QString::fromLatin1(UpdateFailedText));
    }
    if (statusStr.find("Download") != std::string::npos) {
        const size_t http = std::min(statusStr.find("http:"), statusStr.find("https:"));
        ui->URLFileLbl->setText(FromAnsi(http == std::string::npos ? statusStr : statusStr.substr(http)));
    } else if (statusCode != 5) {
        ui->DownloadLbl->setText(FromAnsi(statusStr));
    }
    RefreshNow();
    // An error of the run (a refused address or server among them) is
    // shown until the user has read it; the status line moves on.
    if (statusCode == 1)
        Dialogs::MessageBox(this, statusStr, Dialogs::ApplicationTitle(), Dialogs::Button::OK, Dialogs::Icon::Error);
}

void TUpdateForm::WebUpdateThreadUpdateDone(TWebUpdate *)
{
    if (Ending) {
        Ending = false;
        if (StopShown) {
            // The stop's verdict stays, as a finished run's does, until
            // Close.
            ui->DownloadLbl->setText(QStringLiteral("Connection Closed."));
            return;
        }
        // The run the user ended is over: the window is as Close left it,
        // and Start can start anew.
        Reset();
        ui->StartUpdateBtn->setEnabled(true);
        return;
    }
    // Some files came and others did not: the verdict counts them.
    const std::vector<std::string> &installed = WebUpdate->InstalledFiles();
    if (!installed.empty() && int(installed.size()) < WebUpdate->AttemptedFiles()) {
        QLabel *verdict = ui->DownloadStatusLbl;
        SetLabelColor(verdict, clOlive);
        verdict->setText(FromAnsi(FilesInstalledText(installed, WebUpdate->AttemptedFiles())));
        verdict->setToolTip(PlainTip(verdict->text()));
    }
    AnimImage()->SetActive(false);
    ui->CloseUpdateBtn->setEnabled(true);
    ui->CloseUpdateBtn->setFocus();
    UpdTimer->stop();
    if (WebUpdate->Connected())
        WebUpdate->HangUp();
    ui->DownloadLbl->setText(QStringLiteral("Connection Closed."));
}

void TUpdateForm::WebUpdateAppDoClose(TWebUpdate *)
{
    // From here the update is the updater's to finish: what fails now
    // stops it.
    Restarting = true;
    if (ExitProgram)
        ExitProgram();
}
