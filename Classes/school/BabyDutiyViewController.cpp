/*
 * Shows one baby's punches, one table section per day of a chosen week, with week buttons "上一周",
 * "本周" and "下一周" above the table. m_weekNumber counts weeks back from the current one, and each
 * button changes it and calls load. load works out the week's days and, in runUnderOverlay's work
 * step, fetches the duty records from first to last day, plus the family members when the screen
 * appears; apply stores them on the screen and reloads the table. Cells match punches to a day by
 * their time's first ten characters and name the puncher from the family map; an active-baby
 * change reloads the shown week.
 */
#include "Classes/school/BabyDutiyViewController.h"
#include "Classes/school/SchoolScreens.h"

#include "Classes/school/Overlay.h"
#include "Classes/session/DutyInfoManger.h"
#include "Classes/session/MyCameraUser.h"
#include "Classes/session/Notifications.h"
#include "Classes/shell/MainRootViewController.h"
#include "Classes/views/ColorAdditions.h"
#include "Classes/views/MoreLabelCell.h"
#include "Classes/views/WebImageTransformManager.h"
#include "Platform/Core/Clock.h"
#include "Platform/Core/NotificationCenter.h"
#include "Platform/UI/Colors.h"
#include "Platform/UI/Label.h"
#include "Platform/UI/NavigationController.h"

#include <QDate>
#include <QLocale>

#include <chrono>
#include <cstdio>
#include <ctime>

namespace kv::school {

namespace {

using namespace std::chrono;

// Height of the week buttons' row; the table starts below it.
constexpr double kButtonBarHeight = 44;

// Today's calendar day in the phone's zone.
sys_days localToday()
{
    // Wall time from the platform clock, turned into the phone's local calendar day.
    const std::time_t t = system_clock::to_time_t(platform::Clock::current().wallNow());
    std::tm tm{};
    localtime_r(&t, &tm);
    // tm_year counts from 1900 and tm_mon from 0, hence the +1900 and +1.
    return sys_days(year{tm.tm_year + 1900} / month{static_cast<unsigned>(tm.tm_mon + 1)} /
                    day{static_cast<unsigned>(tm.tm_mday)});
}

// Zero-padded "yyyy-MM-dd", ten characters: the form getSectionDutiy compares against a punch
// time's first ten characters and changeTimeDateModel parses.
std::string dayText(sys_days d)
{
    const year_month_day ymd(d);
    char buf[16];
    std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
                  static_cast<unsigned>(ymd.day()));
    return buf;
}

} // namespace

BabyDutiyViewController::BabyDutiyViewController(ScreenServices env) : m_env(std::move(env))
{
    setClassName(kClassName);
}

BabyDutiyViewController::~BabyDutiyViewController()
{
    m_env.notifications().removeObserver(this);
    if (m_table) {
        m_table->setDataSource(nullptr);
        m_table->setTableDelegate(nullptr);
    }
}

// Oldest day first. For this week with todayNumber 3 (Wednesday) the backs run 2, 1, 0: Monday to
// today. Otherwise seven days: weeksBack 1 gives backs 9 down to 3, last week's Monday to Sunday;
// with weeksBack 0 the backs reach below 0, so the list runs ahead to this week's Sunday.
std::vector<std::string> BabyDutiyViewController::getWeekDateDetail(int64_t weeksBack, int64_t todayNumber,
                                                                    bool thisWeek)
{
    std::vector<std::string> out;
    const sys_days today = localToday();
    const auto before = [&](int64_t back) { return dayText(today - days(static_cast<days::rep>(back))); };
    if (thisWeek) {
        for (int64_t back = todayNumber - 1; back >= 0; --back)
            out.push_back(before(back));
        return out;
    }
    for (int64_t back = 7 * weeksBack + todayNumber - 1; back >= 7 * weeksBack + todayNumber - 7; --back)
        out.push_back(before(back));
    return out;
}

int64_t BabyDutiyViewController::weekdayNumberToday()
{
    // ISO numbering, Monday 1 to Sunday 7, which getWeekDateDetail uses to find Monday.
    return weekday(localToday()).iso_encoding();
}

