#include "Platform/UI/TextView.h"

#include "Platform/UI/Label.h"

#include <QFocusEvent>
#include <QPlainTextEdit>

namespace ui {

TextView::TextView(const QRectF& frame, View* parent) : View(frame, parent), m_edit(new QPlainTextEdit(this))
{
    m_edit->setFrameShape(QFrame::NoFrame);
    m_edit->show(); // this view may already be on screen
    m_edit->setStyleSheet(QStringLiteral("background: transparent;"));
    m_edit->setFont(Label::systemFont(15));
    m_edit->setGeometry(rect());
    m_edit->installEventFilter(this);
    setBackgroundColor(Qt::white);
}

TextView::~TextView()
{
    Keyboard::shared().forget(this);
}

bool TextView::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_edit && !isFirstResponder() && isEditable()) {
        if (event->type() == QEvent::MouseButtonPress)
            becomeFirstResponder();
        else if (event->type() == QEvent::FocusIn) {
            auto reason = static_cast<QFocusEvent*>(event)->reason();
            if (reason != Qt::ActiveWindowFocusReason && reason != Qt::PopupFocusReason)
                becomeFirstResponder();
        }
    }
    return View::eventFilter(watched, event);
}

QString TextView::text() const
{
    return m_edit->toPlainText();
}

void TextView::setText(const QString& t)
{
    m_edit->setPlainText(t);
}

QString TextView::placeholder() const
{
    return m_edit->placeholderText();
}

void TextView::setPlaceholder(const QString& p)
{
    m_edit->setPlaceholderText(p);
}

void TextView::setFont(const QFont& f)
{
    m_edit->setFont(f);
}

void TextView::setTextColor(const QColor& c)
{
    QPalette pal = m_edit->palette();
    pal.setColor(QPalette::Text, c);
    m_edit->setPalette(pal);
}

void TextView::setEditable(bool on)
{
    m_edit->setReadOnly(!on);
}

bool TextView::isEditable() const
{
    return !m_edit->isReadOnly();
}

void TextView::becomeFirstResponder()
{
    m_edit->setFocus(Qt::OtherFocusReason);
    Keyboard::shared().beginEditing(this);
}

void TextView::resignFirstResponder()
{
    if (!isFirstResponder())
        return;
    m_edit->clearFocus();
    Keyboard::shared().endEditing(this);
}

void TextView::focusTaken()
{
    m_edit->clearFocus();
}

bool TextView::isFirstResponder() const
{
    return Keyboard::shared().firstResponder() == this;
}

void TextView::layoutSubviews()
{
    m_edit->setGeometry(rect());
}

} // namespace ui
