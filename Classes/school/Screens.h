// The screens of this folder, registered under their class names. The application calls
// registerScreens() at start-up (Classes/app/AppScreens.cpp).
#pragma once

namespace kv::school {

// Registers every screen of the folder. Calling it again changes nothing.
void registerScreens();

} // namespace kv::school
