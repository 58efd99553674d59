#include "Platform/Net/HttpServer.h"

#include "Platform/Core/Log.h"

#include <QCoreApplication>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QUrl>
#include <QtHttpServer/qabstracthttpserver.h>
#include <QtHttpServer/qhttpserverrequest.h>

#include <atomic>
#include <future>
#include <memory>
#include <mutex>

namespace net {

namespace {

constexpr const char* kTag = "HttpServer";

std::string methodName(QHttpServerRequest::Method m)
{
    using M = QHttpServerRequest::Method;
    switch (m) {
    case M::Get: return "GET";
    case M::Head: return "HEAD";
    case M::Post: return "POST";
    case M::Put: return "PUT";
    case M::Delete: return "DELETE";
    case M::Options: return "OPTIONS";
    case M::Patch: return "PATCH";
    case M::Connect: return "CONNECT";
    case M::Trace: return "TRACE";
    default: return "UNKNOWN";
    }
}

// A header line the handler gave, unless it could split the answer (line breaks, NUL).
bool safeHeaderText(const std::string& s)
{
    return s.find_first_of(std::string("\r\n\0", 3)) == std::string::npos;
}

QByteArray encode(const HttpResponse& r, bool withBody)
{
    QByteArray out = "HTTP/1.1 " + QByteArray::number(r.status) + ' ' + httpReasonPhrase(r.status) + "\r\n";
    if (!r.contentType.empty() && safeHeaderText(r.contentType))
        out += "Content-Type: " + QByteArray::fromStdString(r.contentType) + "\r\n";
    out += "Content-Length: " + QByteArray::number(qulonglong(r.body.size())) + "\r\n";
    for (const auto& [key, value] : r.headers) {
        if (!key.empty() && safeHeaderText(key) && safeHeaderText(value))
            out += QByteArray::fromStdString(key) + ": " + QByteArray::fromStdString(value) + "\r\n";
    }
    out += "Connection: close\r\n\r\n";
    if (withBody)
        out += QByteArray::fromStdString(r.body);
    return out;
}

// Lives on the server's thread; answers every request through the handler.
class Answerer final : public QAbstractHttpServer {
public:
    explicit Answerer(HttpHandler handler) : m_handler(std::move(handler)) {}

protected:
    bool handleRequest(const QHttpServerRequest& request, QTcpSocket* socket) override
    {
        HttpRequest req{methodName(request.method()), request.url().path(QUrl::FullyEncoded).toStdString()};
        HttpResponse res;
        if (m_handler)
            res = m_handler(req);
        socket->write(encode(res, req.method != "HEAD"));
        socket->disconnectFromHost();
        return true;
    }

    void missingHandler(const QHttpServerRequest&, QTcpSocket* socket) override
    {
        socket->write(encode(HttpResponse{404, "text/plain; charset=utf-8", "Not Found\n", {}}, true));
        socket->disconnectFromHost();
    }

private:
    HttpHandler m_handler;
};

// Answers on a thread of its own the socket the caller's thread already listens on: the
// caller (the main thread, for the access-point profiles) never waits for a thread's start.
class ServerThread final : public QThread {
public:
    ServerThread(std::unique_ptr<QTcpServer> listening, HttpHandler handler)
        : m_tcp(std::move(listening)), m_handler(std::move(handler))
    {
        setObjectName(QStringLiteral("HttpServer"));
        m_tcp->moveToThread(this);
    }

    // Ends the event loop from another thread, then lets the thread finish. The loop is
    // woken through a descriptor of this thread's dispatcher, which the thread closes as
    // it ends; it ends only after the wake-up was written.
    void stopLoop()
    {
        quit();
        std::call_once(m_stopOnce, [this] { m_stopped.set_value(); });
    }

