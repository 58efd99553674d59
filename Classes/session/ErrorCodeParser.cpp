/*
 * Keeps one process-wide table from result code to text. The table is loaded from the bundled
 * resource on the first load request and can be replaced whole. The table, the loaded flag and the
 * language override are all guarded by one mutex, and readers get a copy or a freshly built text.
 */
#include "Classes/session/ErrorCodeParser.h"

#include <fstream>
#include <mutex>
#include <sstream>

#include "Classes/Web/CodeTableReader.h"
#include "Classes/Web/WebErrorCodeParser.h"
#include "Platform/Core/Log.h"
#include "Platform/Core/Paths.h"

namespace kv {
namespace {

constexpr const char* kErrorCodeParserTag = "ErrorCodeParser";

// Guards the shared table, the loaded flag and the language override.
std::mutex g_mutex;
std::map<int64_t, std::string> g_table;
bool g_loaded = false;
std::optional<std::string> g_language;

}  // namespace

void ErrorCodeParser::intCode2DescParser() {
  {
    std::lock_guard lock(g_mutex);
    if (g_loaded) return;
    // The flag is set before loading, so only the first call ever tries; a missing resource or a
    // bad file is not retried by later calls.
    g_loaded = true;
  }
  const auto path = platform::Paths::resourcePath("Errocode.xml");
  if (!path) {
    platform::logWarning(kErrorCodeParserTag, "resource Errocode.xml not found");
    return;
  }
  loadErrorCodeXMLFile(*path);
}

bool ErrorCodeParser::loadErrorCodeXMLFile(const std::filesystem::path& file) {
  std::string language;
  {
    std::lock_guard lock(g_mutex);
    // The old table is cleared before the file is opened, so a file that cannot be opened leaves
    // the table empty and the call returns false.
    g_table.clear();
    language = g_language ? *g_language : web::preferredLanguageFromEnvironment();
  }
  std::ifstream in(file, std::ios::binary);
  if (!in) return false;
  std::ostringstream ss;
  ss << in.rdbuf();
  web::CodeTableFormat format;
  format.englishElement = "en";
  format.chineseElement = "zh-CN";
  format.radix = 10;
  format.radixElement = "General";
  format.radixAttribute = "Integer";
  // The file is parsed outside the lock, in the language chosen above.
  web::CodeTableResult result = web::readCodeTable(ss.str(), format, language);
  // A malformed file is only logged: the entries read before the fault still replace the table,
  // and the call returns true.
  if (!result.wellFormed) {
    platform::logError(kErrorCodeParserTag,
                       result.error + "  -- " + file.string() + ",  entries read before it are kept");
  }
  std::lock_guard lock(g_mutex);
  g_table = std::move(result.table);
  return true;
}

std::map<int64_t, std::string> ErrorCodeParser::code2Desc() {
  std::lock_guard lock(g_mutex);
  return g_table;
}

void ErrorCodeParser::setCode2Desc(std::map<int64_t, std::string> table) {
  std::lock_guard lock(g_mutex);
  g_table = std::move(table);
}

void ErrorCodeParser::setPreferredLanguage(std::optional<std::string> language) {
  std::lock_guard lock(g_mutex);
  g_language = std::move(language);
}

std::string ErrorCodeParser::errorDescription(int64_t code) {
  std::lock_guard lock(g_mutex);
  if (auto it = g_table.find(code); it != g_table.end()) {
    // Known codes print in decimal through a 32-bit cast, so a value beyond that range wraps;
    // unknown codes print in hex instead.
    return it->second + "(错误码: " + std::to_string(static_cast<int32_t>(code)) + ")。";
  }
  return "操作失败(错误码: 0x" + web::formatHex(code) + ")。";
}

}  // namespace kv
