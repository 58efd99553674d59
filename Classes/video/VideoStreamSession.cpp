#include "Classes/video/VideoStreamSession.h"

#include "Classes/Categories/DocumentPath.h"
#include "Classes/video/ALSound.h"
#include "Classes/video/CallbackRegistry.h"
#include "KWYLib/Classes/KWYSDK.h"
#include "Platform/Core/Clock.h"
#include "Platform/Core/Log.h"
#include "Platform/Core/MainQueue.h"
#include "Platform/Core/PropertyList.h"
#include "Platform/Core/SerialQueue.h"
#include "Platform/Core/UserDefaults.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <mutex>

namespace kv::video {

using omtx2_sdk::TPUResourceInfo;
using Listener = VideoStreamSession::Listener;
using Turn = PlatformService::Turn;

// The stream request a picture or stream-error callback was registered for: the SDK's
// user pointer is a key looked up in a registry, never an address, and the key lives only
// while its request is the session's current one.
struct StreamRequestKey {
    std::weak_ptr<VideoStreamSession::State> state;
    uint64_t id = 0;
};

// The sound request (listening or talk-back) the audio callback was registered for: its
// activity's count in the session and the count's value when it was asked. A chunk plays
// only while no stop of that activity came since and the session was not left.
struct SoundRequestKey {
    std::weak_ptr<VideoStreamSession::State> state;
    std::atomic<uint64_t> VideoStreamSession::State::*activity = nullptr;
    uint64_t gen = 0;
};

// What the requests, the SDK's threads and the main thread share. It outlives the session
// as long as a queued request or a callback still holds it.
struct VideoStreamSession::State : std::enable_shared_from_this<VideoStreamSession::State> {
    std::shared_ptr<VideoFrameSink> sink;
    platform::UserDefaults* defaults = nullptr;
    // The account the session was made under, and what its sign-outs do to the trees.
    uint64_t account = 0;
    PlatformTrees trees;

    // Opening properties: set on the main thread before the first request.
    std::shared_ptr<TPUResourceInfo> videoRes;
    int playMode = kPlayModeLive;
    std::string host, port, epid, userID, pwd;

    // The owner left (leave), and the session went (close): after the latter nothing is
    // reported at all.
    std::atomic<bool> closed{false};
    std::atomic<bool> detached{false};
    std::atomic<uint32_t> supportStreamCount{0};
    std::atomic<int64_t> selectResolution{0};
    // Listening, talk-back and local recording: each start and each stop moves its
    // activity's count on (main thread). A start runs only while its count is still the
    // latest, and undoes itself when a stop came while it ran.
    std::atomic<uint64_t> listenGen{0};
    std::atomic<uint64_t> talkGen{0};
    std::atomic<uint64_t> recordGen{0};
    // Main thread: the recording this session started last, and sound requests asked and
    // not answered yet.
    uint64_t recordTicket = 0;
    int soundRequests = 0;

    // Guards streamID, metaData and the requests' callback keys. stop takes it to
    // end the current request, and a start checks under it that its request is still the
    // current one (and registers the callbacks, and reports, while holding it).
    mutable std::mutex mutex;
    uint64_t streamID = 0;                        // the current request's id; 0 none
    std::shared_ptr<StreamRequestKey> requestKey; // the current request's, once registered
    void* callbacksKey = nullptr;                 // the key the SDK's callbacks were given last
    std::shared_ptr<SoundRequestKey> soundKey;    // the sound request the audio callback is for
    void* audioKey = nullptr;                     // its key, as the SDK was given it
    std::shared_ptr<FileMetaData> metaData;
    // Guards listener; taken after `mutex`, never before it.
    mutable std::mutex listenerMutex;
    std::weak_ptr<Listener> listener;

    std::weak_ptr<Listener> currentListener() const
    {
        std::lock_guard lock(listenerMutex);
        return listener;
    }

