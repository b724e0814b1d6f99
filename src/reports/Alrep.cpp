/*
 * Implements the report engine: bands and controls owned by a report form, fields filled with
 * named values, system fields, shapes, and the report that lays bands out on printer pages. Print
 * or Preview sets up the shared printer, resets field data and per-run state, and calls DoTheJob.
 * DoTheJob orders the bands by Top, sorts them into lists by role, and prints title, detail and
 * report-footer bands, starting a page whenever the next band would pass PageBottom. A detail band
 * repeats while any control's Skip reports another row, optionally across columns and with group
 * bands chosen by a TAlDetailLink comparing successive values. The time format of system fields is
 * derived from the locale without its time-zone name.
 */
#include "reports/Alrep.h"
#include "platform/Cp1252.h"
#include "platform/Rtl.h"

#include <QLocale>
#include <QPainter>
#include <algorithm>
#include <optional>
#include <typeinfo>

// ---- unit-wide state ------------------------------------------------------------

namespace Alrep {
// Read by TAlField::GetValue for fields without values: CaptionMode prints the caption, DebugMode
// the upper-cased name in brackets. Constructing a TAlReport clears both.
bool DebugMode = false;
bool CaptionMode = false;
// Printed for a field with no value to give, and for a field of several values once it has run
// past the last.
std::string NoValue = "~";
// Indexed by tAlBandType; tAlBand::SetAbschnittTyp applies the entry for every type but
// alr_Detail.
const std::array<TColor, 10> AlBandColors = {
    0xFFFF80, 0x8080FF, 0x80FFFF, 0xFFFFFF, 0x80FFFF, 0x8080FF, 0xFFFF80, 0x000000, 0x80FF80, 0x80FF80,
};
// Replaceable clock read by TAlSysField::PrintedText, so callers can fix the printed date and
// time.
std::function<QDateTime()> Now = [] { return QDateTime::currentDateTime(); };

const char *BandTypeName(tAlBandType type)
{
    static const char *const names[] = {"Title", "PageHeader", "DetailHeader", "Detail", "DetailFooter",
                                        "PageFooter", "ReportFooter", "New Page", "GroupHeader",
                                        "GroupFooter"};
    // The unsigned cast sends negative values to the empty string as well.
    return unsigned(type) < 10 ? names[type] : "";
}

int PaperWidthMM(tPapersize size)
{
    switch (size) {
    case alr_A4: return 210;
    case alr_A5: return 148;
    case alr_Legal: return 215;
    case alr_Letter: return 215;
    }
    // Sizes not listed fall back to A4, as in PaperHeightMM.
    return 210;
}

int PaperHeightMM(tPapersize size)
{
    switch (size) {
    case alr_A4: return 297;
    case alr_A5: return 210;
    case alr_Legal: return 355;
    case alr_Letter: return 279;
    }
    return 297;
}
} // namespace Alrep

