#include "Platform/Core/UserDefaults.h"

#include "Platform/Core/Log.h"
#include "Platform/Core/Paths.h"
#include "Platform/Core/SerialQueue.h"

#include <cctype>
#include <charconv>
#include <limits>
#include <mutex>

namespace fs = std::filesystem;

namespace platform {

std::int64_t integerFromText(std::string_view text)
{
    std::size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i])))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    // Accumulate as a negative number so the minimum is reachable; clamp on overflow.
    constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
    constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
    std::int64_t value = 0;
    bool overflow = false;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        const int digit = text[i] - '0';
        if (value < (kMin + digit) / 10) {
            overflow = true;
            continue;
        }
        value = value * 10 - digit;
    }
    if (overflow)
        return negative ? kMin : kMax;
    if (negative)
        return value;
    return value == kMin ? kMax : -value;
}

bool boolFromText(std::string_view text)
{
    std::size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i])))
        ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        ++i;
    while (i < text.size() && text[i] == '0')
        ++i;
    if (i >= text.size())
        return false;
    const char c = text[i];
    return c == 'Y' || c == 'y' || c == 'T' || c == 't' || (c >= '1' && c <= '9');
}

namespace {

// The one queue the defaults' files are written on, in the order their changes were
// made. Kept for the life of the process: its exit runs what is queued, so a change made
// just before the application's end still reaches the file.
SerialQueue& writeQueue()
{
    return SerialQueue::shared("userDefaults");
}

} // namespace

struct UserDefaults::Impl : std::enable_shared_from_this<Impl> {
    mutable std::mutex mutex; // guards every field below
    fs::path file;
    PlistValue values;         // always a dictionary
    std::uint64_t changes = 0; // changes made in memory so far
    std::uint64_t written = 0; // the count of them the file holds
    bool writeQueued = false;  // a write is queued and has not started

    void loadLocked()
    {
        PlistFileResult r = readPropertyListFile(file);
        if (r.status == PlistFileStatus::Loaded && r.value.isDictionary()) {
            values = std::move(r.value);
        } else {
            if (r.status == PlistFileStatus::Loaded)
                logError("UserDefaults", "ignoring " + file.string() + ": top level is no dictionary");
            values = PlistValue();
        }
        written = changes;
    }

    const PlistValue* findLocked(const std::string& key) const { return values.get(key); }

    // A change was made in memory: a write follows on the queue. Changes made before the
    // queued write starts go to the file in that one write. Called without the lock: at
    // the process's very end the queue runs what it is given on the caller's thread.
    void changed(std::unique_lock<std::mutex>& lock)
    {
        ++changes;
        const bool queue = !writeQueued;
        writeQueued = true;
        lock.unlock();
        if (queue)
            writeQueue().async([self = shared_from_this()] { self->write(); });
    }

    // On the queue: writes the values as they are now, unless the file holds them
    // already. The lock is held only for the copy: readers and writers in memory never
    // wait for the disk. A failed write (logged where it failed) leaves the changes
    // pending for the next change or synchronize(). True when the file holds the values
    // as they were when the write began.
    bool write()
    {
        PlistValue copy;
        fs::path path;
        std::uint64_t version = 0;
        {
            std::lock_guard<std::mutex> g(mutex);
            writeQueued = false;
            if (written == changes)
                return true;
            copy = values;
            path = file;
            version = changes;
        }
        const bool ok = writePropertyListFile(path, copy, 0600);
        std::lock_guard<std::mutex> g(mutex);
        if (ok && path == file && version > written)
            written = version;
        return ok;
    }
};

UserDefaults::UserDefaults(fs::path file) : impl_(std::make_shared<Impl>())
{
    impl_->file = std::move(file);
    impl_->loadLocked();
}

UserDefaults::~UserDefaults()
{
    synchronize();
}

namespace {
fs::path standardFile()
{
    return Paths::libraryDir() / "Preferences" / "Preferences.plist";
}
} // namespace

UserDefaults& UserDefaults::standard()
{
    static UserDefaults defaults(standardFile());
    return defaults;
}

