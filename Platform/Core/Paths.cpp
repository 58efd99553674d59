/*
 * Resolves the application's folders and makes them private on demand. Every Paths folder accessor
 * starts from dataRoot(), which reads the override from the mutex-guarded PathState, else the
 * environment, else a folder under the home directory, and each folder goes through ensureDir on
 * every call, so it exists and has no group or other bits whenever it is asked for. resourcesDir
 * follows the same override-then-environment order but is neither created nor restricted. The free
 * functions create private folders level by level and find or create a new file name by trying
 * numbered suffixes in turn.
 */
#include "Platform/Core/Paths.h"

#include "Platform/Core/Log.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <pwd.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace fs = std::filesystem;

namespace platform {

namespace {

// Process-wide overrides set through setDataRoot and setResourcesDir; an empty path means no
// override.
struct PathState {
    std::mutex mutex; // guards both overrides
    fs::path dataRoot;
    fs::path resourcesDir;
};

// A function-local static, so the state is built on first use whatever order static initialisers
// run in.
PathState& pathState()
{
    static PathState s;
    return s;
}

// Tries $HOME when set and non-empty, then the password entry of the real user, then the system
// temp folder.
fs::path homeDir()
{
    if (const char* home = std::getenv("HOME"); home && *home)
        return home;
    if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir)
        return pw->pw_dir;
    return fs::temp_directory_path();
}

// Failures are only logged: the path is returned anyway, so callers always get a path even when it
// could not be created or restricted.
fs::path ensureDir(const fs::path& dir)
{
    std::error_code ec;
    if (!createPrivateDirectories(dir, ec))
        logError("Paths", "cannot create folder " + dir.string() + ": " + ec.message());
    // One made by an older version (or by hand) is tightened too.
    struct stat st{};
    // Changes the mode only when group or other bits are set, and keeps the owner bits as they
    // were: a 0755 folder becomes 0700.
    if (::stat(dir.c_str(), &st) == 0 && (st.st_mode & 0077) != 0 && ::chmod(dir.c_str(), st.st_mode & 0700) != 0)
        logError("Paths", "cannot restrict folder " + dir.string());
    return dir;
}

// Parent of the target of /proc/self/exe; when that link cannot be read, the current working
// directory, which is empty if that fails too.
fs::path executableDir()
{
    std::error_code ec;
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (ec)
        return fs::current_path(ec);
    return exe.parent_path();
}

} // namespace

// Recurses up to the topmost missing ancestor first, then makes each level on the way back with
// mode 0700, further reduced by the umask. The parent != dir test stops the recursion at the root,
// whose parent is itself. EEXIST is accepted so a folder made meanwhile by someone else counts,
// and the final is_directory check then returns false when the name is taken by a file.
bool createPrivateDirectories(const fs::path& dir, std::error_code& ec)
{
    ec.clear();
    // An empty path is success and creates nothing.
    if (dir.empty())
        return true;
    if (fs::is_directory(dir, ec))
        return true;
    const fs::path parent = dir.parent_path();
    if (!parent.empty() && parent != dir && !createPrivateDirectories(parent, ec))
        return false;
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
        ec = std::error_code(errno, std::generic_category());
        return false;
    }
    ec.clear();
    return fs::is_directory(dir, ec);
}

namespace {

// Names tried for a new file: the plain one, then the numbered ones.
constexpr int kNewFileNames = 1000;

// Number 1 is the bare name and there is no "-1": ("photo", ".png", 3) gives photo-3.png.
fs::path newFileCandidate(const fs::path& folder, const std::string& stem,
                          const std::string& extension, int n)
{
    return folder / (n == 1 ? stem + extension : stem + "-" + std::to_string(n) + extension);
}

} // namespace

std::optional<fs::path> unusedFileName(const fs::path& folder, const std::string& stem,
                                       const std::string& extension)
{
    for (int n = 1; n <= kNewFileNames; ++n) {
        const fs::path candidate = newFileCandidate(folder, stem, extension, n);
        std::error_code ec;
        // symlink_status does not follow links, so a dangling link still counts as taken; any
        // other result, an error included, moves on to the next number.
        if (fs::symlink_status(candidate, ec).type() == fs::file_type::not_found)
            return candidate;
    }
    logError("Paths", "no unused name for " + stem + extension + " in " + folder.string());
    return std::nullopt;
}

std::optional<fs::path> createNewPrivateFile(const fs::path& folder, const std::string& stem,
                                             const std::string& extension)
{
    for (int n = 1; n <= kNewFileNames; ++n) {
        const fs::path candidate = newFileCandidate(folder, stem, extension, n);
        // O_CREAT with O_EXCL makes the check and the creation one step, failing with EEXIST when
        // any entry, a link included, has the name.
        const int fd =
            ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd >= 0) {
            ::close(fd);
            return candidate;
        }
        // Only a taken name moves on to the next number; any other error ends the search with
        // none.
        if (errno != EEXIST) {
            logError("Paths", "cannot make " + candidate.string() + ": " + std::strerror(errno));
            return std::nullopt;
        }
    }
    logError("Paths", "no unused name for " + stem + extension + " in " + folder.string());
    return std::nullopt;
}

void restrictToOwner(const fs::path& root)
{
    std::error_code ec;
    const auto tighten = [](const fs::path& p) {
        struct stat st{};
        // Links are skipped through lstat, and an entry that already has no group or other bits is
        // left untouched.
        if (::lstat(p.c_str(), &st) != 0 || S_ISLNK(st.st_mode) || (st.st_mode & 0077) == 0)
            return;
        // Folders get owner read, write and search forced on so they stay usable, files keep only
        // their owner bits: a 0555 folder becomes 0700, a 0644 file 0600.
        const mode_t mode = S_ISDIR(st.st_mode) ? (st.st_mode & 0700) | 0700 : st.st_mode & 0700;
        if (::chmod(p.c_str(), mode) != 0)
            logError("Paths", "cannot restrict " + p.string());
    };
    if (!fs::exists(root, ec))
        return;
    tighten(root);
    // Skips folders it may not read and does not descend into directory links; the loop ends at
    // the first iteration error.
    fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec);
    for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
        tighten(it->path());
}

fs::path Paths::dataRoot()
{
    fs::path root;
    {
        PathState& s = pathState();
        std::lock_guard<std::mutex> g(s.mutex);
        root = s.dataRoot;
    }
    // The override is copied out under the lock and resolved without it; when empty, KV_DATA_ROOT
    // is tried, then the default under the home folder.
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
    // Library is made along the way when missing, but only Caches itself is tightened by ensureDir
    // here.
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
    // An override or the environment is returned as given; nothing checks that the folder exists.
    if (const char* env = std::getenv("KV_RESOURCES_DIR"); env && *env)
        return env;
    return executableDir() / "resources";
}

std::optional<fs::path> Paths::resourcePath(const std::string& name, const std::string& type)
{
    if (name.empty())
        return std::nullopt;
    // A type is appended after a dot: ("icon", "png") gives icon.png.
    const fs::path rel = type.empty() ? fs::path(name) : fs::path(name + "." + type);
    if (rel.is_absolute())
        return std::nullopt;
    // Any ".." part is refused, even one that stays inside the folder such as a/../b.
    for (const fs::path& part : rel)
        if (part == "..")
            return std::nullopt;
    const fs::path full = resourcesDir() / rel;
    std::error_code ec;
    // Only an existing regular file is returned, after following links; folders and missing
    // entries give none.
    if (!fs::is_regular_file(full, ec))
        return std::nullopt;
    return full;
}

// Affects later calls of dataRoot() and the folders below it; paths handed out before keep
// pointing where they did.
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