namespace {

std::string upper(const std::string &s)
{
    return Rtl::AnsiUpperCase(s);
}

// ---- the time format of the system fields -----------------------------------------

// A piece of a time format in the toolkit's pattern language.
struct FormatPiece {
    enum Kind {
        Field,    // a pattern the toolkit fills in: h, H, m, s, z, AP, ap, A, a
        Zone,     // t: the time-zone name
        Unknown,  // a letter the toolkit does not know, and prints as it stands
        Quoted,   // text in quotes, written as it stands
        Text      // one character outside quotes, written as it stands
    };
    Kind kind;
    QString text;  // as written in the format, quotes included
    bool Is(Kind k) const { return kind == k; }
    // Empty pieces give a null QChar, which matches none of the character tests below.
    QChar Letter() const { return text.isEmpty() ? QChar() : text[0]; }
};

bool isFieldLetter(QChar c)
{
    return c == u'h' || c == u'H' || c == u'm' || c == u's' || c == u'z' || c == u'a' || c == u'A';
}

// Splits a format as the toolkit reads it: a run of one letter is one
// pattern, "AP" (in either case) is one, text in quotes is written as it
// stands ('' is a quote, a quote left open runs to the end).
std::vector<FormatPiece> splitFormat(const QString &f)
{
    std::vector<FormatPiece> pieces;
    for (qsizetype i = 0; i < f.size();) {
        const QChar c = f[i];
        qsizetype end = i + 1;
        FormatPiece::Kind kind = FormatPiece::Text;
        // A quoted run is one piece, its doubled quotes included: 'o''clock' stays whole. An
        // unclosed quote takes the rest of the format.
        if (c == u'\'') {
            kind = FormatPiece::Quoted;
            while (end < f.size()) {
                if (f[end++] != u'\'')
                    continue;
                if (end < f.size() && f[end] == u'\'') {
                    ++end;
                    continue;
                }
                break;
            }
        } else if ((c == u'a' || c == u'A') && end < f.size() && (f[end] == u'p' || f[end] == u'P')) {
            // a or A followed by p or P in any mix of case is one field, although the letters
            // differ.
            kind = FormatPiece::Field;
            ++end;
        } else if (c.isLetter() && c.unicode() < 128) {
            // A run of one ASCII letter is one piece, so HH is one pattern and Hh is two.
            // Non-ASCII letters stay single Text pieces.
            while (end < f.size() && f[end] == c)
                ++end;
            // t runs are the zone name; any other letter outside isFieldLetter becomes Unknown.
            // For example, "h:mm:ss AP" splits into h, :, mm, :, ss, a blank and AP.
            kind = c == u't' ? FormatPiece::Zone : isFieldLetter(c) ? FormatPiece::Field : FormatPiece::Unknown;
        }
        pieces.push_back({kind, f.mid(i, end - i)});
        i = end;
    }
    return pieces;
}

// What surrounds a time-zone name and goes with it: blanks, brackets,
// commas and semicolons (and the direction marks of right-to-left text).
bool isResidue(const FormatPiece &p)
{
    if (!p.Is(FormatPiece::Text))
        return false;
    const QChar c = p.Letter();
    static const QString marks = QStringLiteral("()[]{},;\uFF08\uFF09\uFF3B\uFF3D\u3010\u3011\uFF0C\uFF1B\u3001");
    // Residue is any blank, any format character, and the listed ASCII and full-width brackets and
    // punctuation.
    return c.isSpace() || c.category() == QChar::Other_Format || marks.contains(c);
}

// A separator between the numbers (":" in "7:10"), not a word of the locale.
bool isSeparator(const FormatPiece &p)
{
    // A Text piece that is neither a letter, a digit nor residue, such as ':', '.' or '-'.
    return p.Is(FormatPiece::Text) && !p.Letter().isLetterOrNumber() && !isResidue(p);
}

bool balancedBrackets(const std::vector<FormatPiece> &pieces)
{
    // For each opening bracket the matching closing one is pushed, and every closing bracket must
    // match the latest one open: "(t]" fails and "[(t)]" passes. Quoted brackets are not Text
    // pieces and are ignored.
    static const QString opening = QStringLiteral("([{\uFF08\uFF3B\u3010");
    static const QString closing = QStringLiteral(")]}\uFF09\uFF3D\u3011");
    QString open;
    for (const FormatPiece &p : pieces) {
        if (!p.Is(FormatPiece::Text))
            continue;
        if (const qsizetype k = opening.indexOf(p.Letter()); k >= 0)
            open += closing[k];
        else if (closing.contains(p.Letter())) {
            if (open.isEmpty() || open.back() != p.Letter())
                return false;
            open.chop(1);
        }
    }
    return open.isEmpty();
}

// Takes the pieces for which drop answers true out of the format, with the
// blanks, brackets and commas between them and the rest, and a separator
// between them that a blank sets off from the rest ("HH:mm:ss - t").
// Only a piece at the start or the end (nothing but such surroundings beyond
// it) can go safely; one amid the time, a separator left hanging at a number
// or brackets left unpaired make it answer false.
template <class Drop> bool dropAtEdges(std::vector<FormatPiece> &pieces, Drop drop)
{
    auto gone = [&](const FormatPiece &p) { return drop(p) || isResidue(p); };
    for (size_t i = 0; i < pieces.size(); ++i) {
        if (!drop(pieces[i]))
            continue;
        const auto at = pieces.begin() + qsizetype(i);
        // Only droppable pieces or residue follow, so this piece is at the end. It goes together
        // with the residue before it.
        if (std::all_of(at, pieces.end(), gone)) {
            size_t from = i;
            while (from > 0 && isResidue(pieces[from - 1]))
                --from;
            // Separators standing alone before what goes ("HH:mm:ss - t")
            // set it off from the time: they go too.
            size_t run = from;
            while (run > 0 && isSeparator(pieces[run - 1]))
                --run;
            // Separators go too only when residue stands before them as well. In "HH:mm:ss - t"
            // the blank, dash, blank and t go, leaving HH:mm:ss. In "HH:mm:ss-t" the dash stays
            // and the hanging check below rejects the result.
            if (run < from && run > 0 && isResidue(pieces[run - 1]))
                for (from = run; from > 0 && isResidue(pieces[from - 1]);)
                    --from;
            // Everything from here to the end is gone, so the scan ends.
            pieces.erase(pieces.begin() + qsizetype(from), pieces.end());
            break;
        }
        // Not at the end: unless everything before it is droppable or residue, it sits amid the
        // time and the drop fails.
        if (!std::all_of(pieces.begin(), at, gone))
            return false;
        // At the start: it goes with the residue after it and, mirroring the end case, with
        // set-off separators.
        size_t to = i + 1;
        while (to < pieces.size() && isResidue(pieces[to]))
            ++to;
        // So too after it ("t - HH:mm:ss").
        size_t run = to;
        while (run < pieces.size() && isSeparator(pieces[run]))
            ++run;
        if (run > to && run < pieces.size() && isResidue(pieces[run]))
            for (to = run; to < pieces.size() && isResidue(pieces[to]);)
                ++to;
        pieces.erase(pieces.begin(), pieces.begin() + qsizetype(to));
        // Wraps to 0 on the loop's increment, so the scan restarts on the shortened vector.
        i = size_t(-1);  // from the new start again
    }
    // Removal can leave brackets unpaired: "(HH:mm:ss t)" loses " t)" and keeps "(HH:mm:ss", which
    // fails here.
    if (pieces.empty() || !balancedBrackets(pieces))
        return false;
    // A separator at either end next to a field would leave the time dangling, like a leading ':'
    // before HH.
    const auto hanging = [&](size_t sep, size_t next) {
        return isSeparator(pieces[sep]) && next < pieces.size() && pieces[next].Is(FormatPiece::Field);
    };
    // With a single piece, both next indexes fall outside the vector (size minus 2 wraps around),
    // so neither check reads past it.
    return !hanging(0, 1) && !hanging(pieces.size() - 1, pieces.size() - 2);
}

// Returns the index of the first field whose letter is in letters, or pieces.size() when there is
// none; callers compare against the size.
size_t findField(const std::vector<FormatPiece> &pieces, const QString &letters)
{
    for (size_t i = 0; i < pieces.size(); ++i)
        if (pieces[i].Is(FormatPiece::Field) && letters.contains(pieces[i].Letter()))
            return i;
    return pieces.size();
}

QString joined(const std::vector<FormatPiece> &pieces)
{
    QString out;
    for (const FormatPiece &p : pieces)
        out += p.text;
    return out;
}

// The long format without its time-zone name, or nothing when that cannot be
// done safely: a letter the toolkit does not know, or no seconds.
std::optional<QString> longWithoutZone(const QString &format)
{
    std::vector<FormatPiece> pieces = splitFormat(format);
    // Unknown letters rule out the long format outright, because the toolkit would print them as
    // they stand.
    if (std::any_of(pieces.begin(), pieces.end(), [](const FormatPiece &p) { return p.Is(FormatPiece::Unknown); }))
        return std::nullopt;
    if (!dropAtEdges(pieces, [](const FormatPiece &p) { return p.Is(FormatPiece::Zone); }))
        return std::nullopt;
    // The result must still show hours, minutes and seconds.
    if (findField(pieces, "hH") == pieces.size() || findField(pieces, "m") == pieces.size() ||
        findField(pieces, "s") == pieces.size())
        return std::nullopt;
    return joined(pieces);
}

// The short format with seconds behind the minutes, set off as the minutes
// are from the hours. A letter the toolkit does not know goes (a day period
// of the locale's own, for one); the toolkit counts the hours of a format
// without morning and afternoon to 24.
std::optional<QString> shortWithSeconds(const QString &format)
{
    std::vector<FormatPiece> pieces = splitFormat(format);
    // Unknown letters are dropped here like the zone, but only where they stand at an edge.
    if (!dropAtEdges(pieces, [](const FormatPiece &p) { return p.Is(FormatPiece::Zone) || p.Is(FormatPiece::Unknown); }))
        return std::nullopt;
    const size_t hour = findField(pieces, "hH"), minute = findField(pieces, "m");
    // Hours must come before minutes. A missing hour has index size, which also fails this test.
    if (hour >= minute || minute == pieces.size())
        return std::nullopt;
    if (findField(pieces, "s") == pieces.size()) {
        // The pieces between hour and minute must all be separators; they are repeated after the
        // minutes with ss. "H:mm" becomes "H:mm:ss" and "h.mm AP" becomes "h.mm.ss AP". "Hmm" has
        // nothing between, so it fails.
        std::vector<FormatPiece> seconds(pieces.begin() + qsizetype(hour) + 1, pieces.begin() + qsizetype(minute));
        if (seconds.empty() || !std::all_of(seconds.begin(), seconds.end(), isSeparator))
            return std::nullopt;
        seconds.push_back({FormatPiece::Field, QStringLiteral("ss")});
        pieces.insert(pieces.begin() + qsizetype(minute) + 1, seconds.begin(), seconds.end());
    }
    return joined(pieces);
}

} // namespace