void UserDefaults::reloadForTesting()
{
    UserDefaults& d = standard();
    // What is pending goes to the file it was made for.
    d.synchronize();
    std::lock_guard<std::mutex> g(d.impl_->mutex);
    d.impl_->file = standardFile();
    d.impl_->loadLocked();
}

std::optional<std::string> UserDefaults::string(const std::string& key) const
{
    std::lock_guard<std::mutex> g(impl_->mutex);
    const PlistValue* v = impl_->findLocked(key);
    if (!v)
        return std::nullopt;
    if (const std::string* s = v->string())
        return *s;
    if (auto i = v->integer())
        return std::to_string(*i);
    if (auto r = v->real()) {
        char buf[64];
        const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, *r); // shortest exact form
        return std::string(buf, ec == std::errc() ? end : buf);
    }
    return std::nullopt;
}

std::int64_t UserDefaults::integer(const std::string& key) const
{
    std::lock_guard<std::mutex> g(impl_->mutex);
    const PlistValue* v = impl_->findLocked(key);
    if (!v)
        return 0;
    if (auto i = v->integer())
        return *i;
    if (auto b = v->boolean())
        return *b ? 1 : 0;
    if (auto r = v->real()) {
        // Truncated toward zero; out-of-range and NaN clamp instead of being undefined.
        if (!(*r == *r))
            return 0;
        if (*r >= 9.2233720368547758e18)
            return std::numeric_limits<std::int64_t>::max();
        if (*r <= -9.2233720368547758e18)
            return std::numeric_limits<std::int64_t>::min();
        return static_cast<std::int64_t>(*r);
    }
    if (const std::string* s = v->string())
        return integerFromText(*s);
    return 0;
}

bool UserDefaults::boolean(const std::string& key) const
{
    std::lock_guard<std::mutex> g(impl_->mutex);
    const PlistValue* v = impl_->findLocked(key);
    if (!v)
        return false;
    if (auto b = v->boolean())
        return *b;
    if (auto i = v->integer())
        return *i != 0;
    if (auto r = v->real())
        return *r != 0.0;
    if (const std::string* s = v->string())
        return boolFromText(*s);
    return false;
}

std::optional<PlistValue> UserDefaults::value(const std::string& key) const
{
    std::lock_guard<std::mutex> g(impl_->mutex);
    const PlistValue* v = impl_->findLocked(key);
    if (!v)
        return std::nullopt;
    return *v;
}

bool UserDefaults::contains(const std::string& key) const
{
    std::lock_guard<std::mutex> g(impl_->mutex);
    return impl_->findLocked(key) != nullptr;
}

void UserDefaults::setString(const std::string& key, const std::string& value)
{
    setValue(key, PlistValue(value));
}

void UserDefaults::setInteger(const std::string& key, std::int64_t value)
{
    setValue(key, PlistValue(value));
}

void UserDefaults::setBool(const std::string& key, bool value)
{
    setValue(key, PlistValue(value));
}

void UserDefaults::setValue(const std::string& key, PlistValue value)
{
    // A key or value the file cannot carry (text that is not UTF-8, control characters)
    // is refused on its own; kept, it would make every later write of the file fail.
    {
        PlistValue probe;
        probe.set(key, value);
        std::string why;
        if (!serialisePropertyList(probe, &why)) {
            logError("UserDefaults", "not storing a value that cannot be written: " + why);
            return;
        }
    }
    std::unique_lock<std::mutex> lock(impl_->mutex);
    impl_->values.set(key, std::move(value));
    impl_->changed(lock);
}

void UserDefaults::remove(const std::string& key)
{
    std::unique_lock<std::mutex> lock(impl_->mutex);
    if (impl_->values.remove(key))
        impl_->changed(lock);
}

bool UserDefaults::synchronize()
{
    // In the queue's order: after the writes queued before, and any change made until now
    // is in this one.
    bool ok = false;
    writeQueue().sync([&ok, impl = impl_] { ok = impl->write(); });
    return ok;
}

void UserDefaults::reload()
{
    std::lock_guard<std::mutex> g(impl_->mutex);
    impl_->loadLocked();
}

const fs::path& UserDefaults::file() const
{
    return impl_->file;
}

} // namespace platform
