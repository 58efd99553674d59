/*
 * Builds a new back button for the storage screens and hands the raw pointer to the caller to
 * place in a view; action runs on each touch up inside.
 */
#include "Classes/Storage/BackButton.h"

#include "Platform/UI/Strings.h"

namespace kv::storage {

ui::Button* makeBackButton(std::function<void()> action)
{
    auto* back = new ui::Button(QRectF(0, 0, 52, 30));
    back->setBackgroundImage(ui::Image::named("back_button"));
    back->setBackgroundImage(ui::Image::named("back_button_select"), ui::StateSelected);
    back->setTitle(ui::localizedString(QStringLiteral("Back")));
    QFont f = back->titleFont();
    f.setPixelSize(14);
    back->setTitleFont(f);
    back->addTarget(ui::ControlEvent::TouchUpInside, std::move(action));
    return back;
}

} // namespace kv::storage
