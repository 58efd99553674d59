// What the kvcli commands share: printing a refusal, running session calls off the
// main thread, watching the session's exchanges.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "Platform/Core/HttpClient.h"

namespace kv {
class MyCameraUser;
}

namespace kvcli {

// Prints "error: CODE" and the code's text; returns the exit status 1.
int failure(int64_t code);
// Prints "error: WHAT"; returns 1.
int failure(const std::string& what);
// Returns the exit status 2 for a usage error (the usage text is printed by main).
inline constexpr int kUsage = 2;

// Runs `work` on a thread of its own while this (the main) thread runs the main queue,
// as the screens run blocking session calls from background work.
int64_t offMain(const std::function<int64_t()>& work);

// Signs in with the saved number and password, runs `body` off the main thread, signs
// out; the exit status of `body`, or 1 (printed) when the sign-in failed.
int signedIn(kv::MyCameraUser& user, const std::function<int()>& body);

// The bytes of a file; none when it cannot be read.
std::optional<std::string> readFile(const std::string& path);

// Prints one line at once; lines printed from the session's threads do not mix.
void printLine(const std::string& text);

// The session's HTTP client for kvcli: sends through the real one and tells a listener,
// on the sending thread, about every web-service exchange (how kvcli learns that the
// worker sent a queued request, or that the chat poll acknowledged messages).
class ExchangeWatcher : public platform::HttpClient {
 public:
  struct Exchange {
    std::string action;
    nlohmann::json content;  // the request's "content"
    int64_t code = -1;       // the reply's code; -1 without a reply
    nlohmann::json reply;    // the reply's "content" (null when none)
  };
  using Listener = std::function<void(const Exchange&)>;

  platform::HttpResponse send(const platform::HttpRequest& request) const override;
  void setListener(Listener listener);

 private:
  platform::HttpClient inner_;
  mutable std::mutex mutex_;  // guards listener_
  Listener listener_;
};

// The session subcommands over the sign-in `kvcli login` saved (see SchoolCommands.cpp).
// None when `command` is not one of them; otherwise the exit status.
std::optional<int> runSchoolCommand(kv::MyCameraUser& user, const std::string& command,
                                    const std::vector<std::string>& args);
// Their usage lines.
extern const char* const kSchoolUsage;

// Chat, moments and uploads (SocialCommands.cpp), likewise.
std::optional<int> runSocialCommand(kv::MyCameraUser& user, ExchangeWatcher& watcher, const std::string& command,
                                    const std::vector<std::string>& args);
extern const char* const kSocialUsage;

#ifdef KVCLI_LIVE_COMMENTS
// The camera's live comments over socket.io (LiveComments.cpp), likewise.
std::optional<int> runLiveCommentsCommand(kv::MyCameraUser& user, const std::string& command,
                                          const std::vector<std::string>& args);
extern const char* const kLiveCommentsUsage;
#endif

}  // namespace kvcli
