// The media data channel against a fake relay whose whole side is the input: the
// one-byte answer to the connect request, then 8-byte packet heads with their payloads
// (keep-alives, notifications, single packets and fragments that reassemble into
// frames). The client reads frames through DTC_RecvRawFrame, with a buffer that is
// sometimes too small, until the stream ends.
#include <cstdint>
#include <vector>

#include "CPBase/DTC/Src/DTC.h"
#include "FuzzPeer.h"
#include "FuzzSupport.h"

namespace {
constexpr int kMaxSteps = 20000;
}

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    DTC_StartUp();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    DTC_HANDLE h = nullptr;
    if (DTC_Create("127.0.0.1", kvfuzz::listener().port(), "token", "", "", "", &h) != 0) return 0;
    kvfuzz::PeerConnection peer;
    std::vector<char> buffer(64 * 1024);
    int len = static_cast<int>(buffer.size());
    int r = 1;
    int key = 0;
    const auto step = [&] {
        len = static_cast<int>(buffer.size());
        r = DTC_RecvRawFrame(h, buffer.data(), &len, nullptr, &key, nullptr);
        return r == 1;
    };
    if (peer.accept(step)) {
        peer.sendAndFinish(kvfuzz::text(data, size));
        for (int i = 0; i < kMaxSteps; ++i) {
            // A small buffer now and then: the frame stays for the next, larger read.
            len = (i % 7 == 3) ? 16 : static_cast<int>(buffer.size());
            int type = 0, no = 0;
            r = DTC_RecvRawFrame(h, buffer.data(), &len, &type, &key, &no);
            peer.drain();
            if (r < 0 && r != DTC_ERR_FRAME_LEN) break;
        }
        DTC_GetDroppedFrames(h);
    }
    (void)r;
    DTC_Delete(h);
    return 0;
}
