#include "Classes/social/MomentsViewController.h"

#include "Classes/session/Notifications.h"
#include "Classes/social/MovementDetailViewController.h"

#include "Classes/model/TopicInfoManager.h"
#include "Classes/session/MyCameraUser.h"
#include "Classes/views/ColorAdditions.h"
#include "Classes/views/ViewAdditions.h"
#include "Platform/Core/MainQueue.h"
#include "Platform/Core/NotificationCenter.h"
#include "Platform/Core/SerialQueue.h"
#include "Platform/UI/NavigationController.h"
#include "Platform/UI/ProgressHUD.h"

namespace kv::social {
namespace {

constexpr const char* kStoredZeroTime = "0000-00-00 00:00:00";

// Load-mores run here, off the main thread.
platform::SerialQueue& fetchQueue()
{
    static platform::SerialQueue queue("moments.loadMore");
    return queue;
}

} // namespace

MomentsViewController::MomentsViewController(ScreenServices env) : m_env(std::move(env)) {}

MomentsViewController::~MomentsViewController()
{
    m_env.notifications().removeObserver(this);
}

void MomentsViewController::viewDidLoad()
{
    AutoLoadMoreTableViewController::viewDidLoad();
    setupBackItem(*this);
    setTitle(QStringLiteral("精彩瞬间"));
    ui::View* v = view();
    v->setBackgroundColor(colorFromHex(0xEDEDED));
    m_tableView = new ui::TableView(v->bounds(), ui::TableView::Style::Plain, v);
    m_tableView->setAutoresizingMask(ui::FlexibleWidth | ui::FlexibleHeight);
    m_tableView->setBackgroundColor(Qt::transparent);
    m_tableView->setSeparatorStyle(ui::TableView::SeparatorStyle::None);
    m_tableView->setDataSource(this);
    m_tableView->setTableDelegate(this);
    setupLoadMoreHeadView(m_tableView);
    setupRefreshHeadView(m_tableView);
    navigationItem().rightBarButtonItem =
        std::make_shared<ui::BarButtonItem>(ui::BarButtonItem::SystemItem::Add, [this] { composeNewMoment(); });
    m_bar.install(v, m_tableView, this, QStringLiteral("说点什么吧"));

    platform::NotificationCenter& center = m_env.notifications();
    center.addObserver(kv::kReloadNiceMoment, this, [this](const platform::Notification&) { refreshNiceMomentComplete(); });
    // The moments a parent sees follow the active baby's class: the next showing asks
    // the service afresh.
    center.addObserver(kChangeActiveBaby, this, [this](const platform::Notification&) {
        m_env.topicManager().reload();
        m_forceRefresh = true;
    });
    m_lastRecordDate = std::string();
    m_needReLoadData = true;
}

void MomentsViewController::viewWillAppear(bool animated)
{
    AutoLoadMoreTableViewController::viewWillAppear(animated);
    loadTopics();
    m_bar.startObserving();
}

void MomentsViewController::viewWillDisappear(bool animated)
{
    AutoLoadMoreTableViewController::viewWillDisappear(animated);
    m_bar.hideKeyboard();
    m_bar.stopObserving();
}

bool MomentsViewController::isTopScreen() const
{
    ui::NavigationController* nav = navigationController();
    return nav && nav->topViewController() == this;
}

void MomentsViewController::loadTopics()
{
    m_lastRecordDate = std::string();
    kv::model::TopicInfoManager& topics = m_env.topicManager();
    topics.reload();
    if (topics.localTopics().empty() || m_forceRefresh) {
        m_forceRefresh = false;
        refresh();
    } else if (m_needReLoadData) {
        m_heights.clear();
        fillSortMoments();
        if (m_tableView)
            m_tableView->reloadData();
        m_needReLoadData = false;
    }
}

void MomentsViewController::fillSortMoments()
{
    kv::model::TopicInfoManager& topics = m_env.topicManager();
    topics.reload();
    m_moments = topics.localTopics();
    if (!m_deleting.empty()) {
        std::erase_if(m_moments, [this](const model::TopicInfo& t) { return m_deleting.count(t.index()) > 0; });
    }
    if (!m_moments.empty()) {
        const std::string oldest = m_moments.back().creatTime().value_or("");
        if (m_lastRecordDate && oldest == *m_lastRecordDate)
            endLoad();
        else if (oldest == kStoredZeroTime)
            endLoad();
        else
            m_lastRecordDate = oldest;
    } else {
        m_lastRecordDate.reset();
    }
    for (const model::TopicInfo& pending : topics.memCacheArray())
        m_moments.insert(m_moments.begin(), pending);
}

void MomentsViewController::refresh()
{
    if (m_fetching) {
        // One fetch at a time: the refresh follows the running one.
        m_refreshAfterFetch = true;
        return;
    }
    reset();
    m_lastRecordDate = std::string();
    m_fetching = true;
    auto* hud = new ui::ProgressHUD(view());
    hud->setLabelText(QStringLiteral("加载中..."));
    hud->setRemoveFromSuperViewOnHide(true);
    std::weak_ptr<ui::ViewController> weak = weak_from_this();
    const std::string phone = m_env.session().phoneNum();
    auto task = [env = m_env, phone] {
        int64_t error = 0;
        env.session().getNiceMoment(phone, "", "", "8", true, error);
    };
    auto done = [weak, this] {
        if (weak.expired())
            return;
        m_heights.clear();
        fillSortMoments();
        if (m_tableView)
            m_tableView->reloadData();
        refreshComplete();
        finishFetch();
    };
    if (!hud->showWhileExecuting(task, done, true)) {
        m_fetching = false;
        hud->deleteLater();
    }
}

bool MomentsViewController::loadMoreScrollTotop()
{
    if (loadingMoreMessage() || m_fetching)
        return loadingMoreMessage();
    if (!m_lastRecordDate) {
        // Only pending moments shown: there is nothing older to ask for.
        endLoad();
        return false;
    }
    setLoadingMoreMessage(true);
    m_fetching = true;
    std::weak_ptr<ui::ViewController> weak = weak_from_this();
    const std::string phone = m_env.session().phoneNum();
    fetchQueue().async([env = m_env, phone, toTime = *m_lastRecordDate, weak, this] {
        int64_t error = 0;
        env.session().getNiceMoment(phone, "", toTime, "5", false, error);
        platform::MainQueue::post([weak, this] {
            if (weak.expired())
                return;
            showStoredMoments();
            setLoadingMoreMessage(false);
            finishFetch();
        });
    });
    return true;
}

void MomentsViewController::showStoredMoments()
{
    const std::vector<model::TopicInfo> shown = m_moments;
    fillSortMoments();
    if (!m_tableView)
        return;
    bool appended = m_moments.size() >= shown.size();
    for (size_t i = 0; appended && i < shown.size(); ++i)
        appended = sameTopic(shown[i], m_moments[i]);
    if (!appended) {
        m_heights.clear();
        m_tableView->reloadData();
        return;
    }
    std::vector<ui::IndexPath> added;
    for (size_t i = shown.size(); i < m_moments.size(); ++i)
        added.push_back({0, static_cast<int>(i)});
    if (!added.empty())
        m_tableView->insertRows(added);
}

void MomentsViewController::finishFetch()
{
    m_fetching = false;
    if (m_refreshAfterFetch) {
        m_refreshAfterFetch = false;
        refresh();
    }
}

void MomentsViewController::refreshNiceMomentComplete()
{
    m_needReLoadData = true;
    if (isTopScreen())
        loadTopics();
}

ui::TableViewCell* MomentsViewController::cellForRow(ui::TableView& table, const ui::IndexPath& ip)
{
    const model::TopicInfo& topic = m_moments.at(static_cast<size_t>(ip.row));
    NiceTopicCell* cell = dequeueTopicCell(table, topic, m_env);
    cell->setDelegate(this);
    cell->setSelectionStyle(ui::TableViewCell::SelectionStyle::None);
    const QSizeF photo = photoSize(topic);
    cell->setKnownPhotoSize(photo);
    cell->setTopicContent(topic);
    cell->trashButton()->setHiddenView(!isOwnTopic(m_env, topic));
    // The cell shows the photo at the size known now: one that came since the row was
    // measured (while the row was off screen, or brought by another screen) makes the row
    // measured again, or the row keeps the placeholder's height under a smaller photo. A
    // photo the memory let go keeps its known size: nothing to measure again.
    if (const std::optional<HeightKey> key = heightKey(topic)) {
        if (auto it = m_heights.find(*key); it != m_heights.end() && it->second.photo != photo) {
            m_heights.erase(it);
            measureAgainLater(topic);
        }
    }
    if (ip.row == numberOfRows(table, 0) - 1)
        beginLoad();
    return cell;
}

void MomentsViewController::measureAgainLater(const model::TopicInfo& topic)
{
    platform::MainQueue::post([weak = weak_from_this(), this, topic] {
        if (weak.expired() || !m_tableView)
            return;
        for (size_t i = 0; i < m_moments.size(); ++i) {
            if (sameTopic(m_moments[i], topic)) {
                m_tableView->reloadRows({{0, static_cast<int>(i)}});
                return;
            }
        }
    });
}

std::optional<MomentsViewController::HeightKey> MomentsViewController::heightKey(const model::TopicInfo& topic)
{
    if (topic.index() > 0)
        return topic.index();
    if (!topic.available() && topic.object())
        return topic.object();
    return std::nullopt;
}

QSizeF MomentsViewController::photoSize(const model::TopicInfo& topic)
{
    const QSizeF now = NiceTopicCell::measuredPhotoSize(topic, m_env);
    if (!topic.available() || NiceTopicCell::photoCount(topic) != 1)
        return now;
    const std::string url = topic.photoArray().front();
    if (!now.isEmpty()) {
        m_knownPhotos[url] = now;
        return now;
    }
    const auto it = m_knownPhotos.find(url);
    return it == m_knownPhotos.end() ? QSizeF() : it->second;
}

double MomentsViewController::heightForRow(ui::TableView&, const ui::IndexPath& ip)
{
    const model::TopicInfo& topic = m_moments.at(static_cast<size_t>(ip.row));
    const std::optional<HeightKey> key = heightKey(topic);
    const QSizeF photo = photoSize(topic);
    if (key) {
        if (auto it = m_heights.find(*key); it != m_heights.end() && it->second.photo == photo)
            return it->second.height;
    }
    const double h = NiceTopicCell::feedRowHeight(topic, m_env, photo);
    if (key)
        m_heights[*key] = {h, photo};
    return h;
}

double MomentsViewController::estimatedHeightForRow(ui::TableView&, const ui::IndexPath& ip)
{
    const model::TopicInfo& topic = m_moments.at(static_cast<size_t>(ip.row));
    if (const std::optional<HeightKey> key = heightKey(topic)) {
        if (auto it = m_heights.find(*key); it != m_heights.end())
            return it->second.height;
    }
    // A header, one line of title, the photos, the buttons and the gap between cards.
    const NiceTopicCell::ScreenClass sc = NiceTopicCell::screenClass();
    const int n = NiceTopicCell::photoCount(topic);
    const int rows = (n + 2) / 3;
    const double photos = n == 1 ? sc.placeholderSide + 5 : n > 1 ? rows * (sc.itemSide + sc.spacing) + 5 : 0;
    return 58 + 28 + photos + 35 + 2 + 20;
}

void MomentsViewController::forgetHeight(const model::TopicInfo& topic)
{
    if (const std::optional<HeightKey> key = heightKey(topic))
        m_heights.erase(*key);
}

void MomentsViewController::didSelectRow(ui::TableView& table, const ui::IndexPath& ip)
{
    table.deselectRow(ip, false);
    if (ip.row >= 0 && static_cast<size_t>(ip.row) < m_moments.size())
        enterMomentsDetailView(m_moments[static_cast<size_t>(ip.row)]);
}

void MomentsViewController::enterMomentsDetailView(const model::TopicInfo& topic)
{
    std::shared_ptr<ui::ViewController> detail = makeMomentDetail(m_env, topic);
    if (detail && navigationController())
        navigationController()->pushViewController(detail, true);
}

void MomentsViewController::composeNewMoment()
{
    std::shared_ptr<ui::ViewController> composer = m_env.screen("ComposeMsgController");
    if (composer && navigationController())
        navigationController()->pushViewController(composer, true);
}

void MomentsViewController::commentButtonClicked(NiceTopicCell&, const model::TopicInfo& topic,
                                                 const std::optional<model::Comment>& comment)
{
    m_bar.focus();
    m_readyToComment = comment;
    m_commentTopic = topic;
}

bool MomentsViewController::sendKeyClicked(const QString& text)
{
    if (m_bar.refuseEmpty(text))
        return true;
    if (m_commentTopic) {
        // The row shows the comment once it is stored.
        const model::TopicInfo topic = *m_commentTopic;
        // One the session did not take stays in the bar, for the same moment.
        if (!sendAndStoreComment(m_env, topic, text, m_readyToComment, [weak = weak_from_this(), this, topic](bool) {
                if (weak.lock())
                    refreshRow(topic);
            }))
            return false;
        m_readyToComment.reset();
        m_commentTopic.reset();
    }
    m_bar.clearText();
    m_bar.hideKeyboard();
    return true;
}

void MomentsViewController::supportButtonClicked(NiceTopicCell& cell, const model::TopicInfo& topic)
{
    // The cell shows the like at once; the row names the user among the likers once the
    // like is stored. One the session did not take in is shown no more.
    const int64_t result = sendAndStoreSupport(m_env, topic, view(), [weak = weak_from_this(), this, topic] {
        if (weak.lock())
            refreshRow(topic);
    });
    if (result == kv::web::kWebErrorNoReply)
        cell.likeNotTaken();
}

// The row of `topic` shows it as stored now.
void MomentsViewController::refreshRow(const model::TopicInfo& topic)
{
    for (size_t i = 0; i < m_moments.size(); ++i) {
        if (sameTopic(m_moments[i], topic)) {
            m_moments[i] = storedTopic(m_env, topic);
            forgetHeight(m_moments[i]);
            if (m_tableView)
                m_tableView->reloadRows({{0, static_cast<int>(i)}});
            return;
        }
    }
}

void MomentsViewController::loadMoreButtonClicked(NiceTopicCell&, const model::TopicInfo& topic)
{
    enterMomentsDetailView(topic);
}

void MomentsViewController::deleteButtonClicked(NiceTopicCell&, const model::TopicInfo& topic)
{
    m_toDelTopic = topic;
    showDeleteAlert(this);
}

void MomentsViewController::alertViewClickedButtonAtIndex(ui::AlertView&, int buttonIndex)
{
    if (buttonIndex != 1 || !m_toDelTopic)
        return;
    const model::TopicInfo topic = *m_toDelTopic;
    m_toDelTopic.reset();
    // One the session did not take keeps its row. The store lets it go on its own queue:
    // until it has, a rebuild of the rows (the service's answer, a published moment)
    // would read it there, so rebuilds leave it out meanwhile, and the rows are built
    // again once it has gone (the main screen's too).
    const int32_t index = publishedIndexOf(m_env, topic);
    if (index > 0)
        m_deleting.insert(index);
    std::function<void()> deleted;
    if (index > 0) {
        // (A pending moment's withdrawal tells the screens itself.)
        deleted = [weak = weak_from_this(), this, index, env = m_env] {
            if (weak.lock())
                m_deleting.erase(index);
            env.notifications().post(kv::kReloadNiceMoment);
        };
    }
    const bool taken = deleteAndSendTopic(m_env, topic, std::move(deleted));
    if (!taken) {
        m_deleting.erase(index);
        return;
    }
    // A pending moment published while the alert was open shows as its stored row now.
    for (size_t i = 0; i < m_moments.size(); ++i) {
        if (sameTopic(m_moments[i], topic) || (index > 0 && m_moments[i].index() == index)) {
            m_moments.erase(m_moments.begin() + static_cast<std::ptrdiff_t>(i));
            if (m_tableView)
                m_tableView->deleteRows({{0, static_cast<int>(i)}});
            break;
        }
    }
}

void MomentsViewController::loadImageComplete(ui::TableViewCell& cell)
{
    // Only the row whose picture arrived: a whole reload would reconfigure every other
    // row on screen, cancelling and restarting their downloads.
    if (!m_tableView)
        return;
    if (const std::optional<ui::IndexPath> ip = m_tableView->indexPathForCell(&cell)) {
        if (static_cast<size_t>(ip->row) < m_moments.size()) {
            // A photo read back at the size the row knew changes nothing: the cell shows
            // it there already.
            const model::TopicInfo& topic = m_moments[static_cast<size_t>(ip->row)];
            const std::optional<HeightKey> key = heightKey(topic);
            const auto it = key ? m_heights.find(*key) : m_heights.end();
            if (it != m_heights.end() && !it->second.photo.isEmpty() && it->second.photo == photoSize(topic))
                return;
            forgetHeight(topic); // measured with the placeholder
        }
        m_tableView->reloadRows({*ip});
    }
}

} // namespace kv::social
