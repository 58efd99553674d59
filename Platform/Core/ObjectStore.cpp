// Opening a store file (checks, schema, migrations), units of work and the change
// reports that follow them.
#include "Platform/Core/Log.h"
#include "Platform/Core/MainQueue.h"
#include "Platform/Core/ObjectStoreCore.h"
#include "Platform/Core/Paths.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <set>

namespace platform {
namespace detail {
namespace {

// SQLite column type for each attribute type. Booleans share the INTEGER type with integers, and
// archived lists are stored as BLOB. The empty answer is reached only for a value outside the
// enumeration.
const char* affinity(AttributeType type)
{
    switch (type) {
    case AttributeType::Integer:
    case AttributeType::Boolean: return "INTEGER";
    case AttributeType::Text: return "TEXT";
    case AttributeType::ArchivedList: return "BLOB";
    }
    return "";
}

// Runs a statement that answers one integer (a pragma, a count).
std::optional<std::int64_t> queryInteger(sqlite3* db, const char* sql, StoreStatus& status)
{
    // Writes `status` only on failure. A failed prepare reports the prepare code; a statement that
    // gives no row reports the step code (SQLITE_DONE). The statement is finalized on every path.
    sqlite3_stmt* stmt = nullptr;
    int rc = sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr);
    std::optional<std::int64_t> out;
    if (rc == SQLITE_OK) {
        rc = sqlite3_step(stmt);
        if (rc == SQLITE_ROW)
            out = sqlite3_column_int64(stmt, 0);
    }
    if (!out)
        status = statusOf(db, rc, sql);
    sqlite3_finalize(stmt);
    return out;
}

std::set<std::string> existingColumns(Connection& c, const std::string& table, StoreStatus& status)
{
    std::set<std::string> out;
    Statement st(c, "SELECT name FROM pragma_table_info(?)");
    if (!st.ok()) {
        status = st.status();
        return out;
    }
    st.bind(1, StoreValue(table));
    int rc;
    while ((rc = st.step()) == SQLITE_ROW) {
        const unsigned char* t = sqlite3_column_text(st.get(), 0);
        if (t)
            out.insert(reinterpret_cast<const char*>(t));
    }
    if (rc != SQLITE_DONE)
        status = st.status();
    return out;
}

// False means either "no such table" or "could not tell", so callers must check `status`.
// SQLITE_DONE is the ordinary "no such table" answer and leaves `status` untouched.
bool tableExists(Connection& c, const std::string& table, StoreStatus& status)
{
    Statement st(c, "SELECT 1 FROM sqlite_master WHERE type='table' AND name=?");
    if (!st.ok()) {
        status = st.status();
        return false;
    }
    st.bind(1, StoreValue(table));
    const int rc = st.step();
    if (rc != SQLITE_ROW && rc != SQLITE_DONE)
        status = st.status();
    return rc == SQLITE_ROW;
}

// The owner alone may read and write the store's files.
void ownerOnly(const std::filesystem::path& file)
{
    // Covers the database and its WAL and shared-memory companions. A companion that does not
    // exist yet fails stat and is skipped, which is why open calls this again after prepareFile.
    for (const char* suffix : {"", "-wal", "-shm"}) {
        const std::string p = file.string() + suffix;
        struct stat st {};
        if (::stat(p.c_str(), &st) == 0 && (st.st_mode & 0077) != 0)
            ::chmod(p.c_str(), st.st_mode & 0700);
    }
}

// What an existing file is, read without changing it.
struct Inspection {
    // When this is not ok, open refuses the file; `fresh` and `version` mean something only when
    // it is ok.
    StoreStatus status;
    bool fresh = false; // an empty database: the tables are to be made
    std::int64_t version = 0;
};

// Opened read-only, so a refused file is left byte for byte as it was. The checks come in order:
// unreadable, empty (fresh), foreign application id, newer version. Only a file that passes all
// four returns its stored version.
Inspection inspect(const std::filesystem::path& file, std::int32_t modelVersion)
{
    Inspection out;
    sqlite3* db = nullptr;
    int rc = sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    if (rc != SQLITE_OK) {
        out.status = {StoreError::CannotOpen,
                      "cannot open " + file.string() + ": " + sqlite3_errstr(rc)};
        // sqlite3_open_v2 can hand back a handle even when it fails, so the handle is closed on
        // this path too.
        sqlite3_close(db);
        return out;
    }
    StoreStatus st;
    // Read one after the other, each only when the one before it was read.
    std::int64_t appId = 0;
    std::int64_t storedVersion = 0;
    std::int64_t tableCount = 0;
    bool read = false;
    if (const auto app = queryInteger(db, "PRAGMA application_id", st)) {
        appId = *app;
        if (const auto version = queryInteger(db, "PRAGMA user_version", st)) {
            storedVersion = *version;
            if (const auto tables = queryInteger(db, "SELECT count(*) FROM sqlite_master", st)) {
                tableCount = *tables;
                read = true;
            }
        }
    }
    sqlite3_close(db);
    if (!read) {
        out.status = st;
        out.status.message = file.string() + ": " + st.message;
        return out;
    }
    // A database with no application id and no tables counts as empty, and its tables are made by
    // ensureSchema.
    if (appId == 0 && tableCount == 0) {
        out.fresh = true;
        return out;
    }
    // A file that has tables is a store only when its application id is kApplicationId. Anything
    // else is refused without being touched.
    if (appId != kApplicationId) {
        out.status = {StoreError::NotAStore,
                      file.string() + " is not an object store (another database)"};
        return out;
    }
    // Example: stored 3, model 2 gives NewerVersion. Stored 1, model 3 returns version 1, and
    // prepareFile then runs the migrations to versions 2 and 3.
    if (storedVersion > modelVersion) {
        out.status = {StoreError::NewerVersion,
                      file.string() + " was made by version " + std::to_string(storedVersion) +
                          " of the model; this is version " + std::to_string(modelVersion)};
        return out;
    }
    out.version = storedVersion;
    return out;
}

} // namespace

// Only ever adds: it creates missing tables, missing columns and missing indexes, and never drops
// or retypes anything already there. It runs inside prepareFile's transaction, so a failure
// part-way leaves nothing behind.
StoreStatus ensureSchema(Connection& c, const ObjectModel& model)
{
    for (const auto& e : model.entities) {
        StoreStatus status;
        const bool exists = tableExists(c, e.name, status);
        if (!status.ok())
            return status;
        if (!exists) {
            // Z_PK is declared INTEGER PRIMARY KEY, which makes it SQLite's rowid. validate
            // rejects names beginning with "Z_", so no attribute or relationship column can
            // collide with it or with the index names.
            std::string sql = "CREATE TABLE " + quoted(e.name) + " (\"Z_PK\" INTEGER PRIMARY KEY";
            for (const auto& a : e.attributes)
                sql += "," + quoted(a.name) + " " + affinity(a.type);
            // A to-many relationship gets no column; the link is the inverse to-one column on the
            // destination's table.
            for (const auto& r : e.relationships) {
                if (!r.toMany)
                    sql += "," + quoted(r.name) + " INTEGER";
            }
            sql += ")";
            if (auto s = c.exec(sql); !s.ok())
                return s;
        } else {
            const auto columns = existingColumns(c, e.name, status);
            if (!status.ok())
                return status;
            for (const auto& a : e.attributes) {
                if (columns.count(a.name))
                    continue;
                if (auto s = c.exec("ALTER TABLE " + quoted(e.name) + " ADD COLUMN " +
                                    quoted(a.name) + " " + affinity(a.type));
                    !s.ok())
                    return s;
                // With no default, the new column is NULL in every existing record.
                if (a.defaultValue.isNull())
                    continue;
                // Records made before the attribute existed take its insert default.
                Statement st(c, "UPDATE " + quoted(e.name) + " SET " + quoted(a.name) + "=?");
                if (!st.ok())
                    return st.status();
                st.bind(1, a.defaultValue);
                if (st.step() != SQLITE_DONE)
                    return st.status();
            }
            // Added to-one columns get no backfill, so existing records link to nothing through
            // them.
            for (const auto& r : e.relationships) {
                if (r.toMany || columns.count(r.name))
                    continue;
                if (auto s = c.exec("ALTER TABLE " + quoted(e.name) + " ADD COLUMN " +
                                    quoted(r.name) + " INTEGER");
                    !s.ok())
                    return s;
            }
        }
        // Example: entity ChatInfo and column status give the index Z_ChatInfo_status. IF NOT
        // EXISTS lets this run harmlessly on every open.
        const auto index = [&](const std::string& column) {
            return c.exec("CREATE INDEX IF NOT EXISTS " + quoted("Z_" + e.name + "_" + column) +
                          " ON " + quoted(e.name) + " (" + quoted(column) + ")");
        };
        for (const auto& a : e.attributes) {
            if (!a.indexed)
                continue;
            if (auto s = index(a.name); !s.ok())
                return s;
        }
        // To-one links are followed backwards (to-many reads, deletes): always indexed.
        for (const auto& r : e.relationships) {
            if (r.toMany)
                continue;
            if (auto s = index(r.name); !s.ok())
                return s;
        }
    }
    return {};
}

void StoreCore::deliver(const StoreChanges& changes)
{
    // Tokens are gathered under the lock and each observer is called without it. An observer may
    // therefore add or remove observers, itself included, without deadlocking. Observers added
    // during a delivery are not among the tokens gathered, so they wait for the next one.
    std::vector<std::uint64_t> tokens;
    {
        std::lock_guard lock(observersMutex);
        for (const auto& [token, fn] : observers)
            tokens.push_back(token);
    }
    for (auto token : tokens) {
        std::function<void(const StoreChanges&)> fn;
        {
            std::lock_guard lock(observersMutex);
            auto it = observers.find(token);
            if (it == observers.end())
                continue; // removed by an earlier observer
            // The function is copied, so removing it from the map during the call cannot destroy
            // it while it runs.
            fn = it->second;
        }
        fn(changes);
    }
}

} // namespace detail

