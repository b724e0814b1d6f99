#include "platform/Dialogs.h"

#include "platform/Rtl.h"

#include "platform/Cp1252.h"
#include "platform/FileChooser.h"
#include "platform/FileProblems.h"
#include "platform/FileRead.h"
#include "platform/HookVariable.h"
#include "platform/Opener.h"
#include "platform/SystemText.h"

#include <algorithm>
#include <QAbstractButton>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QApplication>
#include <QGridLayout>
#include <QKeyEvent>
#include <QKeySequence>
#include <QGuiApplication>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QMessageBox>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextBoundaryFinder>
#include <QPointer>
#include <QPrintDialog>
#include <QPrinter>
#include <QPushButton>
#include <QTimer>
#include <QUrl>
#include <QWindow>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <langinfo.h>
#include <memory>
#include <set>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace Dialogs {

// ---- buttons ---------------------------------------------------------------
namespace {
constexpr Button kOrder[] = {Button::OK, Button::Abort, Button::Retry, Button::Ignore,
                             Button::Yes, Button::No, Button::Cancel};
}

std::vector<Button> ButtonsInOrder(Buttons buttons)
{
    std::vector<Button> r;
    for (Button b : kOrder)
        if (buttons.Has(b))
            r.push_back(b);
    return r;
}

Button EffectiveDefault(Buttons buttons, Button defaultButton)
{
    if (buttons.Empty())
        return Button::OK;
    if (buttons.Has(defaultButton))
        return defaultButton;
    return ButtonsInOrder(buttons).front();
}

const char *ButtonName(Button b)
{
    switch (b) {
    case Button::OK: return "OK";
    case Button::Cancel: return "Cancel";
    case Button::Yes: return "Yes";
    case Button::No: return "No";
    case Button::Abort: return "Abort";
    case Button::Retry: return "Retry";
    case Button::Ignore: return "Ignore";
    case Button::None: break;
    }
    return "None";
}

const char *IconName(Icon i)
{
    switch (i) {
    case Icon::Information: return "Information";
    case Icon::Warning: return "Warning";
    case Icon::Error: return "Error";
    case Icon::Question: return "Question";
    case Icon::None: break;
    }
    return "None";
}

// ---- filters ---------------------------------------------------------------
namespace {
std::vector<std::string> Split(const std::string &s, char sep)
{
    std::vector<std::string> parts;
    std::string cur;
    for (char c : s) {
        if (c == sep) {
            parts.push_back(cur);
            cur.clear();
        } else {
            cur.push_back(c);
        }
    }
    parts.push_back(cur);
    return parts;
}

} // namespace

std::vector<std::string> QtFilterList(const std::string &windowsFilter)
{
    std::vector<std::string> result;
    if (windowsFilter.empty())
        return result;
    std::vector<std::string> parts = Split(windowsFilter, '|');
    for (size_t i = 0; i + 1 < parts.size(); i += 2) {
        std::string patterns;
        for (const std::string &p : Split(parts[i + 1], ';')) {
            std::string t = Rtl::Trim(p);
            if (t.empty())
                continue;
            if (!patterns.empty())
                patterns += ' ';
            patterns += t;
        }
        if (patterns.empty())
            patterns.assign(1, '*');  // (a literal assignment trips a false -Wrestrict in GCC 12)
        std::string desc = Rtl::Trim(parts[i]);
        if (desc.empty())
            desc = patterns;
        result.push_back(desc + " (" + patterns + ")");
    }
    return result;
}

std::string QtFilter(const std::string &windowsFilter)
{
    std::string r;
    for (const std::string &f : QtFilterList(windowsFilter)) {
        if (!r.empty())
            r += ";;";
        r += f;
    }
    return r;
}

// ---- default extension -----------------------------------------------------
std::string WithDefaultExt(const std::string &path, const std::string &defaultExt)
{
    size_t from = 0;
    while (from < defaultExt.size() && defaultExt[from] == '.')
        ++from;
    if (from == defaultExt.size())
        return path;
    const std::string ext = "." + defaultExt.substr(from);
    return path.find(ext) != std::string::npos ? path : path + ext;
}

