// The memory pressure monitor: reports of its source become the application's memory
// warning on the main queue; the readers of the system's pressure files.
#include "Platform/Core/MemoryPressure.h"
#include "Platform/Core/MainQueue.h"
#include "Platform/Core/NotificationCenter.h"
#include "Tests/Platform/Core/TempDir.h"
#include "Tests/Support/Eventually.h"
#include "Tests/Support/FakeMemoryPressure.h"

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

namespace {

// Binds the main queue to the test thread and counts memory warnings delivered through center.
// onMain starts true and is only ever ANDed, so a single delivery off the main thread leaves it
// false.
class MemoryPressureTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        platform::MainQueue::resetForTesting();
        platform::MainQueue::bindToCurrentThread();
        center.addObserver(platform::kApplicationDidReceiveMemoryWarning, this, [this](const platform::Notification&) {
            ++warnings;
            onMain = onMain && platform::MainQueue::isMainThread();
        });
    }
    void TearDown() override
    {
        // The monitor stops first, so its watch has ended before the observer is removed and the
        // queue is reset.
        monitor.stop();
        center.removeObserver(this);
        platform::MainQueue::resetForTesting();
    }

    platform::NotificationCenter center;
    // Declared after center, so it is destroyed before the center it posts to.
    platform::MemoryPressureMonitor monitor{&center};
    int warnings = 0;
    bool onMain = true;
};

TEST_F(MemoryPressureTest, PressureOfItsSourceBecomesTheMemoryWarningOnTheMainThread)
{
    // make yields a source for the monitor and a feed the test keeps: the feed's characters drive
    // the source ('c' wakes it without pressure, 'p' reports pressure, 'g' makes it go) and taken
    // counts readings the monitor has taken.
    auto made = kvtest::FakeMemoryPressure::make();
    auto source = std::move(made.first);
    auto feed = made.second;
    ASSERT_TRUE(source);
    ASSERT_TRUE(monitor.start(std::move(source)));
    EXPECT_TRUE(monitor.watching());

    feed->say('c');
    // Waits until the monitor has actually taken the 'c' reading before running the main queue, so
    // the zero below means nothing was posted, not that nothing had arrived yet.
    ASSERT_TRUE(kvtest::eventually([&] { return feed->taken == 1; }));
    platform::MainQueue::runUntilIdle();
    EXPECT_EQ(warnings, 0) << "woken without pressure: nothing posted";

    feed->say('p');
    // runUntil pumps the main queue until the warning arrives, since the report is taken on the
    // monitor's own thread.
    ASSERT_TRUE(platform::MainQueue::runUntil([&] { return warnings == 1; }));
    EXPECT_TRUE(onMain);
    EXPECT_EQ(monitor.reports(), 1u);
}

TEST_F(MemoryPressureTest, ReportsWhileAWarningWaitsAreFoldedIntoIt)
{
    auto made = kvtest::FakeMemoryPressure::make();
    auto source = std::move(made.first);
    auto feed = made.second;
    ASSERT_TRUE(monitor.start(std::move(source)));
    // Three reports land before the main queue runs: reports counts all three, but they fold into
    // the single warning already waiting.
    for (int i = 0; i < 3; ++i)
        feed->say('p');
    ASSERT_TRUE(kvtest::eventually([&] { return feed->taken == 3; }));
    platform::MainQueue::runUntilIdle();
    EXPECT_EQ(warnings, 1);
    EXPECT_EQ(monitor.reports(), 3u);

    feed->say('p');
    // Once the waiting warning has run, a new report posts a new one.
    ASSERT_TRUE(platform::MainQueue::runUntil([&] { return warnings == 2; })) << "a later report warns again";
}

TEST_F(MemoryPressureTest, ASourceThatGoesEndsTheWatchAndAStoppedMonitorPostsNothing)
{
    {
        auto made = kvtest::FakeMemoryPressure::make();
    auto source = std::move(made.first);
    auto feed = made.second;
        ASSERT_TRUE(monitor.start(std::move(source)));
        // 'g' makes the source go; the monitor ends its watch on its own and posts nothing.
        feed->say('g');
        ASSERT_TRUE(kvtest::eventually([&] { return !monitor.watching(); }));
        platform::MainQueue::runUntilIdle();
        EXPECT_EQ(warnings, 0);
    }
    // A warning on its way when the monitor goes is dropped with it.
    auto made = kvtest::FakeMemoryPressure::make();
    auto source = std::move(made.first);
    auto feed = made.second;
    // A separate monitor on the heap so it can be destroyed while its warning still sits in the
    // main queue; reset destroys it before the queue runs.
    auto gone = std::make_unique<platform::MemoryPressureMonitor>(&center);
    ASSERT_TRUE(gone->start(std::move(source)));
    feed->say('p');
    ASSERT_TRUE(kvtest::eventually([&] { return gone->reports() == 1; }));
    gone.reset();
    platform::MainQueue::runUntilIdle();
    EXPECT_EQ(warnings, 0);
}