namespace {

// Set on the thread running a unit's work while that work runs. saveAndWait refuses with Nested
// whenever it is set, whichever store the running unit belongs to.
thread_local const detail::StoreCore* t_unitStore = nullptr;

// The migration context has no store. The main context reads through the reader connection; units
// and migrations use the writer.
std::shared_ptr<detail::ContextCore> makeContext(std::shared_ptr<detail::StoreCore> store,
                                                 std::shared_ptr<const ObjectModel> model,
                                                 detail::Connection* connection, bool main)
{
    auto core = std::make_shared<detail::ContextCore>();
    core->store = std::move(store);
    core->model = std::move(model);
    core->connection = connection;
    core->main = main;
    return core;
}

StoreStatus openConnection(const std::filesystem::path& file, int flags,
                           std::unique_ptr<detail::Connection>& out)
{
    sqlite3* db = nullptr;
    // FULLMUTEX opens the connection in serialized mode, so one connection may be used from
    // several threads. `out` is set only on success.
    const int rc = sqlite3_open_v2(file.c_str(), &db, flags | SQLITE_OPEN_FULLMUTEX, nullptr);
    if (rc != SQLITE_OK) {
        StoreStatus s{StoreError::CannotOpen,
                      "cannot open " + file.string() + ": " + sqlite3_errstr(rc)};
        sqlite3_close(db);
        return s;
    }
    // Another process (a reader, a tool) may hold the file for a moment.
    sqlite3_busy_timeout(db, 5000);
    out = std::make_unique<detail::Connection>(db);
    return {};
}

// Makes or migrates the tables in one transaction on `c`.
StoreStatus prepareFile(detail::Connection& c, const std::shared_ptr<const ObjectModel>& model,
                        bool fresh, std::int64_t fromVersion)
{
    StoreStatus st;
    if (auto s = c.exec("BEGIN IMMEDIATE"); !s.ok())
        return s;
    auto rollback = [&](StoreStatus s) {
        c.exec("ROLLBACK");
        return s;
    };
    if (auto s = detail::ensureSchema(c, *model); !s.ok())
        return rollback(s);
    // A fresh file gets the current layout directly, so migrations run only for an existing file
    // behind the model. Migrations run in the order the model lists them, skipping those already
    // reached: from version 1, the ones to 2 and 3 run.
    if (!fresh && fromVersion < model->version) {
        auto ctx = makeContext(nullptr, model, &c, false);
        auto wrapped = detail::ContextCore::wrap(ctx);
        ObjectContext& context = *wrapped;
        for (const auto& m : model->migrations) {
            if (m.toVersion <= fromVersion)
                continue;
            bool ok = false;
            try {
                // A migration counts as done only if it returns true, its pending changes flush,
                // and no operation on the context failed. A thrown exception is logged and treated
                // as a failure.
                ok = m.run(context) && ctx->flush() && !ctx->failed;
            } catch (const std::exception& e) {
                logError(detail::kStoreTag, std::string("a migration threw: ") + e.what());
            }
            if (!ok) {
                return rollback({StoreError::Failed, "the migration to version " +
                                                         std::to_string(m.toVersion) +
                                                         " failed; the file is left as it was"});
            }
        }
        // Ends the migration context once every migration succeeded, as runUnit does for a unit.
        ctx->active = false;
    }
    // The application id is the mark inspect checks on later opens; it is written once, when the
    // file is first made.
    if (fresh) {
        if (auto s = c.exec("PRAGMA application_id=" + std::to_string(detail::kApplicationId));
            !s.ok())
            return rollback(s);
    }
    // A fresh file is stamped with the model's version straight away. An existing file at the same
    // version is not written at all.
    if (fresh || fromVersion != model->version) {
        if (auto s = c.exec("PRAGMA user_version=" + std::to_string(model->version)); !s.ok())
            return rollback(s);
    }
    if (auto s = c.exec("COMMIT"); !s.ok())
        return rollback(s);
    return st;
}

} // namespace

