/*
 * Records an arrival or departure of the active baby on the attendance service. viewDidLoad builds
 * a two-section list and loadContacts fills its second section with the baby's family, choosing
 * the signed-in user in advance when they are in it. Section 0's rows set m_direct (0 入园, 1 出园)
 * and section 1's rows set m_selectIndex. commitPunchInfo sends the punch in an overlay's work
 * closure; on success the overlay shows a success picture and a Pause holds it for
 * kSuccessSeconds. Then kPunchSuccess is posted if the account is unchanged and the screen pops;
 * the destructor ends a running pause early.
 */
#include "Classes/school/PunchViewController.h"

#include "Classes/Web/WebErrorCodeParser.h"
#include "Classes/school/Overlay.h"
#include "Classes/school/PersonCell.h"
#include "Classes/school/SchoolScreens.h"
#include "Classes/session/DutyInfoManger.h"
#include "Classes/session/MyCameraUser.h"
#include "Classes/session/Notifications.h"
#include "Classes/shell/MainRootViewController.h"
#include "Classes/views/Toast.h"
#include "Classes/views/ViewAdditions.h"
#include "Platform/Core/Clock.h"
#include "Platform/Core/MainQueue.h"
#include "Platform/Core/NotificationCenter.h"
#include "Platform/UI/ImageView.h"
#include "Platform/UI/NavigationController.h"

#include <condition_variable>
#include <mutex>

namespace kv::school {

// Shared between this screen and the punch's work closure through a shared pointer, so it outlives
// the screen while the overlay's thread still waits on it.
struct PunchViewController::Pause {
    std::mutex mutex;
    std::condition_variable_any cv;
    bool ended = false; // guarded by mutex

