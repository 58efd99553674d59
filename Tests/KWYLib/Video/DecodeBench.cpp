// Throughput of the decoder wrapper on a 720p clip: H.264 decoding with one
// thread and fast-bilinear conversion to RGB24, the work the decode thread
// does per frame. Compare with
//   ffmpeg -threads 1 -i CLIP -f rawvideo -pix_fmt rgb24 -y /dev/null
#include <benchmark/benchmark.h>

#include "KWYLib/Classes/Video/H264Dec.h"
#include "Tests/KWYLib/Video/VideoTestClips.h"

using namespace omtx2_sdk;

static void DecodeClip720p(benchmark::State& state)
{
    const auto units = videotest::loadClip("testsrc-1280x720.h264");
    std::vector<std::vector<uint8_t>> frames;
    for (const auto& u : units) {
        std::vector<uint8_t> f(u.data.size() + KWY_DECODER_PADDING, 0);
        std::memcpy(f.data(), u.data.data(), u.data.size());
        frames.push_back(std::move(f));
    }
    int64_t pictures = 0;
    for (auto _ : state) {
        H264Dec* dec = H264Dec_Create(352, 288);
        for (std::size_t i = 0; i < frames.size(); ++i) {
            TDecodeInput in;
            in.pData = frames[i].data();
            in.nDataLen = static_cast<int>(units[i].data.size());
            pictures += H264Dec_Decode(dec, &in, 1280, 720) == 1 ? 1 : 0;
        }
        H264Dec_Free(dec);
    }
    state.counters["pictures/s"] = benchmark::Counter(static_cast<double>(pictures), benchmark::Counter::kIsRate);
}
BENCHMARK(DecodeClip720p)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
