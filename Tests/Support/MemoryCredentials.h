// A credential store in memory, for sessions whose tests need none on disk; safe from
// any thread (the session's worker reads it too).
#pragma once

#include "Platform/Core/CredentialStore.h"

#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace kvtest {

class MemoryCredentials : public platform::CredentialStore {
public:
    bool set(const std::string& account, const std::string& secret) override
    {
        std::lock_guard lock(mutex);
        values[account] = secret;
        return true;
    }
    std::optional<std::string> get(const std::string& account) const override
    {
        std::lock_guard lock(mutex);
        auto it = values.find(account);
        return it == values.end() ? std::nullopt : std::optional<std::string>(it->second);
    }
    bool remove(const std::string& account) override
    {
        std::lock_guard lock(mutex);
        return values.erase(account) > 0;
    }

    // Guards `values`.
    mutable std::mutex mutex;
    std::map<std::string, std::string> values;
};

} // namespace kvtest
