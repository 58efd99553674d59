// Multi-line text entry with a placeholder. Taking the focus brings up the keyboard
// (Keyboard.h), showing the input view when one is set.
#pragma once

#include "Platform/UI/Keyboard.h"
#include "Platform/UI/View.h"

#include <QFont>
#include <QPointer>

class QPlainTextEdit;

namespace ui {

class TextView : public View, public TextInput {
public:
    explicit TextView(const QRectF& frame = {}, View* parent = nullptr);
    ~TextView() override;
    QString text() const;
    void setText(const QString& t);
    QString placeholder() const;
    void setPlaceholder(const QString& p);
    void setFont(const QFont& f);
    void setTextColor(const QColor& c);
    void setEditable(bool on);
    bool isEditable() const;
    void becomeFirstResponder();
    void resignFirstResponder() override;
    bool isFirstResponder() const;
    // Shown by the keyboard in place of its keys while this view has the focus; the
    // caller keeps ownership. A change shows once the view takes the focus again.
    void setInputView(View* v) { m_inputView = v; }
    View* inputView() const override { return m_inputView; }
    View* inputAsView() override { return this; }
    void focusTaken() override;
    QPlainTextEdit* editor() const { return m_edit; }

protected:
    void layoutSubviews() override;
    // A tap or the desktop's focus on the editor makes this view the first responder.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QPlainTextEdit* m_edit;
    QPointer<View> m_inputView;
};

} // namespace ui