// Each day as "yyyy-MM-dd" plus the locale's short weekday name; a day that does not parse gives
// an empty string, keeping positions aligned.
QStringList BabyDutiyViewController::changeTimeDateModel(const std::vector<std::string>& days)
{
    QStringList out;
    const QLocale locale;
    for (const std::string& d : days) {
        const QDate date = QDate::fromString(QString::fromStdString(d), QStringLiteral("yyyy-MM-dd"));
        out << (date.isValid() ? locale.toString(date, QStringLiteral("yyyy-MM-dd ddd")) : QString());
    }
    return out;
}

void BabyDutiyViewController::viewDidLoad()
{
    m_weekNumber = 0;
    m_thisWeek = false;
    // The observer is removed in the destructor.
    m_env.notifications().addObserver(kv::kChangeActiveBaby, this,
                                      [this](const platform::Notification&) { activeBabyChanged(); });
    ui::View* root = view();
    root->setBackgroundColor(Qt::white);
    const double w = root->bounds().width();
    // Three buttons, each a third of the width, at x 0, w/3 and 2w/3.
    auto makeButton = [&](const QString& title, double x, std::function<void()> action) {
        auto* b = new ui::Button(QRectF(x, 0, w / 3, kButtonBarHeight));
        b->setAutoresizingMask(ui::FlexibleWidth | ui::FlexibleLeftMargin | ui::FlexibleRightMargin);
        b->setTitle(title);
        b->setTitleColor(colorFromHex(0x1B90E9));
        b->setTitleFont(ui::Label::systemFont(15));
        b->addTarget(ui::ControlEvent::TouchUpInside, std::move(action));
        root->addSubview(b);
        return b;
    };
    m_lastWeek = makeButton(QStringLiteral("上一周"), 0, [this] { lastWeekButtouAction(); });
    m_thisWeekButton = makeButton(QStringLiteral("本周"), w / 3, [this] { thisWeekButtonAction(); });
    m_nextWeek = makeButton(QStringLiteral("下一周"), 2 * w / 3, [this] { nextWeekButtonAction(); });
    // The screen starts at the current week, so there is no next week to go to yet.
    m_nextWeek->setTitleColor(colorFromHex(0xBFBFBF), ui::StateDisabled);
    m_nextWeek->setEnabled(false);
    // Non-parents get "关闭", which dismisses the outer container.
    if (!m_env.parent()) {
        navigationItem().leftBarButtonItem = std::make_shared<ui::BarButtonItem>(
            QStringLiteral("关闭"), ui::BarButtonItem::Style::Bordered, [this] { cancel(); });
    }
    m_table = new ui::TableView(QRectF(0, kButtonBarHeight, w, root->bounds().height() - kButtonBarHeight));
    m_table->setAutoresizingMask(ui::FlexibleWidth | ui::FlexibleHeight);
    m_table->setDataSource(this);
    m_table->setTableDelegate(this);
    root->addSubview(m_table);
    m_familyDic.clear();
    // Today's weekday is read once here and used by every later load of this screen.
    m_todayNumber = weekdayNumberToday();
}

void BabyDutiyViewController::viewWillAppear(bool)
{
    // The week the buttons describe, not always the current one.
    load(QString::fromUtf8(kLoadingText), m_weekNumber, m_weekNumber == 0, true);
}

void BabyDutiyViewController::refreshAndHUD(int64_t weeksBack, bool thisWeek)
{
    // Week changes reuse the family read on appearing and ask only for punches.
    load(QStringLiteral("刷新中..."), weeksBack, thisWeek, false);
}

void BabyDutiyViewController::activeBabyChanged()
{
    // The screen's baby stays; its punches are read again under the overlay, off the
    // thread that posted.
    load(QString::fromUtf8(kLoadingText), m_weekNumber, m_weekNumber == 0, false);
}

