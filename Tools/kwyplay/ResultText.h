// Meanings of the SDK's result codes, for messages to the user.
#pragma once

#include <cstdint>
#include <string>

namespace kwyplay {

std::string ResultText(int32_t code);

}  // namespace kwyplay
