/*
 * Decodes the chosen video track of a file with FFmpeg into packed RGB24 pictures.
 * MovieReader::Impl owns the library's format, codec, frame, packet and scaler objects, each freed
 * by its own deleter. open() picks the track and its decoder; next() switches between taking
 * decoded frames and feeding the decoder packets; convert() turns each frame into a Picture timed
 * from the first timestamp seen; seek() moves the demuxer and flushes the decoder so that next()
 * starts again from there. When open fails, the reader drops its Impl, and every public call then
 * gives a default answer.
 */
#include "Platform/Media/MediaReader.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/display.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cmath>
#include <mutex>

namespace media {

namespace {

// Larger pictures than this are refused: a file's header could otherwise ask for an
// allocation of any size.
constexpr int kMaxSide = 8192;

// Deleters that let unique_ptr own the library's C objects. The library's free calls take a
// pointer to a pointer, so each one works on a local copy of the pointer.
struct FormatCloser {
    void operator()(AVFormatContext* c) const { avformat_close_input(&c); }
};
struct CodecCloser {
    void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct FrameFree {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct PacketFree {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct ScalerFree {
    void operator()(SwsContext* s) const { sws_freeContext(s); }
};

// Rounds any angle to the nearest quarter turn, from 0 to 270. Example: -100.4 rounds to -100, and
// % 360 keeps -100; adding 360 gives 260, and (260+45)/90 = 3 gives 270. For 315, (315+45)/90 = 4,
// and % 4 turns that into 0.
int normalised(double degrees)
{
    int d = static_cast<int>(std::lround(degrees)) % 360;
    if (d < 0)
        d += 360;
    // Only quarter turns are meaningful for a phone's recordings.
    return (d + 45) / 90 % 4 * 90;
}

// The display matrix is stream side data. When it is missing, or shorter than a 3×3 matrix of
// 32-bit entries, the track is not turned.
int trackRotation(const AVStream* stream)
{
    size_t size = 0;
    const uint8_t* matrix = av_stream_get_side_data(stream, AV_PKT_DATA_DISPLAYMATRIX, &size);
    if (!matrix || size < 9 * sizeof(int32_t))
        return 0;
    const double angle = av_display_rotation_get(reinterpret_cast<const int32_t*>(matrix));
    // A matrix that gives no angle (NaN) also counts as no turn.
    if (std::isnan(angle))
        return 0;
    // The matrix gives the counter-clockwise turn that undoes the stored one.
    return normalised(-angle);
}

} // namespace

struct MovieReader::Impl {
    std::unique_ptr<AVFormatContext, FormatCloser> format;
    std::unique_ptr<AVCodecContext, CodecCloser> codec;
    // The frame and the packet are allocated with the Impl, and open() refuses to go on when
    // either allocation failed.
    std::unique_ptr<AVFrame, FrameFree> frame{av_frame_alloc()};
    std::unique_ptr<AVPacket, PacketFree> packet{av_packet_alloc()};
    std::unique_ptr<SwsContext, ScalerFree> scaler;
    int stream = -1;
    int rotation = 0;
    // Stays 1/1000 only until open() replaces it with the stream's own time base.
    AVRational timeBase{1, 1000};
    // The timestamp that times count from. It is set by the first converted picture or by seek(),
    // and it stays AV_NOPTS_VALUE until then.
    int64_t firstPts = AV_NOPTS_VALUE;
    // After a seek: pictures before this time (ms) are decoded and dropped.
    int64_t skipBeforeMs = -1;
    // draining means the end marker has been sent to the decoder, so a later EAGAIN finishes
    // reading. ended makes next() return nothing until a successful seek() clears it.
    bool draining = false;
    bool ended = false;
    // The scaler is rebuilt only when the source changes.
    int scaleW = 0, scaleH = 0, scaleFormat = -1;

    // The steps run in order, and the first failure returns false. The constructor then drops the
    // Impl, and the deleters free whatever was already made. format takes the handle as soon as
    // avformat_open_input succeeds, so the later failures close it.
    bool open(const std::string& path)
    {
        if (!frame || !packet)
            return false;
        AVFormatContext* raw = nullptr;
        if (avformat_open_input(&raw, path.c_str(), nullptr, nullptr) < 0)
            return false;
        format.reset(raw);
        if (avformat_find_stream_info(format.get(), nullptr) < 0)
            return false;
        const AVCodec* decoder = nullptr;
        // The library picks its preferred video stream and decoder. A negative index or a missing
        // decoder means the file has no usable video.
        stream = av_find_best_stream(format.get(), AVMEDIA_TYPE_VIDEO, -1, -1, &decoder, 0);
        if (stream < 0 || !decoder)
            return false;
        AVStream* st = format->streams[stream];
        codec.reset(avcodec_alloc_context3(decoder));
        if (!codec || avcodec_parameters_to_context(codec.get(), st->codecpar) < 0)
            return false;
        if (avcodec_open2(codec.get(), decoder, nullptr) < 0)
            return false;
        rotation = trackRotation(st);
        timeBase = st->time_base;
        return true;
    }

    // Refuses pictures larger than kMaxSide on either side. The scaler keeps the same size and
    // only converts the pixel format, and it is rebuilt when the size or format changes. The
    // output rows are packed with a stride of w*3; a 1920×1080 frame fills 6,220,800 bytes.
    std::optional<Picture> convert()
    {
        const int w = frame->width, h = frame->height;
        if (w <= 0 || h <= 0 || w > kMaxSide || h > kMaxSide)
            return std::nullopt;
        if (!scaler || w != scaleW || h != scaleH || frame->format != scaleFormat) {
            scaler.reset(sws_getContext(w, h, static_cast<AVPixelFormat>(frame->format), w, h, AV_PIX_FMT_RGB24,
                                        SWS_BILINEAR, nullptr, nullptr, nullptr));
            scaleW = w;
            scaleH = h;
            scaleFormat = frame->format;
        }
        if (!scaler)
            return std::nullopt;
        Picture p;
        p.width = w;
        p.height = h;
        p.rgb.resize(static_cast<size_t>(w) * h * 3);
        uint8_t* dst[4] = {p.rgb.data(), nullptr, nullptr, nullptr};
        int dstStride[4] = {w * 3, 0, 0, 0};
        sws_scale(scaler.get(), frame->data, frame->linesize, 0, h, dst, dstStride);
        // With a time base of 1/90000, a pts 180000 after firstPts rescales to 2000 ms. A frame
        // with no timestamp at all keeps timeMs 0.
        int64_t pts = frame->best_effort_timestamp;
        if (pts == AV_NOPTS_VALUE)
            pts = frame->pts;
        if (pts != AV_NOPTS_VALUE) {
            if (firstPts == AV_NOPTS_VALUE)
                firstPts = pts;
            p.timeMs = av_rescale_q(pts - firstPts, timeBase, AVRational{1, 1000});
        }
        return rotation ? rotated(p, rotation) : p;
    }

    // Successful frames are converted. Those timed before skipBeforeMs, and those convert()
    // refuses, are dropped and the loop goes on. EOF or any error other than EAGAIN ends the
    // reader. EAGAIN means the decoder needs input; if draining has already begun, that is the
    // end.
    std::optional<Picture> next()
    {
        while (!ended) {
            const int got = avcodec_receive_frame(codec.get(), frame.get());
            if (got == 0) {
                auto p = convert();
                av_frame_unref(frame.get());
                if (p && p->timeMs < skipBeforeMs)
                    continue;
                if (p) {
                    // The first picture that is kept clears the skip, so later pictures are not
                    // compared against it.
                    skipBeforeMs = -1;
                    return p;
                }
                continue;
            }
            if (got == AVERROR_EOF) {
                ended = true;
                break;
            }
            if (got != AVERROR(EAGAIN)) {
                ended = true;
                break;
            }
            if (draining) {
                ended = true;
                break;
            }
            // Feed the decoder: the next packet of our track, or the end.
            bool fed = false;
            // Reads packets until one belongs to the chosen stream. Packets of other streams are
            // unreferenced and skipped.
            while (!fed) {
                const int r = av_read_frame(format.get(), packet.get());
                // A read error, whether the end of file or a cut, sends the null packet that makes
                // the decoder give back what it still holds.
                if (r < 0) {
                    // The end, or a file cut short: what was read is drained.
                    avcodec_send_packet(codec.get(), nullptr);
                    draining = true;
                    fed = true;
                    break;
                }
                if (packet->stream_index == stream) {
                    // A broken packet is skipped; the decoder resynchronises.
                    avcodec_send_packet(codec.get(), packet.get());
                    fed = true;
                }
                av_packet_unref(packet.get());
            }
        }
        return std::nullopt;
    }

    // Uses the stream's duration in its own time base, or else the container's in AV_TIME_BASE
    // units. Example: a container duration of 5,000,000 µs gives 5000 ms.
    int64_t durationMs() const
    {
        const AVStream* st = format->streams[stream];
        if (st->duration != AV_NOPTS_VALUE && st->duration > 0)
            return av_rescale_q(st->duration, st->time_base, AVRational{1, 1000});
        if (format->duration != AV_NOPTS_VALUE && format->duration > 0)
            return av_rescale_q(format->duration, AVRational{1, AV_TIME_BASE}, AVRational{1, 1000});
        return 0;
    }

    // Rescales one frame time to milliseconds. 25/1 gives 40; 30000/1001 gives 33.37, which rounds
    // to 33. The result never drops below 1.
    int64_t frameIntervalMs() const
    {
        const AVStream* st = format->streams[stream];
        AVRational rate = st->avg_frame_rate;
        if (rate.num <= 0 || rate.den <= 0)
            rate = st->r_frame_rate;
        if (rate.num <= 0 || rate.den <= 0)
            return 40;
        return std::max<int64_t>(1, av_rescale_q(1, av_inv_q(rate), AVRational{1, 1000}));
    }

    // Negative times count as 0. Example: with firstPts 0 and a time base of 1/90000, 1500 ms
    // targets 135000. AVSEEK_FLAG_BACKWARD lands on a key frame at or before the target, and
    // skipBeforeMs then drops the pictures between that key frame and the target.
    bool seek(int64_t ms)
    {
        if (ms < 0)
            ms = 0;
        // Times count from the first picture: it is read first when none was yet.
        if (firstPts == AV_NOPTS_VALUE) {
            const AVStream* st = format->streams[stream];
            firstPts = st->start_time != AV_NOPTS_VALUE ? st->start_time : 0;
        }
        const int64_t target = firstPts + av_rescale_q(ms, AVRational{1, 1000}, timeBase);
        if (av_seek_frame(format.get(), stream, target, AVSEEK_FLAG_BACKWARD) < 0)
            return false;
        // Flushing drops the frames decoded before the seek, and clearing draining and ended lets
        // next() read again after the end.
        avcodec_flush_buffers(codec.get());
        draining = false;
        ended = false;
        skipBeforeMs = ms;
        return true;
    }
};

// The log level is set once per process, however many readers are made.
MovieReader::MovieReader(const std::string& path) : m_impl(std::make_unique<Impl>())
{
    // A file that is not a video is an answer here, not a fault: the library's own
    // complaints about it stay out of the log.
    static std::once_flag quiet;
    std::call_once(quiet, [] { av_log_set_level(AV_LOG_FATAL); });
    if (!m_impl->open(path))
        m_impl.reset();
}

MovieReader::~MovieReader() = default;

bool MovieReader::isOpen() const
{
    return m_impl != nullptr;
}

int MovieReader::rotation() const
{
    return m_impl ? m_impl->rotation : 0;
}

// Each wrapper gives the same default as a closed reader when open failed: nothing, 0, or 40 ms.
std::optional<Picture> MovieReader::next()
{
    return m_impl ? m_impl->next() : std::nullopt;
}

int64_t MovieReader::durationMs() const
{
    return m_impl ? m_impl->durationMs() : 0;
}

int64_t MovieReader::frameIntervalMs() const
{
    return m_impl ? m_impl->frameIntervalMs() : 40;
}

bool MovieReader::seek(int64_t ms)
{
    return m_impl && m_impl->seek(ms);
}

// Opens the whole file only to read the rotation that open() found.
int rotationOf(const std::string& path)
{
    MovieReader reader(path);
    return reader.rotation();
}

// The first picture next() gives is already upright, because convert() applies the rotation.
std::optional<Picture> firstPicture(const std::string& path)
{
    MovieReader reader(path);
    return reader.next();
}

// Any angle other than 90, 180 or 270 returns a copy. For 90, pixel (x,y) goes to (h-1-y, x): in a
// 4×2 picture, the top-right pixel (3,0) lands at (1,3), the bottom-right of the 2×4 result. For
// 270, it lands at (0,0), the top-left.
Picture rotated(const Picture& p, int degrees)
{
    if (degrees != 90 && degrees != 180 && degrees != 270)
        return p;
    Picture out;
    out.timeMs = p.timeMs;
    const bool quarter = degrees != 180;
    out.width = quarter ? p.height : p.width;
    out.height = quarter ? p.width : p.height;
    // A quarter turn swaps width and height, but the byte count w*h*3 stays the same.
    out.rgb.resize(p.rgb.size());
    for (int y = 0; y < p.height; ++y) {
        for (int x = 0; x < p.width; ++x) {
            int nx, ny;
            if (degrees == 90) {
                nx = p.height - 1 - y;
                ny = x;
            } else if (degrees == 180) {
                nx = p.width - 1 - x;
                ny = p.height - 1 - y;
            } else {
                nx = y;
                ny = p.width - 1 - x;
            }
            const size_t from = (static_cast<size_t>(y) * p.width + x) * 3;
            // The target offset uses out.width, because rows in the result have the turned width.
            const size_t to = (static_cast<size_t>(ny) * out.width + nx) * 3;
            out.rgb[to] = p.rgb[from];
            out.rgb[to + 1] = p.rgb[from + 1];
            out.rgb[to + 2] = p.rgb[from + 2];
        }
    }
    return out;
}

} // namespace media
