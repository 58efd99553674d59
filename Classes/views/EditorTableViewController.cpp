/*
 * loadView builds the list to fill the view, with the screen as its data source and delegate;
 * viewDidLoad, which needs the list built, adds the back button and loads the rows.
 */
#include "Classes/views/EditorTableViewController.h"

#include "Classes/views/ViewAdditions.h"

namespace kv {

EditorTableViewController::EditorTableViewController(ui::TableView::Style style) : m_style(style) {}

EditorTableViewController::~EditorTableViewController()
{
    // The list is unhooked only if it still exists; QPointer turns null once the list is deleted
    // first.
    if (m_tableView) {
        m_tableView->setDataSource(nullptr);
        m_tableView->setTableDelegate(nullptr);
    }
}

void EditorTableViewController::loadView()
{
    ui::ViewController::loadView();
    m_tableView = new ui::TableView(view()->bounds(), m_style, view());
    m_tableView->setAutoresizingMask(ui::FlexibleWidth | ui::FlexibleHeight);
    m_tableView->setDataSource(this);
    m_tableView->setTableDelegate(this);
}

void EditorTableViewController::viewDidLoad()
{
    setupBackItem(*this);
    m_tableView->reloadData();
}

void EditorTableViewController::moveCheckMark(ui::TableView& table, const ui::IndexPath& ip)
{
    table.deselectRow(ip, false);
    // Rows out of sight give no cell and are skipped; the remembered index still moves to the
    // tapped row.
    if (m_selectIndexPath && *m_selectIndexPath != ip) {
        if (auto* old = table.cellForRow(*m_selectIndexPath))
            old->setAccessoryType(ui::TableViewCell::Accessory::None);
    }
    if (auto* cell = table.cellForRow(ip))
        cell->setAccessoryType(ui::TableViewCell::Accessory::Checkmark);
    m_selectIndexPath = ip;
}

} // namespace kv
