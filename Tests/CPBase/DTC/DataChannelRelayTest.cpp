// Media data channel against the stand-in media relay: token check, whole
// H.264 frames with their media header, a relay that never ends a frame, and
// the way through each kind of proxy.
#include "CPBase/DTC/Src/DTC.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "MOS.h"
#include "Standin/MediaRelay/MediaRelay.h"
#ifdef KV_WITH_STANDIN_PROXY
#include "CPBase/DTC/Src/DTCInternal.h"
#include "Standin/Proxy/StandinProxy.h"
#endif

namespace {

// Builds the relay every test starts from: one H.264 clip of 176x144 frames, a single accepted
// token "good-token", and burst pacing. When the clip file cannot be loaded, no clip is added and
// the relay starts with an empty list.
standin::MediaRelayConfig config() {
    standin::MediaRelayConfig c;
    auto clip = standin::H264Clip::load(std::string(KV_STANDIN_CLIP_DIR) + "/testsrc-176x144.h264");
    if (clip) c.clips.push_back(*clip);
    c.tokens = {"good-token"};
    c.pacing = standin::RelayPacing::Burst;
    return c;
}

// Reads until something other than "no frame yet", with a real-time bound well past
// the channel's own 15 s limit, so a channel that never gets going reports that.
int readFrame(DTC_HANDLE h, std::vector<char>& buf, int& len, int& type, int& key) {
    // Each call to DTC_RecvRawFrame returns 1 while no frame is ready, so this polls once a
    // millisecond. Any other result goes straight back to the caller. Once the 60 s deadline
    // passes, the 1 is returned, which the callers' checks for 0 or an error code then report.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
        len = static_cast<int>(buf.size());
        int r = DTC_RecvRawFrame(h, buf.data(), &len, &type, &key, nullptr);
        if (r != 1) return r;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return 1;
}

// Each test starts DTC up, and TearDown deletes the handle the test stored in h_. The shared
// buffer is what every receive is offered, with its size passed in as len.
class DataChannelRelayTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(DTC_StartUp(), 0); }
    void TearDown() override { DTC_Delete(h_); }
    DTC_HANDLE h_ = nullptr;
    std::vector<char> buf_ = std::vector<char>(307200);
};

TEST_F(DataChannelRelayTest, DeliversFramesWithMediaHeader) {
    standin::MediaRelay relay(config());
    ASSERT_TRUE(relay.start());
    // Creating the channel returns 0 before any frame has arrived. Frames are received afterwards
    // through readFrame.
    ASSERT_EQ(DTC_Create("127.0.0.1", relay.port(), "good-token", "", "", "", &h_), 0);
    for (int n = 0; n < 10; ++n) {
        int len = 0, type = 0, key = 0;
        ASSERT_EQ(readFrame(h_, buf_, len, type, key), 0) << n;
        // A frame must be longer than the 40-byte header plus a four-byte start code, so the
        // start-code check below stays inside the frame.
        ASSERT_GT(len, 44);
        EXPECT_EQ(type, 1);
        if (n == 0) {
            EXPECT_EQ(key, 1);
        }
        // Width and height sit in the media header at bytes 12 and 14. They are copied as 16-bit
        // values in host byte order.
        uint16_t w = 0, hgt = 0;
        std::memcpy(&w, buf_.data() + 12, 2);
        std::memcpy(&hgt, buf_.data() + 14, 2);
        EXPECT_EQ(w, 176);
        EXPECT_EQ(hgt, 144);
        // H.264 data with a start code follows the 40-byte header.
        const char* d = buf_.data() + 40;
        EXPECT_TRUE(d[0] == 0 && d[1] == 0 && (d[2] == 1 || (d[2] == 0 && d[3] == 1)));
    }
    // The relay records each session it saw, so this checks that the channel presented the right
    // token and was accepted.
    auto sessions = relay.sessions();
    ASSERT_FALSE(sessions.empty());
    EXPECT_EQ(sessions[0].token, "good-token");
    EXPECT_TRUE(sessions[0].accepted);
}

// Once the application has ended (MOS_SetAppEnded) the channel's next step ends as a
// closed connection would, whether it waits for the relay's answer to its connect or for
// a frame of a relay that answered and fell silent.
class EndOnTheWireDataChannel : public DataChannelRelayTest {
protected:
    // Clears the application-ended flag so that tests running later get a working channel.
    void TearDown() override {
        MOS_SetAppEnded(0);
        DataChannelRelayTest::TearDown();
    }
};

