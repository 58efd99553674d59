// The SDK logged in to a stand-in access server on 127.0.0.1, for the targets whose
// input is what the server answers. The server lives until the process exits, when the
// SDK logs out and the server stops.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>

#include "KWYLib/Classes/KWYSDK.h"
#include "Standin/AccessServer/AccessServer.h"

namespace kvfuzz {

inline std::unique_ptr<standin::AccessServer>& accessServer()
{
    static std::unique_ptr<standin::AccessServer> s;
    return s;
}

// Logs the SDK in; a target that cannot log in cannot run, so it stops the process.
inline void sdkLogin(const char* target)
{
    if (KWY_Login("127.0.0.1", accessServer()->port(), "user", "secret", "E", "0551", "iBelmaraKinderview", "", false,
                  false) != 0) {
        std::fprintf(stderr, "%s: no login at the stand-in access server\n", target);
        std::abort();
    }
}

// Starts the SDK and the server (`setup` gives it its platform or handlers first) and
// logs in.
inline void startAccessServer(const char* target, const std::function<void(standin::AccessServer&)>& setup)
{
    KWY_Init(false);
    standin::AccessServerConfig cfg;
    cfg.user = "user";
    cfg.password = "secret";
    accessServer() = std::make_unique<standin::AccessServer>(cfg);
    setup(*accessServer());
    if (!accessServer()->start()) std::abort();
    sdkLogin(target);
    std::atexit([] {
        KWY_Logout();
        accessServer()->stop();
        accessServer().reset();
    });
}

}  // namespace kvfuzz