// ---- shell -----------------------------------------------------------------
namespace {
bool HasScheme(const std::string &t)
{
    // A scheme of two or more characters followed by ':' (one letter would
    // be a drive letter, which has no meaning here).
    size_t i = 0;
    while (i < t.size()) {
        unsigned char c = static_cast<unsigned char>(t[i]);
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                  (i > 0 && ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.'));
        if (!ok)
            break;
        ++i;
    }
    return i >= 2 && i < t.size() && t[i] == ':';
}

QUrl ToUrl(const std::string &target)
{
    if (HasScheme(target))
        return QUrl(FromAnsi(target), QUrl::TolerantMode);
    return QUrl::fromLocalFile(QFileInfo(QFile::decodeName(target.c_str())).absoluteFilePath());
}

// The error box of a target that could not be opened, whenever that is
// heard.
void SayNotOpened(const std::string &target, const std::string &why)
{
    MessageBox(nullptr, ShellOpenFailure(target, why), "Error", Button::OK, Icon::None, Button::OK);
}
} // namespace

std::string ShellUrl(const std::string &target)
{
    return ToAnsi(QString::fromLatin1(ToUrl(target).toEncoded()));
}

// ---- the real service ----------------------------------------------------
namespace {

std::string PathBytes(const QString &path)
{
    QByteArray b = QFile::encodeName(path);
    return std::string(b.constData(), size_t(b.size()));
}

// A path of the file system's bytes as the toolkit names it.
QString Path(const std::string &bytes)
{
    return QFile::decodeName(QByteArray(bytes.data(), qsizetype(bytes.size())));
}

QMessageBox::StandardButton ToQt(Button b)
{
    switch (b) {
    case Button::OK: return QMessageBox::Ok;
    case Button::Cancel: return QMessageBox::Cancel;
    case Button::Yes: return QMessageBox::Yes;
    case Button::No: return QMessageBox::No;
    case Button::Abort: return QMessageBox::Abort;
    case Button::Retry: return QMessageBox::Retry;
    case Button::Ignore: return QMessageBox::Ignore;
    case Button::None: break;
    }
    return QMessageBox::NoButton;
}

Button FromQt(QMessageBox::StandardButton b)
{
    switch (b) {
    case QMessageBox::Ok: return Button::OK;
    case QMessageBox::Cancel: return Button::Cancel;
    case QMessageBox::Yes: return Button::Yes;
    case QMessageBox::No: return Button::No;
    case QMessageBox::Abort: return Button::Abort;
    case QMessageBox::Retry: return Button::Retry;
    case QMessageBox::Ignore: return Button::Ignore;
    default: break;
    }
    return Button::None;
}

QMessageBox::Icon ToQt(Icon i)
{
    switch (i) {
    case Icon::Information: return QMessageBox::Information;
    case Icon::Warning: return QMessageBox::Warning;
    case Icon::Error: return QMessageBox::Critical;
    case Icon::Question: return QMessageBox::Question;
    case Icon::None: break;
    }
    return QMessageBox::NoIcon;
}

// The button that closing the box (Escape, close box) stands for.
Button EscapeButton(Buttons set)
{
    if (set.Has(Button::Cancel))
        return Button::Cancel;
    if (set.Empty() || set == Buttons(Button::OK))
        return Button::OK;
    if (set.Has(Button::No))
        return Button::No;
    if (set.Has(Button::Abort))
        return Button::Abort;
    return EffectiveDefault(set, Button::None);
}

std::string ButtonList(Buttons set)
{
    std::string r;
    for (Button b : ButtonsInOrder(set.Empty() ? Buttons(Button::OK) : set)) {
        if (!r.empty())
            r += ',';
        r += ButtonName(b);
    }
    return r;
}

// The zero-width break chance put between the characters of a word too
// long for a line of the box.
constexpr char16_t kBreakChance = u'\u200B';

// A message box that keeps its whole text in sight. The label wraps where
// the text allows a line break (at blanks, after a slash); a word wider
// than the label's line would run past its edge and be lost there, so such
// a word is given a break chance after each of its characters and is
// wrapped wherever the line ends. Each word is measured against the line
// the box gives the label once it is laid out; as words become breakable
// the box may lay itself out narrower, so the words are measured again
// until all fit. Only then, its size known, is the box placed: centred on
// its owner's window (on the screen without one) and moved as far as it
// must be to stand wholly on the screen's free area. A text too tall for
// that area scrolls inside the box, whose buttons stay below it in sight.
class WrappingMessageBox : public QMessageBox {
public:
    WrappingMessageBox(Icon icon, const QString &caption, const QString &text, QWidget *owner)
        : QMessageBox(icon, caption, text, QMessageBox::NoButton, owner), whole_(text), shown_(text)
    {
        setTextFormat(Qt::PlainText);
        selectableText();
        // Ctrl+C copies wherever the focus is in the box, the label too.
        for (QLabel *label : findChildren<QLabel *>())
            label->installEventFilter(this);
        QClipboard *clipboard = QGuiApplication::clipboard();
        connect(clipboard, &QClipboard::dataChanged, this, [this] { cleanCopy(QClipboard::Clipboard); });
        connect(clipboard, &QClipboard::selectionChanged, this, [this] { cleanCopy(QClipboard::Selection); });
    }

protected:
    void showEvent(QShowEvent *event) override
    {
        QMessageBox::showEvent(event);
        // A text given to the box after it was made is the one it shows.
        if (text() != shown_) {
            whole_ = shown_ = text();
            breakable_.clear();
            ofShown_.clear();
            // (Its characters are not known apart from the box's marks.)
            copies_.clear();
            added_.clear();
            if (QLabel *label = textLabel())
                label->setAccessibleName(QString());
        }
        fitWords();
        fitScreen();
    }

    bool event(QEvent *event) override
    {
        // QMessageBox sizes itself anew on each layout request, for a label
        // that lies in its grid: one in a scroll area keeps the box's size.
        if (event->type() == QEvent::LayoutRequest && scrolled_.isValid())
            return QDialog::event(event);
        const QSize before = size();
        const bool done = QMessageBox::event(event);
        if (event->type() == QEvent::LayoutRequest && isVisible() && size() != before)
            fitScreen();
        return done;
    }

    void keyPressEvent(QKeyEvent *event) override
    {
        if (IsCopy(event)) {
            copyText();
            return;
        }
        QMessageBox::keyPressEvent(event);
    }

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::KeyPress && IsCopy(static_cast<QKeyEvent *>(event))) {
            copyText();
            return true;
        }
        return QMessageBox::eventFilter(watched, event);
    }

    void changeEvent(QEvent *event) override
    {
        QMessageBox::changeEvent(event);
        // A new style gives the label the style's way with its text: it stays
        // selectable.
        if (event->type() == QEvent::StyleChange)
            selectableText();
        // A new style lays the box out anew, its label back in its grid out
        // of the scroll area: the text scrolls again, in a box of the size
        // it had.
        QLabel *label = textLabel();
        if (scrolled_.isValid() && label && !(area_ && area_->isAncestorOf(label))) {
            if (area_) {
                area_->hide();
                area_->deleteLater();
            }
            label->setWordWrap(true);
            scrollText(label, scrolled_, scrolled_.width());
            fitScreen();
        }
        // (A new font or style sizes the box anew as above.)
        if (scrolled_.isValid() && size() != scrolled_) {
            if (QLabel *label = textLabel())
                label->setWordWrap(true);
            setFixedSize(scrolled_);
            fitScreen();
        }
    }

private:
    // A word of the text: where it starts and how long it is.
    struct Word {
        qsizetype start, length;
        bool operator<(const Word &o) const { return start < o.start; }
    };