    PlatformLogin login() const { return PlatformLogin{host, port, epid, userID, pwd}; }
    // A request of this session's account, current while `current` holds.
    PlatformService::Origin origin(std::function<bool()> current) const
    {
        return PlatformService::Origin{account, std::move(current), trees};
    }

    uint64_t newStreamID();
    bool isCurrent(uint64_t id);
    // With `mutex` held.
    // Once the application has ended no request is current: a start under way then starts
    // nothing more.
    bool isCurrentLocked(uint64_t id) const
    {
        return id != 0 && streamID == id && !closed && !platform::MainQueue::applicationEnded();
    }
    void request(Turn& turn, uint64_t id);
    void decideStreams(TPUResourceInfo* res);
    void playOrStop(uint64_t id);
    // Ends the current request at once: a start that answers later finds it gone, its
    // callbacks find nothing, the sink shows no more pictures and the delayed main-queue
    // work is dropped. Returns the request's id (0: none) for the platform's part of the
    // stop.
    uint64_t endCurrent();
    // With `mutex` held: the current request's callback key goes.
    void dropRequestKey();
    // On the platform's queue, after the stops asked before: the SDK's audio callback is
    // pointed at the sound request of `activity` asked as `gen`, while no stop of it came
    // since and the session was not left. Whether it was.
    bool registerSound(std::atomic<uint64_t> State::*activity, uint64_t gen);
    // The audio callback goes when it is still a request of `activity` (null: any) asked
    // as `gen` (0: any).
    void dropSound(std::atomic<uint64_t> State::*activity, uint64_t gen = 0);
    // Both parts of a stop on the calling thread (the platform's queue).
    void stop();
    void endRequest(uint64_t id);
    // Runs `fn` on the main queue while the listener is there and the session has not
    // gone.
    void report(std::function<void(Listener&)> fn);
};

namespace {

// The stream requests by key (the picture and stream-error callbacks) and the sound
// requests by key (the audio callback). The SDK's threads look keys up until the process
// ends: the registries are kept for the life of the process, as the SDK's state is.
CallbackRegistry<StreamRequestKey>& streamRequestKeys()
{
    static auto* requests = new CallbackRegistry<StreamRequestKey>;
    return *requests;
}

CallbackRegistry<SoundRequestKey>& soundRequestKeys()
{
    static auto* requests = new CallbackRegistry<SoundRequestKey>;
    return *requests;
}

// Decode thread: width and height come in units of 8 pixels, the length is the line
// length of the picture's rows.
void VideoDataCallBack(uint8_t* pData, uint32_t nLen, uint32_t /*timestamp*/, uint32_t /*header word*/,
                       const char* /*name*/, void* pUser, uint8_t nWidth8, uint8_t nHeight8)
{
    if (!pData)
        return;
    const std::shared_ptr<StreamRequestKey> request = streamRequestKeys().find(pUser).lock();
    auto state = request ? request->state.lock() : nullptr;
    if (!state || !state->sink || state->sink->videoStatus.load() != kVideoPlaying)
        return;
    state->sink->displayData(pData, nWidth8 * 8, nHeight8 * 8, static_cast<int>(std::min<uint32_t>(nLen, INT32_MAX)));
}

// Receive thread: only hops to the main thread, where the error is told only while its
// request is still the current one: an error of a stream being stopped never ends the
// request that followed it.
void StreamErrorCallBack(uint32_t nCode, void* pUser)
{
    const std::shared_ptr<StreamRequestKey> request = streamRequestKeys().find(pUser).lock();
    auto state = request ? request->state.lock() : nullptr;
    if (!state)
        return;
    const uint64_t id = request->id;
    std::weak_ptr<VideoStreamSession::State> weak = state;
    state->report([nCode, id, weak](Listener& l) {
        auto s = weak.lock();
        if (s && s->isCurrent(id))
            l.streamError(nCode);
    });
}

// Audio decode thread: the camera's sound (listening, and the answer during talk-back),
// only of the sound request it was registered for while that is still wanted: a chunk of a
// camera whose sound is being stopped plays on no other camera's screen.
int AudioDataCallBack(uint8_t* pPCM, uint32_t nLen, void* pUser)
{
    if (!pPCM)
        return 0;
    const std::shared_ptr<SoundRequestKey> request = soundRequestKeys().find(pUser).lock();
    const auto state = request ? request->state.lock() : nullptr;
    if (!state || state->closed || (state.get()->*request->activity).load() != request->gen)
        return 0;
    if (ALS_IsPlaying() == 1)
        ALS_QueueBuf(pPCM, nLen);
    return 0;
}

std::filesystem::path supportStreamFile()
{
    return std::filesystem::path(kv::documentPath()) / kLocalSupportStreamFile;
}

// The SDK's stop reads the resource it plays: the hand-off holds `res` until it ran,
// whenever the session goes.
void handOffStop(std::shared_ptr<TPUResourceInfo> res, std::function<void()> stop)
{
    PlatformService::shared().handOffStop([res = std::move(res), stop = std::move(stop)] { stop(); });
}

void stopAtPlatform(uint64_t id)
{
    if (id)
        KWY_RemoveStream(static_cast<int64_t>(id));
    KWY_StopVideo();
}

} // namespace

// ---- state -------------------------------------------------------------------------------

void VideoStreamSession::State::report(std::function<void(Listener&)> fn)
{
    std::weak_ptr<Listener> weak = currentListener();
    // The state is held weakly too: a report still queued when the last holder lets go
    // finds it gone.
    std::weak_ptr<State> self = weak_from_this();
    platform::MainQueue::post([weak, self, fn = std::move(fn)] {
        auto state = self.lock();
        if (!state || state->detached)
            return;
        if (auto l = weak.lock())
            fn(*l);
    });
}

uint64_t VideoStreamSession::State::newStreamID()
{
    // Milliseconds since 1970; never an id given before in the process, by this session or
    // another: the SDK's stream ids are one set for the process, and the stop of a left
    // camera removes its id from it, so two cameras asked in one millisecond must differ.
    static std::atomic<uint64_t> last{0};
    const auto now = platform::Clock::current().wallNow().time_since_epoch();
    const auto ms = static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
    uint64_t before = last.load();
    uint64_t id = 0;
    do {
        id = std::max(ms, before + 1);
    } while (!last.compare_exchange_weak(before, id));
    std::lock_guard lock(mutex);
    streamID = id;
    dropRequestKey();
    return id;
}

bool VideoStreamSession::State::isCurrent(uint64_t id)
{
    std::lock_guard lock(mutex);
    return isCurrentLocked(id);
}

void VideoStreamSession::State::endRequest(uint64_t id)
{
    KWY_RemoveStream(static_cast<int64_t>(id));
}

void VideoStreamSession::State::dropRequestKey()
{
    if (!requestKey)
        return;
    requestKey.reset();
    streamRequestKeys().remove(callbacksKey);
}

bool VideoStreamSession::State::registerSound(std::atomic<uint64_t> State::*activity, uint64_t gen)
{
    // Under the lock a stop takes to drop the callback, after moving its activity's count
    // on: either the stop finds this registration, or this finds the stop.
    std::lock_guard lock(mutex);
    if (closed || (this->*activity).load() != gen || platform::MainQueue::applicationEnded())
        return false;
    if (soundKey) {
        soundRequestKeys().remove(audioKey);
        soundKey.reset();
    }
    soundKey = std::make_shared<SoundRequestKey>(SoundRequestKey{weak_from_this(), activity, gen});
    audioKey = soundRequestKeys().add(soundKey);
    PlatformService::shared().setAudioCallback(audioKey, &AudioDataCallBack);
    return true;
}

void VideoStreamSession::State::dropSound(std::atomic<uint64_t> State::*activity, uint64_t gen)
{
    std::lock_guard lock(mutex);
    if (!soundKey || (activity && soundKey->activity != activity) || (gen && soundKey->gen != gen))
        return;
    soundKey.reset();
    soundRequestKeys().remove(audioKey);
    PlatformService::shared().clearAudioCallback(audioKey);
    audioKey = nullptr;
}

void VideoStreamSession::State::decideStreams(TPUResourceInfo* res)
{
    uint32_t count = supportStreamCount.load();
    if (count == 0) {
        int asked = 0;
        const int r = KWY_GetSupportStreamNum(res, &asked);
        if (r == 0 && asked > 0) {
            // Stored as reported, before the limit below.
            updateSupportStream(res->strPUID, asked);
            count = static_cast<uint32_t>(asked);
        } else {
            // A failed query reports one stream.
            count = asked > 0 ? static_cast<uint32_t>(asked) : 1;
        }
    }
    if (count < 2) {
        supportStreamCount = count;
        selectResolution = 0;
        return;
    }
    count = std::min<uint32_t>(count, kMaxStreams);
    supportStreamCount = count;
    int64_t chosen = defaults ? defaults->integer(kSelectResolution) : 0;
    if (chosen < 0 || chosen >= static_cast<int64_t>(count))
        chosen = 0;
    selectResolution = chosen;
}

void VideoStreamSession::State::request(Turn& turn, uint64_t id)
{
    {
        // Under the lock a stop takes to end the request: its removal of the id, handed
        // off after that, comes after this.
        std::lock_guard lock(mutex);
        if (!isCurrentLocked(id))
            return;
        KWY_AddStream(static_cast<int64_t>(id));
    }
    TPUResourceInfo* res = videoRes.get();
    if (!res) {
        // A replay without a camera resource: no login, no stream count, no start.
        playOrStop(id);
        endRequest(id);
        return;
    }
    const int r = turn.signIn(login());
    // The sign-in may have waited long for the platform: a camera left meanwhile asks
    // nothing more (its stream count could hold the next camera's turn for 15 s).
    if (!turn.current()) {
        endRequest(id);
        return;
    }
    supportStreamCount = static_cast<uint32_t>(std::max(0, localSupportStreamForPUID(res->strPUID)));
    if (r != 0) {
        // The platform session has been ended with the trees' count moved on.
        endRequest(id);
        report([r](Listener& l) { l.streamLoginFailed(r); });
        return;
    }
    decideStreams(res);
    const uint32_t count = supportStreamCount;
    const int64_t chosen = selectResolution;
    if (count > 1)
        report([count, chosen](Listener& l) { l.streamCountKnown(count, chosen); });
    playOrStop(id);
    if (playMode != kPlayModeLive)
        endRequest(id);
}

void VideoStreamSession::State::playOrStop(uint64_t id)
{
    bool haveItem;
    {
        // The chosen recording may change on the main thread meanwhile.
        std::lock_guard lock(mutex);
        haveItem = playMode == kPlayModeLive ? videoRes != nullptr : metaData != nullptr;
    }
    if (!haveItem)
        return;
    if (sink && sink->videoStatus.load() == kVideoPlaying) {
        stop();
        report([](Listener& l) { l.streamStopped(); });
        return;
    }
    if (playMode != kPlayModeLive) {
        // Nothing starts outside live mode: the buffering line has nothing to wait for.
        report([](Listener& l) { l.streamNotStarted(); });
        return;
    }
    KWY_SetDecodeDelay(kDecodeDelayMs);
    const int64_t chosen = selectResolution;
    const std::string index = std::to_string(chosen);
    // The stops asked so far end their streams first: the SDK plays one at a time, and
    // an error of a stream still being stopped must find no callback of this request.
    PlatformService::waitForStops();
    {
        // The SDK's callbacks are process-wide: they are pointed at this request only now,
        // and only while it is current, under the lock a stop takes to end it. A request a
        // stop overtook leaves them to whoever registered since.
        std::lock_guard lock(mutex);
        if (!isCurrentLocked(id))
            return;
        dropRequestKey();
        requestKey = std::make_shared<StreamRequestKey>(StreamRequestKey{weak_from_this(), id});
        callbacksKey = streamRequestKeys().add(requestKey);
        PlatformService::shared().setStreamCallbacks(callbacksKey, &VideoDataCallBack, &StreamErrorCallBack);
        if (sink)
            sink->videoStatus = kVideoStarting;
    }
    TPUResourceInfo* res = videoRes.get();
    const int r = KWY_PlayVideo(&res, static_cast<int64_t>(id), index.c_str(), nullptr, 0, false, "", kFrameRate,
                                static_cast<uint32_t>(chosen), "H264");
    if (r == omtx2_sdk::KWY_ERR_STREAM_REMOVED)
        return;
    if (r == 0) {
        // Asked only while the request is current, off the main thread once the login's
        // tree is known; before the session's lock, as the lookup may wait for a tree
        // reader elsewhere and the main thread takes that lock to stop.
        const bool ptz = isCurrent(id) && KWY_GetPtzRes(res) != nullptr;
        {
            std::lock_guard lock(mutex);
            if (isCurrentLocked(id)) {
                if (sink)
                    sink->videoStatus = kVideoPlaying;
                std::shared_ptr<TPUResourceInfo> held = videoRes;
                report([held, ptz](Listener& l) { l.streamStarted(held, ptz); });
                return;
            }
        }
        // Started just after a stop ended this request (its removal came after the SDK's
        // last look): every start runs on the platform's queue, so the stream playing is
        // this request's own, and it is stopped here. The status stays what the stop made
        // it.
        KWY_StopVideo();
        return;
    }
    // The retry registers an id of its own.
    endRequest(id);
    std::weak_ptr<State> self = weak_from_this();
    report([r, id, self](Listener& l) {
        auto state = self.lock();
        if (!state || !state->isCurrent(id))
            return;
        l.streamStartFailed(r);
    });
}

uint64_t VideoStreamSession::State::endCurrent()
{
    platform::MainQueue::cancel(this);
    std::lock_guard lock(mutex);
    const uint64_t id = streamID;
    streamID = 0;
    dropRequestKey();
    // Under the lock a start takes to mark itself starting: no start marks the sink after
    // this. A session whose picture area was never made has no sink.
    if (sink)
        sink->videoStatus = kVideoStopped;
    return id;
}

void VideoStreamSession::State::stop()
{
    stopAtPlatform(endCurrent());
}

// ---- session -----------------------------------------------------------------------------

VideoStreamSession::VideoStreamSession() : VideoStreamSession(Environment{}) {}

VideoStreamSession::VideoStreamSession(Environment env) : m_state(std::make_shared<State>())
{
    m_state->defaults = env.defaults ? env.defaults : &platform::UserDefaults::standard();
    m_state->account = PlatformService::shared().account();
    m_state->trees = PlatformTrees{std::move(env.treeGeneration), std::move(env.platformLoggedOut)};
}

VideoStreamSession::~VideoStreamSession()
{
    // A start may still block the platform's queue: it ends on the state, elsewhere.
    if (!close()) {
        clearCallbacks();
        stopSound();
        stop();
    }
}

void VideoStreamSession::setListener(std::weak_ptr<Listener> listener)
{
    std::lock_guard lock(m_state->listenerMutex);
    m_state->listener = std::move(listener);
}

void VideoStreamSession::setFrameSink(std::shared_ptr<VideoFrameSink> sink)
{
    m_state->sink = std::move(sink);
}

void VideoStreamSession::setVideoRes(std::shared_ptr<TPUResourceInfo> res)
{
    m_state->videoRes = std::move(res);
}

TPUResourceInfo* VideoStreamSession::videoRes() const
{
    return m_state->videoRes.get();
}

void VideoStreamSession::setPlayMode(int mode)
{
    m_state->playMode = mode;
}

int VideoStreamSession::playMode() const
{
    return m_state->playMode;
}

void VideoStreamSession::setMetaData(std::shared_ptr<FileMetaData> metaData)
{
    std::lock_guard lock(m_state->mutex);
    m_state->metaData = std::move(metaData);
}

std::shared_ptr<FileMetaData> VideoStreamSession::metaData() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->metaData;
}

