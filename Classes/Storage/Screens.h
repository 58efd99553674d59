// Registers the storage screens by class name (called by the application at start-up).
#pragma once

#include "Classes/services/ScreenServices.h"

namespace kv::storage {

// Each factory hands `services` to the screen it makes (empty members: the process's own).
void registerScreens(const ScreenServices& services = {});

} // namespace kv::storage
