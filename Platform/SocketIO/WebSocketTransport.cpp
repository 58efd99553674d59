// The WebSocket transport over Qt WebSockets, and the event loop helper of tools.
#include "Platform/SocketIO/SocketIOClient.h"

#include "Platform/Core/Log.h"
#include "Platform/Core/MainQueue.h"

#include <QCoreApplication>
#include <QUrl>
#include <QWebSocket>

#include <thread>

namespace platform::socketio {

namespace {

// Qt's sockets need the process's application object; a tool has none of its own.
void ensureApplication()
{
    // An existing application object is used as it is. Otherwise one is created once and kept for
    // the life of the process.
    if (QCoreApplication::instance())
        return;
    // These are static because QCoreApplication keeps references to argc and argv for as long as
    // it lives.
    static int argc = 1;
    static char name[] = "kinderview";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* app = new QCoreApplication(argc, argv);
    (void)app;
}

// Owns at most one QWebSocket at a time and forwards its signals to the Listener given to open().
// Each connection uses the socket as its context, so once close() disconnects the socket, no
// callback reaches this transport.
class WebSocketTransport final : public Transport {
public:
    ~WebSocketTransport() override { close(); }

    void open(const std::string& url, Listener listener) override
    {
        // Reopening first tears down any earlier socket and its callbacks. It then resets
        // m_reported so the new connection can report its end once.
        close();
        ensureApplication();
        m_listener = std::move(listener);
        m_reported = false;
        m_socket = new QWebSocket();
        // Larger frames end the connection before they are read whole.
        m_socket->setMaxAllowedIncomingFrameSize(kMaxFrameBytes);
        m_socket->setMaxAllowedIncomingMessageSize(kMaxFrameBytes);
        QObject::connect(m_socket, &QWebSocket::connected, m_socket, [this] {
            if (m_listener.opened)
                m_listener.opened();
        });
        QObject::connect(m_socket, &QWebSocket::textMessageReceived, m_socket, [this](const QString& text) {
            // The text is passed on as UTF-8 bytes, the form the packet decoders read.
            const QByteArray bytes = text.toUtf8();
            if (m_listener.text)
                m_listener.text(std::string(bytes.constData(), static_cast<std::size_t>(bytes.size())));
        });
        QObject::connect(m_socket, &QWebSocket::binaryMessageReceived, m_socket, [this](const QByteArray&) {
            if (m_listener.binary)
                m_listener.binary();
        });
#if QT_VERSION >= QT_VERSION_CHECK(6, 5, 0)
        // From Qt 6.5 the error signal is errorOccurred; earlier versions use the overloaded error
        // signal. Both paths connect the same handler.
        const auto errorSignal = &QWebSocket::errorOccurred;
#else
        const auto errorSignal = QOverload<QAbstractSocket::SocketError>::of(&QWebSocket::error);
#endif
        // An error followed by disconnected yields a single closed callback, carrying the first
        // reason, through report().
        QObject::connect(m_socket, errorSignal, m_socket, [this](QAbstractSocket::SocketError) {
            report("transport error: " + m_socket->errorString().toStdString());
        });
        QObject::connect(m_socket, &QWebSocket::disconnected, m_socket, [this] { report(kTransportClose); });
        m_socket->open(QUrl(QString::fromStdString(url)));
    }

    void send(const std::string& text) override
    {
        if (m_socket)
            m_socket->sendTextMessage(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
    }

    void close() override
    {
        if (!m_socket)
            return;
        // m_socket is cleared and every connection is cut before socket->close(), so the
        // disconnected signal that close raises reaches no handler.
        QWebSocket* socket = m_socket;
        m_socket = nullptr;
        QObject::disconnect(socket, nullptr, nullptr, nullptr);
        socket->close();
        // deleteLater defers destruction to the event loop, so a socket still inside one of its
        // own signal emissions is not destroyed under it.
        socket->deleteLater();
        m_listener = {};
    }

private:
    // The listener hears the end once, later on the main queue: Qt may signal it from
    // inside open() or send().
    void report(const std::string& reason)
    {
        if (m_reported)
            return;
        m_reported = true;
        // The callback is copied now because close() may clear m_listener before the posted task
        // runs. If the transport is destroyed first, m_alive goes, alive expires, and the task
        // does nothing.
        auto closed = m_listener.closed;
        std::weak_ptr<bool> alive = m_alive;
        MainQueue::post([alive, closed, reason] {
            if (!alive.expired() && closed)
                closed(reason);
        });
    }

    QWebSocket* m_socket = nullptr;
    Listener m_listener;
    bool m_reported = false;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace

std::unique_ptr<Transport> makeWebSocketTransport()
{
    return std::make_unique<WebSocketTransport>();
}

// Runs Qt events in slices of up to 5 ms, then the main queue, testing done in between. Returns
// true once done holds and false once limit has passed; if done already holds, it returns true
// without running anything.
bool runEventsUntil(const std::function<bool()>& done, std::chrono::milliseconds limit)
{
    ensureApplication();
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= end)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        MainQueue::runUntilIdle();
        if (!done())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

} // namespace platform::socketio
