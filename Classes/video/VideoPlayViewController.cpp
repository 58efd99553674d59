#include "Classes/video/VideoPlayViewController.h"

#include "Classes/Categories/DateAdditions.h"
#include "Classes/Categories/DocumentPath.h"
#include "Classes/session/ErrorCodeParser.h"
#include "Classes/session/Notifications.h"
#include "Classes/shell/AppDelegate.h"
#include "Classes/video/ALSound.h"
#include "Classes/video/AQRecord.h"
#include "Classes/video/CallbackRegistry.h"
#include "Classes/video/SearchResultsManager.h"
#include "Classes/views/ColorAdditions.h"
#include "Classes/views/StringAdditions.h"
#include "Classes/views/Toast.h"
#include "Classes/views/ViewAdditions.h"
#include "KWYLib/Classes/KWYSDK.h"
#include "Platform/Core/Clock.h"
#include "Platform/Core/Log.h"
#include "Platform/Core/MainQueue.h"
#include "Platform/Core/NotificationCenter.h"
#include "Platform/Core/PropertyList.h"
#include "Platform/Core/SerialQueue.h"
#include "Platform/Core/UserDefaults.h"
#include "Platform/UI/Animation.h"
#include "Platform/UI/Application.h"
#include "Platform/UI/ImageView.h"
#include "Platform/UI/Keyboard.h"
#include "Platform/UI/NavigationController.h"
#include "Platform/UI/Strings.h"

#include <QPointer>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>

namespace kv::video {

using omtx2_sdk::TPUResourceInfo;

// What the request blocks, the SDK's threads and the main thread share. It outlives the
// screen as long as a request or a callback still holds it.
struct VideoPlayViewController::Core {
    // The SDK's user pointer: a key looked up in the registry below, never an address,
    // so a picture arriving after the screen went finds nothing.
    void* key = nullptr;
    std::weak_ptr<VideoPlayViewController> screen;
    std::shared_ptr<VideoFrameBuffer> buffer;
    platform::UserDefaults* defaults = nullptr;

    // Opening properties: set on the main thread before the first request.
    std::shared_ptr<TPUResourceInfo> videoRes;
    std::shared_ptr<FileMetaData> metaData;
    int playMode = kPlayModeLive;
    std::string host, port, epid, userID, pwd;

    std::atomic<bool> closed{false};
    std::atomic<uint32_t> supportStreamCount{0};
    std::atomic<int64_t> selectResolution{0};
    // Listening, talk-back and local recording: each start and each stop moves its
    // activity's count on (main thread). A start queued on "soundQueue" runs only while
    // its count is still the latest, and undoes itself when a stop came while it ran.
    std::atomic<uint64_t> listenGen{0};
    std::atomic<uint64_t> talkGen{0};
    std::atomic<uint64_t> recordGen{0};

    // Guards streamID, lastID and metaData. stopAll takes it to end the current request, and a
    // start that answered checks under it that its request is still the current one.
    std::mutex mutex;
    uint64_t streamID = 0; // the current request's id; 0 none
    uint64_t lastID = 0;

