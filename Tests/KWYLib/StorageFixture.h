// The flat API logged in to a stand-in access server with a stand-in media
// relay beside it: the relay admits the tokens the server hands out and
// pushes what the server's download requests ask for (or frames a test sets).
// Time texts are local time: the fixture fixes the zone.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Standin/Common/Base64Text.h"
#include "Standin/MediaRelay/MediaRelay.h"
#include "Tests/KWYLib/PlatformFixture.h"

namespace sdktest {

// Eight hours east of UTC, no daylight saving.
inline constexpr const char* kTestZone = "CST-8";

class StorageFixture : public PlatformFixture {
protected:
    void SetUp() override
    {
        setenv("TZ", kTestZone, 1);
        tzset();
        PlatformFixture::SetUp();
    }
    void TearDown() override
    {
        PlatformFixture::TearDown();
        if (relay_) relay_->stop();
    }

    // Starts the relay (burst pacing unless the config says otherwise) and
    // points the server's token pairs and pulls at it.
    void StartRelay(standin::MediaRelayConfig rc = Burst())
    {
        rc.tokenCheck = [this](const std::string& t) {
            auto v = server_->issuedTokens();
            return std::find(v.begin(), v.end(), t) != v.end();
        };
        rc.downloadForToken = [this](const std::string& t) -> std::optional<standin::RelayDownload> {
            if (frames_) return standin::RelayDownload{"", frames_};
            auto bytes = server_->downloadForToken(t);
            if (!bytes) return std::nullopt;
            return standin::RelayDownload{*bytes, std::nullopt};
        };
        relay_ = std::make_unique<standin::MediaRelay>(rc);
        ASSERT_TRUE(relay_->start());
        server_->setRelay("127.0.0.1", relay_->port());
    }

    static standin::MediaRelayConfig Burst()
    {
        standin::MediaRelayConfig rc;
        rc.pacing = standin::RelayPacing::Burst;
        return rc;
    }

    // The bytes the client sent in "ReqData" of the last transparent request.
    std::string LastCefsRequest() const
    {
        auto sent = Sent("CTL_SG_TransparenceCom");
        if (sent.empty()) return {};
        auto param = standin::findElement(sent.back(), "Param");
        if (!param || !param->count("ReqData")) return {};
        return standin::base64Bytes((*param)["ReqData"]).value_or("");
    }

    // Frames the relay sends for any download token instead of the file's.
    std::optional<std::vector<standin::RelayDownloadFrame>> frames_;
    std::unique_ptr<standin::MediaRelay> relay_;
};

}  // namespace sdktest
