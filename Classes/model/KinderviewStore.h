#pragma once

#include <memory>

#include "Platform/Core/ObjectStore.h"

// The application's object store "Kinderview.sqlite": the chat records and the moments
// cache, with the entities they are kept as.
namespace kv::model {

inline constexpr const char* kStoreName = "Kinderview.sqlite";

// The entities ChatInfo, TopicInfo, UserInfo and Comment (version 1 of the file).
std::shared_ptr<const platform::ObjectModel> kinderviewModel();

// The process's store, set once start-up has opened it; none before, and none when the
// file could not be opened (the chat and the moments then keep nothing).
std::shared_ptr<platform::ObjectStore> sharedStore();
void setSharedStore(std::shared_ptr<platform::ObjectStore> store);

}  // namespace kv::model
