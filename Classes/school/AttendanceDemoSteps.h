// The attendance and lecture road of the demonstration run (kinderview --demo-shots):
// from the main screen, the account's babies are fetched (a teacher's baby store is
// empty until then), the punch screen punches for the active baby ("demo_punch" with
// "打卡成功"), then the expert lectures open as the menu item "kExpert" opens them and
// their live lecture plays on the stand-in camera ("demo_lecture").
#pragma once

#include "Classes/shell/DemoDriver.h"

#include <vector>

namespace kv::school {

std::vector<kv::shell::DemoDriver::Step> attendanceDemoSteps();

} // namespace kv::school
