/*
 * Builds the settings menu as a grouped table of three sections and sends each tapped row to its
 * action. Row titles come from m_textArray, filled in viewDidLoad. numberOfRows hides the baby
 * switch and the moments filter when m_services has no parent, so such a user sees no rows in
 * section 0 and one row in section 1. Screens are made by class name through m_services; some are
 * pushed onto the current navigation stack, and others are wrapped in a RootNavViewController and
 * presented. The moments filter is kept in user defaults as an index into m_filterArray, and
 * choosing one posts a notification.
 */
#include "Classes/shell/MoreViewController.h"

#include "Classes/model/BabyInfoManager.h"
#include "Classes/services/ApplicationState.h"
#include "Classes/session/MyCameraUser.h"
#include "Classes/session/Notifications.h"
#include "Classes/shell/BabyInfoListView.h"
#include "Classes/shell/RootNavViewController.h"
#include "Classes/views/ColorAdditions.h"
#include "Classes/views/ScreenReceivers.h"
#include "Classes/views/SourceViewController.h"
#include "Classes/views/ViewAdditions.h"
#include "Platform/Core/Log.h"
#include "Platform/Core/NotificationCenter.h"
#include "Platform/Core/UserDefaults.h"
#include "Platform/UI/Application.h"
#include "Platform/UI/Label.h"
#include "Platform/UI/NavigationController.h"

