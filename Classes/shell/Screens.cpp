#include "Classes/shell/Screens.h"

#include "Classes/shell/LoginViewController.h"

namespace kv::shell {

void registerScreens()
{
    ui::ViewControllerRegistry::registerClass("LoginViewController",
                                              [] { return std::make_shared<LoginViewController>(); });
}

} // namespace kv::shell
