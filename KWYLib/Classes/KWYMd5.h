// MD5 (RFC 1321) for the login digest. The SDK keeps its own, apart from the
// C base's; both give the same digest.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace omtx2_sdk {

std::array<uint8_t, 16> KWYMd5(const void* data, std::size_t len);

// Overwrites memory in a way the optimiser keeps (secrets going out of use).
void KWYWipe(void* data, std::size_t len);

}  // namespace omtx2_sdk
