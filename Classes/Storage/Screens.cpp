/*
 * Registers the five storage screens with the view-controller registry under their class names.
 * Each entry is a factory that makes a new shared controller on each call.
 */
#include "Classes/Storage/Screens.h"

#include "Classes/Storage/LocalFileViewController.h"
#include "Classes/Storage/PictureDisplayController.h"
#include "Classes/Storage/SearchPlanController.h"
#include "Classes/Storage/SearchResultViewController.h"
#include "Classes/Storage/StorageController.h"

namespace kv::storage {

// The lambdas capture `services` by value, so every later factory call hands out the copy taken
// here.
void registerScreens(const ScreenServices& services)
{
    // The local file list and the picture display are built without the services.
    ui::ViewControllerRegistry::registerClass("LocalFileViewController",
                                              [] { return std::make_shared<LocalFileViewController>(); });
    ui::ViewControllerRegistry::registerClass("PictureDisplayController",
                                              [] { return std::make_shared<PictureDisplayController>(); });
    ui::ViewControllerRegistry::registerClass("SearchPlanController",
                                              [services] { return std::make_shared<SearchPlanController>(services); });
    ui::ViewControllerRegistry::registerClass(
        "SearchResultViewController", [services] { return std::make_shared<SearchResultViewController>(services); });
    ui::ViewControllerRegistry::registerClass("StorageController",
                                              [services] { return std::make_shared<StorageController>(services); });
}

} // namespace kv::storage
