#pragma once

// Internal to Platform/Core: what the object store, its contexts and its objects share.

#include "Platform/Core/ObjectStore.h"
#include "Platform/Core/SerialQueue.h"

#include <sqlite3.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace platform::detail {

inline constexpr const char* kStoreTag = "ObjectStore";

// Marks a file as this store's ('KVS1' in the SQLite header's application id).
inline constexpr std::int32_t kApplicationId = 0x4B565331;

// "\"name\"": names come from a validated model, so they hold no quote.
std::string quoted(const std::string& name);

StoreStatus statusOf(sqlite3* db, int rc, const std::string& what);

// One SQLite connection and its prepared statements, reused by their text.
class Connection {
public:
    Connection(sqlite3* db) : db_(db) {}
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    sqlite3* db() const { return db_; }
    // A statement ready to bind: the cached one, or a fresh one when the cached one is
    // in use. Null on failure (`status` says why).
    sqlite3_stmt* prepare(const std::string& sql, bool& owned, StoreStatus& status);
    // Runs statements without parameters (schema changes, transaction control).
    StoreStatus exec(const std::string& sql);

private:
    sqlite3* db_;
    std::map<std::string, sqlite3_stmt*> cache_;
};

// A statement for one use: reset and unbound (or finalized) when it goes.
class Statement {
public:
    Statement(Connection& connection, const std::string& sql);
    ~Statement();
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    bool ok() const { return stmt_ != nullptr; }
    const StoreStatus& status() const { return status_; }
    sqlite3_stmt* get() const { return stmt_; }
    void bind(int index, const StoreValue& value);
    void bindInteger(int index, std::int64_t value);
    // Binds `values` from position `first` on; the position after the last.
    int bindAll(const std::vector<StoreValue>& values, int first);
    // SQLITE_ROW, SQLITE_DONE, or an error, which `status()` then describes.
    int step();

private:
    Connection& connection_;
    sqlite3_stmt* stmt_ = nullptr;
    bool owned_ = false;
    StoreStatus status_;
};

// A condition as statement text with its values, bound in order.
struct Condition {
    std::string sql;
    std::vector<StoreValue> values;
};

struct StoreCore {
    std::filesystem::path path;
    std::shared_ptr<const ObjectModel> model;
    std::unique_ptr<Connection> writer; // used on `queue` (and while opening)
    std::unique_ptr<Connection> reader; // the main context's, under its mutex
    std::unique_ptr<SerialQueue> queue;
    std::atomic<bool> closing{false}; // no unit is taken any more; those given still run
    std::atomic<bool> closed{false};  // the units have ended and the connections are gone

    std::mutex observersMutex; // guards the two fields below
    std::map<std::uint64_t, std::function<void(const StoreChanges&)>> observers;
    std::uint64_t nextToken = 1;

    void deliver(const StoreChanges& changes);
};

struct ContextCore : std::enable_shared_from_this<ContextCore> {
    std::shared_ptr<StoreCore> store; // none while opening (migrations)
    std::shared_ptr<const ObjectModel> model;
    Connection* connection = nullptr;
    bool main = false;
    bool active = true;

    // The main context is read from any thread; a unit's only from its own. Recursive:
    // a relationship read on an object comes back into its context.
    std::recursive_mutex mutex;
    StoreStatus lastError;
    bool failed = false;

    // A unit of work's changes not yet written, the records it has read or written (so
    // one record is one object in it), the counts it knows and what it changed.
    std::vector<ObjectRef> pendingInserts;
    std::vector<ObjectRef> dirty;
    std::map<std::pair<std::string, std::int64_t>, ObjectRef> registered;
    std::vector<ObjectRef> touched; // the other side of a changed link
    std::vector<std::pair<std::string, std::int64_t>> touchedIds;
    std::map<std::string, std::int64_t> counts;
    StoreChanges changes;

    // The public face of `core`.
    static std::unique_ptr<ObjectContext> wrap(std::shared_ptr<ContextCore> core);

    // Records `status` as the last error, logs it and (in a unit) fails the unit.
    void fail(StoreStatus status);
    bool checkWritable(const char* what);
    bool checkActive();

    const EntityDescription* entity(const std::string& name);
    // The statement form of `predicate`; none (the context failed) for a key the entity
    // does not have or a value that cannot be compared.
    std::optional<Condition> condition(const EntityDescription& e, const Predicate& predicate);
    bool flush();
    ObjectRef insert(const std::string& entity);
    std::optional<std::vector<ObjectRef>> fetch(const FetchRequest& request);
    std::optional<std::int64_t> count(const std::string& entity, const Predicate& predicate);
    ObjectRef objectWithID(const std::string& entity, std::int64_t pk);
    std::optional<std::int64_t> deleteWhere(const std::string& entity, const Predicate& predicate);
    bool deleteIds(const EntityDescription& entity, const std::vector<std::int64_t>& ids,
                   std::set<std::pair<std::string, std::int64_t>>& seen);
    // Primary keys of `entity` whose column `column` is one of `ids`.
    std::optional<std::vector<std::int64_t>> idsWhereIn(const EntityDescription& entity,
                                                        const std::string& column,
                                                        const std::vector<std::int64_t>& ids);
    std::optional<std::vector<ObjectRef>> objectsPointingAt(const EntityDescription& destination,
                                                            const std::string& inverse,
                                                            std::int64_t pk);
    ObjectRef objectFromRow(sqlite3_stmt* stmt, const EntityDescription& entity);
    void markDirty(const ObjectRef& object);
    void noteTouched(const ObjectRef& object);
    void noteTouched(const std::string& entity, std::int64_t pk);
};

// The schema of `model` made or brought up to date inside the open transaction of
// `connection`: missing tables, columns (filled with their insert default) and indexes.
StoreStatus ensureSchema(Connection& connection, const ObjectModel& model);

} // namespace platform::detail