QString Alrep::TimeFormat(const QString &longFormat, const QString &shortFormat)
{
    // The long format without its zone comes first, then the short one with seconds, then a fixed
    // 24-hour pattern.
    if (std::optional<QString> f = longWithoutZone(longFormat))
        return *f;
    if (std::optional<QString> f = shortWithSeconds(shortFormat))
        return *f;
    return QStringLiteral("HH:mm:ss");
}

namespace {

QString longTimeFormat(const QLocale &locale)
{
    return Alrep::TimeFormat(locale.timeFormat(QLocale::LongFormat), locale.timeFormat(QLocale::ShortFormat));
}

} // namespace

// ---- components -----------------------------------------------------------------

TAlComponent::~TAlComponent() = default;

void TAlComponent::Notification(TAlComponent *) {}

void TAlVisual::SetBounds(int left, int top, int width, int height)
{
    Left = left;
    Top = top;
    Width = width;
    Height = height;
}

const TAlFont &TAlVisual::Font() const
{
    // With ParentFont, the parent visual's font is used (recursively through Font), or else the
    // form's font. With neither available, or ParentFont off, the control's own font is returned.
    if (ParentFont) {
        if (const TAlVisual *p = ParentVisual())
            return p->Font();
        if (Owner())
            return Owner()->Font;
    }
    return font_;
}

void TAlVisual::SetFont(const TAlFont &font)
{
    font_ = font;
    // Setting a font detaches this visual from its parent's font.
    ParentFont = false;
}

tAlBand::tAlBand(TAlReportForm *owner) : TAlVisual(owner)
{
    Color = clWhite;
    Align = alTop;
}

tAlBand::~tAlBand()
{
    // The children are cleared directly instead of through SetParent, which would edit this band's
    // list; they end up with no parent.
    for (tAlControl *c : controls_)
        c->parent_ = nullptr;
}

void tAlBand::SetAbschnittTyp(tAlBandType type)
{
    if (type == bandType_)
        return;
    bandType_ = type;
    // Every type but detail is forced to one column and takes its colour from AlBandColors.
    // Setting the same type again returns early and changes nothing.
    if (type != alr_Detail) {
        columns_ = 1;
        colWidthMM_ = 0;
        Color = Alrep::AlBandColors[type];
    }
}

void tAlBand::SetColumns(int n)
{
    // Counts below 1 are ignored; a new count clears the column width.
    if (n == columns_ || n < 1)
        return;
    columns_ = n;
    colWidthMM_ = 0;
}

void tAlBand::SetColWidth(int mm)
{
    if (mm == colWidthMM_ || mm < 1)
        return;
    colWidthMM_ = mm;
}

void tAlBand::SetFirstPageHeaderOnly(bool on)
{
    // The two header options exclude each other: switching one on switches the other off.
    firstPageHeaderOnly_ = on;
    if (on)
        notFirstPageHeader_ = false;
}

void tAlBand::SetNotFirstPageHeader(bool on)
{
    notFirstPageHeader_ = on;
    if (on)
        firstPageHeaderOnly_ = false;
}

tAlControl::tAlControl(TAlReportForm *owner) : TAlVisual(owner) {}

tAlControl::~tAlControl()
{
    // Removes this control from its band's list.
    SetParent(nullptr);
}

void tAlControl::SetName(const std::string &name)
{
    std::string n = name;
    if (Owner() && !n.empty()) {
        // Appends underscores until no other component of the owner has the name: a second Price
        // becomes Price_ and a third Price__.
        for (;;) {
            TAlComponent *other = Owner()->FindComponent(n);
            if (!other || other == this)
                break;
            n += '_';
        }
    }
    name_ = n;
    // baseName_ strips every trailing underscore, so Price_ and Price__ both have base name Price.
    // TAlField::baseField uses this to fall back to the first field.
    size_t end = n.size();
    while (end > 0 && n[end - 1] == '_')
        --end;
    baseName_ = n.substr(0, end);
}

void tAlControl::SetParent(tAlBand *band)
{
    // Moves this control from the old band's list to the end of the new one's; that list order is
    // the print order in PrintBandNC.
    if (band == parent_)
        return;
    if (parent_) {
        auto &v = parent_->controls_;
        v.erase(std::remove(v.begin(), v.end(), this), v.end());
    }
    parent_ = band;
    if (band)
        band->controls_.push_back(this);
}

void tAlControl::Print(const TRect &rect)
{
    // Prints when Visible, or in preview when VisibleInPreview; the value comes from GetValue.
    if (Visible || (AlPrinter().PreviewMode && VisibleInPreview))
        PrintOut(rect, GetValue());
}

TAlLabel::TAlLabel(TAlReportForm *owner) : tAlControl(owner)
{
    AutoSize = true;
    Transparent = true;
}

void TAlLabel::PrintOut(const TRect &rect, const std::string &)
{
    // An opaque label fills its rect with Color before the text.
    if (!Transparent)
        AlPrinter().GetCanvas().fillRect(rect.ToQRect(), ColorToQColor(Color));
    unsigned flags = DT_EXPANDTABS;
    if (WordWrap)
        flags |= DT_WORDBREAK;
    if (Alignment == taRightJustify)
        flags |= DT_RIGHT;
    else if (Alignment == taCenter)
        flags |= DT_CENTER;
    // DoPrintText takes the rect by reference, so a copy of the const rect is passed.
    TRect r = rect;
    DoPrintText(r, flags);
}

