// Stream set-up over the connection against the stand-in access server: the
// start request in both modes, the token's address, the platform's refusals,
// and frame reads and stops on a resource.
#include "KWYLib/Classes/Video/StreamSetup.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "CPBase/DTC/Src/DTC.h"
#include "CPBase/MC/Src/MC.h"
#include "Standin/AccessServer/AccessServer.h"
#include "Standin/MediaRelay/MediaRelay.h"

using namespace omtx2_sdk;
using standin::AccessServer;

namespace {

class StreamSetupTest : public ::testing::Test {
protected:
    // Runs once for the suite: both start-ups must return 0 before any connection or data channel
    // is made.
    static void SetUpTestSuite()
    {
        ASSERT_EQ(MC_StartUp(), 0);
        ASSERT_EQ(DTC_StartUp(), 0);
    }
    // platform sets the flag the server reports at login, and the cases below show it picks the
    // scheduler form of the start request over the device form. setRelay must come after start,
    // because it sets the address and port the server puts in its stream replies, which tests
    // expect back in the token.
    void start(bool platform)
    {
        standin::AccessServerConfig c;
        c.user = "user";
        c.password = "secret";
        c.extension.platformFlag = platform ? 1 : 0;
        server_ = std::make_unique<AccessServer>(c);
        ASSERT_TRUE(server_->start());
        server_->setRelay("10.1.2.3", 5555);
    }
    // fixAddr goes through as Login's last argument; with it true, tests expect the token's
    // address replaced by the login host. Returns Login's result, 0 on success.
    int login(bool fixAddr = false)
    {
        return nc_.Login("127.0.0.1", server_->port(), "user", "secret", "E", "0551", "iBelmaraKinderview", "",
                         fixAddr);
    }
    // Text of the newest request the server received, or empty when none arrived, so the find()
    // checks fail instead of indexing an empty list.
    std::string lastRequest()
    {
        auto all = server_->received();
        return all.empty() ? std::string() : all.back().text;
    }
    // Packet kind of the newest request, 0 when none arrived; compared with the NC_DST_* values,
    // and also 0 for the device's short packet form.
    uint8_t lastKind()
    {
        auto all = server_->received();
        return all.empty() ? 0 : all.back().requestKind;
    }
    // Runs even when a test never started the server or never logged in; server_ is then null,
    // hence the check.
    void TearDown() override
    {
        nc_.Logout();
        if (server_) server_->stop();
    }