void BabyDutiyViewController::load(const QString& label, int64_t weeksBack, bool thisWeek, bool family)
{
    // A notification can arrive before the view exists; nothing loads then.
    if (!isViewLoaded())
        return;
    // No baby gives nullopt; a baby without an index is asked for under an empty string.
    const std::optional<std::string> babyIndex =
        m_babyInfo ? std::optional<std::string>(m_babyInfo->index.value_or(std::string())) : std::nullopt;
    kv::MyCameraUser* session = &m_env.session();
    const std::shared_ptr<kv::DutyInfoManger> duty = m_env.sharedAttendance();
    const int64_t today = m_todayNumber;
    // Shared by the work step, which fills it, and the screen step, which moves it into the
    // screen.
    auto loaded = std::make_shared<Loaded>();
    runUnderOverlay<BabyDutiyViewController>(
        *this, view(), label,
        [=] {
            loaded->days = getWeekDateDetail(weeksBack, today, thisWeek);
            // Without a baby nothing is asked: every day shows that it has no punch.
            if (!babyIndex || loaded->days.empty())
                return;
            int64_t error = 0;
            if (family)
                loaded->family = session->getFamilyMembers(true, *babyIndex, error);
            // The punches of the whole range, from the list's first day to its last.
            loaded->duty = duty->getDutyArray(*babyIndex, loaded->days.front(), loaded->days.back(), true, error);
        },
        [loaded](BabyDutiyViewController& s) { s.apply(*loaded); });
}

void BabyDutiyViewController::apply(Loaded& loaded)
{
    // Family members merge into the map by index, so people from earlier loads stay; a member
    // without an index is keyed by "".
    if (loaded.family) {
        for (model::PersonInfo& p : *loaded.family)
            m_familyDic[p.index.value_or(std::string())] = std::move(p);
    }
    m_weekDateTime = std::move(loaded.days);
    // Replaced even when empty or absent, so a load without a baby clears the previous punches.
    m_dutyArray = std::move(loaded.duty);
    if (m_table)
        m_table->reloadData();
}

void BabyDutiyViewController::lastWeekButtouAction()
{
    // Going back enables "下一周" and leaves current-week mode, so full seven-day weeks are shown.
    ++m_weekNumber;
    m_nextWeek->setEnabled(true);
    m_thisWeek = false;
    refreshAndHUD(m_weekNumber, m_thisWeek);
}

void BabyDutiyViewController::nextWeekButtonAction()
{
    // Already at the current week: nothing newer to show.
    if (m_weekNumber <= 0)
        return;
    // Reaching week 0 disables "下一周" and switches to current-week mode, listing days up to today
    // only.
    if (--m_weekNumber == 0) {
        m_nextWeek->setEnabled(false);
        m_thisWeek = true;
    }
    refreshAndHUD(m_weekNumber, m_thisWeek);
}

void BabyDutiyViewController::thisWeekButtonAction()
{
    m_weekNumber = 0;
    m_thisWeek = true;
    m_nextWeek->setEnabled(false);
    refreshAndHUD(0, true);
}

void BabyDutiyViewController::cancel()
{
    ui::ViewController* presented =
        navigationController() ? static_cast<ui::ViewController*>(navigationController()) : this;
    presented->dismissViewController(true);
}

std::vector<model::DutyInfo> BabyDutiyViewController::getSectionDutiy(int section) const
{
    std::vector<model::DutyInfo> out;
    // Empty when no punches are loaded or the section has no day.
    if (!m_dutyArray || section < 0 || section >= static_cast<int>(m_weekDateTime.size()))
        return out;
    const std::string& dayOf = m_weekDateTime[static_cast<size_t>(section)];
    for (const model::DutyInfo& d : *m_dutyArray) {
        const std::string t = d.punchedtime.value_or(std::string());
        // Times shorter than ten characters never match any day.
        if (t.size() >= 10 && t.compare(0, 10, dayOf) == 0)
            out.push_back(d);
    }
    return out;
}

int BabyDutiyViewController::numberOfRows(ui::TableView&, int section)
{
    // At least one row, so a day without punches shows the kNoPunchText row.
    return std::max<int>(1, static_cast<int>(getSectionDutiy(section).size()));
}

