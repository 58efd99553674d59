// Contexts and their objects: reading rows into objects, writing a unit's changes,
// conditions turned into statements with bound values, deletes with their rules.
#include "Platform/Core/Log.h"
#include "Platform/Core/ObjectStoreCore.h"
#include "Platform/Core/UserDefaults.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace platform {
namespace detail {
namespace {

// Largest number of values in one "IN (...)" list.
constexpr std::size_t kInChunk = 500;

// Builds n comma-separated placeholders for a bound list: n = 3 gives "?,?,?", and n = 0 gives an
// empty string. Callers handle the empty case before calling.
std::string placeholders(std::size_t n)
{
    std::string s;
    for (std::size_t i = 0; i < n; ++i)
        s += i ? ",?" : "?";
    return s;
}

// The columns of an entity's table, in the order every read and insert uses: the
// primary key, the attributes, then the to-one relationships.
std::vector<std::string> columnNames(const EntityDescription& e)
{
    // The primary key is not in this list; selectList puts "Z_PK" in front of it. In a row read
    // back, column 0 is the key and attribute i is column i + 1, followed by the to-one columns.
    std::vector<std::string> cols;
    for (const auto& a : e.attributes)
        cols.push_back(a.name);
    for (const auto& r : e.relationships) {
        if (!r.toMany)
            cols.push_back(r.name);
    }
    return cols;
}

std::string selectList(const EntityDescription& e)
{
    std::string s = "\"Z_PK\"";
    for (const auto& c : columnNames(e))
        s += "," + quoted(c);
    return s;
}

// Accepts a leading '+', which from_chars rejects, followed by a whole decimal number with nothing
// after it. "+42" gives 42, while "42x", "" and "+" give none, and so does a value outside int64,
// through the range error.
std::optional<std::int64_t> decimalInteger(const std::string& text)
{
    std::string_view s = text;
    if (!s.empty() && s.front() == '+')
        s.remove_prefix(1);
    if (s.empty())
        return std::nullopt;
    std::int64_t v = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || end != s.data() + s.size())
        return std::nullopt;
    return v;
}

// What a compared value becomes for a column of `type`: none means "matches nothing".
std::optional<StoreValue> comparable(AttributeType type, const StoreValue& v)
{
    // Integer and Boolean columns compare as integers: true becomes 1, and text is used only when
    // it is a whole decimal number, so "7" matches 7 while "7.5" matches nothing. Text columns
    // compare integers and booleans as their decimal text.
    switch (type) {
    case AttributeType::Integer:
    case AttributeType::Boolean:
        if (const auto* i = v.integer())
            return StoreValue(*i);
        if (const auto* b = v.boolean())
            return StoreValue(static_cast<std::int64_t>(*b ? 1 : 0));
        if (const auto* t = v.text()) {
            if (auto n = decimalInteger(*t))
                return StoreValue(*n);
        }
        return std::nullopt;
    case AttributeType::Text:
        if (v.text())
            return v;
        if (const auto* i = v.integer())
            return StoreValue(std::to_string(*i));
        if (const auto* b = v.boolean())
            return StoreValue(std::string(*b ? "1" : "0"));
        return std::nullopt;
    // A list never compares; compile rejects a list column before reaching this switch.
    case AttributeType::ArchivedList: return std::nullopt;
    }
    return std::nullopt;
}

// Appends the statement text of `p` to `sql` and its values to `params`; a fault (an
// unknown key, a list compared) is described in `error`.
bool compile(const EntityDescription& e, const Predicate& p, std::string& sql,
             std::vector<StoreValue>& params, std::string& error)
{
    using Op = Predicate::Op;
    // The recursion follows the predicate tree. The constants 1 and 0 stand for always and never,
    // so every branch leaves a valid SQL expression.
    switch (p.op()) {
    case Op::True: sql += "1"; return true;
    case Op::And:
    case Op::Or: {
        // An empty And is true and an empty Or is false, the identities of the two operators.
        if (p.parts().empty()) {
            sql += p.op() == Op::And ? "1" : "0";
            return true;
        }
        // The parentheses keep a nested Or inside an And from binding across its neighbours.
        sql += "(";
        for (std::size_t i = 0; i < p.parts().size(); ++i) {
            if (i)
                sql += p.op() == Op::And ? " AND " : " OR ";
            if (!compile(e, p.parts()[i], sql, params, error))
                return false;
        }
        sql += ")";
        return true;
    }
    case Op::KeyIn:
        if (p.keys().empty()) {
            sql += "0";
            return true;
        }
        // Each key takes its own placeholder. Beyond kInChunk the caller gets an error; the
        // condition is not split the way the chunked deletes below are.
        if (p.keys().size() > kInChunk) {
            error = "more than " + std::to_string(kInChunk) + " keys in one condition";
            return false;
        }
        sql += "\"Z_PK\" IN (" + placeholders(p.keys().size()) + ")";
        for (auto k : p.keys())
            params.emplace_back(static_cast<long long>(k));
        return true;
    default: break;
    }
    // A key names either an attribute or a to-one relationship. A to-one column holds the target's
    // primary key, so it compares as an integer.
    AttributeType type = AttributeType::Integer;
    if (const auto* a = e.attribute(p.key())) {
        type = a->type;
        if (type == AttributeType::ArchivedList) {
            error = e.name + "." + p.key() + ": a list cannot be compared";
            return false;
        }
    } else if (const auto* r = e.relationship(p.key()); r && !r->toMany) {
        type = AttributeType::Integer; // the primary key of the record it names
    } else {
        error = e.name + ": no attribute or to-one relationship \"" + p.key() + "\"";
        return false;
    }
    if (p.value().list()) {
        error = e.name + "." + p.key() + ": a list is no comparable value";
        return false;
    }
    const std::string col = quoted(p.key());
    // In SQL, '=' never matches NULL, so null comparisons use IS NULL and IS NOT NULL, and
    // ordering against null matches nothing.
    if (p.value().isNull()) {
        if (p.op() == Op::Equal)
            sql += col + " IS NULL";
        else if (p.op() == Op::NotEqual)
            sql += col + " IS NOT NULL";
        else
            sql += "0";
        return true;
    }
    // A value that cannot become the column's type matches nothing rather than failing. For
    // example, Equal on an Integer column with the text "abc" compiles to "0".
    auto v = comparable(type, p.value());
    if (!v) {
        sql += "0";
        return true;
    }
    const char* op = "=";
    switch (p.op()) {
    case Op::Equal: op = "="; break;
    case Op::NotEqual: op = "<>"; break;
    case Op::Less: op = "<"; break;
    case Op::LessOrEqual: op = "<="; break;
    case Op::Greater: op = ">"; break;
    case Op::GreaterOrEqual: op = ">="; break;
    default: break;
    }
    // Each comparison adds exactly one placeholder, and values are pushed in the order their
    // placeholders appear. bindAll relies on that order.
    sql += "(" + col + " " + op + " ?)";
    params.push_back(std::move(*v));
    return true;
}

// Reads a blob or text column as raw bytes. sqlite3_column_blob is called before
// sqlite3_column_bytes, as SQLite requires, and a null pointer or a zero length both give an empty
// string.
std::string columnBytes(sqlite3_stmt* stmt, int col)
{
    const void* p = sqlite3_column_blob(stmt, col);
    const int n = sqlite3_column_bytes(stmt, col);
    if (!p || n <= 0)
        return {};
    return std::string(static_cast<const char*>(p), static_cast<std::size_t>(n));
}

// A stored value read as `type`. Values of another storage class (a file written by
// something else, or damaged) are converted where that has a meaning and dropped (no
// value, logged) where not.
StoreValue readColumn(sqlite3_stmt* stmt, int col, const EntityDescription& e,
                      const AttributeDescription& a)
{
    const int kind = sqlite3_column_type(stmt, col);
    // NULL reads as no value for every type and is not logged.
    if (kind == SQLITE_NULL)
        return {};
    switch (a.type) {
    case AttributeType::Integer:
        if (kind == SQLITE_INTEGER)
            return StoreValue(static_cast<std::int64_t>(sqlite3_column_int64(stmt, col)));
        if (kind == SQLITE_FLOAT) {
            const double d = sqlite3_column_double(stmt, col);
            // Only a finite double strictly inside about ±9.2e18 is truncated to an integer,
            // because converting a value outside int64's range is undefined. 3.9 reads as 3; 1e19
            // is dropped.
            if (std::isfinite(d) && d > -9.2e18 && d < 9.2e18)
                return StoreValue(static_cast<std::int64_t>(d));
            break;
        }
        if (kind == SQLITE_TEXT)
            return StoreValue(integerFromText(columnBytes(stmt, col)));
        break;
    case AttributeType::Boolean:
        if (kind == SQLITE_INTEGER)
            return StoreValue(sqlite3_column_int64(stmt, col) != 0);
        if (kind == SQLITE_FLOAT)
            return StoreValue(sqlite3_column_double(stmt, col) != 0.0);
        if (kind == SQLITE_TEXT)
            return StoreValue(boolFromText(columnBytes(stmt, col)));
        break;
    case AttributeType::Text:
        if (kind == SQLITE_INTEGER)
            return StoreValue(std::to_string(sqlite3_column_int64(stmt, col)));
        // Every storage class other than integer is returned as its bytes, so blobs and the text
        // form of floats both read as text.
        return StoreValue(columnBytes(stmt, col));
    case AttributeType::ArchivedList:
        if (kind == SQLITE_BLOB || kind == SQLITE_TEXT) {
            // Bytes that do not decode fall through to the log and an empty value.
            if (auto list = decodeArchivedList(columnBytes(stmt, col)))
                return StoreValue(std::move(*list));
        }
        break;
    }
    logError(kStoreTag,
             e.name + "." + a.name + ": a stored value that is not of its type; read as none");
    return {};
}

} // namespace

