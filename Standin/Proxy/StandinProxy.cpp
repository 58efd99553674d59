#include "Standin/Proxy/StandinProxy.h"

#include "Standin/Common/ConnectionLoop.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/evp.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>

namespace standin {
namespace {

// A client's handshake message is small; more than this without a complete
// message is a broken client.
constexpr std::size_t kMaxHandshake = 8192;
// The poll in connectUpstream waits at most this long for a non-blocking connect to finish; after
// that the destination counts as unreachable.
constexpr int kConnectTimeoutMs = 2000;
// Piped bytes queued for one side; above this the other side is not read until
// they have gone out, so a fast sender is held back by its socket rather than
// filling the proxy's memory.
constexpr std::size_t kPipeHighWater = 256 * 1024;

// Detect chooses the handler; Http, Socks4 and the three Socks5 stages parse messages; Piping is a
// client joined to a destination; Upstream is the destination side itself; Mute drops all further
// input.
enum class ProxyStage { Detect, Http, Socks4, Socks5Greeting, Socks5Auth, Socks5Request, Piping, Mute, Upstream };

struct ProxyConn : LoopConnection {
    ProxyStage stage = ProxyStage::Detect;
    ProxyConn* partner = nullptr;  // the other end of the pipe; cleared when it closes
    // A destination connection copies its client's value, so bytes moving in both directions are
    // counted in the same record.
    std::size_t record = 0;        // index of the handshake record (client connections)
    // Tells pipe() which way the bytes are going, so it can add them to bytesToClient or to
    // bytesToDestination.
    bool upstream = false;
    std::string drip;  // reply bytes still to go out one at a time
    // Holding piped bytes here keeps them from overtaking a reply that is still dripping;
    // produce() releases them once the drip is empty.
    std::string held;  // piped bytes waiting behind the drip
};

// The cast to unsigned char keeps std::tolower defined for bytes above 127.
std::string lower(std::string s) {
    for (auto& c : s) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return s;
}

// Strips spaces and tabs at the front, and spaces, tabs and CR at the end. A string of only those
// characters becomes empty.
std::string trim(const std::string& s) {
    std::size_t b = s.find_first_not_of(" \t");
    std::size_t e = s.find_last_not_of(" \t\r");
    return b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
}

// EVP_DecodeBlock always reports 3 bytes per 4 characters, counting the bytes that padding stands
// for. The count of trailing '=' (at most 2) is therefore subtracted: an 8-character text ending
// in one '=' decodes to n = 6 and is cut to 5 bytes. Empty input, a length that is not a multiple
// of 4, or a decode error all give an empty result.
std::string base64Decode(const std::string& text) {
    if (text.empty() || text.size() % 4 != 0) {
        return {};
    }
    std::string out(text.size() / 4 * 3, '\0');
    int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                            reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
    if (n < 0) {
        return {};
    }
    std::size_t pad = text.size() - text.find_last_not_of('=') - 1;
    out.resize(static_cast<std::size_t>(n) - std::min<std::size_t>(pad, 2));
    return out;
}

// Reads two bytes in network (big-endian) order. For example, 0x1F then 0x90 gives 8080. The
// caller must make sure off + 1 is inside s.
uint16_t be16(const std::string& s, std::size_t off) {
    return static_cast<uint16_t>((static_cast<uint8_t>(s[off]) << 8) | static_cast<uint8_t>(s[off + 1]));
}

}  // namespace

// Adds the proxy's handshake logic to the ConnectionLoop through its overrides. It also holds the
// records and the config that the public StandinProxy methods reach through impl_.
struct StandinProxy::Impl : ConnectionLoop<ProxyConn> {
    using Conn = ProxyConn;
    using Stage = ProxyStage;
    using ConnectionLoop::conns_;

    // Bases are built before members, so c.debugLog is read for the loop before c is moved into
    // config.
    explicit Impl(StandinProxyConfig c) : ConnectionLoop("standin-proxy", c.debugLog), config(std::move(c)) {}
    // The loop is stopped here, before records, config and the mutex are destroyed, because the
    // overrides below use them.
    ~Impl() override { stopLoop(); }

