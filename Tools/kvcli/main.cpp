// kvcli: signs in through the session object and runs web-service actions.
//
//   kvcli [--redirect URL] [--home DIR] login PHONE PASSWORD
//   kvcli [--redirect URL] [--home DIR] call PHONE PASSWORD ACTION CONTENT-JSON
//   kvcli [--redirect URL] [--home DIR] call ACTION CONTENT-JSON   (the sign-in saved by login)
//   kvcli [...] verify PHONE                                  asks for an SMS verification code
//   kvcli [...] register PHONE PASSWORD VCODE VCODESEQNO      registers with that code
//   kvcli [...] reset PHONE NEWPASSWORD VCODE VCODESEQNO      sets a new password with that code
//   kvcli [...] passwd [PHONE PASSWORD] NEWPASSWORD           changes the password when signed in
//   kvcli [...] watch [PHONE PASSWORD] SECONDS                stays signed in and prints the
//                                                             session's state changes and notifications
//   kvcli [...] cameras | lectures | babies | notices | ...   the session's school actions
//                                                             (SchoolCommands.cpp)
//   kvcli [...] chat ... | moments ... | upload FILE          chat, moments and uploads
//                                                             (SocialCommands.cpp)
//
// The object store "Kinderview.sqlite" lies in the documents folder under --home.
//
// --kind 2|4|6 sets the client kind (head teacher, teacher, parent; 4 by default).
// Exit status: 0 success, 1 the service refused or did not answer, 2 usage.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <iostream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "Classes/Web/WebErrorCodeParser.h"
#include "Classes/model/KinderviewStore.h"
#include "Classes/session/MyCameraUser.h"
#include "Classes/session/Notifications.h"
#include "Platform/Core/Device.h"
#include "Platform/Core/Log.h"
#include "Platform/Core/MainQueue.h"
#include "Platform/Core/NotificationCenter.h"
#include "Platform/Core/Paths.h"
#include "Tools/kvcli/Cli.h"

