#include "Classes/shell/ObjectStore.h"

#include "Platform/Core/Log.h"

#include <sqlite3.h>

#include <mutex>

namespace kv::shell {
namespace {

constexpr const char* kTag = "ObjectStore";

std::mutex g_mutex; // guards g_db and g_path
sqlite3* g_db = nullptr;
std::filesystem::path g_path;

bool exec(sqlite3* db, const char* sql)
{
    char* err = nullptr;
    const int rc = sqlite3_exec(db, sql, nullptr, nullptr, &err);
    if (rc != SQLITE_OK) {
        platform::logError(kTag, std::string("\"") + sql + "\" failed: " + (err ? err : "?"));
        sqlite3_free(err);
        return false;
    }
    return true;
}

} // namespace

bool ObjectStore::setupStack(const std::filesystem::path& file)
{
    std::lock_guard lock(g_mutex);
    if (g_db) {
        sqlite3_close(g_db);
        g_db = nullptr;
        g_path.clear();
    }
    std::error_code ec;
    std::filesystem::create_directories(file.parent_path(), ec);
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                        nullptr) != SQLITE_OK) {
        platform::logError(kTag, "cannot open " + file.string() + ": " + (db ? sqlite3_errmsg(db) : "?"));
        sqlite3_close(db);
        return false;
    }
    // Reading the schema fails on a file that is not a store; such a file stays as it is.
    if (!exec(db, "SELECT count(*) FROM sqlite_master")) {
        platform::logError(kTag, file.string() + " is not a store; left untouched");
        sqlite3_close(db);
        return false;
    }
    g_db = db;
    g_path = file;
    return true;
}

std::filesystem::path ObjectStore::storePath()
{
    std::lock_guard lock(g_mutex);
    return g_path;
}

bool ObjectStore::isOpen()
{
    std::lock_guard lock(g_mutex);
    return g_db != nullptr;
}

bool ObjectStore::removeAllMoments()
{
    std::lock_guard lock(g_mutex);
    if (!g_db) return false;
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(g_db, "SELECT 1 FROM sqlite_master WHERE type='table' AND name=?1", -1, &stmt,
                           nullptr) != SQLITE_OK) {
        return false;
    }
    sqlite3_bind_text(stmt, 1, kMomentsTable, -1, SQLITE_STATIC);
    const bool present = sqlite3_step(stmt) == SQLITE_ROW;
    sqlite3_finalize(stmt);
    if (!present) return true;
    return exec(g_db, "DELETE FROM TopicInfo");
}

void ObjectStore::closeForTesting()
{
    std::lock_guard lock(g_mutex);
    if (g_db) sqlite3_close(g_db);
    g_db = nullptr;
    g_path.clear();
}

} // namespace kv::shell