    // Waits until the thread has ended. QThread's own wait is invisible to a race
    // detector, so the flag the thread sets last orders its use of this object before
    // the caller destroys it.
    void join()
    {
        wait();
        (void)m_ended.load(std::memory_order_acquire);
    }

protected:
    void run() override
    {
        serve();
        m_ended.store(true, std::memory_order_release);
    }

private:
    void serve()
    {
        Answerer server(m_handler);
        QTcpServer* tcp = m_tcp.release();
        tcp->setParent(&server); // goes with the server, on this thread
        server.bind(tcp);
        exec();
        m_stoppedFuture.wait();
    }

    std::unique_ptr<QTcpServer> m_tcp; // until the thread takes it
    HttpHandler m_handler;
    std::once_flag m_stopOnce;
    std::promise<void> m_stopped;
    std::future<void> m_stoppedFuture = m_stopped.get_future();
    std::atomic<bool> m_ended{false};
};

class QtHttpServer final : public HttpServer {
public:
    ~QtHttpServer() override { stop(); }

    void setListenAddress(const std::string& address) override { m_address = address; }
    void setPort(std::uint16_t port) override { m_port = port; }
    std::uint16_t port() const override { return m_running ? m_boundPort : m_port; }
    void setHandler(HttpHandler handler) override { m_handler = std::move(handler); }
    void setPublishing(const ServiceRecord& service, ServiceDiscovery* discovery) override
    {
        m_service = service;
        m_discovery = discovery;
    }
    std::string name() const override { return m_service.name; }

    std::optional<HttpServerError> start() override
    {
        if (m_running)
            return std::nullopt;
        if (!QCoreApplication::instance())
            return HttpServerError{1, "no application object to run the server's thread"};
        QHostAddress address;
        if (!address.setAddress(QString::fromStdString(m_address)))
            return HttpServerError{1, "not an address: " + m_address};
        stop();
        // Listening is a call to the system, no wait on the network: done here, so the
        // answer is at hand without waiting for the server's thread.
        auto tcp = std::make_unique<QTcpServer>();
        if (!tcp->listen(address, m_port)) {
            // The socket layer's error number; its "unknown" (-1) and "refused" (0) become 1,
            // as callers take 0 for no error.
            int code = int(tcp->serverError());
            if (code <= 0)
                code = 1;
            return HttpServerError{code, tcp->errorString().toStdString()};
        }
        m_boundPort = tcp->serverPort();
        m_thread = std::make_unique<ServerThread>(std::move(tcp), m_handler);
        m_thread->start();
        m_running = true;
        publish();
        return std::nullopt;
    }

    void stop() override
    {
        m_publication.reset();
        m_publishedName.clear();
        if (m_thread) {
            m_thread->stopLoop();
            m_thread->join();
            m_thread.reset();
        }
        m_running = false;
    }

    bool isRunning() const override { return m_running; }
    std::string publishedName() const override { return m_publishedName; }

    void republish() override
    {
        if (!m_running)
            return;
        m_publication.reset();
        m_publishedName.clear();
        publish();
    }

private:
    void publish()
    {
        if (!m_discovery || m_service.type.empty())
            return;
        m_publication = m_discovery->publish(m_service, m_boundPort,
                                             [this](std::optional<std::string> name, const std::string& error) {
                                                 if (name) {
                                                     m_publishedName = *name;
                                                 } else {
                                                     platform::logWarning(kTag, "not published: " + error);
                                                 }
                                             });
    }

    std::string m_address = "127.0.0.1";
    std::uint16_t m_port = 0;
    std::uint16_t m_boundPort = 0;
    HttpHandler m_handler;
    ServiceRecord m_service;
    ServiceDiscovery* m_discovery = nullptr;
    std::unique_ptr<ServerThread> m_thread;
    std::unique_ptr<ServiceDiscovery::Operation> m_publication;
    std::string m_publishedName;
    bool m_running = false;
};

} // namespace

const char* httpReasonPhrase(int status)
{
    switch (status) {
    case 200: return "OK";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 500: return "Internal Server Error";
    default: return "Status";
    }
}

std::unique_ptr<HttpServer> makeHttpServer()
{
    return std::make_unique<QtHttpServer>();
}

} // namespace net
