// The back button the storage screens put in their bars: 52 × 30 points, the pictures
// "back_button" and "back_button_select", the localised "Back" in the system font of 14.
#pragma once

#include "Platform/UI/Button.h"

#include <functional>

namespace kv::storage {

ui::Button* makeBackButton(std::function<void()> action);

} // namespace kv::storage
