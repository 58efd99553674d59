// The live video screen: one camera of the video platform, with the platform login when
// none is active, the camera's stream count and the chosen stream, the start and stop of
// the live stream, the pictures handed to the video view, stream errors, a retry every
// 3 s after a failed start, stream switching, full screen and leaving.
//
// Threads: the main thread runs the views; the stream itself (the platform calls, asked of
// the process's one "platform" queue, the stops handed to "platformStops", and the SDK's
// callbacks) is the screen's stream session (VideoStreamSession.h), which outlives nothing
// of the screen's and reports back on the main thread while the screen is there. The
// screen never waits for those queues.
#pragma once

#include "Classes/model/Records.h"
#include "Classes/services/ScreenServices.h"
#include "Classes/video/CameraDiscussTableViewCell.h"
#include "Classes/video/ToolsView.h"
#include "Classes/video/VideoCommentCell.h"
#include "Classes/video/VideoStreamSession.h"
#include "Classes/video/VideoView.h"
#include "Classes/views/CSMessageInputView.h"
#include "Classes/views/ViewAdditions.h"
#include "Platform/Core/NotificationCenter.h"
#include "Platform/SocketIO/SocketIOClient.h"
#include "Platform/UI/Button.h"
#include "Platform/UI/GestureRecognizer.h"
#include "Platform/UI/Keyboard.h"
#include "Platform/UI/LoadMoreFooter.h"
#include "Platform/UI/NavigationController.h"
#include "Platform/UI/TableView.h"
#include "Platform/UI/TimerLabel.h"
#include "Platform/UI/ViewController.h"

#include <QDate>
#include <QPointer>
#include <QString>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

namespace omtx2_sdk {
class TPUResourceInfo;
}

namespace platform {
class SerialQueue;
class UserDefaults;
} // namespace platform

namespace ui {
class DatePicker;
class BarButtonItem;
} // namespace ui

namespace kv {
class MyCameraUser;
}