// Wraps an identifier in double quotes, the form in which table and column names are written
// throughout.
std::string quoted(const std::string& name)
{
    return "\"" + name + "\"";
}

StoreStatus statusOf(sqlite3* db, int rc, const std::string& what)
{
    StoreStatus s;
    // Extended result codes keep the primary code in the low byte, so masking with 0xFF maps, for
    // example, SQLITE_CORRUPT_VTAB to SQLITE_CORRUPT.
    const int primary = rc & 0xFF;
    s.error = primary == SQLITE_CORRUPT  ? StoreError::Damaged
              : primary == SQLITE_NOTADB ? StoreError::NotAStore
                                         : StoreError::Failed;
    // With a connection, the message is that connection's latest error text; without one, it is
    // SQLite's generic text for rc.
    s.message = what + ": " + (db ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
    return s;
}

// Cached statements are finalized before the connection is closed, because sqlite3_close will not
// close a connection that still has unfinalized statements.
Connection::~Connection()
{
    for (auto& [sql, stmt] : cache_)
        sqlite3_finalize(stmt);
    sqlite3_close(db_);
}

// Returns the cached statement for this text when there is one and it is not in the middle of a
// step; otherwise prepares a new one. A new statement is cached only when the text has no cache
// entry yet and contains no "IN (", since IN lists vary with their length. Any other new statement
// is marked owned, and its Statement finalizes it.
sqlite3_stmt* Connection::prepare(const std::string& sql, bool& owned, StoreStatus& status)
{
    owned = false;
    auto it = cache_.find(sql);
    if (it != cache_.end() && !sqlite3_stmt_busy(it->second))
        return it->second;
    sqlite3_stmt* stmt = nullptr;
    const int rc =
        sqlite3_prepare_v2(db_, sql.c_str(), static_cast<int>(sql.size()), &stmt, nullptr);
    if (rc != SQLITE_OK) {
        status = statusOf(db_, rc, "preparing a statement");
        // Finalizing a null statement does nothing, so this line covers both outcomes of a failed
        // prepare.
        sqlite3_finalize(stmt);
        return nullptr;
    }
    if (it == cache_.end() && sql.find("IN (") == std::string::npos) {
        cache_.emplace(sql, stmt);
    } else {
        owned = true;
    }
    return stmt;
}

StoreStatus Connection::exec(const std::string& sql)
{
    char* err = nullptr;
    // Runs one or more statements that return no rows. The error text that sqlite3_exec allocates
    // replaces the generic message and is released with sqlite3_free, which accepts null.
    const int rc = sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &err);
    StoreStatus s;
    if (rc != SQLITE_OK) {
        // Without a connection, statusOf picks the error kind from rc alone; its message is
        // replaced on the next line.
        s = statusOf(nullptr, rc, "\"" + sql + "\"");
        s.message = "\"" + sql + "\": " + (err ? err : sqlite3_errstr(rc));
    }
    sqlite3_free(err);
    return s;
}

Statement::Statement(Connection& connection, const std::string& sql) : connection_(connection)
{
    // On failure stmt_ stays null and the reason sits in status_, so callers check ok() before
    // binding.
    stmt_ = connection.prepare(sql, owned_, status_);
}

Statement::~Statement()
{
    if (!stmt_)
        return;
    // An owned statement is finalized. A cached one is reset and its bindings are cleared, so the
    // next user of the same text starts clean and the bound values are released.
    if (owned_) {
        sqlite3_finalize(stmt_);
    } else {
        sqlite3_reset(stmt_);
        sqlite3_clear_bindings(stmt_);
    }
}

