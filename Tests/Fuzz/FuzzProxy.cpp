// Proxy handshake replies: a fake proxy whose whole side is the input answers an HTTP
// CONNECT, a SOCKS4 or SOCKS4a request, or a SOCKS5 exchange with or without the user
// name and password step. The first input byte chooses the kind and the destination
// form; the rest is the proxy's reply.
#include <cstdint>
#include <string>

#include "FuzzPeer.h"
#include "FuzzSupport.h"
#include "Proxy.h"

namespace {
constexpr int kMaxSteps = 20000;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0) return 0;
    static const char* const kinds[] = {"HTTP", "SOCKET4", "SOCKET5"};
    const uint8_t choice = data[0];
    const char* kind = kinds[choice % 3];
    const char* dest = (choice & 4) ? "relay.example:9000" : "10.1.2.3:9000";
    const char* user = (choice & 8) ? "user" : "";
    const char* password = (choice & 8) ? "secret" : "";
    const std::string proxyAddr = "127.0.0.1:" + std::to_string(kvfuzz::listener().port());

    PROXY_HANDLE h = nullptr;
    if (!Proxy_Create(&h, kind, dest, proxyAddr.c_str(), user, password)) return 0;
    kvfuzz::PeerConnection peer;
    int r = 1;
    if (peer.accept([&] { return (r = Proxy_Probe(h)) == 1; })) {
        peer.sendAndFinish(kvfuzz::text(data + 1, size - 1));
        for (int i = 0; i < kMaxSteps && r == 1; ++i) {
            r = Proxy_Probe(h);
            peer.drain();
        }
        if (r == 0) {
            const int fd = Proxy_GetSocket(h);
            if (fd >= 0) ::close(fd);
        }
    }
    Proxy_Delete(h);
    return 0;
}
