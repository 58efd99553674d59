// What the editors share: a screen whose view is one list, the screen its data source and
// delegate, the standard back button, and a check mark that moves to the tapped row.
#pragma once

#include "Platform/UI/TableView.h"
#include "Platform/UI/ViewController.h"

#include <QPointer>

#include <optional>

namespace kv {

class EditorTableViewController : public ui::ViewController,
                                  public ui::TableViewDataSource,
                                  public ui::TableViewDelegate {
public:
    explicit EditorTableViewController(ui::TableView::Style style);
    ~EditorTableViewController() override;

    ui::TableView* aTableView() const { return m_tableView; }
    // The row that carries the check mark.
    std::optional<ui::IndexPath> selectIndexPath() const { return m_selectIndexPath; }

    void loadView() override;
    void viewDidLoad() override;

protected:
    // Deselects the tapped row and moves the check mark there from the remembered row.
    void moveCheckMark(ui::TableView& table, const ui::IndexPath& ip);

    std::optional<ui::IndexPath> m_selectIndexPath;

private:
    ui::TableView::Style m_style;
    // The view may go before the screen (a container deletes it).
    QPointer<ui::TableView> m_tableView;
};

} // namespace kv