void VideoStreamSession::setHost(const std::string& host)
{
    m_state->host = host;
}

void VideoStreamSession::setPort(const std::string& port)
{
    m_state->port = port;
}

void VideoStreamSession::setEpid(const std::string& epid)
{
    m_state->epid = epid;
}

void VideoStreamSession::setUserID(const std::string& user)
{
    m_state->userID = user;
}

void VideoStreamSession::setPwd(const std::string& pwd)
{
    m_state->pwd = pwd;
}

std::string VideoStreamSession::host() const
{
    return m_state->host;
}

std::string VideoStreamSession::port() const
{
    return m_state->port;
}

std::string VideoStreamSession::epid() const
{
    return m_state->epid;
}

std::string VideoStreamSession::userID() const
{
    return m_state->userID;
}

std::string VideoStreamSession::pwd() const
{
    return m_state->pwd;
}

void VideoStreamSession::open()
{
    m_open = true;
}

bool VideoStreamSession::isOpen() const
{
    return m_open;
}

void VideoStreamSession::requestStream()
{
    if (!m_open || m_state->closed)
        return;
    // Current from now on: a stop before its turn leaves it nothing to do.
    const uint64_t id = m_state->newStreamID();
    std::shared_ptr<State> state = m_state;
    PlatformService::shared().request(state->origin([state, id] { return state->isCurrent(id); }),
                                      [state, id](Turn& turn) { state->request(turn, id); });
}

