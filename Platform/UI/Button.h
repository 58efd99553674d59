// Button with a title, an image and a background image per state.
#pragma once

#include "Platform/UI/Image.h"
#include "Platform/UI/Label.h"
#include "Platform/UI/View.h"

#include <map>

namespace ui {

class Button : public Control {
public:
    enum class Type { Custom, System };
    explicit Button(const QRectF& frame = {}, View* parent = nullptr, Type type = Type::Custom);

    void setTitle(const QString& title, unsigned state = StateNormal);
    QString titleForState(unsigned state) const;
    QString currentTitle() const { return titleForState(state()); }
    void setTitleColor(const QColor& c, unsigned state = StateNormal);
    QColor titleColorForState(unsigned state) const;
    void setImage(const Image& image, unsigned state = StateNormal);
    Image imageForState(unsigned state) const;
    void setBackgroundImage(const Image& image, unsigned state = StateNormal);
    Image backgroundImageForState(unsigned state) const;
    void setTitleFont(const QFont& f);
    QFont titleFont() const { return m_font; }
    // Room left around the image: it is drawn inside the bounds less these insets.
    void setImageEdgeInsets(const EdgeInsets& insets);
    EdgeInsets imageEdgeInsets() const { return m_imageInsets; }

    // Where the image and title sit across the bounds (centred unless set).
    enum class ContentHorizontalAlignment { Center, Left, Right };
    void setContentHorizontalAlignment(ContentHorizontalAlignment a);
    ContentHorizontalAlignment contentHorizontalAlignment() const { return m_alignment; }
    // Where the current title is drawn in the bounds (its own width, the bounds' height).
    QRectF titleRect() const;

    // Taps it as a finger would: touch-down then touch-up-inside (when enabled).
    void tap();

    QSizeF intrinsicContentSize() const override;

protected:
    void drawRect(QPainter& painter, const QRectF& rect) override;

private:
    template <typename T>
    static T lookup(const std::map<unsigned, T>& m, unsigned state, T fallback);

    Type m_type;
    std::map<unsigned, QString> m_titles;
    std::map<unsigned, QColor> m_titleColors;
    std::map<unsigned, Image> m_images;
    std::map<unsigned, Image> m_backgrounds;
    QFont m_font;
    EdgeInsets m_imageInsets;
    ContentHorizontalAlignment m_alignment = ContentHorizontalAlignment::Center;

    struct Placement {
        double imageX, imageWidth, titleX, titleWidth;
    };
    Placement place(const QRectF& rect) const;
};

} // namespace ui
