// The screens of this folder, registered under their class names. The application calls
// registerScreens() at start-up (Classes/app/AppScreens.cpp).
#pragma once

namespace kv::video {

// Registers ResourcesListController and VideoPlayViewController. Calling it again
// changes nothing.
void registerScreens();

} // namespace kv::video
