// Device identity.
#pragma once

#include <string>

namespace platform {

// A random (version 4) UUID, upper-case, "XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX".
std::string newUuidString();

// Stable identifier of this installation: created once and kept in
// <data root>/Library/DeviceIdentifier; a damaged file is replaced by a new identifier.
std::string deviceIdentifier();

} // namespace platform
