#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

// Texts of the web service's result codes, read from the resource file
// "WebErrocode.xml" (entries "ErrorCode" with a hexadecimal "Number", texts in
// "LID_0804" (Chinese) and "LID_0409" (English)).
namespace kv::web {

class WebErrorCodeParser {
 public:
  // Reads the resource file once; later calls do nothing.
  static void intCode2DescParser();
  // The text shown for `code`: the table's text followed by "(错误码: 0x%04x)。", or
  // "未知错误，请重新登陆再试(错误码: 0x%04x)。" when the table lacks the code.
  static std::string errorDescription(int64_t code);

  // Empties the table and reads `file` into it (false when it cannot be read).
  static bool loadErrorCodeXMLFile(const std::filesystem::path& file);
  static std::map<int64_t, std::string> code2Desc();
  static void setCode2Desc(std::map<int64_t, std::string> table);
  // Overrides the first preferred language (nullopt: from the environment).
  static void setPreferredLanguage(std::optional<std::string> language);
};

// Formats used by both tables: the low 32 bits of the code, as the phone formats them.
std::string formatHex04(int64_t code);  // "%04x"
std::string formatHex(int64_t code);    // "%0x"

}  // namespace kv::web
