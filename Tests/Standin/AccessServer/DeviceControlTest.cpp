// What the stand-in's devices answer of key-frame and preset requests: the
// resource must exist on the device the request is sent to, presets are kept
// per device and PTZ index, and the resource Error is the one set.
#include "Standin/AccessServer/DeviceControl.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string Request(const std::string& type, int idx, const std::string& option, const std::string& param = "") {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<M Type=\"ComReq\" DomainRoad=\"\">\r\n"
           "\t<C Type=\"C\" Prio=\"0\" EPID=\"E\">\r\n\t\t<Res Type=\"" +
           type + "\" Idx=\"" + std::to_string(idx) + "\" OptID=\"" + option + "\">\r\n\t\t\t<Param" + param +
           "></Param>\r\n\t\t</Res>\r\n\t</C>\r\n</M>\r\n";
}

// The Error of the reply's one resource, or -1 for no reply.
int ErrorOf(const std::optional<std::string>& reply) {
    if (!reply)
        return -1;
    const auto at = reply->find(" Error=\"");
    return at == std::string::npos ? -2 : std::stoi(reply->substr(at + 8));
}

standin::PlatformModel Model() {
    standin::PlatformModel m;
    standin::PlatformPU pu;
    pu.puid = "P1";
    pu.resources = {{"IV", 0, "Cam", "", true, 1, std::nullopt}, {"PTZ", 1, "Head", "", true, 1, std::nullopt}};
    m.pus = {pu};
    return m;
}

TEST(DeviceControlTest, KeyFrameOfAVideoInputTheDeviceHas) {
    standin::DeviceControlState state;
    state.resourceError = 77;
    const auto m = Model();
    EXPECT_EQ(ErrorOf(deviceControlReply(state, &m, Request("IV", 0, "C_IV_StartKeyFrame"), "P1")), 0);
    EXPECT_EQ(ErrorOf(deviceControlReply(state, &m, Request("IV", 1, "C_IV_StartKeyFrame"), "P1")), 77);
    EXPECT_EQ(ErrorOf(deviceControlReply(state, &m, Request("IV", 0, "C_IV_StartKeyFrame"), "P9")), 77);
    // Without a platform every device has every resource.
    EXPECT_EQ(ErrorOf(deviceControlReply(state, nullptr, Request("IV", 5, "C_IV_StartKeyFrame"), "P9")), 0);
    EXPECT_EQ(deviceControlReply(state, &m, Request("IV", 0, "C_IV_Other"), "P1"), std::nullopt);
}

TEST(DeviceControlTest, PresetsArePerDeviceAndPtzIndex) {
    standin::DeviceControlState state;
    const auto m = Model();
    auto go = [&](int idx, const char* n, const char* dest = "P1") {
        return ErrorOf(deviceControlReply(
            state, &m, Request("PTZ", idx, "C_PTZ_MoveToPresetPos", std::string(" PresetPos=\"") + n + "\""), dest));
    };
    auto set = [&](int idx, const char* n) {
        return ErrorOf(deviceControlReply(
            state, &m, Request("PTZ", idx, "C_PTZ_SetPresetPos", std::string(" PresetPos=\"") + n + "\""), "P1"));
    };
    EXPECT_EQ(go(1, "4294967295"), 1);
    EXPECT_EQ(set(1, "4294967295"), 0);
    EXPECT_EQ(go(1, "4294967295"), 0);
    EXPECT_EQ(go(1, "3"), 1);
    EXPECT_EQ(set(0, "3"), 1);           // no PTZ unit of index 0
    EXPECT_EQ(set(1, "4294967296"), 1);  // not a 32-bit number
    EXPECT_EQ(set(1, "-1"), 1);
    EXPECT_EQ(go(1, "4294967295", "P9"), 1);
    EXPECT_EQ(state.presets.at({"P1", 1}), (std::set<uint32_t>{4294967295u}));
}

}  // namespace
