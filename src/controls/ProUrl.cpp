/*
 * Implements two clickable link widgets: a label that opens its address on a left-button release
 * over it, and a picture that opens its address after a left press and release inside it. Both
 * keep the address as an ANSI std::string and convert it to and from QString only for the Qt URL
 * property. The label's colour comes from three flags kept together across press, release, enter
 * and leave: pressed_, visited_ and canHover_. FontChanged records a font colour set from outside
 * into the unvisited or visited slot only while no pressed or hovered colour is showing.
 */
#include "controls/ProUrl.h"

#include "platform/Cp1252.h"
#include "support/Cursors.h"

#include <QMouseEvent>
#include <QPainter>

// ---- TProUrlLabel --------------------------------------------------------------------

TProUrlLabel::TProUrlLabel(QWidget *parent) : TProLabel(parent)
{
    SetFontColor(clBlue);
    SetUnderline(true);
    // SetCursor both stores the index, so Cursor() reports it, and applies the matching screen
    // cursor.
    SetCursor(crProHandPoint);
}

QString TProUrlLabel::URLQ() const
{
    return FromAnsi(url_);
}

void TProUrlLabel::SetURLQ(const QString &s)
{
    url_ = ToAnsi(s);
}

void TProUrlLabel::SetCursor(int index)
{
    cursor_ = index;
    setCursor(Screen::Cursors(index));
}

void TProUrlLabel::SetUnderline(bool on)
{
    QFont f = font();
    // Returning early when the underline already matches leaves the font untouched.
    if (f.underline() == on)
        return;
    f.setUnderline(on);
    setFont(f);
}

void TProUrlLabel::FontChanged()
{
    TProLabel::FontChanged();
    // While hovered or pressed, the font colour is a passing state colour; recording it here would
    // make the next leave or release restore the hover or press colour instead of the real one.
    if (canHover_ || pressed_)
        return;
    if (visited_)
        visitedColor_ = FontColor();
    else
        unvisitedColor_ = FontColor();
}

void TProUrlLabel::SetUnvisitedColor(TColor c)
{
    if (c == unvisitedColor_)
        return;
    // The field is stored in every case, so a colour set while hover is on
    // is not lost at the next mouse exit.
    unvisitedColor_ = c;
    if (!visited_)
        SetFontColor(c);
}

void TProUrlLabel::SetVisitedColor(TColor c)
{
    if (c == visitedColor_)
        return;
    visitedColor_ = c;
    if (visited_)
        SetFontColor(c);
}

void TProUrlLabel::SetCanHover(bool on)
{
    if (on == canHover_)
        return;
    canHover_ = on;
    // With hover effects on, the underline is dropped at rest and shown only from MouseEnter to
    // MouseLeave.
    SetUnderline(!on);
}

void TProUrlLabel::MouseEnter()
{
    TProLabel::MouseEnter();
    if (canHover_)
        SetUnderline(true);
    // pressed_ survives leaving with the button held, so re-entering shows the pressed colour
    // again, ahead of the hover colour.
    if (pressed_)
        SetFontColor(activatedColor_);
    else if (canHover_)
        SetFontColor(hoveredColor_);
}

void TProUrlLabel::MouseLeave()
{
    TProLabel::MouseLeave();
    if (canHover_)
        SetUnderline(false);
    // The leave shows the resting colour even while the button is held; pressed_ is left set for
    // the release to settle.
    SetFontColor(StateColor());
}

void TProUrlLabel::mousePressEvent(QMouseEvent *event)
{
    TProLabel::mousePressEvent(event);
    if (event->button() == Qt::LeftButton) {
        pressed_ = true;
        SetFontColor(activatedColor_);
    }
}

void TProUrlLabel::mouseReleaseEvent(QMouseEvent *event)
{
    TProLabel::mouseReleaseEvent(event);
    if (event->button() != Qt::LeftButton)
        return;
    const QPoint p = event->position().toPoint();
    // The right and bottom edges count as inside.
    const bool outside = p.x() < 0 || p.y() < 0 || p.x() > width() || p.y() > height();
    if (outside) {
        // A release off the label drops the press without opening anything.
        SetFontColor(StateColor());
    } else if (pressed_) {
        visited_ = true;
        // With hover on, the pointer is still over the label, so the hovered colour shows; the
        // visited colour appears at the next leave through StateColor.
        SetFontColor(canHover_ ? hoveredColor_ : visitedColor_);
        // An empty address makes the caption itself the address opened.
        OpenURL(url_.empty() ? Caption() : url_);
    }
    // Cleared after every left release, whether or not the link opened.
    pressed_ = false;
}

void TProUrlLabel::mouseDoubleClickEvent(QMouseEvent *event)
{
    // The second press of a double click is no new click: the link opened
    // on the first, and opens once however it is clicked. (Taken here, so
    // that it does not reach the window behind either.)
    event->accept();
}

// ---- TProUrlImage ----------------------------------------------------------------------

TProUrlImage::TProUrlImage(QWidget *parent) : QWidget(parent)
{
    SetCursor(crProHandPoint);
}

QString TProUrlImage::URLQ() const
{
    return FromAnsi(url_);
}

void TProUrlImage::SetURLQ(const QString &s)
{
    url_ = ToAnsi(s);
}

void TProUrlImage::SetPicture(const QPixmap &picture)
{
    picture_ = picture;
    update();
}

void TProUrlImage::SetCursor(int index)
{
    cursor_ = index;
    setCursor(Screen::Cursors(index));
}

void TProUrlImage::Click()
{
    emit clicked();
    OpenURL(url_);
}

void TProUrlImage::paintEvent(QPaintEvent *)
{
    // A null picture paints nothing; otherwise the pixmap is drawn unscaled from the top-left
    // corner.
    if (picture_.isNull())
        return;
    QPainter p(this);
    p.drawPixmap(0, 0, picture_);
}

void TProUrlImage::mousePressEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton)
        leftDown_ = true;
    // Accepted so the press is not passed on to the parent widget.
    event->accept();
}

void TProUrlImage::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton) {
        const bool wasDown = leftDown_;
        // The flag is cleared before Click runs, so a press must start on this widget for each
        // release to count. Unlike the label, rect().contains treats x = width() as outside.
        leftDown_ = false;
        if (wasDown && rect().contains(event->position().toPoint()))
            Click();
    }
    event->accept();
}