    // The pieces the label cannot break: the text between two of its line
    // break chances, without the blanks that end it.
    std::vector<Word> words() const
    {
        std::vector<Word> out;
        QTextBoundaryFinder chances(QTextBoundaryFinder::Line, whole_);
        qsizetype start = 0;
        while (chances.toNextBoundary() >= 0) {
            qsizetype end = chances.position();
            const qsizetype next = end;
            while (end > start && whole_[end - 1].isSpace())
                --end;
            if (end > start)
                out.push_back({start, end - start});
            start = next;
            if (start >= whole_.size())
                break;
        }
        return out;
    }

    // The label's text can be selected and copied, whatever the style, and
    // Tab reaches it, so that a part of it can be selected by keyboard too.
    void selectableText()
    {
        setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        if (QLabel *label = textLabel())
            label->setFocusPolicy(Qt::StrongFocus);
    }

    // Ctrl+C, Ctrl+Insert and the platform's own copy keys.
    static bool IsCopy(const QKeyEvent *event)
    {
        if (event->matches(QKeySequence::Copy))
            return true;
        const Qt::KeyboardModifiers mods = event->modifiers() & ~Qt::KeypadModifier;
        return mods == Qt::ControlModifier && (event->key() == Qt::Key_C || event->key() == Qt::Key_Insert);
    }

public:
    // The message the box shows: a copy then gives the message's own
    // characters (every one of a name, a U+200B or an isolate it holds
    // among them), none of the marks the box put around or into it.
    void setMessage(const std::string &message)
    {
        QString shown, copies;
        std::vector<bool> added;
        const auto own = [&](const QString &text) {
            shown += text;
            copies += text;
            added.insert(added.end(), size_t(text.size()), false);
        };
        systemtext::Parts(
            message, [&](std::string_view plain) { own(FromAnsi(std::string(plain))); },
            [&](const std::string &bytes) {
                // Shown: an isolate, each of the name's characters in its
                // place (a control character as its mark), the isolates it
                // left open closed, the end of the isolate.
                const QString name = FromAnsi(systemtext::Embed(bytes));
                const QString raw = LocalText(bytes);
                if (name.size() < raw.size() + 2) {
                    own(name);
                    return;
                }
                for (qsizetype i = 0; i < name.size(); ++i) {
                    const bool inside = i >= 1 && i <= raw.size();
                    // (A control character copies as the mark it is shown
                    // as: a paste never carries one into a terminal.)
                    const QChar c = inside ? raw[i - 1] : name[i];
                    const bool control = c.category() == QChar::Other_Control || c == QChar::LineSeparator ||
                                         c == QChar::ParagraphSeparator;
                    shown += name[i];
                    copies += inside && !control ? c : name[i];
                    added.push_back(!inside);
                }
            });
        if (shown != whole_)
            return;
        copies_ = copies;
        added_ = added;
    }

protected:
    // Puts the label's selection on the clipboard, the whole text when none:
    // the message's own characters (see setMessage), names as the system
    // spells them, without the break chances and the marks the box put in.
    void copyText()
    {
        const QLabel *label = textLabel();
        putOnClipboard(label && label->hasSelectedText() ? selectionCopy(*label) : wholeCopy(), QClipboard::Clipboard);
    }

    void putOnClipboard(const QString &text, QClipboard::Mode mode)
    {
        copied_ = text;
        QGuiApplication::clipboard()->setText(text, mode);
    }

    // The copy of whole_'s characters from..to.
    QString copyOf(qsizetype from, qsizetype to) const
    {
        QString out;
        if (copies_.size() != whole_.size()) {
            out = forClipboard(whole_.mid(from, to - from));
        } else {
            for (qsizetype i = from; i < to; ++i)
                if (!added_[size_t(i)])
                    out += copies_[i];
        }
        // (A selection gives its line breaks as paragraph separators.)
        return out.replace(QChar::ParagraphSeparator, u'\n').replace(QChar::LineSeparator, u'\n');
    }
    QString wholeCopy() const { return copyOf(0, whole_.size()); }

    // The copy of the label's selection: the characters of whole_ it
    // covers, the break chances the label's text has besides left out.
    QString selectionCopy(const QLabel &label) const
    {
        const qsizetype start = label.selectionStart();
        const qsizetype end = start + label.selectedText().size();
        if (start < 0)
            return QString();
        QString out;
        qsizetype from = -1, to = -1;
        for (qsizetype i = start; i < end; ++i) {
            const qsizetype at = i < qsizetype(ofShown_.size()) ? ofShown_[size_t(i)] : i;
            if (at < 0 || at >= whole_.size())
                continue;
            if (from < 0)
                from = at;
            to = at + 1;
        }
        return from < 0 ? QString() : copyOf(from, to);
    }

    // What the box put into its text for showing it, left out of a copy:
    // the break chances, and the isolates that keep each name's direction
    // to itself (a copied path then pastes as the path).
    static QString forClipboard(QString text)
    {
        return text.remove(kBreakChance).remove(QChar(0x2068)).remove(QChar(0x2069));
    }

    QLabel *textLabel() const
    {
        for (QLabel *label : findChildren<QLabel *>())
            if (label->text() == text())
                return label;
        return nullptr;
    }

    // The text with a break chance between every two characters of the
    // breakable words, as the reader sees characters (never inside one
    // written as several code points: a letter and its marks, a flag, an
    // emoji sequence).
    QString withBreaks()
    {
        QString out;
        ofShown_.clear();
        const auto take = [&](qsizetype from, qsizetype n) {
            out += whole_.mid(from, n);
            for (qsizetype i = 0; i < n && from + i < whole_.size(); ++i)
                ofShown_.push_back(from + i);
        };
        const auto chance = [&] {
            out += kBreakChance;
            ofShown_.push_back(-1);
        };
        qsizetype at = 0;
        QTextBoundaryFinder characters(QTextBoundaryFinder::Grapheme, whole_);
        for (const Word &w : breakable_) {
            take(at, w.start - at);
            const qsizetype end = w.start + w.length;
            characters.setPosition(w.start);
            for (qsizetype from = w.start; from < end;) {
                const qsizetype next = std::min(characters.toNextBoundary(), end);
                if (next <= from)
                    break;
                take(from, next - from);
                if (next < end)
                    chance();
                from = next;
            }
            at = end;
        }
        take(at, whole_.size() - at);
        return out;
    }

