// The desktop's sound output behind SystemSound (Qt Multimedia), in its own library so
// that only what plays sounds loads it.
#pragma once

#include "Platform/UI/DeviceServices.h"

namespace ui {

// Makes SystemSound play through the desktop's default audio output.
void installQtSystemSound();

} // namespace ui
