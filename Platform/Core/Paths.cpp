#include "Platform/Core/Paths.h"

#include "Platform/Core/Log.h"

#include <cstdlib>
#include <mutex>
#include <pwd.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace fs = std::filesystem;

namespace platform {

namespace {

struct PathState {
    std::mutex mutex; // guards both overrides
    fs::path dataRoot;
    fs::path resourcesDir;
};

PathState& pathState()
{
    static PathState s;
    return s;
}

fs::path homeDir()
{
    if (const char* home = std::getenv("HOME"); home && *home)
        return home;
    if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir)
        return pw->pw_dir;
    return fs::temp_directory_path();
}

fs::path ensureDir(const fs::path& dir)
{
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec)
        logError("Paths", "cannot create folder " + dir.string() + ": " + ec.message());
    return dir;
}

fs::path executableDir()
{
    std::error_code ec;
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (ec)
        return fs::current_path(ec);
    return exe.parent_path();
}

} // namespace

fs::path Paths::dataRoot()
{
    fs::path root;
    {
        PathState& s = pathState();
        std::lock_guard<std::mutex> g(s.mutex);
        root = s.dataRoot;
    }
    if (root.empty()) {
        if (const char* env = std::getenv("KV_DATA_ROOT"); env && *env)
            root = env;
        else
            root = homeDir() / ".local" / "share" / "kinderview";
    }
    return ensureDir(root);
}

fs::path Paths::documentsDir()
{
    return ensureDir(dataRoot() / "Documents");
}

fs::path Paths::libraryDir()
{
    return ensureDir(dataRoot() / "Library");
}

fs::path Paths::cachesDir()
{
    return ensureDir(dataRoot() / "Library" / "Caches");
}

fs::path Paths::tempDir()
{
    return ensureDir(dataRoot() / "tmp");
}

fs::path Paths::privateDir()
{
    const fs::path dir = ensureDir(dataRoot() / "Private");
    // Owner only, whatever the umask made of it.
    if (::chmod(dir.c_str(), 0700) != 0)
        logError("Paths", "cannot restrict folder " + dir.string());
    return dir;
}

fs::path Paths::resourcesDir()
{
    {
        PathState& s = pathState();
        std::lock_guard<std::mutex> g(s.mutex);
        if (!s.resourcesDir.empty())
            return s.resourcesDir;
    }
    if (const char* env = std::getenv("KV_RESOURCES_DIR"); env && *env)
        return env;
    return executableDir() / "resources";
}

std::optional<fs::path> Paths::resourcePath(const std::string& name, const std::string& type)
{
    if (name.empty())
        return std::nullopt;
    const fs::path rel = type.empty() ? fs::path(name) : fs::path(name + "." + type);
    if (rel.is_absolute())
        return std::nullopt;
    for (const fs::path& part : rel)
        if (part == "..")
            return std::nullopt;
    const fs::path full = resourcesDir() / rel;
    std::error_code ec;
    if (!fs::is_regular_file(full, ec))
        return std::nullopt;
    return full;
}

void Paths::setDataRoot(const fs::path& root)
{
    PathState& s = pathState();
    std::lock_guard<std::mutex> g(s.mutex);
    s.dataRoot = root;
}

void Paths::setResourcesDir(const fs::path& dir)
{
    PathState& s = pathState();
    std::lock_guard<std::mutex> g(s.mutex);
    s.resourcesDir = dir;
}

} // namespace platform
