/*
 * Runs a local comment service. Plain HTTP GETs receive a JSON page of a camera's stored comments.
 * WebSocket upgrades on the engine path speak engine.io 3 or 4 with socket.io on top, so clients
 * can join a camera, post comments and receive others' comments and audience counts. Impl builds
 * on ConnectionLoop, whose serving thread calls step, onPolled and onClosed, each under the
 * recursive mutex guarding all shared state. Public setters and getters take that mutex directly,
 * while anything that writes to sockets is posted through later to run on the serving thread.
 */
#include "Standin/CommentServer/CommentServer.h"

#include "Standin/Common/Base64Text.h"
#include "Standin/Common/ConnectionLoop.h"
#include "Standin/Common/QueryText.h"

#include <openssl/sha.h>

#include <algorithm>
#include <cctype>
#include <ctime>
#include <mutex>

namespace standin {

namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;

// Header bytes allowed before the blank line that ends them; buffering more closes the connection.
constexpr std::size_t kMaxHead = 16 * 1024;
// Largest accepted frame payload and largest assembled message, 1 MiB each.
constexpr uint64_t kMaxFrame = 1024 * 1024;
// Only this exact path, trailing slash included, is upgraded.
constexpr const char* kEnginePath = "/socket.io/";

std::string lowerText(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

// An index may be a JSON integer or a numeric string; anything else, or a string stoll rejects,
// counts as 0. E.g. "12" gives 12 and "x" gives 0.
int64_t indexOf(const json& comment) {
    const auto it = comment.find("index");
    if (it == comment.end())
        return 0;
    if (it->is_number_integer())
        return it->get<int64_t>();
    if (it->is_string()) {
        try {
            return std::stoll(it->get<std::string>());
        } catch (...) {
            return 0;
        }
    }
    return 0;
}

// Missing or null gives an empty string; a non-string value gives its JSON text, e.g. 7 becomes
// "7".
std::string textOf(const json& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end() || it->is_null())
        return {};
    return it->is_string() ? it->get<std::string>() : it->dump();
}

// Local time, not UTC, at one-second resolution.
std::string nowText() {
    const std::time_t t = std::time(nullptr);
    std::tm tm{};
    localtime_r(&t, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
    return buf;
}

// Builds one unmasked server frame with FIN set. The length takes one byte below 126, else a 126
// marker and two bytes, else a 127 marker and eight; e.g. a 300-byte text payload starts 81 7E 01
// 2C.
std::string frameOf(uint8_t opcode, const std::string& payload) {
    std::string f;
    f.push_back(static_cast<char>(0x80 | opcode));
    const uint64_t n = payload.size();
    if (n < 126) {
        f.push_back(static_cast<char>(n));
    } else if (n <= 0xffff) {
        f.push_back(static_cast<char>(126));
        f.push_back(static_cast<char>(n >> 8));
        f.push_back(static_cast<char>(n & 0xff));
    } else {
        f.push_back(static_cast<char>(127));
        for (int i = 7; i >= 0; --i)
            f.push_back(static_cast<char>((n >> (8 * i)) & 0xff));
    }
    return f + payload;
}

// Per-connection state on top of the loop's buffers; record and the ping fields mean something
// only once webSocket is set.
struct Conn : LoopConnection {
    bool webSocket = false;
    std::size_t record = 0;  // index into the connections seen
    std::string message;     // a fragmented text message being assembled
    Clock::time_point nextPing{};
    std::optional<Clock::time_point> pongDeadline;  // engine 4: our ping unanswered
    Clock::time_point clientPingDeadline{};         // engine 3: the client's next ping
};

}  // namespace

struct CommentServer::Impl : ConnectionLoop<Conn> {
    explicit Impl(Options o) : ConnectionLoop<Conn>("comments", o.debug), options(o) {}
    ~Impl() override { stopLoop(); }

