#include "Standin/AccessServer/AccessServer.h"

#include "Standin/AccessServer/AccessCipher.h"
#include "Standin/AccessServer/DeviceControl.h"
#include "Standin/AccessServer/PlatformReplies.h"
#include "Standin/AccessServer/StorageReplies.h"
#include "Standin/Common/ConnectionLoop.h"
#include "Standin/Common/XmlScan.h"

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <random>

namespace standin {
namespace {

using Clock = std::chrono::steady_clock;

// Bounds of what a client may send. The client never sends a registration of
// more than 4,095 bytes; packet bodies are capped so a broken length cannot
// make the stand-in allocate without limit.
constexpr std::size_t kMaxRegistrationHead = 4096;
// A registration body must be 1..4095 bytes long.
constexpr long kMaxRegistrationBody = 4095;
// Caps packet bodies at 1 MiB.
constexpr int32_t kMaxPacketBody = 1 << 20;
// The challenge record holds the version in byte 0, a big-endian status in bytes 4..7 and the
// 32-byte challenge in bytes 8..39; the rest stays zero.
constexpr std::size_t kChallengeSize = 56;
// The response record is a 16-byte digest followed by 16 bytes that are only checked for being
// zero.
constexpr std::size_t kResponseRecordSize = 32;
// The platform header holds the request kind at byte 24, a flag at byte 25 and a 48-byte
// destination at bytes 28..75.
constexpr std::size_t kPlatformHeader = 76;
constexpr std::size_t kDeviceHeader = 24;
// A length field set by the faults outside 0..4096 sends no extension bytes.
constexpr int32_t kMaxExtensionLength = 4096;
// The extension layout is 40 bytes; a configured extension length is clamped to this.
constexpr std::size_t kExtensionLayout = 40;

// Writes v in big-endian order.
void putBe32(std::string& out, uint32_t v) {
    out.push_back(static_cast<char>(v >> 24));
    out.push_back(static_cast<char>(v >> 16));
    out.push_back(static_cast<char>(v >> 8));
    out.push_back(static_cast<char>(v));
}

// Reads 4 big-endian bytes at off; the caller must make sure they exist.
uint32_t getBe32(const std::string& s, std::size_t off) {
    auto b = [&](std::size_t i) { return static_cast<uint32_t>(static_cast<uint8_t>(s[off + i])); };
    return (b(0) << 24) | (b(1) << 16) | (b(2) << 8) | b(3);
}

// Hex in uppercase, two digits per byte, used in trace and fault text.
std::string hex(const uint8_t* p, std::size_t n) {
    static const char* digits = "0123456789ABCDEF";
    std::string out;
    for (std::size_t i = 0; i < n; ++i) {
        out.push_back(digits[p[i] >> 4]);
        out.push_back(digits[p[i] & 15]);
    }
    return out;
}

// Lowercases the text so the head can be matched without regard to case.
std::string lower(std::string s) {
    for (auto& c : s) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return s;
}

// The 40-byte extension layout, cut to `length` bytes.
std::string buildExtension(const AccessExtension& e, std::size_t length) {
    std::string block(kExtensionLayout, '\0');
    block[0] = static_cast<char>(e.keepAliveSeconds >> 8);
    block[1] = static_cast<char>(e.keepAliveSeconds);
    block[2] = static_cast<char>(e.connectTimeoutSeconds >> 8);
    block[3] = static_cast<char>(e.connectTimeoutSeconds);
    block[4] = static_cast<char>(e.platformFlag);
    block[6] = static_cast<char>(e.compressAlgorithm);
    block[7] = static_cast<char>(e.priority);
    block[8] = static_cast<char>(e.userIndex >> 24);
    block[9] = static_cast<char>(e.userIndex >> 16);
    block[10] = static_cast<char>(e.userIndex >> 8);
    block[11] = static_cast<char>(e.userIndex);
    std::memcpy(block.data() + 12, e.cuId.data(), std::min<std::size_t>(e.cuId.size(), 27));
    block.resize(length, '\0');
    return block;
}

// These OptIDs get a relay token and a StartedStream record when no earlier reply matched.
bool isStreamStart(const std::string& optId) {
    return optId == "C_SCHEDULER_StartStream" || optId == "C_SCHEDULER_StartTranscodeStream" ||
           optId == "C_RES_StartStream_PullMode" || optId == "C_SCHEDULER_StartTalk" ||
           optId == "C_SCHEDULER_StartCall" || optId == "C_OA_StartTalk_PullMode" ||
           optId == "C_OA_StartCall_PullMode";
}

// A connection moves through Head, Body, Response and Registered. Mute ends the exchange and
// discards what arrives.
enum class AccessStage { Head, Body, Response, Registered, Mute };

// Per-connection protocol state, touched only on the serving thread.
struct AccessConn : LoopConnection {
    int index = 0;  // the connection's number in traces and records
    AccessStage stage = AccessStage::Head;
    // The Content-Length taken from the head, in 1..4095.
    std::size_t contentLength = 0;
    RegistrationRecord reg;
    // MD5 of the configured password, taken at the body step; the digest and session key are
    // derived from it.
    std::array<uint8_t, 16> hash{};
    // Set at registration; chooses the 76-byte '#' header over the 24-byte '$' one.
    bool platform = false;
    // Created only on reaching Registered; packet, onPacket and pushOn use it, and they run only
    // on connections in that stage.
    std::unique_ptr<AccessCipher> cipher;
};

}  // namespace

// Ties the protocol to the connection loop. Its step method dispatches on the stage, the on* steps
// consume bytes from c.in and append to c.out, and the public calls reach it through impl_.
struct AccessServer::Impl : ConnectionLoop<AccessConn> {
    using Stage = AccessStage;
    using Conn = AccessConn;
    using ConnectionLoop::conns_;  // the public calls post work on them

