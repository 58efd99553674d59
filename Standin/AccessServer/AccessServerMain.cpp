// kv-standin-access: runs the stand-in access server for the demo.
// Answers the platform's queries from the demo platform, or from the one that
// --platform FILE.json describes. Prints the chosen port on stdout, then
// serves until SIGINT or SIGTERM. With --clip it also runs a media relay in
// the same process, which admits exactly the tokens this server hands out
// (stream starts, token pairs, pulls), plays each video input its own clip,
// each microphone a tone and each talk-back channel the tone back, and pushes
// the stored files that download requests ask for.
#include "Standin/AccessServer/AccessServer.h"
#include "Standin/AccessServer/DemoPlatform.h"
#include "Standin/AccessServer/PlatformModel.h"
#include "Standin/Common/ProgramMain.h"
#ifdef KV_STANDIN_WITH_RELAY
#include "Standin/AccessServer/RelayLink.h"
#include "Standin/MediaRelay/MediaRelay.h"
#endif

#include <algorithm>
#include <memory>
#include <optional>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

void usage() {
    std::fprintf(stderr, "usage: kv-standin-access [--port N] [--user U] [--password P] [--relay-port N]\n"
                         "                         [--relay-address A] [--token T] [--clip FILE ...] [--frame-rate N]\n"
                         "                         [--burst] [--device]\n"
                         "                         [--platform FILE.json] [--debug]\n");
}

}  // namespace

int main(int argc, char** argv) {
    standin::AccessServerConfig config;
    std::optional<standin::PlatformModel> platform;
#ifdef KV_STANDIN_WITH_RELAY
    standin::MediaRelayConfig relayConfig;
#endif
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
        if (arg == "--debug") {
            config.debugLog = true;
        } else if (arg == "--device") {
            config.extension.platformFlag = 0;
#ifdef KV_STANDIN_WITH_RELAY
        } else if (arg == "--burst") {
            // Frames go out as fast as the client reads them (timestamps stay
            // those of the clip's rate): for throughput measurements.
            relayConfig.pacing = standin::RelayPacing::Burst;
#endif
        } else if (value == nullptr) {
            usage();
            return 2;
        } else if (arg == "--port" && standin::parsePort(value, config.port)) {
            ++i;
        } else if (arg == "--relay-port" && standin::parsePort(value, config.relayPort)) {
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
#ifdef KV_STANDIN_WITH_RELAY
        } else if (arg == "--clip") {
            auto clip = standin::H264Clip::load(value);
            if (!clip) {
                std::fprintf(stderr, "kv-standin-access: %s is not a readable H.264 stream\n", value);
                return 1;
            }
            relayConfig.clips.push_back(std::move(*clip));
            ++i;
        } else if (arg == "--frame-rate") {
            // Pictures a second of the clips (15 by default): their timestamps and pacing.
            char* end = nullptr;
            const long rate = std::strtol(value, &end, 10);
            if (!end || *end != '\0' || rate < 1 || rate > 60) {
                usage();
                return 2;
            }
            relayConfig.frameRate = static_cast<uint8_t>(rate);
            ++i;
#endif
        } else if (arg == "--platform") {
            std::string error;
            platform = standin::PlatformModel::load(value, &error);
            if (!platform) {
                std::fprintf(stderr, "kv-standin-access: %s: %s\n", value, error.c_str());
                return 1;
            }
            ++i;
        } else if (arg == "--token") {
            config.streamToken = value;
            ++i;
        } else {
            usage();
            return 2;
        }
    }
    const sigset_t set = standin::blockStopSignals();
    standin::AccessServer server(config);
    if (!platform) {
        platform = standin::demoPlatform();
    }
    server.setPlatform(*platform);
    if (!server.start()) {
        std::fprintf(stderr, "kv-standin-access: cannot listen on 127.0.0.1:%u\n", config.port);
        return 1;
    }
#ifdef KV_STANDIN_WITH_RELAY
    std::unique_ptr<standin::MediaRelay> relay;
    if (!relayConfig.clips.empty()) {
        relayConfig.debugLog = config.debugLog;
        standin::linkRelay(relayConfig, server);
        const std::size_t clips = relayConfig.clips.size();
        relayConfig.clipForToken = [&server, &platform, clips](const std::string& token) {
            auto started = server.streamForToken(token);
            return started ? platform->clipFor(started->device, started->playedIdx, clips) : std::nullopt;
        };
        relay = std::make_unique<standin::MediaRelay>(relayConfig);
        if (!relay->start()) {
            std::fprintf(stderr, "kv-standin-access: cannot start the media relay\n");
            return 1;
        }
        server.setRelay("127.0.0.1", relay->port());
        std::fprintf(stderr, "kv-standin-access: media relay on 127.0.0.1:%u\n", relay->port());
    }
#endif
    std::printf("%u\n", server.port());
    std::fflush(stdout);
    standin::waitForStopSignal(set);
#ifdef KV_STANDIN_WITH_RELAY
    if (relay) {
        relay->stop();
    }
#endif
    server.stop();
    return 0;
}
