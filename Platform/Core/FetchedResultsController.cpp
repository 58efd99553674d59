/*
 * Keeps a fetched list in step with an ObjectStore. The constructor registers storeChanged as a
 * change observer that captures this, and the destructor removes it. performFetch replaces
 * objects_ with the main context's result. storeChanged keeps each commit's keys for the request's
 * entity only, queries the inserted and updated ones against the request's condition in batches,
 * and keeps deletions of listed records only. It then fetches the whole list again before calling
 * the handler.
 */
#include "Platform/Core/FetchedResultsController.h"

#include "Platform/Core/Log.h"

#include <algorithm>
#include <set>

namespace platform {
namespace {

constexpr const char* kTag = "FetchedResultsController";
// With 1200 changed keys, matching runs queries of 500, 500 and 200 keys.
constexpr std::size_t kKeysPerQuery = 500;

std::vector<std::int64_t> keysOf(const std::map<std::string, std::set<std::int64_t>>& byEntity,
                                 const std::string& entity)
{
    auto it = byEntity.find(entity);
    if (it == byEntity.end())
        return {};
    // Taken from a set, so the keys come out ascending and without duplicates.
    return {it->second.begin(), it->second.end()};
}

} // namespace

FetchedResultsController::FetchedResultsController(std::shared_ptr<ObjectStore> store,
                                                   FetchRequest request)
    : store_(std::move(store)), request_(std::move(request))
{
    if (store_)
        token_ = store_->addChangeObserver([this](const StoreChanges& c) { storeChanged(c); });
}

FetchedResultsController::~FetchedResultsController()
{
    if (store_)
        store_->removeChangeObserver(token_);
}

bool FetchedResultsController::performFetch()
{
    // Cleared first, so any failure leaves an empty list.
    objects_.clear();
    if (!store_) {
        error_ = {StoreError::Closed, "no store"};
        return false;
    }
    auto& ctx = store_->mainContext();
    auto rows = ctx.fetch(request_);
    if (!rows) {
        error_ = ctx.lastError();
        logError(kTag, "Unresolved error " + std::string(storeErrorName(error_.error)) + ", " +
                           error_.message);
        return false;
    }
    error_ = {};
    objects_ = std::move(*rows);
    return true;
}

void FetchedResultsController::storeChanged(const StoreChanges& changes)
{
    const auto inserted = keysOf(changes.inserted, request_.entity);
    const auto updated = keysOf(changes.updated, request_.entity);
    const auto deleted = keysOf(changes.deleted, request_.entity);
    if (inserted.empty() && updated.empty() && deleted.empty())
        return;

    auto& ctx = store_->mainContext();
    // The changed records that match the condition now, as the main context reads them.
    bool failed = false;
    const auto matching = [&](const std::vector<std::int64_t>& keys) {
        std::vector<ObjectRef> out;
        for (std::size_t at = 0; at < keys.size(); at += kKeysPerQuery) {
            const std::size_t n = std::min(kKeysPerQuery, keys.size() - at);
            FetchRequest some;
            some.entity = request_.entity;
            // An updated record that no longer matches appears in no list of the Change, though
            // the fetch at the end drops it from the list.
            some.predicate = request_.predicate &&
                             Predicate::primaryKeyIn({keys.begin() + static_cast<long>(at),
                                                      keys.begin() + static_cast<long>(at + n)});
            some.sort = request_.sort;
            auto rows = ctx.fetch(some);
            if (!rows) {
                failed = true;
                error_ = ctx.lastError();
                // After a failed batch the later batches are skipped, and the records gathered so
                // far are still reported.
                return out;
            }
            out.insert(out.end(), rows->begin(), rows->end());
        }
        return out;
    };

    Change change;
    change.inserted = matching(inserted);
    change.updated = matching(updated);
    std::set<std::int64_t> listed;
    for (const auto& o : objects_)
        listed.insert(o->objectID().primaryKey);
    // Checked against the list as it was before this commit, since the fetch again comes after.
    for (auto k : deleted) {
        if (listed.count(k))
            change.deleted.push_back({request_.entity, k});
    }
    // Logged here because a successful performFetch below resets error_.
    if (failed)
        logError(kTag, "the changed records cannot be read: " + error_.message);
    if (change.inserted.empty() && change.updated.empty() && change.deleted.empty())
        return;
    // Its result is not checked: the handler runs even when this fetch fails and the list is
    // empty.
    performFetch();
    if (handler_)
        handler_(change);
}

} // namespace platform
