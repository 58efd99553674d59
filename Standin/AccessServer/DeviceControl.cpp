/*
 * Answers the key-frame and PTZ-preset control requests as a device would. deviceControlReply
 * reads the first Res element of the request text and handles only three OptIDs, returning nullopt
 * for anything else so other handlers can try it. Each handled request gets a one-resource common
 * response with SPError 0; a fault shows only in that resource's Error, taken from the state.
 * Presets live in the state, keyed by destination PUID and PTZ index, so a Set must come before a
 * Move of the same number for the Move to succeed.
 */
#include "Standin/AccessServer/DeviceControl.h"

#include "Standin/AccessServer/AccessServer.h"
#include "Standin/Common/XmlScan.h"

#include <cerrno>
#include <cstdlib>

namespace standin {
namespace {

// A missing attribute yields an empty string, so a missing Idx becomes 0 through atoi.
std::string get(const XmlAttributes& a, const char* name) {
    auto it = a.find(name);
    return it == a.end() ? std::string() : it->second;
}

// With no model every resource exists; with a model, an unknown PUID has none.
bool deviceHas(const PlatformModel* model, const std::string& puid, const std::string& type, int idx) {
    if (!model) {
        return true;
    }
    const PlatformPU* pu = model->findPU(puid);
    if (!pu) {
        return false;
    }
    for (const auto& r : pu->resources) {
        if (r.type == type && r.idx == idx) {
            return true;
        }
    }
    return false;
}

// A preset number as the device reads it: unsigned decimal of at most 32 bits.
std::optional<uint32_t> presetNumber(const std::string& text) {
    // Refuses empty text, signs, spaces and over ten digits; a ten-digit value can still exceed 32
    // bits, e.g. "4294967296", which the next check refuses.
    if (text.empty() || text.size() > 10 || text.find_first_not_of("0123456789") != std::string::npos) {
        return std::nullopt;
    }
    const unsigned long long v = std::strtoull(text.c_str(), nullptr, 10);
    if (v > 0xFFFFFFFFull) {
        return std::nullopt;
    }
    return static_cast<uint32_t>(v);
}

}  // namespace

std::optional<std::string> deviceControlReply(DeviceControlState& state, const PlatformModel* model,
                                              const std::string& requestText, const std::string& destination) {
    // at receives where Res was found, so Param is looked up only after it.
    std::size_t at = 0;
    auto res = findElement(requestText, "Res", 0, &at);
    if (!res) {
        return std::nullopt;
    }
    const std::string optId = get(*res, "OptID");
    if (optId != "C_IV_StartKeyFrame" && optId != "C_PTZ_MoveToPresetPos" && optId != "C_PTZ_SetPresetPos") {
        return std::nullopt;
    }
    ResponseResource r;
    r.type = get(*res, "Type");
    r.idx = std::atoi(get(*res, "Idx").c_str());
    r.optId = optId;
    if (optId == "C_IV_StartKeyFrame") {
        r.error = r.type == "IV" && deviceHas(model, destination, "IV", r.idx) ? 0 : state.resourceError;
        return AccessServer::commonResponse(0, {r});
    }
    auto param = findElement(requestText, "Param", at);
    const auto number = param ? presetNumber(get(*param, "PresetPos")) : std::nullopt;
    if (r.type != "PTZ" || !number || !deviceHas(model, destination, "PTZ", r.idx)) {
        r.error = state.resourceError;
        return AccessServer::commonResponse(0, {r});
    }
    // operator[] creates an empty set for a new (PUID, index) pair, even when the request is a
    // Move.
    auto& stored = state.presets[{destination, r.idx}];
    if (optId == "C_PTZ_SetPresetPos") {
        stored.insert(*number);
    } else if (!stored.count(*number)) {
        r.error = state.resourceError;
    }
    return AccessServer::commonResponse(0, {r});
}

}  // namespace standin