namespace kv::shell {

namespace {
const QString kMoreCellIdentifier = QStringLiteral("CameraList");

} // namespace

MoreViewController::MoreViewController() : MoreViewController(ScreenServices{}) {}

MoreViewController::MoreViewController(ScreenServices services) : m_services(std::move(services))
{
    setTitle(QStringLiteral("设置"));
    tabBarItem().imageName = QStringLiteral("tabbar_setting_sel.png");
    tabBarItem().selectedImageName = QStringLiteral("tabbar_setting.png");
}

// Detaches the table's data source and delegate so the table cannot call back into a destroyed
// screen. The QPointer is null if the table was deleted first, and then nothing is done.
MoreViewController::~MoreViewController()
{
    if (m_tableView) {
        m_tableView->setDataSource(nullptr);
        m_tableView->setTableDelegate(nullptr);
    }
}

platform::UserDefaults& MoreViewController::defaults() const
{
    return m_services.defaults();
}

kv::model::BabyInfoManager& MoreViewController::babyStore() const
{
    return m_services.babyStore();
}

// The table fills the root view and resizes with it. m_textArray and m_filterArray are filled
// before reloadData, since cellForRow and filterSetting read them.
void MoreViewController::viewDidLoad()
{
    kv::setupBackItem(*this);
    // An opaque bar over the menu.
    setNavigationBarTranslucent(false);
    ui::View* root = view();
    root->setBackgroundColor(kv::colorFromHex(0xEDEDED));
    m_tableView = new ui::TableView(root->bounds(), ui::TableView::Style::Grouped, root);
    m_tableView->setObjectName(QStringLiteral("aTableView"));
    m_tableView->setAutoresizingMask(ui::FlexibleWidth | ui::FlexibleHeight);
    m_tableView->setBackgroundColor(Qt::transparent);
    m_tableView->setSeparatorColor(kv::colorFromHex(0xE6E6E6));
    m_tableView->setSeparatorInset(ui::EdgeInsets{});
    // Row titles section by section, in the order didSelectRow maps them: section 0 is the baby
    // switch, section 1 is the password change then the filter, and section 2 is about then
    // sign-out.
    m_textArray = {{QStringLiteral("孩子切换")},
                   {QStringLiteral("修改密码"), QStringLiteral("精彩瞬间过滤")},
                   {QStringLiteral("关于我们"), QStringLiteral("退出")}};
    m_filterArray = {QStringLiteral("显示所有人"), QStringLiteral("只显示本学校"), QStringLiteral("只显示本班级")};
    m_tableView->setDataSource(this);
    m_tableView->setTableDelegate(this);
    m_tableView->reloadData();
}

// Without a parent, section 0 is empty and section 1 keeps only its first row, the password
// change, so the filter row (row 1) never appears.
int MoreViewController::numberOfRows(ui::TableView&, int section)
{
    switch (section) {
    case 0: return m_services.parent() ? 1 : 0;
    case 1: return m_services.parent() ? 2 : 1;
    case 2: return 2;
    default: return 0;
    }
}

ui::TableViewCell* MoreViewController::cellForRow(ui::TableView& table, const ui::IndexPath& ip)
{
    // Every row shares one reuse identifier and style, so a reused cell gets its accessory, font
    // and text set again here.
    ui::TableViewCell* cell = table.dequeueReusableCell(kMoreCellIdentifier);
    if (!cell) cell = new ui::TableViewCell(ui::TableViewCell::Style::Default, kMoreCellIdentifier);
    cell->setAccessoryType(ui::TableViewCell::Accessory::DisclosureIndicator);
    cell->textLabel()->setFont(ui::Label::systemFont(17));
    // An out-of-range section gives an empty title. QStringList::value also gives an empty string
    // for a row past the end of its section's list.
    const bool known = ip.section >= 0 && ip.section < static_cast<int>(m_textArray.size());
    cell->textLabel()->setText(known ? m_textArray[ip.section].value(ip.row) : QString());
    return cell;
}

void MoreViewController::didSelectRow(ui::TableView& table, const ui::IndexPath& ip)
{
    // Deselects with animation, then runs the action. The row indices match numberOfRows, which
    // keeps the password change at section 1, row 0 even for non-parents.
    table.deselectRow(ip, true);
    switch (ip.section) {
    case 0: switchBabyInfo(); break;
    case 1: ip.row == 0 ? modifyPwdViewController() : filterSetting(); break;
    case 2: ip.row == 0 ? aboutView() : loginOut(); break;
    default: break;
    }
}

void MoreViewController::switchBabyInfo()
{
    // With exactly one baby, a notice is shown with no delegate, so its buttons lead nowhere. Any
    // other count, zero included, opens the list panel.
    if (babyStore().babys().size() == 1) {
        auto* alert = new ui::AlertView(QStringLiteral("提示"), QStringLiteral("当前只查询一个孩子记录。"), nullptr,
                                        QStringLiteral("取消"), {QStringLiteral("确定")});
        alert->setTag(kOneBabyAlertTag);
        alert->show();
        return;
    }
    // The panel goes over the window's root screen so it covers the whole app. Without a root
    // screen it falls back to this screen's view.
    ui::ViewController* rootScreen = ui::Application::shared().window().rootViewController();
    ui::View* over = rootScreen ? rootScreen->view() : view();
    auto* panel = new BabyInfoListView(over, m_services.babies);
    panel->show();
}

void MoreViewController::presentInNewContainer(const char* className,
                                               const std::function<void(ui::ViewController&)>& configure)
{
    // An unknown class name yields no screen, and nothing is presented. configure runs before
    // presenting, so a receiver gets its data before the screen appears.
    auto screen = m_services.screen(className);
    if (!screen) return;
    if (configure) configure(*screen);
    ui::ViewController* from = navigationController();
    if (!from) from = this;
    from->presentViewController(std::make_shared<RootNavViewController>(screen), true);
}

void MoreViewController::modifyPwdViewController()
{
    presentInNewContainer("ModifyPwdViewController", {});
}

void MoreViewController::filterSetting()
{
    // The screen must be a SourceViewController; any other screen, or none, leaves the menu as it
    // is.
    auto picker = std::dynamic_pointer_cast<kv::SourceViewController>(m_services.screen("SourceViewController"));
    if (!picker) return;
    // A stored value that names no choice shows the first one; it stays stored until
    // the user chooses.
    const int64_t stored = defaults().integer(kv::kDefaultsFilterMoments);
    // With three choices, a stored 5 or -1 shows the first choice, while a stored 2 shows the
    // third.
    const bool known = stored >= 0 && stored < m_filterArray.size();
    picker->setSourceArray(m_filterArray);
    picker->setShowText(m_filterArray[known ? static_cast<int>(stored) : 0]);
    // This screen is handed to the picker as the one that pushed it; as a ChangedTextReceiver it
    // takes a chosen text in setChangedText. Without a navigation controller the picker is made
    // but never shown.
    picker->setPushController(shared_from_this());
    if (auto* nav = navigationController()) nav->pushViewController(picker, true);
}

void MoreViewController::setChangedText(const QString& text)
{
    // A text that is not among the choices is ignored. A known one stores its index (the third
    // choice stores 2), and then kReDownloadNiceMoment is posted on the default center.
    const int index = static_cast<int>(m_filterArray.indexOf(text));
    if (index < 0) return;
    platform::UserDefaults& store = defaults();
    store.setInteger(kv::kDefaultsFilterMoments, index);
    platform::NotificationCenter::defaultCenter().post(kReDownloadNiceMoment);
}

void MoreViewController::aboutView()
{
    auto about = m_services.screen("AboutController");
    if (!about) return;
    if (auto* nav = navigationController()) nav->pushViewController(about, true);
}

void MoreViewController::loginOut()
{
    // This screen is the alert's delegate, and the answer comes back in
    // alertViewClickedButtonAtIndex, matched by kSignOutAlertTag.
    auto* alert = new ui::AlertView(QStringLiteral("提示"), QStringLiteral("退出后需重新登录，确定退出吗？"), this,
                                    QStringLiteral("取消"), {QStringLiteral("确定")});
    alert->setTag(kSignOutAlertTag);
    alert->show();
}

void MoreViewController::alertViewClickedButtonAtIndex(ui::AlertView& alert, int buttonIndex)
{
    // Only the sign-out alert's non-cancel button goes on. The one-baby notice has no delegate, so
    // it never arrives here.
    if (alert.tag() != kSignOutAlertTag || buttonIndex == alert.cancelButtonIndex()) return;
    // Signing out replaces the window's root, and this screen with it.
    auto keep = shared_from_this();
    // keep holds this screen alive until signOut returns and the method ends. With no app service,
    // nothing happens.
    if (kv::ApplicationState* app = m_services.app()) app->signOut();
}

void MoreViewController::showBabyDetail()
{
    // The active baby is read once. The lambda captures it by reference, which holds because
    // presentInNewContainer calls configure before returning. With no active baby, or a screen
    // that is not a BabyInfoReceiver, the screen is presented without data.
    const std::optional<kv::model::BabyInfo> baby = babyStore().getActiveBaby();
    presentInNewContainer("BabyDetailInfoViewController", [&](ui::ViewController& screen) {
        if (auto* r = dynamic_cast<kv::BabyInfoReceiver*>(&screen); r && baby) r->setBabyInfo(*baby);
    });
}

void MoreViewController::showFamilyMembers()
{
    // Works like showBabyDetail, but the screen must be a BabyReceiver and gets the baby through
    // setBaby.
    const std::optional<kv::model::BabyInfo> baby = babyStore().getActiveBaby();
    presentInNewContainer("FamilyMemberViewController", [&](ui::ViewController& screen) {
        if (auto* r = dynamic_cast<kv::BabyReceiver*>(&screen); r && baby) r->setBaby(*baby);
    });
}

} // namespace kv::shell
