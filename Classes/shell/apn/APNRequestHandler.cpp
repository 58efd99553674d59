/*
 * Answers the local profile server's requests. answer splits off the first path segment and
 * compares it with the run token; any other first segment goes to answerOneTime as a possible
 * one-time secret. Both routes end in profile, which checks the UUID against the served set and
 * reads the file through readServedFile, so nothing below the document root is opened through a
 * symbolic link. The served set and the one-time secrets are shared with the main thread, which
 * sets them through setServedUUIDs and addOneTimeSecret, and they are touched only under m_mutex.
 * Refused paths and methods get fixed replies that name no path.
 */
#include "Classes/shell/apn/APNRequestHandler.h"

#include "Platform/Core/Device.h"
#include "Platform/Core/Log.h"

#include <cerrno>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace kv::shell {

namespace {

constexpr const char* kAPNRequestHandlerTag = "APNServer";
constexpr std::string_view kConfigsPrefix = "/configs/";
constexpr std::string_view kProfileSuffix = ".mobileconfig";

// Owns one file descriptor and closes it when destroyed, so each early return in readServedFile
// releases what it opened; a negative value from a failed open is held but never closed, and
// copying is deleted so no descriptor is closed twice.
class Fd {
public:
    explicit Fd(int fd) : m_fd(fd) {}
    ~Fd()
    {
        if (m_fd >= 0) ::close(m_fd);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return m_fd; }

private:
    int m_fd;
};

// A regular file named `name` in the folder `dir`, neither of them a symbolic link
// (`folder` empty: the file lies in `root` itself).
std::optional<std::string> readServedFile(const std::filesystem::path& root, const char* folder,
                                          const std::string& name)
{
    // Only the root is opened by path, so the root itself may be reached through a link. The
    // folder and the file are opened relative to its descriptor with O_NOFOLLOW, so nothing below
    // it can be.
    Fd rootFd(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (rootFd.get() < 0) return std::nullopt;
    std::optional<Fd> sub;
    int dir = rootFd.get();
    // A null `folder`, as for index.htm, reads the file straight from the root; the optional
    // builds a second descriptor only when a folder is asked for.
    if (folder) {
        sub.emplace(::openat(rootFd.get(), folder, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (sub->get() < 0) return std::nullopt;
        dir = sub->get();
    }
    // O_NONBLOCK keeps an open of something like a FIFO from blocking the server's thread before
    // fstat rejects it as not a regular file.
    Fd file(::openat(dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat st {};
    // The type and size are taken from the descriptor already open, so the file checked is the
    // file read; anything over kMaxServedFileBytes (1 MiB) gives none.
    if (file.get() < 0 || ::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode) ||
        std::uint64_t(st.st_size) > kMaxServedFileBytes)
        return std::nullopt;
    std::string bytes(std::size_t(st.st_size), '\0');
    std::size_t done = 0;
    // Reads until the buffer is full and retries a read cut short by a signal; an error or an
    // early end of file stops the loop, and the resize keeps only what was read.
    while (done < bytes.size()) {
        const ssize_t n = ::read(file.get(), bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += std::size_t(n);
    }
    bytes.resize(done);
    return bytes;
}

// The reply for every refused path and unreadable file, so a 404 tells nothing about why it was
// refused.
net::HttpResponse notFound()
{
    return {404, "text/plain; charset=utf-8", "Not Found\n", {}};
}

// Whether two texts are the same, comparing every byte of equal lengths (with no early
// end on the first differing byte): a secret is not found out byte by byte from the time
// an answer takes.
bool sameSecret(const std::string& a, const std::string& b)
{
    // Only a length difference ends early; for equal lengths each byte's XOR is ORed into differ,
    // e.g. "ab" against "ac" leaves 'b'^'c' = 1, and any differing byte keeps it non-zero.
    if (a.size() != b.size()) return false;
    unsigned char differ = 0;
    for (std::size_t i = 0; i < a.size(); ++i)
        differ |= static_cast<unsigned char>(a[i] ^ b[i]);
    return differ == 0;
}

} // namespace

APNRequestHandler::APNRequestHandler(std::filesystem::path documentRoot, std::string token)
    : m_root(std::move(documentRoot)), m_token(std::move(token))
{}

// Replaces the whole set; a UUID not in it is answered 404 even while its file is on disk.
void APNRequestHandler::setServedUUIDs(std::set<std::string> uuids)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_served = std::move(uuids);
}

// Returns a copy taken under the lock, so the caller can walk it while the server's thread keeps
// reading the set.
std::set<std::string> APNRequestHandler::servedUUIDs() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_served;
}

void APNRequestHandler::addOneTimeSecret(std::string secret, std::string uuid, platform::Clock::TimePoint expires)
{
    // An empty secret is never stored, so an empty first segment such as "//configs/..." matches
    // no secret.
    if (secret.empty()) return;
    const platform::Clock::TimePoint now = platform::Clock::current().monotonicNow();
    std::lock_guard<std::mutex> lock(m_mutex);
    // Expired secrets are pruned against the monotonic clock on each add; if 32 are still kept,
    // the front one, the earliest added, is dropped before the new one is appended.
    std::erase_if(m_oneTime, [&](const OneTimeSecret& s) { return s.expires <= now; });
    if (m_oneTime.size() >= kMaxOneTimeSecrets) m_oneTime.erase(m_oneTime.begin());
    m_oneTime.push_back({std::move(secret), std::move(uuid), expires});
}

std::optional<std::string> APNRequestHandler::profileUUID(const std::string& path)
{
    // Exactly "/configs/" + a canonical UUID + ".mobileconfig": no other name, no
    // encoded character, no further path segment can match.
    if (path.size() != kConfigsPrefix.size() + 36 + kProfileSuffix.size() || !path.starts_with(kConfigsPrefix) ||
        !path.ends_with(kProfileSuffix))
        return std::nullopt;
    std::string uuid = path.substr(kConfigsPrefix.size(), 36);
    if (!platform::isUuidString(uuid)) return std::nullopt;
    return uuid;
}

// The served set is checked under the lock, and the lock is released before the file is read, so
// disk reads never hold m_mutex; a served UUID whose file cannot be read is logged and answered
// 404.
net::HttpResponse APNRequestHandler::profile(const std::string& uuid) const
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_served.count(uuid) == 0) return notFound();
    }
    if (auto bytes = readServedFile(m_root, "configs", uuid + std::string(kProfileSuffix)))
        return {200, kProfileContentType, std::move(*bytes), {}};
    platform::logWarning(kAPNRequestHandlerTag, "the profile of a current entry could not be read");
    return notFound();
}

