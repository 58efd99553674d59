#include "Classes/video/PlatformService.h"

#include "KWYLib/Classes/KWYSDK.h"
#include "KWYLib/Classes/PlatformCallLock.h"
#include "MOSBase/OSUtils/Src/MOS.h"
#include "Platform/Core/Log.h"
#include "Platform/Core/MainQueue.h"
#include "Platform/Core/Paths.h"
#include "Platform/Core/SerialQueue.h"
#include "Platform/Core/UserDefaults.h"

#include <filesystem>
#include <utility>

namespace kv::video {

namespace {

// Every request of the platform, in the order asked.
platform::SerialQueue& requestQueue()
{
    return platform::SerialQueue::shared("platform");
}

// The SDK's stops, in the order asked, whichever screen asked.
platform::SerialQueue& stopQueue()
{
    return platform::SerialQueue::shared("platformStops");
}

} // namespace

PlatformService& PlatformService::shared()
{
    static PlatformService* service = new PlatformService; // lives as long as the process
    return *service;
}

uint64_t PlatformService::account() const
{
    return m_account.load();
}

void PlatformService::endAccount(PlatformTrees trees)
{
    const uint64_t ended = m_account.fetch_add(1);
    signOut(ended, std::move(trees));
}

bool PlatformService::Turn::current() const
{
    // Once the application has ended no request is wanted: nobody is left to see it, and
    // the process's exit would wait for it.
    if (m_origin.account != m_service.account() || platform::MainQueue::applicationEnded())
        return false;
    return !m_origin.current || m_origin.current();
}

void PlatformService::endApplication(PlatformTrees trees)
{
    platform::MainQueue::endApplication();
    {
        // Nothing of the SDK calls into a screen from now on.
        std::lock_guard lock(m_callbacksMutex);
        m_callbacksKey = nullptr;
        m_audioKey = nullptr;
        KWY_SetVideoCallBack(nullptr, nullptr, nullptr);
        KWY_SetStreamErrorCallBack(nullptr, nullptr);
        KWY_SetAudioCallBack(nullptr, nullptr);
    }
    // What is on the wire ends: every wait of the channels (a sign-in's connect, a
    // request's answer, a data channel's connect, a frame) ends at its next poll as a
    // closed connection would, so the request running on the queue and the stops below
    // end at once, whatever a server does.
    MOS_SetAppEnded(1);
    handOffStop([this] {
        {
            std::lock_guard lock(m_mutex);
            m_recording = 0;
        }
        // The recording first, while its stream still feeds it: its stop writes what it
        // holds and closes the file.
        KWY_StopRecordLocal();
        KWY_StopTalk();
        KWY_StopAudio();
        KWY_StopVideo();
    });
    ++m_waiting;
    requestQueue().async([this, trees = std::move(trees)] {
        --m_waiting;
        // After the stops: a sign-out ends what still plays as it goes.
        waitForStops();
        // The end's sign-out (it sends nothing: closing the channel is the sign-out) goes
        // only over a channel still up, and waits at most kEndSignOutTurn for its turn at
        // the platform's lock: the process's exit waits no longer for it.
        if (KWY_IsLoggedOut() != 0)
            return;
        omtx2_sdk::PlatformCallLock& calls = omtx2_sdk::SdkPlatformCalls();
        if (!calls.tryLockFor(kEndSignOutTurn)) {
            platform::logWarning("video", "the platform is busy at the end: no sign-out");
            return;
        }
        endSession(trees);
        calls.unlock();
    });
}

int PlatformService::Turn::signIn(const PlatformLogin& login)
{
    return m_service.signIn(m_origin, login);
}

int PlatformService::Turn::reuseOpenSession()
{
    if (KWY_IsLoggedOut() != 0)
        return -1;
    std::lock_guard lock(m_service.m_mutex);
    if (!m_service.m_session)
        m_service.m_session = Session{m_origin.account, PlatformLogin{}};
    return m_service.m_session->account == m_origin.account ? 0 : -1;
}

int PlatformService::Turn::startRecording(uint64_t ticket, omtx2_sdk::TPUResourceInfo* res, const std::string& path)
{
    // The name is chosen here, where the file is made: every recording is started on this
    // queue, so one asked before this one has made its file by now, even in the same second
    // (the recorder refuses a name that is taken). None free: the recorder refuses the name.
    const std::filesystem::path wanted(path);
    const std::string file =
        platform::unusedFileName(wanted.parent_path(), wanted.stem().string(), wanted.extension().string())
            .value_or(wanted)
            .string();
    // The start asks the camera for a key frame and waits for the platform.
    const int r = KWY_StartRecordLocal(res, file.c_str());
    if (r != 0)
        return r;
    std::lock_guard lock(m_service.m_mutex);
    if (current()) {
        // From now on its stop, and only its, ends what the recorder writes.
        m_service.m_recording = ticket;
        return r;
    }
    // Stopped while it started: its stop found nothing to end, and no other recording
    // can have started since (they run on this queue), so this ends its own.
    KWY_StopRecordLocal();
    return r;
}

void PlatformService::request(Origin origin, std::function<void(Turn&)> work)
{
    ++m_waiting;
    requestQueue().async([this, origin = std::move(origin), work = std::move(work)] {
        --m_waiting;
        Turn turn(*this, origin);
        if (turn.current())
            work(turn);
    });
}

int PlatformService::signIn(const Origin& origin, const PlatformLogin& login)
{
    if (KWY_IsLoggedOut() == 0) {
        {
            std::lock_guard lock(m_mutex);
            if (!m_session) {
                // Opened outside this service (a tool, a test): taken as this request's.
                m_session = Session{origin.account, login};
                return 0;
            }
            if (m_session->account == origin.account && m_session->login == login)
                return 0;
        }
        // Another account's session, or another login's (a lecture names its own): it
        // ends before this one begins, so nothing of it is shown or used under this login.
        endSession(origin.trees);
    }
    // (A session whose notification channel broke counts as ended: the SDK's sign-in ends
    // what is left of it.)
    int r = -1;
    const int64_t port = platform::integerFromText(login.port);
    if (port < 1 || port > 65535) {
        // Refused, never cut to 16 bits (which would reach another port).
        platform::logWarning("video", "platform port out of range: " + login.port);
    } else {
        r = KWY_Login(login.host.c_str(), static_cast<uint16_t>(port), login.user.c_str(), login.password.c_str(),
                      login.epid.c_str(), "0551", "iBelmaraKinderview", "", false, false);
    }
    if (r != 0) {
        // A failed sign-in ends the platform session, and with it what the login before
        // left (its record and trees).
        endSession(origin.trees);
        return r;
    }
    std::lock_guard lock(m_mutex);
    m_session = Session{origin.account, login};
    return 0;
}

void PlatformService::endSession(const PlatformTrees& trees)
{
    // A reader that took the count before this sees it moved under its tree lock, which
    // the sign-out below waits for: it reads nothing that is freed.
    if (trees.generation)
        ++*trees.generation;
    if (trees.forget)
        platform::MainQueue::post(trees.forget);
    {
        std::lock_guard lock(m_mutex);
        m_session.reset();
        m_recording = 0; // the sign-out ends the recording too
    }
    KWY_Logout();
}

void PlatformService::signOut(uint64_t account, PlatformTrees trees, std::function<void()> then)
{
    ++m_waiting;
    requestQueue().async([this, account, trees = std::move(trees), then = std::move(then)] {
        --m_waiting;
        bool mine;
        {
            std::lock_guard lock(m_mutex);
            // A session opened outside this service is ended by whoever asks.
            mine = m_session ? m_session->account == account : KWY_IsLoggedOut() == 0;
        }
        if (mine)
            endSession(trees);
        if (then)
            then();
    });
}

void PlatformService::handOffStop(std::function<void()> stop)
{
    stopQueue().async(std::move(stop));
}

void PlatformService::waitForStops()
{
    stopQueue().sync([] {});
}

void PlatformService::waitForRequests()
{
    requestQueue().sync([] {});
    waitForStops();
}

int PlatformService::requestsWaiting() const
{
    return m_waiting.load();
}

uint64_t PlatformService::newRecording()
{
    return ++m_recordings;
}

void PlatformService::stopRecording(uint64_t ticket)
{
    handOffStop([this, ticket] {
        std::lock_guard lock(m_mutex);
        if (m_recording != ticket)
            return; // another camera's recording, or none
        m_recording = 0;
        KWY_StopRecordLocal();
    });
}

void PlatformService::setStreamCallbacks(void* key, omtx2_sdk::TVideoDataCallBack video,
                                         omtx2_sdk::TStreamErrorCallBack error)
{
    std::lock_guard lock(m_callbacksMutex);
    m_callbacksKey = key;
    KWY_SetVideoCallBack(nullptr, video, key);
    KWY_SetStreamErrorCallBack(error, key);
}

void PlatformService::clearStreamCallbacks(void* key)
{
    std::lock_guard lock(m_callbacksMutex);
    if (!key || m_callbacksKey != key)
        return; // another request's since
    m_callbacksKey = nullptr;
    KWY_SetVideoCallBack(nullptr, nullptr, nullptr);
    KWY_SetStreamErrorCallBack(nullptr, nullptr);
}

void PlatformService::setAudioCallback(void* key, omtx2_sdk::TAudioDataCallBack audio)
{
    std::lock_guard lock(m_callbacksMutex);
    m_audioKey = key;
    KWY_SetAudioCallBack(audio, key);
}

void PlatformService::clearAudioCallback(void* key)
{
    std::lock_guard lock(m_callbacksMutex);
    if (!key || m_audioKey != key)
        return; // another request's since
    m_audioKey = nullptr;
    KWY_SetAudioCallBack(nullptr, nullptr);
}

void PlatformService::resetForTesting()
{
    std::lock_guard lock(m_mutex);
    m_session.reset();
    m_recording = 0;
}

} // namespace kv::video
