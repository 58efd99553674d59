#include "Classes/Storage/SearchPlanController.h"

#include "Classes/Storage/BackButton.h"
#include "Classes/Storage/SearchResultViewController.h"
#include "Classes/model/BabyInfoManager.h"
#include "Classes/services/ApplicationState.h"
#include "Classes/session/ErrorCodeParser.h"
#include "Classes/session/MyCameraUser.h"
#include "Classes/video/PlatformService.h"
#include "Classes/video/ResourceRows.h"
#include "Classes/video/ResourcesListController.h"
#include "Classes/views/Toast.h"
#include "KWYLib/Classes/KWYSDK.h"
#include "KWYLib/Classes/Search/CCSearch.h"
#include "Platform/Core/Clock.h"
#include "Platform/Core/Log.h"
#include "Platform/Core/MainQueue.h"
#include "Platform/Core/SerialQueue.h"
#include "Platform/Core/UserDefaults.h"
#include "Platform/UI/Animation.h"
#include "Platform/UI/Application.h"
#include "Platform/UI/GestureRecognizer.h"
#include "Platform/UI/Label.h"
#include "Platform/UI/NavigationController.h"
#include "Platform/UI/Strings.h"

#include <chrono>

namespace kv::storage {

using omtx2_sdk::TDomainInfo;
using omtx2_sdk::TPUInfo;
using omtx2_sdk::TPUResourceInfo;

namespace {

constexpr int kTimeLabelTag = 1001;
constexpr const char* kListUnreadText = "未能读取平台的摄像机列表，请稍后再试";

int64_t nowSeconds()
{
    using namespace std::chrono;
    return duration_cast<seconds>(platform::Clock::current().wallNow().time_since_epoch()).count();
}

// The school's platform login, which comes with its camera list (fetched first when the
// session has none yet); none without an address or with a port outside 1 to 65535 (a
// decimal text, never cut to 16 bits). A web-service call: never on the platform's queue.
std::optional<kv::video::PlatformLogin> schoolPlatformLogin(kv::MyCameraUser& session,
                                                            kv::model::BabyInfoManager& babies)
{
    kv::SessionInfo info = session.info();
    if (info.c7Address.empty()) {
        kv::video::ResourcesListController::loadCameras(session, babies);
        info = session.info();
    }
    const int64_t port = platform::integerFromText(info.c7Port);
    if (info.c7Address.empty() || port < 1 || port > 65535) {
        platform::logWarning("storage", "no platform login for the search plan (address \"" + info.c7Address +
                                            "\", port \"" + info.c7Port + "\")");
        return std::nullopt;
    }
    return kv::video::PlatformLogin{info.c7Address, info.c7Port, info.c7Epid, info.userID, session.password()};
}

// One domain's devices with their resources, then its sub-domains, depth first. Each
// query may take the platform up to 15 s: before each, a read no longer wanted stops,
// marking `read` stopped, so it holds the platform's queue no longer.
int readDomain(TDomainInfo* domain, int depth, SearchPlanController::TreeRead& read,
               const std::function<bool()>& wanted)
{
    const auto stopHere = [&] {
        if (!read.stopped && wanted && !wanted())
            read.stopped = true;
        return read.stopped;
    };
    if (depth > SearchPlanController::kMaxDomainDepth) {
        platform::logWarning("storage", "domain " + domain->strName + " lies too deep; not read");
        return 0;
    }
    if (stopHere())
        return 0;
    std::vector<void*> level;
    int r = KWY_GetPUIDSets(domain, level, false);
    if (!domain->vctPUInfo.empty()) {
        if (stopHere())
            return r;
        std::vector<TPUInfo*> devices = domain->vctPUInfo;
        const int res = KWY_GetPUIDRes(domain, devices, level, false);
        r = r != 0 ? r : res;
    }
    for (TPUInfo* pu : domain->vctPUInfo) {
        if (!pu)
            continue;
        read.nodes.push_back(pu);
        for (TPUResourceInfo* res : pu->vctPURes) {
            if (res)
                read.nodes.push_back(res);
        }
    }
    for (TDomainInfo* sub : domain->vctSubDomain) {
        if (!sub)
            continue;
        if (stopHere())
            return r;
        read.nodes.push_back(sub);
        const int below = readDomain(sub, depth + 1, read, wanted);
        r = r != 0 ? r : below;
    }
    return r;
}

} // namespace

SearchPlanController::TreeRead SearchPlanController::readPlatformTree(const std::function<bool()>& wanted)
{
    TreeRead read;
    if (wanted && !wanted()) {
        read.stopped = true;
        return read;
    }
    TDomainInfo* root = nullptr;
    read.result = KWY_GetDomainInfo(root);
    if (read.result != 0 || !root)
        return read;
    read.root = root;
    read.nodes.push_back(root);
    // A domain whose query fails keeps what it had; the others are still read.
    read.result = readDomain(root, 0, read, wanted);
    return read;
}

SearchPlanController::SearchPlanController() : SearchPlanController(ScreenServices{}) {}

SearchPlanController::SearchPlanController(ScreenServices services)
    : m_services(std::move(services)), m_account(kv::video::PlatformService::shared().account())
{}

kv::ApplicationState* SearchPlanController::app() const
{
    return m_services.app();
}

SearchPlanController::~SearchPlanController()
{
    platform::MainQueue::cancel(this);
    // Gone without its back button (the application signed out, the stack was replaced):
    // its platform session ends all the same.
    if (!m_signedOut)
        signOutOfPlatform();
    if (m_animation)
        ui::Animation::cancel(m_animation);
    if (m_popover)
        m_popover->dismissPopover(false);
    // The dimming view lives on the window: it goes with the screen.
    if (m_backgroundView) {
        m_backgroundView->removeFromSuperview();
        delete m_backgroundView.data();
    }
    delete m_pSearch;
    if (m_table) {
        m_table->setDataSource(nullptr);
        m_table->setTableDelegate(nullptr);
    }
}

void SearchPlanController::viewDidLoad()
{
    ui::View* root = view();
    root->setBackgroundColor(Qt::white);
    setTitle(ui::localizedString(QStringLiteral("storage_info")));
    auto* back = makeBackButton([this] { goBack(); });
    navigationItem().leftBarButtonItem = std::make_shared<ui::BarButtonItem>(back);
    // "next_step" has no action of its own.
    m_button = new ui::Button(QRectF(0, 0, 60, 30));
    m_button->setTitle(ui::localizedString(QStringLiteral("next_step")));
    navigationItem().rightBarButtonItem = std::make_shared<ui::BarButtonItem>(m_button);

    m_selectRow = -1;
    const int64_t now = nowSeconds();
    m_startTime = now - 86400;
    m_endTime = now;
    m_resoureArray.clear();
    m_videoArray.clear();

    m_table = new ui::TableView(root->bounds(), ui::TableView::Style::Grouped);
    m_table->setObjectName(QStringLiteral("tableView"));
    m_table->setAutoresizingMask(ui::FlexibleWidth | ui::FlexibleHeight);
    m_table->setBackgroundColor(Qt::transparent);
    m_table->setDataSource(this);
    m_table->setTableDelegate(this);
    root->addSubview(m_table);

    fetchResource();

    // The inline picker over a dimming view on the window; hidden while transparent.
    ui::Window& window = ui::Application::shared().window();
    const double H = root->bounds().height();
    auto* dim = new ui::View(QRectF(0, 64, 320, H - 44));
    dim->setBackgroundColor(QColor(0, 0, 0, static_cast<int>(0.75 * 255)));
    dim->setAlpha(0);
    dim->setHiddenView(true);
    window.addSubview(dim);
    new ui::TapGestureRecognizer(dim, [this](ui::GestureRecognizer& g) {
        // A touch inside the picker stays the picker's.
        if (m_picker && m_picker->frame().contains(g.locationInView()))
            return;
        handleTap();
    });
    m_picker = new ui::DatePicker(QRectF(0, H, 320, 240));
    m_picker->setMode(ui::DatePicker::Mode::DateAndTime);
    m_picker->addTarget(ui::ControlEvent::ValueChanged, [this] { loadSelectDate(*m_picker); });
    m_picker->setBackgroundColor(Qt::white);
    dim->addSubview(m_picker);
    m_navBar = new ui::View(QRectF(0, 416, 320, 44));
    m_navBar->setBackgroundColor(QColor(0xF7, 0xF7, 0xF7));
    dim->addSubview(m_navBar);
    m_backgroundView = dim;
}

void SearchPlanController::viewWillAppear(bool)
{
    // Back after a load was cut short by another screen: read again.
    if (m_loadCut)
        fetchResource();
}

void SearchPlanController::viewWillDisappear(bool)
{
    // Leaving, or covered, while the platform is read: the indicator goes with the screen
    // and the answer is dropped (read again on coming back).
    if (m_loading) {
        endLoad();
        m_loadCut = true;
    }
    // The navigation bar stays: the result list pushed from here uses it for its way back.
    if (m_backgroundView) {
        m_backgroundView->setAlpha(0);
        m_backgroundView->setHiddenView(true);
    }
}

void SearchPlanController::fetchResource()
{
    if (auto* a = app())
        a->showActivityView(navigationController() ? navigationController()->view() : view(),
                            ui::ActivityIndicatorView::Style::Gray);
    // Only the table waits for the platform: the back button keeps working, and leaving
    // drops the answer (endLoad).
    if (m_table)
        m_table->setUserInteractionEnabled(false);
    m_loading = true;
    m_loadCut = false;
    m_readAgain = false;
    m_listUnread = false;
    m_failure = 0;
    m_nothingToOffer = false;
    m_signedOut = false;
    const uint64_t load = ++m_load;
    if (m_loadWanted)
        *m_loadWanted = false;
    m_loadWanted = std::make_shared<std::atomic<bool>>(true);
    std::weak_ptr<SearchPlanController> weak = std::static_pointer_cast<SearchPlanController>(shared_from_this());
    auto queue = std::make_unique<platform::SerialQueue>("resourceFetch");
    std::optional<std::vector<TPUResourceInfo*>> given;
    if (m_vctResGiven)
        given = m_vctRes;
    kv::MyCameraUser* session = &m_services.session();
    kv::model::BabyInfoManager* babies = &m_services.babyStore();
    kv::ApplicationState* a = app();
    kv::video::PlatformService::Origin origin;
    origin.account = m_account;
    // A load left or replaced before its turn reads nothing.
    origin.current = [wanted = m_loadWanted] { return wanted->load(); };
    // A sign-out this read causes (another login's session ends first) moves the trees'
    // count on; the lists were the plan's own.
    origin.trees.generation = a ? a->platformTreeGenerationForSignOut() : nullptr;
    queue->async([weak, load, given, session, babies, origin = std::move(origin)]() mutable {
        // The school's login from the web service first: the platform's queue waits for
        // the platform only.
        std::optional<kv::video::PlatformLogin> login;
        if (!given)
            login = schoolPlatformLogin(*session, *babies);
        auto counter = origin.trees.generation;
        kv::video::PlatformService::shared().request(
            std::move(origin), [weak, load, given, login, counter](kv::video::PlatformService::Turn& turn) {
                TreeRead read;
                std::vector<NSResObect> items;
                uint64_t generation = 0;
                {
                    // Sign-in, read and rows under one hold of the tree: no sign-out frees a node
                    // while it is read, and one asked before this read ends first.
                    omtx2_sdk::TreeReadLock reading;
                    // Without the school's login from the web service, only a session this
                    // account opened is read.
                    if (!given)
                        read.result = login ? turn.signIn(*login) : turn.reuseOpenSession();
                    // The trees' count as the read begins, after its own sign-in: an answer read
                    // under an older one than the main thread sees is dropped there.
                    generation = counter ? counter->load() : 0;
                    if (given)
                        read.nodes = *given;
                    else if (read.result == 0)
                        read = readPlatformTree([&turn] { return turn.current(); });
                    // Left or replaced during the walk: no answer, as for a request whose
                    // turn came too late.
                    if (read.stopped)
                        return;
                    // The rows are built here from the node list and handed over whole.
                    items = buildItems(read.nodes);
                }
                platform::MainQueue::post([weak, load, generation, read = std::move(read),
                                           items = std::move(items)]() mutable {
                    auto self = weak.lock();
                    // A screen that left (or began another load) meanwhile takes nothing of it.
                    if (!self || !self->m_loading || self->m_load != load)
                        return;
                    self->endLoad();
                    kv::ApplicationState* a = self->app();
                    const bool forgotten = !self->m_vctResGiven && a && a->platformTreeGeneration() != generation;
                    // Signed out meanwhile: the plan goes with its account, without a word.
                    const bool accountLasts = kv::video::PlatformService::shared().account() == self->m_account;
                    bool unread = false;
                    if (forgotten) {
                        platform::logInfo("storage", "platform tree read before the trees were forgotten; dropped");
                        // The trees were forgotten while it read (another screen's sign-out,
                        // told on the main thread after the read began): the tree is read
                        // once more for this account. A second drop in a row says so rather
                        // than read on and on.
                        if (!self->m_readAgain && accountLasts) {
                            self->fetchResource();
                            self->m_readAgain = true;
                            return;
                        }
                        read = TreeRead{};
                        items.clear();
                        unread = accountLasts;
                    }
                    const int result = read.result;
                    self->takeTree(std::move(read));
                    for (const NSResObect& drop : self->m_videoArray) {
                        std::erase_if(self->m_resoureArray,
                                      [&](const NSResObect& r) { return r.pPUResInfo == drop.pPUResInfo; });
                    }
                    self->m_videoArray.clear();
                    self->m_resoureArray.insert(self->m_resoureArray.end(), items.begin(), items.end());
                    if (unread) {
                        self->m_listUnread = true;
                        kv::Toast::showText(QString::fromUtf8(kListUnreadText));
                    } else if (!forgotten && !self->m_vctResGiven && self->m_resoureArray.empty()) {
                        // A sign-in or a query that failed says why; a platform that answered
                        // with no camera says that.
                        self->m_failure = result;
                        self->m_nothingToOffer = result == 0;
                        kv::Toast::showText(result != 0
                                                ? QString::fromStdString(kv::ErrorCodeParser::errorDescription(result))
                                                : QStringLiteral("平台上没有可以搜索的摄像机"));
                    }
                    self->m_table->reloadData();
                });
            });
    });
    platform::SerialQueue::destroyLater(std::move(queue));
}

void SearchPlanController::endLoad()
{
    if (!m_loading)
        return;
    m_loading = false;
    if (m_loadWanted)
        *m_loadWanted = false;
    if (auto* a = app())
        a->hideActivityView();
    if (m_table)
        m_table->setUserInteractionEnabled(true);
}

void SearchPlanController::takeTree(TreeRead read)
{
    if (m_vctResGiven)
        return;
    if (read.result != 0)
        platform::logWarning("storage", "platform tree for the search plan: " + std::to_string(read.result) + ", " +
                                            std::to_string(read.nodes.size()) + " nodes read");
    kv::ApplicationState* a = app();
    // The root is the application's too: the result list finds the storage unit in it.
    if (a && read.root)
        a->g_pDomainInfo = read.root;
    m_treeGeneration = a ? a->platformTreeGeneration() : 0;
    m_vctRes = std::move(read.nodes);
}

void SearchPlanController::dropForgottenTree()
{
    kv::ApplicationState* a = app();
    if (m_vctResGiven || !a || a->platformTreeGeneration() == m_treeGeneration)
        return;
    // The platform session ended since the tree was read: its nodes are gone.
    m_vctRes.clear();
    m_resoureArray.clear();
    m_videoArray.clear();
}

std::vector<NSResObect> SearchPlanController::buildItems(const std::vector<TPUResourceInfo*>& nodes)
{
    std::vector<NSResObect> items;
    if (nodes.size() < 2)
        return items;
    platform::logDebug("storage", "search plan resources: " + std::to_string(nodes.size()));
    for (std::size_t i = 1; i < nodes.size(); ++i) {
        TPUResourceInfo* node = nodes[i];
        if (!node)
            continue;
        NSResObect item = kv::video::MakeResRow(node, static_cast<int64_t>(i), true);
        // Only the video inputs are offered; the other rows are built and dropped.
        if (node->strPUResType == omtx2_sdk::NC_RES_INPUT_VIDEO)
            items.push_back(std::move(item));
    }
    return items;
}

void SearchPlanController::GetAllResListInfo()
{
    for (const NSResObect& drop : m_videoArray)
        std::erase_if(m_resoureArray, [&](const NSResObect& r) { return r.pPUResInfo == drop.pPUResInfo; });
    m_videoArray.clear();
    std::vector<NSResObect> items = buildItems(m_vctRes);
    m_resoureArray.insert(m_resoureArray.end(), items.begin(), items.end());
}

QString SearchPlanController::formatTime(int64_t seconds)
{
    return QDateTime::fromSecsSinceEpoch(seconds, Qt::LocalTime).toString(QStringLiteral("yyyy-MM-dd HH:mm"));
}

int SearchPlanController::numberOfRows(ui::TableView&, int section)
{
    if (section < 2)
        return 1;
    dropForgottenTree();
    return static_cast<int>(m_resoureArray.size());
}

QString SearchPlanController::titleForHeader(ui::TableView&, int section)
{
    if (section == 0)
        return ui::localizedString(QStringLiteral("select_start_time"));
    if (section == 1)
        return ui::localizedString(QStringLiteral("select_end_time"));
    return {};
}

ui::TableViewCell* SearchPlanController::cellForRow(ui::TableView& table, const ui::IndexPath& ip)
{
    auto* cell = table.dequeueReusableCell(QStringLiteral("Cell"));
    if (!cell) {
        cell = new ui::TableViewCell(ui::TableViewCell::Style::Default, QStringLiteral("Cell"));
        cell->setAccessoryType(ui::TableViewCell::Accessory::DisclosureIndicator);
        auto* label = new ui::Label(QRectF(10, 15, 200, 15));
        QFont bold = label->font();
        bold.setPixelSize(15);
        bold.setBold(true);
        label->setFont(bold);
        label->setBackgroundColor(Qt::transparent);
        label->setTag(kTimeLabelTag);
        cell->contentView()->addSubview(label);
    }
    auto* label = dynamic_cast<ui::Label*>(cell->contentView()->viewWithTag(kTimeLabelTag));
    label->setText({});
    cell->textLabel()->setText({});
    cell->imageView()->setImage({});
    if (ip.section < 2) {
        label->setText(formatTime(ip.section == 0 ? m_startTime : m_endTime));
        return cell;
    }
    dropForgottenTree();
    if (ip.row < 0 || ip.row >= static_cast<int>(m_resoureArray.size()))
        return cell;
    const NSResObect& item = m_resoureArray[static_cast<std::size_t>(ip.row)];
    cell->imageView()->setImage(item.image);
    cell->textLabel()->setLineBreakMode(ui::LineBreakMode::TruncateMiddle);
    const std::string type = item.pPUResInfo ? item.pPUResInfo->strPUResType : std::string();
    if (ip.row == 0 && (type == omtx2_sdk::NC_RES_DOMAIN || type == omtx2_sdk::NC_RES_LOGIC_GROUP_NODE))
        cell->textLabel()->setText(
            QStringLiteral("%1(%2/%3)").arg(item.nsResName).arg(item.allOnlineResCount).arg(item.allResCount));
    else
        cell->textLabel()->setText(item.nsResName);
    return cell;
}

void SearchPlanController::didSelectRow(ui::TableView& table, const ui::IndexPath& ip)
{
    table.deselectRow(ip, true);
    if (ip.section < 2) {
        const QRectF cellFrame = table.rectForRow(ip).translated(-table.contentOffset());
        const QPointF at = table.mapTo(view(), cellFrame.topLeft().toPoint());
        showDatePopover(QRectF(at.x(), at.y(), 300, 40), ip.section == 0 ? m_startTime : m_endTime);
        m_selectRow = ip.section;
        return;
    }
    dropForgottenTree();
    if (ip.row < 0 || ip.row >= static_cast<int>(m_resoureArray.size()))
        return;
    TPUResourceInfo* node = m_resoureArray[static_cast<std::size_t>(ip.row)].pPUResInfo;
    if (!node || node->strPUResType != omtx2_sdk::NC_RES_INPUT_VIDEO)
        return;
    auto list = std::make_shared<SearchResultViewController>(m_services);
    list->setClassName("SearchResultViewController");
    // The list searches the platform's recordings of the chosen camera, whatever the
    // storage menu chose last.
    if (auto* a = app())
        a->setCategory(kv::video::kStorageCategoryPlatformRecord);
    list->setPRes(node);
    list->setUiBeginTime(static_cast<uint32_t>(m_startTime));
    list->setUiEndTime(static_cast<uint32_t>(m_endTime));
    if (auto* nav = navigationController())
        nav->pushViewController(list, true);
}

void SearchPlanController::showDatePopover(const QRectF& rect, int64_t time)
{
    auto content = std::make_shared<ui::ViewController>();
    ui::View* v = content->view();
    v->setFrame(QRectF(0, 0, 320, 240));
    v->setBackgroundColor(Qt::black);
    auto* picker = new ui::DatePicker(QRectF(0, 0, 320, 240));
    picker->setMode(ui::DatePicker::Mode::DateAndTime);
    picker->setAutoresizingMask(ui::FlexibleWidth | ui::FlexibleHeight);
    picker->setDate(QDateTime::fromSecsSinceEpoch(time, Qt::LocalTime));
    picker->addTarget(ui::ControlEvent::ValueChanged, [this, picker] { loadSelectDate(*picker); });
    v->addSubview(picker);
    m_popover = std::make_unique<ui::PopoverController>(content);
    m_popover->setPopoverContentSize(QSizeF(320, 240), false);
    m_popover->presentPopoverFromRect(rect, view(), ui::PopoverController::Arrow::Left, true);
}

void SearchPlanController::loadSelectDate(ui::DatePicker& picker)
{
    const int64_t t = picker.date().toSecsSinceEpoch();
    // Before a time row was chosen the end time takes it.
    const int section = m_selectRow == 0 ? 0 : 1;
    (section == 0 ? m_startTime : m_endTime) = t;
    if (m_table)
        m_table->reloadData();
}

void SearchPlanController::animatePicker(bool show, int64_t time)
{
    if (!m_backgroundView || !m_picker)
        return;
    m_picker->setDate(QDateTime::fromSecsSinceEpoch(time, Qt::LocalTime));
    const QRectF dim = m_backgroundView->frame();
    const QRectF pickerFrom = m_picker->frame(), navFrom = m_navBar->frame();
    const QRectF pickerTo(dim.x(), show ? 236 : 460, dim.width(), dim.height());
    const QRectF navTo(navFrom.x(), show ? 194 : 416, navFrom.width(), navFrom.height());
    const double alphaFrom = m_backgroundView->alpha(), alphaTo = show ? 1 : 0;
    if (show)
        m_backgroundView->setHiddenView(false);
    if (m_animation)
        ui::Animation::cancel(m_animation);
    QPointer<ui::View> dimView(m_backgroundView), picker(m_picker), nav(m_navBar);
    auto lerp = [](const QRectF& a, const QRectF& b, double t) {
        return QRectF(a.x() + (b.x() - a.x()) * t, a.y() + (b.y() - a.y()) * t, a.width() + (b.width() - a.width()) * t,
                      a.height() + (b.height() - a.height()) * t);
    };
    m_animation = ui::Animation::run(
        kPickerSeconds,
        [=](double t) {
            if (picker)
                picker->setFrame(lerp(pickerFrom, pickerTo, t));
            if (nav)
                nav->setFrame(lerp(navFrom, navTo, t));
            if (dimView)
                dimView->setAlpha(alphaFrom + (alphaTo - alphaFrom) * t);
        },
        [this, show, dimView](bool) {
            m_animation = 0;
            // Transparent, the dimming view must not take the touches meant for the screen.
            if (!show && dimView)
                dimView->setHiddenView(true);
        });
}

void SearchPlanController::handleTap()
{
    animatePicker(false, m_endTime);
}

void SearchPlanController::goBack()
{
    signOutOfPlatform();
    if (auto* nav = navigationController())
        nav->popViewController(true);
}

void SearchPlanController::signOutOfPlatform()
{
    m_signedOut = true;
    if (m_vctResGiven)
        return; // it read no platform
    // The trees go with the session: the lists forget them now, before the table could
    // read them again, and the sign-out, in the background after the plan's own read,
    // moves their count on before it frees them. A session that is not this account's
    // stays.
    kv::video::PlatformTrees trees;
    if (kv::ApplicationState* a = app()) {
        a->forgetPlatformTrees();
        trees.generation = a->platformTreeGenerationForSignOut();
    }
    dropForgottenTree();
    kv::video::PlatformService::shared().signOut(m_account, std::move(trees));
}

} // namespace kv::storage
