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

// An HTTP status that refuses the request itself. 408 (the server gave up waiting for
// it) and 429 (asked too often) say "not now", not "never".
bool refusingStatus(int status) {
  return status >= 400 && status < 500 && status != 408 && status != 429;
}

}  // namespace

ServiceAnswer answerOf(const web::XQVServiceSoapBindingResponse& response) {
  ServiceAnswer out;
  out.reached = response.mayHaveReached;
  out.lateAfterWhole = response.timedOutAfterWhole;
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
    return out;
  }
  out.what = response.error ? response.error->description : std::string("no reply element");
  if (out.what.empty()) out.what = "no reply";
  out.said = Said::NotAnswered;
  return out;
}

}  // namespace kv
