/*
 * Checks service discovery in virtual time against a fake backend, and briefly against the system
 * backend built on Avahi. The fixture ties the main queue to the test thread and installs a
 * virtual clock, so time moves only when a test calls advance. The fake backend's tests check that
 * a resolve stops once at its time-out, whether or not it was answered. They also check that
 * dropping an operation silences it, and that an operation can be destroyed from inside its own
 * stop callback. The system backend's tests check that it reports failure when no daemon runs, and
 * that it answers once on the main queue.
 */
#include "Platform/Net/ServiceDiscovery.h"
#include "FakeServiceDiscovery.h"
#include "Platform/Core/Clock.h"
#include "Platform/Core/MainQueue.h"

#include <gtest/gtest.h>

#include <avahi-client/client.h>
#include <avahi-common/simple-watch.h>

#include <chrono>

namespace {

using namespace std::chrono_literals;

class ServiceDiscoveryTest : public ::testing::Test {
protected:
    // Reset before binding, so each test starts from a fresh main queue tied to the thread that
    // runs it.
    void SetUp() override
    {
        platform::MainQueue::resetForTesting();
        platform::MainQueue::bindToCurrentThread();
    }
    void TearDown() override { platform::MainQueue::resetForTesting(); }

    // Moving the clock and then draining the queue lets every timer due by the new time fire, and
    // its callbacks finish, before the test checks anything.
    void advance(platform::Clock::Duration d)
    {
        clock.advance(d);
        platform::MainQueue::runUntilIdle();
    }