    // Guards config.fault and records.
    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    StandinProxyConfig config;
    std::vector<ProxyHandshake> records;
    // Starts at 1048576 so that destination ids are in a different range from the ids of accepted
    // connections.
    std::size_t upstreamIds = 1u << 20;  // ids of the destination connections, apart from accepted ones

    // Runs fn on the connection's record while holding the lock, then notifies after releasing it,
    // so a woken waiter does not block straight away on the mutex. c.record must already be a
    // valid index: onAccepted sets it, and connectUpstream copies it.
    template <typename Fn>
    void update(const Conn& c, Fn fn) {
        {
            std::lock_guard lock(mutex);
            fn(records[c.record]);
        }
        changed.notify_all();
    }

    // setFault may change the value from another thread at any time. Each decision reads it again,
    // so a change affects the next step of handshakes already in progress.
    ProxyFault fault() const {
        std::lock_guard lock(mutex);
        return config.fault;
    }

    // While any connection still has bytes to drip, a 2 ms timeout keeps passes coming so the drip
    // moves on without waiting for socket activity. Otherwise the timeout is 200 ms.
    int nextTimeoutMs() override {
        for (auto& c : conns_) {
            if (!c->drip.empty()) {
                return 2;
            }
        }
        return 200;
    }

    // The record is added before anything else happens, so records stay in accept order and
    // waitForHandshakes counts connections as soon as they are accepted. In port-map mode the
    // destination is connected here and the connection goes straight to Piping. If that connect
    // fails, the record keeps kind PORTMAP with accepted false, and the client is muted and
    // closed.
    void onAccepted(Conn& c) override {
        {
            std::lock_guard lock(mutex);
            c.record = records.size();
            records.emplace_back();
        }
        changed.notify_all();
        trace("conn %zu: accepted", c.id);
        if (config.forward) {
            update(c, [&](ProxyHandshake& h) {
                h.kind = "PORTMAP";
                h.destHost = config.forward->first;
                h.destPort = config.forward->second;
            });
            if (!connectUpstream(c, config.forward->first, config.forward->second)) {
                c.closeAfterFlush = true;
                c.stage = Stage::Mute;
                return;
            }
            update(c, [](ProxyHandshake& h) { h.accepted = true; });
            c.stage = Stage::Piping;
        }
    }

    // Both pointers are cleared so that neither connection points at the one being removed. The
    // survivor is closed only after its queued output has been sent, so bytes already delivered to
    // it still go out.
    void onClosed(Conn& c) override {
        if (c.partner) {
            c.partner->partner = nullptr;
            c.partner->closeAfterFlush = true;
            c.partner = nullptr;
        }
    }

    bool keepsInput(const Conn& c) const override { return c.stage != Stage::Mute; }

    // This is back-pressure for the two piping stages only. A side is not read while its partner
    // has 256 KiB (262144 bytes) or more waiting in out and held together; for example, 200 KiB
    // plus 60 KiB stops reading. Handshake stages are always read.
    bool readsNow(const Conn& c) const override {
        const bool piping = c.stage == Stage::Piping || c.stage == Stage::Upstream;
        return !(piping && c.partner && c.partner->out.size() + c.partner->held.size() >= kPipeHighWater);
    }

    // Reply bytes: dripped under the byte-at-a-time fault, else sent at once.
    void reply(Conn& c, const std::string& bytes) {
        update(c, [&](ProxyHandshake& h) { h.reply += bytes; });
        if (fault() == ProxyFault::ByteAtATime) {
            c.drip += bytes;
        } else {
            c.out += bytes;
        }
    }

    // While a reply is still dripping, piped bytes wait in held so they reach the client after the
    // reply.
    void deliver(Conn& to, const std::string& bytes) {
        if (!to.drip.empty()) {
            to.held += bytes;
        } else {
            to.out += bytes;
        }
    }

