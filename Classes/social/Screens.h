#pragma once

namespace kv::social {

// Registers the chat and moment screens by class name.
void registerScreens();

} // namespace kv::social
