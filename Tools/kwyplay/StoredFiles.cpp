#include "Tools/kwyplay/StoredFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <optional>
#include <thread>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavcodec/bsf.h>
#include <libavformat/avformat.h>
#include <libavutil/mathematics.h>
}

#include "KWYLib/Classes/CU_NC.h"
#include "KWYLib/Classes/Download/CFileDownload.h"
#include "KWYLib/Classes/Replay/CReplay.h"
#include "KWYLib/Classes/ResData.h"
#include "KWYLib/Classes/Video/H264Dec.h"
#include "Tools/kwyplay/Pictures.h"

using namespace omtx2_sdk;

namespace kwyplay {

namespace {

// What the application asks for: one page of 100 files.
constexpr int kFilePage = 100;
// A CEFS list is asked again at most this often.
constexpr int kMaxCefsPages = 1000;
// How often a running download's byte count is looked at.
constexpr auto kProgressEvery = std::chrono::milliseconds(100);

int Ended()
{
    std::fprintf(stderr, "kwyplay: download ended without the whole file\n");
    return 1;
}

// Waits up to `wait` for one of the stop signals; true when one came.
bool StopSignalled(const sigset_t* stop, std::chrono::milliseconds wait)
{
    if (!stop) {
        std::this_thread::sleep_for(wait);
        return false;
    }
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(wait).count();
    const timespec tick{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
    siginfo_t info;
    return sigtimedwait(stop, &info, &tick) > 0;
}

// The file chosen by its number among all files of the results, in order.
struct Chosen {
    const _TPUResFileInfo* entry = nullptr;
    const _TStorageFileInfo* file = nullptr;
};

Chosen Choose(const std::vector<_TPUResFileInfo>& results, uint32_t number)
{
    for (const auto& entry : results) {
        if (number < entry.vctFileInfo.size()) {
            return Chosen{&entry, &entry.vctFileInfo[number]};
        }
        number -= static_cast<uint32_t>(entry.vctFileInfo.size());
    }
    return Chosen{};
}

// The storage that holds a kind's files: the platform's storage unit for
// kinds 0 and 1 (read from the root domain), the device's card otherwise.
int StorageFor(const SubcommandArgs& a, int kind, TPUResourceInfo& storage)
{
    if (kind > kSearchPlatformPictures) {
        storage = Node(a, NC_RES_STORAGE_SG);
        storage.nResIdx = 0;
        return 0;
    }
    const int r = ReadRootDomain();
    if (r != 0) {
        return r;
    }
    CCU_NC* nc = CCU_NC::Instance();
    TPUInfo* csu = nc ? nc->GetCSUInfo() : nullptr;
    if (!csu) {
        return KWY_ERR_NO_RESOURCE;
    }
    storage = TPUResourceInfo();
    storage.strPUResType = NC_RES_STORAGE_SC;
    storage.strPUID = csu->strPUID;
    return 0;
}

_TDownloadTaskInfo TaskFor(TPUResourceInfo& storage, const Chosen& c)
{
    _TDownloadTaskInfo task;
    task.pStorage = &storage;
    task.strFile = StoredPath(*c.entry, *c.file);
    task.nResIdx = c.entry->nResIdx;
    task.bCefs = c.entry->bCefs;
    return task;
}

// Where a download's callback puts the file: the temporary file's descriptor.
struct Sink {
    int fd = -1;
    bool whole = false;
    uint32_t bytes = 0;

    static void OnFile(uint8_t* data, uint32_t len, void* user)
    {
        auto* s = static_cast<Sink*>(user);
        std::size_t done = 0;
        while (done < len) {
            const ssize_t n = ::write(s->fd, data + done, len - done);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0) {
                return;
            }
            done += static_cast<std::size_t>(n);
        }
        s->bytes = len;
        s->whole = true;
    }
};

// Downloads the task's file into `path`: written beside it under a
// temporary name and renamed once whole. Prints "progress BYTES" whenever
// the count grew and "saved BYTES PATH". False, with neither name left by
// it, on any failure or a stop signal.
bool FetchTo(_TDownloadTaskInfo& task, const std::string& path, const sigset_t* stop, FILE* out)
{
    const std::size_t slash = path.rfind('/');
    const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    if (base.empty()) {
        return false;
    }
    std::string temp = dir + "/." + base + ".part-XXXXXX";
    Sink sink;
    sink.fd = ::mkstemp(temp.data());
    if (sink.fd < 0) {
        return false;
    }
    auto download = std::make_unique<CFileDownload>();
    download->SetCallBack(Sink::OnFile, &sink);
    const int r = download->StartDownloadFile(&task);
    bool stopped = false;
    uint32_t shown = 0;
    while (r == 0) {
        stopped = StopSignalled(stop, kProgressEvery);
        if (stopped) {
            break;
        }
        const bool running = download->IsDownloading();
        const uint32_t n = download->GetDataLen();
        if (n > shown) {
            std::fprintf(out, "progress %u\n", n);
            shown = n;
        }
        if (!running) {
            break;
        }
    }
    download.reset();  // stops a running download and joins its thread
    bool ok = r == 0 && !stopped && sink.whole;
    ok = ::close(sink.fd) == 0 && ok;
    if (ok && std::rename(temp.c_str(), path.c_str()) != 0) {
        ok = false;
    }
    if (!ok) {
        ::unlink(temp.c_str());
        return false;
    }
    std::fprintf(out, "saved %u %s\n", sink.bytes, path.c_str());
    return true;
}

// The demuxer, filter, decoder and buffers of one recording's decoding.
struct Decoding {
    AVFormatContext* format = nullptr;
    AVBSFContext* filter = nullptr;
    AVPacket* packet = nullptr;
    H264Dec* decoder = nullptr;
    std::vector<uint8_t> input = std::vector<uint8_t>(KWY_VIDEO_PACKET_SIZE + KWY_DECODER_PADDING, 0);

