/*
 * Builds a pop-up the size of the server_login picture, with the picture at its top-left corner.
 * The popover's dismiss control is turned into a dimming layer.
 */
#include "Classes/shell/SplashView.h"

#include "Platform/UI/ImageView.h"

namespace kv::shell {
namespace {

QSizeF pictureSize()
{
    return ui::Image::named(QStringLiteral("server_login.png")).size();
}

} // namespace

SplashView::SplashView(const QSizeF& /*size*/, ui::View* parentView) : kv::PopoverView(pictureSize(), parentView)
{
    const ui::Image picture = ui::Image::named(QStringLiteral("server_login.png"));
    auto* imageView = new ui::ImageView(QRectF(QPointF(0, 0), picture.size()));
    imageView->setImage(picture);
    addSubview(imageView);
    ui::Control* dimming = dismissButton();
    dimming->setEnabled(false);
    // 0.7 × 255 rounded gives an alpha of 179. Disabling this control is what keeps a tap beside
    // the panel from closing it.
    dimming->setBackgroundColor(QColor(0, 0, 0, static_cast<int>(0.7 * 255 + 0.5)));
}

} // namespace kv::shell
