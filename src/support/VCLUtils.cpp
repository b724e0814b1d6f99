/*
 * Recreates desktop-toolkit helpers on top of Qt and Linux: rounded integer scaling, gradient and
 * colour-keyed bitmap painting, text shortening, a counted wait cursor, command-line splitting,
 * lookup of images and icons under the Qt resource root, dialog-unit conversion and message boxes.
 * A shared top-most overlay widget holds an ARGB image; the inversion helpers XOR pixels in it and
 * repaint it. Single-instance support has the first instance listen in Linux's abstract socket
 * namespace under a name hashed from a class name and a title. Later instances connect, check the
 * peer's user, send one line and wait for a one-line answer. The wait-cursor counter and the
 * instance server are file-level state, so StartWait/StopWait must pair and RegisterInstance must
 * run before SetInstanceWindow can reach a server.
 */
#include "support/VCLUtils.h"

#include "platform/Cp1252.h"
#include "platform/Rtl.h"
#include "platform/SystemText.h"
#include "support/Cursors.h"

#include "platform/Dialogs.h"
#include "support/SupConst.h"

#include <QApplication>
#include <QCryptographicHash>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QPolygon>
#include <QVariant>
#include <cerrno>
#include <cstring>
#include <dlfcn.h>
#include <sys/socket.h>
#include <sys/utsname.h>
#include <unistd.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <linux/sock_diag.h>
#include <linux/unix_diag.h>
#include <sys/socket.h>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QIcon>
#include <QPainter>
#include <QPointer>
#include <QPaintEvent>
#include <QScreen>
#include <QThread>
#include <algorithm>
#include <cstdlib>

// ---- arithmetic --------------------------------------------------------------

int MulDiv(int a, int b, int c)
{
    // A zero divisor gives -1, which is also the result for an out-of-range quotient, so callers
    // cannot tell the two apart.
    if (c == 0)
        return -1;
    // The product is formed in 64 bits, so a*b cannot overflow before the division.
    const std::int64_t p = std::int64_t(a) * std::int64_t(b);
    const bool negative = (p < 0) != (c < 0);
    const std::uint64_t num = std::uint64_t(p < 0 ? -p : p);
    const std::uint64_t den = std::uint64_t(c < 0 ? -std::int64_t(c) : std::int64_t(c));
    // Rounds half away from zero on magnitudes. MulDiv(5, 3, 2): num 15, den 2, q = (30 + 2) / 4 =
    // 8, so 7.5 becomes 8, and MulDiv(-5, 3, 2) gives -8.
    const std::uint64_t q = (2 * num + den) / (2 * den);   // halves away from zero
    const std::int64_t r = negative ? -std::int64_t(q) : std::int64_t(q);
    // Quotients that do not fit in 32 bits are reported as -1 rather than truncated.
    if (r > INT32_MAX || r < INT32_MIN)
        return -1;
    return int(r);
}

// ---- gradient ----------------------------------------------------------------

void GradientFillRect(QPainter &canvas, const TRect &rect, TColor startColor, TColor endColor,
                      TFillDirection direction, std::uint8_t colors)
{
    if (rect.IsEmpty())
        return;
    // With fewer than two colours there is nothing to blend, so the whole rect takes the start
    // colour.
    if (colors < 2) {
        canvas.fillRect(rect.ToQRect(), ColorToQColor(startColor));
        return;
    }
    // Both colours are passed through ColorToRGB before their channels are split.
    const TColor s = ColorToRGB(startColor);
    const TColor e = ColorToRGB(endColor);
    // Reversed directions swap the two colours so the bands can still be laid out from the top or
    // left edge.
    const bool forward = direction == fdTopToBottom || direction == fdLeftToRight;
    const bool vertical = direction == fdTopToBottom || direction == fdBottomToTop;
    const TColor from = forward ? s : e;
    const TColor to = forward ? e : s;
    const int begin[3] = {GetRValue(from), GetGValue(from), GetBValue(from)};
    const int delta[3] = {GetRValue(to) - begin[0], GetGValue(to) - begin[1], GetBValue(to) - begin[2]};

    const int extent = vertical ? rect.Height() : rect.Width();
    // The band count is clamped to at least 2 and at most the extent. Height 100 with 16 colours:
    // bands 16, bandSize 6, rest 4.
    const int bands = std::max(2, std::min(int(colors), extent));
    const int bandSize = extent / bands;

    // An extent of 1 gives two bands of size 0, so no band is drawn and only the leftover strip
    // below gets painted.
    if (bandSize > 0) {
        for (int i = 0; i < bands; ++i) {
            TRect band = rect;
            if (vertical) {
                band.Top = rect.Top + i * bandSize;
                band.Bottom = band.Top + bandSize;
            } else {
                band.Left = rect.Left + i * bandSize;
                band.Right = band.Left + bandSize;
            }
            // Channel i runs from begin at band 0 to begin + delta at the last band, since
            // MulDiv(bands - 1, delta, bands - 1) is delta. Rounding is symmetric, so falling
            // channels work too.
            const QColor c(begin[0] + MulDiv(i, delta[0], bands - 1),
                           begin[1] + MulDiv(i, delta[1], bands - 1),
                           begin[2] + MulDiv(i, delta[2], bands - 1));
            canvas.fillRect(band.ToQRect(), c);
        }
    }
    // The pixels left over by the integer band size (4 in the 100/16 case) are painted in the
    // final colour at the far edge.
    const int rest = extent % bands;
    if (rest > 0) {
        TRect tail = rect;
        if (vertical)
            tail.Top = rect.Bottom - rest;
        else
            tail.Left = rect.Right - rest;
        canvas.fillRect(tail.ToQRect(), ColorToQColor(forward ? e : s));
    }
}

// ---- texts -------------------------------------------------------------------

std::string MinimizeText(const std::string &text, const TTextWidthFunc &width, int maxWidth)
{
    // Each pass drops one more character and appends "...". For "Hello" the tries are "Hel...",
    // "He...", "H..." and "...". The loop stops once counter exceeds the length, so the result can
    // still be wider than maxWidth.
    std::string result = text;
    const int len = int(text.size());
    int counter = 1;
    while (counter <= len && width(result) > maxWidth) {
        ++counter;
        result = text.substr(0, size_t(std::max(0, len - counter))) + "...";
    }
    return result;
}

// Measures with the given font metrics after converting the bytes through FromAnsi.
std::string MinimizeText(const std::string &text, const QFontMetrics &metrics, int maxWidth)
{
    return MinimizeText(
        text, [&metrics](const std::string &s) { return metrics.horizontalAdvance(FromAnsi(s)); },
        maxWidth);
}

bool PointInRect(const QPoint &p, const TRect &r)
{
    // All four edges are inclusive, so a point exactly on Right or Bottom counts as inside.
    return p.x() >= r.Left && p.x() <= r.Right && p.y() >= r.Top && p.y() <= r.Bottom;
}

bool IsForegroundTask()
{
    // True while any window of this application is the active one.
    return QApplication::activeWindow() != nullptr;
}

// ---- parent image ------------------------------------------------------------

void CopyParentImage(QWidget *control, QPainter &dest)
{
    // Paints into dest what lies under the control: the parent's background, then the sibling
    // widgets listed before it. The result lines up with the control's own coordinates.
    if (!control)
        return;
    QWidget *parent = control->parentWidget();
    if (!parent)
        return;
    const QRect bounds = control->geometry();
    // The painter state is saved because render may change it.
    dest.save();
    // The parent's own background and painting, without its children.
    parent->render(&dest, QPoint(0, 0), QRegion(bounds), QWidget::DrawWindowBackground);
    // The siblings below the control that overlap it.
    for (QObject *o : parent->children()) {
        // Only siblings that come before the control in the parent's child list are drawn; the
        // loop ends at the control itself.
        if (o == control)
            break;
        auto *w = qobject_cast<QWidget *>(o);
        if (!w || w->isWindow() || !w->isVisible() || !w->geometry().intersects(bounds))
            continue;
        const QRect overlap = w->geometry().intersected(bounds);
        // The target offset places the overlap in the control's coordinates, and the source region
        // is the same overlap in the sibling's coordinates.
        w->render(&dest, overlap.topLeft() - bounds.topLeft(),
                  QRegion(overlap.translated(-w->pos())),
                  QWidget::DrawWindowBackground | QWidget::DrawChildren);
    }
    dest.restore();
}