void VideoStreamSession::playOrStop()
{
    if (!m_open)
        return;
    std::shared_ptr<State> state = m_state;
    PlatformService::shared().request(state->origin([state] { return !state->closed; }), [state](Turn&) {
        uint64_t id;
        {
            std::lock_guard lock(state->mutex);
            id = state->streamID;
        }
        state->playOrStop(id);
    });
}

void VideoStreamSession::stop()
{
    const uint64_t id = m_state->endCurrent();
    handOffStop(m_state->videoRes, [id] { stopAtPlatform(id); });
}

void VideoStreamSession::waitForStops()
{
    PlatformService::waitForStops();
}

void VideoStreamSession::clearCallbacks()
{
    void* key;
    {
        std::lock_guard lock(m_state->mutex);
        key = m_state->callbacksKey;
    }
    PlatformService::shared().clearStreamCallbacks(key);
}

void VideoStreamSession::leave()
{
    m_state->closed = true;
}

bool VideoStreamSession::close()
{
    const bool left = m_state->closed.exchange(true);
    if (m_state->detached.exchange(true))
        return true;
    // A chunk of its sound still to come finds nothing.
    m_state->dropSound(nullptr);
    platform::MainQueue::cancel(m_state.get());
    return left;
}

bool VideoStreamSession::closed() const
{
    return m_state->closed;
}

