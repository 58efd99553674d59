// The object store file "Kinderview.sqlite" (chat records and the moments cache) as
// start-up opens it: the process's store that the session and the moments cache use.
#pragma once

#include "Classes/model/KinderviewStore.h"

#include <filesystem>
#include <string>

namespace kv::shell {

class ObjectStore {
public:
    static constexpr const char* kStoreName = kv::model::kStoreName;

    // Opens (creating when missing, migrating when older) the store at `file` and makes
    // it the process's store. A file that is not a store, one of a newer version or a
    // damaged one is left untouched and false answered (its data is never thrown away
    // here); the chat and the moments then keep nothing.
    static bool setupStack(const std::filesystem::path& file);
    static std::filesystem::path storePath(); // empty until setupStack succeeded
    static bool isOpen();

    static void closeForTesting();
};

} // namespace kv::shell