// ---- transparent copies --------------------------------------------------------

TColor PaletteColor(TColor color)
{
    // Resolves the colour and sets the 0x02000000 bit above the RGB bytes; the low 24 bits still
    // carry the colour.
    return ColorToRGB(color) | 0x02000000u;
}

void StretchBltTransparent(QPainter &dest, int x, int y, int w, int h, const QImage &src, int srcX,
                           int srcY, int srcW, int srcH, TColor transparentColor)
{
    // Empty target or source sizes, or a null source, draw nothing.
    if (w < 1 || h < 1 || srcW < 1 || srcH < 1 || src.isNull())
        return;
    // The part is cut and keyed at its own size before any scaling. FastTransformation does not
    // blend neighbours, so no pixel mixes with the key colour.
    QImage part = src.copy(srcX, srcY, srcW, srcH).convertToFormat(QImage::Format_ARGB32);
    // System colours are resolved through ColorToRGB; any other value keeps only its low 24 RGB
    // bits, which drops flag bits such as the one PaletteColor sets.
    const TColor key = IsSystemColor(transparentColor) ? ColorToRGB(transparentColor)
                                                       : (transparentColor & 0x00FFFFFFu);
    const QRgb keyRgb = qRgb(GetRValue(key), GetGValue(key), GetBValue(key)) & 0x00FFFFFFu;
    for (int row = 0; row < part.height(); ++row) {
        auto *line = reinterpret_cast<QRgb *>(part.scanLine(row));
        for (int col = 0; col < part.width(); ++col) {
            // Alpha is ignored when matching. Matching pixels become 0, which is fully
            // transparent.
            if ((line[col] & 0x00FFFFFFu) == keyRgb)
                line[col] = 0;
        }
    }
    if (part.width() != w || part.height() != h)
        part = part.scaled(w, h, Qt::IgnoreAspectRatio, Qt::FastTransformation);
    dest.drawImage(QPoint(x, y), part);
}

void StretchBitmapTransparent(QPainter &canvas, const QImage &bitmap, TColor transparentColor, int x,
                              int y, int w, int h, int srcX, int srcY, int srcW, int srcH)
{
    if (bitmap.isNull())
        return;
    // A width or height below 1 falls back to the bitmap's own size.
    if (w < 1)
        w = bitmap.width();
    if (h < 1)
        h = bitmap.height();
    // A source size below 1 in either direction selects the whole bitmap, discarding srcX and
    // srcY.
    if (srcW < 1 || srcH < 1) {
        srcX = 0;
        srcY = 0;
        srcW = bitmap.width();
        srcH = bitmap.height();
    }
    // clNone means no keying: the part is only cut and scaled.
    if (transparentColor == clNone) {
        QImage part = bitmap.copy(srcX, srcY, srcW, srcH);
        if (part.width() != w || part.height() != h)
            part = part.scaled(w, h, Qt::IgnoreAspectRatio, Qt::FastTransformation);
        canvas.drawImage(QPoint(x, y), part);
        return;
    }
    const bool mono = bitmap.depth() == 1;
    TColor key;
    // For 1-bit images the key is white, whatever colour was asked for.
    if (mono) {
        key = clWhite;
    } else if (transparentColor == clDefault) {
        // clDefault takes the bottom-left pixel as the key colour.
        key = QColorToColor(bitmap.pixelColor(0, bitmap.height() - 1));
    } else {
        key = ColorToRGB(transparentColor);
    }
    StretchBltTransparent(canvas, x, y, w, h, bitmap, srcX, srcY, srcW, srcH, PaletteColor(key));
}

void StretchBitmapRectTransparent(QPainter &canvas, int x, int y, int w, int h, const TRect &src,
                                  const QImage &bitmap, TColor transparentColor)
{
    // Stretches the src rectangle of the bitmap into the w by h target.
    StretchBitmapTransparent(canvas, bitmap, transparentColor, x, y, w, h, src.Left, src.Top,
                             src.Width(), src.Height());
}

void DrawBitmapRectTransparent(QPainter &canvas, int x, int y, const TRect &src,
                               const QImage &bitmap, TColor transparentColor)
{
    // Draws the src rectangle at its own size.
    StretchBitmapTransparent(canvas, bitmap, transparentColor, x, y, src.Width(), src.Height(),
                             src.Left, src.Top, src.Width(), src.Height());
}

void DrawBitmapTransparent(QPainter &canvas, int x, int y, const QImage &bitmap,
                           TColor transparentColor)
{
    // Draws the whole bitmap at its own size.
    StretchBitmapTransparent(canvas, bitmap, transparentColor, x, y, bitmap.width(),
                             bitmap.height(), 0, 0, bitmap.width(), bitmap.height());
}

// ---- windows -------------------------------------------------------------------

void SwitchToWindow(QWidget *window, bool restore)
{
    if (!window)
        return;
    // Raising and activating happen only for enabled windows.
    if (window->isEnabled()) {
        window->raise();
        window->activateWindow();
    }
    // Restoring clears only the minimized flag and shows the window normally; a maximized window
    // is left maximized but still gets focus.
    if (restore && window->isVisible()) {
        if (!window->isMaximized()) {
            window->setWindowState(window->windowState() & ~Qt::WindowMinimized);
            window->showNormal();
        }
        window->setFocus();
    }
}

namespace {
// Nesting depth of StartWait calls not yet matched by StopWait.
int waitCount = 0;
// The cursor in effect when the outermost StartWait ran, restored when the depth returns to zero.
int savedCursor = crDefault;
int waitCursor = crHourGlass;
} // namespace

void StartWait()
{
    // Only the outermost call saves and swaps the cursor. After Start, Start, Stop the wait cursor
    // stays; the second Stop restores the saved one.
    if (waitCount == 0) {
        savedCursor = Screen::Cursor();
        Screen::SetCursor(waitCursor);
    }
    ++waitCount;
}

void StopWait()
{
    // An unmatched StopWait is ignored, so the count never goes below zero.
    if (waitCount > 0) {
        --waitCount;
        if (waitCount == 0)
            Screen::SetCursor(savedCursor);
    }
}

int WaitCount() { return waitCount; }
int WaitCursor() { return waitCursor; }
// A new wait cursor is used from the next outermost StartWait on; one already showing is not
// replaced.
void SetWaitCursor(int cursor) { waitCursor = cursor; }

// Returns the identifier itself; no lookup is done.
std::string ResStr(const std::string &ident) { return ident; }

void CenterWindow(QWidget *window)
{
    if (!window)
        return;
    const int sw = GetSystemMetrics(SM_CXSCREEN);
    const int sh = GetSystemMetrics(SM_CYSCREEN);
    // The frame size includes the window decorations.
    const QSize size = window->frameGeometry().size();
    int x = (sw - size.width()) / 2;
    int y = (sh - size.height()) / 2;
    // A window larger than the screen would first be pushed to a negative position and is then
    // pinned at 0. Width 2000 on a 1920 screen gives x -40, then -80, then 0.
    if (x + size.width() > sw)
        x = sw - size.width();
    if (y + size.height() > sh)
        y = sh - size.height();
    window->move(std::max(0, x), std::max(0, y));
}

// ---- command line --------------------------------------------------------------

