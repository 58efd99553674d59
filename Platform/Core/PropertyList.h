// XML property lists (version 1.0): value type, reader and atomic writer.
#pragma once

#include <chrono>
#include <concepts>
#include <cstdint>
#include <type_traits>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <variant>
#include <vector>

namespace platform {

class PlistValue;
using PlistDictionary = std::map<std::string, PlistValue>; // ordered by key, as written
using PlistArray = std::vector<PlistValue>;

// <date>: whole seconds, UTC.
struct PlistDate {
    std::chrono::system_clock::time_point time;
    bool operator==(const PlistDate&) const = default;
};

// <data>: raw bytes.
struct PlistData {
    std::string bytes;
    bool operator==(const PlistData&) const = default;
};

enum class PlistType { Dictionary, Array, String, Integer, Real, Boolean, Date, Data };

class PlistValue {
public:
    PlistValue(); // empty dictionary
    PlistValue(PlistDictionary d);
    PlistValue(PlistArray a);
    PlistValue(std::string s);
    PlistValue(const char* s);
    // Any integer type (bool excepted); unsigned values above the signed 64-bit range are
    // stored as its maximum, the largest <integer> this format keeps.
    template <std::integral T>
        requires(!std::same_as<T, bool>)
    PlistValue(T i) : v_(toInt64(i))
    {
    }
    PlistValue(double r);
    PlistValue(bool b);
    PlistValue(PlistDate d);
    PlistValue(PlistData d);

    PlistType type() const;
    bool isDictionary() const { return type() == PlistType::Dictionary; }
    bool isArray() const { return type() == PlistType::Array; }
    bool isString() const { return type() == PlistType::String; }

    // Typed access; nullptr / nullopt when the value is of another type.
    const PlistDictionary* dictionary() const;
    PlistDictionary* dictionary();
    const PlistArray* array() const;
    PlistArray* array();
    const std::string* string() const;
    std::optional<std::int64_t> integer() const;
    std::optional<double> real() const; // an integer reads as real too
    std::optional<bool> boolean() const;
    std::optional<std::chrono::system_clock::time_point> date() const;
    const std::string* data() const;

    // Dictionary helpers: get() returns nullptr when this is no dictionary or the key is
    // absent; set() turns a non-dictionary into an empty dictionary first.
    const PlistValue* get(const std::string& key) const;
    void set(const std::string& key, PlistValue value);
    bool remove(const std::string& key);

    bool operator==(const PlistValue& other) const;

private:
    template <std::integral T>
    static std::int64_t toInt64(T i)
    {
        if constexpr (std::is_unsigned_v<T> && sizeof(T) >= sizeof(std::int64_t)) {
            if (i > static_cast<T>(INT64_MAX))
                return INT64_MAX;
        }
        return static_cast<std::int64_t>(i);
    }

    std::variant<PlistDictionary, PlistArray, std::string, std::int64_t, double, bool, PlistDate,
                 PlistData>
        v_;
};

enum class PlistFileStatus { Loaded, Missing, Unreadable };

struct PlistFileResult {
    PlistValue value; // empty dictionary unless Loaded
    PlistFileStatus status = PlistFileStatus::Missing;
    std::string error; // why it was unreadable
};

// Parses an XML property list. Entity expansion and network access are off; nesting and
// size are bounded. nullopt (with the reason in `error` when given) on any fault.
std::optional<PlistValue> parsePropertyList(std::string_view text, std::string* error = nullptr);
// nullopt when a text or key cannot be carried by an XML document (bytes that are not
// UTF-8, control characters other than tab, line feed and carriage return): writing it
// would make a file that no reader, this one included, accepts.
std::optional<std::string> serialisePropertyList(const PlistValue& value,
                                                 std::string* error = nullptr);
// `text` with what an XML document cannot carry left out (bytes that are not UTF-8,
// control characters other than tab, line feed and carriage return), so it can be stored.
std::string propertyListText(std::string_view text);

// A missing file reads as Missing and an unparsable one as Unreadable, both with an empty
// dictionary as value.
PlistFileResult readPropertyListFile(const std::filesystem::path& path);
// Writes through a temporary file in the same folder and a rename, so a reader sees the
// old or the new file, never a half-written one. `mode` is applied to the new file (by
// default the owner's alone; missing folders are made for the owner alone).
// False (the old file left as it was) when the value cannot be serialised or written.
bool writePropertyListFile(const std::filesystem::path& path, const PlistValue& value,
                           mode_t mode = 0600);

} // namespace platform
