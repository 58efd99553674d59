// Listening and talk-back end to end through the flat API: log in, read the
// resource tree, play the audio input bound to video input 0 and compare the
// callback's PCM with the tone the relay made, for each codec and delivery;
// the inputs that have no bound audio; talk-back frames reaching the relay
// byte for byte and the sound sent back; the stops.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "KWYLib/Classes/AudioDecShell/AudioDecShell.h"
#include "KWYLib/Classes/AudioDecShell/AudioFrame.h"
#include "KWYLib/Classes/KWYSDK.h"
#include "Tests/KWYLib/Audio/SoundFixture.h"
#include "Tests/Support/AsleepTime.h"
#include "Tests/Support/Eventually.h"

using namespace omtx2_sdk;
using namespace soundtest;
using namespace std::chrono_literals;

namespace {

// One second of sound, after the first frame's worth (the IMA encoder of the
// device adapts from step index 0 during its first samples).
constexpr std::size_t kCompared = 8000;
constexpr std::size_t kSkip = 480;

struct ListenCase {
    std::string name;
    standin::AudioCodec codec;
    int amrMode;
    std::size_t blocks;
    standin::AudioDelivery delivery;
};

void PrintTo(const ListenCase& c, std::ostream* os)
{
    *os << c.name;
}

std::vector<ListenCase> ListenCases()
{
    using standin::AudioCodec;
    using standin::AudioDelivery;
    return {
        {"ImaOneBlockSinglePacket", AudioCodec::Ima, 0, 1, AudioDelivery::SinglePacket},
        {"ImaEightBlocksFragments", AudioCodec::Ima, 0, 8, AudioDelivery::Fragments},
        {"AlawOneBlockSinglePacket", AudioCodec::ALaw, 0, 1, AudioDelivery::SinglePacket},
        {"AlawFourBlocksFragments", AudioCodec::ALaw, 0, 4, AudioDelivery::Fragments},
        {"UlawTwoBlocksSinglePacket", AudioCodec::MuLaw, 0, 2, AudioDelivery::SinglePacket},
        {"UlawTwelveBlocksFragments", AudioCodec::MuLaw, 0, 12, AudioDelivery::Fragments},
        {"Amr122FiveBlocksSinglePacket", AudioCodec::Amr, 7, 5, AudioDelivery::SinglePacket},
        {"Amr475OneBlockFragments", AudioCodec::Amr, 0, 1, AudioDelivery::Fragments},
        {"Amr795TenBlocksFragments", AudioCodec::Amr, 5, 10, AudioDelivery::Fragments},
    };
}

standin::MediaRelayConfig Burst(standin::AudioToneConfig tone = {})
{
    standin::MediaRelayConfig rc;
    rc.pacing = standin::RelayPacing::Burst;
    rc.audio = tone;
    return rc;
}

class ListenTest : public SoundFixture, public ::testing::WithParamInterface<ListenCase> {};

// Bounds: G.711 is exact to half its step (at most 128 below 8192); IMA
// ADPCM follows a 440 Hz tone of amplitude 8000 within 1/16 of it once
// adapted (408 was measured); AMR-NB keeps the waveform only in shape, so it is compared by
// correlation over lags up to 80 samples (its codec delay): at least 0.99
// in every mode (0.998 and more were measured).
TEST_P(ListenTest, CallbackPcmMatchesTheTone)
{
    const ListenCase& c = GetParam();
    standin::AudioToneConfig tone;
    tone.codec = c.codec;
    tone.amrMode = c.amrMode;
    tone.blocksPerFrame = c.blocks;
    tone.delivery = c.delivery;
    Start(Burst(tone));
    KWY_SetAudioCallBack(OnPcm, &ear_);
    TPUResourceInfo* video = Find("P1", "IV", 0);
    ASSERT_NE(video, nullptr);
    ASSERT_EQ(KWY_PlayAudio(&video, false), 0);
    ASSERT_TRUE(ear_.waitSamples(kSkip + kCompared));
    EXPECT_EQ(KWY_StopAudio(), 0);

    const Heard heard = ear_.heard.snapshot();
    // Whole frames only: every callback is one frame's samples.
    const std::size_t perFrame = standin::samplesPerBlock(tone) * c.blocks;
    EXPECT_EQ(heard.pcm.size(), perFrame * static_cast<std::size_t>(heard.calls));
    switch (c.codec) {
    case standin::AudioCodec::ALaw:
    case standin::AudioCodec::MuLaw: EXPECT_LE(WorstError(heard.pcm, tone, 0, kSkip + kCompared), 128); break;
    case standin::AudioCodec::Ima: EXPECT_LE(WorstError(heard.pcm, tone, kSkip, kCompared), 500); break;
    case standin::AudioCodec::Amr: EXPECT_GE(BestCorrelation(heard.pcm, tone, kSkip, kCompared, 80), 0.99); break;
    }
    // The channel went with the stop.
    ASSERT_EQ(Sessions(standin::RelayMedia::AudioInput).size(), 1u);
    EXPECT_TRUE(relay_->waitFor(
        [](const auto& s) { return std::all_of(s.begin(), s.end(), [](const auto& x) { return !x.open; }); }, 10s));
}

INSTANTIATE_TEST_SUITE_P(CodecByDelivery, ListenTest, ::testing::ValuesIn(ListenCases()),
                         [](const auto& info) { return info.param.name; });

using ListenRules = SoundFixture;

TEST_F(ListenRules, SilenceFramesArriveAsZeros)
{
    standin::AudioToneConfig tone;
    tone.codec = standin::AudioCodec::ALaw;
    tone.silentFrames = {2, 3};
    Start(Burst(tone));
    KWY_SetAudioCallBack(OnPcm, &ear_);
    TPUResourceInfo* video = Find("P1", "IV", 0);
    ASSERT_EQ(KWY_PlayAudio(&video, false), 0);
    ASSERT_TRUE(ear_.waitSamples(160 * 6));
    KWY_StopAudio();
    const Heard heard = ear_.heard.snapshot();
    for (std::size_t n = 320; n < 640; ++n)
        ASSERT_EQ(heard.pcm[n], 0) << n;
    EXPECT_LE(WorstError(heard.pcm, tone, 640, 320), 128);  // the tone runs on beneath the silence
    EXPECT_GT(WorstError(heard.pcm, tone, 320, 320), 1000);
}

struct UnboundCase {
    const char* name;
    const char* puid;
};

class NoBoundAudio : public SoundFixture, public ::testing::WithParamInterface<UnboundCase> {};

TEST_P(NoBoundAudio, Gives9002AndStartsNothing)
{
    Start(Burst());
    TPUResourceInfo* video = Find(GetParam().puid, "IV", 0);
    ASSERT_NE(video, nullptr);
    const std::size_t requests = access_->received().size();
    EXPECT_EQ(KWY_PlayAudio(&video, false), KWY_ERR_NO_AUDIO);
    EXPECT_EQ(access_->received().size(), requests);
    EXPECT_TRUE(access_->startedStreams().empty());
}

INSTANTIATE_TEST_SUITE_P(Inputs, NoBoundAudio,
                         ::testing::Values(UnboundCase{"MicrophoneOfAnotherIndex", "P2"},
                                           UnboundCase{"MicrophoneOnlyOnAnotherDevice", "P3"}),
                         [](const auto& info) { return std::string(info.param.name); });

// The camera list hands the video screen a node it made from the web service's camera:
// no parent, no device link. Its microphone and speaker are found by PUID and index in
// the platform's tree; a camera the tree does not hold has none.
struct OwnNode {
    TIVData data;
    TPUResourceInfo node;
    explicit OwnNode(const char* puid, int8_t index = 0)
    {
        node.strPUResType = "IV";
        node.strPUID = puid;
        node.nResIdx = index;
        node.pResData = &data;
    }
};

TEST_F(ListenRules, NodeTheApplicationMadeListensToTheTreesMicrophone)
{
    Start(Burst());
    KWY_SetAudioCallBack(OnPcm, &ear_);
    ASSERT_NE(Find("P1", "IV", 0), nullptr);  // the tree is read
    OwnNode own("P1");
    TPUResourceInfo* p = &own.node;
    ASSERT_EQ(KWY_PlayAudio(&p, false), 0);
    EXPECT_TRUE(ear_.waitSamples(160));
    EXPECT_EQ(KWY_StopAudio(), 0);
    const auto started = access_->startedStreams();
    ASSERT_EQ(started.size(), 1u);
    EXPECT_EQ(started[0].device, "P1");
    EXPECT_EQ(started[0].playedType, "IA");
    EXPECT_EQ(p, &own.node);  // the caller's node is left as it was
}

TEST_F(ListenRules, NodeTheApplicationMadeWithoutMicrophoneGives9002)
{
    Start(Burst());
    ASSERT_NE(Find("P1", "IV", 0), nullptr);  // the tree is read
    const std::pair<const char*, int8_t> cameras[] = {{"P9", 0}, {"P1", 1}, {"", 0}};
    for (const auto& [puid, index] : cameras) {
        OwnNode own(puid, index);
        TPUResourceInfo* p = &own.node;
        EXPECT_EQ(KWY_PlayAudio(&p, false), KWY_ERR_NO_AUDIO) << puid << " " << int(index);
    }
    EXPECT_TRUE(access_->startedStreams().empty());
}

TEST_F(ListenRules, WithoutLoginOrVideoInput)
{
    TPUResourceInfo* none = nullptr;
    EXPECT_EQ(KWY_PlayAudio(&none, false), KWY_ERR_NO_RESOURCE);
    TPUResourceInfo mic;
    mic.strPUResType = "IA";
    TPUResourceInfo* p = &mic;
    EXPECT_EQ(KWY_PlayAudio(&p, false), KWY_ERR_NO_RESOURCE);
    mic.strPUResType = "IV";
    EXPECT_EQ(KWY_PlayAudio(&p, false), KWY_ERR_NO_AUDIO);
    EXPECT_EQ(KWY_StopAudio(), 0);
    EXPECT_EQ(KWY_StopTalk(), 0);
}

TEST_F(ListenRules, ReadErrorEndsTheThreadsAndTheStopStillCloses)
{
    Start(Burst());
    KWY_SetAudioCallBack(OnPcm, &ear_);
    TPUResourceInfo* video = Find("P1", "IV", 0);
    ASSERT_EQ(KWY_PlayAudio(&video, false), 0);
    ASSERT_TRUE(ear_.waitSamples(4800));
    relay_->dropConnections();
    // Nothing more arrives once the read has failed.
    ASSERT_TRUE(kvtest::eventually([&] {
        const int calls = ear_.heard.read([](const Heard& h) { return h.calls; });
        std::this_thread::sleep_for(100ms);
        return ear_.heard.read([](const Heard& h) { return h.calls; }) == calls;
    }));
    EXPECT_EQ(KWY_StopAudio(), 0);
    TPUResourceInfo* mic = Find("P1", "IA", 0);
    EXPECT_EQ(mic->pResData->hDTC, nullptr);
    // Listening again works.
    ASSERT_EQ(KWY_PlayAudio(&video, false), 0);
    const std::size_t before = ear_.samples();
    EXPECT_TRUE(ear_.waitSamples(before + 4800));
}

TEST_F(ListenRules, StopVideoStopsListening)
{
    standin::MediaRelayConfig rc = Burst();
    auto clip = standin::H264Clip::load(std::string(KV_STANDIN_CLIP_DIR) + "/testsrc-176x144.h264");
    ASSERT_TRUE(clip.has_value());
    rc.clips.push_back(*clip);
    rc.pacing = standin::RelayPacing::RealTime;
    Start(rc);
    KWY_SetAudioCallBack(OnPcm, &ear_);
    TPUResourceInfo* video = Find("P1", "IV", 0);
    KWY_AddStream(1);
    ASSERT_EQ(KWY_PlayVideo(&video, 1, "0", nullptr, 0, false, "", 15, 0, "H264"), 0);
    ASSERT_EQ(KWY_PlayAudio(&video, false), 0);
    ASSERT_TRUE(ear_.waitSamples(480));
    EXPECT_EQ(KWY_StopVideo(), 0);
    ear_.stopReturned = true;
    EXPECT_EQ(Find("P1", "IA", 0)->pResData->hDTC, nullptr);
    EXPECT_TRUE(relay_->waitFor(
        [](const auto& s) { return std::none_of(s.begin(), s.end(), [](const auto& x) { return x.open; }); }, 10s));
    std::this_thread::sleep_for(100ms);  // a decode thread that outlived the stop would call back now
    EXPECT_EQ(ear_.heard.read([](const Heard& h) { return h.afterStop; }), 0);
}

// ---- talk-back ----------------------------------------------------------------------

// A talk-back frame as the voice capture builds it: head, one IMA block.
std::vector<uint8_t> TalkFrame(TAudioEncShell* enc, int seq)
{
    std::vector<int16_t> pcm(480);
    for (int i = 0; i < 480; ++i)
        pcm[i] = static_cast<int16_t>(5000 * std::sin(0.05 * (seq * 480 + i)));
    std::vector<uint8_t> frame(KWY_AUDIO_HEAD_LEN + KWY_TALK_BLOCK_LEN, 0);
    TAudioFrameHeader head;
    head.nSeconds = 1700000000u + static_cast<uint32_t>(seq);
    head.nMilliseconds = static_cast<uint32_t>(seq) * 60u;
    head.nBlockSize = KWY_TALK_BLOCK_LEN;
    head.nBlockCount = 1;
    head.nDecodedPerBlock = KWY_TALK_DECODED_LEN;
    head.nLevel = static_cast<uint8_t>(seq);
    head.Write(frame.data());
    frame[KWY_AUDIO_HEAD_LEN] = KWY_AUDIO_CODEC_IMA;
    int size = KWY_IMA_PAYLOAD_LEN;
    EXPECT_EQ(AudioEncShell_Encode(enc, pcm.data(), 480, frame.data() + KWY_AUDIO_HEAD_LEN + 4, &size), 0);
    return frame;
}

int WriteRetrying(const std::vector<uint8_t>& frame)
{
    int r;
    while ((r = KWY_WriteFrame(frame.data(), static_cast<int>(frame.size()), false, 2)) == 1) {
    }
    return r;
}

using TalkTest = SoundFixture;

TEST_F(TalkTest, FramesReachTheRelayByteForByteAndTheSoundComesBack)
{
    standin::AudioToneConfig tone;
    tone.codec = standin::AudioCodec::MuLaw;
    Start(Burst(tone));
    KWY_SetAudioCallBack(OnPcm, &ear_);
    TPUResourceInfo* video = Find("P1", "IV", 0);
    ASSERT_EQ(KWY_StartTalk(video, false), 0);
    TAudioEncShell* enc = nullptr;
    ASSERT_EQ(AudioEncShell_Create(&enc), 0);
    std::vector<std::vector<uint8_t>> sent;
    for (int seq = 0; seq < 20; ++seq) {
        sent.push_back(TalkFrame(enc, seq));
        ASSERT_EQ(WriteRetrying(sent.back()), 0);
    }
    AudioEncShell_Destroy(enc);
    ASSERT_TRUE(relay_->waitFor(
        [](const auto& s) {
            return std::any_of(s.begin(), s.end(), [](const auto& x) { return x.frames.size() >= 20; });
        },
        10s));
    ASSERT_TRUE(ear_.waitSamples(8000));
    EXPECT_EQ(KWY_StopTalk(), 0);

    const auto talks = Sessions(standin::RelayMedia::Talk);
    ASSERT_EQ(talks.size(), 1u);
    ASSERT_EQ(talks[0].frames.size(), 20u);
    const std::string head("\xFF\xFF\x00\x00\x00\x00\x00\x02", 8);
    for (std::size_t i = 0; i < sent.size(); ++i) {
        EXPECT_EQ(talks[0].frames[i], head + std::string(sent[i].begin(), sent[i].end())) << i;
    }
    EXPECT_LE(WorstError(ear_.heard.snapshot().pcm, tone, 0, 8000), 128);
    // The talk went to the device's first speaker through the scheduler.
    const auto started = access_->startedStreams();
    ASSERT_EQ(started.size(), 1u);
    EXPECT_EQ(started[0].optId, "C_SCHEDULER_StartTalk");
    EXPECT_EQ(started[0].device, "P1");
    EXPECT_EQ(started[0].playedType, "OA");
    EXPECT_TRUE(relay_->waitFor([](const auto& s) { return !s[0].open; }, 10s));
    EXPECT_EQ(KWY_WriteFrame(sent[0].data(), static_cast<int>(sent[0].size()), false, 2), -1);
}

TEST_F(TalkTest, WriteSendsExactlyTheBytesItIsGiven)
{
    Start(Burst());
    TPUResourceInfo* video = Find("P1", "IV", 0);
    ASSERT_EQ(KWY_StartTalk(video, false), 0);
    // Not a frame at all: the SDK neither reads nor checks it.
    const std::vector<uint8_t> odd = {1, 2, 3, 4, 5, 6, 7, 8, 1, 10, 11, 12, 13};
    ASSERT_EQ(WriteRetrying(odd), 0);
    ASSERT_TRUE(relay_->waitFor(
        [](const auto& s) { return std::any_of(s.begin(), s.end(), [](const auto& x) { return !x.frames.empty(); }); },
        10s));
    EXPECT_EQ(Sessions(standin::RelayMedia::Talk)[0].frames[0],
              std::string("\xFF\xFF\x00\x00\x00\x00\x00\x02", 8) + std::string(odd.begin(), odd.end()));
}

TEST_F(TalkTest, NoFirstSpeakerGives9001)
{
    Start(Burst());
    for (const char* puid : {"P2", "P3"}) {
        TPUResourceInfo* video = Find(puid, "IV", 0);
        ASSERT_NE(video, nullptr);
        EXPECT_EQ(KWY_StartTalk(video, false), KWY_ERR_NO_RESOURCE) << puid;
    }
    EXPECT_EQ(KWY_StartTalk(nullptr, false), KWY_ERR_NO_RESOURCE);
    for (const char* puid : {"P2", "P9", ""}) {
        OwnNode own(puid);
        EXPECT_EQ(KWY_StartTalk(&own.node, false), KWY_ERR_NO_RESOURCE) << puid;
    }
    EXPECT_TRUE(access_->startedStreams().empty());
}

TEST_F(TalkTest, NodeTheApplicationMadeTalksToTheTreesSpeaker)
{
    Start(Burst());
    ASSERT_NE(Find("P1", "IV", 0), nullptr);  // the tree is read
    OwnNode own("P1");
    ASSERT_EQ(KWY_StartTalk(&own.node, false), 0);
    EXPECT_EQ(KWY_StopTalk(), 0);
    const auto started = access_->startedStreams();
    ASSERT_EQ(started.size(), 1u);
    EXPECT_EQ(started[0].device, "P1");
    EXPECT_EQ(started[0].playedType, "OA");
}

TEST_F(TalkTest, RefusedWhileListeningSendingNothing)
{
    Start(Burst());
    KWY_SetAudioCallBack(OnPcm, &ear_);
    TPUResourceInfo* video = Find("P1", "IV", 0);
    ASSERT_EQ(KWY_PlayAudio(&video, false), 0);
    ASSERT_TRUE(ear_.waitSamples(480));
    const std::size_t requests = access_->received().size();
    EXPECT_EQ(KWY_StartTalk(video, false), -1);
    EXPECT_EQ(access_->received().size(), requests);
    // Listening stopped, talk-back starts.
    EXPECT_EQ(KWY_StopAudio(), 0);
    EXPECT_EQ(KWY_StartTalk(video, false), 0);
    // And listening stops the talk-back's threads itself.
    EXPECT_EQ(KWY_PlayAudio(&video, false), 0);
    EXPECT_EQ(KWY_StopAudio(), 0);
    EXPECT_EQ(KWY_StopTalk(), 0);
}

TEST_F(TalkTest, WriteWithoutTalkOrLoginGivesMinus1)
{
    const uint8_t frame[280] = {};
    EXPECT_EQ(KWY_WriteFrame(frame, sizeof frame, false, 2), -1);  // no login yet
    Start(Burst());
    EXPECT_EQ(KWY_WriteFrame(frame, sizeof frame, false, 2), -1);
    EXPECT_EQ(KWY_WriteFrame(frame, sizeof frame, true, 2), -1);
}

TEST_F(TalkTest, CallOpensTheSpeakerWithoutThreads)
{
    Start(Burst());
    KWY_SetAudioCallBack(OnPcm, &ear_);
    TPUResourceInfo* video = Find("P1", "IV", 0);
    ASSERT_EQ(KWY_StartCallOrTalk(video, true, false), 0);
    const auto started = access_->startedStreams();
    ASSERT_EQ(started.size(), 1u);
    EXPECT_EQ(started[0].optId, "C_SCHEDULER_StartCall");
    const std::vector<uint8_t> bytes(40, 7);
    EXPECT_EQ(WriteRetrying(bytes), -1);  // not a talk
    int r;
    while ((r = KWY_WriteFrame(bytes.data(), static_cast<int>(bytes.size()), true, 2)) == 1) {
    }
    EXPECT_EQ(r, 0);
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(ear_.samples(), 0u);  // a call plays nothing back
}

}  // namespace

