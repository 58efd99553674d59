// User defaults: a small key/value store kept in a property-list file.
// Secrets never go here (see CredentialStore).
//
// Values live in memory: a change is read back at once, from any thread, and written to
// the file after, on the defaults' own queue ("userDefaults"), never on the caller's
// thread. Changes made while a write waits for its turn go in that one write. The
// process's exit runs what is queued, so the application's end leaves every change on
// disk.
#pragma once

#include "Platform/Core/PropertyList.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// Text-to-number readings the way the phone platform reads a stored text as a number:
// leading white space skipped, optional sign, then digits up to the first non-digit; no
// digits reads 0; out of range clamps to the 64-bit limits.
std::int64_t integerFromText(std::string_view text);
// True when, after white space and an optional sign with leading zeros, the text begins
// with Y, y, T, t or a digit 1 to 9 ("1", "YES", "true").
bool boolFromText(std::string_view text);

class UserDefaults {
public:
    // Defaults kept in `file` (loaded now; missing reads empty).
    explicit UserDefaults(std::filesystem::path file);
    // Writes what is pending and waits for it.
    ~UserDefaults();
    UserDefaults(const UserDefaults&) = delete;
    UserDefaults& operator=(const UserDefaults&) = delete;

    // "Preferences.plist" under Paths::libraryDir()/Preferences.
    static UserDefaults& standard();
    // Writes what standard() holds, then reads it again from disk (taking a changed data
    // root into account).
    static void reloadForTesting();

    std::optional<std::string> string(const std::string& key) const; // numbers read as text
    std::int64_t integer(const std::string& key) const; // absent 0; text via integerFromText
    bool boolean(const std::string& key) const;         // absent false; text via boolFromText
    std::optional<PlistValue> value(const std::string& key) const;
    bool contains(const std::string& key) const;

    // Each change is kept in memory at once and written to the file soon after, on the
    // defaults' queue (atomically); a failed write is kept pending and retried by the
    // next change or by synchronize(). A key or value the file cannot carry (text that is
    // not UTF-8 or holds control characters) is refused and logged, leaving the stored
    // value as it was.
    void setString(const std::string& key, const std::string& value);
    void setInteger(const std::string& key, std::int64_t value);
    void setBool(const std::string& key, bool value);
    void setValue(const std::string& key, PlistValue value);
    void remove(const std::string& key);

    // Writes what is pending and waits until it is on disk; true when the file holds the
    // values as they were at the call. Only where a value must be on disk before the next
    // step: it waits for the disk, so never on the main thread.
    bool synchronize();
    // Re-reads the file, dropping changes not yet written.
    void reload();

    const std::filesystem::path& file() const;

private:
    struct Impl;
    // Shared with the writes queued for it.
    std::shared_ptr<Impl> impl_;
};

} // namespace platform
