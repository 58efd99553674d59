/*
 * Keeps observers in one vector of shared entries guarded by a single mutex and calls the matching
 * handlers synchronously when a name is posted. Registration hands out increasing tokens. Every
 * removal form goes through removeIf, which flags entries as removed and erases them under the
 * lock. Post copies the matching entries under the lock and then calls them with the lock
 * released, checking each entry's removed flag just before its call.
 */
#include "Platform/Core/NotificationCenter.h"

#include <atomic>
#include <mutex>
#include <utility>
#include <vector>

namespace platform {

struct NotificationCenter::Impl {
    struct Entry {
        ObserverToken token;
        std::string name;
        const void* owner;
        Handler handler;
        // Written under the lock on removal and read without it by post, hence atomic. It keeps a
        // snapshotted entry from being called once it has been removed.
        std::atomic<bool> removed{false};
    };

    std::mutex mutex; // guards entries and nextToken
    std::vector<std::shared_ptr<Entry>> entries; // registration order
    ObserverToken nextToken = 1;

    template <typename Pred>
    void removeIf(Pred pred)
    {
        // Declared before the lock_guard, so it is destroyed after the lock is released. The last
        // reference to a removed handler, and whatever the handler captures, therefore dies
        // unlocked, and those destructors may post or remove observers without blocking on the
        // mutex.
        std::vector<std::shared_ptr<Entry>> dropped; // handlers die outside the lock
        std::lock_guard<std::mutex> g(mutex);
        for (auto it = entries.begin(); it != entries.end();) {
            if (pred(**it)) {
                (*it)->removed.store(true);
                dropped.push_back(std::move(*it));
                it = entries.erase(it);
            } else {
                ++it;
            }
        }
    }
};

NotificationCenter::NotificationCenter() : impl_(std::make_unique<Impl>()) {}
NotificationCenter::~NotificationCenter() = default;

NotificationCenter& NotificationCenter::defaultCenter()
{
    // A function-local static, built on first use with thread-safe initialisation and shared by
    // every caller.
    static NotificationCenter center;
    return center;
}

ObserverToken NotificationCenter::addObserver(const std::string& name, const void* owner,
                                              Handler handler)
{
    auto entry = std::make_shared<Impl::Entry>();
    entry->name = name;
    entry->owner = owner;
    entry->handler = std::move(handler);
    std::lock_guard<std::mutex> g(impl_->mutex);
    // Taken under the lock so that concurrent registrations get distinct tokens. Counting starts
    // at 1, so 0 is never handed out.
    entry->token = impl_->nextToken++;
    impl_->entries.push_back(entry);
    return entry->token;
}

void NotificationCenter::removeObserver(ObserverToken token)
{
    impl_->removeIf([&](const Impl::Entry& e) { return e.token == token; });
}

void NotificationCenter::removeObserver(const void* owner)
{
    impl_->removeIf([&](const Impl::Entry& e) { return e.owner == owner; });
}

void NotificationCenter::removeObserver(const void* owner, const std::string& name)
{
    impl_->removeIf([&](const Impl::Entry& e) { return e.owner == owner && e.name == name; });
}

void NotificationCenter::post(const std::string& name, std::any object,
                              std::map<std::string, std::string> userInfo)
{
    // Deliver from a snapshot so observers may add or remove observers meanwhile; the
    // shared entries keep a handler alive while it runs even if it removes itself.
    std::vector<std::shared_ptr<Impl::Entry>> targets;
    {
        std::lock_guard<std::mutex> g(impl_->mutex);
        for (const auto& e : impl_->entries)
            if (e->name == name)
                targets.push_back(e);
    }
    if (targets.empty())
        return;
    const Notification note{name, std::move(object), std::move(userInfo)};
    for (const auto& e : targets) {
        // Checked at each call rather than at snapshot time, so an observer removed by an earlier
        // handler in this same loop is skipped.
        if (e->removed.load())
            continue;
        if (e->handler)
            e->handler(note);
    }
}

} // namespace platform
