#include "Classes/shell/ShellViews.h"

#include "Platform/UI/Button.h"
#include "Platform/UI/Label.h"
#include "Platform/UI/NavigationController.h"

#include <QPainter>
#include <QPainterPath>

namespace kv::shell {

QColor colorFromHex(uint32_t rgb)
{
    return QColor((rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF);
}

ui::Image imageWithColor(const QColor& color)
{
    QImage pixels(2, 2, QImage::Format_ARGB32_Premultiplied);
    pixels.fill(color);
    return ui::Image(pixels, 2.0);
}

ui::Image logoImage()
{
    QImage pixels(160, 160, QImage::Format_ARGB32_Premultiplied);
    pixels.fill(Qt::transparent);
    QPainter p(&pixels);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(4, 4, 152, 152), 32, 32);
    p.fillPath(path, Qt::white);
    p.setPen(colorFromHex(0x1B90E9));
    p.setFont(ui::Label::systemFont(88, true));
    p.drawText(QRectF(0, 0, 160, 160), Qt::AlignCenter, QStringLiteral("童"));
    p.end();
    return ui::Image(pixels, 2.0);
}

void installBackItem(ui::ViewController& vc)
{
    auto* button = new ui::Button(QRectF(0, 0, 30, 30));
    button->setImage(ui::Image::named(QStringLiteral("backArrow.png")));
    ui::ViewController* self = &vc;
    button->addTarget(ui::ControlEvent::TouchUpInside, [self] {
        if (auto* nav = self->navigationController(); nav && nav->viewControllers().size() > 1) {
            nav->popViewController(true);
        } else if (self->presentingViewController() || (self->navigationController() &&
                                                         self->navigationController()->presentingViewController())) {
            self->dismissViewController(true);
        }
    });
    vc.navigationItem().leftBarButtonItem = std::make_shared<ui::BarButtonItem>(button);
}

} // namespace kv::shell
