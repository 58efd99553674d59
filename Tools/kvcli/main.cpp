// kvcli: signs in through the session object and runs web-service actions.
//
//   kvcli [--redirect URL] [--home DIR] login PHONE PASSWORD
//   kvcli [--redirect URL] [--home DIR] call PHONE PASSWORD ACTION CONTENT-JSON
//   kvcli [--redirect URL] [--home DIR] call ACTION CONTENT-JSON   (the sign-in saved by login)
//
// Exit status: 0 success, 1 the service refused or did not answer, 2 usage.
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "Classes/Web/WebErrorCodeParser.h"
#include "Classes/session/MyCameraUser.h"
#include "Platform/Core/Log.h"
#include "Platform/Core/MainQueue.h"
#include "Platform/Core/Paths.h"

namespace {

int usage() {
  std::fprintf(stderr,
               "usage: kvcli [--redirect URL] [--home DIR] login PHONE PASSWORD\n"
               "       kvcli [--redirect URL] [--home DIR] call [PHONE PASSWORD] ACTION CONTENT-JSON\n");
  return 2;
}

int failure(int64_t code) {
  std::printf("error: %lld\n%s\n", static_cast<long long>(code),
              kv::web::WebErrorCodeParser::errorDescription(code).c_str());
  return 1;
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
  size_t i = 0;
  while (i < args.size() && args[i].rfind("--", 0) == 0) {
    if (i + 1 >= args.size()) return usage();
    if (args[i] == "--redirect") {
      redirect = args[i + 1];
    } else if (args[i] == "--home") {
      platform::Paths::setDataRoot(args[i + 1]);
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

  kv::MyCameraUser::Environment env;
  env.redirectAddress = redirect;
  kv::MyCameraUser user(env);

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
