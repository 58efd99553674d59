// System services this desktop lacks or routes elsewhere, as facades whose requests are
// recorded, so screens can be tested: opening an address and the audio session's routes.
#pragma once

#include <QString>
#include <QStringList>

#include <QUrl>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace ui {

// Where opened addresses go: the application installs the desktop's (DesktopUrlOpener);
// without one, addresses are only recorded, which is what tests keep.
class UrlOpenerBackend {
public:
    virtual ~UrlOpenerBackend() = default;
    // Hands the address over; false when nothing can take it.
    virtual bool open(const QUrl& url) = 0;
};

class UrlOpener {
public:
    // Records the address and hands it to the backend when one is installed; false for an
    // empty or unparsable address, or when the backend refuses it.
    static bool openUrl(const QString& url);
    static bool canOpenUrl(const QString& url);
    static QStringList openedUrls();
    static void clearForTesting();
    // Main thread; nullptr goes back to recording only.
    static void setBackend(std::shared_ptr<UrlOpenerBackend> backend);
};

// The desktop's handlers: http and https addresses open in the browser; other schemes
// (tel:, sms:) go to the handler registered for them, and when there is none the address
// is refused and `noHandler` is told (the application shows a toast).
class DesktopUrlOpener : public UrlOpenerBackend {
public:
    using Launcher = std::function<bool(const QUrl&)>;
    // Whether a handler is registered for a scheme.
    using HandlerLookup = std::function<bool(const QString& scheme)>;

    explicit DesktopUrlOpener(std::function<void(const QUrl&)> noHandler = {}, Launcher launch = {},
                              HandlerLookup lookup = {});
    bool open(const QUrl& url) override;

    // The desktop's answer: `xdg-mime query default x-scheme-handler/<scheme>` names one.
    static bool desktopHasHandler(const QString& scheme);

private:
    std::function<void(const QUrl&)> m_noHandler;
    Launcher m_launch;
    HandlerLookup m_lookup;
};

// Audio session: category, activation, and the output route with a change listener.
class AudioSession {
public:
    enum class Output { BuiltInReceiver, BuiltInSpeaker, Headphones, Bluetooth, LineOut };
    enum class ChangeReason { Unknown = 0, NewDeviceAvailable = 1, OldDeviceUnavailable = 2, CategoryChange = 3, Override = 4 };
    using Listener = std::function<void(ChangeReason, const std::vector<Output>& outputs)>;

    static AudioSession& shared();

    void setCategoryPlayAndRecord();
    bool isPlayAndRecord() const;
    // false when the fake is told to refuse (setActivationFails).
    bool setActive(bool active);
    bool isActive() const;
    void setActivationFails(bool fails);

    int addRouteChangeListener(Listener l);
    void removeRouteChangeListener(int id);
    std::vector<Output> currentOutputs() const;
    // Sends the built-in receiver's sound to the speaker.
    void overrideToSpeaker();
    bool isOverriddenToSpeaker() const;

    // Test hook: the route changes to `outputs` for `reason`; listeners are called.
    void simulateRouteChange(ChangeReason reason, std::vector<Output> outputs);
    void resetForTesting();

private:
    mutable std::mutex m_mutex; // guards every field below
    bool m_playAndRecord = false;
    bool m_active = false;
    bool m_activationFails = false;
    bool m_speakerOverride = false;
    std::vector<Output> m_outputs{Output::BuiltInReceiver};
    std::vector<std::pair<int, Listener>> m_listeners;
    int m_nextId = 1;
};

} // namespace ui
