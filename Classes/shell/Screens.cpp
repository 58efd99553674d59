/*
 * Fills the view-controller registry with factories for this folder's screens. Each lambda
 * captures its own copy of `services`, so every screen these factories make later by class name
 * gets them. The account screens are registered through their own function, placed between the
 * fixed names and the main root, which goes under the name its class declares.
 */
#include "Classes/shell/Screens.h"

#include "Classes/shell/AccountScreens.h"
#include "Classes/shell/LoginViewController.h"
#include "Classes/shell/MainRootViewController.h"
#include "Classes/shell/apn/ApnListViewController.h"
#include "Classes/shell/apn/LTAPNViewController.h"

namespace kv::shell {

void registerScreens(const ScreenServices& services)
{
    ui::ViewControllerRegistry::registerClass("LoginViewController",
                                              [services] { return std::make_shared<LoginViewController>(services); });
    ui::ViewControllerRegistry::registerClass("ApnListViewController",
                                              [services] { return std::make_shared<ApnListViewController>(services); });
    ui::ViewControllerRegistry::registerClass("LTAPNViewController",
                                              [services] { return std::make_shared<LTAPNViewController>(services); });
    registerAccountScreens(services);
    ui::ViewControllerRegistry::registerClass(
        MainRootViewController::kClassName, [services] { return std::make_shared<MainRootViewController>(services); });
}

} // namespace kv::shell