    // A packet waiting for a connection by index. due is used only by the delayed queue.
    struct Pending {
        int connection = 0;
        std::string packet;
        Clock::time_point due;
    };

    // The connection loop is named standin-access and traces when config.debugLog is set.
    explicit Impl(AccessServerConfig c) : ConnectionLoop("standin-access", c.debugLog), config(std::move(c)) {}
    // Stops the loop before any member is destroyed.
    ~Impl() override { stop(); }

    // Guards everything below it up to the serving thread's private state;
    // never held while calling a test's handler.
    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    AccessServerConfig config;
    MessageHandler messageHandler;
    RequestHandler requestHandler;
    std::vector<std::pair<std::string, std::string>> replies;
    std::map<std::string, std::string> customReplies;
    std::map<std::string, std::string> commandReplies;
    std::optional<PlatformModel> platform;
    DeviceControlState deviceControl;
    std::vector<std::string> tokens;
    std::vector<StartedStream> started;
    std::map<std::string, std::string> downloads;  // token -> the bytes to push
    std::vector<RegistrationRecord> registrations;
    std::vector<ReceivedMessage> received;
    // Filled when registration succeeds and emptied by onClosed and stop. push sends to this list.
    std::vector<int> openRegistered;  // indexes of registered, open connections
    // Registration answers and responses held back by faults, waiting for releaseHeldResponses.
    std::deque<Pending> held;
    int accepted = 0;
    int registered = 0;
    int keepAlives = 0;
    int redirects = 0;
    std::string lastError;
    uint64_t tokenCounter = 0;

    // Serving thread's own state.
    std::deque<Pending> delayed;
    // Supplies random challenges and the random part of fresh tokens.
    std::mt19937 rng{std::random_device{}()};

    // An injected clock lets tests control delays and due times.
    Clock::time_point now() const { return config.clock ? config.clock() : Clock::now(); }

    // Records the reason for lastClientError, wakes any waiters and closes the connection.
    void clientFault(Conn& c, const std::string& what) {
        trace("conn %d: client fault: %s", c.index, what.c_str());
        {
            std::lock_guard lock(mutex);
            lastError = what;
        }
        changed.notify_all();
        closeConn(c);
    }

    bool start() { return startLoop(config.port); }

    // Clears openRegistered only when stopLoop returns true.
    void stop() {
        if (!stopLoop()) {
            return;
        }
        std::lock_guard lock(mutex);
        openRegistered.clear();
    }

    // Waits at most 200 ms, or less when a delayed response falls due sooner. A response due in 50
    // ms gives 50, and an overdue one gives 0.
    int nextTimeoutMs() override {
        int timeout = 200;
        auto at = now();
        for (auto& d : delayed) {
            auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(d.due - at).count();
            timeout = static_cast<int>(std::clamp<long long>(ms, 0, timeout));
        }
        return timeout;
    }

    void onPolled() override { sendDue(); }

    // Returns null for an index whose connection is gone or closed.
    Conn* find(int index) {
        for (auto& c : conns_) {
            if (c->index == index && !c->closed) {
                return c.get();
            }
        }
        return nullptr;
    }

    // Sends every delayed packet that has fallen due. Entries whose connection has closed are
    // dropped without sending.
    void sendDue() {
        auto at = now();
        for (auto it = delayed.begin(); it != delayed.end();) {
            if (it->due <= at) {
                if (Conn* c = find(it->connection)) {
                    trace("conn %d: sending delayed response", c->index);
                    c->out += it->packet;
                }
                it = delayed.erase(it);
            } else {
                ++it;
            }
        }
    }

    // Indexes are given in order of acceptance. When silentAfterAccept is set, the connection goes
    // Mute at once and never receives a challenge.
    void onAccepted(Conn& c) override {
        bool mute;
        {
            std::lock_guard lock(mutex);
            c.index = accepted++;
            mute = config.faults.silentAfterAccept;
        }
        changed.notify_all();
        if (mute) {
            c.stage = Stage::Mute;
        }
        trace("conn %d: accepted%s", c.index, mute ? " (silent)" : "");
    }

    // Removing the index stops later pushes to this connection.
    void onClosed(Conn& c) override {
        {
            std::lock_guard lock(mutex);
            std::erase(openRegistered, c.index);
        }
        changed.notify_all();
    }

    // Returns false only for Mute connections.
    bool keepsInput(const Conn& c) const override { return c.stage != Stage::Mute; }

    // Advances one protocol step with the bytes at hand; false when more are needed.
    bool step(Conn& c) override {
        switch (c.stage) {
        case Stage::Head: return onHead(c);
        case Stage::Body: return onBody(c);
        case Stage::Response: return onResponse(c);
        case Stage::Registered: return onPacket(c);
        case Stage::Mute: c.in.clear(); return false;
        }
        return false;
    }

