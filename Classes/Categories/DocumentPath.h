#pragma once

#include <string>

namespace kv {

// Path of the user's documents folder (created on first use); never fails.
std::string documentPath();

}  // namespace kv
