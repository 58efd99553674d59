/*
 * Runs the socket.io client as a state machine on the main thread: Idle, then Opening until the
 * engine's OPEN packet, then Joining until the namespace's CONNECT, then Connected, and finally
 * Closed. Transport callbacks enter through onText and onTransportClosed. An end before the
 * connection is made goes through failConnect, and an end after it through finish; each closes the
 * transport, cancels the four tagged timers and reports once. Every delayed call goes through
 * after(), which checks the shared alive flag, so a call that outlives the client does nothing.
 */
#include "Platform/SocketIO/SocketIOClient.h"

#include "Platform/Core/Log.h"
#include "Platform/Core/MainQueue.h"

#include <algorithm>
#include <cctype>

namespace platform::socketio {

namespace {

constexpr const char* kTag = "socket.io";

// Each byte passes through unsigned char first, because std::tolower on a negative char value is
// undefined.
std::string lower(std::string s)
{
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

} // namespace

std::optional<SocketAddress> parseSocketAddress(const std::string& address, const Options& options)
{
    const std::size_t colon = address.find("://");
    if (colon == std::string::npos)
        return std::nullopt;
    const std::string scheme = lower(address.substr(0, colon));
    std::string wsScheme;
    if (scheme == "http" || scheme == "ws")
        wsScheme = "ws";
    else if (scheme == "https" || scheme == "wss")
        wsScheme = "wss";
    else
        return std::nullopt;
    std::string rest = address.substr(colon + 3);
    if (const std::size_t hash = rest.find('#'); hash != std::string::npos)
        rest.resize(hash);
    const std::size_t pathAt = rest.find_first_of("/?");
    const std::string authority = rest.substr(0, pathAt);
    // An empty authority, or one holding a space, '@' or a backslash, makes the whole address
    // unusable.
    if (authority.empty() || authority.find_first_of(" @\\") != std::string::npos)
        return std::nullopt;
    std::string path, query;
    if (pathAt != std::string::npos) {
        std::string tail = rest.substr(pathAt);
        const std::size_t q = tail.find('?');
        if (q != std::string::npos) {
            query = tail.substr(q + 1);
            tail.resize(q);
        }
        path = tail;
    }
    // A base address that ends in "/" joined with "/name" gives "//name": one namespace.
    const std::size_t first = path.find_first_not_of('/');
    SocketAddress out;
    // An empty path, or one of slashes only such as "///", gives the namespace "/".
    out.nsp = first == std::string::npos ? "/" : "/" + path.substr(first);
    out.query = query;
    std::string enginePath = options.enginePath.empty() ? "/socket.io/" : options.enginePath;
    // An engine path given as "engine.io/" becomes "/engine.io/", so it joins the authority with a
    // slash.
    if (enginePath.front() != '/')
        enginePath.insert(enginePath.begin(), '/');
    out.engineUrl = wsScheme + "://" + authority + enginePath + "?EIO=" + std::to_string(options.eio) +
                    "&transport=websocket" + (query.empty() ? "" : "&" + query);
    return out;
}

// A null transport means the WebSocket transport.
SocketIOClient::SocketIOClient(Options options, std::unique_ptr<Transport> transport)
    : m_options(std::move(options)), m_transport(transport ? std::move(transport) : makeWebSocketTransport())
{
    // Any engine version other than 4 is forced to 3; for example, 2 or 5 both become 3.
    if (m_options.eio != 4)
        m_options.eio = 3;
}

// The alive flag drops first, so a delayed call already taken off the queue finds the client gone.
// The transport is closed only when it was opened and not yet closed, and no callback follows that
// close.
SocketIOClient::~SocketIOClient()
{
    *m_alive = false;
    cancelTimers();
    m_handlers.clear();
    m_acks.clear();
    m_connectDone = nullptr;
    m_closeHandler = nullptr;
    if (m_state != State::Idle && m_state != State::Closed)
        m_transport->close();
}

void SocketIOClient::after(Clock::Duration delay, const void* tag, std::function<void()> fn)
{
    // A weak reference is captured: once the client is destroyed, lock() fails and fn is skipped.
    std::weak_ptr<bool> alive = m_alive;
    MainQueue::postAfter(delay, tag, [alive, fn = std::move(fn)] {
        if (auto a = alive.lock(); a && *a)
            fn();
    });
}

void SocketIOClient::cancelTimers()
{
    // The tags are the addresses of the four char members, so a single cancel drops every call
    // posted under one of them.
    for (const void* tag : {&m_connectTag, &m_pingTag, &m_pongTag, &m_ackTag})
        MainQueue::cancel(tag);
}

void SocketIOClient::connect(const std::string& address, ConnectHandler done)
{
    if (m_state != State::Idle) {
        // A client connects only once. A second call reports "already used" later, through the
        // main queue, and leaves the running connection and its handler alone.
        after(Clock::Duration::zero(), &m_connectTag, [done] { done(false, "already used"); });
        return;
    }
    auto parsed = parseSocketAddress(address, m_options);
    if (!parsed) {
        // A bad address still moves the state to Closed, so this client can never connect
        // afterwards; done runs later, never inside connect().
        m_state = State::Closed;
        platform::logWarning(kTag, "connect failed: not a socket address: " + address);
        after(Clock::Duration::zero(), &m_connectTag, [done] { done(false, "bad address"); });
        return;
    }
    m_address = std::move(*parsed);
    m_connectDone = std::move(done);
    m_state = State::Opening;
    // One deadline covers both Opening and Joining. It is cancelled when the namespace's CONNECT
    // arrives, and failConnect ignores it after that.
    after(m_options.connectTimeout, &m_connectTag, [this] { failConnect("connect timeout"); });
    Transport::Listener listener;
    std::weak_ptr<bool> alive = m_alive;
    const auto guard = [alive] {
        auto a = alive.lock();
        return a && *a;
    };
    // The transport's open event changes nothing; only the engine's OPEN packet moves the state
    // on.
    listener.opened = [] {};
    listener.text = [this, guard](const std::string& text) {
        if (guard())
            onText(text);
    };
    listener.binary = [guard] {
        if (guard())
            platform::logWarning(kTag, "binary frame dropped");
    };
    listener.closed = [this, guard](const std::string& reason) {
        if (guard())
            onTransportClosed(reason);
    };
    m_transport->open(m_address.engineUrl, std::move(listener));
}

void SocketIOClient::on(const std::string& event, EventHandler handler)
{
    m_handlers[event] = std::move(handler);
}

void SocketIOClient::setCloseHandler(CloseHandler handler)
{
    m_closeHandler = std::move(handler);
}

bool SocketIOClient::emitWithAck(const std::string& event, const Json& argument, AckHandler ack)
{
    if (m_state != State::Connected)
        return false;
    const uint64_t id = m_nextAck;
    // Ids run 0, 1, 2 and so on, and wrap to 0 after kMaxAckId.
    m_nextAck = m_nextAck >= kMaxAckId ? 0 : m_nextAck + 1;
    SocketPacket p;
    p.type = SocketType::Event;
    p.nsp = m_address.nsp;
    p.id = id;
    p.data = Json::array({event, argument});
    if (ack) {
        m_acks[id] = std::move(ack);
        // Every acknowledgement has its own timer, all under m_ackTag so cancelTimers drops them
        // together. A timer that fires after its answer came finds no entry and returns.
        after(m_options.ackTimeout, &m_ackTag, [this, id] {
            auto it = m_acks.find(id);
            if (it == m_acks.end())
                return;
            AckHandler handler = std::move(it->second);
            m_acks.erase(it);
            platform::logWarning(kTag, "no acknowledgement " + std::to_string(id) + " in time");
            handler(std::nullopt);
        });
    }
    send(encodeEnginePacket(EngineType::Message, encodeSocketPacket(p)));
    return true;
}

void SocketIOClient::close()
{
    if (m_state == State::Idle || m_state == State::Closed)
        return;
    // A close during Opening or Joining is a failed connect: the connect handler hears
    // kClientDisconnect, and the close handler is not called.
    if (m_state != State::Connected) {
        failConnect(kClientDisconnect);
        return;
    }
    SocketPacket p;
    p.type = SocketType::Disconnect;
    p.nsp = m_address.nsp;
    send(encodeEnginePacket(EngineType::Message, encodeSocketPacket(p)));
    // tellAcks is false, so pending acknowledgement handlers are dropped without being called.
    finish(kClientDisconnect, false);
}

void SocketIOClient::send(const std::string& text)
{
    m_transport->send(text);
}

void SocketIOClient::failConnect(const std::string& reason)
{
    // Only Opening and Joining act, so a later timeout or transport close after a failure does
    // nothing.
    if (m_state == State::Connected || m_state == State::Closed || m_state == State::Idle)
        return;
    m_state = State::Closed;
    cancelTimers();
    m_transport->close();
    platform::logWarning(kTag, "connect failed: " + reason);
    // The handler is taken out and the member emptied before the call, so it runs at most once.
    // Nothing of the client is touched after it runs.
    ConnectHandler done = std::move(m_connectDone);
    m_connectDone = nullptr;
    if (done)
        done(false, reason);
}

void SocketIOClient::finish(const std::string& reason, bool tellAcks)
{
    if (m_state != State::Connected)
        return;
    m_state = State::Closed;
    cancelTimers();
    m_transport->close();
    platform::logInfo(kTag, "closed: " + reason);
    // The pending acknowledgements move to a local map before any handler runs; state is already
    // Closed, so a handler's new emitWithAck returns false.
    auto acks = std::move(m_acks);
    m_acks.clear();
    std::weak_ptr<bool> alive = m_alive;
    if (tellAcks) {
        for (auto& [id, handler] : acks) {
            handler(std::nullopt);
            // An acknowledgement handler may destroy the client. The loop then stops at once, and
            // the close handler is skipped with the rest.
            if (alive.expired() || !*alive.lock())
                return;
        }
    }
    CloseHandler handler = std::move(m_closeHandler);
    m_closeHandler = nullptr;
    if (handler)
        handler(reason);
}

void SocketIOClient::onTransportClosed(const std::string& reason)
{
    // Before the connection is made, the transport's reason becomes the connect failure, with
    // kTransportClose when that reason is empty.
    if (m_state == State::Connected)
        finish(kTransportClose, true);
    else
        failConnect(reason.empty() ? kTransportClose : reason);
}

void SocketIOClient::onText(const std::string& text)
{
    if (m_state == State::Idle || m_state == State::Closed)
        return;
    // Oversized frames end the connection before any decoding is attempted.
    if (text.size() > kMaxFrameBytes) {
        platform::logWarning(kTag, "frame of " + std::to_string(text.size()) + " bytes closes the connection");
        if (m_state == State::Connected)
            finish(kFrameTooLarge, true);
        else
            failConnect(kFrameTooLarge);
        return;
    }
    auto decoded = decodeEnginePacket(text);
    if (auto* e = std::get_if<PacketError>(&decoded)) {
        platform::logWarning(kTag, "packet dropped: " + e->reason);
        return;
    }
    EnginePacket& packet = std::get<EnginePacket>(decoded);
    switch (packet.type) {
    case EngineType::Open: onOpenPacket(packet.data); return;
    case EngineType::Close: onTransportClosed(kTransportClose); return;
    case EngineType::Ping:
        // In engine 4 the server pings. Each ping is answered with a pong carrying the same data
        // and restarts the server-ping deadline. Pings during Opening are ignored.
        if (m_options.eio == 4 && m_state != State::Opening) {
            send(encodeEnginePacket(EngineType::Pong, packet.data));
            armServerPingDeadline();
        }
        return;
    case EngineType::Pong:
        // In engine 3 the client pings, and a pong clears the pending pong deadline.
        if (m_options.eio == 3) {
            m_awaitingPong = false;
            MainQueue::cancel(&m_pongTag);
        }
        return;
    case EngineType::Message: {
        if (m_state == State::Opening) {
            platform::logWarning(kTag, "message before the handshake dropped");
            return;
        }
        auto socket = decodeSocketPacket(packet.data);
        if (auto* e = std::get_if<PacketError>(&socket)) {
            platform::logWarning(kTag, "packet dropped: " + e->reason);
            return;
        }
        onMessage(std::move(std::get<SocketPacket>(socket)));
        return;
    }
    case EngineType::Upgrade:
    case EngineType::Noop: return;
    }
}

void SocketIOClient::onOpenPacket(const std::string& data)
{
    // Only the first OPEN packet counts; later ones are ignored.
    if (m_state != State::Opening)
        return;
    auto open = decodeOpen(data);
    if (auto* e = std::get_if<PacketError>(&open)) {
        failConnect(e->reason);
        return;
    }
    m_open = std::get<OpenInfo>(open);
    m_state = State::Joining;
    if (m_options.eio == 3)
        after(std::chrono::milliseconds(m_open.pingIntervalMs), &m_pingTag, [this] { sendPing(); });
    else
        armServerPingDeadline();
    // An engine 3 server joins "/" by itself and reads the query from the CONNECT packet;
    // an engine 4 server would take a query there as part of the namespace's name.
    if (m_address.nsp == "/" && m_options.eio == 3)
        return;
    SocketPacket p;
    p.type = SocketType::Connect;
    p.nsp = m_address.nsp;
    if (m_options.eio == 3)
        p.query = m_address.query;
    std::string text = encodeSocketPacket(p);
    // With namespace "/", reached here only under engine 4, the packet is the bare CONNECT type
    // "0" with no namespace.
    if (m_address.nsp == "/")
        text = "0";
    send(encodeEnginePacket(EngineType::Message, text));
}

void SocketIOClient::sendPing()
{
    if (m_state != State::Joining && m_state != State::Connected)
        return;
    send(encodeEnginePacket(EngineType::Ping));
    // Only one pong deadline runs at a time, so further pings do not push it back; it ends when a
    // pong clears m_awaitingPong.
    if (!m_awaitingPong) {
        m_awaitingPong = true;
        after(std::chrono::milliseconds(m_open.pingTimeoutMs), &m_pongTag, [this] {
            if (m_state == State::Connected)
                finish(kPingTimeout, true);
            else
                failConnect(kPingTimeout);
        });
    }
    after(std::chrono::milliseconds(m_open.pingIntervalMs), &m_pingTag, [this] { sendPing(); });
}

void SocketIOClient::armServerPingDeadline()
{
    MainQueue::cancel(&m_pongTag);
    // Example: pingInterval 25000 and pingTimeout 20000 give 45000 ms without a server ping before
    // the connection ends. The sum is taken in 64 bits.
    after(std::chrono::milliseconds(uint64_t{m_open.pingIntervalMs} + m_open.pingTimeoutMs), &m_pongTag, [this] {
        if (m_state == State::Connected)
            finish(kPingTimeout, true);
        else
            failConnect(kPingTimeout);
    });
}

void SocketIOClient::onMessage(SocketPacket packet)
{
    // Packets for any other namespace are dropped. The exception is the CONNECT for "/", which an
    // engine 3 server sends unasked and which is dropped without a warning.
    if (packet.nsp != m_address.nsp) {
        // Engine 3 servers also join "/" unasked.
        if (!(packet.nsp == "/" && packet.type == SocketType::Connect))
            platform::logWarning(kTag, "packet for namespace " + packet.nsp + " dropped");
        return;
    }
    switch (packet.type) {
    case SocketType::Connect:
        if (m_state == State::Joining) {
            m_state = State::Connected;
            MainQueue::cancel(&m_connectTag);
            platform::logInfo(kTag, "connected to " + m_address.nsp);
            ConnectHandler done = std::move(m_connectDone);
            m_connectDone = nullptr;
            if (done)
                done(true, {});
        }
        return;
    case SocketType::ConnectError:
        if (m_state == State::Joining)
            failConnect("refused: " + connectErrorText(*packet.data));
        return;
    case SocketType::Disconnect:
        if (m_state == State::Connected)
            finish(kServerDisconnect, true);
        else
            failConnect(kServerDisconnect);
        return;
    case SocketType::Event: {
        if (m_state != State::Connected)
            return;
        const std::string name = (*packet.data)[0].get<std::string>();
        auto it = m_handlers.find(name);
        if (it == m_handlers.end())
            return;
        EventHandler handler = it->second; // may replace itself while it runs
        handler(packet.data->size() > 1 ? (*packet.data)[1] : Json());
        return;
    }
    case SocketType::Ack: {
        // An acknowledgement whose id is unknown, or already timed out, is only logged.
        auto it = m_acks.find(*packet.id);
        if (it == m_acks.end()) {
            platform::logWarning(kTag, "acknowledgement " + std::to_string(*packet.id) + " not awaited");
            return;
        }
        AckHandler handler = std::move(it->second);
        m_acks.erase(it);
        handler(packet.data->empty() ? Json() : (*packet.data)[0]);
        return;
    }
    }
}

} // namespace platform::socketio