    // Waits for a blank line to end the head. More than 4096 bytes without one is a fault.
    bool onHead(Conn& c) {
        std::size_t end = c.in.find("\r\n\r\n");
        if (end == std::string::npos) {
            if (c.in.size() > kMaxRegistrationHead) {
                clientFault(c, "registration head longer than 4096 bytes");
            }
            return false;
        }
        c.reg.head = c.in.substr(0, end + 4);
        c.in.erase(0, end + 4);
        std::string head = lower(c.reg.head);
        // rfind at position 0 is a prefix test. The request line must start with "post /cas
        // http/1." in any case.
        if (head.rfind("post /cas http/1.", 0) != 0) {
            clientFault(c, "registration is not a POST to /CAS: " + c.reg.head.substr(0, c.reg.head.find('\r')));
            return false;
        }
        // Matching "\r\n" in front requires the header to be on its own line, and 17 is the length
        // of that search text. strtol skips spaces after the colon.
        std::size_t cl = head.find("\r\ncontent-length:");
        if (cl == std::string::npos) {
            clientFault(c, "registration head without Content-Length");
            return false;
        }
        const char* digits = head.c_str() + cl + 17;
        char* stop = nullptr;
        long length = std::strtol(digits, &stop, 10);
        // Rejects missing digits and any length outside 1..4095.
        if (stop == digits || length < 1 || length > kMaxRegistrationBody) {
            clientFault(c, "registration Content-Length out of range");
            return false;
        }
        c.contentLength = static_cast<std::size_t>(length);
        c.stage = Stage::Body;
        trace("conn %d: registration head read, body of %ld bytes", c.index, length);
        return true;
    }

    // Waits until the whole body has arrived, then takes exactly Content-Length bytes; anything
    // after stays in the input.
    bool onBody(Conn& c) {
        if (c.in.size() < c.contentLength) {
            return false;
        }
        c.reg.body = c.in.substr(0, c.contentLength);
        c.in.erase(0, c.contentLength);
        // headOk records whether head and body together fit in 4095 bytes. It is recorded, not
        // enforced.
        c.reg.headOk = c.reg.head.size() + c.reg.body.size() <= 4095;
        if (auto root = findElement(c.reg.body, "Root")) {
            c.reg.root = *root;
        }
        std::optional<AccessRedirect> redirect;
        AccessFaults faults;
        std::array<uint8_t, 32> challenge{};
        {
            std::lock_guard lock(mutex);
            // User is an attribute of the Root element, and it must equal the configured user
            // exactly.
            c.reg.userOk = c.reg.root.count("User") && c.reg.root["User"] == config.user;
            std::string pw = config.password;
            c.hash = md5Of(pw.data(), pw.size());
            // A redirect marked once fires only for the first registration after setRedirect. An
            // unmarked redirect fires every time.
            if (config.redirect && !(config.redirect->once && redirects > 0)) {
                redirect = config.redirect;
                ++redirects;
            }
            faults = config.faults;
            if (config.challenge) {
                challenge = *config.challenge;
            }
        }
        // A redirect answers with the raw text or a generated XML reply. The connection closes
        // after flushing, is muted and is recorded.
        if (redirect) {
            std::string reply;
            if (redirect->raw) {
                reply = *redirect->raw;
            } else {
                std::string xml = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<Redirect Error=\"" +
                                  std::to_string(redirect->error) + "\"><Server Addr=\"" + redirect->addr +
                                  "\"/></Redirect>";
                reply = "HTTP/1.0 200 OK\r\nContent-Type: text/xml\r\nContent-Length: " +
                        std::to_string(xml.size()) + "\r\n\r\n" + xml;
            }
            record(c);
            trace("conn %d: redirecting to %s (error %d)", c.index, redirect->addr.c_str(), redirect->error);
            c.out += reply;
            c.closeAfterFlush = true;
            c.stage = Stage::Mute;
            return false;
        }
        // Unless the configuration supplies a challenge with some nonzero byte, 32 random bytes
        // are used.
        if (!std::any_of(challenge.begin(), challenge.end(), [](uint8_t b) { return b != 0; })) {
            for (auto& b : challenge) {
                b = static_cast<uint8_t>(rng());
            }
        }
        c.reg.challenge = challenge;
        // Builds the record from the configured version and status; bytes 40..55 stay zero.
        std::string rec(kChallengeSize, '\0');
        rec[0] = static_cast<char>(faults.challengeVersion);
        std::string status;
        putBe32(status, static_cast<uint32_t>(faults.challengeStatus));
        rec.replace(4, 4, status);
        std::memcpy(rec.data() + 8, challenge.data(), challenge.size());
        c.out += rec;
        trace("conn %d: user %s, challenge sent (version %u, status %d)", c.index,
              c.reg.root.count("User") ? c.reg.root["User"].c_str() : "(none)", faults.challengeVersion,
              faults.challengeStatus);
        // Only version 2 with status 0 continues. Anything else ends the registration after the
        // challenge is sent, and the attempt is recorded.
        if (faults.challengeVersion != 2 || faults.challengeStatus != 0) {
            record(c);
            c.stage = Stage::Mute;
            return false;
        }
        c.stage = Stage::Response;
        return true;
    }

    void record(Conn& c) {
        {
            std::lock_guard lock(mutex);
            registrations.push_back(c.reg);
        }
        changed.notify_all();
    }

