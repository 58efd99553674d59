// A list of records kept up to date with the store: the records of one fetch request
// (entity, condition, sort, offset), read through the main context, and a report on
// the main queue after each committed unit of work that inserted, changed or deleted
// records of it. A screen's list model builds on this: fetch, show fetchedObjects(),
// and reload (or apply the rows) when the change handler is called.
//
// Used on the main thread only.
#pragma once

#include "Platform/Core/ObjectStore.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace platform {

class FetchedResultsController {
public:
    // What one committed unit of work did to the list: the matching records it inserted
    // and those it changed that match now (as the main context reads them after the
    // unit), and the listed records it deleted. The list is fetched again before the
    // handler is called, so fetchedObjects() already shows the change.
    struct Change {
        std::vector<ObjectRef> inserted;
        std::vector<ObjectRef> updated;
        std::vector<ObjectID> deleted;
    };
    using Handler = std::function<void(const Change&)>;

    FetchedResultsController(std::shared_ptr<ObjectStore> store, FetchRequest request);
    ~FetchedResultsController();
    FetchedResultsController(const FetchedResultsController&) = delete;
    FetchedResultsController& operator=(const FetchedResultsController&) = delete;

    // The request may be changed (its offset, say) before the next performFetch.
    FetchRequest& fetchRequest() { return request_; }
    // Reads the list; false (the list then empty) when the fetch failed.
    bool performFetch();
    const std::vector<ObjectRef>& fetchedObjects() const { return objects_; }
    // Called once per committed unit of work that touched the list's records.
    void setChangeHandler(Handler handler) { handler_ = std::move(handler); }
    const StoreStatus& lastError() const { return error_; }

private:
    void storeChanged(const StoreChanges& changes);

    std::shared_ptr<ObjectStore> store_;
    FetchRequest request_;
    std::vector<ObjectRef> objects_;
    Handler handler_;
    StoreStatus error_;
    std::uint64_t token_ = 0;
};

} // namespace platform
