/*
 * Client of the web service's getRequestJSON operation: the JSON request text goes out verbatim in
 * one envelope, and the reply's getResponseJSON elements come back as body parts alongside any
 * faults. Besides the error, the response records how far the exchange got (sent, sent whole,
 * timed out, cancelled), so a caller can tell whether the action may already have run on the
 * server.
 */
#include "Classes/Web/XQVService.h"

#include "Platform/Core/Log.h"

namespace kv::web {
namespace {

constexpr const char* kTag = "XQVService";

std::shared_ptr<const platform::HttpClient> orDefault(std::shared_ptr<const platform::HttpClient> h) {
  return h ? std::move(h) : std::make_shared<platform::HttpClient>();
}

}  // namespace

// Every reply element in order, with faults skipped; the pointers stay valid only while bodyParts
// is unchanged.
std::vector<const XQVService_getResponseJSON*> XQVServiceSoapBindingResponse::replies() const {
  std::vector<const XQVService_getResponseJSON*> out;
  for (const auto& part : bodyParts) {
    if (const auto* r = std::get_if<XQVService_getResponseJSON>(&part)) out.push_back(r);
  }
  return out;
}

std::string getRequestJSONEnvelope(const XQVService_getRequestJSON& parameters) {
  // Verbatim, so the server reads back exactly the JSON text, escaped once by the XML writer.
  return serializeEnvelope({XQVService::kPrefix, XQVService::kNamespace}, "getRequestJSON",
                           {{"requestJSON", parameters.requestJSON, TextRule::Verbatim}});
}

XQVServiceSoapBinding::XQVServiceSoapBinding(std::string address,
                                             std::shared_ptr<const platform::HttpClient> http)
    : address_(std::move(address)), http_(orDefault(std::move(http))) {}

XQVServiceSoapBindingResponse XQVServiceSoapBinding::getRequestJSONUsingParameters(
    const XQVService_getRequestJSON& parameters) const {
  XQVServiceSoapBindingResponse response;
  const std::string body = getRequestJSONEnvelope(parameters);
  if (body.empty()) platform::logError(kTag, "Error creating the xml document tree");

  const platform::HttpResponse reply =
      postEnvelope(*http_, address_,
                   {{"Host", hostOfUrl(address_)},
                    {"User-Agent", kSoapUserAgent},
                    {"Content-Type", kSoapContentType},
                    {"Content-Length", std::to_string(body.size())},
                    {"SOAPAction", XQVService::kGetRequestJSONAction}},
                   body, defaultTimeout, logXMLInOut, kTag, silenceTimeout);
  // True once any of the request was sent, even when the call fails, so a failed call may still
  // have taken effect.
  response.mayHaveReached = reply.ok() || reply.requestSent;
  response.httpStatus = reply.status;
  // Timed out before any of it went out: the connection never came, which a longer wait
  // for an answer does not mend.
  response.timedOut = reply.error == platform::kHttpTimedOut && reply.requestSent;
  response.cut = reply.error == platform::kHttpCancelled;
  response.wentWhole = reply.ok() || reply.requestWhole;
  if (!reply.ok()) {
    response.error = SoapError{"HTTP", reply.status, reply.error};
    return response;
  }
  if (logXMLInOut) platform::logDebug(kTag, "ResponseBody:\n" + reply.body);

  // Unlike the redirect binding, no MIME type is checked, and an empty body counts as a parse
  // failure.
  auto parts = parseReplyBody(reply.body, "getResponseJSON", "resultJSON");
  if (!parts) {
    // Only the status and the size are logged here, not the body.
    platform::logWarning(kTag, "reply is not SOAP XML (HTTP " + std::to_string(reply.status) +
                                   ", " + std::to_string(reply.body.size()) + " bytes)");
    response.error = SoapError{"XQVServiceSoapBindingResponseXML", 1,
                               "Errors while parsing returned XML"};
    return response;
  }
  appendReplyParts<XQVService_getResponseJSON>(std::move(*parts), response.bodyParts);
  return response;
}

}  // namespace kv::web