void TAlLabel::DoPrintText(TRect &rect, unsigned flags)
{
    QString text = PrintedText();
    // An empty text is measured as one blank, so it gets the width of a blank rather than zero.
    if ((flags & DT_CALCRECT) && text.isEmpty())
        text = QStringLiteral(" ");
    flags |= DT_NOPREFIX;
    // The canvas is taken also for measuring: the first text of a preview
    // page thereby starts the page, so page numbers count it.
    TAlPrinter &printer = AlPrinter();
    QPainter &canvas = printer.GetCanvas();
    const QFont font = AlDeviceFont(Font(), printer.DpiY);
    // When measuring no painter is passed, so nothing is drawn. The text colour is the font's, not
    // the label's Color.
    AlDrawTextW((flags & DT_CALCRECT) ? nullptr : &canvas, text, rect, flags, font, Font().Color);
}

void TAlLabel::AdjustPrintRect(TRect &rect)
{
    // Without AutoSize the design rect is printed as it is.
    if (!AutoSize)
        return;
    // Measured at the origin within the design width, so word wrap breaks at that width.
    TRect m(0, 0, rect.Width(), rect.Height());
    unsigned flags = DT_CALCRECT | DT_EXPANDTABS;
    if (WordWrap)
        flags |= DT_WORDBREAK;
    DoPrintText(m, flags);
    int left = rect.Left;
    // A right-aligned label keeps its right edge: in a rect 200 wide, text 120 wide starts 80
    // further right. Centred and left-aligned labels keep the left edge.
    if (Alignment == taRightJustify)
        left += rect.Width() - m.Width();
    rect = TRect(left, rect.Top, left + m.Width(), rect.Top + m.Height());
}

void TAlField::ClearData()
{
    Values.clear();
    ValueIndex = 0;
}

bool TAlField::Skip()
{
    // A field with fewer than two values never asks for another row. With 3 values, ValueIndex
    // goes 0 to 1 (true), 1 to 2 (true) and 2 to 3 (false), then stays at the count.
    const int count = int(Values.size());
    if (count < 2)
        return false;
    if (ValueIndex < count)
        ++ValueIndex;
    return ValueIndex < count;
}

TAlField *TAlField::baseField()
{
    // Only a name ending in an underscore has a base field: the TAlField found under the base
    // name, if it is not this one.
    if (Name().empty() || Name().back() != '_' || !Owner())
        return nullptr;
    auto *f = dynamic_cast<TAlField *>(Owner()->FindComponent(BaseName()));
    return f == this ? nullptr : f;
}

std::string TAlField::GetValue()
{
    const int count = int(Values.size());
    // A field's own values come first: the current one, its only value repeated on every row, or
    // NoValue past the end of several. Without values, the two modes, then the base field, then
    // NoValue decide.
    if (count > 0) {
        if (ValueIndex >= 0 && ValueIndex < count)
            return Values[size_t(ValueIndex)];
        if (count == 1)
            return Values[0];
        return Alrep::NoValue;
    }
    if (Alrep::CaptionMode)
        return Caption;
    if (Alrep::DebugMode)
        return "[" + upper(Name()) + "]";
    if (TAlField *base = baseField())
        return base->GetValue();
    return Alrep::NoValue;
}

std::string TAlField::GetNextValue()
{
    const int count = int(Values.size());
    if (count > 0) {
        // Looks one row ahead for the group link: at index 1 of 3 values it gives index 2, and at
        // the last it gives NoValue.
        if (ValueIndex + 1 >= 0 && ValueIndex + 1 < count)
            return Values[size_t(ValueIndex + 1)];
        if (count == 1)
            return Values[0];
        return Alrep::NoValue;
    }
    if (TAlField *base = baseField())
        return base->GetNextValue();
    // With no values and no base field, the lookahead gives Caption, where GetValue would give
    // NoValue.
    return Caption;
}

TAlSysField::TAlSysField(TAlReportForm *owner) : TAlLabel(owner)
{
    AutoSize = true;
    Color = clWhite;
    Transparent = true;
}

void TAlSysField::SetSysDataType(tAlSysDataType type)
{
    if (type == dataType_)
        return;
    dataType_ = type;
    static const char *const placeholders[] = {"#hh:mm:ss#", "#tt.mm.jjjj#", "#tt.mm.jjjj hh:mm:ss#",
                                               "#Page", "#Counter", "#Count", "#Formname#"};
    // Caption becomes the placeholder indexed by the new type. PrintedText prints Caption only for
    // the form name and for types outside the switch.
    Caption = placeholders[type];
}

bool TAlSysField::Skip()
{
    // Counts the rows passed, and returns false so a system field never keeps a detail band going.
    ++Counter;
    return false;
}

QString TAlSysField::PrintedText()
{
    const QLocale locale = QLocale::system();
    const QDateTime now = Alrep::Now();
    switch (dataType_) {
    case alr_Time:
        // The time uses the format derived by TimeFormat from the system locale, without its zone
        // name.
        return locale.toString(now.time(), longTimeFormat(locale));
    case alr_Date:
        return locale.toString(now.date(), QLocale::ShortFormat);
    case alr_DateTime:
        return locale.toString(now.date(), QLocale::ShortFormat) + u' ' +
               locale.toString(now.time(), longTimeFormat(locale));
    case alr_PageNum:
        return QString::number(AlPrinter().GetPageNumber());
    case alr_Counter:
        // Counter counts the skips after each row, so the first row prints 1.
        return QString::number(Counter + 1);
    case alr_Count:
        return QStringLiteral("E");
    case alr_Formname:
        return FromAnsi(Caption);
    }
    return FromAnsi(Caption);
}

TAlShape::TAlShape(TAlReportForm *owner) : tAlControl(owner)
{
    Width = 65;
    Height = 65;
}

