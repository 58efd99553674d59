// The network as netlink reports it: which links count as a network, how events change
// the answer, and the monitor that follows them.
#include "Tests/Support/NetlinkMessages.h"
#include "Platform/Core/NetworkTable.h"
#include "Platform/Core/NotificationCenter.h"
#include "Platform/Core/Reachability.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

using namespace platform;
using namespace platform::test;
using namespace std::chrono_literals;

namespace {

// Applies one datagram to a fresh table, checks it parsed as well formed, and answers whether the
// result counts as a network.
bool networkAfter(const Datagram& d)
{
    NetworkTable table;
    EXPECT_TRUE(table.apply(d.bytes().data(), d.bytes().size()).wellFormed);
    return table.hasNetwork();
}

// A network needs all of these at once: a running, non-loopback link, a usable routable address on
// it, and a default route of the same family through that link.
TEST(NetworkTableTest, OnlyARoutableAddressWithADefaultRouteIsANetwork)
{
    struct Case {
        const char* what;
        Datagram messages;
        bool network;
    };
    // Link 3 up with kLinkUp, the given address on it, and a default route of the given family
    // through link 3.
    const auto up = [](const std::string& address, int family) {
        Datagram d;
        d.link(RTM_NEWLINK, 3, kLinkUp).address(RTM_NEWADDR, 3, address).route(RTM_NEWROUTE, family, {3});
        return d;
    };
    // A trailing 24 to route makes a /24 route rather than a default one; RTN_BLACKHOLE replaces
    // the unicast type; the {5, 3} list gives a multipath route with one hop through link 3; 1000
    // puts the route in a table other than the main one.
    Case cases[] = {
        {"nothing", Datagram(), false},
        {"leased IPv4 address and default route", wiredNetwork(), true},
        {"global IPv6 address and default route", up(ip("2001:db8::5"), AF_INET6), true},
        // A cable without a lease: a link-local address only, whatever the routes say.
        {"IPv4 link-local only", up(ip("169.254.7.7"), AF_INET), false},
        {"IPv6 link-local only", up(ip("fe80::1"), AF_INET6), false},
        {"address without a default route",
         Datagram().link(RTM_NEWLINK, 3, kLinkUp).address(RTM_NEWADDR, 3, ip("10.0.0.2")).route(RTM_NEWROUTE, AF_INET, {3}, 24),
         false},
        {"IPv6 default route but an IPv4 address",
         Datagram().link(RTM_NEWLINK, 3, kLinkUp).address(RTM_NEWADDR, 3, ip("10.0.0.2")).route(RTM_NEWROUTE, AF_INET6, {3}),
         false},
        {"default route through another link",
         Datagram()
             .link(RTM_NEWLINK, 3, kLinkUp)
             .link(RTM_NEWLINK, 4, kLinkUp)
             .address(RTM_NEWADDR, 3, ip("10.0.0.2"))
             .route(RTM_NEWROUTE, AF_INET, {4}),
         false},
        {"link up but not running (cable out)",
         Datagram().link(RTM_NEWLINK, 3, IFF_UP).address(RTM_NEWADDR, 3, ip("10.0.0.2")).route(RTM_NEWROUTE, AF_INET, {3}),
         false},
        {"loopback",
         Datagram()
             .link(RTM_NEWLINK, 1, kLinkUp | IFF_LOOPBACK)
             .address(RTM_NEWADDR, 1, ip("127.0.0.1"), RT_SCOPE_HOST)
             .route(RTM_NEWROUTE, AF_INET, {1}),
         false},
        {"blackhole default route",
         Datagram().link(RTM_NEWLINK, 3, kLinkUp).address(RTM_NEWADDR, 3, ip("10.0.0.2")).route(RTM_NEWROUTE, AF_INET, {3}, 0, RTN_BLACKHOLE),
         false},
        {"IPv6 address still tentative",
         Datagram()
             .link(RTM_NEWLINK, 3, kLinkUp)
             .address(RTM_NEWADDR, 3, ip("2001:db8::5"), RT_SCOPE_UNIVERSE, IFA_F_TENTATIVE)
             .route(RTM_NEWROUTE, AF_INET6, {3}),
         false},
        {"multipath default route through the link",
         Datagram().link(RTM_NEWLINK, 3, kLinkUp).address(RTM_NEWADDR, 3, ip("10.0.0.2")).route(RTM_NEWROUTE, AF_INET, {5, 3}),
         true},
        {"default route in another table", up(ip("10.0.0.2"), AF_INET).route(RTM_NEWROUTE, AF_INET, {3}, 0, RTN_UNICAST, 1000), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(networkAfter(c.messages), c.network);
    }
}

TEST(NetworkTableTest, EventsTakeTheNetworkAwayAndBringItBack)
{
    NetworkTable table;
    // One table is kept across all steps, so each datagram changes what the previous ones built.
    const auto apply = [&](const Datagram& d) {
        EXPECT_TRUE(table.apply(d.bytes().data(), d.bytes().size()).wellFormed);
        return table.hasNetwork();
    };
    EXPECT_TRUE(apply(wiredNetwork(2)));
    // The link stays IFF_UP but without the rest of kLinkUp's flags, as when the cable is pulled.
    EXPECT_FALSE(apply(Datagram().link(RTM_NEWLINK, 2, IFF_UP | IFF_BROADCAST))); // unplugged
    EXPECT_TRUE(apply(Datagram().link(RTM_NEWLINK, 2, kLinkUp)));                 // plugged back
    // Deleting the default route alone is enough to lose the network; a new one restores it.
    EXPECT_FALSE(apply(Datagram().route(RTM_DELROUTE, AF_INET, {2})));
    EXPECT_TRUE(apply(Datagram().route(RTM_NEWROUTE, AF_INET, {2})));
    // The lease runs out and only a link-local address is left.
    EXPECT_FALSE(apply(Datagram().address(RTM_DELADDR, 2, ip("192.168.1.20")).address(RTM_NEWADDR, 2, ip("169.254.3.3"))));
    EXPECT_TRUE(apply(Datagram().address(RTM_NEWADDR, 2, ip("192.168.1.21"))));
    EXPECT_FALSE(apply(Datagram().link(RTM_DELLINK, 2, 0)));
    // RTM_DELLINK also dropped the link's addresses, so the link coming back up is not enough.
    EXPECT_FALSE(apply(Datagram().link(RTM_NEWLINK, 2, kLinkUp)));  // its address went with it
}

TEST(NetworkTableTest, MalformedMessagesAreLeftOutWithoutHarm)
{
    const std::string whole = wiredNetwork().bytes();
    nlmsghdr first;
    std::memcpy(&first, whole.data(), sizeof first);
    // Netlink messages are padded to alignment, so the aligned length is where the second message
    // begins; withLength overwrites that message's length field.
    const std::size_t firstLen = NLMSG_ALIGN(first.nlmsg_len);

    const auto withLength = [&](std::uint32_t length) {
        std::string bytes = whole;
        std::memcpy(bytes.data() + firstLen, &length, sizeof length); // the second message's
        return bytes;
    };
    struct Case {
        const char* what;
        std::string bytes;
    };
    std::string badAttribute = whole;
    // The address message's first attribute claims more bytes than the message has.
    const unsigned short huge = 0xFFF0;
    // Past the second message's header and its ifaddrmsg lies the first attribute's length field,
    // which is set far beyond the message's end.
    std::memcpy(badAttribute.data() + firstLen + NLMSG_HDRLEN + NLMSG_ALIGN(sizeof(ifaddrmsg)), &huge, sizeof huge);
    const Case cases[] = {
        {"cut inside a header", whole.substr(0, firstLen + 7)},
        {"cut inside a body", whole.substr(0, whole.size() - 3)},
        {"length below the header", withLength(4)},
        {"length beyond the datagram", withLength(0x7FFFFFF0)},
        {"attribute beyond its message", badAttribute},
        {"empty", std::string()},
    };
    // Each case starts from a fresh table and must not end with a network, whatever part was read
    // before the damage.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        NetworkTable table;
        table.apply(c.bytes.data(), c.bytes.size());
        EXPECT_FALSE(table.hasNetwork());
    }
    // What came before a malformed message stands.
    NetworkTable table;
    // Four bytes appended after a whole network are too few for a message header: apply reports
    // the datagram as not well formed yet keeps what the earlier messages set.
    const std::string bytes = wiredNetwork().bytes() + std::string("\x10\x00\x00\x00", 4);
    EXPECT_FALSE(table.apply(bytes.data(), bytes.size()).wellFormed);
    EXPECT_TRUE(table.hasNetwork());
}

// A wired network is reported as kWifi, as the tests below expect.
constexpr auto kNone = Reachability::Status::NotReachable;
constexpr auto kWifi = Reachability::Status::ReachableViaWiFi;

// A monitor reading the events a test raises, and what it posts.
class ReachabilityMonitorTest : public ::testing::Test {
protected:
    // The monitor reads the events the test raises through kernel.monitorEnd; center outlives
    // changes and monitor by declaration order.
    void SetUp() override { ASSERT_TRUE(monitor.start()); }
    // Clears any fake status so it cannot carry into another test.
    void TearDown() override { Reachability::setFakeStatus(std::nullopt); }

