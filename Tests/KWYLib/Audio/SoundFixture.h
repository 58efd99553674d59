// The flat API logged in to a stand-in access server that plays a platform
// model, with a media relay that plays clips to video inputs, a tone to audio
// inputs and keeps what talk-back channels send (sending the tone back). The
// resource tree is read through the flat API, as the application does.
// Each ctest case runs in a process of its own, so the SDK starts clean.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "KWYLib/Classes/KWYSDK.h"
#include "Standin/AccessServer/AccessServer.h"
#include "Standin/AccessServer/RelayLink.h"
#include "Standin/MediaRelay/MediaRelay.h"
#include "Tests/KWYLib/PlatformFixture.h"
#include "Tests/Support/Watched.h"

namespace soundtest {

// What the audio callback delivered.
struct Heard {
    std::vector<int16_t> pcm;
    int calls = 0;
    int afterStop = 0;
};

struct Ear {
    kvtest::Watched<Heard> heard;
    std::atomic<bool> stopReturned{false};

    std::size_t samples() const
    {
        return heard.read([](const Heard& h) { return h.pcm.size(); });
    }
    bool waitSamples(std::size_t n)
    {
        return heard.waitUntil([n](const Heard& h) { return h.pcm.size() >= n; });
    }
};

inline int OnPcm(uint8_t* pcm, uint32_t len, void* user)
{
    auto* ear = static_cast<Ear*>(user);
    ear->heard.update([&](Heard& h) {
        const std::size_t at = h.pcm.size();
        h.pcm.resize(at + len / 2);
        std::memcpy(h.pcm.data() + at, pcm, len / 2 * 2);
        ++h.calls;
        if (ear->stopReturned) ++h.afterStop;
    });
    return 0;
}

// Largest sample error against the tone from sample `from` on.
inline int WorstError(const std::vector<int16_t>& pcm, const standin::AudioToneConfig& tone, std::size_t from,
                      std::size_t count)
{
    int worst = 0;
    for (std::size_t n = from; n < from + count && n < pcm.size(); ++n) {
        worst = std::max(worst, std::abs(pcm[n] - standin::toneSample(tone, n)));
    }
    return worst;
}

// The best normalised correlation with the tone over lags 0..maxLag (codec delay).
inline double BestCorrelation(const std::vector<int16_t>& pcm, const standin::AudioToneConfig& tone, std::size_t from,
                              std::size_t count, int maxLag)
{
    double best = -1;
    for (int lag = 0; lag <= maxLag; ++lag) {
        double xy = 0, xx = 0, yy = 0;
        for (std::size_t n = from; n < from + count && n + lag < pcm.size(); ++n) {
            const double x = pcm[n + lag];
            const double y = standin::toneSample(tone, n);
            xy += x * y;
            xx += x * x;
            yy += y * y;
        }
        if (xx > 0 && yy > 0) best = std::max(best, xy / std::sqrt(xx * yy));
    }
    return best;
}

inline standin::PlatformModel SoundPlatform()
{
    using sdktest::Pu;
    using sdktest::Res;
    standin::PlatformModel m;
    m.systemName = "Sys";
    m.root.name = "Sys";
    standin::PlatformDomain school;
    school.name = "school";
    school.pus = {"P1", "P2", "P3", "P4"};
    m.root.domains = {school};
    m.pus = {
        // Camera, microphone, speaker and pan-tilt unit of index 0; a second camera on PTZ 2.
        Pu("P1", "Classroom", "WENC",
           {Res("IV", 0, "Cam"), Res("IA", 0, "Mic"), Res("OA", 0, "Speaker"), Res("PTZ", 0, "Head"),
            Res("IV", 2, "Cam2"), Res("PTZ", 2, "Head2")}),
        // Its microphone has another index than its camera; its speaker is not the first.
        Pu("P2", "Hall", "WENC", {Res("IV", 0, "Cam"), Res("IA", 1, "Mic"), Res("OA", 1, "Speaker")}),
        // No microphone of its own, no speaker at all.
        Pu("P3", "Gate", "WENC", {Res("IV", 0, "Cam")}),
        // A microphone of index 0 on another device.
        Pu("P4", "Yard", "WENC", {Res("IA", 0, "Mic")}),
    };
    return m;
}

class SoundFixture : public ::testing::Test {
protected:
    void SetUp() override { KWY_Init(false); }
    void TearDown() override
    {
        KWY_SetAudioCallBack(nullptr, nullptr);
        KWY_Logout();
        KWY_SetVideoCallBack(nullptr, nullptr, nullptr);
        if (relay_) relay_->stop();
        if (access_) access_->stop();
    }