    uint64_t newStreamID();
    bool isCurrent(uint64_t id);
    void request();
    int login();
    void decideStreams(TPUResourceInfo* res);
    void playOrStop(uint64_t id);
    // The platform side of stopAll; the caller puts the view right.
    void stop();
    void endRequest(uint64_t id);
    void onMain(std::function<void(VideoPlayViewController&)> fn);
};

namespace {

// A failed log-in ends the platform session here, which frees its trees: the lists that
// point into them are forgotten on the main thread.
void forgetPlatformTreesOnMain()
{
    platform::MainQueue::post([] {
        if (auto* a = kv::shell::AppDelegate::App())
            a->forgetPlatformTrees();
    });
}

// The live cores by key.
CallbackRegistry<VideoPlayViewController::Core> g_cores;

std::shared_ptr<VideoPlayViewController::Core> coreFor(void* user)
{
    return g_cores.find(user).lock();
}

void* userPointer(const VideoPlayViewController::Core& core)
{
    return core.key;
}

// Decode thread: width and height come in units of 8 pixels, the length is the line
// length of the picture's rows.
void VideoDataCallBack(uint8_t* pData, uint32_t nLen, uint32_t /*timestamp*/, uint32_t /*header word*/,
                       const char* /*name*/, void* pUser, uint8_t nWidth8, uint8_t nHeight8)
{
    if (!pData)
        return;
    auto core = coreFor(pUser);
    if (!core || core->buffer->videoStatus.load() != kVideoPlaying)
        return;
    core->buffer->displayData(pData, nWidth8 * 8, nHeight8 * 8, static_cast<int>(std::min<uint32_t>(nLen, INT32_MAX)));
}

// Receive thread: only hops to the main thread.
void StreamErrorCallBack(uint32_t nCode, void* pUser)
{
    auto core = coreFor(pUser);
    if (!core)
        return;
    core->onMain([nCode](VideoPlayViewController& screen) { screen.closeChannel(nCode); });
}

// Audio decode thread: the camera's sound (listening, and the answer during talk-back).
// The user pointer (the video view) is not read.
int AudioDataCallBack(uint8_t* pPCM, uint32_t nLen, void* /*pUser*/)
{
    if (pPCM && ALS_IsPlaying() == 1)
        ALS_QueueBuf(pPCM, nLen);
    return 0;
}

QString errorText(int64_t code)
{
    return QString::fromStdString(kv::ErrorCodeParser::errorDescription(code));
}

std::filesystem::path supportStreamFile()
{
    return std::filesystem::path(kv::documentPath()) / kLocalSupportStreamFile;
}

} // namespace

// ---- core ------------------------------------------------------------------------------

void VideoPlayViewController::Core::onMain(std::function<void(VideoPlayViewController&)> fn)
{
    std::weak_ptr<VideoPlayViewController> weak = screen;
    platform::MainQueue::post([weak, fn = std::move(fn)] {
        if (auto s = weak.lock())
            fn(*s);
    });
}

uint64_t VideoPlayViewController::Core::newStreamID()
{
    // Milliseconds since 1970; never the id of an earlier request.
    const auto now = platform::Clock::current().wallNow().time_since_epoch();
    const auto ms = static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
    std::lock_guard lock(mutex);
    lastID = std::max(ms, lastID + 1);
    streamID = lastID;
    return lastID;
}

bool VideoPlayViewController::Core::isCurrent(uint64_t id)
{
    std::lock_guard lock(mutex);
    return id != 0 && streamID == id && !closed;
}

void VideoPlayViewController::Core::endRequest(uint64_t id)
{
    KWY_RemoveStream(static_cast<int64_t>(id));
}

int VideoPlayViewController::Core::login()
{
    // The port is a decimal text; one outside 1 to 65535 is refused, never cut to
    // 16 bits (which would reach another port).
    const int64_t portNumber = platform::integerFromText(port);
    if (portNumber < 1 || portNumber > 65535) {
        platform::logWarning("video", "platform port out of range: " + port);
        return -1;
    }
    return KWY_Login(host.c_str(), static_cast<uint16_t>(portNumber), userID.c_str(), pwd.c_str(), epid.c_str(), "0551",
                     "iBelmaraKinderview", "", false, false);
}

void VideoPlayViewController::Core::decideStreams(TPUResourceInfo* res)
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

void VideoPlayViewController::Core::request()
{
    if (closed)
        return;
    const uint64_t id = newStreamID();
    KWY_AddStream(static_cast<int64_t>(id));
    TPUResourceInfo* res = videoRes.get();
    if (!res) {
        // A replay without a camera resource: no login, no stream count, no start.
        playOrStop(id);
        endRequest(id);
        return;
    }
    int r = 0;
    if (KWY_IsLoggedOut() != 0)
        r = login();
    supportStreamCount = static_cast<uint32_t>(std::max(0, localSupportStreamForPUID(res->strPUID)));
    if (r != 0) {
        forgetPlatformTreesOnMain();
        KWY_Logout();
        endRequest(id);
        onMain([r](VideoPlayViewController& s) {
            s.videoView()->hideActivity();
            kv::Toast::showText(errorText(r));
        });
        return;
    }
    decideStreams(res);
    const uint32_t count = supportStreamCount;
    const int64_t chosen = selectResolution;
    onMain([count, chosen](VideoPlayViewController& s) {
        if (count > 1) {
            s.toolsView()->setStreamCount(count);
            s.toolsView()->setStreamNum(chosen);
        }
    });
    playOrStop(id);
    if (playMode != kPlayModeLive)
        endRequest(id);
}

void VideoPlayViewController::Core::playOrStop(uint64_t id)
{
    bool haveItem;
    {
        // The chosen recording may change on the main thread meanwhile.
        std::lock_guard lock(mutex);
        haveItem = playMode == kPlayModeLive ? videoRes != nullptr : metaData != nullptr;
    }
    if (!haveItem)
        return;
    if (buffer->videoStatus.load() == kVideoPlaying) {
        stop();
        onMain([](VideoPlayViewController& s) { s.resetViewAfterStop(); });
        return;
    }
    if (playMode != kPlayModeLive) {
        // Nothing starts outside live mode: the buffering line has nothing to wait for.
        onMain([](VideoPlayViewController& s) { s.videoView()->hideActivity(); });
        return;
    }
    KWY_SetVideoCallBack(nullptr, &VideoDataCallBack, userPointer(*this));
    KWY_SetStreamErrorCallBack(&StreamErrorCallBack, userPointer(*this));
    KWY_SetDecodeDelay(kDecodeDelayMs);
    const int64_t chosen = selectResolution;
    const std::string index = std::to_string(chosen);
    // stopAll ran since this request began: nothing to start.
    if (!isCurrent(id))
        return;
    buffer->videoStatus = kVideoStarting;
    TPUResourceInfo* res = videoRes.get();
    const int r = KWY_PlayVideo(&res, static_cast<int64_t>(id), index.c_str(), nullptr, 0, false, "", kFrameRate,
                                static_cast<uint32_t>(chosen), "H264");
    if (r == omtx2_sdk::KWY_ERR_STREAM_REMOVED)
        return;
    if (r == 0) {
        {
            std::lock_guard lock(mutex);
            if (streamID == id && !closed) {
                buffer->videoStatus = kVideoPlaying;
                std::shared_ptr<TPUResourceInfo> held = videoRes;
                // Asked here, off the main thread, once the login's tree is known.
                const bool ptz = KWY_GetPtzRes(res) != nullptr;
                onMain([held, ptz](VideoPlayViewController& s) {
                    s.videoView()->setVideoRes(held.get());
                    s.setPresetControlShown(ptz);
                });
                return;
            }
        }
        // Started just after stopAll ended this request: stopped again here, and the
        // status stays what stopAll made it.
        KWY_StopVideo();
        return;
    }
    // The retry registers an id of its own.
    endRequest(id);
    onMain([r, id](VideoPlayViewController& s) {
        if (!s.m_core->isCurrent(id))
            return;
        s.videoView()->showError(errorText(r));
        s.startReconnect();
    });
}

void VideoPlayViewController::Core::stop()
{
    platform::MainQueue::cancel(this);
    uint64_t id;
    {
        std::lock_guard lock(mutex);
        id = streamID;
        streamID = 0;
    }
    if (id)
        KWY_RemoveStream(static_cast<int64_t>(id));
    KWY_StopVideo();
    // A screen freed before its view was loaded has no picture buffer.
    if (buffer)
        buffer->videoStatus = kVideoStopped;
}

// ---- screen ----------------------------------------------------------------------------

VideoPlayViewController::VideoPlayViewController() : VideoPlayViewController(Environment{}) {}

VideoPlayViewController::VideoPlayViewController(Environment env) : m_env(env), m_core(std::make_shared<Core>())
{
    m_core->defaults = &defaults();
    m_core->key = g_cores.add(m_core);
}

VideoPlayViewController::~VideoPlayViewController()
{
    // Live comments: the socket's handlers and pending acknowledgements go with it.
    m_commentsAlive.reset();
    m_socketIO.reset();
    platform::NotificationCenter::defaultCenter().removeObserver(this);
    if (_messgeInputView)
        _messgeInputView->setDelegate(nullptr);
    if (m_commentQueue)
        platform::SerialQueue::destroyLater(std::move(m_commentQueue));
    const bool left = m_core->closed.exchange(true);
    g_cores.remove(m_core->key);
    platform::MainQueue::cancel(m_core.get());
    if (m_overlayAnimation)
        ui::Animation::cancel(m_overlayAnimation);
    if (m_fullScreenAnimation)
        ui::Animation::cancel(m_fullScreenAnimation);
    platform::NotificationCenter::defaultCenter().removeObserver(this);
    if (m_pickerAnimation)
        ui::Animation::cancel(m_pickerAnimation);
    if (!left) {
        // Gone without its back button: the same clean-up, without the views.
        KWY_SetVideoCallBack(nullptr, nullptr, nullptr);
        KWY_SetStreamErrorCallBack(nullptr, nullptr);
        stopSound(false);
        m_core->stop();
        ui::IdleTimer::setDisabled(false);
    }
    // The audio callback is cleared by now (stopSound): no chunk reaches a freed record.
    if (m_soundReady)
        ALS_Destroy();
    mRecorder.reset();
    // A start may still block "requestQueue" or "soundQueue": it ends on the core,
    // elsewhere; the stops queued behind it still run.
    if (m_requestQueue)
        platform::SerialQueue::destroyLater(std::move(m_requestQueue));
    if (m_soundQueue)
        platform::SerialQueue::destroyLater(std::move(m_soundQueue));
}

platform::UserDefaults& VideoPlayViewController::defaults() const
{
    return m_env.defaults ? *m_env.defaults : platform::UserDefaults::standard();
}

void VideoPlayViewController::setVideoRes(std::shared_ptr<TPUResourceInfo> res)
{
    m_core->videoRes = std::move(res);
}

TPUResourceInfo* VideoPlayViewController::videoRes() const
{
    return m_core->videoRes.get();
}

void VideoPlayViewController::setPlayMode(int mode)
{
    m_core->playMode = mode;
}

int VideoPlayViewController::playMode() const
{
    return m_core->playMode;
}

void VideoPlayViewController::setMetaData(std::shared_ptr<FileMetaData> metaData)
{
    std::lock_guard lock(m_core->mutex);
    m_core->metaData = std::move(metaData);
}

void VideoPlayViewController::setHost(const std::string& host)
{
    m_core->host = host;
}

std::string VideoPlayViewController::host() const
{
    return m_core->host;
}

std::string VideoPlayViewController::port() const
{
    return m_core->port;
}

std::string VideoPlayViewController::epid() const
{
    return m_core->epid;
}

std::string VideoPlayViewController::userID() const
{
    return m_core->userID;
}

std::string VideoPlayViewController::pwd() const
{
    return m_core->pwd;
}

void VideoPlayViewController::setPort(const std::string& port)
{
    m_core->port = port;
}

void VideoPlayViewController::setEpid(const std::string& epid)
{
    m_core->epid = epid;
}

void VideoPlayViewController::setUserID(const std::string& user)
{
    m_core->userID = user;
}

void VideoPlayViewController::setPwd(const std::string& pwd)
{
    m_core->pwd = pwd;
}

int64_t VideoPlayViewController::selectResolution() const
{
    return m_core->selectResolution;
}

uint32_t VideoPlayViewController::supportStreamCount() const
{
    return m_core->supportStreamCount;
}

uint64_t VideoPlayViewController::streamID() const
{
    std::lock_guard lock(m_core->mutex);
    return m_core->streamID;
}

unsigned VideoPlayViewController::supportedInterfaceOrientations()
{
    return ui::kOrientationMaskPortrait;
}

void VideoPlayViewController::viewDidLoad()
{
    m_core->screen = std::static_pointer_cast<VideoPlayViewController>(shared_from_this());
    kv::setupBackItem(*this);
    ALS_Init();
    m_soundReady = true;
    KWY_SetHWDecode(false);
    setTitle(QStringLiteral("视频预览"));
    m_core->selectResolution = 0;

    const QSizeF screen = ui::Application::shared().device().screenSize;
    const double W = screen.width(), H = screen.height();
    ui::View* root = view();

    m_videoView = new VideoView(QRectF());
    m_videoView->setBackgroundColor(Qt::black);
    m_videoView->setAutoresizingMask(ui::FlexibleTopMargin | ui::FlexibleBottomMargin);
    root->addSubview(m_videoView);
    m_videoView->setVideoPlayController(std::static_pointer_cast<VideoPlayViewController>(shared_from_this()));
    m_core->buffer = m_videoView->frameBuffer();

    m_backButton = new ui::Button(QRectF(-40, 40, 40, 40));
    m_backButton->setImage(ui::Image::named("ico_title_back"));
    m_backButton->setImageEdgeInsets({5, 5, 5, 5});
    m_backButton->addTarget(ui::ControlEvent::TouchUpInside, [this] { goBack(); });
    root->addSubview(m_backButton);

    m_fullScreenButton = new ui::Button(QRectF(W, 40, 40, 40));
    m_fullScreenButton->setImage(ui::Image::named("ico_title_fullscreen"));
    m_fullScreenButton->setImageEdgeInsets({5, 5, 5, 5});
    m_fullScreenButton->addTarget(ui::ControlEvent::TouchUpInside, [this] { enterFullScreenMode(); });
    root->addSubview(m_fullScreenButton);

    m_tap = new ui::TapGestureRecognizer(m_videoView, [this](ui::GestureRecognizer&) { handleTapGesture(); });

    m_cancelFullScreenButton = new ui::Button(QRectF(210, 4, 106, 55));
    m_cancelFullScreenButton->setBackgroundImage(ui::Image::named("exit-full-screen.png"));
    m_cancelFullScreenButton->addTarget(ui::ControlEvent::TouchUpInside, [this] { cancelFullScreen(); });
    root->addSubview(m_cancelFullScreenButton);
    m_cancelFullScreenButton->setHiddenView(true);

    m_toolsView = new ToolsView(QRectF(0, H / 2, W, 40));
    m_toolsView->setToolsViewDelegate(this);
    root->addSubview(m_toolsView);
    buildSoundViews(W, H);
    buildPresetViews(W, H);

    AQRecord::Environment recorderEnv;
    recorderEnv.makeCapture = m_env.makeVoiceCapture;
    mRecorder = std::make_unique<AQRecord>(std::move(recorderEnv));
    std::weak_ptr<VideoPlayViewController> weak = std::static_pointer_cast<VideoPlayViewController>(shared_from_this());
    // Posted on the thread of the route change.
    platform::NotificationCenter::defaultCenter().addObserver(
        kv::kNotificationAudioRouteHeadPhones, this, [weak](const platform::Notification&) {
            platform::MainQueue::post([weak] {
                if (auto s = weak.lock())
                    s->audioRouteChanged();
            });
        });

    buildCommentViews();
    fetchCameraComments();

    m_requestQueue = std::make_unique<platform::SerialQueue>("requestQueue");
    m_soundQueue = std::make_unique<platform::SerialQueue>("soundQueue");
    requestStream();
    root->setBackgroundColor(Qt::black);
    if (playMode() == kPlayModeHistory)
        setUpHistoryMode();
}

void VideoPlayViewController::layoutForAppearance()
{
    const QSizeF screen = ui::Application::shared().device().screenSize;
    const double W = screen.width(), H = screen.height();
    const double t = H < 568 ? 14 : 20;
    m_videoView->setFrame(QRectF(0, t, W, H / 2 - t));
    m_videoView->layoutIfNeeded();
}

void VideoPlayViewController::viewWillAppear(bool)
{
    m_srcRect = m_videoView->frame();
    if (auto* nav = navigationController())
        nav->setNavigationBarHidden(true);
    // The keyboard is followed while the screen shows; the sound route from loading on.
    auto& center = platform::NotificationCenter::defaultCenter();
    center.removeObserver(this, ui::kKeyboardWillShowNotification);
    center.removeObserver(this, ui::kKeyboardWillHideNotification);
    center.addObserver(ui::kKeyboardWillShowNotification, this,
                       [this](const platform::Notification& n) { handleWillShowKeyboard(n); });
    center.addObserver(ui::kKeyboardWillHideNotification, this,
                       [this](const platform::Notification& n) { handleWillHideKeyboard(n); });
    layoutForAppearance();
    placeCommentList();
}

void VideoPlayViewController::viewWillDisappear(bool)
{
    auto& center = platform::NotificationCenter::defaultCenter();
    center.removeObserver(this, ui::kKeyboardWillShowNotification);
    center.removeObserver(this, ui::kKeyboardWillHideNotification);
    hidePickerNow();
    if (auto* nav = navigationController())
        nav->setNavigationBarHidden(false);
    closeCommentSocket();
}

void VideoPlayViewController::requestStream()
{
    m_videoView->showActivity();
    if (TPUResourceInfo* res = videoRes())
        setTitle(QString::fromStdString(kv::cstringToNSString(res->strName.c_str()).value_or(std::string())));
    std::shared_ptr<Core> core = m_core;
    m_requestQueue->async([core] { core->request(); });
}

void VideoPlayViewController::playOrStopVideo()
{
    std::shared_ptr<Core> core = m_core;
    m_requestQueue->async([core] {
        uint64_t id;
        {
            std::lock_guard lock(core->mutex);
            id = core->streamID;
        }
        core->playOrStop(id);
    });
}

void VideoPlayViewController::stopAll()
{
    if (platform::MainQueue::isMainThread())
        stopSound(true);
    m_core->stop();
    if (platform::MainQueue::isMainThread())
        resetViewAfterStop();
    else
        m_core->onMain([](VideoPlayViewController& s) { s.resetViewAfterStop(); });
}

void VideoPlayViewController::resetViewAfterStop()
{
    if (!m_videoView)
        return;
    stopSound(true);
    m_videoView->hideActivity();
    if (playMode() == kPlayModeLive)
        m_videoView->reserveLastImageBuf();
    m_videoView->flush();
    // The video view kept the screen lit while pictures were shown.
    ui::IdleTimer::setDisabled(false);
}

void VideoPlayViewController::closeChannel(uint32_t code)
{
    const QString text = errorText(code);
    stopAll();
    if (playMode() == kPlayModeLive && m_videoView)
        m_videoView->showError(text);
}

void VideoPlayViewController::startReconnect()
{
    std::weak_ptr<VideoPlayViewController> weak = std::static_pointer_cast<VideoPlayViewController>(shared_from_this());
    platform::MainQueue::postAfter(std::chrono::milliseconds(static_cast<int>(kRetrySeconds * 1000)), m_core.get(),
                                   [weak] {
                                       if (auto s = weak.lock())
                                           s->requestStream();
                                   });
}

void VideoPlayViewController::stopReconnect()
{
    platform::MainQueue::cancel(m_core.get());
}

void VideoPlayViewController::goBack()
{
    KWY_SetVideoCallBack(nullptr, nullptr, nullptr);
    KWY_SetStreamErrorCallBack(nullptr, nullptr);
    // A day's search still running delivers nothing to the screen that is going.
    if (m_resultsManager)
        m_resultsManager->stopSearch();
    // Listening runs in any status: it ends here whatever the video does.
    stopSound(true);
    stopAll();
    m_core->closed = true;
    hidePickerNow();
    if (auto* nav = navigationController()) {
        nav->setNavigationBarHidden(false);
        nav->popViewController(true);
    }
}

void VideoPlayViewController::changeStreamNum(int index)
{
    m_core->selectResolution = index;
    defaults().setInteger(kSelectResolution, index);
    defaults().synchronize();
    stopAll();
    std::weak_ptr<VideoPlayViewController> weak = std::static_pointer_cast<VideoPlayViewController>(shared_from_this());
    platform::MainQueue::postAfter(std::chrono::milliseconds(static_cast<int>(kSwitchSeconds * 1000)), m_core.get(),
                                   [weak] {
                                       if (auto s = weak.lock())
                                           s->requestStream();
                                   });
}


int32_t VideoPlayViewController::localSupportStreamForPUID(const std::string& puid)
{
    const platform::PlistFileResult file = platform::readPropertyListFile(supportStreamFile());
    const platform::PlistValue* entry = file.value.get(puid);
    if (!entry)
        return 0;
    const auto n = entry->integer();
    return n ? static_cast<int32_t>(*n) : 0;
}

void VideoPlayViewController::updateSupportStream(const std::string& puid, int32_t count)
{
    platform::PlistFileResult file = platform::readPropertyListFile(supportStreamFile());
    platform::PlistValue dictionary = file.value.isDictionary() ? file.value : platform::PlistValue();
    dictionary.set(puid, count);
    platform::writePropertyListFile(supportStreamFile(), dictionary);
}

// ---- full screen and the overlay buttons -------------------------------------------------

void VideoPlayViewController::handleTapGesture()
{
    ui::Keyboard::shared().dismiss();
    if (_messgeInputView)
        _messgeInputView->textView()->setPlaceholder(QString());
    toggleOverlay();
}

namespace {

QRectF lerp(const QRectF& a, const QRectF& b, double t)
{
    return QRectF(a.x() + (b.x() - a.x()) * t, a.y() + (b.y() - a.y()) * t, a.width() + (b.width() - a.width()) * t,
                  a.height() + (b.height() - a.height()) * t);
}

} // namespace

void VideoPlayViewController::toggleOverlay()
{
    const QSizeF screen = ui::Application::shared().device().screenSize;
    const double W = screen.width(), H = screen.height();
    QRectF backTo, otherTo;
    ui::Button* other = nullptr;
    if (!m_videoView->fullScreen()) {
        other = m_fullScreenButton;
        const bool shown = m_backButton->frame().x() == 10;
        backTo = shown ? QRectF(-40, 40, 40, 40) : QRectF(10, 40, 40, 40);
        otherTo = shown ? QRectF(W, 40, 40, 40) : QRectF(W - 50, 40, 40, 40);
    } else {
        other = m_cancelFullScreenButton;
        const bool out = m_backButton->frame().y() == -40;
        backTo = out ? QRectF(W - 50, 40, 40, 40) : QRectF(W - 60, -40, 40, 40);
        otherTo = out ? QRectF(W - 60, H - 60, 40, 40) : QRectF(W - 60, H, 40, 40);
    }
    if (m_overlayAnimation)
        ui::Animation::cancel(m_overlayAnimation);
    QPointer<ui::Button> back(m_backButton), second(other);
    const QRectF backFrom = m_backButton->frame(), otherFrom = other->frame();
    m_overlayAnimation = ui::Animation::run(
        kOverlaySeconds,
        [back, second, backFrom, backTo, otherFrom, otherTo](double t) {
            if (back)
                back->setFrame(lerp(backFrom, backTo, t));
            if (second)
                second->setFrame(lerp(otherFrom, otherTo, t));
        },
        [this](bool) { m_overlayAnimation = 0; });
}

void VideoPlayViewController::enterFullScreenMode()
{
    ui::View* root = view();
    root->bringSubviewToFront(m_cancelFullScreenButton);
    m_srcRect = m_videoView->frame();
    // Everything but the picture, the exit button and the hold-to-talk button (which
    // turns with the picture) goes: the comment list, the input bar, the sound switches,
    // the overlay buttons, the badge, the tool bar and the history views, which all lie
    // over the turned picture. Those shown now come back when full screen ends.
    m_shownBeforeFullScreen.clear();
    for (ui::View* v : root->subviews()) {
        if (v == m_videoView || v == m_cancelFullScreenButton || v == m_pressTalkButton)
            continue;
        if (!v->isHiddenView())
            m_shownBeforeFullScreen.emplace_back(v);
        v->setHiddenView(true);
    }
    ui::Application::shared().setStatusBarOrientation(ui::Orientation::LandscapeRight);
    ui::Application::shared().setStatusBarHidden(true);
    if (m_fullScreenAnimation)
        ui::Animation::cancel(m_fullScreenAnimation);
    const QRectF V = root->bounds();
    m_videoView->setFullScreen(true);
    m_videoView->setQuarterTurned(true);
    const QRectF videoFrom = m_videoView->frame();
    const QRectF exitFrom = m_cancelFullScreenButton->frame();
    const QRectF exitTo(V.width() - 60, V.height(), 30, 30);
    QPointer<VideoView> video(m_videoView);
    QPointer<ui::Button> exit(m_cancelFullScreenButton);
    // The hold-to-talk button turns with the picture: along the left edge, centred.
    QPointer<ui::Button> press(m_pressTalkButton);
    m_pressTalkButton->setQuarterTurned(true);
    const QRectF pressFrom = m_pressTalkButton->frame();
    const QRectF pressTo(10, (V.height() - pressFrom.height()) / 2, pressFrom.width(), pressFrom.height());
    m_fullScreenAnimation = ui::Animation::run(
        kOverlaySeconds,
        [video, exit, press, videoFrom, V, exitFrom, exitTo, pressFrom, pressTo](double t) {
            if (video) {
                video->setFrame(lerp(videoFrom, V, t));
                video->layoutIfNeeded();
            }
            if (exit)
                exit->setFrame(lerp(exitFrom, exitTo, t));
            if (press)
                press->setFrame(lerp(pressFrom, pressTo, t));
        },
        [this, exit](bool finished) {
            m_fullScreenAnimation = 0;
            if (finished && exit)
                exit->setHiddenView(false);
        });
}

void VideoPlayViewController::cancelFullScreen()
{
    m_cancelFullScreenButton->setHiddenView(true);
    ui::Application::shared().setStatusBarOrientation(ui::Orientation::Portrait);
    ui::Application::shared().setStatusBarHidden(false);
    if (m_fullScreenAnimation)
        ui::Animation::cancel(m_fullScreenAnimation);
    m_videoView->setFullScreen(false);
    m_videoView->setQuarterTurned(false);
    const QRectF videoFrom = m_videoView->frame();
    const QRectF target = m_srcRect;
    QPointer<VideoView> video(m_videoView);
    QPointer<ui::Button> press(m_pressTalkButton);
    m_pressTalkButton->setQuarterTurned(false);
    const QRectF pressFrom = m_pressTalkButton->frame();
    const QRectF pressTo(5, view()->bounds().height() - 90, 310, 40);
    m_fullScreenAnimation = ui::Animation::run(
        kOverlaySeconds,
        [video, press, videoFrom, target, pressFrom, pressTo](double t) {
            if (video) {
                video->setFrame(t >= 1 ? target : lerp(videoFrom, target, t));
                video->layoutIfNeeded();
            }
            if (press)
                press->setFrame(t >= 1 ? pressTo : lerp(pressFrom, pressTo, t));
        },
        [this](bool finished) {
            m_fullScreenAnimation = 0;
            if (!finished)
                return;
            const double W = ui::Application::shared().device().screenSize.width();
            if (auto* nav = navigationController())
                nav->setNavigationBarHidden(true);
            for (const QPointer<ui::View>& v : m_shownBeforeFullScreen)
                if (v)
                    v->setHiddenView(false);
            m_shownBeforeFullScreen.clear();
            m_commentTableView->setHiddenView(false);
            _messgeInputView->setHiddenView(false);
            m_fullScreenButton->setHiddenView(false);
            m_fullScreenButton->setFrame(QRectF(W, 40, 40, 40));
            m_backButton->setHiddenView(false);
            m_backButton->setFrame(QRectF(-40, 40, 40, 40));
            m_toolsView->setHiddenView(false);
            // Back while a recording runs: the badge says the file is still being written.
            m_recordTimeView->setHiddenView(!m_recordPlaying);
        });
}

// ---- listening, talk-back, recording, snapshots and presets ---------------------------

namespace {

constexpr const char* kTalkOff = "toolbar-Call.png";
constexpr const char* kTalkOn = "toolbar-Call-1.png";
constexpr const char* kAudioOff = "toolbar-audio.png";
constexpr const char* kAudioOn = "toolbar-audio-1.png";

} // namespace

void VideoPlayViewController::buildSoundViews(double W, double H)
{
    ui::View* root = view();
    // Listening and talk-back at the right end of the picture's bottom row, across from
    // the recording badge.
    m_audioButton = new ui::Button(QRectF(W - 100, H / 2 - 45, 40, 40));
    m_audioButton->setObjectName(QStringLiteral("audioButton"));
    m_audioButton->setImage(ui::Image::named(kAudioOff));
    m_audioButton->addTarget(ui::ControlEvent::TouchUpInside, [this] { playOrStopAudio(m_audioButton); });
    root->addSubview(m_audioButton);
    m_talkButton = new ui::Button(QRectF(W - 50, H / 2 - 45, 40, 40));
    m_talkButton->setObjectName(QStringLiteral("talkButton"));
    m_talkButton->setImage(ui::Image::named(kTalkOff));
    m_talkButton->addTarget(ui::ControlEvent::TouchUpInside, [this] { startOrStopTalk(m_talkButton); });
    root->addSubview(m_talkButton);

    m_pressTalkButton = new ui::Button(QRectF(5, root->bounds().height() - 90, 310, 40));
    m_pressTalkButton->setBackgroundColor(colorFromHex(0x1B90E9));
    m_pressTalkButton->setCornerRadius(5);
    m_pressTalkButton->setTitleColor(Qt::white);
    m_pressTalkButton->setTitleFont(ui::Label::systemFont(16));
    m_pressTalkButton->addTarget(ui::ControlEvent::TouchDown, [this] { pressTalkButtonAction(); });
    m_pressTalkButton->addTarget(ui::ControlEvent::TouchUpInside, [this] { pressUpToStopTalk(); });
    m_pressTalkButton->addTarget(ui::ControlEvent::TouchUpOutside, [this] { pressUpToStopTalk(); });
    m_pressTalkButton->addTarget(ui::ControlEvent::TouchCancel, [this] { pressUpToStopTalk(); });
    root->addSubview(m_pressTalkButton);
    updatePressTalk(false);

    m_recordTimeView = new ui::View(QRectF(10, H / 2 - 45, 100, 40));
    auto* symbol = new ui::ImageView(QRectF(0, 15, 10, 10));
    symbol->setImage(ui::Image::named("recordSymbol.png"));
    m_recordTimeView->addSubview(symbol);
    auto* rec = new ui::Label(QRectF(15, 10, 30, 20));
    rec->setText(QStringLiteral("REC"));
    rec->setFont(ui::Label::systemFont(14));
    rec->setTextColor(Qt::white);
    m_recordTimeView->addSubview(rec);
    m_recordTimeLabel = new ui::TimerLabel(QRectF(50, 10, 50, 20));
    m_recordTimeLabel->setFont(ui::Label::systemFont(14));
    m_recordTimeLabel->setTextColor(Qt::white);
    m_recordTimeLabel->setTimeFormat(QStringLiteral("mm:ss"));
    m_recordTimeView->addSubview(m_recordTimeLabel);
    root->addSubview(m_recordTimeView);
    m_recordTimeView->setHiddenView(true);
    m_recordPlaying = false;
}

bool VideoPlayViewController::headPhonesOutput() const
{
    if (m_env.headPhonesOutput)
        return m_env.headPhonesOutput();
    const auto* app = kv::shell::AppDelegate::App();
    return app && app->headPhonesOutput();
}

void VideoPlayViewController::setPressTalkTitle(const char* key)
{
    m_pressTalkButton->setTitle(ui::localizedString(QString::fromLatin1(key)));
}

void VideoPlayViewController::startOrStopTalk(ui::Button* sender)
{
    if (m_videoView->videoStatus() != kVideoPlaying)
        return;
    ui::Button* control = sender ? sender : m_talkButton;
    if (m_talking) {
        closeTalk(true);
        if (control != m_talkButton)
            control->setImage(ui::Image::named(kTalkOff));
        return;
    }
    if (m_audioPlaying)
        playOrStopAudio(m_audioButton);
    // The controls say "on" at once; the platform's answer comes from "soundQueue", and a
    // refusal turns them back with its code.
    updatePressTalk(true);
    control->setImage(ui::Image::named(kTalkOn));
    m_talkButton->setImage(ui::Image::named(kTalkOn));
    KWY_SetAudioCallBack(&AudioDataCallBack, m_videoView);
    mRecorder->m_bTransmit = headPhonesOutput();
    ALS_Resume(0);
    m_talking = true;
    const uint64_t gen = ++m_core->talkGen;
    std::shared_ptr<Core> core = m_core;
    queueSound(
        [core, gen] {
            if (core->closed || core->talkGen != gen)
                return 0; // stopped before its turn
            const int r = KWY_StartTalk(core->videoRes.get(), false);
            if (r == 0 && (core->closed || core->talkGen != gen))
                KWY_StopTalk(); // stopped while it started
            return r;
        },
        [gen, control = QPointer<ui::Button>(control)](VideoPlayViewController& s, int r) {
            if (s.m_core->talkGen != gen || !s.m_talking)
                return;
            if (r != 0) {
                s.closeTalk(true);
                if (control && control != s.m_talkButton)
                    control->setImage(ui::Image::named(kTalkOff));
                kv::Toast::showText(errorText(r));
                return;
            }
            // Without a microphone the capture logs why and the camera is still heard.
            s.mRecorder->Start();
        });
}

void VideoPlayViewController::closeTalk(bool views)
{
    if (!m_talking)
        return;
    mRecorder->Stop();
    ++m_core->talkGen;
    // Gives up a start still under way (it answers "removed"); never waits for it.
    KWY_StopTalk();
    KWY_SetAudioCallBack(nullptr, nullptr);
    m_talking = false;
    ALS_Stop();
    if (views) {
        updatePressTalk(false);
        m_talkButton->setImage(ui::Image::named(kTalkOff));
    }
}

void VideoPlayViewController::pressTalkButtonAction()
{
    setPressTalkTitle("release_to_listen");
    mRecorder->m_bTransmit = true;
    ALS_SetPlaying(0);
}

void VideoPlayViewController::pressUpToStopTalk()
{
    setPressTalkTitle("hold_to_talk");
    mRecorder->m_bTransmit = false;
    ALS_SetPlaying(1);
}

void VideoPlayViewController::updatePressTalk(bool show)
{
    m_pressTalkButton->setHiddenView(!show);
    setPressTalkTitle("hold_to_talk");
}

void VideoPlayViewController::audioRouteChanged()
{
    showOrHidePressTalkButton();
}

void VideoPlayViewController::showOrHidePressTalkButton()
{
    if (!m_talking)
        return;
    const bool headphones = headPhonesOutput();
    setPressTalkTitle("hold_to_talk");
    m_pressTalkButton->setHiddenView(headphones);
    mRecorder->m_bTransmit = headphones;
    ALS_SetPlaying(1);
}

void VideoPlayViewController::playOrStopAudio(ui::Button* sender)
{
    const int mode = playMode();
    if (mode == kPlayModeHistory)
        return;
    ui::Button* control = sender ? sender : m_audioButton;
    if (m_audioPlaying) {
        stopListening(true);
        if (control != m_audioButton)
            control->setImage(ui::Image::named(kAudioOff));
        return;
    }
    int r = -1;
    if (mode == kPlayModeLive) {
        if (m_talking)
            startOrStopTalk(m_talkButton);
        KWY_SetAudioCallBack(&AudioDataCallBack, m_videoView);
        TPUResourceInfo* res = videoRes();
        if (!GetBindedAudio(res)) {
            KWY_SetAudioCallBack(nullptr, nullptr);
            kv::Toast::showText(QStringLiteral("没有找到可用的输入音频资源"));
            return;
        }
        // The switch says "on" at once; the platform's answer comes from "soundQueue",
        // and a refusal turns it back with its code.
        ALS_Resume(0);
        m_audioPlaying = true;
        control->setImage(ui::Image::named(kAudioOn));
        m_audioButton->setImage(ui::Image::named(kAudioOn));
        const uint64_t gen = ++m_core->listenGen;
        std::shared_ptr<Core> core = m_core;
        queueSound(
            [core, gen] {
                if (core->closed || core->listenGen != gen)
                    return 0; // stopped before its turn
                TPUResourceInfo* res = core->videoRes.get();
                const int r = KWY_PlayAudio(&res, false);
                if (r == 0 && (core->closed || core->listenGen != gen))
                    KWY_StopAudio(); // stopped while it started
                return r;
            },
            [gen, control = QPointer<ui::Button>(control)](VideoPlayViewController& s, int r) {
                if (s.m_core->listenGen != gen || !s.m_audioPlaying || r == 0)
                    return;
                // Listening stays off: no callback left behind.
                s.stopListening(true);
                if (control && control != s.m_audioButton)
                    control->setImage(ui::Image::named(kAudioOff));
                kv::Toast::showText(errorText(r));
            });
        return;
    } else if (mode == kPlayModeReplay) {
        r = KWY_StartReplayAudio(m_videoView);
    }
    if (r != 0) {
        kv::Toast::showText(errorText(r));
        return;
    }
    ALS_Resume(0);
    m_audioPlaying = true;
    control->setImage(ui::Image::named(kAudioOn));
    m_audioButton->setImage(ui::Image::named(kAudioOn));
}

void VideoPlayViewController::stopListening(bool views)
{
    if (!m_audioPlaying)
        return;
    ++m_core->listenGen;
    KWY_SetAudioCallBack(nullptr, nullptr);
    // Gives up a start still under way (it answers "removed"); never waits for it.
    KWY_StopAudio();
    ALS_Stop();
    m_audioPlaying = false;
    if (views)
        m_audioButton->setImage(ui::Image::named(kAudioOff));
}

void VideoPlayViewController::recordOfVideo(void*)
{
    if (m_videoView->videoStatus() != kVideoPlaying)
        return;
    if (m_recordPlaying) {
        stopRecording(true);
        return;
    }
    const std::string folder = kv::createLocalRecordDir().value_or(
        (std::filesystem::path(kv::documentPath()) / kLocalRecordFolder).string());
    const std::string name =
        kv::stringFromDateFormat(platform::Clock::current().wallNow(), "yyyyMMddHHmmss") + ".mp4";
    const std::string path = (std::filesystem::path(folder) / name).string();
    // The start asks the camera for a key frame and waits for the platform: it runs on
    // "soundQueue", and so does the stop, which would otherwise wait for it. The badge
    // shows at once; a refusal takes it away with its code.
    const uint64_t gen = ++m_core->recordGen;
    std::shared_ptr<Core> core = m_core;
    queueSound(
        [core, gen, path] {
            if (core->closed || core->recordGen != gen)
                return 0; // stopped before its turn
            const int r = KWY_StartRecordLocal(core->videoRes.get(), path.c_str());
            if (r == 0 && (core->closed || core->recordGen != gen))
                KWY_StopRecordLocal(); // stopped while it started
            return r;
        },
        [gen](VideoPlayViewController& s, int r) {
            if (s.m_core->recordGen != gen || !s.m_recordPlaying || r == 0)
                return;
            // The file could not be made: nothing is being recorded, so no badge.
            s.m_recordPlaying = false;
            s.m_toolsView->setIsPalyRecording(false);
            s.m_recordTimeLabel->reset();
            s.m_recordTimeLabel->pause();
            s.m_recordTimeView->setHiddenView(true);
            kv::Toast::showText(errorText(r));
        });
    m_recordPlaying = true;
    m_toolsView->setIsPalyRecording(true);
    m_recordTimeView->setHiddenView(m_videoView->fullScreen());
    m_recordTimeLabel->reset();
    m_recordTimeLabel->start();
}

void VideoPlayViewController::stopRecording(bool views)
{
    if (!m_recordPlaying)
        return;
    ++m_core->recordGen;
    // Behind its start on "soundQueue" (a stop with nothing recording does nothing).
    queueSound(
        [] {
            KWY_StopRecordLocal();
            return 0;
        },
        {});
    m_recordPlaying = false;
    if (views) {
        m_toolsView->setIsPalyRecording(false);
        m_recordTimeLabel->reset();
        m_recordTimeLabel->pause();
        m_recordTimeView->setHiddenView(true);
    }
}

void VideoPlayViewController::stopSound(bool views)
{
    stopListening(views);
    closeTalk(views);
    stopRecording(views);
}

void VideoPlayViewController::snapShotOfVideo(void*)
{
    if (m_videoView->videoStatus() != kVideoPlaying)
        return;
    m_videoView->snapshot();
}

namespace {

int32_t presetNumber(int64_t n)
{
    // Cut to 32 bits as the platform call takes it.
    return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(n)));
}

} // namespace