    // A copy the label made itself (its menu's Copy, the X selection of
    // what the mouse selects) is made again from the message: as the label
    // made it, it holds the box's marks, and a path pasted from it would
    // name another file.
    void cleanCopy(QClipboard::Mode mode)
    {
        // Only a copy made in this box: another program's is never asked for.
        if (!isActiveWindow())
            return;
        QClipboard *clipboard = QGuiApplication::clipboard();
        const QString copied = clipboard->text(mode);
        if (copied == copied_)
            return;
        const QLabel *label = textLabel();
        if (label && label->hasSelectedText()) {
            QString selected = label->selectedText();
            selected.replace(QChar::ParagraphSeparator, u'\n').replace(QChar::LineSeparator, u'\n');
            if (copied == selected) {
                const QString mine = selectionCopy(*label);
                if (mine != copied)
                    putOnClipboard(mine, mode);
                return;
            }
        }
        const QString clean = forClipboard(copied);
        if (clean != copied && whole_.contains(QString(copied).remove(kBreakChance)))
            putOnClipboard(clean, mode);
    }

    void fitWords()
    {
        const std::vector<Word> all = words();
        // Each round makes at least one more word breakable.
        for (size_t round = 0; round <= all.size(); ++round) {
            if (layout())
                layout()->activate();
            const QLabel *label = textLabel();
            if (!label)
                return;
            const int line = label->contentsRect().width() - 2 * label->margin();
            if (line <= 0)
                return;
            const QFontMetrics metrics(label->font());
            bool more = false;
            for (const Word &w : all)
                if (!breakable_.count(w) && metrics.horizontalAdvance(whole_.mid(w.start, w.length)) > line)
                    more = breakable_.insert(w).second || more;
            if (!more)
                return;
            setText(withBreaks());
            shown_ = text();
            // What a screen reader reads is the text as given.
            if (QLabel *shown = textLabel())
                shown->setAccessibleName(whole_);
        }
    }

    // The window whose middle the box stands over, or none.
    const QWidget *ownerWindow() const { return parentWidget() ? parentWidget()->window() : nullptr; }

    // The screen the box stands on: its owner's (without one, the screen
    // the dialog was put on when shown).
    QScreen *targetScreen() const { return ownerWindow() ? ownerWindow()->screen() : screen(); }

    // The window manager's frame around the box. Until the box is on the
    // screen its own is not known: the frame of its owner, or of another
    // window of the program, stands in for it.
    QMargins frame() const
    {
        auto of = [](const QWidget *w) { return w && w->windowHandle() ? w->windowHandle()->frameMargins() : QMargins(); };
        QMargins m = of(this);
        if (m.isNull())
            m = of(ownerWindow());
        for (const QWidget *w : QApplication::topLevelWidgets()) {
            if (!m.isNull())
                break;
            if (w != this && w->isVisible())
                m = of(w);
        }
        return m;
    }

    // Puts the label into a scroll area in its place in the box, the box
    // made wider by the scroll bar so that the label keeps its line (as far
    // as the screen lets it: a word that then no longer fits the line
    // scrolls sideways), and as high as the room; a width given is the box's.
    void scrollText(QLabel *label, QSize room, int boxWidth = -1)
    {
        auto *grid = qobject_cast<QGridLayout *>(layout());
        const int at = grid ? grid->indexOf(label) : -1;
        if (at < 0)
            return;
        int row = 0, column = 0, rows = 1, columns = 1;
        grid->getItemPosition(at, &row, &column, &rows, &columns);
        auto *area = new QScrollArea(this);
        area->setFrameShape(QFrame::NoFrame);
        area->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        area->setWidgetResizable(true);
        area->viewport()->setAutoFillBackground(false);
        grid->removeWidget(label);
        area->setWidget(label);
        grid->addWidget(area, row, column, rows, columns);
        const int bar = area->verticalScrollBar()->sizeHint().width();
        scrolled_ = QSize(std::min(boxWidth >= 0 ? boxWidth : width() + bar, room.width()), room.height());
        area_ = area;
        setFixedSize(scrolled_);
        layout()->activate();
    }

    // Scrolls a text too tall for the screen and places the box.
    void fitScreen()
    {
        QScreen *target = targetScreen();
        if (!target)
            return;
        const QRect free = target->availableGeometry();
        const QMargins around = frame();
        const QSize room = free.size().shrunkBy(around);
        QLabel *label = textLabel();
        if (label && height() > room.height() && !scrolled_.isValid())
            scrollText(label, room);

        const QSize outer = size().grownBy(around);
        const QPoint middle = ownerWindow() ? ownerWindow()->frameGeometry().center() : free.center();
        const int x = std::max(free.left(), std::min(middle.x() - outer.width() / 2, free.right() + 1 - outer.width()));
        const int y = std::max(free.top(), std::min(middle.y() - outer.height() / 2, free.bottom() + 1 - outer.height()));
        move(x, y);
        // Shown again, the box is placed again.
        setAttribute(Qt::WA_Moved, false);
    }

    QString whole_;   // the text as given
    QString shown_;   // and as the label shows it
    // Where each character of shown_ stands in whole_ (-1: a break chance
    // the box put in); empty while the two are the same.
    std::vector<qsizetype> ofShown_;
    // What each character of whole_ copies as, and whether the box added it
    // (then it copies as nothing); empty when the message is not known.
    QString copies_;
    std::vector<bool> added_;
    QString copied_;   // the last copy put on the clipboard from here
    std::set<Word> breakable_;
    QSize scrolled_;   // the box's size once its text scrolls
    QPointer<QScrollArea> area_;   // and where it scrolls
};

