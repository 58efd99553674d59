#include "Classes/video/VideoPlayViewController.h"

#include "Classes/Categories/DateAdditions.h"
#include "Classes/Categories/DocumentPath.h"
#include "Classes/services/ApplicationState.h"
#include "Classes/session/ErrorCodeParser.h"
#include "Classes/session/Notifications.h"
#include "Classes/video/ALSound.h"
#include "Classes/video/AQRecord.h"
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

namespace {

QString errorText(int64_t code)
{
    return QString::fromStdString(kv::ErrorCodeParser::errorDescription(code));
}

} // namespace

// ---- screen ----------------------------------------------------------------------------

VideoPlayViewController::VideoPlayViewController() : VideoPlayViewController(ScreenServices{}) {}

VideoPlayViewController::VideoPlayViewController(ScreenServices services) : m_services(std::move(services))
{
    VideoStreamSession::Environment sessionEnv;
    sessionEnv.defaults = &defaults();
    // A failed log-in ends the platform session, which frees its trees: the lists that
    // point into them are forgotten (on the main thread), in the state the screen was
    // given, else the process's as it is then. The request queue may post this after the
    // screen and the state it was given are gone: it keeps a weak reference to that state,
    // and a state that went has no trees left to forget.
    const bool stateGiven = m_services.application != nullptr;
    std::weak_ptr<kv::ApplicationState> given;
    if (stateGiven)
        given = m_services.application->weakState();
    sessionEnv.platformLoggedOut = [stateGiven, given] {
        const std::shared_ptr<kv::ApplicationState> held = given.lock();
        if (kv::ApplicationState* a = stateGiven ? held.get() : kv::ApplicationState::current())
            a->forgetPlatformTrees();
    };
    if (kv::ApplicationState* a = stateGiven ? m_services.application : kv::ApplicationState::current())
        sessionEnv.treeGeneration = a->platformTreeGenerationForSignOut();
    m_session = std::make_unique<VideoStreamSession>(std::move(sessionEnv));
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
    // A day's search still waiting for the platform is given up, however the screen went.
    if (m_resultsManager)
        m_resultsManager->stopSearch();
    const bool left = m_session->close();
    if (m_overlayAnimation)
        ui::Animation::cancel(m_overlayAnimation);
    if (m_fullScreenAnimation)
        ui::Animation::cancel(m_fullScreenAnimation);
    platform::NotificationCenter::defaultCenter().removeObserver(this);
    if (m_pickerAnimation)
        ui::Animation::cancel(m_pickerAnimation);
    if (!left) {
        // Gone without its back button: the same clean-up, without the views.
        m_session->clearCallbacks();
        stopSound(false);
        m_session->stop();
        ui::IdleTimer::setDisabled(false);
    }
    // The audio callback is cleared by now (stopSound): no chunk reaches a freed record.
    // The device itself closes on the sound's own queue, so leaving never waits for it.
    if (m_soundReady)
        ALS_Destroy();
    mRecorder.reset();
    // A start may still block the session's queues: it ends on the session's state,
    // elsewhere; the stops queued behind it still run.
    m_session.reset();
}

platform::UserDefaults& VideoPlayViewController::defaults() const
{
    return m_services.defaults();
}

void VideoPlayViewController::setVideoRes(std::shared_ptr<TPUResourceInfo> res)
{
    m_session->setVideoRes(std::move(res));
}

TPUResourceInfo* VideoPlayViewController::videoRes() const
{
    return m_session->videoRes();
}

void VideoPlayViewController::setPlayMode(int mode)
{
    m_session->setPlayMode(mode);
}

int VideoPlayViewController::playMode() const
{
    return m_session->playMode();
}

void VideoPlayViewController::setMetaData(std::shared_ptr<FileMetaData> metaData)
{
    m_session->setMetaData(std::move(metaData));
}

std::shared_ptr<FileMetaData> VideoPlayViewController::metaData() const
{
    return m_session->metaData();
}

void VideoPlayViewController::setHost(const std::string& host)
{
    m_session->setHost(host);
}

