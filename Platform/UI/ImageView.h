// Shows one picture by a content mode.
#pragma once

#include "Platform/UI/Image.h"
#include "Platform/UI/View.h"

namespace ui {

enum class ContentMode { ScaleToFill, ScaleAspectFit, ScaleAspectFill, Center, Top, Bottom, Left, Right };

class ImageView : public View {
public:
    explicit ImageView(const QRectF& frame = {}, View* parent = nullptr);
    explicit ImageView(const Image& image, View* parent = nullptr);

    Image image() const { return m_image; }
    void setImage(const Image& image);
    ContentMode contentMode() const { return m_mode; }
    void setContentMode(ContentMode m);

    // Where the picture lands in `bounds` for a content mode.
    static QRectF imageRect(const QSizeF& image, const QRectF& bounds, ContentMode mode);
    QSizeF intrinsicContentSize() const override { return m_image.size(); }

protected:
    void drawRect(QPainter& painter, const QRectF& rect) override;

private:
    Image m_image;
    ContentMode m_mode = ContentMode::ScaleToFill;
};

} // namespace ui