net::HttpResponse APNRequestHandler::answerOneTime(const std::string& method, const std::string& secret,
                                                   const std::string& path) const
{
    const std::optional<std::string> uuid = profileUUID(path);
    if (!uuid) return notFound();
    const platform::Clock::TimePoint now = platform::Clock::current().monotonicNow();
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto found = m_oneTime.end();
        // Every stored secret is compared and the last match is kept, so the loop runs over the
        // whole list wherever the match sits.
        for (auto it = m_oneTime.begin(); it != m_oneTime.end(); ++it) {
            if (sameSecret(it->secret, secret)) found = it;
        }
        if (found == m_oneTime.end()) return notFound();
        // An expired secret is erased when it is used, not only when the next one is added.
        if (found->expires <= now) {
            m_oneTime.erase(found);
            return notFound();
        }
        // Another profile's path under this secret fetches nothing and leaves it as it is.
        if (found->uuid != *uuid || m_served.count(*uuid) == 0) return notFound();
        // A download uses it up; a HEAD, which carries no profile, does not.
        if (method == "GET") m_oneTime.erase(found);
    }
    // The lock is released first because profile takes the same non-recursive mutex again, and
    // profile rechecks the served set in case it changed in between.
    return profile(*uuid);
}

net::HttpResponse APNRequestHandler::answer(const net::HttpRequest& request) const
{
    // Only GET and HEAD are answered; any other method gets 405 with an Allow header.
    if (request.method != "GET" && request.method != "HEAD")
        return {405, "text/plain; charset=utf-8", "Method Not Allowed\n", {{"Allow", "GET, HEAD"}}};
    // "/<token>" or "/<secret>" first, then the served path after it.
    const std::size_t end = request.path.starts_with("/") ? request.path.find('/', 1) : std::string::npos;
    if (end == std::string::npos) return notFound();
    const std::string first = request.path.substr(1, end - 1);
    const std::string path = request.path.substr(end);
    // Any first segment that is not the token is tried as a secret, and so is every request while
    // the token is empty; answerOneTime only serves profile paths, so a secret never reaches
    // index.htm.
    if (m_token.empty() || !sameSecret(first, m_token)) return answerOneTime(request.method, first, path);
    // Only this exact path serves the page; any other path under the token must be a profile path.
    if (path == "/index.htm") {
        if (auto page = readServedFile(m_root, nullptr, "index.htm"))
            return {200, kIndexContentType, std::move(*page), {}};
        return notFound();
    }
    if (const std::optional<std::string> uuid = profileUUID(path)) return profile(*uuid);
    return notFound();
}

} // namespace kv::shell