void VideoPlayViewController::setPresetPos(int64_t number)
{
    queuePresetRequest(true, presetNumber(number), false);
}

void VideoPlayViewController::setPresetPos(const std::string& text)
{
    setPresetPos(platform::integerFromText(text));
}

QString VideoPlayViewController::presetTitle(int number)
{
    return QStringLiteral("%1号").arg(number);
}

void VideoPlayViewController::buildPresetViews(double W, double H)
{
    // Between the recording badge and the sound switches, on the picture's bottom row.
    m_presetView = new ui::View(QRectF((W - 106) / 2 - 10, H / 2 - 40, 106, 30));
    m_presetView->setObjectName(QStringLiteral("presetView"));
    m_presetView->setBackgroundColor(QColor(0, 0, 0, 128));
    m_presetView->setCornerRadius(4);
    auto make = [this](const QRectF& frame, const QString& title) {
        auto* b = new ui::Button(frame);
        b->setTitle(title);
        b->setTitleColor(Qt::white);
        b->setTitleFont(ui::Label::systemFont(13));
        m_presetView->addSubview(b);
        return b;
    };
    m_presetNumberButton = make(QRectF(0, 0, 34, 30), presetTitle(m_presetNumber));
    m_presetNumberButton->setObjectName(QStringLiteral("presetNumberButton"));
    m_presetNumberButton->setTitleColor(colorFromHex(0x1B90E9));
    m_presetNumberButton->addTarget(ui::ControlEvent::TouchUpInside,
                                    [this] { setChosenPreset(m_presetNumber % kPresetCount + 1); });
    m_presetGotoButton = make(QRectF(34, 0, 36, 30), QStringLiteral("调用"));
    m_presetGotoButton->setObjectName(QStringLiteral("presetGotoButton"));
    m_presetGotoButton->addTarget(ui::ControlEvent::TouchUpInside, [this] { queuePreset(false); });
    m_presetSetButton = make(QRectF(70, 0, 36, 30), QStringLiteral("设置"));
    m_presetSetButton->setObjectName(QStringLiteral("presetSetButton"));
    m_presetSetButton->addTarget(ui::ControlEvent::TouchUpInside, [this] { queuePreset(true); });
    view()->addSubview(m_presetView);
    m_presetView->setHiddenView(true);
}

