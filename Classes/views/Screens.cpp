/*
 * Registers the view kit's three editor screens with ui::ViewControllerRegistry. Each goes under
 * its class name with a factory that makes a new shared instance on every request, so screens can
 * open them by name alone.
 */
#include "Classes/views/Screens.h"

#include "Classes/views/DatePickerViewController.h"
#include "Classes/views/OneParaViewController.h"
#include "Classes/views/SourceViewController.h"

namespace kv::views {

void registerScreens()
{
    ui::ViewControllerRegistry::registerClass("OneParaViewController",
                                              [] { return std::make_shared<OneParaViewController>(); });
    ui::ViewControllerRegistry::registerClass("SourceViewController",
                                              [] { return std::make_shared<SourceViewController>(); });
    ui::ViewControllerRegistry::registerClass("DatePickerViewController",
                                              [] { return std::make_shared<DatePickerViewController>(); });
}

} // namespace kv::views