    Options options;
    // Guards everything below; the serving thread holds it for each step, and closing a
    // connection inside a step takes it again (onClosed), hence recursive.
    mutable std::recursive_mutex mutex;
    // Each value is kept as a JSON array; the key is the camera index as text.
    std::map<std::string, json> comments;  // camera -> array
    // User index to display name and photo URL, used to fill in posted comments.
    std::map<std::string, std::pair<std::string, std::string>> users;
    // One record per upgraded socket, appended in upgrade and never removed, so a Conn's record
    // index stays valid after it closes.
    std::vector<Connection> seen;
    // Every event and ack packet received, in arrival order.
    std::vector<Event> events;
    std::vector<std::string> queries;
    // One-shot settings consumed by the next camera_discuss comment, which resets them to Ok and
    // no forced id.
    AckMode nextAck = AckMode::Ok;
    std::optional<uint64_t> nextAckId;
    bool refuseNamespace = false;
    // Shared by engine sids and namespace sids, so the two never repeat a number.
    uint64_t sidCounter = 0;

    // --- sending ---------------------------------------------------------------------
    void sendText(Conn& c, const std::string& text) {
        trace("conn %zu <- %s", c.id, text.substr(0, 200).c_str());
        c.out += frameOf(0x1, text);
    }
    void sendEvent(Conn& c, const std::string& name, const json& argument) {
        // An event packet is "42", the namespace, a comma and the [name, argument] array, with no
        // ack id.
        sendText(c, std::string("42") + kNamespace + "," + json::array({name, argument}).dump());
    }
    void endWebSocket(Conn& c) {
        // Queues a close frame with a two-byte status; the connection ends once output is flushed.
        c.out += frameOf(0x8, std::string("\x03\xe8", 2));
        c.closeAfterFlush = true;
    }

    void endAllWebSockets() {
        for (auto& c : conns_) {
            if (!c->closed && c->webSocket)
                endWebSocket(*c);
        }
    }

    // Every joined socket of a camera (every joined one for an empty camera).
    template <class Fn>
    void eachJoined(const std::string& camera, Fn fn) {
        // Skips closed and HTTP connections, so record is read only where upgrade set it.
        for (auto& c : conns_) {
            if (c->closed || !c->webSocket)
                continue;
            const Connection& rec = seen[c->record];
            if (rec.joined && (camera.empty() || rec.cameraId == camera))
                fn(*c);
        }
    }
    void tellAudience(const std::string& camera) {
        // Counts first and sends afterwards, so every member receives the same total, itself
        // included.
        int count = 0;
        eachJoined(camera, [&](Conn&) { ++count; });
        eachJoined(camera, [&](Conn& c) { sendEvent(c, "current_connections", count); });
    }
    void leave(Conn& c) {
        Connection& rec = seen[c.record];
        if (!rec.joined)
            return;
        // joined is cleared before the count, so the leaving socket is neither counted nor told.
        rec.joined = false;
        tellAudience(rec.cameraId);
    }

    // --- the loop's hooks ------------------------------------------------------------
    void onAccepted(Conn&) override {}

    void onClosed(Conn& c) override {
        std::lock_guard lock(mutex);
        // HTTP connections have no record to update.
        if (!c.webSocket)
            return;
        seen[c.record].open = false;
        leave(c);
    }

    int nextTimeoutMs() override { return 20; }

    void onPolled() override {
        std::lock_guard lock(mutex);
        const auto now = Clock::now();
        for (auto& c : conns_) {
            if (c->closed || !c->webSocket)
                continue;
            // Engine 4: the server pings every pingInterval and closes when a ping goes unanswered
            // past pingTimeout. A deadline that is already pending is not pushed back by later
            // pings.
            if (seen[c->record].eio == 4) {
                if (c->pongDeadline && now >= *c->pongDeadline) {
                    trace("conn %zu: no pong, closing", c->id);
                    closeConn(*c);
                    continue;
                }
                if (now >= c->nextPing) {
                    sendText(*c, "2");
                    if (!c->pongDeadline)
                        c->pongDeadline = now + options.pingTimeout;
                    c->nextPing = now + options.pingInterval;
                }
            } else if (now >= c->clientPingDeadline) {
                trace("conn %zu: no ping, closing", c->id);
                closeConn(*c);
            }
        }
    }

    bool step(Conn& c) override {
        std::lock_guard lock(mutex);
        // Before the upgrade the input is HTTP; after it, WebSocket frames.
        return c.webSocket ? stepFrame(c) : stepHttp(c);
    }

