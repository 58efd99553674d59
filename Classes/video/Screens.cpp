#include "Classes/video/Screens.h"

#include "Classes/video/ResourcesListController.h"
#include "Classes/video/VideoPlayViewController.h"

namespace kv::video {

void registerScreens(const ScreenServices& /*services*/)
{
    ui::ViewControllerRegistry::registerClass("ResourcesListController",
                                              [] { return std::make_shared<ResourcesListController>(); });
    ui::ViewControllerRegistry::registerClass("VideoPlayViewController",
                                              [] { return std::make_shared<VideoPlayViewController>(); });
}

} // namespace kv::video
