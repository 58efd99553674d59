// Local recording end to end: the stand-in relay releases K frames from a key
// frame (manual pacing), the test waits for the recorder to have written K
// frames, stops, and reads the file back with ffprobe, ffmpeg and a
// libavformat demux of its own: codec, size, frame count, the 90 kHz clock,
// fixed durations, key flags and the parameter sets of the clip.
#include <gtest/gtest.h>

extern "C" {
#include <libavformat/avformat.h>
}

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "KWYLib/Classes/KWYSDK.h"
#include "KWYLib/Classes/KWYSDKInternal.h"
#include "KWYLib/Classes/Record/CRMedia.h"
#include "KWYLib/Classes/ResData.h"
#include "Standin/AccessServer/AccessServer.h"
#include "Standin/MediaRelay/MediaRelay.h"
#include "Tests/Support/Eventually.h"
#include "Tests/Support/RunCommand.h"
#include "Tests/Support/ScopedUmask.h"

using namespace omtx2_sdk;

namespace {

// Counts the frames of the first video stream and prints key=value lines without section wrappers;
// only the output text is returned, and the tests compare it whole.
std::string Probe(const std::filesystem::path& file)
{
    return kvtest::runCommand(std::string(KWY_FFPROBE_PATH) +
                              " -v error -count_frames -select_streams v:0 -show_entries "
                              "stream=codec_name,width,height,nb_read_frames -of default=noprint_wrappers=1 " +
                              file.string())
        .text;
}

kvtest::CommandResult Decode(const std::filesystem::path& file)
{
    // Decodes into the null muxer; with -v error any decode problem shows in the text, and status
    // is the exit code.
    return kvtest::runCommand(std::string(KWY_FFMPEG_PATH) + " -v error -i " + file.string() + " -f null -");
}

// The clip's parameter sets, without start codes, as they stand in its first access unit.
std::pair<std::string, std::string> ParamSets(const standin::AccessUnit& unit)
{
    std::string sps, pps;
    const std::string& d = unit.data;
    // Splits on 00 00 01; zero bytes before the next start code are trimmed, so the extra zero of
    // a 4-byte code stays out of the set.
    std::size_t at = d.find(std::string("\0\0\1", 3));
    while (at != std::string::npos) {
        const std::size_t begin = at + 3;
        std::size_t next = d.find(std::string("\0\0\1", 3), begin);
        std::size_t end = next == std::string::npos ? d.size() : next;
        while (end > begin && d[end - 1] == 0)
            --end;
        // The NAL type is the low 5 bits of the header; only the first SPS (7) and first PPS (8)
        // are kept.
        const int type = d[begin] & 0x1F;
        if (type == 7 && sps.empty()) sps = d.substr(begin, end - begin);
        if (type == 8 && pps.empty()) pps = d.substr(begin, end - begin);
        at = next;
    }
    return {sps, pps};
}

struct Demuxed {
    // A {0, 0} time base stays when the file cannot be opened or has more than one stream.
    AVRational timeBase{0, 0};
    std::string sps, pps;
    int lengthSize = 0;
    std::vector<int64_t> pts, durations;
    std::vector<bool> keys;
};

// Reads the recording with libavformat; the avcC record read field by field.
Demuxed Demux(const std::filesystem::path& file)
{
    Demuxed d;
    AVFormatContext* fmt = nullptr;
    if (avformat_open_input(&fmt, file.c_str(), nullptr, nullptr) != 0) return d;
    if (avformat_find_stream_info(fmt, nullptr) >= 0 && fmt->nb_streams == 1) {
        AVStream* st = fmt->streams[0];
        d.timeBase = st->time_base;
        const uint8_t* x = st->codecpar->extradata;
        const int n = st->codecpar->extradata_size;
        // In the avcC record, byte 0 is version 1, the low 2 bits of byte 4 are the length size
        // minus 1, and bytes 6 to 7 are the first SPS length, big-endian.
        if (x && n >= 8 && x[0] == 1) {
            d.lengthSize = (x[4] & 3) + 1;
            const int spsLen = x[6] << 8 | x[7];
            // Needs room for the SPS, the PPS count and its 2-byte length before p[1] and p[2] are
            // read; only the first SPS and first PPS are taken.
            if (8 + spsLen + 3 <= n) {
                d.sps.assign(reinterpret_cast<const char*>(x + 8), static_cast<std::size_t>(spsLen));
                const uint8_t* p = x + 8 + spsLen;
                const int ppsLen = p[1] << 8 | p[2];
                if (8 + spsLen + 3 + ppsLen <= n) d.pps.assign(reinterpret_cast<const char*>(p + 3), ppsLen);
            }
        }
        AVPacket* pkt = av_packet_alloc();
        // Packets come in file order, and pts, duration and the key flag are kept for each one.
        while (av_read_frame(fmt, pkt) >= 0) {
            d.pts.push_back(pkt->pts);
            d.durations.push_back(pkt->duration);
            d.keys.push_back((pkt->flags & AV_PKT_FLAG_KEY) != 0);
            av_packet_unref(pkt);
        }
        av_packet_free(&pkt);
    }
    avformat_close_input(&fmt);
    return d;
}

class RecordTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fresh directory per test name, so no test sees another test's files.
        dir_ = std::filesystem::path(KV_TEST_RUN_DIR) /
               ("record-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_);
        node_.strPUResType = "IV";
        node_.strPUID = "151000000000000001";
        node_.nResIdx = 0;
        // The IV node every call in these tests uses, pointing at this fixture's data_.
        node_.pResData = &data_;
    }
    void TearDown() override
    {
        // The SDK is stopped before the servers; the null checks cover tests where Play did not
        // run or stopped at an assert.
        KWY_StopRecordLocal();
        KWY_StopVideo();
        KWY_Logout();
        if (relay_) relay_->stop();
        if (access_) access_->stop();
    }

