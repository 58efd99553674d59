// kv-standin-web: the stand-in web service and redirect service for the demo.
//   kv-standin-web [--port N] [--account PHONE:PASSWORD]
// Prints "port N" once listening, then serves until SIGINT or SIGTERM; each
// verification code it issues is printed as "verifycode PHONE CODE seq N".
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "Standin/WebService/StandinWebService.h"

int main(int argc, char** argv) {
  unsigned long port = 0;
  standin::Account account{"13800000000", "demo123"};
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--port" && i + 1 < argc) {
      char* end = nullptr;
      port = std::strtoul(argv[++i], &end, 10);
      if (*end != '\0' || port > 65535) {
        std::fprintf(stderr, "bad port: %s\n", argv[i]);
        return 2;
      }
    } else if (arg == "--account" && i + 1 < argc) {
      const std::string v = argv[++i];
      const size_t colon = v.find(':');
      if (colon == std::string::npos || colon == 0) {
        std::fprintf(stderr, "--account wants PHONE:PASSWORD\n");
        return 2;
      }
      account.phone = v.substr(0, colon);
      account.password = v.substr(colon + 1);
    } else {
      std::fprintf(stderr, "usage: %s [--port N] [--account PHONE:PASSWORD]\n", argv[0]);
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