    // --- HTTP ------------------------------------------------------------------------
    void answerHttp(Conn& c, int status, const std::string& type, const std::string& body) {
        // Any status other than 200 or 404 is labelled Bad Request, and every answer ends the
        // connection once sent.
        const char* reason = status == 200 ? "OK" : status == 404 ? "Not Found" : "Bad Request";
        c.out += "HTTP/1.1 " + std::to_string(status) + " " + reason + "\r\nContent-Type: " + type +
                 "\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
        c.closeAfterFlush = true;
    }

    bool stepHttp(Conn& c) {
        const std::size_t end = c.in.find("\r\n\r\n");
        if (end == std::string::npos) {
            // More than 16 KiB without a complete head closes the connection instead of buffering
            // on.
            if (c.in.size() > kMaxHead)
                closeConn(c);
            return false;
        }
        const std::string head = c.in.substr(0, end);
        c.in.erase(0, end + 4);
        std::size_t lineEnd = head.find("\r\n");
        const std::string requestLine = head.substr(0, lineEnd);
        std::map<std::string, std::string> headers;
        // Header names are lowercased and values lose leading spaces. A repeated header keeps its
        // last value, and lines without a colon are skipped.
        while (lineEnd != std::string::npos) {
            const std::size_t next = head.find("\r\n", lineEnd + 2);
            const std::string line =
                head.substr(lineEnd + 2, next == std::string::npos ? std::string::npos : next - lineEnd - 2);
            const std::size_t colon = line.find(':');
            if (colon != std::string::npos) {
                std::string value = line.substr(colon + 1);
                value.erase(0, value.find_first_not_of(' '));
                headers[lowerText(line.substr(0, colon))] = value;
            }
            lineEnd = next;
        }
        const std::size_t sp1 = requestLine.find(' ');
        const std::size_t sp2 = requestLine.find(' ', sp1 + 1);
        // The request line needs a method, a target and a version separated by spaces.
        if (sp1 == std::string::npos || sp2 == std::string::npos) {
            answerHttp(c, 400, "text/plain", "bad request");
            return false;
        }
        const std::string method = requestLine.substr(0, sp1);
        const std::string target = requestLine.substr(sp1 + 1, sp2 - sp1 - 1);
        const std::size_t q = target.find('?');
        std::string path = target.substr(0, q);
        const std::string query = q == std::string::npos ? "" : target.substr(q + 1);
        // The client joins its base address and the path as they are: "//x" is "/x".
        const std::size_t first = path.find_first_not_of('/');
        // Collapses leading slashes only, e.g. "//live_camera_discuss" becomes
        // "/live_camera_discuss" and an empty path becomes "/".
        path = first == std::string::npos ? "/" : "/" + path.substr(first);
        if (method == "GET" && path == "/live_camera_discuss") {
            // The full target, query included, is kept for commentQueries.
            queries.push_back(target);
            answerHttp(c, 200, "application/json", commentPage(queryValues(query)));
            return false;
        }
        if (method == "GET" && path == kEnginePath && lowerText(headers["upgrade"]) == "websocket") {
            upgrade(c, headers["sec-websocket-key"], queryValues(query));
            return !c.closed;
        }
        answerHttp(c, 404, "text/plain", "not found");
        return false;
    }

    std::string commentPage(const std::map<std::string, std::string>& q) {
        const auto get = [&](const char* k) {
            auto it = q.find(k);
            return it == q.end() ? std::string() : it->second;
        };
        // An unknown camera gives an empty page without adding an entry to comments.
        json all = comments.count(get("camera_index")) ? comments[get("camera_index")] : json::array();
        std::vector<json> list(all.begin(), all.end());
        // Newest first by numeric index; the stable sort keeps stored order among equal indices.
        std::stable_sort(list.begin(), list.end(),
                         [](const json& a, const json& b) { return indexOf(a) > indexOf(b); });
        int64_t count = 10;
        try {
            // count defaults to 10 and is clamped to 0..100; text that stoll rejects keeps the
            // default.
            if (!get("count").empty())
                count = std::clamp<int64_t>(std::stoll(get("count")), 0, 100);
        } catch (...) {
        }
        std::optional<int64_t> to;
        try {
            // to_index is an inclusive upper bound; unparseable text becomes -1, which leaves out
            // every comment with a non-negative index.
            if (!get("to_index").empty())
                to = std::stoll(get("to_index"));
        } catch (...) {
            to = -1;
        }
        json out = json::array();
        // E.g. indices 1 to 15 with count 3 and to_index 9 give 9, 8 and 7.
        for (const json& c : list) {
            if (static_cast<int64_t>(out.size()) >= count)
                break;
            if (to && indexOf(c) > *to)
                continue;  // inclusive
            out.push_back(c);
        }
        return out.dump();
    }

