/*
 * Shared SOAP 1.2 plumbing built on libxml2. serializeEnvelope writes a request document,
 * postEnvelope sends it through platform::HttpClient with size and time bounds, and parseReplyBody
 * reads the reply into ReplyElement and SoapFault parts that each binding converts with
 * appendReplyParts. runtimeUnescape mirrors the service runtime's entity handling on the way in,
 * as TextRule::RuntimeEscaped does on the way out. hostOfUrl and headerLinesForLog supply the Host
 * header and the logged header lines.
 */
#include "Classes/Web/SoapCommon.h"

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstring>
#include <string_view>

#include <strings.h>

#include "Platform/Core/Log.h"

namespace kv::web {
namespace {

const xmlChar* X(const char* s) { return reinterpret_cast<const xmlChar*>(s); }

// Compares the local name only, so any namespace prefix matches; a null node or a non-element
// gives false.
bool nameIs(xmlNodePtr n, const char* local) {
  return n && n->type == XML_ELEMENT_NODE && std::strcmp(reinterpret_cast<const char*>(n->name), local) == 0;
}

// Empty for an element without a namespace or in a default namespace, so two unprefixed elements
// compare equal.
const char* prefixOf(xmlNodePtr n) {
  return (n->ns && n->ns->prefix) ? reinterpret_cast<const char*>(n->ns->prefix) : "";
}

// The concatenated text of the node and all its descendants, empty when libxml gives none.
std::string contentOf(xmlNodePtr n) {
  xmlChar* t = xmlNodeGetContent(n);
  std::string s = t ? reinterpret_cast<const char*>(t) : "";
  xmlFree(t);
  return s;
}

// Matches the XSI namespace by its URI, whatever prefix the reply bound to it.
bool hasXsiType(xmlNodePtr n) {
  for (xmlAttrPtr a = n->properties; a; a = a->next) {
    if (a->ns && a->ns->href && std::strcmp(reinterpret_cast<const char*>(a->ns->href), kXsiNs) == 0 &&
        std::strcmp(reinterpret_cast<const char*>(a->name), "type") == 0) {
      return true;
    }
  }
  return false;
}

// Children may come in any order. The last Code/Value wins, the first Reason/Text is kept, and
// Detail keeps the text of its whole subtree.
SoapFault readFault(xmlNodePtr fault) {
  SoapFault f;
  for (xmlNodePtr c = fault->children; c; c = c->next) {
    if (nameIs(c, "Code")) {
      for (xmlNodePtr v = c->children; v; v = v->next) {
        if (nameIs(v, "Value")) f.faultcode = contentOf(v);
      }
    } else if (nameIs(c, "Reason")) {
      for (xmlNodePtr t = c->children; t; t = t->next) {
        if (nameIs(t, "Text")) {
          f.faultstring = contentOf(t);
          break;
        }
      }
    } else if (nameIs(c, "Detail")) {
      f.detail = contentOf(c);
    }
  }
  return f;
}

}  // namespace

std::string runtimeUnescape(std::string text) {
  // One pass giving what the runtime's five replacements give one after another
  // ("&amp;" by "&" over the whole text, then "&quot;", "&apos;", "&lt;" and "&gt;"):
  // an "&amp;" becomes an "&" that may still start one of the four with the letters
  // after it, never a second "&amp;"; the four cannot overlap or make one another.
  static constexpr struct {
    std::string_view name;
    char c;
  } kSecond[] = {{"quot;", '"'}, {"apos;", '\''}, {"lt;", '<'}, {"gt;", '>'}};
  std::string out;
  out.reserve(text.size());
  const std::string_view t(text);
  size_t i = 0;
  // Worked: "&amp;lt;" gives "<" and "&amp;amp;" gives "&amp;"; "a&b" keeps its "&" because
  // nothing in either table follows it.
  while (i < t.size()) {
    const size_t amp = t.find('&', i);
    if (amp == std::string_view::npos) {
      out.append(t.substr(i));
      break;
    }
    out.append(t.substr(i, amp - i));
    size_t j = amp + 1;
    // At most one "amp;" is consumed, so the "&" it stands for can join only the letters that
    // follow, as the sequential replacement would.
    if (t.substr(j, 4) == "amp;") j += 4;
    i = j;
    char c = '&';
    for (const auto& e : kSecond) {
      if (t.substr(j, e.name.size()) == e.name) {
        c = e.c;
        i = j + e.name.size();
        break;
      }
    }
    out += c;
  }
  return out;
}

std::string serializeEnvelope(const ServiceNamespace& ns, const std::string& operationElement,
                              const std::vector<RequestChild>& children) {
  xmlDocPtr doc = xmlNewDoc(X("1.0"));
  // If libxml fails to allocate the document or the root, the result is empty text, which the
  // bindings log.
  if (!doc) return {};
  xmlNodePtr root = xmlNewDocNode(doc, nullptr, X("Envelope"), nullptr);
  if (!root) {
    xmlFreeDoc(doc);
    return {};
  }
  xmlDocSetRootElement(doc, root);
  xmlNsPtr soap = xmlNewNs(root, X(kSoap12EnvelopeNs), X("soap"));
  xmlSetNs(root, soap);
  xmlNsPtr xsl = xmlNewNs(root, X(kXsltNs), X("xsl"));
  xmlNewNs(root, X(kXsiNs), X("xsi"));
  xmlNewNs(root, X(kXsdNs), X("xsd"));
  xmlNsPtr svc = xmlNewNs(root, X(ns.uri.c_str()), X(ns.prefix.c_str()));
  xmlNewNsProp(root, xsl, X("version"), X("1.0"));

  xmlNodePtr body = xmlNewChild(root, soap, X("Body"), nullptr);
  xmlNodePtr op = xmlNewChild(body, svc, X(operationElement.c_str()), nullptr);
  for (const RequestChild& child : children) {
    // A child without text gets no element at all, rather than an empty one.
    if (!child.text) continue;
    xmlNodePtr el = xmlNewChild(op, svc, X(child.name.c_str()), nullptr);
    std::string text;
    if (child.rule == TextRule::RuntimeEscaped) {
      // The runtime escapes these four and then every '&', which the document
      // builder resolves back; the net text node is the four replaced.
      text.reserve(child.text->size());
      // Example: the value a"b becomes a&quot;b here and goes on the wire as a&amp;quot;b. The
      // server's XML reader gives back a&quot;b and its runtime then reads it as a"b.
      for (char c : *child.text) {
        switch (c) {
          case '"':
            text += "&quot;";
            break;
          case '\'':
            text += "&apos;";
            break;
          case '<':
            text += "&lt;";
            break;
          case '>':
            text += "&gt;";
            break;
          default:
            text += c;
        }
      }
    } else {
      text = *child.text;
    }
    // A text node is never parsed for entity references: written escaped once.
    xmlNodeAddContentLen(el, X(text.c_str()), static_cast<int>(text.size()));
  }

  xmlChar* mem = nullptr;
  int size = 0;
  xmlDocDumpFormatMemory(doc, &mem, &size, 1);
  std::string out;
  // A failed dump leaves mem null or size zero, and the result empty.
  if (mem && size > 0) out.assign(reinterpret_cast<const char*>(mem), static_cast<size_t>(size));
  xmlFree(mem);
  xmlFreeDoc(doc);
  return out;
}

std::optional<std::vector<BodyPart>> parseReplyBody(std::string_view body,
                                                    const std::string& replyElement,
                                                    const std::string& field) {
  // An empty body is refused like malformed XML, so a caller that wants an empty body to mean no
  // parts must test for it first.
  if (body.empty() || body.size() > kMaxSoapReplyBytes) return std::nullopt;
  // Without XML_PARSE_NOENT, entity references are not substituted; NOERROR and NOWARNING keep
  // libxml from printing on bad replies.
  xmlDocPtr doc = xmlReadMemory(body.data(), static_cast<int>(body.size()), nullptr, nullptr,
                                XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
  if (!doc) return std::nullopt;
  if (doc->intSubset || doc->extSubset) {
    xmlFreeDoc(doc);
    return std::nullopt;
  }
  std::vector<BodyPart> parts;
  xmlNodePtr root = xmlDocGetRootElement(doc);
  // Body is found among the root's children by its local name, whatever the namespace of the root
  // or of the Body.
  for (xmlNodePtr b = root ? root->children : nullptr; b; b = b->next) {
    if (!nameIs(b, "Body")) continue;
    parts.clear();  // a later Body's list replaces an earlier one
    for (xmlNodePtr e = b->children; e; e = e->next) {
      if (e->type != XML_ELEMENT_NODE) continue;
      if (nameIs(e, replyElement.c_str())) {
        ReplyElement r;
        for (xmlNodePtr c = e->children; c; c = c->next) {
          if (!nameIs(c, field.c_str())) continue;
          // Each matching child overwrites the value in turn, so the last one decides, and a typed
          // child clears a value that an earlier one set.
          if (hasXsiType(c)) {
            r.value.reset();  // no reader for a typed value
          } else {
            r.value = runtimeUnescape(contentOf(c));
          }
        }
        parts.emplace_back(std::move(r));
      } else if (nameIs(e, "Fault") && std::strcmp(prefixOf(e), prefixOf(b)) == 0) {
        parts.emplace_back(readFault(e));
      }
    }
  }
  xmlFreeDoc(doc);
  return parts;
}

std::string hostOfUrl(std::string_view url) {
  const size_t scheme = url.find("://");
  if (scheme == std::string_view::npos) return {};
  std::string_view rest = url.substr(scheme + 3);
  rest = rest.substr(0, rest.find_first_of("/?#"));
  // The last '@' ends any user part, so an '@' inside a password is not taken for the host.
  if (const size_t at = rest.rfind('@'); at != std::string_view::npos) rest = rest.substr(at + 1);
  if (!rest.empty() && rest.front() == '[') {
    const size_t close = rest.find(']');
    return std::string(rest.substr(0, close == std::string_view::npos ? rest.size() : close + 1));
  }
  return std::string(rest.substr(0, rest.find(':')));
}

std::string headerLinesForLog(const std::vector<std::pair<std::string, std::string>>& fields) {
  std::string out;
  for (const auto& [name, value] : fields) {
    const bool cookie =
        strcasecmp(name.c_str(), "Cookie") == 0 || strcasecmp(name.c_str(), "Set-Cookie") == 0;
    out += name + ": " + (cookie ? platform::maskValue(value) : value) + "\n";
  }
  return out;
}

platform::HttpResponse postEnvelope(const platform::HttpClient& http, const std::string& address,
                                    std::vector<std::pair<std::string, std::string>> headers,
                                    const std::string& body, double timeoutSeconds, bool logXml,
                                    std::string_view tag, double silenceSeconds) {
  platform::HttpRequest request;
  request.method = "POST";
  request.url = address;
  request.headers = std::move(headers);
  request.body = body;
  request.maxResponseBytes = kMaxSoapReplyBytes;
  // Seconds become whole milliseconds, truncated, so 0.0005 becomes 0.
  request.timeout = std::chrono::milliseconds(static_cast<long long>(timeoutSeconds * 1000.0));
  // A negative silence is clamped to zero before conversion.
  request.silence =
      std::chrono::milliseconds(static_cast<long long>(std::max(0.0, silenceSeconds) * 1000.0));
  if (logXml) platform::logDebug(tag, "OutputBody:\n" + body);

  platform::HttpResponse reply = http.send(request);
  if (!reply.ok() && logXml) platform::logDebug(tag, "ResponseError:\n" + reply.error);
  return reply;
}

}  // namespace kv::web
