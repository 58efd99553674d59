#include "KWYLib/Classes/Record/MP4Rec.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
#include <libavutil/mem.h>
}

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "KWYLib/Classes/Record/H264Sps.h"
#include "KWYLib/Classes/Video/FramePacket.h"

using namespace omtx2_sdk;

struct omtx2_sdk::TMP4Writer {
    AVFormatContext* fmt = nullptr;
    AVStream* stream = nullptr;
    AVPacket* packet = nullptr;
    bool headerWritten = false;
    bool broken = false;  // the header could not be written: nothing more goes in
    int frameRate = 25;
    int64_t duration = MP4REC_TIMESCALE / 25;
    bool hasLast = false;
    uint32_t lastTimestamp = 0;
    uint32_t written = 0;
    std::string path;
    std::vector<uint8_t> sample;  // reused from frame to frame
};

namespace {

constexpr uint8_t kNalSliceIdr = 5;
constexpr uint8_t kNalSlice = 1;
// Frame intervals a timestamp may move by from the last written frame.
constexpr double kMaxIntervals = 1000;

// The decoder configuration record (avcC) of the track: one SPS, one PPS,
// 4-byte sample length fields.
std::vector<uint8_t> DecoderConfig(const TH264ParamSets& sets)
{
    std::vector<uint8_t> c = {1, sets.profile, sets.compatibility, sets.level, 0xFF, 0xE1};
    auto add = [&c](const std::vector<uint8_t>& nal) {
        c.push_back(static_cast<uint8_t>(nal.size() >> 8));
        c.push_back(static_cast<uint8_t>(nal.size() & 0xFF));
        c.insert(c.end(), nal.begin(), nal.end());
    };
    add(sets.sps);
    c.push_back(1);
    add(sets.pps);
    return c;
}

// Adds the track and writes the file's head: -5 without readable parameter
// sets (nothing is added then, so the next frame tries again), -4 when the
// track cannot be made.
int MakeTrack(TMP4Writer& w, const uint8_t* data, std::size_t length, uint8_t frameRateByte)
{
    TH264ParamSets sets;
    if (MP4REC_GetParamSets(data, length, sets) != 0) {
        return MP4REC_ERR_PARAM_SETS;
    }
    int width = 0;
    int height = 0;
    if (ParseSpsSize(sets.sps.data(), sets.sps.size(), width, height) != 0) {
        return MP4REC_ERR_PARAM_SETS;
    }
    w.frameRate = frameRateByte ? frameRateByte : 25;
    w.duration = MP4REC_TIMESCALE / w.frameRate;
    const std::vector<uint8_t> config = DecoderConfig(sets);

    w.stream = avformat_new_stream(w.fmt, nullptr);
    w.packet = av_packet_alloc();
    if (!w.stream || !w.packet) {
        w.broken = true;
        return MP4REC_ERR_NO_TRACK;
    }
    w.stream->time_base = AVRational{1, static_cast<int>(MP4REC_TIMESCALE)};
    AVCodecParameters* par = w.stream->codecpar;
    par->codec_type = AVMEDIA_TYPE_VIDEO;
    par->codec_id = AV_CODEC_ID_H264;
    par->width = width;
    par->height = height;
    par->extradata = static_cast<uint8_t*>(av_mallocz(config.size() + AV_INPUT_BUFFER_PADDING_SIZE));
    if (!par->extradata) {
        w.broken = true;
        return MP4REC_ERR_NO_TRACK;
    }
    std::memcpy(par->extradata, config.data(), config.size());
    par->extradata_size = static_cast<int>(config.size());

    AVDictionary* options = nullptr;
    av_dict_set(&options, "movflags", "empty_moov+frag_keyframe+default_base_moof", 0);
    av_dict_set(&options, "video_track_timescale", "90000", 0);
    w.fmt->flush_packets = 1;  // each fragment reaches the file as soon as it is complete
    const int r = avformat_write_header(w.fmt, &options);
    av_dict_free(&options);
    if (r < 0) {
        w.broken = true;
        return MP4REC_ERR_NO_TRACK;
    }
    avio_flush(w.fmt->pb);
    w.headerWritten = true;
    return 0;
}

// The sample of a frame: each NAL unit from the first slice (IDR, else
// non-IDR) on behind its 4-byte big-endian length. False without a slice.
bool BuildSample(const uint8_t* data, std::size_t length, std::vector<uint8_t>& sample)
{
    const std::vector<TNalUnit> units = SplitAnnexB(data, length);
    std::size_t first = units.size();
    for (uint8_t wanted : {kNalSliceIdr, kNalSlice}) {
        for (std::size_t i = 0; i < units.size() && first == units.size(); ++i) {
            if ((data[units[i].offset] & 0x1F) == wanted) {
                first = i;
            }
        }
    }
    if (first == units.size()) {
        return false;
    }
    sample.clear();
    for (std::size_t i = first; i < units.size(); ++i) {
        const uint32_t n = static_cast<uint32_t>(units[i].length);
        const uint8_t len[4] = {static_cast<uint8_t>(n >> 24), static_cast<uint8_t>(n >> 16),
                                static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n)};
        sample.insert(sample.end(), len, len + 4);
        sample.insert(sample.end(), data + units[i].offset, data + units[i].offset + n);
    }
    return true;
}