    // Needs the full 32-byte record. The client's digest is compared with MD5(password hash ||
    // challenge).
    bool onResponse(Conn& c) {
        if (c.in.size() < kResponseRecordSize) {
            return false;
        }
        std::array<uint8_t, 16> digest{};
        std::memcpy(digest.data(), c.in.data(), 16);
        // zeroTail records whether bytes 16..31 are zero; it does not affect the result.
        c.reg.zeroTail = std::all_of(c.in.begin() + 16, c.in.begin() + 32, [](char b) { return b == 0; });
        c.in.erase(0, kResponseRecordSize);
        auto expected = AccessServer::responseDigest(c.hash, c.reg.challenge);
        c.reg.digestOk = digest == expected;
        AccessFaults faults;
        AccessExtension ext;
        {
            std::lock_guard lock(mutex);
            faults = config.faults;
            ext = config.extension;
        }
        int32_t result = faults.registrationResult;
        // A configured nonzero result is sent as it is. A zero result becomes 1 unless both digest
        // and user match.
        if (result == 0 && !(c.reg.digestOk && c.reg.userOk)) {
            result = 1;  // wrong user or password
        }
        std::string reply;
        putBe32(reply, static_cast<uint32_t>(result));
        trace("conn %d: response digest %s, user %s, result %d", c.index, c.reg.digestOk ? "ok" : "WRONG",
              c.reg.userOk ? "ok" : "WRONG", result);
        // A failing result sends only the 4-byte result, then records the attempt and mutes the
        // connection.
        if (result != 0) {
            c.out += reply;
            record(c);
            c.stage = Stage::Mute;
            return false;
        }
        // The extension length is clamped to 40. A length field set by the faults is sent as
        // given, but the bytes sent are its value only within 0..4096, otherwise none. A field of
        // 100 sends 100 bytes (zero-padded beyond 40), while -1 sends the field and no bytes.
        std::size_t length = std::min(ext.length, kExtensionLayout);
        int32_t field = static_cast<int32_t>(length);
        if (faults.extensionLengthField) {
            field = *faults.extensionLengthField;
            length = (field >= 0 && field <= kMaxExtensionLength) ? static_cast<std::size_t>(field) : 0;
        }
        putBe32(reply, static_cast<uint32_t>(field));
        reply += buildExtension(ext, length);
        // A held answer waits in held, but the connection still becomes Registered, so its packets
        // are handled before the client has seen the answer.
        if (faults.holdRegistrations) {
            {
                std::lock_guard lock(mutex);
                held.push_back({c.index, std::move(reply), now()});
            }
            changed.notify_all();
            trace("conn %d: registration answer held", c.index);
        } else {
            c.out += reply;
        }
        // The platform flag is byte 4, so it counts only when at least 5 extension bytes were
        // sent.
        c.platform = length >= 5 && ext.platformFlag != 0;
        // Reaching here means the client's digest matched, so the key is MD5(password hash ||
        // digest), the same on both sides.
        c.cipher = std::make_unique<AccessCipher>(AccessServer::sessionKey(c.hash, digest));
        c.stage = Stage::Registered;
        record(c);
        {
            std::lock_guard lock(mutex);
            ++registered;
            openRegistered.push_back(c.index);
        }
        changed.notify_all();
        trace("conn %d: registered, extension length field %d, %s header", c.index, field,
              c.platform ? "76-byte" : "24-byte");
        return true;
    }

    // Builds one packet. For packet type 1, the body is zero-padded to a multiple of 16, at least
    // 16 (20 bytes become 32), which also suits DES, and then encrypted. The header holds the sync
    // byte, version 2, crypt, packet and message type, the transaction at bytes 8..11 and the body
    // length at bytes 12..15. lengthField can override the length so the faults can send a wrong
    // one.
    std::string packet(const Conn& c, uint8_t packetType, uint8_t messageType, uint8_t crypt, uint32_t transaction,
                       std::string body, std::optional<int32_t> lengthField, uint8_t requestKind = 0) {
        if (packetType == 1) {
            std::size_t padded = std::max<std::size_t>(16, (body.size() + 15) / 16 * 16);
            body.resize(padded, '\0');
            c.cipher->encrypt(crypt, body);
        }
        std::string h(c.platform ? kPlatformHeader : kDeviceHeader, '\0');
        h[0] = c.platform ? '#' : '$';
        h[1] = 2;
        h[4] = static_cast<char>(crypt);
        h[5] = static_cast<char>(packetType);
        h[6] = static_cast<char>(messageType);
        std::string num;
        putBe32(num, transaction);
        putBe32(num, static_cast<uint32_t>(lengthField.value_or(static_cast<int32_t>(body.size()))));
        h.replace(8, 8, num);
        if (c.platform) {
            h[24] = static_cast<char>(requestKind);
        }
        return h + body;
    }

