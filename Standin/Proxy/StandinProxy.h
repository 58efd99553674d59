// Stand-in proxy for tests and the demo: on 127.0.0.1 it takes HTTP CONNECT
// (with Basic credentials), SOCKS4 and SOCKS4a, and SOCKS5 (methods 0 and 2,
// the user name and password exchange, IPv4 and domain connects), tells the
// kind from the first byte a client sends, connects to the destination and
// then pipes bytes both ways. In port-map mode every connection is piped to
// one fixed destination without any handshake.
//
// Written from the proxy's side and sharing no code with the client's
// traversal, so a misreading on either side shows up as a failed test.
//
// start() runs one thread with its own poll loop; stop() and the destructor
// join it. Every public member may be called from any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace standin {

// Misbehaviour on demand, applied to every handshake.
enum class ProxyFault {
    None,
    Refuse,              // HTTP 407, SOCKS4 91, SOCKS5 reply 2 (not allowed)
    Silent,              // read the handshake, never answer
    ByteAtATime,         // the success reply goes out one byte per pass
    RefuseWith200Header  // HTTP 407 whose headers carry "200"; other kinds refuse plainly
};

// What one connection presented.
struct ProxyHandshake {
    std::string kind;              // "HTTP", "SOCKS4", "SOCKS4a", "SOCKS5", "PORTMAP"
    std::string request;           // the handshake bytes as received (all messages)
    std::vector<uint8_t> methods;  // SOCKS5: methods offered
    int selectedMethod = -1;       // SOCKS5: method chosen (0, 2, or 0xFF)
    bool credentialsGiven = false;
    std::string user;
    std::string password;
    bool credentialsOk = false;
    std::string destHost;  // as the client named it (dotted or a name)
    uint16_t destPort = 0;
    bool destByName = false;  // SOCKS4a or the SOCKS5 domain form
    std::string reply;        // bytes the proxy answered before piping
    bool accepted = false;    // piping started
    uint64_t bytesToDestination = 0;
    uint64_t bytesToClient = 0;
};

struct StandinProxyConfig {
    uint16_t port = 0;  // 0: any free port (see port())
    // Credentials the proxy requires; an empty user requires none (HTTP then
    // accepts any Authorization, SOCKS5 selects method 0).
    std::string user;
    std::string password;
    // SOCKS5: select method 0 even when 2 is offered and credentials are set.
    bool socks5NoAuth = false;
    // Names the proxy resolves itself (name -> dotted IPv4); other names are
    // looked up by the system.
    std::map<std::string, std::string> names;
    // Port-map mode: every connection is piped here, no handshake.
    std::optional<std::pair<std::string, uint16_t>> forward;
    ProxyFault fault = ProxyFault::None;
    bool debugLog = false;  // trace to stderr (or KV_STANDIN_DEBUG=1)
};

class StandinProxy {
public:
    explicit StandinProxy(StandinProxyConfig config = {});
    ~StandinProxy();
    StandinProxy(const StandinProxy&) = delete;
    StandinProxy& operator=(const StandinProxy&) = delete;

    bool start();
    void stop();
    uint16_t port() const;

    void setFault(ProxyFault fault);

    // One record per client connection, in accept order.
    std::vector<ProxyHandshake> handshakes() const;
    bool waitForHandshakes(std::size_t n, std::chrono::milliseconds timeout) const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace standin
