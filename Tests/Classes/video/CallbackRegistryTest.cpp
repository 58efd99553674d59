// The keys the SDK's callbacks carry instead of addresses: a key finds its object while
// it is registered and alive, and nothing after, not even when a new object came since.
#include "Classes/video/CallbackRegistry.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <set>
#include <thread>
#include <vector>

namespace {

using kv::video::CallbackRegistry;

struct Target {
    int value = 0;
};

TEST(CallbackRegistry, KeyFindsItsObjectUntilRemovedOrGone)
{
    // What happens to the object before a late callback looks its key up.
    enum class After { Nothing, Removed, Destroyed, RemovedAndNewAdded };
    struct Case {
        const char* name;
        After after;
        bool found;
    };
    const Case cases[] = {
        {"registered and alive", After::Nothing, true},
        {"removed", After::Removed, false},
        {"destroyed while registered", After::Destroyed, false},
        {"removed, another added since", After::RemovedAndNewAdded, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CallbackRegistry<Target> registry;
        auto object = std::make_shared<Target>(Target{7});
        void* key = registry.add(object);
        ASSERT_NE(key, nullptr) << "a null user pointer is what the SDK passes without one";
        std::shared_ptr<Target> other;
        switch (c.after) {
        case After::Nothing: break;
        case After::Removed: registry.remove(key); break;
        case After::Destroyed: object.reset(); break;
        case After::RemovedAndNewAdded:
            registry.remove(key);
            other = std::make_shared<Target>(Target{8});
            EXPECT_NE(registry.add(other), key) << "a key is never given twice";
            break;
        }
        const std::shared_ptr<Target> found = registry.find(key).lock();
        EXPECT_EQ(found != nullptr, c.found);
        if (found) {
            EXPECT_EQ(found->value, 7);
        }
    }
}

TEST(CallbackRegistry, UnknownKeysFindNothing)
{
    CallbackRegistry<Target> registry;
    auto object = std::make_shared<Target>();
    void* key = registry.add(object);
    EXPECT_TRUE(registry.find(nullptr).expired());
    EXPECT_TRUE(registry.find(static_cast<char*>(key) + 1).expired());
    EXPECT_TRUE(registry.find(object.get()).expired()) << "the object's address is no key";
    registry.remove(nullptr); // removing what was never given changes nothing
    EXPECT_EQ(registry.find(key).lock(), object);
}

TEST(CallbackRegistry, CallbackThreadsLookUpWhileTheMainThreadAddsAndRemoves)
{
    // The SDK's threads look keys up while screens come and go; run under the thread
    // sanitizer this shows the lookups and the changes do not race.
    CallbackRegistry<Target> registry;
    auto kept = std::make_shared<Target>(Target{1});
    void* keptKey = registry.add(kept);
    std::atomic<bool> stop{false};
    std::atomic<int> misses{0};
    std::vector<std::thread> callbacks;
    for (int t = 0; t < 3; ++t) {
        callbacks.emplace_back([&] {
            while (!stop.load()) {
                auto found = registry.find(keptKey).lock();
                if (!found || found->value != 1)
                    ++misses;
            }
        });
    }
    std::set<void*> keys;
    for (int i = 0; i < 2000; ++i) {
        auto object = std::make_shared<Target>(Target{i});
        void* key = registry.add(object);
        EXPECT_TRUE(keys.insert(key).second);
        registry.remove(key);
    }
    stop = true;
    for (auto& t : callbacks)
        t.join();
    EXPECT_EQ(misses.load(), 0);
    EXPECT_FALSE(keys.count(keptKey));
}

} // namespace
