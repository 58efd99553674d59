// Named notifications delivered synchronously to observers on the posting thread.
#pragma once

#include <any>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

namespace platform {

// The application's life-cycle notifications, posted on the main thread by the
// application object (ui::Application): when the application is about to quit, when its
// window is minimised, and when memory runs short.
inline constexpr const char* kApplicationWillTerminate = "ApplicationWillTerminate";
inline constexpr const char* kApplicationDidEnterBackground = "ApplicationDidEnterBackground";
inline constexpr const char* kApplicationDidReceiveMemoryWarning = "ApplicationDidReceiveMemoryWarning";

struct Notification {
    std::string name;
    std::any object;
    std::map<std::string, std::string> userInfo;
};

using ObserverToken = std::uint64_t;

class NotificationCenter {
public:
    using Handler = std::function<void(const Notification&)>;

    NotificationCenter();
    ~NotificationCenter();
    NotificationCenter(const NotificationCenter&) = delete;
    NotificationCenter& operator=(const NotificationCenter&) = delete;

    static NotificationCenter& defaultCenter();

    // `owner` identifies the observer for removal; it is never dereferenced.
    ObserverToken addObserver(const std::string& name, const void* owner, Handler handler);
    void removeObserver(ObserverToken token);
    void removeObserver(const void* owner);
    void removeObserver(const void* owner, const std::string& name);

    // Calls the observers of `name` in registration order on this thread. An observer
    // removed during delivery (by itself or another) is not called afterwards; one added
    // during delivery gets the next post. Removal does not wait for a delivery already
    // running on another thread (waiting could deadlock a handler that waits for the
    // remover's thread): an observer that other threads post to must keep what its
    // handler uses alive until such a delivery has ended.
    void post(const std::string& name, std::any object = {},
              std::map<std::string, std::string> userInfo = {});

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace platform
