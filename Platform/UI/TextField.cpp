/*
 * A one-line text field that wraps a child QLineEdit: the editor does the typing, while the field
 * sets its geometry, clear button and left view and paints the background and border behind it.
 * The shared Keyboard records which field is first responder, and every focus change sends
 * EditingDidEnd or begins editing through it. Each focus change, text edit, resize and mode setter
 * goes through layoutSubviews, which works out the editor's rectangle from the virtual rect
 * methods and applies the ViewMode rules.
 */
#include "Platform/UI/TextField.h"

#include "Platform/UI/Label.h"

#include <QHideEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPainter>

namespace ui {

// The editor has this field as its QObject parent, so Qt deletes it along with the field.
TextField::TextField(const QRectF& frame, View* parent) : Control(frame, parent), m_edit(new QLineEdit(this))
{
    m_edit->setFrame(false);
    m_edit->show(); // this view may already be on screen
    m_edit->setAttribute(Qt::WA_MacShowFocusRect, false);
    m_edit->setStyleSheet(QStringLiteral("background: transparent; border: none;"));
    m_edit->setFont(Label::systemFont(15));
    // The phone's placeholder grey: lighter than any text colour a screen gives, so typed
    // text never looks like the hint.
    QPalette pal = m_edit->palette();
    pal.setColor(QPalette::PlaceholderText, kPlaceholderColor);
    m_edit->setPalette(pal);
    // The editor is the connection's context, so the connection ends when the editor is destroyed.
    // Every text change lays out again and sends EditingChanged to the targets.
    QObject::connect(m_edit, &QLineEdit::textChanged, m_edit, [this](const QString&) {
        layoutSubviews();
        sendActions(ControlEvent::EditingChanged);
    });
    // An empty shouldReturn resigns focus. A handler that answers false keeps the field editing.
    QObject::connect(m_edit, &QLineEdit::returnPressed, m_edit, [this] {
        if (!shouldReturn || shouldReturn(*this))
            resignFirstResponder();
    });
    // Lets eventFilter see the editor's events before the editor handles them.
    m_edit->installEventFilter(this);
    layoutSubviews();
}

TextField::~TextField()
{
    Keyboard::shared().forget(this);
}

bool TextField::eventFilter(QObject* watched, QEvent* event)
{
    // Only a field that is enabled and not already first responder takes the focus. The event is
    // then passed on unchanged.
    if (watched == m_edit && !isFirstResponder() && isEnabled() && asksForFocus(event))
        becomeFirstResponder();
    return Control::eventFilter(watched, event);
}

QString TextField::text() const
{
    return m_edit->text();
}

void TextField::setText(const QString& t)
{
    m_edit->setText(t);
}

QString TextField::placeholder() const
{
    return m_edit->placeholderText();
}

void TextField::setPlaceholder(const QString& p)
{
    m_edit->setPlaceholderText(p);
}

void TextField::setSecureTextEntry(bool on)
{
    m_edit->setEchoMode(on ? QLineEdit::Password : QLineEdit::Normal);
}

bool TextField::isSecureTextEntry() const
{
    return m_edit->echoMode() == QLineEdit::Password;
}

void TextField::setTextColor(const QColor& c)
{
    QPalette pal = m_edit->palette();
    pal.setColor(QPalette::Text, c);
    m_edit->setPalette(pal);
}

void TextField::setFont(const QFont& f)
{
    m_edit->setFont(f);
}

void TextField::setBorderStyle(BorderStyle s)
{
    m_border = s;
    update();
}

void TextField::setBackgroundImage(const Image& image)
{
    m_background = image;
    update();
}

void TextField::setClearButtonMode(ViewMode m)
{
    m_clearMode = m;
    layoutSubviews();
}

bool TextField::isClearButtonShown() const
{
    return m_edit->isClearButtonEnabled();
}

void TextField::setLeftView(View* v)
{
    // Giving the same view again does not delete it. Passing nullptr deletes the old view and
    // leaves none.
    if (m_leftView && m_leftView != v)
        delete m_leftView;
    m_leftView = v;
    if (v)
        addSubview(v);
    layoutSubviews();
}

void TextField::setLeftViewMode(ViewMode m)
{
    m_leftMode = m;
    layoutSubviews();
}

void TextField::becomeFirstResponder()
{
    m_edit->setFocus(Qt::OtherFocusReason);
    Keyboard::shared().beginEditing(this);
    layoutSubviews();
}

void TextField::resignFirstResponder()
{
    // This guard stops a second call from sending EditingDidEnd twice.
    if (!isFirstResponder())
        return;
    m_edit->clearFocus();
    Keyboard::shared().endEditing(this);
    layoutSubviews();
    sendActions(ControlEvent::EditingDidEnd);
}

// Unlike resignFirstResponder, this does not call Keyboard's endEditing, because the focus has
// already gone to another input.
void TextField::focusTaken()
{
    m_edit->clearFocus();
    layoutSubviews();
    sendActions(ControlEvent::EditingDidEnd);
}

void TextField::hideEvent(QHideEvent* event)
{
    Control::hideEvent(event);
    // Only hides made by the program end editing. A spontaneous hide from the window system leaves
    // the field as first responder.
    if (!event->spontaneous() && isFirstResponder())
        resignFirstResponder();
}

bool TextField::isFirstResponder() const
{
    // The field keeps no focus flag of its own: the Keyboard's first responder is the only record.
    return Keyboard::shared().firstResponder() == this;
}

void TextField::pressReturn()
{
    // Emitting the signal runs the same return handler as pressing Enter, shouldReturn included.
    emit m_edit->returnPressed();
}

QRectF TextField::textRectForBounds(const QRectF& bounds) const
{
    double left = 0;
    // The text is inset only in Always mode. For example, a 24-wide left view gives a rectangle
    // whose right edge is 24, so the text starts at x = 24. WhileEditing and UnlessEditing do not
    // move the text.
    if (m_leftView && m_leftMode == ViewMode::Always)
        left = leftViewRectForBounds(bounds).right();
    return bounds.adjusted(left, 0, 0, 0);
}

QRectF TextField::editingRectForBounds(const QRectF& bounds) const
{
    return textRectForBounds(bounds);
}

QRectF TextField::leftViewRectForBounds(const QRectF& bounds) const
{
    if (!m_leftView)
        return {};
    QSizeF s = m_leftView->frame().size();
    // The view is pinned at x = 0 and centred vertically: bounds 44 high with a 20-high view gives
    // y = 12.
    return {0, (bounds.height() - s.height()) / 2, s.width(), s.height()};
}

void TextField::layoutSubviews()
{
    QRectF b = bounds();
    QRectF r = isFirstResponder() ? editingRectForBounds(b) : textRectForBounds(b);
    m_edit->setGeometry(r.toRect());
    // The line edit draws its clear button whenever it holds text; the mode decides when
    // it may (the focus changes pass here).
    const bool clear = m_clearMode == ViewMode::Always ||
                       (m_clearMode == ViewMode::WhileEditing && isFirstResponder()) ||
                       (m_clearMode == ViewMode::UnlessEditing && !isFirstResponder());
    // The setter is called only when the value differs, since layoutSubviews runs on every
    // keystroke.
    if (m_edit->isClearButtonEnabled() != clear)
        m_edit->setClearButtonEnabled(clear);
    if (m_leftView) {
        bool show = m_leftMode == ViewMode::Always ||
                    (m_leftMode == ViewMode::WhileEditing && isFirstResponder()) ||
                    (m_leftMode == ViewMode::UnlessEditing && !isFirstResponder());
        m_leftView->setHiddenView(!show);
        m_leftView->setFrame(leftViewRectForBounds(b));
    }
}

void TextField::resizeEvent(QResizeEvent* e)
{
    Control::resizeEvent(e);
    layoutSubviews();
}

void TextField::drawRect(QPainter& painter, const QRectF& rect)
{
    if (!m_background.isNull())
        m_background.draw(painter, rect);
    // Bezel is drawn the same as RoundedRect. The half-pixel inset keeps the one-pixel pen inside
    // the rectangle.
    if (m_border == BorderStyle::RoundedRect || m_border == BorderStyle::Bezel) {
        painter.setPen(QColor(200, 200, 200));
        painter.setBrush(Qt::white);
        painter.drawRoundedRect(rect.adjusted(0.5, 0.5, -0.5, -0.5), 5, 5);
    } else if (m_border == BorderStyle::Line) {
        painter.setPen(Qt::black);
        painter.drawRect(rect.adjusted(0.5, 0.5, -0.5, -0.5));
    }
}

} // namespace ui
