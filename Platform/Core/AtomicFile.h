// Whole-file writes that a concurrent reader sees as the old file or the new one,
// never half of either.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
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

// Writes `bytes` whole under a temporary name in `folder` that no list of the folder takes
// (hidden, ending in ".part"), flushed to disk, then publishes it under the first name of
// the form `stem` + `extension`, else `stem` + "-2" + `extension` and so on, that
// nothing in the folder has: a hard link (or a rename) that refuses an
// existing name, so a file published meanwhile under that name is never replaced, and a
// reader of the folder sees the file whole or not at all. The file is for the owner alone
// (0600). The published path; none (logged, the temporary file removed) when a step fails
// or the first 1000 names are taken.
std::optional<std::filesystem::path> publishNewFile(const std::filesystem::path& folder,
                                                    const std::string& stem,
                                                    const std::string& extension,
                                                    std::string_view bytes);

} // namespace platform
