/*
 * Tests NotificationCenter delivery. Observers are registered under a name and an owner pointer,
 * and each post reaches the matching observers in registration order. An observer removed during a
 * post is skipped, and one added during a post waits for the next post. Observers can be removed
 * by owner, by owner and name, or by the token that addObserver returns.
 */
#include "Platform/Core/NotificationCenter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace platform;

TEST(NotificationCenterTest, DeliversInRegistrationOrderWithObjectAndUserInfo)
{
    NotificationCenter center;
    std::vector<std::string> calls;
    int a = 0, b = 0, c = 0;
    // The owners are addresses of local ints and serve only as identities. The posted object 7
    // arrives as std::any and is cast back to int, and userInfo is read as a string map.
    center.addObserver("Ping", &a, [&](const Notification& n) {
        calls.push_back("a:" + std::to_string(std::any_cast<int>(n.object)) + ":" + n.userInfo.at("k"));
    });
    center.addObserver("Other", &b, [&](const Notification&) { calls.push_back("other"); });
    center.addObserver("Ping", &c, [&](const Notification& n) { calls.push_back("c:" + n.name); });
    // Only the two "Ping" observers run and "Other" is never called, so the expected list has two
    // entries in registration order.
    center.post("Ping", 7, {{"k", "v"}});
    EXPECT_EQ(calls, (std::vector<std::string>{"a:7:v", "c:Ping"}));
}

TEST(NotificationCenterTest, ObserverRemovedDuringDeliveryIsNotCalled)
{
    NotificationCenter center;
    std::vector<std::string> calls;
    int first = 0, second = 0, third = 0;
    center.addObserver("N", &first, [&](const Notification&) {
        calls.push_back("first");
        center.removeObserver(&first);  // itself
        center.removeObserver(&second); // one still to come
    });
    center.addObserver("N", &second, [&](const Notification&) { calls.push_back("second"); });
    center.addObserver("N", &third, [&](const Notification&) {
        calls.push_back("third");
        // This re-registers under &first, which the first observer removed itself. The new
        // observer is not reached in the current post.
        center.addObserver("N", &first, [&](const Notification&) { calls.push_back("late"); });
    });
    center.post("N");
    EXPECT_EQ(calls, (std::vector<std::string>{"first", "third"}));
    calls.clear();
    center.post("N");
    // In the second post, first and second are gone, so third runs and then the late observer.
    // Third adds one more observer during this post, and that observer is not reached either.
    EXPECT_EQ(calls, (std::vector<std::string>{"third", "late"}));
}

TEST(NotificationCenterTest, RemoveByOwnerAndNameKeepsOtherNames)
{
    NotificationCenter center;
    int owner = 0;
    int x = 0, y = 0;
    center.addObserver("X", &owner, [&](const Notification&) { ++x; });
    center.addObserver("Y", &owner, [&](const Notification&) { ++y; });
    // The name form drops only this owner's "X" registration and leaves "Y".
    center.removeObserver(&owner, "X");
    center.post("X");
    center.post("Y");
    EXPECT_EQ(x, 0);
    EXPECT_EQ(y, 1);
    // The owner-only form removes every registration the owner still has.
    center.removeObserver(&owner);
    center.post("Y");
    EXPECT_EQ(y, 1);
}

TEST(NotificationCenterTest, RemoveByTokenRemovesOnlyThatRegistration)
{
    NotificationCenter center;
    int owner = 0;
    int n = 0;
    const ObserverToken t1 = center.addObserver("N", &owner, [&](const Notification&) { n += 1; });
    // The same owner and name are registered twice. The token picks out the +1 registration, so
    // only the +10 one stays.
    center.addObserver("N", &owner, [&](const Notification&) { n += 10; });
    center.removeObserver(t1);
    center.post("N");
    EXPECT_EQ(n, 10);
}

TEST(NotificationCenterTest, DefaultCenterIsOneInstance)
{
    EXPECT_EQ(&NotificationCenter::defaultCenter(), &NotificationCenter::defaultCenter());
}
