// Media data channel against a raw loopback peer that plays the relay byte
// by byte, and against the stand-in relay. Times run on a virtual clock.
#include "CPBase/DTC/Src/DTC.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "MOS.h"
#include "OSU.h"
#include "Tests/Support/Loopback.h"

namespace {

// Virtual time in milliseconds, read by MOS through fakeClock once SetUp installs it; it starts at
// 1000 and moves only when a test calls advance.
std::atomic<uint32_t> g_now{1000};
uint32_t fakeClock() { return g_now.load(); }

// The add is followed by MOS_RefreshTick so that the next channel call already sees the jump;
// RelayThatNeverAnswersTimesOut relies on this when one read right after advance(15001) gives
// DTC_ERR_TIMEOUT.
void advance(uint32_t ms) {
    g_now += ms;
    MOS_RefreshTick();
}

// Answers 0 for every name; installed as the DNS hook so that the host given to DTC_Create never
// resolves.
uint32_t noLookup(const char*) { return 0; }

// The relay's side of one connection, driven by the test.
class RawPeer {
public:
    // A positive rcvBuf shrinks the accepted socket's receive buffer; the tests pass 4096 so that
    // a 2 MiB frame fills the socket and the channel's sending stalls part way. Zero keeps the
    // default size.
    explicit RawPeer(int rcvBuf = 0) {
        if (rcvBuf > 0) listener_.setReceiveBuffer(rcvBuf);
    }
    // conn_ stays -1 until accept succeeds, so a peer that never accepted closes nothing.
    ~RawPeer() {
        if (conn_ >= 0) close(conn_);
    }
    uint16_t port() const { return listener_.port(); }

    // A time-out or failure leaves conn_ negative and returns false; later reads and writes then
    // go to that negative descriptor.
    bool accept(int timeoutMs = 5000) {
        conn_ = listener_.accept(timeoutMs);
        return conn_ >= 0;
    }
    // Up to n bytes: fewer on time-out or close.
    std::string read(std::size_t n, int timeoutMs = 5000) {
        // The result of readExact is not checked here; callers judge success by the size of the
        // returned string.
        std::string out;
        kvtest::readExact(conn_, out, n, timeoutMs);
        return out;
    }
    // The connect request: head and the body with its NUL.
    std::string readRequest() {
        // Reads one byte at a time until the blank line, so none of the body or of later bytes is
        // taken as head; a close before that returns the head read so far.
        std::string req;
        while (req.find("\r\n\r\n") == std::string::npos) {
            std::string c = read(1);
            if (c.empty()) return req;
            req += c;
        }
        auto at = req.find("Content-Length: ");
        if (at == std::string::npos) return req;
        // 16 is the length of "Content-Length: "; the body is then read as exactly that many
        // bytes, which includes the trailing NUL the channel counts.
        int len = std::atoi(req.c_str() + at + 16);
        return req + read(static_cast<std::size_t>(len));
    }
    bool available(int timeoutMs = 0) {
        // With the default 0 this only checks and does not wait; it is true when poll reports the
        // connection ready.
        pollfd p{conn_, POLLIN, 0};
        return poll(&p, 1, timeoutMs) == 1;
    }
    void write(const std::string& bytes) { kvtest::writeAll(conn_, bytes); }

private:
    kvtest::LoopbackListener listener_;
    int conn_ = -1;
};

std::string head(uint8_t type, uint8_t first, uint8_t last, uint8_t key, uint16_t len, uint8_t ver = 2) {
    // Eight-byte packet head: version, type, first flag, last flag, key, a zero byte, then the
    // payload length big-endian. For example len 1392 (0x570) gives bytes 6 and 7 as 0x05 0x70.
    std::string h(8, '\0');
    h[0] = static_cast<char>(ver);
    h[1] = static_cast<char>(type);
    h[2] = static_cast<char>(first);
    h[3] = static_cast<char>(last);
    h[4] = static_cast<char>(key);
    h[6] = static_cast<char>(len >> 8);
    h[7] = static_cast<char>(len & 0xFF);
    return h;
}

// A frame as the relay cuts it: frame head, then block and data in packets.
std::string wireFrame(const std::string& blockAndData, uint16_t number, uint8_t type, uint8_t key) {
    // Eight-byte frame head: 0xFF 0xFF, the frame number little-endian, three zero bytes, then the
    // type; number 0x1234 gives 0x34 0x12, as VideoFrameIsCutIntoThreePackets expects.
    std::string frame(8, '\0');
    frame[0] = frame[1] = static_cast<char>(0xFF);
    frame[2] = static_cast<char>(number & 0xFF);
    frame[3] = static_cast<char>(number >> 8);
    frame[7] = static_cast<char>(type);
    frame += blockAndData;
    std::string wire;
    // Cuts head and data into type-10 packets of at most 1392 bytes, first flag on the first and
    // last flag on the one that ends the frame. For 5008 data bytes the 5016 frame bytes become
    // 1392, 1392, 1392 and 840.
    for (std::size_t off = 0; off < frame.size(); off += 1392) {
        std::size_t n = std::min<std::size_t>(1392, frame.size() - off);
        wire += head(10, off == 0, off + n == frame.size(), key, static_cast<uint16_t>(n));
        wire.append(frame, off, n);
    }
    return wire;
}

std::string pattern(std::size_t n, uint8_t seed) {
    std::string s(n, '\0');
    // Byte i is (i*7 + seed) mod 256, so for seed 3 the bytes run 3, 10, 17; a shifted or dropped
    // byte shows up in a comparison.
    for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 7 + seed) & 0xFF);
    return s;
}

class DataChannelTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The library is started before the clock is swapped; TearDown puts back the real clock
        // and DNS lookup so no later test inherits them, and deletes h_, which a test may already
        // have set to nullptr.
        ASSERT_EQ(DTC_StartUp(), 0);
        MOS_SetClockSource(fakeClock);
    }
    void TearDown() override {
        DTC_Delete(h_);
        MOS_SetClockSource(nullptr);
        DNS_SetLookupHook(nullptr);
    }
    void create(uint16_t port, const char* token = "tok-1") {
        ASSERT_EQ(DTC_Create("127.0.0.1", port, token, "", "", "", &h_), 0);
    }
    // Calls DTC_RecvRawFrame until it gives something other than 1.
    int recvUntil(std::string& out, int* type = nullptr, int* key = nullptr, int* number = nullptr,
                  int capacity = 1 << 20) {
        // Up to 5000 tries with a 1 ms sleep between them. On 0 the frame is copied into out; on 2
        // out gets the size the channel asked for, as decimal text; for any other code out keeps
        // its old content. The optional outputs are written only once a non-1 result comes.
        std::vector<char> buf(static_cast<std::size_t>(capacity));
        int k = 0, t = 0, n = 0;
        for (int i = 0; i < 5000; ++i) {
            int len = capacity;
            int r = DTC_RecvRawFrame(h_, buf.data(), &len, &t, &k, &n);
            if (r != 1) {
                if (r == 0) out.assign(buf.data(), static_cast<std::size_t>(len));
                if (r == 2) out.assign(std::to_string(len));
                if (type) *type = t;
                if (key) *key = k;
                if (number) *number = n;
                return r;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return 1;
    }
    // Runs steps until the peer has accepted, read the request and answered.
    void connect(RawPeer& peer, uint8_t reply = 0) {
        // The channel's connect steps run inside DTC_RecvRawFrame, so the test thread keeps
        // calling it while the peer thread accepts, reads the request and writes the status byte,
        // 0 by default.
        std::atomic<bool> done{false};
        std::thread t([&] {
            ASSERT_TRUE(peer.accept());
            peer.readRequest();
            peer.write(std::string(1, static_cast<char>(reply)));
            done = true;
        });
        pump([&] { return done.load(); });
        t.join();
        // Twenty more steps after the peer's answer give the channel time to read the status byte
        // before the test sends or reads frames.
        int extra = 0;
        pump([&] { return ++extra > 20; });
    }
    template <class Pred>
    void pump(Pred until) {
        // Step results are ignored; the 16-byte buffer only keeps the calls going, and at most
        // 5000 steps of about 1 ms are taken.
        char buf[16];
        for (int i = 0; i < 5000 && !until(); ++i) {
            int len = sizeof(buf), k = 0;
            DTC_RecvRawFrame(h_, buf, &len, nullptr, &k, nullptr);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    DTC_HANDLE h_ = nullptr;
};

TEST_F(DataChannelTest, RequestCarriesTokenAndTrailingNul) {
    RawPeer peer;
    // The token holds a quote, a less-than sign and an ampersand to check that the body escapes
    // them; the fifth argument is expected to appear in the body as given.
    ASSERT_EQ(DTC_Create("127.0.0.1", peer.port(), "abc\"<&", "", "<ChData Kind=\"2\"/>", "", &h_), 0);
    std::string req;  // written by the peer thread, read after the join
    std::atomic<bool> received{false};
    std::thread t([&] {
        ASSERT_TRUE(peer.accept());
        req = peer.readRequest();
        received = true;
    });
    char buf[16];
    // Until the peer has the whole request every call must give 1, since the channel has not been
    // answered yet.
    for (int i = 0; i < 300 && !received; ++i) {
        int len = sizeof(buf), k = 0;
        EXPECT_EQ(DTC_RecvRawFrame(h_, buf, &len, nullptr, &k, nullptr), 1);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    t.join();
    auto split = req.find("\r\n\r\n");
    ASSERT_NE(split, std::string::npos);
    std::string headText = req.substr(0, split + 4);
    std::string body = req.substr(split + 4);
    EXPECT_EQ(headText.rfind("POST /VTDU HTTP/1.0\r\n", 0), 0u);
    EXPECT_EQ(headText.find("Host:"), std::string::npos);
    EXPECT_NE(headText.find("Content-Length: " + std::to_string(body.size()) + "\r\n"), std::string::npos);
    ASSERT_FALSE(body.empty());
    EXPECT_EQ(body.back(), '\0');
    EXPECT_NE(body.find("<Root"), std::string::npos);
    EXPECT_NE(body.find("Token=\"abc&quot;&lt;&amp;\""), std::string::npos) << body;
    EXPECT_NE(body.find("ChID=\"\""), std::string::npos);
    EXPECT_NE(body.find("<ChData Kind=\"2\""), std::string::npos) << body;
    EXPECT_EQ(body.find("<?xml"), std::string::npos);
}

TEST_F(DataChannelTest, CreateRefusesBadArguments) {
    DTC_HANDLE h = nullptr;
    // A null host, a 248-character host or a null token gives DTC_ERR_PARAM; a 2700-character
    // token gives DTC_ERR_MEMORY; every failure leaves the handle null.
    EXPECT_EQ(DTC_Create(nullptr, 1, "t", "", "", "", &h), DTC_ERR_PARAM);
    EXPECT_EQ(DTC_Create(std::string(248, 'a').c_str(), 1, "t", "", "", "", &h), DTC_ERR_PARAM);
    EXPECT_EQ(DTC_Create("127.0.0.1", 1, nullptr, "", "", "", &h), DTC_ERR_PARAM);
    // Head and body must stay below 2,800 bytes.
    EXPECT_EQ(DTC_Create("127.0.0.1", 1, std::string(2700, 't').c_str(), "", "", "", &h), DTC_ERR_MEMORY);
    EXPECT_EQ(h, nullptr);
}

struct ReplyCase {
    // The status byte the peer writes and the result DTC_RecvRawFrame is expected to end with.
    uint8_t byte;
    int result;
    friend void PrintTo(const ReplyCase& c, std::ostream* os) { *os << int(c.byte); }
};

class ReplyByteTest : public DataChannelTest, public ::testing::WithParamInterface<ReplyCase> {};

TEST_P(ReplyByteTest, StatusByteGivesResult) {
    RawPeer peer;
    create(peer.port());
    std::atomic<bool> answered{false};
    std::thread t([&] {
        ASSERT_TRUE(peer.accept());
        peer.readRequest();
        // The 20 ms pause makes the channel step while it waits for the status, which must keep
        // giving 1.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        peer.write(std::string(1, static_cast<char>(GetParam().byte)));
        answered = true;
    });
    char buf[16];
    int r = 1;
    int after = 0;
    // Before the answer any result other than 1 ends the loop early and fails the check below;
    // after it, up to 200 more steps let the channel read the byte. For byte 0 the result stays 1
    // throughout.
    for (int i = 0; i < 3000 && after < 200; ++i) {
        if (answered) ++after;
        int len = sizeof(buf), k = 0;
        bool before = !answered.load();
        r = DTC_RecvRawFrame(h_, buf, &len, nullptr, &k, nullptr);
        if (before && r != 1) break;  // nothing but 1 before the answer
        if (!before && r != 1) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    t.join();
    EXPECT_EQ(r, GetParam().result);
    // Only an accepted token lets the channel run.
    EXPECT_EQ(DTC_GetState(h_), GetParam().byte == 0 ? DTC_STATE_RUNNING : 4);
    // A refused connection keeps giving the same code on later calls.
    if (GetParam().result != 1) {
        int len = sizeof(buf), k = 0;
        EXPECT_EQ(DTC_RecvRawFrame(h_, buf, &len, nullptr, &k, nullptr), GetParam().result);
    }
}

// Byte 0 connects and gives 1 (no frame yet); bytes 1, 2 and 3 give -103, -101 and -102; a byte
// outside these, here 9, gives -1.
INSTANTIATE_TEST_SUITE_P(Replies, ReplyByteTest,
                         ::testing::Values(ReplyCase{0, 1}, ReplyCase{1, -103}, ReplyCase{2, -101},
                                           ReplyCase{3, -102}, ReplyCase{9, -1}),
                         [](const auto& info) { return "Byte" + std::to_string(info.param.byte); });

TEST_F(DataChannelTest, VideoFrameIsCutIntoThreePackets) {
    RawPeer peer;
    create(peer.port());
    connect(peer);
    std::string frame = pattern(3000, 3);
    // Byte 8 of the frame is read as the key flag: it shows up as 1 in byte 4 of every packet head
    // below.
    frame[8] = 1;  // key frame
    int r = DTC_SendFrame(h_, frame.data(), static_cast<int>(frame.size()), 1, 0x1234);
    ASSERT_EQ(r, 0);
    // 3000 data bytes plus the 8-byte frame head make 3008, cut as 1392 + 1392 + 224, and each of
    // the three packets adds an 8-byte head: 3032 bytes in all.
    std::string got = peer.read(3008 + 3 * 8);
    ASSERT_EQ(got.size(), 3008u + 24u);
    const std::size_t sizes[] = {1392, 1392, 224};
    std::string reassembled;
    std::size_t off = 0;
    for (int i = 0; i < 3; ++i) {
        const auto* h = reinterpret_cast<const unsigned char*>(got.data() + off);
        EXPECT_EQ(h[0], 2);
        EXPECT_EQ(h[1], 10);
        EXPECT_EQ(h[2], i == 0 ? 1 : 0);
        EXPECT_EQ(h[3], i == 2 ? 1 : 0);
        EXPECT_EQ(h[4], 1);
        EXPECT_EQ(static_cast<std::size_t>((h[6] << 8) | h[7]), sizes[i]);
        reassembled.append(got, off + 8, sizes[i]);
        off += 8 + sizes[i];
    }
    EXPECT_EQ(reassembled.substr(0, 8), std::string("\xFF\xFF\x34\x12\0\0\0\x01", 8));
    EXPECT_EQ(reassembled.substr(8), frame);
}

TEST_F(DataChannelTest, AudioFrameTravelsAsOneSinglePacketAndComesBack) {
    RawPeer peer;
    create(peer.port());
    connect(peer);
    std::string frame = pattern(172, 9);
    // Type 4 goes out as one packet of type 11 without the first 12 bytes: 172 - 12 = 160 payload
    // bytes. Its key byte is frame[8], 65 here (8*7 + 9), taken as it stands.
    ASSERT_EQ(DTC_SendFrame(h_, frame.data(), 172, 4, 77), 0);
    std::string got = peer.read(168);
    ASSERT_EQ(got.size(), 168u);
    EXPECT_EQ(got.substr(0, 8), head(11, 1, 1, static_cast<uint8_t>(frame[8]), 160));
    EXPECT_EQ(got.substr(8), frame.substr(12));
    // The relay sends the same packet back.
    peer.write(got);
    std::string out;
    int type = -1, key = -1, number = -1;
    // On the way back the channel rebuilds 172 bytes: the first four payload bytes, four zeros,
    // the key reduced to 1 at byte 8, three zeros, then the payload; the frame number reads 0.
    ASSERT_EQ(recvUntil(out, &type, &key, &number), 0);
    ASSERT_EQ(out.size(), 172u);
    EXPECT_EQ(type, 4);
    EXPECT_EQ(key, 1);
    EXPECT_EQ(number, 0);
    EXPECT_EQ(out.substr(0, 4), frame.substr(12, 4));
    EXPECT_EQ(out.substr(4, 8), std::string("\0\0\0\0\x01\0\0\0", 8));
    EXPECT_EQ(out.substr(12), frame.substr(12));
}

TEST_F(DataChannelTest, AudioFrameLengthLimit) {
    RawPeer peer;
    create(peer.port());
    connect(peer);
    std::string big(1405, 'a');
    // After the 12 bytes are cut, 1404 bytes leave a 1392-byte payload, so 1400 bytes reach the
    // peer; 1405 is too long, and 11, under those 12 bytes, is refused.
    EXPECT_EQ(DTC_SendFrame(h_, big.data(), 1405, 4, 0), DTC_ERR_AUDIO_TOO_LONG);
    EXPECT_EQ(DTC_SendFrame(h_, big.data(), 11, 4, 0), DTC_ERR_PARAM);
    EXPECT_EQ(DTC_SendFrame(h_, big.data(), 1404, 4, 0), 0);
    EXPECT_EQ(peer.read(1400).size(), 1400u);
}

TEST_F(DataChannelTest, SmallBufferKeepsFrameForNextCall) {
    RawPeer peer;
    create(peer.port());
    connect(peer);
    std::string data = pattern(5008, 1);
    data[8] = 0;
    // A zero-length keep-alive comes first and must give no frame. A 1000-byte buffer gets 2 with
    // the 5008 needed, which counts the data without the frame head; the frame is kept for the
    // next call.
    peer.write(head(0, 0, 0, 0, 0) + wireFrame(data, 513, 1, 0));
    std::string out;
    int type = 0, key = -1, number = 0;
    ASSERT_EQ(recvUntil(out, &type, &key, &number, 1000), 2);
    EXPECT_EQ(out, "5008");
    ASSERT_EQ(recvUntil(out, &type, &key, &number, 5008), 0);
    EXPECT_EQ(out, data);
    EXPECT_EQ(type, 1);
    EXPECT_EQ(key, 0);
    EXPECT_EQ(number, 513);
}

TEST_F(DataChannelTest, EmptyPacketGivesEmptyFrameOnceThenReadsOn) {
    RawPeer peer;
    create(peer.port());
    connect(peer);
    std::string data = pattern(100, 5);
    data[8] = 1;
    // A type-10 packet with both flags and no payload gives 3 once, and the frame after it is
    // still read whole.
    peer.write(head(10, 1, 1, 0, 0) + wireFrame(data, 1, 1, 1));
    std::string out;
    ASSERT_EQ(recvUntil(out), 3);
    ASSERT_EQ(recvUntil(out), 0);
    EXPECT_EQ(out, data);
}

TEST_F(DataChannelTest, SendsEmptyPacketOnRequest) {
    RawPeer peer;
    create(peer.port());
    connect(peer);
    // A second request while one is waiting gives 1 and adds nothing: only one empty packet
    // reaches the peer.
    EXPECT_EQ(DTC_SendEmptyPacket(h_), 0);
    EXPECT_EQ(DTC_SendEmptyPacket(h_), 1);
    int steps = 0;
    pump([&] { return ++steps > 2; });  // one step sends it
    EXPECT_EQ(peer.read(8, 2000), head(10, 1, 1, 0, 0));
    EXPECT_FALSE(peer.available(50));
}

struct BadInputCase {
    const char* name;
    std::string bytes;
    int result;
    friend void PrintTo(const BadInputCase& c, std::ostream* os) { *os << c.name; }
};

class BadInputTest : public DataChannelTest, public ::testing::WithParamInterface<BadInputCase> {};

TEST_P(BadInputTest, RefusedWithCode) {
    RawPeer peer;
    create(peer.port());
    connect(peer);
    peer.write(GetParam().bytes);
    std::string out;
    EXPECT_EQ(recvUntil(out), GetParam().result);
}

// A single packet whose four payload bytes begin like a frame head but are shorter than the eight
// a frame head needs.
std::string tiny(uint8_t type) { return head(type, 1, 1, 0, 4) + std::string("\xFF\xFF\0\0", 4); }

INSTANTIATE_TEST_SUITE_P(
    Packets, BadInputTest,
    ::testing::Values(BadInputCase{"Version", head(10, 1, 1, 0, 4, 3) + "abcd", DTC_ERR_VERSION},
                      BadInputCase{"Type", head(5, 1, 1, 0, 4) + "abcd", DTC_ERR_PACKET_TYPE},
                      BadInputCase{"PayloadAbove1400", head(10, 1, 1, 0, 1401), DTC_ERR_PAYLOAD_LEN},
                      BadInputCase{"FirstFlag", head(10, 2, 1, 0, 4) + "abcd", DTC_ERR_FIRST_FLAG},
                      BadInputCase{"LastFlag", head(10, 1, 2, 0, 4) + "abcd", DTC_ERR_LAST_FLAG},
                      BadInputCase{"FrameShorterThanHeads", tiny(10), DTC_ERR_FRAME_LEN},
                      BadInputCase{"SinglePacketShorterThan4", head(11, 1, 1, 0, 2) + "ab",
                                   DTC_ERR_FRAME_LEN}),
    [](const auto& info) { return std::string(info.param.name); });

class ShortFrameTest : public DataChannelTest, public ::testing::WithParamInterface<BadInputCase> {};

// A short frame between whole ones costs that frame only: the next read
// gets the next frame, and the channel counts what it dropped.
TEST_P(ShortFrameTest, IsDroppedAndTheChannelReadsOn) {
    RawPeer peer;
    create(peer.port());
    connect(peer);
    // 312 bytes that must come through after the short frame is dropped.
    std::string block = pattern(12, 5) + pattern(300, 1);
    peer.write(GetParam().bytes + wireFrame(block, 8, 1, 1));
    std::string out;
    EXPECT_EQ(recvUntil(out), DTC_ERR_FRAME_LEN);
    EXPECT_EQ(DTC_GetState(h_), DTC_STATE_RUNNING);
    EXPECT_EQ(DTC_GetDroppedFrames(h_), 1);
    int number = -1;
    ASSERT_EQ(recvUntil(out, nullptr, nullptr, &number), 0);
    EXPECT_EQ(out, block);
    EXPECT_EQ(number, 8);
}

INSTANTIATE_TEST_SUITE_P(
    Frames, ShortFrameTest,
    ::testing::Values(BadInputCase{"FrameShorterThanHeads", tiny(10), DTC_ERR_FRAME_LEN},
                      BadInputCase{"SinglePacketShorterThan4", head(11, 1, 1, 0, 2) + "ab", DTC_ERR_FRAME_LEN}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(DataChannelTest, FragmentsThatNeverEndAreCapped) {
    RawPeer peer;
    create(peer.port());
    connect(peer);
    std::thread writer([&] {
        std::string first = head(10, 1, 0, 1, 1392) + std::string(1392, 'x');
        std::string more = head(10, 0, 0, 1, 1392) + std::string(1392, 'y');
        std::string all = first;
        // The first packet has no last flag and none of the continuation packets has one either,
        // so the frame grows past DTC_MAX_FRAME_LEN. The write runs on its own thread because it
        // blocks once the socket fills and the channel stops reading.
        for (int i = 0; i < DTC_MAX_FRAME_LEN / 1392 + 2; ++i) all += more;
        peer.write(all);
    });
    std::string out;
    int r = 1;
    for (int i = 0; i < 100 && r == 1; ++i) r = recvUntil(out);
    EXPECT_EQ(r, DTC_ERR_FRAME_LEN);
    // Unlike a short frame, this ends the channel.
    EXPECT_EQ(DTC_GetState(h_), DTC_STATE_FAILED);
    EXPECT_EQ(recvUntil(out), DTC_ERR_FRAME_LEN);
    // This failure is not counted as a dropped frame, unlike the short frames above.
    EXPECT_EQ(DTC_GetDroppedFrames(h_), 0);
    DTC_Delete(h_);  // closes the socket, so the writer ends
    h_ = nullptr;
    writer.join();
}

TEST_F(DataChannelTest, TimesOutAfter15SecondsWithoutBytes) {
    RawPeer peer;
    create(peer.port());
    connect(peer);
    char buf[16];
    int len = sizeof(buf), k = 0;
    // Exactly 15000 ms after the last bytes is not yet past the limit.
    advance(15000);
    EXPECT_EQ(DTC_RecvRawFrame(h_, buf, &len, nullptr, &k, nullptr), 1);
    advance(1);
    // This read is the first attempt more than 15 s after the last bytes; it
    // finds nothing, and the next read gives up.
    EXPECT_EQ(DTC_RecvRawFrame(h_, buf, &len, nullptr, &k, nullptr), 1);
    EXPECT_EQ(DTC_RecvRawFrame(h_, buf, &len, nullptr, &k, nullptr), DTC_ERR_TIMEOUT);
    EXPECT_EQ(DTC_RecvRawFrame(h_, buf, &len, nullptr, &k, nullptr), DTC_ERR_TIMEOUT);  // and stays so
}

TEST_F(DataChannelTest, OwnerThatPausedReadsWhatWaitsBeforeTheLimitIsJudged) {
    RawPeer peer;
    create(peer.port());
    connect(peer);
    // The relay goes on sending while the owner does not read for 20 s (a
    // stalled receive thread): the bytes wait in the socket.
    std::string block = pattern(12, 3) + pattern(100, 9);
    block[8] = 1;  // the block's key-frame byte
    // The frame is written before the clock jumps; the 50 ms sleep lets it reach the channel's
    // socket, so it waits there when the 20 s pass.
    peer.write(head(0, 0, 0, 0, 0) + wireFrame(block, 7, 1, 1));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    advance(20000);
    std::string out;
    int key = 0;
    EXPECT_EQ(recvUntil(out, nullptr, &key), 0);
    EXPECT_EQ(out, block);
    EXPECT_EQ(key, 1);
}

TEST_F(DataChannelTest, BytesFromRelayKeepChannelAlive) {
    RawPeer peer;
    create(peer.port());
    connect(peer);
    char buf[16];
    // Each 10 s jump stays under the 15 s limit and is followed by relay bytes, so 40 s of virtual
    // time pass without a time-out.
    for (int i = 0; i < 4; ++i) {
        advance(10000);
        peer.write(head(0, 0, 0, 0, 0));
        for (int n = 0; n < 20; ++n) {
            int len = sizeof(buf), k = 0;
            ASSERT_EQ(DTC_RecvRawFrame(h_, buf, &len, nullptr, &k, nullptr), 1);  // no frame
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    int len = sizeof(buf), k = 0;
    EXPECT_EQ(DTC_RecvRawFrame(h_, buf, &len, nullptr, &k, nullptr), 1);
}

TEST_F(DataChannelTest, RelayThatNeverAnswersTimesOut) {
    RawPeer peer;
    create(peer.port());
    // The peer reads the request but never writes a status byte, so the channel stays connecting
    // and gives 1 until the clock passes 15 s.
    std::thread t([&] { ASSERT_TRUE(peer.accept()); peer.readRequest(); });
    char buf[16];
    for (int i = 0; i < 100; ++i) {
        int len = sizeof(buf), k = 0;
        ASSERT_EQ(DTC_RecvRawFrame(h_, buf, &len, nullptr, &k, nullptr), 1);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    t.join();
    advance(15001);
    int len = sizeof(buf), k = 0;
    EXPECT_EQ(DTC_RecvRawFrame(h_, buf, &len, nullptr, &k, nullptr), DTC_ERR_TIMEOUT);
}

TEST_F(DataChannelTest, AddressThatNeverResolvesTimesOut) {
    DNS_SetLookupHook(noLookup);
    // With noLookup the name never resolves; the port is never reached.
    ASSERT_EQ(DTC_Create("relay.invalid", 9, "t", "", "", "", &h_), 0);
    char buf[16];
    int len = sizeof(buf), k = 0;
    EXPECT_EQ(DTC_RecvRawFrame(h_, buf, &len, nullptr, &k, nullptr), 1);
    advance(15001);
    EXPECT_EQ(DTC_RecvRawFrame(h_, buf, &len, nullptr, &k, nullptr), DTC_ERR_TIMEOUT);
}

TEST_F(DataChannelTest, KeepAliveEveryFiveSecondsWhileIdle) {
    RawPeer peer;
    create(peer.port());
    connect(peer);
    std::string out;
    char buf[16];
    auto step = [&] {
        int len = sizeof(buf), k = 0;
        DTC_RecvRawFrame(h_, buf, &len, nullptr, &k, nullptr);
        peer.write(head(0, 0, 0, 0, 0));  // the relay's own keep-alive holds off the time-out
    };
    // The relay writes after every step, yet a keep-alive still goes out at 5001 ms and not at
    // 4000, so the interval is counted from the channel's own sending and not from bytes it
    // received.
    step();
    EXPECT_FALSE(peer.available(50));
    for (int i = 0; i < 3; ++i) {
        advance(4000);
        step();
        EXPECT_FALSE(peer.available(50)) << i;
        advance(1001);
        step();
        EXPECT_EQ(peer.read(8, 2000), head(0, 0, 0, 0, 0)) << i;
        EXPECT_FALSE(peer.available(50)) << i;
    }
}

// The relay's notifications come between frames and between the packets of one frame,
// more of them than the channel would ever keep, and one split over two packets: each is
// read and put aside, and every frame comes whole, in order, the channel still running.
TEST_F(DataChannelTest, NotificationsBetweenFramesLeaveTheFramesWhole) {
    RawPeer peer;
    create(peer.port());
    connect(peer);
    std::string first = pattern(3000, 1), second = pattern(500, 2), third = pattern(2000, 3);
    first[8] = 1;
    second[8] = 0;
    third[8] = 1;
    const std::string notice = head(1, 1, 1, 0, 6) + "notice";
    std::string wire = wireFrame(first, 1, 1, 1);
    // A notice after the first packet of the first frame.
    wire.insert(8 + 1392, notice);
    for (int i = 0; i < 300; ++i) wire += notice;
    wire += wireFrame(second, 2, 1, 0);
    wire += head(1, 1, 0, 0, 3) + "abc" + head(1, 0, 1, 0, 3) + "def";
    wire += wireFrame(third, 3, 1, 1);
    // More than 300 notices and three frames are written from a thread, since the write can block
    // until the channel reads.
    std::thread writer([&] { peer.write(wire); });
    const struct {
        const std::string* frame;
        int number;
        int key;
    } expected[] = {{&first, 1, 1}, {&second, 2, 0}, {&third, 3, 1}};
    for (const auto& e : expected) {
        std::string out;
        int type = -1, key = -1, number = -1;
        ASSERT_EQ(recvUntil(out, &type, &key, &number), 0) << e.number;
        EXPECT_EQ(out, *e.frame) << e.number;
        EXPECT_EQ(number, e.number);
        EXPECT_EQ(type, 1);
        EXPECT_EQ(key, e.key);
    }
    writer.join();
    EXPECT_EQ(DTC_GetState(h_), DTC_STATE_RUNNING);
    EXPECT_EQ(DTC_GetDroppedFrames(h_), 0);
}

// A keep-alive that comes due while a frame's packet is only partly out (the relay reads
// slowly) waits for the frame: no packet is ever cut by another, and the keep-alive
// follows the frame's last packet.
TEST_F(DataChannelTest, AKeepAliveDueWhileAPacketIsHalfSentWaitsForTheFrame) {
    RawPeer peer(4096);
    create(peer.port());
    connect(peer);
    std::string frame = pattern(2 * 1024 * 1024, 6);
    frame[8] = 1;
    ASSERT_EQ(DTC_SendFrame(h_, frame.data(), static_cast<int>(frame.size()), 1, 9), 0);
    // The socket fills: a packet is part way out when the keep-alive comes due.
    int steps = 0;
    pump([&] { return ++steps > 50; });
    advance(DTC_KEEPALIVE_INTERVAL_MS + 1000);
    steps = 0;
    pump([&] { return ++steps > 20; });
    // 2097152 + 8 frame bytes in 1392-byte packets make 1507 packets; total adds their 8-byte
    // heads and one 8-byte keep-alive: 2097160 + 12056 + 8 = 2109224.
    const std::size_t packets = (frame.size() + 8 + 1391) / 1392;
    const std::size_t total = frame.size() + 8 + packets * 8 + 8;
    std::string got;
    std::atomic<bool> done{false};
    std::thread reader([&] {
        got = peer.read(total, 10000);
        done = true;
    });
    pump([&] { return done.load(); });
    reader.join();
    ASSERT_EQ(got.size(), total);
    std::string reassembled;
    std::vector<int> types;
    // The walk follows each head's length; a head whose first byte is not the version 2 means a
    // packet was broken into by another.
    for (std::size_t off = 0; off + 8 <= got.size();) {
        const auto* h = reinterpret_cast<const unsigned char*>(got.data() + off);
        ASSERT_EQ(h[0], 2) << "a packet cut at " << off;
        const std::size_t len = static_cast<std::size_t>((h[6] << 8) | h[7]);
        types.push_back(h[1]);
        if (h[1] == 10) reassembled.append(got, off + 8, len);
        off += 8 + len;
    }
    ASSERT_EQ(types.size(), packets + 1);
    EXPECT_EQ(std::count(types.begin(), types.end() - 1, 10), static_cast<long>(packets)) << "the frame's packets";
    EXPECT_EQ(types.back(), 0) << "the keep-alive after the frame";
    EXPECT_EQ(reassembled.substr(8), frame);
    EXPECT_FALSE(peer.available(50));
}

TEST_F(DataChannelTest, SendWhileBusyTakesNothing) {
    RawPeer peer(4096);
    create(peer.port());
    connect(peer);
    std::string big = pattern(2 * 1024 * 1024, 2);
    ASSERT_EQ(DTC_SendFrame(h_, big.data(), static_cast<int>(big.size()), 1, 1), 0);
    std::string other = pattern(100, 4);
    // A second frame while the first is still going out gives 1 and is not kept for later, so only
    // the first frame's bytes arrive and nothing follows.
    EXPECT_EQ(DTC_SendFrame(h_, other.data(), 100, 1, 2), 1);
    // Let everything drain; the second frame was not taken, so only the first arrives.
    std::size_t packets = (big.size() + 8 + 1391) / 1392;
    std::string got;
    std::atomic<bool> done{false};
    std::thread reader([&] {
        got = peer.read(big.size() + 8 + packets * 8, 10000);
        done = true;
    });
    pump([&] { return done.load(); });
    reader.join();
    ASSERT_EQ(got.size(), big.size() + 8 + packets * 8);
    EXPECT_FALSE(peer.available(50));
}

}  // namespace
