// kv-standin-proxy: runs the stand-in proxy. Prints the chosen port on
// stdout, then serves until SIGINT or SIGTERM.
//
//   kv-standin-proxy [--port N] [--user U --password P] [--socks5-no-auth]
//                    [--forward HOST:PORT] [--name HOST=ADDRESS ...]
//                    [--fault refuse|silent|drip|refuse200] [--debug]
//
// The kind of each connection (HTTP CONNECT, SOCKS4/4a, SOCKS5) is told from
// its first byte; with --forward every connection is piped to HOST:PORT
// without a handshake (port-map forwarding).
#include "Standin/Common/ProgramMain.h"
#include "Standin/Proxy/StandinProxy.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Prints the option summary to stderr. Every caller then returns exit status 2, so a bad command
// line always ends with that status and never starts the proxy.
void usage() {
    std::fprintf(stderr, "usage: kv-standin-proxy [--port N] [--user U --password P] [--socks5-no-auth]\n"
                         "                        [--forward HOST:PORT] [--name HOST=ADDRESS ...]\n"
                         "                        [--fault refuse|silent|drip|refuse200] [--debug]\n");
}

}  // namespace

int main(int argc, char** argv) {
    standin::StandinProxyConfig config;
    // Every option except --debug and --socks5-no-auth takes the next argument as its value. A
    // missing value, an unknown option or a value that cannot be used prints the usage text and
    // exits with 2.
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
        if (arg == "--debug") {
            config.debugLog = true;
            continue;
        }
        if (arg == "--socks5-no-auth") {
            config.socks5NoAuth = true;
            continue;
        }
        if (value == nullptr) {
            usage();
            return 2;
        }
        ++i;
        // If --port has a value parsePort rejects, this test fails and none of the other option
        // names match, so the final else prints the usage text and exits with 2.
        if (arg == "--port" && standin::parsePort(value, config.port)) {
        } else if (arg == "--user") {
            config.user = value;
        } else if (arg == "--password") {
            config.password = value;
        } else if (arg == "--forward") {
            std::string v = value;
            // Splits at the last colon, so "a:b:8080" gives host "a:b" and port 8080. A leading
            // colon (empty host) and port 0 are both rejected.
            auto colon = v.rfind(':');
            uint16_t port = 0;
            if (colon == std::string::npos || colon == 0 || !standin::parsePort(v.c_str() + colon + 1, port) ||
                port == 0) {
                usage();
                return 2;
            }
            config.forward = std::make_pair(v.substr(0, colon), port);
        } else if (arg == "--name") {
            std::string v = value;
            // Splits at the first '=', so the address may itself contain '='. An empty name is
            // rejected, and a repeated name replaces the earlier mapping.
            auto eq = v.find('=');
            if (eq == std::string::npos || eq == 0) {
                usage();
                return 2;
            }
            config.names[v.substr(0, eq)] = v.substr(eq + 1);
        } else if (arg == "--fault") {
            std::string v = value;
            if (v == "refuse") {
                config.fault = standin::ProxyFault::Refuse;
            } else if (v == "silent") {
                config.fault = standin::ProxyFault::Silent;
            } else if (v == "drip") {
                config.fault = standin::ProxyFault::ByteAtATime;
            } else if (v == "refuse200") {
                config.fault = standin::ProxyFault::RefuseWith200Header;
            } else {
                usage();
                return 2;
            }
        } else {
            usage();
            return 2;
        }
    }
    // Taken before the proxy is built and started; the same set is handed to waitForStopSignal
    // below.
    const sigset_t set = standin::blockStopSignals();
    standin::StandinProxy proxy(config);
    if (!proxy.start()) {
        // Reports the configured port, which is 0 when none was given.
        std::fprintf(stderr, "kv-standin-proxy: cannot listen on 127.0.0.1:%u\n", config.port);
        return 1;
    }
    // Prints the port actually bound, so a caller that passed no --port (0, any free port) can
    // read the real port from stdout. The flush makes the line visible through a pipe straight
    // away rather than when the buffer fills.
    std::printf("%u\n", proxy.port());
    std::fflush(stdout);
    standin::waitForStopSignal(set);
    proxy.stop();
    return 0;
}
