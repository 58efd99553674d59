/*
 * Keeps one process-wide table from result codes to texts behind g_mutex. intCode2DescParser loads
 * it once from the resource through loadErrorCodeXMLFile and readCodeTable, setCode2Desc can
 * replace it, and errorDescription reads it. Nothing loads the table on demand, so a lookup before
 * any load reports every code as unknown.
 */
#include "Classes/Web/WebErrorCodeParser.h"

#include <cstdio>
#include <fstream>
#include <mutex>
#include <sstream>

#include "Classes/Web/CodeTableReader.h"
#include "Platform/Core/Log.h"
#include "Platform/Core/Paths.h"

namespace kv::web {
namespace {

constexpr const char* kTag = "WebErrorCodeParser";

// Guards the shared table, the loaded flag and the language override.
std::mutex g_mutex;
std::map<int64_t, std::string> g_table;
bool g_loaded = false;
std::optional<std::string> g_language;

// Takes g_mutex itself, so it must be called with the lock released, as loadErrorCodeXMLFile does;
// std::mutex is not recursive.
std::string language() {
  std::lock_guard lock(g_mutex);
  return g_language ? *g_language : preferredLanguageFromEnvironment();
}

}  // namespace

std::string formatHex04(int64_t code) {
  char buf[16];
  // The low 32 bits, at least four digits: 72 gives "0048" and -1 gives "ffffffff".
  std::snprintf(buf, sizeof buf, "%04x", static_cast<uint32_t>(code));
  return buf;
}

std::string formatHex(int64_t code) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%x", static_cast<uint32_t>(code));
  return buf;
}

void WebErrorCodeParser::intCode2DescParser() {
  {
    std::lock_guard lock(g_mutex);
    if (g_loaded) return;
    // The flag is set before loading, so a missing resource is never retried, and a concurrent
    // caller returns before the table is filled.
    g_loaded = true;
  }
  const auto path = platform::Paths::resourcePath("WebErrocode.xml");
  if (!path) {
    platform::logWarning(kTag, "resource WebErrocode.xml not found");
    return;
  }
  loadErrorCodeXMLFile(*path);
}

bool WebErrorCodeParser::loadErrorCodeXMLFile(const std::filesystem::path& file) {
  {
    std::lock_guard lock(g_mutex);
    // The table is cleared first, so a file that cannot be opened leaves it empty and the call
    // returns false.
    g_table.clear();
  }
  std::ifstream in(file, std::ios::binary);
  if (!in) return false;
  std::ostringstream ss;
  ss << in.rdbuf();
  CodeTableFormat format;
  format.englishElement = "LID_0409";
  format.chineseElement = "LID_0804";
  format.radix = 16;
  CodeTableResult result = readCodeTable(ss.str(), format, language());
  // A document that is not well-formed is only logged; whatever table readCodeTable returned is
  // still stored and the call returns true.
  if (!result.wellFormed) {
    platform::logWarning(kTag, file.string() + ": " + result.error);
  }
  std::lock_guard lock(g_mutex);
  g_table = std::move(result.table);
  return true;
}

std::map<int64_t, std::string> WebErrorCodeParser::code2Desc() {
  std::lock_guard lock(g_mutex);
  return g_table;
}

void WebErrorCodeParser::setCode2Desc(std::map<int64_t, std::string> table) {
  std::lock_guard lock(g_mutex);
  g_table = std::move(table);
}

void WebErrorCodeParser::setPreferredLanguage(std::optional<std::string> language) {
  std::lock_guard lock(g_mutex);
  g_language = std::move(language);
}

std::string WebErrorCodeParser::errorDescription(int64_t code) {
  std::lock_guard lock(g_mutex);
  if (auto it = g_table.find(code); it != g_table.end()) {
    return it->second + "(错误码: 0x" + formatHex04(code) + ")。";
  }
  return "未知错误，请重新登陆再试(错误码: 0x" + formatHex04(code) + ")。";
}

}  // namespace kv::web
