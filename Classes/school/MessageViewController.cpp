/*
 * Shows the school's notices or news as a table, newest first, always rebuilt from the session's
 * caches rather than from a query's answer. A pull-down or a first empty visit queries the newest
 * rows, and reaching the end queries older ones. Queries run on the screen's own serial queue, and
 * the rebuild, reload and end of the pull or load-more follow on the main thread. fillSortNotice
 * keeps the oldest send time seen, which is both the next load-more's starting point and the sign
 * that nothing older came back. The file also builds the views of the notice detail and web page
 * screens that a row opens.
 */
#include "Classes/school/MessageViewController.h"

#include "Classes/Categories/DateAdditions.h"
#include "Classes/school/NoticeDetailViewController.h"
#include "Classes/school/SchoolScreens.h"
#include "Classes/school/WebViewController.h"
#include "Classes/session/MyCameraUser.h"
#include "Classes/session/Notifications.h"
#include "Classes/views/ColorAdditions.h"
#include "Classes/views/ImageViewWebCache.h"
#include "Classes/views/ScreenReceivers.h"
#include "Classes/views/ViewAdditions.h"
#include "Classes/views/WebImageTransformManager.h"
#include "Platform/Core/Log.h"
#include "Platform/Core/MainQueue.h"
#include "Platform/Core/NotificationCenter.h"
#include "Platform/Core/SerialQueue.h"
#include "Platform/UI/Button.h"
#include "Platform/UI/Colors.h"
#include "Platform/UI/NavigationController.h"
#include "Platform/UI/ProgressHUD.h"
#include "Platform/UI/ScrollView.h"
#include "Platform/UI/TabBarController.h"

#include <QPointer>
#include <QUrlQuery>

#include <algorithm>

namespace kv::school {

namespace {

constexpr const char* kMessageTag = "MessageViewController";
constexpr const char* kCellId = "MessageCell";

// The notice's text in a view that scrolls, so that a notice longer than the screen
// reads whole: the text as high as it wraps to the view's width, 10 points in.
class NoticeTextView : public ui::ScrollView {
public:
    // Space between the text and each edge of the scroller, horizontally and vertically.
    static constexpr double kMargin = 10;