void SplitCommandLine(const std::string &commandLine, std::string &progName, std::string &params)
{
    // Both outputs are reset, so an empty line yields two empty strings.
    progName.clear();
    params.clear();
    const size_t n = commandLine.size();
    size_t i = 0;
    bool first = true;
    auto ch = [&](size_t k) { return static_cast<unsigned char>(commandLine[k]); };
    for (;;) {
        // Blanks, control characters and empty quote pairs before a parameter.
        while (i < n) {
            // Bytes 1 to 32 separate parameters. An empty quote pair before a parameter is
            // skipped, so a standalone "" argument disappears.
            if (ch(i) >= 1 && ch(i) <= 32) {
                ++i;
            } else if (ch(i) == '"' && i + 1 < n && ch(i + 1) == '"') {
                i += 2;
            } else {
                break;
            }
        }
        // A NUL byte ends the whole line.
        if (i >= n || ch(i) == 0)
            break;
        std::string param;
        // A parameter runs to the next blank. Quotes inside it open a quoted run that may hold
        // blanks, and the quote marks themselves are dropped. An unclosed quote runs to the end of
        // the line or to a NUL.
        while (i < n && ch(i) > 32) {
            if (ch(i) == '"') {
                ++i;
                while (i < n && ch(i) != '"' && ch(i) != 0) {
                    param += commandLine[i];
                    ++i;
                }
                if (i < n && ch(i) == '"')
                    ++i;
            } else {
                param += commandLine[i];
                ++i;
            }
        }
        // The first parameter becomes the program name, and the rest are joined by single spaces.
        // Parameters containing a space are quoted again. prog "a b" c""d gives "prog" and "a b"
        // cd.
        if (first) {
            progName = param;
            first = false;
        } else {
            if (!params.empty())
                params += ' ';
            if (param.find(' ') != std::string::npos)
                params += '"' + param + '"';
            else
                params += param;
        }
    }
}

// ---- cursors and resources -------------------------------------------------------

[[noreturn]] void ResourceNotFound(const std::string &name)
{
    // Every missing resource surfaces as EResNotFound naming the resource.
    throw EResNotFound("Resource " + name + " not found");
}

[[noreturn]] void ResourceNotFound(int ident)
{
    // Numeric identifiers are reported in decimal.
    ResourceNotFound(std::to_string(ident));
}

int DefineCursor(const std::string &resource)
{
    QCursor cursor;
    // A cursor that cannot be loaded throws before any id is taken.
    if (!LoadCursorResource(resource, cursor))
        ResourceNotFound(resource);
    // Takes the first free id from 100 to 32767 in the Screen cursor table. Each call registers a
    // new id, even for a resource already defined, and throws EOutOfResources when all of them are
    // in use.
    for (int i = 100; i <= 32767; ++i) {
        if (!Screen::HasCursor(i)) {
            Screen::SetCursors(i, cursor);
            return i;
        }
    }
    throw EOutOfResources("Out of system resources");
}

// ---- bitmaps -------------------------------------------------------------------

QImage CreateTwoColorsBrushPattern(TColor color1, TColor color2)
{
    QImage img(8, 8, QImage::Format_RGB32);
    img.fill(ColorToQColor(color1));
    const QRgb c2 = ColorToQColor(color2).rgb();
    // An 8x8 checkerboard: pixels whose x and y have the same parity, such as (0,0) and (1,1),
    // take color2; the others, such as (1,0), keep color1.
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x)
            if ((x % 2) == (y % 2))
                img.setPixel(x, y, c2);
    return img;
}

QImage ChangeBitmapColor(const QImage &bitmap, TColor color, TColor newColor)
{
    // Converting to RGB32 drops any alpha. Pixels are matched on RGB only, and replaced pixels get
    // newColor as an opaque value.
    QImage img = bitmap.convertToFormat(QImage::Format_RGB32);
    const QRgb from = ColorToQColor(color).rgb() & 0x00FFFFFFu;
    const QRgb to = ColorToQColor(newColor).rgb();
    for (int y = 0; y < img.height(); ++y) {
        auto *line = reinterpret_cast<QRgb *>(img.scanLine(y));
        for (int x = 0; x < img.width(); ++x)
            if ((line[x] & 0x00FFFFFFu) == from)
                line[x] = to;
    }
    return img;
}

QImage CreateBitmapFromIcon(const QIcon &icon, int size, TColor backColor)
{
    // A square of the given size is filled with the background colour, and the icon is painted
    // over it at that size.
    QImage img(size, size, QImage::Format_RGB32);
    img.fill(ColorToQColor(backColor));
    QPainter p(&img);
    icon.paint(&p, QRect(0, 0, size, size));
    return img;
}

// ---- text ----------------------------------------------------------------------

QSize GetAveCharSize(const QFontMetrics &metrics)
{
    const QString letters = QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
    // Width is the advance of all 52 letters divided by 52 with integer division; height is the
    // font's line height.
    return QSize(metrics.horizontalAdvance(letters) / 52, metrics.height());
}

// Base units of the classic system font: 8 by 16 pixels.
static constexpr int BaseUnitX = 8;
// With these bases both axes convert at two pixels per unit: 10 units give 20 pixels, and 15
// pixels give 7 units after truncation.
static constexpr int BaseUnitY = 16;

// Multiplying before dividing keeps precision; the result is truncated toward zero.
int DialogUnitsToPixelsX(int units) { return units * BaseUnitX / 4; }
int DialogUnitsToPixelsY(int units) { return units * BaseUnitY / 8; }
int PixelsToDialogUnitsX(int pixels) { return pixels * 4 / BaseUnitX; }
int PixelsToDialogUnitsY(int pixels) { return pixels * 8 / BaseUnitY; }

std::string GetEnvVar(const std::string &name)
{
    const char *v = std::getenv(name.c_str());
    // An unset variable and an empty one both give an empty string.
    return v ? std::string(v) : std::string();
}

std::string AnsiUpperFirstChar(const std::string &text)
{
    // Lowercases everything, then uppercases the first byte only: "hELLO" becomes "Hello".
    std::string s = Rtl::AnsiLowerCase(text);
    if (!s.empty())
        s = Rtl::AnsiUpperCase(s.substr(0, 1)) + s.substr(1);
    return s;
}

std::string DropT(const std::string &text)
{
    // Any text of two or more characters starting with T or t loses that letter ("Tool" becomes
    // "ool"); a lone "T" is returned as is.
    if (text.size() > 1 && (text[0] == 'T' || text[0] == 't'))
        return text.substr(1);
    return text;
}

void Delay(int milliseconds)
{
    QElapsedTimer timer;
    timer.start();
    // Events keep being processed until the time has passed, so the interface stays live and other
    // handlers can run inside the delay. Zero or negative times return at once.
    while (timer.elapsed() < milliseconds) {
        // Each round processes events for at most the remaining time, but never less than 1 ms.
        QCoreApplication::processEvents(QEventLoop::AllEvents,
                                        int(std::max<qint64>(1, milliseconds - timer.elapsed())));
        // The 1 ms sleep keeps the loop from spinning when there are no events.
        if (timer.elapsed() < milliseconds)
            QThread::msleep(1);
    }
}

// ---- screen overlay -------------------------------------------------------------

TScreenCanvas::TScreenCanvas()
    : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint
                           | Qt::WindowTransparentForInput | Qt::X11BypassWindowManagerHint)
{
    // The overlay is a frameless, top-most tool window that ignores input and does not take
    // activation. With a translucent background, untouched pixels show whatever is underneath.
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_ShowWithoutActivating);
    ensureSize();
}

TScreenCanvas *TScreenCanvas::Instance()
{
    // One overlay per process, created on first use. The QPointer becomes null if the widget is
    // deleted, so the next call creates a new overlay.
    static QPointer<TScreenCanvas> overlay;
    if (!overlay)
        overlay = new TScreenCanvas();
    return overlay;
}

void TScreenCanvas::ensureSize()
{
    // Covers the virtual geometry of the primary screen, falling back to the system metrics when
    // there is no screen.
    QRect area(0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN));
    if (QScreen *s = QGuiApplication::primaryScreen())
        area = s->virtualGeometry();
    // The image is replaced only when the size changes, and a new image starts fully transparent,
    // which drops every earlier mark.
    if (image_.size() != area.size()) {
        QImage img(area.size(), QImage::Format_ARGB32_Premultiplied);
        img.fill(Qt::transparent);
        image_ = img;
        setGeometry(area);
    }
}

// Half-transparent black: inverting twice gives back full transparency.
static constexpr QRgb InvertBits = 0x80000000u;

void TScreenCanvas::InvertRect(const TRect &r)
{
    ensureSize();
    // The rectangle is clipped to the image and taken in the image's own coordinates.
    const QRect area = r.ToQRect().intersected(image_.rect());
    for (int y = area.top(); y <= area.bottom(); ++y) {
        auto *line = reinterpret_cast<QRgb *>(image_.scanLine(y));
        for (int x = area.left(); x <= area.right(); ++x)
            line[x] ^= InvertBits;
    }
    // The overlay is shown on its first mark and is not hidden here.
    if (!isVisible())
        show();
    update(area);
}

