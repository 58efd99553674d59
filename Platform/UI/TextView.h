// Multi-line text entry with a placeholder.
#pragma once

#include "Platform/UI/View.h"

#include <QFont>

class QPlainTextEdit;

namespace ui {

class TextView : public View {
public:
    explicit TextView(const QRectF& frame = {}, View* parent = nullptr);
    QString text() const;
    void setText(const QString& t);
    QString placeholder() const;
    void setPlaceholder(const QString& p);
    void setFont(const QFont& f);
    void setTextColor(const QColor& c);
    void setEditable(bool on);
    bool isEditable() const;
    void becomeFirstResponder();
    void resignFirstResponder();
    bool isFirstResponder() const;
    QPlainTextEdit* editor() const { return m_edit; }

protected:
    void layoutSubviews() override;

private:
    QPlainTextEdit* m_edit;
};

} // namespace ui
