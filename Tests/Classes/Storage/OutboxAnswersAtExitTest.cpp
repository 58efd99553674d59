// The process's end and what the teacher wrote. A sound device whose close never returns
// ends the process early (the sound library must not clean up under it), but only once
// the queues kept for the process (the outbox among them) have run their end, and that
// end is bounded. A second end signal ends the process at once, also once the main thread
// no longer reads the signals' pipe. Each case runs in a process of its own.
#include "Classes/Web/JsonAction.h"
#include "Classes/app/EndSignals.h"
#include "Classes/session/Outbox.h"
#include "Classes/video/ALSound.h"
#include "Platform/Core/MainQueue.h"
#include "Platform/Core/Paths.h"
#include "Platform/Core/SerialQueue.h"
#include "Tests/Support/Eventually.h"
#include "Tests/Support/ProcessEnd.h"
#include "Tests/Support/RunFolder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QCoreApplication>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <thread>

namespace outboxanswersatexit {

using namespace std::chrono_literals;
using namespace kvtest::ending;
namespace fs = std::filesystem;

constexpr const char* kPhone = "13800000000";

kv::KeptWrite chat()
{
    return {
        "user_send_chat",
        kv::web::JsonAction("user_send_chat", {{"mobilephone", kPhone}, {"sessionId", "S-1"}, {"content", "5L2g5aW9"}})
            .text(),
        std::nullopt};
}

// How busy the outbox's queue is when the process exits.
enum class Outbox { BusyUntilTheKeptQueuesEnd, BusyForEver };

class OutboxAnswersAtExit : public ::testing::Test {
protected:
    // A screen's sound device whose close never returns, and the teacher's write handed to
    // the outbox a moment before the process exits.
    [[noreturn]] static void exitWhileADeviceNeverCloses(Outbox busy, const fs::path& root)
    {
        fs::remove_all(root);
        platform::Paths::setDataRoot(root);
        // Made first, as a sign-in makes it before any screen's sound.
        platform::SerialQueue& kept = kv::outbox::queue();
        ::setenv("ALSOFT_DRIVERS", "null", 1);
        ALS_Init();
        ALS_WaitForDevice();
        need(ALS_OpenDevices() == 1);
        static std::atomic<bool> closing{false};
        ALS_SetDeviceHook([](ALSDeviceStep step) {
            if (step != ALSDeviceStep::Close)
                return;
            closing = true;
            for (;;)
                std::this_thread::sleep_for(1h);
        });
        // The outbox is still busy when the process exits (the end's turn over a slow
        // service): until the exit's end of the kept queues begins, which first ends the
        // application's main queue, or for ever.
        kept.async([busy] {
            while (busy == Outbox::BusyForEver || !platform::MainQueue::applicationEnded())
                std::this_thread::sleep_for(1ms);
        });
        kept.async([] { need(kv::outbox::keep(kPhone, {chat()})); });
        endWithinAFewSeconds(2s);
        ALS_Destroy();
        need(kvtest::eventually([] { return closing.load(); }));
        endProcess(0);
    }

    // The end signals watched, and the event loop no longer runs (the window closed): two
    // signals come.
    [[noreturn]] static void twoSignalsOnceTheLoopHasReturned()
    {
        static int argc = 1;
        static char name[] = "kv_storage_tests";
        static char* argv[] = {name, nullptr};
        if (!QCoreApplication::instance())
            new QCoreApplication(argc, argv); // kept: the handler's pipe lives with it
        kv::app::endOnSignals();
        need(std::raise(SIGTERM) == 0);
        need(std::raise(SIGTERM) == 0);
        std::_Exit(kNotReached);
    }
};

TEST_F(OutboxAnswersAtExit, ASoundDeviceThatNeverClosesLetsTheKeptQueuesEndFirstBounded)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const fs::path base = kvtest::runFolder(KV_TEST_RUN_DIR, "answers-sound-end");
    const kvtest::RunFolderRemoval removal(base);
    const struct {
        const char* name;
        Outbox busy;
        bool kept; // the write is on disk after the process ended
    } rows[] = {
        {"the outbox busy until the exit ends the kept queues", Outbox::BusyUntilTheKeptQueuesEnd, true},
        {"the outbox busy for ever: the process still ends in time", Outbox::BusyForEver, false},
    };
    const auto folderOf = [&](const auto& row) { return base / std::to_string(&row - rows); };
    {
        const NoLeakScanInCases noLeakScan;
        for (const auto& row : rows)
            EXPECT_EXIT(exitWhileADeviceNeverCloses(row.busy, folderOf(row)), ::testing::ExitedWithCode(0),
                        ::testing::Not(::testing::HasSubstr("Sanitizer")))
                << row.name;
    }
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        platform::Paths::setDataRoot(folderOf(row));
        const std::vector<kv::KeptWrite> taken = kv::outbox::take(kPhone);
        if (row.kept)
            EXPECT_EQ(taken, std::vector<kv::KeptWrite>{chat()}) << "on disk after the process ended";
        else
            EXPECT_TRUE(taken.empty());
    }
    platform::Paths::setDataRoot({});
}

TEST_F(OutboxAnswersAtExit, ASecondEndSignalEndsTheProcessAtOnceOnceTheLoopHasReturned)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(twoSignalsOnceTheLoopHasReturned(), ::testing::KilledBySignal(SIGTERM), "");
}

} // namespace outboxanswersatexit
