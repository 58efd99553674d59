// The account and settings screens of the shell, registered under their class names.
#pragma once

namespace kv::shell {

// Registers the registration and password screens, the More menu, the settings, help,
// about and web pages and the school step. Called by registerScreens().
void registerAccountScreens();

} // namespace kv::shell