void Statement::bindInteger(int index, std::int64_t value)
{
    sqlite3_bind_int64(stmt_, index, value);
}

void Statement::bind(int index, const StoreValue& v)
{
    if (const auto* i = v.integer()) {
        sqlite3_bind_int64(stmt_, index, *i);
    } else if (const auto* b = v.boolean()) {
        sqlite3_bind_int64(stmt_, index, *b ? 1 : 0);
    } else if (const auto* t = v.text()) {
        // SQLITE_TRANSIENT makes SQLite copy the text at bind time, so the string need not outlive
        // the step.
        sqlite3_bind_text64(stmt_, index, t->data(), t->size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    } else if (const auto* l = v.list()) {
        const std::string bytes = encodeArchivedList(*l);
        // bytes is a local, so SQLITE_TRANSIENT has SQLite copy it before it is destroyed.
        sqlite3_bind_blob64(stmt_, index, bytes.data(), bytes.size(), SQLITE_TRANSIENT);
    } else {
        sqlite3_bind_null(stmt_, index);
    }
}

// Binds the values to consecutive 1-based indexes from first and returns the next free index, so
// callers can append more bindings; three values bound from 1 return 4.
int Statement::bindAll(const std::vector<StoreValue>& values, int first)
{
    for (const auto& v : values)
        bind(first++, v);
    return first;
}

int Statement::step()
{
    const int rc = sqlite3_step(stmt_);
    // Only errors are recorded; SQLITE_ROW and SQLITE_DONE leave status_ as it was.
    if (rc != SQLITE_ROW && rc != SQLITE_DONE)
        status_ = statusOf(connection_.db(), rc, "running a statement");
    return rc;
}

} // namespace detail

// --- Objects ---------------------------------------------------------------------

struct ManagedObject::Private {
    std::shared_ptr<const ObjectModel> model;
    const EntityDescription* entity = nullptr;
    // Held weakly, so an object that outlives its context can detect that the context has ended
    // instead of keeping it alive.
    std::weak_ptr<detail::ContextCore> context;
    bool detached = false;
    bool main = false;
    // Stays 0 until the row is inserted; flush then assigns the rowid.
    std::int64_t pk = 0;
    // Set by insert and cleared by flush once the row exists. While it is set, markDirty does not
    // queue the object, because the pending insert writes every value anyway.
    bool pendingInsert = false;
    bool deleted = false;
    bool queued = false; // in the context's dirty list
    std::map<std::string, StoreValue> values;
    struct Link {
        std::int64_t pk = 0;
        ObjectRef strong;                  // a target without a key yet, or a detached one
        std::weak_ptr<ManagedObject> weak; // a detached target that points back
    };
    std::map<std::string, Link> toOne;
    // Used only by detached records; attached to-many reads query the database.
    std::map<std::string, std::vector<ObjectRef>> detachedToMany;
    // The attribute and to-one keys changed since the last write. Flush turns them into the SET
    // list of an UPDATE.
    std::set<std::string> dirtyKeys;

    // A strong link wins; otherwise the weak back-link is used, which gives null once its target
    // is gone.
    ObjectRef linked(const Link& l) const { return l.strong ? l.strong : l.weak.lock(); }
};

ManagedObject::ManagedObject(std::unique_ptr<Private> p) : d_(std::move(p)) {}
ManagedObject::~ManagedObject() = default;

namespace {

// Creates a bare object with no context and no key; callers set its detached flag, context or key.
ObjectRef newObject(std::shared_ptr<const ObjectModel> model, const EntityDescription* entity)
{
    auto p = std::make_unique<ManagedObject::Private>();
    p->model = std::move(model);
    p->entity = entity;
    return ObjectRef(new ManagedObject(std::move(p)));
}

} // namespace

ObjectRef ManagedObject::makeDetached(std::shared_ptr<const ObjectModel> model,
                                      const std::string& entity)
{
    const EntityDescription* e = model ? model->entity(entity) : nullptr;
    if (!e) {
        logError(detail::kStoreTag, "no entity \"" + entity + "\" to make a detached record of");
        return nullptr;
    }
    auto obj = newObject(std::move(model), e);
    obj->d_->detached = true;
    // Attributes start at their default values, as for an insert; relationships start empty.
    for (const auto& a : e->attributes)
        obj->d_->values[a.name] = a.defaultValue;
    return obj;
}

const std::string& ManagedObject::entityName() const
{
    return d_->entity->name;
}

bool ManagedObject::isDetached() const
{
    return d_->detached;
}

bool ManagedObject::isDeleted() const
{
    return d_->deleted;
}

ObjectID ManagedObject::objectID()
{
    // A record not yet inserted has no key, so its context is flushed first to give it one. If the
    // context has ended or the flush does nothing, the key stays 0.
    if (d_->pendingInsert) {
        if (auto ctx = d_->context.lock()) {
            std::lock_guard lock(ctx->mutex);
            ctx->flush();
        }
    }
    return {d_->entity->name, d_->pk};
}

StoreValue ManagedObject::value(const std::string& key) const
{
    if (!d_->entity->attribute(key)) {
        logError(detail::kStoreTag, d_->entity->name + ": no attribute \"" + key + "\"");
        return {};
    }
    auto it = d_->values.find(key);
    // A known attribute with no stored value reads as no value.
    return it == d_->values.end() ? StoreValue() : it->second;
}

std::int64_t ManagedObject::integer(const std::string& key) const
{
    const StoreValue v = value(key);
    // A boolean reads as 1 or 0. Text, lists and no value all read as 0.
    if (const auto* i = v.integer())
        return *i;
    if (const auto* b = v.boolean())
        return *b ? 1 : 0;
    return 0;
}

bool ManagedObject::boolean(const std::string& key) const
{
    const StoreValue v = value(key);
    // An integer reads as true when it is non-zero; any other value that is not a boolean reads as
    // false.
    if (const auto* b = v.boolean())
        return *b;
    if (const auto* i = v.integer())
        return *i != 0;
    return false;
}

std::optional<std::string> ManagedObject::text(const std::string& key) const
{
    const StoreValue v = value(key);
    if (const auto* t = v.text())
        return *t;
    return std::nullopt;
}

StoreValue::List ManagedObject::list(const std::string& key) const
{
    const StoreValue v = value(key);
    if (const auto* l = v.list())
        return *l;
    return {};
}

