/*
 * Shows one row per label; the row whose dateArray value equals queryDate gets the check mark, and
 * a tap moves the mark and sends that row's value to the opener if it receives dates.
 */
#include "Classes/views/DatePickerViewController.h"

#include "Classes/views/EditorReceivers.h"

namespace kv {

namespace {
const QString kCellIdentifier = QStringLiteral("babyIdentifier");
} // namespace

DatePickerViewController::DatePickerViewController() : EditorTableViewController(ui::TableView::Style::Plain) {}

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
    // A value that is not a number reads as 0 and so matches a queryDate of 0; the row last drawn
    // with a match is remembered for moveCheckMark.
    if (value && value->toInt() == m_queryDate) {
        cell->setAccessoryType(ui::TableViewCell::Accessory::Checkmark);
        m_selectIndexPath = ip;
    }
    return cell;
}

void DatePickerViewController::didSelectRow(ui::TableView& table, const ui::IndexPath& ip)
{
    moveCheckMark(table, ip);
    // The opener is held weakly; once it is gone, lock gives null and nothing is reported.
    auto opener = m_pushController.lock();
    auto* receiver = dynamic_cast<ChangedDateReceiver*>(opener.get());
    // A row without a value (more labels than values) reports nothing.
    if (const std::optional<QString> value = selectDate(ip.row); receiver && value)
        receiver->setChangedDate(*value);
}

} // namespace kv