    // Checks the header in order: sync byte, version, crypt kind, then type. Keep-alives are
    // handled before the body checks.
    bool onPacket(Conn& c) {
        std::size_t hsize = c.platform ? kPlatformHeader : kDeviceHeader;
        if (c.in.size() < hsize) {
            return false;
        }
        const auto* h = reinterpret_cast<const uint8_t*>(c.in.data());
        char sync = c.platform ? '#' : '$';
        if (h[0] != static_cast<uint8_t>(sync)) {
            clientFault(c, "packet with sync byte " + hex(h, 1) + ", expected " + std::string(1, sync));
            return false;
        }
        if (h[1] != 2) {
            clientFault(c, "packet version " + std::to_string(h[1]));
            return false;
        }
        if (h[4] > 3) {
            clientFault(c, "packet crypt kind " + std::to_string(h[4]));
            return false;
        }
        // The length is read as signed, so huge values show as negative and fail the range check
        // below.
        int32_t length = static_cast<int32_t>(getBe32(c.in, 12));
        // A keep-alive (type 2) must have no body. When echo is on, it is answered with an empty
        // keep-alive.
        if (h[5] == 2) {
            if (length != 0) {
                clientFault(c, "keep-alive with a body length of " + std::to_string(length));
                return false;
            }
            c.in.erase(0, hsize);
            bool echo;
            {
                std::lock_guard lock(mutex);
                ++keepAlives;
                echo = config.faults.echoKeepAlives;
            }
            changed.notify_all();
            trace("conn %d: keep-alive in%s", c.index, echo ? ", echoed" : "");
            if (echo) {
                c.out += packet(c, 2, 0, 0, 0, {}, std::nullopt);
            }
            return true;
        }
        if (h[5] != 1) {
            clientFault(c, "packet type " + std::to_string(h[5]));
            return false;
        }
        // Only message types 1..6 are accepted.
        if (h[6] < 1 || h[6] > 6) {
            clientFault(c, "message type " + std::to_string(h[6]));
            return false;
        }
        if (length < 0 || length > kMaxPacketBody) {
            clientFault(c, "body length " + std::to_string(length) + " out of range");
            return false;
        }
        // The length must be whole cipher blocks, so decrypting below cannot fail.
        if (static_cast<std::size_t>(length) % AccessCipher::blockSize(h[4]) != 0) {
            clientFault(c, "body length " + std::to_string(length) + " not whole blocks of crypt kind " +
                               std::to_string(h[4]));
            return false;
        }
        // Waits for the whole body. The header checks run again when more bytes arrive.
        if (c.in.size() < hsize + static_cast<std::size_t>(length)) {
            return false;
        }
        ReceivedMessage m;
        m.messageType = h[6];
        m.crypt = static_cast<CryptKind>(h[4]);
        m.transaction = getBe32(c.in, 8);
        if (c.platform) {
            m.requestKind = h[24];
            m.requestFlag = h[25];
            // The destination is the 48 bytes at offset 28, cut at the first NUL.
            std::string dest = c.in.substr(28, 48);
            m.destination = dest.substr(0, dest.find('\0'));
        }
        m.body = c.in.substr(hsize, static_cast<std::size_t>(length));
        c.in.erase(0, hsize + static_cast<std::size_t>(length));
        c.cipher->decrypt(static_cast<uint8_t>(m.crypt), m.body);
        // The text stops at the first NUL, dropping the zero padding.
        m.text = m.body.substr(0, m.body.find('\0'));
        m.connection = c.index;
        trace("conn %d: message type %u, transaction %u, crypt %u, %d bytes: %s", c.index, m.messageType,
              m.transaction, static_cast<unsigned>(m.crypt), length, m.text.c_str());
        {
            std::lock_guard lock(mutex);
            received.push_back(m);
        }
        changed.notify_all();
        // Only type 1 messages are answered; every message is recorded.
        if (m.messageType == 1) {
            answer(c, m);
        }
        return true;
    }

    // Tries sources in order: the message handler, the request handler, text-pattern replies, and
    // then by M@Type. CusReq tries custom replies and then the platform model. ComReq tries
    // command replies, device control, platform, storage and stream starts. After the handlers,
    // the mutex stays held to the end, including inside the model calls.
    std::optional<AccessReply> choose(const ReceivedMessage& m) {
        MessageHandler mh;
        RequestHandler rh;
        {
            std::lock_guard lock(mutex);
            mh = messageHandler;
            rh = requestHandler;
        }
        if (mh) {
            if (auto r = mh(m)) {
                return r;
            }
        }
        if (rh) {
            if (auto r = rh(m.text)) {
                return AccessReply{*r, std::nullopt};
            }
        }
        std::lock_guard lock(mutex);
        for (auto& [pattern, body] : replies) {
            if (m.text.find(pattern) != std::string::npos) {
                return AccessReply{body, std::nullopt};
            }
        }
        auto root = findElement(m.text, "M");
        // M@Type decides which element carries the OptID: C for CusReq, Res for ComReq.
        std::string type = root && root->count("Type") ? (*root)["Type"] : std::string();
        auto cmd = findElement(m.text, "C");
        if (type == "CusReq" && cmd && cmd->count("OptID")) {
            auto it = customReplies.find((*cmd)["OptID"]);
            if (it != customReplies.end()) {
                return AccessReply{it->second, std::nullopt};
            }
            if (platform) {
                if (auto r = platformReply(*platform, m.text, m.destination)) {
                    return AccessReply{*r, std::nullopt};
                }
            }
            // A CusReq that nothing matched gets no reply, even if it also has a Res element.
            return std::nullopt;
        }
        auto res = findElement(m.text, "Res");
        if (type == "ComReq" && res && res->count("OptID")) {
            std::string optId = (*res)["OptID"];
            auto it = commandReplies.find(optId);
            if (it != commandReplies.end()) {
                return AccessReply{it->second, std::nullopt};
            }
            if (auto r = deviceControlReply(deviceControl, platform ? &*platform : nullptr, m.text, m.destination)) {
                return AccessReply{*r, std::nullopt};
            }
            if (platform) {
                if (auto r = platformReply(*platform, m.text, m.destination)) {
                    return AccessReply{*r, std::nullopt};
                }
                // The storage callbacks run under the mutex already held here, and issueToken
                // expects that.
                StorageContext storage{
                    config.relayAddress,
                    config.relayPort,
                    [this] { return issueToken(""); },
                    [this](const std::string& t) { return std::find(tokens.begin(), tokens.end(), t) != tokens.end(); },
                    {}};
                if (auto r = storageReply(*platform, m.text, m.destination, storage)) {
                    // Files that storage wants pushed are kept by token for downloadForToken.
                    for (auto& [token, bytes] : storage.pushes) {
                        downloads[token] = std::move(bytes);
                    }
                    return AccessReply{*r, std::nullopt};
                }
            }
            // Stream starts are answered only when a relay port is set. The reply gives the relay
            // address, port and token, and the start is recorded.
            if (isStreamStart(optId) && config.relayPort != 0) {
                const std::string token = issueToken(config.streamToken);
                started.push_back(startedStream(m, *res, optId, token));
                ResponseResource r;
                // When missing, Type defaults to ST and Idx to 0.
                r.type = res->count("Type") ? (*res)["Type"] : "ST";
                r.idx = std::atoi(res->count("Idx") ? (*res)["Idx"].c_str() : "0");
                r.optId = optId;
                r.param = {{"IP", config.relayAddress}, {"Port", std::to_string(config.relayPort)}, {"Token", token}};
                return AccessReply{AccessServer::commonResponse(0, {r}), std::nullopt};
            }
        }
        return std::nullopt;
    }