namespace {

// The context of a unit's object that may change, or none (logged) with the reason.
std::shared_ptr<detail::ContextCore> writableContext(const ManagedObject::Private& d,
                                                     const char* what)
{
    // Checks, in order: a deleted record, an ended or inactive context, then the read-only main
    // context. Only the last check records a failure on the context; the first two only log.
    if (d.deleted) {
        logError(detail::kStoreTag,
                 std::string(what) + ": the " + d.entity->name + " record was deleted");
        return nullptr;
    }
    auto ctx = d.context.lock();
    if (!ctx || !ctx->active) {
        logError(detail::kStoreTag, std::string(what) + ": the unit of work of this " +
                                        d.entity->name +
                                        " record has ended; changes go into a unit of work");
        return nullptr;
    }
    if (ctx->main) {
        ctx->fail({StoreError::ReadOnly,
                   std::string(what) + ": records of the main context are read-only"});
        return nullptr;
    }
    return ctx;
}

} // namespace

bool ManagedObject::setValue(const std::string& key, StoreValue v)
{
    const AttributeDescription* a = d_->entity->attribute(key);
    if (!a) {
        logError(detail::kStoreTag, d_->entity->name + ": no attribute \"" + key + "\"");
        return false;
    }
    // The type is checked before anything is stored, so a rejected value leaves the object
    // unchanged.
    if (!fitsAttributeType(a->type, v)) {
        logError(detail::kStoreTag, d_->entity->name + "." + key + ": a value of another type");
        return false;
    }
    // A detached record only keeps the value and is not marked dirty, since it has no context to
    // write it.
    if (d_->detached) {
        d_->values[key] = std::move(v);
        return true;
    }
    auto ctx = writableContext(*d_, "setting a value");
    if (!ctx)
        return false;
    // The change is made under the context's mutex, so flush, which reads values and dirtyKeys,
    // never sees a half-made change.
    std::lock_guard lock(ctx->mutex);
    d_->values[key] = std::move(v);
    d_->dirtyKeys.insert(key);
    ctx->markDirty(shared_from_this());
    return true;
}

namespace {

const RelationshipDescription* relationshipOf(const ManagedObject::Private& d,
                                              const std::string& key, bool toMany)
{
    // Finds a relationship of the requested kind. A to-many key asked for as to-one, or the
    // reverse, is logged as missing.
    const RelationshipDescription* r = d.entity->relationship(key);
    if (!r || r->toMany != toMany) {
        logError(detail::kStoreTag, d.entity->name + ": no " + (toMany ? "to-many" : "to-one") +
                                        " relationship \"" + key + "\"");
        return nullptr;
    }
    return r;
}

} // namespace

ObjectRef ManagedObject::object(const std::string& key)
{
    const RelationshipDescription* r = relationshipOf(*d_, key, false);
    if (!r)
        return nullptr;
    auto it = d_->toOne.find(key);
    if (it == d_->toOne.end())
        return nullptr;
    if (d_->detached)
        return d_->linked(it->second);
    // A strongly held target, one that is unsaved or was just linked, is returned as it is unless
    // it has been deleted.
    if (it->second.strong && !it->second.strong->d_->deleted)
        return it->second.strong;
    // A key of 0 at this point means there is no link, or a link that a delete has cleared.
    if (it->second.pk == 0)
        return nullptr;
    auto ctx = d_->context.lock();
    if (!ctx) {
        logError(detail::kStoreTag,
                 d_->entity->name + "." + key + ": read after its context ended");
        return nullptr;
    }
    std::lock_guard lock(ctx->mutex);
    // Looked up by key through the context. In a unit this returns the registered instance; the
    // main context reads the row afresh.
    return ctx->objectWithID(r->destination, it->second.pk);
}

bool ManagedObject::setObject(const std::string& key, const ObjectRef& target)
{
    const RelationshipDescription* r = relationshipOf(*d_, key, false);
    if (!r)
        return false;
    if (target && target->entityName() != r->destination) {
        logError(detail::kStoreTag, d_->entity->name + "." + key + ": a " + target->entityName() +
                                        " is no " + r->destination);
        return false;
    }
    auto self = shared_from_this();
    if (d_->detached) {
        if (target && !target->d_->detached) {
            logError(detail::kStoreTag,
                     d_->entity->name + "." + key + ": a detached record links detached ones");
            return false;
        }
        Private::Link& link = d_->toOne[key];
        // Relinking a detached record first takes it out of the old target's inverse list, so the
        // record sits in at most one such list.
        if (ObjectRef old = d_->linked(link); old && !r->inverse.empty()) {
            auto& list = old->d_->detachedToMany[r->inverse];
            list.erase(std::remove(list.begin(), list.end(), self), list.end());
        }
        link = {};
        if (target) {
            if (r->inverse.empty()) {
                link.strong = target;
            } else {
                // The target's list holds this record: a strong link back would be a cycle.
                link.weak = target;
                target->d_->detachedToMany[r->inverse].push_back(self);
            }
        }
        return true;
    }
    auto ctx = writableContext(*d_, "setting a relationship");
    if (!ctx)
        return false;
    std::lock_guard lock(ctx->mutex);
    // Linking to a record of another unit, or to a deleted one, would write a key that this unit
    // does not hold, so the unit fails.
    if (target && (target->d_->context.lock() != ctx || target->d_->deleted)) {
        ctx->fail({StoreError::BadRequest,
                   d_->entity->name + "." + key + ": the record is not of this unit of work"});
        return false;
    }
    Private::Link& link = d_->toOne[key];
    // With an inverse, the to-many sides of both the old and the new target change, so each is
    // noted for the change report. The write itself touches only this record's column.
    if (!r->inverse.empty()) {
        if (link.strong)
            ctx->noteTouched(link.strong);
        else if (link.pk != 0)
            ctx->noteTouched(r->destination, link.pk);
        if (target)
            ctx->noteTouched(target);
    }
    link = {};
    if (target) {
        link.pk = target->d_->pk;
        // An unsaved target has no key yet; the strong reference keeps it so that flush can write
        // its key later.
        if (link.pk == 0)
            link.strong = target; // written once the target has its key
    }
    d_->dirtyKeys.insert(key);
    ctx->markDirty(self);
    return true;
}

std::vector<ObjectRef> ManagedObject::objects(const std::string& key)
{
    const RelationshipDescription* r = relationshipOf(*d_, key, true);
    if (!r)
        return {};
    if (d_->detached) {
        auto it = d_->detachedToMany.find(key);
        return it == d_->detachedToMany.end() ? std::vector<ObjectRef>{} : it->second;
    }
    auto ctx = d_->context.lock();
    if (!ctx) {
        logError(detail::kStoreTag,
                 d_->entity->name + "." + key + ": read after its context ended");
        return {};
    }
    std::lock_guard lock(ctx->mutex);
    // A unit writes its unsaved changes first, so the query sees links that were set only in
    // memory.
    if (!ctx->main && !ctx->flush())
        return {};
    // A record that is unwritten or deleted has no rows pointing at it.
    if (d_->pk == 0 || d_->deleted)
        return {};
    const EntityDescription* dest = ctx->entity(r->destination);
    if (!dest)
        return {};
    // The to-many side is computed by querying the destination table for rows whose inverse column
    // holds this key. A failed query gives an empty list.
    return ctx->objectsPointingAt(*dest, r->inverse, d_->pk).value_or(std::vector<ObjectRef>{});
}

