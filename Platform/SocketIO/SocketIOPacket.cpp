/*
 * Turns WebSocket text frames into engine.io and socket.io packets and back, refusing anything
 * malformed with a PacketError that carries a reason. decodeFrame runs decodeEnginePacket on the
 * whole frame and, only for a Message, decodeSocketPacket on the rest; decodeOpen reads the data
 * of an Open packet. Each JSON payload is checked by nestedWithin before the nlohmann parser sees
 * it, and the parser runs with exceptions off, so bad text becomes an empty optional rather than a
 * throw. The encoders write the text forms the decoders read, and the last two helpers flatten
 * payload values into text.
 */
#include "Platform/SocketIO/SocketIOPacket.h"

#include <charconv>

namespace platform::socketio {

namespace {

// Wraps a reason so a function returning Decoded<T> can return it directly as the PacketError
// alternative of the variant.
PacketError error(std::string reason)
{
    return PacketError{std::move(reason)};
}

// Whether the arrays and objects of JSON text nest at most `limit` deep (exact for valid
// JSON; anything else the parser refuses anyway).
bool nestedWithin(std::string_view text, std::size_t limit)
{
    std::size_t depth = 0;
    bool inString = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (inString) {
            // A backslash skips the next character, so an escaped quote does not end the string,
            // and brackets inside strings are never counted.
            if (c == '\\')
                ++i;
            else if (c == '"')
                inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            if (++depth > limit)
                return false;
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return true;
}

std::optional<Json> parseJson(std::string_view text)
{
    if (!nestedWithin(text, kMaxJsonDepth))
        return std::nullopt;
    // The last argument false turns off exceptions: invalid text comes back as a discarded value,
    // tested next, instead of throwing.
    Json value = Json::parse(text.begin(), text.end(), nullptr, false);
    if (value.is_discarded())
        return std::nullopt;
    return value;
}

// Indent -1 writes compact text with no line breaks, and ensure_ascii false leaves non-ASCII
// characters unescaped.
std::string dump(const Json& value)
{
    // A text that is not UTF-8 is sent with U+FFFD in place of its bad bytes.
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

} // namespace

Decoded<EnginePacket> decodeEnginePacket(std::string_view frame)
{
    // The size is checked before anything else, so an oversized frame is refused without reading
    // it.
    if (frame.size() > kMaxFrameBytes)
        return error("frame of " + std::to_string(frame.size()) + " bytes, more than the limit");
    if (frame.empty())
        return error("empty frame");
    // Engine 3 sends binary data in text frames as "b4<base64>"; this client takes none.
    const char c = frame[0];
    // Only the digits 0 to 6 map onto EngineType: the digit minus '0' is the enum value, so "4abc"
    // gives Message with data "abc".
    if (c < '0' || c > '6')
        return error(std::string("unknown engine packet type '") + c + "'");
    EnginePacket p;
    p.type = static_cast<EngineType>(c - '0');
    p.data.assign(frame.substr(1));
    return p;
}

Decoded<SocketPacket> decodeSocketPacket(std::string_view text)
{
    if (text.empty())
        return error("empty socket.io packet");
    const char c = text[0];
    // Binary event and binary ack packets are refused outright, before any other check.
    if (c == '5' || c == '6')
        return error("binary socket.io packet");
    if (c < '0' || c > '4')
        return error(std::string("unknown socket.io packet type '") + c + "'");
    SocketPacket p;
    p.type = static_cast<SocketType>(c - '0');
    std::size_t at = 1;
    // A namespace is present only when '/' directly follows the type digit; it runs to the first
    // comma, or to the end when there is none. Example: "2/chat?x=1,5[\"a\"]" gives nsp "/chat",
    // query "x=1", and leaves at on the '5'.
    if (at < text.size() && text[at] == '/') {
        const std::size_t comma = text.find(',', at);
        std::string_view nsp = text.substr(at, comma == std::string_view::npos ? std::string_view::npos : comma - at);
        at = comma == std::string_view::npos ? text.size() : comma + 1;
        if (const std::size_t q = nsp.find('?'); q != std::string_view::npos) {
            p.query.assign(nsp.substr(q + 1));
            nsp = nsp.substr(0, q);
        }
        p.nsp.assign(nsp);
    }
    // A run of digits right after the namespace is the acknowledgement id; with no digits, id
    // stays empty.
    std::size_t digits = at;
    while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9')
        ++digits;
    if (digits > at) {
        uint64_t id = 0;
        const auto [end, ec] = std::from_chars(text.data() + at, text.data() + digits, id);
        // from_chars reports an error past the range of uint64_t, and anything above kMaxAckId is
        // refused as well: 2147483647 passes, 2147483648 does not.
        if (ec != std::errc() || end != text.data() + digits || id > kMaxAckId)
            return error("acknowledgement id out of range: " + std::string(text.substr(at, digits - at)));
        p.id = id;
        at = digits;
    }
    // Everything left must be one JSON value; an empty rest leaves data unset.
    const std::string_view payload = text.substr(at);
    if (!payload.empty()) {
        if (!nestedWithin(payload, kMaxJsonDepth))
            return error("payload nested more than " + std::to_string(kMaxJsonDepth) + " deep");
        auto json = parseJson(payload);
        if (!json)
            return error("payload is not JSON");
        p.data = std::move(*json);
    }
    // After these checks, callers can read (*data)[0] of an Event as a string without testing
    // again.
    switch (p.type) {
    case SocketType::Event:
        if (!p.data || !p.data->is_array() || p.data->empty())
            return error("event without an argument array");
        if (!(*p.data)[0].is_string())
            return error("event name is not a text");
        break;
    case SocketType::Ack:
        // An Ack needs both an id and an array, which may be empty.
        if (!p.id)
            return error("acknowledgement without an id");
        if (!p.data || !p.data->is_array())
            return error("acknowledgement without an argument array");
        break;
    case SocketType::Connect:
        if (p.data && !p.data->is_object())
            return error("connect payload is not an object");
        break;
    case SocketType::ConnectError:
        if (!p.data || !(p.data->is_string() || p.data->is_object()))
            return error("connect error without a text or an object");
        break;
    case SocketType::Disconnect: break;
    }
    return p;
}

Decoded<Frame> decodeFrame(std::string_view frame)
{
    auto engine = decodeEnginePacket(frame);
    if (auto* e = std::get_if<PacketError>(&engine))
        return *e;
    Frame f;
    f.engine = std::move(std::get<EnginePacket>(engine));
    // Only a Message carries a socket.io packet. An error in it fails the whole frame, so the
    // caller never gets a half-decoded frame.
    if (f.engine.type == EngineType::Message) {
        auto socket = decodeSocketPacket(f.engine.data);
        if (auto* e = std::get_if<PacketError>(&socket))
            return *e;
        f.socket = std::move(std::get<SocketPacket>(socket));
    }
    return f;
}

Decoded<OpenInfo> decodeOpen(std::string_view data)
{
    auto json = parseJson(data);
    if (!json || !json->is_object())
        return error("open packet is not an object");
    OpenInfo info;
    const auto sid = json->find("sid");
    if (sid == json->end() || !sid->is_string())
        return error("open packet without a sid");
    info.sid = sid->get<std::string>();
    // Accepts only integers from 1 to 3600000 ms. A float, a string or a missing key gives
    // nullopt, which fails the whole packet: 25000 passes, while 0 and 3600001 are refused.
    const auto interval = [&](const char* key) -> std::optional<uint32_t> {
        const auto it = json->find(key);
        if (it == json->end() || !it->is_number_integer())
            return std::nullopt;
        const int64_t v = it->get<int64_t>();
        if (v < 1 || v > 3600 * 1000)
            return std::nullopt;
        return static_cast<uint32_t>(v);
    };
    const auto pingInterval = interval("pingInterval");
    const auto pingTimeout = interval("pingTimeout");
    if (!pingInterval || !pingTimeout)
        return error("open packet without ping interval and time-out in range");
    info.pingIntervalMs = *pingInterval;
    info.pingTimeoutMs = *pingTimeout;
    return info;
}

std::string encodeEnginePacket(EngineType type, std::string_view data)
{
    // The type digit is '0' plus the enum value: Ping gives "2", and Message with data "2[...]"
    // gives "42[...]".
    std::string out(1, static_cast<char>('0' + static_cast<int>(type)));
    out.append(data);
    return out;
}

std::string encodeSocketPacket(const SocketPacket& packet)
{
    std::string out(1, static_cast<char>('0' + static_cast<int>(packet.type)));
    // The default namespace "/" is left out unless a query must be written, which the decoder
    // reads back as "/".
    const bool named = packet.nsp != "/" || !packet.query.empty();
    if (named) {
        out += packet.nsp;
        if (!packet.query.empty())
            out += "?" + packet.query;
    }
    // The comma separates a written namespace from what follows; Connect and Disconnect get it
    // even when nothing follows. Example: an Event on "/chat" with id 7 and data ["m"] encodes as
    // "2/chat,7[\"m\"]", and on "/" as "27[\"m\"]".
    if (named &&
        (packet.id || packet.data || packet.type == SocketType::Connect || packet.type == SocketType::Disconnect))
        out += ",";
    if (packet.id)
        out += std::to_string(*packet.id);
    if (packet.data)
        out += dump(*packet.data);
    return out;
}

std::string connectErrorText(const Json& data)
{
    if (data.is_string())
        return data.get<std::string>();
    if (data.is_object()) {
        // A "message" that is not a string is returned as its JSON text. An object without
        // "message" falls through to the JSON of the whole object.
        const auto it = data.find("message");
        if (it != data.end())
            return it->is_string() ? it->get<std::string>() : dump(*it);
    }
    return dump(data);
}

std::string scalarText(const Json& value)
{
    if (value.is_string())
        return value.get<std::string>();
    // Booleans are tested before the final dump so they read "1" and "0"; numbers reach dump and
    // come out in decimal.
    if (value.is_boolean())
        return value.get<bool>() ? "1" : "0";
    if (value.is_null())
        return {};
    return dump(value);
}

} // namespace platform::socketio