    // Logs in and plays `clipName`, nothing released yet.
    void Play(const std::string& clipName, bool renderMode = false)
    {
        // renderMode decides which recorder Recorder() returns.
        KWY_Init(renderMode);
        auto clip = standin::H264Clip::load(std::string(KWY_VIDEO_CLIP_DIR) + "/" + clipName);
        ASSERT_TRUE(clip.has_value()) << clipName;
        clip_ = *clip;
        standin::AccessServerConfig ac;
        ac.user = "user";
        ac.password = "secret";
        access_ = std::make_unique<standin::AccessServer>(ac);
        ASSERT_TRUE(access_->start());
        standin::MediaRelayConfig rc;
        rc.clips.push_back(clip_);
        // With manual pacing the relay sends nothing until releaseFrames, so the number of frames
        // recorded is exactly the number released.
        rc.pacing = standin::RelayPacing::Manual;
        rc.frameRate = 15;
        rc.anyToken = true;
        relay_ = std::make_unique<standin::MediaRelay>(rc);
        ASSERT_TRUE(relay_->start());
        access_->setRelay("127.0.0.1", relay_->port());
        ASSERT_EQ(KWY_Login("127.0.0.1", access_->port(), "user", "secret", "E", "0551", "iBelmaraKinderview", "",
                            false, false),
                  0);
        KWY_AddStream(1);
        TPUResourceInfo* p = &node_;
        ASSERT_EQ(KWY_PlayVideo(&p, 1, "0", nullptr, 0, false, "", 15, 0, "H264"), 0);
        // Waits until the relay has a session, so released frames have somewhere to go.
        ASSERT_TRUE(relay_->waitForSessions(1, std::chrono::seconds(10)));
    }

    // Render mode records through the CRMedia instance, and the other mode through the stream
    // recorder.
    CRMedia* Recorder() { return SdkRenderMode() ? CRMedia::Instance() : SdkStreamRecorder(); }

    // Records the first k frames of the clip into `name`.
    std::filesystem::path Record(const std::string& name, uint32_t k)
    {
        const std::filesystem::path file = dir_ / name;
        EXPECT_EQ(KWY_StartRecordLocal(&node_, file.c_str()), 0);
        relay_->releaseFrames(k);
        // Frames arrive on another thread, so the test waits until at least k are written before
        // stopping.
        EXPECT_TRUE(kvtest::eventually([&] { return Recorder() && Recorder()->WrittenFrames() >= k; }));
        EXPECT_EQ(KWY_StopRecordLocal(), 0);
        // Exactly k after the stop shows no frame beyond those released got into the file.
        EXPECT_EQ(Recorder()->WrittenFrames(), k);
        return file;
    }

