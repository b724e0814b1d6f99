// The rest of the drawing and window utilities: platform stand-ins (shared
// libraries, error texts, system version, previous instance), message
// boxes, bitmaps and cells.
#include "support/Cursors.h"
#include "support/Maxmin.h"
#include "support/VCLUtils.h"

#include "common/TestUtil.h"
#include "platform/Cp1252.h"
#include "platform/ScriptedDialogs.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QPainter>
#include <QTest>
#include <QVariant>
#include <QWidget>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <dlfcn.h>
#include <sys/utsname.h>
#include <thread>

TEST(VCLUtilsMore, SystemVersionTable)
{
    // The release is shown as major, two-digit minor and three-digit patch, followed by any rest
    // after a space. For example "4.9" becomes 4.09.000, and an empty release becomes 0.00.000.
    struct Case {
        const char *sysname, *release, *text;
    } cases[] = {
        {"Linux", "6.1.0-18-amd64", "Linux 6.01.000 -18-amd64"},
        {"Linux", "5.15.123", "Linux 5.15.123"},
        {"Linux", "4.9", "Linux 4.09.000"},
        {"Linux", "", "Linux 0.00.000"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(FormatSystemVersion(c.sysname, c.release), c.text);
    struct utsname u;
    ASSERT_EQ(uname(&u), 0);
    // Only the prefix is checked, because the release part depends on the machine running the
    // test.
    EXPECT_EQ(GetWindowsVersion().rfind(std::string(u.sysname) + " ", 0), 0u) << GetWindowsVersion();
}

TEST(VCLUtilsMore, LibrariesAndErrors)
{
    // LoadDLL returns a handle that dlsym accepts, and FreeDLL releases it.
    void *m = LoadDLL("libm.so.6");
    ASSERT_NE(m, nullptr);
    auto cosine = reinterpret_cast<double (*)(double)>(dlsym(m, "cos"));
    ASSERT_NE(cosine, nullptr);
    EXPECT_DOUBLE_EQ(cosine(0.0), 1.0);
    FreeDLL(m);
    try {
        LoadDLL("libnothing-here.so.9");
        FAIL();
    } catch (const EWin32Error &e) {
        // The message starts with the fixed prefix and also names the library that failed to load.
        EXPECT_EQ(e.Message.rfind("Win32 Error.  Code: ", 0), 0u) << e.Message;
        EXPECT_NE(e.Message.find("libnothing-here"), std::string::npos) << e.Message;
    }
    try {
        RaiseWin32Error(ENOENT);
        FAIL();
    } catch (const EWin32Error &e) {
        // The message gives the code and then the system's text for that error.
        EXPECT_EQ(testutil::shown(e.Message), "Win32 Error.  Code: 2.\nNo such file or directory");
        EXPECT_EQ(e.ErrorCode, ENOENT);
    }
    // Code 0 raises nothing.
    EXPECT_NO_THROW(RaiseWin32Error(0));
    EXPECT_NO_THROW(CheckWin32(true));
    // CheckWin32(false) raises using the current errno, so errno is set just before the call.
    errno = EACCES;
    EXPECT_THROW(CheckWin32(false), EWin32Error);
}

TEST(VCLUtilsMore, MessageBoxesAndNotImplemented)
{
    ScriptedDialogs dialogs;
    Dialogs::ScopedService scope(dialogs);
    dialogs.AnswerButton(Dialogs::Button::No);
    // The flags map to Yes, No and Cancel buttons, a question icon and No as the default button;
    // the scripted No comes back as IDNO.
    EXPECT_EQ(MsgBox("Cap", "Text?", MB_YESNOCANCEL | MB_ICONQUESTION | MB_DEFBUTTON2), IDNO);
    ASSERT_EQ(dialogs.MessageBoxes().size(), 1u);
    const auto c = dialogs.MessageBoxes()[0];
    EXPECT_EQ(c.caption, "Cap");
    EXPECT_EQ(c.buttons, Dialogs::Button::Yes | Dialogs::Button::No | Dialogs::Button::Cancel);
    EXPECT_EQ(c.icon, Dialogs::Icon::Question);
    EXPECT_EQ(c.defaultButton, Dialogs::Button::No);

    dialogs.AnswerButton(Dialogs::Button::OK);
    // MsgDlg uses the message type's name, here Information, as the caption.
    EXPECT_EQ(MsgDlg("Saved.", mtInformation, mbOK), mrOk);
    EXPECT_EQ(dialogs.MessageBoxes()[1].caption, "Information");
    EXPECT_EQ(dialogs.MessageBoxes()[1].icon, Dialogs::Icon::Information);

    // The hourglass is set first, to show that NotImplemented resets the cursor before it aborts.
    Screen::SetCursor(crHourGlass);
    dialogs.AnswerButton(Dialogs::Button::OK);
    // NotImplemented shows an information box and then throws EAbort.
    EXPECT_THROW(NotImplemented(), EAbort);
    EXPECT_EQ(dialogs.MessageBoxes().back().text, "Function not yet implemented");
    EXPECT_EQ(dialogs.MessageBoxes().back().icon, Dialogs::Icon::Information);
    EXPECT_EQ(Screen::Cursor(), crDefault);
}

namespace {

// ActivatePrevInstance as a later instance calls it, on a thread of its own
// (it waits for the answer), while this one's event loop runs.
bool ActivateFromAnotherThread(const std::string &cls, const std::string &title, int waitMs)
{
    // Stays -1 until the other thread returns, then becomes 1 or 0.
    std::atomic<int> result{-1};
    std::thread later([&] { result = ActivatePrevInstance(cls, title, waitMs) ? 1 : 0; });
    QElapsedTimer t;
    t.start();
    // Pumps this thread's events in 5 ms steps so the registered instance can answer, with a
    // 30-second cap in case the other thread never returns.
    while (result < 0 && t.elapsed() < 30000)
        QTest::qWait(5);
    later.join();
    return result == 1;
}

} // namespace

TEST(VCLUtilsMore, PreviousInstanceThroughALocalSocket)
{
    QWidget window;
    window.setWindowTitle("MIXDECK");
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    // The process id makes the class name unique, so parallel test runs do not find each other.
    const std::string cls = "TMainFormTest" + std::to_string(QCoreApplication::applicationPid());
    // Before registration no instance is found and nothing can be activated.
    EXPECT_FALSE(FindPrevInstance(cls, "MIXDECK"));
    EXPECT_FALSE(ActivatePrevInstance(cls, "MIXDECK"));
    int told = 0;
    ASSERT_TRUE(RegisterInstance(cls, "MIXDECK", &window, [&told] { ++told; }));
    EXPECT_TRUE(FindPrevInstance(cls, "MIXDECK"));
    EXPECT_FALSE(FindPrevInstance(cls, "Other title"));
    // Empty names never match.
    EXPECT_FALSE(FindPrevInstance("", ""));

    window.showMinimized();
    QCoreApplication::processEvents();
    // The request from the other thread restores the minimised window and calls the callback once.
    ASSERT_TRUE(ActivateFromAnotherThread(cls, "MIXDECK", 5000));
    EXPECT_FALSE(window.isMinimized());
    EXPECT_EQ(told, 1);

    // A request nobody reads is no success: this thread does not answer
    // while it waits itself.
    EXPECT_FALSE(ActivatePrevInstance(cls, "MIXDECK", 300));

    UnregisterInstance();
    EXPECT_FALSE(FindPrevInstance(cls, "MIXDECK"));
}

TEST(VCLUtilsMore, PreviousInstanceAnswersOnceAWindowCameForward)
{
    // Listening before there is a window: a request waits for it, and is
    // answered when it is named; one that gave up meanwhile is not told.
    const std::string cls = "TMainFormEarly" + std::to_string(QCoreApplication::applicationPid());
    int told = 0;
    // Registered without a window, so a request has to wait until a window is named.
    ASSERT_TRUE(RegisterInstance(cls, "MIXDECK", nullptr, [&told] { ++told; }));
    // This request gives up after 300 ms; it must not be answered or counted later.
    EXPECT_FALSE(ActivateFromAnotherThread(cls, "MIXDECK", 300));
    std::atomic<int> result{-1};
    std::thread later([&] { result = ActivatePrevInstance(cls, "MIXDECK", 20000) ? 1 : 0; });
    QTest::qWait(200);
    // The 20-second request is still pending after 200 ms because there is no window yet.
    EXPECT_EQ(result, -1) << "answered before any window came forward";
    QWidget window;
    window.show();
    // Naming the window lets the pending request be answered.
    SetInstanceWindow(&window);
    QElapsedTimer t;
    t.start();
    while (result < 0 && t.elapsed() < 30000)
        QTest::qWait(5);
    later.join();
    EXPECT_EQ(result, 1);
    // Only the request that was still waiting is counted, not the one that gave up.
    EXPECT_EQ(told, 1);
    UnregisterInstance();
}

TEST(VCLUtilsMore, SmallRoutinesTable)
{
    const QPoint triangle[] = {{0, 0}, {10, 0}, {0, 10}};
    // (2, 2) lies inside the triangle and (9, 9) lies beyond its long side, since 9 + 9 > 10. With
    // 1 as the third argument, (2, 2) is reported outside.
    EXPECT_TRUE(PointInPolyRgn({2, 2}, triangle, 2));
    EXPECT_FALSE(PointInPolyRgn({9, 9}, triangle, 2));
    EXPECT_FALSE(PointInPolyRgn({2, 2}, triangle, 1));

    // No values give a null variant, one gives that value, and more give a list.
    EXPECT_TRUE(MakeVariant({}).isNull());
    EXPECT_EQ(MakeVariant({QVariant(5)}), QVariant(5));
    EXPECT_EQ(MakeVariant({QVariant(1), QVariant("a")}).toList(), (QVariantList{1, "a"}));
    EXPECT_EQ(MaxOf({QVariant(3), QVariant(9), QVariant(4)}).toInt(), 9);
    EXPECT_EQ(MinOf({QVariant(3.5), QVariant(-2), QVariant(4)}).toDouble(), -2);
    // Strings are compared too, so MaxOf is not limited to numbers.
    EXPECT_EQ(MaxOf({QVariant("b"), QVariant("a")}).toString(), "b");
    // An empty list has no maximum and throws std::invalid_argument.
    EXPECT_THROW(MaxOf({}), std::invalid_argument);

    const char a[] = "abcdef", b[] = "abcdeX";
    // Only the first n bytes are compared; the strings differ at byte 6. With a length of 0, two
    // null pointers compare equal.
    EXPECT_TRUE(CompareMem(a, b, 5));
    EXPECT_FALSE(CompareMem(a, b, 6));
    EXPECT_TRUE(CompareMem(nullptr, nullptr, 0));
    // StrPAlloc and StrDispose are used as a pair.
    char *p = StrPAlloc("copy");
    EXPECT_STREQ(p, "copy");
    StrDispose(p);
    const std::string s = "text";
    EXPECT_STREQ(StringToPChar(s), "text");

    QWidget w;
    EXPECT_EQ(WindowClassName(&w), "QWidget");
    EXPECT_FALSE(ScreenWorkArea().IsEmpty());
    QWidget parent;
    parent.resize(200, 100);
    auto *child = new QWidget(&parent);
    child->resize(50, 20);
    // Centred in the parent: (200 - 50) / 2 = 75 and (100 - 20) / 2 = 40.
    CenterControl(child);
    EXPECT_EQ(child->pos(), QPoint(75, 40));
    child->resize(400, 20);
    // (200 - 400) / 2 = -100 is clamped to 0.
    CenterControl(child);
    EXPECT_EQ(child->pos().x(), 0);  // kept at 0 or more

    // A posted event removed before it is delivered never arrives.
    struct Counter : QObject {
        int seen = 0;
        bool event(QEvent *e) override
        {
            if (e->type() == QEvent::User + 7)
                ++seen;
            return QObject::event(e);
        }
    } counter;
    QCoreApplication::postEvent(&counter, new QEvent(QEvent::Type(QEvent::User + 7)));
    // Removes the posted event while it is still queued, so processEvents delivers nothing.
    KillMessage(&counter, QEvent::User + 7);
    QCoreApplication::processEvents();
    EXPECT_EQ(counter.seen, 0);

    QFont f("Default");
    f.setBold(true);
    const TRotatedFont rf = CreateRotatedFont(f, 90);
    // The escapement is in tenths of a degree: 90 degrees gives 900. Boldness is kept, while the
    // family is replaced.
    EXPECT_EQ(rf.Escapement, 900);
    EXPECT_EQ(rf.Font.weight(), QFont::Bold);
    EXPECT_NE(rf.Font.family(), "Default");
}

TEST(VCLUtilsMore, BitmapsTable)
{
    // Cells: a 4 by 2 sheet of 10-pixel cells, each its own grey.
    QImage sheet(40, 20, QImage::Format_RGB32);
    // Cell i sits at column i % 4 and row i / 4 and has the grey value i * 20.
    for (int i = 0; i < 8; ++i) {
        QPainter p(&sheet);
        p.fillRect((i % 4) * 10, (i / 4) * 10, 10, 10, QColor(i * 20, i * 20, i * 20));
    }
    QImage cell;
    // Cell 5 of a 4 by 2 sheet is column 1, row 1, with grey 5 * 20 = 100.
    AssignBitmapCell(sheet, cell, 4, 2, 5);
    EXPECT_EQ(cell.size(), QSize(10, 10));
    EXPECT_EQ(cell.pixelColor(5, 5), QColor(100, 100, 100));
    // Zero columns and rows, with any index, give the whole sheet as one cell.
    AssignBitmapCell(sheet, cell, 0, 0, -3);  // one cell: the whole sheet
    EXPECT_EQ(cell.size(), QSize(40, 20));

    // Disabled look: the dark pixel in shadow, its highlight one pixel on.
    QImage glyph(6, 6, QImage::Format_RGB32);
    glyph.fill(Qt::white);
    glyph.setPixel(2, 2, qRgb(0, 0, 0));
    glyph.setPixel(4, 4, qRgb(255, 0, 0));  // the outline colour: ignored
    // Arguments after the glyph: the red outline colour, the background 0xC0C0C0, the highlight
    // 0xFFFFFF and the shadow 0x808080. Black turns to shadow with highlight one pixel down and
    // right; white and the outline colour turn to background.
    const QImage dis = CreateDisabledBitmapEx(glyph, 0x0000FF, 0xC0C0C0, 0xFFFFFF, 0x808080, true);
    EXPECT_EQ(dis.pixelColor(2, 2), QColor(128, 128, 128));
    EXPECT_EQ(dis.pixelColor(3, 3), QColor(255, 255, 255));
    EXPECT_EQ(dis.pixelColor(4, 4), QColor(192, 192, 192));
    EXPECT_EQ(dis.pixelColor(0, 0), QColor(192, 192, 192));

    // The hatch keeps one pixel in four per row (rows $11 $22 $44 $88).
    QImage canvas(8, 8, QImage::Format_RGB32);
    canvas.fill(Qt::white);
    {
        QPainter p(&canvas);
        ShadeRect(p, TRect(0, 0, 8, 8));
    }
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) {
            // Row 0 keeps columns 3 and 7, row 1 keeps 2 and 6, and so on, so the kept pixels run
            // diagonally; the kept pixels stay white and the rest turn black.
            const bool kept = (x % 4) == (3 - y % 4);
            EXPECT_EQ(canvas.pixelColor(x, y), kept ? QColor(Qt::white) : QColor(Qt::black)) << x << "," << y;
        }

    // Transparent copies leave the key colour's pixels out.
    QImage src(4, 4, QImage::Format_RGB32);
    src.fill(qRgb(255, 0, 255));
    src.setPixel(1, 1, qRgb(0, 128, 0));
    QImage dest(4, 4, QImage::Format_RGB32);
    dest.fill(Qt::white);
    {
        QPainter p(&dest);
        // Pixels equal to the key colour are left out, so the white canvas shows through
        // everywhere except the one green pixel.
        DrawTransparentBitmap(p, src, 0, 0, 0xFF00FF);
    }
    EXPECT_EQ(dest.pixelColor(0, 0), QColor(Qt::white));
    EXPECT_EQ(dest.pixelColor(1, 1), QColor(0, 128, 0));
    // Even with clDefault, the magenta pixels become fully transparent in the icon, while the
    // green one stays opaque.
    const QIcon icon = CreateIconFromBitmap(src, clDefault);
    const QImage iconImg = icon.pixmap(4, 4).toImage();
    EXPECT_EQ(qAlpha(iconImg.pixel(0, 0)), 0);
    EXPECT_EQ(qAlpha(iconImg.pixel(1, 1)), 255);

    // A missing bitmap resource throws EResNotFound, whereas a missing icon gives a null icon.
    EXPECT_THROW(MakeBitmap("NO_SUCH_BITMAP"), EResNotFound);
    EXPECT_TRUE(MakeIcon("NO_SUCH_ICON").isNull());
    QImage indexed(2, 2, QImage::Format_Indexed8);
    indexed.setColorCount(16);
    // Gives the colour table size of an indexed image and 0 for a true-colour one.
    EXPECT_EQ(PaletteEntries(indexed), 16);
    EXPECT_EQ(PaletteEntries(src), 0);

    // Cell text lands inside its rectangle.
    QImage cellImg(60, 20, QImage::Format_RGB32);
    cellImg.fill(Qt::white);
    {
        QPainter p(&cellImg);
        p.setPen(Qt::black);
        // The text rectangle covers only the left 30 of the 60 columns.
        DrawCellText(p, 0, 0, "Wg", TRect(0, 0, 30, 20), Qt::AlignLeft, vaCenter);
    }
    bool leftInk = false, rightInk = false;
    // Any non-white pixel counts as ink; all of it must lie left of column 30, so the text is kept
    // inside its rectangle.
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 60; ++x)
            if (cellImg.pixelColor(x, y) != QColor(Qt::white))
                (x < 30 ? leftInk : rightInk) = true;
    EXPECT_TRUE(leftInk);
    EXPECT_FALSE(rightInk);
}
