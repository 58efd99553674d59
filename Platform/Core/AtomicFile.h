// Whole-file writes that a concurrent reader sees as the old file or the new one,
// never half of either.
#pragma once

#include <filesystem>
#include <string_view>
#include <sys/types.h>

namespace platform {

// Writes `bytes` to a temporary file in the folder of `path` (created 0600, then given
// `mode`: by default the owner's alone, as everything under the data root), flushes it
// to disk and renames it over `path`. False (logged, the old file left as it was, the
// temporary file removed) when any step fails. A symbolic link at `path` is replaced,
// not followed.
bool writeFileAtomically(const std::filesystem::path& path, std::string_view bytes,
                         mode_t mode = 0600);

} // namespace platform
