// kv-standin-web: the stand-in web service, redirect service and comment server for
// the demo.
//   kv-standin-web [--port N] [--account PHONE:PASSWORD] [--data FILE.json]
//                  [--platform HOST:PORT --epid E --platform-login USER:PASSWORD]
//                  [--node-server URL]
// --data loads accounts with their school data (see WebService::loadData);
// --platform names the video platform in the camera lists; --node-server is the
// comment server's address given at sign-in (default: this server).
// Prints "port N" once listening, then serves until SIGINT or SIGTERM; each
// verification code it issues is printed as "verifycode PHONE CODE seq N".
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "Standin/WebService/StandinWebService.h"

namespace {

int usage(const char* self) {
  std::fprintf(
      stderr,
      "usage: %s [--port N] [--account PHONE:PASSWORD] [--data FILE.json]\n"
      "       [--platform HOST:PORT --epid E --platform-login USER:PASSWORD] [--node-server URL]\n",
      self);
  return 2;
}

bool parsePort(const std::string& text, unsigned long& port) {
  char* end = nullptr;
  port = std::strtoul(text.c_str(), &end, 10);
  return !text.empty() && *end == '\0' && port <= 65535;
}

// "A:B" with a non-empty A.
bool splitPair(const std::string& v, std::string& a, std::string& b) {
  const size_t colon = v.find(':');
  if (colon == std::string::npos || colon == 0) return false;
  a = v.substr(0, colon);
  b = v.substr(colon + 1);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  unsigned long port = 0;
  standin::Account account{"13800000000", "demo123"};
  std::optional<std::string> dataFile, nodeServer;
  std::optional<standin::PlatformLogin> platform;
  std::string platformAddress, platformEpid, platformLogin;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (i + 1 >= argc) return usage(argv[0]);
    const std::string value = argv[++i];
    if (arg == "--port") {
      if (!parsePort(value, port)) {
        std::fprintf(stderr, "bad port: %s\n", value.c_str());
        return 2;
      }
    } else if (arg == "--account") {
      if (!splitPair(value, account.phone, account.password)) {
        std::fprintf(stderr, "--account wants PHONE:PASSWORD\n");
        return 2;
      }
    } else if (arg == "--data") {
      dataFile = value;
    } else if (arg == "--platform") {
      platformAddress = value;
    } else if (arg == "--epid") {
      platformEpid = value;
    } else if (arg == "--platform-login") {
      platformLogin = value;
    } else if (arg == "--node-server") {
      nodeServer = value;
    } else {
      return usage(argv[0]);
    }
  }
  if (!platformAddress.empty() || !platformLogin.empty() || !platformEpid.empty()) {
    standin::PlatformLogin p;
    std::string portText;
    unsigned long platformPort = 0;
    if (!splitPair(platformAddress, p.host, portText) || !parsePort(portText, platformPort) ||
        platformPort == 0 || !splitPair(platformLogin, p.user, p.password) ||
        platformEpid.empty()) {
      std::fprintf(
          stderr,
          "--platform HOST:PORT, --epid E and --platform-login USER:PASSWORD go together\n");
      return 2;
    }
    p.port = static_cast<uint16_t>(platformPort);
    p.epid = platformEpid;
    platform = p;
  }
  nlohmann::json data;
  if (dataFile) {
    std::ifstream in(*dataFile);
    std::stringstream text;
    text << in.rdbuf();
    data = nlohmann::json::parse(text.str(), nullptr, false);
    if (!in || data.is_discarded()) {
      std::fprintf(stderr, "%s: not a readable JSON file\n", dataFile->c_str());
      return 2;
    }
  }

  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);  // before any thread starts

  standin::WebService service;
  if (!service.start(static_cast<uint16_t>(port))) {
    std::fprintf(stderr, "cannot listen on 127.0.0.1:%lu\n", port);
    return 1;
  }
  service.addAccount(account);
  service.setPlatform(platform);
  if (nodeServer) service.setNodeServerUrl(nodeServer);
  if (dataFile) {
    std::string why;
    if (!service.loadData(data, &why)) {
      std::fprintf(stderr, "%s: %s\n", dataFile->c_str(), why.c_str());
      service.stop();
      return 2;
    }
  }
  service.setVerifyCodeListener([](const std::string& phone, const standin::WebService::VerifyCode& code) {
    std::printf("verifycode %s %s seq %s\n", phone.c_str(), code.code.c_str(), code.seqNo.c_str());
    std::fflush(stdout);
  });
  std::printf("port %u\nredirect %s\nwebservice %s\n", service.port(),
              service.redirectUrl().c_str(), service.webServiceUrl().c_str());
  std::fflush(stdout);

  int sig = 0;
  sigwait(&set, &sig);
  service.stop();
  return 0;
}
