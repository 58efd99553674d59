/*
 * Holds the helpers every kvcli command uses: locked one-line printing, a failure printer that
 * returns exit status 1, and a file reader. `offMain` runs blocking session work on its own thread
 * while the calling thread keeps the main queue turning, and `signedIn` wraps a command body in
 * login and logout that way. `ExchangeWatcher` passes each request to the real client and, for a
 * POST whose SOAP body holds a JSON request, reports the action and reply to one listener.
 */
#include "Tools/kvcli/Cli.h"

#include <chrono>
#include <cstdio>
#include <fstream>
#include <future>
#include <sstream>

#include "Classes/Web/SoapCommon.h"
#include "Classes/Web/WebErrorCodeParser.h"
#include "Classes/session/MyCameraUser.h"
#include "Platform/Core/MainQueue.h"

namespace kvcli {
namespace {

std::mutex g_printMutex;  // one line at a time on standard output

// The text of the first `element`/`field` of a SOAP body.
std::optional<std::string> bodyText(const std::string& body, const char* element, const char* field) {
  // Yields the value of the first ReplyElement among the parsed parts; none when parsing fails or
  // no part is a ReplyElement.
  const auto parts = kv::web::parseReplyBody(body, element, field);
  if (!parts) return std::nullopt;
  for (const auto& part : *parts) {
    if (const auto* reply = std::get_if<kv::web::ReplyElement>(&part)) return reply->value;
  }
  return std::nullopt;
}

}  // namespace

int failure(int64_t code) {
  printLine("error: " + std::to_string(code) + "\n" + kv::web::WebErrorCodeParser::errorDescription(code));
  return 1;
}

int failure(const std::string& what) {
  printLine("error: " + what);
  return 1;
}

std::optional<std::string> readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::stringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

void printLine(const std::string& text) {
  std::lock_guard lock(g_printMutex);
  std::printf("%s\n", text.c_str());
  std::fflush(stdout);
}

int64_t offMain(const std::function<int64_t()>& work) {
  auto future = std::async(std::launch::async, work);
  // While the worker runs, main-queue tasks it posts get run here. If the one-hour cap passes
  // first, `get` below still blocks until the worker finishes.
  platform::MainQueue::runUntil([&] { return future.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
                                std::chrono::hours(1));
  const int64_t code = future.get();
  // Drains main-queue tasks posted as the worker finished, so nothing stays pending after return.
  platform::MainQueue::runUntilIdle();
  return code;
}

int signedIn(kv::MyCameraUser& user, const std::function<int()>& body) {
  const int64_t code = offMain([&] { return user.login(); });
  if (code != 0) return failure(code);
  int status = 0;
  // The body's status travels through the captured `status`; the 0 returned to `offMain` is
  // ignored.
  offMain([&] {
    status = body();
    return int64_t{0};
  });
  // Logout runs whatever the body returned, but not after a failed login; its code is dropped.
  offMain([&] { return user.logout(); });
  return status;
}

platform::HttpResponse ExchangeWatcher::send(const platform::HttpRequest& request) const {
  platform::HttpResponse response = inner_.send(request);
  Listener listener;
  {
    // The listener is copied under the lock and called after it is released, so `setListener` from
    // another thread cannot change it mid-call.
    std::lock_guard lock(mutex_);
    listener = listener_;
  }
  if (!listener || request.method != "POST") return response;
  const auto sent = bodyText(request.body, "getRequestJSON", "requestJSON");
  if (!sent) return response;
  // With exceptions off, malformed JSON parses to a discarded value, which fails `is_object`
  // below.
  const auto json = nlohmann::json::parse(*sent, nullptr, false);
  if (!json.is_object()) return response;
  Exchange exchange;
  exchange.action = json.value("action", "");
  exchange.content = json.value("content", nlohmann::json());
  // Without an ok response or a readable envelope, `code` stays -1 and `reply` stays null.
  if (response.ok()) {
    if (auto envelope = kv::readReplyEnvelope(bodyText(response.body, "getResponseJSON", "resultJSON"))) {
      exchange.code = envelope->code;
      if (envelope->content) exchange.reply = *envelope->content;
    }
  }
  listener(exchange);
  return response;
}

void ExchangeWatcher::setListener(Listener listener) {
  std::lock_guard lock(mutex_);
  listener_ = std::move(listener);
}

}  // namespace kvcli
