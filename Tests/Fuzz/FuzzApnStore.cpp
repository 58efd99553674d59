// The access-point list file ("APNs.plist" in the documents folder) as the manager
// reads it on first use: every entry and each field of its form.
#include <cstdint>
#include <filesystem>
#include <string>

#include "Classes/shell/apn/LTAPNManager.h"
#include "FuzzPlatform.h"
#include "FuzzSupport.h"
#include "Platform/Core/Paths.h"

namespace fs = std::filesystem;

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    kvfuzz::privateDataRoot();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::error_code ec;
    fs::create_directories(platform::Paths::documentsDir(), ec);
    kvfuzz::writeFile(platform::Paths::documentsDir() / kv::shell::kAPNListFileName, kvfuzz::text(data, size));

    kv::shell::LTAPNManager::Environment env;
    env.settings = kv::shell::LTAPNManager::Settings{};
    env.interfaces = [] { return std::vector<platform::InterfaceAddress>{}; };
    kv::shell::LTAPNManager manager(env);
    for (const auto& apn : manager.APNs()) {
        for (const char* field : {"code", "summary", "host", "username", "password", "port"})
            apn->objectForKeyedSubscript(field);
        apn->description();
        apn->dictionaryRepresentation();
    }
    // An unreadable list is set aside beside the list: each input starts without one.
    for (const auto& e : fs::directory_iterator(platform::Paths::documentsDir(), ec)) {
        if (e.path().filename().string().starts_with(std::string(kv::shell::kAPNListFileName) + ".unreadable"))
            fs::remove_all(e.path(), ec);
    }
    return 0;
}