const void* VideoStreamSession::timerOwner() const
{
    return m_state.get();
}

int64_t VideoStreamSession::selectResolution() const
{
    return m_state->selectResolution;
}

void VideoStreamSession::setSelectResolution(int64_t index)
{
    m_state->selectResolution = index;
}

uint32_t VideoStreamSession::supportStreamCount() const
{
    return m_state->supportStreamCount;
}

uint64_t VideoStreamSession::streamID() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->streamID;
}

void VideoStreamSession::runLoggedIn(std::function<void(TPUResourceInfo*)> work)
{
    if (!m_open)
        return;
    std::shared_ptr<State> state = m_state;
    // Nothing once left before its turn.
    PlatformService::shared().request(state->origin([state] { return !state->closed; }),
                                      [state, work = std::move(work)](Turn& turn) {
                                          const int r = turn.signIn(state->login());
                                          // Left while it signed in: nothing more is asked.
                                          if (!turn.current())
                                              return;
                                          if (r != 0) {
                                              state->report([r](Listener& l) { l.streamLoginFailed(r); });
                                              return;
                                          }
                                          if (TPUResourceInfo* res = state->videoRes.get())
                                              work(res);
                                      });
}

void VideoStreamSession::presetRequest(bool store, int32_t number, Answer refused)
{
    // Before open there is no camera to move. A preset moves this camera only: it runs
    // while the account lasts, and its refusal is heard while the session is there.
    if (!m_open)
        return;
    std::shared_ptr<State> state = m_state;
    PlatformService::shared().request(
        state->origin(nullptr), [state, store, number, refused = std::move(refused)](Turn&) {
            TPUResourceInfo* res = state->videoRes.get();
            const int r = store ? KWY_SetPresetPos(number, res) : KWY_MoveToPresetPos(number, res);
            if (r != 0 && refused) {
                std::weak_ptr<State> self = state;
                state->report([r, refused, self](Listener&) {
                    auto s = self.lock();
                    if (s && !s->closed)
                        refused(r);
                });
            }
        });
}

