// The process-wide session at exit: a reconnect still on the wire when the program
// ends finishes against objects that are still alive.
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "Classes/session/MyCameraUser.h"
#include "Classes/session/SDImageCache.h"
#include "Platform/Core/MainQueue.h"
#include "Platform/Core/Paths.h"
#include "Platform/Core/Reachability.h"
#include "Platform/Core/SerialQueue.h"
#include "Platform/Core/UserDefaults.h"
#include "Standin/WebService/StandinWebService.h"
#include "Tests/Support/ProcessEnd.h"
#include "Tests/Support/RunFolder.h"

namespace {

using namespace std::chrono_literals;

// Runs in the death-test child: signs in the shared session on a reconnect whose
// reply (with an avatar address) arrives only after exit() has begun.
[[noreturn]] void exitWhileAReconnectSignsIn(const std::filesystem::path& root) {
  platform::Paths::setDataRoot(root);
  platform::UserDefaults::reloadForTesting();
  platform::Reachability::setFakeStatus(platform::Reachability::Status::ReachableViaWiFi);
  kv::Clientkind::initClient();  // teachers load their avatar at sign-in

  // Reachable from a global, so the leak check does not count it; never stopped, as
  // a real server is not.
  static standin::WebService* server = new standin::WebService;
  if (!server->start()) std::_Exit(3);
  static std::atomic<bool> onWire{false};
  const std::string picture = server->baseUrl() + "/pics/avatar.png";
  server->setAction("login", [picture](const standin::RecordedRequest&) {
    onWire = true;
    standin::Reply r = standin::Reply::ok({{"sessionId", "S-1"}, {"index", "1"}, {"photourl", picture}});
    r.delay = 300ms;
    return r;
  });
  platform::UserDefaults::standard().setString(kv::kDefaultsRedirectUrl, server->webServiceUrl());

  auto& user = kv::MyCameraUser::sharedUser();
  kv::SDImageCache::sharedImageCache();  // first used after the session, as in the app
  user.setPhoneNum("13800000000");
  user.setLocalPwd("pw");
  user.startReconnect();
  for (int i = 0; i < 10000 && !onWire; ++i) std::this_thread::sleep_for(1ms);
  if (!onWire) std::_Exit(4);
  std::exit(0);
}

TEST(SessionExitTest, ReconnectUnderWayAtExitFinishesWithTheImageCacheAlive) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const auto root = kvtest::runFolder(KV_TEST_RUN_DIR, "session-exit");
  const kvtest::RunFolderRemoval removal(root);
  std::filesystem::remove_all(root);
  EXPECT_EXIT(exitWhileAReconnectSignsIn(root), ::testing::ExitedWithCode(0), "");
}

// A number long enough to be kept outside the text's own bytes.
constexpr const char* kLongNumber = "13800000000 and a text longer than a short one";

// Runs in the death-test child: a kept queue calls the shared session while the process
// exits, after the point where a static made before the queue's work is destroyed.
[[noreturn]] void callTheSessionWhileTheProcessExits(const std::filesystem::path& root) {
  platform::Paths::setDataRoot(root);
  platform::UserDefaults::reloadForTesting();
  kvtest::ending::endWithinAFewSeconds();
  // The kept queues end at exit after what is made from here on.
  static platform::SerialQueue& late = platform::SerialQueue::shared("callsTheSessionAtExit");
  // Runs after the session's end at exit (it is made later), before the kept queues' end.
  std::atexit([] {
    late.async([] {
      if (kv::MyCameraUser::sharedUser().phoneNum() != kLongNumber) std::_Exit(6);
    });
  });
  kv::MyCameraUser::sharedUser().setPhoneNum(kLongNumber);
  kvtest::ending::endProcess(0);
}

// The process-wide session is never destroyed: a queue that calls it while the process
// exits finds it whole.
TEST(NothingLostAtExit, TheSharedSessionOutlivesTheStatics) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  kvtest::ending::NoLeakScanInCases noLeakScan;
  const auto root = kvtest::runFolder(KV_TEST_RUN_DIR, "session-at-exit");
  const kvtest::RunFolderRemoval removal(root);
  std::filesystem::remove_all(root);
  EXPECT_EXIT(callTheSessionWhileTheProcessExits(root), ::testing::ExitedWithCode(0), "");
}

}  // namespace
