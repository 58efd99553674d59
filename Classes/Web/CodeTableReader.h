#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

// Reader of the two XML tables of result-code texts. Element names are matched
// exactly and nesting does not matter: a code element starts an entry, the chosen
// language element gives its text.
namespace kv::web {

struct CodeTableFormat {
  std::string codeElement = "ErrorCode";
  std::string codeAttribute = "Number";
  std::string englishElement;  // chosen when the first preferred language is exactly "en"
  std::string chineseElement;  // chosen otherwise
  int radix = 16;
  // Element and attribute that set the radix of the codes that follow (optional).
  std::string radixElement;
  std::string radixAttribute;
};

struct CodeTableResult {
  std::map<int64_t, std::string> table;
  bool wellFormed = true;
  std::string error;  // parser's message when not well-formed
};

// Reads `xml`; entries read before a parse error are kept.
CodeTableResult readCodeTable(std::string_view xml, const CodeTableFormat& format,
                              const std::string& preferredLanguage);

// The first of the user's preferred languages, from LANGUAGE, LC_ALL, LC_MESSAGES
// or LANG ("en_US.UTF-8" reads as "en-US"); "" when none is set.
std::string preferredLanguageFromEnvironment();

// C-library style unsigned reading ("in the manner of strtoull").
uint64_t unsignedFromText(std::string_view text, int base);

}  // namespace kv::web
