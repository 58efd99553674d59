// Device identity.
#pragma once

#include <string>
#include <string_view>

namespace platform {

// A random (version 4) UUID, upper-case, "XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX".
std::string newUuidString();
// True for exactly that form: 36 characters, hyphens at 8, 13, 18 and 23, upper-case
// hexadecimal digits elsewhere.
bool isUuidString(std::string_view text);

// Stable identifier of this installation: created once and kept in
// <data root>/Library/DeviceIdentifier; a damaged file is replaced by a new identifier.
std::string deviceIdentifier();

} // namespace platform
