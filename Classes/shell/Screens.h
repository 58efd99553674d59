// The screens of this folder, registered under their class names. The application calls
// registerScreens() at start-up (Classes/app/AppScreens.cpp); a call, unlike a static
// registrar in this static library, keeps the screens in the application's link.
#pragma once

#include "Classes/services/ScreenServices.h"

namespace kv::shell {

// Registers LoginViewController, ApnListViewController, LTAPNViewController,
// MainRootViewController and the account and settings screens. Calling it again
// changes nothing.
// Each factory hands `services` to the screen it makes (empty members: the process's own).
void registerScreens(const ScreenServices& services = {});

} // namespace kv::shell