void TScreenCanvas::InvertFocusFrame(const TRect &r)
{
    ensureSize();
    if (r.IsEmpty())
        return;
    // Only pixels where x + y is even are flipped, which draws a dotted line. Right and Bottom are
    // exclusive edges.
    auto flip = [this](int x, int y) {
        if (image_.rect().contains(x, y) && ((x + y) % 2) == 0)
            reinterpret_cast<QRgb *>(image_.scanLine(y))[x] ^= InvertBits;
    };
    for (int x = r.Left; x < r.Right; ++x) {
        flip(x, r.Top);
        // In a one-pixel-high rectangle the top and bottom rows coincide, so flipping both would
        // cancel out; the second row is skipped.
        if (r.Bottom - 1 != r.Top)
            flip(x, r.Bottom - 1);
    }
    // The side columns start one row down and stop one row early, because the corners were already
    // flipped by the row passes.
    for (int y = r.Top + 1; y < r.Bottom - 1; ++y) {
        flip(r.Left, y);
        if (r.Right - 1 != r.Left)
            flip(r.Right - 1, y);
    }
    if (!isVisible())
        show();
    update(r.ToQRect());
}

void TScreenCanvas::paintEvent(QPaintEvent *e)
{
    QPainter p(this);
    // Source mode copies the overlay's pixels, alpha included, instead of blending them, so a
    // pixel flipped back to zero becomes transparent on screen.
    p.setCompositionMode(QPainter::CompositionMode_Source);
    p.drawImage(e->rect(), image_, e->rect());
}

void PaintInverseRect(const QPoint &p1, const QPoint &p2)
{
    // The two corners may come in any order; they are normalized to top-left and bottom-right.
    TScreenCanvas::Instance()->InvertRect(TRect(std::min(p1.x(), p2.x()), std::min(p1.y(), p2.y()),
                                                std::max(p1.x(), p2.x()), std::max(p1.y(), p2.y())));
}

void DrawInvertFrame(const TRect &r, int width)
{
    TRect cur = r;
    // Draws width nested dotted frames, each one pixel further in. Calling again with the same
    // arguments erases them.
    for (int i = 0; i < width; ++i) {
        TScreenCanvas::Instance()->InvertFocusFrame(cur);
        cur = TRect(cur.Left + 1, cur.Top + 1, cur.Right - 1, cur.Bottom - 1);
    }
}

// ---- resources -------------------------------------------------------------------

namespace {

QString ResourcePath(const std::string &module, const std::string &name, const char *ext)
{
    // Module "ui", name "Open" and extension ".png" give ":/ui/Open.png"; an empty module gives
    // ":/Open.png".
    std::string p = ":/";
    if (!module.empty())
        p += module + "/";
    return QString::fromStdString(p + name + ext);
}

QImage LoadResourceImage(const std::string &module, const std::string &name)
{
    // Tries the bare name, then .bmp, then .png. The first one that loads wins, and a null image
    // means none did.
    for (const char *ext : {"", ".bmp", ".png"}) {
        QImage img(ResourcePath(module, name, ext));
        if (!img.isNull())
            return img;
    }
    return QImage();
}

} // namespace

QImage MakeModuleBitmap(const std::string &module, const std::string &resName)
{
    QImage img = LoadResourceImage(module, resName);
    // Unlike the icon helpers, a missing bitmap throws EResNotFound.
    if (img.isNull())
        ResourceNotFound(resName);
    return img;
}

QImage MakeBitmap(const std::string &resName) { return MakeModuleBitmap(std::string(), resName); }

QImage MakeBitmapID(int resID)
{
    // The numeric id is used as a decimal name under the resource root, so 12 is looked up as
    // ":/12" and its extensions.
    QImage img = LoadResourceImage(std::string(), std::to_string(resID));
    if (img.isNull())
        ResourceNotFound(resID);
    return img;
}

QIcon MakeModuleIcon(const std::string &module, const std::string &resName)
{
    // Same search order with .ico instead of .bmp. The file is checked for existence first, and a
    // missing icon gives a null QIcon rather than an exception.
    for (const char *ext : {"", ".ico", ".png"}) {
        const QString path = ResourcePath(module, resName, ext);
        if (QFile::exists(path)) {
            QIcon icon(path);
            if (!icon.isNull())
                return icon;
        }
    }
    return QIcon();
}

QIcon MakeIcon(const std::string &resName) { return MakeModuleIcon(std::string(), resName); }
QIcon MakeIconID(int resID) { return MakeModuleIcon(std::string(), std::to_string(resID)); }

// ---- bitmaps -------------------------------------------------------------------

void AssignBitmapCell(const QImage &source, QImage &dest, int cols, int rows, int index)
{
    // The source is treated as a grid of cols by rows cells numbered row by row. For a 64x32
    // source with 4 columns and 2 rows, index 5 gives 16x16 cells at x 16, y 16.
    cols = std::max(1, cols);
    rows = std::max(1, rows);
    index = std::max(0, index);
    const int w = source.width() / cols, h = source.height() / rows;
    const int x = (index % cols) * w, y = (index / cols) * h;
    dest = QImage(std::max(0, w), std::max(0, h), QImage::Format_ARGB32);
    // The cell starts filled with colour 0xC0C0C0, which shows through transparent source pixels
    // and fills a cell whose index lies past the grid.
    dest.fill(ColorToQColor(0xC0C0C0));
    QPainter p(&dest);
    p.drawImage(QPoint(-x, -y), source);
}

QImage CreateDisabledBitmapEx(const QImage &bitmap, TColor outlineColor, TColor backColor,
                              TColor highlightColor, TColor shadowColor, bool drawHighlight)
{
    // Builds an embossed outline: every pixel darker than middle gray (qGray below 128) that is
    // not the outline colour counts as part of the shape.
    const QImage src = bitmap.convertToFormat(QImage::Format_RGB32);
    QImage out(src.size(), QImage::Format_RGB32);
    out.fill(ColorToQColor(backColor));
    const QRgb outline = ColorToQColor(outlineColor).rgb() & 0x00FFFFFFu;
    // Monochrome copy: dark pixels are the shape, light ones and the outline
    // colour the background.
    auto dark = [&](int x, int y) {
        const QRgb c = src.pixel(x, y);
        if ((c & 0x00FFFFFFu) == outline)
            return false;
        return qGray(c) < 128;
    };
    const QRgb hi = ColorToQColor(highlightColor).rgb(), sh = ColorToQColor(shadowColor).rgb();
    // The highlight is painted one pixel down and to the right first. The shadow pass then covers
    // it wherever the shape itself lies, leaving only a lower-right edge; reversing the passes
    // would hide the shadow.
    if (drawHighlight)
        for (int y = 0; y < src.height(); ++y)
            for (int x = 0; x < src.width(); ++x)
                if (dark(x, y) && x + 1 < out.width() && y + 1 < out.height())
                    out.setPixel(x + 1, y + 1, hi);
    for (int y = 0; y < src.height(); ++y)
        for (int x = 0; x < src.width(); ++x)
            if (dark(x, y))
                out.setPixel(x, y, sh);
    return out;
}

QImage CreateDisabledBitmap(const QImage &bitmap, TColor outlineColor)
{
    return CreateDisabledBitmapEx(bitmap, outlineColor, clBtnFace, clBtnHighlight, clBtnShadow, true);
}

void ImageListDrawDisabled(const std::vector<QImage> &images, QPainter &canvas, int x, int y,
                           int index, TColor highlightColor, TColor grayColor, bool drawHighlight)
{
    // An index outside the list draws nothing.
    if (index < 0 || index >= int(images.size()))
        return;
    const QImage &img = images[size_t(index)];
    // The image's shape (its opaque, not white pixels) painted in one colour.
    auto shape = [&](TColor color) {
        QImage mono(img.size(), QImage::Format_ARGB32);
        mono.fill(Qt::transparent);
        const QRgb c = ColorToQColor(color).rgb();
        const QImage src = img.convertToFormat(QImage::Format_ARGB32);
        for (int yy = 0; yy < src.height(); ++yy)
            for (int xx = 0; xx < src.width(); ++xx) {
                const QRgb s = src.pixel(xx, yy);
                // A pixel belongs to the shape when it is more than half opaque and not pure white
                // by gray level; everything else stays transparent.
                if (qAlpha(s) > 127 && qGray(s) < 255)
                    mono.setPixel(xx, yy, c);
            }
        return mono;
    };
    canvas.save();
    // As in CreateDisabledBitmapEx, the highlight copy goes one pixel down-right beneath the gray
    // copy.
    if (drawHighlight)
        canvas.drawImage(QPoint(x + 1, y + 1), shape(highlightColor));
    canvas.drawImage(QPoint(x, y), shape(grayColor));
    canvas.restore();
}