    NoticeTextView(const QRectF& frame, ui::Label* text) : ui::ScrollView(frame), m_text(text)
    {
        // A short text still bounces vertically, so the view reacts to a drag even when nothing
        // needs scrolling.
        setAlwaysBounceVertical(true);
        addSubview(text);
    }

protected:
    void layoutSubviews() override
    {
        // The text wraps to the bounds minus both margins, clamped at zero; with bounds 320 wide
        // the label is 300 wide at x 10.
        const double width = std::max(0.0, bounds().width() - 2 * kMargin);
        const double height = m_text->textSizeForWidth(width).height();
        m_text->setFrame(QRectF(kMargin, kMargin, width, height));
        // The content is the text's height plus both margins, so it scrolls only when that exceeds
        // the bounds; a text 600 high gives content 620 high.
        setContentSize(QSizeF(bounds().width(), height + 2 * kMargin));
    }

private:
    ui::Label* m_text;
};

} // namespace

MessageViewController::MessageViewController(ScreenServices env) : m_env(std::move(env))
{
    // One queue per screen, so this screen's queries run one after another.
    m_queue = std::make_unique<platform::SerialQueue>("noticeQuery");
    // Starts as notices, so title and tab pictures are set before any caller picks a type.
    setMsgType(0);
}

MessageViewController::~MessageViewController()
{
    platform::MainQueue::cancel(this);
    if (m_observing)
        center().removeObserver(this);
    // The table is held by QPointer and may outlive the screen; clearing its data source and
    // delegate stops it calling back into a destroyed controller.
    if (m_table) {
        m_table->setDataSource(nullptr);
        m_table->setTableDelegate(nullptr);
    }
    // The queue is handed to destroyLater rather than destroyed here; a query still on it holds
    // only a weak reference, so its posted rebuild finds no screen and returns.
    platform::SerialQueue::destroyLater(std::move(m_queue));
}

MyCameraUser& MessageViewController::user() const
{
    return m_env.session();
}

platform::NotificationCenter& MessageViewController::center() const
{
    return m_env.notifications();
}

void MessageViewController::setMsgType(int64_t msgType)
{
    m_type = msgType;
    ui::TabBarItem& item = tabBarItem();
    // Only 2 means news; 0 and every other value get the notices title and pictures.
    if (m_type == 2) {
        setTitle(QStringLiteral("新闻资讯"));
        item.imageName = QStringLiteral("school_news");
        item.selectedImageName = QStringLiteral("school_news_sel");
    } else {
        setTitle(QStringLiteral("通知"));
        item.imageName = QStringLiteral("notify_icon");
        item.selectedImageName = QStringLiteral("notify_icon_sel");
    }
    item.title = title();
}

void MessageViewController::applyComposeButton(bool appearing)
{
    // Parents never get the compose button, and the bar is left untouched for them.
    if (m_env.kind() == kClientKindParent)
        return;
    ui::TabBarController* tabs = tabBarController();
    if (!tabs)
        return;
    // While a tab appears the tab bar still names the one going.
    if (!appearing && tabs->selectedViewController() != this)
        return;
    ui::NavigationItem& bar = tabs->navigationItem();
    // Only the notices type (0) offers "+"; any other type clears the shared item, so switching to
    // the news tab removes it.
    if (m_type == 0) {
        // The button holds a weak reference, so the bar item never keeps this screen alive; a tap
        // after the screen has gone does nothing.
        std::weak_ptr<ui::ViewController> weak = weak_from_this();
        auto add = std::make_shared<ui::BarButtonItem>(ui::BarButtonItem::SystemItem::Add, [weak] {
            if (auto self = std::dynamic_pointer_cast<MessageViewController>(weak.lock()))
                self->composeNewMsg();
        });
        bar.rightBarButtonItem = std::move(add);
    } else {
        bar.rightBarButtonItem.reset();
    }
    // The container's bar is redrawn so the changed item shows at once.
    if (ui::NavigationController* nav = tabs->navigationController())
        nav->updateBar();
}

void MessageViewController::viewDidLoad()
{
    ui::View* root = view();
    root->setBackgroundColor(colorFromHex(0xEDEDED));
    // The table fills the root view and follows its size through the autoresizing mask.
    m_table = new ui::TableView(root->bounds());
    m_table->setObjectName(QStringLiteral("aTableView"));
    m_table->setAutoresizingMask(ui::FlexibleWidth | ui::FlexibleHeight);
    m_table->setBackgroundColor(Qt::transparent);
    m_table->setDataSource(this);
    m_table->setTableDelegate(this);
    root->addSubview(m_table);
    m_noticeArray.clear();
    applyComposeButton();
    setupLoadMoreHeadView(m_table);
    setupRefreshHeadView(m_table);
    // The flag makes the observer register once even if the view loads again, and tells the
    // destructor whether to remove it.
    if (!m_observing) {
        m_observing = true;
        // The composer posts it on the main thread once a notice is sent.
        center().addObserver(kSendNoticeRefresh, this, [this](const platform::Notification&) { sendNoticeRefresh(); });
    }
}

void MessageViewController::viewWillAppear(bool)
{
    if (ui::TabBarController* tabs = tabBarController()) {
        tabs->setTitle(title());
        applyComposeButton(true);
    }
    // An empty string rather than none, so the next fillSortNotice records the oldest time afresh
    // instead of comparing with a stale one.
    m_lastRecordDate = std::string();
    // Cached rows are shown without a query; only an empty cache for this type starts a refresh.
    const std::vector<model::NoticeInfo> cached = m_type == 2 ? user().newsArray() : user().noticeArray();
    if (!cached.empty())
        fillSortNotice();
    else
        refresh();
    if (m_table)
        m_table->reloadData();
}

void MessageViewController::refresh()
{
    reset();
    m_lastRecordDate = std::string();
    // An empty time and a count of 8 ask for the newest eight notices of this type.
    query(std::string(), "8", true);
}

bool MessageViewController::loadMoreScrollTotop()
{
    // One load-more at a time: while one is in flight this returns false, and its main-thread step
    // clears the flag.
    if (loadingMoreMessage())
        return false;
    setLoadingMoreMessage(true);
    // Asks for 4 rows from the oldest send time seen so far, or from an empty time when none is
    // known yet.
    query(m_lastRecordDate.value_or(std::string()), "4", false);
    return true;
}

void MessageViewController::query(const std::string& toTime, const std::string& count, bool refresh)
{
    QPointer<ui::ProgressHUD> hud;
    // The overlay is shown only for a refresh and only once the view exists; load-mores run
    // without it.
    if (refresh && isViewLoaded()) {
        hud = loadingOverlay(view());
        hud->show(true);
    }
    MyCameraUser* session = &user();
    const std::string notifytype = std::to_string(m_type);
    // The queued work holds only a weak reference, so a query never keeps the screen alive.
    std::weak_ptr<MessageViewController> weak = std::static_pointer_cast<MessageViewController>(shared_from_this());
    // Counts queries in flight; the count goes down only when the screen still exists as the
    // answer lands.
    ++m_pending;
    m_queue->async([weak, session, toTime, count, refresh, notifytype, hud] {
        int64_t error = 0;
        // The answer lands in the session's caches, which the rebuild reads.
        (void)session->getNotify(session->phoneNum(), "", toTime, count, "0", notifytype, refresh, error);
        platform::MainQueue::post([weak, refresh, hud] {
            // The overlay is hidden even if the screen has gone; the QPointer is null if the
            // overlay was already destroyed.
            if (hud)
                hud->hide(true);
            auto self = weak.lock();
            if (!self)
                return;
            --self->m_pending;
            self->fillSortNotice();
            if (self->m_table)
                self->m_table->reloadData();
            // A refresh ends the pull-down, while a load-more clears its flag so the next one may
            // start.
            if (refresh)
                self->refreshComplete();
            else
                self->setLoadingMoreMessage(false);
        });
    });
}

void MessageViewController::fillSortNotice()
{
    m_noticeArray = m_type == 2 ? user().newsArray() : user().noticeArray();
    // Send times as "yyyy-MM-dd HH:mm:ss" strings compare character by character in time order, so
    // a descending string sort is newest first; a missing time compares as empty and sorts last,
    // and the stable sort keeps the cache order for equal times.
    std::stable_sort(m_noticeArray.begin(), m_noticeArray.end(),
                     [](const model::NoticeInfo& a, const model::NoticeInfo& b) {
                         return a.notifytime.value_or(std::string()) > b.notifytime.value_or(std::string());
                     });
    // With no rows the last record date stays as it was.
    if (m_noticeArray.empty())
        return;
    const std::string oldest = m_noticeArray.back().notifytime.value_or(std::string());
    // When a load-more brings nothing older, the oldest time is unchanged and endLoad stops
    // further loading.
    if (m_lastRecordDate && *m_lastRecordDate == oldest) {
        endLoad();
        return;
    }
    m_lastRecordDate = oldest;
}

QString MessageViewController::rowText(const std::string& content)
{
    const QString text = QString::fromStdString(content);
    // Count characters, not UTF-16 units: a cut never splits a surrogate pair.
    int units = 0;
    int characters = 0;
    // A character is one UTF-16 unit, or two for a surrogate pair; with 149 plain characters
    // followed by an emoji, the loop ends at 151 units and 150 characters, keeping the pair whole.
    while (units < text.size() && characters < kRowTextLength) {
        units += (text.at(units).isHighSurrogate() && units + 1 < text.size()) ? 2 : 1;
        ++characters;
    }
    return text.left(units);
}

QString MessageViewController::timeText(const std::string& notifytime)
{
    // Any text not in exactly this form gives an empty label; "08:30:15" in the time part shows as
    // "08:30".
    const std::optional<Date> when = dateFromStr("yyyy-MM-dd HH:mm:ss", notifytime);
    if (!when)
        return {};
    return QString::fromStdString(stringFromDateFormat(*when, "yyyy-MM-dd HH:mm"));
}

std::optional<QUrl> MessageViewController::pageUrl(const std::string& link, const std::string& userIndex)
{
    QUrl url(QString::fromStdString(link), QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    // The scheme is compared in lower case, so "HTTPS" passes; a malformed address, another scheme
    // or an empty host gives none.
    if (!url.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https")) || url.host().isEmpty())
        return std::nullopt;
    QUrlQuery query(url);
    // addQueryItem keeps the link's own query items, so a link that already carries u_id ends up
    // with two.
    query.addQueryItem(QStringLiteral("u_id"), QString::fromStdString(userIndex));
    url.setQuery(query);
    return url;
}

ui::TableViewCell* MessageViewController::cellForRow(ui::TableView& table, const ui::IndexPath& ip)
{
    // Called with appearing false, so after a reload only the tab on screen changes the bar.
    applyComposeButton();
    ui::TableViewCell* cell = table.dequeueReusableCell(QString::fromLatin1(kCellId));
    if (!cell) {
        cell = new ui::TableViewCell(ui::TableViewCell::Style::Subtitle, QString::fromLatin1(kCellId));
        const QRectF b = cell->contentView()->bounds();
        // The time label sits in the content view's bottom-right corner, 150 by 15 points and 5 in
        // from each edge; its flexible left and top margins keep it there as the cell resizes.
        auto* time = new ui::Label(QRectF(b.width() - 150 - 5, b.height() - 15 - 5, 150, 15));
        time->setTag(kTimeLabelTag);
        time->setAutoresizingMask(ui::FlexibleLeftMargin | ui::FlexibleTopMargin);
        time->setTextColor(ui::grayColor());
        time->setFont(ui::Label::systemFont(10));
        time->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
        time->setBackgroundColor(Qt::transparent);
        cell->contentView()->addSubview(time);
    }
    // A row outside the array gets the cell with none of its content set.
    if (ip.row < 0 || static_cast<size_t>(ip.row) >= m_noticeArray.size())
        return cell;
    const model::NoticeInfo& item = m_noticeArray[static_cast<size_t>(ip.row)];

    ui::ImageView* picture = cell->imageView();
    // The picture is cleared first so a reused cell never shows its previous row's image.
    picture->setImage(ui::Image());
    const std::string imgurl = item.imgurl.value_or(std::string());
    if (!imgurl.empty()) {
        // The 55-point scale-and-crop is registered for this address before the load starts.
        WebImageTransformManager::shareManager().setImageUrl(imgurl, QSizeF(55, 55),
                                                             WebImageTransformManager::ScaleAndCrop);
        setImageWithURL(*picture, imgurl, ui::Image::named(QStringLiteral("aio_image_default.png")), 0, {},
                        m_env.imageDownloader);
    } else {
        // A reused cell may still be loading its previous row's picture; that load is cancelled so
        // it cannot land here.
        cancelCurrentImageLoad(*picture);
    }
    ui::Label* text = cell->textLabel();
    text->setText(rowText(item.content.value_or(std::string())));
    text->setNumberOfLines(1);
    text->setFont(ui::Label::systemFont(15));
    text->setTextColor(ui::grayColor());
    ui::Label* source = cell->detailTextLabel();
    source->setText(QString::fromUtf8(kSource));
    source->setFont(ui::Label::systemFont(11));
    source->setTextColor(ui::grayColor());
    if (auto* time = dynamic_cast<ui::Label*>(cell->contentView()->viewWithTag(kTimeLabelTag)))
        time->setText(timeText(item.notifytime.value_or(std::string())));
    // Showing the last row calls beginLoad.
    if (static_cast<size_t>(ip.row) + 1 == m_noticeArray.size())
        beginLoad();
    return cell;
}

void MessageViewController::didSelectRow(ui::TableView& table, const ui::IndexPath& ip)
{
    table.deselectRow(ip, false);
    if (ip.row < 0 || static_cast<size_t>(ip.row) >= m_noticeArray.size())
        return;
    const model::NoticeInfo item = m_noticeArray[static_cast<size_t>(ip.row)];
    // Inside the tab bar controller the push goes on its container, not on this screen's own.
    ui::NavigationController* nav =
        tabBarController() ? tabBarController()->navigationController() : navigationController();
    // A notice without a detail link opens nothing; an empty link opens the text screen, and any
    // other link opens the web page.
    if (!nav || !item.detailUrl)
        return;
    if (item.detailUrl->empty()) {
        auto detail = std::make_shared<NoticeDetailViewController>();
        detail->setClassName(kDetailScreen);
        detail->setNoticeContent(QString::fromStdString(item.content.value_or(std::string())));
        nav->pushViewController(detail, true);
        return;
    }
    // The signed-in user's index is added as "u_id".
    const std::optional<QUrl> page = pageUrl(*item.detailUrl, user().info().index);
    if (!page) {
        platform::logInfo(kMessageTag, "a link that is no http(s) address opens nothing");
        return;
    }
    auto web = std::make_shared<WebViewController>();
    web->setClassName(kWebScreen);
    web->setUrl(*page);
    nav->pushViewController(web, true);
}

void MessageViewController::composeNewMsg()
{
    ui::TabBarController* tabs = tabBarController();
    ui::NavigationController* nav = tabs ? tabs->navigationController() : navigationController();
    // The composer comes from the screen services by name; with no such screen or no container
    // nothing happens.
    std::shared_ptr<ui::ViewController> composer = m_env.screen(kComposeScreen);
    if (!composer || !nav)
        return;
    // The compose flag is set only when the screen accepts it; either way it is pushed.
    if (auto* notice = dynamic_cast<ComposeNoiceReceiver*>(composer.get()))
        notice->setComposeNoice(true);
    nav->pushViewController(composer, true);
}

void NoticeDetailViewController::viewDidLoad()
{
    ui::View* root = view();
    root->setBackgroundColor(Qt::white);
    // The label is created without a frame; NoticeTextView sets its frame on every layout from the
    // wrapped text's height.
    m_noticeDetail = new ui::Label();
    m_noticeDetail->setNumberOfLines(0);
    m_noticeDetail->setTextAlignment(Qt::AlignLeft | Qt::AlignTop);
    m_noticeDetail->setFont(ui::Label::systemFont(16));
    // The text is copied into the label only here, so setNoticeContent after the view has loaded
    // changes nothing on screen.
    m_noticeDetail->setText(m_noticeContent);
    auto* scroller = new NoticeTextView(root->bounds(), m_noticeDetail);
    scroller->setObjectName(QStringLiteral("noticeScroller"));
    scroller->setAutoresizingMask(ui::FlexibleWidth | ui::FlexibleHeight);
    // Asks for a layout so the label gets its frame before it is first shown.
    scroller->setNeedsLayout();
    root->addSubview(scroller);
    setupBackItem(*this);
    setTitle(QString::fromUtf8(kTitle));
}

void NoticeDetailViewController::closeNoticeDetail()
{
    // Without a container nothing is closed.
    if (ui::NavigationController* nav = navigationController())
        nav->popViewController(true);
}

void WebViewController::viewDidLoad()
{
    setupBackItem(*this);
    ui::View* root = view();
    m_webView = new ui::WebView(root->bounds());
    m_webView->setAutoresizingMask(ui::FlexibleWidth | ui::FlexibleHeight);
    m_webView->setScalesPageToFit(false);
    m_webView->setOpaque(false);
    m_webView->setPageBackgroundColor(Qt::transparent);
    m_webView->setBackgroundColor(Qt::transparent);
    root->addSubview(m_webView);
    // The request is made only here, as the view loads, so the address must already be set by
    // then.
    m_webView->loadRequest(m_url, kTimeoutSeconds);
}

} // namespace kv::school