// A recording is the owner's alone (0600) from its first byte: the file is made here
// with that mode before the muxer's own open, which keeps its mode. It is always a new
// file: a file (or link) of the name is never written over, so an earlier recording
// named by the same second is kept and this start is refused.
bool MakePrivateFile(const char* path)
{
    const int fd = ::open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        return false;
    }
    const bool ok = ::fchmod(fd, 0600) == 0;
    ::close(fd);
    return ok;
}

}  // namespace

int MP4REC_Init()
{
    return 0;
}

int MP4REC_Create(const char* path, MP4REC_HANDLE* handle)
{
    if (!handle) {
        return MP4REC_ERR_CREATE;
    }
    *handle = nullptr;
    auto* w = new (std::nothrow) TMP4Writer;
    if (!w) {
        return MP4REC_ERR_NO_MEMORY;
    }
    if (!path || !*path || avformat_alloc_output_context2(&w->fmt, nullptr, "mp4", path) < 0 || !w->fmt) {
        delete w;
        return path && *path ? MP4REC_ERR_NO_MEMORY : MP4REC_ERR_CREATE;
    }
    if (!MakePrivateFile(path)) {
        avformat_free_context(w->fmt);
        delete w;
        return MP4REC_ERR_CREATE;
    }
    if (avio_open(&w->fmt->pb, path, AVIO_FLAG_WRITE) < 0) {
        std::remove(path);
        avformat_free_context(w->fmt);
        delete w;
        return MP4REC_ERR_CREATE;
    }
    w->path = path;
    *handle = w;
    return 0;
}

int MP4REC_PumpVideoFrame(MP4REC_HANDLE w, const uint8_t* frame, uint32_t length, bool key)
{
    if (!w || w->broken) {
        return MP4REC_ERR_NO_TRACK;
    }
    auto header = TMediaFrameHeader::parse(frame, length);
    if (!header) {
        return w->headerWritten ? MP4REC_ERR_NO_SLICE : MP4REC_ERR_PARAM_SETS;
    }
    const uint8_t* data = frame + KWY_MEDIA_HEADER_LEN;
    const std::size_t dataLen = length - KWY_MEDIA_HEADER_LEN;
    if (!w->headerWritten) {
        if (const int r = MakeTrack(*w, data, dataLen, header->frameRate); r != 0) {
            return r;
        }
    }
    if (w->hasLast) {
        const uint32_t difference = header->timestamp - w->lastTimestamp;
        const double intervals = (difference + 500.0 / w->frameRate) * w->frameRate / 1000.0;
        if (intervals < 1 || intervals >= kMaxIntervals + 1) {
            return MP4REC_ERR_TIMESTAMP;
        }
    }
    w->hasLast = true;
    w->lastTimestamp = header->timestamp;
    if (!BuildSample(data, dataLen, w->sample)) {
        return MP4REC_ERR_NO_SLICE;
    }
    const AVRational timescale{1, static_cast<int>(MP4REC_TIMESCALE)};
    AVPacket* p = w->packet;
    p->data = w->sample.data();
    p->size = static_cast<int>(w->sample.size());
    p->stream_index = w->stream->index;
    p->pts = p->dts = av_rescale_q(static_cast<int64_t>(w->written) * w->duration, timescale, w->stream->time_base);
    p->duration = av_rescale_q(w->duration, timescale, w->stream->time_base);
    p->flags = key ? AV_PKT_FLAG_KEY : 0;
    const int r = av_write_frame(w->fmt, p);
    av_packet_unref(p);
    if (r < 0) {
        return MP4REC_ERR_WRITE;
    }
    ++w->written;
    return 0;
}

uint32_t MP4REC_WrittenFrames(MP4REC_HANDLE w)
{
    return w ? w->written : 0;
}

void MP4REC_Close(MP4REC_HANDLE w)
{
    if (!w) {
        return;
    }
    if (w->headerWritten) {
        av_write_trailer(w->fmt);
    }
    avio_closep(&w->fmt->pb);
    avformat_free_context(w->fmt);
    av_packet_free(&w->packet);
    if (w->written == 0) {
        std::remove(w->path.c_str());  // a recording without a frame leaves no file
    }
    delete w;
}