namespace kv::video {

class AQRecord;
class FileMetaData;
class SearchResultsManager;
class TimelineView;

class VideoPlayViewController : public ui::ViewController,
                                public ToolsViewDelegate,
                                public CameraDiscussTableViewCellDelegate,
                                public ui::TableViewDataSource,
                                public ui::TableViewDelegate,
                                public kv::CSMessageInputViewDelegate,
                                public kv::SendKeyClickedReceiver,
                                public kv::GoBackHandler,
                                public VideoStreamSession::Listener {
public:
    static constexpr double kRetrySeconds = 3.0;
    static constexpr double kSwitchSeconds = 0.5;
    static constexpr double kOverlaySeconds = 0.5;
    static constexpr int kDecodeDelayMs = VideoStreamSession::kDecodeDelayMs;
    static constexpr int kFrameRate = VideoStreamSession::kFrameRate;
    static constexpr int kMaxStreams = VideoStreamSession::kMaxStreams;

    VideoPlayViewController();
    explicit VideoPlayViewController(ScreenServices services);
    ~VideoPlayViewController() override;

    // Opening properties, set before the screen is shown. The resource is shared: a
    // request that still runs when the screen goes keeps it alive.
    void setVideoRes(std::shared_ptr<omtx2_sdk::TPUResourceInfo> res);
    omtx2_sdk::TPUResourceInfo* videoRes() const;
    void setPlayMode(int mode);
    int playMode() const;
    void setMetaData(std::shared_ptr<FileMetaData> metaData);
    void setHost(const std::string& host);
    void setPort(const std::string& port);
    void setEpid(const std::string& epid);
    void setUserID(const std::string& user);
    void setPwd(const std::string& pwd);
    void setCamera(const kv::model::Camera& camera)
    {
        m_camera = camera;
        m_hasCamera = true;
    }
    const kv::model::Camera& camera() const { return m_camera; }
    void setEnableComment(bool on) { m_enableComment = on; }
    void setStartTime(int64_t t) { m_startTime = t; }
    void setEndTime(int64_t t) { m_endTime = t; }
    void setHidesBottomBarWhenPushed(bool on) { m_hidesBottomBar = on; }
    bool hidesBottomBarWhenPushed() const { return m_hidesBottomBar; }
    // Posted to the main queue each time the camera's last picture, kept when the video
    // stops, has its thumbnail written (the opener shows it; empty: nobody is told). It
    // may come after the screen has gone.
    void setThumbnailWritten(std::function<void()> told) { m_thumbnailWritten = std::move(told); }
    // What the screen was opened with.
    std::string host() const;
    std::string port() const;
    std::string epid() const;
    std::string userID() const;
    std::string pwd() const;
    bool enableComment() const { return m_enableComment; }
    int64_t startTime() const { return m_startTime; }
    int64_t endTime() const { return m_endTime; }

    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;
    bool shouldAutorotate() override { return false; }
    unsigned supportedInterfaceOrientations() override;

    // Main thread: the buffering line, then the request on the platform queue.
    void requestStream();
    // Stops a playing stream, else starts the live stream (mode 0); queued on the
    // platform queue.
    void playOrStopVideo();
    // Stops everything that runs for the stream. Any thread.
    void stopAll();
    // A stream error (main thread): stops, and shows the error in live mode.
    void closeChannel(uint32_t code);
    // Schedules / cancels requestStream 3.0 s later.
    void startReconnect();
    void stopReconnect();
    // The back button: the overlay's, and the navigation bar's where it shows (history
    // mode).
    void goBack() override;

    // Tool bar.
    void changeStreamNum(int index) override;
    void recordOfVideo(void* sender) override;
    void snapShotOfVideo(void* sender) override;

    // Listening, talk-back, recording, snapshots and presets (main thread). A null
    // sender is the screen's own control.
    void startOrStopTalk(ui::Button* sender);
    void playOrStopAudio(ui::Button* sender);
    void pressTalkButtonAction();
    void pressUpToStopTalk();
    void updatePressTalk(bool show);
    void showOrHidePressTalkButton();
    void audioRouteChanged();
    // Preset n: a number, or a text read as the platform reads a number from a text
    // (leading digits); cut to 32 bits.
    void setPresetPos(int64_t number);
    void setPresetPos(const std::string& text);
    void movetoPresetPos(int64_t number);
    void movetoPresetPos(const std::string& text);
    // The preset control over the bottom of the picture, shown once the camera's device
    // is known to have a PTZ unit: the preset number (a tap takes the next, after the
    // last the first), "调用" recalls it and "设置" stores it. The request runs on the
    // platform queue; a refusal shows its code.
    static constexpr int kPresetCount = 8;
    // The number's title: "N号".
    static QString presetTitle(int number);
    int chosenPreset() const { return m_presetNumber; }
    void setChosenPreset(int number);
    void setPresetControlShown(bool shown);
    bool talking() const { return m_talking; }
    bool audioPlaying() const { return m_audioPlaying; }
    bool recordPlaying() const { return m_recordPlaying; }
    // Sound and recording requests still on their way (tests wait for none).
    bool soundRequestsPending() const { return m_session->soundRequestsPending(); }
    AQRecord* recorder() const { return mRecorder.get(); }
    ui::Button* pressTalkButton() const { return m_pressTalkButton; }
    ui::View* recordTimeView() const { return m_recordTimeView; }
    ui::TimerLabel* recordTimeLabel() const { return m_recordTimeLabel; }
    // The row of the recording badge and the sound switches: its top this far above the
    // picture's bottom, clear of the picture's buffering line and pan indicator.
    static constexpr double kBadgeRowRise = 70;
    // The hold-to-talk button's distance from the left edge in full screen, beyond the
    // turned picture's buffering line.
    static constexpr double kFullScreenPressTalkX = 30;
    // Folder of the local recordings in Documents.
    static constexpr const char* kLocalRecordFolder = "LocalRecord";

    // Full screen and the overlay buttons.
    void handleTapGesture();
    void enterFullScreenMode();
    void cancelFullScreen();

    // The stored stream count of a PUID, 0 when absent.
    static int32_t localSupportStreamForPUID(const std::string& puid);
    static void updateSupportStream(const std::string& puid, int32_t count);

    VideoView* videoView() const { return m_videoView; }
    ToolsView* toolsView() const { return m_toolsView; }
    ui::Button* backButton() const { return m_backButton; }
    ui::Button* fullScreenButton() const { return m_fullScreenButton; }
    // The overlay buttons' top out of full screen: 40, 20 points into the picture, which
    // in history mode starts below the navigation bar.
    double overlayTop() const { return showsNavigationBar() ? kBarBottom + 20 : 40; }
    ui::Button* cancelFullScreenButton() const { return m_cancelFullScreenButton; }
    QRectF srcRect() const { return m_srcRect; }
    int64_t selectResolution() const;
    uint32_t supportStreamCount() const;
    uint64_t streamID() const;

    // ---- history and replay modes (VideoPlayHistory.cpp) ----
    // History mode: a day chosen with the picker is searched for the camera's platform
    // recordings, shown on the timeline; a time on the timeline chooses a recording.
    // Neither mode plays a stored recording: the start step starts a stream only live.
    static constexpr double kPickerSeconds = 0.15;
    static constexpr double kDelayToPlaySeconds = 0.5;
    static constexpr double kTimelineHeight = 94;
    // Where the navigation bar, shown over the screen's top in history mode, ends.
    static constexpr double kBarBottom = ui::NavigationBar::kStatusBarHeight + ui::NavigationBar::kBarHeight;
    void selectDate();
    void loadSelectDate();
    void selectDateOk();
    void handleTap();
    void animatePicker(bool show, int64_t seconds);
    void startSearchFiles();
    void searchResultFromManager(const std::vector<std::vector<std::shared_ptr<FileMetaData>>>& results);
    void initTimeLineView();
    void timeLineViewValueDidChanged(const QString& time);
    void timeLineViewStateDidChanged(int64_t state);
    void delayToPlayVideo();
    int64_t dateTime() const { return m_dateTime; }
    std::shared_ptr<FileMetaData> metaData() const;
    TimelineView* timelineView() const { return m_timelineView; }
    ui::DatePicker* picker() const { return m_picker; }
    ui::View* backgroundView() const { return m_backgroundView; }
    bool pickerShown() const { return m_pickerShown; }
    // The navigation item's title view (the day; a tap opens the picker) and its two
    // right-hand buttons, "确定" while the picker shows and "选择" otherwise.
    ui::Button* dayButton() const { return m_dayButton; }
    const std::shared_ptr<ui::BarButtonItem>& okButton() const { return m_okButton; }
    const std::shared_ptr<ui::BarButtonItem>& selectButton() const { return m_selectButton; }
    // Whether the screen shows the navigation bar (history mode, where the bar holds the
    // day and the picker's button): over the screen's top, so it takes no room below.
    bool showsNavigationBar() const { return playMode() == kPlayModeHistory; }
    std::shared_ptr<SearchResultsManager> resultsManager() const { return m_resultsManager; }

    // ---- live comments and audience (VideoPlayComments.cpp) ----------------------------
    static constexpr double kInputBarHeight = 46;
    static constexpr double kLiveRowHeight = 60;
    static constexpr int kCommentPageSize = 10;
    static constexpr const char* kCommentIdentifier = "commentIdentifier";
    // The rows of comments posted on this screen (lecture mode).
    static constexpr const char* kPostedCommentIdentifier = "videoCommentIdentifier";

    // One row of the list: a live comment, or (lecture mode) a comment posted here. The
    // key names the row for the acknowledgement that comes back later.
    struct CommentRow {
        uint64_t key = 0;
        std::variant<kv::model::LiveCameraDiscuss, kv::model::VideoComment> record;
    };

    // The first page (read off the main thread) and the socket.
    void fetchCameraComments();
    // The next page, older than the last row (main thread, blocking).
    void loadMoreData();
    bool sendKeyClicked(const QString& text) override;
    // Emits one comment; `row` is the row a resend updates (none: a new row, shown when
    // `show`).
    void socketEmit(const QString& text, const std::string& replayIndex, bool show,
                    std::optional<uint64_t> row = std::nullopt);
    void sendLiveCameraDiscussAgain(const kv::model::LiveCameraDiscuss& comment) override;
    // Focuses the input (keyboard up).
    void commentAction();
    void handleWillShowKeyboard(const platform::Notification& n);
    void handleWillHideKeyboard(const platform::Notification& n);
    void keyboardWillShowHide(const ui::KeyboardInfo& info);
    // A drag on the screen puts the keyboard away.
    void handlePanGesture(ui::GestureRecognizer& pan);
    // The screen as delegate of its recognisers: taps and drags take a touch only while
    // the keyboard is up, others never.
    bool gestureShouldReceiveTouch(ui::GestureRecognizer& g) const;
    ui::PanGestureRecognizer* panRecognizer() const { return m_pan; }

    int numberOfRows(ui::TableView&, int section) override;
    ui::TableViewCell* cellForRow(ui::TableView& table, const ui::IndexPath& ip) override;
    double heightForRow(ui::TableView& table, const ui::IndexPath& ip) override;
    double heightForHeader(ui::TableView&, int) override { return 20; }
    ui::View* viewForHeader(ui::TableView& table, int section) override;
    void didSelectRow(ui::TableView& table, const ui::IndexPath& ip) override;
    void scrollViewDidScroll(ui::ScrollView& scrollView) override;

    const std::vector<CommentRow>& mutableComments() const { return m_mutableComments; }
    // A page of comments is asked for and not answered yet.
    bool commentsLoading() const { return m_commentsLoading; }
    ui::TableView* commentTableView() const { return m_commentTableView; }
    ui::LoadMoreFooter* footer() const { return m_footer; }
    platform::socketio::SocketIO* socketIO() const { return m_socketIO.get(); }
    const std::optional<std::string>& replay_Index() const { return m_replayIndex; }
    bool keyboardVisible() const { return m_keyboardVisible; }
    // The header's text: "全部评论(N)" or "暂无评论".
    QString commentHeaderText() const;

private:
    // What the stream session reports (main thread, while the screen is there).
    void streamLoginFailed(int code) override;
    void streamCountKnown(uint32_t count, int64_t chosen) override;
    void streamStarted(const std::shared_ptr<omtx2_sdk::TPUResourceInfo>& res, bool ptz) override;
    void streamStartFailed(int code) override;
    void streamStopped() override;
    void streamNotStarted() override;
    void streamError(uint32_t code) override;

    platform::UserDefaults& defaults() const;
    kv::MyCameraUser& user() const;
    // The buffering line says pictures are on their way: live, or once a day's recording
    // is chosen in history mode (before that nothing will come). A stored recording's
    // replay starts no stream, so it never shows there.
    void showBuffering();
    // The day a time on the timeline falls on: the chosen day, else the search window's.
    QDate historyDay() const;
    void buildCommentViews();
    // Puts the comment list in its place again (every appearance, when comments are off;
    // once the history mode's bars are built).
    void placeCommentList();
    // The comment list's place: under the tool bar down to the input bar, or in history
    // mode from the day bar down to the input bar, which rests on the timeline there.
    QRectF commentListFrame();
    // The input bar's top while the keyboard is down.
    double inputBarRestingTop();
    void openCommentSocket(const std::string& nodeServerUrl);
    void applyAcknowledgement(uint64_t row, const std::optional<platform::socketio::Json>& ack);
    CommentRow* rowWithKey(uint64_t key);
    void closeCommentSocket();
    // The view's side of stopAll (main thread).
    void resetViewAfterStop();
    void layoutForAppearance();
    void toggleOverlay();
    // The sound controls and the recording badge (viewDidLoad).
    void buildSoundViews(double W, double H);
    bool headPhonesOutput() const;
    // Each ends its activity whatever the video's status; `views` false leaves the
    // controls alone (the screen is going).
    void stopListening(bool views);
    void closeTalk(bool views);
    void stopRecording(bool views);
    void stopSound(bool views);
    // The recording badge: starting (no time, the symbol dimmed), counting from now, or
    // hidden; it stays hidden in full screen.
    void showRecordBadge(bool starting);
    void hideRecordBadge();
    void setPressTalkTitle(const char* key);
    // Shows the hold-to-talk button over everything else of the screen, or hides it.
    void showPressTalkButton(bool shown);
    void buildPresetViews(double W);
    // Recalls (store false) or stores the preset number on the platform queue.
    void queuePreset(bool store);
    void queuePresetRequest(bool store, int32_t number, bool showRefusal);
    // An answer of the stream session that reaches the screen only while it is there.
    VideoStreamSession::Answer answerOnScreen(std::function<void(VideoPlayViewController&, int)> fn);

    ScreenServices m_services;
    std::unique_ptr<VideoStreamSession> m_session;
    kv::model::Camera m_camera;
    bool m_hasCamera = false;
    bool m_enableComment = false;
    int64_t m_startTime = 0;
    int64_t m_endTime = 0;
    bool m_hidesBottomBar = false;
    std::function<void()> m_thumbnailWritten;
    VideoView* m_videoView = nullptr;
    ToolsView* m_toolsView = nullptr;
    ui::Button* m_backButton = nullptr;
    ui::Button* m_fullScreenButton = nullptr;
    ui::Button* m_cancelFullScreenButton = nullptr;
    ui::TapGestureRecognizer* m_tap = nullptr;
    QRectF m_srcRect;
    // The views full screen hid that were shown before it.
    std::vector<QPointer<ui::View>> m_shownBeforeFullScreen;
    int m_overlayAnimation = 0;
    int m_fullScreenAnimation = 0;

    std::unique_ptr<AQRecord> mRecorder;
    bool m_soundReady = false; // ALS_Init ran for this screen
    bool m_talking = false;
    bool m_audioPlaying = false;
    bool m_recordPlaying = false;  // asked and not stopped, starting or running
    bool m_recordStarting = false; // asked, its recorder's answer still to come
    bool m_leaving = false;        // the back button was tapped
    ui::Button* m_talkButton = nullptr;
    ui::Button* m_audioButton = nullptr;
    ui::Button* m_pressTalkButton = nullptr;
    ui::View* m_recordTimeView = nullptr;
    ui::TimerLabel* m_recordTimeLabel = nullptr;
    ui::View* m_recordSymbol = nullptr;
    ui::Label* m_recordStartingLabel = nullptr;
    ui::View* m_presetView = nullptr;
    ui::Button* m_presetNumberButton = nullptr;
    ui::Button* m_presetGotoButton = nullptr;
    ui::Button* m_presetSetButton = nullptr;
    int m_presetNumber = 1;
    // Live comments.
    std::vector<CommentRow> m_mutableComments;
    uint64_t m_nextRowKey = 1;
    ui::TableView* m_commentTableView = nullptr;
    ui::LoadMoreFooter* m_footer = nullptr;
    ui::View* m_commentHeader = nullptr;
    ui::Label* m_commentHeaderLabel = nullptr;
    kv::CSMessageInputView* _messgeInputView = nullptr;
    std::unique_ptr<platform::socketio::SocketIO> m_socketIO;
    std::optional<std::string> m_replayIndex;
    bool m_keyboardVisible = false;
    ui::PanGestureRecognizer* m_pan = nullptr;
    int m_keyboardAnimation = 0;
    std::unique_ptr<VideoCommentCell> m_measureCell;
    // Lecture mode: each row's measured height by its key, at the list's width then.
    std::unordered_map<uint64_t, double> m_rowHeights;
    double m_rowHeightsWidth = -1;
    std::unique_ptr<platform::SerialQueue> m_commentQueue;
    // Dropped with the screen: a page read off the main thread finds it gone.
    std::shared_ptr<bool> m_commentsAlive = std::make_shared<bool>(true);
    bool m_commentsLoading = false;
    // Asks for the page of comments older than `olderThan` (the first page without it)
    // on "commentQueue"; the answer is added on the main thread.
    void queueCommentPage(std::optional<std::string> olderThan);

    // History mode (VideoPlayHistory.cpp).
    struct History;
    void setUpHistoryMode();
    void hidePickerNow();
    // The title view's text: the day chosen, else the opener's day, else "选择日期".
    QString dayTitle() const;
    // The navigation item's right-hand button: "确定" (the picker shows) or "选择".
    void showPickerButton(bool ok);
    // On the platform queue: the platform login when logged out; then the search on
    // "historySearch", the screen's own queue, so its wait for the platform's answer
    // holds up no other camera's sign-in or start on the platform queue.
    void queueHistorySearch(std::shared_ptr<SearchResultsManager> manager, uint32_t begin, uint32_t end);
    std::shared_ptr<History> m_history;
    // Made with the first day's search; handed to destroyLater when its last holder
    // (the screen, or a sign-in's turn still queued) lets it go, so none waits for it.
    std::shared_ptr<platform::SerialQueue> m_historySearchQueue;
    int64_t m_dateTime = 0;
    std::shared_ptr<SearchResultsManager> m_resultsManager;
    TimelineView* m_timelineView = nullptr;
    ui::DatePicker* m_picker = nullptr;
    ui::View* m_backgroundView = nullptr;
    ui::Button* m_dayButton = nullptr;
    std::shared_ptr<ui::BarButtonItem> m_okButton;
    std::shared_ptr<ui::BarButtonItem> m_selectButton;
    bool m_pickerShown = false;
    int m_pickerAnimation = 0;
};

} // namespace kv::video
