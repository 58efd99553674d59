// An object store over one SQLite file: the records of the entities its users declare
// (ObjectModel.h), read through a main context and changed in units of work.
//
//   auto opened = ObjectStore::open(file, model);
//   opened.store->saveAndWait([&](ObjectContext& ctx) {
//       auto row = ctx.insert("ChatInfo");
//       row->setText("content", "hello");
//       return true;                  // committed before saveAndWait returns
//   });
//   auto rows = opened.store->mainContext().fetch({"ChatInfo", Predicate::equal("status", "0")});
//
// The file is in WAL mode: the main context reads the last committed state while a
// unit of work writes. Every value goes into the statements as a bound parameter;
// entity and attribute names come from the model, whose names are checked identifiers.
// Units of work run one at a time on the store's own serial queue; the caller of
// saveAndWait waits, the caller of save does not.
// Neither a unit nor the main context ever waits for the main thread, so a unit may be
// run from any thread, the main thread included.
#pragma once

#include "Platform/Core/ObjectModel.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace platform {

enum class StoreError {
    None,
    CannotOpen,   // the file cannot be opened or made (folder, permissions)
    NotAStore,    // a file of something else; left as it is
    NewerVersion, // made by a newer version of the model; left as it is
    Damaged,      // the file's structure is broken
    InvalidModel, // the model does not pass ObjectModel::validate
    BadRequest,   // an unknown entity or key, a value of the wrong type
    ReadOnly,     // a change asked of the main context, or of an object outside a unit
    Nested,       // saveAndWait from inside a unit of work
    Closed,       // the store was closed
    Failed,       // a statement failed (disk full, lock time-out...)
};

struct StoreStatus {
    StoreError error = StoreError::None;
    std::string message;
    bool ok() const { return error == StoreError::None; }
};

const char* storeErrorName(StoreError error);

// Names one stored record: its entity and its primary key (0 for a record not written
// yet, and for detached records).
struct ObjectID {
    std::string entity;
    std::int64_t primaryKey = 0;
    bool operator==(const ObjectID& o) const
    {
        return primaryKey == o.primaryKey && entity == o.entity;
    }
    bool operator<(const ObjectID& o) const
    {
        return entity != o.entity ? entity < o.entity : primaryKey < o.primaryKey;
    }
};

class ManagedObject;
using ObjectRef = std::shared_ptr<ManagedObject>;

namespace detail {
struct ContextCore;
struct StoreCore;
} // namespace detail

// One record as a context sees it. Read accessors of a key the entity does not have,
// or of another type, log the fault and give the empty value. Changes are kept only
// for objects of a unit of work (written when it is saved) and for detached objects
// (never written); the main context's objects are read-only.
class ManagedObject : public std::enable_shared_from_this<ManagedObject> {
public:
    // A record in no context, with the insert defaults of `entity`: nothing ever writes
    // it. Its relationships hold the detached objects they are given. None (logged) for
    // an entity the model does not have.
    static ObjectRef makeDetached(std::shared_ptr<const ObjectModel> model,
                                  const std::string& entity);

    ~ManagedObject();
    ManagedObject(const ManagedObject&) = delete;
    ManagedObject& operator=(const ManagedObject&) = delete;

    const std::string& entityName() const;
    // In a unit of work, asking for the identifier of a new record writes the unit's
    // pending changes first, so the record has its key.
    ObjectID objectID();
    bool isDetached() const;
    // The object was deleted in its unit of work.
    bool isDeleted() const;

    StoreValue value(const std::string& key) const;
    std::int64_t integer(const std::string& key) const; // no value: 0
    bool boolean(const std::string& key) const;         // no value: false
    std::optional<std::string> text(const std::string& key) const;
    StoreValue::List list(const std::string& key) const; // no value: empty

    // False (logged) for a key the entity does not have, a value of another type, an
    // object of the main context, or one whose unit of work has ended.
    bool setValue(const std::string& key, StoreValue value);
    bool setInteger(const std::string& key, std::int64_t v) { return setValue(key, StoreValue(v)); }
    bool setBoolean(const std::string& key, bool v) { return setValue(key, StoreValue(v)); }
    bool setText(const std::string& key, std::optional<std::string> v)
    {
        return setValue(key, StoreValue(v));
    }
    bool setList(const std::string& key, StoreValue::List v)
    {
        return setValue(key, StoreValue(std::move(v)));
    }

    // To-one relationship: the record it names (in this object's context), or none.
    ObjectRef object(const std::string& key);
    // Sets a to-one relationship (none clears it); the target must be of this context
    // (or detached, for a detached object). A to-many inverse follows.
    bool setObject(const std::string& key, const ObjectRef& target);
    // To-many relationship: the records that point back, in the order they were stored.
    std::vector<ObjectRef> objects(const std::string& key);
    // Adds `target` to a to-many relationship (it leaves the one it was in) or takes it
    // out; both change the target's to-one inverse.
    bool addObject(const std::string& key, const ObjectRef& target);
    bool removeObject(const std::string& key, const ObjectRef& target);

