// The object store file "Kinderview.sqlite" (chat records and the moments cache) as
// start-up opens it, and the one change the sign-in screen makes to it: emptying the
// moments cache when another account signs in.
#pragma once

#include <filesystem>
#include <string>

namespace kv::shell {

class ObjectStore {
public:
    static constexpr const char* kStoreName = "Kinderview.sqlite";
    // The table of the moments entity.
    static constexpr const char* kMomentsTable = "TopicInfo";

    // Opens (creating when missing) the store at `file` and keeps it as the process's
    // store. A file that is not a store is left untouched and false answered (its data
    // is never thrown away here).
    static bool setupStack(const std::filesystem::path& file);
    static std::filesystem::path storePath(); // empty until setupStack succeeded
    static bool isOpen();

    // Deletes every stored moment (the moments cache keeps 0 entries); true when the
    // store is open and the moments are gone (also when it has none yet).
    static bool removeAllMoments();

    static void closeForTesting();
};

} // namespace kv::shell