// "?" is returned only for a value outside the enumeration.
const char* storeErrorName(StoreError error)
{
    switch (error) {
    case StoreError::None: return "none";
    case StoreError::CannotOpen: return "cannot open";
    case StoreError::NotAStore: return "not a store";
    case StoreError::NewerVersion: return "newer version";
    case StoreError::Damaged: return "damaged";
    case StoreError::InvalidModel: return "invalid model";
    case StoreError::BadRequest: return "bad request";
    case StoreError::ReadOnly: return "read-only";
    case StoreError::Nested: return "nested unit of work";
    case StoreError::Closed: return "closed";
    case StoreError::Failed: return "failed";
    }
    return "?";
}

ObjectStore::ObjectStore() = default;

ObjectStore::Opened ObjectStore::open(const std::filesystem::path& file,
                                      std::shared_ptr<const ObjectModel> model)
{
    Opened out;
    // Logs the reason and answers with no store. The core made so far is released when out is
    // returned.
    const auto refuse = [&](StoreStatus s) {
        logError(detail::kStoreTag, s.message);
        out.status = std::move(s);
        return out;
    };
    if (!model)
        return refuse({StoreError::InvalidModel, "no model"});
    if (auto why = model->validate())
        return refuse({StoreError::InvalidModel, "the model is not sound: " + *why});

    std::error_code ec;
    bool fresh = false;
    std::int64_t version = 0;
    // If existence cannot be told, the code takes the making path. There O_EXCL fails on a file
    // that is in fact there rather than overwriting it.
    if (std::filesystem::exists(file, ec)) {
        const auto seen = detail::inspect(file, model->version);
        if (!seen.status.ok())
            return refuse(seen.status);
        fresh = seen.fresh;
        version = seen.version;
    } else {
        if (!file.parent_path().empty()) {
            if (!createPrivateDirectories(file.parent_path(), ec))
                return refuse({StoreError::CannotOpen,
                               "cannot make " + file.parent_path().string() + ": " + ec.message()});
        }
        // Made here, not by SQLite, so it is the owner's alone from the start (the
        // journal files take the same mode).
        const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        // A file that appeared since the existence check is refused here, not replaced.
        if (fd < 0)
            return refuse({StoreError::CannotOpen, "cannot make " + file.string()});
        ::close(fd);
        fresh = true;
    }
    // An existing file with wider modes is narrowed before SQLite opens it for writing.
    detail::ownerOnly(file);

    auto core = std::make_shared<detail::StoreCore>();
    core->path = file;
    core->model = model;
    if (auto s = openConnection(file, SQLITE_OPEN_READWRITE, core->writer); !s.ok())
        return refuse(s);
    StoreStatus st;
    {
        sqlite3_stmt* stmt = nullptr;
        sqlite3_prepare_v2(core->writer->db(), "PRAGMA journal_mode=WAL", -1, &stmt, nullptr);
        const int rc = stmt ? sqlite3_step(stmt) : SQLITE_ERROR;
        const std::string mode = rc == SQLITE_ROW && sqlite3_column_text(stmt, 0)
                                     ? reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0))
                                     : "";
        sqlite3_finalize(stmt);
        if (mode != "wal")
            return refuse(detail::statusOf(core->writer->db(), rc == SQLITE_ROW ? SQLITE_ERROR : rc,
                                           "switching " + file.string() + " to WAL"));
    }
    // A committed unit reaches the disk before saveAndWait returns.
    if (auto s = core->writer->exec("PRAGMA synchronous=FULL"); !s.ok())
        return refuse(s);
    if (auto s = prepareFile(*core->writer, model, fresh, version); !s.ok())
        return refuse(s);
    // The WAL and shared-memory files exist by now, since prepareFile wrote through the writer, so
    // their modes are narrowed as well.
    detail::ownerOnly(file);
    // A separate read-only connection, so in WAL mode the main context reads the last committed
    // state while the writer holds a transaction.
    if (auto s = openConnection(file, SQLITE_OPEN_READONLY, core->reader); !s.ok())
        return refuse(s);
    core->queue = std::make_unique<SerialQueue>("ObjectStore");

    // The constructor is private, so make_shared cannot reach it.
    out.store = std::shared_ptr<ObjectStore>(new ObjectStore());
    out.store->core_ = core;
    out.store->main_ =
        detail::ContextCore::wrap(makeContext(core, model, core->reader.get(), true));
    return out;
}

