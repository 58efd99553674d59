// The access server's answers from its platform model: the custom requests
// of the resource tree and the logic groups, and the common requests of a
// device login, stream counts, record and GPS searches.
#pragma once

#include "Standin/AccessServer/PlatformModel.h"

#include <optional>
#include <string>

namespace standin {

// The reply body for a request text sent to `destination` (the packet's
// destination id), or nothing when the model does not answer that request.
std::optional<std::string> platformReply(const PlatformModel& model, const std::string& requestText,
                                         const std::string& destination);

}  // namespace standin