    // Moves exactly one byte per call from drip to out. When drip empties, held is appended, which
    // keeps the order: reply first, then piped data.
    void produce(Conn& c) override {
        if (c.drip.empty()) {
            return;
        }
        c.out.push_back(c.drip.front());
        c.drip.erase(0, 1);
        if (c.drip.empty()) {
            c.out += c.held;
            c.held.clear();
        }
    }

    // Handlers return true only after moving to a new stage, or when they leave input that another
    // step should handle.
    bool step(Conn& c) override {
        switch (c.stage) {
        case Stage::Detect: return onDetect(c);
        case Stage::Http: return onHttp(c);
        case Stage::Socks4: return onSocks4(c);
        case Stage::Socks5Greeting: return onSocks5Greeting(c);
        case Stage::Socks5Auth: return onSocks5Auth(c);
        case Stage::Socks5Request: return onSocks5Request(c);
        case Stage::Piping:
        case Stage::Upstream: return pipe(c);
        case Stage::Mute: c.in.clear(); return false;
        }
        return false;
    }

    // Moves all pending input to the partner in one go and counts it in the client's record: bytes
    // read on the destination side count toward the client, and the reverse. Once the partner has
    // closed, input is simply dropped.
    bool pipe(Conn& c) {
        if (c.in.empty()) {
            return false;
        }
        if (c.partner) {
            const std::size_t n = c.in.size();
            deliver(*c.partner, c.in);
            const Conn& client = c.upstream ? *c.partner : c;
            const bool toClient = c.upstream;
            update(client, [&](ProxyHandshake& h) { (toClient ? h.bytesToClient : h.bytesToDestination) += n; });
        }
        c.in.clear();
        return false;
    }

    // The first byte is not consumed; the chosen handler parses the message from its start. Byte 4
    // means SOCKS4, 5 means SOCKS5, and 'C' is taken as the start of CONNECT. Any other byte
    // closes the connection with no reply, leaving its record with an empty kind.
    bool onDetect(Conn& c) {
        if (c.in.empty()) {
            return false;
        }
        switch (c.in[0]) {
        case 4: c.stage = Stage::Socks4; return true;
        case 5: c.stage = Stage::Socks5Greeting; return true;
        case 'C': c.stage = Stage::Http; return true;
        default:
            trace("conn %zu: unknown handshake byte %u", c.id, static_cast<uint8_t>(c.in[0]));
            closeConn(c);
            return false;
        }
    }

    // Called only while a message is still incomplete. When more than 8192 bytes have arrived
    // without a full message, it closes the connection. Callers return false either way.
    bool tooLong(Conn& c) {
        if (c.in.size() > kMaxHandshake) {
            trace("conn %zu: handshake longer than %zu bytes", c.id, kMaxHandshake);
            closeConn(c);
            return true;
        }
        return false;
    }

    // Takes n bytes of the handshake off the input and records them.
    void take(Conn& c, std::size_t n) {
        std::string bytes = c.in.substr(0, n);
        c.in.erase(0, n);
        update(c, [&](ProxyHandshake& h) { h.request += bytes; });
    }

    // An empty configured user accepts anything, even no credentials at all. Otherwise credentials
    // must have been given and both user and password must match exactly.
    bool credentialsOk(const std::string& user, const std::string& password, bool given) const {
        return config.user.empty() || (given && user == config.user && password == config.password);
    }

    // After a successful reply: pipe, and pass on what the client sent behind
    // its handshake.
    bool startPiping(Conn& c) {
        update(c, [](ProxyHandshake& h) { h.accepted = true; });
        c.stage = Stage::Piping;
        return !c.in.empty();
    }

    // Mutes without a reply and without closeAfterFlush, so the connection stays open until the
    // client closes it. The request has already been recorded by this point.
    bool silent(Conn& c) {
        if (fault() == ProxyFault::Silent) {
            trace("conn %zu: staying silent", c.id);
            c.stage = Stage::Mute;
            return true;
        }
        return false;
    }

