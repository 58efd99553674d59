/*
 * Keeps account secrets in one property-list file under the private data folder. standard() hands
 * out the store set with setStandard, or else a FileCredentialStore cached per file path. Each
 * set, get and remove rereads the whole file under the store's mutex, and set and remove rewrite
 * it through writePropertyListFile with mode 0600.
 */
#include "Platform/Core/CredentialStore.h"

#include "Platform/Core/Log.h"
#include "Platform/Core/Paths.h"
#include "Platform/Core/PropertyList.h"

#include <atomic>
#include <sys/stat.h>
#include <vector>

namespace fs = std::filesystem;

namespace platform {

namespace {
std::atomic<CredentialStore*> g_standard{nullptr};

constexpr mode_t kFileMode = 0600;
} // namespace

CredentialStore& CredentialStore::standard()
{
    // A store set by setStandard takes precedence; setStandard(nullptr) goes back to the file
    // stores.
    if (CredentialStore* s = g_standard.load())
        return *s;
    // One file store per data root (a test that moves the root gets a fresh file). Stores
    // are kept for the life of the process, so a reference handed out earlier stays valid.
    static std::mutex mutex;
    static std::vector<std::unique_ptr<FileCredentialStore>> stores;
    // The path is worked out on each call, so a changed data root yields a new entry in `stores`.
    const fs::path file = Paths::privateDir() / "Credentials.plist";
    std::lock_guard<std::mutex> g(mutex);
    for (const auto& s : stores)
        if (s->file() == file)
            return *s;
    stores.push_back(std::make_unique<FileCredentialStore>(file));
    return *stores.back();
}

void CredentialStore::setStandard(CredentialStore* store)
{
    g_standard.store(store);
}

FileCredentialStore::FileCredentialStore(fs::path file) : file_(std::move(file))
{
    // Neither creating the folder nor the chmod that limits it to its owner is checked for
    // failure.
    if (file_.has_parent_path()) {
        std::error_code ec;
        fs::create_directories(file_.parent_path(), ec);
        ::chmod(file_.parent_path().c_str(), 0700);
    }
}

FileCredentialStore::~FileCredentialStore() = default;

namespace {
PlistValue loadSecrets(const fs::path& file)
{
    PlistFileResult r = readPropertyListFile(file);
    // A missing or unreadable file, or one whose root is not a dictionary, yields a default
    // PlistValue, so the next set rewrites the file without its old contents.
    if (r.status == PlistFileStatus::Loaded && r.value.isDictionary())
        return std::move(r.value);
    return PlistValue();
}
} // namespace

bool FileCredentialStore::set(const std::string& account, const std::string& secret)
{
    std::lock_guard<std::mutex> g(mutex_);
    PlistValue all = loadSecrets(file_);
    all.set(account, PlistValue(PlistData{secret})); // any bytes, kept exactly
    if (!writePropertyListFile(file_, all, kFileMode)) {
        logError("Credentials", "cannot store the secret of an account");
        return false;
    }
    return true;
}

std::optional<std::string> FileCredentialStore::get(const std::string& account) const
{
    std::lock_guard<std::mutex> g(mutex_);
    const PlistValue all = loadSecrets(file_);
    const PlistValue* v = all.get(account);
    if (!v)
        return std::nullopt;
    // Secrets are stored as data, but a string value under the account is returned too; any other
    // kind of value reads as absent.
    if (const std::string* d = v->data())
        return *d;
    if (const std::string* s = v->string())
        return *s;
    return std::nullopt;
}

bool FileCredentialStore::remove(const std::string& account)
{
    std::lock_guard<std::mutex> g(mutex_);
    PlistValue all = loadSecrets(file_);
    // An account with no secret needs no write and counts as removed.
    if (!all.remove(account))
        return true;
    return writePropertyListFile(file_, all, kFileMode);
}

} // namespace platform
