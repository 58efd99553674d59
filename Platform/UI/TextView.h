// Multi-line text entry with a placeholder, inline pictures (attachments) and a
// delegate. Taking the focus brings up the keyboard (Keyboard.h), showing the input view
// when one is set. Positions and ranges count UTF-16 units, an attachment as one.
#pragma once

#include "Platform/UI/AttributedString.h"
#include "Platform/UI/Keyboard.h"
#include "Platform/UI/ScrollView.h"
#include "Platform/UI/View.h"

#include <QFont>
#include <QPointer>

#include <map>

class QTextEdit;

namespace ui {

class TextView;

class TextViewDelegate {
public:
    virtual ~TextViewDelegate() = default;
    virtual void textViewDidBeginEditing(TextView&) {}
    virtual void textViewDidEndEditing(TextView&) {}
    // After the user changed the text (typing, deleting, pasting); not after the text is
    // set in code.
    virtual void textViewDidChange(TextView&) {}
    // Before the user replaces `range` with `text` ("\n" for the return key, "" for a
    // deletion); false keeps the text as it is.
    virtual bool shouldChangeTextInRange(TextView&, TextRange /*range*/, const QString& /*text*/) { return true; }
};

class TextView : public View, public TextInput {
public:
    explicit TextView(const QRectF& frame = {}, View* parent = nullptr);
    ~TextView() override;

    void setDelegate(TextViewDelegate* d) { m_delegate = d; }
    TextViewDelegate* delegate() const { return m_delegate; }

    // The plain text; each attachment reads as U+FFFC.
    QString text() const;
    void setText(const QString& t);
    // The text with its fonts and attachments (attr::Attachment on U+FFFC).
    AttributedString attributedText() const;
    void setAttributedText(const AttributedString& s);
    // Replaces a range (clipped to the text) in code: the delegate hears nothing.
    void replaceRange(TextRange range, const AttributedString& s);

    QString placeholder() const;
    void setPlaceholder(const QString& p);
    QFont font() const { return m_font; }
    void setFont(const QFont& f);
    void setTextColor(const QColor& c);
    void setEditable(bool on);
    bool isEditable() const;

    // The cursor (length 0) or the selected range.
    TextRange selectedRange() const;
    void setSelectedRange(TextRange r);

    // As the keyboard types: replaces the selection with `text` ("\n" is the return key)
    // or, for deleteBackward, the character before the cursor (a surrogate pair as one),
    // asking the delegate first and telling it after.
    void insertText(const QString& text);
    void deleteBackward();

    // The size of the text laid out at the view's width, with the text container's inset
    // (8 points above and below); and the height it would need at `width`.
    QSizeF contentSize() const;
    double contentHeightForWidth(double width) const;
    QSizeF sizeThatFits(const QSizeF& size) const override;
    QPointF contentOffset() const;
    void setContentOffset(const QPointF& p, bool animated = false);
    EdgeInsets contentInset() const { return m_inset; }
    void setContentInset(const EdgeInsets& inset);
    bool isScrollEnabled() const { return m_scrollEnabled; }
    void setScrollEnabled(bool on) { m_scrollEnabled = on; }

    void becomeFirstResponder();
    void resignFirstResponder() override;
    bool isFirstResponder() const;
    // Shown by the keyboard in place of its keys while this view has the focus; the
    // caller keeps ownership. A change shows once the view takes the focus again.
    void setInputView(View* v) { m_inputView = v; }
    View* inputView() const override { return m_inputView; }
    View* inputAsView() override { return this; }
    void focusTaken() override;
    QTextEdit* editor() const;

    static constexpr double kTextContainerInset = 8;
    static constexpr double kLinePadding = 5;

protected:
    void layoutSubviews() override;
    // Hidden, or gone from the window with its cell or screen: the editing ends.
    void hideEvent(QHideEvent* event) override;
    // A tap or the desktop's focus on the editor makes this view the first responder.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    class Editor;
    friend class Editor;
    bool askShouldChange(TextRange range, const QString& text);
    void userChanged();
    void applyMargins();
    TextRange characterBefore(int position) const;

    Editor* m_edit;
    TextViewDelegate* m_delegate = nullptr;
    QPointer<View> m_inputView;
    QFont m_font;
    EdgeInsets m_inset;
    bool m_scrollEnabled = true;
    int m_programmatic = 0;
    int m_animation = 0;
    // The attachments in the document, by the resource name of their picture.
    std::map<QString, TextAttachmentRef> m_attachments;
    int m_nextAttachment = 1;
};

} // namespace ui
