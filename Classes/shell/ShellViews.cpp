/*
 * Helpers shared by the shell's screens: a screen-height test, a logo painted at run time, and a
 * factory for a form's footer view with its centred submit button.
 */
#include "Classes/shell/ShellViews.h"

#include "Classes/views/ColorAdditions.h"
#include "Platform/UI/Application.h"
#include "Platform/UI/Label.h"
#include "Platform/UI/NavigationController.h"

#include <QPainter>
#include <QPainterPath>

namespace kv::shell {

bool isNeweriPhone()
{
    if (!ui::Application::exists()) return false;
    // The height is truncated to a whole number before the comparison, so 567.9 counts as the
    // smaller size. With no application object the answer is false.
    return static_cast<long>(ui::Application::shared().device().screenSize.height()) > 567;
}

ui::Image logoImage()
{
    // 160×160 pixels at scale 2.0 give an 80×80-point image. The rounded square is inset 4 pixels
    // on each side and has a 32-pixel corner radius.
    QImage pixels(160, 160, QImage::Format_ARGB32_Premultiplied);
    pixels.fill(Qt::transparent);
    QPainter p(&pixels);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(4, 4, 152, 152), 32, 32);
    p.fillPath(path, Qt::white);
    p.setPen(kv::colorFromHex(0x1B90E9));
    p.setFont(ui::Label::systemFont(88, true));
    p.drawText(QRectF(0, 0, 160, 160), Qt::AlignCenter, QStringLiteral("童"));
    p.end();
    return ui::Image(pixels, 2.0);
}

FooterButton makeFooterButton(double width, const QString& title)
{
    FooterButton f;
    f.footer = new ui::View(QRectF(0, 0, width, 80));
    // x = (width − 293) / 2 centres the button; for example, a 320-wide footer puts it at 13.5.
    // The flexible side margins set below keep it centred if the footer is resized.
    f.button = new ui::Button(QRectF((width - 293) / 2, 21.5, 293, 50), f.footer);
    f.button->setTitle(title);
    f.button->setTitleFont(ui::Label::systemFont(20, true));
    f.button->setTitleColor(Qt::white);
    f.button->setBackgroundImage(ui::Image::named(QStringLiteral("bc_btn_blue.png")).stretchable(8, 30));
    f.button->setAutoresizingMask(ui::FlexibleLeftMargin | ui::FlexibleRightMargin);
    return f;
}

} // namespace kv::shell