namespace {

Qt::PenStyle qtPenStyle(TPenStyle s)
{
    switch (s) {
    case psSolid: return Qt::SolidLine;
    case psDash: return Qt::DashLine;
    case psDot: return Qt::DotLine;
    case psDashDot: return Qt::DashDotLine;
    case psDashDotDot: return Qt::DashDotDotLine;
    case psClear: return Qt::NoPen;
    }
    return Qt::SolidLine;
}

Qt::BrushStyle qtBrushStyle(TBrushStyle s)
{
    switch (s) {
    case bsSolid: return Qt::SolidPattern;
    case bsClear: return Qt::NoBrush;
    case bsHorizontal: return Qt::HorPattern;
    case bsVertical: return Qt::VerPattern;
    case bsFDiagonal: return Qt::FDiagPattern;
    case bsBDiagonal: return Qt::BDiagPattern;
    case bsCross: return Qt::CrossPattern;
    case bsDiagCross: return Qt::DiagCrossPattern;
    }
    return Qt::SolidPattern;
}

// The colour a pen mode leaves for a drawing colour, or nothing when the mode
// leaves the page as it is. Pages are vector recordings, so the mix modes
// are reduced to what they give on white paper; the masking and merging
// modes keep their neutral colour (white for a mask, black for a merge) off
// the page, which is what frames drawn in mask mode rely on.
bool mixColour(TPenMode mode, TColor in, TColor &out)
{
    const TColor rgb = ColorToRGB(in) & 0xFFFFFF;
    // Only the low 24 bits are mixed. pmNotCopy and pmXor give the complement of the colour, so
    // 0x0000FF becomes 0xFFFF00. A white mask colour and a black merge colour draw nothing.
    switch (mode) {
    case pmNop: return false;
    case pmBlack: out = clBlack; return true;
    case pmWhite: out = clWhite; return true;
    case pmNot: out = clBlack; return true;          // not white
    case pmNotCopy: out = ~rgb & 0xFFFFFF; return true;
    case pmMask:
    case pmMaskPenNot:
        if (rgb == clWhite) return false;
        out = rgb; return true;
    case pmMerge:
    case pmMergePenNot:
        if (rgb == clBlack) return false;
        out = rgb; return true;
    case pmXor: out = ~rgb & 0xFFFFFF; return true;  // on white
    case pmNotXor: out = rgb; return true;
    // Copy and every other mode draw the colour itself.
    default: out = rgb; return true;
    }
}

} // namespace

void TAlShape::DrawShape(QPainter &painter, TShapeType shape, const TAlPen &pen, const TAlBrush &brush,
                         const TRect &rect)
{
    int x = rect.Left, y = rect.Top, w = rect.Width(), h = rect.Height();
    // Square, rounded square and circle use the largest square centred in the rect: 100 by 60
    // gives 60 by 60, 20 further right.
    const int s = std::min(w, h);
    if (shape == stSquare || shape == stRoundSquare || shape == stCircle) {
        x += (w - s) / 2;
        y += (h - s) / 2;
        w = h = s;
    }
    painter.save();
    // Without antialiasing, edges stay on whole device pixels.
    painter.setRenderHint(QPainter::Antialiasing, false);
    const int penWidth = std::max(1, pen.Width);
    TColor penColour = 0, brushColour = 0;
    if (pen.Style != psClear && mixColour(pen.Mode, pen.Color, penColour)) {
        QPen p(ColorToQColor(penColour), penWidth, qtPenStyle(pen.Style), Qt::SquareCap, Qt::MiterJoin);
        painter.setPen(p);
    } else {
        painter.setPen(Qt::NoPen);
    }
    // The brush colour is mixed with the pen's mode as well; a clear brush or a mode that draws
    // nothing leaves the inside unfilled.
    if (brush.Style != bsClear && mixColour(pen.Mode, brush.Color, brushColour))
        painter.setBrush(QBrush(ColorToQColor(brushColour), qtBrushStyle(brush.Style)));
    else
        painter.setBrush(Qt::NoBrush);
    painter.setBackgroundMode(Qt::TransparentMode);
    // The outline runs through the middle of the edge pixels, inside the
    // rectangle's exclusive right and bottom edges.
    const QRectF box(x + 0.5, y + 0.5, std::max(0, w - 1), std::max(0, h - 1));
    switch (shape) {
    case stRectangle:
    case stSquare:
        // A rect one pixel high is drawn as a line along its top. One that is also or only one
        // pixel wide is drawn as a line down its left edge.
        if (w > 1 && h > 1)
            painter.drawRect(box);
        else if (w > 1)
            painter.drawLine(QPointF(x + 0.5, y + 0.5), QPointF(x + w - 0.5, y + 0.5));
        else
            painter.drawLine(QPointF(x + 0.5, y + 0.5), QPointF(x + 0.5, y + h - 0.5));
        break;
    case stRoundRect:
    case stRoundSquare:
        // Each corner radius is half of a quarter of the shorter side: s 65 gives 65/4 = 16, then
        // 8.0.
        painter.drawRoundedRect(box, (s / 4) / 2.0, (s / 4) / 2.0);
        break;
    case stEllipse:
    case stCircle:
        painter.drawEllipse(box);
        break;
    }
    painter.restore();
}

void TAlShape::PrintOut(const TRect &rect, const std::string &)
{
    DrawShape(AlPrinter().GetCanvas(), Shape, Pen, Brush, rect);
}

void TAlShape::Paint(QPainter &painter)
{
    // Draws in the control's own coordinates at its design size.
    DrawShape(painter, Shape, Pen, Brush, TRect(0, 0, Width, Height));
}

// ---- detail links ----------------------------------------------------------------

void TAlDetailLink::SetDetailBand(tAlBand *band)
{
    // The previous band's DetailLink is cleared only if it still points here; then the new band is
    // linked to this.
    if (groupBand_ && groupBand_->DetailLink == this)
        groupBand_->DetailLink = nullptr;
    groupBand_ = band;
    if (band)
        band->DetailLink = this;
}

bool TAlDetailLink::CheckChanged(bool next)
{
    if (!DataSource)
        return false;
    // The current value is stored and reported as changed when it differs, or when nothing (an
    // empty value) was stored yet, so the first row opens a group.
    if (!next) {
        const std::string v = DataSource->GetValue();
        const bool changed = LastValue.empty() || v != LastValue;
        LastValue = v;
        return changed;
    }
    // The lookahead compares the next row's value without storing it, and reports no change before
    // any value has been stored.
    if (LastValue.empty())
        return false;
    return DataSource->GetNextValue() != LastValue;
}

void TAlDetailLink::Notification(TAlComponent *component)
{
    // Drops every reference this link holds to the component being removed.
    if (component == groupBand_)
        groupBand_ = nullptr;
    if (component == GroupFooter)
        GroupFooter = nullptr;
    if (component == GroupHeader)
        GroupHeader = nullptr;
    if (component == DataSource)
        DataSource = nullptr;
}

// ---- the report form ---------------------------------------------------------------

TAlReportForm::TAlReportForm() = default;

TAlReportForm::~TAlReportForm()
{
    // Controls first, so that no band outlives a child pointing at it.
    for (auto &c : components_)
        if (auto *ctl = dynamic_cast<tAlControl *>(c.get()))
            ctl->SetParent(nullptr);
    components_.clear();
}

