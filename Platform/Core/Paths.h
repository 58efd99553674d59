// Where the application keeps its files.
//
// Data root: Paths::setDataRoot(), else env KV_DATA_ROOT, else
// $HOME/.local/share/kinderview. It and the folders below it are created on first use,
// for the owner alone (it holds chats, pictures and the account's data).
// Resources: env KV_RESOURCES_DIR, else <executable folder>/resources.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

namespace platform {

// Makes `dir` and its missing parents, each new folder for the owner alone (0700).
bool createPrivateDirectories(const std::filesystem::path& dir, std::error_code& ec);
// Takes group and other access away from `root` and everything under it (folders 0700,
// files without group or other bits; links are not followed). What start-up does to
// the data root, so files written by an older version are private too.
void restrictToOwner(const std::filesystem::path& root);

// A name for a new file in `folder` that keeps the form `stem` + `extension`
// ("20150612120000.png"): that name, else `stem` + "-2" + `extension` and so on, the first
// that nothing in the folder has (a link counts). None when the first 1000 are all taken.
std::optional<std::filesystem::path> unusedFileName(const std::filesystem::path& folder,
                                                    const std::string& stem,
                                                    const std::string& extension);
// The same name made at once as a new, empty file for the owner alone (0600), never
// opening one that exists: two callers in the same second get two files. None when it
// cannot be made.
std::optional<std::filesystem::path> createNewPrivateFile(const std::filesystem::path& folder,
                                                          const std::string& stem,
                                                          const std::string& extension);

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