    void upgrade(Conn& c, const std::string& key, std::map<std::string, std::string> query) {
        const std::string eio = query.count("EIO") ? query["EIO"] : "";
        // Only engine 3 or 4 over WebSocket with a key is accepted; anything else gets a 400 with
        // an engine.io-style error body.
        if ((eio != "3" && eio != "4") || query["transport"] != "websocket" || key.empty()) {
            answerHttp(c, 400, "application/json", R"({"code":3,"message":"Bad request"})");
            return;
        }
        unsigned char digest[SHA_DIGEST_LENGTH];
        // The accept value is the base64 SHA-1 of the client's key followed by the fixed WebSocket
        // GUID, as RFC 6455 requires.
        const std::string accept = key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
        SHA1(reinterpret_cast<const unsigned char*>(accept.data()), accept.size(), digest);
        c.out += "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                 "Sec-WebSocket-Accept: " +
                 base64Text(std::string(reinterpret_cast<char*>(digest), sizeof digest)) + "\r\n\r\n";
        c.webSocket = true;
        Connection rec;
        rec.eio = eio == "4" ? 4 : 3;
        // EIO and transport are dropped, so the stored handshake query keeps only the client's
        // other values, such as camera_id and u_id.
        query.erase("EIO");
        query.erase("transport");
        rec.handshakeQuery = std::move(query);
        // record is set before the push, so it is the new entry's index.
        c.record = seen.size();
        seen.push_back(rec);
        json open = {{"sid", "sid" + std::to_string(++sidCounter)},
                     {"upgrades", json::array()},
                     {"pingInterval", options.pingInterval.count()},
                     {"pingTimeout", options.pingTimeout.count()}};
        if (rec.eio == 4)
            open["maxPayload"] = 1000000;
        sendText(c, "0" + open.dump());
        const auto now = Clock::now();
        if (rec.eio == 3) {
            // A socket.io 4 server joins an engine 3 client to "/" by itself.
            sendText(c, "40");
            c.clientPingDeadline = now + options.pingInterval + options.pingTimeout;
        } else {
            // Engine 4: the first server ping goes out one interval after the handshake.
            c.nextPing = now + options.pingInterval;
        }
        trace("conn %zu: WebSocket, engine %d", c.id, rec.eio);
    }

    // --- WebSocket frames ------------------------------------------------------------
    bool stepFrame(Conn& c) {
        if (c.in.size() < 2)
            return false;
        const auto b = [&](std::size_t i) { return static_cast<uint8_t>(c.in[i]); };
        const bool fin = b(0) & 0x80;
        const uint8_t opcode = b(0) & 0x0f;
        const bool masked = b(1) & 0x80;
        uint64_t len = b(1) & 0x7f;
        std::size_t at = 2;
        if (len == 126) {
            if (c.in.size() < 4)
                return false;
            // Extended lengths are big-endian: marker 126 means two more bytes, 127 means eight.
            len = (uint64_t{b(2)} << 8) | b(3);
            at = 4;
        } else if (len == 127) {
            if (c.in.size() < 10)
                return false;
            len = 0;
            for (int i = 0; i < 8; ++i)
                len = (len << 8) | b(2 + i);
            at = 10;
        }
        // Client frames must be masked; an unmasked frame, or one over 1 MiB, closes the
        // connection before its payload is awaited.
        if (!masked || len > kMaxFrame) {
            trace("conn %zu: unmasked or oversize frame", c.id);
            closeConn(c);
            return false;
        }
        // The whole frame must be buffered before anything is consumed, so a frame split across
        // reads waits for the rest.
        if (c.in.size() < at + 4 + len)
            return false;
        const std::string maskKey = c.in.substr(at, 4);
        std::string payload = c.in.substr(at + 4, len);
        c.in.erase(0, at + 4 + len);
        // Unmasks by XOR with the four-byte key, which repeats every four bytes.
        for (std::size_t i = 0; i < payload.size(); ++i)
            payload[i] = static_cast<char>(payload[i] ^ maskKey[i % 4]);
        switch (opcode) {
        // Continuation and text frames build one message, which is handled only when a frame with
        // FIN arrives and closes the connection if it grows past 1 MiB.
        case 0x0:
        case 0x1:
            c.message += payload;
            if (c.message.size() > kMaxFrame) {
                closeConn(c);
                return false;
            }
            if (fin) {
                std::string text = std::move(c.message);
                c.message.clear();
                onEngineText(c, text);
            }
            break;
        case 0x8: endWebSocket(c); break;
        // A ping gets a pong with the same payload; pongs and binary frames are ignored.
        case 0x9: c.out += frameOf(0xA, payload); break;
        default: break;
        }
        // Stops once a close is done or queued, so no further input is handled.
        return !c.closed && !c.closeAfterFlush;
    }