ui::View* BabyDutiyViewController::viewForHeader(ui::TableView& table, int section)
{
    const double w = table.bounds().width();
    auto* header = new ui::View(QRectF(0, 0, w, 22));
    header->setBackgroundColor(colorFromHex(0xE9E9E9));
    auto* label = new ui::Label(QRectF(10, 0, w, 22));
    label->setFont(ui::Label::systemFont(14));
    label->setTextColor(ui::grayColor());
    label->setBackgroundColor(Qt::transparent);
    // The header stays blank for a section with no day in the list.
    if (section >= 0 && section < static_cast<int>(m_weekDateTime.size()))
        label->setText(changeTimeDateModel({m_weekDateTime[static_cast<size_t>(section)]}).value(0));
    header->addSubview(label);
    return header;
}

ui::TableViewCell* BabyDutiyViewController::cellForRow(ui::TableView& table, const ui::IndexPath& ip)
{
    // Two kinds of cell with their own reuse ids: the plain no-punch cell and the punch cell.
    const std::vector<model::DutyInfo> punches = getSectionDutiy(ip.section);
    if (punches.empty()) {
        const QString id = QStringLiteral("cellID");
        ui::TableViewCell* cell = table.dequeueReusableCell(id);
        if (!cell)
            cell = new ui::TableViewCell(ui::TableViewCell::Style::Default, id);
        cell->textLabel()->setFont(ui::Label::systemFont(15));
        cell->textLabel()->setText(QString::fromUtf8(kNoPunchText));
        return cell;
    }
    const QString id = QStringLiteral("babyIdentifier");
    auto* cell = dynamic_cast<kv::MoreLabelCell*>(table.dequeueReusableCell(id));
    // The right-hand label is added only when the cell is made; a reused cell finds it again by
    // kPunchLabelTag.
    if (!cell) {
        cell = new kv::MoreLabelCell(ui::TableViewCell::Style::Subtitle, id);
        cell->setFrame(QRectF(0, 0, table.bounds().width(), 60));
        auto* extra = new ui::Label(QRectF(cell->bounds().width() - 100, 0, 85, 60));
        extra->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
        extra->setBackgroundColor(Qt::transparent);
        extra->setTag(kPunchLabelTag);
        extra->setFont(ui::Label::systemFont(16));
        extra->setAutoresizingMask(ui::FlexibleLeftMargin);
        cell->contentView()->addSubview(extra);
    }
    // The row is clamped to the last punch, so a row past the list repeats the last one.
    const model::DutyInfo& punch = punches.at(static_cast<size_t>(std::min<int>(ip.row, punches.size() - 1)));
    auto* extra = dynamic_cast<ui::Label*>(cell->contentView()->viewWithTag(kPunchLabelTag));
    if (extra)
        extra->setText(QString());
    model::PersonInfo person;
    // A puncher missing from the family map leaves an empty person: the title shows "打卡人:" alone
    // and the placeholder picture.
    if (auto it = m_familyDic.find(punch.punchPersonIndex.value_or(std::string())); it != m_familyDic.end())
        person = it->second;
    const QString name = text(person.name);
    cell->titleLabel()->setText(name.isEmpty() ? QStringLiteral("打卡人:") : QStringLiteral("打卡人:%1").arg(name));
    const std::string url = person.avatarUrl.value_or(std::string());
    if (!url.empty())
        kv::WebImageTransformManager::shareManager().setImageUrl(url, QSizeF(50, 50), 1);
    cell->setImageUrl(url, ui::Image::named(QStringLiteral("no_pic_contact")), m_env.imageDownloader);
    cell->setSecondLabel(QStringLiteral("打卡%1").arg(text(punch.punchedtime)));
    cell->secLabel()->setFont(ui::Label::systemFont(13));
    cell->secLabel()->setTextColor(ui::grayColor());
    if (extra)
        extra->setText(punch.direct == 0 ? QStringLiteral("入园") : QStringLiteral("出园"));
    return cell;
}

} // namespace kv::school
