// Every screen the application opens by class name, registered at start-up.
#pragma once

namespace kv::app {

// Calls the registerScreens() of each screen library the application links (the list
// in Classes/app/CMakeLists.txt). main() calls it before the launch.
void registerAllScreens();

} // namespace kv::app