    ~Decoding()
    {
        H264Dec_Free(decoder);
        av_packet_free(&packet);
        av_bsf_free(&filter);
        avformat_close_input(&format);
    }
};

struct PictureLines {
    const SubcommandArgs& a;
    FILE* out;
    int width = 0;
    int height = 0;
    AVRational timeBase{1, 1000};
    long seq = 0;
    int64_t first = AV_NOPTS_VALUE;
    bool writeFailed = false;

    bool enough() const { return a.frames > 0 && seq >= a.frames; }

    // Decodes one access unit (Annex B) and prints its picture, if any.
    void decode(Decoding& d, const AVPacket* pkt)
    {
        if (pkt->size <= 0 || pkt->size > KWY_VIDEO_PACKET_SIZE || enough()) {
            return;
        }
        std::memcpy(d.input.data(), pkt->data, static_cast<std::size_t>(pkt->size));
        std::memset(d.input.data() + pkt->size, 0, KWY_DECODER_PADDING);
        TDecodeInput in;
        in.nDataLen = pkt->size;
        in.pData = d.input.data();
        if (H264Dec_Decode(d.decoder, &in, width, height) != 1) {
            return;
        }
        const int64_t pts = pkt->pts != AV_NOPTS_VALUE ? pkt->pts : pkt->dts;
        if (first == AV_NOPTS_VALUE) {
            first = pts;
        }
        const int64_t ms = pts == AV_NOPTS_VALUE ? 0 : av_rescale_q(pts - first, timeBase, AVRational{1, 1000});
        std::fprintf(out, "%ld %d %d %u\n", seq, width, height, static_cast<unsigned>(ms));
        if (!a.outDir.empty() && !writeFailed && (a.frames < 0 || seq < a.frames)) {
            writeFailed = !WritePpm(a.outDir + "/" + PictureName(seq), in.pRGBData, width, height, in.nRGBLineSize);
        }
        ++seq;
    }
};

// Prints the pictures of an MP4 recording as live play does (sequence,
// width, height, timestamp in ms from the first picture) and writes them
// into --out. Only the MP4 demuxer reads the file, and only from the file
// itself: a recording from the storage names no other file or address.
int DecodeRecording(const SubcommandArgs& a, const std::string& path, FILE* out)
{
    Decoding d;
    AVDictionary* options = nullptr;
    av_dict_set(&options, "protocol_whitelist", "file", 0);
    const int opened = avformat_open_input(&d.format, path.c_str(), av_find_input_format("mp4"), &options);
    av_dict_free(&options);
    if (opened < 0 || avformat_find_stream_info(d.format, nullptr) < 0) {
        std::fprintf(stderr, "kwyplay: replay: %s is not an MP4 recording\n", path.c_str());
        return 1;
    }
    const int video = av_find_best_stream(d.format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    const AVCodecParameters* par = video >= 0 ? d.format->streams[video]->codecpar : nullptr;
    if (!par || par->codec_id != AV_CODEC_ID_H264 || par->width < 16 || par->height < 16 || par->width > 4096 ||
        par->height > 4096) {
        std::fprintf(stderr, "kwyplay: replay: %s holds no H.264 video\n", path.c_str());
        return 1;
    }
    PictureLines lines{a, out};
    lines.width = par->width;
    lines.height = par->height;
    lines.timeBase = d.format->streams[video]->time_base;
    // The container keeps parameter sets apart and lengths before the NAL
    // units; the SDK's decoder takes start codes, as live frames have them.
    const AVBitStreamFilter* toAnnexB = av_bsf_get_by_name("h264_mp4toannexb");
    d.packet = av_packet_alloc();
    d.decoder = H264Dec_Create(par->width, par->height);
    if (!toAnnexB || av_bsf_alloc(toAnnexB, &d.filter) < 0 || !d.packet || !d.decoder ||
        avcodec_parameters_copy(d.filter->par_in, par) < 0) {
        std::fprintf(stderr, "kwyplay: replay: cannot set up the decoder\n");
        return 1;
    }
    d.filter->time_base_in = lines.timeBase;
    if (av_bsf_init(d.filter) < 0) {
        std::fprintf(stderr, "kwyplay: replay: cannot set up the decoder\n");
        return 1;
    }
    auto drain = [&] {
        while (av_bsf_receive_packet(d.filter, d.packet) == 0) {
            lines.decode(d, d.packet);
            av_packet_unref(d.packet);
        }
    };
    while (!lines.enough() && !StopSignalled(a.stop, std::chrono::milliseconds(0)) &&
           av_read_frame(d.format, d.packet) >= 0) {
        if (d.packet->stream_index != video) {
            av_packet_unref(d.packet);
            continue;
        }
        if (av_bsf_send_packet(d.filter, d.packet) < 0) {
            av_packet_unref(d.packet);
            continue;
        }
        drain();
    }
    if (av_bsf_send_packet(d.filter, nullptr) == 0) {
        drain();
    }
    if (lines.writeFailed) {
        std::fprintf(stderr, "kwyplay: cannot write pictures into %s\n", a.outDir.c_str());
        return 1;
    }
    return 0;
}

// The file a download or replay names and the storage that holds it.
struct StoredChoice {
    std::vector<_TPUResFileInfo> results;
    Chosen chosen;
    TPUResourceInfo storage;
};

// Searches as `search` does and takes file NUMBER; nothing, or the exit
// status of a failure already reported.
std::optional<int> ChooseStored(const SubcommandArgs& a, StoredChoice& c)
{
    const int kind = std::atoi(a.args[0].c_str());
    uint32_t number = 0;
    ParseSeconds(a.args[3], number);
    int r = FindFiles(a, kind, c.results);
    if (r != 0 && r != CEFS_SEARCH_COMPLETE) {
        return Fail(a.name, r);
    }
    c.chosen = Choose(c.results, number);
    if (!c.chosen.file) {
        return Ended();
    }
    r = StorageFor(a, kind, c.storage);
    if (r != 0) {
        return Fail(a.name, r);
    }
    return std::nullopt;
}

}  // namespace

int FindFiles(const SubcommandArgs& a, int kind, std::vector<_TPUResFileInfo>& results)
{
    TPUResourceInfo camera = Node(a, NC_RES_INPUT_VIDEO);
    _TSearchCondition condition;
    condition.vctRes.push_back(&camera);
    ParseSeconds(a.args[1], condition.uBeginTime);
    ParseSeconds(a.args[2], condition.uEndTime);
    condition.strLogicMode = "OR";
    CCSearch search;
    if (kind <= kSearchPlatformPictures) {
        return search.StartSearch(&condition, results, kind, nullptr, 0, kFilePage);
    }
    if (!a.cefs) {
        return search.StartSearchDevice(&condition, results, kind, nullptr, 0, kFilePage);
    }
    TPUResourceInfo storage = Node(a, NC_RES_STORAGE_SG);
    storage.nResIdx = 0;
    auto fileCount = [&results] {
        std::size_t n = 0;
        for (const auto& e : results) {
            n += e.vctFileInfo.size();
        }
        return n;
    };
    int r = 0;
    for (int page = 0; page < kMaxCefsPages; ++page) {
        const std::size_t before = fileCount();
        const uint32_t begin = condition.uBeginTime;
        r = search.StartSearch(&condition, results, kind, &storage, 0, kFilePage);
        // A device that adds nothing, or does not move the start on, would
        // answer the same page again.
        if (r != 0 || fileCount() == before || condition.uBeginTime <= begin) {
            break;
        }
    }
    return r;
}

std::string StoredPath(const _TPUResFileInfo& entry, const _TStorageFileInfo& file)
{
    return entry.bCefs ? file.strFilePath : file.strFilePath + file.strFileName;
}

std::string LocalName(const std::string& peerName)
{
    const std::size_t slash = peerName.find_last_of("/\\");
    std::string name = slash == std::string::npos ? peerName : peerName.substr(slash + 1);
    for (char& c : name) {
        const bool safe = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                          c == '_' || c == '-';
        if (!safe) {
            c = '_';
        }
    }
    name.erase(0, name.find_first_not_of('.'));
    return name.empty() ? "recording" : name;
}

int Download(const SubcommandArgs& a, FILE* out)
{
    StoredChoice c;
    if (auto status = ChooseStored(a, c)) {
        return *status;
    }
    _TDownloadTaskInfo task = TaskFor(c.storage, c.chosen);
    return FetchTo(task, a.args[4], a.stop, out) ? 0 : Ended();
}

int Replay(const SubcommandArgs& a, FILE* out)
{
    StoredChoice c;
    if (auto status = ChooseStored(a, c)) {
        return *status;
    }
    const Chosen& chosen = c.chosen;
    TPUResourceInfo& storage = c.storage;
    // The stream resource a playback would use: a copy of the camera with
    // resource data of its own.
    TIVData streamData;
    TPUResourceInfo stream = Node(a, NC_RES_INPUT_VIDEO);
    stream.pResData = &streamData;
    CReplay replay;
    replay.Init(StoredPath(*chosen.entry, *chosen.file).c_str(), &storage, &stream, chosen.file->strID,
                chosen.entry->nResIdx);
    const _TVodInfo& vod = *replay.VodInfo();
    std::fprintf(out, "replay %s id %s storage %s index %u\n", vod.szFile, OrDash(vod.strFileID).c_str(),
                 vod.pStorage->strPUID.c_str(), static_cast<unsigned>(vod.nResIdx));

    // Without --out the recording is kept in a folder of its own until decoded.
    std::string dir = a.outDir;
    std::string scratch;
    if (dir.empty()) {
        const char* tmp = std::getenv("TMPDIR");
        scratch = std::string(tmp && *tmp ? tmp : "/tmp") + "/kwyplay-replay-XXXXXX";
        if (!::mkdtemp(scratch.data())) {
            return Ended();
        }
        dir = scratch;
    }
    const std::string path = dir + "/" + LocalName(chosen.file->strFileName);
    _TDownloadTaskInfo task = TaskFor(storage, chosen);
    int status = FetchTo(task, path, a.stop, out) ? DecodeRecording(a, path, out) : Ended();
    if (!scratch.empty()) {
        ::unlink(path.c_str());
        ::rmdir(scratch.c_str());
    }
    return status;
}

}  // namespace kwyplay