TEST(MemoryPressureFiles, MemoryEventsCountsAreReadOrRefused)
{
    struct Case {
        const char* text;
        std::optional<platform::MemoryEventCounts> counts;
    };
    // Only high, max and oom are kept; low, oom_kill and other keys are ignored. oom must be
    // present, and each count must be a plain non-negative number that fits 64 bits: UINT64_MAX is
    // accepted, one more is refused.
    const std::vector<Case> cases = {
        {"low 0\nhigh 4\nmax 2\noom 1\noom_kill 1\n", platform::MemoryEventCounts{4, 2, 1}},
        {"low 7\nhigh 0\nmax 0\noom 0\noom_kill 0\noom_group_kill 0\n", platform::MemoryEventCounts{0, 0, 0}},
        {"high 18446744073709551615\nmax 0\noom 0", platform::MemoryEventCounts{UINT64_MAX, 0, 0}},
        {"high 1\nmax 2\n", std::nullopt},                           // no oom count
        {"high x\nmax 0\noom 0\n", std::nullopt},                    // not a number
        {"high 18446744073709551616\nmax 0\noom 0\n", std::nullopt}, // beyond 64 bits
        {"high -1\nmax 0\noom 0\n", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(platform::parseMemoryEvents(c.text), c.counts) << c.text;
}

TEST(MemoryPressureFiles, AMemoryEventsFileReportsGrowingHighMaxOrOomCounts)
{
    TempDir dir;
    const auto file = dir.path() / "memory.events";
    const auto write = [&](const std::string& text) { std::ofstream(file, std::ios::trunc) << text; };
    write("low 0\nhigh 3\nmax 0\noom 0\noom_kill 0\n");
    std::string why;
    // why receives the reason when the source cannot be made.
    auto source = platform::makeMemoryEventsSource(file, &why);
    ASSERT_TRUE(source) << why;
    using R = platform::MemoryPressureSource::Reading;
    struct Step {
        const char* text;
        R reading;
    };
    // Each step rewrites the file and reads it once: Pressure when high, max or oom rose since the
    // previous read, Calm when they did not (a rising low, or a repeat of the same counts), Gone
    // when the text no longer parses. The first step repeats the counts the source was made with,
    // so it is Calm.
    const std::vector<Step> steps = {
        {"low 0\nhigh 3\nmax 0\noom 0\noom_kill 0\n", R::Calm},
        {"low 9\nhigh 3\nmax 0\noom 0\noom_kill 0\n", R::Calm}, // below its low mark only
        {"low 9\nhigh 4\nmax 0\noom 0\noom_kill 0\n", R::Pressure},
        {"low 9\nhigh 4\nmax 1\noom 0\noom_kill 0\n", R::Pressure},
        {"low 9\nhigh 4\nmax 1\noom 1\noom_kill 1\n", R::Pressure},
        {"low 9\nhigh 4\nmax 1\noom 1\noom_kill 1\n", R::Calm},
        {"garbage", R::Gone},
    };
    for (const auto& s : steps) {
        write(s.text);
        // POLLPRI | POLLERR are passed as the events a poll on the file would report for a change.
        EXPECT_EQ(source->read(POLLPRI | POLLERR), s.reading) << s.text;
    }

    // A missing file is refused and why names the path; a file that is not a memory.events file is
    // refused too.
    EXPECT_FALSE(platform::makeMemoryEventsSource(dir.path() / "none", &why));
    EXPECT_NE(why.find("none"), std::string::npos);
    write("cpu 1\n");
    EXPECT_FALSE(platform::makeMemoryEventsSource(file, &why)) << "not a memory.events file";
}

TEST(MemoryPressureFiles, TheProcesssCgroupFolderFromItsProcFiles)
{
    // The first mount is a cgroup v1 memory hierarchy, the second a cgroup2 mount at
    // /sys/fs/cgroup/unified with root /. rooted is a cgroup2 mount whose root is /user.slice,
    // mounted at /mnt/cg.
    const std::string mounts = "24 30 0:22 / /sys/fs/cgroup/memory rw,relatime shared:9 - cgroup cgroup rw,memory\n"
                               "29 30 0:27 / /sys/fs/cgroup/unified rw,relatime shared:14 - cgroup2 cgroup2 rw\n";
    const std::string rooted = "35 30 0:27 /user.slice /mnt/cg rw - cgroup2 cgroup2 rw\n";
    struct Case {
        std::string cgroup, mountinfo;
        std::optional<std::filesystem::path> folder;
    };
    // The 0:: line gives the process's cgroup2 path, which is joined to the cgroup2 mount point;
    // with a rooted mount the root is stripped first. A path outside the root, a prefix that only
    // matches as text, no 0:: line, no cgroup2 mount, a path with .. or a relative path all give
    // no folder.
    const std::vector<Case> cases = {
        {"4:memory:/x\n0::/app.slice/kv.scope\n", mounts, "/sys/fs/cgroup/unified/app.slice/kv.scope"},
        {"0::/\n", mounts, "/sys/fs/cgroup/unified"},
        {"0::/user.slice/u.scope\n", rooted, "/mnt/cg/u.scope"},
        {"0::/system.slice/a\n", rooted, std::nullopt}, // outside the mount's root
        {"0::/user.slicex/a\n", rooted, std::nullopt},
        {"4:memory:/x\n", mounts, std::nullopt}, // cgroup v1 only
        {"0::/a\n", "24 30 0:22 / /sys/fs/cgroup/memory rw - cgroup cgroup rw,memory\n", std::nullopt},
        {"0::/../../etc\n", mounts, std::nullopt},
        {"0::relative\n", mounts, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(platform::cgroupV2Folder(c.cgroup, c.mountinfo), c.folder) << c.cgroup << c.mountinfo;
}

TEST(MemoryPressureFiles, TheStallTriggerLine)
{
    // The trigger is "some" followed by the stall threshold and the window, both in microseconds.
    EXPECT_EQ(platform::stallTriggerText(std::chrono::microseconds(200000), std::chrono::microseconds(2000000)),
              "some 200000 2000000");
}

} // namespace