    std::filesystem::path dir_;
    standin::H264Clip clip_;
    std::unique_ptr<standin::AccessServer> access_;
    std::unique_ptr<standin::MediaRelay> relay_;
    TPUResourceInfo node_;
    TIVData data_;
};

TEST_F(RecordTest, KFramesFromAKeyFrameWithTheClipsParameterSetsAndClock)
{
    Play("slices-320x240.h264");
    const uint32_t k = 9;
    const auto file = Record("slices.mp4", k);
    EXPECT_EQ(Probe(file), "codec_name=h264\nwidth=320\nheight=240\nnb_read_frames=9\n");
    // Four slices a picture: every one behind its own length, so it decodes without an error.
    const auto decoded = Decode(file);
    EXPECT_EQ(decoded.status, 0);
    EXPECT_EQ(decoded.text, "");

    const Demuxed d = Demux(file);
    EXPECT_EQ(d.timeBase.num, 1);
    EXPECT_EQ(d.timeBase.den, 90000);
    EXPECT_EQ(d.lengthSize, 4);
    const auto [sps, pps] = ParamSets(clip_.units[0]);
    EXPECT_EQ(d.sps, sps);
    EXPECT_EQ(d.pps, pps);
    ASSERT_EQ(d.pts.size(), k);
    for (uint32_t i = 0; i < k; ++i) {
        // On a 90 kHz clock at 15 fps each frame lasts 90000 / 15 = 6000 ticks, so frame i starts
        // at 6000 x i, counting from 0.
        EXPECT_EQ(d.pts[i], 6000 * static_cast<int64_t>(i)) << i;
        EXPECT_EQ(d.durations[i], 6000) << i;
        // The key flags match the clip's units one for one, which shows the recording starts at
        // the clip's first unit.
        EXPECT_EQ(d.keys[i], clip_.units[i].key) << i;
    }
    // The request for a key frame went to the device.
    bool asked = false;
    for (const auto& m : access_->received()) {
        // Passes once any received request carries the key-frame option for the realtime stream.
        asked = asked || m.text.find("OptID=\"C_IV_StartKeyFrame\" Stream=\"REALTIME\"") != std::string::npos;
    }
    EXPECT_TRUE(asked);
}

struct ClipCase {
    const char* clip;
    const char* probe;
};

class RecordedSize : public RecordTest, public ::testing::WithParamInterface<ClipCase> {};

TEST_P(RecordedSize, TheFileKeepsThePictureSize)
{
    Play(GetParam().clip);
    const auto file = Record("clip.mp4", 7);
    EXPECT_EQ(Probe(file), GetParam().probe);
    const auto decoded = Decode(file);
    EXPECT_EQ(decoded.text, "");
}

INSTANTIATE_TEST_SUITE_P(
    Clips, RecordedSize,
    ::testing::Values(ClipCase{"crop-320x180.h264", "codec_name=h264\nwidth=320\nheight=180\nnb_read_frames=7\n"},
                      ClipCase{"high-320x240.h264", "codec_name=h264\nwidth=320\nheight=240\nnb_read_frames=7\n"},
                      ClipCase{"interlaced-320x240.h264",
                               "codec_name=h264\nwidth=320\nheight=240\nnb_read_frames=7\n"},
                      // Larger than the pictures the decoder hands out: the file keeps the camera's own.
                      ClipCase{"quad-2560x1440.h264",
                               "codec_name=h264\nwidth=2560\nheight=1440\nnb_read_frames=7\n"}),
    [](const auto& info) {
        // Names each case by the clip name up to its first '-', for example "quad".
        std::string n = info.param.clip;
        return n.substr(0, n.find('-'));
    });

TEST_F(RecordTest, RenderModeRecordsToo)
{
    Play("slices-320x240.h264", true);
    const auto file = Record("render.mp4", 8);
    EXPECT_EQ(Probe(file), "codec_name=h264\nwidth=320\nheight=240\nnb_read_frames=8\n");
}

