// The demonstration run's chat and moments steps: the conversation list ("消息记录"),
// the class group chat once the message waiting in the mailbox has arrived, a sent text
// with a face ("demo_chat"), the moments feed with its photos ("demo_moments") and its
// first moment ("demo_moment_detail").
#pragma once

#include "Classes/shell/DemoDriver.h"

#include <vector>

namespace kv::social {

std::vector<kv::shell::DemoDriver::Step> socialDemoSteps();

} // namespace kv::social
