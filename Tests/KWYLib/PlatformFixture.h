// The flat API logged in to a stand-in access server that plays a platform
// model, with the requests the server received at hand. Each case logs out in
// its tear-down; a suite whose cases need the SDK's process-wide state as a fresh
// process has it is registered PER_CASE (one process per case).
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "KWYLib/Classes/KWYSDK.h"
#include "Standin/AccessServer/AccessServer.h"
#include "Standin/AccessServer/DemoPlatform.h"
#include "Standin/Common/XmlScan.h"

namespace sdktest {

// A platform model built in code: PUs with resources and the domains that list them.
inline standin::PlatformPU Pu(const std::string& puid, const std::string& name, const std::string& type = "WENC",
                              std::vector<standin::PlatformResource> resources = {})
{
    standin::PlatformPU pu;
    pu.puid = puid;
    pu.name = name;
    pu.type = type;
    pu.resources = std::move(resources);
    return pu;
}

inline standin::PlatformResource Res(const std::string& type, int idx, const std::string& name)
{
    standin::PlatformResource r;
    r.type = type;
    r.idx = idx;
    r.name = name;
    return r;
}

// A node of the caller's, as the screens make them: a resource of a device.
inline omtx2_sdk::TPUResourceInfo Camera(const std::string& puid, int8_t idx, const char* type = "IV")
{
    omtx2_sdk::TPUResourceInfo r;
    r.strPUResType = type;
    r.strPUID = puid;
    r.nResIdx = idx;
    return r;
}

class PlatformFixture : public ::testing::Test {
protected:
    void SetUp() override { KWY_Init(false); }
    void TearDown() override
    {
        KWY_Logout();
        if (server_) server_->stop();
    }

    // Starts the server with the model (a device when platformFlag is 0) and logs in.
    void Start(const standin::PlatformModel& model, uint8_t platformFlag = 1)
    {
        standin::AccessServerConfig cfg;
        cfg.user = "user";
        cfg.password = "secret";
        cfg.extension.platformFlag = platformFlag;
        server_ = std::make_unique<standin::AccessServer>(cfg);
        server_->setPlatform(model);
        ASSERT_TRUE(server_->start());
        ASSERT_EQ(KWY_Login("127.0.0.1", server_->port(), "user", "secret", "E", "0551", "iBelmaraKinderview", "",
                            false, false),
                  0);
    }

    // Request texts received so far whose option is optId (custom or common).
    std::vector<std::string> Sent(const std::string& optId) const
    {
        std::vector<std::string> out;
        for (const auto& m : server_->received()) {
            if (m.text.find("OptID=\"" + optId + "\"") != std::string::npos) out.push_back(m.text);
        }
        return out;
    }
    std::size_t RequestCount() const { return server_->received().size(); }

    std::unique_ptr<standin::AccessServer> server_;
};

// Names of the nodes in a list, each as "type:name".
inline std::vector<std::string> Names(const std::vector<void*>& list)
{
    std::vector<std::string> out;
    for (void* p : list) {
        auto* n = static_cast<omtx2_sdk::TPUResourceInfo*>(p);
        out.push_back(n->strPUResType + ":" + n->strName);
    }
    return out;
}

}  // namespace sdktest
