// The desktop's camera behind CameraCaptureController (Qt Multimedia), in its own
// library so that only what takes photos loads it.
#pragma once

#include "Platform/UI/CameraCapture.h"

#include <memory>

namespace ui {

// The first camera the desktop lists; unavailable when it lists none.
std::unique_ptr<CameraDevice> makeQtCameraDevice();

// Makes every capture screen from now on use the desktop's camera.
void installQtCamera();

} // namespace ui