void TAlReportForm::Remove(TAlComponent *component)
{
    // Components not owned by this form are ignored.
    auto it = std::find_if(components_.begin(), components_.end(),
                           [&](const auto &c) { return c.get() == component; });
    if (it == components_.end())
        return;
    // In order: the other components are notified, a band's children lose their parent, bands drop
    // it as a detail link, and it is erased last.
    for (auto &c : components_)
        if (c.get() != component)
            c->Notification(component);
    if (auto *band = dynamic_cast<tAlBand *>(component)) {
        // A copy, because SetParent edits the band's list while it is being walked.
        const std::vector<tAlControl *> children = band->Controls();
        for (tAlControl *ctl : children)
            ctl->SetParent(nullptr);
    }
    ForEach<tAlBand>([&](tAlBand *b) {
        if (b->DetailLink == component)
            b->DetailLink = nullptr;
    });
    // Moved out before the erase, so the component is destroyed when this method returns, after it
    // has left the list.
    std::unique_ptr<TAlComponent> owned = std::move(*it);
    components_.erase(it);
}

TAlComponent *TAlReportForm::FindComponent(const std::string &name) const
{
    // Empty names match nothing, so unnamed components are never found; otherwise the first match
    // in component order wins.
    if (name.empty())
        return nullptr;
    for (const auto &c : components_)
        if (Rtl::AnsiCompareText(c->Name(), name) == 0)
            return c.get();
    return nullptr;
}

TAlReport *FindReportComponent(const TAlReportForm &form)
{
    for (int i = 0; i < form.ComponentCount(); ++i)
        if (auto *r = dynamic_cast<TAlReport *>(form.Components(i)))
            return r;
    return nullptr;
}

// ---- the report: named values and settings ---------------------------------------------

TAlReport::TAlReport(TAlReportForm *owner) : TAlComponent(owner)
{
    // Constructing a report clears the two modes, which are global to all reports.
    Alrep::DebugMode = false;
    Alrep::CaptionMode = false;
    if (owner) {
        // When designing, the scroll ranges are set from the paper; otherwise the scroll positions
        // go back to 0.
        if (owner->Designing) {
            UpdateScrollBars();
        } else {
            owner->HorzScrollPosition = 0;
            owner->VertScrollPosition = 0;
        }
    }
}

TAlReport::~TAlReport() = default;

void TAlReport::AddNamedValue(const std::string &name, const std::string &value)
{
    if (log_)
        log_("AddNamedValue(" + name + ") = " + value);
    // Values go to the first TAlField whose upper-cased name matches. Repeated calls build the
    // rows a detail band runs through, and unknown names are only logged.
    const std::string key = upper(name);
    TAlField *target = nullptr;
    if (Owner()) {
        for (int i = 0; i < Owner()->ComponentCount() && !target; ++i) {
            auto *f = dynamic_cast<TAlField *>(Owner()->Components(i));
            if (f && upper(f->Name()) == key)
                target = f;
        }
    }
    if (target)
        target->Values.push_back(value);
    else if (log_)
        log_("AlField " + name + " = not found for value: " + value);
}

void TAlReport::ClearData()
{
    if (Owner())
        Owner()->ForEach<TAlField>([](TAlField *f) { f->ClearData(); });
}

void TAlReport::ResetData()
{
    if (Owner())
        Owner()->ForEach<TAlField>([](TAlField *f) { f->ResetData(); });
}

void TAlReport::SetBandEnable(const std::string &name, bool enable)
{
    if (!Owner())
        return;
    for (int i = 0; i < Owner()->ComponentCount(); ++i) {
        auto *b = dynamic_cast<tAlBand *>(Owner()->Components(i));
        // Only the first band of a matching name is changed.
        if (b && Rtl::AnsiCompareText(b->Name(), name) == 0) {
            b->Enabled = enable;
            return;
        }
    }
}

void TAlReport::SetOrientation(TPrinterOrientation o)
{
    if (o == orientation_)
        return;
    orientation_ = o;
    AlPrinter().SetOrientation(o);
    if (Owner() && Owner()->Designing) {
        UpdateScrollBars();
        UpdateBands();
    }
}

void TAlReport::SetPapersize(tPapersize p)
{
    if (p == papersize_)
        return;
    papersize_ = p;
    AlPrinter().PaperSize = p;
    if (Owner() && Owner()->Designing) {
        UpdateScrollBars();
        UpdateBands();
    }
}

void TAlReport::SetLeftMargin(int mm)
{
    // Margins are checked against PaperWidthMM of the paper size; values out of range are ignored.
    if (mm < 0 || mm >= Alrep::PaperWidthMM(papersize_))
        return;
    leftMarginMM_ = mm;
    UpdateBands();
}

void TAlReport::SetRightMargin(int mm)
{
    if (mm < 0 || mm >= Alrep::PaperWidthMM(papersize_))
        return;
    rightMarginMM_ = mm;
    UpdateBands();
}

int TAlReport::GetPaperWidth() const
{
    // In landscape the paper's height is the page width.
    return orientation_ == poPortrait ? Alrep::PaperWidthMM(papersize_) : Alrep::PaperHeightMM(papersize_);
}

void TAlReport::UpdateScrollBars()
{
    if (!Owner())
        return;
    const int ppi = AlPrinter().ScreenPixelsPerInch;
    // Paper size in screen pixels: for A4 at 96 ppi, 210*96/25.4 is about 793.7 and 297*96/25.4
    // about 1122.5 before AlRound.
    const int w = AlRound((long double)Alrep::PaperWidthMM(papersize_) * ppi / 25.4L);
    const int h = AlRound((long double)Alrep::PaperHeightMM(papersize_) * ppi / 25.4L);
    Owner()->HorzScrollRange = orientation_ == poPortrait ? w : h;
    Owner()->VertScrollRange = orientation_ == poPortrait ? h : w;
}

void TAlReport::UpdateBands()
{
    if (!Owner())
        return;
    int sum = 0;
    for (int i = 0; i < Owner()->ComponentCount(); ++i) {
        TAlComponent *c = Owner()->Components(i);
        // Only components of exactly class tAlBand count. The range is their summed heights plus
        // 100.
        if (typeid(*c) == typeid(tAlBand))
            sum += static_cast<tAlBand *>(c)->Height;
    }
    Owner()->VertScrollRange = sum + 100;
}

// ---- the report: layout ------------------------------------------------------------------

int TAlReport::RealHeight(int v) const
{
    const TAlPrinter &p = AlPrinter();
    // Design pixels at the screen's ppi become device pixels: with DpiY 600 and 96 ppi, 16 gives
    // 100.0, plus 0.5 before AlRound. The long long product keeps large values from overflowing.
    return AlRound((long double)((long long)p.DpiY * v) / p.ScreenPixelsPerInch + 0.5L);
}

int TAlReport::RealWidth(int v) const
{
    const TAlPrinter &p = AlPrinter();
    return AlRound((long double)((long long)p.DpiX * v) / p.ScreenPixelsPerInch + 0.5L);
}

