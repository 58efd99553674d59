#include "Tools/kvcli/Cli.h"

#include <chrono>
#include <cstdio>
#include <future>

#include "Classes/Web/WebErrorCodeParser.h"
#include "Platform/Core/MainQueue.h"

namespace kvcli {

int failure(int64_t code) {
  std::printf("error: %lld\n%s\n", static_cast<long long>(code),
              kv::web::WebErrorCodeParser::errorDescription(code).c_str());
  return 1;
}

int failure(const std::string& what) {
  std::printf("error: %s\n", what.c_str());
  return 1;
}

int64_t offMain(const std::function<int64_t()>& work) {
  auto future = std::async(std::launch::async, work);
  platform::MainQueue::runUntil([&] { return future.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
                                std::chrono::hours(1));
  const int64_t code = future.get();
  platform::MainQueue::runUntilIdle();
  return code;
}

}  // namespace kvcli
