#include "Standin/AccessServer/DemoPlatform.h"

#include "DemoPlatformJson.h"

#include <cstdio>
#include <cstdlib>

namespace standin {

PlatformModel demoPlatform() {
    std::string error;
    auto model = PlatformModel::fromJson(kDemoPlatformJson, &error, KV_STANDIN_STORAGE_DIR);
    if (!model) {
        // The document is part of the build; a broken one is a build fault.
        std::fprintf(stderr, "demo-platform.json: %s\n", error.c_str());
        std::abort();
    }
    return *model;
}

void installDemoPlatform(AccessServer& server) {
    server.setPlatform(demoPlatform());
}

}  // namespace standin
