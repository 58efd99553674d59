#include "Classes/school/Screens.h"

#include "Platform/UI/ViewController.h"

namespace kv::school {

void registerScreens()
{
    // Attendance and family screens.

    // School-wide screens.
}

} // namespace kv::school
