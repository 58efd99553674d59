/*
 * Makes this folder's two screens creatable by class name: each registered factory builds a new
 * screen from the services captured when it was registered.
 */
#include "Classes/video/Screens.h"

#include "Classes/video/ResourcesListController.h"
#include "Classes/video/VideoPlayViewController.h"

namespace kv::video {

void registerScreens(const ScreenServices& services)
{
    ui::ViewControllerRegistry::registerClass(
        "ResourcesListController", [services] { return std::make_shared<ResourcesListController>(services); });
    ui::ViewControllerRegistry::registerClass(
        "VideoPlayViewController", [services] { return std::make_shared<VideoPlayViewController>(services); });
}

} // namespace kv::video
