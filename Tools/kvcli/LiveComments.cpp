// kvcli live-comments CAMERA_INDEX [--eio 3|4] [--post TEXT] [--seconds N] [--until-comments K]
//
// Signs in with the saved account, joins the camera's live comments on the comment
// server ("node_server_url" of the sign-in) and prints, one line each:
//   connected ADDRESS
//   camera_discuss JSON | current_connections VALUE     (as they come)
//   ack OK ID | ack refused JSON | ack none             (for --post)
//   closed REASON
// It stays N seconds (default 0), and with --until-comments past them until K comments
// have come, for at most 60 s in all. Exit 0 when connected (and, with --post, acknowledged "OK"); 1 with "error: connect
// failed" or a refusal; 2 for usage.
#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "Classes/session/MyCameraUser.h"
#include "Platform/Core/HttpClient.h"
#include "Platform/SocketIO/SocketIOClient.h"
#include "Tools/kvcli/Cli.h"

namespace kvcli {

namespace {

using platform::socketio::Json;

// How long a listener waiting for comments stays in all.
constexpr std::chrono::seconds kLongestCommentWait{60};

// A whole decimal number from 0 to `most`.
bool readCount(const std::string& value, long most, long& out) {
  char* end = nullptr;
  const long n = std::strtol(value.c_str(), &end, 10);
  if (end == value.c_str() || *end != '\0' || n < 0 || n > most) return false;
  out = n;
  return true;
}

int liveComments(kv::MyCameraUser& user, const std::vector<std::string>& args) {
  if (args.empty()) return kUsage;
  const std::string camera = args[0];
  platform::socketio::Options options;
  std::optional<std::string> post;
  long seconds = 0;
  long untilComments = 0;
  for (size_t i = 1; i < args.size(); i += 2) {
    if (i + 1 >= args.size()) return kUsage;
    const std::string& value = args[i + 1];
    if (args[i] == "--eio" && (value == "3" || value == "4")) {
      options.eio = value == "3" ? 3 : 4;
    } else if (args[i] == "--post") {
      post = value;
    } else if (args[i] == "--seconds") {
      if (!readCount(value, 3600, seconds)) return kUsage;
    } else if (args[i] == "--until-comments") {
      if (!readCount(value, 1000, untilComments)) return kUsage;
    } else {
      return kUsage;
    }
  }

  const int64_t code = offMain([&] { return user.login(); });
  if (code != 0) return failure(code);
  const kv::SessionInfo info = user.info();
  int status = 0;
  if (info.nodeServerUrl.empty()) {
    status = failure("connect failed");
  } else {
    const std::string address = info.nodeServerUrl + "/camera_discuss_realtime?camera_id=" +
                                platform::percentEncode(camera) + "&u_id=" + platform::percentEncode(info.index);
    platform::socketio::SocketIOClient client(options);
    bool closed = false;
    long comments = 0;
    client.on("camera_discuss", [&comments](const Json& j) {
      ++comments;
      printLine("camera_discuss " + j.dump());
    });
    client.on("current_connections",
              [](const Json& j) { printLine("current_connections " + platform::socketio::scalarText(j)); });
    client.setCloseHandler([&](const std::string& reason) {
      printLine("closed " + reason);
      closed = true;
    });
    std::optional<bool> connected;
    client.connect(address, [&](bool ok, const std::string&) { connected = ok; });
    platform::socketio::runEventsUntil([&] { return connected.has_value(); }, std::chrono::seconds(30));
    if (!connected.value_or(false)) {
      status = failure("connect failed");
    } else {
      printLine("connected " + address);
      if (post) {
        Json argument;
        argument["camera_index"] = camera;
        argument["content"] = *post;
        argument["user_index"] = info.index;
        argument["replay_index"] = "";
        std::optional<std::string> ack;
        client.emitWithAck("camera_discuss", argument, [&](const std::optional<Json>& a) {
          if (!a) {
            ack = "ack none";
          } else if (a->is_object() && a->value("result", Json()).is_string() &&
                     a->value("result", std::string()) == "OK") {
            ack = "ack OK " + platform::socketio::scalarText(a->value("id", Json()));
          } else {
            ack = "ack refused " + a->dump();
          }
        });
        platform::socketio::runEventsUntil([&] { return ack.has_value() || closed; }, std::chrono::seconds(30));
        printLine(ack.value_or("ack none"));
        if (ack.value_or("").rfind("ack OK ", 0) != 0) status = 1;
      }
      const auto started = std::chrono::steady_clock::now();
      platform::socketio::runEventsUntil([&] { return closed; }, std::chrono::seconds(seconds));
      if (untilComments > 0 && !closed) {
        const auto left = kLongestCommentWait - (std::chrono::steady_clock::now() - started);
        if (left > std::chrono::steady_clock::duration::zero()) {
          platform::socketio::runEventsUntil([&] { return closed || comments >= untilComments; },
                                             std::chrono::duration_cast<std::chrono::milliseconds>(left));
        }
      }
      client.close();
    }
  }
  offMain([&] { return user.logout(); });
  return status;
}

}  // namespace

const char* const kLiveCommentsUsage =
    "       kvcli [...] live-comments CAMERA_INDEX [--eio 3|4] [--post TEXT] [--seconds N]\n"
    "                   [--until-comments K]\n";

std::optional<int> runLiveCommentsCommand(kv::MyCameraUser& user, const std::string& command,
                                          const std::vector<std::string>& args) {
  if (command != "live-comments") return std::nullopt;
  return liveComments(user, args);
}

}  // namespace kvcli
