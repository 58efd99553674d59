// The live video screen's stream session: one camera of the video platform through the
// SDK, without Qt. It logs in to the platform when no login is active, learns the
// camera's stream count, starts and stops the live stream, hands the pictures to a frame
// sink, and starts and stops listening, talk-back, local recording and presets.
//
// Threads: the owner (the screen) calls in on the main thread unless a method says
// otherwise. Every platform call that may block (login, stream count, stream start,
// presets, a day's search's login, the listening, talk-back and recording starts) is a
// request to the process's platform service (PlatformService.h) and runs on its one queue,
// "platform", in the order asked, as a request of this session's account; the SDK's side
// of the stops of the video, listening, talk-back and recording (they join the SDK's
// threads) goes to its "platformStops" queue, and a start waits for the stops asked
// before it. The SDK's decode and receive threads run the picture and stream-error
// callbacks. What those share is a state that outlives the session as long as a queued
// call or a callback holds it, so a start still blocking when the session goes ends on
// it, and the owner never waits for any of the queues.
//
// The SDK's picture and stream-error callbacks carry a key of the stream request they were
// registered for, never an address: a callback of a request that ended (the session went,
// a stop came, a newer request began) finds nothing. What the session reports to its
// listener runs on the main queue, and only while both the listener and the session are
// there; a stream error only while its request is still the current one.
#pragma once

#include "Classes/video/PlatformService.h"
#include "Classes/video/VideoFrameSink.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace omtx2_sdk {
class TPUResourceInfo;
}

namespace platform {
class UserDefaults;
} // namespace platform

namespace kv::video {

class FileMetaData;

// Play modes: live, history, replay of a stored recording.
inline constexpr int kPlayModeLive = 0;
inline constexpr int kPlayModeHistory = 1;
inline constexpr int kPlayModeReplay = 2;

// User default: the stream index chosen last, one for every camera.
inline constexpr const char* kSelectResolution = "kSelectResolution";
// Documents file: PUID -> the camera's stream count.
inline constexpr const char* kLocalSupportStreamFile = "localSupportStream.plist";

class VideoStreamSession {
public:
    static constexpr int kDecodeDelayMs = 1000;
    static constexpr int kFrameRate = 15;
    static constexpr int kMaxStreams = 3;

    // What the session tells its owner, on the main queue.
    class Listener {
    public:
        virtual ~Listener() = default;
        // The platform login failed with `code`; the platform session has been ended.
        virtual void streamLoginFailed(int code) = 0;
        // The camera has `count` streams (more than one); `chosen` is the one asked for.
        virtual void streamCountKnown(uint32_t count, int64_t chosen) = 0;
        // The live stream of `res` started; `ptz`: its device has a PTZ unit.
        virtual void streamStarted(const std::shared_ptr<omtx2_sdk::TPUResourceInfo>& res, bool ptz) = 0;
        // The current request's start was refused with `code`.
        virtual void streamStartFailed(int code) = 0;
        // A playing stream was stopped by playOrStop().
        virtual void streamStopped() = 0;
        // Outside live mode nothing starts: the start step ended without a stream.
        virtual void streamNotStarted() = 0;
        // The receive thread reported a stream error.
        virtual void streamError(uint32_t code) = 0;
    };

    // An answer of the platform to a start, on the main queue while the listener is there.
    using Answer = std::function<void(int result)>;

    struct Environment {
        platform::UserDefaults* defaults = nullptr; // null: the standard defaults
        // Posted to the main queue when a sign-in of this session has ended the platform
        // session (it failed, or another login's session ended before it), whatever became
        // of the session and its listener since: lists that point into the platform's
        // trees forget them.
        std::function<void()> platformLoggedOut = nullptr;
        // The application state's count of those trees: moved on, on the thread that
        // signs out, before the trees are freed (null: none).
        std::shared_ptr<std::atomic<uint64_t>> treeGeneration = nullptr;
    };

    VideoStreamSession();
    explicit VideoStreamSession(Environment env);
    // Closes (see close()), stops what still runs, and hands its queues off without
    // waiting for them.
    ~VideoStreamSession();
    VideoStreamSession(const VideoStreamSession&) = delete;
    VideoStreamSession& operator=(const VideoStreamSession&) = delete;

    void setListener(std::weak_ptr<Listener> listener);
    // Where the pictures go; its video status is the stream's.
    void setFrameSink(std::shared_ptr<VideoFrameSink> sink);

