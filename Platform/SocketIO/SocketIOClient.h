// A socket.io client over the WebSocket transport alone (no long polling, no reconnect):
// one namespace per client, events in with their first argument, events out with an
// acknowledgement. The packet logic sits behind a transport interface (a WebSocket, or a
// scripted one in tests) and times everything on the main queue with the current clock.
// Main thread only; every completion and handler runs on the main thread.
#pragma once

#include "Platform/Core/Clock.h"
#include "Platform/SocketIO/SocketIOPacket.h"

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace platform::socketio {

// What carries the text frames. Callbacks come on the main thread, never from inside
// open(), send() or close().
class Transport {
public:
    struct Listener {
        std::function<void()> opened;
        std::function<void(const std::string& text)> text;
        std::function<void()> binary;
        // Once, whatever ended it (also a failed open); not after close().
        std::function<void(const std::string& reason)> closed;
    };
    virtual ~Transport() = default;
    virtual void open(const std::string& url, Listener listener) = 0;
    virtual void send(const std::string& text) = 0;
    // Ends the connection; no callback follows.
    virtual void close() = 0;
};

// The transport over Qt WebSockets (incoming frames above kMaxFrameBytes end it).
std::unique_ptr<Transport> makeWebSocketTransport();

struct Options {
    std::string enginePath = "/socket.io/";
    int eio = 3; // 3 or 4
    Clock::Duration connectTimeout = std::chrono::seconds(10);
    Clock::Duration ackTimeout = std::chrono::seconds(10);
};

// Close reasons.
inline constexpr const char* kClientDisconnect = "io client disconnect";
inline constexpr const char* kServerDisconnect = "io server disconnect";
inline constexpr const char* kTransportClose = "transport close";
inline constexpr const char* kPingTimeout = "ping timeout";
inline constexpr const char* kFrameTooLarge = "frame too large";

// The connection the screens use; the fake of the screen tests implements it too.
class SocketIO {
public:
    // ok, or the reason it failed. Called once.
    using ConnectHandler = std::function<void(bool ok, const std::string& error)>;
    using EventHandler = std::function<void(const Json& first)>;
    // The acknowledgement's first argument (null when it had none), or nothing when none
    // came within the acknowledgement time-out or the server ended the connection first.
    using AckHandler = std::function<void(const std::optional<Json>& first)>;
    using CloseHandler = std::function<void(const std::string& reason)>;

    virtual ~SocketIO() = default;
    // address: http(s)://host[:port]/NAMESPACE?QUERY (ws and wss too); the query goes into
    // the handshake (and, in engine 3, into the CONNECT packet).
    virtual void connect(const std::string& address, ConnectHandler done) = 0;
    // One handler per event name (a second replaces the first).
    virtual void on(const std::string& event, EventHandler handler) = 0;
    // False, and nothing sent, unless connected.
    virtual bool emitWithAck(const std::string& event, const Json& argument, AckHandler ack) = 0;
    // Called once when a connection that was made ends, with why.
    virtual void setCloseHandler(CloseHandler handler) = 0;
    // Leaves the namespace and ends the connection; the close handler hears
    // kClientDisconnect, pending acknowledgements are dropped unheard. A connect under
    // way fails with the same reason.
    virtual void close() = 0;
    virtual bool isConnected() const = 0;
};

// The parts of a socket address, as the client reads it.
struct SocketAddress {
    std::string engineUrl; // ws(s)://host:port + engine path + ?EIO=N&transport=websocket[&query]
    std::string nsp;       // "/" when the path is empty; repeated leading slashes are one
    std::string query;
};
std::optional<SocketAddress> parseSocketAddress(const std::string& address, const Options& options);

class SocketIOClient final : public SocketIO {
public:
    explicit SocketIOClient(Options options = {}, std::unique_ptr<Transport> transport = nullptr);
    // Drops every handler and pending acknowledgement unheard and ends the connection.
    ~SocketIOClient() override;
    SocketIOClient(const SocketIOClient&) = delete;
    SocketIOClient& operator=(const SocketIOClient&) = delete;

    void connect(const std::string& address, ConnectHandler done) override;
    void on(const std::string& event, EventHandler handler) override;
    bool emitWithAck(const std::string& event, const Json& argument, AckHandler ack) override;
    void setCloseHandler(CloseHandler handler) override;
    void close() override;
    bool isConnected() const override { return m_state == State::Connected; }

    const Options& options() const { return m_options; }
    std::size_t pendingAcks() const { return m_acks.size(); }

private:
    enum class State { Idle, Opening, Joining, Connected, Closed };

    void onText(const std::string& text);
    void onMessage(SocketPacket packet);
    void onTransportClosed(const std::string& reason);
    void onOpenPacket(const std::string& data);
    void sendPing();
    void armServerPingDeadline();
    void send(const std::string& text);
    void failConnect(const std::string& reason);
    // Ends a made connection once: the transport, the timers, the close handler.
    void finish(const std::string& reason, bool tellAcks);
    void cancelTimers();
    void after(Clock::Duration delay, const void* tag, std::function<void()> fn);

    Options m_options;
    std::unique_ptr<Transport> m_transport;
    State m_state = State::Idle;
    SocketAddress m_address;
    OpenInfo m_open;
    ConnectHandler m_connectDone;
    CloseHandler m_closeHandler;
    std::map<std::string, EventHandler> m_handlers;
    std::map<uint64_t, AckHandler> m_acks;
    uint64_t m_nextAck = 0;
    bool m_awaitingPong = false;
    // Tags of the delayed calls on the main queue (their addresses only).
    char m_connectTag = 0, m_pingTag = 0, m_pongTag = 0, m_ackTag = 0;
    // Dropped on destruction: a delayed call that still runs finds it gone.
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

// For a program without an event loop of its own (a command-line tool, a test): makes
// the process's Qt application when there is none, then runs Qt's events and the main
// queue until done() holds or `limit` of real time passed; returns done().
bool runEventsUntil(const std::function<bool()>& done, std::chrono::milliseconds limit);

} // namespace platform::socketio
