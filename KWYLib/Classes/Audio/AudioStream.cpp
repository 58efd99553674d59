/*
 * Runs the packet pipeline behind CAudioStream. receiveLoop takes empty packets from the pool,
 * fills them through the reader and queues them as filled. decodeLoop takes filled packets,
 * decodes them into one PCM buffer and returns them empty. Both loops poll run_. receiveLoop owns
 * the shell and the pool: it creates both before starting decodeLoop and releases them only after
 * joining it.
 */
#include "KWYLib/Classes/Audio/AudioStream.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "KWYLib/Classes/AudioDecShell/AudioDecShell.h"
#include "KWYLib/Classes/AudioDecShell/AudioFrame.h"
#include "KWYLib/Classes/Video/FramePacket.h"

namespace omtx2_sdk {

namespace {

// Polling pauses: no free packet, no frame to read or to decode.
constexpr int kNoPacketMs = 20;
constexpr int kIdleMs = 10;

void pause(int ms)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

}  // namespace

bool CAudioStream::start(TVideoFrameReader reader)
{
    // A receive thread that ended on its own stays joinable, so start() keeps refusing until
    // stop() has joined it.
    if (receiveThread_.joinable()) {
        return false;
    }
    reader_ = std::move(reader);
    decoded_ = 0;
    refused_ = 0;
    // run_ is set before the thread exists; otherwise receiveLoop could read false and return at
    // once.
    run_ = true;
    receiveThread_ = std::thread([this] { receiveLoop(); });
    return true;
}

void CAudioStream::stop()
{
    run_ = false;
    if (receiveThread_.joinable()) {
        receiveThread_.join();
    }
    // reader_ is cleared only after the join, because receiveLoop calls it until it exits.
    reader_ = nullptr;
}

void CAudioStream::receiveLoop()
{
    TAudioDecShell* shell = AudioDecShell_Create();
    if (!shell) {
        // Nothing could be decoded: the pair ends before it reads anything.
        std::printf("AudioDecShell_Create failed\n");
        // Clearing run_ makes active() report false; the decode thread was never started, so there
        // is nothing to join.
        run_ = false;
        return;
    }
    // The pool must exist before the decode thread starts, since decodeLoop uses pool_ from its
    // first pass.
    pool_ = std::make_unique<CVideoPacketPool>(KWY_PACKET_COUNT, KWY_AUDIO_PACKET_SIZE);
    decodeThread_ = std::thread([this, shell] { decodeLoop(shell); });

    while (run_) {
        _TFramePacket* p = pool_->takeEmpty();
        if (!p) {
            pause(kNoPacketMs);
            continue;
        }
        int frameType = KWY_FRAME_TYPE_AUDIO;
        bool key = false;
        uint32_t length = 0;
        // Results: 0 means a frame was read, 1 means no frame yet, KWY_READ_FRAME_DROPPED is
        // skipped, and any other value ends the pair.
        const int r = reader_(p->pData, p->length, frameType, key, length);
        if (r == 0) {
            p->filled = std::min(length, p->length);
            p->length = length;
            pool_->putFilled(p);
            continue;
        }
        // Every non-zero result puts the packet back as empty, so a failed read does not lose a
        // packet from the pool.
        pool_->returnEmpty(p);
        if (r == 1) {
            pause(kIdleMs);
        } else if (r != KWY_READ_FRAME_DROPPED) {
            // One malformed frame the channel dropped is not an error; anything else ends the pair.
            run_ = false;
            std::printf("DCM_ReadFrame audio error: 0x%08X\n", static_cast<unsigned>(r));
        }
    }

    // This order matters: decodeLoop keeps using the shell and pool_ until it sees run_ false, so
    // both are released only after the join.
    decodeThread_.join();
    AudioDecShell_Destroy(shell);
    pool_.reset();
}

void CAudioStream::decodeLoop(TAudioDecShell* shell)
{
    // One buffer is reused for every frame, so the data behind the pointer handed to the callback
    // is overwritten by the next frame.
    std::vector<uint8_t> pcm(KWY_AUDIO_PCM_BUFFER);
    while (run_) {
        _TFramePacket* p = pool_->takeFilled();
        if (!p) {
            pause(kIdleMs);
            continue;
        }
        TAudioDecodeRecord rec;
        rec.pIn = p->pData + KWY_AUDIO_DECODE_OFFSET;
        // Example: a packet of length 10 gives an input length of 0; the decoder refuses anything
        // under 12 bytes, so the frame counts in refused_.
        rec.nInLen = p->length > KWY_AUDIO_DECODE_OFFSET ? p->length - KWY_AUDIO_DECODE_OFFSET : 0;
        rec.pOut = pcm.data();
        // On input this is the buffer's capacity of 102400 bytes; the decoder overwrites it with
        // the PCM byte count.
        rec.nOutLen = static_cast<uint32_t>(pcm.size());
        uint16_t field20 = 0;
        if (AudioDecShell_Decode(shell, &field20, &rec) == 0) {
            ++decoded_;
            // The registration is copied under the settings lock for each frame, so the callback
            // runs without that lock held and a new registration takes effect with the next frame.
            if (auto [cb, user] = settings_.audioCallBack(); cb) {
                cb(pcm.data(), rec.nOutLen, user);
            }
        } else {
            ++refused_;
        }
        // The packet goes back after the callback, whether the frame was decoded or refused.
        pool_->returnEmpty(p);
    }
}

}  // namespace omtx2_sdk
