// The text packets of socket.io over engine.io, both engine versions 3 and 4: one
// WebSocket text frame carries one engine packet ("2" ping, "3" pong, "4..." message),
// and an engine message carries one socket.io packet ("2/nsp,ID[...]" an event).
// Pure functions, no I/O: the client and the fuzz target call them alike.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace platform::socketio {

// Keeps the keys of a sent object in the order they were set: peers compare the text.
using Json = nlohmann::ordered_json;

// A frame larger than this closes the connection.
inline constexpr std::size_t kMaxFrameBytes = 1024 * 1024;
// Acknowledgement ids are counted in 31 bits, as the servers count them.
inline constexpr uint64_t kMaxAckId = 0x7fffffff;
// Payloads nested deeper than this are refused: copying or writing a value recurses once
// a level, and a frame of a few ten thousand "[" would run the stack out.
inline constexpr std::size_t kMaxJsonDepth = 64;

enum class EngineType { Open = 0, Close = 1, Ping = 2, Pong = 3, Message = 4, Upgrade = 5, Noop = 6 };

struct EnginePacket {
    EngineType type = EngineType::Noop;
    std::string data; // what follows the type digit
};

enum class SocketType { Connect = 0, Disconnect = 1, Event = 2, Ack = 3, ConnectError = 4 };

struct SocketPacket {
    SocketType type = SocketType::Event;
    std::string nsp = "/";      // the namespace, "/" when the packet names none
    std::string query;          // what followed "?" in the namespace (CONNECT of engine 3)
    std::optional<uint64_t> id; // the acknowledgement id
    std::optional<Json> data;   // the payload; none when the packet has none
};

// Why a packet was dropped.
struct PacketError {
    std::string reason;
};

template <class T>
using Decoded = std::variant<T, PacketError>;

// The engine packet of one text frame.
Decoded<EnginePacket> decodeEnginePacket(std::string_view frame);
// The socket.io packet of an engine message's data. Checked here: the type, the
// namespace, the id (at most kMaxAckId), the JSON (at most kMaxJsonDepth deep); an EVENT's data is an array whose
// first element is a text, an ACK's an array; CONNECT carries an object or nothing,
// CONNECT_ERROR a text or an object, DISCONNECT nothing. Binary packets are refused.
Decoded<SocketPacket> decodeSocketPacket(std::string_view text);

// One frame read whole: the engine packet, and for a message its socket.io packet.
struct Frame {
    EnginePacket engine;
    std::optional<SocketPacket> socket;
};
Decoded<Frame> decodeFrame(std::string_view frame);

// The handshake of an engine "open" packet.
struct OpenInfo {
    std::string sid;
    uint32_t pingIntervalMs = 0;
    uint32_t pingTimeoutMs = 0;
};
// Intervals must lie within 1 ms .. 1 hour.
Decoded<OpenInfo> decodeOpen(std::string_view data);

std::string encodeEnginePacket(EngineType type, std::string_view data = {});
// The socket.io packet as engine message data (without the engine's "4").
std::string encodeSocketPacket(const SocketPacket& packet);

// The text of a CONNECT_ERROR payload: the text itself, or an object's "message".
std::string connectErrorText(const Json& data);

// A payload value as the screens keep it: a text as it is, a number in decimal, true and
// false as "1" and "0", anything else (null, arrays, objects) as its JSON text.
std::string scalarText(const Json& value);

} // namespace platform::socketio
