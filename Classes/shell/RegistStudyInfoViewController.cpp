/*
 * Builds two grouped sections of one row each, school then class, in viewDidLoad. Selecting either
 * presents the services' "SchoolViewController" in its own navigation container, told whether to
 * show the school name. The footer under the second section holds the commit button, which pops to
 * the root and posts the configuration-complete notification. The controller is the table's data
 * source and delegate, and unhooks both in its destructor.
 */
#include "Classes/shell/RegistStudyInfoViewController.h"

#include "Classes/session/MyCameraUser.h"
#include "Classes/session/Notifications.h"
#include "Classes/shell/LoginViewController.h"
#include "Classes/shell/ShellViews.h"
#include "Classes/views/ScreenReceivers.h"
#include "Platform/Core/Log.h"
#include "Platform/Core/MainQueue.h"
#include "Platform/Core/NotificationCenter.h"
#include "Platform/UI/Button.h"
#include "Platform/UI/Image.h"
#include "Platform/UI/Label.h"
#include "Platform/UI/NavigationController.h"

namespace kv::shell {

namespace {
const QString kRegistStudyInfoCellIdentifier = QStringLiteral("Regist");
} // namespace

RegistStudyInfoViewController::RegistStudyInfoViewController() : RegistStudyInfoViewController(ScreenServices{}) {}

RegistStudyInfoViewController::RegistStudyInfoViewController(ScreenServices services) : m_services(std::move(services))
{}

RegistStudyInfoViewController::~RegistStudyInfoViewController()
{
    // The table is held by QPointer, so this runs only while it still exists; clearing both links
    // stops it calling back into a destroyed controller.
    if (m_tableView) {
        m_tableView->setDataSource(nullptr);
        m_tableView->setTableDelegate(nullptr);
    }
}

kv::MyCameraUser& RegistStudyInfoViewController::user() const
{
    return m_services.session();
}

void RegistStudyInfoViewController::viewDidLoad()
{
    ui::View* root = view();
    // The footer is made once here; viewForFooter only resizes and returns it.
    const FooterButton footer = makeFooterButton(root->bounds().width(), QStringLiteral("提交"));
    m_footer = footer.footer;
    m_commitButton = footer.button;
    m_commitButton->setObjectName(QStringLiteral("commitButton"));
    m_commitButton->addTarget(ui::ControlEvent::TouchUpInside, [this] { commit(); });

    m_tableView = new ui::TableView(root->bounds(), ui::TableView::Style::Grouped, root);
    m_tableView->setAutoresizingMask(ui::FlexibleWidth | ui::FlexibleHeight);
    m_tableView->setDataSource(this);
    m_tableView->setTableDelegate(this);
    m_tableView->reloadData();
    fetchSchoolInfo();
}

void RegistStudyInfoViewController::fetchSchoolInfo()
{
    // The answer is not used: the step shows no school of its own.
    (void)user().getSchool(user().phoneNum());
}

ui::TableViewCell* RegistStudyInfoViewController::cellForRow(ui::TableView& table, const ui::IndexPath& ip)
{
    ui::TableViewCell* cell = table.dequeueReusableCell(kRegistStudyInfoCellIdentifier);
    // A reused cell gets every field set again below, so it carries nothing over from its last
    // row.
    if (!cell) cell = new ui::TableViewCell(ui::TableViewCell::Style::Value1, kRegistStudyInfoCellIdentifier);
    cell->setSelectionStyle(ui::TableViewCell::SelectionStyle::None);
    cell->textLabel()->setBackgroundColor(Qt::transparent);
    cell->setAccessoryType(ui::TableViewCell::Accessory::DisclosureIndicator);
    // Section 0 is the school row; any other section is the class row.
    cell->textLabel()->setText(ip.section == 0 ? QStringLiteral("学校") : QStringLiteral("班级"));
    cell->detailTextLabel()->setText(QStringLiteral("未选择"));
    return cell;
}

ui::View* RegistStudyInfoViewController::viewForFooter(ui::TableView& table, int section)
{
    // Only section 1 gets the footer, matching its 80-point height in heightForFooter; the width
    // follows the table's bounds on each call.
    if (section != 1 || !m_footer) return nullptr;
    m_footer->setFrame(QRectF(0, 0, table.bounds().width(), 80));
    return m_footer;
}

void RegistStudyInfoViewController::didSelectRow(ui::TableView& table, const ui::IndexPath& ip)
{
    table.deselectRow(ip, true);
    if (ip.section == 0)
        showSchoolInfoView(true);
    else if (ip.section == 1)
        showSchoolInfoView(false);
}

void RegistStudyInfoViewController::showSchoolInfoView(bool showSchoolName)
{
    auto chooser = m_services.screen("SchoolViewController");
    // An unknown screen name gives no chooser and the tap does nothing; a chooser that is not a
    // ShowSchoolNameReceiver is still presented, without the flag.
    if (!chooser) return;
    if (auto* r = dynamic_cast<kv::ShowSchoolNameReceiver*>(chooser.get())) r->setShowSchoolName(showSchoolName);
    presentViewController(std::make_shared<ui::NavigationController>(chooser), true);
}

void RegistStudyInfoViewController::commit()
{
    if (auto* nav = navigationController()) {
        // The popped screens (this one among them) go once this touch has ended.
        auto popped = nav->popToRootViewController(true);
        platform::MainQueue::post([popped = std::move(popped)] {});
    }
    // Posted whether or not there was a navigation controller to pop.
    platform::NotificationCenter::defaultCenter().post(kNotificationConfigComplete);
}

} // namespace kv::shell
