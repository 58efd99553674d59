// Secrets (passwords and the like), kept apart from the user defaults.
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace platform {

class CredentialStore {
public:
    virtual ~CredentialStore() = default;

    virtual bool set(const std::string& account, const std::string& secret) = 0;
    virtual std::optional<std::string> get(const std::string& account) const = 0;
    virtual bool remove(const std::string& account) = 0;

    // A FileCredentialStore under Paths::privateDir() unless replaced.
    static CredentialStore& standard();
    // Replaces the store standard() returns (nullptr: back to the file store). The caller
    // keeps it alive while installed.
    static void setStandard(CredentialStore* store);
};

// A property-list file readable by the owner only: the folder is made 0700 and the file
// is written 0600 (and its mode checked and corrected on every write).
class FileCredentialStore final : public CredentialStore {
public:
    explicit FileCredentialStore(std::filesystem::path file);
    ~FileCredentialStore() override;

    bool set(const std::string& account, const std::string& secret) override;
    std::optional<std::string> get(const std::string& account) const override;
    bool remove(const std::string& account) override;

    const std::filesystem::path& file() const { return file_; }

private:
    std::filesystem::path file_;
    mutable std::mutex mutex_; // guards the file's read-modify-write
};

} // namespace platform
