// The reward screens: giving a reward and the reward list.
#include "Classes/school/BabyPrzeListViewController.h"
#include "Classes/school/PrizeCategoryViewController.h"
#include "Classes/school/SchoolScreens.h"

#include "Classes/Categories/DateAdditions.h"
#include "Classes/session/MyCameraUser.h"
#include "Classes/views/ColorAdditions.h"
#include "Classes/views/DatePickerViewController.h"
#include "Classes/views/MoreLabelCell.h"
#include "Classes/views/Toast.h"
#include "Classes/views/ViewAdditions.h"
#include "Classes/views/WebImageManager.h"
#include "Classes/views/WebImageTransformManager.h"
#include "Platform/Core/Clock.h"
#include "Platform/Core/MainQueue.h"
#include "Platform/UI/Colors.h"
#include "Platform/UI/NavigationController.h"
#include "Platform/UI/ProgressHUD.h"

#include <chrono>

namespace kv::school {

// --- Giving a reward ------------------------------------------------------------------

PrizeCategoryViewController::PrizeCategoryViewController(ScreenServices env) : m_env(std::move(env)) {}

// Runs even while a reward is still being given. The overlay is owned here through a QPointer, so
// if the overlay is already gone, data() is null and nothing is deleted.
PrizeCategoryViewController::~PrizeCategoryViewController()
{
    // Left while a reward is given: its overlay leaves the container with this screen,
    // and the request is handed off to end by itself.
    delete m_issueOverlay.data();
    // m_table is a QPointer, so this is skipped when the list has already gone. Otherwise the list
    // is unhooked so it can no longer call back into a controller that is being destroyed.
    if (m_table) {
        m_table->setDataSource(nullptr);
        m_table->setTableDelegate(nullptr);
    }
}

// Turns a nonzero answer from issueBabyPrize into the toast text, for example code 17 gives
// "发放奖励失败，错误码:17".
QString PrizeCategoryViewController::failureText(int64_t code)
{
    return QStringLiteral("发放奖励失败，错误码:%1").arg(static_cast<qlonglong>(code));
}

void PrizeCategoryViewController::viewDidLoad()
{
    setTitle(QString::fromUtf8(kTitle));
    m_table = addList(*this, this, this);
    std::weak_ptr<ui::ViewController> weak = weak_from_this();
    // The button holds only a weak pointer to this screen, so a tap after the screen is gone does
    // nothing.
    navigationItem().rightBarButtonItem = std::make_shared<ui::BarButtonItem>(
        QString::fromUtf8(kIssueButton), ui::BarButtonItem::Style::Bordered, [weak] {
            if (auto self = std::dynamic_pointer_cast<PrizeCategoryViewController>(weak.lock()))
                self->issuePrize();
        });
    m_sourceArray.clear();
    // No kind is chosen yet, so this leaves "发放" disabled.
    updateIssueButton();
}

void PrizeCategoryViewController::updateIssueButton()
{
    // Without a chosen kind there is nothing to give: no request goes out without one.
    if (auto& item = navigationItem().rightBarButtonItem)
        item->setEnabled(m_selectPrize.has_value() && !m_busy);
}

// Runs on every appearance. The request fills a vector shared with the completion, so the work
// closure never touches this controller, and the completion only applies results if the screen
// still exists.
void PrizeCategoryViewController::viewWillAppear(bool)
{
    ui::ProgressHUD* hud = loadingOverlay(view());
    MyCameraUser* session = &m_env.session();
    auto kinds = std::make_shared<std::vector<model::PrizeCategory>>();
    std::weak_ptr<PrizeCategoryViewController> weak =
        std::static_pointer_cast<PrizeCategoryViewController>(shared_from_this());
    // Busy keeps "发放" disabled while the kinds load.
    m_busy = true;
    updateIssueButton();
    hud->showWhileExecuting(
        [session, kinds] {
            int64_t error = 0;
            *kinds = session->getSupportPrize(error);
        },
        [weak, kinds] {
            auto self = weak.lock();
            if (!self)
                return;
            self->m_busy = false;
            // New kinds are appended after any kinds that are already listed.
            for (auto& k : *kinds)
                self->m_sourceArray.push_back(std::move(k));
            // The first row is chosen in advance only when nothing is chosen yet. For example, if
            // three kinds arrive with no choice made, row 0 gets the checkmark and "发放" becomes
            // enabled.
            if (!self->m_sourceArray.empty() && !self->m_selectPrize)
                self->m_selectPrize = 0;
            self->updateIssueButton();
            if (self->m_table)
                self->m_table->reloadData();
        },
        true);
}

ui::TableViewCell* PrizeCategoryViewController::cellForRow(ui::TableView& table, const ui::IndexPath& ip)
{
    const QString id = QStringLiteral("prizeCategory");
    ui::TableViewCell* cell = table.dequeueReusableCell(id);
    if (!cell)
        cell = new ui::TableViewCell(ui::TableViewCell::Style::Subtitle, id);
    // A row past the list gets a blank reused cell rather than an out-of-range read.
    if (ip.row < 0 || static_cast<size_t>(ip.row) >= m_sourceArray.size())
        return cell;
    cell->textLabel()->setText(text(m_sourceArray[static_cast<size_t>(ip.row)].name));
    // The checkmark comes from m_selectPrize, so cells that are reused or reloaded always match
    // the current choice.
    cell->setAccessoryType(m_selectPrize && *m_selectPrize == static_cast<size_t>(ip.row)
                               ? ui::TableViewCell::Accessory::Checkmark
                               : ui::TableViewCell::Accessory::None);
    return cell;
}

void PrizeCategoryViewController::didSelectRow(ui::TableView& table, const ui::IndexPath& ip)
{
    table.deselectRow(ip, false);
    if (ip.row < 0 || static_cast<size_t>(ip.row) >= m_sourceArray.size())
        return;
    const size_t row = static_cast<size_t>(ip.row);
    // Only cells that the list hands back are updated here. Rows drawn later pick their mark up
    // from m_selectPrize in cellForRow.
    if (m_selectPrize && *m_selectPrize != row) {
        // The list has a single section, so the old choice is row *m_selectPrize of section 0.
        if (ui::TableViewCell* old = table.cellForRow({0, static_cast<int>(*m_selectPrize)}))
            old->setAccessoryType(ui::TableViewCell::Accessory::None);
    }
    if (ui::TableViewCell* now = table.cellForRow(ip))
        now->setAccessoryType(ui::TableViewCell::Accessory::Checkmark);
    m_selectPrize = row;
    updateIssueButton();
}

void PrizeCategoryViewController::issuePrize()
{
    // Does nothing without a valid chosen kind, or while loading or giving is under way. A second
    // tap cannot send a second request.
    if (!m_selectPrize || *m_selectPrize >= m_sourceArray.size() || m_busy)
        return;
    // The overlay goes on the navigation container's view when there is one, so it also covers the
    // bar and its back and "发放" buttons.
    ui::View* host = navigationController() ? navigationController()->view() : view();
    ui::ProgressHUD* hud = loadingOverlay(host);
    m_issueOverlay = hud;
    MyCameraUser* session = &m_env.session();
    // A missing baby index or kind index is sent as an empty text.
    const std::string baby = m_babyInfo.index.value_or(std::string());
    const std::string kind = m_sourceArray[*m_selectPrize].index.value_or(std::string());
    std::weak_ptr<PrizeCategoryViewController> weak =
        std::static_pointer_cast<PrizeCategoryViewController>(shared_from_this());
    // Busy disables "发放" for as long as the request runs.
    m_busy = true;
    updateIssueButton();
    // The answer code is shared with the completion through this shared pointer. Zero means the
    // reward was given.
    auto code = std::make_shared<int64_t>(0);
    hud->showWhileExecuting([session, baby, kind, code] { *code = session->issueBabyPrize(baby, kind, kExpiry); },
                            [weak, code] {
                                auto self = weak.lock();
                                // A screen left meanwhile (or signed out of) tells nothing.
                                if (!self)
                                    return;
                                if (*code != 0)
                                    Toast::showText(failureText(*code));
                                self->m_busy = false;
                                // The screen closes after every attempt, whether it succeeded or
                                // failed. It is popped only when it is the top screen, so a screen
                                // pushed above it is never removed.
                                if (ui::NavigationController* nav = self->navigationController()) {
                                    if (nav->topViewController() == self.get())
                                        nav->popViewController(true);
                                }
                            },
                            true);
}

// --- The reward list ------------------------------------------------------------------

void PrizeGroups::add(const std::string& key, const model::Prize& prize)
{
    // try_emplace creates an empty list only for a key it has not seen. keys records each key
    // once, in order of first appearance, so sections follow the order of the rewards. For
    // example, adding A, B, A gives keys [A, B] and two rewards under A.
    auto [it, fresh] = rewards.try_emplace(key);
    if (fresh)
        keys.push_back(key);
    it->second.push_back(prize);
}

// Both members are cleared together, so every key in keys always has its list in rewards.
void PrizeGroups::clear()
{
    keys.clear();
    rewards.clear();
}

BabyPrzeListViewController::BabyPrzeListViewController(ScreenServices env) : m_env(std::move(env)) {}

// The list is unhooked from this controller before it is destroyed, unless the list has already
// gone.
BabyPrzeListViewController::~BabyPrzeListViewController()
{
    if (m_table) {
        m_table->setDataSource(nullptr);
        m_table->setTableDelegate(nullptr);
    }
}

void BabyPrzeListViewController::viewDidLoad()
{
    setupBackItem(*this);
    ui::View* root = view();
    root->setBackgroundColor(Qt::white);
    std::weak_ptr<ui::ViewController> weak = weak_from_this();
    // The initial title "一个月" matches the 30-day period set below.
    m_selectButton =
        std::make_shared<ui::BarButtonItem>(QStringLiteral("一个月"), ui::BarButtonItem::Style::Bordered, [weak] {
            if (auto self = std::dynamic_pointer_cast<BabyPrzeListViewController>(weak.lock()))
                self->selectDate();
        });
    navigationItem().rightBarButtonItem = m_selectButton;
    m_nameDic.clear();
    m_prizeTypeDic.clear();
    m_dayDic.clear();
    setTitle(QString::fromUtf8(kTitle));

    const double w = root->bounds().width();
    m_segment =
        new ui::SegmentedControl({QStringLiteral("按姓名"), QStringLiteral("按日期"), QStringLiteral("按奖励")});
    m_segment->setMomentary(false);
    // Segment 0 groups the list by name, which is also the grouping staModeSetting falls back to.
    m_segment->setSelectedSegmentIndex(0);
    // Centres the 220-wide control. For example, a 320-wide view puts it at x = 50.
    m_segment->setFrame(QRectF((w - 220) / 2, 10, 220, 30));
    m_segment->setAutoresizingMask(ui::FlexibleLeftMargin | ui::FlexibleRightMargin);
    m_segment->setTintColor(QColor(148, 148, 148));
    m_segment->addTarget(ui::ControlEvent::ValueChanged, [this] { staModeSetting(); });
    root->addSubview(m_segment);

    // The list starts at y 50, below the segment (10 + 30) plus a 10-point gap, and fills the rest
    // of the height.
    m_table = new ui::TableView(QRectF(0, 50, w, root->bounds().height() - 50));
    m_table->setAutoresizingMask(ui::FlexibleWidth | ui::FlexibleHeight);
    m_table->setRowHeight(kRowHeight);
    m_table->setAllowsSelection(false);
    m_table->setDataSource(this);
    m_table->setTableDelegate(this);
    root->addSubview(m_table);

    // This array and m_dayArray run in parallel: index i pairs a period's title with its number of
    // days, for example index 2 pairs "两个月" with 60.
    m_textArray = {QStringLiteral("一周"), QStringLiteral("一个月"), QStringLiteral("两个月"), QStringLiteral("三个月"),
                   QStringLiteral("四个月")};
    m_dayArray = {QStringLiteral("7"), QStringLiteral("30"), QStringLiteral("60"), QStringLiteral("90"),
                  QStringLiteral("120")};
    m_queryDate = 30;
    // Makes the first viewWillAppear run the query.
    m_needRefresh = true;
}

// The query runs, and the button is rebuilt, only after load or after setChangedDate has changed
// the period.
void BabyPrzeListViewController::viewWillAppear(bool)
{
    if (!m_needRefresh)
        return;
    queryPrize();
    m_needRefresh = false;
    // Finds the title for the current period. For example, m_queryDate 60 matches index 2, "两个月".
    // A period not in the list falls back to index 0.
    int at = 0;
    for (int i = 0; i < m_dayArray.size(); ++i) {
        if (m_dayArray[i].toInt() == m_queryDate) {
            at = i;
            break;
        }
    }
    std::weak_ptr<ui::ViewController> weak = weak_from_this();
    m_selectButton =
        std::make_shared<ui::BarButtonItem>(m_textArray.value(at), ui::BarButtonItem::Style::Bordered, [weak] {
            if (auto self = std::dynamic_pointer_cast<BabyPrzeListViewController>(weak.lock()))
                self->selectDate();
        });
    navigationItem().rightBarButtonItem = m_selectButton;
    // The bar item was replaced, so the navigation bar is redrawn to show the new title.
    if (ui::NavigationController* nav = navigationController())
        nav->updateBar();
}

std::string BabyPrzeListViewController::startDate() const
{
    // Counts back whole days from the wall-clock now. For example, 30 days is 2,592,000 s before
    // now, formatted as a date such as yyyy-MM-dd.
    const auto back = std::chrono::seconds(static_cast<int64_t>(m_queryDate) * 86400);
    return stringFromDateFormat(platform::Clock::current().wallNow() - back, "yyyy-MM-dd");
}

void BabyPrzeListViewController::queryPrize()
{
    ui::ProgressHUD* hud = loadingOverlay(view());
    MyCameraUser* session = &m_env.session();
    std::optional<std::string> baby;
    // Shows every baby's rewards with "0", otherwise the first member's rewards. With neither,
    // baby stays empty and no request is made.
    if (m_showAllBabyPrizes)
        baby = "0";
    else if (!m_members.empty())
        baby = m_members.front().index.value_or(std::string());
    const std::string from = startDate();
    auto loaded = std::make_shared<std::optional<std::vector<model::Prize>>>();
    std::weak_ptr<BabyPrzeListViewController> weak =
        std::static_pointer_cast<BabyPrzeListViewController>(shared_from_this());
    m_busy = true;
    // Each query has its number: the period can be changed while one runs, and only the
    // answer of the last one asked fills the list under the period's title.
    const int query = ++m_queries;
    const bool started = hud->showWhileExecuting(
        [session, baby, from, loaded] {
            // With no baby, loaded stays empty, the current rewards are kept, and they are only
            // regrouped.
            if (!baby)
                return;
            int64_t error = 0;
            *loaded = session->getBabyPrize(*baby, from, false, error);
        },
        [weak, loaded, query] {
            auto self = weak.lock();
            if (!self || query != self->m_queries)
                return;
            self->m_busy = false;
            // Only a loaded answer replaces the rewards. A failed load keeps the previous list.
            if (*loaded)
                self->m_prizes = std::move(**loaded);
            self->reCountPrize();
        },
        true);
    // When the overlay reports that it did not start the work, the busy state is cleared here.
    if (!started)
        m_busy = false;
}

// Returns the first member whose index matches, or nothing when none does.
std::optional<model::BabyInfo> BabyPrzeListViewController::babyForIndex(const model::Text& index) const
{
    for (const model::BabyInfo& b : m_members) {
        if (b.index == index)
            return b;
    }
    return std::nullopt;
}

// All three groupings are rebuilt on each load, so switching the segment only changes which one is
// shown and needs no new request.
void BabyPrzeListViewController::reCountPrize()
{
    m_nameDic.clear();
    m_dayDic.clear();
    m_prizeTypeDic.clear();
    for (model::Prize& prize : m_prizes) {
        // The matching member is attached to each reward, so its cell can show that baby's name
        // and picture.
        prize.baby = babyForIndex(prize.babyIndex);
        // A reward lacking a key is grouped under the empty text.
        const std::string nameKey =
            prize.baby && prize.baby->name ? *prize.baby->name : prize.babyIndex.value_or(std::string());
        m_nameDic.add(nameKey, prize);
        m_dayDic.add(prize.prizetime.value_or(std::string()), prize);
        m_prizeTypeDic.add(prize.prizename.value_or(std::string()), prize);
    }
    staModeSetting();
}

void BabyPrzeListViewController::staModeSetting()
{
    // Index 1 groups by date and index 2 by reward kind. Index 0, anything else, or no segment yet
    // groups by name.
    const int segment = m_segment ? m_segment->selectedSegmentIndex() : 0;
    // m_selectDic points at one of this controller's own members, so it stays valid for the
    // controller's lifetime.
    m_selectDic = segment == 1 ? &m_dayDic : segment == 2 ? &m_prizeTypeDic : &m_nameDic;
    if (m_table)
        m_table->reloadData();
}

void BabyPrzeListViewController::selectDate()
{
    ui::NavigationController* nav = navigationController();
    if (!nav)
        return;
    // The picker is handed this screen together with the current period and the parallel title and
    // day arrays.
    auto picker = std::make_shared<DatePickerViewController>();
    picker->setClassName("DatePickerViewController");
    picker->setPushController(shared_from_this());
    picker->setQueryDate(m_queryDate);
    picker->setTextArray(m_textArray);
    picker->setDateArray(m_dayArray);
    nav->pushViewController(picker, true);
}

void BabyPrzeListViewController::setChangedDate(const QString& value)
{
    // The new period is only recorded here. The query and the button title follow on the next
    // viewWillAppear. For example, "90" sets 90 days.
    m_needRefresh = true;
    m_queryDate = value.toInt();
}

int BabyPrzeListViewController::numberOfSections(ui::TableView&)
{
    // One section per grouping key. There are none before the first grouping.
    return m_selectDic ? static_cast<int>(m_selectDic->keys.size()) : 0;
}

int BabyPrzeListViewController::numberOfRows(ui::TableView&, int section)
{
    if (!m_selectDic || section < 0 || static_cast<size_t>(section) >= m_selectDic->keys.size())
        return 0;
    // at() cannot miss, because PrizeGroups::add puts each key into keys and rewards together.
    return static_cast<int>(m_selectDic->rewards.at(m_selectDic->keys[static_cast<size_t>(section)]).size());
}

ui::View* BabyPrzeListViewController::viewForHeader(ui::TableView&, int section)
{
    if (!m_selectDic || section < 0 || static_cast<size_t>(section) >= m_selectDic->keys.size())
        return nullptr;
    // A grey 22-point band whose label shows the group's key. A key that is the empty text gives
    // an empty label.
    auto* header = new ui::View(QRectF(0, 0, 300, 22));
    header->setBackgroundColor(colorFromHex(0xE9E9E9));
    auto* label = new ui::Label(QRectF(10, 0, 300, 22), header);
    label->setFont(ui::Label::systemFont(15));
    label->setTextColor(ui::grayColor());
    label->setBackgroundColor(Qt::transparent);
    label->setText(QString::fromStdString(m_selectDic->keys[static_cast<size_t>(section)]));
    return header;
}

ui::TableViewCell* BabyPrzeListViewController::cellForRow(ui::TableView& table, const ui::IndexPath& ip)
{
    const QString id = QStringLiteral("MoreLabelCell");
    // A reused cell of another class fails the cast and is replaced by a new MoreLabelCell.
    auto* cell = dynamic_cast<MoreLabelCell*>(table.dequeueReusableCell(id));
    if (!cell)
        cell = new MoreLabelCell(ui::TableViewCell::Style::Subtitle, id);
    if (!m_selectDic || ip.section < 0 || static_cast<size_t>(ip.section) >= m_selectDic->keys.size())
        return cell;
    const auto& rows = m_selectDic->rewards.at(m_selectDic->keys[static_cast<size_t>(ip.section)]);
    if (ip.row < 0 || static_cast<size_t>(ip.row) >= rows.size())
        return cell;
    const model::Prize& prize = rows[static_cast<size_t>(ip.row)];
    // A reward with no matching member is shown with empty baby details.
    const model::BabyInfo baby = prize.baby.value_or(model::BabyInfo{});
    cell->titleLabel()->setText(text(baby.name));
    cell->setSecondLabel(text(prize.prizename));
    cell->timeLabel()->setText(text(prize.prizetime));
    const std::string url = baby.avatarUrl.value_or(std::string());
    // The placeholder "no_pic_contact" is shown until the picture at the address arrives, and also
    // when there is no address.
    cell->setImageUrl(url, ui::Image::named(QStringLiteral("no_pic_contact")), m_env.imageDownloader);
    // A picture stored with the baby replaces the downloaded one. Otherwise a 50 × 50 best-fit
    // rule is registered for the address.
    if (baby.avatar)
        cell->avatarImageView()->setImage(toUiImage(*baby.avatar));
    else if (!url.empty())
        WebImageTransformManager::shareManager().setImageUrl(url, QSizeF(50, 50), WebImageTransformManager::BestFit);
    cell->detailTextLabel()->setTextColor(ui::grayColor());
    return cell;
}

} // namespace kv::school
