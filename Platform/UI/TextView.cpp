#include "Platform/UI/TextView.h"

#include "Platform/UI/Label.h"

#include <QPlainTextEdit>

namespace ui {

TextView::TextView(const QRectF& frame, View* parent) : View(frame, parent), m_edit(new QPlainTextEdit(this))
{
    m_edit->setFrameShape(QFrame::NoFrame);
    m_edit->show(); // this view may already be on screen
    m_edit->setStyleSheet(QStringLiteral("background: transparent;"));
    m_edit->setFont(Label::systemFont(15));
    m_edit->setGeometry(rect());
    setBackgroundColor(Qt::white);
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
}

void TextView::resignFirstResponder()
{
    m_edit->clearFocus();
}

bool TextView::isFirstResponder() const
{
    return m_edit->hasFocus();
}

void TextView::layoutSubviews()
{
    m_edit->setGeometry(rect());
}

} // namespace ui
