#include "Classes/Web/WebResult.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>

#include "Classes/Web/SoapCommon.h"

namespace kv::web {

uint64_t hexFromString(std::string_view text) {
  const std::string s(text.substr(0, text.find('\0')));
  return std::strtoull(s.c_str(), nullptr, 16);
}

std::string jsonQuoted(std::string_view value) {
  std::string out;
  out.reserve(value.size() + 2);
  out.push_back('"');
  for (const char c : value) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(static_cast<unsigned char>(c)));
          out += buf;
        } else {
          out.push_back(c);
        }
    }
  }
  out.push_back('"');
  return out;
}

bool isHttpAddress(std::string_view url) {
  std::string scheme;
  const size_t sep = url.find("://");
  if (sep == std::string_view::npos) return false;
  for (char c : url.substr(0, sep)) scheme.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  if (scheme != "http" && scheme != "https") return false;
  for (char c : url) {
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f) return false;  // no blanks or controls
  }
  return !hostOfUrl(url).empty();
}

}  // namespace kv::web
