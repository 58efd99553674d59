// One-line text entry: placeholder, left view, clear button, secure entry. The
// rectangles are virtual so a screen's field can move its text and icon.
#pragma once

#include "Platform/UI/Image.h"
#include "Platform/UI/Keyboard.h"
#include "Platform/UI/View.h"

#include <QColor>
#include <QFont>
#include <functional>

class QLineEdit;

namespace ui {

enum class ViewMode { Never = 0, WhileEditing = 1, UnlessEditing = 2, Always = 3 };
enum class BorderStyle { None = 0, Line, Bezel, RoundedRect };

// Taking the focus brings up the keyboard (Keyboard.h).
class TextField : public Control, public TextInput {
public:
    // The placeholder's colour (the phone's placeholder grey).
    static inline const QColor kPlaceholderColor{0xC7, 0xC7, 0xCD};

    explicit TextField(const QRectF& frame = {}, View* parent = nullptr);
    ~TextField() override;

    QString text() const;
    void setText(const QString& t);
    QString placeholder() const;
    void setPlaceholder(const QString& p);
    void setSecureTextEntry(bool on);
    bool isSecureTextEntry() const;
    void setTextColor(const QColor& c);
    void setFont(const QFont& f);
    void setBorderStyle(BorderStyle s);
    BorderStyle borderStyle() const { return m_border; }
    void setBackgroundImage(const Image& image);
    void setClearButtonMode(ViewMode m);
    ViewMode clearButtonMode() const { return m_clearMode; }
    // Whether the clear button may show now (it shows over text only).
    bool isClearButtonShown() const;
    // The field takes ownership of the left view.
    void setLeftView(View* v);
    View* leftView() const { return m_leftView; }
    void setLeftViewMode(ViewMode m);
    ViewMode leftViewMode() const { return m_leftMode; }

    // The keyboard's kind (0 default, 1 ASCII capable, 4 number pad) and its return key
    // (0 default, 9 done), kept for the screens that set them; the panel shows letters.
    int keyboardType() const { return m_keyboardType; }
    void setKeyboardType(int type) { m_keyboardType = type; }
    int returnKeyType() const { return m_returnKeyType; }
    void setReturnKeyType(int type) { m_returnKeyType = type; }

    // Called on return; answer false to keep the keyboard.
    std::function<bool(TextField&)> shouldReturn;

    // Giving the focus up, by any way (resigning, another input taking it, a screen, sheet
    // or alert covering the field, the field leaving the window), sends EditingDidEnd.
    void becomeFirstResponder();
    void resignFirstResponder() override;
    bool isFirstResponder() const;
    View* inputAsView() override { return this; }
    void focusTaken() override;
    // Sends a return key as the keyboard would.
    void pressReturn();

    virtual QRectF textRectForBounds(const QRectF& bounds) const;
    virtual QRectF editingRectForBounds(const QRectF& bounds) const;
    virtual QRectF leftViewRectForBounds(const QRectF& bounds) const;

    QLineEdit* editor() const { return m_edit; }

protected:
    void layoutSubviews() override;
    void resizeEvent(QResizeEvent* e) override;
    // Hidden, or gone from the window with its cell or screen: the editing ends.
    void hideEvent(QHideEvent* event) override;
    void drawRect(QPainter& painter, const QRectF& rect) override;
    // A tap or the desktop's focus on the editor makes this field the first responder.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QLineEdit* m_edit;
    View* m_leftView = nullptr;
    ViewMode m_leftMode = ViewMode::Never;
    ViewMode m_clearMode = ViewMode::Never;
    BorderStyle m_border = BorderStyle::None;
    int m_keyboardType = 0;
    int m_returnKeyType = 0;
    Image m_background;
};

} // namespace ui