    // The flag is set under the lock before notifying, so a waiter cannot miss the end.
    void end()
    {
        {
            std::lock_guard lock(mutex);
            ended = true;
        }
        cv.notify_all();
    }
    // The platform clock's time `seconds` from now.
    static platform::Clock::TimePoint deadline(double seconds)
    {
        // Converts fractional seconds to the clock's duration. For example, 2.0 gives a deadline 2
        // s after the monotonic now.
        return platform::deadlineAfter(
            platform::Clock::current().monotonicNow(),
            std::chrono::duration_cast<platform::Clock::Duration>(std::chrono::duration<double>(seconds)));
    }
    // Waits until `until` on the platform clock, or until end().
    void waitUntil(platform::Clock::TimePoint until)
    {
        std::unique_lock lock(mutex);
        // The predicate makes the wait end either at the deadline or once ended is set, and covers
        // spurious wakeups.
        platform::Clock::current().waitUntil(lock, cv, until, [this] { return ended; });
    }
};

PunchViewController::PunchViewController(ScreenServices env) : m_env(std::move(env)), m_pause(std::make_shared<Pause>())
{
    setClassName(kClassName);
}

PunchViewController::~PunchViewController()
{
    // The overlay's thread may be in the success pause; it joins when the view goes.
    m_pause->end();
    // The list is unhooked from this controller before it is destroyed, unless the list has
    // already gone.
    if (m_table) {
        m_table->setDataSource(nullptr);
        m_table->setTableDelegate(nullptr);
    }
}

void PunchViewController::viewDidLoad()
{
    setTitle(QStringLiteral("打卡"));
    navigationItem().rightBarButtonItem = std::make_shared<ui::BarButtonItem>(
        QStringLiteral("确定"), ui::BarButtonItem::Style::Bordered, [this] { commitPunchInfo(); });
    kv::setupBackItem(*this);
    m_table = addList(*this, this, this);
    m_contactrs.clear();
    // 0 selects 入园, the first row of section 0.
    m_direct = 0;
    // -1 means no family member is chosen, so the signed-in user is the one who punches.
    m_selectIndex = -1;
    loadContacts();
}

void PunchViewController::loadContacts()
{
    // Without a baby (a teacher may have none) there is no family to ask for.
    const std::optional<model::BabyInfo> baby = m_env.activeBaby();
    if (!baby)
        return;
    kv::MyCameraUser* session = &m_env.session();
    const std::string babyIndex = baby->index.value_or(std::string());
    auto members = std::make_shared<std::vector<model::PersonInfo>>();
    // The session's family list is one baby's: it answers this baby from it, and asks for
    // this baby's family when it holds another's.
    loadOverContainer<PunchViewController>(
        *this, QString::fromUtf8(kLoadingText),
        [session, babyIndex, members] {
            int64_t error = 0;
            if (auto list = session->getFamilyMembers(false, babyIndex, error))
                *members = std::move(*list);
        },
        [members, own = m_env.session().info().index](PunchViewController& s) {
            // Preselects the signed-in user's own row. For example, if they are the third member,
            // m_selectIndex becomes 2; if they are absent, it stays as it was.
            for (const model::PersonInfo& m : *members) {
                if (m.index.value_or(std::string()) == own)
                    s.m_selectIndex = static_cast<int64_t>(s.m_contactrs.size());
                s.m_contactrs.push_back(m);
            }
            if (s.m_table)
                s.m_table->reloadData();
        });
}

void PunchViewController::commitPunchInfo()
{
    const std::optional<model::BabyInfo> baby = m_env.activeBaby();
    if (!baby) {
        kv::Toast::showText(QString::fromUtf8(kNoBabyText));
        return;
    }
    // The signed-in user punches unless a valid family row is chosen.
    std::string person = m_env.session().info().index;
    if (m_selectIndex >= 0 && m_selectIndex < static_cast<int64_t>(m_contactrs.size()))
        person = m_contactrs[static_cast<size_t>(m_selectIndex)].index.value_or(std::string());
    const std::shared_ptr<kv::DutyInfoManger> duty = m_env.sharedAttendance();
    const std::string babyIndex = baby->index.value_or(std::string());
    const std::string direct = std::to_string(m_direct);
    // The code starts at -1, so a work closure that never ran counts as a failure.
    auto code = std::make_shared<int64_t>(-1);
    auto pause = m_pause;
    // The overlay only exists once commitOverContainer returns, so the work closure reaches it
    // through this holder, which is filled at the end. The QPointer turns a destroyed overlay into
    // null.
    auto hudHolder = std::make_shared<QPointer<ui::ProgressHUD>>();
    // The overlay covers the bar: "确定" and back wait for the answer, so one tap records
    // one punch; a punch recorded after the screen went still tells the main screen.
    ui::ProgressHUD* hud = commitOverContainer<PunchViewController>(
        *this, QString::fromUtf8(kPunchingText),
        [duty, babyIndex, direct, person, code, pause, hudHolder] {
            *code = duty->addAttendance(babyIndex, direct, person);
            // A refused punch returns at once, with no success picture and no pause.
            if (*code != 0)
                return;
            // The success picture goes up on the main thread; the pause, counted from
            // before it shows, keeps it there.
            const auto until = Pause::deadline(kSuccessSeconds);
            platform::MainQueue::post([hudHolder] {
                ui::ProgressHUD* h = hudHolder->data();
                if (!h)
                    return;
                h->setCustomView(new ui::ImageView(ui::Image::named(QStringLiteral("toastSucceedIcon.png"))));
                h->setMode(ui::ProgressHUD::Mode::CustomView);
                h->setLabelText(QString::fromUtf8(kPunchedText));
            });
            pause->waitUntil(until);
        },
        [code, center = &m_env.notifications(), session = &m_env.session(),
         account = m_env.session().currentAccount()] {
            // Posted only for a recorded punch, and only when the account is still the one signed
            // in at the tap.
            if (*code == 0 && !session->accountChanged(account))
                center->post(kv::kPunchSuccess);
        },
        [code](PunchViewController& s) {
            if (*code != 0) {
                // A refused punch says why and leaves the screen for another try.
                kv::Toast::showText(QString::fromStdString(kv::web::WebErrorCodeParser::errorDescription(*code)));
                return;
            }
            popIfOnTop(s);
        });
    *hudHolder = hud;
}

int PunchViewController::numberOfRows(ui::TableView&, int section)
{
    // Section 0 always has the two direction rows.
    return section == 0 ? 2 : static_cast<int>(m_contactrs.size());
}

double PunchViewController::heightForRow(ui::TableView&, const ui::IndexPath& ip)
{
    // Direction rows are 45 high and family rows use PersonCell's 65.
    return ip.section == 0 ? 45 : PersonCell::kRowHeight;
}

QString PunchViewController::titleForHeader(ui::TableView&, int section)
{
    return section == 1 ? QStringLiteral("选择打卡人") : QString();
}

ui::TableViewCell* PunchViewController::cellForRow(ui::TableView& table, const ui::IndexPath& ip)
{
    if (ip.section == 0) {
        const QString id = QStringLiteral("PunchDirectCell");
        ui::TableViewCell* cell = table.dequeueReusableCell(id);
        if (!cell)
            cell = new ui::TableViewCell(ui::TableViewCell::Style::Subtitle, id);
        cell->textLabel()->setText(ip.row == 0 ? QStringLiteral("入园") : QStringLiteral("出园"));
        cell->setAccessoryType(ip.row == m_direct ? ui::TableViewCell::Accessory::Checkmark
                                                  : ui::TableViewCell::Accessory::None);
        return cell;
    }
    auto* cell = dynamic_cast<PersonCell*>(table.dequeueReusableCell(QString::fromUtf8(PersonCell::kReuseIdentifier)));
    if (!cell)
        cell = new PersonCell();
    // The checkmark follows m_selectIndex, so with -1 no family row is marked.
    cell->setAccessoryType(ip.row == m_selectIndex ? ui::TableViewCell::Accessory::Checkmark
                                                   : ui::TableViewCell::Accessory::None);
    cell->setPerson(m_contactrs.at(static_cast<size_t>(ip.row)));
    return cell;
}

void PunchViewController::didSelectRow(ui::TableView& table, const ui::IndexPath& ip)
{
    table.deselectRow(ip, true);
    // A reference to the field the tapped section controls. Once a person is chosen, taps can
    // switch to another person but never back to none.
    int64_t& chosen = ip.section == 0 ? m_direct : m_selectIndex;
    if (ip.row == chosen)
        return;
    chosen = ip.row;
    // Redraws every checkmark from the new choice. A tap on the row already chosen returns earlier
    // without reloading.
    table.reloadData();
}

} // namespace kv::school