    std::unique_ptr<AccessServer> server_;
    CCU_NC nc_;
    // Built by an immediately invoked lambda for each fixture; pResData is left unset here, and
    // the ID is what requests must echo as OID.
    TPUResourceInfo res_ = [] {
        TPUResourceInfo r;
        r.strPUResType = "IV";
        r.nResIdx = 2;
        r.strPUID = "151000000000000001";
        return r;
    }();
    // Per-resource state the stream calls work on; hDTC is the data channel handle, null when
    // there is none.
    TIVData data_;
};

// contains and absent are substrings checked against the request text; kind is the expected packet
// kind of that request.
struct RequestCase {
    const char* name;
    bool platform;
    bool pull;
    std::string stream;
    std::vector<std::string> contains;
    std::vector<std::string> absent;
    uint8_t kind;
    // Lets gtest print a case by its name rather than as raw bytes.
    friend void PrintTo(const RequestCase& c, std::ostream* os) { *os << c.name; }
};

class StreamStartRequest : public StreamSetupTest, public ::testing::WithParamInterface<RequestCase> {};

TEST_P(StreamStartRequest, Text)
{
    const auto& c = GetParam();
    start(c.platform);
    ASSERT_EQ(login(), 0);
    res_.pResData = &data_;
    TTokenInfo token;
    // After the stream text come a null override address with port 0, the pull flag, transport,
    // resolution, frame rate 15 and bit rate 512; the transcode case expects the last three as
    // V_Resolution, V_FrameRate and V_BitRate.
    ASSERT_EQ(StartStream(nc_, &res_, token, c.stream, nullptr, 0, c.pull, "TCP", "CIF", 15, 512), 0);
    const std::string text = lastRequest();
    for (const auto& s : c.contains) EXPECT_NE(text.find(s), std::string::npos) << s << "\n" << text;
    for (const auto& s : c.absent) EXPECT_EQ(text.find(s), std::string::npos) << s << "\n" << text;
    EXPECT_EQ(lastKind(), c.kind);
    // In every mode the token carries the relay set in start, because this login does not fix the
    // address.
    EXPECT_EQ(token.strIP, "10.1.2.3");
    EXPECT_EQ(token.usPort, 5555);
    EXPECT_FALSE(token.strToken.empty());
}

// Platform login without pull goes to the scheduler as an ST resource with a nested target
// resource. The pull flag sends to the device with the pull-mode OptID and no TransMode or OSets,
// and device login pulls either way. Transcode stream text adds video parameters unless pulling.
// Empty stream text drops the Stream attribute.
INSTANTIATE_TEST_SUITE_P(
    Modes, StreamStartRequest,
    ::testing::Values(
        RequestCase{"PlatformThroughScheduler", true, false, "1",
                    {"<Res Type=\"ST\" Idx=\"0\" OptID=\"C_SCHEDULER_StartStream\" Stream=\"1\">",
                     "<Param TransMode=\"AUTO\"></Param>",
                     "<Res OType=\"201\" OID=\"151000000000000001\" Type=\"IV\" Idx=\"2\"></Res>"},
                    {"PullMode"},
                    NC_DST_SCHEDULER},
        RequestCase{"PlatformPullFlag", true, true, "1",
                    {"<Res Type=\"IV\" Idx=\"2\" OptID=\"C_RES_StartStream_PullMode\" Stream=\"1\">"},
                    {"TransMode", "OSets"},
                    NC_DST_PU},
        // The device's short packet form carries no destination.
        RequestCase{"DeviceLoginAlwaysPulls", false, false, "1",
                    {"OptID=\"C_RES_StartStream_PullMode\""},
                    {"TransMode", "OSets"},
                    0},
        RequestCase{"Transcode", true, false, "Transcode",
                    {"OptID=\"C_SCHEDULER_StartTranscodeStream\" Stream=\"Transcode\"",
                     "<Param TransMode=\"AUTO\" V_Alg=\"H264\" V_BitRate=\"512\" V_FrameRate=\"15\" "
                     "V_ProducerID=\"1\" V_Profile=\"baseline\" V_Resolution=\"CIF\">"},
                    {},
                    NC_DST_SCHEDULER},
        RequestCase{"TranscodeInPullModeIsOnlyStreamText", true, true, "Transcode",
                    {"OptID=\"C_RES_StartStream_PullMode\" Stream=\"Transcode\""},
                    {"V_Alg", "TransMode"},
                    NC_DST_PU},
        RequestCase{"EmptyStreamTextSendsNoStream", true, false, "", {"C_SCHEDULER_StartStream"}, {"Stream="},
                    NC_DST_SCHEDULER}),
    [](const auto& info) { return std::string(info.param.name); });

// With the fixed-address login the token's address becomes the login host, while the port is still
// the relay's.
TEST_F(StreamSetupTest, FixedAddressUsesLoginHost)
{
    start(true);
    ASSERT_EQ(login(true), 0);
    res_.pResData = &data_;
    TTokenInfo token;
    ASSERT_EQ(StartStream(nc_, &res_, token, "1", nullptr, 0, false, "AUTO", "", 15, 1), 0);
    EXPECT_EQ(token.strIP, "127.0.0.1");
    EXPECT_EQ(token.usPort, 5555);
}

// An override address and port apply only together with the pull flag.
TEST_F(StreamSetupTest, OverrideWinsInPullMode)
{
    start(true);
    ASSERT_EQ(login(true), 0);
    res_.pResData = &data_;
    TTokenInfo token;
    ASSERT_EQ(StartStream(nc_, &res_, token, "1", "192.168.9.9", 7001, true, "AUTO", "", 15, 1), 0);
    EXPECT_EQ(token.strIP, "192.168.9.9");
    EXPECT_EQ(token.usPort, 7001);
    // Without the pull flag the override is not used.
    ASSERT_EQ(StartStream(nc_, &res_, token, "1", "192.168.9.9", 7001, false, "AUTO", "", 15, 1), 0);
    // The same token is reused, so the second call overwrites the override address with the login
    // host.
    EXPECT_EQ(token.strIP, "127.0.0.1");
}

// reply is the whole response sent for the scheduler start command; result is what StartStream
// must return.
struct RefusalCase {
    const char* name;
    std::string reply;
    int result;
    friend void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }
};