    // Members are destroyed in reverse order, so the fake backend goes before the ScopedClock,
    // which goes before the clock it installed; the fake therefore lives entirely while the
    // virtual clock is current.
    platform::VirtualClock clock;
    platform::ScopedClock scoped{&clock};
    nettest::FakeServiceDiscovery discovery;
    // The one record every test resolves or publishes; its "Profiles" is the key the tests put
    // into the fake's hostNames.
    const net::ServiceRecord service{"Profiles", "_http._tcp.", "local."};
};

TEST_F(ServiceDiscoveryTest, AResolveWithoutAnswerStopsAtItsTimeout)
{
    int stopped = 0;
    auto op = discovery.resolve(
        service, 4000ms, [](const net::ResolvedService&) { FAIL() << "nothing resolves"; }, [&] { ++stopped; });
    // 3999 ms and then 1 ms bracket the 4000 ms time-out: no stop one millisecond early, and
    // exactly one stop at 4000 ms.
    advance(3999ms);
    EXPECT_EQ(stopped, 0);
    advance(1ms);
    EXPECT_EQ(stopped, 1);
    EXPECT_EQ(discovery.liveOperations(), 0) << "the backend's resolve ended with it";
    // Ten more seconds prove the stop is reported only once.
    advance(10s);
    EXPECT_EQ(stopped, 1);
}

TEST_F(ServiceDiscoveryTest, AnAnsweredResolveStillStopsAtItsTimeout)
{
    // A host name for "Profiles" makes the fake answer; the answer arrives once the queue is
    // drained, with no virtual time passing.
    discovery.hostNames["Profiles"] = "phone.local.";
    std::vector<std::string> hosts;
    int stopped = 0;
    auto op = discovery.resolve(
        service, 4000ms, [&](const net::ResolvedService& r) { hosts.push_back(r.hostName); }, [&] { ++stopped; });
    platform::MainQueue::runUntilIdle();
    EXPECT_EQ(hosts, std::vector<std::string>{"phone.local."});
    EXPECT_EQ(stopped, 0);
    // An answer does not end the operation: the stop still comes at the 4000 ms time-out.
    advance(4s);
    EXPECT_EQ(stopped, 1);
}

TEST_F(ServiceDiscoveryTest, ADroppedOperationAnswersNothing)
{
    discovery.hostNames["Profiles"] = "phone.local.";
    bool called = false;
    auto op = discovery.resolve(
        service, 4000ms, [&](const net::ResolvedService&) { called = true; }, [&] { called = true; });
    auto browse = discovery.browse("_http._tcp.", "local.", [&](const net::ServiceRecord&) { called = true; }, {});
    // Both handles are dropped before any time passes or the queue runs, so neither the queued
    // answer, the stop nor the browse result may be delivered.
    op.reset();
    browse.reset();
    advance(10s);
    EXPECT_FALSE(called);
    EXPECT_EQ(discovery.liveOperations(), 0);
}

TEST_F(ServiceDiscoveryTest, StoppingInsideItsOwnAnswerIsSafe)
{
    std::unique_ptr<net::ServiceDiscovery::Operation> op;
    int stopped = 0;
    // The stop callback destroys the very operation that is calling it; the test requires one stop
    // and a null handle afterwards.
    op = discovery.resolve(service, 1s, {}, [&] {
        ++stopped;
        op.reset();
    });
    advance(1s);
    EXPECT_EQ(stopped, 1);
    EXPECT_EQ(op, nullptr);
}

// Whether an Avahi daemon answers on this machine.
bool daemonAnswers()
{
    AvahiSimplePoll* poll = avahi_simple_poll_new();
    int error = 0;
    // With no callback, avahi_client_new returns null and sets error when no daemon can be
    // reached; the client and poll exist only for this probe.
    AvahiClient* client = avahi_client_new(avahi_simple_poll_get(poll), AvahiClientFlags(0), nullptr, nullptr, &error);
    const bool ok = client != nullptr;
    if (client)
        avahi_client_free(client);
    avahi_simple_poll_free(poll);
    return ok;
}

TEST_F(ServiceDiscoveryTest, WithoutADaemonTheSystemBackendReportsFailure)
{
    // The failure path can only be seen without a daemon, so the test skips when one answers.
    if (daemonAnswers())
        GTEST_SKIP() << "a service discovery daemon runs on this machine";
    std::unique_ptr<net::ServiceDiscovery> system = net::makeSystemServiceDiscovery();
    std::optional<std::string> publishError;
    std::optional<std::string> browseError;
    bool stopped = false;
    auto pub = system->publish(service, 8080, [&](std::optional<std::string> name, const std::string& error) {
        EXPECT_FALSE(name.has_value());
        publishError = error;
    });
    auto browse = system->browse("_http._tcp.", "local.", {}, [&](const std::string& e) { browseError = e; });
    auto resolve = system->resolve(service, 4s, {}, [&] { stopped = true; });
    // The resolve's time-out is in virtual time, which does not move: a stop is the
    // backend's failure.
    ASSERT_TRUE(platform::MainQueue::runUntil([&] { return publishError && browseError && stopped; }));
    // Each failure must carry a message, not just an empty signal.
    EXPECT_FALSE(publishError->empty());
    EXPECT_FALSE(browseError->empty());
    // Handles are released in reverse order of creation, all while the backend that made them
    // still exists.
    resolve.reset();
    browse.reset();
    pub.reset();
}

TEST_F(ServiceDiscoveryTest, TheSystemBackendAnswersOnTheMainQueue)
{
    // With or without a daemon, a publish answers once, on the main queue.
    std::unique_ptr<net::ServiceDiscovery> system = net::makeSystemServiceDiscovery();
    int answers = 0;
    auto pub = system->publish(service, 8080, [&](std::optional<std::string>, const std::string&) {
        EXPECT_TRUE(platform::MainQueue::isMainThread());
        ++answers;
    });
    // The test waits for the first answer, then drains the queue so that a second queued answer
    // would be counted too.
    ASSERT_TRUE(platform::MainQueue::runUntil([&] { return answers > 0; }, std::chrono::seconds(10)));
    platform::MainQueue::runUntilIdle();
    EXPECT_EQ(answers, 1);
}

} // namespace
