/*
 * Registers each account and settings screen class with ui::ViewControllerRegistry under its class
 * name, so those screens can later be made by name. The add helper chooses at compile time between
 * a factory that passes in the given ScreenServices and one that uses the default constructor, so
 * only classes that can take services receive them.
 */
#include "Classes/shell/AccountScreens.h"

#include "Classes/shell/AboutController.h"
#include "Classes/shell/FindPwdViewController.h"
#include "Classes/shell/LTWebViewController.h"
#include "Classes/shell/ModifyPwdViewController.h"
#include "Classes/shell/MoreViewController.h"
#include "Classes/shell/RegistStudyInfoViewController.h"
#include "Classes/shell/RegistUserViewController.h"
#include "Classes/shell/ServiceIntroViewController.h"
#include "Classes/shell/SystemHelpController.h"
#include "Classes/shell/SystemParameterSettingViewController.h"
#include "Classes/shell/SystemSettingViewController.h"
#include "Classes/shell/TabItemEditController.h"

#include <type_traits>

namespace kv::shell {

namespace {
template <typename T>
void add(const char* name, const ScreenServices& services)
{
    // is_constructible_v is checked at compile time; a class that has both a ScreenServices
    // constructor and a default one is given the services constructor.
    if constexpr (std::is_constructible_v<T, ScreenServices>) {
        // The lambda keeps its own copy of services, so the argument need not outlive this call,
        // and each call of the factory makes a new controller.
        ui::ViewControllerRegistry::registerClass(name, [services] { return std::make_shared<T>(services); });
    } else {
        ui::ViewControllerRegistry::registerClass(name, [] { return std::make_shared<T>(); });
    }
}
} // namespace

void registerAccountScreens(const ScreenServices& services)
{
    // Each string must match what callers ask the registry for; here each one is the class's own
    // name.
    add<RegistUserViewController>("RegistUserViewController", services);
    add<FindPwdViewController>("FindPwdViewController", services);
    add<ModifyPwdViewController>("ModifyPwdViewController", services);
    add<MoreViewController>("MoreViewController", services);
    add<AboutController>("AboutController", services);
    add<SystemHelpController>("SystemHelpController", services);
    add<ServiceIntroViewController>("ServiceIntroViewController", services);
    add<LTWebViewController>("LTWebViewController", services);
    add<SystemSettingViewController>("SystemSettingViewController", services);
    add<SystemParameterSettingViewController>("SystemParameterSettingViewController", services);
    add<TabItemEditController>("TabItemEditController", services);
    add<RegistStudyInfoViewController>("RegistStudyInfoViewController", services);
}

} // namespace kv::shell