class StreamStartRefusal : public StreamSetupTest, public ::testing::WithParamInterface<RefusalCase> {};

// For every refusal the token keeps its earlier address and gains no token text.
TEST_P(StreamStartRefusal, ResultAndNothingWritten)
{
    start(true);
    ASSERT_EQ(login(), 0);
    // Only the scheduler start command gets the case's reply; a platform login without pull sends
    // that command.
    server_->setCommandReply("C_SCHEDULER_StartStream", GetParam().reply);
    res_.pResData = &data_;
    TTokenInfo token;
    token.strIP = "untouched";
    EXPECT_EQ(StartStream(nc_, &res_, token, "1", nullptr, 0, false, "AUTO", "", 15, 1), GetParam().result);
    EXPECT_EQ(token.strIP, "untouched");
    EXPECT_TRUE(token.strToken.empty());
}

// One reply resource for the scheduler start command, carrying an error code and its name/value
// parameters.
standin::ResponseResource answer(int error, std::vector<std::pair<std::string, std::string>> param)
{
    standin::ResponseResource r;
    r.type = "ST";
    r.optId = "C_SCHEDULER_StartStream";
    r.error = error;
    r.param = std::move(param);
    return r;
}

// A platform error (the first commonResponse argument) or a resource's own error comes back
// unchanged, for example 7 and 5. Zero resources, two resources, or a reply without a Token all
// give KWY_ERR_BAD_STREAM_REPLY.
INSTANTIATE_TEST_SUITE_P(
    Replies, StreamStartRefusal,
    ::testing::Values(
        RefusalCase{"SPErrorUnmoved", AccessServer::commonResponse(7, {}), 7},
        RefusalCase{"ResourceErrorUnmoved", AccessServer::commonResponse(0, {answer(5, {})}), 5},
        RefusalCase{"NoResource", AccessServer::commonResponse(0, {}), KWY_ERR_BAD_STREAM_REPLY},
        RefusalCase{"TwoResources",
                    AccessServer::commonResponse(0, {answer(0, {{"IP", "a"}, {"Port", "1"}, {"Token", "t"}}),
                                                     answer(0, {{"IP", "a"}, {"Port", "1"}, {"Token", "t"}})}),
                    KWY_ERR_BAD_STREAM_REPLY},
        RefusalCase{"TokenMissing", AccessServer::commonResponse(0, {answer(0, {{"IP", "a"}, {"Port", "1"}})}),
                    KWY_ERR_BAD_STREAM_REPLY}),
    [](const auto& info) { return std::string(info.param.name); });

// Without start or login, both stream start and talk start return KWY_ERR_NO_CHANNEL.
TEST_F(StreamSetupTest, WithoutLoginRecordGives9003)
{
    TTokenInfo token;
    res_.pResData = &data_;
    EXPECT_EQ(StartStream(nc_, &res_, token, "1", nullptr, 0, false, "AUTO", "", 15, 1), KWY_ERR_NO_CHANNEL);
    EXPECT_EQ(StartCallOrTalk(nc_, &res_, false, false), KWY_ERR_NO_CHANNEL);
}

// Logged in, but pResData is still null: the start is refused with KWY_ERR_BAD_STREAM_REPLY and no
// token is written.
TEST_F(StreamSetupTest, ResourceWithoutDataIsRefused)
{
    start(true);
    ASSERT_EQ(login(), 0);
    TTokenInfo token;
    EXPECT_EQ(StartStream(nc_, &res_, token, "1", nullptr, 0, false, "AUTO", "", 15, 1), KWY_ERR_BAD_STREAM_REPLY);
    EXPECT_TRUE(token.strToken.empty());
}

