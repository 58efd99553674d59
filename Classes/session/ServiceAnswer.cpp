#include "Classes/session/ServiceAnswer.h"

#include <string_view>
#include <variant>

namespace kv {
namespace {

// The local name of a fault's code value ("env:Sender" -> "Sender").
std::string_view localName(std::string_view value) {
  const size_t colon = value.rfind(':');
  return colon == std::string_view::npos ? value : value.substr(colon + 1);
}

// A fault that blames the request itself: SOAP 1.2 "Sender", SOAP 1.1 "Client".
bool blamesTheRequest(const web::SoapFault& fault) {
  const std::string_view name = localName(fault.faultcode);
  return name == "Sender" || name == "Client";
}

// An HTTP page (no readable reply) that refuses the request itself: it was malformed
// (400), too large (413), its address too long (414), of a type not taken (415) or not
// to be processed (422). Any other 4xx may come from something between the phone and
// the service (a filtering proxy's 403, a proxy's 407, a load balancer's 404 during a
// deployment) or say "not now" (408, 429): not the service's word on the request.
bool refusingStatus(int status) {
  switch (status) {
    case 400:
    case 413:
    case 414:
    case 415:
    case 422:
      return true;
    default:
      return false;
  }
}

// A page that says the request was not acted on, for now: it came too slowly (408), too
// many came (429), or the service is unavailable (503, a front end's commonest page in an
// outage). A 502 or 504 says only that something between got no answer in time.
bool notNow(int status) {
  return status == 408 || status == 429 || status == 503;
}

}  // namespace

ServiceAnswer answerOf(const web::XQVServiceSoapBindingResponse& response) {
  ServiceAnswer out;
  out.reached = response.mayHaveReached;
  out.timedOut = response.timedOut;
  out.cut = response.cut;
  out.whole = response.wentWhole;
  const web::SoapFault* fault = nullptr;
  for (const auto& part : response.bodyParts) {
    if (const auto* reply = std::get_if<web::XQVService_getResponseJSON>(&part)) {
      if (auto envelope = readReplyEnvelope(reply->resultJSON)) out.reply = std::move(envelope);
    } else if (!fault) {
      fault = &std::get<web::SoapFault>(part);
    }
  }
  if (out.reply) {
    const int64_t code = out.reply->code;
    out.what = "code " + std::to_string(code);
    if (code == 0) {
      out.said = Said::Taken;
    } else if (code == web::kWebErrorSessionExpired) {
      out.said = Said::NotAnswered;  // the session is gone, not the request refused
    } else {
      out.said = Said::Refused;
    }
    return out;
  }
  if (fault) {
    out.what = "SOAP fault " + fault->faultcode;
    out.said = blamesTheRequest(*fault) ? Said::Refused : Said::NotAnswered;
    return out;
  }
  if (response.httpStatus != 0 && (response.httpStatus < 200 || response.httpStatus >= 300)) {
    out.what = "HTTP " + std::to_string(response.httpStatus);
    out.said = refusingStatus(response.httpStatus) ? Said::Refused : Said::NotAnswered;
    out.notActedOn = notNow(response.httpStatus);
    return out;
  }
  out.what = response.error ? response.error->description : std::string("no reply element");
  if (out.what.empty()) out.what = "no reply";
  out.said = Said::NotAnswered;
  return out;
}

}  // namespace kv