namespace {

// Counts a sound request down on the main thread once it ran or was dropped: its work is
// destroyed on the platform's queue either way.
struct SoundRequestDone {
    std::weak_ptr<VideoStreamSession::State> state;
    ~SoundRequestDone()
    {
        platform::MainQueue::post([weak = state] {
            if (auto s = weak.lock())
                --s->soundRequests;
        });
    }
};

} // namespace

void VideoStreamSession::queueSound(std::function<bool()> current, std::function<int(Turn&)> work,
                                    std::function<void(State&, int)> answered)
{
    if (!m_open)
        return;
    ++m_state->soundRequests;
    std::shared_ptr<State> state = m_state;
    auto done = std::make_shared<SoundRequestDone>();
    done->state = state;
    PlatformService::shared().request(state->origin(std::move(current)), [state, done, work = std::move(work),
                                                                          answered = std::move(answered)](Turn& turn) {
        // A stop asked before this request (of this activity, or the video's, which
        // ends the sound too) has run before it.
        PlatformService::waitForStops();
        const int r = work(turn);
        std::weak_ptr<State> self = state;
        // On the main thread; the answer only while the owner is there.
        platform::MainQueue::post([self, r, answered] {
            auto s = self.lock();
            if (!s || !answered || s->detached)
                return;
            if (s->currentListener().lock())
                answered(*s, r);
        });
    });
}