    // Opening properties, set before open(). The resource is shared: a request that
    // still runs when the session goes keeps it alive.
    void setVideoRes(std::shared_ptr<omtx2_sdk::TPUResourceInfo> res);
    omtx2_sdk::TPUResourceInfo* videoRes() const;
    void setPlayMode(int mode);
    int playMode() const;
    // The chosen recording (history and replay modes); may change at any time.
    void setMetaData(std::shared_ptr<FileMetaData> metaData);
    std::shared_ptr<FileMetaData> metaData() const;
    void setHost(const std::string& host);
    void setPort(const std::string& port);
    void setEpid(const std::string& epid);
    void setUserID(const std::string& user);
    void setPwd(const std::string& pwd);
    std::string host() const;
    std::string port() const;
    std::string epid() const;
    std::string userID() const;
    std::string pwd() const;

    // From now on requests are asked; before it, presets and sound starts do nothing and
    // a stream request must not be made.
    void open();
    bool isOpen() const;

    // A new stream request, current from now on, and its start step on the platform's
    // queue: the sign-in unless this login's session is open, the stream count, then
    // playOrStop. A stop before its turn leaves it nothing to do.
    void requestStream();
    // Stops a playing stream, else starts the live stream; on the platform's queue.
    void playOrStop();
    // Ends the current request, marks the sink stopped and drops the delayed main-queue
    // work of timerOwner() at once; the platform's part (removing the request's id,
    // stopping the video) is handed to the process's one "platformStops" queue, which the
    // caller never waits for. A start, of this session or another, runs after the stops
    // asked before it. Any thread.
    void stop();
    // Returns once every stop handed off so far has run (tests, tools; not the main
    // thread of an application).
    static void waitForStops();
    // Unregisters the SDK's video and stream-error callbacks while this session's request
    // still has them.
    void clearCallbacks();
    // The owner left: a request still to start does nothing, a start that answers now is
    // stopped again and reports nothing, and a refused preset is not reported.
    void leave();
    // Leaves, forgets the session's key (a callback still to come finds nothing) and
    // drops its delayed main-queue work. Returns whether it had left already.
    bool close();
    bool closed() const;

    // The owner of delayed main-queue work that stop() drops with the stream's own.
    const void* timerOwner() const;

    // Stream state.
    int64_t selectResolution() const;
    void setSelectResolution(int64_t index);
    uint32_t supportStreamCount() const;
    uint64_t streamID() const;

    // Runs `work` with the camera's resource on the platform's queue once this login's
    // session is open (a failed login is reported as streamLoginFailed); nothing once
    // left. `work` holds the queue: what waits on the wire it hands to a queue of its own.
    void runLoggedIn(std::function<void(omtx2_sdk::TPUResourceInfo*)> work);

    // Presets: stores (store true) or recalls preset `number` on the platform's queue;
    // `refused`, when given, hears a refusal's code while the session is there.
    void presetRequest(bool store, int32_t number, Answer refused);

    // Listening, talk-back and local recording. A start is a request on the platform's
    // queue, answered unless a stop of the same activity came meanwhile; a start that a
    // stop overtook while it ran undoes itself. A stop never waits for its start: each is
    // handed off as the video's (see stop()). Listening answers 9002 for a camera without
    // a microphone. The SDK's audio callback (the camera's sound into the playback, while
    // listening and during talk-back) is pointed at a sound start's request on its turn,
    // after the stops asked before it, so no sound of a camera still being stopped is
    // played; a chunk is played only while its request has not been stopped and the
    // session not left.
    void startListening(Answer answered);
    void stopListening();
    void startTalk(Answer answered);
    void stopTalk();
    // `path` names the recording by its start; its turn takes that name or, when a file has
    // it by then, the first free "-2", "-3"... form of it. Answered 0 once the recorder
    // writes.
    void startRecording(const std::string& path, Answer answered);
    // Ends only the recording this session started (the SDK has one recorder).
    void stopRecording();
    // Ends whichever of the three was started and not stopped.
    void stopSound();
    // Sound and recording requests still on their way (tests wait for none).
    bool soundRequestsPending() const;

    // The stored stream count of a PUID, 0 when absent.
    static int32_t localSupportStreamForPUID(const std::string& puid);
    static void updateSupportStream(const std::string& puid, int32_t count);

    // Shared with the queues and the SDK's threads; defined in the source.
    struct State;

private:
    // A sound or recording start: `work` runs on the platform's queue while `current`
    // holds, after the stops asked before it; its result is answered on the main thread.
    void queueSound(std::function<bool()> current, std::function<int(PlatformService::Turn&)> work,
                    std::function<void(State&, int)> answered);

    std::shared_ptr<State> m_state;
    bool m_open = false;
    // Main thread: what was started and not stopped.
    bool m_listening = false;
    bool m_talking = false;
    bool m_recording = false;
};

} // namespace kv::video
