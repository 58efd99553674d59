// The editors of the view kit, registered under their class names: the screens open
// them by name. The application calls registerScreens() at start-up
// (Classes/app/AppScreens.cpp).
#pragma once

namespace kv::views {

// Registers OneParaViewController, SourceViewController and DatePickerViewController.
// Calling it again changes nothing.
void registerScreens();

} // namespace kv::views