void VideoPlayViewController::setChosenPreset(int number)
{
    m_presetNumber = std::clamp(number, 1, kPresetCount);
    m_presetNumberButton->setTitle(presetTitle(m_presetNumber));
}

void VideoPlayViewController::setPresetControlShown(bool shown)
{
    if (m_videoView->fullScreen()) {
        // Comes with the rest when full screen ends.
        if (shown)
            m_shownBeforeFullScreen.emplace_back(m_presetView);
        return;
    }
    m_presetView->setHiddenView(!shown);
}

void VideoPlayViewController::queuePreset(bool store)
{
    queuePresetRequest(store, m_presetNumber, true);
}

void VideoPlayViewController::queuePresetRequest(bool store, int32_t number, bool showRefusal)
{
    // Before the view loaded there is no queue and no camera to move.
    if (!m_requestQueue)
        return;
    std::shared_ptr<Core> core = m_core;
    m_requestQueue->async([core, store, number, showRefusal] {
        TPUResourceInfo* res = core->videoRes.get();
        const int r = store ? KWY_SetPresetPos(number, res) : KWY_MoveToPresetPos(number, res);
        if (r != 0 && showRefusal)
            core->onMain([r](VideoPlayViewController& s) {
                if (!s.m_core->closed)
                    kv::Toast::showText(errorText(r));
            });
    });
}

