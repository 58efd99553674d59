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

namespace kv::shell {

namespace {
template <typename T>
void add(const char* name)
{
    ui::ViewControllerRegistry::registerClass(name, [] { return std::make_shared<T>(); });
}
} // namespace

void registerAccountScreens()
{
    add<RegistUserViewController>("RegistUserViewController");
    add<FindPwdViewController>("FindPwdViewController");
    add<ModifyPwdViewController>("ModifyPwdViewController");
    add<MoreViewController>("MoreViewController");
    add<AboutController>("AboutController");
    add<SystemHelpController>("SystemHelpController");
    add<ServiceIntroViewController>("ServiceIntroViewController");
    add<LTWebViewController>("LTWebViewController");
    add<SystemSettingViewController>("SystemSettingViewController");
    add<SystemParameterSettingViewController>("SystemParameterSettingViewController");
    add<TabItemEditController>("TabItemEditController");
    add<RegistStudyInfoViewController>("RegistStudyInfoViewController");
}

} // namespace kv::shell