// While one of the toolkit's own dialogs is up (a file dialog, the folder
// browser, the printer dialog), a message box that dialog shows of its own
// (a file it cannot delete, a file the printer cannot write...) is shown as
// the program's box instead: its text as plain text, fitted, copied by Ctrl+C.
// The toolkit's box stays off the screen and is answered with the button
// pressed in the program's.
class ForeignBoxes : public QObject {
public:
    ForeignBoxes() { qApp->installEventFilter(this); }
    ~ForeignBoxes() override { qApp->removeEventFilter(this); }
    ForeignBoxes(const ForeignBoxes &) = delete;
    ForeignBoxes &operator=(const ForeignBoxes &) = delete;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Show) {
            auto *box = qobject_cast<QMessageBox *>(watched);
            if (box && !dynamic_cast<WrappingMessageBox *>(box) && !box->testAttribute(Qt::WA_DontShowOnScreen)) {
                box->setAttribute(Qt::WA_DontShowOnScreen);
                // Once the toolkit's box waits for its answer.
                QTimer::singleShot(0, box, [box] { ShowInstead(box); });
            }
        }
        return QObject::eventFilter(watched, event);
    }

private:
    static void ShowInstead(QMessageBox *box)
    {
        QString text = box->text();
        if (!box->informativeText().isEmpty())
            text += u'\n' + box->informativeText();
        WrappingMessageBox mine(box->icon(), box->windowTitle(), text, box->parentWidget());
        const QList<QAbstractButton *> theirs = box->buttons();
        std::vector<QAbstractButton *> ours;
        for (QAbstractButton *b : theirs) {
            const QMessageBox::StandardButton standard = box->standardButton(b);
            ours.push_back(standard != QMessageBox::NoButton ? mine.addButton(standard)
                                                             : mine.addButton(b->text(), box->buttonRole(b)));
        }
        auto ourOf = [&](const QAbstractButton *b) -> QAbstractButton * {
            const qsizetype at = theirs.indexOf(b);
            return at >= 0 ? ours[size_t(at)] : nullptr;
        };
        if (auto *def = qobject_cast<QPushButton *>(ourOf(box->defaultButton())))
            mine.setDefaultButton(def);
        if (QAbstractButton *escape = ourOf(box->escapeButton()))
            mine.setEscapeButton(escape);
        mine.exec();
        const auto pressed = std::find(ours.begin(), ours.end(), mine.clickedButton());
        if (pressed != ours.end())
            theirs[qsizetype(pressed - ours.begin())]->click();
        else
            box->close();
    }
};

// Why a file chosen in a file dialog cannot be taken (empty: it can): its
// folder is not there (when it must be), or, to open, it is not there
// (when it must be) or is not a file (a named pipe, a device...: reading
// one would wait for ever or never end).
std::string FileProblem(const std::string &path, unsigned options, bool open)
{
    struct stat st {};
    if (options & ofPathMustExist) {
        const size_t slash = path.find_last_of('/');
        const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
        const int err = stat(folder.c_str(), &st) != 0 ? errno : S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
        if (err)
            return fileio::WithReason(systemtext::Name(folder), err) + ".\nCheck the path and try again.";
    }
    if (!open)
        return std::string();
    if (stat(path.c_str(), &st) != 0) {
        if (!(options & ofFileMustExist))
            return std::string();
        return fileio::ReadProblem(path, errno, 0) + ".\nCheck the file name and try again.";
    }
    if (S_ISREG(st.st_mode))
        return std::string();
    return fileio::ReadProblem(path, EINVAL, 0) + ".\nCheck the file name and try again.";
}

bool Exists(const std::string &path)
{
    struct stat st {};
    return lstat(path.c_str(), &st) == 0;
}

// ---- the windows of the file dialogs ----------------------------------------

// The locale's character set is one the toolkit names files in: UTF-8, or
// plain ASCII (the C locale's), which the toolkit reads as UTF-8 too. (The
// toolkit makes a plain "C" locale C.UTF-8 itself when it starts.)
bool ToolkitNamesFiles()
{
    const char *set = nl_langinfo(CODESET);
    return set && (std::strcmp(set, "UTF-8") == 0 || std::strcmp(set, "ANSI_X3.4-1968") == 0);
}

// The toolkit reads these bytes (a path, a name) back as they are: they are
// UTF-8.
bool ToolkitReadsBack(const std::string &bytes)
{
    return PathBytes(Path(bytes)) == bytes;
}

// The working folder's bytes; empty when they cannot be had.
std::string WorkingFolder()
{
    char *cwd = getcwd(nullptr, 0);
    std::string r = cwd ? cwd : "";
    std::free(cwd);
    return r;
}

// The toolkit's dialog serves a request that opens in folder (empty: the
// working folder) with name filled in: the toolkit names the locale's files,
// and can open there and show that name. (Where it cannot, the program's
// own window opens there and lists what is there, whatever its bytes.)
bool ToolkitDialogServes(const std::string &folder, const std::string &name)
{
    return ToolkitNamesFiles() && ToolkitReadsBack(folder.empty() ? WorkingFolder() : folder) &&
           ToolkitReadsBack(name);
}

// U+FFFD in UTF-8: what the toolkit puts in a name for the bytes it cannot
// read as UTF-8.
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
// The most entries of a folder read to tell its names apart.
constexpr size_t kMostEntriesCompared = 200000;

