/*
 * Shows a one-section, four-row menu. Each row's title key and icon come from a local table, and a
 * tap opens the screen whose class name sits at the same index in kRowClasses. Row heights split
 * the view's height minus 50 evenly, so the list is reloaded each time the screen appears. Screens
 * are made through the view-controller registry, and a name with no registered class is logged and
 * ignored.
 */
#include "Classes/shell/SystemSettingViewController.h"

#include "Classes/views/ColorAdditions.h"
#include "Platform/Core/Log.h"
#include "Platform/UI/Application.h"
#include "Platform/UI/NavigationController.h"
#include "Platform/UI/Strings.h"

#include <iterator>

namespace kv::shell {

namespace {
constexpr const char* kSystemSettingTag = "SystemSettingViewController";
// All rows share one identifier because cellForRow refills each cell's text and icon.
const QString kSystemSettingCellIdentifier = QStringLiteral("Cell");

struct RowLook {
    const char* titleKey;
    const char* icon;
};
constexpr RowLook kSystemSettingRows[] = {{"Tab_file", "file_manager.png"},
                                          {"System_Setting", "systemsetting.png"},
                                          {"Tab_SystemHelp", "systemhelp.png"},
                                          {"Tab_About", "aboutus.png"}};
// Bounds the row index in cellForRow and didSelectRow. numberOfRows returns a literal 4, which
// matches this count.
constexpr int kSystemSettingRowCount = static_cast<int>(std::size(kSystemSettingRows));
} // namespace

SystemSettingViewController::SystemSettingViewController()
{
    // The title is set at construction, so it is in place before the view is ever loaded.
    setTitle(QStringLiteral("设置"));
}

SystemSettingViewController::~SystemSettingViewController()
{
    if (m_tableView) {
        m_tableView->setDataSource(nullptr);
        m_tableView->setTableDelegate(nullptr);
    }
}

unsigned SystemSettingViewController::supportedInterfaceOrientations()
{
    return ui::kOrientationMaskPortrait;
}

void SystemSettingViewController::viewDidLoad()
{
    ui::View* root = view();
    // The table and its cells are transparent, so this grey shows behind the rows.
    root->setBackgroundColor(kv::colorFromHex(0xE9E9E9));
    m_tableView = new ui::TableView(root->bounds(), ui::TableView::Style::Plain, root);
    m_tableView->setAutoresizingMask(ui::FlexibleWidth | ui::FlexibleHeight);
    m_tableView->setBackgroundColor(Qt::transparent);
    m_tableView->setDataSource(this);
    m_tableView->setTableDelegate(this);
    m_tableView->reloadData();
}

void SystemSettingViewController::viewWillAppear(bool)
{
    if (auto* nav = navigationController()) nav->setNavigationBarHidden(false, true);
    // The rows share the view's height, which is known once the screen is placed.
    if (m_tableView) m_tableView->reloadData();
}

void SystemSettingViewController::goBack()
{
    if (auto* nav = navigationController()) nav->popViewController(true);
}

double SystemSettingViewController::heightForRow(ui::TableView&, const ui::IndexPath&)
{
    // For example, a 504-high view gives (504 − 50) / 4 = 113.5 per row, leaving 50 below the four
    // rows.
    return (view()->bounds().height() - 50) / 4;
}

ui::TableViewCell* SystemSettingViewController::cellForRow(ui::TableView& table, const ui::IndexPath& ip)
{
    ui::TableViewCell* cell = table.dequeueReusableCell(kSystemSettingCellIdentifier);
    if (!cell) cell = new ui::TableViewCell(ui::TableViewCell::Style::Default, kSystemSettingCellIdentifier);
    cell->setBackgroundColor(Qt::transparent);
    // A row outside the table's four entries gets the cell without its text or icon being set.
    if (ip.row < 0 || ip.row >= kSystemSettingRowCount) return cell;
    cell->textLabel()->setText(ui::localizedString(QString::fromUtf8(kSystemSettingRows[ip.row].titleKey)));
    cell->imageView()->setImage(ui::Image::named(QString::fromUtf8(kSystemSettingRows[ip.row].icon)));
    return cell;
}

void SystemSettingViewController::didSelectRow(ui::TableView& table, const ui::IndexPath& ip)
{
    // Deselecting first clears the highlight even when no screen is pushed.
    table.deselectRow(ip, true);
    didSelectRow(ip.row);
}

void SystemSettingViewController::didSelectRow(int row)
{
    if (row < 0 || row >= kSystemSettingRowCount) return;
    // The registry's factory makes a new screen on each tap, so tapping again after returning
    // pushes a fresh instance.
    auto screen = ui::ViewControllerRegistry::make(kRowClasses[row]);
    if (!screen) {
        platform::logInfo(kSystemSettingTag, std::string("no screen ") + kRowClasses[row] + " in this build");
        return;
    }
    // Without a navigation controller, the new screen is made and then dropped.
    if (auto* nav = navigationController()) nav->pushViewController(screen, true);
}

} // namespace kv::shell