bool ManagedObject::addObject(const std::string& key, const ObjectRef& target)
{
    const RelationshipDescription* r = relationshipOf(*d_, key, true);
    if (!r || !target)
        return false;
    // Adding sets the target's inverse to-one link to this record, so a to-many relationship is
    // stored only as the column on the other side.
    return target->setObject(r->inverse, shared_from_this());
}

bool ManagedObject::removeObject(const std::string& key, const ObjectRef& target)
{
    const RelationshipDescription* r = relationshipOf(*d_, key, true);
    if (!r || !target)
        return false;
    auto it = target->d_->toOne.find(r->inverse);
    // A target with no link on the inverse side is not in the relationship, and that counts as
    // done.
    if (it == target->d_->toOne.end())
        return true;
    const auto& link = it->second;
    // The target belongs here if its link holds this very instance or, once this record has a key,
    // this record's key.
    const bool here = target->d_->linked(link).get() == this || (d_->pk != 0 && link.pk == d_->pk);
    if (!here)
        return true; // not in this relationship: nothing to take out
    return target->setObject(r->inverse, nullptr);
}

// --- Contexts ----------------------------------------------------------------------

namespace detail {

std::unique_ptr<ObjectContext> ContextCore::wrap(std::shared_ptr<ContextCore> core)
{
    return std::unique_ptr<ObjectContext>(new ObjectContext(std::move(core)));
}

// Records the error. Only a unit becomes failed; after that, flush and checkActive refuse all
// further work, while the main context keeps reading.
void ContextCore::fail(StoreStatus status)
{
    logError(kStoreTag, status.message);
    lastError = std::move(status);
    if (!main)
        failed = true;
}

bool ContextCore::checkActive()
{
    if (failed)
        return false;
    // The store's closed flag is read atomically, so a store closed elsewhere stops this context
    // at its next call.
    if (!active || (store && store->closed.load())) {
        fail({StoreError::Closed, "the store is closed or the unit of work has ended"});
        return false;
    }
    return true;
}

bool ContextCore::checkWritable(const char* what)
{
    if (!checkActive())
        return false;
    if (main) {
        fail({StoreError::ReadOnly,
              std::string(what) + ": the main context only reads; changes go into a unit of work"});
        return false;
    }
    return true;
}

std::optional<Condition> ContextCore::condition(const EntityDescription& e,
                                                const Predicate& predicate)
{
    // Compiles a predicate into a WHERE fragment and its bound values. A compile error fails the
    // context as a bad request.
    Condition c;
    std::string error;
    if (!compile(e, predicate, c.sql, c.values, error)) {
        fail({StoreError::BadRequest, error});
        return std::nullopt;
    }
    return c;
}

const EntityDescription* ContextCore::entity(const std::string& name)
{
    const EntityDescription* e = model->entity(name);
    if (!e)
        fail({StoreError::BadRequest, "no entity \"" + name + "\""});
    return e;
}

void ContextCore::markDirty(const ObjectRef& object)
{
    auto& d = *object->d_;
    // The queued flag keeps an object in the dirty list at most once per pass. A pending insert is
    // not queued, because the insert writes every column.
    if (d.queued || d.pendingInsert)
        return;
    d.queued = true;
    dirty.push_back(object);
}

void ContextCore::noteTouched(const ObjectRef& object)
{
    touched.push_back(object);
}

void ContextCore::noteTouched(const std::string& entity, std::int64_t pk)
{
    touchedIds.emplace_back(entity, pk);
}

namespace {

void noteUpdated(StoreChanges& changes, const std::string& entity, std::int64_t pk)
{
    // A record this unit inserted stays reported only as inserted, so it never appears in both
    // sets.
    auto ins = changes.inserted.find(entity);
    if (ins != changes.inserted.end() && ins->second.count(pk))
        return;
    changes.updated[entity].insert(pk);
}

} // namespace

bool ContextCore::flush()
{
    // Two passes. Inserts run first, so every new record has a key. Updates of the dirty keys
    // follow, including links to records that were inserted later in the first pass. The first
    // failure fails the unit and stops the flush.
    if (main)
        return true;
    if (failed)
        return false;
    auto inserts = std::move(pendingInserts);
    // A moved-from vector is valid but unspecified; clear makes it empty before new entries can
    // arrive.
    pendingInserts.clear();
    for (const auto& obj : inserts) {
        auto& d = *obj->d_;
        // A record deleted before it was ever written needs no row.
        if (d.deleted)
            continue;
        const EntityDescription& e = *d.entity;
        const auto cols = columnNames(e);
        std::string sql = "INSERT INTO " + quoted(e.name);
        // An entity with no columns still gets a row, so that it has a key.
        if (cols.empty()) {
            sql += " DEFAULT VALUES";
        } else {
            sql += " (";
            for (std::size_t i = 0; i < cols.size(); ++i)
                sql += (i ? "," : "") + quoted(cols[i]);
            sql += ") VALUES (" + placeholders(cols.size()) + ")";
        }
        Statement st(*connection, sql);
        if (!st.ok()) {
            fail(st.status());
            return false;
        }
        int i = 1;
        std::set<std::string> keep;
        for (const auto& a : e.attributes) {
            auto it = d.values.find(a.name);
            st.bind(i++, it == d.values.end() ? StoreValue() : it->second);
        }
        for (const auto& r : e.relationships) {
            if (r.toMany)
                continue;
            auto it = d.toOne.find(r.name);
            std::int64_t target = 0;
            if (it != d.toOne.end()) {
                // A target that still has no key is written as NULL for now, and its relationship
                // is kept dirty so the update pass writes the link once the target has its key.
                // For example, when new A links new B and A is inserted before B.
                if (it->second.strong && it->second.strong->d_->pk == 0)
                    keep.insert(r.name); // its target is written later in this pass
                else if (it->second.strong)
                    target = it->second.strong->d_->deleted ? 0 : it->second.strong->d_->pk;
                else
                    target = it->second.pk;
            }
            if (target)
                st.bindInteger(i++, target);
            else
                st.bind(i++, StoreValue());
        }
        if (st.step() != SQLITE_DONE) {
            fail(st.status());
            return false;
        }
        // The rowid of the row just inserted becomes the record's key, and the object is
        // registered under it, so reads in this unit return the same instance.
        d.pk = sqlite3_last_insert_rowid(connection->db());
        d.pendingInsert = false;
        registered[{e.name, d.pk}] = obj;
        changes.inserted[e.name].insert(d.pk);
        d.dirtyKeys = std::move(keep);
        if (!d.dirtyKeys.empty()) {
            // Requeued so the update pass further down in this same flush writes the deferred
            // links.
            d.queued = true;
            dirty.push_back(obj);
        }
    }

    auto updates = std::move(dirty);
    dirty.clear();
    for (const auto& obj : updates) {
        auto& d = *obj->d_;
        // Cleared for every object taken from the list, so a later change queues it again.
        d.queued = false;
        // Skips deleted records, records with nothing to write and records without a key.
        if (d.deleted || d.dirtyKeys.empty() || d.pk == 0)
            continue;
        const EntityDescription& e = *d.entity;
        std::string sql = "UPDATE " + quoted(e.name) + " SET ";
        bool first = true;
        // dirtyKeys is a std::set, so the SET list here and the binding loop below walk it in the
        // same order.
        for (const auto& key : d.dirtyKeys) {
            sql += (first ? "" : ",") + quoted(key) + "=?";
            first = false;
        }
        sql += " WHERE \"Z_PK\"=?";
        Statement st(*connection, sql);
        if (!st.ok()) {
            fail(st.status());
            return false;
        }
        int i = 1;
        for (const auto& key : d.dirtyKeys) {
            if (e.attribute(key)) {
                st.bind(i++, d.values[key]);
                continue;
            }
            auto& link = d.toOne[key];
            // A strongly held target has its key by now. The link switches to that key, or to none
            // if the target was deleted, and lets go of the object.
            if (link.strong) {
                link.pk = link.strong->d_->deleted ? 0 : link.strong->d_->pk;
                link.strong.reset();
            }
            if (link.pk)
                st.bindInteger(i++, link.pk);
            else
                st.bind(i++, StoreValue());
        }
        // The record's key binds after all the SET values, matching the WHERE placeholder at the
        // end.
        st.bindInteger(i, d.pk);
        if (st.step() != SQLITE_DONE) {
            fail(st.status());
            return false;
        }
        d.dirtyKeys.clear();
        noteUpdated(changes, e.name, d.pk);
    }

    // Touched records are reported as updated once the writes are done, since their inverse
    // to-many side changed. Deleted and unsaved ones are left out.
    for (const auto& t : touched) {
        if (!t->d_->deleted && t->d_->pk)
            noteUpdated(changes, t->entityName(), t->d_->pk);
    }
    for (const auto& [entityName, pk] : touchedIds)
        noteUpdated(changes, entityName, pk);
    touched.clear();
    touchedIds.clear();
    return true;
}

ObjectRef ContextCore::insert(const std::string& entityName)
{
    if (!checkWritable("inserting a record"))
        return nullptr;
    const EntityDescription* e = entity(entityName);
    if (!e)
        return nullptr;
    auto obj = newObject(model, e);
    auto& d = *obj->d_;
    d.context = weak_from_this();
    d.pendingInsert = true;
    for (const auto& a : e->attributes)
        d.values[a.name] = a.defaultValue;
    // The new object has no row yet; it waits in pendingInserts until the next flush.
    pendingInserts.push_back(obj);
    // A cached full count is raised for the new record, so count stays right without a query. An
    // entity that has not been counted yet stays uncached.
    if (auto it = counts.find(e->name); it != counts.end())
        ++it->second;
    return obj;
}

ObjectRef ContextCore::objectFromRow(sqlite3_stmt* stmt, const EntityDescription& e)
{
    const std::int64_t pk = sqlite3_column_int64(stmt, 0);
    // In a unit, an already registered object is returned as it is, with its unsaved changes, and
    // the row is ignored. The main context builds a new object for every row.
    if (!main) {
        if (auto it = registered.find({e.name, pk}); it != registered.end())
            return it->second;
    }
    auto obj = newObject(model, &e);
    auto& d = *obj->d_;
    d.context = weak_from_this();
    d.main = main;
    d.pk = pk;
    int col = 1;
    for (const auto& a : e.attributes)
        d.values[a.name] = readColumn(stmt, col++, e, a);
    for (const auto& r : e.relationships) {
        if (r.toMany)
            continue;
        // A NULL or non-integer relationship column leaves no link.
        if (sqlite3_column_type(stmt, col) == SQLITE_INTEGER)
            d.toOne[r.name].pk = sqlite3_column_int64(stmt, col);
        ++col;
    }
    if (!main)
        registered[{e.name, pk}] = obj;
    return obj;
}

std::optional<std::vector<ObjectRef>> ContextCore::fetch(const FetchRequest& request)
{
    if (!checkActive())
        return std::nullopt;
    const EntityDescription* e = entity(request.entity);
    if (!e)
        return std::nullopt;
    if (request.offset < 0 || request.limit < 0) {
        fail({StoreError::BadRequest, "a negative offset or limit"});
        return std::nullopt;
    }
    const auto cond = condition(*e, request.predicate);
    if (!cond)
        return std::nullopt;
    std::string order;
    for (const auto& s : request.sort) {
        const AttributeDescription* a = e->attribute(s.key);
        // Only attributes can be sort keys, and lists cannot be ordered.
        if (!a || a->type == AttributeType::ArchivedList) {
            fail({StoreError::BadRequest, e->name + ": cannot sort by \"" + s.key + "\""});
            return std::nullopt;
        }
        order += quoted(s.key) + (s.ascending ? " ASC," : " DESC,");
    }
    // The key comes last to break ties, so the order, and with it offset paging, is stable.
    order += "\"Z_PK\" ASC";
    // The flush comes after the request is checked and before the query, so the results include
    // this unit's unsaved inserts and changes.
    if (!flush())
        return std::nullopt;
    const std::string sql = "SELECT " + selectList(*e) + " FROM " + quoted(e->name) + " WHERE " +
                            cond->sql + " ORDER BY " + order + " LIMIT ? OFFSET ?";
    Statement st(*connection, sql);
    if (!st.ok()) {
        fail(st.status());
        return std::nullopt;
    }
    int i = st.bindAll(cond->values, 1);
    // A limit of 0 means no limit; SQLite treats a negative LIMIT as unbounded.
    st.bindInteger(i++, request.limit > 0 ? request.limit : -1);
    st.bindInteger(i, request.offset);
    std::vector<ObjectRef> out;
    int rc;
    while ((rc = st.step()) == SQLITE_ROW)
        out.push_back(objectFromRow(st.get(), *e));
    if (rc != SQLITE_DONE) {
        fail(st.status());
        return std::nullopt;
    }
    return out;
}

std::optional<std::int64_t> ContextCore::count(const std::string& entityName,
                                               const Predicate& predicate)
{
    if (!checkActive())
        return std::nullopt;
    const EntityDescription* e = entity(entityName);
    if (!e)
        return std::nullopt;
    const bool all = predicate.op() == Predicate::Op::True;
    // A unit holds the write lock: nobody else changes the table, so a count once
    // taken is kept up to date by the unit's own inserts and deletes.
    if (!main && all) {
        if (auto it = counts.find(e->name); it != counts.end())
            return it->second;
    }
    const auto cond = condition(*e, predicate);
    if (!cond)
        return std::nullopt;
    if (!flush())
        return std::nullopt;
    Statement st(*connection, "SELECT count(*) FROM " + quoted(e->name) + " WHERE " + cond->sql);
    if (!st.ok()) {
        fail(st.status());
        return std::nullopt;
    }
    st.bindAll(cond->values, 1);
    if (st.step() != SQLITE_ROW) {
        fail(st.status());
        return std::nullopt;
    }
    const std::int64_t n = sqlite3_column_int64(st.get(), 0);
    // Only an unconditioned count taken in a unit is cached.
    if (!main && all)
        counts[e->name] = n;
    return n;
}

ObjectRef ContextCore::objectWithID(const std::string& entityName, std::int64_t pk)
{
    if (!checkActive())
        return nullptr;
    const EntityDescription* e = entity(entityName);
    // A key below 1 finds nothing and is not queried.
    if (!e || pk <= 0)
        return nullptr;
    // The flush comes first, so a record inserted in memory by this unit is found under its new
    // key.
    if (!flush())
        return nullptr;
    if (!main) {
        if (auto it = registered.find({e->name, pk}); it != registered.end())
            return it->second;
    }
    Statement st(*connection,
                 "SELECT " + selectList(*e) + " FROM " + quoted(e->name) + " WHERE \"Z_PK\"=?");
    if (!st.ok()) {
        fail(st.status());
        return nullptr;
    }
    st.bindInteger(1, pk);
    const int rc = st.step();
    if (rc == SQLITE_ROW)
        return objectFromRow(st.get(), *e);
    if (rc != SQLITE_DONE)
        fail(st.status());
    return nullptr;
}

std::optional<std::vector<ObjectRef>> ContextCore::objectsPointingAt(const EntityDescription& dest,
                                                                     const std::string& inverse,
                                                                     std::int64_t pk)
{
    // Reads the rows of dest whose inverse column holds pk, in key order. This does not flush;
    // callers flush beforehand.
    Statement st(*connection, "SELECT " + selectList(dest) + " FROM " + quoted(dest.name) +
                                  " WHERE " + quoted(inverse) + "=? ORDER BY \"Z_PK\"");
    if (!st.ok()) {
        fail(st.status());
        return std::nullopt;
    }
    st.bindInteger(1, pk);
    std::vector<ObjectRef> out;
    int rc;
    while ((rc = st.step()) == SQLITE_ROW)
        out.push_back(objectFromRow(st.get(), dest));
    if (rc != SQLITE_DONE) {
        fail(st.status());
        return std::nullopt;
    }
    return out;
}

namespace {

// `select` of the rows of `e` whose `where` column is one of `ids`, non-null values only.
std::optional<std::vector<std::int64_t>> columnWhereIn(ContextCore& ctx, const EntityDescription& e,
                                                       const std::string& select,
                                                       const std::string& where,
                                                       const std::vector<std::int64_t>& ids)
{
    std::vector<std::int64_t> out;
    // Splits ids into lists of at most kInChunk; for example, 1200 ids run as 500, 500 and 200.
    // Results are appended in chunk order.
    for (std::size_t at = 0; at < ids.size(); at += kInChunk) {
        const std::size_t n = std::min(kInChunk, ids.size() - at);
        Statement st(*ctx.connection, "SELECT " + quoted(select) + " FROM " + quoted(e.name) +
                                          " WHERE " + quoted(where) + " IN (" + placeholders(n) +
                                          ")");
        if (!st.ok()) {
            ctx.fail(st.status());
            return std::nullopt;
        }
        for (std::size_t i = 0; i < n; ++i)
            st.bindInteger(static_cast<int>(i + 1), ids[at + i]);
        int rc;
        while ((rc = st.step()) == SQLITE_ROW) {
            // NULL values of the selected column are left out.
            if (sqlite3_column_type(st.get(), 0) == SQLITE_INTEGER)
                out.push_back(sqlite3_column_int64(st.get(), 0));
        }
        if (rc != SQLITE_DONE) {
            ctx.fail(st.status());
            return std::nullopt;
        }
    }
    return out;
}

// Runs `head` + " IN (...)" over `ids` in chunks.
bool runWhereIn(ContextCore& ctx, const std::string& head, const std::vector<std::int64_t>& ids)
{
    // Runs a statement that returns no rows for each chunk. A failure stops the loop, and the
    // chunks before it have already run.
    for (std::size_t at = 0; at < ids.size(); at += kInChunk) {
        const std::size_t n = std::min(kInChunk, ids.size() - at);
        Statement st(*ctx.connection, head + " IN (" + placeholders(n) + ")");
        if (!st.ok()) {
            ctx.fail(st.status());
            return false;
        }
        for (std::size_t i = 0; i < n; ++i)
            st.bindInteger(static_cast<int>(i + 1), ids[at + i]);
        if (st.step() != SQLITE_DONE) {
            ctx.fail(st.status());
            return false;
        }
    }
    return true;
}

} // namespace

std::optional<std::vector<std::int64_t>>
ContextCore::idsWhereIn(const EntityDescription& e, const std::string& column,
                        const std::vector<std::int64_t>& ids)
{
    return columnWhereIn(*this, e, "Z_PK", column, ids);
}

bool ContextCore::deleteIds(const EntityDescription& e, const std::vector<std::int64_t>& all,
                            std::set<std::pair<std::string, std::int64_t>>& seen)
{
    // Deletes records of e and, through cascade rules, their targets, depth first. seen holds
    // every (entity, key) already handled in this delete, so cascade cycles end and no record is
    // processed twice. The order is: cascades, then clearing every to-one link that points at
    // these records, then the rows themselves.
    std::vector<std::int64_t> ids;
    for (auto pk : all) {
        if (seen.insert({e.name, pk}).second)
            ids.push_back(pk);
    }
    // Every key was already handled further up the recursion, so there is nothing left to do.
    if (ids.empty())
        return true;
    for (const auto& r : e.relationships) {
        const EntityDescription* dest = model->entity(r.destination);
        if (!dest || r.deleteRule != DeleteRule::Cascade)
            continue;
        // A to-many cascade finds destination rows whose inverse column holds these keys; a to-one
        // cascade reads this entity's own link column.
        auto targets = r.toMany ? columnWhereIn(*this, *dest, "Z_PK", r.inverse, ids)
                                : columnWhereIn(*this, e, r.name, "Z_PK", ids);
        if (!targets || !deleteIds(*dest, *targets, seen))
            return false;
    }
    // Every link to these records is cleared, whichever side keeps it.
    for (const auto& x : model->entities) {
        for (const auto& rr : x.relationships) {
            if (rr.toMany || rr.destination != e.name)
                continue;
            // The affected rows are read before the update, so each one can be reported and its
            // in-memory link cleared.
            auto affected = columnWhereIn(*this, x, "Z_PK", rr.name, ids);
            if (!affected)
                return false;
            if (affected->empty())
                continue;
            if (!runWhereIn(*this,
                            "UPDATE " + quoted(x.name) + " SET " + quoted(rr.name) +
                                "=NULL WHERE " + quoted(rr.name),
                            ids))
                return false;
            for (auto pk : *affected) {
                // Records being deleted in this same operation are not reported as updated.
                if (seen.count({x.name, pk}))
                    continue;
                noteUpdated(changes, x.name, pk);
                if (auto it = registered.find({x.name, pk}); it != registered.end()) {
                    auto& link = it->second->d_->toOne[rr.name];
                    // A registered object's link is cleared as well, so object() and a later flush
                    // of that object see no link to the deleted record.
                    link = {};
                }
            }
        }
    }
    if (!runWhereIn(*this, "DELETE FROM " + quoted(e.name) + " WHERE \"Z_PK\"", ids))
        return false;
    for (auto pk : ids) {
        auto ins = changes.inserted.find(e.name);
        if (ins != changes.inserted.end() && ins->second.erase(pk)) {
            // Made and deleted by the same unit: nobody outside saw it.
        } else {
            changes.deleted[e.name].insert(pk);
        }
        // A deleted record is no longer reported as updated.
        if (auto up = changes.updated.find(e.name); up != changes.updated.end())
            up->second.erase(pk);
        if (auto it = registered.find({e.name, pk}); it != registered.end()) {
            // Registered objects are flagged deleted and unregistered, so later changes made
            // through them are refused.
            it->second->d_->deleted = true;
            registered.erase(it);
        }
    }
    return true;
}

std::optional<std::int64_t> ContextCore::deleteWhere(const std::string& entityName,
                                                     const Predicate& predicate)
{
    if (!checkWritable("deleting records"))
        return std::nullopt;
    const EntityDescription* e = entity(entityName);
    if (!e)
        return std::nullopt;
    const auto cond = condition(*e, predicate);
    if (!cond)
        return std::nullopt;
    if (!flush())
        return std::nullopt;
    // The keys are collected in a scope of their own, so the select's statement is reset before
    // deleteIds runs statements that change the table.
    std::vector<std::int64_t> ids;
    {
        Statement st(*connection,
                     "SELECT \"Z_PK\" FROM " + quoted(e->name) + " WHERE " + cond->sql);
        if (!st.ok()) {
            fail(st.status());
            return std::nullopt;
        }
        st.bindAll(cond->values, 1);
        int rc;
        while ((rc = st.step()) == SQLITE_ROW)
            ids.push_back(sqlite3_column_int64(st.get(), 0));
        if (rc != SQLITE_DONE) {
            fail(st.status());
            return std::nullopt;
        }
    }
    std::set<std::pair<std::string, std::int64_t>> seen;
    if (!deleteIds(*e, ids, seen))
        return std::nullopt;
    // Cascades can remove rows of any entity, so every cached count is dropped.
    counts.clear();
    // Returns the number of records matched by the condition; records removed by cascades are not
    // counted.
    return static_cast<std::int64_t>(ids.size());
}

} // namespace detail