    // Hands out `fixed`, or a fresh token when it is empty; the relay admits
    // every token handed out. Called with the mutex held.
    std::string issueToken(const std::string& fixed) {
        std::string token = fixed;
        if (token.empty()) {
            char buf[48];
            std::snprintf(buf, sizeof buf, "T%llu%08X", static_cast<unsigned long long>(++tokenCounter),
                          static_cast<unsigned>(rng()));
            token = buf;
        }
        tokens.push_back(token);
        return token;
    }

    // The device a start names: its object set's Res@OID (scheduler starts),
    // else the packet's destination (starts sent to the device itself).
    static StartedStream startedStream(const ReceivedMessage& m, XmlAttributes& res, const std::string& optId,
                                       const std::string& token) {
        StartedStream s;
        s.optId = optId;
        s.resType = res.count("Type") ? res["Type"] : std::string();
        s.resIdx = std::atoi(res.count("Idx") ? res["Idx"].c_str() : "0");
        s.device = m.destination;
        s.playedType = s.resType;
        s.playedIdx = s.resIdx;
        std::size_t at = 0;
        while (auto obj = findElement(m.text, "Res", at, &at)) {
            if (obj->count("OID")) {
                s.device = (*obj)["OID"];
                s.playedType = obj->count("Type") ? (*obj)["Type"] : std::string();
                s.playedIdx = std::atoi(obj->count("Idx") ? (*obj)["Idx"].c_str() : "0");
                break;
            }
        }
        s.token = token;
        s.connection = m.connection;
        return s;
    }

    // The command option a request carries: Res@OptID of a common request, C@OptID of a
    // custom one; empty when it has none.
    static std::string optionOf(const std::string& text) {
        auto root = findElement(text, "M");
        const std::string type = root && root->count("Type") ? (*root)["Type"] : std::string();
        auto holder = findElement(text, type == "CusReq" ? "C" : "Res");
        return holder && holder->count("OptID") ? (*holder)["OptID"] : std::string();
    }

    // Order of checks: listed unanswered OptIDs are dropped before choose runs. silentOnRequests
    // is checked after choose, so side effects such as issued tokens still happen.
    void answer(Conn& c, const ReceivedMessage& m) {
        AccessFaults faults;
        {
            std::lock_guard lock(mutex);
            faults = config.faults;
        }
        if (!faults.unansweredOptIds.empty() && faults.unansweredOptIds.count(optionOf(m.text))) {
            trace("conn %d: transaction %u left unanswered by its option", c.index, m.transaction);
            return;
        }
        auto reply = choose(m);
        if (!reply || faults.silentOnRequests) {
            trace("conn %d: transaction %u left unanswered", c.index, m.transaction);
            return;
        }
        uint8_t crypt = static_cast<uint8_t>(reply->crypt.value_or(m.crypt));
        // The response is message type 2 with the request's transaction and request kind. It is
        // encrypted with the reply's crypt kind, or the request's when the reply names none.
        std::string p = packet(c, 1, 2, crypt, m.transaction, reply->body, faults.bodyLengthField, m.requestKind);
        // Holding takes precedence over delaying, and delaying over sending at once.
        if (faults.holdResponses) {
            {
                std::lock_guard lock(mutex);
                held.push_back({c.index, std::move(p), now()});
            }
            changed.notify_all();
            trace("conn %d: response to transaction %u held", c.index, m.transaction);
        } else if (faults.responseDelay.count() > 0) {
            delayed.push_back({c.index, std::move(p), now() + faults.responseDelay});
            trace("conn %d: response to transaction %u delayed", c.index, m.transaction);
        } else {
            c.out += p;
            trace("conn %d: response to transaction %u sent", c.index, m.transaction);
        }
    }

