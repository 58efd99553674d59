/*
 * Runs the daily cookbook screen: a table with one section per day, newest first, and four grid
 * rows per day. Day data is kept in m_localCookbooks by "yyyy-MM-dd" key. fillSortMoments turns
 * those keys into the section order m_dateKeys and records the oldest day in m_lastRecordDate,
 * which is where paging back starts. Queries run one at a time on a serial queue, and their
 * replies are applied on the main queue through a weak pointer. A refresh replaces the days kept,
 * while a load-more merges into them. Rows pass taps back here, and a tapped dish opens the detail
 * overlay.
 */
#include "Classes/school/CookbookViewController.h"

#include "Classes/Categories/DateAdditions.h"
#include "Classes/model/BabyInfoManager.h"
#include "Classes/school/CookDetailView.h"
#include "Classes/session/Notifications.h"
#include "Classes/views/ColorAdditions.h"
#include "Classes/views/ViewAdditions.h"
#include "Platform/Core/Clock.h"
#include "Platform/Core/MainQueue.h"
#include "Platform/Core/NotificationCenter.h"
#include "Platform/Core/SerialQueue.h"
#include "Platform/UI/NavigationController.h"

#include <QDate>
#include <QLocale>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <optional>
#include <string>

namespace kv::school {

namespace {

// Both the day keys and the query range use this pattern; because every field is zero-padded,
// comparing or sorting the keys as text orders them as dates.
constexpr const char* kDay = "yyyy-MM-dd";
constexpr std::chrono::days kThirtyDays{30};
constexpr std::chrono::days kWeek{7};
constexpr std::chrono::days kOneDay{1};

std::string today()
{
    // The phone's wall-clock day, formatted like the keys, so isToday and the query ranges compare
    // directly.
    return stringFromDateFormat(platform::Clock::current().wallNow(), kDay);
}

// The calendar day `days` before the day `text` ("yyyy-MM-dd"), or none when the text
// names no day. Counted in days of the calendar, not in seconds from local midnight: in
// a zone with summer time a day has 23 or 25 hours, so 86,400 s before a midnight can be
// in the day before the day before (and in some zones a day's midnight never happens).
std::optional<std::string> dayBefore(const std::string& text, std::chrono::days days)
{
    // Only exactly ten characters with dashes at positions 4 and 7 are accepted; kNoDay and an
    // empty string both give none.
    if (text.size() != 10 || text[4] != '-' || text[7] != '-')
        return std::nullopt;
    int fields[3] = {0, 0, 0};
    const std::size_t starts[3] = {0, 5, 8}, lengths[3] = {4, 2, 2};
    for (int f = 0; f < 3; ++f) {
        for (std::size_t i = starts[f]; i < starts[f] + lengths[f]; ++i) {
            if (text[i] < '0' || text[i] > '9')
                return std::nullopt;
            // Builds each field digit by digit; any non-digit in the year, month or day gives
            // none.
            fields[f] = fields[f] * 10 + (text[i] - '0');
        }
    }
    const std::chrono::year_month_day day{std::chrono::year{fields[0]},
                                          std::chrono::month{static_cast<unsigned>(fields[1])},
                                          std::chrono::day{static_cast<unsigned>(fields[2])}};
    // Rejects a month or day out of range, such as month 13 or day 31 in a 30-day month.
    if (!day.ok())
        return std::nullopt;
    // Subtracting whole days from sys_days crosses month and year ends correctly: the first day of
    // a month minus one day gives the last day of the month before.
    const std::chrono::year_month_day before{std::chrono::sys_days{day} - days};
    char out[16];
    std::snprintf(out, sizeof out, "%04d-%02u-%02u", static_cast<int>(before.year()),
                  static_cast<unsigned>(before.month()), static_cast<unsigned>(before.day()));
    return std::string(out);
}

} // namespace

// One queue per screen, so its queries run in the order they are asked.
CookbookViewController::CookbookViewController(ScreenServices env) : m_env(std::move(env))
{
    m_queue = std::make_unique<platform::SerialQueue>("cookbookQuery");
}

CookbookViewController::~CookbookViewController()
{
    platform::MainQueue::cancel(this);
    // The observer is registered in viewWillAppear, so it is removed only if that ever ran.
    if (m_observing) {
        m_env.notifications().removeObserver(this);
    }
    if (m_table) {
        m_table->setDataSource(nullptr);
        m_table->setTableDelegate(nullptr);
    }
    platform::SerialQueue::destroyLater(std::move(m_queue));
}

MyCameraUser& CookbookViewController::user() const
{
    return m_env.session();
}

void CookbookViewController::viewDidLoad()
{
    setupBackItem(*this);
    setTitle(QString::fromUtf8(kTitle));
    ui::View* root = view();
    m_table = new ui::TableView(root->bounds());
    m_table->setAutoresizingMask(ui::FlexibleWidth | ui::FlexibleHeight);
    m_table->setBackgroundColor(Qt::transparent);
    m_table->setSeparatorStyle(ui::TableView::SeparatorStyle::None);
    m_table->setDataSource(this);
    m_table->setTableDelegate(this);
    root->addSubview(m_table);
    setupLoadMoreHeadView(m_table);
    setupRefreshHeadView(m_table);
}

// Runs on every appearance. A cache kept by the session fills the table without a query; only an
// empty cache asks the server.
void CookbookViewController::viewWillAppear(bool)
{
    // Set to an empty string, not left unset. The next fillSortMoments then always records the
    // oldest day as the paging anchor.
    m_lastRecordDate = std::string();
    CookbookDic cached = user().cacheCookbooks();
    if (!cached.empty()) {
        m_localCookbooks = std::move(cached);
        fillSortMoments();
    } else {
        refresh();
    }
    if (m_table)
        m_table->reloadData();
    // Registers once, however often the screen appears.
    if (!m_observing) {
        m_observing = true;
        m_env.notifications().addObserver(kChangeActiveBaby, this, [this](const platform::Notification&) {
            // Posted on the main thread by the baby switcher.
            activeBabyChanged();
        });
    }
}

std::pair<std::string, std::string> CookbookViewController::queryOwner() const
{
    // A parent asks by the active baby's index and sends no school. Any other client kind asks by
    // its school index and sends no baby. With no active baby, or a baby without an index, the
    // baby argument is empty.
    if (m_env.kind() == kClientKindParent) {
        const std::optional<model::BabyInfo> baby = m_env.activeBaby();
        return {baby && baby->index ? *baby->index : std::string(), std::string()};
    }
    return {std::string(), user().info().schoolIndex};
}

void CookbookViewController::refresh()
{
    reset();
    m_lastRecordDate = std::string();
    const std::string to = today();
    // The range is the 30 days before today up to today. If today cannot be read as a day, the
    // range falls back to today alone.
    query(dayBefore(to, kThirtyDays).value_or(to), to, false);
}

// Returning false tells the paging view that nothing was started.
bool CookbookViewController::loadMoreScrollTotop()
{
    if (loadingMoreMessage())
        return false;
    const std::string anchor = m_lastRecordDate.value_or(std::string());
    // Needs a readable anchor. An empty string, before any days were shown, gives none, and so
    // does kNoDay.
    const std::optional<std::string> from = dayBefore(anchor, kWeek);
    if (!from) {
        // Nothing shown to page back from.
        return false;
    }
    setLoadingMoreMessage(true);
    // Asks for the seven days before the oldest day shown, excluding that day itself; an oldest
    // day D gives D−7 to D−1.
    query(*from, dayBefore(anchor, kOneDay).value_or(*from), true);
    return true;
}

void CookbookViewController::query(const std::string& from, const std::string& to, bool merge)
{
    // Named copies: a lambda captures variables, not a structured binding's names.
    const auto owner = queryOwner();
    const std::string baby = owner.first;
    const std::string school = owner.second;
    MyCameraUser* session = &user();
    // The worker and the reply hold only a weak pointer, so a screen closed while a query runs is
    // not kept alive, and the reply is dropped.
    std::weak_ptr<CookbookViewController> weak = std::static_pointer_cast<CookbookViewController>(shared_from_this());
    // Counted before the async call and decremented only when the reply is applied to a living
    // screen.
    ++m_pending;
    m_queue->async([weak, session, baby, school, from, to, merge] {
        int64_t error = 0;
        std::optional<CookbookDic> days = session->getCookbookBabyIndex(baby, school, from, to, false, error);
        // A failed query keeps the days shown; a reply without content has none.
        const bool failed = error != 0;
        platform::MainQueue::post([weak, days = std::move(days), failed, merge]() mutable {
            auto self = weak.lock();
            if (!self)
                return;
            --self->m_pending;
            if (!failed) {
                // A refresh replaces every day kept, while a load-more only adds to it. Either
                // way, a day in the reply overwrites the same day already kept.
                if (!merge)
                    self->m_localCookbooks.clear();
                if (days) {
                    for (auto& [day, kinds] : *days)
                        self->m_localCookbooks[day] = std::move(kinds);
                }
            }
            if (merge) {
                // Rows change without animation on this platform.
                if (!failed)
                    self->fillSortMoments();
                if (self->m_table)
                    self->m_table->reloadData();
                self->setLoadingMoreMessage(false);
            } else {
                // A refresh always rebuilds the day list, even after a failure. The kept days are
                // unchanged then, but the paging anchor is set again from them.
                self->fillSortMoments();
                if (self->m_table)
                    self->m_table->reloadData();
                self->refreshComplete();
            }
        });
    });
}

void CookbookViewController::fillSortMoments()
{
    m_dateKeys.clear();
    for (const auto& entry : m_localCookbooks)
        m_dateKeys.push_back(entry.first);
    // Sorted newest first. Because the keys are zero-padded, sorting the text gives date order.
    std::sort(m_dateKeys.begin(), m_dateKeys.end(), std::greater<>());
    if (m_dateKeys.empty())
        return;
    // kNoDay sorts below any real day, so if present it is always the oldest.
    const std::string& oldest = m_dateKeys.back();
    // If paging brought nothing older than the last anchor, or the oldest entry is kNoDay, paging
    // ends and the anchor stays where it was.
    if ((m_lastRecordDate && *m_lastRecordDate == oldest) || oldest == kNoDay) {
        endLoad();
        return;
    }
    m_lastRecordDate = oldest;
}

void CookbookViewController::activeBabyChanged()
{
    if (m_table)
        m_table->reloadData();
}

// Row r of a section maps to dish type key 2r, so rows 0 to 3 read the types "0", "2", "4" and
// "6". A missing day or missing type gives null.
const std::vector<model::CookbookInfo>* CookbookViewController::dishesFor(const ui::IndexPath& ip) const
{
    if (ip.section < 0 || static_cast<size_t>(ip.section) >= m_dateKeys.size())
        return nullptr;
    auto day = m_localCookbooks.find(m_dateKeys[static_cast<size_t>(ip.section)]);
    if (day == m_localCookbooks.end())
        return nullptr;
    auto kind = day->second.find(std::to_string(2 * ip.row));
    return kind == day->second.end() ? nullptr : &kind->second;
}

double CookbookViewController::heightForRow(ui::TableView&, const ui::IndexPath& ip)
{
    const std::vector<model::CookbookInfo>* dishes = dishesFor(ip);
    // A dish type with no dishes gets a zero-height row instead of being removed, so every day
    // keeps its four rows.
    if (!dishes || dishes->empty())
        return 0;
    return CookbookCell::calculateConentHeight(*dishes);
}

ui::TableViewCell* CookbookViewController::cellForRow(ui::TableView& table, const ui::IndexPath& ip)
{
    auto* cell =
        dynamic_cast<CookbookCell*>(table.dequeueReusableCell(QString::fromLatin1(CookbookCell::kReuseIdentifier)));
    if (!cell)
        cell = new CookbookCell();
    const std::vector<model::CookbookInfo>* dishes = dishesFor(ip);
    // A missing type gives the cell an empty list. The cell then skips relayout and keeps its old
    // grid, which the zero row height hides.
    cell->setCookInfos(dishes ? *dishes : std::vector<model::CookbookInfo>{});
    cell->setCookDelegate(this);
    cell->setSelectionStyle(ui::TableViewCell::SelectionStyle::None);
    // Building any row of the last section calls beginLoad.
    if (static_cast<size_t>(ip.section) + 1 == m_dateKeys.size())
        beginLoad();
    cell->setNeedsLayout();
    return cell;
}

QString CookbookViewController::headerText(const std::string& day)
{
    // Dates are parsed here with Qt, independent of dayBefore. A key that does not read, such as
    // kNoDay, is shown as is.
    const QDate date = QDate::fromString(QString::fromStdString(day), QStringLiteral("yyyy-MM-dd"));
    if (!date.isValid())
        return QString::fromStdString(day);
    // Uses the default locale, so the short weekday name follows the phone's language.
    return QLocale().toString(date, QStringLiteral("MM-dd ddd"));
}

bool CookbookViewController::isToday(const std::string& day)
{
    return day == today();
}

ui::View* CookbookViewController::viewForHeader(ui::TableView&, int section)
{
    if (section < 0 || static_cast<size_t>(section) >= m_dateKeys.size())
        return nullptr;
    const std::string& day = m_dateKeys[static_cast<size_t>(section)];
    // A new label is built each time a header is asked for; the table's header height, not this
    // frame, sets how tall it shows.
    auto* label = new ui::Label(QRectF(0, 0, 320, 30));
    label->setText(headerText(day));
    label->setFont(ui::Label::systemFont(14));
    label->setTextColor(Qt::white);
    label->setBackgroundColor(colorFromHex(isToday(day) ? kTodayColour : kDayColour));
    return label;
}

void CookbookViewController::willDisplayCell(ui::TableView&, ui::TableViewCell& cell, const ui::IndexPath&)
{
    // The rows are white while the table behind them is transparent, so the headers and the gaps
    // between sections show the background.
    cell.setBackgroundColor(Qt::white);
}

void CookbookViewController::loadCookDetail(const model::CookbookInfo& dish)
{
    // Put on the navigation controller's view when there is one, so the overlay covers the
    // navigation bar as well as the table.
    ui::View* host = navigationController() ? navigationController()->view() : view();
    auto* overlay = new CookDetailView(m_env);
    overlay->showCookDetail(dish, host);
}

} // namespace kv::school
