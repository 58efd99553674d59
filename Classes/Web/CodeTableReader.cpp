#include "Classes/Web/CodeTableReader.h"

#include <libxml/parser.h>

#include <climits>
#include <cstdlib>
#include <cstring>

namespace kv::web {
namespace {

struct SaxState {
  const CodeTableFormat* format;
  std::string languageElement;
  int radix;
  int64_t code = 0;
  int depthInText = 0;  // > 0 while inside the chosen language element
  std::string text;
  CodeTableResult* result;
};

std::string_view sv(const xmlChar* s) {
  return s ? std::string_view(reinterpret_cast<const char*>(s)) : std::string_view();
}

std::optional<std::string> attribute(int nbAttributes, const xmlChar** attrs, std::string_view name) {
  // SAX2 attributes: localname, prefix, URI, value begin, value end.
  for (int i = 0; i < nbAttributes; ++i) {
    const xmlChar** a = attrs + i * 5;
    if (sv(a[0]) == name && !a[1]) {
      return std::string(reinterpret_cast<const char*>(a[3]), static_cast<size_t>(a[4] - a[3]));
    }
  }
  return std::nullopt;
}

void onStart(void* ctx, const xmlChar* localname, const xmlChar*, const xmlChar*, int, const xmlChar**,
             int nbAttributes, int, const xmlChar** attrs) {
  auto* st = static_cast<SaxState*>(static_cast<xmlParserCtxtPtr>(ctx)->_private);
  const std::string_view name = sv(localname);
  if (st->depthInText > 0) {
    ++st->depthInText;
    return;
  }
  if (!st->format->radixElement.empty() && name == st->format->radixElement) {
    if (auto v = attribute(nbAttributes, attrs, st->format->radixAttribute)) {
      const uint64_t r = unsignedFromText(*v, 10);
      // strtoull accepts radix 0 (auto) and 2..36; anything else reads no code.
      st->radix = (r == 0 || (r >= 2 && r <= 36)) ? static_cast<int>(r) : -1;
    }
  }
  if (name == st->format->codeElement) {
    const auto v = attribute(nbAttributes, attrs, st->format->codeAttribute).value_or("");
    st->code = st->radix < 0 ? 0 : static_cast<int64_t>(unsignedFromText(v, st->radix));
  } else if (name == st->languageElement) {
    st->depthInText = 1;
    st->text.clear();
  }
}

// The language element's whole text is stored at its end, not the first piece of text the
// parser reports after its start: the parser reports a text in pieces around a character
// reference ("&amp;", "&#x4E2D;") and wherever its input happens to be cut, so the first
// piece alone would cut a table's text short at a place its author never chose.
void onEnd(void* ctx, const xmlChar*, const xmlChar*, const xmlChar*) {
  auto* st = static_cast<SaxState*>(static_cast<xmlParserCtxtPtr>(ctx)->_private);
  // An empty element gives its code no text: the code then reads as an unknown one, not as
  // a message with nothing before its number.
  if (st->depthInText > 0 && --st->depthInText == 0 && !st->text.empty()) {
    st->result->table[st->code] = st->text;
  }
}

void onCharacters(void* ctx, const xmlChar* ch, int len) {
  auto* st = static_cast<SaxState*>(static_cast<xmlParserCtxtPtr>(ctx)->_private);
  if (st->depthInText > 0 && len > 0) st->text.append(reinterpret_cast<const char*>(ch), static_cast<size_t>(len));
}

}  // namespace

uint64_t unsignedFromText(std::string_view text, int base) {
  const std::string s(text.substr(0, text.find('\0')));
  return std::strtoull(s.c_str(), nullptr, base);
}

std::string preferredLanguageFromEnvironment() {
  for (const char* var : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* v = std::getenv(var);
    if (!v || !*v) continue;
    std::string s(v);
    s = s.substr(0, s.find(':'));
    s = s.substr(0, s.find('.'));
    s = s.substr(0, s.find('@'));
    for (char& c : s) {
      if (c == '_') c = '-';
    }
    if (!s.empty()) return s;
  }
  return {};
}

CodeTableResult readCodeTable(std::string_view xml, const CodeTableFormat& format,
                              const std::string& preferredLanguage) {
  CodeTableResult result;
  if (xml.size() > static_cast<size_t>(INT_MAX)) {
    result.wellFormed = false;
    result.error = "file too large";
    return result;
  }
  SaxState st{&format,
              preferredLanguage == "en" ? format.englishElement : format.chineseElement,
              format.radix, 0, 0, {}, &result};
  xmlSAXHandler sax;
  std::memset(&sax, 0, sizeof sax);
  sax.initialized = XML_SAX2_MAGIC;
  sax.startElementNs = onStart;
  sax.endElementNs = onEnd;
  sax.characters = onCharacters;
  xmlParserCtxtPtr ctx = xmlCreatePushParserCtxt(&sax, nullptr, nullptr, 0, nullptr);
  if (!ctx) {
    result.wellFormed = false;
    result.error = "no parser";
    return result;
  }
  ctx->_private = &st;
  xmlCtxtUseOptions(ctx, XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
  const int rc = xmlParseChunk(ctx, xml.data(), static_cast<int>(xml.size()), 1);
  if (rc != 0 || !ctx->wellFormed) {
    result.wellFormed = false;
    const xmlError* err = xmlCtxtGetLastError(ctx);
    result.error = err && err->message ? err->message : "not well-formed";
    while (!result.error.empty() && result.error.back() == '\n') result.error.pop_back();
  }
  xmlFreeParserCtxt(ctx);
  return result;
}

}  // namespace kv::web
