#include "Classes/shell/Screens.h"

#include "Classes/shell/AccountScreens.h"
#include "Classes/shell/LoginViewController.h"
#include "Classes/shell/MainRootViewController.h"
#include "Classes/shell/apn/ApnListViewController.h"
#include "Classes/shell/apn/LTAPNViewController.h"

namespace kv::shell {

void registerScreens(const ScreenServices& /*services*/)
{
    ui::ViewControllerRegistry::registerClass("LoginViewController",
                                              [] { return std::make_shared<LoginViewController>(); });
    ui::ViewControllerRegistry::registerClass("ApnListViewController",
                                              [] { return std::make_shared<ApnListViewController>(); });
    ui::ViewControllerRegistry::registerClass("LTAPNViewController",
                                              [] { return std::make_shared<LTAPNViewController>(); });
    registerAccountScreens();
    ui::ViewControllerRegistry::registerClass(MainRootViewController::kClassName,
                                              [] { return std::make_shared<MainRootViewController>(); });
}

} // namespace kv::shell