// Resource type OA sends the scheduler talk command; the server answers with error 7, which is
// returned as is.
TEST_F(StreamSetupTest, TalkOnPlatformSendsResourceIndex)
{
    start(true);
    ASSERT_EQ(login(), 0);
    res_.strPUResType = "OA";
    res_.pResData = &data_;
    server_->setCommandReply("C_SCHEDULER_StartTalk", AccessServer::commonResponse(7, {}));
    EXPECT_EQ(StartCallOrTalk(nc_, &res_, false, false), 7);
    const std::string text = lastRequest();
    // Here the resource index 2 appears as Idx on the ST resource, where the stream request has
    // Idx 0.
    EXPECT_NE(text.find("<Res Type=\"ST\" Idx=\"2\" OptID=\"C_SCHEDULER_StartTalk\">"), std::string::npos) << text;
    EXPECT_NE(text.find("<Res OType=\"201\" OID=\"151000000000000001\" Type=\"OA\" Idx=\"2\">"), std::string::npos);
    // A refused talk opens no data channel.
    EXPECT_EQ(data_.hDTC, nullptr);
}

TEST_F(StreamSetupTest, ReadWithoutChannelAndStopTwice)
{
    uint8_t buf[64];
    std::memset(buf, 0xAB, sizeof buf);
    int type = 9;
    bool key = true;
    uint32_t len = 77;
    EXPECT_EQ(ReadFrame(&res_, buf, sizeof buf, type, key, len), -1);  // no resource data
    res_.pResData = &data_;
    EXPECT_EQ(ReadFrame(&res_, buf, sizeof buf, type, key, len), -1);  // no channel
    // Failed reads leave the out parameters as they were.
    EXPECT_EQ(type, 9);
    EXPECT_EQ(len, 77u);
    // Writing without a channel fails the same way, with -1.
    EXPECT_EQ(WriteFrame(&res_, buf, 20, 4, 0), -1);
    // Stopping twice with no channel must not fail, and leaves hDTC null.
    StopStream(&res_);
    StopStream(&res_);
    EXPECT_EQ(data_.hDTC, nullptr);
}

