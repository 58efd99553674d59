// The SDK's callbacks carry one `void*` of ours. We never pass an object's address there:
// a callback may arrive on the SDK's thread after the object went. We pass a key instead,
// and the callback looks the key up here. Keys count up from 1 and are never used again,
// so a late callback with the key of an object that went finds nothing, even when another
// object was added since. No Qt: the SDK's threads call in.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

namespace kv::video {

template <class T>
class CallbackRegistry {
public:
    // A new key for `object`: what the SDK gets as its user pointer.
    void* add(std::weak_ptr<T> object)
    {
        std::lock_guard lock(m_mutex);
        const uintptr_t key = m_nextKey++;
        m_objects.emplace(key, std::move(object));
        return reinterpret_cast<void*>(key);
    }

    // The key's object is gone for callbacks still to come; a callback that already
    // found it keeps what it found.
    void remove(void* key)
    {
        std::lock_guard lock(m_mutex);
        m_objects.erase(reinterpret_cast<uintptr_t>(key));
    }

    // The object of a callback's user pointer, empty for a key removed or never given.
    // A weak reference: a caller on the SDK's thread that must not end up holding the
    // last reference to a screen hands it to the main thread as it is.
    std::weak_ptr<T> find(void* key) const
    {
        std::lock_guard lock(m_mutex);
        const auto it = m_objects.find(reinterpret_cast<uintptr_t>(key));
        return it == m_objects.end() ? std::weak_ptr<T>() : it->second;
    }

private:
    mutable std::mutex m_mutex; // guards m_objects and m_nextKey
    std::map<uintptr_t, std::weak_ptr<T>> m_objects;
    uintptr_t m_nextKey = 1;
};

} // namespace kv::video
