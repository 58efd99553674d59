// The store and the builder of LTAPNManager; the server is in LTAPNManagerServer.cpp.
#include "Classes/shell/apn/LTAPNManager.h"

#include "Classes/shell/apn/APNProfileBuilder.h"
#include "Classes/shell/apn/APNRequestHandler.h"
#include "Platform/Core/AtomicFile.h"
#include "Platform/Core/Clock.h"
#include "Platform/Core/Device.h"
#include "Platform/Core/Log.h"
#include "Platform/Core/Paths.h"
#include "Platform/Core/PropertyList.h"
#include "Platform/Core/Timer.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <set>
#include <sys/stat.h>
#include <utility>

namespace fs = std::filesystem;

namespace kv::shell {

namespace {

constexpr const char* kLTAPNManagerTag = "LTAPNManager";
constexpr std::string_view kProfileExtension = ".mobileconfig";

// The passwords in the profiles and the list are for this user only.
constexpr mode_t kPrivateFileMode = 0600;
// Owner-only read, write and search, so other local users cannot list or open the profiles.
constexpr mode_t kPrivateFolderMode = 0700;

// "configs" as a folder of this user's only; a symbolic link found there is replaced.
bool prepareProfileFolder(const fs::path& folder)
{
    std::error_code ec;
    // A link is removed, not followed: fs::remove on a symbolic link deletes the link itself, and
    // create_directories then makes a real folder in its place.
    if (fs::is_symlink(folder, ec)) {
        platform::logWarning(kLTAPNManagerTag, "a link stood in place of the profile folder; replaced");
        fs::remove(folder, ec);
    }
    fs::create_directories(folder, ec);
    // Success is judged by is_directory, not by create_directories, because an existing folder is
    // not an error; if a file stands there, ec may be empty, so the message falls back to "not a
    // folder".
    if (!fs::is_directory(folder, ec)) {
        platform::logError(kLTAPNManagerTag, "no profile folder: " + (ec ? ec.message() : std::string("not a folder")));
        return false;
    }
    // A failed chmod is logged, and the folder is still used.
    if (::chmod(folder.c_str(), kPrivateFolderMode) != 0)
        platform::logWarning(kLTAPNManagerTag, "cannot make the profile folder private");
    return true;
}

std::optional<platform::PlistValue> readTemplate()
{
    // The template is read from the resources again on each call, and none is given when it is
    // missing, unreadable or not a dictionary.
    const std::optional<fs::path> path = platform::Paths::resourcePath("apn", "mobileconfig");
    if (!path) {
        platform::logError(kLTAPNManagerTag,
                           "no profile template \"apn.mobileconfig\" among the resources; no profile written");
        return std::nullopt;
    }
    platform::PlistFileResult read = platform::readPropertyListFile(*path);
    if (read.status != platform::PlistFileStatus::Loaded || !read.value.isDictionary()) {
        platform::logError(kLTAPNManagerTag,
                           "the profile template cannot be read (" + read.error + "); no profile written");
        return std::nullopt;
    }
    return std::move(read.value);
}

// Moves the unreadable list file `file` to "APNs.plist.unreadable" (or "-2", "-3"... when
// an earlier one is there: none is replaced), where its entries can still be recovered.
// True when nothing is left at `file`.
bool setAsideUnreadable(const fs::path& file, const std::string& why)
{
    std::error_code ec;
    // symlink_status counts a dangling link as something present, so it is moved aside too rather
    // than left in the way.
    if (!fs::exists(fs::symlink_status(file, ec))) return true;
    constexpr int kMaxAside = 100;
    // The names tried are "APNs.plist.unreadable", then "-2" up to "-100" appended to it.
    for (int n = 1; n <= kMaxAside; ++n) {
        fs::path aside = file;
        aside += ".unreadable";
        if (n > 1) aside += "-" + std::to_string(n);
        // RENAME_NOREPLACE makes a taken name fail with EEXIST instead of overwriting it, and the
        // loop then tries the next name.
        int moved = ::renameat2(AT_FDCWD, file.c_str(), AT_FDCWD, aside.c_str(), RENAME_NOREPLACE);
        if (moved != 0 && (errno == EINVAL || errno == ENOSYS)) {
            // A file system without the no-replace move: look first, then move.
            moved = fs::exists(fs::symlink_status(aside, ec)) ? (errno = EEXIST, -1)
                                                              : std::rename(file.c_str(), aside.c_str());
        }
        if (moved == 0) {
            platform::logWarning(kLTAPNManagerTag, std::string(kAPNListFileName) + " unreadable (" + why +
                                                       "); kept as " + aside.filename().string() + ", starting empty");
            return true;
        }
        // Any error other than a taken name stops at once and leaves the file where it is.
        if (errno != EEXIST) {
            platform::logError(kLTAPNManagerTag, std::string(kAPNListFileName) + " unreadable (" + why +
                                                     ") and cannot be set aside: " + std::strerror(errno));
            return false;
        }
    }
    platform::logError(kLTAPNManagerTag, std::string(kAPNListFileName) + " unreadable (" + why + "); " +
                                             std::to_string(kMaxAside) + " earlier ones are already set aside");
    return false;
}

// Random bits as 32 hexadecimal digits: the first segment of the server's addresses (the
// run's token, and each secret of one download).
std::string serverToken()
{
    std::string token = platform::newUuidString();
    // A UUID of 36 characters loses its 4 dashes, leaving 32 hexadecimal digits, and is
    // lower-cased.
    std::erase(token, '-');
    for (char& c : token)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return token;
}

} // namespace

LTAPNManager& LTAPNManager::shared()
{
    // Made on first call and kept for the rest of the process.
    static LTAPNManager manager;
    return manager;
}

LTAPNManager::LTAPNManager() : LTAPNManager(Environment{}) {}

LTAPNManager::LTAPNManager(Environment env)
    : m_settings(env.settings ? *env.settings : Settings::fromEnvironment()), m_env(std::move(env)),
      m_token(serverToken()), m_handler(std::make_shared<APNRequestHandler>(platform::Paths::documentsDir(), m_token))
{}

// The token segment comes first, which answer checks before serving the page.
std::string LTAPNManager::indexPath() const
{
    return "/" + m_token + "/" + kAPNIndexFileName;
}

std::string LTAPNManager::profilePath(const std::string& uuid) const
{
    return "/" + m_token + "/" + kAPNProfileFolder + "/" + uuid + ".mobileconfig";
}

std::string LTAPNManager::installAddress(const std::string& uuid)
{
    // Each call makes a fresh secret and registers it for kOneTimeSecretLifetime on the monotonic
    // clock, so every install address is good for one GET of this UUID's profile; past 32 kept
    // secrets the handler drops the oldest.
    std::string secret = serverToken();
    const std::string address = "http://127.0.0.1:" + std::to_string(port()) + "/" + secret + "/" + kAPNProfileFolder +
                                "/" + uuid + ".mobileconfig";
    m_handler->addOneTimeSecret(
        std::move(secret), uuid,
        platform::deadlineAfter(platform::Clock::current().monotonicNow(), kOneTimeSecretLifetime));
    return address;
}

LTAPNManager::~LTAPNManager()
{
    resetTimer();
    m_netService.reset();
    m_netServiceBrowser.reset();
    m_server.reset();
}

std::optional<fs::path> LTAPNManager::documentRoot() const
{
    const fs::path dir = platform::Paths::documentsDir();
    std::error_code ec;
    // A missing documents folder is made; none is given when there is still no folder afterwards.
    if (!fs::is_directory(dir, ec)) fs::create_directories(dir, ec);
    if (!fs::is_directory(dir, ec)) return std::nullopt;
    return dir;
}

std::optional<fs::path> LTAPNManager::filename() const
{
    std::optional<fs::path> root = documentRoot();
    if (!root) return std::nullopt;
    return *root / kAPNListFileName;
}

std::vector<std::shared_ptr<LTAPN>>& LTAPNManager::APNs()
{
    if (m_loaded) return m_apns;
    // Set before reading, so a missing or unreadable file is not read again and the empty list
    // stands until setAPNs or a save replaces it.
    m_loaded = true;
    m_apns.clear();
    const std::optional<fs::path> file = filename();
    if (!file) return m_apns;
    const platform::PlistFileResult read = platform::readPropertyListFile(*file);
    if (read.status == platform::PlistFileStatus::Missing) return m_apns;
    const platform::PlistArray* list = read.value.array();
    if (read.status != platform::PlistFileStatus::Loaded || !list) {
        // Saving over a file we cannot read would lose every entry in it: it goes aside
        // first, and while it cannot, nothing is saved.
        const std::string why = read.status == platform::PlistFileStatus::Loaded ? "no list of entries" : read.error;
        // While the file cannot be set aside, synchronize refuses to write over it.
        m_unreadableListInPlace = !setAsideUnreadable(*file, why);
        return m_apns;
    }
    for (const platform::PlistValue& element : *list) {
        auto apn = std::make_shared<LTAPN>(LTAPN::modelObjectWithDictionary(element));
        const platform::PlistValue* uuid = element.get("uuid");
        // A uuid string that was present but rejected is reported; that entry gets a new UUID when
        // UUID() is first called, at the latest on the next save.
        if (uuid && uuid->string() && !apn->storedUUID())
            platform::logWarning(kLTAPNManagerTag, "an entry's uuid is not a canonical UUID; it gets a new one");
        m_apns.push_back(std::move(apn));
    }
    return m_apns;
}

// Replaces the list in memory without saving; marking it loaded keeps a later APNs() from reading
// the file over it.
void LTAPNManager::setAPNs(std::vector<std::shared_ptr<LTAPN>> list)
{
    m_apns = std::move(list);
    m_loaded = true;
}

bool LTAPNManager::synchronize()
{
    // Setting the unreadable file aside is tried again first; while that fails, nothing is
    // written, so the entries still in it are kept.
    if (m_unreadableListInPlace) {
        const std::optional<fs::path> file = filename();
        if (!file || !setAsideUnreadable(*file, "unreadable")) {
            platform::logError(kLTAPNManagerTag, std::string(kAPNListFileName) +
                                                     " could not be read nor set aside; nothing is saved, so the "
                                                     "entries stored in it stay");
            return false;
        }
        m_unreadableListInPlace = false;
    }
    platform::PlistArray array;
    // dictionaryRepresentation gives any entry without a UUID its own here, so the saved list and
    // the profile file names written next agree.
    for (const std::shared_ptr<LTAPN>& apn : APNs())
        array.push_back(apn->dictionaryRepresentation());
    // Profiles and the page are rebuilt before the list is written, and the result reports only
    // the list's write.
    updateFiles();
    const std::optional<fs::path> file = filename();
    if (!file) {
        platform::logError(kLTAPNManagerTag, "no documents folder; the entries are not saved");
        return false;
    }
    return platform::writePropertyListFile(*file, array, kPrivateFileMode);
}

bool LTAPNManager::saveAPNs(std::vector<std::shared_ptr<LTAPN>> list)
{
    APNs(); // read first: an unreadable file is set aside before anything is written
    // The old list is kept; if saving fails, it is restored and the profiles and page are rebuilt
    // to match it again.
    std::vector<std::shared_ptr<LTAPN>> before = std::exchange(m_apns, std::move(list));
    if (synchronize()) return true;
    m_apns = std::move(before);
    updateFiles();
    return false;
}

void LTAPNManager::updateFiles()
{
    const std::optional<fs::path> root = documentRoot();
    if (!root) {
        platform::logError(kLTAPNManagerTag, "no documents folder; no profile written");
        return;
    }
    const std::vector<std::shared_ptr<LTAPN>>& list = APNs();
    std::set<std::string> current;
    for (const std::shared_ptr<LTAPN>& apn : list)
        current.insert(apn->UUID());

    // While the files change the server serves only entries that stay; new ones once
    // their profile is written.
    std::set<std::string> staying;
    // E.g. served {A, B} and current {B, C} leave {B} served while files are rewritten; C is
    // served only once its profile has been written.
    for (const std::string& uuid : m_handler->servedUUIDs()) {
        if (current.count(uuid)) staying.insert(uuid);
    }
    m_handler->setServedUUIDs(staying);

    const fs::path folder = *root / kAPNProfileFolder;
    if (prepareProfileFolder(folder)) {
        if (const std::optional<platform::PlistValue> templateProfile = readTemplate()) {
            for (const std::shared_ptr<LTAPN>& apn : list) {
                // Every entry's profile is rewritten on each call; a template without the
                // access-point payload stops the loop for all entries.
                const auto profile = profileFromTemplate(*templateProfile, *apn, platform::newUuidString());
                if (!profile) {
                    platform::logError(kLTAPNManagerTag,
                                       "the profile template lacks the access-point payload; no profile written");
                    break;
                }
                // Written with mode 0600 under the entry's UUID, the same name profile() opens in
                // the "configs" folder.
                platform::writePropertyListFile(folder / (apn->UUID() + std::string(kProfileExtension)), *profile,
                                                kPrivateFileMode);
            }
        }
        // Every current entry is served from here on; one whose write failed is answered 404 when
        // profile() cannot read it.
        m_handler->setServedUUIDs(current);

        // A deleted entry's profile holds its password: it goes with the entry.
        std::error_code ec;
        // Stale files are collected first and removed after the walk, so the folder does not
        // change while it is being iterated.
        std::vector<fs::path> stale;
        for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
            const fs::path name = it->path().filename();
            const std::string text = name.string();
            // E.g. "ABC.mobileconfig" gives the stem "ABC", which is removed if no current entry
            // has it; a name that is only ".mobileconfig" fails the size test and stays.
            if (text.size() > kProfileExtension.size() && text.ends_with(kProfileExtension) &&
                !current.count(text.substr(0, text.size() - kProfileExtension.size())))
                stale.push_back(it->path());
        }
        for (const fs::path& p : stale) {
            if (!fs::remove(p, ec))
                platform::logWarning(kLTAPNManagerTag,
                                     "a deleted entry's profile could not be removed: " + ec.message());
        }
    } else {
        // Without the folder no profile is written, yet every current entry is served; profile()
        // then logs each one it cannot read.
        m_handler->setServedUUIDs(current);
    }
    updateIndexHTML();
}

void LTAPNManager::updateIndexHTML()
{
    const std::optional<fs::path> root = documentRoot();
    if (!root) return;
    // The page's links are built under "/" + token, so they reach the server only through the
    // token path, and it is written atomically with mode 0600.
    platform::writeFileAtomically(*root / kAPNIndexFileName, indexHTML(APNs(), "/" + m_token), kPrivateFileMode);
}

} // namespace kv::shell
