/*
 * A table of text options that checks the row equal to the shown text. Picking a row either opens
 * a one-field editor for the opener, or hands the text back to the opener and pops.
 */
#include "Classes/views/SourceViewController.h"

#include "Classes/views/EditorReceivers.h"
#include "Classes/views/OneParaViewController.h"
#include "Platform/UI/NavigationController.h"

namespace kv {

namespace {
const QString kSourceCellIdentifier = QStringLiteral("babyIdentifier");
} // namespace

SourceViewController::SourceViewController() : EditorTableViewController(ui::TableView::Style::Plain) {}

ui::TableViewCell* SourceViewController::cellForRow(ui::TableView& table, const ui::IndexPath& ip)
{
    ui::TableViewCell* cell = table.dequeueReusableCell(kSourceCellIdentifier);
    if (!cell)
        cell = new ui::TableViewCell(ui::TableViewCell::Style::Subtitle, kSourceCellIdentifier);
    // QStringList::value yields an empty string for a row outside the list.
    const QString option = m_sourceArray.value(ip.row);
    cell->textLabel()->setText(option);
    // Reset first because cells are reused and may still carry an earlier row's checkmark.
    cell->setAccessoryType(ui::TableViewCell::Accessory::None);
    if (option == m_showText) {
        cell->setAccessoryType(ui::TableViewCell::Accessory::Checkmark);
        m_selectIndexPath = ip;
    }
    return cell;
}

void SourceViewController::didSelectRow(ui::TableView& table, const ui::IndexPath& ip)
{
    moveCheckMark(table, ip);

    if (m_editAble) {
        auto editor =
            std::dynamic_pointer_cast<OneParaViewController>(ui::ViewControllerRegistry::make("OneParaViewController"));
        if (!editor)
            editor = std::make_shared<OneParaViewController>();
        editor->setPushController(m_pushController.lock());
        if (auto* nav = navigationController())
            nav->pushViewController(editor, true);
        return;
    }
    auto opener = m_pushController.lock();
    // The opener is held weakly; if it is gone or takes no text, the choice is only marked and the
    // screen stays.
    if (auto* receiver = dynamic_cast<ChangedTextReceiver*>(opener.get())) {
        receiver->setChangedText(m_sourceArray.value(ip.row));
        if (auto* nav = navigationController())
            nav->popViewController(true);
    }
}

} // namespace kv
