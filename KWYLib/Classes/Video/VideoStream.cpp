/*
 * Runs one live video stream on two threads. start() launches the receive loop, which builds the
 * packet pool and, unless pass-through is set, the decoder, then starts the decode loop. The
 * receive loop reads frames through the reader, checks each media header, hands video frames to
 * the optional sink and offers them to the pool. The decode loop takes the oldest packet, paces it
 * against the clock and passes either the encoded payload or a decoded RGB picture to the video
 * callback. After a read error, reading stops and the decode loop ends once the pool is drained.
 */
#include "KWYLib/Classes/Video/VideoStream.h"

#include "KWYLib/Classes/Video/Pacing.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

namespace omtx2_sdk {

namespace {

class SteadyClock final : public IVideoClock {
public:
    uint32_t nowMs() override
    {
        using namespace std::chrono;
        // Only the low 32 bits are kept, so the value wraps about every 49.7 days.
        return static_cast<uint32_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
    }
    void sleepMs(uint32_t ms) override { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }
};

// Polling pauses of the two threads (not paced time, so always real).
void pause(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

}  // namespace

IVideoClock& SteadyVideoClock()
{
    // Function-local static: built once, on first use, and shared by every stream that is given no
    // clock of its own.
    static SteadyClock clock;
    return clock;
}

// clock_ is a reference, so a clock that is passed in must outlive the stream.
CVideoStream::CVideoStream(CVideoSettings& settings, IVideoClock* clock)
    : settings_(settings), clock_(clock ? *clock : SteadyVideoClock())
{
}

// Stopping here keeps both threads, which capture this, from outliving the object.
CVideoStream::~CVideoStream() { stop(); }

bool CVideoStream::start(TVideoFrameReader reader)
{
    // joinable() stays true after a read error ends the threads, so a stream must be stopped
    // before it can be started again.
    if (receiveThread_.joinable()) {
        return false;
    }
    reader_ = std::move(reader);
    run_ = true;
    frameLost_ = true;  // nothing is shown before the first key frame
    // Clears a failure left by the previous run; otherwise the new receive loop would only idle.
    streamOk_ = true;
    malformedFrames_ = 0;
    receiveThread_ = std::thread([this] { receiveLoop(); });
    return true;
}

void CVideoStream::stop()
{
    run_ = false;
    if (receiveThread_.joinable()) {
        receiveThread_.join();
    }
    // Freed only after the join, because the decode thread uses the decoder until it ends.
    H264Dec_Free(decoder_);
    decoder_ = nullptr;
    reader_ = nullptr;
    settings_.firstTimestamp = true;
}

void CVideoStream::receiveLoop()
{
    playFaster_ = false;
    // The pool is created here, before the decode thread starts, so that thread always finds it.
    pool_ = std::make_unique<CVideoPacketPool>(KWY_PACKET_COUNT, KWY_VIDEO_PACKET_SIZE);
    if (!settings_.passThrough) {
        // Created with a fixed initial size; each decode call passes the frame's own size (width8
        // * 8, height8 * 8).
        decoder_ = H264Dec_Create(352, 288);
    }
    decodeThread_ = std::thread([this] { decodeLoop(); });

    while (run_) {
        _TFramePacket* p = pool_->takeEmpty();
        // All packets are held by the pool, so the decode side is behind; wait for one to come
        // back.
        if (!p) {
            pause(5);
            continue;
        }
        // After an error nothing more is read; the loop idles until stop() or until the drained
        // decode loop clears run_.
        if (!streamOk_) {
            pool_->returnEmpty(p);
            pause(10);
            continue;
        }
        int frameType = KWY_FRAME_TYPE_VIDEO;
        bool key = false;
        uint32_t length = 0;
        const int r = reader_(p->pData, p->length, frameType, key, length);
        if (r == 0) {
            p->filled = std::min(length, p->length);
        }
        if (r == 1) {
            pool_->returnEmpty(p);
            pause(10);
            continue;
        }
        if (r == KWY_READ_FRAME_DROPPED) {
            // One bad frame between whole ones: the stream reads on.
            pool_->returnEmpty(p);
            ++malformedFrames_;
            continue;
        }
        // Any other result is an error. A negative code reaches the callback wrapped to a large
        // unsigned value. run_ is left set, so the frames already queued are still decoded.
        if (r != 0) {
            pool_->returnEmpty(p);
            if (auto [cb, user] = settings_.streamErrorCallBack(); cb) {
                cb(static_cast<uint32_t>(r), user);
            }
            streamOk_ = false;
            std::printf("DCM_ReadFrame video error: %d\n", r);
            pause(10);
            continue;
        }
        // Frames that are not video are returned without being counted.
        if (frameType != KWY_FRAME_TYPE_VIDEO) {
            pool_->returnEmpty(p);
            continue;
        }
        // Every reader of the packet relies on the whole media header.
        auto header = length <= p->length ? TMediaFrameHeader::parse(p->pData, length) : std::nullopt;
        // A length beyond the buffer means the reader reported more than it could have written;
        // such a frame counts as malformed.
        if (!header) {
            pool_->returnEmpty(p);
            ++malformedFrames_;
            continue;
        }
        p->length = length;
        p->flags = key ? 0x80 : 0;
        // Low nibble: the header's algorithm; high nibble: the frame type.
        p->codec = static_cast<uint8_t>((header->algorithm & 0x0F) | (KWY_FRAME_TYPE_VIDEO << 4));
        p->setPictureSize(header->width, header->height);
        p->timestamp = header->timestamp;
        // frameLost_ is cleared only by a key frame and is passed to the pool together with
        // playFaster_.
        if (frameLost_ && key) {
            frameLost_ = false;
        }
        // The sink sees every frame whose header is valid, including those before the first key
        // frame.
        if (IVideoFrameSink* sink = sink_.load()) {
            sink->OfferVideoFrame(p->pData, length, key);
        }
        pool_->offer(p, frameLost_, playFaster_, settings_.pacing.load());
    }

    // The decode loop reads pool_, so it must end before the pool is released.
    decodeThread_.join();
    pool_.reset();
}

void CVideoStream::decodeLoop()
{
    CVideoPacer pacer;
    // The padding after each payload is zeroed before every decode.
    std::vector<uint8_t> work(KWY_VIDEO_PACKET_SIZE + KWY_DECODER_PADDING, 0);

    while (run_) {
        if (pool_->filledCount() == 0) {
            // The stream failed and nothing is left to decode: the failure is read before
            // the count, so every frame read before the failure is decoded first, however
            // long this thread waited for a processor.
            if (!streamOk_ && pool_->filledCount() == 0) {
                // Clearing run_ here also ends the receive loop, and active() then reports false.
                run_ = false;
                continue;
            }
            pause(2);
            continue;
        }
        int dataLen = 0;
        uint8_t width8 = 0;
        uint8_t height8 = 0;
        uint32_t timestamp = 0;
        uint32_t headerWord = 0;
        uint32_t span = 0;
        bool prefix = false;
        // Everything is copied out inside the callback. The header parsed here without a check
        // because the receive loop admitted only packets whose header parsed.
        const bool taken = pool_->consumeOldest([&](const _TFramePacket& p, uint32_t waitingSpan) {
            width8 = p.width8;
            height8 = p.height8;
            auto header = TMediaFrameHeader::parse(p.pData, p.length);
            dataLen = static_cast<int>(p.length) - KWY_MEDIA_HEADER_LEN;
            std::memcpy(work.data(), p.pData + KWY_MEDIA_HEADER_LEN, static_cast<std::size_t>(dataLen));
            std::memset(work.data() + dataLen, 0, KWY_DECODER_PADDING);
            prefix = header->algorithm == KWY_ALGORITHM_NEEDS_PREFIX;
            timestamp = p.timestamp;
            headerWord = header->headerWord;
            span = waitingSpan;
        });
        // The pool gave nothing even though it had a count, so the loop simply runs again.
        if (!taken) {
            continue;
        }
        if (settings_.pacing) {
            // Taken, not just read: a drop that happens while this frame is
            // paced sets the flag again for the next frame instead of being
            // cleared here unseen.
            bool playFaster = playFaster_.exchange(false);
            const uint32_t sleep = pacer.before(clock_.nowMs(), timestamp, span, settings_.decodeDelay, playFaster);
            if (playFaster) {
                playFaster_ = true;  // the first frame of a run leaves it for the next
            }
            if (sleep > 0) {
                clock_.sleepMs(sleep);
            }
        }
        // Recorded for every frame, also when pacing is off.
        pacer.frameDone(clock_.nowMs(), timestamp);

        // Pass-through sends the payload without its media header and the absolute timestamp;
        // width8 and height8 are the picture size in units of 8 pixels (352 gives 44).
        if (settings_.passThrough) {
            if (auto [cb, user] = settings_.videoCallBack(); cb) {
                cb(work.data(), static_cast<uint32_t>(dataLen), timestamp, headerWord, "", user, width8, height8);
            }
            continue;
        }
        TDecodeInput input;
        input.nDataLen = dataLen;
        input.pData = work.data();
        input.nPrefix = prefix ? 1 : 0;
        // Only a result of 1 yields a picture; any other result skips the callback for that frame.
        if (H264Dec_Decode(decoder_, &input, width8 * 8, height8 * 8) == 1) {
            // Timestamps start from the first decoded picture: a first timestamp of 90000 followed
            // by 90040 reaches the callback as 0, then 40.
            if (settings_.firstTimestamp) {
                settings_.firstTimestamp = false;
                settings_.timestampBase = timestamp;
            }
            if (auto [cb, user] = settings_.videoCallBack(); cb) {
                // The RGB line size goes in the length argument.
                cb(input.pRGBData, static_cast<uint32_t>(input.nRGBLineSize), timestamp - settings_.timestampBase,
                   headerWord, "", user, width8, height8);
            }
        }
    }
}

}  // namespace omtx2_sdk
