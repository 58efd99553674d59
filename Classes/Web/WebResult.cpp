/*
 * Helpers shared by web-service actions: reading a hexadecimal errorcode, quoting a JSON string
 * value and checking that a reply's address is an absolute http or https address.
 */
#include "Classes/Web/WebResult.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>

#include "Classes/Web/SoapCommon.h"

namespace kv::web {

uint64_t hexFromString(std::string_view text) {
  // Text after the first NUL is ignored; "0x40" gives 64 and "48" gives 72.
  const std::string s(text.substr(0, text.find('\0')));
  return std::strtoull(s.c_str(), nullptr, 16);
}

std::string jsonQuoted(std::string_view value) {
  std::string out;
  out.reserve(value.size() + 2);
  out.push_back('"');
  // Runs that need no escape go over whole (an upload's data is half a megabyte).
  size_t plain = 0;
  for (size_t i = 0; i < value.size(); ++i) {
    const char c = value[i];
    const char* escape = nullptr;
    switch (c) {
      case '"':
        escape = "\\\"";
        break;
      case '\\':
        escape = "\\\\";
        break;
      case '\n':
        escape = "\\n";
        break;
      case '\r':
        escape = "\\r";
        break;
      case '\t':
        escape = "\\t";
        break;
      case '\b':
        escape = "\\b";
        break;
      case '\f':
        escape = "\\f";
        break;
      default:
        // Ordinary bytes, including 0x7f and every byte of 0x80 or above, skip the append and stay
        // in the pending run.
        if (static_cast<unsigned char>(c) >= 0x20) continue;
    }
    out.append(value.substr(plain, i - plain));
    plain = i + 1;
    if (escape) {
      out += escape;
    } else {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x",
                    static_cast<unsigned>(static_cast<unsigned char>(c)));
      out += buf;
    }
  }
  out.append(value.substr(plain));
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