// Why the path a pick in the toolkit's dialog gives back may not be the
// file the user saw (empty: it is that file). The toolkit reads each name
// as UTF-8 and gives it back as UTF-8: a name that is not UTF-8 comes back
// with U+FFFD in place of the bytes it could not read, which names no file,
// or another one that shows alike. So each part of the path that holds
// U+FFFD must be an entry of its folder of those very bytes, and no other
// entry there may show as it does. The folder is read for this only when
// the path holds U+FFFD, one read, up to a bound of entries.
std::string NotTheFileShown(const std::string &path)
{
    if (path.find(kReplacement) == std::string::npos)
        return std::string();
    const std::string mark = systemtext::Embed(kReplacement);
    for (size_t start = 0; start < path.size();) {
        const size_t slash = path.find('/', start);
        const size_t end = slash == std::string::npos ? path.size() : slash;
        const std::string_view part(path.data() + start, end - start);
        if (part.find(kReplacement) != std::string_view::npos) {
            const std::string folder = start == 0 ? std::string(".") : path.substr(0, start);
            const std::string name = systemtext::Name(path.substr(0, end));
            const QString shown = Path(std::string(part));
            DIR *dir = opendir(folder.c_str());
            if (!dir)
                return fileio::WithReason(systemtext::Name(folder), errno) + ".\nCheck the path and try again.";
            size_t read = 0, alike = 0;
            bool itself = false;
            int err = 0;
            for (;;) {
                errno = 0;
                const dirent *entry = readdir(dir);
                if (!entry) {
                    err = errno;
                    break;
                }
                if (++read > kMostEntriesCompared)
                    break;
                const std::string_view entryName(entry->d_name);
                if (QFile::decodeName(QByteArray::fromRawData(entryName.data(), qsizetype(entryName.size()))) != shown)
                    continue;
                ++alike;
                itself = itself || entryName == part;
            }
            closedir(dir);
            if (err)
                return fileio::WithReason(systemtext::Name(folder), err) + ".\nCheck the path and try again.";
            if (read > kMostEntriesCompared)
                return "The folder " + systemtext::Name(folder) + " holds more than " +
                       std::to_string(kMostEntriesCompared) + " entries: the dialog cannot tell whether " + name +
                       " is the one it showed.\nRename the file to a name without " + mark + ", or choose another.";
            if (alike == 0)
                return name + ": " + systemtext::Reason(ENOENT) + ". No file or folder is made with " + mark +
                       " in its name: the dialog shows that mark where it cannot read a name that is not UTF-8.\n"
                       "Choose another name.";
            if (!itself || alike > 1)
                return "The dialog cannot give back the file it shows as " + name +
                       ": that name, or the name of another entry of its folder shown alike, is not UTF-8, the "
                       "character set of this system's locale, and the dialog shows what it cannot read as " +
                       mark + ".\nRename the file to a name in UTF-8 (in a file manager, or with mv), or choose "
                       "another.";
        }
        start = end + 1;
    }
    return std::string();
}

// The toolkit's file dialog as the program asks it: its own window, never
// the desktop's (whose boxes are not the program's); the file types shown
// without their pattern lists; no question of its own before a file is
// replaced (the program asks, about the file with its extension). A pick
// of a name that is not there is the program's to judge, which says what
// is wrong in its box (a folder that is not there, a name too long), but a
// typed text with "*" or "?" in it that names no file is a pattern: the
// list shows the files it matches until the folder or the file type
// changes.
class ToolkitDialog : public QFileDialog {
public:
    ToolkitDialog(QWidget *owner, const QString &title) : QFileDialog(owner, title)
    {
        setOption(QFileDialog::DontUseNativeDialog);
        setOption(QFileDialog::HideNameFilterDetails);
        setOption(QFileDialog::DontConfirmOverwrite);
    }

protected:
    void accept() override
    {
        const QStringList files = selectedFiles();
        if (files.isEmpty() || QFileInfo::exists(files.front())) {
            QFileDialog::accept();
            return;
        }
        const auto *edit = findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
        const QString typed = edit ? edit->text() : QString();
        if (fileMode() == QFileDialog::Directory) {
            // ("$NAME" is the folder that environment variable names.)
            if (typed.startsWith(u'$')) {
                QFileDialog::accept();
                return;
            }
        } else if ((typed.contains(u'*') || typed.contains(u'?')) && !typed.contains(u'/')) {
            listMatching(typed);
            return;
        }
        QDialog::accept();
    }

private:
    void listMatching(const QString &pattern)
    {
        auto *model = findChild<QFileSystemModel *>();
        if (!model)
            return;
        model->setNameFilters({pattern});
        // Another folder, typed, clicked or gone back to, lists the file
        // type's files again. (Another file type does by itself.)
        if (!watching_)
            connect(model, &QFileSystemModel::rootPathChanged, this, [this, model] {
                if (nameFilters().isEmpty())
                    model->setNameFilters({});
                else
                    selectNameFilter(typeShown());
            });
        watching_ = true;
    }

    // The file type chosen, as it was given (with its patterns).
    QString typeShown() const
    {
        const QString shown = selectedNameFilter();
        for (const QString &type : nameFilters())
            if (type == shown || type.startsWith(shown + QStringLiteral(" (")))
                return type;
        return shown;
    }

    bool watching_ = false;
};

// The window a file or folder request is answered in: the toolkit's dialog
// or the program's own. The checks and the boxes around it are the same.
class PickWindow {
public:
    virtual ~PickWindow() = default;
    virtual QWidget *widget() = 0;
    // Shown until the user picks (true) or cancels (false).
    virtual bool pick() = 0;
    // The path picked: the file system's bytes.
    virtual const std::string &picked() const = 0;
    // Why path, the pick as the program takes it, may not be the file the
    // user saw (empty: it is).
    virtual std::string notShown(const std::string &path) const = 0;
};

class ToolkitWindow : public PickWindow {
public:
    ToolkitWindow(QWidget *owner, const QString &title) : dialog_(owner, title) {}
    ToolkitDialog &dialog() { return dialog_; }
    QWidget *widget() override { return &dialog_; }
    bool pick() override
    {
        const ForeignBoxes foreign;
        if (dialog_.exec() != QDialog::Accepted || dialog_.selectedFiles().isEmpty())
            return false;
        picked_ = PathBytes(dialog_.selectedFiles().front());
        return true;
    }
    const std::string &picked() const override { return picked_; }
    std::string notShown(const std::string &path) const override { return NotTheFileShown(path); }

private:
    ToolkitDialog dialog_;
    std::string picked_;
};