QIcon CreateIconFromBitmap(const QImage &bitmap, TColor transparentColor)
{
    if (bitmap.isNull())
        return QIcon();
    QImage img = bitmap.convertToFormat(QImage::Format_ARGB32);
    // clDefault takes the bottom-left pixel as the key, and matching pixels become fully
    // transparent in the icon.
    const QRgb key = transparentColor == clDefault
                         ? img.pixel(0, img.height() - 1) & 0x00FFFFFFu
                         : ColorToQColor(transparentColor).rgb() & 0x00FFFFFFu;
    for (int y = 0; y < img.height(); ++y) {
        auto *line = reinterpret_cast<QRgb *>(img.scanLine(y));
        for (int x = 0; x < img.width(); ++x)
            if ((line[x] & 0x00FFFFFFu) == key)
                line[x] = 0;
    }
    return QIcon(QPixmap::fromImage(img));
}

// Size of the image's colour table; formats without a table report 0.
int PaletteEntries(const QImage &bitmap) { return bitmap.colorCount(); }

void DrawTransparentBitmap(QPainter &canvas, const QImage &bitmap, int x, int y,
                           TColor transparentColor)
{
    // The colour goes to StretchBltTransparent unchanged, so system colours are resolved there and
    // other values keep only their RGB bits.
    StretchBltTransparent(canvas, x, y, bitmap.width(), bitmap.height(), bitmap, 0, 0, bitmap.width(),
                          bitmap.height(), transparentColor);
}

void ShadeRect(QPainter &canvas, const TRect &rect)
{
    // Rows $11 $22 $44 $88 repeated: one set bit per row, a diagonal hatch.
    // Set bits are white (the destination stays), clear ones black.
    static const unsigned char rowsBits[8] = {0x11, 0x22, 0x44, 0x88, 0x11, 0x22, 0x44, 0x88};
    QImage pattern(8, 8, QImage::Format_RGB32);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x)
            pattern.setPixel(x, y, (rowsBits[y] & (0x80 >> x)) ? 0xFFFFFFFFu : 0xFF000000u);
    canvas.save();
    // This raster op ANDs the pattern with what is already drawn: white pattern pixels leave the
    // destination as it was, and black ones clear it to black.
    canvas.setCompositionMode(QPainter::RasterOp_SourceAndDestination);
    canvas.fillRect(rect.ToQRect(), QBrush(pattern));
    canvas.restore();
}

// ---- the platform ----------------------------------------------------------------

void *LoadDLL(const std::string &libName)
{
    // RTLD_NOW resolves every symbol at load time, so missing symbols fail here rather than at
    // first call. RTLD_LOCAL keeps the library's symbols out of later lookups.
    void *h = dlopen(libName.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!h) {
        const char *why = dlerror();
        // The loader's text names the library and says why, in the locale's words.
        const std::string said = why ? systemtext::Embed(why) : std::string("cannot load");
        // Failures throw EWin32Error with code 1 and the loader's reason. A handle that loads must
        // later go to FreeDLL.
        throw EWin32Error(Rtl::Format("Win32 Error.  Code: %d.\n%s", {1, said}), 1);
    }
    return h;
}

void FreeDLL(void *handle)
{
    // A null handle is ignored.
    if (handle)
        dlclose(handle);
}

void Beep() { QApplication::beep(); }

void NotImplemented()
{
    // The cursor is reset so the message box does not show a wait cursor. The EAbort afterwards
    // unwinds the caller's operation.
    Screen::SetCursor(crDefault);
    Dialogs::MessageBox(nullptr, LoadStr(SNotImplemented), Dialogs::ApplicationTitle(),
                        Dialogs::Button::OK, Dialogs::Icon::Information);
    throw EAbort("Operation aborted");
}

bool PointInPolyRgn(const QPoint &p, const QPoint *points, int highIndex)
{
    // highIndex is the index of the last point, so highIndex + 1 points are read. Fewer than three
    // points, or no array, give false.
    if (!points || highIndex < 2)
        return false;
    QPolygon poly;
    for (int i = 0; i <= highIndex; ++i)
        poly << points[i];
    return poly.containsPoint(p, Qt::WindingFill);
}

void KillMessage(QObject *receiver, int msg)
{
    // Pending events of that type for the receiver are discarded. A Quit is posted again
    // afterwards so that clearing stale ones does not lose the quit request itself.
    QCoreApplication::removePostedEvents(receiver, msg);
    if (msg == QEvent::Quit && receiver)
        QCoreApplication::postEvent(receiver, new QEvent(QEvent::Quit));
}

TRotatedFont CreateRotatedFont(const QFont &font, int angle)
{
    TRotatedFont r;
    r.Font = font;
    // The family name "Default" is replaced with the application font's family.
    if (font.family().compare(QStringLiteral("Default"), Qt::CaseInsensitive) == 0)
        r.Font.setFamily(QApplication::font().family());
    // Weight is reduced to just Bold or Normal.
    r.Font.setWeight(font.bold() ? QFont::Bold : QFont::Normal);
    // Escapement is kept in tenths of a degree: an angle of 90 becomes 900.
    r.Escapement = angle * 10;
    return r;
}

void DrawRotatedText(QPainter &canvas, int x, int y, const std::string &text, const TRotatedFont &font)
{
    canvas.save();
    canvas.setFont(font.Font);
    canvas.translate(x, y);
    canvas.rotate(-font.Escapement / 10.0);  // counter-clockwise, as the escapement
    // The baseline sits one ascent below the origin, so (x, y) is the text's top-left before
    // rotation.
    canvas.drawText(QPoint(0, QFontMetrics(font.Font).ascent()), FromAnsi(text));
    canvas.restore();
}

void RaiseWin32Error(int code)
{
    // Code 0 means success and does nothing; any other code throws with the system's reason text.
    if (code != 0)
        throw EWin32Error(Rtl::Format("Win32 Error.  Code: %d.\n%s", {code, systemtext::Reason(code)}), code);
}

void CheckWin32(bool ok)
{
    // Reads errno and uses EINVAL when it is zero, so a failed check still throws.
    if (!ok)
        RaiseWin32Error(errno ? errno : EINVAL);
}

std::string FormatSystemVersion(const std::string &sysname, const std::string &release)
{
    // Reads up to three dot-separated numbers of at most 9 digits each; whatever follows goes into
    // the suffix. "sys" with "1.2.3-abc" gives "sys 1.02.003 -abc".
    int nums[3] = {0, 0, 0};
    size_t i = 0;
    for (int k = 0; k < 3; ++k) {
        size_t start = i;
        long long v = 0;
        // Digits beyond nine end the number; since the next character is then not a dot, parsing
        // stops and those digits become part of the suffix.
        while (i < release.size() && std::isdigit(static_cast<unsigned char>(release[i])) && i - start < 9)
            v = v * 10 + (release[i++] - '0');
        nums[k] = int(v);
        if (i < release.size() && release[i] == '.' && k < 2)
            ++i;
        else
            break;
    }
    // With no suffix, Trim removes the trailing space the format leaves.
    return Rtl::Trim(Rtl::Format("%s %d.%.2d.%.3d %s",
                                 {sysname, nums[0], nums[1], nums[2], release.substr(i)}));
}

std::string GetWindowsVersion()
{
    struct utsname u;
    // If uname fails, the result is an empty string.
    if (uname(&u) != 0)
        return std::string();
    return FormatSystemVersion(u.sysname, u.release);
}

// ---- windows -------------------------------------------------------------------

