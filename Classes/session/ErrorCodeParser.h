#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

// Texts of the video platform SDK's result codes, read from the resource file
// "Errocode.xml" ("General" with "Integer" sets the radix of the following
// "ErrorCode" "Number" attributes, 10 by default; texts in "zh-CN" and "en").
namespace kv {

class ErrorCodeParser {
 public:
  static void intCode2DescParser();
  // The table's text followed by "(错误码: %d)。", or "操作失败(错误码: 0x%0x)。".
  static std::string errorDescription(int64_t code);

  static bool loadErrorCodeXMLFile(const std::filesystem::path& file);
  static std::map<int64_t, std::string> code2Desc();
  static void setCode2Desc(std::map<int64_t, std::string> table);
  static void setPreferredLanguage(std::optional<std::string> language);
};

}  // namespace kv
