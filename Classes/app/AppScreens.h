// Every screen the application opens by class name, registered at start-up.
#pragma once

#include "Classes/services/ScreenServices.h"

namespace kv::app {

// Calls the registerScreens() of each screen library the application links (the list
// in Classes/app/CMakeLists.txt), each with `services`: what every screen the registry
// makes uses around it (empty members: the process's own). main() calls it before the
// launch.
void registerAllScreens(const ScreenServices& services = {});

} // namespace kv::app
