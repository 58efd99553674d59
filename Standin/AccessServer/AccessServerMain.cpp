// kv-standin-access: runs the stand-in access server for the demo.
// Prints the chosen port on stdout, then serves until SIGINT or SIGTERM.
#include "Standin/AccessServer/AccessServer.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

void usage() {
    std::fprintf(stderr,
                 "usage: kv-standin-access [--port N] [--user U] [--password P] [--relay-port N]\n"
                 "                         [--relay-address A] [--token T] [--device] [--debug]\n");
}

bool parsePort(const char* text, uint16_t& out) {
    char* end = nullptr;
    long v = std::strtol(text, &end, 10);
    if (end == text || *end != '\0' || v < 0 || v > 65535) {
        return false;
    }
    out = static_cast<uint16_t>(v);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    standin::AccessServerConfig config;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
        if (arg == "--debug") {
            config.debugLog = true;
        } else if (arg == "--device") {
            config.extension.platformFlag = 0;
        } else if (value == nullptr) {
            usage();
            return 2;
        } else if (arg == "--port" && parsePort(value, config.port)) {
            ++i;
        } else if (arg == "--relay-port" && parsePort(value, config.relayPort)) {
            ++i;
        } else if (arg == "--relay-address") {
            config.relayAddress = value;
            ++i;
        } else if (arg == "--user") {
            config.user = value;
            ++i;
        } else if (arg == "--password") {
            config.password = value;
            ++i;
        } else if (arg == "--token") {
            config.streamToken = value;
            ++i;
        } else {
            usage();
            return 2;
        }
    }
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);  // the serving thread inherits the mask
    standin::AccessServer server(config);
    if (!server.start()) {
        std::fprintf(stderr, "kv-standin-access: cannot listen on 127.0.0.1:%u\n", config.port);
        return 1;
    }
    std::printf("%u\n", server.port());
    std::fflush(stdout);
    int sig = 0;
    sigwait(&set, &sig);
    server.stop();
    return 0;
}
