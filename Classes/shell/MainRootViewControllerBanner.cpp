// The main screen's banner: a welcome picture, then the latest stored moments that have
// photos, paging by itself every six seconds.
#include "Classes/shell/MainRootViewController.h"

#include "Classes/Categories/DateAdditions.h"
#include "Classes/model/TopicInfoManager.h"
#include "Classes/session/MyCameraUser.h"
#include "Classes/shell/MainAdView.h"
#include "Classes/views/AutoSlideScrollView.h"
#include "Classes/views/ImageViewWebCache.h"
#include "Classes/views/OpenedScreens.h"
#include "Classes/views/ViewAdditions.h"
#include "Classes/views/WebImageTransformManager.h"
#include "Platform/UI/Application.h"
#include "Platform/UI/WebBrowser.h"

#include <algorithm>

namespace kv::shell {
namespace {

constexpr size_t kBannerMoments = 3;
constexpr double kMainRootBannerHeight = 90;

// The view the banner holds for a page: it shows the page's built view, which outlives
// it. The banner deletes the holders it no longer shows; the built view then goes back
// to the shelf, to be shown again at the next visit of its page. A view of its own (the
// second side of a banner of two pages) goes with its holder.
class PageContainer : public ui::View {
public:
    PageContainer(const QRectF& frame, ui::View* shelf, ui::View* kept) : ui::View(frame), m_shelf(shelf), m_kept(kept)
    {}
    ~PageContainer() override
    {
        if (m_shelf && m_kept && m_kept->superview() == this) {
            m_kept->hide();
            m_shelf->addSubview(m_kept);
        }
    }

private:
    QPointer<ui::View> m_shelf;
    QPointer<ui::View> m_kept;
};

} // namespace

double MainRootViewController::bannerPhotoSide()
{
    const QSizeF screen = ui::Application::exists() ? ui::Application::shared().device().screenSize : QSizeF(375, 667);
    const double longer = std::max(screen.width(), screen.height());
    if (longer == 736) return 298;
    if (longer == 667) return 270;
    return 230;
}

void MainRootViewController::loadInfiniteScrollViewDataSource()
{
    // 1-2. The first three stored moments, highest index first, that have a photo.
    m_localTopics.clear();
    for (const model::TopicInfo& topic : topics().localTopics()) {
        if (topic.photoArray().empty()) continue;
        m_localTopics.push_back(topic);
        if (m_localTopics.size() == kBannerMoments) break;
    }
    // 3. Every page view is made again from these moments.
    for (auto& [page, v] : m_dictionary) {
        if (v) delete v.data();
    }
    m_dictionary.clear();
    reloadBanner();
}

void MainRootViewController::reloadLocalNiceMoment()
{
    loadInfiniteScrollViewDataSource();
}

int MainRootViewController::bannerPageCount() const
{
    return static_cast<int>(m_localTopics.size()) + 1;
}

void MainRootViewController::reloadBanner()
{
    if (!m_infiniteScrollView) return;
    const int pages = bannerPageCount();
    m_currentPageFetched = false;
    m_infiniteScrollView->setTotalPagesCount([pages] { return pages; });
    if (!isVisible()) m_infiniteScrollView->pauseTimer();
}

void MainRootViewController::creatAutoscrollView(ui::TableViewCell& cell)
{
    // 1. A new banner replaces one that was there.
    if (m_infiniteScrollView) delete m_infiniteScrollView.data();
    // 2-5. Paging every six seconds from page 0; the page control at the bottom centre.
    ui::View* content = cell.contentView();
    const QRectF frame(0, 0, view()->bounds().width(), kMainRootBannerHeight);
    content->setFrame(frame);
    m_infiniteScrollView = new AutoSlideScrollView(frame, kBannerSeconds);
    m_infiniteScrollView->setObjectName(QStringLiteral("infiniteScrollView"));
    m_infiniteScrollView->setAutoresizingMask(ui::FlexibleWidth | ui::FlexibleHeight);
    content->addSubview(m_infiniteScrollView);
    m_infiniteScrollView->setTapActionBlock([this](int page) { tapBannerPage(page); });
    m_infiniteScrollView->setFetchContentViewAtIndex([this](int page) { return makePageContainer(page); });
    // 6. The pages; they move on by themselves while the screen shows.
    reloadBanner();
}

ui::View* MainRootViewController::makePageContainer(int page)
{
    const QRectF bounds(QPointF(0, 0), m_infiniteScrollView ? m_infiniteScrollView->bounds().size()
                                                            : QSizeF(view()->bounds().width(), kMainRootBannerHeight));
    // With two pages the banner asks for the other page on both sides of the current one:
    // before the current page (the left side) and after it (the right side, which gets a
    // view of its own).
    bool secondSide = false;
    if (m_infiniteScrollView && m_infiniteScrollView->totalPageCount() == 2) {
        if (page == m_infiniteScrollView->currentPageIndex()) {
            m_currentPageFetched = true;
        } else {
            secondSide = m_currentPageFetched;
            m_currentPageFetched = false;
        }
    } else {
        m_currentPageFetched = false;
    }
    ui::View* content = secondSide ? buildPage(page) : pageView(page);
    auto* container = new PageContainer(bounds, m_shelf, secondSide ? nullptr : content);
    if (content) {
        container->addSubview(content);
        content->show();
    }
    return container;
}

ui::View* MainRootViewController::cachedPage(int page) const
{
    auto it = m_dictionary.find(page);
    return it == m_dictionary.end() ? nullptr : it->second.data();
}

ui::View* MainRootViewController::pageView(int page)
{
    if (ui::View* cached = cachedPage(page)) return cached;
    if (!m_shelf) return nullptr;
    ui::View* made = buildPage(page);
    if (!made) return nullptr;
    made->hide();
    m_shelf->addSubview(made);
    m_dictionary[page] = made;
    return made;
}

ui::View* MainRootViewController::buildPage(int page)
{
    const double width = view()->bounds().width();
    if (page == 0) {
        // The welcome picture.
        auto* welcome = new ui::ImageView(QRectF(0, 0, width, kMainRootBannerHeight));
        welcome->setImage(ui::Image::named(QStringLiteral("banner.png")));
        welcome->setContentMode(ui::ContentMode::ScaleToFill);
        return welcome;
    }
    if (page < 1 || page - 1 >= static_cast<int>(m_localTopics.size())) return nullptr;
    const model::TopicInfo& topic = m_localTopics[static_cast<size_t>(page - 1)];
    const double height = m_infiniteScrollView ? m_infiniteScrollView->bounds().height() : kMainRootBannerHeight;
    auto* ad = new MainAdView(QRectF(0, 0, width, height));
    const std::vector<std::string> photos = topic.photoArray();
    const std::string photo = photos.empty() ? std::string() : photos.front();
    const double side = bannerPhotoSide();
    WebImageTransformManager::shareManager().setImageUrl(photo, QSizeF(side, side),
                                                         WebImageTransformManager::ScaleToFit);
    ad->label()->setText(QString::fromStdString(topic.title().value_or("")));
    ad->senderLabel()->setText(QString::fromStdString(topic.sender().name().value_or("")));
    const std::string created = topic.creatTime().value_or("");
    if (!created.empty()) {
        if (auto when = dateFromStr("yyyy-MM-dd HH:mm:ss", created)) {
            ad->timeLabel()->setText(QString::fromStdString(stringFromDateFormat(*when, "MM-dd HH:mm")));
        }
    }
    setImageWithURL(*ad->imageView(), photo, {}, 0, {}, m_services.imageDownloader);
    return ad;
}

void MainRootViewController::tapBannerPage(int page)
{
    if (page == 0) {
        auto browser = std::make_shared<ui::WebBrowserViewController>(
            QUrl(QString::fromStdString(user().info().appInfoUrl)), QString());
        setupBackItem(*browser);
        push(browser);
        return;
    }
    if (page - 1 < static_cast<int>(m_localTopics.size()))
        enterMomentsDetailView(m_localTopics[static_cast<size_t>(page - 1)]);
}

void MainRootViewController::enterMomentsDetailView(const model::TopicInfo& topic)
{
    pushConfigured<NiceTopicReceiver>(kMomentDetailScreen, [&](NiceTopicReceiver& r) { r.setNiceTopic(topic); });
}

} // namespace kv::shell
