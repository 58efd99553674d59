/*
 * Reads, writes and edits LTAPN entries in three forms: the property-list dictionary of
 * "APNs.plist", a keyed coder such as DictionaryCoder, and the form's field names through the
 * keyed subscripts. Input is checked the same way on every path: texts of another type read as
 * unset, ports outside 0 to 65535 read as 0, and a UUID that isUuidString rejects is left unset.
 * Readers build on the private Unset constructor, so no UUID is made until UUID() is called.
 */
#include "Classes/shell/apn/LTAPN.h"

#include "Platform/Core/Device.h"
#include "Platform/Core/Log.h"
#include "Platform/Core/UserDefaults.h"
#include "Platform/UI/Strings.h"

#include <cmath>

namespace kv::shell {

namespace {

// The five text fields dictionaryRepresentation writes; each name must also be one textField maps,
// or that field is never written.
constexpr const char* kTextKeys[] = {"password", "summary", "code", "username", "host"};

// A missing key or a value of another type gives unset; an empty string stays a set, empty text.
APNText textAt(const platform::PlistDictionary& d, const std::string& key)
{
    auto it = d.find(key);
    if (it == d.end() || !it->second.string()) return std::nullopt;
    return *it->second.string();
}

// A port read from a file: a number from 0 to 65535 (a real is cut to its whole part);
// anything else is no port.
std::uint64_t portAt(const platform::PlistDictionary& d)
{
    auto it = d.find("port");
    if (it == d.end()) return 0;
    // E.g. 8080 gives 8080, while -1 and 70000 both give 0.
    if (auto i = it->second.integer()) return *i >= 0 && std::uint64_t(*i) <= kMaxAPNPort ? std::uint64_t(*i) : 0;
    if (it->second.type() == platform::PlistType::Real) {
        const double r = *it->second.real();
        // A real is cut to its whole part, so 8080.9 gives 8080 and 65535.5 gives 65535, while
        // NaN, infinities and 65536.0 give 0.
        return std::isfinite(r) && r >= 0 && r < double(kMaxAPNPort) + 1 ? std::uint64_t(r) : 0;
    }
    return 0;
}

std::uint64_t portFromText(const std::string& text)
{
    const std::int64_t n = platform::integerFromText(text);
    // A result below 0 or above 65535 stores 0, the same rule as for a port read from a file.
    return n >= 0 && std::uint64_t(n) <= kMaxAPNPort ? std::uint64_t(n) : 0;
}

// One table for the keyed getter and setter; a returned pointer lets the setter write the member
// in place, and an unknown name gives null.
APNText* textField(LTAPN& apn, std::string_view key)
{
    if (key == "code") return &apn.code;
    if (key == "summary") return &apn.summary;
    if (key == "host") return &apn.host;
    if (key == "username") return &apn.username;
    if (key == "password") return &apn.password;
    return nullptr;
}

} // namespace

void DictionaryCoder::encodeObject(const std::string& key, const APNText& value)
{
    // An unset text removes the key, so decodeObject reads it back as unset rather than as an
    // empty string.
    if (value)
        m_values[key] = *value;
    else
        m_values.erase(key);
}

void DictionaryCoder::encodeInteger(const std::string& key, std::int64_t value)
{
    m_values[key] = value;
}

APNText DictionaryCoder::decodeObject(const std::string& key) const
{
    return textAt(m_values, key);
}

std::int64_t DictionaryCoder::decodeInteger(const std::string& key) const
{
    auto it = m_values.find(key);
    if (it == m_values.end()) return 0;
    // A missing key or a value that is not an integer both decode as 0.
    return it->second.integer().value_or(0);
}

LTAPN::LTAPN() : m_uuid(platform::newUuidString()) {}

LTAPN LTAPN::modelObjectWithDictionary(const platform::PlistValue& value)
{
    // The Unset constructor leaves m_uuid empty, so a reader makes no UUID of its own.
    LTAPN apn{Unset{}};
    const platform::PlistDictionary* d = value.dictionary();
    if (!d) return apn;
    apn.setUUID(textAt(*d, "uuid"));
    apn.port = portAt(*d);
    apn.password = textAt(*d, "password");
    apn.summary = textAt(*d, "summary");
    apn.code = textAt(*d, "code");
    apn.username = textAt(*d, "username");
    apn.host = textAt(*d, "host");
    return apn;
}

LTAPN LTAPN::initWithCoder(const KeyedCoder& coder)
{
    LTAPN apn{Unset{}};
    apn.setUUID(coder.decodeObject("uuid"));
    const std::int64_t port = coder.decodeInteger("port");
    // The same range rule as portAt: a negative value or one above 65535 stores 0.
    apn.port = port >= 0 && std::uint64_t(port) <= kMaxAPNPort ? std::uint64_t(port) : 0;
    apn.password = coder.decodeObject("password");
    apn.summary = coder.decodeObject("summary");
    apn.code = coder.decodeObject("code");
    apn.username = coder.decodeObject("username");
    apn.host = coder.decodeObject("host");
    return apn;
}

void LTAPN::encodeWithCoder(KeyedCoder& coder) const
{
    // The UUID is written as stored, so an entry without one has no "uuid" key in a
    // DictionaryCoder.
    coder.encodeObject("uuid", m_uuid);
    coder.encodeInteger("port", std::int64_t(port));
    coder.encodeObject("password", password);
    coder.encodeObject("summary", summary);
    coder.encodeObject("code", code);
    coder.encodeObject("username", username);
    coder.encodeObject("host", host);
}

// Not const, because reading UUID() can make and store a new identifier.
platform::PlistDictionary LTAPN::dictionaryRepresentation()
{
    platform::PlistDictionary d;
    d["uuid"] = UUID();
    // The port goes in as an integer; it is not among kTextKeys, so the loop below never adds it
    // as text.
    d["port"] = port;
    const LTAPN& self = *this;
    for (const char* key : kTextKeys) {
        if (APNText v = self.objectForKeyedSubscript(key)) d[key] = *v;
    }
    return d;
}

APNText LTAPN::objectForKeyedSubscript(std::string_view key) const
{
    // The port is always answered, as decimal text, e.g. "8080"; 0 gives "0".
    if (key == "port") return std::to_string(port);
    // textField takes a mutable entry, and the const_cast here is only used to read the field.
    if (const APNText* field = textField(const_cast<LTAPN&>(*this), key)) return *field;
    return std::nullopt;
}

void LTAPN::setObjectForKeyedSubscript(std::string_view key, const APNText& value)
{
    if (key == "port") {
        // Clearing the port field stores 0.
        port = value ? portFromText(*value) : 0;
        return;
    }
    if (APNText* field = textField(*this, key)) *field = value;
}

std::string LTAPN::description()
{
    platform::PlistDictionary d = dictionaryRepresentation();
    std::string out = "{";
    for (const auto& [key, value] : d) {
        out += "\n    " + key + " = ";
        // Only a set string is ever stored under "password", so masking it reads a valid string;
        // other texts are copied as they are and the port as its decimal number.
        if (key == "password")
            out += platform::maskValue(*value.string());
        else if (const std::string* s = value.string())
            out += *s;
        else
            out += std::to_string(value.integer().value_or(0));
        out += ";";
    }
    return out + "\n}";
}

const std::string& LTAPN::UUID()
{
    // Made once and kept, so later calls, and the file names built from it, give the same UUID.
    if (!m_uuid) m_uuid = platform::newUuidString();
    return *m_uuid;
}

void LTAPN::setUUID(const APNText& uuid)
{
    // A text rejected by isUuidString unsets the UUID instead of keeping the old one, so UUID()
    // then makes a fresh one.
    if (uuid && platform::isUuidString(*uuid))
        m_uuid = uuid;
    else
        m_uuid.reset();
}

LTAPNField LTAPNField::fieldWithName(const std::string& name, const std::string& title, const std::string& value,
                                     bool required)
{
    LTAPNField f;
    f.fieldName = name;
    f.title = title;
    f.fieldValue = value;
    f.required = required;
    // Only a required row gets a placeholder; optional rows keep an empty one.
    if (required) f.placeholder = ui::localizedString(QStringLiteral("Required")).toStdString();
    return f;
}

} // namespace kv::shell