TEST_F(EndOnTheWireDataChannel, AWaitingChannelEndsAtItsNextStepOnceTheApplicationEnds) {
    const struct {
        const char* name;
        standin::RelayFault fault;
    } rows[] = {
        {"waiting for the relay's answer", standin::RelayFault::SilentBeforeStatus},
        {"waiting for a frame", standin::RelayFault::SilentAfterStatus},
    };
    for (const auto& row : rows) {
        // The previous row left the flag set, so each row starts with it cleared.
        MOS_SetAppEnded(0);
        auto c = config();
        c.fault = row.fault;
        standin::MediaRelay relay(c);
        ASSERT_TRUE(relay.start());
        DTC_HANDLE h = nullptr;
        ASSERT_EQ(DTC_Create("127.0.0.1", relay.port(), "good-token", "", "", "", &h), 0);
        int len = 0, type = 0, key = 0;
        // Steps until the relay has the connect request (and has answered it, when it does).
        bool there = false;
        // At most 10000 steps, each sleeping 1 ms while not there. For SilentBeforeStatus a
        // recorded token is enough. For SilentAfterStatus the relay must also have accepted, so
        // the channel is waiting for a frame that never comes.
        for (int i = 0; i < 10000 && !there; ++i) {
            len = static_cast<int>(buf_.size());
            ASSERT_EQ(DTC_RecvRawFrame(h, buf_.data(), &len, &type, &key, nullptr), 1) << row.name;
            const auto sessions = relay.sessions();
            there = !sessions.empty() && !sessions[0].token.empty() &&
                    (row.fault == standin::RelayFault::SilentBeforeStatus || sessions[0].accepted);
            if (!there) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ASSERT_TRUE(there) << row.name;
        len = static_cast<int>(buf_.size());
        // One more step still answers 1. This shows the silent relay alone does not end the
        // channel before the flag is set.
        EXPECT_EQ(DTC_RecvRawFrame(h, buf_.data(), &len, &type, &key, nullptr), 1) << row.name;
        MOS_SetAppEnded(1);
        len = static_cast<int>(buf_.size());
        // After MOS_SetAppEnded(1), the very next receive ends with DTC_ERR_RECV, and so does a
        // send.
        EXPECT_EQ(DTC_RecvRawFrame(h, buf_.data(), &len, &type, &key, nullptr), DTC_ERR_RECV) << row.name;
        char frame[16] = {};
        EXPECT_EQ(DTC_SendFrame(h, frame, sizeof frame, 4, 0), DTC_ERR_RECV) << row.name;
        DTC_Delete(h);
    }
}

// DTC_Create still succeeds with a token the relay does not know. The refusal only shows up on the
// first receive, as DTC_ERR_REFUSED_1.
TEST_F(DataChannelRelayTest, UnknownTokenIsRefused) {
    standin::MediaRelay relay(config());
    ASSERT_TRUE(relay.start());
    ASSERT_EQ(DTC_Create("127.0.0.1", relay.port(), "bad-token", "", "", "", &h_), 0);
    int len = 0, type = 0, key = 0;
    EXPECT_EQ(readFrame(h_, buf_, len, type, key), DTC_ERR_REFUSED_1);
}

// The relay sends two whole frames and then fragments that never finish a frame. Reads continue
// while they answer 0 or 1, up to 100 reads, until the channel gives up with DTC_ERR_FRAME_LEN.
TEST_F(DataChannelRelayTest, EndlessFragmentsEndInFrameLengthError) {
    auto c = config();
    c.fault = standin::RelayFault::EndlessFragments;
    c.faultAfterFrames = 2;
    standin::MediaRelay relay(c);
    ASSERT_TRUE(relay.start());
    ASSERT_EQ(DTC_Create("127.0.0.1", relay.port(), "good-token", "", "", "", &h_), 0);
    int len = 0, type = 0, key = 0;
    int r = 0;
    for (int i = 0; i < 100 && (r == 0 || r == 1); ++i) r = readFrame(h_, buf_, len, type, key);
    EXPECT_EQ(r, DTC_ERR_FRAME_LEN);
}

TEST_F(DataChannelRelayTest, OversizePayloadIsRefused) {
    auto c = config();
    c.fault = standin::RelayFault::OversizePayload;
    standin::MediaRelay relay(c);
    ASSERT_TRUE(relay.start());
    ASSERT_EQ(DTC_Create("127.0.0.1", relay.port(), "good-token", "", "", "", &h_), 0);
    int len = 0, type = 0, key = 0;
    EXPECT_EQ(readFrame(h_, buf_, len, type, key), DTC_ERR_PAYLOAD_LEN);
}

#ifdef KV_WITH_STANDIN_PROXY
// ---- through a proxy ---------------------------------------------------------

struct ProxyCase {
    const char* kind;
    // With portMap set, the proxy is given a forward to the relay.
    bool portMap;  // the proxy forwards; the relay's address is never dialled
    friend void PrintTo(const ProxyCase& c, std::ostream* os) { *os << c.kind; }
};

class DataChannelProxyTest : public DataChannelRelayTest, public ::testing::WithParamInterface<ProxyCase> {};

TEST_P(DataChannelProxyTest, StreamsThroughEachKind) {
    standin::MediaRelay relay(config());
    ASSERT_TRUE(relay.start());
    standin::StandinProxyConfig pc;
    pc.user = "puser";
    pc.password = "ppass";
    if (GetParam().portMap) pc.forward = std::make_pair(std::string("127.0.0.1"), relay.port());
    standin::StandinProxy proxy(pc);
    ASSERT_TRUE(proxy.start());
    // For the port-mapping kinds, only the proxy's forward leads to the relay. The channel gets an
    // address other than the relay's with the proxy's port, and 9 fills the proxy-port argument.
    // The other kinds dial the relay directly with the proxy's address and credentials.
    const char* addr = GetParam().portMap ? "10.255.255.1" : "127.0.0.1";
    const uint16_t port = GetParam().portMap ? proxy.port() : relay.port();
    ASSERT_EQ(DTC_doCreate(addr, port, "good-token", "", "", "", 1, GetParam().kind, "127.0.0.1",
                           GetParam().portMap ? 9 : proxy.port(), "puser", "ppass", &h_),
              0);
    for (int n = 0; n < 5; ++n) {
        int len = 0, type = 0, key = 0;
        ASSERT_EQ(readFrame(h_, buf_, len, type, key), 0) << n;
        EXPECT_EQ(type, 1);
        if (n == 0) {
            EXPECT_EQ(key, 1);
        }
    }
    auto sessions = relay.sessions();
    // Exactly one relay session and one proxy handshake show that the stream went through a single
    // proxied connection. Bytes sent to the client show that the relay's frames came back through
    // it.
    ASSERT_EQ(sessions.size(), 1u);
    EXPECT_EQ(sessions[0].token, "good-token");  // the connect request arrived whole
    auto hs = proxy.handshakes();
    ASSERT_EQ(hs.size(), 1u);
    EXPECT_TRUE(hs[0].accepted);
    EXPECT_GT(hs[0].bytesToClient, 0u);
}

// The name generator uses each kind as the test's suffix, so a failure names the proxy kind that
// broke.
INSTANTIATE_TEST_SUITE_P(Kinds, DataChannelProxyTest,
                         ::testing::Values(ProxyCase{"HTTP", false}, ProxyCase{"SOCKET4", false},
                                           ProxyCase{"SOCKET5", false}, ProxyCase{"PORTMAP", true},
                                           ProxyCase{"EDGEGW", true}),
                         [](const auto& info) { return std::string(info.param.kind); });

TEST_F(DataChannelRelayTest, RefusingProxyFailsTheConnect) {
    standin::MediaRelay relay(config());
    ASSERT_TRUE(relay.start());
    standin::StandinProxyConfig pc;
    // The proxy refuses every request, so the connect fails at the proxy. The empty session list
    // confirms that nothing reached the relay.
    pc.fault = standin::ProxyFault::Refuse;
    standin::StandinProxy proxy(pc);
    ASSERT_TRUE(proxy.start());
    ASSERT_EQ(DTC_doCreate("127.0.0.1", relay.port(), "good-token", "", "", "", 1, "SOCKET4", "127.0.0.1", proxy.port(),
                           "", "", &h_),
              0);
    int len = 0, type = 0, key = 0;
    EXPECT_EQ(readFrame(h_, buf_, len, type, key), DTC_ERR_CONNECT);
    EXPECT_TRUE(relay.sessions().empty());
}
#endif

}  // namespace
