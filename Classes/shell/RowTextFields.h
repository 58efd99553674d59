// Text fields of a screen's list rows, owned by the screen rather than by the cells: a
// row scrolled out of sight has no cell, and a reused cell would otherwise show (and
// answer with) the field of the row it showed before. Each row's field moves into the
// cell that shows the row; while its row has no cell it waits in a hidden view.
#pragma once

#include "Platform/UI/TableView.h"

#include <QPointer>
#include <QString>

#include <vector>

namespace ui {
class TextField;
}

namespace kv::shell {

class RowTextFields {
public:
    // `count` fields, each tagged `tag`, parked in a hidden view of `owner`.
    RowTextFields(ui::View* owner, int count, int tag);

    ui::TextField* field(int row) const;
    // The row's text; "" when it is empty or there is no such row.
    QString text(int row) const;
    int count() const { return static_cast<int>(m_fields.size()); }

    // Puts the row's field into the cell at (x, top), as wide as the rest of the cell
    // and `heightInset` less high than it; a field of another row leaves the cell.
    // Answers true when the field came into this cell now.
    bool place(ui::TableViewCell& cell, int row, double x, double top, double heightInset);

private:
    std::vector<QPointer<ui::TextField>> m_fields;
    QPointer<ui::View> m_store;
};

} // namespace kv::shell