void VideoPlayViewController::queueSound(std::function<int()> work,
                                         std::function<void(VideoPlayViewController&, int)> answered)
{
    if (!m_soundQueue)
        return;
    ++m_soundRequests;
    std::shared_ptr<Core> core = m_core;
    m_soundQueue->async([core, work = std::move(work), answered = std::move(answered)] {
        const int r = work();
        // On the main thread, and only while the screen is there.
        core->onMain([r, answered](VideoPlayViewController& s) {
            --s.m_soundRequests;
            if (answered)
                answered(s, r);
        });
    });
}

void VideoPlayViewController::movetoPresetPos(int64_t number)
{
    queuePresetRequest(false, presetNumber(number), false);
}

void VideoPlayViewController::movetoPresetPos(const std::string& text)
{
    movetoPresetPos(platform::integerFromText(text));
}

} // namespace kv::video

// ---- history mode: what needs the shared core (the rest is in VideoPlayHistory.cpp) ----

namespace kv::video {

std::shared_ptr<FileMetaData> VideoPlayViewController::metaData() const
{
    std::lock_guard lock(m_core->mutex);
    return m_core->metaData;
}

void VideoPlayViewController::queueHistorySearch(std::shared_ptr<SearchResultsManager> manager, uint32_t begin,
                                                 uint32_t end)
{
    std::shared_ptr<Core> core = m_core;
    m_requestQueue->async([core, manager, begin, end] {
        if (core->closed)
            return; // left before its turn
        if (KWY_IsLoggedOut() != 0) {
            const int r = core->login();
            if (r != 0) {
                forgetPlatformTreesOnMain();
                KWY_Logout();
                core->onMain([r](VideoPlayViewController& s) {
                    s.videoView()->hideActivity();
                    kv::Toast::showText(errorText(r));
                });
                return;
            }
        }
        if (TPUResourceInfo* res = core->videoRes.get()) {
            platform::logInfo("video", std::to_string(begin) + " ---- " + std::to_string(end));
            manager->startSearch({res}, begin, end, kStorageCategoryPlatformRecord);
        }
    });
}

} // namespace kv::video
