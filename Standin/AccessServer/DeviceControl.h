// What a device answers of the platform's control requests: the key-frame
// request of a video input and the PTZ presets, stored per device and PTZ
// index. Played from the server's side on the access server's thread.
#pragma once

#include "Standin/AccessServer/PlatformModel.h"

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>

namespace standin {

struct DeviceControlState {
    // Resource Error for an unset preset, a PTZ index or video input the device lacks.
    int resourceError = 1;
    std::map<std::pair<std::string, int>, std::set<uint32_t>> presets;  // (PUID, PTZ index) -> stored numbers
};

// The reply to "C_IV_StartKeyFrame", "C_PTZ_MoveToPresetPos" or
// "C_PTZ_SetPresetPos" sent to `destination` (a PUID); nothing for other
// requests. With a model the device must have the resource; without one
// every device has every resource.
std::optional<std::string> deviceControlReply(DeviceControlState& state, const PlatformModel* model,
                                              const std::string& requestText, const std::string& destination);

}  // namespace standin
