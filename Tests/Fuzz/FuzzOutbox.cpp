// The kept writes of an account ("Private/Outbox/<number>.json" under the data root) as
// its next sign-in reads them, and as a leave adds to them. The bytes are the account's
// file; whatever they are, reading them costs a bounded amount and ends without a crash.
// A file that reads back is the one its writes encode to; one that does not is set aside
// as it is, and the writes kept after it are then the only ones the file holds.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "Classes/session/Outbox.h"
#include "FuzzPlatform.h"
#include "FuzzSupport.h"
#include "Platform/Core/Paths.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kPhone = "13800000000";

kv::KeptWrite chat()
{
    return {"user_send_chat",
            R"({"action":"user_send_chat","content":{"mobilephone":"13800000000","sessionId":"S-1","content":"5L2g5aW9"}})",
            std::nullopt};
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    kvfuzz::privateDataRoot();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string bytes = kvfuzz::text(data, size);

    // Read as the file of its account: either the writes it holds, which encode to a file
    // that reads back the same, or nothing.
    if (const auto writes = kv::outbox::decode(bytes, kPhone)) {
        if (writes->size() > kv::outbox::kMaxWrites) std::abort();
        const auto again = kv::outbox::decode(kv::outbox::encode(kPhone, *writes), kPhone);
        if (!again || *again != *writes) std::abort();
    }
    // Never under another number.
    if (kv::outbox::decode(bytes, "13900000000")) {
        if (kv::outbox::decode(bytes, kPhone)) std::abort();
    }

    // On disk: a write kept after it, then the account's sign-in takes them.
    std::error_code ec;
    fs::remove_all(kv::outbox::folder(), ec);
    fs::create_directories(kv::outbox::folder(), ec);
    kvfuzz::writeFile(kv::outbox::fileFor(kPhone), bytes);
    const auto held = kv::outbox::decode(bytes, kPhone);
    if (!kv::outbox::keep(kPhone, {chat()})) return 0;
    const std::vector<kv::KeptWrite> taken = kv::outbox::take(kPhone);
    // What the file held comes first, as it was (a file that did not read holds nothing
    // now), then the new write, unless the file was full.
    const size_t before = held ? held->size() : 0;
    if (taken.size() != before && taken.size() != before + 1) std::abort();
    for (size_t i = 0; i < before; ++i)
        if (!(taken[i] == (*held)[i])) std::abort();
    if (taken.size() == before + 1 && !(taken.back() == chat())) std::abort();
    if (taken.size() == before && before < kv::outbox::kMaxWrites / 2) std::abort();
    if (fs::exists(kv::outbox::fileFor(kPhone))) std::abort();
    return 0;
}