void VideoPlayViewController::setPort(const std::string& port)
{
    m_session->setPort(port);
}

void VideoPlayViewController::setEpid(const std::string& epid)
{
    m_session->setEpid(epid);
}

void VideoPlayViewController::setUserID(const std::string& user)
{
    m_session->setUserID(user);
}

void VideoPlayViewController::setPwd(const std::string& pwd)
{
    m_session->setPwd(pwd);
}

std::string VideoPlayViewController::host() const
{
    return m_session->host();
}

std::string VideoPlayViewController::port() const
{
    return m_session->port();
}

std::string VideoPlayViewController::epid() const
{
    return m_session->epid();
}

std::string VideoPlayViewController::userID() const
{
    return m_session->userID();
}

std::string VideoPlayViewController::pwd() const
{
    return m_session->pwd();
}

int64_t VideoPlayViewController::selectResolution() const
{
    return m_session->selectResolution();
}

uint32_t VideoPlayViewController::supportStreamCount() const
{
    return m_session->supportStreamCount();
}

uint64_t VideoPlayViewController::streamID() const
{
    return m_session->streamID();
}

// ---- what the stream session reports ----------------------------------------------------

void VideoPlayViewController::streamLoginFailed(int code)
{
    videoView()->hideActivity();
    kv::Toast::showText(errorText(code));
}

void VideoPlayViewController::streamCountKnown(uint32_t count, int64_t chosen)
{
    toolsView()->setStreamCount(count);
    toolsView()->setStreamNum(chosen);
}

void VideoPlayViewController::streamStarted(const std::shared_ptr<TPUResourceInfo>& res, bool ptz)
{
    videoView()->setVideoRes(res.get());
    setPresetControlShown(ptz);
}

void VideoPlayViewController::streamStartFailed(int code)
{
    videoView()->showError(errorText(code));
    startReconnect();
}

void VideoPlayViewController::streamStopped()
{
    resetViewAfterStop();
}

void VideoPlayViewController::streamNotStarted()
{
    videoView()->hideActivity();
}

void VideoPlayViewController::streamError(uint32_t code)
{
    closeChannel(code);
}

unsigned VideoPlayViewController::supportedInterfaceOrientations()
{
    return ui::kOrientationMaskPortrait;
}

void VideoPlayViewController::viewDidLoad()
{
    auto self = std::static_pointer_cast<VideoPlayViewController>(shared_from_this());
    m_session->setListener(self);
    kv::setupBackItem(*this);
    ALS_Init();
    m_soundReady = true;
    KWY_SetHWDecode(false);
    setTitle(QStringLiteral("视频预览"));
    m_session->setSelectResolution(0);

    const QSizeF screen = ui::Application::shared().device().screenSize;
    const double W = screen.width(), H = screen.height();
    ui::View* root = view();

    m_videoView = new VideoView(QRectF());
    m_videoView->setBackgroundColor(Qt::black);
    m_videoView->setAutoresizingMask(ui::FlexibleTopMargin | ui::FlexibleBottomMargin);
    root->addSubview(m_videoView);
    m_videoView->setVideoPlayController(std::static_pointer_cast<VideoPlayViewController>(shared_from_this()));
    m_session->setFrameSink(m_videoView->frameBuffer());

    m_backButton = new ui::Button(QRectF(-40, overlayTop(), 40, 40));
    m_backButton->setImage(ui::Image::named("ico_title_back"));
    m_backButton->setImageEdgeInsets({5, 5, 5, 5});
    m_backButton->addTarget(ui::ControlEvent::TouchUpInside, [this] { goBack(); });
    root->addSubview(m_backButton);

    m_fullScreenButton = new ui::Button(QRectF(W, overlayTop(), 40, 40));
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
    buildPresetViews(W);

    AQRecord::Environment recorderEnv;
    recorderEnv.makeCapture = m_services.makeVoiceCapture;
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

    m_session->open();
    requestStream();
    root->setBackgroundColor(Qt::black);
    if (playMode() == kPlayModeHistory)
        setUpHistoryMode();
}