TEST_F(StreamSetupTest, ConnectsAndReadsWholeFramesOverTheChannel)
{
    // KWY_VIDEO_CLIP_DIR comes from the build; a missing clip ends the test at the next assertion.
    auto clip = standin::H264Clip::load(std::string(KWY_VIDEO_CLIP_DIR) + "/lime-176x144.h264");
    ASSERT_TRUE(clip.has_value());
    standin::MediaRelayConfig rc;
    rc.clips.push_back(*clip);
    rc.pacing = standin::RelayPacing::Manual;  // frames only when the test says
    // The relay accepts only connections presenting one of these tokens.
    rc.tokens = {"tk"};
    standin::MediaRelay relay(rc);
    ASSERT_TRUE(relay.start());
    res_.pResData = &data_;

    // The handle is preset to a dummy non-null pointer, so the check below shows a refused connect
    // clears it.
    void* refused = reinterpret_cast<void*>(&rc);
    // A token the relay does not know is refused with DTC_ERR_REFUSED_1.
    EXPECT_EQ(ConnectDataChannel(&refused, "127.0.0.1", relay.port(), "other"), DTC_ERR_REFUSED_1);
    EXPECT_EQ(refused, nullptr);

    ASSERT_EQ(ConnectDataChannel(&data_.hDTC, "127.0.0.1", relay.port(), "tk"), 0);
    ASSERT_NE(data_.hDTC, nullptr);
    // The buffer is filled with a marker byte so the zeroing checks below can see what the read
    // cleared.
    std::vector<uint8_t> buf(307200, 0xAB);
    int type = 9;
    bool key = false;
    uint32_t len = 77;
    // Nothing released yet: 1, the outs untouched, the buffer zeroed anyway.
    EXPECT_EQ(ReadFrame(&res_, buf.data(), static_cast<uint32_t>(buf.size()), type, key, len), 1);
    EXPECT_EQ(type, 9);
    EXPECT_FALSE(key);
    EXPECT_EQ(len, 77u);
    EXPECT_EQ(buf.front(), 0);
    EXPECT_EQ(buf.back(), 0);

    // Releases exactly one frame of the clip to the channel.
    relay.releaseFrames(1);
    int r = 1;
    // Polls up to 5000 times, 1 ms apart, while the result is 1 (nothing ready yet).
    for (int i = 0; i < 5000 && r == 1; ++i) {
        r = ReadFrame(&res_, buf.data(), 20, type, key, len);  // too small: the frame stays
        if (r == 1) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // 4002 is the channel's result 2 moved by 4000, as the table test shows; len is untouched and
    // the frame is kept for the next read.
    EXPECT_EQ(r, 4002);
    EXPECT_EQ(len, 77u);
    // With the full buffer the same frame is read: type 1 and a key frame.
    ASSERT_EQ(ReadFrame(&res_, buf.data(), static_cast<uint32_t>(buf.size()), type, key, len), 0);
    EXPECT_EQ(type, 1);
    EXPECT_TRUE(key);
    ASSERT_GT(len, 40u);
    // Bytes 12 to 15 hold the little-endian width and height, here 176 by 144.
    EXPECT_EQ(buf[12] | buf[13] << 8, 176);  // media header width
    EXPECT_EQ(buf[14] | buf[15] << 8, 144);  // and height
    EXPECT_EQ(buf[len], 0);                  // nothing past the frame
    // StopStream closes the channel and nulls hDTC.
    StopStream(&res_);
    EXPECT_EQ(data_.hDTC, nullptr);
    relay.stop();
}

// With a fill count, ReadFrame clears only the bytes the previous frame filled, not the whole
// buffer.
TEST_F(StreamSetupTest, ReadingWithAFillCountClearsOnlyWhatTheLastFrameLeft)
{
    auto clip = standin::H264Clip::load(std::string(KWY_VIDEO_CLIP_DIR) + "/lime-176x144.h264");
    ASSERT_TRUE(clip.has_value());
    standin::MediaRelayConfig rc;
    rc.clips.push_back(*clip);
    rc.pacing = standin::RelayPacing::Manual;
    rc.tokens = {"tk"};
    standin::MediaRelay relay(rc);
    ASSERT_TRUE(relay.start());
    res_.pResData = &data_;
    ASSERT_EQ(ConnectDataChannel(&data_.hDTC, "127.0.0.1", relay.port(), "tk"), 0);
    std::vector<uint8_t> buf(307200, 0);
    buf.back() = 0xCD;  // beyond every frame: a read that clears all of it would lose it
    uint32_t filled = 0;
    int type = 0;
    bool key = false;
    uint32_t len = 0;
    const auto size = static_cast<uint32_t>(buf.size());
    // Nothing is ready yet: filled stays 0 and the last byte keeps its marker, so this path clears
    // nothing.
    EXPECT_EQ(ReadFrame(&res_, buf.data(), size, type, key, len, &filled), 1);
    EXPECT_EQ(filled, 0u);
    EXPECT_EQ(buf.back(), 0xCD);

    // Reads until a result other than 1 arrives, giving up after 10 s.
    auto readOne = [&] {
        int r = 1;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (r == 1 && std::chrono::steady_clock::now() < deadline) {
            r = ReadFrame(&res_, buf.data(), size, type, key, len, &filled);
            if (r == 1) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return r;
    };
    // Two frames: the key frame, then a shorter non-key frame.
    relay.releaseFrames(2);
    ASSERT_EQ(readOne(), 0);
    const uint32_t first = len;
    // filled reports the length just read, which bounds the clearing on the next call.
    EXPECT_EQ(filled, first);
    ASSERT_EQ(readOne(), 0);
    const uint32_t second = len;
    EXPECT_EQ(filled, second);
    ASSERT_LT(second, first) << "the key frame comes first and is the longer";
    // The second frame over the first: the first's tail is zero, as after a full clear.
    for (uint32_t i = second; i < first; ++i)
        ASSERT_EQ(buf[i], 0) << i;
    // The marker past both frames is never touched.
    EXPECT_EQ(buf.back(), 0xCD);
    StopStream(&res_);
    relay.stop();
}

// 0 and 1 pass unchanged; results above 1 gain 4000 and negative ones lose 4000, for example 2
// becomes 4002 and -206 becomes -4206, keeping data-channel codes apart from the SDK's own.
TEST(DtcResultMove, Table)
{
    EXPECT_EQ(MoveDTCReadResult(0), 0);
    EXPECT_EQ(MoveDTCReadResult(1), 1);
    EXPECT_EQ(MoveDTCReadResult(2), 4002);
    EXPECT_EQ(MoveDTCReadResult(3), 4003);
    EXPECT_EQ(MoveDTCReadResult(-2), -4002);
    EXPECT_EQ(MoveDTCReadResult(-206), -4206);
}

}  // namespace