    // --- engine.io and socket.io -----------------------------------------------------
    void onEngineText(Conn& c, const std::string& text) {
        trace("conn %zu -> %s", c.id, text.substr(0, 200).c_str());
        Connection& rec = seen[c.record];
        if (text.empty())
            return;
        // The first character is the engine.io packet type: 1 close, 2 ping, 3 pong, 4 message.
        switch (text[0]) {
        case '1': closeConn(c); return;
        case '2':
            // Only engine 3 answers client pings. It echoes the payload, e.g. "2probe" gets
            // "3probe", and pushes the deadline back.
            if (rec.eio == 3) {
                sendText(c, "3" + text.substr(1));
                c.clientPingDeadline = Clock::now() + options.pingInterval + options.pingTimeout;
            }
            return;
        case '3':
            // A pong clears the pending deadline, so onPolled arms a new one with its next ping.
            if (rec.eio == 4)
                c.pongDeadline.reset();
            return;
        case '4': onSocketPacket(c, text.substr(1)); return;
        default: return;
        }
    }

    void onSocketPacket(Conn& c, const std::string& p) {
        Connection& rec = seen[c.record];
        if (p.empty())
            return;
        const char type = p[0];
        std::size_t at = 1;
        std::string nsp = "/";
        // Parses type, an optional namespace up to the comma, an optional ack id and JSON data;
        // e.g. 2/x,7["a",1] gives type 2, namespace /x, id 7 and data ["a",1].
        if (at < p.size() && p[at] == '/') {
            const std::size_t comma = p.find(',', at);
            nsp = p.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
            at = comma == std::string::npos ? p.size() : comma + 1;
        }
        std::optional<uint64_t> id;
        std::size_t digits = at;
        // At most 12 digits are taken, which keeps stoull within range.
        while (digits < p.size() && std::isdigit(static_cast<unsigned char>(p[digits])) && digits - at < 12)
            ++digits;
        if (digits > at) {
            id = std::stoull(p.substr(at, digits - at));
            at = digits;
        }
        json data = at < p.size() ? json::parse(p.substr(at), nullptr, false) : json();
        // Data that is not valid JSON drops the whole packet.
        if (data.is_discarded())
            return;
        // A connect goes to join for any namespace, so join can refuse the wrong ones.
        if (type == '0') {
            join(c, rec, nsp);
            return;
        }
        // Other packets count only on the served namespace, from a socket that has joined it.
        if (nsp != kNamespace || !rec.joined)
            return;
        if (type == '1') {
            leave(c);
            return;
        }
        if (type == '2' && data.is_array() && !data.empty() && data[0].is_string()) {
            // Every event is logged, camera_discuss or not, before it is handled.
            events.push_back({c.record, data[0].get<std::string>(), data, id});
            if (data[0] == "camera_discuss")
                onComment(c, rec, data.size() > 1 ? data[1] : json(), id);
            return;
        }
        if (type == '3' && data.is_array())
            events.push_back({c.record, "ack", data, id});
    }