void VideoPlayViewController::layoutForAppearance()
{
    const QSizeF screen = ui::Application::shared().device().screenSize;
    const double W = screen.width(), H = screen.height();
    // In history mode the navigation bar lies over the screen's top: the picture starts
    // below it.
    const double t = showsNavigationBar() ? kBarBottom : H < 568 ? 14 : 20;
    m_videoView->setFrame(QRectF(0, t, W, H / 2 - t));
    m_videoView->layoutIfNeeded();
}

void VideoPlayViewController::viewWillAppear(bool)
{
    m_srcRect = m_videoView->frame();
    if (auto* nav = navigationController())
        nav->setNavigationBarHidden(!showsNavigationBar());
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

void VideoPlayViewController::showBuffering()
{
    const bool recordingChosen = playMode() == kPlayModeHistory && metaData();
    if (playMode() != kPlayModeLive && !recordingChosen)
        return;
    m_videoView->showActivity();
}

void VideoPlayViewController::requestStream()
{
    showBuffering();
    if (TPUResourceInfo* res = videoRes())
        setTitle(QString::fromStdString(kv::cstringToNSString(res->strName.c_str()).value_or(std::string())));
    m_session->requestStream();
}

void VideoPlayViewController::playOrStopVideo()
{
    m_session->playOrStop();
}

void VideoPlayViewController::stopAll()
{
    if (platform::MainQueue::isMainThread())
        stopSound(true);
    m_session->stop();
    if (platform::MainQueue::isMainThread()) {
        resetViewAfterStop();
    } else {
        std::weak_ptr<ui::ViewController> weak = weak_from_this();
        platform::MainQueue::post([weak] {
            if (auto s = weak.lock())
                static_cast<VideoPlayViewController&>(*s).resetViewAfterStop();
        });
    }
}

void VideoPlayViewController::resetViewAfterStop()
{
    if (!m_videoView)
        return;
    stopSound(true);
    m_videoView->hideActivity();
    if (playMode() == kPlayModeLive)
        m_videoView->reserveLastImageBuf(m_thumbnailWritten);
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
    platform::MainQueue::postAfter(std::chrono::milliseconds(static_cast<int>(kRetrySeconds * 1000)),
                                   m_session->timerOwner(), [weak] {
                                       if (auto s = weak.lock())
                                           s->requestStream();
                                   });
}

void VideoPlayViewController::stopReconnect()
{
    platform::MainQueue::cancel(m_session->timerOwner());
}

void VideoPlayViewController::goBack()
{
    m_leaving = true;
    m_session->clearCallbacks();
    // A day's search still running delivers nothing to the screen that is going.
    if (m_resultsManager)
        m_resultsManager->stopSearch();
    // Listening runs in any status: it ends here whatever the video does.
    stopSound(true);
    stopAll();
    m_session->leave();
    hidePickerNow();
    if (auto* nav = navigationController()) {
        nav->setNavigationBarHidden(false);
        nav->popViewController(true);
    }
}

void VideoPlayViewController::changeStreamNum(int index)
{
    m_session->setSelectResolution(index);
    // Kept in memory at once; the defaults' queue writes it.
    defaults().setInteger(kSelectResolution, index);
    stopAll();
    std::weak_ptr<VideoPlayViewController> weak = std::static_pointer_cast<VideoPlayViewController>(shared_from_this());
    platform::MainQueue::postAfter(std::chrono::milliseconds(static_cast<int>(kSwitchSeconds * 1000)),
                                   m_session->timerOwner(), [weak] {
                                       if (auto s = weak.lock())
                                           s->requestStream();
                                   });
}


int32_t VideoPlayViewController::localSupportStreamForPUID(const std::string& puid)
{
    return VideoStreamSession::localSupportStreamForPUID(puid);
}

void VideoPlayViewController::updateSupportStream(const std::string& puid, int32_t count)
{
    VideoStreamSession::updateSupportStream(puid, count);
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
        const double y = overlayTop();
        backTo = shown ? QRectF(-40, y, 40, 40) : QRectF(10, y, 40, 40);
        otherTo = shown ? QRectF(W, y, 40, 40) : QRectF(W - 50, y, 40, 40);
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
    // The navigation bar (history mode) goes too, and comes back with the rest.
    if (auto* nav = navigationController())
        nav->setNavigationBarHidden(true);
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
    // The hold-to-talk button turns with the picture: along the left edge, centred, the
    // turned picture's bottom; 30 points in, so that the picture's buffering or error
    // line, which runs along that edge, stays clear of it.
    QPointer<ui::Button> press(m_pressTalkButton);
    m_pressTalkButton->setQuarterTurned(true);
    const QRectF pressFrom = m_pressTalkButton->frame();
    const QRectF pressTo(kFullScreenPressTalkX, (V.height() - pressFrom.height()) / 2, pressFrom.width(),
                         pressFrom.height());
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
                nav->setNavigationBarHidden(!showsNavigationBar());
            for (const QPointer<ui::View>& v : m_shownBeforeFullScreen)
                if (v)
                    v->setHiddenView(false);
            m_shownBeforeFullScreen.clear();
            m_commentTableView->setHiddenView(false);
            _messgeInputView->setHiddenView(false);
            m_fullScreenButton->setHiddenView(false);
            m_fullScreenButton->setFrame(QRectF(W, overlayTop(), 40, 40));
            m_backButton->setHiddenView(false);
            m_backButton->setFrame(QRectF(-40, overlayTop(), 40, 40));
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
// The recording badge until its recorder answers, in place of the time.
const QString kRecordStarting = QStringLiteral("准备中");
// A recording stopped before its recorder answered: no file comes of it.
const QString kNothingRecorded = QStringLiteral("未录到视频");
// The badge's symbol while its recording starts.
constexpr double kRecordSymbolStartingAlpha = 0.35;

} // namespace

void VideoPlayViewController::buildSoundViews(double W, double H)
{
    ui::View* root = view();
    // The picture's last 25 points belong to its buffering and error line (from the
    // left) and its pan indicator (in the middle): the recording badge and the sound
    // switches sit in the row above them, the badge at the left end and the switches
    // across from it at the right.
    const double rowY = H / 2 - kBadgeRowRise;
    m_audioButton = new ui::Button(QRectF(W - 100, rowY, 40, 40));
    m_audioButton->setObjectName(QStringLiteral("audioButton"));
    m_audioButton->setImage(ui::Image::named(kAudioOff));
    m_audioButton->addTarget(ui::ControlEvent::TouchUpInside, [this] { playOrStopAudio(m_audioButton); });
    root->addSubview(m_audioButton);
    m_talkButton = new ui::Button(QRectF(W - 50, rowY, 40, 40));
    m_talkButton->setObjectName(QStringLiteral("talkButton"));
    m_talkButton->setImage(ui::Image::named(kTalkOff));
    m_talkButton->addTarget(ui::ControlEvent::TouchUpInside, [this] { startOrStopTalk(m_talkButton); });
    root->addSubview(m_talkButton);

    m_pressTalkButton = new ui::Button(QRectF(5, root->bounds().height() - 90, 310, 40));
    m_pressTalkButton->setObjectName(QStringLiteral("pressTalkButton"));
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

    m_recordTimeView = new ui::View(QRectF(10, rowY, 100, 40));
    m_recordTimeView->setObjectName(QStringLiteral("recordTimeView"));
    auto* symbol = new ui::ImageView(QRectF(0, 15, 10, 10));
    symbol->setImage(ui::Image::named("recordSymbol.png"));
    m_recordTimeView->addSubview(symbol);
    m_recordSymbol = symbol;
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
    m_recordStartingLabel = new ui::Label(QRectF(50, 10, 50, 20));
    m_recordStartingLabel->setObjectName(QStringLiteral("recordStartingLabel"));
    m_recordStartingLabel->setText(kRecordStarting);
    m_recordStartingLabel->setFont(ui::Label::systemFont(14));
    m_recordStartingLabel->setTextColor(Qt::white);
    m_recordStartingLabel->setHiddenView(true);
    m_recordTimeView->addSubview(m_recordStartingLabel);
    root->addSubview(m_recordTimeView);
    m_recordTimeView->setHiddenView(true);
    m_recordPlaying = false;
}

bool VideoPlayViewController::headPhonesOutput() const
{
    const kv::ApplicationState* app = m_services.app();
    return app && app->headPhonesOutput();
}

void VideoPlayViewController::setPressTalkTitle(const char* key)
{
    // The string table names both titles; without an entry the button still says what
    // holding it does, never its key.
    const QString name = QString::fromLatin1(key);
    QString title = ui::localizedString(name);
    if (title == name)
        title = name == QLatin1String("release_to_listen") ? QStringLiteral("松开收听") : QStringLiteral("按住说话");
    m_pressTalkButton->setTitle(title);
}

void VideoPlayViewController::showPressTalkButton(bool shown)
{
    m_pressTalkButton->setHiddenView(!shown);
    // Over the comment list and the input bar, which were built after it and cover its
    // place: a button under them could never be held.
    if (shown)
        view()->bringSubviewToFront(m_pressTalkButton);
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
    // The controls say "on" at once; the start waits its turn on the platform queue, and a
    // refusal turns them back with its code.
    updatePressTalk(true);
    control->setImage(ui::Image::named(kTalkOn));
    m_talkButton->setImage(ui::Image::named(kTalkOn));
    mRecorder->m_bTransmit = headPhonesOutput();
    ALS_Resume(0);
    m_talking = true;
    m_session->startTalk(answerOnScreen([control = QPointer<ui::Button>(control)](VideoPlayViewController& s, int r) {
        if (!s.m_talking)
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
    }));
}

void VideoPlayViewController::closeTalk(bool views)
{
    if (!m_talking)
        return;
    mRecorder->Stop();
    m_session->stopTalk();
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
    showPressTalkButton(show);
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
    showPressTalkButton(!headphones);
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
        // The switch says "on" at once; the platform's answer comes from its queue, and a
        // refusal turns it back with its code. The platform looks the camera's microphone
        // up in its tree itself (never here, on the main thread, while other threads fill
        // or free the tree): a camera without one answers 9002.
        ALS_Resume(0);
        m_audioPlaying = true;
        control->setImage(ui::Image::named(kAudioOn));
        m_audioButton->setImage(ui::Image::named(kAudioOn));
        m_session->startListening(
            answerOnScreen([control = QPointer<ui::Button>(control)](VideoPlayViewController& s, int r) {
                if (!s.m_audioPlaying || r == 0)
                    return;
                // Listening stays off: no callback left behind.
                s.stopListening(true);
                if (control && control != s.m_audioButton)
                    control->setImage(ui::Image::named(kAudioOff));
                kv::Toast::showText(r == omtx2_sdk::KWY_ERR_NO_AUDIO ? QStringLiteral("没有找到可用的输入音频资源")
                                                                     : errorText(r));
            }));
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
    m_session->stopListening();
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
    // Named by the second of the tap; the name is made unique where the file is made, on
    // the platform queue, after the recordings asked before this one made theirs: a second
    // recording in the same second gets "-2" and so on.
    const std::string stem = kv::stringFromDateFormat(platform::Clock::current().wallNow(), "yyyyMMddHHmmss");
    const std::string path = (std::filesystem::path(folder) / (stem + ".mp4")).string();
    // The start waits its turn on the platform queue (behind a slow listening, talk or
    // preset start, and the camera's answer): until the recorder answers, the badge says it
    // is starting and counts nothing; a refusal takes it away with its code. The session
    // answers only a start that no stop overtook.
    m_session->startRecording(path, answerOnScreen([](VideoPlayViewController& s, int r) {
                                  if (!s.m_recordStarting)
                                      return;
                                  s.m_recordStarting = false;
                                  if (r == 0) {
                                      // The file is written from now on: the time shown is its length.
                                      s.showRecordBadge(false);
                                      return;
                                  }
                                  // The file could not be made: nothing is being recorded.
                                  s.m_recordPlaying = false;
                                  s.m_toolsView->setIsPalyRecording(false);
                                  s.hideRecordBadge();
                                  kv::Toast::showText(errorText(r));
                              }));
    m_recordPlaying = true;
    m_recordStarting = true;
    // The button stops at once: a stop before the recorder answered cancels the start.
    m_toolsView->setIsPalyRecording(true);
    showRecordBadge(true);
}

void VideoPlayViewController::stopRecording(bool views)
{
    if (!m_recordPlaying)
        return;
    const bool nothingRecorded = m_recordStarting;
    m_session->stopRecording();
    m_recordPlaying = false;
    m_recordStarting = false;
    if (views) {
        m_toolsView->setIsPalyRecording(false);
        hideRecordBadge();
        // A start not yet run is cancelled, and one under way ends its file as it opens
        // it (a file without a frame is not kept): the teacher, who saw only the starting
        // badge, hears that there is no recording. Leaving says nothing.
        if (nothingRecorded && !m_leaving)
            kv::Toast::showText(kNothingRecorded);
    }
}

void VideoPlayViewController::showRecordBadge(bool starting)
{
    m_recordSymbol->setAlpha(starting ? kRecordSymbolStartingAlpha : 1.0);
    m_recordStartingLabel->setHiddenView(!starting);
    m_recordTimeLabel->setHiddenView(starting);
    m_recordTimeLabel->reset();
    if (starting)
        m_recordTimeLabel->pause();
    else
        m_recordTimeLabel->start();
    m_recordTimeView->setHiddenView(m_videoView->fullScreen());
}

void VideoPlayViewController::hideRecordBadge()
{
    m_recordTimeLabel->reset();
    m_recordTimeLabel->pause();
    m_recordTimeView->setHiddenView(true);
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

void VideoPlayViewController::buildPresetViews(double W)
{
    // At the top of the picture, in the middle of the row where the back and full-screen
    // buttons slide in: the bottom rows hold the badge, the sound switches, the buffering
    // line and the pan indicator, whose pointer it would hide.
    m_presetView = new ui::View(QRectF((W - 106) / 2, 45, 106, 30));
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
    VideoStreamSession::Answer refused;
    if (showRefusal)
        refused = answerOnScreen([](VideoPlayViewController&, int r) { kv::Toast::showText(errorText(r)); });
    m_session->presetRequest(store, number, std::move(refused));
}

VideoStreamSession::Answer
VideoPlayViewController::answerOnScreen(std::function<void(VideoPlayViewController&, int)> fn)
{
    std::weak_ptr<ui::ViewController> weak = weak_from_this();
    return [weak, fn = std::move(fn)](int r) {
        if (auto s = weak.lock())
            fn(static_cast<VideoPlayViewController&>(*s), r);
    };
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

// ---- history mode: what needs the stream session (the rest is in VideoPlayHistory.cpp) ----

namespace kv::video {

void VideoPlayViewController::queueHistorySearch(std::shared_ptr<SearchResultsManager> manager, uint32_t begin,
                                                 uint32_t end)
{
    if (!m_historySearchQueue) {
        m_historySearchQueue = std::shared_ptr<platform::SerialQueue>(
            new platform::SerialQueue("historySearch"), [](platform::SerialQueue* q) {
                platform::SerialQueue::destroyLater(std::unique_ptr<platform::SerialQueue>(q));
            });
    }
    // The day's searches keep their order on the screen's queue; leaving the screen gives
    // the one under way up (the manager's stopSearch).
    m_session->runLoggedIn([manager, begin, end, queue = m_historySearchQueue](TPUResourceInfo* res) {
        platform::logInfo("video", std::to_string(begin) + " ---- " + std::to_string(end));
        // The camera as the search reads it, copied while the platform's turn holds it.
        std::shared_ptr<TPUResourceInfo> camera;
        {
            omtx2_sdk::TreeReadLock reading;
            camera = SearchResultsManager::searchedCamera(*res);
        }
        queue->async([manager, camera, begin, end] {
            manager->startSearch({camera.get()}, begin, end, kStorageCategoryPlatformRecord);
        });
    });
}

} // namespace kv::video