ObjectStore::~ObjectStore()
{
    close();
}

const std::filesystem::path& ObjectStore::path() const
{
    return core_->path;
}

const std::shared_ptr<const ObjectModel>& ObjectStore::model() const
{
    return core_->model;
}

ObjectContext& ObjectStore::mainContext()
{
    return *main_;
}

// `work` in a fresh context, then the whole unit committed in one transaction, or nothing
// of it kept. What it changed goes to `changes`.
StoreStatus ObjectStore::runUnit(const std::shared_ptr<detail::StoreCore>& core,
                                 const std::function<bool(ObjectContext&)>& work,
                                 StoreChanges& changes)
{
    // The writer is null once the store is closed. Each unit gets a new context on the writer, so
    // no object or pending change carries over from one unit to the next.
    if (!core->writer)
        return {StoreError::Closed, "the store is closed"};
    detail::Connection& c = *core->writer;
    if (auto s = c.exec("BEGIN IMMEDIATE"); !s.ok()) {
        logError(detail::kStoreTag, s.message);
        return s;
    }
    auto ctx = makeContext(core, core->model, &c, false);
    bool kept = false;
    {
        ObjectContext context(ctx);
        t_unitStore = core.get();
        try {
            // The context's mutex is held for the whole of `work`. An exception is turned into a
            // context failure rather than leaving runUnit.
            std::lock_guard lock(ctx->mutex);
            kept = work(context);
        } catch (const std::exception& e) {
            ctx->fail({StoreError::Failed, std::string("the unit of work threw: ") + e.what()});
        } catch (...) {
            ctx->fail({StoreError::Failed, "the unit of work threw"});
        }
        t_unitStore = nullptr;
        // Pending changes are flushed only for a unit that is to be kept. The context is marked
        // ended before commit or rollback, and the ObjectContext is destroyed at the end of this
        // block, also before the commit.
        std::lock_guard lock(ctx->mutex);
        if (kept && !ctx->failed)
            ctx->flush();
        ctx->active = false;
    }
    if (!kept || ctx->failed) {
        c.exec("ROLLBACK");
        // A context failure reports its own error. A plain false from `work` reports "gave up".
        return ctx->failed ? ctx->lastError
                           : StoreStatus{StoreError::Failed, "the unit of work gave up"};
    }
    if (auto s = c.exec("COMMIT"); !s.ok()) {
        c.exec("ROLLBACK");
        logError(detail::kStoreTag, s.message);
        return s;
    }
    // Changes are handed out only after a successful commit, so a rolled-back unit reports
    // nothing.
    changes = std::move(ctx->changes);
    return {};
}

