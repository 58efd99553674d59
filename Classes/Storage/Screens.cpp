#include "Classes/Storage/Screens.h"

#include "Classes/Storage/LocalFileViewController.h"
#include "Classes/Storage/PictureDisplayController.h"
#include "Classes/Storage/SearchPlanController.h"
#include "Classes/Storage/SearchResultViewController.h"
#include "Classes/Storage/StorageController.h"

namespace kv::storage {

void registerScreens(const ScreenServices& /*services*/)
{
    ui::ViewControllerRegistry::registerClass("LocalFileViewController",
                                              [] { return std::make_shared<LocalFileViewController>(); });
    ui::ViewControllerRegistry::registerClass("PictureDisplayController",
                                              [] { return std::make_shared<PictureDisplayController>(); });
    ui::ViewControllerRegistry::registerClass("SearchPlanController",
                                              [] { return std::make_shared<SearchPlanController>(); });
    ui::ViewControllerRegistry::registerClass("SearchResultViewController",
                                              [] { return std::make_shared<SearchResultViewController>(); });
    ui::ViewControllerRegistry::registerClass("StorageController",
                                              [] { return std::make_shared<StorageController>(); });
}

} // namespace kv::storage
