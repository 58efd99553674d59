// History and replay modes of the video screen: the day and the picker's button in the
// navigation bar, which the screen shows in history mode, the search of the day's
// platform recordings, the timeline and the choice of a recording by a point of time.
#include "Classes/video/SearchResultsManager.h"
#include "Classes/video/TimelineView.h"
#include "Classes/video/VideoPlayViewController.h"

#include "Classes/session/ErrorCodeParser.h"
#include "Classes/views/ColorAdditions.h"
#include "Classes/views/Toast.h"
#include "Platform/Core/MainQueue.h"
#include "Platform/UI/Animation.h"
#include "Platform/UI/DatePicker.h"
#include "Platform/UI/GestureRecognizer.h"
#include "Platform/UI/NavigationController.h"

#include <QPointer>

#include <algorithm>
#include <chrono>

namespace kv::video {

namespace {

constexpr const char* kNoRecordToast = "没有录像";
constexpr const char* kNoRecordAtTimeToast = "该时间点没有录像";
constexpr int32_t kNoMoreFiles = 16465;

QDateTime localFromSecondsVideoPlayHistory(int64_t s)
{
    return QDateTime::fromSecsSinceEpoch(s, Qt::LocalTime);
}

} // namespace

// The screen's sides towards the search manager and the timeline, which hold them weakly.
struct VideoPlayViewController::History : SearchResultsReceiver, TimelineViewDelegate {
    std::weak_ptr<VideoPlayViewController> screen;
    void searchResultFromManager(const SearchResults& results) override
    {
        if (auto s = screen.lock())
            s->searchResultFromManager(results);
    }
    void timeLineViewValueDidChanged(TimelineView&, const QString& time) override
    {
        if (auto s = screen.lock())
            s->timeLineViewValueDidChanged(time);
    }
    void timeLineViewStateDidChanged(TimelineView&, int64_t state) override
    {
        if (auto s = screen.lock())
            s->timeLineViewStateDidChanged(state);
    }
};

void VideoPlayViewController::setUpHistoryMode()
{
    m_history = std::make_shared<History>();
    m_history->screen = std::static_pointer_cast<VideoPlayViewController>(shared_from_this());
    ui::View* root = view();
    const QRectF V = root->bounds();

    // The day is the navigation item's title view and the picker's button its right-hand
    // button. The bar lies over the screen's top (the picture starts below it), so the
    // comment list keeps the room between the tool bar and the input bar. Nothing shows
    // through it, so it stays opaque, the colour of every other bar. Both belong to this
    // screen's item: the bar shows them only while the screen is on top.
    setExtendedLayoutIncludesOpaqueBars(true);
    m_dayButton = new ui::Button(QRectF(0, 0, 140, 30));
    m_dayButton->setObjectName(QStringLiteral("dayButton"));
    m_dayButton->setTitle(dayTitle());
    m_dayButton->setTitleFont(ui::Label::systemFont(17, true));
    m_dayButton->setTitleColor(ui::NavigationBar::appearance().titleColor);
    m_dayButton->addTarget(ui::ControlEvent::TouchUpInside, [this] { selectDate(); });
    // Its home while the bar does not show it.
    root->addSubview(m_dayButton);
    navigationItem().titleView = m_dayButton;
    m_selectButton = std::make_shared<ui::BarButtonItem>(QStringLiteral("选择"), ui::BarButtonItem::Style::Plain,
                                                         [this] { selectDate(); });
    m_okButton = std::make_shared<ui::BarButtonItem>(QStringLiteral("确定"), ui::BarButtonItem::Style::Done,
                                                     [this] { selectDateOk(); });
    showPickerButton(false);

    initTimeLineView();
    // The comments move in between the tool bar and the input bar, which rests on the
    // timeline.
    placeCommentList();

    // The picker's backdrop: hidden while transparent, so it takes no touch then.
    m_backgroundView = new ui::View(V);
    m_backgroundView->setAutoresizingMask(ui::FlexibleWidth | ui::FlexibleHeight);
    m_backgroundView->setBackgroundColor(QColor(0, 0, 0, 160));
    m_backgroundView->setAlpha(0);
    m_backgroundView->setHiddenView(true);
    root->addSubview(m_backgroundView);
    new ui::TapGestureRecognizer(m_backgroundView, [this](ui::GestureRecognizer&) { handleTap(); });
    // The picker opens from the bottom, below the bar and its "确定".
    const double pickerHeight = std::min(216.0, V.height() - kBarBottom);
    m_picker = new ui::DatePicker(QRectF(0, V.height(), V.width(), pickerHeight));
    m_picker->setMode(ui::DatePicker::Mode::Date);
    m_picker->setBackgroundColor(Qt::white);
    m_picker->addTarget(ui::ControlEvent::ValueChanged, [this] { loadSelectDate(); });
    root->addSubview(m_picker);
}

QString VideoPlayViewController::dayTitle() const
{
    // Before a day is chosen, the day of the opener's window (a lecture's), which the
    // timeline's times count from.
    if (m_dateTime <= 0 && m_startTime <= 0)
        return QStringLiteral("选择日期");
    return historyDay().toString(QStringLiteral("yyyy-MM-dd"));
}

void VideoPlayViewController::showPickerButton(bool ok)
{
    navigationItem().rightBarButtonItem = ok ? m_okButton : m_selectButton;
    if (auto* nav = navigationController())
        nav->updateBar();
}

void VideoPlayViewController::initTimeLineView()
{
    ui::View* root = view();
    const QRectF V = root->bounds();
    m_timelineView = new TimelineView(QRectF(0, V.height() - kTimelineHeight, V.width(), kTimelineHeight));
    m_timelineView->setDelegate(m_history.get());
    m_timelineView->setAutoresizingMask(ui::FlexibleWidth | ui::FlexibleTopMargin);
    root->addSubview(m_timelineView);
}

void VideoPlayViewController::selectDate()
{
    animatePicker(true, m_dateTime);
}

void VideoPlayViewController::loadSelectDate()
{
    if (!m_picker)
        return;
    const QDateTime picked = m_picker->date();
    m_dateTime = picked.toSecsSinceEpoch();
    const QDate day = localFromSecondsVideoPlayHistory(m_dateTime).date();
    if (m_dayButton)
        m_dayButton->setTitle(dayTitle());
    m_startTime = QDateTime(day, QTime(0, 0, 0), Qt::LocalTime).toSecsSinceEpoch();
    m_endTime = QDateTime(day, QTime(23, 59, 59), Qt::LocalTime).toSecsSinceEpoch();
}

void VideoPlayViewController::animatePicker(bool show, int64_t seconds)
{
    if (!m_picker || !m_backgroundView)
        return;
    if (seconds > 0)
        m_picker->setDate(localFromSecondsVideoPlayHistory(seconds));
    const double H = view()->bounds().height();
    const QRectF from = m_picker->frame();
    const QRectF to(from.x(), show ? H - from.height() : H, from.width(), from.height());
    const double alphaFrom = m_backgroundView->alpha(), alphaTo = show ? 1 : 0;
    if (show)
        m_backgroundView->setHiddenView(false);
    if (m_pickerAnimation)
        ui::Animation::cancel(m_pickerAnimation);
    QPointer<ui::DatePicker> picker(m_picker);
    QPointer<ui::View> backdrop(m_backgroundView);
    m_pickerShown = show;
    m_pickerAnimation = ui::Animation::run(
        kPickerSeconds,
        [picker, backdrop, from, to, alphaFrom, alphaTo](double t) {
            if (picker)
                picker->setFrame(QRectF(from.x(), from.y() + (to.y() - from.y()) * t, from.width(), from.height()));
            if (backdrop)
                backdrop->setAlpha(alphaFrom + (alphaTo - alphaFrom) * t);
        },
        [this, show, backdrop](bool) {
            m_pickerAnimation = 0;
            // Faded out, the backdrop leaves the touch road.
            if (!show && backdrop)
                backdrop->setHiddenView(true);
            showPickerButton(show);
        });
}

void VideoPlayViewController::hidePickerNow()
{
    if (!m_picker || !m_pickerShown)
        return;
    if (m_pickerAnimation)
        ui::Animation::cancel(m_pickerAnimation);
    m_pickerAnimation = 0;
    m_pickerShown = false;
    m_picker->setFrame(QRectF(m_picker->frame().x(), view()->bounds().height(), m_picker->width(), m_picker->height()));
    m_backgroundView->setAlpha(0);
    m_backgroundView->setHiddenView(true);
    showPickerButton(false);
}

void VideoPlayViewController::selectDateOk()
{
    // The day the picker shows, whether or not a wheel was turned.
    loadSelectDate();
    animatePicker(false, m_dateTime);
    stopAll();
    startSearchFiles();
}

void VideoPlayViewController::handleTap()
{
    selectDateOk();
}

void VideoPlayViewController::startSearchFiles()
{
    m_videoView->showActivity();
    if (!m_resultsManager) {
        m_resultsManager = std::make_shared<SearchResultsManager>();
        if (!m_history) {
            m_history = std::make_shared<History>();
            m_history->screen = std::static_pointer_cast<VideoPlayViewController>(shared_from_this());
        }
        m_resultsManager->setViewController(m_history);
    }
    queueHistorySearch(m_resultsManager, static_cast<uint32_t>(m_startTime), static_cast<uint32_t>(m_endTime));
}

void VideoPlayViewController::searchResultFromManager(const SearchResults& results)
{
    const uint32_t code = m_resultsManager ? m_resultsManager->uiErrorCode() : 0;
    const bool found = !results.empty() && !results.front().empty();
    // "No further files" with nothing found is the same answer as nothing found.
    if (code != 0 && !(code == static_cast<uint32_t>(kNoMoreFiles))) {
        kv::Toast::showText(QString::fromStdString(kv::ErrorCodeParser::errorDescription(code)));
        m_videoView->hideActivity();
        return;
    }
    if (found) {
        setMetaData(results.front().front());
        std::vector<TimeDesc> units;
        for (const auto& m : results.front())
            units.push_back({m->startTime, m->endTime});
        if (m_timelineView)
            m_timelineView->setTimeUnits(units);
        playOrStopVideo();
        return;
    }
    kv::Toast::showText(QString::fromUtf8(kNoRecordToast));
    m_videoView->hideActivity();
    if (m_timelineView)
        m_timelineView->setTimeUnits({});
}

QDate VideoPlayViewController::historyDay() const
{
    // Before a day is chosen a time counts from the opener's window (a lecture's day).
    const int64_t within = m_dateTime > 0 ? m_dateTime : m_startTime;
    return localFromSecondsVideoPlayHistory(within).date();
}

void VideoPlayViewController::timeLineViewValueDidChanged(const QString& time)
{
    const QString day = historyDay().toString(QStringLiteral("yyyy-MM-dd"));
    const QDateTime chosen =
        QDateTime::fromString(day + QStringLiteral(" %1").arg(time), QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    if (chosen.isValid())
        m_startTime = chosen.toSecsSinceEpoch();
    const SearchResults results = m_resultsManager ? m_resultsManager->results() : SearchResults{};
    if (results.empty()) {
        stopAll();
        startSearchFiles();
        return;
    }
    for (const auto& m : results.front()) {
        if (m->startTime <= m_startTime && m_startTime < m->endTime) {
            stopAll();
            setMetaData(m);
            m_videoView->showActivity();
            std::weak_ptr<VideoPlayViewController> weak =
                std::static_pointer_cast<VideoPlayViewController>(shared_from_this());
            platform::MainQueue::postAfter(std::chrono::milliseconds(static_cast<int>(kDelayToPlaySeconds * 1000)),
                                           m_session->timerOwner(), [weak] {
                                               if (auto s = weak.lock())
                                                   s->delayToPlayVideo();
                                           });
            return;
        }
    }
    kv::Toast::showText(QString::fromUtf8(kNoRecordAtTimeToast));
}

void VideoPlayViewController::timeLineViewStateDidChanged(int64_t state)
{
    if (state == 1) {
        stopAll();
        return;
    }
    showBuffering();
    playOrStopVideo();
}

void VideoPlayViewController::delayToPlayVideo()
{
    playOrStopVideo();
}

} // namespace kv::video
