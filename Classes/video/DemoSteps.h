// The camera road of the demonstration run (kinderview --demo-shots): after the sign-in
// the camera list, opened by its class name on the signed-in navigation container
// ("03-camera-list", once its cameras are listed), then the first camera's live video
// ("04-live-video", once a picture was drawn; the step fails when none is).
#pragma once

#include "Classes/shell/DemoDriver.h"

#include <vector>

namespace kv::video {

std::vector<kv::shell::DemoDriver::Step> cameraDemoSteps();

} // namespace kv::video
