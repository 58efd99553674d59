// Stand-in comment server, written from the server's side: plain HTTP GET of a camera's
// comments ("live_camera_discuss") and socket.io over WebSocket (engine 3 and 4, the
// way a socket.io 4 server with engine 3 allowed answers both) on one loopback port.
// The namespace "/camera_discuss_realtime" stores an emitted "camera_discuss",
// acknowledges it and forwards it to the camera's other sockets, and tells every socket
// of a camera "current_connections" when one joins or leaves. Faults are data: the next
// acknowledgement, a refused namespace, raw frames, closes of the namespace or engine.
// Nothing here is shared with the client.
#pragma once

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace standin {

class CommentServer {
public:
    struct Options {
        std::chrono::milliseconds pingInterval{25000};
        std::chrono::milliseconds pingTimeout{20000};
        bool debug = false;
    };

    // What the next acknowledgement of "camera_discuss" answers; afterwards Ok again.
    enum class AckMode {
        Ok,         // {"result":"OK","id":N}, N the stored comment's index (or `ackId`)
        Refuse,     // {"result":"error"}, nothing stored
        NonObject,  // "OK" as a plain text, nothing stored
        None,       // no acknowledgement, nothing stored
    };

    // One WebSocket connection as the server saw it.
    struct Connection {
        int eio = 0;
        std::map<std::string, std::string> handshakeQuery;  // percent-decoded
        std::string connectNamespace;                       // as the CONNECT packet named it
        std::map<std::string, std::string> connectQuery;    // engine 3: the CONNECT's query
        std::string cameraId, userId;                       // as the joined socket counts
        bool joined = false;
        bool open = true;
    };

    struct Event {
        std::size_t connection = 0;
        std::string name;
        nlohmann::json args;  // the whole argument array
        std::optional<uint64_t> ackId;
    };

    static constexpr const char* kNamespace = "/camera_discuss_realtime";

    CommentServer();
    explicit CommentServer(Options options);
    ~CommentServer();
    CommentServer(const CommentServer&) = delete;
    CommentServer& operator=(const CommentServer&) = delete;

    // 127.0.0.1:port (0 any free port); false when it cannot listen.
    bool start(uint16_t port = 0);
    void stop();
    uint16_t port() const;
    // "http://127.0.0.1:PORT/", the form of "node_server_url".
    std::string baseUrl() const;

    // --- data --------------------------------------------------------------------------
    // A camera's stored comments, objects with "camera_index", "index", "content",
    // "sendtime", "replay_index", "user_index", "name", "photourl".
    void setComments(const std::string& cameraIndex, nlohmann::json comments);
    nlohmann::json comments(const std::string& cameraIndex) const;
    // Every camera's comments: {CAMERA_INDEX: [comments]}; false when it has not this form.
    bool loadComments(const nlohmann::json& document);
    // The name and picture that comments of a user carry.
    void setUser(const std::string& userIndex, const std::string& name, const std::string& photoUrl);

    // --- faults and pushes (run on the serving thread, in the order asked) ----------------
    void setNextAck(AckMode mode, std::optional<uint64_t> ackId = std::nullopt);
    void setRefuseNamespace(bool refuse);
    // Sends the event with its one argument to every joined socket of the camera (every
    // joined socket when cameraIndex is empty).
    void pushEvent(const std::string& cameraIndex, const std::string& name, const nlohmann::json& argument);
    // Sends a raw engine text frame to every joined socket.
    void pushRaw(const std::string& text);
    // The server leaves the namespace on every socket ("41"), the connections stay.
    void closeNamespace();
    // Ends every WebSocket connection.
    void closeEngine();

    // --- what it saw ---------------------------------------------------------------------
    std::vector<Connection> connections() const;
    std::vector<Event> events() const;
    // The paths and queries of the comment reads, as they came.
    std::vector<std::string> commentQueries() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace standin
