// What the web service said of one request, read in one place, as a mail server reads a
// delivery status: every caller that must tell a refusal from silence (the worker's
// writes, the leaves' turns, a moment's uploads) asks answerOf and nothing else.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "Classes/Web/WebResult.h"
#include "Classes/Web/XQVService.h"

namespace kv {

// Reads one reply text {"response":{"errorcode","content"}}. No value when the text
// is not JSON or has no "response" object (no reply); a missing "errorcode" reads 0.
struct ReplyEnvelope {
  int64_t code = 0;
  std::optional<nlohmann::json> content;
};
std::optional<ReplyEnvelope> readReplyEnvelope(const std::optional<std::string>& resultJSON);

// The three things a service can have said of a request.
//
// | said        | what came                                                              |
// |-------------|------------------------------------------------------------------------|
// | Taken       | a reply whose code is 0                                                |
// | Refused     | a reply with any other code but 72; a SOAP Sender (or Client) fault;   |
// |             | an HTTP 400, 413, 414, 415 or 422 without a readable reply             |
// | NotAnswered | no connection, a reset, a time-out, a cut exchange, HTTP 5xx, any      |
// |             | other 4xx (401, 403, 404, 407, 408, 429, ...: a page from something    |
// |             | between the phone and the service, or "not now"), a SOAP Receiver      |
// |             | fault, an unreadable reply, the code 72                                |
//
// A readable SOAP body is the service's own word and decides before the HTTP status:
// SOAP 1.1 services send every fault, a Sender's too, with 500.
enum class Said { Taken, Refused, NotAnswered };

struct ServiceAnswer {
  Said said = Said::NotAnswered;
  // The last readable reply part, when one came.
  std::optional<ReplyEnvelope> reply;
  // The request may have reached the service (some of it went out), answered or not.
  bool reached = false;
  // The time-out came before the answer: once it was out whole (the service may have taken
  // it and been slow to say so), or while it still went out (a slow uplink).
  bool timedOut = false;
  // Cut on this side (a stop, a deletion) before an answer came.
  bool cut = false;
  // All of the request went out: an answer came, or its whole body was sent.
  bool whole = false;
  // A page that says the service did not act on the request ("not now"): HTTP 408 (the
  // request came too slowly), 429 (too many) or 503 (unavailable), without a readable reply.
  bool notActedOn = false;
  // What came, for the log ("HTTP 502", "SOAP fault env:Sender", "code 5", "timed out").
  std::string what;

  // The reply's code, kWebErrorNoReply without one.
  int64_t code() const { return reply ? reply->code : web::kWebErrorNoReply; }
  bool taken() const { return said == Said::Taken; }
  bool refused() const { return said == Said::Refused; }
  bool answered() const { return said != Said::NotAnswered; }
  // Not answered, yet the service may have acted on it: it reached the service, which
  // neither replied nor said it did not act ("not now"). A like so is never sent again.
  bool mayHaveLanded() const { return !answered() && !reply && reached && !notActedOn; }
};

ServiceAnswer answerOf(const web::XQVServiceSoapBindingResponse& response);

}  // namespace kv
