// The live comments and the audience count of the video screen: the comment list under
// the tool bar with its pages, the live-comment socket, posting and answering, and the
// input bar that follows the keyboard.
#include "Classes/video/VideoPlayViewController.h"

#include "Classes/session/MyCameraUser.h"
#include "Classes/views/Toast.h"
#include "Platform/Core/Clock.h"
#include "Platform/Core/HttpClient.h"
#include "Platform/Core/Log.h"
#include "Platform/Core/MainQueue.h"
#include "Platform/Core/SerialQueue.h"
#include "Platform/UI/Animation.h"
#include "Platform/UI/Application.h"
#include "Platform/UI/Colors.h"

#include <QDateTime>
#include <QPointer>

#include <algorithm>

namespace kv::video {

namespace {

using kv::model::LiveCameraDiscuss;
using kv::model::VideoComment;
using platform::socketio::Json;
using platform::socketio::scalarText;

constexpr const char* kTag = "comments";

const QColor kListBackground(241, 241, 241);

QString qtext(const kv::model::Text& t)
{
    // An absent text becomes an empty QString.
    return QString::fromStdString(t.value_or(std::string()));
}

std::string stdText(const QString& s)
{
    return s.toStdString();
}

QDateTime wallNow()
{
    // The wall time from platform::Clock is converted to milliseconds since the epoch.
    const auto wall = platform::Clock::current().wallNow();
    return QDateTime::fromMSecsSinceEpoch(
        std::chrono::duration_cast<std::chrono::milliseconds>(wall.time_since_epoch()).count());
}

// A received comment: every value kept as text.
LiveCameraDiscuss commentFrom(const Json& object)
{
    // A missing key gives nullopt, which stays distinct from a present value; a present value of
    // any scalar kind goes through scalarText.
    const auto field = [&](const char* key) -> kv::model::Text {
        const auto it = object.find(key);
        if (it == object.end())
            return std::nullopt;
        return scalarText(*it);
    };
    LiveCameraDiscuss d;
    d.cameraIndex = field("camera_index");
    d.index = field("index");
    d.content = field("content");
    d.sendTime = field("sendtime");
    d.replayIndex = field("replay_index");
    d.userIndex = field("user_index");
    d.name = field("name");
    d.photoUrl = field("photourl");
    // A comment pushed by the server counts as sent, so sendLiveCameraDiscussAgain never picks it.
    d.isSendOK = true;
    return d;
}

} // namespace

kv::MyCameraUser& VideoPlayViewController::user() const
{
    return m_services.session();
}

// Creates the comment list, its load-more footer, the input bar and a pan recogniser on the root
// view. The list's frame depends on whether the timeline exists yet; placeCommentList sets it
// again later.
void VideoPlayViewController::buildCommentViews()
{
    const double W = ui::Application::shared().device().screenSize.width();
    ui::View* root = view();

    m_commentTableView = new ui::TableView(commentListFrame(), ui::TableView::Style::Grouped);
    m_commentTableView->setAutoresizingMask(ui::FlexibleWidth | ui::FlexibleHeight);
    m_commentTableView->setDataSource(this);
    m_commentTableView->setTableDelegate(this);
    m_commentTableView->setBackgroundColor(kListBackground);
    m_footer = new ui::LoadMoreFooter(QRectF(0, 0, W, ui::LoadMoreFooter::kHeight));
    // The footer's action holds only a weak pointer, so a refresh after the screen is gone does
    // nothing.
    std::weak_ptr<VideoPlayViewController> weak = std::static_pointer_cast<VideoPlayViewController>(shared_from_this());
    m_footer->setRefreshingAction([weak] {
        if (auto s = weak.lock())
            s->loadMoreData();
    });
    m_commentTableView->setTableFooterView(m_footer);
    root->addSubview(m_commentTableView);

    // The input bar starts at its resting top: on the timeline if there is one, otherwise at the
    // root view's bottom.
    _messgeInputView =
        new kv::CSMessageInputView(QRectF(0, inputBarRestingTop(), root->bounds().width(), kInputBarHeight));
    _messgeInputView->setObjectName(QStringLiteral("messgeInputView"));
    root->addSubview(_messgeInputView);
    _messgeInputView->textView()->setPlaceholder(QStringLiteral("说点什么吧"));
    _messgeInputView->setDelegate(this);
    _messgeInputView->setAutoresizingMask(ui::FlexibleWidth | ui::FlexibleTopMargin);

    // A drag anywhere on the root view dismisses the keyboard. The recogniser only receives
    // touches while the keyboard shows, as gestureShouldReceiveTouch decides.
    m_pan = new ui::PanGestureRecognizer(root, [this](ui::GestureRecognizer& g) { handlePanGesture(g); });
    m_pan->shouldReceiveTouch = [this](ui::GestureRecognizer& g) { return gestureShouldReceiveTouch(g); };
    m_pan->shouldBegin = [](ui::GestureRecognizer&) { return true; };
    m_pan->shouldRecognizeSimultaneously = [](ui::GestureRecognizer&, ui::GestureRecognizer&) { return false; };
}

bool VideoPlayViewController::gestureShouldReceiveTouch(ui::GestureRecognizer& g) const
{
    // Only taps and pans qualify, and only while the keyboard is showing.
    const bool tapOrDrag = dynamic_cast<ui::TapGestureRecognizer*>(&g) != nullptr ||
                           dynamic_cast<ui::PanGestureRecognizer*>(&g) != nullptr;
    return tapOrDrag && m_keyboardVisible;
}

void VideoPlayViewController::handlePanGesture(ui::GestureRecognizer& pan)
{
    // Only the Began state acts, so one drag dismisses once.
    if (pan.state() == ui::GestureRecognizer::State::Began)
        ui::Keyboard::shared().dismiss();
}

QRectF VideoPlayViewController::commentListFrame()
{
    const QSizeF screen = ui::Application::shared().device().screenSize;
    const double W = screen.width(), H = screen.height();
    // The list starts 40 below the screen's middle. With H = 667 it starts at 373.5 and, without a
    // timeline, is 293.5 minus the input bar's height tall.
    const double top = H / 2 + 40;
    if (!m_timelineView)
        return QRectF(0, top, W, H / 2 - 40 - kInputBarHeight);
    // The timeline takes the bottom and the input bar rests on it: the list runs from
    // the tool bar down to the input bar, its header and rows in sight.
    return QRectF(0, top, W, std::max(0.0, inputBarRestingTop() - top));
}

double VideoPlayViewController::inputBarRestingTop()
{
    // With a timeline the bar rests on the timeline's top edge; otherwise it rests on the root's
    // bottom.
    const double bottom = m_timelineView ? m_timelineView->frame().top() : view()->bounds().height();
    return bottom - kInputBarHeight;
}

void VideoPlayViewController::placeCommentList()
{
    if (!m_commentTableView)
        return;
    // History mode (a timeline exists) re-places the list. With comments enabled and no timeline,
    // the list keeps its frame.
    const bool history = m_timelineView != nullptr;
    if (m_enableComment && !history)
        return;
    m_commentTableView->setFrame(commentListFrame());
    // The bar is moved only while no keyboard holds it up, so it is not pulled out from under the
    // keyboard.
    if (history && !m_keyboardVisible) {
        QRectF bar = _messgeInputView->frame();
        bar.moveTop(inputBarRestingTop());
        _messgeInputView->setFrame(bar);
    }
}

void VideoPlayViewController::fetchCameraComments()
{
    // Rows and cached heights are cleared before the first page, so rows from an earlier load are
    // not kept.
    m_mutableComments.clear();
    m_rowHeights.clear();
    m_commentTableView->reloadData();
    const std::string cameraIndex = m_camera.index.value_or(std::string());
    const kv::SessionInfo info = user().info();

    // The first page is requested with no older-than bound.
    queueCommentPage(std::nullopt);

    // A live comment needs the server's address and the camera's index.
    if (!info.nodeServerUrl.empty() && m_hasCamera && !cameraIndex.empty()) {
        openCommentSocket(info.nodeServerUrl);
    } else {
        platform::logInfo(kTag, "no comment server or no camera: comments cannot be written");
        // Without a live socket the input bar is made read-only.
        _messgeInputView->textView()->setEditable(false);
    }
}

// Fetches one page on the serial comment queue and applies it on the main queue. m_commentsLoading
// is set here and cleared when the result is applied, which is what loadMoreData checks before
// asking again.
void VideoPlayViewController::queueCommentPage(std::optional<std::string> olderThan)
{
    const std::string cameraIndex = m_camera.index.value_or(std::string());
    if (!m_commentQueue)
        m_commentQueue = std::make_unique<platform::SerialQueue>("commentQueue");
    m_commentsLoading = true;
    kv::MyCameraUser* session = &user();
    // The worker checks this weak copy of m_commentsAlive before it uses the session pointer
    // captured above.
    std::weak_ptr<bool> alive = m_commentsAlive;
    std::weak_ptr<VideoPlayViewController> weak = std::static_pointer_cast<VideoPlayViewController>(shared_from_this());
    m_commentQueue->async([session, cameraIndex, olderThan = std::move(olderThan), alive, weak] {
        // Once the application has ended a page still queued asks nothing: nobody is left
        // to see it, and this queue is never joined, so it would run while the process's
        // exit frees the session it asks through.
        if (alive.expired() || platform::MainQueue::applicationEnded())
            return;
        auto page = session->getLiveCameraDiscuss(cameraIndex, olderThan);
        // Back on the main queue, the screen is locked again; a screen that is gone, or has no
        // list, ignores the page.
        platform::MainQueue::post([weak, page = std::move(page)]() mutable {
            auto s = weak.lock();
            if (!s || !s->m_commentTableView)
                return;
            s->m_commentsLoading = false;
            // Pages are appended at the end, each row with a fresh key, so the last row is the one
            // loadMoreData treats as the oldest.
            for (auto& c : page)
                s->m_mutableComments.push_back({s->m_nextRowKey++, std::move(c)});
            // Whichever page it is: the footer may have asked while the first was on its
            // way, and a full page must leave it ready to ask for the next.
            if (page.size() < static_cast<std::size_t>(kCommentPageSize))
                s->m_footer->noticeNoMoreData();
            else
                s->m_footer->endRefreshing();
            s->m_commentTableView->reloadData();
        });
    });
}

void VideoPlayViewController::openCommentSocket(const std::string& nodeServerUrl)
{
    const kv::SessionInfo info = user().info();
    // The camera's and the user's indices are percent-encoded into the query string.
    const std::string address = nodeServerUrl + "/camera_discuss_realtime?camera_id=" +
                                platform::percentEncode(m_camera.index.value_or(std::string())) +
                                "&u_id=" + platform::percentEncode(info.index);
    // A socket factory in the services takes precedence over the default client. If the factory
    // returns null, no handlers are set and socketEmit refuses every post.
    m_socketIO =
        m_services.makeSocket ? m_services.makeSocket() : std::make_unique<platform::socketio::SocketIOClient>();
    if (!m_socketIO)
        return;
    std::weak_ptr<VideoPlayViewController> weak = std::static_pointer_cast<VideoPlayViewController>(shared_from_this());
    // A pushed comment goes to the top of the list with a new key; a payload that is not an object
    // is logged and dropped.
    m_socketIO->on("camera_discuss", [weak](const Json& first) {
        auto s = weak.lock();
        if (!s)
            return;
        if (!first.is_object()) {
            platform::logWarning(kTag, "camera_discuss without an object dropped");
            return;
        }
        s->m_mutableComments.insert(s->m_mutableComments.begin(), {s->m_nextRowKey++, commentFrom(first)});
        s->m_commentTableView->reloadData();
    });
    // The audience count arrives as a scalar and is shown as text in the tool bar.
    m_socketIO->on("current_connections", [weak](const Json& first) {
        if (auto s = weak.lock())
            s->m_toolsView->setAudienceString(QStringLiteral("当前观众%1人").arg(QString::fromStdString(scalarText(first))));
    });
    m_socketIO->setCloseHandler([](const std::string& reason) { platform::logInfo(kTag, "socket closed: " + reason); });
    // The connect outcome is only logged; nothing else changes when it fails.
    m_socketIO->connect(address, [address](bool ok, const std::string& error) {
        if (ok)
            platform::logInfo(kTag, "Socket IO connect sucess " + address);
        else
            platform::logWarning(kTag, "connect failed: " + error);
    });
}

void VideoPlayViewController::closeCommentSocket()
{
    if (m_socketIO)
        m_socketIO->close();
}

void VideoPlayViewController::loadMoreData()
{
    // The footer keeps refreshing until the page on its way is added, which ends it.
    if (m_commentsLoading)
        return;
    // With no rows there is no oldest index to page from, so the footer is told there is nothing
    // more.
    if (m_mutableComments.empty()) {
        m_footer->noticeNoMoreData();
        return;
    }
    const CommentRow& last = m_mutableComments.back();
    // If the last row is a posted VideoComment, or a live row without an index, the bound is an
    // empty string rather than the first page's nullopt.
    const auto* oldest = std::get_if<LiveCameraDiscuss>(&last.record);
    queueCommentPage(oldest ? oldest->index.value_or(std::string()) : std::string());
}

bool VideoPlayViewController::sendKeyClicked(const QString& text)
{
    platform::logInfo(kTag, "~~~~~" + stdText(text));
    // Empty text only shows a toast, and the call still returns true.
    if (text.isEmpty()) {
        kv::Toast::showText(QStringLiteral("请输入内容"));
        return true;
    }
    // Lecture mode posts through the session and shows the row at once as a VideoComment with a
    // month-day time. Live mode sends over the socket as a reply to m_replayIndex.
    if (m_enableComment) {
        // Without a camera the text is not posted, but the field is still cleared and the keyboard
        // dismissed below.
        if (m_hasCamera) {
            user().sendCameraComments(m_camera.index.value_or(std::string()), stdText(text));
            VideoComment c;
            c.sendTime = stdText(wallNow().toString(QStringLiteral("MM-dd HH:mm")));
            c.senderName = user().info().name;
            c.content = stdText(text);
            m_mutableComments.insert(m_mutableComments.begin(), {m_nextRowKey++, std::move(c)});
            m_commentTableView->reloadData();
        }
    } else {
        // show is true, so the row appears at the top before any acknowledgement.
        socketEmit(text, m_replayIndex.value_or(std::string()), true);
    }
    _messgeInputView->textView()->setText(QString());
    ui::Keyboard::shared().dismiss();
    return true;
}

// Builds the wire argument and a local record. A new post (no row) gets a fresh key and, when show
// is set, a row at the top. A resend (row given) reuses that row's key, marks it sent again and
// inserts nothing. Either way, the acknowledgement is matched back by that key.
void VideoPlayViewController::socketEmit(const QString& text, const std::string& replayIndex, bool show,
                                         std::optional<uint64_t> row)
{
    const kv::SessionInfo info = user().info();
    Json argument;
    argument["camera_index"] = m_camera.index.value_or(std::string());
    argument["content"] = stdText(text);
    argument["user_index"] = info.index;
    argument["replay_index"] = replayIndex;

    LiveCameraDiscuss record;
    record.name = info.name;
    record.userIndex = info.index;
    record.content = stdText(text);
    record.replayIndex = replayIndex;
    record.sendTime = stdText(wallNow().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")));
    record.isSendOK = true;
    record.photoUrl = info.avatarUrl;
    record.cameraIndex = m_camera.index;

    uint64_t key = 0;
    if (row) {
        CommentRow* existing = rowWithKey(*row);
        // A resend whose row is no longer in the list sends nothing.
        if (!existing)
            return;
        if (auto* d = std::get_if<LiveCameraDiscuss>(&existing->record))
            d->isSendOK = true;
        key = *row;
    } else {
        // When show is false the key belongs to no row, so its acknowledgement finds nothing to
        // update.
        key = m_nextRowKey++;
        if (show)
            m_mutableComments.insert(m_mutableComments.begin(), {key, record});
    }
    std::weak_ptr<VideoPlayViewController> weak = std::static_pointer_cast<VideoPlayViewController>(shared_from_this());
    // The callback keeps only a weak screen pointer and the key. A late acknowledgement after the
    // rows were cleared finds no row and does nothing.
    const bool sent = m_socketIO && m_socketIO->emitWithAck("camera_discuss", argument,
                                                            [weak, key](const std::optional<Json>& ack) {
                                                                if (auto s = weak.lock())
                                                                    s->applyAcknowledgement(key, ack);
                                                            });
    // Without a connected socket nothing was sent: the row is refused at once.
    if (!sent)
        applyAcknowledgement(key, std::nullopt);
    else
        m_commentTableView->reloadData();
}

// Linear search by key. Keys stay valid as rows are inserted at the front, while positions shift.
VideoPlayViewController::CommentRow* VideoPlayViewController::rowWithKey(uint64_t key)
{
    for (CommentRow& r : m_mutableComments) {
        if (r.key == key)
            return &r;
    }
    return nullptr;
}

void VideoPlayViewController::applyAcknowledgement(uint64_t key, const std::optional<Json>& ack)
{
    CommentRow* row = rowWithKey(key);
    // Only live rows carry acknowledgement state; a missing row or a lecture row ends here.
    auto* record = row ? std::get_if<LiveCameraDiscuss>(&row->record) : nullptr;
    if (!record)
        return;
    // Accepted only when the acknowledgement is an object whose result is the string OK; its id,
    // read through scalarText, becomes the row's index. Any other shape, or no acknowledgement at
    // all, marks the row unsent.
    const bool stored = ack && ack->is_object() && ack->contains("result") && (*ack)["result"].is_string() &&
                        (*ack)["result"].get<std::string>() == "OK";
    if (stored) {
        const auto id = ack->find("id");
        // An OK without an id leaves the index empty.
        record->index = id == ack->end() ? std::string() : scalarText(*id);
    } else {
        platform::logWarning(kTag, "comment refused: " + (ack ? ack->dump() : std::string("no acknowledgement")));
        record->isSendOK = false;
    }
    m_commentTableView->reloadData();
}

// Finds the first unsent live row whose content, reply target and send time equal the given
// comment's, and resends it in place. Sent rows and lecture rows are skipped; nothing happens when
// no row matches.
void VideoPlayViewController::sendLiveCameraDiscussAgain(const kv::model::LiveCameraDiscuss& comment)
{
    for (const CommentRow& r : m_mutableComments) {
        const auto* d = std::get_if<LiveCameraDiscuss>(&r.record);
        if (!d || d->isSendOK)
            continue;
        if (d->content == comment.content && d->replayIndex == comment.replayIndex && d->sendTime == comment.sendTime) {
            // show is false and the row's key is passed, so the existing row is reused and no new
            // one is added.
            socketEmit(qtext(d->content), d->replayIndex.value_or(std::string()), false, r.key);
            return;
        }
    }
}

void VideoPlayViewController::commentAction()
{
    _messgeInputView->textView()->becomeFirstResponder();
}

void VideoPlayViewController::handleWillShowKeyboard(const platform::Notification& n)
{
    // The flag changes before the animation starts, so gestureShouldReceiveTouch and
    // placeCommentList see the new state at once.
    m_keyboardVisible = true;
    if (auto info = ui::keyboardInfo(n))
        keyboardWillShowHide(*info);
}

void VideoPlayViewController::handleWillHideKeyboard(const platform::Notification& n)
{
    m_keyboardVisible = false;
    if (auto info = ui::keyboardInfo(n))
        keyboardWillShowHide(*info);
}

// A keyboard whose top, in root coordinates, is at or below the root's bottom counts as hidden:
// the list takes touches and the bar returns to rest. Otherwise the list is blocked and the bar's
// bottom meets the keyboard's top; a keyboard top at 400 with a bar 50 high puts the bar at 350.
void VideoPlayViewController::keyboardWillShowHide(const ui::KeyboardInfo& info)
{
    ui::View* root = view();
    // The keyboard's frame is in window coordinates.
    const QPointF top = QPointF(root->mapFrom(root->window(), info.endFrame.topLeft().toPoint()));
    const double y = top.y();
    const double rootHeight = root->bounds().height();
    const QRectF start = _messgeInputView->frame();
    QRectF bar = start;
    if (y >= rootHeight) {
        m_commentTableView->setUserInteractionEnabled(true);
        bar.moveTop(inputBarRestingTop());
    } else {
        m_commentTableView->setUserInteractionEnabled(false);
        bar.moveTop(y - bar.height());
    }
    // The bar rides with the keyboard: its duration and curve, no delay.
    ui::Animation::cancel(m_keyboardAnimation);
    // The QPointer makes steps after the bar's deletion do nothing. Each step moves only the top,
    // starting from the bar's current y, so a reversal mid-animation starts where the bar stands.
    QPointer<kv::CSMessageInputView> input = _messgeInputView;
    const double fromY = start.y(), toY = bar.y();
    m_keyboardAnimation =
        ui::Animation::run(info.duration, ui::Animation::curveForKeyboard(info.curve), [input, fromY, toY](double t) {
            if (!input)
                return;
            QRectF f = input->frame();
            f.moveTop(fromY + (toY - fromY) * t);
            input->setFrame(f);
        });
}

QString VideoPlayViewController::commentHeaderText() const
{
    if (m_mutableComments.empty())
        return QStringLiteral("暂无评论");
    // With 12 rows the header reads 全部评论(12).
    return QStringLiteral("全部评论(%1)").arg(m_mutableComments.size());
}

int VideoPlayViewController::numberOfRows(ui::TableView&, int)
{
    return static_cast<int>(m_mutableComments.size());
}

ui::View* VideoPlayViewController::viewForHeader(ui::TableView& table, int)
{
    // The header view is made once and reused; each call only refreshes its label's text, so the
    // count follows every reloadData.
    if (!m_commentHeader) {
        m_commentHeader = new ui::View(QRectF(0, 0, table.bounds().width(), 20));
        m_commentHeader->setBackgroundColor(kListBackground);
        m_commentHeaderLabel = new ui::Label(m_commentHeader->bounds(), m_commentHeader);
        m_commentHeaderLabel->setAutoresizingMask(ui::FlexibleWidth);
        m_commentHeaderLabel->setTextColor(ui::grayColor());
        m_commentHeaderLabel->setFont(ui::Label::systemFont(13));
    }
    m_commentHeaderLabel->setText(commentHeaderText());
    return m_commentHeader;
}

ui::TableViewCell* VideoPlayViewController::cellForRow(ui::TableView& table, const ui::IndexPath& ip)
{
    const CommentRow& row = m_mutableComments.at(static_cast<std::size_t>(ip.row));
    // Posted lecture rows and live rows use different reuse identifiers, so each kind dequeues its
    // own cells. A failed dequeue or cast makes a new cell.
    if (const auto* posted = std::get_if<VideoComment>(&row.record)) {
        auto* cell = dynamic_cast<VideoCommentCell*>(table.dequeueReusableCell(kPostedCommentIdentifier));
        if (!cell)
            cell = new VideoCommentCell(ui::TableViewCell::Style::Default, kPostedCommentIdentifier);
        cell->nameLabel()->setText(qtext(posted->senderName));
        cell->timeLabel()->setText(qtext(posted->sendTime));
        cell->contentLabel()->setText(qtext(posted->content));
        cell->contentView()->setBackgroundColor(kListBackground);
        return cell;
    }
    const auto& comment = std::get<LiveCameraDiscuss>(row.record);
    auto* cell = dynamic_cast<CameraDiscussTableViewCell*>(table.dequeueReusableCell(kCommentIdentifier));
    if (!cell) {
        // A new live cell is built with the first comment it shows and gets the screen as its
        // delegate once. A reused cell keeps its delegate and takes the new comment through
        // setLiveCameraDis.
        cell = new CameraDiscussTableViewCell(ui::TableViewCell::Style::Default, kCommentIdentifier,
                                              QSizeF(table.bounds().width(), 50), comment, m_services.imageDownloader);
        cell->setCameraDiscussTableViewCellDelegate(this);
    }
    cell->setLiveCameraDis(comment);
    cell->setBackgroundColor(kListBackground);
    cell->contentView()->setBackgroundColor(kListBackground);
    return cell;
}

double VideoPlayViewController::heightForRow(ui::TableView& table, const ui::IndexPath& ip)
{
    // Live mode uses one fixed row height.
    if (!m_enableComment)
        return kLiveRowHeight;
    // Lecture mode measures each row once at the list's width (a row's texts never
    // change); a live row lends its author's name.
    const CommentRow& row = m_mutableComments.at(static_cast<std::size_t>(ip.row));
    // A change of list width drops every cached height, since the text wraps differently.
    if (table.bounds().width() != m_rowHeightsWidth) {
        m_rowHeights.clear();
        m_rowHeightsWidth = table.bounds().width();
    }
    // Heights are cached by row key, not by position, so inserting rows at the top keeps them
    // valid.
    if (const auto kept = m_rowHeights.find(row.key); kept != m_rowHeights.end())
        return kept->second;
    QString name, time, content;
    if (const auto* posted = std::get_if<VideoComment>(&row.record)) {
        name = qtext(posted->senderName);
        time = qtext(posted->sendTime);
        content = qtext(posted->content);
    } else {
        const auto& live = std::get<LiveCameraDiscuss>(row.record);
        name = qtext(live.name);
        // A live row's time, sent as yyyy-MM-dd HH:mm:ss, is reformatted into a shorter form
        // before measuring; a time that does not parse is measured as it is.
        const QDateTime sent = QDateTime::fromString(qtext(live.sendTime), QStringLiteral("yyyy-MM-dd HH:mm:ss"));
        time = sent.isValid() ? sent.toString(QStringLiteral("MM:dd HH:mm")) : qtext(live.sendTime);
        content = qtext(live.content);
    }
    // One off-screen cell is kept for measuring and refilled for each row.
    if (!m_measureCell)
        m_measureCell = std::make_unique<VideoCommentCell>();
    m_measureCell->setFrame(QRectF(0, 0, table.bounds().width(), 500));
    m_measureCell->nameLabel()->setText(name);
    m_measureCell->timeLabel()->setText(time);
    m_measureCell->contentLabel()->setText(content);
    // One point is added to the fitted height, so a fit of 84.2 rounds to 85 and the row gets 86.
    const double height = m_measureCell->fittingHeight(table.bounds().width()) + 1;
    m_rowHeights.emplace(row.key, height);
    return height;
}

void VideoPlayViewController::didSelectRow(ui::TableView& table, const ui::IndexPath& ip)
{
    table.deselectRow(ip, false);
    // Only live rows can be answered; tapping a lecture row only deselects it.
    const auto* d = std::get_if<LiveCameraDiscuss>(&m_mutableComments.at(static_cast<std::size_t>(ip.row)).record);
    if (!d)
        return;
    // The reply target is the author's user index and the placeholder names the author;
    // commentAction then focuses the input.
    m_replayIndex = d->userIndex.value_or(std::string());
    _messgeInputView->textView()->setPlaceholder(QStringLiteral("回复：%1").arg(qtext(d->name)));
    commentAction();
}

void VideoPlayViewController::scrollViewDidScroll(ui::ScrollView& scrollView)
{
    // The footer is null until buildCommentViews has run.
    if (m_footer)
        m_footer->scrollViewDidScroll(scrollView);
}

} // namespace kv::video