    // Runs on the serving thread through post. A connection closed in the meantime is skipped, and
    // the transaction is always 0.
    void pushOn(int index, const std::string& body, uint8_t type, uint8_t crypt) {
        if (Conn* c = find(index)) {
            std::optional<int32_t> lengthField;
            {
                std::lock_guard lock(mutex);
                lengthField = config.faults.bodyLengthField;
            }
            c->out += packet(*c, 1, type, crypt, 0, body, lengthField);
            trace("conn %d: pushed message type %u", index, type);
        }
    }
};

AccessServer::AccessServer(AccessServerConfig config) : impl_(std::make_unique<Impl>(std::move(config))) {}

AccessServer::~AccessServer() { stop(); }

// Calling start while the loop is running does nothing and reports success.
bool AccessServer::start() {
    if (impl_->running()) {
        return true;
    }
    return impl_->start();
}

void AccessServer::stop() { impl_->stop(); }

uint16_t AccessServer::port() const { return impl_->port(); }

// Each step copies the configuration under the mutex, so changes apply from the next step and do
// not affect a step already under way.
void AccessServer::setExtension(const AccessExtension& extension) {
    std::lock_guard lock(impl_->mutex);
    impl_->config.extension = extension;
}

// Resets the redirect count so that a once-only redirect fires again.
void AccessServer::setRedirect(std::optional<AccessRedirect> redirect) {
    std::lock_guard lock(impl_->mutex);
    impl_->config.redirect = std::move(redirect);
    impl_->redirects = 0;
}

void AccessServer::setFaults(const AccessFaults& faults) {
    std::lock_guard lock(impl_->mutex);
    impl_->config.faults = faults;
}

void AccessServer::setMessageHandler(MessageHandler handler) {
    std::lock_guard lock(impl_->mutex);
    impl_->messageHandler = std::move(handler);
}

void AccessServer::setRequestHandler(RequestHandler handler) {
    std::lock_guard lock(impl_->mutex);
    impl_->requestHandler = std::move(handler);
}

void AccessServer::addReply(const std::string& pattern, const std::string& replyBody) {
    std::lock_guard lock(impl_->mutex);
    impl_->replies.emplace_back(pattern, replyBody);
}

void AccessServer::clearReplies() {
    std::lock_guard lock(impl_->mutex);
    impl_->replies.clear();
}

void AccessServer::setCustomReply(const std::string& optId, const std::string& replyXml) {
    std::lock_guard lock(impl_->mutex);
    impl_->customReplies[optId] = replyXml;
}

void AccessServer::setCommandReply(const std::string& optId, const std::string& replyXml) {
    std::lock_guard lock(impl_->mutex);
    impl_->commandReplies[optId] = replyXml;
}

void AccessServer::setRelay(const std::string& address, uint16_t port) {
    std::lock_guard lock(impl_->mutex);
    impl_->config.relayAddress = address;
    impl_->config.relayPort = port;
}

// Events go out as Notification messages with XOR encryption to every open registered connection.
int AccessServer::pushEvent(const AccessEvent& event) {
    return push(eventDocument(event), MessageType::Notification, CryptKind::Xor);
}

namespace {
// Inserts the value as given, without escaping.
std::string attr(const std::string& name, const std::string& value) { return " " + name + "=\"" + value + "\""; }
constexpr const char* kDeclaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n";
}  // namespace

// Builds M Type="Event" containing E, then Src holding Res, then Desc when desc has entries. The
// optional attributes appear only when set.
std::string AccessServer::eventDocument(const AccessEvent& e) {
    std::string x = std::string(kDeclaration) + "<M Type=\"Event\">\r\n\t<E" + attr("ID", e.id) +
                    attr("Time", std::to_string(e.time)) + attr("Level", e.level);
    if (e.ignore) {
        x += attr("Ignore", std::to_string(*e.ignore));
    }
    x += ">\r\n\t\t<Src" + attr("Type", std::to_string(e.srcType)) + attr("ID", e.srcId) + ">\r\n\t\t\t<Res" +
         attr("Type", e.resType) + attr("Idx", std::to_string(e.resIdx));
    if (e.resName) {
        x += attr("Name", *e.resName);
    }
    if (e.resDesc) {
        x += attr("Desc", *e.resDesc);
    }
    x += "></Res>\r\n\t\t</Src>\r\n";
    if (!e.desc.empty()) {
        x += "\t\t<Desc";
        for (const auto& [k, v] : e.desc) {
            x += attr(k, v);
        }
        x += "></Desc>\r\n";
    }
    return x + "\t</E>\r\n</M>\r\n";
}

// One Res per resource, each with a Param element whose attributes come from param and whose
// content is stations.
std::string AccessServer::commonResponse(int spError, const std::vector<ResponseResource>& resources) {
    std::string x = std::string(kDeclaration) + "<M Type=\"ComRsp\">\r\n\t<C" + attr("SPError", std::to_string(spError)) +
                    ">\r\n";
    for (const auto& r : resources) {
        x += "\t\t<Res" + attr("Type", r.type) + attr("Idx", std::to_string(r.idx));
        if (!r.optId.empty()) {
            x += attr("OptID", r.optId);
        }
        if (r.setable) {
            x += attr("Setable", std::to_string(*r.setable));
        }
        x += attr("Error", std::to_string(r.error)) + ">\r\n\t\t\t<Param";
        for (const auto& [k, v] : r.param) {
            x += attr(k, v);
        }
        x += ">" + r.stations + "</Param>\r\n\t\t</Res>\r\n";
    }
    return x + "\t</C>\r\n</M>\r\n";
}

// childrenXml is placed inside C as given.
std::string AccessServer::customResponse(int spError, const std::string& childrenXml) {
    return std::string(kDeclaration) + "<M Type=\"CusRsp\">\r\n\t<C" + attr("SPError", std::to_string(spError)) + ">" +
           childrenXml + "</C>\r\n</M>\r\n";
}

std::vector<std::string> AccessServer::issuedTokens() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->tokens;
}

std::optional<std::string> AccessServer::downloadForToken(const std::string& token) const {
    std::lock_guard lock(impl_->mutex);
    auto it = impl_->downloads.find(token);
    if (it == impl_->downloads.end()) {
        return std::nullopt;
    }
    return it->second;
}

std::vector<StartedStream> AccessServer::startedStreams() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->started;
}

// Returns the first started stream with this token.
std::optional<StartedStream> AccessServer::streamForToken(const std::string& token) const {
    std::lock_guard lock(impl_->mutex);
    for (const auto& s : impl_->started) {
        if (s.token == token) {
            return s;
        }
    }
    return std::nullopt;
}