void CenterControl(QWidget *control)
{
    if (!control)
        return;
    QRect area;
    // A top-level window inside an MDI subwindow moves the subwindow within the MDI viewport.
    // Other top-level windows center on the screen, child controls in their parent's contents
    // rect, and a parentless non-window does nothing.
    if (control->isWindow()) {
        if (auto *sub = qobject_cast<QMdiSubWindow *>(control->parentWidget()); sub && sub->mdiArea()) {
            control = sub;
            area = sub->mdiArea()->viewport()->rect();
        } else {
            area = QRect(0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN));
        }
    } else if (QWidget *parent = control->parentWidget()) {
        area = parent->contentsRect();
    } else {
        return;
    }
    const int x = area.left() + (area.width() - control->width()) / 2;
    const int y = area.top() + (area.height() - control->height()) / 2;
    // Positions below 0 are pinned to 0, so a control larger than its area keeps its top-left
    // visible.
    control->move(std::max(0, x), std::max(0, y));
}

void MergeForm(QWidget *container, QWidget *form, TAlign align, bool show)
{
    if (!container || !form)
        return;
    // Reparenting with Qt::Widget turns the form into a plain child without a window frame.
    form->setParent(container, Qt::Widget);  // a borderless child
    const QRect r = container->contentsRect();
    switch (align) {
    // alNone keeps the form's position, shifted by the container's content offset.
    case alNone: form->move(form->pos() + r.topLeft()); break;
    case alTop: form->setGeometry(r.left(), r.top(), r.width(), form->height()); break;
    // QRect bottom() is inclusive, hence the +1: contents rows 0 to 99 and a form 20 high put its
    // top at 80.
    case alBottom: form->setGeometry(r.left(), r.bottom() + 1 - form->height(), r.width(), form->height()); break;
    case alLeft: form->setGeometry(r.left(), r.top(), form->width(), r.height()); break;
    case alRight: form->setGeometry(r.right() + 1 - form->width(), r.top(), form->width(), r.height()); break;
    case alClient: form->setGeometry(r); break;
    }
    form->setVisible(show);
}

TRect ScreenWorkArea()
{
    if (QScreen *s = QGuiApplication::primaryScreen()) {
        const QRect a = s->availableGeometry();
        // Right and Bottom are exclusive, so an available area at (0,0) of 1920x1040 becomes
        // TRect(0, 0, 1920, 1040).
        return TRect(a.left(), a.top(), a.left() + a.width(), a.top() + a.height());
    }
    return TRect(0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN));
}

std::string WindowClassName(const QWidget *window)
{
    // The widget's meta-object class name is cut to at most 255 characters; a null widget gives an
    // empty string.
    return window ? std::string(window->metaObject()->className()).substr(0, 255) : std::string();
}

void ShowWinNoAnimate(QWidget *window, int cmdShow)
{
    if (!window)
        return;
    switch (cmdShow) {
    case SW_HIDE: window->hide(); break;
    // All minimizing commands minimize; activation variants are not told apart.
    case SW_SHOWMINIMIZED: case SW_MINIMIZE: case SW_SHOWMINNOACTIVE: window->showMinimized(); break;
    case SW_SHOWMAXIMIZED: window->showMaximized(); break;
    case SW_SHOWNORMAL: case SW_RESTORE: window->showNormal(); break;
    case SW_SHOWNOACTIVATE: case SW_SHOWNA: {
        // The no-activate commands set WA_ShowWithoutActivating only for this show and then
        // restore the widget's earlier setting.
        const bool was = window->testAttribute(Qt::WA_ShowWithoutActivating);
        window->setAttribute(Qt::WA_ShowWithoutActivating, true);
        window->show();
        window->setAttribute(Qt::WA_ShowWithoutActivating, was);
        break;
    }
    // Unlisted commands, SW_SHOW among them, simply show the window.
    default: window->show(); break;
    }
}

void ActivateWindow(QWidget *window)
{
    if (!window)
        return;
    // Showing comes first, because raising or activating a hidden window has no effect.
    ShowWinNoAnimate(window, SW_SHOW);
    window->raise();
    window->activateWindow();
}

// ---- previous instance -------------------------------------------------------------

namespace {

std::string InstanceSocketName(const std::string &className, const std::string &title)
{
    // Class and title are joined by a newline and hashed with SHA-1, keeping the first 16 hex
    // digits. The user id in the name gives each user a separate name for the same pair.
    const QByteArray key = QByteArray::fromStdString(className + "\n" + title);
    return "mixdeck-instance-" + std::to_string(getuid()) + "-"
           + QCryptographicHash::hash(key, QCryptographicHash::Sha1).toHex().left(16).toStdString();
}

// The message a later instance sends, and the answer once the window came
// forward.
constexpr char ActivateLine[] = "activate\n";
constexpr char ActivatedLine[] = "activated\n";

// The sockets live in Linux's abstract namespace: the name does not depend
// on $TMPDIR, and nothing is left on disk by an instance that was killed.
// Such a name has no file permissions, so each end checks that the other
// belongs to this user.
bool PeerIsThisUser(const QLocalSocket &s)
{
    // SO_PEERCRED reports the credentials of the process at the other end. An invalid descriptor
    // or a failed call counts as not this user.
    struct ucred cred{};
    socklen_t len = sizeof cred;
    const auto fd = int(s.socketDescriptor());
    return fd >= 0 && getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && len == sizeof cred &&
           cred.uid == getuid();
}

// Connected to the instance listening under the names, within `waitMs`.
bool ConnectToInstance(QLocalSocket &s, const std::string &className, const std::string &title, int waitMs)
{
    // Both ends must use the abstract namespace, or the names would not meet.
    s.setSocketOptions(QLocalSocket::AbstractNamespaceOption);
    s.connectToServer(QString::fromStdString(InstanceSocketName(className, title)));
    // The wait is at least 1 ms, so a caller whose deadline has already run out still makes one
    // attempt.
    if (!s.waitForConnected(std::max(waitMs, 1)))
        return false;
    if (PeerIsThisUser(s))
        return true;
    // A listener owned by another user is dropped and treated like no instance at all.
    s.abort();
    return false;
}

} // namespace

// Listener kept by the first instance. Each connection from the same user may send one "activate"
// line. Requests wait in waiting_ until there is a window to bring forward, and are then answered
// with "activated" and closed.
class TInstanceServer : public QLocalServer {
public:
    TInstanceServer(QWidget *window, std::function<void()> activated)
        : window_(window), activated_(std::move(activated))
    {
        setSocketOptions(QLocalServer::AbstractNamespaceOption);
        connect(this, &QLocalServer::newConnection, this, [this] {
            // Drains every pending connection per signal, since several can queue behind one
            // notification.
            while (QLocalSocket *s = nextPendingConnection()) {
                if (!PeerIsThisUser(*s)) {
                    s->abort();
                    s->deleteLater();
                    continue;
                }
                // Sockets delete themselves when disconnected. waiting_ holds QPointers, so
                // deleted sockets read as null there.
                connect(s, &QLocalSocket::disconnected, s, &QObject::deleteLater);
                connect(s, &QLocalSocket::readyRead, this, [this, s] {
                    // One short line; anything longer is not ours.
                    if (s->bytesAvailable() > 64) {
                        s->abort();
                        return;
                    }
                    // A partial line waits for more data.
                    if (!s->canReadLine())
                        return;
                    // Any other line closes the connection without activating.
                    if (s->readLine(64) != ActivateLine) {
                        s->disconnectFromServer();
                        return;
                    }
                    waiting_.push_back(s);
                    AnswerWaiting();
                });
            }
        });
    }

    // Lets requests that arrived before a main window existed be answered once it is set.
    void SetWindow(QWidget *window)
    {
        window_ = window;
        AnswerWaiting();
    }

private:
    // Brings the window forward, or a modal window shown before there is
    // one; false when there is nothing to bring forward yet.
    bool BringForward()
    {
        if (window_) {
            // A minimized window is restored before activation so it actually comes forward.
            if (window_->isMinimized())
                window_->showNormal();
            ActivateWindow(window_);
            return true;
        }
        if (QWidget *modal = QApplication::activeModalWidget()) {
            ActivateWindow(modal);
            return true;
        }
        return false;
    }

