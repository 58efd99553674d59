#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "Platform/Core/HttpClient.h"

// Shared pieces of the two SOAP 1.2 bindings (web service and redirect service):
// the envelope writer, the reply reader and the records they produce.
namespace kv::web {

inline constexpr const char* kSoap12EnvelopeNs = "http://www.w3.org/2003/05/soap-envelope";
inline constexpr const char* kXsltNs = "http://www.w3.org/1999/XSL/Transform";
inline constexpr const char* kXsiNs = "http://www.w3.org/2001/XMLSchema-instance";
inline constexpr const char* kXsdNs = "http://www.w3.org/2001/XMLSchema";
inline constexpr const char* kSoapContentType = "application/soap+xml; charset=utf-8";
// Sent as "User-Agent" by both bindings.
inline constexpr const char* kSoapUserAgent = "KinderViewSoap";
// Largest reply body read; a longer one is a transport error.
inline constexpr size_t kMaxSoapReplyBytes = 16u * 1024 * 1024;

// An error of one call: a domain, a code and a text, as the callers log them.
struct SoapError {
  std::string domain;
  int64_t code = 0;
  std::string description;
};

// A SOAP 1.2 Fault found in a reply Body.
struct SoapFault {
  std::string faultcode;    // Code/Value
  std::string faultstring;  // Reason/Text
  std::string detail;
};

// How a child element's text is written into a request.
enum class TextRule {
  // The text becomes one text node, escaped once by the document writer
  // (the JSON request: the server reads back exactly the text).
  Verbatim,
  // The service runtime's string escape: quote, apostrophe, '<' and '>' are
  // written as entity names that the server's runtime unescapes once more.
  RuntimeEscaped,
};

struct RequestChild {
  std::string name;  // local name; written with the service prefix
  std::optional<std::string> text;
  TextRule rule = TextRule::RuntimeEscaped;
};

struct ServiceNamespace {
  std::string prefix;  // "XQVService" or "RedirectService"
  std::string uri;
};

// Builds the request envelope: declaration without encoding, soap:Envelope with
// the five namespace declarations and xsl:version="1.0", no Header, a Body with
// one operation element holding the given children. Characters outside ASCII
// are written as character references. Empty text when no document can be made.
std::string serializeEnvelope(const ServiceNamespace& ns, const std::string& operationElement,
                              const std::vector<RequestChild>& children);

// One reply element read from a Body: the text of the last child whose local
// name is `field` (absent when no such child, or when it carries an xsi:type).
struct ReplyElement {
  std::optional<std::string> value;
};

using BodyPart = std::variant<ReplyElement, SoapFault>;

// Reads a reply document. No value when the body is not well-formed XML (or
// carries a DTD, which SOAP forbids); otherwise the parts of every Body in order.
// Network access and entity expansion are off.
std::optional<std::vector<BodyPart>> parseReplyBody(std::string_view body,
                                                    const std::string& replyElement,
                                                    const std::string& field);

// Moves the parts read from a reply into a binding's own list, each reply element
// becoming a `Reply` that holds its value and each fault staying a fault.
template <typename Reply, typename Part>
void appendReplyParts(std::vector<BodyPart>&& parts, std::vector<Part>& out) {
  for (auto& part : parts) {
    if (auto* r = std::get_if<ReplyElement>(&part)) {
      out.emplace_back(Reply{std::move(r->value)});
    } else {
      out.emplace_back(std::get<SoapFault>(std::move(part)));
    }
  }
}

// The runtime's string reader: the five predefined entities unescaped once more
// ("&amp;" first).
std::string runtimeUnescape(std::string text);

// Host name of an http(s) address without port or user part ("" when none).
std::string hostOfUrl(std::string_view url);

// Header fields as log lines, "Name: value" each on its own line; a cookie's value is a
// session's key and is logged as its presence alone.
std::string headerLinesForLog(const std::vector<std::pair<std::string, std::string>>& fields);

// POSTs one request envelope to `address` with `headers` in their wire order; the reply
// body is bounded by kMaxSoapReplyBytes and the whole exchange by `timeoutSeconds`, and,
// when `silenceSeconds` is set, by that long without a byte moved either way.
// With `logXml` the envelope, and the error of a failed exchange, are logged under `tag`.
platform::HttpResponse postEnvelope(const platform::HttpClient& http, const std::string& address,
                                    std::vector<std::pair<std::string, std::string>> headers,
                                    const std::string& body, double timeoutSeconds, bool logXml,
                                    std::string_view tag, double silenceSeconds = 0);

}  // namespace kv::web
