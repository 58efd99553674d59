/*
 * Sends a comment, a like or a deletion through the session client and, once the client takes it,
 * mirrors the change into the object store. Each store change runs as a unit in its own context
 * and finds its topic again by the object ID read on the main thread. A completion reports the
 * outcome back to the caller's screen. MomentCommentBar keeps a message input just below the
 * screen and slides it with the keyboard notifications. install must run before startObserving.
 * The tap and pan recognisers only take touches while the keyboard is up.
 */
#include "Classes/social/MomentActions.h"

#include "Classes/session/MyCameraUser.h"
#include "Classes/views/Toast.h"
#include "Platform/Core/Clock.h"
#include "Platform/Core/Log.h"
#include "Platform/Core/NotificationCenter.h"
#include "Platform/Core/ObjectStore.h"
#include "Platform/UI/Animation.h"
#include "Platform/UI/ProgressHUD.h"

#include <QDateTime>

#include <charconv>
#include <chrono>

namespace kv::social {
namespace {

constexpr const char* kMomentActionsTag = "MomentActions";

// Parses leading decimal digits with from_chars. Empty, non-numeric or out-of-range text leaves v
// at 0, so "" gives 0, while "12x" gives 12.
int64_t integerOf(const std::string& text)
{
    int64_t v = 0;
    std::from_chars(text.data(), text.data() + text.size(), v);
    return v;
}

std::string nowText()
{
    // Wall-clock time in milliseconds since the epoch, formatted in local time. The stored
    // comment's send time uses the same text form as the other stored times.
    const auto now = platform::Clock::current().wallNow();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
    return QDateTime::fromMSecsSinceEpoch(ms).toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")).toStdString();
}

} // namespace

std::string topicIndexText(const model::TopicInfo& topic)
{
    return std::to_string(topic.index());
}

bool isOwnTopic(const ScreenServices& env, const model::TopicInfo& topic)
{
    const model::UserInfo sender = topic.sender();
    // A topic with no sender is never the user's own. An unparsable session index becomes 0, which
    // then only matches a sender whose index is 0.
    return sender && sender.index() == integerOf(env.session().info().index);
}

namespace {

// The unit on the store's queue, `then` on the main queue once it has ended (after the
// change observers heard of it), told whether it was kept. What the unit needs is
// captured by value: it runs while the main thread goes on.
void storeThen(const char* what, const std::shared_ptr<platform::ObjectStore>& store,
               std::function<bool(platform::ObjectContext&)> work, std::function<void(bool)> then)
{
    store->save(std::move(work), [what, then = std::move(then)](const platform::StoreStatus& status) {
        // A failed save is logged with the store's message, and `then` is still called, with
        // false. Callers that ignore the flag refresh either way.
        if (!status.ok())
            platform::logError(kMomentActionsTag, std::string(what) + " was not stored: " + status.message);
        if (then)
            then(status.ok());
    });
}

// The record's key, taken on the main thread: the unit finds its own copy by it.
std::optional<platform::ObjectID> storedID(const model::TopicInfo& topic)
{
    // A null topic or a detached record has no key to look up in another context. Callers then
    // skip the store step entirely.
    if (!topic || topic.object()->isDetached())
        return std::nullopt;
    return topic.object()->objectID();
}

} // namespace

bool sendAndStoreComment(const ScreenServices& env, const model::TopicInfo& topic, const QString& text,
                         const std::optional<model::Comment>& answered, std::function<void(bool)> stored)
{
    // With no answered comment, or one whose sender is empty, the receiver stays "0".
    std::string receiver = "0";
    if (answered && answered->sender())
        receiver = std::to_string(answered->sender().index());
    const std::string content = text.toStdString();
    kv::MyCameraUser& user = env.session();
    // A nonzero result means the session did not queue the comment. Nothing is stored, `stored`
    // hears false, and the caller keeps the text.
    if (user.sendComment(topicIndexText(topic), content, receiver) != 0) {
        Toast::showText(kNotSentText);
        if (stored)
            stored(false);
        return false;
    }
    // The user's name, avatar and index are copied here on the main thread. The unit runs later
    // and must not touch the session.
    const kv::SessionInfo me = user.info();
    std::shared_ptr<platform::ObjectStore> store = env.objectStore();
    const std::optional<platform::ObjectID> id = storedID(topic);
    if (!store || !id) {
        if (stored)
            stored(false);
        // The comment was sent but cannot be stored. The call still reports true, while `stored`
        // hears false at once.
        return true;
    }
    const std::string sendTime = nowText();
    storeThen(
        "the comment", store,
        [id = *id, content, sendTime, me](platform::ObjectContext& ctx) {
            // The topic is looked up again in the unit's context by its key. If it was deleted
            // meanwhile, the unit stores nothing and reports false.
            model::TopicInfo mine(ctx.objectWithID(id));
            if (!mine)
                return false;
            model::Comment comment(ctx.insert(model::Comment::kEntity));
            comment.setContent(content);
            comment.setIndex(-1);
            comment.setSendTime(sendTime);
            const int64_t senderIndex = integerOf(me.userIndex);
            // Reuses the user record with this index when one exists, otherwise inserts one.
            // Either way, the name and avatar are refreshed from the session each time.
            model::UserInfo sender(ctx.first(model::UserInfo::kEntity, "index", platform::StoreValue(senderIndex)));
            if (!sender) {
                sender = model::UserInfo(ctx.insert(model::UserInfo::kEntity));
                sender.setIndex(static_cast<int32_t>(senderIndex));
            }
            sender.setName(me.name);
            sender.setAvatarUrl(me.avatarUrl);
            comment.setSender(sender);
            mine.addCommentsObject(comment);
            // A context that recorded any failure during the unit makes the save report not kept.
            return !ctx.failed();
        },
        std::move(stored));
    return true;
}

int64_t sendAndStoreSupport(const ScreenServices& env, const model::TopicInfo& topic, ui::View* host,
                            std::function<void()> stored)
{
    kv::MyCameraUser& user = env.session();
    const int64_t result = user.sendSupport(topicIndexText(topic));
    // On a nonzero result nothing is stored and `stored` is never called. The overlay only shows
    // when a host view was given.
    if (result != 0) {
        if (host) {
            auto* hud = new ui::ProgressHUD(host);
            hud->setMode(ui::ProgressHUD::Mode::Text);
            hud->setLabelText(result == kv::web::kWebErrorNoReply ? kNotSentText : QStringLiteral("您已经赞过了"));
            hud->setRemoveFromSuperViewOnHide(true);
            hud->show(true);
            // The text overlay hides itself after 2 seconds and is then removed from its host.
            hud->hide(true, 2.0);
        }
        return result;
    }
    // The likers list is copied on the main thread and the user's name appended, with no check for
    // an existing entry.
    std::vector<std::string> names = topic.supportArray();
    names.push_back(user.info().name);
    std::shared_ptr<platform::ObjectStore> store = env.objectStore();
    const std::optional<platform::ObjectID> id = storedID(topic);
    // Without a store or a stored key the like is sent but not stored, and `stored` is never
    // called.
    if (store && id) {
        storeThen(
            "the like", store,
            [id = *id, names](platform::ObjectContext& ctx) {
                model::TopicInfo mine(ctx.objectWithID(id));
                if (!mine)
                    return false;
                mine.setSupportArray(names);
                // The cell marked the shown record only; kept with the name, the like stays
                // marked when the row is read again and a second tap is refused.
                mine.setSelfSupport(true);
                return !ctx.failed();
            },
            [stored = std::move(stored)](bool) {
                if (stored)
                    stored();
            });
    }
    return result;
}

int32_t publishedIndexOf(const ScreenServices& env, const model::TopicInfo& topic)
{
    // A null topic gives 0, and a positive index is returned as it is. Otherwise the session is
    // asked, and the topic's own index (for example -1) is used when it has no published index.
    if (!topic || topic.index() > 0)
        return topic ? topic.index() : 0;
    return env.session().publishedIndex(topic).value_or(topic.index());
}

bool deleteAndSendTopic(const ScreenServices& env, const model::TopicInfo& topic, std::function<void()> deleted)
{
    const int32_t index = publishedIndexOf(env, topic);
    if (index <= 0) {
        // A pending moment (index -1) has no index on the server yet: deleting it withdraws
        // its publication, and no request names a moment that does not exist.
        env.session().cancelNiceMoment(topic);
        if (deleted)
            deleted();
        return true;
    }
    // Queued first: one the session did not take leaves the moment where it is.
    if (env.session().deleteNiceMoment(std::to_string(index)) != 0) {
        Toast::showText(kNotSentText);
        return false;
    }
    // Without a store, `deleted` runs at once. With one, it runs after the save ends, whether or
    // not the save succeeded.
    std::shared_ptr<platform::ObjectStore> store = env.objectStore();
    if (!store && deleted)
        deleted();
    if (store) {
        storeThen(
            "the deletion", store,
            [index](platform::ObjectContext& ctx) {
                // Deletes every stored topic with the index, not just one record. The unit reports
                // success when deleteWhere returns a value.
                return ctx
                    .deleteWhere(model::TopicInfo::kEntity,
                                 platform::Predicate::equal("index", static_cast<int64_t>(index)))
                    .has_value();
            },
            [deleted = std::move(deleted)](bool) {
                if (deleted)
                    deleted();
            });
    }
    return true;
}

bool sameTopic(const model::TopicInfo& a, const model::TopicInfo& b)
{
    // Two pending topics (index -1) count as the same only when they are the same record. The
    // positive-index test keeps them from matching each other.
    return a == b || (a && b && a.index() > 0 && a.index() == b.index());
}

model::TopicInfo storedTopic(const ScreenServices& env, const model::TopicInfo& topic)
{
    std::shared_ptr<platform::ObjectStore> store = env.objectStore();
    // Without a store, or for a null or detached topic, there is no stored version to read, so the
    // topic comes back unchanged.
    if (!store || !topic || topic.object()->isDetached())
        return topic;
    // Read again by its key: the main context hands back its own records unchanged.
    model::TopicInfo fresh(store->mainContext().objectWithID(topic.object()->objectID()));
    return fresh ? fresh : topic;
}

void showDeleteAlert(ui::AlertViewDelegate* delegate)
{
    auto* alert = new ui::AlertView(QStringLiteral("提示"), QStringLiteral("确定要删除该条精彩瞬间吗？"), delegate,
                                    QStringLiteral("取消"), {QStringLiteral("确定")});
    alert->show();
}

// --- Comment bar ------------------------------------------------------------------------

MomentCommentBar::~MomentCommentBar()
{
    // Observation stops first, so no keyboard notification reaches a destroyed bar. The input
    // view, which may outlive the bar, also stops calling the delegate.
    stopObserving();
    if (m_input)
        m_input->setDelegate(nullptr);
}

void MomentCommentBar::install(ui::View* screenView, ui::TableView* list, CSMessageInputViewDelegate* delegate,
                               const QString& placeholder)
{
    m_view = screenView;
    m_list = list;
    const QRectF b = screenView->bounds();
    // The bar's top sits at the screen's bounds height, just out of sight. For a 600-point view it
    // is placed at y 600.
    m_input = new CSMessageInputView(QRectF(0, b.height(), b.width(), kHeight));
    screenView->addSubview(m_input);
    m_input->setDelegate(delegate);
    m_input->textView()->setPlaceholder(placeholder);
    // A tap or a drag on the screen only hides the keyboard; both take a touch only while
    // it is up, so rows and cell controls work as usual otherwise, and neither shares one.
    m_tap = new ui::TapGestureRecognizer(screenView, [this](ui::GestureRecognizer&) { hideKeyboard(); });
    // Starts disabled. keyboardWillShowHide turns it on and off with the keyboard.
    m_tap->setEnabled(false);
    m_pan = new ui::PanGestureRecognizer(screenView, [this](ui::GestureRecognizer& g) {
        // A drag hides the keyboard once, when it begins, not on every move.
        if (g.state() == ui::GestureRecognizer::State::Began)
            hideKeyboard();
    });
    for (ui::GestureRecognizer* g : {m_tap, m_pan}) {
        // The gate reads m_keyboardVisible at touch time, so it follows the latest keyboard
        // notification.
        g->shouldReceiveTouch = [this](ui::GestureRecognizer&) { return m_keyboardVisible; };
        g->shouldBegin = [](ui::GestureRecognizer&) { return true; };
        g->shouldRecognizeSimultaneously = [](ui::GestureRecognizer&, ui::GestureRecognizer&) { return false; };
    }
}

void MomentCommentBar::startObserving()
{
    platform::NotificationCenter& center = platform::NotificationCenter::defaultCenter();
    for (const char* name : {ui::kKeyboardWillShowNotification, ui::kKeyboardWillHideNotification}) {
        // One handler per notification. `visible` is true only for the will-show notification.
        const bool visible = name == ui::kKeyboardWillShowNotification;
        center.addObserver(name, this, [this, visible](const platform::Notification& n) {
            // A notification without readable keyboard info is ignored.
            if (const std::optional<ui::KeyboardInfo> info = ui::keyboardInfo(n))
                keyboardWillShowHide(*info, visible);
        });
    }
}

void MomentCommentBar::stopObserving()
{
    // Removes every observation registered with this bar as the observer, both keyboard
    // notifications included.
    platform::NotificationCenter::defaultCenter().removeObserver(this);
}

void MomentCommentBar::focus()
{
    if (m_input)
        m_input->textView()->becomeFirstResponder();
}

void MomentCommentBar::hideKeyboard()
{
    if (m_input)
        m_input->textView()->resignFirstResponder();
    // Scrolling is turned back on whether or not the keyboard was up.
    if (m_list)
        m_list->setScrollEnabled(true);
}

void MomentCommentBar::clearText()
{
    if (m_input) {
        m_input->textView()->setText(QString());
        m_input->resetTextStyle();
    }
}

bool MomentCommentBar::refuseEmpty(const QString& text)
{
    if (!text.isEmpty())
        return false;
    hideKeyboard();
    Toast::showText(QStringLiteral("请输入内容"));
    return true;
}

void MomentCommentBar::keyboardWillShowHide(const ui::KeyboardInfo& info, bool visible)
{
    // The state and the tap switch are updated before the null checks, so touch gating stays right
    // even after the views are gone.
    m_keyboardVisible = visible;
    if (m_tap)
        m_tap->setEnabled(visible);
    if (!m_view || !m_input)
        return;
    const QPointF origin = m_view->mapTo(m_view->window(), QPoint(0, 0));
    // Keyboard top in the view's own coordinates. With the view's origin at window y 64 and a
    // keyboard top at 400, this gives 336.
    const double keyboardTop = info.endFrame.top() - origin.y();
    const double height = m_view->bounds().height();
    const QRectF start = m_input->frame();
    const bool up = keyboardTop < height;
    // Continuing the example: in a 504-high view, 336 < 504, so the bar moves to 336 - 46 = 290. A
    // keyboard top at 568 gives 504, which is not less than 504, so the bar returns below the
    // visible area.
    const double targetY = up ? keyboardTop - start.height() : height;
    if (m_list)
        m_list->setUserInteractionEnabled(!up);
    // The input may be destroyed during the animation, and the guarded pointer lets each step skip
    // it.
    QPointer<CSMessageInputView> bar = m_input;
    ui::Animation::run(info.duration, ui::Animation::curveForKeyboard(info.curve), [bar, start, targetY](double t) {
        if (bar)
            bar->setFrame(QRectF(start.x(), start.y() + (targetY - start.y()) * t, start.width(), start.height()));
    });
}

} // namespace kv::social
