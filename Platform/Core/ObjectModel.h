// What an object store holds and how it is asked: the entities its users declare
// (attributes, relationships, insert defaults), the values of attributes, conditions
// and sorts. No SQL text leaves this header: a condition is a value that the store
// turns into a statement with every compared value bound as a parameter.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace platform {

class ObjectContext;

enum class AttributeType {
    Integer, // 64-bit signed
    Text,    // UTF-8 (any bytes are kept as they are)
    Boolean,
    ArchivedList, // a list of byte strings (texts, or pictures as PNG files)
};

// One attribute value, or what a condition compares with. Null is "no value".
class StoreValue {
public:
    using List = std::vector<std::string>;

    StoreValue() = default;
    StoreValue(std::nullptr_t) {}
    StoreValue(int v) : data_(static_cast<std::int64_t>(v)) {}
    StoreValue(long v) : data_(static_cast<std::int64_t>(v)) {}
    StoreValue(long long v) : data_(static_cast<std::int64_t>(v)) {}
    StoreValue(bool v) : data_(v) {}
    StoreValue(std::string v) : data_(std::move(v)) {}
    StoreValue(const char* v) : data_(std::string(v)) {}
    StoreValue(std::string_view v) : data_(std::string(v)) {}
    StoreValue(List v) : data_(std::move(v)) {}
    template <typename T>
    StoreValue(const std::optional<T>& v)
    {
        if (v)
            *this = StoreValue(*v);
    }

    bool isNull() const { return std::holds_alternative<std::monostate>(data_); }
    const std::int64_t* integer() const { return std::get_if<std::int64_t>(&data_); }
    const bool* boolean() const { return std::get_if<bool>(&data_); }
    const std::string* text() const { return std::get_if<std::string>(&data_); }
    const List* list() const { return std::get_if<List>(&data_); }

    bool operator==(const StoreValue& other) const { return data_ == other.data_; }

private:
    std::variant<std::monostate, std::int64_t, bool, std::string, List> data_;
};

// A value an attribute of `type` can hold; null fits every type.
bool fitsAttributeType(AttributeType type, const StoreValue& value);

struct AttributeDescription {
    std::string name;
    AttributeType type = AttributeType::Text;
    // Given to every inserted object; null: the attribute starts without a value.
    StoreValue defaultValue;
    // Kept in an index, for attributes that records are looked up by.
    bool indexed = false;
};

// What deleting an object does to the objects its relationship reaches.
enum class DeleteRule {
    Nullify, // they stay; their link back is cleared
    Cascade, // they are deleted too
};

struct RelationshipDescription {
    std::string name;
    std::string destination; // an entity of the same model
    bool toMany = false;
    // The relationship of the destination that points back. A to-many relationship
    // needs one, and it must be to-one (the link is kept on that side); a to-one
    // relationship may have none, or a to-many inverse. One-to-one pairs are not kept.
    std::string inverse;
    DeleteRule deleteRule = DeleteRule::Nullify;
};

struct EntityDescription {
    std::string name;
    std::vector<AttributeDescription> attributes;
    std::vector<RelationshipDescription> relationships;

    const AttributeDescription* attribute(std::string_view key) const;
    const RelationshipDescription* relationship(std::string_view key) const;
};

// The entities of one store file and the version of their layout. A store file made
// with an older version is brought up to date when it is opened: missing tables and
// columns are added (existing records take an attribute's insert default), then the
// data migrations of the versions in between run, all in one transaction.
struct ObjectModel {
    std::int32_t version = 1;
    std::vector<EntityDescription> entities;

    struct Migration {
        std::int32_t toVersion = 0;
        // Runs in the opening transaction; false (or any failed change) leaves the file
        // as it was and refuses to open it.
        std::function<bool(ObjectContext&)> run;
    };
    std::vector<Migration> migrations;

    const EntityDescription* entity(std::string_view name) const;
    // Names are identifiers ([A-Za-z_][A-Za-z0-9_]*, not beginning with "Z_"), unique,
    // and every relationship names an entity and an inverse as said above. The
    // reason of the first fault found, none when the model is sound.
    std::optional<std::string> validate() const;
};

// A condition over the attributes (and to-one relationships, compared with the
// primary key of the record they name) of one entity. Compared values are data, never
// statement text. Equality with null matches "no value"; an ordering with null matches
// nothing. A text compared with an integer or boolean attribute is read as a decimal
// integer when it is one, and otherwise matches no record.
class Predicate {
public:
    enum class Op {
        True,
        Equal,
        NotEqual,
        Less,
        LessOrEqual,
        Greater,
        GreaterOrEqual,
        And,
        Or,
        KeyIn
    };

    // Matches every record.
    Predicate() = default;

    static Predicate equal(std::string key, StoreValue value);
    static Predicate notEqual(std::string key, StoreValue value);
    static Predicate less(std::string key, StoreValue value);
    static Predicate lessOrEqual(std::string key, StoreValue value);
    static Predicate greater(std::string key, StoreValue value);
    static Predicate greaterOrEqual(std::string key, StoreValue value);
    static Predicate allOf(std::vector<Predicate> parts);
    static Predicate anyOf(std::vector<Predicate> parts);
    // The records with these primary keys (at most 500 of them).
    static Predicate primaryKeyIn(std::vector<std::int64_t> keys);

    Op op() const { return op_; }
    const std::string& key() const { return key_; }
    const StoreValue& value() const { return value_; }
    const std::vector<Predicate>& parts() const { return parts_; }
    const std::vector<std::int64_t>& keys() const { return keys_; }

private:
    Predicate(Op op, std::string key, StoreValue value);
    Op op_ = Op::True;
    std::string key_;
    StoreValue value_;
    std::vector<Predicate> parts_;
    std::vector<std::int64_t> keys_;
};

Predicate operator&&(Predicate a, Predicate b);
Predicate operator||(Predicate a, Predicate b);

struct SortDescriptor {
    std::string key; // an attribute
    bool ascending = true;
};

// Records of one entity that match `predicate`, in the order of `sort` (records equal
// under it keep the order they were stored in), from position `offset` on, at most
// `limit` of them (0: all).
struct FetchRequest {
    FetchRequest() = default;
    FetchRequest(std::string entity, Predicate predicate = {},
                 std::vector<SortDescriptor> sort = {}, std::int64_t offset = 0,
                 std::int64_t limit = 0)
        : entity(std::move(entity)), predicate(std::move(predicate)), sort(std::move(sort)),
          offset(offset), limit(limit)
    {}

    std::string entity;
    Predicate predicate;
    std::vector<SortDescriptor> sort;
    std::int64_t offset = 0;
    std::int64_t limit = 0;
};

// The one encoding of an archived list in a store file, documented here because files
// outlive the code: the four bytes "KVL1", the number of items as an unsigned 32-bit
// little-endian integer, then each item as its length (unsigned 32-bit little-endian)
// followed by its bytes. Texts are their UTF-8 bytes, pictures their PNG file.
std::string encodeArchivedList(const StoreValue::List& items);
// None when the bytes are not such a list (wrong mark, a count or a length that runs
// past the end, bytes left over).
std::optional<StoreValue::List> decodeArchivedList(std::string_view bytes);

} // namespace platform
