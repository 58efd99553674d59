// A storage download as the SDK runs it: a stand-in access server hands out a token
// pair that points at a fake relay and accepts the push request; the fake relay's whole
// side of the data channel is the input (the status byte, then 8-byte packet heads and
// fragments of download frames: type 3 with its 12-byte head, type 6 with its 20-byte
// head, any other type whole, and the empty packet that ends the file). The download
// object's reading thread collects the file; the callback's length must be the bytes
// counted, within the 3 MiB buffer.
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "FuzzAccessServer.h"
#include "FuzzPeer.h"
#include "FuzzSupport.h"
#include "KWYLib/Classes/Download/CFileDownload.h"
#include "KWYLib/Classes/KWYSDK.h"
#include "Standin/AccessServer/AccessServer.h"
#include "Tests/Support/Loopback.h"

using namespace omtx2_sdk;

namespace {

// A storage unit "S1" whose platform storage holds "/snap/a.jpg".
standin::PlatformModel model()
{
    standin::PlatformModel m;
    m.systemName = "Sys";
    m.root.name = "Sys";
    m.root.pus = {"S1"};
    standin::PlatformPU pu;
    pu.puid = "S1";
    pu.name = "Store";
    pu.type = "CSU";
    standin::PlatformResource disk;
    disk.type = "SC";
    disk.name = "Disk";
    pu.resources = {disk};
    m.pus = {pu};
    standin::StoredFile file;
    file.type = 1;
    file.path = "/snap/";
    file.name = "a.jpg";
    file.content = "platform picture";
    standin::CameraStorage storage;
    storage.puid = "S1";
    storage.files = {file};
    m.storage = {storage};
    return m;
}

struct Received {
    std::mutex mutex;
    int calls = 0;
    uint32_t length = 0;
    static void onFile(uint8_t* data, uint32_t length, void* user)
    {
        auto* r = static_cast<Received*>(user);
        if (length > KWY_DOWNLOAD_BUFFER_SIZE || (length > 0 && !data)) std::abort();
        std::lock_guard lock(r->mutex);
        ++r->calls;
        r->length = length;
    }
};

// The relay's side: this input's connection, the input, the end of the stream, then
// whatever the client still sends until it closes (bounded). It waits for the connection
// until the download is over (`over`), however slow the machine: a relay that gave up
// early would leave the client's late connection to the next input's relay.
void relay(const std::string& input, const std::atomic<bool>& over)
{
    int fd = -1;
    while (fd < 0 && !over.load())
        fd = kvfuzz::listener().accept(20);
    if (fd < 0) fd = kvfuzz::listener().accept(0);
    if (fd < 0) return;
    kvtest::writeAll(fd, input.substr(0, kvfuzz::kMaxPeerBytes));
    ::shutdown(fd, SHUT_WR);
    timeval wait{2, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    char buf[4096];
    while (::recv(fd, buf, sizeof buf, 0) > 0) {
    }
    ::close(fd);
}

// Connections an earlier input's client made after its relay ended: closed unread.
void dropLeftConnections()
{
    for (int fd = kvfuzz::listener().accept(0); fd >= 0; fd = kvfuzz::listener().accept(0))
        ::close(fd);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    kvfuzz::startAccessServer("fuzz_download", [](standin::AccessServer& server) {
        server.setPlatform(model());
        server.setRelay("127.0.0.1", kvfuzz::listener().port());
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    dropLeftConnections();
    std::atomic<bool> over{false};
    std::thread peer(relay, kvfuzz::text(data, size), std::cref(over));
    TPUResourceInfo storage;
    storage.strPUResType = std::string("SC");
    storage.strPUID = std::string("S1");
    _TDownloadTaskInfo task;
    task.pStorage = &storage;
    task.strFile = "/snap/a.jpg";
    Received got;
    {
        CFileDownload download;
        download.SetCallBack(Received::onFile, &got);
        download.StartDownloadFile(&task);
        // The reading thread ends at the stream's end; a stream that never ends is
        // stopped by the destructor after 5 s, as a screen leaving would.
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (download.IsDownloading() && std::chrono::steady_clock::now() < giveUp)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        std::lock_guard lock(got.mutex);
        if (got.calls > 1 || (got.calls == 1 && got.length != download.GetDataLen())) std::abort();
    }
    over = true;
    peer.join();
    return 0;
}
