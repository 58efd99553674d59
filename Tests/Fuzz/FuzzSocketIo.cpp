// socket.io over engine.io, engines 3 and 4: the frames a comment server sends.
//
// The whole input is first one frame through decodeFrame: what it reads must encode and
// read back the same. Then the input is a server's side of one connection, played to
// SocketIOClient over a scripted transport in virtual time:
//   line 1       the engine ("3" or "4") and the namespace ("/" the root, else a named one)
//   each line    one text frame from the server, or a step of the script:
//                "~t<ms>" time passes, "~e" the client emits with an acknowledgement,
//                "~c" the client closes, "~x" the connection drops, "~b" a binary frame.
// Checked: the connect and close reports come at most once each (the close only after a
// made connection), each acknowledgement is heard at most once, every frame the client
// sends reads back through the codec and is for its namespace, and nothing is heard
// once the client is gone.
#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "FuzzPlatform.h"
#include "FuzzSupport.h"
#include "Platform/Core/Clock.h"
#include "Platform/Core/MainQueue.h"
#include "Platform/SocketIO/SocketIOClient.h"
#include "Platform/SocketIO/SocketIOPacket.h"

namespace {

using namespace platform::socketio;
using namespace std::chrono_literals;

void check(bool ok)
{
    if (!ok) std::abort();
}

std::string jsonText(const Json& value)
{
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// A packet the codec reads must encode and read back as the same packet. A number as a
// packet's whole payload runs into the digits of an acknowledgement id (the client never
// sends one), so such a packet is left out; a number too large for a double reads as
// infinite and is written as null, so payloads are compared as written.
void checkRoundTrip(const SocketPacket& p)
{
    if (p.data && p.data->is_number()) return;
    const std::string encoded = encodeSocketPacket(p);
    auto again = decodeSocketPacket(encoded);
    check(std::holds_alternative<SocketPacket>(again));
    const SocketPacket& q = std::get<SocketPacket>(again);
    check(q.type == p.type && q.nsp == p.nsp && q.query == p.query);
    check(q.id == p.id);
    check(q.data.has_value() == p.data.has_value());
    if (p.data) check(jsonText(*q.data) == jsonText(*p.data));
}

struct Script {
    std::vector<std::string> sent;
    Transport::Listener listener;
    bool open = false;
};

// Holds the client's listener until the client closes it or the script drops it.
class ScriptedTransport final : public Transport {
public:
    explicit ScriptedTransport(std::shared_ptr<Script> s) : m_s(std::move(s)) {}
    void open(const std::string&, Listener listener) override
    {
        check(!m_s->open);
        m_s->listener = std::move(listener);
        m_s->open = true;
    }
    void send(const std::string& text) override { m_s->sent.push_back(text); }
    void close() override { m_s->open = false; }

private:
    std::shared_ptr<Script> m_s;
};

constexpr const char* kNamed = "http://127.0.0.1:9/camera_discuss_realtime?camera_id=7&u_id=34";
constexpr const char* kRoot = "http://127.0.0.1:9/?camera_id=7";

struct Heard {
    int connects = 0;
    bool connected = false;
    int closes = 0;
    int events = 0;
    std::vector<int> acks;  // per emit: how often its acknowledgement was heard
    bool gone = false;      // the client was destroyed
};

void play(const std::vector<std::string_view>& lines)
{
    const bool eio4 = !lines[0].empty() && lines[0][0] == '4';
    const bool root = lines[0].size() > 1 && lines[0][1] == '/';
    const std::string nsp = root ? "/" : "/camera_discuss_realtime";

    platform::VirtualClock clock;
    platform::ScopedClock scoped(&clock);
    platform::MainQueue::resetForTesting();
    platform::MainQueue::bindToCurrentThread();

    auto script = std::make_shared<Script>();
    auto heard = std::make_shared<Heard>();
    Options options;
    options.eio = eio4 ? 4 : 3;
    options.connectTimeout = 5s;
    options.ackTimeout = 3s;
    auto client = std::make_unique<SocketIOClient>(options, std::make_unique<ScriptedTransport>(script));
    SocketIOClient* c = client.get();

    client->setCloseHandler([heard](const std::string&) {
        check(!heard->gone && heard->connected);
        ++heard->closes;
        check(heard->closes == 1);
    });
    const auto emit = [heard, c](const Json& argument) {
        const std::size_t n = heard->acks.size();
        const bool sent = c->emitWithAck("camera_discuss", argument, [heard, n](const std::optional<Json>& first) {
            check(!heard->gone);
            if (first) jsonText(*first);
            check(++heard->acks[n] == 1);
        });
        if (sent) heard->acks.push_back(0);
        check(sent == c->isConnected());
    };
    // A comment is answered as the screen answers it: its fields read as texts.
    client->on("camera_discuss", [heard](const Json& first) {
        check(!heard->gone);
        ++heard->events;
        if (first.is_object())
            for (const auto& [key, value] : first.items()) scalarText(value);
    });
    client->on("current_connections", [heard](const Json& first) {
        check(!heard->gone);
        scalarText(first);
    });
    // An event that sends what it heard back, from inside the handler.
    client->on("echo", [emit](const Json& first) { emit(first); });
    // An event whose handler replaces itself while it runs.
    client->on("once", [c, heard](const Json&) {
        c->on("once", [heard](const Json&) { check(!heard->gone); });
    });
    client->connect(root ? kRoot : kNamed, [heard](bool ok, const std::string&) {
        check(!heard->gone);
        ++heard->connects;
        check(heard->connects == 1);
        heard->connected = ok;
    });
    platform::MainQueue::runUntilIdle();

    for (std::size_t i = 1; i < lines.size(); ++i) {
        const std::string line(lines[i]);
        if (line.size() >= 2 && line[0] == '~') {
            switch (line[1]) {
            case 't': {
                unsigned ms = 0;
                std::from_chars(line.data() + 2, line.data() + line.size(), ms);
                // Four steps, so a deadline met in one step can be re-armed in the next.
                for (int step = 0; step < 4; ++step) {
                    clock.advance(std::chrono::milliseconds(std::min(ms, 4'000'000u) / 4));
                    platform::MainQueue::runUntilIdle();
                }
                break;
            }
            case 'e': emit(Json::object({{"content", "你好"}, {"line", i}})); break;
            case 'c': client->close(); break;
            case 'x':
                if (script->open) {
                    script->open = false;
                    script->listener.closed("connection reset");
                }
                break;
            case 'b':
                if (script->open) script->listener.binary();
                break;
            default: break;
            }
        } else if (script->open) {
            script->listener.text(line);
        }
        platform::MainQueue::runUntilIdle();
    }

    // What the client sent reads back through the codec, for its own namespace.
    for (const std::string& text : script->sent) {
        auto frame = decodeFrame(text);
        check(std::holds_alternative<Frame>(frame));
        const Frame& f = std::get<Frame>(frame);
        check(f.engine.type == EngineType::Ping || f.engine.type == EngineType::Pong ||
              f.engine.type == EngineType::Message);
        if (f.socket) {
            check(f.socket->nsp == nsp);
            if (f.socket->type == SocketType::Event) check(f.socket->id.has_value());
        }
    }
    check(heard->closes <= (heard->connected ? 1 : 0));

    client->close();
    const std::size_t pending = client->pendingAcks();
    check(pending == 0);
    client.reset();
    heard->gone = true;
    clock.advance(std::chrono::hours(2));
    platform::MainQueue::runUntilIdle();
    platform::MainQueue::resetForTesting();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    kvfuzz::quietLog();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string input = kvfuzz::text(data, size);

    auto frame = decodeFrame(input);
    if (const Frame* f = std::get_if<Frame>(&frame)) {
        check(encodeEnginePacket(f->engine.type, f->engine.data) == input);
        if (f->socket) checkRoundTrip(*f->socket);
        if (f->engine.type == EngineType::Open) (void)decodeOpen(f->engine.data);
    }

    std::vector<std::string_view> lines;
    std::string_view rest(input);
    while (true) {
        const std::size_t nl = rest.find('\n');
        lines.push_back(rest.substr(0, nl));
        if (nl == std::string_view::npos) break;
        rest.remove_prefix(nl + 1);
    }
    play(lines);
    return 0;
}
