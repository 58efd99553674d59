#pragma once

#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "Classes/Web/SoapCommon.h"
#include "Platform/Core/HttpClient.h"

// Client side of the web service's SOAP 1.2 operation "getRequestJSON": the JSON
// request text goes out in "requestJSON", the JSON reply comes back in "resultJSON".
namespace kv::web {

struct XQVService {
  static constexpr const char* kPrefix = "XQVService";
  // The service namespace; SOAPAction values are this URI followed by the operation.
  static constexpr const char* kNamespace = "http://kinderview.invalid/XQVService/";
  static constexpr const char* kGetRequestJSONAction =
      "http://kinderview.invalid/XQVService/getRequestJSON";
};

// Request element "getRequestJSON" with its one child "requestJSON".
struct XQVService_getRequestJSON {
  std::optional<std::string> requestJSON;
};

// Reply element "getResponseJSON"; `resultJSON` is unset when the element had no
// readable "resultJSON" child.
struct XQVService_getResponseJSON {
  std::optional<std::string> resultJSON;
};

using XQVServiceBodyPart = std::variant<XQVService_getResponseJSON, SoapFault>;

struct XQVServiceSoapBindingResponse {
  std::vector<XQVServiceBodyPart> bodyParts;
  std::optional<SoapError> error;
  // The request may have reached the service (some of it went out), answered or not.
  bool mayHaveReached = false;
  // The time-out came first: once the whole request was out (wentWhole), or while it
  // still went out. A connection that never came (nothing of the request went out) is not
  // one: it is no connection, as a refused one is.
  bool timedOut = false;
  // Cut on this side (its cancel flag) before an answer came.
  bool cut = false;
  // All of the request went out (an answer came, or the whole body was sent).
  bool wentWhole = false;
  // The HTTP status of the answer, 0 when none arrived.
  int httpStatus = 0;

  // Every reply element in document order (faults left out).
  std::vector<const XQVService_getResponseJSON*> replies() const;
};

// The envelope of one getRequestJSON call.
std::string getRequestJSONEnvelope(const XQVService_getRequestJSON& parameters);

class XQVServiceSoapBinding {
 public:
  explicit XQVServiceSoapBinding(std::string address,
                                 std::shared_ptr<const platform::HttpClient> http = nullptr);

  const std::string& address() const { return address_; }
  double defaultTimeout = 10.0;  // seconds, the whole exchange
  // Seconds without a byte moved either way that end the exchange (0: none); an upload
  // over a slow uplink is cut for silence, and defaultTimeout only bounds it all.
  double silenceTimeout = 0;
  bool logXMLInOut = false;

  // One synchronous call on the calling thread. Transport failures, time-outs and
  // unreadable replies come back in `error`; the HTTP status comes back as it was, for
  // the reader of what the service said (kv::answerOf).
  XQVServiceSoapBindingResponse getRequestJSONUsingParameters(
      const XQVService_getRequestJSON& parameters) const;

 private:
  std::string address_;
  std::shared_ptr<const platform::HttpClient> http_;
};

}  // namespace kv::web