    // Starts both stand-ins (the relay with `relayConfig`) and logs in.
    void Start(standin::MediaRelayConfig relayConfig, standin::PlatformModel model = SoundPlatform())
    {
        standin::AccessServerConfig ac;
        ac.user = "user";
        ac.password = "secret";
        access_ = std::make_unique<standin::AccessServer>(ac);
        access_->setPlatform(model);
        ASSERT_TRUE(access_->start());
        standin::linkRelay(relayConfig, *access_);
        relay_ = std::make_unique<standin::MediaRelay>(relayConfig);
        ASSERT_TRUE(relay_->start());
        access_->setRelay("127.0.0.1", relay_->port());
        ASSERT_EQ(KWY_Login("127.0.0.1", access_->port(), "user", "secret", "E", "0551", "iBelmaraKinderview", "",
                            false, false),
                  0);
    }

    // Logs in again after a sign-out freed the tree; Find reads the new one.
    void LoginAgain()
    {
        root_ = nullptr;
        ASSERT_EQ(KWY_Login("127.0.0.1", access_->port(), "user", "secret", "E", "0551", "iBelmaraKinderview", "",
                            false, false),
                  0);
    }

    // The node of the login's resource tree, read through the flat API.
    omtx2_sdk::TPUResourceInfo* Find(const std::string& puid, const char* type, int idx)
    {
        using namespace omtx2_sdk;
        TDomainInfo* root = nullptr;
        if (!root_) {
            EXPECT_EQ(KWY_GetDomainInfo(root), 0);
            root_ = root;
            readDomain(root_);
        }
        return findIn(root_, puid, type, idx);
    }

    // Sessions of the relay carrying `media`.
    std::vector<standin::RelaySession> Sessions(standin::RelayMedia media) const
    {
        std::vector<standin::RelaySession> out;
        for (const auto& s : relay_->sessions()) {
            if (s.media == media) out.push_back(s);
        }
        return out;
    }

    std::unique_ptr<standin::AccessServer> access_;
    std::unique_ptr<standin::MediaRelay> relay_;
    Ear ear_;

private:
    void readDomain(omtx2_sdk::TDomainInfo* d)
    {
        using namespace omtx2_sdk;
        std::vector<void*> list;
        EXPECT_EQ(KWY_GetPUIDSets(d, list, false), 0);
        std::vector<TPUInfo*> pus(d->vctPUInfo.begin(), d->vctPUInfo.end());
        if (!pus.empty()) {
            std::vector<void*> resList;
            EXPECT_EQ(KWY_GetPUIDRes(d, pus, resList, false), 0);
        }
        const std::vector<TDomainInfo*> subs = d->vctSubDomain;
        for (TDomainInfo* sub : subs)
            readDomain(sub);
    }
    omtx2_sdk::TPUResourceInfo* findIn(omtx2_sdk::TDomainInfo* d, const std::string& puid, const char* type, int idx)
    {
        for (auto* pu : d->vctPUInfo) {
            if (pu->strPUID != puid) continue;
            for (auto* r : pu->vctPURes) {
                if (r->strPUResType == type && r->nResIdx == idx) return r;
            }
        }
        for (auto* sub : d->vctSubDomain) {
            if (auto* r = findIn(sub, puid, type, idx)) return r;
        }
        return nullptr;
    }
    omtx2_sdk::TDomainInfo* root_ = nullptr;
};

}  // namespace soundtest