    NotificationCenter center;
    ReachabilityChanges changes{center};
    KernelEvents kernel;
    ReachabilityMonitor monitor{center, kernel.monitorEnd()};
};

TEST_F(ReachabilityMonitorTest, UnpluggingAndPluggingBackAreReported)
{
    EXPECT_EQ(monitor.status(), kNone);
    kernel.raise(wiredNetwork(2));
    // waitFor(n) waits for n posted changes and returns them in order.
    EXPECT_EQ(changes.waitFor(1), (std::vector{kWifi}));
    EXPECT_EQ(monitor.status(), kWifi);
    kernel.raise(Datagram().link(RTM_NEWLINK, 2, IFF_UP));
    EXPECT_EQ(changes.waitFor(2), (std::vector{kWifi, kNone}));
    // An event that changes nothing is not reported; the cable back is.
    kernel.raise(Datagram().link(RTM_NEWLINK, 7, kLinkUp));
    kernel.raise(Datagram().link(RTM_NEWLINK, 2, kLinkUp));
    EXPECT_EQ(changes.waitFor(3), (std::vector{kWifi, kNone, kWifi}));
    monitor.stop();
    // Stopping posts nothing further.
    EXPECT_EQ(changes.waitFor(3).size(), 3u);
}

TEST_F(ReachabilityMonitorTest, PostsNothingWhileAFakeStatusIsInstalled)
{
    Reachability::setFakeStatus(kNone);
    kernel.raise(wiredNetwork(2));
    kernel.raise(Datagram().link(RTM_NEWLINK, 2, IFF_UP));
    kernel.raise(Datagram().link(RTM_NEWLINK, 2, kLinkUp));
    // Events are read on the monitor's thread, so the test polls eventsRead for up to about ten
    // seconds.
    for (int i = 0; i < 10000 && monitor.eventsRead() < 3; ++i)
        std::this_thread::sleep_for(1ms);
    ASSERT_EQ(monitor.eventsRead(), 3u);
    // While the fake is installed, status answers the fake even though the table now holds a
    // network.
    EXPECT_EQ(monitor.status(), kNone);
    EXPECT_TRUE(changes.waitFor(0).empty());
    // Without the fake the monitor answers from its table again.
    Reachability::setFakeStatus(std::nullopt);
    EXPECT_EQ(monitor.status(), kWifi);
}

TEST(HostReachabilityMonitorTest, FollowsTheHostAndStopsWhenAsked)
{
    Reachability::setFakeStatus(std::nullopt);
    NotificationCenter center;
    ReachabilityMonitor monitor(center);
    // Runs against the host's real netlink and is skipped where no route socket can be opened.
    if (!monitor.start())
        GTEST_SKIP() << "no netlink route socket here";
    // Whatever this machine's network is, the monitor and the one-off read agree on it.
    EXPECT_EQ(monitor.status(), Reachability::currentStatus());
    monitor.stop();
    // A monitor that was stopped can start again.
    EXPECT_TRUE(monitor.start()); // and starts again
}

} // namespace