    void join(Conn& c, Connection& rec, const std::string& named) {
        // An engine 3 client sends its query after the name; an engine 4 server takes all
        // of it as the namespace's name.
        std::string name = named;
        rec.connectNamespace = named;
        if (rec.eio == 3) {
            const std::size_t q = named.find('?');
            if (q != std::string::npos) {
                rec.connectQuery = queryValues(named.substr(q + 1));
                name = named.substr(0, q);
            }
        }
        // A refusal sends a connect-error packet: a bare string for engine 3, an object with
        // message for engine 4. The socket stays open and unjoined.
        if (refuseNamespace || name != kNamespace) {
            const std::string reason = "Invalid namespace";
            sendText(c, "44" + named + "," + (rec.eio == 3 ? json(reason) : json{{"message", reason}}).dump());
            return;
        }
        // Values from the namespace query take precedence over those from the handshake URL.
        const auto value = [&](const char* key) {
            auto it = rec.connectQuery.find(key);
            if (it != rec.connectQuery.end())
                return it->second;
            it = rec.handshakeQuery.find(key);
            return it == rec.handshakeQuery.end() ? std::string() : it->second;
        };
        rec.cameraId = value("camera_id");
        rec.userId = value("u_id");
        rec.joined = true;
        // Engine 4 connect acks carry a namespace sid; engine 3 ones do not.
        if (rec.eio == 3)
            sendText(c, std::string("40") + kNamespace + ",");
        else
            sendText(c,
                     std::string("40") + kNamespace + "," + json{{"sid", "s" + std::to_string(++sidCounter)}}.dump());
        tellAudience(rec.cameraId);
    }

    void onComment(Conn& c, const Connection& rec, const json& arg, std::optional<uint64_t> id) {
        // The one-shot settings are consumed here even when the comment is then refused or not
        // stored.
        const AckMode mode = nextAck;
        const std::optional<uint64_t> forcedId = nextAckId;
        nextAck = AckMode::Ok;
        nextAckId.reset();
        // Keys in the order the server writes them.
        const auto ack = [&](const nlohmann::ordered_json& first) {
            // An ack goes out only when the client sent an id with its event.
            if (id)
                sendText(c, std::string("43") + kNamespace + "," + std::to_string(*id) +
                                nlohmann::ordered_json::array({first}).dump());
        };
        // None stores nothing and sends no ack.
        if (mode == AckMode::None)
            return;
        if (mode == AckMode::Refuse || !arg.is_object()) {
            ack(nlohmann::ordered_json{{"result", "error"}});
            return;
        }
        // NonObject acks with a bare "OK" string and stores nothing.
        if (mode == AckMode::NonObject) {
            ack(nlohmann::ordered_json("OK"));
            return;
        }
        std::string camera = textOf(arg, "camera_index");
        // Without camera_index in the argument, the comment goes to the socket's own camera.
        if (camera.empty())
            camera = rec.cameraId;
        json& list = comments[camera];
        if (!list.is_array())
            list = json::array();
        // The new index is one past the largest stored one, 1 for an empty list; e.g. stored "3"
        // and "7" give 8. A forced id replaces it.
        int64_t next = 1;
        for (const json& e : list)
            next = std::max(next, indexOf(e) + 1);
        const uint64_t index = forcedId.value_or(static_cast<uint64_t>(next));
        const std::string user = textOf(arg, "user_index");
        const auto who = users.find(user);
        // index is stored as a string but acked as a number. An unknown user gets a fixed prefix
        // plus the user index as name, and an empty photo URL.
        json comment = {{"camera_index", camera},
                        {"index", std::to_string(index)},
                        {"content", textOf(arg, "content")},
                        {"sendtime", nowText()},
                        {"replay_index", textOf(arg, "replay_index")},
                        {"user_index", user},
                        {"name", who == users.end() ? "用户" + user : who->second.first},
                        {"photourl", who == users.end() ? "" : who->second.second}};
        list.push_back(comment);
        ack(nlohmann::ordered_json{{"result", "OK"}, {"id", index}});
        // Sends the comment to the camera's other joined sockets; the sender gets only the ack.
        for (auto& other : conns_) {
            if (other.get() == &c || other->closed || !other->webSocket)
                continue;
            const Connection& o = seen[other->record];
            if (o.joined && o.cameraId == camera)
                sendEvent(*other, "camera_discuss", comment);
        }
    }