void VideoStreamSession::startListening(Answer answered)
{
    m_listening = true;
    const uint64_t gen = ++m_state->listenGen;
    std::shared_ptr<State> state = m_state;
    // Stopped before its turn: nothing starts.
    queueSound([state, gen] { return !state->closed && state->listenGen == gen; },
               [state, gen](Turn& turn) {
                   if (!state->registerSound(&State::listenGen, gen))
                       return omtx2_sdk::KWY_ERR_STREAM_REMOVED; // stopped before its turn
                   // The SDK looks the camera's microphone up in its tree, under its lock:
                   // none answers 9002.
                   TPUResourceInfo* res = state->videoRes.get();
                   const int r = KWY_PlayAudio(&res, false);
                   if (r == 0 && !turn.current())
                       KWY_StopAudio(); // stopped while it started
                   if (r != 0 || !turn.current())
                       state->dropSound(&State::listenGen, gen);
                   return r;
               },
               [gen, answered = std::move(answered)](State& s, int r) {
                   if (s.listenGen == gen && answered)
                       answered(r);
               });
}

void VideoStreamSession::stopListening()
{
    m_listening = false;
    ++m_state->listenGen;
    m_state->dropSound(&State::listenGen);
    // Gives up a start still under way (it answers "removed") and joins the sound's
    // threads: handed off, as the video's stop, so neither waits.
    handOffStop(m_state->videoRes, [] { KWY_StopAudio(); });
}