class OwnWindow : public PickWindow {
public:
    OwnWindow(QWidget *owner, const QString &title, FileChooser::Mode mode) : dialog_(owner, title, mode) {}
    FileChooser &dialog() { return dialog_; }
    QWidget *widget() override { return &dialog_; }
    bool pick() override { return dialog_.exec() == QDialog::Accepted; }
    const std::string &picked() const override { return dialog_.Chosen(); }
    // (It gives back the bytes of the entry picked, or of the name typed.)
    std::string notShown(const std::string &) const override { return std::string(); }

private:
    FileChooser dialog_;
};

// The window of a file request.
std::unique_ptr<PickWindow> FileWindow(const FileRequest &rq, const std::string &title, bool open)
{
    if (!ToolkitDialogServes(rq.initialDir, rq.fileName)) {
        auto own = std::make_unique<OwnWindow>(rq.owner, FromAnsi(title),
                                               open ? FileChooser::Mode::Open : FileChooser::Mode::Save);
        FileChooser &dlg = own->dialog();
        dlg.SetFilters(QtFilterList(rq.filter), rq.filterIndex - 1);
        if (!rq.initialDir.empty())
            dlg.SetFolder(rq.initialDir);
        if (!rq.fileName.empty())
            dlg.SetFileName(rq.fileName);
        return own;
    }
    auto toolkit = std::make_unique<ToolkitWindow>(rq.owner, FromAnsi(title));
    ToolkitDialog &dlg = toolkit->dialog();
    dlg.setAcceptMode(open ? QFileDialog::AcceptOpen : QFileDialog::AcceptSave);
    // Any name is given back: the checks and their boxes are the program's.
    dlg.setFileMode(QFileDialog::AnyFile);
    QStringList filters;
    for (const std::string &f : QtFilterList(rq.filter))
        filters << FromAnsi(f);
    if (!filters.isEmpty()) {
        dlg.setNameFilters(filters);
        dlg.selectNameFilter(filters[rq.filterIndex >= 1 && rq.filterIndex <= filters.size() ? rq.filterIndex - 1 : 0]);
    }
    if (!rq.initialDir.empty())
        dlg.setDirectory(Path(rq.initialDir));
    if (!rq.fileName.empty())
        dlg.selectFile(Path(rq.fileName));
    return toolkit;
}

// The window of the folder browser.
std::unique_ptr<PickWindow> FolderWindow(QWidget *owner, const std::string &title, const std::string &initialDir)
{
    if (!ToolkitDialogServes(initialDir, std::string())) {
        auto own = std::make_unique<OwnWindow>(owner, FromAnsi(title), FileChooser::Mode::Folder);
        if (!initialDir.empty())
            own->dialog().SetFolder(initialDir);
        return own;
    }
    auto toolkit = std::make_unique<ToolkitWindow>(owner, FromAnsi(title));
    ToolkitDialog &dlg = toolkit->dialog();
    dlg.setFileMode(QFileDialog::Directory);
    dlg.setOption(QFileDialog::ShowDirsOnly);
    if (!initialDir.empty())
        dlg.setDirectory(Path(initialDir));
    return toolkit;
}

class QtService : public Service {
public:
    explicit QtService(bool toStderr) : toStderr_(toStderr) {}

    Button MessageBox(const MessageBoxRequest &rq) override
    {
        Buttons set = rq.buttons.Empty() ? Buttons(Button::OK) : rq.buttons;
        Button def = EffectiveDefault(set, rq.defaultButton);
        if (toStderr_) {
            std::fprintf(stderr, "MIXDECK message box [%s] %s (%s) -> %s\n", ToLocal(rq.caption).c_str(),
                         ToLocal(rq.text).c_str(), ButtonList(set).c_str(), ButtonName(def));
            std::fflush(stderr);
            return def;
        }
        const std::unique_ptr<QMessageBox> box = NewMessageBox(rq);
        box->exec();
        Button pressed = FromQt(box->standardButton(box->clickedButton()));
        return pressed == Button::None ? EscapeButton(set) : pressed;
    }

    std::optional<std::string> OpenFile(const FileRequest &rq) override { return FileDialog(rq, true); }
    std::optional<std::string> SaveFile(const FileRequest &rq) override { return FileDialog(rq, false); }

    std::optional<std::string> BrowseFolder(QWidget *owner, const std::string &title,
                                            const std::string &initialDir) override
    {
        if (toStderr_) {
            std::fprintf(stderr, "MIXDECK folder dialog [%s] %s -> cancelled\n", ToLocal(title).c_str(),
                         initialDir.c_str());
            std::fflush(stderr);
            return std::nullopt;
        }
        const std::string caption = title.empty() ? std::string("Browse for Folder") : title;
        const std::unique_ptr<PickWindow> window = FolderWindow(owner, caption, initialDir);
        for (;;) {
            if (!window->pick())
                return std::nullopt;
            const std::string &chosen = window->picked();
            std::string problem = window->notShown(chosen);
            if (problem.empty()) {
                struct stat st {};
                const int err = stat(chosen.c_str(), &st) != 0 ? errno : S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
                if (!err)
                    return chosen;
                problem = fileio::WithReason(systemtext::Name(chosen), err) + ".\nCheck the path and try again.";
            }
            MessageBox({window->widget(), caption, problem, Button::OK, Icon::Warning, Button::OK});
        }
    }

    bool PrinterSetup(QWidget *owner, QPrinter &printer) override
    {
        if (toStderr_) {
            std::fprintf(stderr, "MIXDECK printer dialog -> cancelled\n");
            std::fflush(stderr);
            return false;
        }
        const ForeignBoxes foreign;
        QPrintDialog dlg(&printer, owner);
        return dlg.exec() == QDialog::Accepted;
    }