    // Runs fn on the serving thread with the state locked.
    void later(std::function<void()> fn) {
        post([this, fn = std::move(fn)] {
            std::lock_guard lock(mutex);
            fn();
        });
    }
};

CommentServer::CommentServer() : CommentServer(Options{}) {}
CommentServer::CommentServer(Options options) : impl_(std::make_unique<Impl>(options)) {}
CommentServer::~CommentServer() = default;

bool CommentServer::start(uint16_t port) {
    return impl_->startLoop(port);
}
void CommentServer::stop() {
    impl_->stopLoop();
}
uint16_t CommentServer::port() const {
    return impl_->port();
}
std::string CommentServer::baseUrl() const {
    // The loopback address with the bound port and a trailing slash.
    return "http://127.0.0.1:" + std::to_string(port()) + "/";
}

void CommentServer::setComments(const std::string& cameraIndex, nlohmann::json list) {
    std::lock_guard lock(impl_->mutex);
    // A non-array list is stored as an empty array.
    impl_->comments[cameraIndex] = list.is_array() ? std::move(list) : json::array();
}

nlohmann::json CommentServer::comments(const std::string& cameraIndex) const {
    std::lock_guard lock(impl_->mutex);
    auto it = impl_->comments.find(cameraIndex);
    return it == impl_->comments.end() ? json::array() : it->second;
}

bool CommentServer::loadComments(const nlohmann::json& document) {
    if (!document.is_object())
        return false;
    // Every value is checked before any is stored, so a document with one non-array value changes
    // nothing.
    for (auto it = document.begin(); it != document.end(); ++it) {
        if (!it->is_array())
            return false;
    }
    for (auto it = document.begin(); it != document.end(); ++it)
        setComments(it.key(), it.value());
    return true;
}

void CommentServer::setUser(const std::string& userIndex, const std::string& name, const std::string& photoUrl) {
    std::lock_guard lock(impl_->mutex);
    impl_->users[userIndex] = {name, photoUrl};
}

void CommentServer::setNextAck(AckMode mode, std::optional<uint64_t> ackId) {
    std::lock_guard lock(impl_->mutex);
    // Applies only to the next camera_discuss comment.
    impl_->nextAck = mode;
    impl_->nextAckId = ackId;
}

void CommentServer::setRefuseNamespace(bool refuse) {
    std::lock_guard lock(impl_->mutex);
    // Affects later connect packets only; sockets already joined stay joined.
    impl_->refuseNamespace = refuse;
}

void CommentServer::pushEvent(const std::string& cameraIndex, const std::string& name, const nlohmann::json& argument) {
    Impl* impl = impl_.get();
    // Runs on the serving thread; an empty cameraIndex reaches every joined socket.
    impl->later([impl, cameraIndex, name, argument] {
        impl->eachJoined(cameraIndex, [&](Conn& c) { impl->sendEvent(c, name, argument); });
    });
}

void CommentServer::pushRaw(const std::string& text) {
    Impl* impl = impl_.get();
    // The text goes out as one frame exactly as given, with no socket.io wrapping.
    impl->later([impl, text] { impl->eachJoined("", [&](Conn& c) { impl->sendText(c, text); }); });
}

void CommentServer::closeNamespace() {
    Impl* impl = impl_.get();
    impl->later([impl] {
        impl->eachJoined("", [&](Conn& c) {
            // Sends a namespace disconnect and unjoins the socket without sending anyone a new
            // count; the WebSocket stays open.
            impl->sendText(c, std::string("41") + kNamespace + ",");
            impl->seen[c.record].joined = false;
        });
    });
}

void CommentServer::closeEngine() {
    Impl* impl = impl_.get();
    // Ends every WebSocket, joined or not, with a close frame.
    impl->later([impl] { impl->endAllWebSockets(); });
}

std::vector<CommentServer::Connection> CommentServer::connections() const {
    std::lock_guard lock(impl_->mutex);
    // Returns a copy, so the caller can read it while the server keeps running.
    return impl_->seen;
}

std::vector<CommentServer::Event> CommentServer::events() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->events;
}

std::vector<std::string> CommentServer::commentQueries() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->queries;
}

}  // namespace standin