namespace {

// The unit's changes to the observers, then its end to `done`, in one turn of the main
// queue. A closed store tells no observer.
void reportOnMain(const std::shared_ptr<detail::StoreCore>& core, const StoreStatus& status,
                  StoreChanges changes, std::function<void(const StoreStatus&)> done)
{
    // Nothing is posted when there is neither a change to report nor a `done` to call. A failed
    // unit that has a `done` posts only the call to `done`.
    const bool changed = status.ok() && !changes.empty();
    if (!changed && !done)
        return;
    // A weak pointer, so a pending post does not keep the core alive. Once the core is gone or
    // closed, observers are skipped, but `done` is still told how the unit ended.
    std::weak_ptr<detail::StoreCore> weak = core;
    MainQueue::post([weak, changed, status, changes = std::move(changes), done = std::move(done)] {
        if (changed) {
            if (auto alive = weak.lock(); alive && !alive->closed.load())
                alive->deliver(changes);
        }
        if (done)
            done(status);
    });
}

} // namespace

StoreStatus ObjectStore::saveAndWait(const std::function<bool(ObjectContext&)>& work)
{
    if (core_->closing.load())
        return {StoreError::Closed, "the store is closed"};
    // Refused whenever a unit's work is running on this thread, whichever store that unit belongs
    // to.
    if (t_unitStore) {
        StoreStatus s{StoreError::Nested, "a unit of work cannot run inside another"};
        logError(detail::kStoreTag, s.message);
        return s;
    }
    StoreStatus result;
    StoreChanges changes;
    auto core = core_;
    // Reported from the queue, so the main queue hears of the units in the order they
    // were committed, whichever thread gave them.
    core->queue->sync([&] {
        result = runUnit(core, work, changes);
        reportOnMain(core, result, std::move(changes), {});
    });
    return result;
}

