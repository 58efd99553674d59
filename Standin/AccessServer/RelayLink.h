// A media relay run beside the access server (in one process: the demo's
// stand-in, tests): the relay admits exactly the tokens the server handed out
// and plays what each started stream asks for, or pushes the stored file a
// download token names.
#pragma once

#include <algorithm>
#include <optional>
#include <string>

#include "Standin/AccessServer/AccessServer.h"
#include "Standin/MediaRelay/MediaRelay.h"

namespace standin {

// A talk start opens a talk-back channel, a microphone's stream carries the
// tone, anything else video.
inline RelayMedia mediaOf(const std::optional<StartedStream>& started) {
    if (started && started->optId.find("Talk") != std::string::npos) {
        return RelayMedia::Talk;
    }
    return started && started->playedType == "IA" ? RelayMedia::AudioInput : RelayMedia::Video;
}

// The server must outlive the relay.
inline void linkRelay(MediaRelayConfig& config, const AccessServer& server) {
    config.tokenCheck = [&server](const std::string& token) {
        const auto issued = server.issuedTokens();
        return std::find(issued.begin(), issued.end(), token) != issued.end();
    };
    config.mediaForToken = [&server](const std::string& token) { return mediaOf(server.streamForToken(token)); };
    config.downloadForToken = [&server](const std::string& token) -> std::optional<RelayDownload> {
        auto bytes = server.downloadForToken(token);
        if (!bytes) {
            return std::nullopt;
        }
        return RelayDownload{std::move(*bytes), std::nullopt};
    };
}

}  // namespace standin
