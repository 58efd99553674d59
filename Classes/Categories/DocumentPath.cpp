/*
 * Returns the platform's documents directory as a path string.
 */
#include "Classes/Categories/DocumentPath.h"

#include "Platform/Core/Paths.h"

namespace kv {

std::string documentPath() { return platform::Paths::documentsDir().string(); }

}  // namespace kv
