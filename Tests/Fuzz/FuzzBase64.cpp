// The Base64 decoders that read a peer's text: the SDK's (with and without a size
// bound), the platform's strict one, and the record reader's text decoding. What the
// platform's decoder reads, its encoder writes so that it reads back the same.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "Classes/model/ReplyReader.h"
#include "FuzzPlatform.h"
#include "FuzzSupport.h"
#include "KWYLib/Classes/Base64.h"
#include "Platform/Core/Crypto.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    kvfuzz::quietLog();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text = kvfuzz::text(data, size);

    const int need = omtx2_sdk::Base64DecodedSize(text.c_str());
    if (need < 1) std::abort();
    std::vector<char> out(static_cast<size_t>(need));
    const int n = omtx2_sdk::Base64Decode(out.data(), out.size(), text.c_str());
    if (n < 0 || n >= need) std::abort();
    std::vector<char> small(static_cast<size_t>(need) / 2 + 1);
    omtx2_sdk::Base64Decode(small.data(), small.size(), text.c_str());
    std::vector<char> unbounded(static_cast<size_t>(need));
    omtx2_sdk::Base64Decode(unbounded.data(), text.c_str());

    if (const std::optional<std::string> bytes = platform::base64Decode(text)) {
        // Padding bits need not be zero, so the text itself may differ from the encoding.
        if (platform::base64Decode(platform::base64Encode(*bytes)) != bytes) std::abort();
    }
    kv::model::textFromBase64(text);
    return 0;
}
