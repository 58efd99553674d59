// The shell's drawn logo.
#pragma once

#include "Platform/UI/Image.h"
#include "Platform/UI/ViewController.h"

#include <QColor>

#include <cstdint>

namespace kv::shell {

// The product's logo: a white rounded square with the first character of the name.
ui::Image logoImage();

} // namespace kv::shell
