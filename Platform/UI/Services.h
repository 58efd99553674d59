// System services this desktop lacks, as facades whose requests are recorded, so
// screens can be tested: opening an address and the audio session's routes.
#pragma once

#include <QString>
#include <QStringList>

#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace ui {

class UrlOpener {
public:
    // Records the address (nothing is launched on this desktop); false for an empty or
    // unparsable address.
    static bool openUrl(const QString& url);
    static bool canOpenUrl(const QString& url);
    static QStringList openedUrls();
    static void clearForTesting();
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