    // Waits for the blank line that ends the head. The head kept and recorded includes that
    // terminator. Over 8192 bytes without one closes the connection.
    bool onHttp(Conn& c) {
        std::size_t end = c.in.find("\r\n\r\n");
        if (end == std::string::npos) {
            tooLong(c);
            return false;
        }
        std::string head = c.in.substr(0, end + 4);
        take(c, end + 4);
        std::size_t lineEnd = head.find("\r\n");
        std::string line = head.substr(0, lineEnd);
        std::string target;
        // Takes the target from "CONNECT target HTTP/x". Any other request line leaves the target
        // empty, so port is 0 and, if credentials pass, the reply is 502.
        if (line.rfind("CONNECT ", 0) == 0) {
            std::size_t sp = line.find(' ', 8);
            target = line.substr(8, sp == std::string::npos ? std::string::npos : sp - 8);
        }
        // Splits at the last colon: "host.test:443" gives host "host.test" and port 443. A target
        // with no colon gets port 0.
        std::size_t colon = target.rfind(':');
        std::string host = colon == std::string::npos ? target : target.substr(0, colon);
        uint16_t port = colon == std::string::npos ? 0 : static_cast<uint16_t>(std::atoi(target.c_str() + colon + 1));
        std::string user, password;
        bool given = false;
        // The header name is searched in a lowered copy of the same length, so the same offset
        // into head gives the original value with its case kept. Requiring the "\r\n" in front
        // means the name must start a header line.
        std::string lowerHead = lower(head);
        std::size_t auth = lowerHead.find("\r\nproxy-authorization:");
        if (auth != std::string::npos) {
            std::size_t valueAt = auth + std::strlen("\r\nproxy-authorization:");
            std::string value = trim(head.substr(valueAt, head.find("\r\n", valueAt) - valueAt));
            // The "Basic" scheme is matched in any case. The decoded text splits at its first
            // colon, so the password may contain colons. Without a colon, or if the Base64 is bad,
            // the credentials count as not given.
            if (lower(value).rfind("basic ", 0) == 0) {
                std::string plain = base64Decode(trim(value.substr(6)));
                std::size_t sep = plain.find(':');
                if (sep != std::string::npos) {
                    given = true;
                    user = plain.substr(0, sep);
                    password = plain.substr(sep + 1);
                }
            }
        }
        const bool ok = credentialsOk(user, password, given);
        update(c, [&](ProxyHandshake& h) {
            h.kind = "HTTP";
            h.destHost = host;
            h.destPort = port;
            h.destByName = inet_addr(host.c_str()) == INADDR_NONE;
            h.credentialsGiven = given;
            h.user = user;
            h.password = password;
            h.credentialsOk = ok;
        });
        // The silent fault is checked after the record is filled in and before any reply, so a
        // test still sees what the client sent.
        if (silent(c)) {
            return false;
        }
        const ProxyFault f = fault();
        // This 407 carries the text "200" in its header lines and has no Content-Length. The
        // connection closes once it is sent.
        if (f == ProxyFault::RefuseWith200Header) {
            reply(c, "HTTP/1.0 407 Proxy Authentication Required\r\nX-Retry-After: 200\r\n"
                     "Proxy-Authenticate: Basic realm=\"200 Connection established\"\r\n\r\n");
            c.closeAfterFlush = true;
            c.stage = Stage::Mute;
            return false;
        }
        // The refuse fault sends the same 407 that wrong or missing credentials get.
        if (f == ProxyFault::Refuse || !ok) {
            reply(c, "HTTP/1.0 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic realm=\"standin\"\r\n"
                     "Content-Length: 0\r\n\r\n");
            c.closeAfterFlush = true;
            c.stage = Stage::Mute;
            return false;
        }
        // A missing or zero port, a failed name lookup and a failed connect all get the same 502.
        if (port == 0 || !connectUpstream(c, host, port)) {
            reply(c, "HTTP/1.0 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n");
            c.closeAfterFlush = true;
            c.stage = Stage::Mute;
            return false;
        }
        reply(c, "HTTP/1.0 200 Connection established\r\nProxy-Agent: standin\r\n\r\n");
        return startPiping(c);
    }