namespace {

// A stop issued while a start waits for a relay that never answers returns at once
// (the start would hold it up to the connect's 15 s limit); the start gives up on its
// own thread, closes its channel and answers 9004, and the next start plays. A
// sign-out frees the resource tree as soon as its stops return: the start it gave up
// touches no node of it afterwards.
struct StopCase {
    const char* name;
    bool talk;               // the start: talk-back, else listening
    int (*stop)();           // the stop issued during it
};

using StopRules = SoundFixture;

TEST_F(StopRules, AStopNeverWaitsForAStartOnASilentRelay)
{
    const StopCase cases[] = {
        {"listening, stop audio", false, &KWY_StopAudio},
        {"listening, stop video", false, &KWY_StopVideo},
        {"talk-back, stop talk-back", true, &KWY_StopTalk},
        {"listening, sign out", false, &KWY_Logout},
        {"talk-back, sign out", true, &KWY_Logout},
    };
    standin::MediaRelayConfig silent = Burst();
    silent.fault = standin::RelayFault::SilentBeforeStatus;
    Start(silent);
    TPUResourceInfo* video = Find("P1", "IV", 0);
    ASSERT_NE(video, nullptr);
    std::size_t sessions = 0;
    for (const StopCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::atomic<int> result{-12345};
        std::thread starter([&] { result = c.talk ? KWY_StartTalk(video, false) : KWY_PlayAudio(&video, false); });
        // The relay has the channel's request and holds its answer.
        const std::size_t before = sessions;
        ASSERT_TRUE(relay_->waitFor(
            [before](const auto& s) { return s.size() > before && !s[before].requestBody.empty(); }, 10s));
        // The stop waits for nothing: what it does takes its time on a processor, which a
        // loaded machine may stretch, but it sleeps for no start.
        const kvtest::AsleepTime stopping;
        EXPECT_EQ(c.stop(), 0);
        const auto asleep = stopping.asleep();
        EXPECT_LT(asleep, kvtest::forBuild(100ms)) << "the stop slept " << asleep.count() << " ms";
        EXPECT_TRUE(kvtest::eventually([&] { return result.load() == KWY_ERR_STREAM_REMOVED; }, 5s))
            << "answered " << result.load();
        starter.join();
        // The channel the start opened went with it.
        EXPECT_TRUE(relay_->waitFor(
            [before](const auto& s) { return s.size() > before && !s[before].open; }, 10s));
        sessions = relay_->sessions().size();
        if (c.stop == &KWY_Logout) {
            // The tree went with the sign-out, and the node with it.
            LoginAgain();
            video = Find("P1", "IV", 0);
            ASSERT_NE(video, nullptr);
        }
    }
    // Nothing of the given-up starts is left: a start on a relay that answers plays.
    relay_->stop();
    standin::MediaRelayConfig speaking = Burst();
    standin::linkRelay(speaking, *access_);
    relay_ = std::make_unique<standin::MediaRelay>(speaking);
    ASSERT_TRUE(relay_->start());
    access_->setRelay("127.0.0.1", relay_->port());
    KWY_SetAudioCallBack(OnPcm, &ear_);
    ASSERT_EQ(KWY_PlayAudio(&video, false), 0);
    EXPECT_TRUE(ear_.waitSamples(480));
    EXPECT_EQ(KWY_StopAudio(), 0);
}

}  // namespace

