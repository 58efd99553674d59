#include "Classes/school/Screens.h"

#include "Classes/school/BabyDutiyViewController.h"
#include "Classes/school/PunchViewController.h"
#include "Platform/UI/ViewController.h"

namespace kv::school {

namespace {

template <typename T>
void registerScreen(const char* name)
{
    ui::ViewControllerRegistry::registerClass(name, [] { return std::make_shared<T>(); });
}

} // namespace

void registerScreens()
{
    // Attendance and family screens.
    registerScreen<PunchViewController>(PunchViewController::kClassName);
    registerScreen<BabyDutiyViewController>(BabyDutiyViewController::kClassName);

    // School-wide screens.
}

} // namespace kv::school
