#include "Classes/Storage/SearchPlanController.h"

#include "Classes/Storage/BackButton.h"
#include "Classes/Storage/SearchResultViewController.h"
#include "Classes/shell/AppDelegate.h"
#include "Classes/video/ResourceRows.h"
#include "KWYLib/Classes/Search/CCSearch.h"
#include "Platform/Core/Clock.h"
#include "Platform/Core/Log.h"
#include "Platform/Core/MainQueue.h"
#include "Platform/Core/SerialQueue.h"
#include "Platform/UI/Animation.h"
#include "Platform/UI/Application.h"
#include "Platform/UI/GestureRecognizer.h"
#include "Platform/UI/Label.h"
#include "Platform/UI/NavigationController.h"
#include "Platform/UI/Strings.h"

#include <chrono>

namespace kv::storage {

using omtx2_sdk::TPUResourceInfo;

namespace {

constexpr int kTimeLabelTag = 1001;

int64_t nowSeconds()
{
    using namespace std::chrono;
    return duration_cast<seconds>(platform::Clock::current().wallNow().time_since_epoch()).count();
}

} // namespace

SearchPlanController::SearchPlanController() = default;

SearchPlanController::~SearchPlanController()
{
    platform::MainQueue::cancel(this);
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

void SearchPlanController::viewWillDisappear(bool)
{
    // The navigation bar stays: the result list pushed from here uses it for its way back.
    if (m_backgroundView) {
        m_backgroundView->setAlpha(0);
        m_backgroundView->setHiddenView(true);
    }
}

void SearchPlanController::fetchResource()
{
    if (auto* app = kv::shell::AppDelegate::App())
        app->showActivityView(navigationController() ? navigationController()->view() : view(),
                              ui::ActivityIndicatorView::Style::Gray);
    if (auto* nav = navigationController())
        nav->view()->setUserInteractionEnabled(false);
    m_loading = true;
    std::weak_ptr<SearchPlanController> weak = std::static_pointer_cast<SearchPlanController>(shared_from_this());
    auto queue = std::make_unique<platform::SerialQueue>("resourceFetch");
    const std::vector<TPUResourceInfo*> nodes = m_vctRes;
    queue->async([weak, nodes] {
        // The rows are built here from a copy of the node list and handed over whole.
        std::vector<NSResObect> items = buildItems(nodes);
        platform::MainQueue::post([weak, items = std::move(items)]() mutable {
            auto self = weak.lock();
            if (!self)
                return;
            if (auto* nav = self->navigationController())
                nav->view()->setUserInteractionEnabled(true);
            if (auto* app = kv::shell::AppDelegate::App())
                app->hideActivityView();
            for (const NSResObect& drop : self->m_videoArray) {
                std::erase_if(self->m_resoureArray,
                              [&](const NSResObect& r) { return r.pPUResInfo == drop.pPUResInfo; });
            }
            self->m_videoArray.clear();
            self->m_resoureArray.insert(self->m_resoureArray.end(), items.begin(), items.end());
            self->m_loading = false;
            self->m_table->reloadData();
        });
    });
    platform::SerialQueue::destroyLater(std::move(queue));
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
    if (ip.row < 0 || ip.row >= static_cast<int>(m_resoureArray.size()))
        return;
    TPUResourceInfo* node = m_resoureArray[static_cast<std::size_t>(ip.row)].pPUResInfo;
    if (!node || node->strPUResType != omtx2_sdk::NC_RES_INPUT_VIDEO)
        return;
    auto list = std::make_shared<SearchResultViewController>();
    list->setClassName("SearchResultViewController");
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
    if (auto* nav = navigationController())
        nav->popViewController(true);
}

} // namespace kv::storage
