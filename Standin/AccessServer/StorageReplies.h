// The access server's storage answers from its platform model: CEFS devices
// through the transparent channel ("CTL_SG_TransparenceCom": recordings,
// snapshots and GPS samples as binary CEFS replies), token pairs from the
// scheduler, and the download requests that make a relay push a stored
// file's bytes for a token.
#pragma once

#include "Standin/AccessServer/PlatformModel.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace standin {

// What a storage answer needs from the server, and what it leaves for it.
struct StorageContext {
    std::string relayAddress;
    uint16_t relayPort = 0;
    std::function<std::string()> newToken;                    // a fresh token the relay admits
    std::function<bool(const std::string&)> issued;           // whether a token was handed out
    std::vector<std::pair<std::string, std::string>> pushes;  // out: the bytes to push for a token
};

// The reply body for a storage request sent to `destination`, or nothing
// when the request is not one of these.
std::optional<std::string> storageReply(const PlatformModel& model, const std::string& requestText,
                                        const std::string& destination, StorageContext& ctx);

// The CEFS reply a device of the model gives to a 24-byte CEFS request
// (header, records, trailer; faults as the model's CEFS settings say).
// Nothing for a request that is not 24 bytes or names an unknown command.
std::optional<std::string> cefsReply(const PlatformModel& model, const std::string& puid, const std::string& request);

}  // namespace standin
