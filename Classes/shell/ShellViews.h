// The shell's drawn logo and the submit button under its forms.
#pragma once

#include "Platform/UI/Button.h"
#include "Platform/UI/Image.h"
#include "Platform/UI/ViewController.h"

#include <QColor>

#include <cstdint>

namespace kv::shell {

// The product's logo: a white rounded square with the first character of the name.
ui::Image logoImage();

// True on the taller phones (screen height, cut to whole points, above 567).
bool isNeweriPhone();

// The view under a form's list (the list's width, 80 high) with its submit button: 293 ×
// 50, centred, 21.5 from the top, the title in bold 20-point white on "bc_btn_blue.png".
struct FooterButton {
    ui::View* footer = nullptr; // the caller owns it
    ui::Button* button = nullptr;
};
FooterButton makeFooterButton(double width, const QString& title);

} // namespace kv::shell
