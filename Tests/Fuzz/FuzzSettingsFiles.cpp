// The small stores kept in property-list files, as each reads and updates its file: the
// user defaults, the file credential store and the last-query dates ("LastQueryDate" in
// the documents folder). The first byte picks the store, the rest is its file. Every
// key of the file is read through the store, then one other key is written; a key the
// store read may not be lost by that write.
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "Classes/model/QeuryDateCache.h"
#include "FuzzPlatform.h"
#include "FuzzSupport.h"
#include "Platform/Core/CredentialStore.h"
#include "Platform/Core/Paths.h"
#include "Platform/Core/PropertyList.h"
#include "Platform/Core/UserDefaults.h"

namespace fs = std::filesystem;

namespace {

// The keys of the file's top-level dictionary as the platform's reader sees them.
std::vector<std::string> keysOf(const std::string& bytes)
{
    std::vector<std::string> out;
    const std::optional<platform::PlistValue> value = platform::parsePropertyList(bytes);
    if (value && value->dictionary())
        for (const auto& entry : *value->dictionary()) out.push_back(entry.first);
    return out;
}

// A key no input holds: the write adds it.
constexpr const char* kNewKey = "kvfuzz written key";

void userDefaults(const fs::path& file, const std::vector<std::string>& keys)
{
    platform::UserDefaults defaults(file);
    for (const std::string& key : keys) {
        if (!defaults.contains(key)) std::abort();
        defaults.string(key);
        defaults.integer(key);
        defaults.boolean(key);
        defaults.value(key);
    }
    defaults.setString(kNewKey, "v");
    defaults.reload();
    for (const std::string& key : keys)
        if (!defaults.contains(key)) std::abort();
}

void credentials(const fs::path& file, const std::vector<std::string>& keys)
{
    platform::FileCredentialStore store(file);
    std::vector<bool> had;
    for (const std::string& key : keys) had.push_back(store.get(key).has_value());
    store.set(kNewKey, "secret");
    for (size_t i = 0; i < keys.size(); ++i)
        if (had[i] && !store.get(keys[i])) std::abort();
}

void queryDates(const std::vector<std::string>& keys)
{
    using kv::model::QeuryDateCache;
    std::vector<bool> had;
    for (const std::string& key : keys) had.push_back(QeuryDateCache::lastQeuryDateForEvent(key).has_value());
    QeuryDateCache::updateQeryDateForEvent(kNewKey, std::chrono::system_clock::time_point(std::chrono::hours(400000)));
    for (size_t i = 0; i < keys.size(); ++i)
        if (had[i] && !QeuryDateCache::lastQeuryDateForEvent(keys[i])) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    kvfuzz::privateDataRoot();
    std::error_code ec;
    fs::create_directories(platform::Paths::documentsDir(), ec);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    kvfuzz::Pieces in(data, size);
    const uint8_t store = in.byte() % 3;
    const std::string bytes(in.rest());
    const std::vector<std::string> keys = keysOf(bytes);
    const fs::path file = store == 2 ? platform::Paths::documentsDir() / "LastQueryDate"
                                     : kvfuzz::tempDir() / (store == 0 ? "Preferences.plist" : "Secrets.plist");
    kvfuzz::writeFile(file, bytes);
    switch (store) {
    case 0: userDefaults(file, keys); break;
    case 1: credentials(file, keys); break;
    default: queryDates(keys); break;
    }
    return 0;
}
