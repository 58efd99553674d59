// The packet codec on its own, no network: every packet the live comments exchange in
// either engine version, read and written, and the malformed ones a peer may send.
#include "Platform/SocketIO/SocketIOPacket.h"

#include <gtest/gtest.h>

#include <string>

using namespace platform::socketio;

namespace {

// The expected reading of one frame: socket stays empty for packets that only concern the engine,
// and data holds the payload as the JSON library dumps it.
struct Readable {
    const char* frame;
    EngineType engine;
    std::optional<SocketType> socket;
    std::string nsp;
    std::string query;
    std::optional<uint64_t> id;
    std::string data; // the payload's JSON text, "" for none
};

TEST(SocketIOPacket, ReadsEveryPacketOfBothEngines)
{
    // The first four cases have no socket part. A bare "40", and any frame without a namespace,
    // reads as namespace "/". A query runs from "?" to the comma, and digits before the payload
    // are the id.
    const Readable cases[] = {
        {"2", EngineType::Ping, {}, "", "", {}, ""},
        {"3", EngineType::Pong, {}, "", "", {}, ""},
        {"1", EngineType::Close, {}, "", "", {}, ""},
        {"6", EngineType::Noop, {}, "", "", {}, ""},
        // Engine 3: the server joins "/" unasked.
        {"40", EngineType::Message, SocketType::Connect, "/", "", {}, ""},
        {"40/camera_discuss_realtime,",
         EngineType::Message,
         SocketType::Connect,
         "/camera_discuss_realtime",
         "",
         {},
         ""},
        {"40/camera_discuss_realtime?camera_id=7&u_id=34,",
         EngineType::Message,
         SocketType::Connect,
         "/camera_discuss_realtime",
         "camera_id=7&u_id=34",
         {},
         ""},
        {R"(40/camera_discuss_realtime,{"sid":"abc"})",
         EngineType::Message,
         SocketType::Connect,
         "/camera_discuss_realtime",
         "",
         {},
         R"({"sid":"abc"})"},
        {"41/camera_discuss_realtime,",
         EngineType::Message,
         SocketType::Disconnect,
         "/camera_discuss_realtime",
         "",
         {},
         ""},
        {R"(43/camera_discuss_realtime,0[{"result":"OK","id":880}])", EngineType::Message, SocketType::Ack,
         "/camera_discuss_realtime", "", 0, R"([{"result":"OK","id":880}])"},
        {R"(44/camera_discuss_realtime,"Invalid namespace")",
         EngineType::Message,
         SocketType::ConnectError,
         "/camera_discuss_realtime",
         "",
         {},
         R"("Invalid namespace")"},
        {R"(44/camera_discuss_realtime,{"message":"Invalid namespace"})",
         EngineType::Message,
         SocketType::ConnectError,
         "/camera_discuss_realtime",
         "",
         {},
         R"({"message":"Invalid namespace"})"},
        {R"(42/camera_discuss_realtime,["current_connections",17])",
         EngineType::Message,
         SocketType::Event,
         "/camera_discuss_realtime",
         "",
         {},
         R"(["current_connections",17])"},
        {R"(42/camera_discuss_realtime,12["camera_discuss",{"index":"3"}])", EngineType::Message, SocketType::Event,
         "/camera_discuss_realtime", "", 12, R"(["camera_discuss",{"index":"3"}])"},
        {R"(42["hello"])", EngineType::Message, SocketType::Event, "/", "", {}, R"(["hello"])"},
    };
    for (const Readable& c : cases) {
        SCOPED_TRACE(c.frame);
        auto decoded = decodeFrame(c.frame);
        ASSERT_TRUE(std::holds_alternative<Frame>(decoded)) << std::get<PacketError>(decoded).reason;
        const Frame& f = std::get<Frame>(decoded);
        EXPECT_EQ(f.engine.type, c.engine);
        ASSERT_EQ(f.socket.has_value(), c.socket.has_value());
        // For packets that only concern the engine, the socket part's absence is all there is to
        // check.
        if (!f.socket)
            continue;
        EXPECT_EQ(f.socket->type, *c.socket);
        EXPECT_EQ(f.socket->nsp, c.nsp);
        EXPECT_EQ(f.socket->query, c.query);
        EXPECT_EQ(f.socket->id, c.id);
        // Payloads are compared as dumped text, so spacing and key order follow the library's
        // serialisation.
        EXPECT_EQ(f.socket->data ? f.socket->data->dump() : std::string(), c.data);
    }
}

TEST(SocketIOPacket, DropsMalformedPackets)
{
    const char* cases[] = {
        "",                                       // empty frame
        "9",                                      // unknown engine type
        "b4AAAA",                                 // engine 3 binary in a text frame
        "4",                                      // an empty socket.io packet
        "47/n,",                                  // unknown socket.io type
        "45/n,1-[\"a\",{\"_placeholder\":true}]", // binary event
        "46/n,1-[{\"_placeholder\":true}]",       // binary acknowledgement
        "42/n,[\"camera_discuss\",{\"a\":",       // bad JSON
        "42/n,{\"camera_discuss\":1}",            // no array
        "42/n,[]",                                // no event name
        "42/n,[17,{}]",                           // a name that is not a text
        "43/n,[{}]",                              // an acknowledgement without id
        "43/n,0{}",                               // an acknowledgement without array
        "43/n,99999999999999999999[{}]",          // an id out of range
        "43/n,2147483648[{}]",                    // an id past 31 bits
        "40/n,[1]",                               // a CONNECT with an array
        "44/n,17",                                // a CONNECT_ERROR with a number
        "44/n,",                                  // a CONNECT_ERROR without payload
    };
    // Every case must come back as a PacketError, not as a partly read Frame.
    for (const char* frame : cases) {
        EXPECT_TRUE(std::holds_alternative<PacketError>(decodeFrame(frame))) << frame;
    }
    // One byte over the frame size limit is refused, whatever the bytes are.
    EXPECT_TRUE(std::holds_alternative<PacketError>(decodeFrame(std::string(kMaxFrameBytes + 1, '4'))));
}

// A frame within the size limit can nest its payload tens of thousands deep; copying
// such a value ran the stack out. Nesting is counted outside texts only.
TEST(SocketIOPacket, RefusesPayloadsNestedDeeperThanTheLimit)
{
    // nested(n) gives n levels of brackets, and the event array adds one more. So deepest reaches
    // kMaxJsonDepth in total and is read, while deeper reaches kMaxJsonDepth + 1 and is refused.
    const auto nested = [](std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
    const std::string deepest = "42/n,[\"e\"," + nested(kMaxJsonDepth - 1) + "]";
    const std::string deeper = "42/n,[\"e\"," + nested(kMaxJsonDepth) + "]";
    // A thousand "[" inside a string, then an escaped quote and a "{": brackets in text must not
    // count, and the escaped quote must not end the text.
    const std::string bracketsInAText = "42/n,[\"e\",\"" + std::string(1000, '[') + "\\\"{\"]";
    EXPECT_TRUE(std::holds_alternative<Frame>(decodeFrame(deepest)));
    EXPECT_TRUE(std::holds_alternative<Frame>(decodeFrame(bracketsInAText)));
    EXPECT_TRUE(std::holds_alternative<PacketError>(decodeFrame(deeper)));
    // Nesting 40000 deep must be refused by the count, not by parsing it.
    EXPECT_TRUE(std::holds_alternative<PacketError>(decodeFrame("42/n,[\"e\"," + nested(40000) + "]")));
    const std::string open = R"({"sid":"s","pingInterval":1,"pingTimeout":1,"x":)";
    // The same limit holds for the handshake: the open object plus kMaxJsonDepth - 1 levels is
    // read, and one level more is refused.
    EXPECT_TRUE(std::holds_alternative<OpenInfo>(decodeOpen(open + nested(kMaxJsonDepth - 1) + "}")));
    EXPECT_TRUE(std::holds_alternative<PacketError>(decodeOpen(open + nested(kMaxJsonDepth) + "}")));
}

TEST(SocketIOPacket, WritesTheClientsPacketsAsServersCompareThem)
{
    // Only connect3 carries a query, which is written after the namespace and before the comma.
    SocketPacket connect3{SocketType::Connect, "/camera_discuss_realtime", "camera_id=7&u_id=34", {}, {}};
    SocketPacket connect4{SocketType::Connect, "/camera_discuss_realtime", "", {}, {}};
    SocketPacket leave{SocketType::Disconnect, "/camera_discuss_realtime", "", {}, {}};
    Json comment;
    comment["camera_index"] = "7";
    comment["content"] = "你好";
    comment["user_index"] = "34";
    comment["replay_index"] = "";
    // Id 0 is written before the array.
    SocketPacket emit{SocketType::Event, "/camera_discuss_realtime", "", 0, Json::array({"camera_discuss", comment})};
    EXPECT_EQ(encodeEnginePacket(EngineType::Message, encodeSocketPacket(connect3)),
              "40/camera_discuss_realtime?camera_id=7&u_id=34,");
    EXPECT_EQ(encodeEnginePacket(EngineType::Message, encodeSocketPacket(connect4)), "40/camera_discuss_realtime,");
    EXPECT_EQ(encodeEnginePacket(EngineType::Message, encodeSocketPacket(leave)), "41/camera_discuss_realtime,");
    // The expected text keeps the keys in the order they were inserted, and writes the non-ASCII
    // content as raw UTF-8 rather than as escapes.
    EXPECT_EQ(
        encodeEnginePacket(EngineType::Message, encodeSocketPacket(emit)),
        R"(42/camera_discuss_realtime,0["camera_discuss",{"camera_index":"7","content":"你好","user_index":"34","replay_index":""}])");
    EXPECT_EQ(encodeEnginePacket(EngineType::Ping), "2");
    EXPECT_EQ(encodeEnginePacket(EngineType::Pong), "3");
}

TEST(SocketIOPacket, ReadsTheHandshakeWithItsIntervalsInRange)
{
    auto ok = decodeOpen(R"({"sid":"s1","upgrades":[],"pingInterval":25000,"pingTimeout":20000})");
    ASSERT_TRUE(std::holds_alternative<OpenInfo>(ok));
    EXPECT_EQ(std::get<OpenInfo>(ok).sid, "s1");
    EXPECT_EQ(std::get<OpenInfo>(ok).pingIntervalMs, 25000u);
    EXPECT_EQ(std::get<OpenInfo>(ok).pingTimeoutMs, 20000u);
    // Refused handshakes: empty text, an array, no sid, a zero interval, an interval given as
    // text, and a time-out of 3600001.
    for (const char* bad :
         {"", "[]", R"({"pingInterval":1,"pingTimeout":1})", R"({"sid":"s","pingInterval":0,"pingTimeout":1})",
          R"({"sid":"s","pingInterval":"25000","pingTimeout":1})",
          R"({"sid":"s","pingInterval":1,"pingTimeout":3600001})"}) {
        EXPECT_TRUE(std::holds_alternative<PacketError>(decodeOpen(bad))) << bad;
    }
}

TEST(SocketIOPacket, TurnsScalarsIntoText)
{
    // Numbers keep their digits and sign, true becomes "1", and null becomes empty text.
    // connectErrorText takes a string as it is, or an object's "message".
    EXPECT_EQ(scalarText(Json(17)), "17");
    EXPECT_EQ(scalarText(Json("17")), "17");
    EXPECT_EQ(scalarText(Json(-3)), "-3");
    EXPECT_EQ(scalarText(Json(2.5)), "2.5");
    EXPECT_EQ(scalarText(Json(true)), "1");
    EXPECT_EQ(scalarText(Json()), "");
    EXPECT_EQ(connectErrorText(Json("Invalid namespace")), "Invalid namespace");
    EXPECT_EQ(connectErrorText(Json::parse(R"({"message":"Invalid namespace"})")), "Invalid namespace");
}

} // namespace
