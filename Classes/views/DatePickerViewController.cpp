#include "Classes/views/DatePickerViewController.h"

#include "Classes/views/EditorReceivers.h"
#include "Classes/views/ViewAdditions.h"

namespace kv {

namespace {
const QString kCellIdentifier = QStringLiteral("babyIdentifier");
} // namespace

DatePickerViewController::DatePickerViewController() = default;

DatePickerViewController::~DatePickerViewController()
{
    if (m_tableView) {
        m_tableView->setDataSource(nullptr);
        m_tableView->setTableDelegate(nullptr);
    }
}

void DatePickerViewController::loadView()
{
    ui::ViewController::loadView();
    m_tableView = new ui::TableView(view()->bounds(), ui::TableView::Style::Plain, view());
    m_tableView->setAutoresizingMask(ui::FlexibleWidth | ui::FlexibleHeight);
    m_tableView->setDataSource(this);
    m_tableView->setTableDelegate(this);
}

void DatePickerViewController::viewDidLoad()
{
    setupBackItem(*this);
    m_tableView->reloadData();
}

std::optional<QString> DatePickerViewController::selectDate(long long index) const
{
    if (index < 0 || index >= m_dateArray.size())
        return std::nullopt;
    return m_dateArray.at(static_cast<qsizetype>(index));
}

ui::TableViewCell* DatePickerViewController::cellForRow(ui::TableView& table, const ui::IndexPath& ip)
{
    ui::TableViewCell* cell = table.dequeueReusableCell(kCellIdentifier);
    if (!cell)
        cell = new ui::TableViewCell(ui::TableViewCell::Style::Subtitle, kCellIdentifier);
    cell->textLabel()->setText(m_textArray.value(ip.row));
    cell->setAccessoryType(ui::TableViewCell::Accessory::None);
    const std::optional<QString> value = selectDate(ip.row);
    if (value && value->toInt() == m_queryDate) {
        cell->setAccessoryType(ui::TableViewCell::Accessory::Checkmark);
        m_selectIndexPath = ip;
    }
    return cell;
}

void DatePickerViewController::didSelectRow(ui::TableView& table, const ui::IndexPath& ip)
{
    table.deselectRow(ip, false);
    if (m_selectIndexPath && *m_selectIndexPath != ip) {
        if (auto* old = table.cellForRow(*m_selectIndexPath))
            old->setAccessoryType(ui::TableViewCell::Accessory::None);
    }
    if (auto* cell = table.cellForRow(ip))
        cell->setAccessoryType(ui::TableViewCell::Accessory::Checkmark);
    m_selectIndexPath = ip;
    auto opener = m_pushController.lock();
    auto* receiver = dynamic_cast<ChangedDateReceiver*>(opener.get());
    // A row without a value (more labels than values) reports nothing.
    if (const std::optional<QString> value = selectDate(ip.row); receiver && value)
        receiver->setChangedDate(*value);
}

} // namespace kv
