/*
 * Opens the store file and publishes it as the shared store in kv::model, which storePath and
 * isOpen then read. Any store already shared is unpublished before it is closed, here and in
 * closeForTesting alike, so sharedStore() no longer hands it out while it closes.
 */
#include "Classes/shell/ObjectStore.h"

#include "Platform/Core/Log.h"

namespace kv::shell {
namespace {

constexpr const char* kObjectStoreTag = "ObjectStore";

} // namespace

bool ObjectStore::setupStack(const std::filesystem::path& file)
{
    if (auto previous = kv::model::sharedStore()) {
        kv::model::setSharedStore(nullptr);
        previous->close();
    }
    auto opened = platform::ObjectStore::open(file, kv::model::kinderviewModel());
    // The previous store was already closed above, so a failed open leaves no shared store: isOpen
    // answers false and storePath an empty path.
    if (!opened.store) {
        platform::logError(kObjectStoreTag, std::string("the object store is not available (") +
                                                platform::storeErrorName(opened.status.error) +
                                                "): " + opened.status.message);
        return false;
    }
    kv::model::setSharedStore(opened.store);
    return true;
}

std::filesystem::path ObjectStore::storePath()
{
    auto store = kv::model::sharedStore();
    return store ? store->path() : std::filesystem::path();
}

bool ObjectStore::isOpen()
{
    return kv::model::sharedStore() != nullptr;
}

void ObjectStore::closeForTesting()
{
    if (auto store = kv::model::sharedStore()) {
        kv::model::setSharedStore(nullptr);
        store->close();
    }
}

} // namespace kv::shell
