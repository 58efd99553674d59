/*
 * Client of the redirect service: the factory picks the address, and redirectUsingParameters wraps
 * the phone number in an envelope with serializeEnvelope, posts it with postEnvelope and turns the
 * reply into body parts through parseReplyBody and appendReplyParts. A transport failure, a reply
 * that is not SOAP or unreadable XML each ends as a SoapError in the response with no parts.
 * webServiceAddressOf then turns a reply's url into the web service's address.
 */
#include "Classes/Web/RedirectService.h"

#include <cstdlib>

#include "Platform/Core/Log.h"

namespace kv::web {
namespace {

constexpr const char* kTag = "RedirectService";
constexpr const char* kHttpDomain = "RedirectServiceSoap12BindingResponseHTTP";

// Only called with a status of 400 or more. An unlisted code falls back by its class, so 418 gives
// "client error" and 599 gives "server error".
std::string statusText(int status) {
  switch (status) {
    case 400: return "bad request";
    case 401: return "unauthorized";
    case 403: return "forbidden";
    case 404: return "not found";
    case 500: return "internal server error";
    case 502: return "bad gateway";
    case 503: return "service unavailable";
    case 504: return "gateway timed out";
    default: return status >= 500 ? "server error" : "client error";
  }
}

}  // namespace

std::unique_ptr<RedirectServiceSoap12Binding> RedirectService::RedirectServiceSoap12Binding(
    std::shared_ptr<const platform::HttpClient> http) {
  // An unset and an empty KV_REDIRECT_URL both fall back to kDefaultAddress.
  const char* env = std::getenv("KV_REDIRECT_URL");
  return std::make_unique<kv::web::RedirectServiceSoap12Binding>(
      (env && *env) ? env : kDefaultAddress, std::move(http));
}

// Faults are skipped; nullptr when the reply held no response element at all.
const RedirectService_getResponseParams* RedirectServiceSoap12BindingResponse::firstReply() const {
  for (const auto& part : bodyParts) {
    if (const auto* r = std::get_if<RedirectService_getResponseParams>(&part)) return r;
  }
  return nullptr;
}

std::string redirectEnvelope(const RedirectService_getRequestParams& parameters) {
  return serializeEnvelope({RedirectService::kPrefix, RedirectService::kNamespace},
                           "getRequestParams",
                           {{"mobilephone", parameters.mobilephone, TextRule::RuntimeEscaped}});
}

std::optional<std::string> webServiceAddressOf(std::string_view redirectUrl) {
  if (redirectUrl.size() > kMaxRedirectUrlBytes) return std::nullopt;
  std::string out;
  out.reserve(redirectUrl.size());
  size_t i = 0;
  for (size_t at; (at = redirectUrl.find("wsdl", i)) != std::string_view::npos; i = at + 4) {
    out.append(redirectUrl.substr(i, at - i));
    out += "php";
  }
  out.append(redirectUrl.substr(i));
  return out;
}

RedirectServiceSoap12Binding::RedirectServiceSoap12Binding(
    std::string address, std::shared_ptr<const platform::HttpClient> http)
    : address_(std::move(address)),
      http_(http ? std::move(http) : std::make_shared<platform::HttpClient>()) {}

RedirectServiceSoap12BindingResponse RedirectServiceSoap12Binding::redirectUsingParameters(
    const RedirectService_getRequestParams& parameters) const {
  RedirectServiceSoap12BindingResponse response;
  const std::string body = redirectEnvelope(parameters);
  if (body.empty()) platform::logError(kTag, "Error creating the xml document tree");

  std::vector<std::pair<std::string, std::string>> headers = {
      {"User-Agent", kSoapUserAgent},
      {"SOAPAction", RedirectService::kRedirectAction},
      {"Content-Type", kSoapContentType},
      {"Content-Length", std::to_string(body.size())},
      {"Host", hostOfUrl(address_)},
      {"Cache-Control", "no-cache"},
  };
  if (logXMLInOut) platform::logDebug(kTag, "OutputHeaders:\n" + headerLinesForLog(headers));
  const platform::HttpResponse reply =
      postEnvelope(*http_, address_, std::move(headers), body, defaultTimeout, logXMLInOut, kTag);
  // A failed exchange keeps the transport's status and error text under the domain "HTTP", with no
  // parts.
  if (!reply.ok()) {
    response.error = SoapError{"HTTP", reply.status, reply.error};
    return response;
  }
  if (logXMLInOut) {
    platform::logDebug(kTag, "ResponseStatus: " + std::to_string(reply.status));
    platform::logDebug(kTag, "ResponseHeaders:\n" + headerLinesForLog(reply.headers));
  }
  // The MIME type is checked before the status. A SOAP fault sent with status 500 and a SOAP
  // content type therefore still reaches the parser and comes back as a SoapFault part; only a
  // reply that is not SOAP is classed by its status.
  if (reply.contentType.find("application/soap+xml") == std::string::npos) {
    if (reply.status >= 400) {
      response.error = SoapError{kHttpDomain, reply.status, statusText(reply.status)};
    } else {
      response.error =
          SoapError{kHttpDomain, 1, "Unexpected response MIME type to SOAP call:" + reply.contentType};
    }
    platform::logWarning(kTag, response.error->description);
    return response;
  }
  if (reply.body.empty()) return response;  // no parts, no error
  if (logXMLInOut) platform::logDebug(kTag, "ResponseBody:\n" + reply.body);

  auto parts = parseReplyBody(reply.body, "getResponseParams", "resultJSON");
  // An empty, oversized or DTD-carrying body, or XML that is not well-formed, all end here.
  if (!parts) {
    response.error = SoapError{"RedirectServiceSoap12BindingResponseXML", 1,
                               "Errors while parsing returned XML"};
    return response;
  }
  appendReplyParts<RedirectService_getResponseParams>(std::move(*parts), response.bodyParts);
  return response;
}

}  // namespace kv::web
