/*
 * Shows the stored access-point entries as a table. viewDidLoad builds the bar buttons and the
 * table and makes this controller its data source and delegate; each appearance reloads the table,
 * so edits made in the form show on return. Rows read the manager's list on each call. The add
 * button and a row's selection both push an LTAPNViewController through openForm, with no UUID for
 * a new entry or with the row's UUID. The manager is the injected one from the services, else the
 * shared one.
 */
#include "Classes/shell/apn/ApnListViewController.h"

#include "Classes/shell/apn/LTAPNManager.h"
#include "Classes/shell/apn/LTAPNViewController.h"
#include "Platform/UI/Label.h"
#include "Platform/UI/NavigationController.h"
#include "Platform/UI/Strings.h"

namespace kv::shell {

namespace {
const QString kCellIdentifier = QStringLiteral("Regist");
}

ApnListViewController::ApnListViewController() : ApnListViewController(ScreenServices{}) {}

ApnListViewController::ApnListViewController(ScreenServices services) : m_services(std::move(services)) {}

LTAPNManager& ApnListViewController::manager() const
{
    // An injected manager, as in ScreenServices built for tests or other screens, takes
    // precedence; an empty pointer falls back to the process-wide manager.
    return m_services.apnManager ? *m_services.apnManager : LTAPNManager::shared();
}

void ApnListViewController::viewDidLoad()
{
    setTitle(QStringLiteral("APN"));
    navigationItem().leftBarButtonItem = std::make_shared<ui::BarButtonItem>(
        ui::localizedString(QStringLiteral("Cancel")), ui::BarButtonItem::Style::Plain, [this] { cancel(); });
    navigationItem().rightBarButtonItem =
        std::make_shared<ui::BarButtonItem>(ui::BarButtonItem::SystemItem::Add, [this] { addApnConfig(); });

    m_tableView = new ui::TableView(view()->bounds());
    m_tableView->setAutoresizingMask(ui::FlexibleWidth | ui::FlexibleHeight);
    m_tableView->setDataSource(this);
    m_tableView->setTableDelegate(this);
    view()->addSubview(m_tableView);
}

void ApnListViewController::viewWillAppear(bool)
{
    m_tableView->reloadData();
}

void ApnListViewController::cancel()
{
    // The list is dismissed through its navigation controller when it has one, else this
    // controller dismisses itself.
    ui::ViewController* presented =
        navigationController() ? static_cast<ui::ViewController*>(navigationController()) : this;
    presented->dismissViewController(true);
}

void ApnListViewController::addApnConfig()
{
    openForm(std::nullopt);
}

void ApnListViewController::openForm(const std::optional<std::string>& uuid)
{
    // The same services are passed on, so the form edits the same manager's list; without a
    // navigation controller the form is made but never shown.
    auto form = std::make_shared<LTAPNViewController>(m_services);
    form->setClassName("LTAPNViewController");
    form->setAPNUUID(uuid);
    if (ui::NavigationController* nav = navigationController()) nav->pushViewController(form, true);
}

int ApnListViewController::numberOfRows(ui::TableView&, int)
{
    return static_cast<int>(manager().APNs().size());
}

ui::TableViewCell* ApnListViewController::cellForRow(ui::TableView& table, const ui::IndexPath& ip)
{
    // Cells are reused under the "Regist" identifier and made only when none is free; their style
    // is set on every call, since a reused cell keeps what it had.
    ui::TableViewCell* cell = table.dequeueReusableCell(kCellIdentifier);
    if (!cell) cell = new ui::TableViewCell(ui::TableViewCell::Style::Default, kCellIdentifier);
    cell->setSelectionStyle(ui::TableViewCell::SelectionStyle::None);
    cell->textLabel()->setBackgroundColor(Qt::transparent);
    cell->setAccessoryType(ui::TableViewCell::Accessory::DisclosureIndicator);
    const auto& list = manager().APNs();
    // A row past the end of the list, or an entry with no code, shows empty text rather than
    // reading beyond the list.
    const LTAPN* apn = ip.row < static_cast<int>(list.size()) ? list[std::size_t(ip.row)].get() : nullptr;
    cell->textLabel()->setText(apn && apn->code ? QString::fromStdString(*apn->code) : QString());
    return cell;
}

ui::View* ApnListViewController::viewForHeader(ui::TableView&, int section)
{
    if (section != 0) return nullptr;
    // The header is made once and held in a QPointer, which becomes null if the label is
    // destroyed, so a new one is made then; its height of 150 matches heightForHeader for section
    // 0.
    if (!m_header) {
        m_header = new ui::Label(QRectF(0, 0, view()->bounds().width(), 150));
        m_header->setFont(ui::Label::systemFont(18, true));
        m_header->setTextColor(Qt::red);
        m_header->setNumberOfLines(0);
        m_header->setText(QString::fromUtf8(kNotice));
    }
    return m_header;
}

void ApnListViewController::didSelectRow(ui::TableView& table, const ui::IndexPath& ip)
{
    table.deselectRow(ip, true);
    auto& list = manager().APNs();
    // The row is checked against the list again, since the list may have changed since the table
    // was last loaded.
    if (ip.row < 0 || ip.row >= static_cast<int>(list.size())) return;
    openForm(list[std::size_t(ip.row)]->UUID());
}

} // namespace kv::shell