namespace {

int usage() {
  std::fprintf(stderr,
               "usage: kvcli [--redirect URL] [--home DIR] login PHONE PASSWORD\n"
               "       kvcli [--redirect URL] [--home DIR] call [PHONE PASSWORD] ACTION CONTENT-JSON\n"
               "       kvcli [...] verify PHONE\n"
               "       kvcli [...] register PHONE PASSWORD VCODE VCODESEQNO\n"
               "       kvcli [...] reset PHONE NEWPASSWORD VCODE VCODESEQNO\n"
               "       kvcli [...] passwd [PHONE PASSWORD] NEWPASSWORD\n"
               "       kvcli [...] watch [PHONE PASSWORD] SECONDS\n"
               "       (--kind 2|4|6 before the command sets the client kind)\n"
               "%s%s%s",
               kvcli::kSchoolUsage, kvcli::kSocialUsage,
#ifdef KVCLI_LIVE_COMMENTS
               kvcli::kLiveCommentsUsage
#else
               ""
#endif
  );
  return 2;
}

using kvcli::failure;
using kvcli::offMain;

int result(int64_t code) {
  if (code != 0) return failure(code);
  std::printf("errorcode: 0\n");
  return 0;
}

const char* stateName(int32_t state) {
  switch (state) {
    case kv::kSessionDisconnected: return "disconnected";
    case kv::kSessionNoNetwork: return "no network";
    case kv::kSessionReconnecting: return "reconnecting";
    case kv::kSessionOnline: return "online";
    default: return "?";
  }
}

// Stays signed in for `seconds`, printing each state change and notification as it
// happens; signs out at the end.
int watch(kv::MyCameraUser& user, long seconds) {
  auto& center = platform::NotificationCenter::defaultCenter();
  int token = 0;
  for (const char* name : {kv::kLoginSuccess, kv::kClientWillBeginReconnect, kv::kClientDidCompleteReconnect,
                           kv::kConnectSessionExpire, kv::kQueryIssueMessagesSuccess}) {
    center.addObserver(name, &token, [](const platform::Notification& n) {
      std::printf("notification: %s", n.name.c_str());
      if (const auto* code = std::any_cast<int32_t>(&n.object)) std::printf(" %d", static_cast<int>(*code));
      std::printf("\n");
      std::fflush(stdout);
    });
  }
  int32_t shown = -1;
  const auto showState = [&] {
    const int32_t now = user.sessionStatus();
    if (now == shown) return;
    shown = now;
    std::printf("sessionStatus: %d (%s)\n", now, stateName(now));
    std::fflush(stdout);
  };
  showState();
  const int64_t code = offMain([&] { return user.login(); });
  showState();
  if (code != 0) {
    center.removeObserver(&token);
    return failure(code);
  }
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  platform::MainQueue::runUntil(
      [&] {
        showState();
        return std::chrono::steady_clock::now() >= end;
      },
      std::chrono::seconds(seconds) + std::chrono::seconds(1));
  user.logout();
  showState();
  center.removeObserver(&token);
  return 0;
}


void printSession(const kv::SessionInfo& s) {
  const std::pair<const char*, std::string> rows[] = {
      {"phoneNum", s.phoneNum},
      {"sessionID", platform::maskValue(s.sessionID)},
      {"sessionStatus", std::to_string(s.sessionStatus)},
      {"name", s.name},
      {"sexuality", s.sexuality},
      {"relation", s.relation},
      {"avatarUrl", s.avatarUrl},
      {"index", s.index},
      {"schoolIndex", s.schoolIndex},
      {"classIndex", s.classIndex},
      {"schoolName", s.schoolName},
      {"className", s.className},
      {"actorType", std::to_string(s.actorType)},
      {"status", std::to_string(s.status)},
      {"classSetable", s.classSetable ? "1" : "0"},
      {"nodeServerUrl", s.nodeServerUrl},
      {"appInfoUrl", s.appInfoUrl},
      {"webServiceUrl", s.webServiceUrl},
      {"schoolPageUrl", s.schoolPageUrl},
      {"reviewPageUrl", s.reviewPageUrl},
      {"reviewResultPageUrl", s.reviewResultPageUrl},
  };
  for (const auto& [name, value] : rows) std::printf("%s: %s\n", name, value.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  std::optional<std::string> redirect;
  int64_t kind = kv::kClientKindTeacher;
  size_t i = 0;
  while (i < args.size() && args[i].rfind("--", 0) == 0) {
    if (i + 1 >= args.size()) return usage();
    if (args[i] == "--redirect") {
      redirect = args[i + 1];
    } else if (args[i] == "--home") {
      platform::Paths::setDataRoot(args[i + 1]);
    } else if (args[i] == "--kind") {
      if (args[i + 1] != "2" && args[i + 1] != "4" && args[i + 1] != "6") return usage();
      kind = std::stoll(args[i + 1]);
    } else {
      return usage();
    }
    i += 2;
  }
  if (i >= args.size()) return usage();
  const std::string command = args[i++];
  const std::vector<std::string> rest(args.begin() + static_cast<long>(i), args.end());

  platform::setMinimumLogLevel(platform::LogLevel::Warning);
  kv::web::WebErrorCodeParser::intCode2DescParser();
  kv::Clientkind::initClient();
  kv::Clientkind::setKind(kind);

  // The chat rows and the moments cache, as the application keeps them, in a data root
  // that only its owner may read.
  platform::restrictToOwner(platform::Paths::dataRoot());
  auto opened = platform::ObjectStore::open(platform::Paths::documentsDir() / kv::model::kStoreName,
                                            kv::model::kinderviewModel());
  if (opened.store) {
    kv::model::setSharedStore(opened.store);
  } else {
    std::fprintf(stderr, "kvcli: the object store is not available: %s\n", opened.status.message.c_str());
  }

  auto watcher = std::make_shared<kvcli::ExchangeWatcher>();
  kv::MyCameraUser::Environment env;
  env.redirectAddress = redirect;
  env.http = watcher;
  kv::MyCameraUser user(env);

  if (auto status = kvcli::runSchoolCommand(user, command, rest)) {
    if (*status == kvcli::kUsage) return usage();
    return *status;
  }
  if (auto status = kvcli::runSocialCommand(user, *watcher, command, rest)) {
    if (*status == kvcli::kUsage) return usage();
    return *status;
  }
#ifdef KVCLI_LIVE_COMMENTS
  if (auto status = kvcli::runLiveCommentsCommand(user, command, rest)) {
    if (*status == kvcli::kUsage) return usage();
    return *status;
  }
#endif

  const auto credentials = [&](size_t at) {
    user.setPhoneNum(rest[at]);
    user.setLocalPwd(rest[at + 1]);
  };

  if (command == "verify") {
    if (rest.size() != 1) return usage();
    const int64_t code = offMain([&] { return user.getVerifyCode(rest[0]); });
    if (code != 0) return failure(code);
    std::printf("errorcode: 0\nvCodeSeqNo: %s\n", user.vCodeNo().c_str());
    return 0;
  }
  if (command == "register") {
    if (rest.size() != 4) return usage();
    user.setVCodeNo(rest[3]);
    return result(offMain([&] {
      return user.registerPhone(rest[0], rest[1], platform::deviceIdentifier(), "iPhone", rest[2]);
    }));
  }
  if (command == "reset") {
    if (rest.size() != 4) return usage();
    user.setVCodeNo(rest[3]);
    return result(offMain([&] {
      // A fresh process has no web-service address yet: look it up as the code request did.
      const int64_t lookup = user.getRedirectUrl(rest[0]);
      if (lookup != 0) return lookup;
      return user.resetUserPassword(rest[1], rest[0], rest[2]);
    }));
  }
  if (command == "passwd") {
    if (rest.size() == 3) {
      credentials(0);
    } else if (rest.size() != 1) {
      return usage();
    }
    const std::string newPassword = rest.back();
    int64_t code = offMain([&] { return user.login(); });
    if (code == 0) code = offMain([&] { return user.modifyPassword(newPassword); });
    user.logout();
    return result(code);
  }
  if (command == "watch") {
    if (rest.size() == 3) {
      credentials(0);
    } else if (rest.size() != 1) {
      return usage();
    }
    char* end = nullptr;
    const long seconds = std::strtol(rest.back().c_str(), &end, 10);
    if (*end != '\0' || seconds < 0 || seconds > 24 * 3600) return usage();
    return watch(user, seconds);
  }

  std::string action, contentText;
  if (command == "login") {
    if (rest.size() != 2) return usage();
    user.setPhoneNum(rest[0]);
    user.setLocalPwd(rest[1]);
  } else if (command == "call") {
    if (rest.size() == 4) {
      user.setPhoneNum(rest[0]);
      user.setLocalPwd(rest[1]);
      action = rest[2];
      contentText = rest[3];
    } else if (rest.size() == 2) {
      action = rest[0];
      contentText = rest[1];
    } else {
      return usage();
    }
  } else {
    return usage();
  }

  nlohmann::json content;
  if (command == "call") {
    content = nlohmann::json::parse(contentText, nullptr, false);
    if (!content.is_object()) {
      std::fprintf(stderr, "CONTENT-JSON must be a JSON object\n");
      return 2;
    }
  }

  const int64_t code = user.login();
  platform::MainQueue::runUntilIdle();
  if (code != 0) return failure(code);
  if (command == "login") {
    // As the sign-in screen does: keep the number (defaults) and the password
    // (credential store) for later runs.
    user.saveUserInfo();
    printSession(user.info());
    return 0;
  }

  // Most actions carry the session's id and number; fill them in when not given.
  if (!content.contains("sessionId")) content["sessionId"] = user.sessionID();
  if (!content.contains("mobilephone")) content["mobilephone"] = user.phoneNum();
  const nlohmann::json request = {{"action", action}, {"content", content}};
  int64_t error = -1;
  const auto reply = user.sendSoapRequest(request.dump(), error);
  platform::MainQueue::runUntilIdle();
  if (error != 0) return failure(error);
  std::printf("errorcode: 0\n%s\n", reply ? reply->dump(2).c_str() : "null");
  return 0;
}
