// The screens of this folder, registered under their class names. The application calls
// registerScreens() at start-up (Classes/app/AppScreens.cpp).
#pragma once

#include "Classes/services/ScreenServices.h"

namespace kv::school {

// Registers every screen of the folder; called again, it puts the new services in place
// of the old.
// Each factory hands `services` to the screen it makes (empty members: the process's own).
void registerScreens(const ScreenServices& services = {});

} // namespace kv::school