int TAlReport::MMToPix(int mm) const
{
    // 20 mm at 600 dpi gives 20*600/25.4, about 472.4, plus 0.5 before AlRound.
    return AlRound((long double)((long long)AlPrinter().DpiX * mm) / 25.4L + 0.5L);
}

int TAlReport::LeftMargPix() const
{
    return MMToPix(leftMarginMM_) - AlPrinter().OffsetX;
}

int TAlReport::RightMargPix() const
{
    return MMToPix(rightMarginMM_);
}

void TAlReport::clearLists()
{
    // Also empties the stack of bands being printed, so a failed run leaves no band marked active.
    for (tBandList *l : {&TitleBands, &PageHeaderBands, &DetailHeaderBands, &DetailBands, &DetailFooterBands,
                         &PageFooterBands, &ReportFooterBands})
        l->clear();
    active_.clear();
}

void TAlReport::rewindRunState()
{
    // Every run looks the same: alternating colours, counters and groups
    // start afresh.
    if (!Owner())
        return;
    Owner()->ForEach<tAlBand>([](tAlBand *b) { b->AltToggle = false; });
    Owner()->ForEach<TAlSysField>([](TAlSysField *f) { f->Counter = 0; });
    Owner()->ForEach<TAlDetailLink>([](TAlDetailLink *l) { l->LastValue.clear(); });
}

void TAlReport::runDocument()
{
    // Field data is reset and per-run state rewound before the job. EndDoc runs only when the job
    // returns; on failure Print and Preview abort instead.
    ResetData();
    rewindRunState();
    DoTheJob();
    AlPrinter().EndDoc();
}

void TAlReport::Print()
{
    TAlPrinter &p = AlPrinter();
    p.PreviewMode = false;
    p.SetOrientation(orientation_);
    p.SetTitle(ReportTitle);
    // BeginDoc comes before the try, so a failure in it is not followed by AbortDoc.
    p.BeginDoc();
    try {
        p.CalcMeasurements();
        runDocument();
    } catch (...) {
        clearLists();
        p.AbortDoc();
        throw;
    }
}

void TAlReport::Preview(tPages &pages)
{
    TAlPrinter &p = AlPrinter();
    p.PreviewMode = true;
    try {
        p.SetOrientation(orientation_);
        p.CalcMeasurements();
        p.SetPages(&pages);
        p.BeginDoc();
        runDocument();
    } catch (...) {
        clearLists();
        // AbortDoc only when the printer already holds these pages; otherwise the pages are only
        // cleared.
        if (p.Pages() == &pages)
            p.AbortDoc();
        else
            pages.Clear();
        throw;
    }
}

void TAlReport::DoTheJob()
{
    // The guard empties the band lists on every way out of the job, exceptions included.
    struct ListGuard {
        TAlReport *r;
        ~ListGuard() { r->clearLists(); }
    } guard{this};
    clearLists();

    // 1. The bands of exact class tAlBand, by Top; equal Tops keep their order.
    tBandList sorted;
    if (Owner()) {
        for (int i = 0; i < Owner()->ComponentCount(); ++i) {
            TAlComponent *c = Owner()->Components(i);
            if (typeid(*c) != typeid(tAlBand))
                continue;
            auto *b = static_cast<tAlBand *>(c);
            // Inserting before the first band with a greater Top keeps bands of equal Top in
            // component order.
            auto pos = std::find_if(sorted.begin(), sorted.end(), [&](tAlBand *o) { return o->Top > b->Top; });
            sorted.insert(pos, b);
        }
    }
    // 2. Group them by role, numbering the detail groups.
    int g = 0;
    // A detail header starts group i+1, its 1-based place in sorted order. A detail right after a
    // header joins that group, and any other detail starts its own. A detail footer joins only
    // directly after a detail and otherwise keeps its Tag. So Title, DetailHeader, Detail,
    // DetailFooter tags all three detail bands 2.
    bool hasPrevious = false;
    tAlBandType previous = alr_Title;
    for (size_t i = 0; i < sorted.size(); ++i) {
        tAlBand *b = sorted[i];
        switch (b->BandType()) {
        case alr_Title: TitleBands.push_back(b); break;
        case alr_PageHeader: PageHeaderBands.push_back(b); break;
        case alr_PageFooter: PageFooterBands.push_back(b); break;
        case alr_ReportFooter: ReportFooterBands.push_back(b); break;
        case alr_DetailHeader:
            g = int(i) + 1;
            b->Tag = g;
            DetailHeaderBands.push_back(b);
            break;
        case alr_Detail:
            if (!(hasPrevious && previous == alr_DetailHeader))
                g = int(i) + 1;
            b->Tag = g;
            DetailBands.push_back(b);
            break;
        case alr_DetailFooter:
            if (hasPrevious && previous == alr_Detail)
                b->Tag = g;
            DetailFooterBands.push_back(b);
            break;
        // A new-page band goes among the details, so it breaks the page at its place in the detail
        // order.
        case alr_NewPage: DetailBands.push_back(b); break;
        case alr_GroupHeader:
        case alr_GroupFooter: break;
        }
        previous = b->BandType();
        hasPrevious = true;
    }
    // 3., 4.
    TAlPrinter &p = AlPrinter();
    int footers = 0;
    for (tAlBand *b : PageFooterBands)
        footers += RealHeight(b->Height);
    // PageBottom is the last row usable above the summed footer heights.
    PageBottom = p.PageHeight - 1 - footers;
    // CurrentY starts below the page, so the first band of any height fails the fit test and opens
    // the first page with its headers.
    CurrentY = p.PageHeight + 10;
    IsFirstPage = true;
    pageFinished_ = false;
    // 5. - 7.
    for (tAlBand *b : TitleBands)
        if (b->Enabled)
            PrintBand(b);
    for (tAlBand *b : DetailBands) {
        if (!b->Enabled)
            continue;
        // Each detail band is framed by its group's header and footer bands; Tag 0 prints none.
        PrintDtlHeader(b->Tag);
        PrintBand(b);
        PrintDtlFooter(b->Tag);
    }
    for (tAlBand *b : ReportFooterBands)
        if (b->Enabled)
            PrintBand(b);
    // 8.
    FinishPage();
}

void TAlReport::printGroup(const tBandList &bands, int group)
{
    // Group 0 is no group, so nothing prints.
    if (group == 0)
        return;
    for (tAlBand *b : bands)
        if (b->Tag == group)
            PrintBand(b);
}

void TAlReport::PrintDtlHeader(int group)
{
    printGroup(DetailHeaderBands, group);
}

