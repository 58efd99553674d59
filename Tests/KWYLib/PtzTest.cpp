// PTZ presets through the flat API against the stand-in's devices: the
// exact request texts, the device's answers (an unset preset, a missing PTZ
// unit, a reply without result), set then go, ten-digit numbers.
#include <gtest/gtest.h>

#include "KWYLib/Classes/KWYSDK.h"
#include "Tests/KWYLib/PlatformFixture.h"

using namespace omtx2_sdk;
using namespace sdktest;

namespace {

// One unit, P1, has video inputs at indices 0, 2 and 3 but PTZ units only at 0 and 2, so a preset
// command for input 3 reaches no PTZ unit.
standin::PlatformModel Model()
{
    standin::PlatformModel m;
    m.systemName = "Sys";
    m.root.name = "Sys";
    m.root.pus = {"P1"};
    m.pus = {Pu("P1", "Classroom", "WENC",
                {Res("IV", 0, "Cam"), Res("PTZ", 0, "Head"), Res("IV", 2, "Cam2"), Res("PTZ", 2, "Head2"),
                 Res("IV", 3, "Cam3")})};
    return m;
}

// A video input as the video screen passes it: only its PUID and index count.
TPUResourceInfo Camera(int idx)
{
    TPUResourceInfo n;
    n.strPUResType = "IV";
    n.strPUID = "P1";
    n.nResIdx = static_cast<int8_t>(idx);
    return n;
}

// Builds the exact text the SDK must send, with CRLF line ends, tab indentation, the camera's
// index as the PTZ Idx and the preset as decimal text; for example option C_PTZ_SetPresetPos, idx
// 2, preset "0" gives Idx="2" OptID="C_PTZ_SetPresetPos" and PresetPos="0".
std::string Request(const char* option, int idx, const char* preset)
{
    return std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
                       "<M Type=\"ComReq\" DomainRoad=\"\">\r\n"
                       "\t<C Type=\"C\" Prio=\"0\" EPID=\"E\">\r\n"
                       "\t\t<Res Type=\"PTZ\" Idx=\"") +
           std::to_string(idx) + "\" OptID=\"" + option +
           "\">\r\n"
           "\t\t\t<Param PresetPos=\"" +
           preset +
           "\"></Param>\r\n"
           "\t\t</Res>\r\n"
           "\t</C>\r\n"
           "</M>\r\n";
}

class PtzTest : public PlatformFixture {
protected:
    // Each test starts logged in to the model above with the device error already set, so a
    // failing device command returns 22019.
    void SetUp() override
    {
        PlatformFixture::SetUp();
        Start(Model());
        server_->setDeviceError(22019);
    }
    // Only valid after a command has been sent, because back() on an empty list is undefined.
    standin::ReceivedMessage Last() const { return server_->received().back(); }
};

TEST_F(PtzTest, RequestTextsAreExactAndGoToTheDevice)
{
    TPUResourceInfo cam0 = Camera(0);
    TPUResourceInfo cam2 = Camera(2);
    // Set, then move, for preset 3; only the move is checked, because it is the last message sent.
    EXPECT_EQ(KWY_SetPresetPos(3, &cam0), 0);
    EXPECT_EQ(KWY_MoveToPresetPos(3, &cam0), 0);
    EXPECT_EQ(Last().requestKind, 201);
    EXPECT_EQ(Last().destination, "P1");
    EXPECT_EQ(Last().text, Request("C_PTZ_MoveToPresetPos", 0, "3"));
    // The IV node's index 2 carries over to the PTZ Idx, and preset 0 is still sent as "0".
    EXPECT_EQ(KWY_SetPresetPos(0, &cam2), 0);
    EXPECT_EQ(Last().requestKind, 201);
    EXPECT_EQ(Last().destination, "P1");
    EXPECT_EQ(Last().text, Request("C_PTZ_SetPresetPos", 2, "0"));
}

TEST_F(PtzTest, UnsetPresetGivesTheDevicesErrorThenSetThenGo)
{
    TPUResourceInfo cam2 = Camera(2);
    // A move to preset 5 fails before the preset is set. After the set, the server holds {5} for
    // P1 index 2 and the same move succeeds.
    EXPECT_EQ(KWY_MoveToPresetPos(5, &cam2), 22019);
    EXPECT_EQ(KWY_SetPresetPos(5, &cam2), 0);
    EXPECT_EQ(server_->presets("P1", 2), (std::set<uint32_t>{5}));
    EXPECT_EQ(KWY_MoveToPresetPos(5, &cam2), 0);
    // Presets are the PTZ unit's: index 0 has none.
    TPUResourceInfo cam0 = Camera(0);
    EXPECT_EQ(KWY_MoveToPresetPos(5, &cam0), 22019);
}

TEST_F(PtzTest, CameraWithoutPtzUnitGivesTheDevicesError)
{
    TPUResourceInfo cam3 = Camera(3);
    // The SDK still sends the request for index 3; the error comes back from the device.
    EXPECT_EQ(KWY_SetPresetPos(1, &cam3), 22019);
    EXPECT_EQ(Last().text, Request("C_PTZ_SetPresetPos", 3, "1"));
}

TEST_F(PtzTest, TenDigitPresetNumbersAreSentWhole)
{
    TPUResourceInfo cam0 = Camera(0);
    // Cast to int, 4294967295 is -1, yet the request must carry "4294967295", so the number is
    // formatted as unsigned.
    EXPECT_EQ(KWY_SetPresetPos(static_cast<int>(4294967295u), &cam0), 0);
    EXPECT_EQ(Last().text, Request("C_PTZ_SetPresetPos", 0, "4294967295"));
    EXPECT_EQ(KWY_MoveToPresetPos(static_cast<int>(4294967295u), &cam0), 0);
    EXPECT_EQ(KWY_SetPresetPos(1234567890, &cam0), 0);
    EXPECT_EQ(Last().text, Request("C_PTZ_SetPresetPos", 0, "1234567890"));
}

TEST_F(PtzTest, ReplyWithoutResultGives9005AndSpErrorComesBack)
{
    TPUResourceInfo cam0 = Camera(0);
    // A reply with code 0 but no result gives KWY_ERR_BAD_RESPONSE, while a nonzero code such as
    // 1234 is passed back unchanged.
    server_->setCommandReply("C_PTZ_MoveToPresetPos", standin::AccessServer::commonResponse(0, {}));
    EXPECT_EQ(KWY_MoveToPresetPos(1, &cam0), KWY_ERR_BAD_RESPONSE);
    server_->setCommandReply("C_PTZ_SetPresetPos", standin::AccessServer::commonResponse(1234, {}));
    EXPECT_EQ(KWY_SetPresetPos(1, &cam0), 1234);
    // A null resource is refused with KWY_ERR_NO_RESOURCE.
    EXPECT_EQ(KWY_SetPresetPos(1, nullptr), KWY_ERR_NO_RESOURCE);
}

// Runs without the fixture, so no login has happened and both calls return -1.
TEST(PtzWithoutLogin, GivesMinus1AndSendsNothing)
{
    TPUResourceInfo cam0 = Camera(0);
    EXPECT_EQ(KWY_MoveToPresetPos(3, &cam0), -1);
    EXPECT_EQ(KWY_SetPresetPos(3, &cam0), -1);
}

}  // namespace
