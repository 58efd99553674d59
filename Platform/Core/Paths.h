// Where the application keeps its files.
//
// Data root: Paths::setDataRoot(), else env KV_DATA_ROOT, else
// $HOME/.local/share/kinderview. Folders below it are created on first use.
// Resources: env KV_RESOURCES_DIR, else <executable folder>/resources.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace platform {

class Paths {
public:
    static std::filesystem::path dataRoot();
    static std::filesystem::path documentsDir(); // <root>/Documents
    static std::filesystem::path libraryDir();   // <root>/Library
    static std::filesystem::path cachesDir();    // <root>/Library/Caches
    static std::filesystem::path tempDir();      // <root>/tmp
    static std::filesystem::path privateDir();   // <root>/Private, mode 0700
    static std::filesystem::path resourcesDir();

    // The resource file "<name>.<type>" (or "<name>" when type is empty) when it exists.
    // Names with absolute paths or ".." components are refused.
    static std::optional<std::filesystem::path> resourcePath(const std::string& name,
                                                             const std::string& type = {});

    // An empty path returns to the environment / default choice.
    static void setDataRoot(const std::filesystem::path& root);
    static void setResourcesDir(const std::filesystem::path& dir);
};

} // namespace platform