void TAlReport::PrintDtlFooter(int group)
{
    printGroup(DetailFooterBands, group);
}

void TAlReport::PrintBand(tAlBand *band)
{
    if (!band)
        return;
    // A new-page band only finishes the page. The next band of nonzero height then fails the fit
    // test at PageBottom and opens a new page.
    if (band->BandType() == alr_NewPage) {
        FinishPage();
        return;
    }
    // A band that is being printed is not printed again from inside itself
    // (a group link naming its own detail band, or links in a circle).
    if (std::find(active_.begin(), active_.end(), band) != active_.end())
        return;
    active_.push_back(band);
    // Pops this band from the active stack however the method is left.
    struct Pop {
        std::vector<tAlBand *> &v;
        ~Pop() { v.pop_back(); }
    } pop{active_};

    const bool detail = band->BandType() == alr_Detail;
    TAlDetailLink *link = band->DetailLink;
    bool more = false;
    do {
        // One test per row, with the design height: a band taller than the
        // page starts a new page and is printed anyway, past the bottom.
        const int h = RealHeight(band->Height);
        if ((long long)h + CurrentY > PageBottom) {
            FinishPage();
            NewPage();
            // A detail band continued on a new page repeats its detail header and its link's group
            // header. CheckChanged(false) stores the current value there, so the loop below sees
            // no change for this row.
            if (detail) {
                PrintDtlHeader(band->Tag);
                if (link) {
                    link->CheckChanged(false);
                    PrintBand(link->GroupHeader);
                }
            }
        }
        // Rows fill columns left to right at the same rowTop, each one ColWidthMM further right,
        // so 3 columns of 60 mm use offsets 0, 60 and 120. Once Columns is reached, the outer loop
        // starts a row below.
        int column = 1;
        int offsetMM = 0;
        const int rowTop = CurrentY;
        do {
            // A new group's header moves the rows back to the first column.
            if (link && link->CheckChanged(false) && link->GroupHeader) {
                PrintBand(link->GroupHeader);
                column = 1;
                offsetMM = 0;
            }
            PrintBandNC(band, offsetMM);
            if (link && link->CheckChanged(true) && link->GroupFooter) {
                PrintBand(link->GroupFooter);
                column = 1;
                offsetMM = 0;
            }
            // Only detail bands repeat, and SkipBand tells whether any control has another row. A
            // non-detail band prints once when it has one column.
            more = detail ? SkipBand(band) : false;
            // With no more rows, a detail band ends here, with CurrentY below the row just
            // printed.
            if (detail && !more)
                return;
            ++column;
            if (column <= band->Columns()) {
                offsetMM = (column - 1) * band->ColWidthMM();
                CurrentY = rowTop;
                more = true;
            }
        } while (more && column <= band->Columns());
    } while (more);
}

bool TAlReport::SkipBand(tAlBand *band)
{
    // Skip is called before the ||, so every control advances on every row even after one has
    // reported more.
    bool any = false;
    for (tAlControl *c : band->Controls())
        any = c->Skip() || any;
    return any;
}

void TAlReport::PrintBandNC(tAlBand *band, int offsetMM)
{
    TAlPrinter &p = AlPrinter();
    // The band spans from the left margin (moved right by the column offset) to the right margin,
    // and is its scaled design height tall.
    TRect br(LeftMargPix() + MMToPix(offsetMM), CurrentY,
             p.PageWidth - p.OffsetX + p.UnprintableRight - RightMargPix(),
             CurrentY + RealHeight(band->Height) - 1);
    // Alternate rows get the band colour: AltToggle starts false on each run, so the first row
    // stays unfilled and the second is filled.
    if (band->AltColor) {
        if (band->AltToggle)
            p.GetCanvas().fillRect(br.ToQRect(), ColorToQColor(band->Color));
        band->AltToggle = !band->AltToggle;
    }
    for (tAlControl *c : band->Controls()) {
        // Control bounds are scaled from design pixels to device pixels and then moved into the
        // band.
        TRect r(RealWidth(c->Left), RealHeight(c->Top), RealWidth(c->Left + c->Width),
                RealHeight(c->Top + c->Height));
        if (auto *label = dynamic_cast<TAlLabel *>(c))
            label->AdjustPrintRect(r);
        r = TRect(r.Left + br.Left, r.Top + br.Top, r.Right + br.Left, r.Bottom + br.Top);
        // Clip prints only the part inside the band and skips controls wholly outside it. Expand
        // grows the band to include the control, so the next band starts below it. Overwrite
        // prints the full rect and leaves the band as it is.
        switch (band->ClipMode) {
        case cm_Clip: {
            const TRect i(std::max(r.Left, br.Left), std::max(r.Top, br.Top), std::min(r.Right, br.Right),
                          std::min(r.Bottom, br.Bottom));
            if (!i.IsEmpty())
                c->Print(i);
            break;
        }
        case cm_Expand: {
            TRect u = br;
            if (br.IsEmpty())
                u = r;
            else if (!r.IsEmpty())
                u = TRect(std::min(r.Left, br.Left), std::min(r.Top, br.Top), std::max(r.Right, br.Right),
                          std::max(r.Bottom, br.Bottom));
            if (!u.IsEmpty()) {
                br = u;
                c->Print(r);
            }
            break;
        }
        case cm_Overwrite:
            c->Print(r);
            break;
        }
    }
    // The next band starts just below this band's bottom, which Expand may have grown.
    CurrentY = br.Bottom + 1;
}

void TAlReport::NewPage()
{
    const bool first = IsFirstPage;
    // The printer is asked for a new page only after the first one.
    if (!first)
        AlPrinter().NewPage();
    IsFirstPage = false;
    pageFinished_ = false;
    // Pages begin at -OffsetY.
    CurrentY = -AlPrinter().OffsetY;
    for (tAlBand *b : PageHeaderBands) {
        // NotFirstPageHeader bands print on later pages only, FirstPageHeaderOnly bands on the
        // first page only, and all other headers on every page.
        const bool print = b->NotFirstPageHeader() ? !first : (b->FirstPageHeaderOnly() ? first : true);
        if (print)
            PrintBandNC(b, 0);
    }
}

void TAlReport::FinishPage()
{
    // CurrentY goes to PageBottom even when the footers are skipped, so the next band's fit test
    // opens a new page.
    CurrentY = PageBottom;
    // A page ended by a new-page band is not given its footers twice.
    if (pageFinished_)
        return;
    pageFinished_ = true;
    for (tAlBand *b : PageFooterBands)
        PrintBandNC(b, 0);
}