void ObjectStore::save(std::function<bool(ObjectContext&)> work,
                       std::function<void(const StoreStatus&)> done)
{
    auto core = core_;
    // A store already closing still answers `done`, with Closed, on the main queue.
    if (core->closing.load()) {
        reportOnMain(core, {StoreError::Closed, "the store is closed"}, {}, std::move(done));
        return;
    }
    core->queue->async([core, work = std::move(work), done = std::move(done)]() mutable {
        StoreChanges changes;
        const StoreStatus status = runUnit(core, work, changes);
        // The unit's captures go here, on the queue, before the next unit starts.
        work = nullptr;
        reportOnMain(core, status, std::move(changes), std::move(done));
    });
}

std::uint64_t ObjectStore::addChangeObserver(std::function<void(const StoreChanges&)> observer)
{
    std::lock_guard lock(core_->observersMutex);
    // Tokens come from an ever-increasing counter, so a removed token is not handed out again.
    const std::uint64_t token = core_->nextToken++;
    core_->observers.emplace(token, std::move(observer));
    return token;
}

void ObjectStore::removeChangeObserver(std::uint64_t token)
{
    // The same mutex deliver takes before each call, so a delivery that begins after this returns
    // no longer finds the token.
    std::lock_guard lock(core_->observersMutex);
    core_->observers.erase(token);
}

void ObjectStore::close()
{
    // The exchange lets only the first call proceed; later calls, and the destructor after an
    // explicit close, return at once.
    if (!core_ || core_->closing.exchange(true))
        return;
    // The units already given run to their end (committed or rolled back) first; later
    // ones are refused.
    core_->queue.reset();
    // Deliveries posted before this point see the flag and tell no observer.
    core_->closed.store(true);
    {
        // The main context is ended and the reader dropped under the context's mutex, so a read
        // running on another thread finishes before its connection goes.
        std::lock_guard lock(main_->core_->mutex);
        main_->core_->active = false;
        core_->reader.reset();
    }
    // The writer goes last, after the queue has finished every unit that uses it.
    core_->writer.reset();
}

} // namespace platform