    // Request layout: version, command, port (2 bytes), IPv4 (4 bytes), user id, NUL, and for 4a a
    // host name and NUL. Nine bytes is the shortest possible request: 8 fixed bytes plus the NUL
    // ending the user id. A 4a request is recognised by an address of 0.0.0.x with x not zero.
    bool onSocks4(Conn& c) {
        if (c.in.size() < 9) {
            return false;
        }
        std::size_t userEnd = c.in.find('\0', 8);
        if (userEnd == std::string::npos) {
            tooLong(c);
            return false;
        }
        const bool named = c.in[4] == 0 && c.in[5] == 0 && c.in[6] == 0 && c.in[7] != 0;
        std::size_t end = userEnd + 1;
        std::string host;
        if (named) {
            std::size_t hostEnd = c.in.find('\0', end);
            if (hostEnd == std::string::npos) {
                tooLong(c);
                return false;
            }
            host = c.in.substr(end, hostEnd - end);
            end = hostEnd + 1;
        } else {
            char text[INET_ADDRSTRLEN];
            // Bytes 4 to 7 are already in network order, which is what inet_ntop expects for
            // AF_INET.
            inet_ntop(AF_INET, c.in.data() + 4, text, sizeof text);
            host = text;
        }
        const uint8_t command = static_cast<uint8_t>(c.in[1]);
        const uint16_t port = be16(c.in, 2);
        const std::string user = c.in.substr(8, userEnd - 8);
        // The reply repeats the request's port and address bytes after its first two bytes, giving
        // an 8-byte answer.
        std::string answerTail = c.in.substr(2, 6);
        take(c, end);
        // SOCKS4 carries no password, so config.password is passed and only the user id decides.
        // Because given is true, a configured user with an empty user id fails.
        const bool ok = credentialsOk(user, config.password, true);
        update(c, [&](ProxyHandshake& h) {
            h.kind = named ? "SOCKS4a" : "SOCKS4";
            h.destHost = host;
            h.destPort = port;
            h.destByName = named;
            h.credentialsGiven = !user.empty();
            h.user = user;
            h.credentialsOk = ok;
        });
        if (silent(c)) {
            return false;
        }
        const ProxyFault f = fault();
        // Only command 1 (connect) can be granted. With &&, the destination is connected only
        // after every other check passes, so a refused request never opens one. 90 means granted,
        // 91 means rejected.
        bool granted = ok && command == 1 && f != ProxyFault::Refuse && f != ProxyFault::RefuseWith200Header &&
                       connectUpstream(c, host, port);
        std::string answer;
        answer.push_back('\0');
        answer.push_back(static_cast<char>(granted ? 90 : 91));
        answer += answerTail;
        reply(c, answer);
        if (!granted) {
            c.closeAfterFlush = true;
            c.stage = Stage::Mute;
            return false;
        }
        return startPiping(c);
    }

    // Greeting layout: version, method count, then that many method bytes. It waits until every
    // method byte has arrived.
    bool onSocks5Greeting(Conn& c) {
        if (c.in.size() < 2) {
            return false;
        }
        std::size_t n = static_cast<uint8_t>(c.in[1]);
        if (c.in.size() < 2 + n) {
            return false;
        }
        std::vector<uint8_t> methods(c.in.begin() + 2, c.in.begin() + 2 + static_cast<long>(n));
        take(c, 2 + n);
        auto offered = [&](uint8_t m) { return std::find(methods.begin(), methods.end(), m) != methods.end(); };
        int selected = 0xFF;
        // With a configured user and no socks5NoAuth, only method 2 is accepted. Otherwise method
        // 0 is taken if offered, so a client offering only 2 to a proxy with no user gets 0xFF.
        // credentialsOk stays false after choosing 2 until the auth step sets it.
        if (!config.user.empty() && !config.socks5NoAuth) {
            selected = offered(2) ? 2 : 0xFF;
        } else if (offered(0)) {
            selected = 0;
        }
        update(c, [&](ProxyHandshake& h) {
            h.kind = "SOCKS5";
            h.methods = methods;
            h.selectedMethod = selected;
            h.credentialsOk = selected == 0;
        });
        if (silent(c)) {
            return false;
        }
        // Brace initialisation builds a two-byte string, version 5 then the method, not five
        // copies of a character. The same holds for the other brace-built replies.
        reply(c, std::string{5, static_cast<char>(selected)});
        if (selected == 0xFF) {
            c.closeAfterFlush = true;
            c.stage = Stage::Mute;
            return false;
        }
        c.stage = selected == 2 ? Stage::Socks5Auth : Stage::Socks5Request;
        return true;
    }

