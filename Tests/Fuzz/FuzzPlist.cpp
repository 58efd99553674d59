// Property lists read from files (the defaults, the baby store, the access-point list).
// What reads must write, and what is written must read back equal. A date written in
// the plain form reads as that very date (or not at all): it is written back as it came.
#include <cstdint>
#include <cstdlib>
#include <cctype>
#include <string>
#include <string_view>

#include "FuzzSupport.h"
#include "Platform/Core/Log.h"
#include "Platform/Core/PropertyList.h"

namespace {

// "YYYY-MM-DDTHH:MM:SSZ" in digits, without a leap second (which reads as the next one).
bool plainDate(std::string_view t)
{
    static constexpr std::string_view shape = "dddd-dd-ddTdd:dd:ddZ";
    if (t.size() != shape.size() || t.substr(17, 2) == "60") return false;
    for (size_t i = 0; i < t.size(); ++i) {
        if (shape[i] == 'd' ? !std::isdigit(static_cast<unsigned char>(t[i])) : t[i] != shape[i]) return false;
    }
    return true;
}

// Every plain date of `input` is in `written` as it stood. Only for inputs whose
// "<date>" texts are all elements: none after the declaration inside a comment, a
// CDATA section or a processing instruction.
bool datesKept(std::string_view input, std::string_view written)
{
    if (input.substr(0, 2) == "<?") {
        const size_t end = input.find("?>");
        input.remove_prefix(end == std::string_view::npos ? input.size() : end + 2);
    }
    if (input.find("<!") != std::string_view::npos || input.find("<?") != std::string_view::npos) return true;
    for (size_t at = input.find("<date>"); at != std::string_view::npos; at = input.find("<date>", at + 1)) {
        const size_t end = input.find("</date>", at);
        if (end == std::string_view::npos) break;
        const std::string_view t = input.substr(at + 6, end - at - 6);
        if (plainDate(t) && written.find("<date>" + std::string(t) + "</date>") == std::string_view::npos)
            return false;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    platform::setLogSink([](platform::LogLevel, std::string_view, std::string_view) {});
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string input = kvfuzz::text(data, size);
    const std::optional<platform::PlistValue> value = platform::parsePropertyList(input);
    if (!value) return 0;
    const std::optional<std::string> written = platform::serialisePropertyList(*value);
    if (!written) return 0;  // texts an XML document cannot carry
    std::string error;
    const std::optional<platform::PlistValue> again = platform::parsePropertyList(*written, &error);
    if (!again || !(*again == *value) || !datesKept(input, *written)) std::abort();
    return 0;
}