    OpenResult ShellOpen(const std::string &target) override
    {
        if (toStderr_) {
            std::fprintf(stderr, "MIXDECK open %s -> not opened\n", ShellUrl(target).c_str());
            std::fflush(stderr);
            return false;
        }
        // The opener is started here, not handed the address and forgotten,
        // so that an opener with nothing behind it is heard, also when it
        // takes longer than the wait for its answer to say so.
        const opener::Result r = opener::Run(opener::kDesktopOpener, {ShellUrl(target)},
                                             [target](const opener::Result &late) { SayNotOpened(target, late.Why); });
        return OpenResult(r.Opened, r.Why);
    }

private:
    std::optional<std::string> FileDialog(const FileRequest &rq, bool open)
    {
        if (toStderr_) {
            std::fprintf(stderr, "MIXDECK %s dialog [%s] %s %s -> cancelled\n", open ? "open" : "save",
                         ToLocal(rq.title).c_str(), rq.initialDir.c_str(), rq.fileName.c_str());
            std::fflush(stderr);
            return std::nullopt;
        }
        const std::string title = rq.title.empty() ? std::string(open ? "Open" : "Save As") : rq.title;
        const std::unique_ptr<PickWindow> window = FileWindow(rq, title, open);
        for (;;) {
            if (!window->pick())
                return std::nullopt;
            // The name judged is the one given back: with its extension.
            const std::string chosen = WithDefaultExt(window->picked(), rq.defaultExt);
            std::string problem = window->notShown(chosen);
            if (problem.empty())
                problem = FileProblem(chosen, rq.options, open);
            if (problem.empty()) {
                if (open || !(rq.options & ofOverwritePrompt) || !Exists(chosen))
                    return chosen;
                if (MessageBox({window->widget(), title,
                                systemtext::Name(chosen) + " already exists.\nDo you want to replace it?",
                                Button::Yes | Button::No, Icon::Warning, Button::No}) == Button::Yes)
                    return chosen;
                continue;
            }
            MessageBox({window->widget(), title, problem, Button::OK, Icon::Warning, Button::OK});
        }
    }

    bool toStderr_;
};

Service *g_installed = nullptr;
std::unique_ptr<Service> g_real;
std::string g_title = "MIXDECK";

} // namespace

Service::~Service() = default;

std::unique_ptr<QMessageBox> NewMessageBox(const MessageBoxRequest &rq)
{
    const Buttons set = rq.buttons.Empty() ? Buttons(Button::OK) : rq.buttons;
    auto box = std::make_unique<WrappingMessageBox>(ToQt(rq.icon), FromAnsi(rq.caption), FromAnsi(rq.text), rq.owner);
    box->setMessage(rq.text);
    for (Button b : ButtonsInOrder(set))
        box->addButton(ToQt(b));
    box->setDefaultButton(ToQt(EffectiveDefault(set, rq.defaultButton)));
    box->setEscapeButton(box->button(ToQt(EscapeButton(set))));
    return box;
}

Service *NewQtService()
{
    const char *mode = HookVariable("MIXDECK_DIALOGS");
    return new QtService(mode && std::strcmp(mode, "stderr") == 0);
}

Service &Current()
{
    if (g_installed)
        return *g_installed;
    if (!g_real)
        g_real.reset(NewQtService());
    return *g_real;
}

Service *SetCurrent(Service *service)
{
    Service *previous = g_installed;
    g_installed = service;
    return previous;
}

const std::string &ApplicationTitle() { return g_title; }
void SetApplicationTitle(const std::string &title) { g_title = title; }

// ---- convenience -----------------------------------------------------------
Button MessageBox(QWidget *owner, const std::string &text, const std::string &caption,
                  Buttons buttons, Icon icon, Button defaultButton)
{
    MessageBoxRequest rq;
    rq.owner = owner;
    rq.caption = caption;
    rq.text = text;
    rq.buttons = buttons;
    rq.icon = icon;
    rq.defaultButton = defaultButton;
    return Current().MessageBox(rq);
}

void ShowMessage(const std::string &text)
{
    MessageBox(nullptr, text, ApplicationTitle(), Button::OK, Icon::None, Button::OK);
}

std::optional<std::string> OpenFile(const FileRequest &request) { return Current().OpenFile(request); }
std::optional<std::string> SaveFile(const FileRequest &request) { return Current().SaveFile(request); }

std::optional<std::string> BrowseFolder(QWidget *owner, const std::string &title,
                                        const std::string &initialDir)
{
    return Current().BrowseFolder(owner, title, initialDir);
}

bool PrinterSetup(QWidget *owner, QPrinter &printer) { return Current().PrinterSetup(owner, printer); }
bool ShellOpen(const std::string &target)
{
    // A local file or folder that is not there is said so before the desktop
    // is asked: its opener would start and fail where nobody sees it.
    const QUrl url = ToUrl(target);
    std::string why;
    if (url.isLocalFile() && !QFileInfo::exists(url.toLocalFile())) {
        why = "it does not exist.";
    } else {
        const OpenResult r = Current().ShellOpen(target);
        if (r.Opened)
            return true;
        why = !r.Why.empty() ? r.Why
                             : std::string("no program to open it could be started (the desktop's opener ") +
                                   opener::kDesktopOpener + ", from the package xdg-utils, may be missing).";
    }
    SayNotOpened(target, why);
    return false;
}

std::string ShellOpenFailure(const std::string &target, const std::string &why)
{
    // The name as the user knows it: a local path as a path, an address
    // without its password.
    const QUrl url = ToUrl(target);
    const std::string name = url.isLocalFile()
                                 ? systemtext::Name(PathBytes(QDir::toNativeSeparators(url.toLocalFile())))
                                 : ToAnsi(url.toDisplayString(QUrl::RemovePassword));
    return "Could not open " + name + ": " + why;
}

} // namespace Dialogs
