// Registers the storage screens by class name (called by the application at start-up).
#pragma once

namespace kv::storage {

void registerScreens();

} // namespace kv::storage
