// The message channel against a fake access server whose whole side of the
// conversation is the input: the first reply (a redirect's HTTP head and document, or
// the challenge), the registration result and its extension block, then packet heads
// and bodies (responses, notifications, keep-alives) in the 24- or 76-byte form the
// extension chose. The client registers, sends one request and reads its response and
// every notification through llMC_*, until the stream ends. A redirect that would be
// followed ends the input: the address it names is the peer's, not ours to dial.
#include <atomic>
#include <cstdint>
#include <cstring>

#include "CPBase/MC/Src/MC.h"
#include "CPBase/MC/Src/llMC.h"
#include "CPBase/MC/Src/llMCInternal.h"
#include "FuzzPeer.h"
#include "FuzzSupport.h"

namespace {

std::atomic<bool> g_redirected{false};

void onLog(int, const char* text)
{
    if (std::strstr(text, "parse http content ok")) g_redirected = true;
}

constexpr int kMaxSteps = 20000;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    MC_StartUp();
    llMC_SetLogCallback(onLog);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const unsigned char hash[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    MC_HANDLE h = nullptr;
    if (llMC_Create("127.0.0.1", kvfuzz::listener().port(), "user", hash, "E", "0551", "CU", nullptr, 1, nullptr,
                    0, "", "", 0, "", "", &h) != 0)
        return 0;
    g_redirected = false;
    kvfuzz::PeerConnection peer;
    int r = 1;
    if (peer.accept([&] { return (r = llMC_GetConnectStatus(h)) == 1; })) {
        peer.sendAndFinish(kvfuzz::text(data, size));
        for (int i = 0; i < kMaxSteps && r == 1 && !g_redirected; ++i) {
            r = llMC_GetConnectStatus(h);
            peer.drain();
        }
        if (r == 0) {
            llMC_SetTransCounter(h, 1);
            uint32_t trans = 0;
            static const char body[] = "<M Type=\"ComReq\"><C/></M>";
            llMC_SendRequest(h, 1, "", body, sizeof body, MC_CRYPT_XOR, &trans);
            for (int i = 0; i < kMaxSteps; ++i) {
                char* msg = nullptr;
                int len = 0, crypt = 0;
                const int n = llMC_RecvNotify(h, &msg, &len, &crypt);
                if (n == 0) MC_Free(h, msg);
                msg = nullptr;
                const int q = llMC_RecvResponse(h, trans, &msg, &len, &crypt);
                if (q == 0) MC_Free(h, msg);
                peer.drain();
                if (n < 0 || q < 0) break;
            }
        }
    }
    MC_Delete(h);
    return 0;
}