    // Message layout: version 1, user length, user, password length, password. Each length is
    // checked before the byte that follows it is read. A wrong version is refused with status 1,
    // but only after the whole message is taken.
    bool onSocks5Auth(Conn& c) {
        if (c.in.size() < 2) {
            return false;
        }
        std::size_t ulen = static_cast<uint8_t>(c.in[1]);
        if (c.in.size() < 3 + ulen) {
            return false;
        }
        std::size_t plen = static_cast<uint8_t>(c.in[2 + ulen]);
        if (c.in.size() < 3 + ulen + plen) {
            return false;
        }
        const bool versionOk = c.in[0] == 1;
        std::string user = c.in.substr(2, ulen);
        std::string password = c.in.substr(3 + ulen, plen);
        take(c, 3 + ulen + plen);
        const bool ok = versionOk && credentialsOk(user, password, true);
        update(c, [&](ProxyHandshake& h) {
            h.credentialsGiven = true;
            h.user = user;
            h.password = password;
            h.credentialsOk = ok;
        });
        reply(c, std::string{1, static_cast<char>(ok ? 0 : 1)});
        if (!ok) {
            c.closeAfterFlush = true;
            c.stage = Stage::Mute;
            return false;
        }
        c.stage = Stage::Socks5Request;
        return true;
    }

    // Request layout: version, command, reserved, address type, address, port. need is 10 bytes
    // for IPv4, 7 plus the name length for a domain (a name of 11 gives 18), and 22 for IPv6. The
    // port is always the last two bytes.
    bool onSocks5Request(Conn& c) {
        if (c.in.size() < 5) {
            return false;
        }
        const uint8_t command = static_cast<uint8_t>(c.in[1]);
        const uint8_t type = static_cast<uint8_t>(c.in[3]);
        std::size_t need;
        std::string host;
        if (type == 1) {
            need = 4 + 4 + 2;
        } else if (type == 3) {
            need = 5 + static_cast<uint8_t>(c.in[4]) + 2;
        } else if (type == 4) {
            need = 4 + 16 + 2;
        } else {
            trace("conn %zu: SOCKS5 address type %u", c.id, type);
            // An unknown address type gets reply code 8 with a zero IPv4 bound address, and the
            // connection is closed.
            reply(c, std::string{5, 8, 0, 1, 0, 0, 0, 0, 0, 0});
            c.closeAfterFlush = true;
            c.stage = Stage::Mute;
            return false;
        }
        if (c.in.size() < need) {
            return false;
        }
        // An IPv6 address leaves host empty. It is recorded that way and later answered with code
        // 5, without any connect being attempted.
        if (type == 1) {
            char text[INET_ADDRSTRLEN];
            inet_ntop(AF_INET, c.in.data() + 4, text, sizeof text);
            host = text;
        } else if (type == 3) {
            host = c.in.substr(5, static_cast<uint8_t>(c.in[4]));
        }
        const uint16_t port = be16(c.in, need - 2);
        take(c, need);
        update(c, [&](ProxyHandshake& h) {
            h.destHost = host;
            h.destPort = port;
            h.destByName = type == 3;
        });
        if (silent(c)) {
            return false;
        }
        const ProxyFault f = fault();
        uint8_t code = 0;
        // Code 7 for any command other than connect, 2 for either refuse fault, and 5 for IPv6 or
        // a failed connect. Checks run in that order, and the connect is tried only when nothing
        // earlier fails.
        if (command != 1) {
            code = 7;
        } else if (f == ProxyFault::Refuse || f == ProxyFault::RefuseWith200Header) {
            code = 2;
        } else if (type == 4 || !connectUpstream(c, host, port)) {
            code = 5;
        }
        reply(c, std::string{5, static_cast<char>(code), 0, 1, 127, 0, 0, 1, 0, 0});
        if (code != 0) {
            c.closeAfterFlush = true;
            c.stage = Stage::Mute;
            return false;
        }
        return startPiping(c);
    }

