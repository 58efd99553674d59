/*
 * Checks a declared object model of entities, attributes, relationships and migrations, builds
 * filter predicates as trees of comparisons, combinations and key lists, and packs lists of byte
 * strings into one blob and back. validate returns the first problem as a message, or nothing when
 * the model holds, using the lookups that scan in order and return the first name match. The list
 * format is a four-byte mark, a little-endian item count, then each item as a little-endian length
 * and its bytes. Decoding accepts a blob only if its bytes are used exactly.
 */
#include "Platform/Core/ObjectModel.h"

#include <cstring>
#include <set>

namespace platform {
namespace {

// Accepts 1 to 64 characters where the first is a letter or underscore and later ones may also be
// digits: "a1" passes, "1a" fails, and "Z_x" fails on its prefix.
bool isIdentifier(std::string_view name)
{
    if (name.empty() || name.size() > 64)
        return false;
    if (name.size() >= 2 && name[0] == 'Z' && name[1] == '_')
        return false; // the store's own columns and indexes
    for (std::size_t i = 0; i < name.size(); ++i) {
        const char c = name[i];
        const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
        if (!letter && !(i > 0 && c >= '0' && c <= '9'))
            return false;
    }
    return true;
}

// Appends the low byte first, so 0x01020304 becomes bytes 04 03 02 01.
void putU32(std::string& out, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// Reads in the same order putU32 writes; the caller must make sure four bytes exist at at.
std::uint32_t getU32(std::string_view in, std::size_t at)
{
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i)
        v |= static_cast<std::uint32_t>(static_cast<unsigned char>(in[at + i])) << (8 * i);
    return v;
}

constexpr char kListMark[4] = {'K', 'V', 'L', '1'};

} // namespace

// A null value fits every type, so any attribute may default to null; an enum value outside the
// listed cases falls through to false.
bool fitsAttributeType(AttributeType type, const StoreValue& v)
{
    if (v.isNull())
        return true;
    switch (type) {
    case AttributeType::Integer: return v.integer() != nullptr;
    case AttributeType::Text: return v.text() != nullptr;
    case AttributeType::Boolean: return v.boolean() != nullptr;
    case AttributeType::ArchivedList: return v.list() != nullptr;
    }
    return false;
}

const AttributeDescription* EntityDescription::attribute(std::string_view key) const
{
    for (const auto& a : attributes) {
        if (a.name == key)
            return &a;
    }
    return nullptr;
}

const RelationshipDescription* EntityDescription::relationship(std::string_view key) const
{
    for (const auto& r : relationships) {
        if (r.name == key)
            return &r;
    }
    return nullptr;
}

const EntityDescription* ObjectModel::entity(std::string_view name) const
{
    for (const auto& e : entities) {
        if (e.name == name)
            return &e;
    }
    return nullptr;
}

// Runs three passes and returns at the first failure: names and keys, then relationships, then
// migrations.
std::optional<std::string> ObjectModel::validate() const
{
    if (version < 1)
        return "the model version must be 1 or more";
    std::set<std::string> names;
    for (const auto& e : entities) {
        if (!isIdentifier(e.name))
            return "entity name \"" + e.name + "\" is not an identifier";
        if (!names.insert(e.name).second)
            return "entity \"" + e.name + "\" declared twice";
        // Attributes and relationships share this set, so an attribute and a relationship with the
        // same name count as a duplicate key.
        std::set<std::string> keys;
        for (const auto& a : e.attributes) {
            if (!isIdentifier(a.name))
                return e.name + ": attribute name \"" + a.name + "\" is not an identifier";
            if (!keys.insert(a.name).second)
                return e.name + ": key \"" + a.name + "\" declared twice";
            if (!fitsAttributeType(a.type, a.defaultValue))
                return e.name + "." + a.name + ": the default is not of the attribute's type";
        }
        for (const auto& r : e.relationships) {
            if (!isIdentifier(r.name))
                return e.name + ": relationship name \"" + r.name + "\" is not an identifier";
            if (!keys.insert(r.name).second)
                return e.name + ": key \"" + r.name + "\" declared twice";
        }
    }
    // A separate pass, because a destination may be declared after the entity pointing to it.
    for (const auto& e : entities) {
        for (const auto& r : e.relationships) {
            const EntityDescription* dest = entity(r.destination);
            if (!dest)
                return e.name + "." + r.name + ": no entity \"" + r.destination + "\"";
            // A to-one relationship may stand without an inverse; a to-many one may not.
            if (r.inverse.empty()) {
                if (r.toMany)
                    return e.name + "." + r.name + ": a to-many relationship needs an inverse";
                continue;
            }
            const RelationshipDescription* inv = dest->relationship(r.inverse);
            if (!inv)
                return e.name + "." + r.name + ": no inverse \"" + r.inverse + "\"";
            // For A.items pointing to B with inverse owner, B.owner must point to A with inverse
            // items.
            if (inv->destination != e.name || inv->inverse != r.name)
                return e.name + "." + r.name + ": its inverse does not point back";
            // So one-to-one and many-to-many pairs are rejected.
            if (inv->toMany == r.toMany)
                return e.name + "." + r.name + ": one side must be to-one and the other to-many";
        }
    }
    for (const auto& m : migrations) {
        // With version 3, targets 2 and 3 pass; with version 1 every migration fails. A migration
        // also needs a callable run.
        if (m.toVersion < 2 || m.toVersion > version || !m.run)
            return "a migration to version " + std::to_string(m.toVersion) + " outside 2.." +
                   std::to_string(version);
    }
    return std::nullopt;
}

Predicate::Predicate(Op op, std::string key, StoreValue value)
    : op_(op), key_(std::move(key)), value_(std::move(value))
{}

Predicate Predicate::equal(std::string key, StoreValue value)
{
    return Predicate(Op::Equal, std::move(key), std::move(value));
}
Predicate Predicate::notEqual(std::string key, StoreValue value)
{
    return Predicate(Op::NotEqual, std::move(key), std::move(value));
}
Predicate Predicate::less(std::string key, StoreValue value)
{
    return Predicate(Op::Less, std::move(key), std::move(value));
}
Predicate Predicate::lessOrEqual(std::string key, StoreValue value)
{
    return Predicate(Op::LessOrEqual, std::move(key), std::move(value));
}
Predicate Predicate::greater(std::string key, StoreValue value)
{
    return Predicate(Op::Greater, std::move(key), std::move(value));
}
Predicate Predicate::greaterOrEqual(std::string key, StoreValue value)
{
    return Predicate(Op::GreaterOrEqual, std::move(key), std::move(value));
}
Predicate Predicate::allOf(std::vector<Predicate> parts)
{
    // And and Or nodes carry an empty key and value; only their parts hold meaning, and an empty
    // list is accepted here.
    Predicate p(Op::And, {}, {});
    p.parts_ = std::move(parts);
    return p;
}
Predicate Predicate::anyOf(std::vector<Predicate> parts)
{
    Predicate p(Op::Or, {}, {});
    p.parts_ = std::move(parts);
    return p;
}

Predicate Predicate::primaryKeyIn(std::vector<std::int64_t> keys)
{
    Predicate p(Op::KeyIn, {}, {});
    p.keys_ = std::move(keys);
    return p;
}

// Each use builds a new two-part node, so a && b && c nests rather than flattening.
Predicate operator&&(Predicate a, Predicate b)
{
    return Predicate::allOf({std::move(a), std::move(b)});
}

Predicate operator||(Predicate a, Predicate b)
{
    return Predicate::anyOf({std::move(a), std::move(b)});
}

std::string encodeArchivedList(const StoreValue::List& items)
{
    // Eight header bytes plus four length bytes and the data per item: ["ab", ""] needs 8 + 6 + 4
    // = 18.
    std::size_t total = 8;
    for (const auto& item : items)
        total += 4 + item.size();
    std::string out;
    out.reserve(total);
    out.append(kListMark, 4);
    putU32(out, static_cast<std::uint32_t>(items.size()));
    for (const auto& item : items) {
        putU32(out, static_cast<std::uint32_t>(item.size()));
        out += item;
    }
    return out;
}

std::optional<StoreValue::List> decodeArchivedList(std::string_view bytes)
{
    if (bytes.size() < 8 || std::memcmp(bytes.data(), kListMark, 4) != 0)
        return std::nullopt;
    // With 20 bytes there are 12 after the header, so at most 3 items can fit; this check runs
    // before reserve sizes the list from count.
    const std::uint32_t count = getU32(bytes, 4);
    std::size_t at = 8;
    // Every item takes at least its four length bytes: a larger count cannot be real.
    if (count > (bytes.size() - at) / 4)
        return std::nullopt;
    StoreValue::List items;
    items.reserve(count);
    for (std::uint32_t i = 0; i < count; ++i) {
        // at never exceeds bytes.size() here, so these subtractions cannot wrap.
        if (bytes.size() - at < 4)
            return std::nullopt;
        const std::uint32_t len = getU32(bytes, at);
        at += 4;
        if (len > bytes.size() - at)
            return std::nullopt;
        items.emplace_back(bytes.substr(at, len));
        at += len;
    }
    // Trailing bytes after the last item make the blob invalid.
    if (at != bytes.size())
        return std::nullopt;
    return items;
}

} // namespace platform
