// Property lists read from files (the defaults, the baby store, the access-point list).
// What reads must write, and what is written must read back equal. A date is read as
// that very date or not at all: every date written is one the input gave.
#include <cstdint>
#include <cstdlib>
#include <algorithm>
#include <cctype>
#include <string>
#include <string_view>
#include <vector>

#include "FuzzPlatform.h"
#include "FuzzSupport.h"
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

// The date texts between "<date>" and "</date>" in `text`.
std::vector<std::string_view> dateTexts(std::string_view text)
{
    std::vector<std::string_view> out;
    for (size_t at = text.find("<date>"); at != std::string_view::npos; at = text.find("<date>", at + 1)) {
        const size_t end = text.find("</date>", at);
        if (end == std::string_view::npos) break;
        out.push_back(text.substr(at + 6, end - at - 6));
    }
    return out;
}

// Every date written is one the input gave: a date is never read as another. Checked
// when every date of the input is a plain element with a plain text (others are
// written in the plain form).
bool datesKept(std::string_view input, std::string_view written)
{
    const std::vector<std::string_view> given = dateTexts(input);
    // Only inputs whose every "date" is a plain "<date>" element or its end tag (no
    // blanks or prefixes in the tags, no keys or texts that say "date").
    size_t words = 0;
    for (size_t at = input.find("date"); at != std::string_view::npos; at = input.find("date", at + 1)) ++words;
    if (words != 2 * given.size()) return true;
    for (std::string_view t : given)
        if (!plainDate(t)) return true;
    for (std::string_view t : dateTexts(written))
        if (std::find(given.begin(), given.end(), t) == given.end()) return false;
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    kvfuzz::quietLog();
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
    if (!again || !datesKept(input, *written)) std::abort();
    // A real that is not a number is written "nan" and reads back as one, but is equal
    // to nothing: such a list must at least write the same text again.
    if (!(*again == *value) &&
        (written->find("<real>nan</real>") == std::string::npos || platform::serialisePropertyList(*again) != written))
        std::abort();
    return 0;
}
