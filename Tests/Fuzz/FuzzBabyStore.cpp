// The baby store's file ("Baby.plist" in "BabydataFilePath" of the documents folder)
// as a store made over it reads it: the entries, their avatars, the active baby. Then
// one save, which must keep a file it cannot read aside rather than lose it.
#include <cstdint>
#include <filesystem>

#include "Classes/model/BabyInfoManager.h"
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
    const fs::path folder = platform::Paths::documentsDir() / "BabydataFilePath";
    std::error_code ec;
    fs::remove_all(folder, ec);
    fs::create_directories(folder, ec);
    kvfuzz::writeFile(folder / "Baby.plist", kvfuzz::text(data, size));
    // An avatar beside it, for entries that name one.
    kvfuzz::writeFile(folder / "a.png", "\x89PNG\r\n\x1a\n");

    kv::model::BabyInfoManager store;
    const std::vector<kv::model::BabyInfo> babys = store.babys();
    store.getActiveBaby();
    if (!babys.empty()) store.getBaby(babys.front().index.value_or(""));
    kv::model::BabyInfo baby;
    baby.index = "1";
    baby.name = "new";
    store.saveBaby(baby);
    return 0;
}