    void AnswerWaiting()
    {
        // Requests whose instance has given up waiting are gone.
        waiting_.erase(std::remove_if(waiting_.begin(), waiting_.end(),
                                      [](const QPointer<QLocalSocket> &s) {
                                          return !s || s->state() != QLocalSocket::ConnectedState;
                                      }),
                       waiting_.end());
        if (waiting_.empty() || !BringForward())
            return;
        // The list is moved out before answering, and the moved-from vector is cleared. Requests
        // arriving during the callbacks start a fresh list and are not answered twice.
        const std::vector<QPointer<QLocalSocket>> answered = std::move(waiting_);
        waiting_.clear();
        for (const QPointer<QLocalSocket> &s : answered) {
            if (!s)
                continue;
            s->write(ActivatedLine);
            s->flush();
            s->disconnectFromServer();
            // The callback runs once per answered request, so several queued requests call it
            // several times.
            if (activated_)
                activated_();
        }
    }

    // QPointer becomes null if the window is destroyed, and BringForward then falls back to a
    // modal widget.
    QPointer<QWidget> window_;
    std::function<void()> activated_;
    std::vector<QPointer<QLocalSocket>> waiting_;
};

namespace {
QPointer<TInstanceServer> &instanceServer()
{
    // Process-wide holder of the server; it has no Qt parent, so it lives until
    // UnregisterInstance.
    static QPointer<TInstanceServer> s;
    return s;
}
} // namespace

bool RegisterInstance(const std::string &className, const std::string &title, QWidget *window,
                      std::function<void()> activated)
{
    // This process's own server is dropped first, so the check below cannot find itself and
    // calling twice replaces the server.
    UnregisterInstance();
    const QString name = QString::fromStdString(InstanceSocketName(className, title));
    // A running instance of the same user makes registration fail without listening.
    if (FindPrevInstance(className, title))
        return false;
    auto *server = new TInstanceServer(window, std::move(activated));
    // If listening fails, for example because the name is already taken, the server is deleted and
    // false is returned.
    if (!server->listen(name)) {
        delete server;
        return false;
    }
    instanceServer() = server;
    return true;
}

void SetInstanceWindow(QWidget *window)
{
    if (TInstanceServer *server = instanceServer())
        server->SetWindow(window);
}

void UnregisterInstance()
{
    // Deleting a null pointer does nothing, so this can be called without a registration.
    delete instanceServer().data();
    instanceServer() = nullptr;
}

bool FindPrevInstance(const std::string &mainFormClass, const std::string &aTitle)
{
    // With both names empty, no connection is tried.
    if (mainFormClass.empty() && aTitle.empty())
        return false;
    QLocalSocket s;
    const bool found = ConnectToInstance(s, mainFormClass, aTitle, 1000);
    // The connection is dropped without sending anything, so finding an instance does not activate
    // it.
    s.abort();
    return found;
}