ObjectContext::ObjectContext(std::shared_ptr<detail::ContextCore> core) : core_(std::move(core)) {}
ObjectContext::~ObjectContext() = default;

bool ObjectContext::isMainContext() const
{
    return core_->main;
}

ObjectRef ObjectContext::insert(const std::string& entity)
{
    // Each public call takes the core's mutex and delegates to the core.
    std::lock_guard lock(core_->mutex);
    return core_->insert(entity);
}

std::optional<std::vector<ObjectRef>> ObjectContext::fetch(const FetchRequest& request)
{
    std::lock_guard lock(core_->mutex);
    return core_->fetch(request);
}

std::optional<std::int64_t> ObjectContext::count(const std::string& entity,
                                                 const Predicate& predicate)
{
    std::lock_guard lock(core_->mutex);
    return core_->count(entity, predicate);
}

ObjectRef ObjectContext::first(const std::string& entity, const std::string& key,
                               const StoreValue& value)
{
    FetchRequest request;
    request.entity = entity;
    request.predicate = Predicate::equal(key, value);
    request.limit = 1;
    std::lock_guard lock(core_->mutex);
    auto found = core_->fetch(request);
    // A one-row fetch; no match and a failure both give null.
    return found && !found->empty() ? found->front() : nullptr;
}