    // The configured names are checked first, and a mapped text that is not dotted IPv4 is itself
    // looked up by the system. Only IPv4 is resolved, and the first result is used.
    bool resolve(const std::string& host, in_addr& out) const {
        auto it = config.names.find(host);
        const std::string& text = it == config.names.end() ? host : it->second;
        if (inet_pton(AF_INET, text.c_str(), &out) == 1) {
            return true;
        }
        addrinfo hints{};
        hints.ai_family = AF_INET;
        hints.ai_socktype = SOCK_STREAM;
        addrinfo* res = nullptr;
        if (getaddrinfo(text.c_str(), nullptr, &hints, &res) != 0 || !res) {
            return false;
        }
        out = reinterpret_cast<sockaddr_in*>(res->ai_addr)->sin_addr;
        freeaddrinfo(res);
        return true;
    }

    // Connects to the destination (bounded wait) and pairs it with c.
    bool connectUpstream(Conn& c, const std::string& host, uint16_t port) {
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(port);
        if (!resolve(host, addr.sin_addr)) {
            trace("conn %zu: cannot resolve %s", c.id, host.c_str());
            return false;
        }
        // On an immediate success (r == 0) the poll is skipped. EINPROGRESS waits for the socket
        // to become writable and then reads SO_ERROR. Any other connect error fails.
        int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd < 0) {
            return false;
        }
        int r = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        if (r != 0 && errno == EINPROGRESS) {
            pollfd p{fd, POLLOUT, 0};
            int err = 0;
            socklen_t len = sizeof err;
            r = (::poll(&p, 1, kConnectTimeoutMs) == 1 && ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 &&
                 err == 0)
                    ? 0
                    : -1;
        }
        if (r != 0) {
            trace("conn %zu: cannot connect to %s:%u", c.id, host.c_str(), port);
            ::close(fd);
            return false;
        }
        // The destination shares the client's record and takes its id from the separate upstream
        // range. The two are linked by plain pointers into conns_, which onClosed clears when
        // either closes.
        auto u = std::make_unique<Conn>();
        u->fd = fd;
        u->id = upstreamIds++;
        u->upstream = true;
        u->stage = Stage::Upstream;
        u->record = c.record;
        u->partner = &c;
        c.partner = u.get();
        // Safe during a step: the loop walks its connections by index there.
        conns_.push_back(std::move(u));
        trace("conn %zu: connected to %s:%u", c.id, host.c_str(), port);
        return true;
    }
};

StandinProxy::StandinProxy(StandinProxyConfig config) : impl_(std::make_unique<Impl>(std::move(config))) {}

StandinProxy::~StandinProxy() {
    stop();
}

// Calling this again while running does nothing and reports success. The listening port comes from
// config, where 0 means any free port.
bool StandinProxy::start() {
    if (impl_->running()) {
        return true;
    }
    return impl_->startLoop(impl_->config.port);
}

void StandinProxy::stop() {
    impl_->stopLoop();
}

uint16_t StandinProxy::port() const {
    return impl_->port();
}

// Takes the same lock that fault() uses. The change applies to the next decision of every
// connection, including handshakes already in progress.
void StandinProxy::setFault(ProxyFault fault) {
    std::lock_guard lock(impl_->mutex);
    impl_->config.fault = fault;
}

// Returns a copy taken under the lock, so the caller can read it while the loop keeps updating the
// records.
std::vector<ProxyHandshake> StandinProxy::handshakes() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->records;
}

// Returns true once at least n connections have been accepted, whether or not their handshakes
// have finished, or false when the timeout passes first.
bool StandinProxy::waitForHandshakes(std::size_t n, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(impl_->mutex);
    return impl_->changed.wait_for(lock, timeout, [&] { return impl_->records.size() >= n; });
}

}  // namespace standin
