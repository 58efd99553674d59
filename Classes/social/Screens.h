#pragma once

#include "Classes/services/ScreenServices.h"

namespace kv::social {

// Registers the chat and moment screens by class name.
// Each factory hands `services` to the screen it makes (empty members: the process's own).
void registerScreens(const ScreenServices& services = {});

} // namespace kv::social