void AccessServer::setPlatform(PlatformModel platform) {
    std::lock_guard lock(impl_->mutex);
    impl_->platform = std::move(platform);
}

void AccessServer::setDeviceError(int error) {
    std::lock_guard lock(impl_->mutex);
    impl_->deviceControl.resourceError = error;
}

// Returns an empty set when no presets are recorded for this device and PTZ index.
std::set<uint32_t> AccessServer::presets(const std::string& puid, int ptzIdx) const {
    std::lock_guard lock(impl_->mutex);
    auto it = impl_->deviceControl.presets.find({puid, ptzIdx});
    return it == impl_->deviceControl.presets.end() ? std::set<uint32_t>{} : it->second;
}

std::optional<PlatformModel> AccessServer::platform() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->platform;
}

// Takes a snapshot of the open registered connections and posts one send for each. The return
// value counts targets, not deliveries: a connection that closes first receives nothing.
int AccessServer::push(const std::string& body, MessageType type, CryptKind crypt) {
    std::vector<int> targets;
    {
        std::lock_guard lock(impl_->mutex);
        targets = impl_->openRegistered;
    }
    for (int index : targets) {
        impl_->post([this, index, body, type, crypt] {
            impl_->pushOn(index, body, static_cast<uint8_t>(type), static_cast<uint8_t>(crypt));
        });
    }
    return static_cast<int>(targets.size());
}

// Swaps the queue out under the lock, then appends the packets on the serving thread. Entries
// whose connection is gone are dropped.
void AccessServer::releaseHeldResponses() {
    impl_->post([this] {
        std::deque<Impl::Pending> todo;
        {
            std::lock_guard lock(impl_->mutex);
            todo.swap(impl_->held);
        }
        for (auto& p : todo) {
            if (Impl::Conn* c = impl_->find(p.connection)) {
                impl_->trace("conn %d: releasing held response", c->index);
                c->out += p.packet;
            }
        }
        impl_->changed.notify_all();
    });
}

void AccessServer::poke() { impl_->wake(); }

void AccessServer::dropConnections() { impl_->dropAll(); }

std::vector<RegistrationRecord> AccessServer::registrations() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->registrations;
}

std::vector<ReceivedMessage> AccessServer::received() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->received;
}

int AccessServer::connectionsAccepted() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->accepted;
}

int AccessServer::registeredCount() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->registered;
}

int AccessServer::keepAlivesReceived() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->keepAlives;
}

int AccessServer::heldResponses() const {
    std::lock_guard lock(impl_->mutex);
    return static_cast<int>(impl_->held.size());
}

int AccessServer::openRegistered() const {
    std::lock_guard lock(impl_->mutex);
    return static_cast<int>(impl_->openRegistered.size());
}

std::string AccessServer::lastClientError() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->lastError;
}

namespace {
// Returns false if pred is still false after the timeout. Every counter change above notifies
// changed.
template <typename Pred>
bool waitUntil(std::mutex& m, std::condition_variable& cv, std::chrono::milliseconds timeout, Pred pred) {
    std::unique_lock lock(m);
    return cv.wait_for(lock, timeout, pred);
}
}  // namespace

bool AccessServer::waitForConnections(int n, std::chrono::milliseconds timeout) const {
    return waitUntil(impl_->mutex, impl_->changed, timeout, [&] { return impl_->accepted >= n; });
}

bool AccessServer::waitForRegistrations(int n, std::chrono::milliseconds timeout) const {
    return waitUntil(impl_->mutex, impl_->changed, timeout,
                     [&] { return static_cast<int>(impl_->registrations.size()) >= n; });
}

bool AccessServer::waitForMessages(std::size_t n, std::chrono::milliseconds timeout) const {
    return waitUntil(impl_->mutex, impl_->changed, timeout, [&] { return impl_->received.size() >= n; });
}

bool AccessServer::waitForKeepAlives(int n, std::chrono::milliseconds timeout) const {
    return waitUntil(impl_->mutex, impl_->changed, timeout, [&] { return impl_->keepAlives >= n; });
}

bool AccessServer::waitForHeld(int n, std::chrono::milliseconds timeout) const {
    return waitUntil(impl_->mutex, impl_->changed, timeout,
                     [&] { return static_cast<int>(impl_->held.size()) >= n; });
}

std::array<uint8_t, 16> AccessServer::passwordHash(const std::string& password) {
    return md5Of(password.data(), password.size());
}

// MD5 of the 16-byte hash followed by the 32-byte challenge, 48 bytes in all.
std::array<uint8_t, 16> AccessServer::responseDigest(const std::array<uint8_t, 16>& passwordHash,
                                                     const std::array<uint8_t, 32>& challenge) {
    uint8_t buf[48];
    std::memcpy(buf, passwordHash.data(), 16);
    std::memcpy(buf + 16, challenge.data(), 32);
    return md5Of(buf, sizeof buf);
}

// MD5 of the hash followed by the response digest, 32 bytes in all. AccessCipher uses the result
// as its key.
std::array<uint8_t, 16> AccessServer::sessionKey(const std::array<uint8_t, 16>& passwordHash,
                                                 const std::array<uint8_t, 16>& responseDigest) {
    uint8_t buf[32];
    std::memcpy(buf, passwordHash.data(), 16);
    std::memcpy(buf + 16, responseDigest.data(), 16);
    return md5Of(buf, sizeof buf);
}

}  // namespace standin
