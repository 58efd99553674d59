// kv-standin-relay: runs the stand-in media relay for the demo.
// Prints the chosen port on stdout, then serves until SIGINT or SIGTERM.
#include "Standin/Common/ProgramMain.h"
#include "Standin/MediaRelay/MediaRelay.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

void usage() {
    std::fprintf(stderr,
                 "usage: kv-standin-relay --clip FILE [--clip FILE ...] [--port N] [--token T ...]\n"
                 "                        [--any-token] [--fps N] [--burst] [--debug]\n");
}

// Accepts only a whole base-10 number in 0..max: "80x" fails because end stops at 'x', and "-1"
// fails the lower bound. out is written even when the check fails.
bool parseNumber(const char* text, long max, long& out) {
    char* end = nullptr;
    out = std::strtol(text, &end, 10);
    return end != text && *end == '\0' && out >= 0 && out <= max;
}

}  // namespace

int main(int argc, char** argv) {
    standin::MediaRelayConfig config;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        // Flags without a value are tested before this is checked for null, so --debug may come
        // last, while a trailing --port goes to usage.
        const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
        long n = 0;
        if (arg == "--debug") {
            config.debugLog = true;
        } else if (arg == "--any-token") {
            config.anyToken = true;
        } else if (arg == "--burst") {
            // As fast as the client reads, for throughput measurements;
            // --fps still sets the timestamps.
            config.pacing = standin::RelayPacing::Burst;
        } else if (value == nullptr) {
            usage();
            return 2;
        } else if (arg == "--port" && parseNumber(value, 65535, n)) {
            config.port = static_cast<uint16_t>(n);
            // Skips the value just consumed.
            ++i;
        } else if (arg == "--fps" && parseNumber(value, 255, n) && n > 0) {
            config.frameRate = static_cast<uint8_t>(n);
            ++i;
        } else if (arg == "--token") {
            config.tokens.insert(value);
            ++i;
        } else if (arg == "--clip") {
            auto clip = standin::H264Clip::load(value);
            if (!clip) {
                std::fprintf(stderr, "kv-standin-relay: %s is not a readable H.264 stream\n", value);
                return 1;
            }
            config.clips.push_back(std::move(*clip));
            ++i;
        } else {
            usage();
            return 2;
        }
    }
    // At least one --clip is required.
    if (config.clips.empty()) {
        usage();
        return 2;
    }
    // The set returned here is the one waitForStopSignal later waits on.
    const sigset_t set = standin::blockStopSignals();
    standin::MediaRelay relay(std::move(config));
    if (!relay.start()) {
        std::fprintf(stderr, "kv-standin-relay: cannot listen\n");
        return 1;
    }
    // Printed only after start() succeeded, so with port 0 it is the port actually chosen. The
    // flush makes it visible at once to a reader on a pipe.
    std::printf("%u\n", relay.port());
    std::fflush(stdout);
    standin::waitForStopSignal(set);
    // Joins the serving thread before the program exits.
    relay.stop();
    return 0;
}
