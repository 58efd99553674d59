// The screens of this folder, registered under their class names. The application calls
// registerScreens() at start-up (Classes/app/AppScreens.cpp); a call, unlike a static
// registrar in this static library, keeps the screens in the application's link.
#pragma once

namespace kv::shell {

// Registers LoginViewController, ApnListViewController, LTAPNViewController,
// MainRootViewController and the account and settings screens. Calling it again
// changes nothing.
void registerScreens();

} // namespace kv::shell