namespace {

using PtzRules = SoundFixture;

// The PTZ unit the preset requests address: the device's "PTZ" with the camera's index,
// by the node's device link or, for a node the application made, by PUID in the tree.
TEST_F(PtzRules, ThePtzUnitOfAVideoInput)
{
    EXPECT_EQ(KWY_GetPtzRes(nullptr), nullptr);
    Start(Burst());
    struct Case {
        const char* puid;
        int index;
        bool found;
    };
    const Case cases[] = {{"P1", 0, true}, {"P1", 2, true}, {"P2", 0, false}, {"P3", 0, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.puid) + " " + std::to_string(c.index));
        TPUResourceInfo* video = Find(c.puid, "IV", c.index);
        ASSERT_NE(video, nullptr);
        TPUResourceInfo* ptz = KWY_GetPtzRes(video);
        EXPECT_EQ(ptz != nullptr, c.found);
        if (ptz) {
            EXPECT_EQ(ptz, Find(c.puid, "PTZ", c.index));
        }
        TPUResourceInfo made;  // as the application makes it from a web-service camera
        made.strPUResType = "IV";
        made.strPUID = c.puid;
        made.nResIdx = c.index;
        EXPECT_EQ(KWY_GetPtzRes(&made), ptz);
    }
}

}  // namespace
