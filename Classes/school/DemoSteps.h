// The notices road of the demonstration run (kinderview --demo-shots): back on the main
// screen, the notices entry opened as its menu item "kNotice" opens it, the news tab
// ("demo_news", once its rows are in), the notices tab ("demo_notices") and the first
// notice whose text has no page of its own ("demo_notice_detail").
#pragma once

#include "Classes/shell/DemoDriver.h"

#include <vector>

namespace kv::school {

std::vector<kv::shell::DemoDriver::Step> noticeDemoSteps();

} // namespace kv::school