    // Internal: made by the store's contexts (the type is defined where they are).
    struct Private;
    explicit ManagedObject(std::unique_ptr<Private> p);

private:
    friend struct detail::ContextCore;
    friend class ObjectContext;
    std::unique_ptr<Private> d_;
};

// A view of the store. The main context (ObjectStore::mainContext) reads what units of
// work committed; a unit's context (handed to saveAndWait's work) also changes records,
// and its reads see its own changes. An operation that fails logs why, makes a unit's
// context fail (the unit is then rolled back), and gives none; lastError() tells why.
class ObjectContext {
public:
    ~ObjectContext();
    ObjectContext(const ObjectContext&) = delete;
    ObjectContext& operator=(const ObjectContext&) = delete;

    bool isMainContext() const;

    // A new record with the entity's insert defaults (a unit's context only).
    ObjectRef insert(const std::string& entity);
    std::optional<std::vector<ObjectRef>> fetch(const FetchRequest& request);
    std::optional<std::int64_t> count(const std::string& entity, const Predicate& predicate = {});
    // The first record (in storing order) whose `key` equals `value`; none when there
    // is none or the lookup failed (lastError tells the two apart).
    ObjectRef first(const std::string& entity, const std::string& key, const StoreValue& value);
    // Deletes every record that matches, and what their cascading relationships reach;
    // the number of records of `entity` deleted.
    std::optional<std::int64_t> deleteWhere(const std::string& entity, const Predicate& predicate);
    bool deleteObject(const ObjectRef& object);
    // The same record as this context sees it: none when it is not stored (any more),
    // or for a detached object.
    ObjectRef objectWithID(const ObjectID& id);
    ObjectRef objectInContext(const ObjectRef& object);
    // Writes the unit's pending changes into its transaction (they are committed when
    // the unit ends). Reads do this by themselves; true for the main context.
    bool save();

    const StoreStatus& lastError() const;
    bool failed() const;

private:
    friend class ObjectStore;
    friend class ManagedObject;
    friend struct detail::ContextCore;
    explicit ObjectContext(std::shared_ptr<detail::ContextCore> core);
    std::shared_ptr<detail::ContextCore> core_;
};

// The primary keys that one committed unit of work inserted, changed or deleted, per
// entity. A record whose relationship changed counts as changed on both sides.
struct StoreChanges {
    std::map<std::string, std::set<std::int64_t>> inserted, updated, deleted;
    bool empty() const { return inserted.empty() && updated.empty() && deleted.empty(); }
};

class ObjectStore : public std::enable_shared_from_this<ObjectStore> {
public:
    struct Opened {
        std::shared_ptr<ObjectStore> store; // none on failure
        StoreStatus status;
    };
    // Opens the store file at `file`, making it (mode 0600) when it does not exist. A
    // file made by an older model version is migrated; a file that is not a store, one
    // made by a newer version or a damaged one is refused and left byte for byte as it
    // was.
    static Opened open(const std::filesystem::path& file, std::shared_ptr<const ObjectModel> model);

    ~ObjectStore();
    ObjectStore(const ObjectStore&) = delete;
    ObjectStore& operator=(const ObjectStore&) = delete;

    const std::filesystem::path& path() const;
    const std::shared_ptr<const ObjectModel>& model() const;

    // Reads on any thread (one at a time); the main thread's screens use it.
    ObjectContext& mainContext();

    // Runs `work` in a fresh context on the store's serial queue and waits for it. When
    // it returns true and every change succeeded, the whole unit is committed in one
    // transaction before this returns; otherwise (false, a failed change, an exception)
    // nothing of it is kept. Each committed unit's changes reach the change observers on
    // the main queue.
    StoreStatus saveAndWait(const std::function<bool(ObjectContext&)>& work);
    // The same unit without waiting for it: `work` runs on the store's queue after the
    // units given before it (by either call), and the caller goes on at once; what it
    // captures must outlive the call (values, not references to the caller's frame).
    // `done`, when given, is called on the main queue with the unit's end once the
    // change observers have heard of its changes, in the same turn. The main thread's
    // way to change the store: it never waits for a unit another thread runs.
    void save(std::function<bool(ObjectContext&)> work,
              std::function<void(const StoreStatus&)> done = {});

    // Called on the main queue after each committed unit that changed something.
    // Returns a token for removeChangeObserver. The observer is not called after its
    // removal returns (on the main thread).
    std::uint64_t addChangeObserver(std::function<void(const StoreChanges&)> observer);
    void removeChangeObserver(std::uint64_t token);

    // Runs the units of work already given to their end and closes the file; later calls
    // answer Closed.
    void close();

private:
    ObjectStore();
    // One unit on the store's queue: run, then committed whole or not kept at all.
    static StoreStatus runUnit(const std::shared_ptr<detail::StoreCore>& core,
                               const std::function<bool(ObjectContext&)>& work,
                               StoreChanges& changes);
    std::shared_ptr<detail::StoreCore> core_;
    std::unique_ptr<ObjectContext> main_;
};

} // namespace platform