void VideoStreamSession::startTalk(Answer answered)
{
    m_talking = true;
    const uint64_t gen = ++m_state->talkGen;
    std::shared_ptr<State> state = m_state;
    queueSound([state, gen] { return !state->closed && state->talkGen == gen; },
               [state, gen](Turn& turn) {
                   // The camera's answer is heard during talk-back.
                   if (!state->registerSound(&State::talkGen, gen))
                       return omtx2_sdk::KWY_ERR_STREAM_REMOVED; // stopped before its turn
                   const int r = KWY_StartTalk(state->videoRes.get(), false);
                   if (r == 0 && !turn.current())
                       KWY_StopTalk(); // stopped while it started
                   if (r != 0 || !turn.current())
                       state->dropSound(&State::talkGen, gen);
                   return r;
               },
               [gen, answered = std::move(answered)](State& s, int r) {
                   if (s.talkGen == gen && answered)
                       answered(r);
               });
}

void VideoStreamSession::stopTalk()
{
    m_talking = false;
    ++m_state->talkGen;
    // Gives up a start still under way (it answers "removed") and closes the channel:
    // handed off, as the video's stop, so neither waits.
    handOffStop(m_state->videoRes, [] { KWY_StopTalk(); });
    m_state->dropSound(&State::talkGen);
}

void VideoStreamSession::startRecording(const std::string& path, Answer answered)
{
    m_recording = true;
    // The start asks the camera for a key frame and waits for the platform; the recording
    // is known by its ticket, which only its own stop ends.
    const uint64_t gen = ++m_state->recordGen;
    const uint64_t ticket = m_state->recordTicket = PlatformService::shared().newRecording();
    std::shared_ptr<State> state = m_state;
    queueSound([state, gen] { return !state->closed && state->recordGen == gen; },
               [state, ticket, path](Turn& turn) { return turn.startRecording(ticket, state->videoRes.get(), path); },
               [gen, answered = std::move(answered)](State& s, int r) {
                   if (s.recordGen == gen && answered)
                       answered(r);
               });
}

void VideoStreamSession::stopRecording()
{
    m_recording = false;
    ++m_state->recordGen;
    // With the other stops, and only when the recorder still writes this session's file:
    // a start still under way finds itself stopped and ends its own recording.
    PlatformService::shared().stopRecording(m_state->recordTicket);
}

void VideoStreamSession::stopSound()
{
    if (m_listening)
        stopListening();
    if (m_talking)
        stopTalk();
    if (m_recording)
        stopRecording();
}

bool VideoStreamSession::soundRequestsPending() const
{
    return m_state->soundRequests > 0;
}

int32_t VideoStreamSession::localSupportStreamForPUID(const std::string& puid)
{
    const platform::PlistFileResult file = platform::readPropertyListFile(supportStreamFile());
    const platform::PlistValue* entry = file.value.get(puid);
    if (!entry)
        return 0;
    const auto n = entry->integer();
    return n ? static_cast<int32_t>(*n) : 0;
}

void VideoStreamSession::updateSupportStream(const std::string& puid, int32_t count)
{
    platform::PlistFileResult file = platform::readPropertyListFile(supportStreamFile());
    platform::PlistValue dictionary = file.value.isDictionary() ? file.value : platform::PlistValue();
    dictionary.set(puid, count);
    platform::writePropertyListFile(supportStreamFile(), dictionary);
}

} // namespace kv::video
