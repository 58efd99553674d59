// The one owner of the video platform in the application, without Qt. The SDK is one per
// process: one platform login, one playing stream, one local recorder, one resource tree.
// Every screen asks this service, which runs every sign-in, sign-out, stream, sound and
// recording start, preset, day search's sign-in and tree read on one serial queue of the
// process, "platform", in the order they were asked (the day's search itself waits for the
// storage unit on the screen's own queue). The SDK's stops (they join the SDK's threads
// and give up a start under way) go to the process's "platformStops" queue, which a start
// never overtakes: every start waits there for the stops asked before it.
//
// A request carries the application's account it was asked under and a test of whether it
// is still current (its camera request, its screen): one that is not when its turn comes
// does nothing. A platform session belongs to the account and the platform login that
// opened it: it is reused only for them, and it ends with the account. The main thread
// never waits for any of it: it hands requests off and hears back on the main queue.
#pragma once

#include "KWYLib/Classes/AudioDecShell/AudioFrame.h"
#include "KWYLib/Classes/Video/FramePacket.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace omtx2_sdk {
class TPUResourceInfo;
}

namespace kv::video {

// A platform login as the web service gives it for a school's cameras or a lecture.
struct PlatformLogin {
    std::string host;
    std::string port; // decimal text; outside 1 to 65535 it is refused, never cut
    std::string epid;
    std::string user;
    std::string password;
    bool operator==(const PlatformLogin&) const = default;
};

// What a sign-out does to an application state's lists into the platform's trees:
// `generation` (the state's count, which outlives it) moves on, on the thread that signs
// out, before the trees are freed, so a reader that took it before sees the change under
// its tree lock; `forget` is posted to the main queue to clear the lists. Either may be
// empty.
struct PlatformTrees {
    std::shared_ptr<std::atomic<uint64_t>> generation;
    std::function<void()> forget;
};

class PlatformService {
public:
    // The process's service, kept for the life of the process. Any thread.
    static PlatformService& shared();

    // The application's account, counted: 1 at the start, moved on by each sign-out of
    // the application. Any thread.
    uint64_t account() const;
    // The application signs out: requests asked under the ending account do nothing from
    // now on, and its platform session ends on the queue, after what was asked before.
    void endAccount(PlatformTrees trees);
    // The application ended (platform::MainQueue::endApplication): no request is current
    // from now on, so what is queued does nothing when its turn comes; the SDK's callbacks
    // are cleared; every wait of the platform's channels on the network ends at once (the
    // C base's end signal, MOS_SetAppEnded), so the request running now (a sign-in, a
    // stream start, a tree read) and a picture's download start end at once whatever a
    // server does; the recording (closed whole, so its file plays), talk-back, the sound
    // and the stream stop on "platformStops"; then, after the request running now, the
    // platform session ends on the queue while its channel is still up, given at most
    // kEndSignOutTurn to get the platform's lock. Nothing here waits: the process's exit
    // runs what the queues were given before it ends them. Any thread.
    void endApplication(PlatformTrees trees);
    static constexpr std::chrono::milliseconds kEndSignOutTurn{1000};

    // Who a request is for.
    struct Origin {
        uint64_t account = 0;          // account() when it was asked
        std::function<bool()> current; // still wanted; empty: while its account lasts
        PlatformTrees trees;           // what a sign-out it causes does to the trees
    };

    // A request's turn on the platform queue.
    class Turn {
    public:
        // Whether the request is still wanted (its account lasts and it is current).
        bool current() const;
        // Opens the platform session for `login`: the open one is reused when it is this
        // account's and this login's (or was opened outside this service); any other ends
        // first. 0, or the failure, after which the platform session has been ended.
        int signIn(const PlatformLogin& login);
        // For a request that knows no login of its own: 0 when a session of this account
        // is open (one opened outside this service counts as this account's), else -1.
        int reuseOpenSession();
        // The one recorder writes `path` from `res`'s stream for recording `ticket`, unless
        // the request is no longer current once the SDK answered (then its recording is
        // stopped again here). A file of that name already there is kept: the recording
        // takes the first of "-2", "-3"... after the name's stem that no file has. The
        // SDK's answer.
        int startRecording(uint64_t ticket, omtx2_sdk::TPUResourceInfo* res, const std::string& path);

    private:
        friend class PlatformService;
        Turn(PlatformService& service, const Origin& origin) : m_service(service), m_origin(origin) {}
        PlatformService& m_service;
        const Origin& m_origin;
    };

    // Runs `work` on the platform queue after the requests asked before it, unless the
    // request is no longer current by then (`work` is then destroyed there without
    // running). A start in `work` first waits for the stops asked so far (waitForStops):
    // the SDK has one stream, one sound pair and one recorder, and a stop that ran after
    // the start would end it. Any thread.
    void request(Origin origin, std::function<void(Turn&)> work);
    // Ends the platform session when it is `account`'s (or was opened outside this
    // service), on the queue in turn; `then`, when given, runs there afterwards.
    void signOut(uint64_t account, PlatformTrees trees, std::function<void()> then = nullptr);

    // Hands an SDK stop to "platformStops"; the caller never waits for it.
    void handOffStop(std::function<void()> stop);
    // Return once every stop, and every request and stop, handed off so far has run
    // (tests, tools; not the main thread of an application).
    static void waitForStops();
    static void waitForRequests();
    // Requests and sign-outs asked whose turn has not come yet (tests wait for one to
    // queue behind another).
    int requestsWaiting() const;

    // A ticket for one recording.
    uint64_t newRecording();
    // Ends recording `ticket` on "platformStops" when it is the one the recorder writes:
    // a stop never ends another camera's recording.
    void stopRecording(uint64_t ticket);

    // The SDK's picture and stream-error callbacks are one for the process: they are
    // registered with `key` (a request's) and cleared only while `key` still has them.
    void setStreamCallbacks(void* key, omtx2_sdk::TVideoDataCallBack video, omtx2_sdk::TStreamErrorCallBack error);
    void clearStreamCallbacks(void* key);
    // The SDK's audio callback (listening, and the camera's answer during talk-back) is
    // one for the process too: registered with a sound request's `key`, cleared only
    // while `key` still has it.
    void setAudioCallback(void* key, omtx2_sdk::TAudioDataCallBack audio);
    void clearAudioCallback(void* key);

    // Tests that play a platform session of their own forget what the last one left.
    void resetForTesting();

private:
    PlatformService() = default;

    struct Session {
        uint64_t account = 0;
        PlatformLogin login;
    };

    int signIn(const Origin& origin, const PlatformLogin& login);
    // On the queue: the trees' count moves on, the lists are forgotten on the main
    // thread, then the SDK signs out (which frees the trees).
    void endSession(const PlatformTrees& trees);

    std::atomic<uint64_t> m_account{1};
    std::atomic<uint64_t> m_recordings{0};
    std::atomic<int> m_waiting{0};
    // Guards m_session and m_recording; held while a recording's start asks whether it
    // is still current, so it is taken before a video session's own lock, never after it.
    mutable std::mutex m_mutex;
    std::optional<Session> m_session;
    uint64_t m_recording = 0; // the ticket the recorder writes for; 0 none
    // Guards m_callbacksKey and m_audioKey; taken after a video session's own lock (a
    // start registers the callbacks under it), never before it.
    std::mutex m_callbacksMutex;
    void* m_callbacksKey = nullptr;
    void* m_audioKey = nullptr;
};

} // namespace kv::video