namespace {

// The user of the socket that listens under the abstract name, from the
// kernel's list of local sockets (no connection is made, so a listener that
// never accepts answers as well); -1 when none is listed.
long long ListenerUidFromKernel(const std::string &name)
{
    // A netlink sock_diag socket lists the kernel's sockets without connecting to any of them.
    const int nl = socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
    if (nl < 0)
        return -1;
    const timeval bound{1, 0};
    // A one-second receive timeout keeps recv from blocking forever.
    setsockopt(nl, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
    struct {
        nlmsghdr nlh;
        unix_diag_req req;
    } request{};
    request.nlh.nlmsg_len = sizeof request;
    request.nlh.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    request.nlh.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    request.req.sdiag_family = AF_UNIX;
    request.req.udiag_states = 1u << 10;   // listening
    // Asks for each socket's name and owning user as attributes.
    request.req.udiag_show = UDIAG_SHOW_NAME | UDIAG_SHOW_UID;
    long long uid = -1;
    if (send(nl, &request, sizeof request, 0) == ssize_t(sizeof request)) {
        // The kernel reports abstract names with a leading NUL byte, so the wanted name gets one
        // too.
        const std::string wanted = std::string(1, '\0') + name;
        std::vector<char> buf(32768);
        bool done = false;
        // The dump can span several reads; it ends at NLMSG_DONE or NLMSG_ERROR, or when recv
        // fails or times out.
        while (!done) {
            const ssize_t got = recv(nl, buf.data(), buf.size(), 0);
            if (got <= 0)
                break;
            size_t n = size_t(got);
            for (auto *h = reinterpret_cast<nlmsghdr *>(buf.data()); NLMSG_OK(h, n); h = NLMSG_NEXT(h, n)) {
                if (h->nlmsg_type == NLMSG_DONE || h->nlmsg_type == NLMSG_ERROR) {
                    done = true;
                    break;
                }
                const auto *msg = static_cast<const unix_diag_msg *>(NLMSG_DATA(h));
                // The attributes follow the fixed unix_diag_msg header in the same message.
                int left = int(h->nlmsg_len - NLMSG_LENGTH(sizeof *msg));
                bool named = false;
                long long owner = -1;
                for (auto *a = reinterpret_cast<const rtattr *>(msg + 1); RTA_OK(a, left); a = RTA_NEXT(a, left)) {
                    if (a->rta_type == UNIX_DIAG_NAME)
                        named = std::string(static_cast<const char *>(RTA_DATA(a)), RTA_PAYLOAD(a)) == wanted;
                    else if (a->rta_type == UNIX_DIAG_UID && RTA_PAYLOAD(a) >= sizeof(uint32_t))
                        owner = *static_cast<const uint32_t *>(RTA_DATA(a));
                }
                // A uid is taken only when both the name matches and the uid attribute is present;
                // a later match overwrites an earlier one.
                if (named && owner >= 0)
                    uid = owner;
            }
        }
    }
    close(nl);
    return uid;
}

} // namespace

long long InstanceListenerUid(const std::string &mainFormClass, const std::string &aTitle)
{
    const long long listed = ListenerUidFromKernel(InstanceSocketName(mainFormClass, aTitle));
    // A non-negative uid from the kernel list is returned without any connection.
    if (listed >= 0)
        return listed;
    // A kernel without the socket's user in its list: ask the listener.
    QLocalSocket s;
    s.setSocketOptions(QLocalSocket::AbstractNamespaceOption);
    s.connectToServer(QString::fromStdString(InstanceSocketName(mainFormClass, aTitle)));
    long long uid = -1;
    if (s.waitForConnected(1000)) {
        struct ucred cred{};
        socklen_t len = sizeof cred;
        const auto fd = int(s.socketDescriptor());
        // Unlike ConnectToInstance, the peer's uid is returned whoever it is. -1 means no listener
        // answered within a second.
        if (fd >= 0 && getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && len == sizeof cred)
            uid = cred.uid;
    }
    s.abort();
    return uid;
}

bool ActivatePrevInstance(const std::string &mainFormClass, const std::string &aTitle, int waitMs)
{
    if (mainFormClass.empty() && aTitle.empty())
        return false;
    // One deadline for the whole exchange: a request written into the
    // socket counts for nothing until the instance has answered it.
    QElapsedTimer t;
    t.start();
    // Time left until the shared deadline, never below 0.
    const auto left = [&t, waitMs] { return int(std::max<qint64>(0, waitMs - t.elapsed())); };
    QLocalSocket s;
    // Connecting uses up part of the same deadline.
    if (!ConnectToInstance(s, mainFormClass, aTitle, left()))
        return false;
    s.write(ActivateLine);
    bool answered = false;
    if (s.waitForBytesWritten(std::max(left(), 1))) {
        // Waits until a full line is buffered, more than 64 bytes have arrived, the deadline
        // passes or a wait fails. With waitMs 3000, an answer arriving after 500 ms is still read.
        while (!s.canReadLine() && s.bytesAvailable() <= 64 && left() > 0 && s.waitForReadyRead(left())) {
        }
        // Only the exact "activated" line counts as success.
        answered = s.canReadLine() && s.readLine(64) == ActivatedLine;
    }
    s.abort();
    return answered;
}

// ---- message boxes -------------------------------------------------------------------

namespace {

int IdOf(Dialogs::Button b)
{
    // Maps dialog buttons to result ids; any other button gives 0.
    switch (b) {
    case Dialogs::Button::OK: return IDOK;
    case Dialogs::Button::Cancel: return IDCANCEL;
    case Dialogs::Button::Abort: return IDABORT;
    case Dialogs::Button::Retry: return IDRETRY;
    case Dialogs::Button::Ignore: return IDIGNORE;
    case Dialogs::Button::Yes: return IDYES;
    case Dialogs::Button::No: return IDNO;
    default: return 0;
    }
}

} // namespace

int MsgBox(const std::string &caption, const std::string &text, unsigned flags)
{
    using B = Dialogs::Button;
    std::vector<B> order;
    // The low four flag bits choose the button set; unknown values give a single OK.
    switch (flags & 0x0F) {
    case MB_OKCANCEL: order = {B::OK, B::Cancel}; break;
    case MB_ABORTRETRYIGNORE: order = {B::Abort, B::Retry, B::Ignore}; break;
    case MB_YESNOCANCEL: order = {B::Yes, B::No, B::Cancel}; break;
    case MB_YESNO: order = {B::Yes, B::No}; break;
    case MB_RETRYCANCEL: order = {B::Retry, B::Cancel}; break;
    default: order = {B::OK}; break;
    }
    Dialogs::Buttons buttons;
    for (B b : order)
        buttons = buttons | b;
    Dialogs::Icon icon = Dialogs::Icon::None;
    // Bits 4 to 7 choose the icon; unknown values show none.
    switch (flags & 0xF0) {
    case MB_ICONHAND: icon = Dialogs::Icon::Error; break;
    case MB_ICONQUESTION: icon = Dialogs::Icon::Question; break;
    case MB_ICONEXCLAMATION: icon = Dialogs::Icon::Warning; break;
    case MB_ICONASTERISK: icon = Dialogs::Icon::Information; break;
    default: break;
    }
    // Bits 8 to 11 index the default button in the button order. With a Yes/No set, 0x100 makes No
    // the default; an index past the end falls back to the first button.
    const size_t def = (flags & 0xF00) >> 8;
    const B defaultButton = def < order.size() ? order[def] : order[0];
    return IdOf(Dialogs::MessageBox(nullptr, text, caption, buttons, icon, defaultButton));
}

int MsgDlg(const std::string &msg, TMsgDlgType type, unsigned buttons, int)
{
    using B = Dialogs::Button;
    // Captions and icons are indexed by the message type, so types other than mtCustom must be
    // among the first four.
    static const char *const captions[] = {"Warning", "Error", "Information", "Confirm"};
    static const Dialogs::Icon icons[] = {Dialogs::Icon::Warning, Dialogs::Icon::Error,
                                          Dialogs::Icon::Information, Dialogs::Icon::Question};
    // mtCustom uses the application title as caption and shows no icon.
    const std::string caption = type == mtCustom ? Dialogs::ApplicationTitle() : captions[type];
    const Dialogs::Icon icon = type == mtCustom ? Dialogs::Icon::None : icons[type];
    Dialogs::Buttons set;
    const std::pair<unsigned, B> map[] = {{mbYes, B::Yes},     {mbNo, B::No},       {mbOK, B::OK},
                                          {mbCancel, B::Cancel}, {mbAbort, B::Abort}, {mbRetry, B::Retry},
                                          {mbIgnore, B::Ignore}};
    // Each bit set in buttons adds the matching button; no default button is passed.
    for (const auto &[bit, b] : map)
        if (buttons & bit)
            set = set | b;
    return IdOf(Dialogs::MessageBox(nullptr, msg, caption, set, icon));
}

// ---- memory and strings -------------------------------------------------------------

bool CompareMem(const void *p1, const void *p2, std::size_t length)
{
    // A zero length compares equal without reading either pointer.
    return length == 0 || std::memcmp(p1, p2, length) == 0;
}

char *StrPAlloc(const std::string &s)
{
    // The copy includes the terminating NUL and must be released with StrDispose, which uses
    // delete[].
    char *p = new char[s.size() + 1];
    std::memcpy(p, s.c_str(), s.size() + 1);
    return p;
}

void StrDispose(char *s) { delete[] s; }

// The pointer is valid only while s lives and is not modified.
const char *StringToPChar(const std::string &s) { return s.c_str(); }

QVariant MakeVariant(const std::vector<QVariant> &values)
{
    // No values give a variant holding a null pointer, one value is returned as it is, and several
    // become a QVariantList.
    if (values.empty())
        return QVariant::fromValue(nullptr);
    if (values.size() == 1)
        return values[0];
    return QVariantList(values.begin(), values.end());
}

bool LoadAniCursor(const std::string &resource, QCursor &cursor)
{
    // Loads through the same path as any other cursor resource.
    return LoadCursorResource(resource, cursor);
}

// ---- text in cells ---------------------------------------------------------------------

void WriteText(QPainter &canvas, const TRect &rect, int dx, int dy, const std::string &text,
               Qt::Alignment alignment, bool wordWrap, bool rightToLeft)
{
    Qt::Alignment h = alignment & Qt::AlignHorizontal_Mask;
    // With no horizontal flag, the text is left-aligned.
    if (!h)
        h = Qt::AlignLeft;
    // A right-to-left canvas mirrors the alignment unless the text reads
    // right to left itself.
    const bool mirrored = canvas.layoutDirection() == Qt::RightToLeft && !rightToLeft;
    if (mirrored && (h & Qt::AlignLeft))
        h = Qt::AlignRight;
    else if (mirrored && (h & Qt::AlignRight))
        h = Qt::AlignLeft;
    const QRect r = rect.ToQRect();
    canvas.save();
    canvas.setClipRect(r);
    // The text is top-aligned inside the rect; vertical placement comes only from dy.
    int flags = int(h) | Qt::AlignTop | Qt::TextExpandTabs;
    if (wordWrap)
        flags |= Qt::TextWordWrap;
    // Left-aligned text is indented by dx, right-aligned text keeps a 3-pixel right margin, and
    // centred text gets only the dy offset. Clipping keeps overflow inside the cell.
    const QRect inner = (h & Qt::AlignLeft) ? r.adjusted(dx, dy, 0, 0)
                        : (h & Qt::AlignRight) ? r.adjusted(0, dy, -3, 0)
                                               : r.adjusted(0, dy, 0, 0);
    canvas.drawText(inner, flags, FromAnsi(text));
    canvas.restore();
}

void DrawCellTextEx(QPainter &canvas, int, int, const std::string &text, const TRect &rect,
                    Qt::Alignment alignment, TVertAlignment vertAlignment, bool wordWrap,
                    bool rightToLeft)
{
    // dy is 2 for top alignment. Centred text uses half the spare height, at least 1; bottom
    // alignment uses all of it, at least 2. Height 24 with a 16-pixel line gives 4 centred and 8
    // at the bottom.
    const int height = rect.Height();
    const int w = canvas.fontMetrics().height();
    int dy = 2;
    if (vertAlignment == vaCenter)
        dy = std::max(1, (height - w) / 2);
    else if (vertAlignment == vaBottomJustify)
        dy = std::max(2, height - w);
    WriteText(canvas, rect, 2, dy, text, alignment, wordWrap, rightToLeft);
}

void DrawCellText(QPainter &canvas, int col, int row, const std::string &text, const TRect &rect,
                  Qt::Alignment alignment, TVertAlignment vertAlignment, bool rightToLeft)
{
    // Word wrap is turned on only for horizontally centred text.
    DrawCellTextEx(canvas, col, row, text, rect, alignment, vertAlignment,
                   (alignment & Qt::AlignHorizontal_Mask) == Qt::AlignHCenter, rightToLeft);
}

void DrawCellBitmap(QPainter &canvas, int, int, const QImage &graphic, const TRect &rect)
{
    // The image is centred in the cell. A larger image gets negative offsets and is cut off by the
    // clip rect.
    const int x = rect.Left + (rect.Width() - graphic.width()) / 2;
    const int y = rect.Top + (rect.Height() - graphic.height()) / 2;
    canvas.save();
    canvas.setClipRect(rect.ToQRect());
    canvas.drawImage(QPoint(x, y), graphic);
    canvas.restore();
}
