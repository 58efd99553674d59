// The account and settings screens of the shell, registered under their class names.
#pragma once

#include "Classes/services/ScreenServices.h"

namespace kv::shell {

// Registers the registration and password screens, the More menu, the settings, help,
// about and web pages and the school step, those that use services with `services`.
// Called by registerScreens().
void registerAccountScreens(const ScreenServices& services);

} // namespace kv::shell