std::optional<std::int64_t> ObjectContext::deleteWhere(const std::string& entity,
                                                       const Predicate& predicate)
{
    std::lock_guard lock(core_->mutex);
    return core_->deleteWhere(entity, predicate);
}

bool ObjectContext::deleteObject(const ObjectRef& object)
{
    if (!object)
        return false;
    std::lock_guard lock(core_->mutex);
    if (!core_->checkWritable("deleting a record"))
        return false;
    // An object of another context fails this context. So does a detached object, whose context is
    // empty.
    if (object->d_->context.lock() != core_) {
        core_->fail({StoreError::BadRequest, "deleting a record of another context"});
        return false;
    }
    if (object->d_->deleted)
        return true;
    // The flush comes first, so a record inserted only in memory gets the key it is then deleted
    // by.
    if (!core_->flush())
        return false;
    std::set<std::pair<std::string, std::int64_t>> seen;
    if (!core_->deleteIds(*object->d_->entity, {object->d_->pk}, seen))
        return false;
    core_->counts.clear();
    return true;
}

ObjectRef ObjectContext::objectWithID(const ObjectID& id)
{
    std::lock_guard lock(core_->mutex);
    return core_->objectWithID(id.entity, id.primaryKey);
}

ObjectRef ObjectContext::objectInContext(const ObjectRef& object)
{
    // Detached records belong to no context.
    if (!object || object->d_->detached)
        return nullptr;
    if (object->d_->context.lock() == core_)
        return object;
    // A record another unit has not written yet has no key to find it by.
    return objectWithID({object->entityName(), object->d_->pk});
}

bool ObjectContext::save()
{
    std::lock_guard lock(core_->mutex);
    // Saving is a flush: it writes the pending inserts and updates, and returns false once the
    // unit has failed.
    return core_->flush();
}

const StoreStatus& ObjectContext::lastError() const
{
    return core_->lastError;
}

bool ObjectContext::failed() const
{
    return core_->failed;
}

} // namespace platform