TEST_F(RecordTest, FileThatCannotBeMadeGives3AndRecordsNothing)
{
    Play("crop-320x180.h264");
    // A missing directory, an empty path and a null path each give -3, nothing starts recording,
    // and a stop still returns 0.
    EXPECT_EQ(KWY_StartRecordLocal(&node_, (dir_ / "missing" / "x.mp4").c_str()), -3);
    EXPECT_EQ(KWY_StartRecordLocal(&node_, ""), -3);
    EXPECT_EQ(KWY_StartRecordLocal(&node_, nullptr), -3);
    EXPECT_FALSE(SdkStreamRecorder()->IsRecording());
    EXPECT_EQ(KWY_StopRecordLocal(), 0);
}

TEST_F(RecordTest, RecordingWithoutAFrameLeavesNoFile)
{
    Play("crop-320x180.h264");
    const auto file = dir_ / "empty.mp4";
    ASSERT_EQ(KWY_StartRecordLocal(&node_, file.c_str()), 0);
    // The file exists as soon as recording starts; stopping with no frame written removes it.
    EXPECT_TRUE(std::filesystem::exists(file));  // made at the start
    EXPECT_EQ(KWY_StopRecordLocal(), 0);
    EXPECT_FALSE(std::filesystem::exists(file));
}

// A recording is the owner's alone from its first byte to its last; an older file of
// that name (readable to others) is never written over: that start is refused.
TEST_F(RecordTest, ARecordingIsTheOwnersAlone)
{
    // Under umask 022 a default create would give 0644, so 0600 shows the recording's mode does
    // not come from the umask.
    kvtest::ScopedUmask mask(022);
    Play("slices-320x240.h264");
    const auto modeOf = [](const std::filesystem::path& p) {
        struct stat st {};
        // Returns the permission bits, or 0 if stat fails.
        return ::stat(p.c_str(), &st) == 0 ? st.st_mode & 0777 : 0u;
    };
    const auto older = dir_ / "older.mp4";
    std::ofstream(older) << "an older file";
    ASSERT_EQ(::chmod(older.c_str(), 0644), 0);
    EXPECT_EQ(KWY_StartRecordLocal(&node_, older.c_str()), -3);
    EXPECT_EQ(modeOf(older), 0644u) << "left as it was";
    std::ifstream in(older);
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()), "an older file");
    const auto file = dir_ / "fresh.mp4";
    // The older name was refused without touching it; a new name starts normally.
    ASSERT_EQ(KWY_StartRecordLocal(&node_, file.c_str()), 0);
    EXPECT_EQ(modeOf(file), 0600u) << "at the start";
    relay_->releaseFrames(6);
    ASSERT_TRUE(kvtest::eventually([&] { return Recorder()->WrittenFrames() >= 6; }));
    EXPECT_EQ(KWY_StopRecordLocal(), 0);
    EXPECT_EQ(modeOf(file), 0600u) << "when finished";
    EXPECT_EQ(Probe(file), "codec_name=h264\nwidth=320\nheight=240\nnb_read_frames=6\n");
}

TEST_F(RecordTest, StartWhileRecordingEndsTheRunningRecordingFirst)
{
    Play("slices-320x240.h264");
    const auto first = Record("first.mp4", 6);
    const auto second = dir_ / "second.mp4";
    ASSERT_EQ(KWY_StartRecordLocal(&node_, (dir_ / "between.mp4").c_str()), 0);
    // A second start without a stop: the first file is finished, its writer and thread gone.
    ASSERT_EQ(KWY_StartRecordLocal(&node_, second.c_str()), 0);
    EXPECT_FALSE(std::filesystem::exists(dir_ / "between.mp4"));  // it got no frame
    relay_->releaseFrames(6);                                     // the second key frame of the clip comes next
    // Reads the stream recorder directly because this test does not use render mode.
    ASSERT_TRUE(kvtest::eventually([&] { return SdkStreamRecorder()->WrittenFrames() >= 6; }));
    EXPECT_EQ(KWY_StopRecordLocal(), 0);
    // Both files hold six frames, so the restart cost the first recording nothing.
    EXPECT_EQ(Probe(first), "codec_name=h264\nwidth=320\nheight=240\nnb_read_frames=6\n");
    EXPECT_EQ(Probe(second), "codec_name=h264\nwidth=320\nheight=240\nnb_read_frames=6\n");
}

}  // namespace
