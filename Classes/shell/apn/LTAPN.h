// One access-point entry the user keeps, and the description of one row of its form.
#pragma once

#include "Platform/Core/PropertyList.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kv::shell {

// A text that may be unset; unset and empty are different values.
using APNText = std::optional<std::string>;

// What a keyed archive offers a record: texts (possibly absent) and integers by key.
class KeyedCoder {
public:
    virtual ~KeyedCoder() = default;
    virtual void encodeObject(const std::string& key, const APNText& value) = 0;
    virtual void encodeInteger(const std::string& key, std::int64_t value) = 0;
    virtual APNText decodeObject(const std::string& key) const = 0;
    virtual std::int64_t decodeInteger(const std::string& key) const = 0;
};

// A keyed archive held in a property-list dictionary (an absent text leaves its key out).
class DictionaryCoder final : public KeyedCoder {
public:
    DictionaryCoder() = default;
    explicit DictionaryCoder(platform::PlistDictionary values) : m_values(std::move(values)) {}

    void encodeObject(const std::string& key, const APNText& value) override;
    void encodeInteger(const std::string& key, std::int64_t value) override;
    APNText decodeObject(const std::string& key) const override;
    std::int64_t decodeInteger(const std::string& key) const override;

    const platform::PlistDictionary& values() const { return m_values; }

private:
    platform::PlistDictionary m_values;
};

// Ports a proxy can have; anything else reads as 0 (no proxy).
inline constexpr std::uint64_t kMaxAPNPort = 65535;

class LTAPN {
public:
    // A new entry with a fresh UUID.
    LTAPN();

    // From the dictionary form (an element of "APNs.plist"); no UUID is made. A value that
    // is not a dictionary gives an entry with every field unset. Texts of another type
    // read as unset; a "uuid" other than the canonical upper-case form reads as unset (it
    // names the entry's profile file, so it must not reach outside its folder); a "port"
    // that is not a number from 0 to 65535 reads as 0.
    static LTAPN modelObjectWithDictionary(const platform::PlistValue& dict);
    static LTAPN initWithCoder(const KeyedCoder& coder);
    // Writes "uuid" as stored (none is made), "port" as an integer and the five texts.
    void encodeWithCoder(KeyedCoder& coder) const;

    // "uuid" (read through UUID(), so made when unset) and "port" always; each text
    // only when set.
    platform::PlistDictionary dictionaryRepresentation();

    // The form's field names: "code", "summary", "host", "username", "password" and
    // "port" (its decimal text); anything else answers nothing and ignores writes. A
    // "port" text is read as an integer; one outside 0 to 65535 stores 0.
    APNText objectForKeyedSubscript(std::string_view key) const;
    void setObjectForKeyedSubscript(std::string_view key, const APNText& value);

    // The dictionary form as text, with the password masked (it goes to logs).
    std::string description();

    // The entry's identifier, made (and kept) when unset.
    const std::string& UUID();
    const APNText& storedUUID() const { return m_uuid; }
    // Only the canonical upper-case form is taken; anything else unsets it.
    void setUUID(const APNText& uuid);

    std::uint64_t port = 0;
    APNText password;
    APNText summary;
    APNText code;
    APNText username;
    APNText host;

private:
    struct Unset {};
    explicit LTAPN(Unset) {}

    APNText m_uuid;
};

// One row of the entry form.
class LTAPNField {
public:
    static LTAPNField fieldWithName(const std::string& name, const std::string& title, const std::string& value,
                                    bool required);

    std::string fieldName;
    std::string title;
    std::string placeholder; // a required row's: the localised "Required"
    unsigned fieldType = 0;  // 0 text, 3 password, 4 port
    std::string fieldValue;
    bool required = false;
    bool isRequired() const { return required; }
};

} // namespace kv::shell
